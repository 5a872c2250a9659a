// ARGB pixels written over a rectangle straight into the planes they are the view of (pixel_store.h's
// write_area): the planes' samples of the pixels that differ from their view and the rows of a kept view made
// already, no other row of either touched.
#include "store/pixel_store.h"

#include <algorithm>

#include "standin/psdfile/channel_planes.h"
#include "standin/psdfile/layer_pixels.h"

using namespace standin;
using namespace standin::store;

namespace {

// Row pieces compared at once with the planes' view (on the stack: a pixel written one at a time allocates nothing).
constexpr int32_t kPiece = 256;

// Pixels [0, n) of a row piece at sample `at` of the planes: those that differ from `view` taken in by runs;
// whether any differed. A pixel that is its view premultiplied at 8 bits and made straight again is no change
// (fold_argb's rule, which the whole view's writes go through).
bool fold_piece(const psdfile::Document& header, const uint32_t* argb, const uint32_t* view, int32_t n,
                imaging::DeepImage& planes, size_t at) {
    bool any = false;
    for (int32_t i = 0; i < n;) {
        auto changed = [&](int32_t k) {
            return view[k] != argb[k] && imaging::unpremultiply(imaging::premultiply(view[k])) != argb[k];
        };
        if (!changed(i)) {
            ++i;
            continue;
        }
        int32_t e = i + 1;
        while (e < n && changed(e)) ++e;
        psdfile::argb_into(header, argb + i, size_t(e - i), planes, at + size_t(i));
        any = true;
        i = e;
    }
    return any;
}

}  // namespace

int store::write_area(void* self, int32_t x, int32_t y, int32_t w, int32_t h, const uint32_t* argb) {
    if (!refresh(self)) return -1;
    py::Value* slot = gen::property(self, kPixels);
    PixelStore* store = slot != nullptr ? store_in(*slot) : nullptr;
    if (store == nullptr || store->deep == nullptr || store->loaded || store->view_written) return 0;
    int32_t width = 0, height = 0;
    raster_size(self, width, height);
    imaging::DeepImage& img = *store->deep;
    psdfile::Document header;
    if (img.width != width || img.height != height || !rasters::deep_format(self, header) ||
        img.model != psdfile::model_of(header.mode) || img.bytes != psdfile::sample_bytes(header.depth) ||
        img.colours != psdfile::colour_channels(header))
        return 0;
    if (w <= 0 || h <= 0) return 1;
    // The rows of a view kept take what was written where their bands are made; a stale band is made from the
    // planes, which now hold it, when it is read.
    const bool kept = store->px.size() == size_t(width) * size_t(height);
    auto band_made = [&](int32_t row) {
        return !store->view_stale || (!store->stale_bands.empty() && store->stale_bands[size_t(row / kViewBand)] == 0);
    };
    uint32_t view[kPiece];
    bool changed = false;
    try {
        for (int32_t k = 0; k < h; ++k) {
            const uint32_t* row = argb + size_t(k) * size_t(w);
            for (int32_t p = 0; p < w; p += kPiece) {
                const int32_t n = std::min(kPiece, w - p);
                psdfile::argb_view_area(header, img, {x + p, y + k, n, 1}, view, size_t(n));
                changed |= fold_piece(header, row + p, view, n, img, size_t(y + k) * size_t(width) + size_t(x + p));
            }
            if (kept && band_made(y + k))
                std::copy(row, row + w, store->px.data() + size_t(y + k) * size_t(width) + size_t(x));
        }
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(w) * uint64_t(h) * 8, pixels_text(w, h));
        return -1;
    }
    // Written as a write over the whole view leaves the store: no longer the pixels first made, nor the
    // record's samples where any changed.
    store->set_origin(nullptr);
    if (changed) store->as_read = nullptr;
    store->direct_reads = 0;
    return 1;
}
