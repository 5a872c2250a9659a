// The neighbourhood filters over deep images (filters.h), written once over the sample type. Values are
// worked in floats in the samples' own scale (0..255, 0..65535, 0..1). The direct convolutions run over bands
// of the area's rows on the row threads, in place: each band sums down first, then across, and writes a row
// back once no row of its own still reads it; the rows within reach of another band are kept aside before
// any is written; on 8-bit planes they run in fixed point over vectors instead (filters_u8.h). The median
// and the wide means read a copy of the planes as working values and write the area (the 8-bit median its
// planes' levels directly); the filters that weigh a window of neighbours lie in filters_windows.cpp.
#include "filters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include <hwy/detect_compiler_arch.h>

#include "filter_rows.h"
#include "filters_common.h"
#include "filters_u8.h"
#include "kernels.h"
#include "threads.h"
#include "vector_unit.h"

// The sums run over whole rows of samples: vectorised as the optimiser does at its third level.
#pragma GCC optimize("O3")

namespace imaging::deep {

using namespace rows;

namespace {

// `n` samples of 8-bit colour `c` over alpha `a` premultiplied to levels into `o`: c a / 255 rounded, in 16 bits
// (c a + 128 is below 65536) so that the loop runs on vectors.
[[gnu::always_inline]] inline void premultiply_body(const uint8_t* __restrict c, const uint8_t* __restrict a,
                                                    uint8_t* __restrict o, int32_t n) {
    for (int32_t x = 0; x < n; ++x) {
        const uint16_t v = uint16_t(uint16_t(c[x]) * uint16_t(a[x]) + 128u);
        o[x] = uint8_t(uint16_t(v + (v >> 8)) >> 8);
    }
}

// `n` samples of colour premultiplied to levels `c` over alpha `a` as straight levels into `o` (straight_level),
// in the form whose loop runs on vectors (0 where alpha is 0 by a mask).
[[gnu::always_inline]] inline void straighten_body(const uint8_t* __restrict c, const uint8_t* __restrict a,
                                                   uint8_t* __restrict o, int32_t n) {
    for (int32_t x = 0; x < n; ++x) {
        const int32_t ai = a[x];
        const int32_t v = int32_t(float(int32_t(c[x]) * 255 + (ai >> 1)) / float(ai | int32_t(ai == 0)));
        o[x] = uint8_t((v > 255 ? 255 : v) & -int32_t(ai != 0));
    }
}

using LevelRows = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int32_t);
void premultiply_base(const uint8_t* c, const uint8_t* a, uint8_t* o, int32_t n) { premultiply_body(c, a, o, n); }
void straighten_base(const uint8_t* c, const uint8_t* a, uint8_t* o, int32_t n) { straighten_body(c, a, o, n); }
#if HWY_ARCH_X86
// The same compiled for AVX2, for the processors that have it (vector_unit.h).
__attribute__((target("avx2"))) void premultiply_avx2(const uint8_t* c, const uint8_t* a, uint8_t* o, int32_t n) {
    premultiply_body(c, a, o, n);
}
__attribute__((target("avx2"))) void straighten_avx2(const uint8_t* c, const uint8_t* a, uint8_t* o, int32_t n) {
    straighten_body(c, a, o, n);
}
#endif
// `Base`, or on processors with AVX2 (the vector loops on) `Avx2`, chosen once.
template <LevelRows Base, LevelRows Avx2>
void on_unit(const uint8_t* c, const uint8_t* a, uint8_t* o, int32_t n) {
#if HWY_ARCH_X86
    static const LevelRows rows = kernels::vectors_on() && vector_unit() >= 2 ? Avx2 : Base;
#else
    static const LevelRows rows = Base;
#endif
    rows(c, a, o, n);
}
#if HWY_ARCH_X86
constexpr LevelRows premultiply_levels = &on_unit<&premultiply_base, &premultiply_avx2>;
constexpr LevelRows straighten_levels = &on_unit<&straighten_base, &straighten_avx2>;
#else
constexpr LevelRows premultiply_levels = &premultiply_base;
constexpr LevelRows straighten_levels = &straighten_base;
#endif

}  // namespace

