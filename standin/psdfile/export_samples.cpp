// The samples a PNG or TIFF export writes of a picture at its own depth: one conversion written over the
// picture's sample type and the file's, in double precision, so that a 16-bit sample written at 16 bits or a
// float written as a float comes back exactly and every other is rounded once.
#include "export_samples.h"

#include <algorithm>
#include <bit>
#include <string>
#include <type_traits>

#include "export.h"

namespace psdfile {

namespace {

using imaging::DeepImage;
using imaging::Sample;

// A value in U's scale as a sample of U.
template <class U>
inline U file_sample(double v) {
    if constexpr (std::is_same_v<U, float>) return Sample<float>::of(v);
    else return v == v ? Sample<U>::of(v) : U(0);
}

// A CMYK picture's inks as a separated file holds them: 0 no ink.
template <class T, class U>
void convert_inks(const DeepImage& p, uint32_t x0, uint32_t y, uint32_t w, const SampleLayout& L, U* out) {
    const T* c[4];
    for (int k = 0; k < 4; ++k) c[k] = p.plane<T>(k).row(int32_t(y)) + x0;
    const T* a = p.plane<T>(p.alpha_plane()).row(int32_t(y)) + x0;
    const double one = Sample<T>::one, unit = 1.0 / one;
    const double scale = double(Sample<U>::one) / double(Sample<T>::one);
    const bool weigh = L.flatten || L.associated;
    for (uint32_t i = 0; i < w; ++i) {
        const double alpha = double(a[i]);
        const double weight = !weigh ? 1.0 : alpha * unit > 0.0 ? std::min(1.0, alpha * unit) : 0.0;
        for (int k = 0; k < 4; ++k) *out++ = file_sample<U>((one - double(c[k][i])) * weight * scale);
        if (L.alpha) *out++ = L.flatten ? Sample<U>::full : file_sample<U>(alpha * scale);
    }
}

template <class T, class U>
void convert(const DeepImage& p, uint32_t x0, uint32_t y, uint32_t w, const SampleLayout& L, U* out) {
    if (p.model == imaging::Model::CMYK) return convert_inks<T, U>(p, x0, y, w, L, out);
    const bool gray = p.model == imaging::Model::Gray;
    const T* c[3];
    for (int k = 0; k < 3; ++k) c[k] = p.plane<T>(gray ? 0 : k).row(int32_t(y)) + x0;
    const T* a = p.plane<T>(p.alpha_plane()).row(int32_t(y)) + x0;
    const double one = Sample<T>::one, unit = 1.0 / one;
    const double scale = double(Sample<U>::one) / double(Sample<T>::one);
    const bool weigh = L.flatten || L.associated, invert = L.white_zero || L.colours == 4;
    const int n = L.colours == 1 ? 1 : 3;
    for (uint32_t i = 0; i < w; ++i) {
        const double alpha = double(a[i]);
        double weight = 1.0;  // alpha within 0..1 (a NaN none) where colour is blended by it
        if (weigh) weight = alpha * unit > 0.0 ? std::min(1.0, alpha * unit) : 0.0;
        double v[3];
        for (int k = 0; k < 3; ++k) {
            v[k] = double(c[k][i]);
            if (L.flatten) v[k] = v[k] * weight + one * (1.0 - weight);
        }
        if (n == 1 && !gray) v[0] = 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2];
        for (int k = 0; k < n; ++k) {
            double s = v[k];
            if (invert) s = one - s;
            if (L.associated) s *= weight;
            *out++ = file_sample<U>(s * scale);
        }
        if (L.colours == 4) *out++ = U(0);
        if (L.alpha) *out++ = L.flatten ? Sample<U>::full : file_sample<U>(alpha * scale);
    }
}

}  // namespace

void check_exportable(const DeepImage& p, bool inks) {
    const bool rgb = p.model == imaging::Model::RGB && p.colours == 3;
    const bool gray = p.model == imaging::Model::Gray && p.colours == 1;
    const bool cmyk = inks && p.model == imaging::Model::CMYK && p.colours == 4;
    if (!rgb && !gray && !cmyk) throw ExportError("a picture at its own depth is exported from RGB or gray planes only");
    if (p.bytes != 1 && p.bytes != 2 && p.bytes != 4)
        throw ExportError("samples of " + std::to_string(p.bytes) + " bytes cannot be exported");
    if (p.planes.size() != size_t(p.plane_count())) throw ExportError("a picture without its alpha plane");
    for (const auto& plane : p.planes)
        if (plane.size() != p.count() * p.bytes) throw ExportError("a picture whose planes do not hold its pixels");
}

template <class U>
void deep_samples(const DeepImage& picture, uint32_t x, uint32_t y, uint32_t width, const SampleLayout& layout, U* out) {
    imaging::with_sample_type(picture.bytes, [&](auto t) { convert<decltype(t), U>(picture, x, y, width, layout, out); });
}
template void deep_samples<uint8_t>(const DeepImage&, uint32_t, uint32_t, uint32_t, const SampleLayout&, uint8_t*);
template void deep_samples<uint16_t>(const DeepImage&, uint32_t, uint32_t, uint32_t, const SampleLayout&, uint16_t*);
template void deep_samples<float>(const DeepImage&, uint32_t, uint32_t, uint32_t, const SampleLayout&, float*);

template <class U>
void widen_samples(const uint8_t* in, size_t n, U* out) {
    // From the end, so that each sample is read before a wider one is written over it.
    for (size_t i = n; i-- > 0;) {
        const uint8_t v = in[i];
        if constexpr (std::is_same_v<U, float>) out[i] = float(v) / 255.0f;
        else out[i] = U(v * 257u);
    }
}
template void widen_samples<uint16_t>(const uint8_t*, size_t, uint16_t*);
template void widen_samples<float>(const uint8_t*, size_t, float*);

void big_endian_samples(uint16_t* samples, size_t n) {
    if constexpr (std::endian::native == std::endian::little)
        for (size_t i = 0; i < n; ++i) samples[i] = uint16_t(samples[i] << 8 | samples[i] >> 8);
}

}  // namespace psdfile
