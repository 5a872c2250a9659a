// The pixel store (pixel_store.h): the pixels an object holds, made from pending pixels or written, the
// planes at depth beside them and their 8-bit view.
#include "store/pixel_store.h"


#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "standin/imaging/colour.h"
#include "standin/psdfile/channel_planes.h"
#include "standin/psdfile/layer_pixels.h"

using namespace standin;
using namespace standin::store;

namespace {

Documents documents;

bool refreshed(void* self) { return documents.refresh == nullptr || documents.refresh(self); }
const PendingPixels* record_of(void* self) { return documents.record != nullptr ? documents.record(self) : nullptr; }

int32_t int_property(void* self, const char* name) {
    py::Value* v = gen::property(self, name);
    return v != nullptr ? static_cast<int32_t>(gen::int_of(*v)) : 0;
}

// Planes loaded that no operation took are dropped where pixels are written over them: those pixels are the
// object's, as they would be over pixels never split.
void forget_loaded(PixelStore& store) {
    if (!store.loaded) return;
    store.deep.reset();
    store.loaded = false;
}

PixelStore* store_of(void* self) {
    py::Value* slot = gen::property(self, kPixels);
    return slot != nullptr ? store_in(*slot) : nullptr;
}

// ---- views kept across changes of their planes ----

// Reads of a few pixels answered from the planes while the view is stale, before the bands they fall in are
// remade instead (a loop over pixels then reads the view).
constexpr uint32_t kDirectReads = 64;

// The stores whose views were read last. A change of the whole of their planes keeps their view, remade
// where it is read; any other store's view is dropped when its planes change, as it always was, so that a
// document of many layers whose views were read once does not keep a view a layer through its operations.
constexpr int kKeptViews = 4;
std::mutex recent_lock;
const PixelStore* recent[kKeptViews] = {};

void note_read(const PixelStore* store) {
    const std::lock_guard<std::mutex> hold(recent_lock);
    int k = 0;
    while (k + 1 < kKeptViews && recent[k] != store) ++k;
    for (; k > 0; --k) recent[k] = recent[k - 1];
    recent[0] = store;
}
bool read_lately(const PixelStore* store) {
    const std::lock_guard<std::mutex> hold(recent_lock);
    return std::find(recent, recent + kKeptViews, store) != recent + kKeptViews;
}
void forget_read(const PixelStore* store) {
    const std::lock_guard<std::mutex> hold(recent_lock);
    if (const PixelStore** at = std::find(recent, recent + kKeptViews, store); at != recent + kKeptViews) {
        std::copy(at + 1, recent + kKeptViews, at);
        recent[kKeptViews - 1] = nullptr;
    }
}

// Whether the store's `px` is a view of its planes' size, which a change leaves to be remade in part.
bool view_sized(const PixelStore& store) {
    return store.deep != nullptr && !store.px.empty() && store.px.size() == store.deep->count();
}

// Marks rows [y0, y1) of the store's view as no longer the view of its planes.
void stale_rows(PixelStore& store, int32_t y0, int32_t y1) {
    store.direct_reads = 0;
    if (!view_sized(store)) {
        store.view_stale = true;
        store.stale_bands.clear();
        return;
    }
    const int32_t height = store.deep->height;
    y0 = std::max(0, y0), y1 = std::min(height, y1);
    if (store.view_stale && store.stale_bands.empty()) return;  // every band already
    // Pixels written over the view stand in its other rows until it is made again: all of it is then.
    if ((y0 == 0 && y1 == height) || !store.view_exact) {
        store.view_stale = true;
        store.stale_bands.clear();
        return;
    }
    if (!store.view_stale) store.stale_bands.assign(size_t((height + kViewBand - 1) / kViewBand), 0);
    store.view_stale = true;
    for (int32_t b = y0 / kViewBand; b * kViewBand < y1; ++b) store.stale_bands[size_t(b)] = 1;
}

}  // namespace

store::PixelStore::~PixelStore() {
    forget_read(this);
    set_origin(nullptr);
}

