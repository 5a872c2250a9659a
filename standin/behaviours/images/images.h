// What the stand-in's image behaviours share: the pixel store an image object keeps its ARGB pixels in
// (store/pixel_store.h), the transform of the pixels in place, and the checks and values of the image
// members' arguments.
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
#include "images/rasters.h"
#include "standin/imaging/deep.h"
#include "si_streams.h"

namespace standin::images {

using standin::py::py_error_pending;

const char kPsdImage[] = "Brimle.PSD.StandIn.PsdImage";
const char kBitmap[] = "System.Drawing.Bitmap";
using rasters::kMaxPixels;
using rasters::Raster;  // the pixels of an image object, read from and written back to its properties

inline int32_t int_property(void* self, const char* name) {
    py::Value* v = gen::property(self, name);
    return v != nullptr ? static_cast<int32_t>(gen::int_of(*v)) : 0;
}

// The pixel store (store/pixel_store.h), as the image members name it.
using store::kPixels;
using store::PixelStore;
using store::pending_in;
using store::pixel_store;
using store::pixels_text;
using store::raster_size;
using store::read_raster;
using store::store_in;
using store::write_raster;

// The size of the object's pixels without making them; false for a bad handle.
inline bool size_only(void* self, Raster& r) {
    if (gen::property(self, kPixels) == nullptr) return false;
    raster_size(self, r.width, r.height);
    return true;
}

inline bool argument_null(const char* parameter) {
    raise("System.ArgumentNullException", ("Value cannot be null. (Parameter '" + std::string(parameter) + "')").c_str());
    return false;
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
