// The vector loops of deep resampling and rotation (geometry_kernels.h), written once over Highway's vectors,
// compiled for the baseline, SSE4 and AVX2 and picked at run time (vector_unit.h), beside the scalar loops the
// test control runs instead. Each product is rounded before it is added, in the scalar loops' order (no
// multiply fused into an add where AVX2 has FMA; the build compiles this file so), so that both give the same
// floats.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/imaging/geometry_kernels.cpp"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <hwy/foreach_target.h>  // includes this file once per target
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "standin/imaging/deep.h"
#include "standin/imaging/geometry_kernels.h"

// ---- the scalar loop (once, whatever the target) ----
#ifndef IMAGING_DEEP_KERNELS_SCALAR
#define IMAGING_DEEP_KERNELS_SCALAR
namespace imaging::deep_kernels::scalar {

template <class T, bool Premultiplied>
float value(const T* c, const T* a, size_t x) {
    if constexpr (Premultiplied) return float(c[x]) * float(a[x]);
    else return (void)a, float(c[x]);
}

// Columns [x0, len) of the sum.
template <class T, bool Premultiplied>
void down(const T* c, const T* a, ptrdiff_t stride, int32_t n, const float* w, size_t x0, size_t len, float* col) {
    for (size_t x = x0; x < len; ++x) {
        float sum = 0;
        for (int32_t j = 0; j < n; ++j)
            sum += w[j] * value<T, Premultiplied>(c + j * stride, Premultiplied ? a + j * stride : nullptr, x);
        col[x] = sum;
    }
}

// A mix within the samples' range (or of floats) as a sample: rounded to nearest, NaN as 0.
template <class T>
T mixed(float v) {
    if constexpr (std::is_same_v<T, float>) return v == v ? v : 0.0f;
    else return T(v + 0.5f);
}

// Pixels [i0, n) of a run (bilinear_run).
template <class T>
void bilinear_run(const T* const* in, int colours, const T* alpha, const Run& r, T* const* out, T* alpha_out, int32_t i0) {
    const float least = std::is_same_v<T, float> ? 0.0f : 0.5f;
    for (int32_t i = i0; i < r.n; ++i) {
        const int64_t cx = r.x + int64_t(i) * r.sx, cy = r.y + int64_t(i) * r.sy;
        const size_t q = size_t(cy >> 32) * size_t(r.w) + size_t(cx >> 32), below = q + size_t(r.w);
        const float fx = fraction_of(cx), fy = fraction_of(cy);
        auto mix = [&](float v00, float v01, float v10, float v11) {
            const float top = v00 + fx * (v01 - v00), bottom = v10 + fx * (v11 - v10);
            return top + fy * (bottom - top);
        };
        if (alpha == nullptr) {
            for (int k = 0; k < colours; ++k) {
                const T* p = in[k];
                out[k][r.to + size_t(i)] = mixed<T>(mix(float(p[q]), float(p[q + 1]), float(p[below]), float(p[below + 1])));
            }
            if (alpha_out != nullptr) alpha_out[r.to + size_t(i)] = imaging::Sample<T>::full;
            continue;
        }
        const float a00 = float(alpha[q]), a01 = float(alpha[q + 1]), a10 = float(alpha[below]), a11 = float(alpha[below + 1]);
        const float cover = mix(a00, a01, a10, a11);
        alpha_out[r.to + size_t(i)] = imaging::Sample<T>::of(cover);
        for (int k = 0; k < colours; ++k) {
            const T* p = in[k];
            const float v = mix(float(p[q]) * a00, float(p[q + 1]) * a01, float(p[below]) * a10, float(p[below + 1]) * a11);
            out[k][r.to + size_t(i)] = cover > least ? imaging::Sample<T>::of(v / cover) : T(0);
        }
    }
}

}  // namespace imaging::deep_kernels::scalar
#endif

