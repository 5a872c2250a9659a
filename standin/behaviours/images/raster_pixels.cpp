// The pixels of the stand-in's raster objects as the other behaviours share them (rasters.h).
#include <sys/resource.h>
#include <unistd.h>

#include "images/images.h"

using namespace standin;
using namespace standin::images;

// ---- the pixels the other behaviours share ----

bool rasters::read(void* self, Raster& r) { return read_raster(self, r); }
bool rasters::view(void* self, const uint32_t*& px, int32_t& width, int32_t& height) {
    PixelStore* store = pixel_store(self, width, height);
    if (store == nullptr) return false;
    px = store->px.data();
    return true;
}
void rasters::size_of(void* self, int32_t& width, int32_t& height) { raster_size(self, width, height); }
bool rasters::read_area(void* self, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out) {
    if (!psd_files::refresh_pixels(self)) return false;  // a document's: what its layers show now
    py::Value* slot = gen::property(self, kPixels);
    if (slot == nullptr) return false;
    int32_t width = 0, height = 0;
    raster_size(self, width, height);
    if (w <= 0 || h <= 0) return true;
    if (const PendingPixels* pending = pending_in(*slot)) {
        try {
            return pending->rows(width, height, x, y, w, h, out, size_t(w));
        } catch (const std::bad_alloc&) {  // rows that make the whole image first
            out_of_memory(uint64_t(width) * uint64_t(height) * 4, pixels_text(width, height));
            return false;
        }
    }
    PixelStore* store = store_in(*slot);
    if (store != nullptr && store->view_stale && !make_view(self, *store)) return false;
    if (store == nullptr || store->px.size() != size_t(width) * height) {  // none (or of another size): zeros
        std::fill(out, out + size_t(w) * size_t(h), 0u);
        return true;
    }
    for (int32_t k = 0; k < h; ++k)
        std::memcpy(out + size_t(k) * w, store->px.data() + size_t(y + k) * width + x, size_t(w) * 4);
    return true;
}
void rasters::write(void* self, const Raster& r) { write_raster(self, Raster(r)); }
void rasters::write(void* self, Raster&& r) { write_raster(self, std::move(r)); }
void rasters::defer(void* self, int32_t width, int32_t height, PendingPixels* pixels) {
    if (py::Value* w = gen::property(self, "Width")) *w = gen::of_int(width);
    if (py::Value* h = gen::property(self, "Height")) *h = gen::of_int(height);
    py::Value* slot = gen::property(self, kPixels);
    if (PendingPixels* before = slot != nullptr ? pending_in(*slot) : nullptr;
        before != nullptr && before != pixels && pixels != nullptr && before->at_depth()) {
        // A deep document's record drawn over before its planes were made: made now, to go with the drawing.
        imaging::DeepImage* planes = nullptr;
        (void)deep(self, planes);  // a record that cannot be read fails the call that drew, as its reads would
        slot = gen::property(self, kPixels);
    }
    if (slot != nullptr) {
        // Planes kept at depth go with the pending pixels that now stand over them.
        if (PixelStore* old = store_in(*slot); old != nullptr && old->deep != nullptr && pixels != nullptr) {
            pixels->deep_kept = std::move(old->deep);
            pixels->deep_as_read = old->as_read;
        } else if (PendingPixels* before = pending_in(*slot);
                   before != nullptr && before != pixels && before->deep_kept != nullptr && pixels != nullptr) {
            pixels->deep_kept = std::move(before->deep_kept);
            pixels->deep_as_read = before->deep_as_read;
        }
        *slot = py::Value::of_object(pixels);
    }
}
const uint32_t* rasters::stored(void* self, size_t& count) {
    py::Value* slot = gen::property(self, kPixels);
    if (const PendingPixels* p = slot != nullptr ? pending_in(*slot) : nullptr; p != nullptr && p->drawn()) {
        int32_t w = 0, h = 0;
        if (pixel_store(self, w, h) == nullptr) return nullptr;
        slot = gen::property(self, kPixels);
    }
    PixelStore* store = slot != nullptr ? store_in(*slot) : nullptr;
    if (store == nullptr || (store->view_stale && !make_view(self, *store))) return nullptr;
    int32_t width = 0, height = 0;
    raster_size(self, width, height);
    count = static_cast<size_t>(width) * height;
    return count != 0 && store->px.size() == count ? store->px.data() : nullptr;
}
const rasters::PendingPixels* rasters::pending(void* self) {
    py::Value* slot = gen::property(self, kPixels);
    return slot != nullptr ? pending_in(*slot) : nullptr;
}
const rasters::PendingPixels* rasters::origin(void* self) {
    py::Value* slot = gen::property(self, kPixels);
    if (slot == nullptr) return nullptr;
    if (const PendingPixels* pending = pending_in(*slot)) return pending;
    const PixelStore* store = store_in(*slot);
    return store != nullptr ? store->origin() : nullptr;
}
bool rasters::take_made(void* self, const PendingPixels* from, imaging::Pixels& px) {
    py::Value* slot = gen::property(self, kPixels);
    PixelStore* store = slot != nullptr ? store_in(*slot) : nullptr;
    if (store == nullptr || from == nullptr || store->origin() != from) return false;
    if (store->view_stale && !make_view(self, *store)) return false;
    px = std::move(store->px);
    store->px.clear();
    return true;
}
uint64_t rasters::memory_limit() {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    uint64_t limit = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : UINT64_MAX;
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) limit = std::min<uint64_t>(limit, space.rlim_cur);
    return limit;
}
void rasters::out_of_memory(uint64_t bytes, const std::string& what) {
    raise("System.OutOfMemoryException", ("Insufficient memory: " + what + " need " + std::to_string(bytes) +
                                          " bytes, more than this process can hold.").c_str());
}
bool rasters::fits_in_memory(uint64_t bytes, const std::string& what) {
    if (bytes <= memory_limit()) return true;
    out_of_memory(bytes, what);
    return false;
}
bool rasters::new_document_allowed(int64_t width, int64_t height) {
    // The large document format's largest side (a document beyond a PSD's saves as a PSB).
    constexpr int64_t kSide = 300000;
    for (auto [value, name] : {std::pair<int64_t, const char*>{width, "width"}, {height, "height"}})
        if (value > kSide) {
            raise("System.ArgumentOutOfRangeException",
                  ("A document's " + std::string(name) + " of " + std::to_string(value) +
                   " pixels is more than the format allows (300000 pixels a side). (Parameter '" + name + "')").c_str());
            return false;
        }
    return fits_in_memory(uint64_t(width) * uint64_t(height) * 4, pixels_text(int32_t(width), int32_t(height)));
}
bool rasters::PendingPixels::rows(int32_t width, int32_t height, int32_t x, int32_t y, int32_t w, int32_t h,
                                  uint32_t* out, size_t stride) const {
    Raster made;
    if (!make(made)) return false;
    bool same = made.width == width && made.height == height && made.px.size() == size_t(width) * height;
    for (int32_t k = 0; k < h; ++k) {
        uint32_t* to = out + size_t(k) * stride;
        if (same) std::memcpy(to, made.px.data() + size_t(y + k) * width + x, size_t(w) * 4);
        else std::fill(to, to + w, 0u);
    }
    return true;
}
const Type* rasters::kept_type() {
    static const Type type = [] {
        Type t;
        t.assembly = "Brimle.PSD";
        t.full_name = "Brimle.PSD.StandIn.Kept";
        return t;
    }();
    return &type;
}
rasters::PendingPixels::PendingPixels() : Object(kept_type()) {}
