// What the stand-in's images do beyond keeping their properties: raster images hold real ARGB pixels
// (images.h) that the pixel members read and write (image_pixels.cpp), the transforms here and the colour
// and filter operations (image_colour_ops.cpp, image_filters.cpp) change; save
// writes the stand-in's own container unless raster export options are given, and load reads that container
// or a PSD document (image_files.cpp).
#include "images.h"

#include "standin/imaging/geometry.h"

using namespace standin;
using namespace standin::images;

namespace {

// ---- geometry ----

bool resize_to(Raster& r, int32_t width, int32_t height) {
    if (width <= 0) return out_of_range("newWidth");
    if (height <= 0) return out_of_range("newHeight");
    if (int64_t(width) * height > kMaxPixels) return out_of_range("newWidth");
    Raster out;
    out.width = width;
    out.height = height;
    out.px.assign(static_cast<size_t>(width) * height, 0);
    if (!r.px.empty()) {  // nearest neighbour
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                out.at(x, y) = r.at(static_cast<int32_t>(int64_t(x) * r.width / width),
                                    static_cast<int32_t>(int64_t(y) * r.height / height));
    }
    r = std::move(out);
    return true;
}

bool crop_to(Raster& r, int32_t left, int32_t top, int32_t width, int32_t height) {
    if (left < 0 || top < 0 || width <= 0 || height <= 0 || int64_t(left) + width > r.width ||
        int64_t(top) + height > r.height)
        return out_of_range("rectangle");
    Raster out;
    out.width = width;
    out.height = height;
    out.px.resize(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) out.at(x, y) = r.at(left + x, top + y);
    r = std::move(out);
    return true;
}

// Rotation by quarter turns clockwise (the low two bits), then the flips: 4-7 mirror left and right,
// 8-11 top and bottom, 12-15 both.
bool rotate_flip(Raster& r, int32_t type) {
    if (type < 0 || type >= imaging::kRotateFlipKinds) return out_of_range("rotateFlipType");
    Raster out;
    imaging::rotate_flip_size(type, r.width, r.height, out.width, out.height);
    out.px.resize(r.px.size());
    if (!r.px.empty())
        imaging::rotate_flip(imaging::ConstPlane{r.px.data(), r.width, r.height, r.width},
                             imaging::Plane{out.px.data(), out.width, out.height, out.width}, type);
    r = std::move(out);
    return true;
}

// ---- values ----
}  // namespace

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

// ---- transforms: the same changes whichever class's member is called ----

void behaviour::Image__Resize(void* self, int32_t w, int32_t h) {
    transform(self, [&](Raster& r) { return resize_to(r, w, h); });
}
void behaviour::Image__Resize(void* self, int32_t w, int32_t h, int32_t) { behaviour::Image__Resize(self, w, h); }
void behaviour::RasterImage__Resize(void* self, int32_t w, int32_t h, int32_t) { behaviour::Image__Resize(self, w, h); }
void behaviour::RasterCachedImage__Resize(void* self, int32_t w, int32_t h, int32_t) { behaviour::Image__Resize(self, w, h); }

void behaviour::Image__RotateFlip(void* self, int32_t type) {
    transform(self, [&](Raster& r) { return rotate_flip(r, type); });
}
void behaviour::RasterCachedImage__RotateFlip(void* self, int32_t type) { behaviour::Image__RotateFlip(self, type); }

void behaviour::RasterImage__Crop(void* self, const VariantArg* rect) {
    int32_t box[4];
    if (!rectangle_of(rect, box)) return;
    transform(self, [&](Raster& r) { return crop_to(r, box[0], box[1], box[2], box[3]); });
}
void behaviour::RasterCachedImage__Crop(void* self, const VariantArg* rect) { behaviour::RasterImage__Crop(self, rect); }
void behaviour::RasterImage__Crop(void* self, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    transform(self, [&](Raster& r) {
        return crop_to(r, left, top, static_cast<int32_t>(int64_t(r.width) - left - right),
                       static_cast<int32_t>(int64_t(r.height) - top - bottom));
    });
}

// ---- disposal: the managed disposed state, which the object host's Dispose sets ----
// A disposed image refuses every member but the disposed state (register_image_types).

uint8_t behaviour::DisposableObject__get_Disposed(void* self) {
    Object* obj = object_of(self);
    return obj != nullptr && obj->disposed() ? 1 : 0;
}

// The resizes with settings, which choose nothing else.
void behaviour::Image__Resize(void* self, int32_t w, int32_t h, void*) { behaviour::Image__Resize(self, w, h); }
void behaviour::RasterImage__Resize(void* self, int32_t w, int32_t h, void*) { behaviour::Image__Resize(self, w, h); }
void behaviour::RasterCachedImage__Resize(void* self, int32_t w, int32_t h, void*) { behaviour::Image__Resize(self, w, h); }

// Proportional resizing keeps the aspect ratio, rounding the other side to the nearest pixel.
void behaviour::Image__ResizeWidthProportionally(void* self, int32_t width) {
    transform(self, [&](Raster& r) {
        if (r.width == 0) return out_of_range("newWidth");
        return resize_to(r, width, static_cast<int32_t>((int64_t(r.height) * width + r.width / 2) / r.width));
    });
}
void behaviour::Image__ResizeWidthProportionally(void* self, int32_t width, int32_t) {
    behaviour::Image__ResizeWidthProportionally(self, width);
}
void behaviour::Image__ResizeWidthProportionally(void* self, int32_t width, void*) {
    behaviour::Image__ResizeWidthProportionally(self, width);
}
void behaviour::Image__ResizeHeightProportionally(void* self, int32_t height) {
    transform(self, [&](Raster& r) {
        if (r.height == 0) return out_of_range("newHeight");
        return resize_to(r, static_cast<int32_t>((int64_t(r.width) * height + r.height / 2) / r.height), height);
    });
}
void behaviour::Image__ResizeHeightProportionally(void* self, int32_t height, int32_t) {
    behaviour::Image__ResizeHeightProportionally(self, height);
}
void behaviour::Image__ResizeHeightProportionally(void* self, int32_t height, void*) {
    behaviour::Image__ResizeHeightProportionally(self, height);
}
