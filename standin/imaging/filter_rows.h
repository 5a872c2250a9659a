// What the deep filters' files share (filters.cpp, filters_windows.cpp): the planes a filter works
// on (premultiplied unless opaque), the filtered values of a row turned back into samples, and the working
// copy that the filters reading neighbours from a copy take, with the rows those write. Values are worked in
// floats in the samples' own scale.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "filters.h"
#include "plane.h"
#include "planes_geometry.h"
#include "filters_common.h"
#include "threads.h"

namespace imaging::deep::rows {

template <class T>
constexpr bool kFloat = std::is_floating_point_v<T>;

// The type the convolutions sum in: floats at every depth, eight lanes to a vector with multiplies fused into
// the adds (a float holds 16-bit sums to a thousandth of a level, and a weighted mean of float samples to a
// few units of their last place). Float colour sharpened over a soft alpha sums in doubles instead
// (filters.cpp): divided by the little alpha sharpening leaves, it shows every bit the sums lose.
template <class T>
using Sum = float;

// The most planes an image has (a document's channels).
constexpr int kPlanes = 57;

// A copy of an 8-bit image with its colour premultiplied to whole levels, as 8-bit ARGB colour premultiplies
// (filters.cpp).
std::unique_ptr<DeepImage> premultiplied_levels(const DeepImage& of);

// The straight level of 8-bit colour premultiplied to `c` over alpha `a`, as 8-bit ARGB colour is divided:
// (c 255 + a / 2) / a rounded down (exact in floats: the quotient is never within 2^-24 of a whole), a colour
// above its alpha counting as its alpha, 0 where a is 0; written so that loops of it run on vectors.
inline uint8_t straight_level(uint32_t c, uint32_t a) {
    const float q = float(c * 255 + a / 2) / float(a == 0 ? 1 : a);
    return uint8_t(a == 0 ? 0.0f : std::min(q, 255.0f));
}

// The planes a filter works on: the colour planes alone where the image is opaque, else all of them with
// colour premultiplied (`alpha` the index of the alpha plane). A filter reads `img` (and may work in it) and
// stores the area's results in `out`: the same image, or for 8-bit colour in levels (DeepTarget) over alpha
// that is not full, `img` is a copy premultiplied to them and `out` the caller's image, of which only the
// area changes.
struct Setup {
    DeepImage& img;
    DeepImage& out;
    Rect a;
    bool premultiplied;
    int colours, alpha;
    bool levels;  // 8-bit colour over alpha in whole levels (DeepTarget)
    bool prepared = false;  // the image's colour planes hold that colour premultiplied already
    std::unique_ptr<DeepImage> copy{};  // where they do, the copy they are
    int planes() const { return premultiplied ? colours + 1 : colours; }
    // Whether premultiplied colour is rounded to levels.
    template <class T>
    bool in_levels() const { return std::is_same_v<T, uint8_t> && levels && premultiplied; }
    // The factor a squared colour distance of the planes counts by: a gray plane in levels as the three equal
    // channels of its ARGB pixels.
    int spread() const { return levels && colours == 1 ? 3 : 1; }
};

template <class T>
Setup setup(const DeepTarget& t) {
    DeepImage& img = *t.img;
    const bool premultiplied = !is_opaque(img);
    if (std::is_same_v<T, uint8_t> && t.levels && premultiplied) {
        std::unique_ptr<DeepImage> copy = premultiplied_levels(img);
        DeepImage& from = *copy;
        return Setup{from, img, t.area, true, img.colours, img.alpha_plane(), true, true, std::move(copy)};
    }
    return Setup{img, img, t.area, premultiplied, img.colours, img.alpha_plane(), t.levels};
}

// The filtered values of a row turned into samples: colour divided by the filtered alpha where it was
// premultiplied (colour 0 where alpha is 0), unsharp masking against the row's own values first where asked,
// then the scale (its bias in 8-bit units).
template <class T>
struct Finish {
    const Setup& s;
    Scale scale{};
    bool sharpen = false;