HWY_BEFORE_NAMESPACE();
namespace imaging::deep_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A vector of samples from `p` as floats.
template <class D, class T>
HWY_INLINE hn::Vec<D> LoadAsFloat(D df, const T* HWY_RESTRICT p) {
    if constexpr (std::is_same_v<T, float>) {
        return hn::LoadU(df, p);
    } else {
        const hn::RebindToSigned<D> di;
        const hn::Rebind<T, decltype(di)> dt;
        return hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(dt, p)));
    }
}

template <class D, class T, bool Premultiplied>
HWY_INLINE hn::Vec<D> Value(D df, const T* HWY_RESTRICT c, const T* HWY_RESTRICT a, size_t x) {
    if constexpr (Premultiplied) return hn::Mul(LoadAsFloat(df, c + x), LoadAsFloat(df, a + x));
    else return (void)a, LoadAsFloat(df, c + x);
}

// Eight vectors of columns at a time (their sums independent), then four, then one, then the scalar rest.
template <class T, bool Premultiplied>
void DownOf(const T* c, const T* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col) {
    const hn::ScalableTag<float> df;
    const size_t lanes = hn::Lanes(df);
    size_t x = 0;
    for (; x + 8 * lanes <= len; x += 8 * lanes) {
        auto s0 = hn::Zero(df), s1 = hn::Zero(df), s2 = hn::Zero(df), s3 = hn::Zero(df);
        auto s4 = hn::Zero(df), s5 = hn::Zero(df), s6 = hn::Zero(df), s7 = hn::Zero(df);
        const T* r = c;
        const T* ra = a;
        for (int32_t j = 0; j < n; ++j, r += stride) {
            const auto wj = hn::Set(df, w[j]);
            s0 = hn::Add(s0, hn::Mul(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x)));
            s1 = hn::Add(s1, hn::Mul(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x + lanes)));
            s2 = hn::Add(s2, hn::Mul(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x + 2 * lanes)));
            s3 = hn::Add(s3, hn::Mul(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x + 3 * lanes)));
            s4 = hn::Add(s4, hn::Mul(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x + 4 * lanes)));
            s5 = hn::Add(s5, hn::Mul(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x + 5 * lanes)));
            s6 = hn::Add(s6, hn::Mul(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x + 6 * lanes)));
            s7 = hn::Add(s7, hn::Mul(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x + 7 * lanes)));
            if (Premultiplied) ra += stride;
        }
        hn::StoreU(s0, df, col + x), hn::StoreU(s1, df, col + x + lanes);
        hn::StoreU(s2, df, col + x + 2 * lanes), hn::StoreU(s3, df, col + x + 3 * lanes);
        hn::StoreU(s4, df, col + x + 4 * lanes), hn::StoreU(s5, df, col + x + 5 * lanes);
        hn::StoreU(s6, df, col + x + 6 * lanes), hn::StoreU(s7, df, col + x + 7 * lanes);
    }
    for (; x + 4 * lanes <= len; x += 4 * lanes) {
        auto s0 = hn::Zero(df), s1 = hn::Zero(df), s2 = hn::Zero(df), s3 = hn::Zero(df);
        for (int32_t j = 0; j < n; ++j) {
            const T* r = c + j * stride;
            const T* ra = Premultiplied ? a + j * stride : nullptr;
            const auto wj = hn::Set(df, w[j]);
            s0 = hn::Add(s0, hn::Mul(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x)));
            s1 = hn::Add(s1, hn::Mul(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x + lanes)));
            s2 = hn::Add(s2, hn::Mul(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x + 2 * lanes)));
            s3 = hn::Add(s3, hn::Mul(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x + 3 * lanes)));
        }
        hn::StoreU(s0, df, col + x), hn::StoreU(s1, df, col + x + lanes);
        hn::StoreU(s2, df, col + x + 2 * lanes), hn::StoreU(s3, df, col + x + 3 * lanes);
    }
    for (; x + lanes <= len; x += lanes) {
        auto s = hn::Zero(df);
        for (int32_t j = 0; j < n; ++j)
            s = hn::Add(s, hn::Mul(hn::Set(df, w[j]), Value<decltype(df), T, Premultiplied>(
                                                         df, c + j * stride, Premultiplied ? a + j * stride : nullptr, x)));
        hn::StoreU(s, df, col + x);
    }
    scalar::down<T, Premultiplied>(c, a, stride, n, w, x, len, col);
}