std::unique_ptr<DeepImage> rows::premultiplied_levels(const DeepImage& of) {
    std::unique_ptr<DeepImage> copy;
    {
        const storage::Unfilled whole;  // every sample written below
        copy = std::make_unique<DeepImage>(of.like(of.width, of.height));
    }
    DeepImage& img = *copy;
    const int alpha = of.alpha_plane();
    const int32_t width = of.width;
    each(size_t(of.height), uint64_t(of.count()) * uint64_t(of.plane_count()), [&](unsigned, size_t y) {
        const size_t at = y * size_t(width);
        const uint8_t* a = of.plane<uint8_t>(alpha).px + at;
        std::memcpy(img.plane<uint8_t>(alpha).px + at, a, size_t(width));
        for (int k = 0; k < of.colours; ++k) premultiply_levels(of.plane<uint8_t>(k).px + at, a, img.plane<uint8_t>(k).px + at, width);
    });
    return copy;
}

namespace {

// ---- the direct separable convolution, in place ----

// One row of a plane summed down the window's rows (`rows`, from the first column the window reaches; with
// `alphas` the alpha rows, colour premultiplied by them), the image's edge repeated past the `span` columns
// that lie in it (`lead` before them), then across into `out` (w values).
template <class T, class S>
struct RowSum {
    const T* const* rows;
    const T* const* alphas;
    const S* weight;
    int32_t r, span, lead, w;
    S* down;
    S* out;
    S inv;
};

template <class T, class S>
[[gnu::always_inline]] inline void sum_row_body(const RowSum<T, S>& a) {
    const int32_t r = a.r, taps = 2 * r + 1, span = a.span;
    const T* const* rows = a.rows;
    S* d = a.down + a.lead;
    // Down: the centre row, then the pairs of rows alike in weight.
    if (a.alphas != nullptr) {
        const T* const* alphas = a.alphas;
        const S wc = a.weight[r] * a.inv;
        const T *c = rows[r], *al = alphas[r];
        for (int32_t i = 0; i < span; ++i) d[i] = wc * S(c[i]) * S(al[i]);
        for (int32_t j = 0; j < r; ++j) {
            const S wj = a.weight[j] * a.inv;
            const T *u = rows[j], *ua = alphas[j], *v = rows[taps - 1 - j], *va = alphas[taps - 1 - j];
            for (int32_t i = 0; i < span; ++i) d[i] += wj * (S(u[i]) * S(ua[i]) + S(v[i]) * S(va[i]));
        }
    } else {
        const S wc = a.weight[r];
        const T* c = rows[r];
        for (int32_t i = 0; i < span; ++i) d[i] = wc * S(c[i]);
        for (int32_t j = 0; j < r; ++j) {
            const S wj = a.weight[j];
            const T *u = rows[j], *v = rows[taps - 1 - j];
            for (int32_t i = 0; i < span; ++i) d[i] += wj * (S(u[i]) + S(v[i]));
        }
    }
    for (int32_t i = 0; i < a.lead; ++i) a.down[i] = d[0];
    for (int32_t i = a.lead + span; i < a.w + 2 * r; ++i) a.down[i] = d[span - 1];
    // Across, the same way.
    S* o = a.out;
    const S* in = a.down;
    for (int32_t x = 0; x < a.w; ++x) o[x] = a.weight[r] * in[x + r];
    for (int32_t j = 0; j < r; ++j) {
        const S wj = a.weight[j];
        const S *u = in + j, *v = in + (taps - 1 - j);
        for (int32_t x = 0; x < a.w; ++x) o[x] += wj * (u[x] + v[x]);
    }
}

template <class T, class S>
void sum_row(const RowSum<T, S>& a) {
    sum_row_body(a);
}
#if HWY_ARCH_X86
// The same compiled for AVX2 with FMA, for the processors that have them (vector_unit.h).
template <class T, class S>
__attribute__((target("avx2,fma"))) void sum_row_avx2(const RowSum<T, S>& a) {
    sum_row_body(a);
}
#endif

template <class T, class S>
auto row_summer() {
#if HWY_ARCH_X86
    if (kernels::vectors_on() && vector_unit() >= 2) return &sum_row_avx2<T, S>;
#endif
    return &sum_row<T, S>;
}

template <class T, class S = Sum<T>>
void convolve_in_place(const Setup& s, const std::vector<double>& k, const Finish<T>& finish) {
    const int32_t r = int32_t(k.size() / 2), taps = int32_t(k.size());
    const int32_t w = s.a.width, h = s.a.height, width = s.img.width;
    double total = 0;
    for (double v : k) total += v;
    std::vector<S> weight(k.size());
    for (size_t j = 0; j < k.size(); ++j) weight[j] = S(k[j] / total);
    // Groups of planes filtered together: each colour plane alone, or all of them with alpha.
    const int groups = s.premultiplied ? 1 : s.colours, per_group = s.premultiplied ? s.colours + 1 : 1;
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * uint64_t(s.planes()) * uint64_t(taps) * 2;
    const unsigned threads = threads_for(bytes);
    const size_t wanted = std::max<size_t>(1, (size_t(threads) * 3 + size_t(groups) - 1) / size_t(groups));
    const int32_t band = std::max<int32_t>(std::max(16, 2 * r), int32_t((size_t(h) + wanted - 1) / wanted));
    const size_t bands = size_t((h + band - 1) / band);
    // The rows of the area within r of each boundary between bands, kept as they are before any is written:
    // kept[b] holds the planes' rows from max(0, b band - r) to min(h, b band + r), whole.
    const int planes = s.planes();
    std::vector<std::vector<T>> kept(bands);
    auto kept_from = [&](size_t b) { return std::max<int32_t>(0, int32_t(b) * band - r); };
    auto kept_to = [&](size_t b) { return std::min<int32_t>(h, int32_t(b) * band + r); };
    each(bands > 1 ? bands - 1 : 0, uint64_t(2 * r) * uint64_t(width) * uint64_t(bands) * sizeof(T) * uint64_t(planes),
         [&](unsigned, size_t i) {
             const size_t b = i + 1;
             const int32_t from = kept_from(b), to = kept_to(b), rows = to - from;
             std::vector<T>& keep = kept[b];
             keep.resize(size_t(rows) * size_t(width) * size_t(planes));
             for (int p = 0; p < planes; ++p)
                 std::memcpy(keep.data() + size_t(p) * size_t(rows) * size_t(width),
                             s.img.plane<T>(p).px + ptrdiff_t(s.a.y + from) * width, size_t(rows) * size_t(width) * sizeof(T));
         });
    // The columns the window reaches, the image's edge repeated past them.
    const int32_t c0 = std::max(0, s.a.x - r), c1 = std::min(width, s.a.x + w + r);
    const int32_t lead = c0 - (s.a.x - r), span = c1 - c0;
    struct Scratch {
        std::vector<S> down, across;  // a plane's row summed down (w + 2r), each plane's row summed across
        std::vector<T> ring;               // the finished rows not yet written, r + 1 a plane
    };
    std::vector<Scratch> scratch(threads);
    constexpr S inv = S(1) / S(Sample<T>::one);
    const auto sum = row_summer<T, S>();
    imaging::parallel_indexes(size_t(groups) * bands, threads, [&](unsigned thread, size_t item) {
        Scratch& sc = scratch[thread];
        const int first = int(item % size_t(groups)) * per_group;
        const size_t b = item / size_t(groups);
        const int32_t y0 = int32_t(b) * band, y1 = std::min(h, y0 + band);
        const size_t ext = size_t(w + 2 * r);
        sc.down.resize(ext);
        sc.across.resize(size_t(w) * size_t(per_group));
        sc.ring.resize(size_t(r + 1) * size_t(w) * size_t(per_group));
        // Plane p's row at area row `ay` (before clamping to the image), from column c0.
        auto source = [&](int p, int64_t ay) -> const T* {
            const int32_t iy = clamp_index(int64_t(s.a.y) + ay, s.img.height), y = iy - s.a.y;
            if (y >= 0 && y < h && (y < y0 || y >= y1)) {
                const size_t cut = y < y0 ? b : b + 1;
                const int32_t from = kept_from(cut), rows = kept_to(cut) - from;
                return kept[cut].data() + (size_t(p) * size_t(rows) + size_t(y - from)) * size_t(width) + size_t(c0);
            }
            return s.img.plane<T>(p).px + ptrdiff_t(iy) * width + c0;
        };
        const T* rows[2 * 64 + 1];
        const T* alphas[2 * 64 + 1];
        S* across[kPlanes];
        T* ring_rows[kPlanes];
        for (int p = 0; p < per_group; ++p) across[p] = sc.across.data() + size_t(p) * size_t(w);
        auto slot = [&](int32_t y, int p) { return sc.ring.data() + (size_t(y % (r + 1)) * size_t(per_group) + size_t(p)) * size_t(w); };
        auto write = [&](int32_t y) {
            for (int p = 0; p < per_group; ++p)
                std::memcpy(s.out.plane<T>(first + p).px + ptrdiff_t(s.a.y + y) * width + s.a.x, slot(y, p), size_t(w) * sizeof(T));
        };
        for (int32_t y = y0; y < y1; ++y) {
            if (s.premultiplied)
                for (int32_t j = 0; j < taps; ++j) alphas[j] = source(s.alpha, int64_t(y) - r + j);
            for (int p = 0; p < per_group; ++p) {
                const int plane = first + p;
                const bool pm = s.premultiplied && !s.prepared && plane != s.alpha;
                for (int32_t j = 0; j < taps; ++j) rows[j] = source(plane, int64_t(y) - r + j);
                sum({rows, pm ? alphas : nullptr, weight.data(), r, span, lead, w, sc.down.data(), across[p], inv});
            }
            for (int p = 0; p < per_group; ++p) ring_rows[p] = slot(y, p);
            finish.row(y, across, ring_rows, first, per_group);
            // Row y - r is read by no later row of this band.
            if (y - r >= y0) write(y - r);
        }
        for (int32_t y = std::max(y0, y1 - r); y < y1; ++y) write(y);
    });
}

// ---- the direct convolution of 8-bit planes, in fixed point ----

// The kernel `k` over each 8-bit plane in fixed point (filters_u8.h), in place, where the colour is opaque
// or premultiplied to levels in the image already: each filtered byte sharpened against the one it replaces
// and scaled where the colour is not premultiplied; premultiplied colour is divided by the filtered alpha
// after every plane is filtered, then scaled. False, having done nothing, where the vector paths are off.
bool fixed_point(const Setup& s, const std::vector<double>& k, const Finish<uint8_t>& finish) {
    if (s.premultiplied && !s.prepared) return false;
    const Scale scale = finish.scale;
    const bool plain = scale.factor == 1.0 && scale.bias == 0, sharpen = finish.sharpen;
    const int32_t width = s.img.width;
    const bool scaled = !plain && !s.premultiplied;
    simd::BytePlane planes[kPlanes];
    for (int p = 0; p < s.planes(); ++p)
        planes[p] = {s.img.plane<uint8_t>(p).px, width, s.img.height, width, s.a.x, s.a.y, s.a.width, s.a.height};
    auto put = [&](int p, int32_t x0, int32_t y, const uint8_t* bytes, int32_t n) {
        uint8_t* row = planes[p].px + ptrdiff_t(s.a.y + y) * width + s.a.x + x0;
        if (!sharpen && !scaled) return void(std::memcpy(row, bytes, size_t(n)));
        for (int32_t i = 0; i < n; ++i) {
            int32_t v = bytes[i];
            if (sharpen) v = std::clamp(2 * int32_t(row[i]) - v, 0, 255);
            row[i] = uint8_t(scaled ? byte_of(scale.factor * double(v) + scale.bias) : uint32_t(v));
        }
    };
    if (!simd::convolve_planes(planes, s.planes(), k, put)) return false;
    if (!s.premultiplied) return true;
    each(size_t(s.a.height), uint64_t(s.a.width) * uint64_t(s.a.height) * uint64_t(s.planes()), [&](unsigned, size_t yy) {
        const ptrdiff_t at = ptrdiff_t(s.a.y + int32_t(yy)) * width + s.a.x;
        const uint8_t* alpha = s.img.plane<uint8_t>(s.alpha).px + at;
        for (int c = 0; c < s.colours; ++c) {
            uint8_t* o = s.out.plane<uint8_t>(c).px + at;
            straighten_levels(s.img.plane<uint8_t>(c).px + at, alpha, o, s.a.width);
            if (!plain)
                for (int32_t x = 0; x < s.a.width; ++x) o[x] = uint8_t(byte_of(scale.factor * double(o[x]) + scale.bias));
        }
        if (&s.out != &s.img) std::memcpy(s.out.plane<uint8_t>(s.alpha).px + at, alpha, size_t(s.a.width));
    });
    return true;
}

// The direct convolution of `k` over the area: in fixed point on 8-bit planes where it applies, else in the
// working type.
template <class T>
void convolve(const Setup& s, const std::vector<double>& k, const Finish<T>& finish) {
    if constexpr (std::is_same_v<T, uint8_t>)
        if (fixed_point(s, k, finish)) return;
    // Float colour sharpened against a soft alpha is divided by what is left of the alpha, which can be
    // nearly nothing: its sums keep every bit in doubles.
    if constexpr (kFloat<T>)
        if (finish.sharpen && s.premultiplied) return convolve_in_place<T, double>(s, k, finish);
    convolve_in_place<T>(s, k, finish);
}

// ---- the filters that read a copy of the planes ----

// The Gaussian of wide kernels: three extended box passes across every row of the planes `source` (the
// image's size; the area's columns kept), then three down every column, into `area`; with `levels` (8-bit
// samples) each direction's result rounded to a level.
template <class S>
void box_gaussian(const Setup& s, const S* const* source, double variance, std::vector<Samples<float>>& area, bool levels) {
    auto level = [levels](float v) { return levels ? float(byte_of(v)) : v; };
    const int32_t width = s.img.width, height = s.img.height, w = s.a.width, h = s.a.height;
    const ExtendedBox box = extended_box(variance, std::max(width, height));
    const int planes = s.planes();
    const unsigned threads = threads_for(uint64_t(width) * uint64_t(height) * uint64_t(planes) * 4);
    std::vector<std::vector<float>> scratch(threads, std::vector<float>(2 * size_t(std::max(width, height))));
    auto passes = [&](float* line, float* tmp, int32_t n) {
        box_pass(line, tmp, n, box.l, box.frac);
        box_pass(tmp, line, n, box.l, box.frac);
        box_pass(line, tmp, n, box.l, box.frac);
    };
    std::vector<float> mid(size_t(w) * size_t(height) * size_t(planes));  // plane p's rows from p * height
    imaging::parallel_indexes(size_t(height), threads, [&](unsigned thread, size_t y) {
        float *line = scratch[thread].data(), *tmp = line + width;
        for (int p = 0; p < planes; ++p) {
            const S* src = source[p] + y * size_t(width);
            for (int32_t x = 0; x < width; ++x) line[x] = float(src[x]);
            passes(line, tmp, width);
            float* m = mid.data() + (size_t(p) * size_t(height) + y) * size_t(w);
            for (int32_t x = 0; x < w; ++x) m[x] = level(tmp[s.a.x + x]);
        }
    });
    constexpr int32_t kColumns = 16;
    const size_t blocks = size_t((w + kColumns - 1) / kColumns);
    for (auto& a : area) a.resize(size_t(w) * size_t(h));
    imaging::parallel_indexes(blocks * size_t(planes), threads, [&](unsigned thread, size_t item) {
        const int p = int(item / blocks);
        const int32_t x0 = int32_t(item % blocks) * kColumns, cols = std::min(kColumns, w - x0);
        float *line = scratch[thread].data(), *tmp = line + height;
        const float* m = mid.data() + size_t(p) * size_t(height) * size_t(w);
        float* out = area[size_t(p)].data();
        for (int32_t c = x0; c < x0 + cols; ++c) {
            for (int32_t y = 0; y < height; ++y) line[y] = m[size_t(y) * size_t(w) + size_t(c)];
            passes(line, tmp, height);
            for (int32_t y = 0; y < h; ++y) out[size_t(y) * size_t(w) + size_t(c)] = level(tmp[s.a.y + y]);
        }
    });
}

// The Gaussian of `sigma` truncated at `radius` over the area, finished by `finish`.
template <class T>
void blur(const Setup& s, int64_t radius, double sigma, const Finish<T>& finish) {
    radius = weighing_radius(std::min<int64_t>(radius, std::max(s.img.width, s.img.height)), sigma);
    if (radius <= kDirectRadius) return convolve<T>(s, gaussian_weights(radius, sigma), finish);
    std::vector<Samples<float>> area(size_t(s.planes()));
    with_source<T>(s, [&](const auto* const* source) {
        box_gaussian(s, source, truncated_variance(radius, sigma), area, std::is_same_v<T, uint8_t>);
    });
    store_areas<T>(s, finish, area);
}


// The exact mean of the `size` x `size` box round each pixel of the area (edges repeated) into `area`, in time
// that does not depend on the size: each row's sums across from its running total (the samples beyond the ends
// counted as the end samples), then running totals of those down each column, in doubles.
template <class T>
void running_box(const Setup& s, int64_t size, std::vector<Samples<float>>& area) {
    const int64_t r = size / 2;
    const int32_t w = s.a.width, h = s.a.height, width = s.img.width;
    // The rows the area's boxes reach (the rest repeat the first or the last of them).
    const int32_t lo = int32_t(std::max<int64_t>(0, int64_t(s.a.y) - r));
    const int32_t hi = int32_t(std::min<int64_t>(s.img.height - 1, int64_t(s.a.y) + h - 1 + r));
    const T* alpha = s.premultiplied ? s.img.plane<T>(s.alpha).px : nullptr;
    const double inv = 1.0 / double(Sample<T>::one);
    const size_t rows = size_t(hi - lo + 1);
    const double norm = 1.0 / (double(size) * double(size));
    std::vector<double> across(rows * size_t(w));
    for (int p = 0; p < s.planes(); ++p) {
        const T* plane = s.img.plane<T>(p).px;
        const bool times_alpha = alpha != nullptr && !s.prepared && p != s.alpha;  // colour premultiplied here
        each(rows, uint64_t(rows) * uint64_t(width) * 8, [&](unsigned, size_t row) {
            const size_t first = size_t(lo + int32_t(row)) * size_t(width);
            const T* src = plane + first;
            const T* a = times_alpha ? alpha + first : nullptr;
            double* o = across.data() + row * size_t(w);
            // The sum of the window's samples, moved along the row.
            auto sample = [&](int64_t x) {
                const int32_t i = clamp_index(x, width);
                return a != nullptr ? double(src[i]) * double(a[i]) * inv : double(src[i]);
            };
            double sum = 0;
            for (int64_t x = int64_t(s.a.x) - r; x <= int64_t(s.a.x) + r; ++x) sum += sample(x);
            for (int32_t x = 0; x < w; ++x) {
                if (x > 0) sum += sample(int64_t(s.a.x) + x + r) - sample(int64_t(s.a.x) + x - 1 - r);
                o[x] = sum;
            }
        });
        auto at = [&](int64_t y) { return across.data() + size_t(std::clamp<int64_t>(y, lo, hi) - lo) * size_t(w); };
        constexpr int32_t kColumns = 64;
        float* out = area[size_t(p)].data();
        each(size_t((w + kColumns - 1) / kColumns), uint64_t(w) * uint64_t(h) * 8, [&](unsigned, size_t block) {
            const int32_t x0 = int32_t(block) * kColumns, cols = std::min(kColumns, w - x0);
            double sum[kColumns] = {};
            for (int64_t y = int64_t(s.a.y) - r; y <= int64_t(s.a.y) + r; ++y)
                for (int32_t x = 0; x < cols; ++x) sum[x] += at(y)[x0 + x];
            for (int32_t y = 0; y < h; ++y) {
                float* o = out + size_t(y) * size_t(w) + size_t(x0);
                for (int32_t x = 0; x < cols; ++x) o[x] = float(sum[x] * norm);
                const double* leaving = at(int64_t(s.a.y) + y - r) + x0;
                const double* coming = at(int64_t(s.a.y) + y + r + 1) + x0;
                for (int32_t x = 0; x < cols; ++x) sum[x] += coming[x] - leaving[x];
            }
        });
    }
}

}  // namespace

