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
#include <cfloat>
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

// Outputs [o0, outs) of across(): four sums of every fourth product, the rest added to the first, then
// (s0 + s1) + (s2 + s3).
inline void across(const float* col, const int32_t* first, int32_t lo, const int32_t* count, const float* w,
                   size_t size, int32_t o0, int32_t outs, float* out) {
    for (int32_t o = o0; o < outs; ++o) {
        const float* s = col + (first[o] - lo);
        const float* wo = w + size_t(o) * size;
        const int32_t n = count[o];
        float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        int32_t j = 0;
        for (; j + 4 <= n; j += 4)
            s0 += wo[j] * s[j], s1 += wo[j + 1] * s[j + 1], s2 += wo[j + 2] * s[j + 2], s3 += wo[j + 3] * s[j + 3];
        for (; j < n; ++j) s0 += wo[j] * s[j];
        out[o] = (s0 + s1) + (s2 + s3);
    }
}

// Values [x0, n) of a filtered row as samples (store(), store_alpha(), store_divided()).
template <class T>
void store(const float* row, size_t x0, size_t n, T* out) {
    for (size_t x = x0; x < n; ++x) out[x] = imaging::Sample<T>::of(row[x]);
}
template <class T>
void store_alpha(const float* row, size_t x0, size_t n, T* out) {
    for (size_t x = x0; x < n; ++x) {
        const float a = row[x];
        if constexpr (std::is_same_v<T, float>) out[x] = a == a ? std::clamp(a, 0.0f, 1.0f) : 0.0f;
        else out[x] = imaging::Sample<T>::of(a);
    }
}
template <class T>
void store_divided(const float* row, const float* cover, size_t x0, size_t n, T* out) {
    const float least = std::is_same_v<T, float> ? 0.0f : 0.5f;
    for (size_t x = x0; x < n; ++x) out[x] = cover[x] > least ? imaging::Sample<T>::of(row[x] / cover[x]) : T(0);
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

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4
// The four sums of an output of across() in the lanes of a block of four: every fourth product in its lane,
// the rest into lane 0 one at a time (blended there, so that the other lanes take no added zero).
template <class D4>
HWY_INLINE hn::Vec<D4> Sums4(D4 d4, const float* HWY_RESTRICT s, const float* HWY_RESTRICT w, int32_t n) {
    auto acc = hn::Zero(d4);
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) acc = hn::Add(acc, hn::Mul(hn::LoadU(d4, w + j), hn::LoadU(d4, s + j)));
    if (j < n) {
        const auto lane0 = hn::FirstN(d4, 1);
        const auto t = hn::Mul(hn::LoadU(d4, w + j), hn::LoadU(d4, s + j));
        acc = hn::IfThenElse(lane0, hn::Add(acc, t), acc);
        if (j + 1 < n) acc = hn::IfThenElse(lane0, hn::Add(acc, hn::Shuffle2301(t)), acc);
        if (j + 2 < n) acc = hn::IfThenElse(lane0, hn::Add(acc, hn::Shuffle1032(t)), acc);
    }
    return acc;
}
#endif

// Outputs [o0, o1) of across(), four a vector of four: each output's sums (s0 s1 s2 s3) added to their pairs'
// swaps (s0 + s1 in lanes 0 and 1, s2 + s3 in 2 and 3), the four outputs' pairs gathered and the halves added.
void AcrossOutputs(const float* col, const AcrossTable& t, int32_t o0, int32_t o1, float* out) {
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4
    const hn::Full128<float> d4;
    const hn::Full128<double> d2;
    auto pairs = [&](int32_t o) {
        const auto v = Sums4(d4, col + (t.first[o] - t.lo), t.w + size_t(o) * t.size, t.count[o]);
        return hn::Add(v, hn::Shuffle2301(v));
    };
    int32_t o = o0;
    for (; o + 4 <= o1; o += 4) {
        const auto ab = hn::BitCast(d2, hn::OddEven(pairs(o + 1), pairs(o)));  // a01 b01 a23 b23
        const auto cd = hn::BitCast(d2, hn::OddEven(pairs(o + 3), pairs(o + 2)));
        const auto low = hn::BitCast(d4, hn::InterleaveLower(d2, ab, cd)), high = hn::BitCast(d4, hn::InterleaveUpper(d2, ab, cd));
        hn::StoreU(hn::Add(low, high), d4, out + o);
    }
    for (; o < o1; ++o) {
        const auto p = pairs(o);
        out[o] = hn::GetLane(hn::Add(p, hn::Shuffle1032(p)));
    }
#else
    scalar::across(col, t.first, t.lo, t.count, t.w, t.size, o0, o1, out);
#endif
}