void DownU8(const uint8_t* c, const uint8_t* a, ptrdiff_t s, int32_t n, const float* w, size_t len, float* col) {
    a ? DownOf<uint8_t, true>(c, a, s, n, w, len, col) : DownOf<uint8_t, false>(c, a, s, n, w, len, col);
}
void DownU16(const uint16_t* c, const uint16_t* a, ptrdiff_t s, int32_t n, const float* w, size_t len, float* col) {
    a ? DownOf<uint16_t, true>(c, a, s, n, w, len, col) : DownOf<uint16_t, false>(c, a, s, n, w, len, col);
}
void DownF32(const float* c, const float* a, ptrdiff_t s, int32_t n, const float* w, size_t len, float* col) {
    a ? DownOf<float, true>(c, a, s, n, w, len, col) : DownOf<float, false>(c, a, s, n, w, len, col);
}

// The points of a run, a vector of pixels at a time: each lane's point as its whole part (signed) and its
// fraction's 32 bits, stepped by the lanes' count of pixels with the carry from the fraction.
template <class DI>
struct Points {
    using DU = hn::RebindToUnsigned<DI>;
    hn::Vec<DU> lo_x, lo_y, step_lo_x, step_lo_y;
    hn::Vec<DI> hi_x, hi_y, step_hi_x, step_hi_y;

    Points(DI di, const Run& r) {
        const DU du;
        constexpr size_t kMost = 16;
        const size_t lanes = hn::Lanes(di);
        HWY_ALIGN uint32_t lx[kMost], ly[kMost];
        HWY_ALIGN int32_t hx[kMost], hy[kMost];
        for (size_t j = 0; j < lanes; ++j) {
            const int64_t cx = r.x + int64_t(j) * r.sx, cy = r.y + int64_t(j) * r.sy;
            lx[j] = uint32_t(cx), ly[j] = uint32_t(cy), hx[j] = int32_t(cx >> 32), hy[j] = int32_t(cy >> 32);
        }
        lo_x = hn::Load(du, lx), lo_y = hn::Load(du, ly), hi_x = hn::Load(di, hx), hi_y = hn::Load(di, hy);
        const int64_t sx = int64_t(lanes) * r.sx, sy = int64_t(lanes) * r.sy;
        step_lo_x = hn::Set(du, uint32_t(sx)), step_lo_y = hn::Set(du, uint32_t(sy));
        step_hi_x = hn::Set(di, int32_t(sx >> 32)), step_hi_y = hn::Set(di, int32_t(sy >> 32));
    }
    static void step(hn::Vec<DU>& lo, hn::Vec<DI>& hi, hn::Vec<DU> slo, hn::Vec<DI> shi) {
        const DI di;
        lo = hn::Add(lo, slo);
        hi = hn::Sub(hn::Add(hi, shi), hn::VecFromMask(di, hn::RebindMask(di, hn::Lt(lo, slo))));
    }
    void next() { step(lo_x, hi_x, step_lo_x, step_hi_x), step(lo_y, hi_y, step_lo_y, step_hi_y); }
    // The fractions as fraction_of gives them.
    template <class DF>
    static hn::Vec<DF> fraction(DF df, hn::Vec<DU> lo) {
        const DI di;
        return hn::Mul(hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<8>(lo))), hn::Set(df, 1.0f / 16777216.0f));
    }
};

template <class DF, class V>
HWY_INLINE V Mix(DF, V v00, V v01, V v10, V v11, V fx, V fy) {
    const V top = hn::Add(v00, hn::Mul(fx, hn::Sub(v01, v00))), bottom = hn::Add(v10, hn::Mul(fx, hn::Sub(v11, v10)));
    return hn::Add(top, hn::Mul(fy, hn::Sub(bottom, top)));
}