void gaussian_blur(const DeepTarget& t, int64_t radius, double sigma, Scale scale) {
    if (nothing(t)) return;
    with_sample_type(t.img->bytes, [&](auto type) {
        using T = decltype(type);
        const Setup s = setup<T>(t);
        blur<T>(s, radius, sigma, Finish<T>{s, scale, false});
    });
}

void sharpen(const DeepTarget& t, int64_t size, double sigma, Scale scale) {
    if (nothing(t)) return;
    with_sample_type(t.img->bytes, [&](auto type) {
        using T = decltype(type);
        const Setup s = setup<T>(t);
        blur<T>(s, std::max<int64_t>(1, size / 2), sigma, Finish<T>{s, scale, true});
    });
}

void box_mean(const DeepTarget& t, int64_t size) {
    if (nothing(t)) return;
    size = std::min<int64_t>(size, 2 * int64_t(std::max(t.img->width, t.img->height)) + 1) | 1;
    with_sample_type(t.img->bytes, [&](auto type) {
        using T = decltype(type);
        const Setup s = setup<T>(t);
        if (size <= kKernelBox) return convolve<T>(s, std::vector<double>(size_t(size), 1.0), Finish<T>{s});
        std::vector<Samples<float>> area(size_t(s.planes()));
        for (auto& p : area) p.resize(size_t(s.a.width) * size_t(s.a.height));
        running_box<T>(s, size, area);
        store_areas<T>(s, Finish<T>{s}, area);
    });
}

