// What the stand-in's images do beyond keeping their properties: raster images hold real ARGB pixels
// (images.h) that the pixel members read and write (image_pixels.cpp) and the transforms here change; save
// writes the stand-in's own container unless raster export options are given, and load reads that container
// or a PSD document (image_files.cpp).
#include "images.h"

using namespace standin;
using namespace standin::images;

namespace {

// ---- channels ----

uint32_t channel(uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }
uint32_t pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }
uint32_t clamp8(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)); }
uint32_t luminance(uint32_t argb) {
    return (299 * channel(argb, 16) + 587 * channel(argb, 8) + 114 * channel(argb, 0)) / 1000;
}

// ---- colour ----

bool grayscale(Raster& r) {
    for (uint32_t& p : r.px) {
        uint32_t y = luminance(p);
        p = pack(channel(p, 24), y, y, y);
    }
    return true;
}

bool binarize(Raster& r, uint32_t threshold) {
    for (uint32_t& p : r.px) {
        uint32_t v = luminance(p) > threshold ? 255 : 0;
        p = pack(channel(p, 24), v, v, v);
    }
    return true;
}

bool brightness(Raster& r, int32_t amount) {
    for (uint32_t& p : r.px)
        p = pack(channel(p, 24), clamp8(int64_t(channel(p, 16)) + amount), clamp8(int64_t(channel(p, 8)) + amount),
                 clamp8(int64_t(channel(p, 0)) + amount));
    return true;
}

// Each colour channel reduced to 2^bits levels: by threshold (method 0) or with Floyd-Steinberg error
// diffusion (method 1).
bool dither(Raster& r, int32_t method, int32_t bits) {
    if (method != 0 && method != 1) return out_of_range("ditheringMethod");
    if (bits < 1 || bits > 8) return out_of_range("bitsCount");
    const int levels = (1 << bits) - 1;
    auto quantise = [levels](double v) {
        double level = std::round(std::clamp(v, 0.0, 255.0) * levels / 255.0);
        return level * 255.0 / levels;
    };
    for (int shift : {16, 8, 0}) {
        std::vector<double> v(r.px.size());
        for (size_t k = 0; k < v.size(); ++k) v[k] = channel(r.px[k], shift);
        for (int32_t y = 0; y < r.height; ++y) {
            for (int32_t x = 0; x < r.width; ++x) {
                size_t k = static_cast<size_t>(y) * r.width + x;
                double q = quantise(v[k]), err = v[k] - q;
                v[k] = q;
                if (method != 1) continue;
                if (x + 1 < r.width) v[k + 1] += err * 7 / 16;
                if (y + 1 < r.height) {
                    if (x > 0) v[k + r.width - 1] += err * 3 / 16;
                    v[k + r.width] += err * 5 / 16;
                    if (x + 1 < r.width) v[k + r.width + 1] += err * 1 / 16;
                }
            }
        }
        for (size_t k = 0; k < v.size(); ++k)
            r.px[k] = (r.px[k] & ~(0xFFu << shift)) | clamp8(std::lround(v[k])) << shift;
    }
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

// ---- colour transforms: the same changes whichever class's member is called ----

void behaviour::RasterImage__Grayscale(void* self) { transform(self, grayscale); }
void behaviour::RasterCachedImage__Grayscale(void* self) { transform(self, grayscale); }

void behaviour::RasterImage__BinarizeFixed(void* self, uint8_t threshold) {
    transform(self, [&](Raster& r) { return binarize(r, threshold); });
}
void behaviour::RasterCachedImage__BinarizeFixed(void* self, uint8_t threshold) {
    behaviour::RasterImage__BinarizeFixed(self, threshold);
}

void behaviour::RasterImage__AdjustBrightness(void* self, int32_t amount) {
    transform(self, [&](Raster& r) { return brightness(r, amount); });
}
void behaviour::RasterCachedImage__AdjustBrightness(void* self, int32_t amount) {
    behaviour::RasterImage__AdjustBrightness(self, amount);
}

void behaviour::RasterImage__Dither(void* self, int32_t method, int32_t bits) {
    transform(self, [&](Raster& r) { return dither(r, method, bits); });
}
void behaviour::RasterImage__Dither(void* self, int32_t method, int32_t bits, const VariantArg*) {
    behaviour::RasterImage__Dither(self, method, bits);
}
void behaviour::RasterCachedImage__Dither(void* self, int32_t method, int32_t bits, const VariantArg*) {
    behaviour::RasterImage__Dither(self, method, bits);
}

// ---- disposal: the managed disposed state, which the object host's Dispose sets ----
// A disposed image refuses every member but the disposed state (register_image_types).

uint8_t behaviour::DisposableObject__get_Disposed(void* self) {
    Object* obj = object_of(self);
    return obj != nullptr && obj->disposed() ? 1 : 0;
}