// The outputs per block of AcrossLayout (0 where the blocks are not used).
size_t AcrossLanes() {
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4
    return hn::Lanes(hn::ScalableTag<float>());
#else
    return 0;
#endif
}

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4
// One block of outputs side by side: lane l's sample of tap j is s[j + offset l], taken from the vector at
// s + j (and, with Two, the one after it) by a lane permutation; its sums as the scalar loop's, lane by lane.
template <bool Two, class D>
HWY_INLINE void Block(D df, const float* HWY_RESTRICT s, const float* HWY_RESTRICT w, int32_t n,
                      const int32_t* HWY_RESTRICT offsets, float* HWY_RESTRICT out) {
    const hn::RebindToSigned<D> di;
    const size_t lanes = hn::Lanes(df);
    const auto d = hn::LoadU(di, offsets);
    const auto pick = hn::IndicesFromVec(df, hn::And(d, hn::Set(di, int32_t(lanes - 1))));
    const auto first = hn::RebindMask(df, hn::Lt(d, hn::Set(di, int32_t(lanes))));
    auto window = [&](int32_t j) {
        const auto a = hn::TableLookupLanes(hn::LoadU(df, s + j), pick);
        if constexpr (!Two) return a;
        else return hn::IfThenElse(first, a, hn::TableLookupLanes(hn::LoadU(df, s + j + lanes), pick));
    };
    auto s0 = hn::Zero(df), s1 = hn::Zero(df), s2 = hn::Zero(df), s3 = hn::Zero(df);
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        s0 = hn::Add(s0, hn::Mul(hn::LoadU(df, w + size_t(j) * lanes), window(j)));
        s1 = hn::Add(s1, hn::Mul(hn::LoadU(df, w + size_t(j + 1) * lanes), window(j + 1)));
        s2 = hn::Add(s2, hn::Mul(hn::LoadU(df, w + size_t(j + 2) * lanes), window(j + 2)));
        s3 = hn::Add(s3, hn::Mul(hn::LoadU(df, w + size_t(j + 3) * lanes), window(j + 3)));
    }
    for (; j < n; ++j) s0 = hn::Add(s0, hn::Mul(hn::LoadU(df, w + size_t(j) * lanes), window(j)));
    hn::StoreU(hn::Add(hn::Add(s0, s1), hn::Add(s2, s3)), df, out);
}
#endif

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4
// A block whose lanes' windows start two samples apart, from the row split into its even and odd samples: tap j
// of every lane one load, from the half the block's first sample + j lies in.
template <class D>
HWY_INLINE void Halves(D df, const float* HWY_RESTRICT even, const float* HWY_RESTRICT odd, int32_t start,
                       const float* HWY_RESTRICT w, int32_t n, float* HWY_RESTRICT out) {
    const size_t lanes = hn::Lanes(df);
    // Taps 2m from `at0` + m, taps 2m + 1 from `at1` + m.
    const float* at0 = ((start & 1) ? odd : even) + (start >> 1);
    const float* at1 = (((start + 1) & 1) ? odd : even) + ((start + 1) >> 1);
    auto s0 = hn::Zero(df), s1 = hn::Zero(df), s2 = hn::Zero(df), s3 = hn::Zero(df);
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const int32_t m = j >> 1;
        s0 = hn::Add(s0, hn::Mul(hn::LoadU(df, w + size_t(j) * lanes), hn::LoadU(df, at0 + m)));
        s1 = hn::Add(s1, hn::Mul(hn::LoadU(df, w + size_t(j + 1) * lanes), hn::LoadU(df, at1 + m)));
        s2 = hn::Add(s2, hn::Mul(hn::LoadU(df, w + size_t(j + 2) * lanes), hn::LoadU(df, at0 + m + 1)));
        s3 = hn::Add(s3, hn::Mul(hn::LoadU(df, w + size_t(j + 3) * lanes), hn::LoadU(df, at1 + m + 1)));
    }
    for (; j < n; ++j)
        s0 = hn::Add(s0, hn::Mul(hn::LoadU(df, w + size_t(j) * lanes), hn::LoadU(df, ((j & 1) ? at1 : at0) + (j >> 1))));
    hn::StoreU(hn::Add(hn::Add(s0, s1), hn::Add(s2, s3)), df, out);
}
#endif