    // Row `y` of the area, `in[p]` the values of plane first + p (p below count; alpha last where
    // premultiplied), into `out[p]` (count of the area's width, which may be the image's own row).
    template <class V>
    void row(int32_t y, V* const* in, T* const* out, int first, int count) const {
        const int32_t n = s.a.width;
        constexpr float one = Sample<T>::one, inv = 1.0f / Sample<T>::one;
        if (sharpen) {
            const ptrdiff_t at = ptrdiff_t(s.a.y + y) * s.img.width + s.a.x;
            const T* alpha = s.premultiplied && !s.prepared ? s.img.plane<T>(s.alpha).px + at : nullptr;
            for (int p = 0; p < count; ++p) {
                const T* orig = s.img.plane<T>(first + p).px + at;
                V* v = in[p];
                const bool colour = first + p != s.alpha && alpha != nullptr;
                for (int32_t x = 0; x < n; ++x) {
                    const V o = colour ? V(orig[x]) * V(alpha[x]) * V(inv) : V(orig[x]);
                    v[x] = V(2) * o - v[x];
                    if constexpr (!kFloat<T>) v[x] = std::clamp(v[x], V(0), V(one));
                }
            }
        }
        const V factor = V(scale.factor), bias = V(scale.bias) * V(one) / V(255);
        const bool plain = scale.factor == 1.0 && scale.bias == 0;
        if (!s.premultiplied) {
            for (int p = 0; p < count; ++p) {
                const V* v = in[p];
                T* o = out[p];
                if (plain)
                    for (int32_t x = 0; x < n; ++x) o[x] = Sample<T>::of(v[x]);
                else
                    for (int32_t x = 0; x < n; ++x) o[x] = Sample<T>::of(v[x] * factor + bias);
            }
            return;
        }
        const V* av = in[count - 1];
        T* ao = out[count - 1];
        if (s.in_levels<T>()) {
            // 8-bit colour: the premultiplied levels rounded first, then divided by the alpha level (a colour
            // above its alpha counting as its alpha), as 8-bit ARGB pixels are.
            for (int32_t x = 0; x < n; ++x) {
                const uint32_t a = Sample<T>::of(av[x]);
                for (int p = 0; p < count - 1; ++p) {
                    const uint32_t c = Sample<T>::of(in[p][x]);
                    const uint32_t v = straight_level(c, a);
                    out[p][x] = plain ? T(v) : Sample<T>::of(V(v) * factor + bias);
                }
                ao[x] = T(a);
            }
            return;
        }
        for (int32_t x = 0; x < n; ++x) {
            const V a = av[x];
            const T stored = Sample<T>::of(a);
            const bool none = kFloat<T> ? !(a > 0) : stored == 0;
            const V unit = none ? V(0) : V(one) / a;
            for (int p = 0; p < count - 1; ++p) {
                const V c = in[p][x] * unit;
                out[p][x] = Sample<T>::of(plain ? c : c * factor + bias);
            }
            ao[x] = stored;
        }
    }
};

// Runs `fn(thread, index)` for indexes below `count` on the row threads, for work over `bytes` bytes.
template <class F>
void each(size_t count, uint64_t bytes, F&& fn) {
    imaging::parallel_indexes(count, threads_for(bytes), fn);
}

// The image's planes as working values (colour premultiplied where the setup says), whole.
struct Working {
    int32_t width = 0, height = 0;
    std::vector<Samples<float>> planes;  // written whole by working(): fresh storage, not cleared first
    const float* plane(int k) const { return planes[size_t(k)].data(); }
    float at(int k, int64_t x, int64_t y) const {
        return planes[size_t(k)][size_t(clamp_index(y, height)) * size_t(width) + size_t(clamp_index(x, width))];
    }
};

template <class T>
Working working(const Setup& s) {
    Working wk;
    wk.width = s.img.width, wk.height = s.img.height;
    wk.planes.resize(size_t(s.planes()));
    for (auto& p : wk.planes) p.resize(s.img.count());
    constexpr float inv = 1.0f / Sample<T>::one;
    each(size_t(wk.height), uint64_t(s.img.count()) * uint64_t(s.planes()) * 4, [&](unsigned, size_t y) {
        const size_t at = y * size_t(wk.width);
        const T* a = s.img.plane<T>(s.alpha).px + at;
        for (int k = 0; k < s.planes(); ++k) {
            const T* src = s.img.plane<T>(k).px + at;
            float* dst = wk.planes[size_t(k)].data() + at;
            if (s.premultiplied && !s.prepared && k != s.alpha)
                for (int32_t x = 0; x < wk.width; ++x) dst[x] = float(src[x]) * float(a[x]) * inv;
            else
                for (int32_t x = 0; x < wk.width; ++x) dst[x] = float(src[x]);
        }
    });
    return wk;
}

// `go(planes)` over the planes a filter reads, as the setup has them: straight from the image where its
// samples are the values (opaque, or premultiplied there already), else from a working copy.
template <class T, class F>
decltype(auto) with_source(const Setup& st, F&& go) {
    if (!st.premultiplied || st.prepared) {
        const T* plane[kPlanes];
        for (int p = 0; p < st.planes(); ++p) plane[p] = st.img.plane<T>(p).px;
        return go(static_cast<const T* const*>(plane));
    }
    const Working wk = working<T>(st);
    const float* plane[kPlanes];
    for (int p = 0; p < st.planes(); ++p) plane[p] = wk.plane(p);
    return go(static_cast<const float* const*>(plane));
}

// Runs `produce(thread, y, rows)` for every row of the area on the row threads, `rows[p]` (the area's width)
// to be filled with plane p's filtered values, and stores them.
template <class T, class Produce>
void by_rows(const Setup& s, const Finish<T>& finish, uint64_t work, Produce produce) {
    const int planes = s.planes();
    const unsigned threads = threads_for(work);
    std::vector<std::vector<float>> scratch(threads, std::vector<float>(size_t(s.a.width) * size_t(planes)));
    imaging::parallel_indexes(size_t(s.a.height), threads, [&](unsigned thread, size_t yy) {
        const int32_t y = int32_t(yy);
        float* rows[kPlanes];
        T* out[kPlanes];
        for (int p = 0; p < planes; ++p) {
            rows[p] = scratch[thread].data() + size_t(p) * size_t(s.a.width);
            out[p] = s.out.plane<T>(p).px + ptrdiff_t(s.a.y + y) * s.img.width + s.a.x;
        }
        produce(thread, y, rows);
        finish.row(y, rows, out, 0, planes);
    });
}

// Stores areas of filtered values (`area[p]`, the area's width x height, of each plane) into the image.
template <class T>
void store_areas(const Setup& s, const Finish<T>& finish, std::vector<Samples<float>>& area) {
    const int planes = s.planes();
    const size_t w = size_t(s.a.width);
    each(size_t(s.a.height), uint64_t(s.a.width) * uint64_t(s.a.height) * uint64_t(planes) * 4, [&](unsigned, size_t y) {
        float* rows[kPlanes];
        T* out[kPlanes];
        for (int p = 0; p < planes; ++p) {
            rows[p] = area[size_t(p)].data() + y * w;
            out[p] = s.out.plane<T>(p).px + ptrdiff_t(s.a.y + int32_t(y)) * s.img.width + s.a.x;
        }
        finish.row(int32_t(y), rows, out, 0, planes);
    });
}

inline bool nothing(const DeepTarget& t) { return t.img == nullptr || t.img->empty() || t.area.width <= 0 || t.area.height <= 0; }

}  // namespace imaging::deep::rows