// A vector stored to `p`: past the caches (`p` aligned to the vector's size), or as it is.
template <bool Streamed, class V, class D, class T>
HWY_INLINE void Put(V v, D d, T* HWY_RESTRICT p) {
    if constexpr (Streamed) hn::Stream(v, d, p);
    else hn::StoreU(v, d, p);
}

// Runs `f(run)` over `r`, streamed (`f` given true) where that is asked and the outputs' vectors of `lanes`
// samples can be: the pixels before the outputs' first aligned vector by the scalar loop, then the rest.
template <class T, class F>
void Streaming(const T* const* in, int colours, const T* alpha, const Run& r, T* const* out, T* alpha_out, size_t lanes,
               F f) {
    const size_t bytes = lanes * sizeof(T);
    bool aligned = r.stream && (bytes == 16 || bytes == 32);
    for (int k = 0; k < colours && aligned; ++k) aligned = reinterpret_cast<uintptr_t>(out[k]) % bytes == 0;
    if (alpha_out != nullptr) aligned = aligned && reinterpret_cast<uintptr_t>(alpha_out) % bytes == 0;
    if (!aligned) return f(r, std::false_type{});
    const int32_t head = int32_t(std::min<size_t>(size_t(r.n), (lanes - r.to % lanes) % lanes));
    Run first = r, rest = r;
    first.n = head;
    scalar::bilinear_run(in, colours, alpha, first, out, alpha_out, 0);
    rest.x += int64_t(head) * r.sx, rest.y += int64_t(head) * r.sy, rest.n -= head, rest.to += size_t(head);
    f(rest, std::true_type{});
    hwy::FlushStream();
}

// The most rows of the source a vector of 16-bit pixels is read from by whole loads (below).
constexpr int32_t kRowsLoaded = 8;