// across(): the layout's blocks side by side, the other outputs one by one.
void AcrossF32(const float* col, const AcrossTable& t, const AcrossLayout& layout, float* scratch, float* out) {
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4
    const hn::ScalableTag<float> df;
    const size_t lanes = hn::Lanes(df);
    if (layout.lanes == lanes) {
        float* even = scratch;
        float* odd = scratch + layout.split / 2;
        for (size_t x = 0; x < layout.split; x += 2 * lanes) {
            const auto a = hn::LoadU(df, col + x), b = hn::LoadU(df, col + x + lanes);
            hn::StoreU(hn::ConcatEven(df, b, a), df, even + x / 2), hn::StoreU(hn::ConcatOdd(df, b, a), df, odd + x / 2);
        }
        int32_t o = 0;
        for (size_t b = 0; b < layout.taps.size(); ++b, o += int32_t(lanes)) {
            const int32_t n = layout.taps[b];
            const int32_t* offsets = &layout.offsets[b * lanes];
            if (n == 0) AcrossOutputs(col, t, o, o + int32_t(lanes), out);
            else if (layout.halves[b]) Halves(df, even, odd, layout.start[b], &layout.weights[layout.at[b]], n, out + o);
            else if (offsets[lanes - 1] < int32_t(lanes))
                Block<false>(df, col + layout.start[b], &layout.weights[layout.at[b]], n, offsets, out + o);
            else Block<true>(df, col + layout.start[b], &layout.weights[layout.at[b]], n, offsets, out + o);
        }
        return AcrossOutputs(col, t, o, t.outs, out);
    }
#endif
    (void)layout, (void)scratch;
    AcrossOutputs(col, t, 0, t.outs, out);
}

// Floats as samples of T (Sample<T>::of, lane by lane), those outside `kept` 0: floats made finite,
// integers rounded to nearest and clamped.
template <class T, class D, class M>
HWY_INLINE void PutSamples(D df, hn::Vec<D> v, M kept, T* HWY_RESTRICT out) {
    if constexpr (std::is_same_v<T, float>) {
        const auto big = hn::Set(df, FLT_MAX);
        const auto made = hn::Max(hn::Neg(big), hn::Min(big, v));  // each as the scalar comparison picks
        hn::StoreU(hn::IfThenElseZero(hn::And(kept, hn::Eq(v, v)), made), df, out);
    } else {
        const hn::RebindToSigned<D> di;
        const hn::Rebind<T, decltype(di)> dt;
        const auto top = hn::Set(df, float(imaging::Sample<T>::full));
        const auto r = hn::ConvertTo(di, hn::Min(top, hn::Add(v, hn::Set(df, 0.5f))));
        const auto some = hn::RebindMask(di, hn::And(kept, hn::Gt(v, hn::Zero(df))));
        hn::StoreU(hn::DemoteTo(dt, hn::IfThenElseZero(some, r)), dt, out);
    }
}

template <class T>
void StoreOf(const float* row, size_t n, T* out) {
    const hn::ScalableTag<float> df;
    const size_t lanes = hn::Lanes(df);
    size_t x = 0;
    for (; x + lanes <= n; x += lanes) PutSamples(df, hn::LoadU(df, row + x), hn::FirstN(df, lanes), out + x);
    scalar::store(row, x, n, out);
}
template <class T>
void StoreAlphaOf(const float* row, size_t n, T* out) {
    const hn::ScalableTag<float> df;
    const size_t lanes = hn::Lanes(df);
    size_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        auto v = hn::LoadU(df, row + x);
        if constexpr (std::is_same_v<T, float>) v = hn::Min(hn::Set(df, 1.0f), hn::Max(hn::Zero(df), v));  // std::clamp's picks
        PutSamples(df, v, hn::FirstN(df, lanes), out + x);
    }
    scalar::store_alpha(row, x, n, out);
}
template <class T>
void StoreDividedOf(const float* row, const float* cover, size_t n, T* out) {
    const hn::ScalableTag<float> df;
    const size_t lanes = hn::Lanes(df);
    const auto least = hn::Set(df, std::is_same_v<T, float> ? 0.0f : 0.5f);
    size_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        const auto c = hn::LoadU(df, cover + x);
        PutSamples(df, hn::Div(hn::LoadU(df, row + x), c), hn::Gt(c, least), out + x);
    }
    scalar::store_divided(row, cover, x, n, out);
}
void StoreU8(const float* row, size_t n, uint8_t* out) { StoreOf(row, n, out); }
void StoreU16(const float* row, size_t n, uint16_t* out) { StoreOf(row, n, out); }
void StoreF32(const float* row, size_t n, float* out) { StoreOf(row, n, out); }
void StoreAlphaU8(const float* row, size_t n, uint8_t* out) { StoreAlphaOf(row, n, out); }
void StoreAlphaU16(const float* row, size_t n, uint16_t* out) { StoreAlphaOf(row, n, out); }
void StoreAlphaF32(const float* row, size_t n, float* out) { StoreAlphaOf(row, n, out); }
void StoreDividedU8(const float* row, const float* cover, size_t n, uint8_t* out) { StoreDividedOf(row, cover, n, out); }
void StoreDividedU16(const float* row, const float* cover, size_t n, uint16_t* out) { StoreDividedOf(row, cover, n, out); }
void StoreDividedF32(const float* row, const float* cover, size_t n, float* out) { StoreDividedOf(row, cover, n, out); }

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