void store::install(const Documents& d) { documents = d; }
bool store::refresh(void* self) { return refreshed(self); }

void store::raster_size(void* self, int32_t& width, int32_t& height) {
    width = std::max(0, int_property(self, "Width"));
    height = std::max(0, int_property(self, "Height"));
}

std::string store::pixels_text(int32_t width, int32_t height) {
    return "the " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

PixelStore* store::pixel_store(void* self, int32_t& width, int32_t& height) {
    if (!refreshed(self)) return nullptr;  // a document's: what its layers show now
    py::Value* slot = gen::property(self, kPixels);
    if (slot == nullptr) return nullptr;
    raster_size(self, width, height);
    size_t count = static_cast<size_t>(width) * height;
    if (PixelStore* store = store_in(*slot); store != nullptr && store->view_stale && !make_view(self, *store))
        return nullptr;
    if (PixelStore* store = store_in(*slot); store != nullptr && store->px.size() == count) {
        if (store->deep != nullptr) note_read(store);
        return store;
    }
    // A deep document's record is made as its planes, its ARGB pixels their view.
    if (PendingPixels* pending = pending_in(*slot); pending != nullptr && pending->at_depth()) {
        imaging::DeepImage* planes = nullptr;
        if (!rasters::deep(self, planes)) return nullptr;
        slot = gen::property(self, kPixels);
        PixelStore* store = slot != nullptr ? store_in(*slot) : nullptr;
        if (store != nullptr && store->view_stale && !make_view(self, *store)) return nullptr;
        if (store != nullptr && store->px.size() == count) return store;
    }
    // Pixels made now need memory for them: too many fail with the bytes they need.
    if (!rasters::fits_in_memory(uint64_t(count) * 4, pixels_text(width, height))) return nullptr;
    try {
        if (PixelStore* store = store_in(*slot)) {  // pixels of another size are none
            store->px.assign(count, 0);
            store->set_origin(nullptr);
            return store;
        }
        auto* store = new PixelStore;
        if (PendingPixels* pending = pending_in(*slot)) {
            Raster made;
            if (!pending->make(made)) {
                delete store;
                return nullptr;
            }
            if (made.width == width && made.height == height && made.px.size() == count) {
                store->px = std::move(made.px);
                store->set_origin(pending);
                if (pending->deep_kept != nullptr) {  // drawn over planes kept at depth: they take the drawing
                    store->deep = std::move(pending->deep_kept);
                    store->as_read = pending->deep_as_read;
                    store->view_written = true;
                }
            } else {
                store->px.assign(count, 0);
            }
        } else {
            store->px.assign(count, 0);
        }
        *slot = py::Value::of_object(store);  // made once: the store keeps them from now on
        return store;
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(count) * 4, pixels_text(width, height));
        return nullptr;
    }
}

namespace {

// The header the view of an object's planes is made through.
psdfile::Document view_header(void* self) {
    psdfile::Document header;
    if (!rasters::deep_format(self, header)) header.mode = psdfile::ColorMode::RGB, header.depth = 16;
    return header;
}

// The 8-bit view of the store's planes into `px`; false with a managed exception.
bool view_of_planes(void* self, const PixelStore& store, imaging::Pixels& px) {
    const psdfile::Document header = view_header(self);
    const imaging::DeepImage& img = *store.deep;
    if (!rasters::fits_in_memory(uint64_t(img.count()) * 4, pixels_text(img.width, img.height))) return false;
    try {
        imaging::Pixels made;
        {
            const imaging::storage::Unfilled whole;  // the view writes every pixel
            made.resize(img.count());
        }
        psdfile::argb_view(header, img, made.data());
        px = std::move(made);
        return true;
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(img.count()) * 4, pixels_text(img.width, img.height));
        return false;
    }
}