// ---- the median ----

namespace {

// The widest window whose median is selected from its samples; wider ones of integer samples run histograms.
constexpr int64_t kSelectedSide = 7;

// The median of one plane's row `y` of the area over a size x size window, by selection among the window's
// values (the lower middle for an even count).
void median_selected(const Setup& s, const Working& wk, int p, int64_t size, int32_t y, float* out, std::vector<float>& window) {
    const int64_t before = (size - 1) / 2, after = size / 2;
    const size_t rank = (size_t(size) * size_t(size) - 1) / 2;
    window.resize(size_t(size) * size_t(size));
    for (int32_t x = 0; x < s.a.width; ++x) {
        size_t n = 0;
        for (int64_t j = -before; j <= after; ++j)
            for (int64_t i = -before; i <= after; ++i) window[n++] = wk.at(p, int64_t(s.a.x) + x + i, int64_t(s.a.y) + y + j);
        std::nth_element(window.begin(), window.begin() + ptrdiff_t(rank), window.begin() + ptrdiff_t(n));
        out[x] = window[rank];
    }
}

// The same by a running histogram of the samples rounded to integers below 65536, in two levels: 256 bins of
// the high byte, and 256 of the low byte under each. Moving the window a column on adds and removes a
// column's samples; the median is found by walking the high bins, then the low bins of the one it falls in.
struct Histogram {
    std::vector<uint32_t> fine = std::vector<uint32_t>(65536), coarse = std::vector<uint32_t>(256);
    void add(uint32_t v, int32_t n) { fine[v] += uint32_t(n), coarse[v >> 8] += uint32_t(n); }
    uint32_t rank(uint64_t r) const {
        uint64_t seen = 0;
        uint32_t hi = 0;
        for (; hi < 255 && seen + coarse[hi] <= r; ++hi) seen += coarse[hi];
        uint32_t v = hi << 8;
        for (; v < (hi << 8) + 255 && seen + fine[v] <= r; ++v) seen += fine[v];
        return v;
    }
};

void median_histogram(const Setup& s, const Working& wk, int p, int64_t size, int32_t y, float* out, Histogram& hist) {
    const int64_t before = (size - 1) / 2, after = size / 2;
    const uint64_t rank = (uint64_t(size) * uint64_t(size) - 1) / 2;
    auto key = [&](int64_t x, int64_t yy) { return uint32_t(std::clamp(std::lround(wk.at(p, x, yy)), 0L, 65535L)); };
    auto column = [&](int64_t x, int32_t n) {
        for (int64_t j = -before; j <= after; ++j) hist.add(key(x, int64_t(s.a.y) + y + j), n);
    };
    for (int64_t i = -before; i <= after; ++i) column(int64_t(s.a.x) + i, 1);
    for (int32_t x = 0; x < s.a.width; ++x) {
        if (x > 0) column(int64_t(s.a.x) + x - 1 - before, -1), column(int64_t(s.a.x) + x + after, 1);
        out[x] = float(hist.rank(rank));
    }
    for (int64_t i = -before; i <= after; ++i) column(int64_t(s.a.x) + s.a.width - 1 + i, -1);  // empty again
}

// The median of 8-bit planes whose colour is opaque or premultiplied to levels in the image already: windows
// of 3 and 5 by the vector selection networks (filters_u8.h), the others by running histograms; each plane
// into an area of its own, then stored (premultiplied colour divided by the median alpha). False where the
// colour is premultiplied otherwise.
bool median_of_levels(const Setup& s, int64_t size) {
    if (s.premultiplied && !s.prepared) return false;
    const size_t count = size_t(s.a.width) * size_t(s.a.height);
    std::vector<Samples<uint8_t>> area(size_t(s.planes()));
    simd::BytePlane planes[kPlanes];
    uint8_t* outs[kPlanes];
    for (int p = 0; p < s.planes(); ++p) {
        {
            const storage::Unfilled whole;  // every sample written by the median
            area[size_t(p)] = Samples<uint8_t>(count);
        }
        planes[p] = {s.img.plane<uint8_t>(p).px, s.img.width, s.img.height, s.img.width, s.a.x, s.a.y, s.a.width, s.a.height};
        outs[p] = area[size_t(p)].data();
    }
    if (!simd::median_planes(planes, s.planes(), int(size), outs))
        for (int p = 0; p < s.planes(); ++p)
            median_levels({planes[p].px, s.img.width, s.img.height, s.img.width, 1}, s.a, size, outs[p], 1);
    each(size_t(s.a.height), uint64_t(count) * uint64_t(s.planes()), [&](unsigned, size_t y) {
        const ptrdiff_t at = ptrdiff_t(s.a.y + int32_t(y)) * s.img.width + s.a.x;
        const size_t from = y * size_t(s.a.width);
        const uint8_t* alpha = s.premultiplied ? area[size_t(s.alpha)].data() + from : nullptr;
        for (int p = 0; p < s.planes(); ++p) {
            uint8_t* row = s.out.plane<uint8_t>(p).px + at;
            const uint8_t* m = area[size_t(p)].data() + from;
            if (alpha == nullptr || p == s.alpha) {
                std::memcpy(row, m, size_t(s.a.width));
                continue;
            }
            straighten_levels(m, alpha, row, s.a.width);
        }
    });
    return true;
}

}  // namespace

void median(const DeepTarget& t, int64_t size) {
    if (nothing(t)) return;
    size = std::min<int64_t>(size, 2 * int64_t(std::max(t.img->width, t.img->height)) + 1);
    with_sample_type(t.img->bytes, [&](auto type) {
        using T = decltype(type);
        const Setup s = setup<T>(t);
        if constexpr (std::is_same_v<T, uint8_t>)
            if (median_of_levels(s, size)) return;
        const Working wk = working<T>(s);
        const bool histograms = !kFloat<T> && size > kSelectedSide;
        const uint64_t work = uint64_t(s.a.width) * uint64_t(s.a.height) * uint64_t(size) * 64;
        const unsigned threads = threads_for(work);
        std::vector<std::vector<float>> windows(threads);
        std::vector<Histogram> hists(histograms ? threads : 0);
        by_rows<T>(s, Finish<T>{s}, work, [&](unsigned thread, int32_t y, float* const* rows) {
            for (int p = 0; p < s.planes(); ++p) {
                if (histograms) median_histogram(s, wk, p, size, y, rows[p], hists[thread]);
                else median_selected(s, wk, p, size, y, rows[p], windows[thread]);
            }
        });
    });
}

}  // namespace imaging::deep