// 16-bit samples: the pairs side by side as one 32-bit value each, from the row and the row below. Where the
// lanes' points lie close together (their whole parts within 2 x lanes - 2 columns and kRowsLoaded - 1 rows,
// the pairs within the row), each row they reach is loaded whole, from the leftmost column and the one after
// it, and every lane's pair taken from it by a lane permutation; elsewhere the pairs are gathered.
template <bool Soft, bool Streamed>
void RunU16Of(const uint16_t* const* in, int colours, const uint16_t* alpha, const Run& r, uint16_t* const* out,
              uint16_t* alpha_out) {
    const hn::ScalableTag<int32_t> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    const hn::Rebind<float, decltype(di)> df;
    const hn::Rebind<uint16_t, decltype(di)> d16;
    const int32_t lanes = int32_t(hn::Lanes(di));
    const auto low = hn::Set(di, 0xFFFF), width = hn::Set(di, int32_t(r.w)), below = hn::Set(di, int32_t(2 * r.w));
    const auto one = hn::Set(di, 1);
    const auto half = hn::Set(df, 0.5f), top_level = hn::Set(df, 65535.0f), zero = hn::Zero(df);
    const auto full = hn::Set(d16, uint16_t(65535));
    auto first = [&](auto v) { return hn::ConvertTo(df, hn::And(v, low)); };
    auto second = [&](auto v) { return hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<16>(hn::BitCast(du, v)))); };
    auto sample = [&](auto v) { return hn::DemoteTo(d16, hn::ConvertTo(di, hn::Add(v, half))); };
    Points<decltype(di)> pt(di, r);
    int32_t i = 0;
    for (; i + lanes <= r.n; i += lanes, pt.next()) {
        const auto fx = Points<decltype(di)>::fraction(df, pt.lo_x), fy = Points<decltype(di)>::fraction(df, pt.lo_y);
        // The columns and rows of the first and last lanes' points: the least and most of them all.
        const int64_t x_a = (r.x + int64_t(i) * r.sx) >> 32, x_b = (r.x + int64_t(i + lanes - 1) * r.sx) >> 32;
        const int64_t y_a = (r.y + int64_t(i) * r.sy) >> 32, y_b = (r.y + int64_t(i + lanes - 1) * r.sy) >> 32;
        const int64_t x0 = std::min(x_a, x_b), y0 = std::min(y_a, y_b);
        const int32_t rows = int32_t(std::max(y_a, y_b) - y0) + 2;
        const bool close = std::max(x_a, x_b) - x0 <= 2 * lanes - 2 && rows <= kRowsLoaded && x0 + 2 * lanes + 1 <= r.w;
        const auto at = hn::ShiftLeft<1>(hn::Add(hn::Mul(pt.hi_y, width), pt.hi_x)), under = hn::Add(at, below);
        const auto dx = hn::Sub(pt.hi_x, hn::Set(di, int32_t(x0))), dy = hn::Sub(pt.hi_y, hn::Set(di, int32_t(y0)));
        const auto pick = hn::IndicesFromVec(di, hn::ShiftRight<1>(dx));
        const auto odd = hn::RebindMask(di, hn::Eq(hn::And(dx, one), one));
        // The pairs of plane `p` on each lane's row (t) and the row below (b).
        auto pairs = [&](const uint16_t* p, hn::Vec<decltype(di)>& t, hn::Vec<decltype(di)>& b) {
            if (!close) {
                const int32_t* base = reinterpret_cast<const int32_t*>(p);
                t = hn::GatherOffset(di, base, at), b = hn::GatherOffset(di, base, under);
                return;
            }
            const uint16_t* row = p + y0 * r.w + x0;
            for (int32_t k = 0; k < rows; ++k, row += r.w) {
                const auto even = hn::LoadU(di, reinterpret_cast<const int32_t*>(row));
                const auto shifted = hn::LoadU(di, reinterpret_cast<const int32_t*>(row + 1));
                const auto v = hn::IfThenElse(odd, hn::TableLookupLanes(shifted, pick), hn::TableLookupLanes(even, pick));
                if (k == 0) t = v;
                else if (k < rows - 1) t = hn::IfThenElse(hn::Eq(dy, hn::Set(di, k)), v, t);
                if (k == 1) b = v;
                else if (k > 1) b = hn::IfThenElse(hn::Eq(dy, hn::Set(di, k - 1)), v, b);
            }
        };
        if constexpr (!Soft) {
            for (int k = 0; k < colours; ++k) {
                hn::Vec<decltype(di)> t, b;
                pairs(in[k], t, b);
                Put<Streamed>(sample(Mix(df, first(t), second(t), first(b), second(b), fx, fy)), d16, out[k] + r.to + i);
            }
            if (alpha_out != nullptr) Put<Streamed>(full, d16, alpha_out + r.to + i);
        } else {
            hn::Vec<decltype(di)> ta, ba;
            pairs(alpha, ta, ba);
            const auto a00 = first(ta), a01 = second(ta), a10 = first(ba), a11 = second(ba);
            const auto cover = Mix(df, a00, a01, a10, a11, fx, fy);
            Put<Streamed>(sample(hn::Min(hn::Max(cover, zero), top_level)), d16, alpha_out + r.to + i);
            const auto some = hn::Gt(cover, half);
            for (int k = 0; k < colours; ++k) {
                hn::Vec<decltype(di)> t, b;
                pairs(in[k], t, b);
                const auto v = Mix(df, hn::Mul(first(t), a00), hn::Mul(second(t), a01), hn::Mul(first(b), a10),
                                   hn::Mul(second(b), a11), fx, fy);
                const auto c = hn::Min(hn::Max(hn::Div(v, cover), zero), top_level);
                Put<Streamed>(sample(hn::IfThenElseZero(some, c)), d16, out[k] + r.to + i);
            }
        }
    }
    scalar::bilinear_run(in, colours, alpha, r, out, alpha_out, i);
}

