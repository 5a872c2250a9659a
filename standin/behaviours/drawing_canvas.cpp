// The drawing surface's pixels as the object drawn on reads them back (drawing_surface.h): made straight
// from the surface's premultiplied ones where drawn since they were last made, into the pixels lent to the
// object's store and taken back on the next drawing; and the settings a drawing member keeps for the next
// call that draws as it did.
#include "drawing_surface.h"

namespace standin::drawing {

bool Canvas::make(rasters::Raster& r) const {
    if (surface != nullptr) cairo_surface_flush(surface);
    r.width = own_width, r.height = own_height;
    const size_t count = size_t(own_width) * size_t(own_height);
    const int32_t x0 = own_left - left, y0 = own_top - top;
    if (all_touched || shown.size() != count || band_lo.size() != size_t((height + kBand - 1) / kBand)) {
        shown.resize(count);
        bring_rows_up(y0, y0 + own_height, x0, x0 + own_width);
    } else {
        for (size_t b = 0; b < band_lo.size(); ++b)
            if (band_lo[b] < band_hi[b]) bring_rows_up(int32_t(b) * kBand, int32_t(b + 1) * kBand, band_lo[b], band_hi[b]);
    }
    band_lo.assign(size_t((height + kBand - 1) / kBand), INT32_MAX);
    band_hi.assign(band_lo.size(), INT32_MIN);
    all_touched = false;
    r.px = std::move(shown);  // lent to the object's store, and taken back when drawn on again
    shown = std::vector<uint32_t>();
    return true;
}

void Canvas::bring_rows_up(int32_t y0, int32_t y1, int32_t x0, int32_t x1) const {
    const int32_t ox = own_left - left, oy = own_top - top;
    y0 = std::max(y0, oy), y1 = std::min(y1, oy + own_height), x0 = std::max(x0, ox), x1 = std::min(x1, ox + own_width);
    for (int32_t y = y0; y < y1; ++y) {
        const uint32_t* from = px.data() + size_t(y) * width;
        uint32_t* to = shown.data() + size_t(y - oy) * own_width - ox;
        for (int32_t x = x0; x < x1; ++x) to[x] = straight(from[x]);
    }
}

void Canvas::touch(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, width), y1 = std::min(y1, height);
    if (x0 >= x1 || y0 >= y1 || all_touched) return;
    if (band_lo.size() != size_t((height + kBand - 1) / kBand)) return touch_all();
    for (int32_t b = y0 / kBand; b <= (y1 - 1) / kBand; ++b)
        band_lo[size_t(b)] = std::min(band_lo[size_t(b)], x0), band_hi[size_t(b)] = std::max(band_hi[size_t(b)], x1);
}

void Canvas::take_back(void* target) {
    if (shown.empty()) rasters::take_made(target, this, shown);
}

const Canvas::Repeat* Canvas::repeat(void* tool, int kind) const {
    if (tool_ == nullptr || kind != kind_ || gen::changes() != seen_ + 1 || !is_live_handle(tool)) return nullptr;
    return object_of(tool) == tool_ ? &kept_ : nullptr;
}

void Canvas::keep(void* tool, int kind, const Repeat& settings) {
    Object* o = is_live_handle(tool) ? object_of(tool) : nullptr;
    if (o != tool_) {
        if (o != nullptr) o->add_ref();  // held: no other object takes its place while it is kept
        if (tool_ != nullptr) tool_->release();
        tool_ = o;
    }
    kind_ = kind, kept_ = settings, seen_ = gen::changes();
}

void Canvas::forget() { kind_ = 0; }

bool Canvas::rows(int32_t w_all, int32_t h_all, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out,
                  size_t stride) const {
    bool same = w_all == own_width && h_all == own_height;
    for (int32_t k = 0; k < h; ++k) {
        uint32_t* to = out + size_t(k) * stride;
        if (!same) {
            std::fill(to, to + w, 0u);
            continue;
        }
        const uint32_t* from = px.data() + size_t(y + k + own_top - top) * width + (x + own_left - left);
        for (int32_t i = 0; i < w; ++i) to[i] = straight(from[i]);
    }
    return true;
}

}  // namespace standin::drawing
