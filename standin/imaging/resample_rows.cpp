// The rows of a deep resample across and as samples (resample_rows.h): the weighted sums across a row of
// floats, blocks of outputs side by side in the lanes, and the filtered rows as samples, written once over
// Highway's vectors, compiled for the baseline, SSE4 and AVX2 and picked at run time (vector_unit.h), beside
// the scalar loops the test control runs instead. Each product is rounded before it is added, in the scalar
// loop's order (no multiply fused into an add where AVX2 has FMA; the build compiles this file so).
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/imaging/resample_rows.cpp"
#include <hwy/foreach_target.h>  // includes this file once per target
#include <hwy/highway.h>

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "standin/imaging/deep.h"
#include "standin/imaging/resample_rows.h"

// ---- the scalar loops (once, whatever the target) ----
#ifndef IMAGING_RESAMPLE_ROWS_SCALAR
#define IMAGING_RESAMPLE_ROWS_SCALAR
namespace imaging::deep_kernels::scalar {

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

}  // namespace imaging::deep_kernels::scalar
#endif

HWY_BEFORE_NAMESPACE();
namespace imaging::deep_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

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

}  // namespace imaging::deep_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/kernels.h"
#include "standin/imaging/vector_unit.h"

// The kernel F of the widest unit compiled that the processor has, chosen once.
#define ROWS_VECTOR(F)                               \
    ([] {                                            \
        static const auto chosen = IMAGING_VECTOR(F); \
        return chosen;                               \
    }())

namespace imaging::deep_kernels {

AcrossLayout across_layout(const AcrossTable& t) {
    AcrossLayout layout;
    const size_t lanes = kernels::vectors_on() ? ROWS_VECTOR(AcrossLanes)() : 0;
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
    if (kernels::vectors_on()) return ROWS_VECTOR(AcrossF32)(col, t, layout, scratch, out);
    scalar::across(col, t.first, t.lo, t.count, t.w, t.size, 0, t.outs, out);
}

void store(const float* row, size_t n, uint8_t* out) {
    if (kernels::vectors_on()) return ROWS_VECTOR(StoreU8)(row, n, out);
    scalar::store(row, 0, n, out);
}
void store(const float* row, size_t n, uint16_t* out) {
    if (kernels::vectors_on()) return ROWS_VECTOR(StoreU16)(row, n, out);
    scalar::store(row, 0, n, out);
}
void store(const float* row, size_t n, float* out) {
    if (kernels::vectors_on()) return ROWS_VECTOR(StoreF32)(row, n, out);
    scalar::store(row, 0, n, out);
}
void store_alpha(const float* row, size_t n, uint8_t* out) {
    if (kernels::vectors_on()) return ROWS_VECTOR(StoreAlphaU8)(row, n, out);
    scalar::store_alpha(row, 0, n, out);
}
void store_alpha(const float* row, size_t n, uint16_t* out) {
    if (kernels::vectors_on()) return ROWS_VECTOR(StoreAlphaU16)(row, n, out);
    scalar::store_alpha(row, 0, n, out);
}
void store_alpha(const float* row, size_t n, float* out) {
    if (kernels::vectors_on()) return ROWS_VECTOR(StoreAlphaF32)(row, n, out);
    scalar::store_alpha(row, 0, n, out);
}
void store_divided(const float* row, const float* cover, size_t n, uint8_t* out) {
    if (kernels::vectors_on()) return ROWS_VECTOR(StoreDividedU8)(row, cover, n, out);
    scalar::store_divided(row, cover, 0, n, out);
}
void store_divided(const float* row, const float* cover, size_t n, uint16_t* out) {
    if (kernels::vectors_on()) return ROWS_VECTOR(StoreDividedU16)(row, cover, n, out);
    scalar::store_divided(row, cover, 0, n, out);
}
void store_divided(const float* row, const float* cover, size_t n, float* out) {
    if (kernels::vectors_on()) return ROWS_VECTOR(StoreDividedF32)(row, cover, n, out);
    scalar::store_divided(row, cover, 0, n, out);
}

}  // namespace imaging::deep_kernels
#endif  // HWY_ONCE