// Whether the store holds 8-bit RGB planes whose view is not made, of the object's size.
bool stale_rgb8(void* self, const PixelStore* store) {
    if (store == nullptr || !store->view_stale || store->deep == nullptr || view_sized(*store)) return false;
    const imaging::DeepImage& img = *store->deep;
    int32_t width = 0, height = 0;
    raster_size(self, width, height);
    return img.bytes == 1 && img.model == imaging::Model::RGB && img.colours == 3 && img.width == width && img.height == height;
}

}  // namespace

bool store::read_raster(void* self, Raster& r) {
    // 8-bit RGB planes whose view is not made: joined straight into the copy (no slower than copying a view),
    // the store's own view left to be made when it is asked for.
    if (stale_rgb8(self, store_of(self))) {
        if (!refreshed(self)) return false;
        if (PixelStore* held = store_of(self); stale_rgb8(self, held)) {
            raster_size(self, r.width, r.height);
            return view_of_planes(self, *held, r.px);
        }
    }
    PixelStore* store = pixel_store(self, r.width, r.height);
    if (store == nullptr) return false;
    r.px = store->px;
    return true;
}

void store::write_raster(void* self, Raster&& r) {
    if (py::Value* w = gen::property(self, "Width")) *w = gen::of_int(r.width);
    if (py::Value* h = gen::property(self, "Height")) *h = gen::of_int(r.height);
    if (py::Value* slot = gen::property(self, kPixels)) {
        PixelStore* store = store_in(*slot);
        if (store == nullptr) {
            store = new PixelStore;
            *slot = py::Value::of_object(store);
        }
        store->px = std::move(r.px);
        store->set_origin(nullptr);
        forget_loaded(*store);
        store->view_stale = false;  // the pixels written count: the planes take what differs from their view
        store->view_exact = false;
        store->stale_bands.clear();
        store->view_written = store->deep != nullptr;
    }
}

// ---- the pixels the behaviours share ----

