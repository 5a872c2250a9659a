// What the stand-in's image behaviours share: the pixel store an image object keeps its ARGB pixels in (made
// from pending pixels or written by a member), reading and writing it, the transform of the pixels in place,
// and the checks and values of the image members' arguments.
#pragma once

#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/coreexceptions.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <standin/python_side.h>


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "common/colour_values.h"
#include "streams/files.h"
#include "interop.h"
#include "psd/psd_files.h"
#include "images/rasters.h"
#include "standin/imaging/deep.h"
#include "si_streams.h"

namespace standin::images {

using standin::py::py_error_pending;

const char kPsdImage[] = "Brimle.PSD.StandIn.PsdImage";
const char kBitmap[] = "System.Drawing.Bitmap";
const char kPixels[] = "ArgbPixels";  // the pixel store: a property no managed member names
using rasters::kMaxPixels;
using rasters::Raster;  // the pixels of an image object, read from and written back to its properties

inline int32_t int_property(void* self, const char* name) {
    py::Value* v = gen::property(self, name);
    return v != nullptr ? static_cast<int32_t>(gen::int_of(*v)) : 0;
}

// The pixels an object holds once made or written: made from pending pixels (`origin`, held while they are
// still what those give) or written by a member.
class PixelStore final : public Object {
public:
    PixelStore() : Object(rasters::kept_type()) {}
    ~PixelStore() override { set_origin(nullptr); }
    PixelStore(const PixelStore&) = delete;
    PixelStore& operator=(const PixelStore&) = delete;
    imaging::Pixels px;
    // The planes of an object that keeps its pixels at its document's depth (rasters::deep), null for one
    // that keeps 8-bit ARGB alone. `px` is then their 8-bit view, made again from them when `view_stale`;
    // `as_read` while they are still the samples of the record they were decoded from.
    std::shared_ptr<imaging::DeepImage> deep;
    bool view_stale = false, view_written = false;  // `px` written since it was last their view
    // The planes are the object's own (a raster file's samples deeper than 8 bits), not its document's: they
    // give their own mode and depth while the object is in no document.
    bool own = false;
    const rasters::PendingPixels* as_read = nullptr;
    const rasters::PendingPixels* origin() const { return origin_; }
    void set_origin(rasters::PendingPixels* from) {
        if (from != nullptr) from->add_ref();
        if (origin_ != nullptr) origin_->release();
        origin_ = from;
    }

private:
    rasters::PendingPixels* origin_ = nullptr;
};

inline rasters::PendingPixels* pending_in(const py::Value& store) {
    return store.tag == py::Value::Tag::Object ? dynamic_cast<rasters::PendingPixels*>(store.obj) : nullptr;
}
inline PixelStore* store_in(const py::Value& store) {
    return store.tag == py::Value::Tag::Object ? dynamic_cast<PixelStore*>(store.obj) : nullptr;
}

// The size of the object's pixels: its Width and Height.
inline void raster_size(void* self, int32_t& width, int32_t& height) {
    width = std::max(0, int_property(self, "Width"));
    height = std::max(0, int_property(self, "Height"));
}

inline std::string pixels_text(int32_t width, int32_t height) {
    return "the " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// The store of the object's pixels, made now (from its pending pixels, or zeros) when it has none, and
// holding exactly its Width * Height of them; null with a managed exception for a bad handle or pending
// pixels that cannot be made.
inline PixelStore* pixel_store(void* self, int32_t& width, int32_t& height) {
    if (!psd_files::refresh_pixels(self)) return nullptr;  // a document's: what its layers show now
    py::Value* slot = gen::property(self, kPixels);
    if (slot == nullptr) return nullptr;
    raster_size(self, width, height);
    size_t count = static_cast<size_t>(width) * height;
    if (PixelStore* store = store_in(*slot); store != nullptr && store->view_stale && !rasters::make_view(self, *store))
        return nullptr;
    if (PixelStore* store = store_in(*slot); store != nullptr && store->px.size() == count) return store;
    // A deep document's record is made as its planes, its ARGB pixels their view.
    if (rasters::PendingPixels* pending = pending_in(*slot); pending != nullptr && pending->at_depth()) {
        imaging::DeepImage* planes = nullptr;
        if (!rasters::deep(self, planes)) return nullptr;
        slot = gen::property(self, kPixels);
        PixelStore* store = slot != nullptr ? store_in(*slot) : nullptr;
        if (store != nullptr && store->view_stale && !rasters::make_view(self, *store)) return nullptr;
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
        if (rasters::PendingPixels* pending = pending_in(*slot)) {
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

// A copy of the object's pixels; false with a managed exception.
inline bool read_raster(void* self, Raster& r) {
    PixelStore* store = pixel_store(self, r.width, r.height);
    if (store == nullptr) return false;
    r.px = store->px;
    return true;
}

inline void write_raster(void* self, Raster&& r) {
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
        store->view_stale = false;  // the pixels written count: the planes take what differs from their view
        store->view_written = store->deep != nullptr;
    }
}

// The size of the object's pixels without making them; false for a bad handle.
inline bool size_only(void* self, Raster& r) {
    if (gen::property(self, kPixels) == nullptr) return false;
    raster_size(self, r.width, r.height);
    return true;
}

inline bool out_of_range(const char* parameter) {
    raise("System.ArgumentOutOfRangeException",
          ("Specified argument was out of the range of valid values. (Parameter '" + std::string(parameter) + "')").c_str());
    return false;
}

// Applies `change` to the pixels of `self` in place and stores them back; nothing on a bad handle. A change
// that fails (with a managed exception) has changed nothing.
template <class F>
inline void transform(void* self, F change) {
    Raster r;
    PixelStore* store = pixel_store(self, r.width, r.height);
    if (store == nullptr) return;
    store->add_ref();  // held while `change` runs: it may call back into Python
    r.px = std::move(store->px);
    if (change(r)) write_raster(self, std::move(r));
    else store->px = std::move(r.px);
    store->release();
}


// The rectangle record of an argument: x, y, width and height; false with a managed exception.
inline bool rectangle_of(const VariantArg* rect, int32_t out[4], const char* parameter = "rectangle") {
    if (rect == nullptr || rect->ptr == nullptr) {
        raise("System.ArgumentNullException", ("Value cannot be null. (Parameter '" + std::string(parameter) + "')").c_str());
        return false;
    }
    const char* names[4] = {"X", "Y", "Width", "Height"};
    for (int k = 0; k < 4; ++k) out[k] = int_property(rect->ptr, names[k]);
    return !py_error_pending();
}

inline uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace standin::images