void RunU16(const uint16_t* const* in, int colours, const uint16_t* alpha, const Run& r, uint16_t* const* out,
            uint16_t* alpha_out) {
    const hn::ScalableTag<int32_t> di;
    Streaming(in, colours, alpha, r, out, alpha_out, hn::Lanes(di), [&](const Run& part, auto streamed) {
        constexpr bool kStreamed = decltype(streamed)::value;
        alpha != nullptr ? RunU16Of<true, kStreamed>(in, colours, alpha, part, out, alpha_out)
                         : RunU16Of<false, kStreamed>(in, colours, alpha, part, out, alpha_out);
    });
}

template <bool Soft, bool Streamed>
void RunF32Of(const float* const* in, int colours, const float* alpha, const Run& r, float* const* out, float* alpha_out) {
    const hn::ScalableTag<int32_t> di;
    const hn::Rebind<float, decltype(di)> df;
    const int32_t lanes = int32_t(hn::Lanes(di));
    const auto one = hn::Set(di, 1), width = hn::Set(di, int32_t(r.w));
    const auto zero = hn::Zero(df);
    auto known = [](auto v) { return hn::IfThenElseZero(hn::Eq(v, v), v); };  // NaN as 0
    Points<decltype(di)> pt(di, r);
    int32_t i = 0;
    for (; i + lanes <= r.n; i += lanes, pt.next()) {
        const auto at = hn::Add(hn::Mul(pt.hi_y, width), pt.hi_x), under = hn::Add(at, width);
        const auto at1 = hn::Add(at, one), under1 = hn::Add(under, one);
        const auto fx = Points<decltype(di)>::fraction(df, pt.lo_x), fy = Points<decltype(di)>::fraction(df, pt.lo_y);
        if constexpr (!Soft) {
            for (int k = 0; k < colours; ++k) {
                const float* p = in[k];
                const auto v = Mix(df, hn::GatherIndex(df, p, at), hn::GatherIndex(df, p, at1), hn::GatherIndex(df, p, under),
                                   hn::GatherIndex(df, p, under1), fx, fy);
                Put<Streamed>(known(v), df, out[k] + r.to + i);
            }
            if (alpha_out != nullptr) Put<Streamed>(hn::Set(df, 1.0f), df, alpha_out + r.to + i);
        } else {
            const auto a00 = hn::GatherIndex(df, alpha, at), a01 = hn::GatherIndex(df, alpha, at1);
            const auto a10 = hn::GatherIndex(df, alpha, under), a11 = hn::GatherIndex(df, alpha, under1);
            const auto cover = Mix(df, a00, a01, a10, a11, fx, fy);
            Put<Streamed>(known(cover), df, alpha_out + r.to + i);
            const auto some = hn::Gt(cover, zero);
            for (int k = 0; k < colours; ++k) {
                const float* p = in[k];
                const auto v = Mix(df, hn::Mul(hn::GatherIndex(df, p, at), a00), hn::Mul(hn::GatherIndex(df, p, at1), a01),
                                   hn::Mul(hn::GatherIndex(df, p, under), a10), hn::Mul(hn::GatherIndex(df, p, under1), a11),
                                   fx, fy);
                Put<Streamed>(hn::IfThenElseZero(some, known(hn::Div(v, cover))), df, out[k] + r.to + i);
            }
        }
    }
    scalar::bilinear_run(in, colours, alpha, r, out, alpha_out, i);
}

void RunF32(const float* const* in, int colours, const float* alpha, const Run& r, float* const* out, float* alpha_out) {
    const hn::ScalableTag<float> df;
    Streaming(in, colours, alpha, r, out, alpha_out, hn::Lanes(df), [&](const Run& part, auto streamed) {
        constexpr bool kStreamed = decltype(streamed)::value;
        alpha != nullptr ? RunF32Of<true, kStreamed>(in, colours, alpha, part, out, alpha_out)
                         : RunF32Of<false, kStreamed>(in, colours, alpha, part, out, alpha_out);
    });
}

}  // namespace imaging::deep_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/kernels.h"
#include "standin/imaging/vector_unit.h"

