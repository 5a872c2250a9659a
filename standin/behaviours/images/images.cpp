// What the stand-in's images do beyond keeping their properties: raster images hold real ARGB pixels
// (images.h) that the pixel members read and write (image_pixels.cpp), and the geometric, colour and filter
// operations (image_geometry.cpp, image_colour_ops.cpp, image_filters.cpp) change; save
// writes the stand-in's own container unless raster export options are given, and load reads that container
// or a PSD document (image_files.cpp).
#include "images/images.h"

using namespace standin;
using namespace standin::images;

void register_image_types() {
    register_type("Brimle.PSD", kPsdImage, Kind::Class, runtime_name::RasterCachedImage);
    register_type("System.Drawing", kBitmap, Kind::Class, "System.Object");
    gen::model_disposal(runtime_name::Image, runtime_name::DisposableObject);
}

// ---- size and bounds ----

void* behaviour::Image__get_Size(void* self) {
    Raster r;
    if (!size_only(self, r)) return nullptr;
    void* size = gen::new_instance(runtime_name::Size);
    if (py::Value* w = gen::property(size, "Width")) *w = gen::of_int(r.width);
    if (py::Value* h = gen::property(size, "Height")) *h = gen::of_int(r.height);
    return size;
}
void* behaviour::Image__get_Bounds(void* self) {
    Raster r;
    if (!size_only(self, r)) return nullptr;
    void* rect = gen::new_instance(runtime_name::Rectangle);
    const int32_t values[4] = {0, 0, r.width, r.height};
    const char* names[4] = {"X", "Y", "Width", "Height"};
    for (int k = 0; k < 4; ++k)
        if (py::Value* v = gen::property(rect, names[k])) *v = gen::of_int(values[k]);
    return rect;
}

// ---- disposal: the managed disposed state, which the object host's Dispose sets ----
// A disposed image refuses every member but the disposed state (register_image_types).

uint8_t behaviour::DisposableObject__get_Disposed(void* self) {
    Object* obj = object_of(self);
    return obj != nullptr && obj->disposed() ? 1 : 0;
}
