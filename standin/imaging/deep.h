// Pixels at their document's own depth and in its own colour model: one plane of samples a channel (the
// colour planes, then alpha), all of one sample type: 8-bit or 16-bit integers, or 32-bit floats whose
// nominal range is 0 to 1 (values above 1 are kept). Colour planes hold what the file's channels hold: ink
// stored as the format stores it (0 is full ink), Lab as L, a and b samples (a and b centred on half the
// range). Operations are written once over the sample type: `with_sample_type` calls a template with the
// type the image holds.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "plane.h"

namespace imaging {

// How the colour planes of a deep image read.
enum class Model : uint8_t { RGB, Gray, CMYK, Lab, Multi };

// The number of colour planes a model has (Multi: as the image says).
inline int model_colours(Model m) {
    return m == Model::RGB || m == Model::Lab ? 3 : m == Model::CMYK ? 4 : 1;
}

// What a float sample means wherever it is read: NaN is 0, and -inf and +inf are the largest finite
// magnitudes, so that arithmetic stays finite and a conversion to integers takes them to the ends of its
// range. Every reading of float samples goes through it; no non-finite value reaches an integer conversion.
inline float finite(float v) { return v != v ? 0.0f : v > FLT_MAX ? FLT_MAX : v < -FLT_MAX ? -FLT_MAX : v; }
inline double finite(double v) {
    return v != v ? 0.0 : v > double(FLT_MAX) ? double(FLT_MAX) : v < -double(FLT_MAX) ? -double(FLT_MAX) : v;
}

// The full scale of a sample type and the conversions between samples and their values as floats in that
// scale (0..255, 0..65535, 0..1): integers round to nearest and clamp (NaN to 0), floats pass unchanged but
// made finite().
template <class T>
struct Sample;
template <>
struct Sample<uint8_t> {
    static constexpr float one = 255.0f;
    static constexpr uint8_t full = 255;
    static uint8_t of(float v) { return !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : uint8_t(v + 0.5f); }
    static uint8_t of(double v) { return !(v > 0.0) ? 0 : v >= 255.0 ? 255 : uint8_t(v + 0.5); }
};
template <>
struct Sample<uint16_t> {
    static constexpr float one = 65535.0f;
    static constexpr uint16_t full = 65535;
    static uint16_t of(float v) { return !(v > 0.0f) ? 0 : v >= 65535.0f ? 65535 : uint16_t(v + 0.5f); }
    static uint16_t of(double v) { return !(v > 0.0) ? 0 : v >= 65535.0 ? 65535 : uint16_t(v + 0.5); }
};
template <>
struct Sample<float> {
    static constexpr float one = 1.0f;
    static constexpr float full = 1.0f;
    // Values beyond 0..1 stay; NaN and the infinities as finite() reads them.
    static float of(float v) { return finite(v); }
    static float of(double v) { return float(finite(v)); }
};

// The sample type of `bytes` bytes (1, 2 or 4) as a value of that type, for a template to be called with.
template <class F>
decltype(auto) with_sample_type(int bytes, F&& f) {
    if (bytes == 1) return f(uint8_t{});
    if (bytes == 2) return f(uint16_t{});
    return f(float{});
}

// `width` x `height` pixels as `colours` planes of colour and one of alpha (the last), each of `bytes`-byte
// samples in the machine's byte order, rows packed.
struct DeepImage {
    int32_t width = 0, height = 0;
    uint8_t bytes = 1;  // 1: uint8_t, 2: uint16_t, 4: float
    Model model = Model::RGB;
    int colours = 3;
    std::vector<Samples<uint8_t>> planes;  // colours + 1 of them

    DeepImage() = default;
    // Zero samples throughout: colour 0, alpha 0 (transparent). Throws std::bad_alloc.
    DeepImage(int32_t w, int32_t h, int bytes_, Model m, int colours_ = 0)
        : width(std::max(0, w)), height(std::max(0, h)), bytes(uint8_t(bytes_)), model(m),
          colours(colours_ > 0 ? colours_ : model_colours(m)) {
        planes.resize(size_t(colours) + 1);
        for (auto& p : planes) p = Samples<uint8_t>(count() * bytes);
    }
    // The same layout (size, type, model, planes) without samples.
    DeepImage like(int32_t w, int32_t h) const { return DeepImage(w, h, bytes, model, colours); }

    size_t count() const { return size_t(width) * size_t(height); }
    bool empty() const { return width <= 0 || height <= 0; }
    int alpha_plane() const { return colours; }
    int plane_count() const { return colours + 1; }
    template <class T>
    PlaneOf<T> plane(int k) {
        return {reinterpret_cast<T*>(planes[size_t(k)].data()), width, height, width};
    }
    template <class T>
    PlaneOf<const T> plane(int k) const {
        return {reinterpret_cast<const T*>(planes[size_t(k)].data()), width, height, width};
    }
    // Every alpha sample at full scale.
    void opaque() {
        with_sample_type(bytes, [&](auto t) {
            using T = decltype(t);
            T* a = plane<T>(alpha_plane()).px;
            std::fill(a, a + count(), Sample<T>::full);
        });
    }
    // Whether the planes are 8-bit RGB or gray with alpha: the samples of ARGB pixels, which every operation
    // changes exactly as it changes those pixels (gray as red, green and blue alike).
    bool argb_samples() const {
        return bytes == 1 && (model == Model::RGB || model == Model::Gray) && colours == model_colours(model);
    }
    bool same_layout(const DeepImage& o) const {
        return width == o.width && height == o.height && bytes == o.bytes && model == o.model && colours == o.colours;
    }
    bool operator==(const DeepImage& o) const {
        if (!same_layout(o)) return false;
        for (size_t k = 0; k < planes.size(); ++k)
            if (planes[k].size() != o.planes[k].size() ||
                std::memcmp(planes[k].data(), o.planes[k].data(), planes[k].size()) != 0)
                return false;
        return true;
    }
};

}  // namespace imaging