AcrossLayout across_layout(const AcrossTable& t) {
    AcrossLayout layout;
    const size_t lanes = kernels::vectors_on() ? DEEP_VECTOR(AcrossLanes)() : 0;
    if (lanes == 0 || t.outs < int32_t(lanes)) return layout;
    layout.lanes = lanes;
    const size_t blocks = size_t(t.outs) / lanes;
    layout.start.assign(blocks, 0), layout.taps.assign(blocks, 0), layout.at.assign(blocks, 0);
    layout.offsets.assign(blocks * lanes, 0), layout.halves.assign(blocks, 0);
    for (size_t b = 0; b < blocks; ++b) {
        const size_t o = b * lanes;
        const int32_t n = t.count[o];
        bool side_by_side = n > 0, halves = true;
        for (size_t l = 0; l < lanes && side_by_side; ++l) {
            const int32_t d = t.first[o + l] - t.first[o];
            side_by_side = t.count[o + l] == n && d >= 0 && d < int32_t(2 * lanes);
            halves = halves && d == int32_t(2 * l);
            layout.offsets[o + l] = d;
        }
        if (!side_by_side) continue;
        layout.start[b] = t.first[o] - t.lo, layout.taps[b] = n, layout.at[b] = layout.weights.size();
        if (halves) {
            // The split reaches the last lane's window's end, in whole steps of two vectors.
            const size_t end = size_t(layout.start[b]) + size_t(n) + 2 * (lanes - 1), step = 2 * lanes;
            layout.halves[b] = 1, layout.split = std::max(layout.split, (end + step - 1) / step * step);
        }
        for (int32_t j = 0; j < n; ++j)
            for (size_t l = 0; l < lanes; ++l) layout.weights.push_back(t.w[(o + l) * t.size + size_t(j)]);
    }
    layout.scratch = layout.split;
    return layout;
}

void across(const float* col, const AcrossTable& t, const AcrossLayout& layout, float* scratch, float* out) {
    if (kernels::vectors_on()) return DEEP_VECTOR(AcrossF32)(col, t, layout, scratch, out);
    scalar::across(col, t.first, t.lo, t.count, t.w, t.size, 0, t.outs, out);
}

void store(const float* row, size_t n, uint8_t* out) {
    if (kernels::vectors_on()) return DEEP_VECTOR(StoreU8)(row, n, out);
    scalar::store(row, 0, n, out);
}
void store(const float* row, size_t n, uint16_t* out) {
    if (kernels::vectors_on()) return DEEP_VECTOR(StoreU16)(row, n, out);
    scalar::store(row, 0, n, out);
}
void store(const float* row, size_t n, float* out) {
    if (kernels::vectors_on()) return DEEP_VECTOR(StoreF32)(row, n, out);
    scalar::store(row, 0, n, out);
}
void store_alpha(const float* row, size_t n, uint8_t* out) {
    if (kernels::vectors_on()) return DEEP_VECTOR(StoreAlphaU8)(row, n, out);
    scalar::store_alpha(row, 0, n, out);
}
void store_alpha(const float* row, size_t n, uint16_t* out) {
    if (kernels::vectors_on()) return DEEP_VECTOR(StoreAlphaU16)(row, n, out);
    scalar::store_alpha(row, 0, n, out);
}
void store_alpha(const float* row, size_t n, float* out) {
    if (kernels::vectors_on()) return DEEP_VECTOR(StoreAlphaF32)(row, n, out);
    scalar::store_alpha(row, 0, n, out);
}
void store_divided(const float* row, const float* cover, size_t n, uint8_t* out) {
    if (kernels::vectors_on()) return DEEP_VECTOR(StoreDividedU8)(row, cover, n, out);
    scalar::store_divided(row, cover, 0, n, out);
}
void store_divided(const float* row, const float* cover, size_t n, uint16_t* out) {
    if (kernels::vectors_on()) return DEEP_VECTOR(StoreDividedU16)(row, cover, n, out);
    scalar::store_divided(row, cover, 0, n, out);
}
void store_divided(const float* row, const float* cover, size_t n, float* out) {
    if (kernels::vectors_on()) return DEEP_VECTOR(StoreDividedF32)(row, cover, n, out);
    scalar::store_divided(row, cover, 0, n, out);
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