namespace imaging::deep_kernels {

namespace {

#if HWY_TARGETS & HWY_AVX2
#define DEEP_AVX2(F) &N_AVX2::F
#else
#define DEEP_AVX2(F) nullptr
#endif
#if HWY_TARGETS & HWY_SSE4
#define DEEP_SSE4(F) &N_SSE4::F
#else
#define DEEP_SSE4(F) nullptr
#endif
// The kernel F of the widest unit compiled that the processor has, chosen once.
#define DEEP_VECTOR(F)                                                                                          \
    ([] {                                                                                                       \
        static const auto chosen =                                                                              \
            pick_unit<decltype(&HWY_STATIC_DISPATCH(F))>(DEEP_AVX2(F), DEEP_SSE4(F), &HWY_STATIC_DISPATCH(F)); \
        return chosen;                                                                                          \
    }())

template <class T>
void scalar_down(const T* c, const T* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col) {
    a ? scalar::down<T, true>(c, a, stride, n, w, 0, len, col) : scalar::down<T, false>(c, a, stride, n, w, 0, len, col);
}

// Whether the byte offsets of every sample the run reads fit the vector loops' int32 (the points move along
// a line: its ends lie furthest).
template <class T>
bool narrow(const Run& r) {
    if (r.n <= 0) return true;
    auto last = [&](int64_t c, int64_t s) { return std::max(c, c + int64_t(r.n - 1) * s) >> 32; };
    const int64_t most = (last(r.y, r.sy) + 1) * int64_t(r.w) + last(r.x, r.sx) + 1;
    return most < (int64_t(1) << 31) / int64_t(sizeof(T));
}

}  // namespace

void down(const uint8_t* c, const uint8_t* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col) {
    if (kernels::vectors_on()) return DEEP_VECTOR(DownU8)(c, a, stride, n, w, len, col);
    scalar_down(c, a, stride, n, w, len, col);
}
void down(const uint16_t* c, const uint16_t* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col) {
    if (kernels::vectors_on()) return DEEP_VECTOR(DownU16)(c, a, stride, n, w, len, col);
    scalar_down(c, a, stride, n, w, len, col);
}
void down(const float* c, const float* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col) {
    if (kernels::vectors_on()) return DEEP_VECTOR(DownF32)(c, a, stride, n, w, len, col);
    scalar_down(c, a, stride, n, w, len, col);
}

void bilinear_run(const uint8_t* const* in, int colours, const uint8_t* alpha, const Run& run, uint8_t* const* out,
                  uint8_t* alpha_out) {
    scalar::bilinear_run(in, colours, alpha, run, out, alpha_out, 0);
}
void bilinear_run(const uint16_t* const* in, int colours, const uint16_t* alpha, const Run& run, uint16_t* const* out,
                  uint16_t* alpha_out) {
    if (kernels::vectors_on() && narrow<uint16_t>(run)) return DEEP_VECTOR(RunU16)(in, colours, alpha, run, out, alpha_out);
    scalar::bilinear_run(in, colours, alpha, run, out, alpha_out, 0);
}
void bilinear_run(const float* const* in, int colours, const float* alpha, const Run& run, float* const* out,
                  float* alpha_out) {
    if (kernels::vectors_on() && narrow<float>(run)) return DEEP_VECTOR(RunF32)(in, colours, alpha, run, out, alpha_out);
    scalar::bilinear_run(in, colours, alpha, run, out, alpha_out, 0);
}

}  // namespace imaging::deep_kernels
#endif  // HWY_ONCE

#if HWY_ONCE
// Highway checks its lanes' indexes where it builds as a debug build does (under the sanitizers) and reports a
// failed check through this function of its library, which the build does not link: the report is made here.
namespace hwy {
HWY_NORETURN void Abort(const char* file, int line, const char* format, ...) {
    std::fprintf(stderr, "vector check failed at %s:%d: ", file, line);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}
}  // namespace hwy
#endif