bool rasters::read(void* self, Raster& r) { return read_raster(self, r); }
bool rasters::view(void* self, const uint32_t*& px, int32_t& width, int32_t& height) {
    PixelStore* store = pixel_store(self, width, height);
    if (store == nullptr) return false;
    px = store->px.data();
    return true;
}
void rasters::size_of(void* self, int32_t& width, int32_t& height) { raster_size(self, width, height); }
bool rasters::read_area(void* self, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out) {
    if (!refreshed(self)) return false;  // a document's: what its layers show now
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
    if (store != nullptr && store->deep != nullptr) note_read(store);
    if (store != nullptr && store->view_stale && store->deep != nullptr && store->deep->width == width &&
        store->deep->height == height) {
        // A few pixels straight from the planes; more from the view, the bands they lie in remade first.
        if (uint64_t(w) * uint64_t(h) <= uint64_t(std::max(width, 256)) && store->direct_reads < kDirectReads) {
            ++store->direct_reads;
            psdfile::argb_view_area(view_header(self), *store->deep, {x, y, w, h}, out, size_t(w));
            return true;
        }
        if (!make_view_rows(self, *store, y, y + h)) return false;  // the other bands stay stale
    } else if (store != nullptr && store->view_stale && !make_view(self, *store)) {
        return false;
    }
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
        PixelStore* old = store_in(*slot);
        if (old != nullptr) forget_loaded(*old);
        if (old != nullptr && old->deep != nullptr && pixels != nullptr) {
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
void rasters::replace_pending(void* self, int32_t width, int32_t height, PendingPixels* pixels) {
    if (py::Value* w = gen::property(self, "Width")) *w = gen::of_int(width);
    if (py::Value* h = gen::property(self, "Height")) *h = gen::of_int(height);
    if (py::Value* slot = gen::property(self, kPixels)) *slot = py::Value::of_object(pixels);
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

// ---- pixels kept at their document's depth ----

psdfile::Document rasters::layout_of(const imaging::DeepImage& img) {
    using psdfile::ColorMode;
    psdfile::Document header;
    const imaging::Model m = img.model;
    header.mode = m == imaging::Model::Gray ? ColorMode::Grayscale : m == imaging::Model::CMYK ? ColorMode::CMYK
                : m == imaging::Model::Lab  ? ColorMode::Lab       : m == imaging::Model::Multi ? ColorMode::Multichannel
                                                                   : ColorMode::RGB;
    header.depth = uint16_t(img.bytes * 8);
    header.channels = uint16_t(img.colours);
    return header;
}

bool rasters::deep_format(void* self, psdfile::Document& header) {
    return documents.format != nullptr && documents.format(self, header);
}
bool rasters::at_depth(void* self, psdfile::Document& header) {
    return deep_format(self, header) && psdfile::keeps_depth(header.mode, header.depth);
}

void rasters::keep_planes(void* self, imaging::DeepImage&& planes) {
    PixelStore* store = store_of(self);
    if (store == nullptr || planes.empty()) return;
    const bool loaded = planes.bytes == 1 && planes.model == imaging::Model::RGB && store->px.empty();
    store->deep = std::make_shared<imaging::DeepImage>(std::move(planes));
    store->own = !loaded;
    store->loaded = loaded;
    store->view_stale = loaded;  // else the pixels written are their view
    store->view_exact = false;
    store->stale_bands.clear();
    store->view_written = false;
    store->as_read = nullptr;
}

const imaging::DeepImage* rasters::own_planes(void* self) {
    const PixelStore* store = store_of(self);
    return store != nullptr && store->own && store->deep != nullptr ? store->deep.get() : nullptr;
}

bool store::make_view(void* self, PixelStore& store) { return make_view_rows(self, store, 0, INT32_MAX); }

bool store::make_view_rows(void* self, PixelStore& store, int32_t y0, int32_t y1) {
    if (!store.view_stale) return true;
    if (store.deep == nullptr || !view_sized(store)) {
        store.view_stale = store.view_written = false;
        store.stale_bands.clear();
        store.view_exact = store.deep != nullptr;
        return store.deep == nullptr || view_of_planes(self, store, store.px);
    }
    const imaging::DeepImage& img = *store.deep;
    const psdfile::Document header = view_header(self);
    const int32_t bands = int32_t((img.height + kViewBand - 1) / kViewBand);
    if (store.stale_bands.empty() && y0 <= 0 && y1 >= img.height) {  // every row, into the view kept
        psdfile::argb_view(header, img, store.px.data());
        store.view_stale = store.view_written = false;
        store.view_exact = true;
        return true;
    }
    if (store.stale_bands.empty()) store.stale_bands.assign(size_t(bands), 1);  // every band, remade as read
    store.view_exact = true;
    // The runs of stale bands among those rows [y0, y1) fall in, each made at once.
    const int32_t last = std::min(bands, int32_t((int64_t(std::min(y1, img.height)) + kViewBand - 1) / kViewBand));
    for (int32_t b = std::max(0, y0) / kViewBand; b < last;) {
        if (!store.stale_bands[size_t(b)]) {
            ++b;
            continue;
        }
        int32_t e = b;
        while (e < last && store.stale_bands[size_t(e)]) store.stale_bands[size_t(e++)] = 0;
        const int32_t top = b * kViewBand, rows = std::min(img.height, e * kViewBand) - top;
        psdfile::argb_view_area(header, img, {0, top, img.width, rows}, store.px.data() + size_t(top) * size_t(img.width),
                                size_t(img.width));
        b = e;
    }
    if (std::find(store.stale_bands.begin(), store.stale_bands.end(), uint8_t(1)) == store.stale_bands.end()) {
        store.view_stale = store.view_written = false;
        store.stale_bands.clear();
    }
    return true;
}

namespace {

// The store's planes brought up to date with ARGB pixels written over their view since: taken in by the
// planes' own layout (`header` where they are in it), before any conversion to another.
void fold_written(void* self, const psdfile::Document& header, PixelStore& store) {
    if (store.view_stale || !store.view_written || store.deep == nullptr) return;
    store.view_written = false;
    int32_t width = 0, height = 0;
    raster_size(self, width, height);
    const size_t count = size_t(width) * size_t(height);
    if (store.px.size() != count) return;  // no view made, nothing written over it
    imaging::DeepImage& img = *store.deep;
    if (img.width != width || img.height != height) {
        // Pixels of another size written: they are the layer's now, widened.
        img = psdfile::deep_of_argb(header, store.px.data(), width, height);
        store.as_read = nullptr;
    } else if (img.model == psdfile::model_of(header.mode) && img.bytes == psdfile::sample_bytes(header.depth)
                   ? psdfile::fold_argb(header, store.px.data(), img)
                   : psdfile::fold_argb(rasters::layout_of(img), store.px.data(), img)) {
        store.as_read = nullptr;
    }
}

}  // namespace

namespace {

// deep_held, or with `loaded_too` (for deep()) loaded planes too, which are an operation's from then on.
bool held_planes(void* self, imaging::DeepImage*& out, bool loaded_too) {
    out = nullptr;
    if (!refreshed(self)) return false;  // a document's: what its layers show now
    py::Value* slot = gen::property(self, kPixels);
    if (const PendingPixels* p = slot != nullptr ? pending_in(*slot) : nullptr; p != nullptr && p->deep_kept) {
        int32_t width = 0, height = 0;  // drawn over planes kept at depth: made now, for them to take
        if (pixel_store(self, width, height) == nullptr) return false;
    }
    PixelStore* store = store_of(self);
    if (store == nullptr || store->deep == nullptr) return true;
    // Planes loaded that no operation took stand for pixels never split: none are held until deep() takes them.
    if (store->loaded && !loaded_too) return true;
    psdfile::Document header;
    if (!rasters::deep_format(self, header)) {
        // No longer in a deep document (taken out of it): its ARGB pixels alone.
        if (store->view_stale && !make_view(self, *store)) return false;
        store->deep.reset();
        store->own = false;
        store->as_read = nullptr;
        return true;
    }
    try {
        fold_written(self, header, *store);
        imaging::DeepImage& img = *store->deep;
        const imaging::Model model = psdfile::model_of(header.mode);
        const int bytes = psdfile::sample_bytes(header.depth);
        const bool same = img.model == model && img.bytes == bytes && img.colours == psdfile::colour_channels(header);
        if (store->loaded && !same) {
            // Loaded pixels in a document of another mode or depth: made from their view, as pixels never
            // split are.
            if (store->view_stale && !make_view(self, *store)) return false;
            img = psdfile::deep_of_argb(header, store->px.data(), img.width, img.height);
        } else if (!same) {
            // Moved into a document of another mode or depth: converted to its.
            imaging::DeepImage converted;
            imaging::deep::convert(img, model, bytes, converted);
            img = std::move(converted);
            rasters::deep_changed(self);
        }
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(store->deep->count()) * 8, pixels_text(store->deep->width, store->deep->height));
        return false;
    }
    out = store->deep.get();
    store->loaded = false;
    return true;
}

}  // namespace

bool rasters::deep_held(void* self, imaging::DeepImage*& out) { return held_planes(self, out, false); }

bool rasters::deep(void* self, imaging::DeepImage*& out) {
    if (!held_planes(self, out, true)) return false;
    if (out != nullptr) return true;
    psdfile::Document header;
    if (!deep_format(self, header)) return true;
    int32_t width = 0, height = 0;
    raster_size(self, width, height);
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(psdfile::sample_bytes(header.depth)) *
                           uint64_t(psdfile::colour_channels(header) + 1);
    if (!fits_in_memory(bytes, pixels_text(width, height))) return false;
    // From the record's channels while they are the layer's pixels and in this document's mode and depth.
    const PendingPixels* record = record_of(self);
    try {
        auto img = std::make_shared<imaging::DeepImage>();
        bool from_record = false;
        if (record != nullptr && origin(self) == record) {
            if (!record->planes(header, *img, from_record)) return false;
            if (from_record && (img->width != width || img->height != height))
                *img = imaging::DeepImage(width, height, psdfile::sample_bytes(header.depth),
                                          psdfile::model_of(header.mode), psdfile::colour_channels(header));
        }
        if (!from_record) {
            const uint32_t* px = nullptr;
            int32_t w = 0, h = 0;
            if (!view(self, px, w, h)) return false;
            *img = psdfile::deep_of_argb(header, px, w, h);
        }
        PixelStore* store = nullptr;
        if (!from_record) {
            store = store_of(self);
        } else {
            // The planes are the layer's pixels from now on; its ARGB pixels their view.
            py::Value* slot = gen::property(self, kPixels);
            if (slot == nullptr) return false;
            store = store_in(*slot);
            if (store == nullptr) {
                store = new PixelStore;
                *slot = py::Value::of_object(store);
            }
            store->set_origin(nullptr);
            imaging::Pixels().swap(store->px);
            store->view_stale = true;
            store->stale_bands.clear();
            store->as_read = record;
        }
        if (store == nullptr) return false;
        store->deep = std::move(img);
        store->own = false;
        out = store->deep.get();
        return true;
    } catch (const std::bad_alloc&) {
        out_of_memory(bytes, pixels_text(width, height));
        return false;
    }
}

bool rasters::deep_in_place(void* self) {
    imaging::DeepImage* planes = nullptr;
    if (!deep(self, planes)) return false;
    PixelStore* store = store_of(self);
    if (planes == nullptr || store == nullptr) return true;
    store->view_stale = true;
    store->view_written = false;
    store->stale_bands.clear();
    return true;
}

namespace {

// deep_changed() of rows [y0, y1): a view of the planes' size is kept where it was read lately or only some of
// its rows changed, else dropped (the memory of a view no one reads given back).
void planes_changed(void* self, int32_t y0, int32_t y1) {
    PixelStore* store = store_of(self);
    if (store == nullptr || store->deep == nullptr) return;
    int32_t width = 0, height = 0;
    raster_size(self, width, height);
    const imaging::DeepImage& img = *store->deep;
    const bool whole = y0 <= 0 && y1 >= img.height;
    store->as_read = nullptr;
    store->set_origin(nullptr);
    if (img.width == width && img.height == height && view_sized(*store) && (!whole || read_lately(store))) {
        stale_rows(*store, y0, y1);
    } else {
        store->view_stale = true;
        store->stale_bands.clear();
        store->direct_reads = 0;
        imaging::Pixels().swap(store->px);
    }
    if (py::Value* w = gen::property(self, "Width")) *w = gen::of_int(img.width);
    if (py::Value* h = gen::property(self, "Height")) *h = gen::of_int(img.height);
}

}  // namespace

void rasters::deep_changed(void* self) { planes_changed(self, 0, INT32_MAX); }
void rasters::deep_changed_rows(void* self, int32_t y0, int32_t y1) {
    if (y0 < y1) return planes_changed(self, y0, y1);
    // No row changed: the planes are no longer the record's samples all the same, as after any change.
    if (PixelStore* store = store_of(self); store != nullptr && store->deep != nullptr) {
        store->as_read = nullptr;
        store->set_origin(nullptr);
    }
}

bool rasters::give_planes(void* self, imaging::DeepImage&& planes, bool& set) {
    set = false;
    // Pixels of one pixel written first, so that the planes the store makes for them cost nothing.
    write(self, Raster{1, 1, imaging::Pixels(1, 0)});
    imaging::DeepImage* held = nullptr;
    if (!deep(self, held)) return false;
    if (held == nullptr || held->bytes != planes.bytes || held->model != planes.model || held->colours != planes.colours)
        return true;
    *held = std::move(planes);
    deep_changed(self);
    set = true;
    return true;
}

bool rasters::deep_as_read(void* self) {
    PixelStore* store = store_of(self);
    if (store == nullptr || store->deep == nullptr || store->as_read == nullptr) return false;
    // ARGB pixels written over the view since are taken in first: where they differ, the planes are not.
    if (psdfile::Document header; store->view_written && deep_format(self, header)) {
        try {
            fold_written(self, header, *store);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return store->as_read != nullptr && store->as_read == record_of(self);
}
