// The colour operations' loops over vectors (colour_rows.h): one template each over the sample type and the
// way the run lies in memory, compiled for each unit Highway's targets name; the widest the processor has
// runs. BRIMLE_STANDIN_SCALAR_IMAGING runs the scalar loops, which give the same samples.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/imaging/colour_rows.cpp"
#include <hwy/foreach_target.h>  // includes this file again for each target
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "standin/imaging/colour_rows.h"
#include "standin/imaging/deep.h"

#ifndef IMAGING_COLOUR_ROWS_ONCE
#define IMAGING_COLOUR_ROWS_ONCE
namespace imaging::rows {
namespace {

// BT.601 in 16-bit fixed point (colour_tables.h's luma); the weighted sum of 16-bit samples fits 32 bits.
constexpr uint32_t kR = 19595, kG = 38470, kB = 7471;

template <class T>
T luma_of(T r, T g, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        return finite(0.299f * finite(r) + 0.587f * finite(g) + 0.114f * finite(b));
    } else {
        return T((uint32_t(r) * kR + uint32_t(g) * kG + uint32_t(b) * kB + 0x8000u) >> 16);
    }
}

// What `levels` 8-bit levels are in the type's scale: the magnitude to add or take, saturated to the type.
template <class T>
T level_step(int32_t levels) {
    const int64_t m = levels < 0 ? -int64_t(levels) : int64_t(levels);
    if constexpr (std::is_same_v<T, uint8_t>) return T(std::min<int64_t>(m, 255));
    else if constexpr (std::is_same_v<T, uint16_t>) return T(std::min<int64_t>(m * 257, 65535));
    else return float(double(m) / 255.0);
}

template <class T>
T moved(T v, T step, bool up) {
    if constexpr (std::is_floating_point_v<T>) {
        return finite(up ? finite(v) + step : finite(v) - step);
    } else {
        const int64_t s = up ? int64_t(v) + step : int64_t(v) - step;
        return T(std::clamp<int64_t>(s, 0, int64_t(Sample<T>::full)));
    }
}

// The contrast stretch of one sample: 16-bit ones about 32767.5 in the sample scale (rounded half up by the
// 32768 that holds the half), floats made finite.
template <class T>
T stretched(T v, double f) {
    if constexpr (std::is_same_v<T, uint16_t>) {
        const double x = (double(v) - 32767.5) * f + 32768.0;
        return !(x > 0.0) ? 0 : x >= 65535.0 ? 65535 : uint16_t(x);
    } else {
        return float(finite((double(finite(v)) - 0.5) * f + 0.5));
    }
}

// The power curve of one sample in double precision.
template <class T>
T powered(T v, double k) {
    if constexpr (std::is_floating_point_v<T>) {
        const double u = finite(double(v));
        return float(finite(u >= 0.0 ? std::pow(u, k) : -std::pow(-u, k)));
    } else {
        return Sample<T>::of(std::pow(double(v) / 65535.0, k) * 65535.0);
    }
}

// The double luma of float samples' values (colour.h's luma(), the same order of operations).
inline double luma_double(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// Float pixel i of `count` planes (3: red, green, blue; 1: a gray, its colour the sample three times)
// white above `cut` by its double luma, else black; one already within 1e-9 of that colour keeps its
// samples' bits. `on` is what white writes.
inline void threshold_float_at(float* const c[3], int count, size_t i, double cut, float on) {
    double x[3];
    for (int k = 0; k < 3; ++k) x[k] = finite(double(c[count == 3 ? k : 0][i]));
    const double w = luma_double(x[0], x[1], x[2]) > cut ? 1.0 : 0.0;
    if (std::fabs(x[0] - w) > 1e-9 || std::fabs(x[1] - w) > 1e-9 || std::fabs(x[2] - w) > 1e-9)
        for (int k = 0; k < count; ++k) c[k][i] = w > 0.0 ? on : 0.0f;
}

// The 8-bit level of a float pixel's double luma, rounded as Sample<uint8_t>::of() rounds.
inline uint8_t luma_level_float(const float* const c[3], int count, size_t i) {
    double x[3];
    for (int k = 0; k < 3; ++k) x[k] = finite(double(c[count == 3 ? k : 0][i]));
    return Sample<uint8_t>::of(luma_double(x[0], x[1], x[2]) * 255.0);
}

}  // namespace
}  // namespace imaging::rows
#endif

HWY_BEFORE_NAMESPACE();
namespace imaging {
namespace rows {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The working lanes of a sample type: 32-bit integers for integer samples, floats for floats.
template <class T>
using Work = std::conditional_t<std::is_floating_point_v<T>, float, uint32_t>;

// Gray of planes of T (a whole number of vectors from `i`): each sample widened to 32-bit lanes.
template <class T>
void GrayPlanes(T* const c[3], size_t n) {
    const hn::ScalableTag<Work<T>> d;
    const hn::Rebind<T, decltype(d)> dt;
    const size_t lanes = hn::Lanes(d);
    size_t i = 0;
    if constexpr (std::is_floating_point_v<T>) {
        const auto kr = hn::Set(d, 0.299f), kg = hn::Set(d, 0.587f), kb = hn::Set(d, 0.114f);
        const auto hi = hn::Set(d, FLT_MAX), lo = hn::Set(d, -FLT_MAX);
        auto fin = [&](auto v) { return hn::Min(hn::Max(hn::IfThenElseZero(hn::Eq(v, v), v), lo), hi); };
        for (; i + lanes <= n; i += lanes) {
            const auto r = fin(hn::LoadU(d, c[0] + i)), g = fin(hn::LoadU(d, c[1] + i)), b = fin(hn::LoadU(d, c[2] + i));
            // The same order of operations as the scalar loop, so that both give the same floats.
            const auto y = fin(hn::Add(hn::Add(hn::Mul(kr, r), hn::Mul(kg, g)), hn::Mul(kb, b)));
            for (int k = 0; k < 3; ++k) hn::StoreU(y, d, c[k] + i);
        }
    } else {
        const hn::RebindToSigned<decltype(d)> di;
        const auto kr = hn::Set(d, kR), kg = hn::Set(d, kG), kb = hn::Set(d, kB), half = hn::Set(d, 0x8000u);
        for (; i + lanes <= n; i += lanes) {
            const auto r = hn::PromoteTo(d, hn::LoadU(dt, c[0] + i)), g = hn::PromoteTo(d, hn::LoadU(dt, c[1] + i)),
                       b = hn::PromoteTo(d, hn::LoadU(dt, c[2] + i));
            const auto sum = hn::Add(hn::Add(hn::Mul(r, kr), hn::Mul(g, kg)), hn::Add(hn::Mul(b, kb), half));
            const auto y = hn::DemoteTo(dt, hn::BitCast(di, hn::ShiftRight<16>(sum)));
            for (int k = 0; k < 3; ++k) hn::StoreU(y, dt, c[k] + i);
        }
    }
    for (; i < n; ++i) c[0][i] = c[1][i] = c[2][i] = luma_of(c[0][i], c[1][i], c[2][i]);
}

void GrayU8(uint8_t* const c[3], size_t n) { GrayPlanes<uint8_t>(c, n); }
void GrayU16(uint16_t* const c[3], size_t n) { GrayPlanes<uint16_t>(c, n); }
void GrayF32(float* const c[3], size_t n) { GrayPlanes<float>(c, n); }

// `n` samples moved by `step` up or down, saturating (floats made finite first).
template <class T>
void Move(T* s, size_t n, T step, bool up) {
    const hn::ScalableTag<T> d;
    const size_t lanes = hn::Lanes(d);
    const auto by = hn::Set(d, step);
    size_t i = 0;
    if constexpr (std::is_floating_point_v<T>) {
        const auto hi = hn::Set(d, FLT_MAX), lo = hn::Set(d, -FLT_MAX);
        auto fin = [&](auto v) { return hn::Min(hn::Max(hn::IfThenElseZero(hn::Eq(v, v), v), lo), hi); };
        for (; i + lanes <= n; i += lanes) {
            const auto v = fin(hn::LoadU(d, s + i));
            hn::StoreU(fin(up ? hn::Add(v, by) : hn::Sub(v, by)), d, s + i);
        }
    } else if (up) {
        for (; i + lanes <= n; i += lanes) hn::StoreU(hn::SaturatedAdd(hn::LoadU(d, s + i), by), d, s + i);
    } else {
        for (; i + lanes <= n; i += lanes) hn::StoreU(hn::SaturatedSub(hn::LoadU(d, s + i), by), d, s + i);
    }
    for (; i < n; ++i) s[i] = moved(s[i], step, up);
}

void MoveU8(uint8_t* s, size_t n, uint8_t step, bool up) { Move<uint8_t>(s, n, step, up); }
void MoveU16(uint16_t* s, size_t n, uint16_t step, bool up) { Move<uint16_t>(s, n, step, up); }
void MoveF32(float* s, size_t n, float step, bool up) { Move<float>(s, n, step, up); }

// Pixels of planes of T white above `cut` (the luma of three planes, or one plane's samples), else black.
template <class T>
void ThresholdPlanes(T* const c[3], int count, size_t n, uint32_t cut) {
    const hn::ScalableTag<uint32_t> d;
    const hn::RebindToSigned<decltype(d)> di;
    const hn::Rebind<T, decltype(d)> dt;
    const size_t lanes = hn::Lanes(d);
    const auto kr = hn::Set(d, kR), kg = hn::Set(d, kG), kb = hn::Set(d, kB), half = hn::Set(d, 0x8000u);
    const auto above = hn::Set(d, cut), white = hn::Set(d, uint32_t(Sample<T>::full));
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        auto y = hn::PromoteTo(d, hn::LoadU(dt, c[0] + i));
        if (count == 3) {
            const auto g = hn::PromoteTo(d, hn::LoadU(dt, c[1] + i)), b = hn::PromoteTo(d, hn::LoadU(dt, c[2] + i));
            y = hn::ShiftRight<16>(hn::Add(hn::Add(hn::Mul(y, kr), hn::Mul(g, kg)), hn::Add(hn::Mul(b, kb), half)));
        }
        const auto out = hn::DemoteTo(dt, hn::BitCast(di, hn::IfThenElseZero(hn::Gt(y, above), white)));
        for (int k = 0; k < count; ++k) hn::StoreU(out, dt, c[k] + i);
    }
    for (; i < n; ++i) {
        const uint32_t y = count == 3 ? luma_of(c[0][i], c[1][i], c[2][i]) : c[0][i];
        for (int k = 0; k < count; ++k) c[k][i] = y > cut ? Sample<T>::full : T(0);
    }
}

void ThresholdU8(uint8_t* const c[3], int count, size_t n, uint32_t cut) { ThresholdPlanes<uint8_t>(c, count, n, cut); }
void ThresholdU16(uint16_t* const c[3], int count, size_t n, uint32_t cut) { ThresholdPlanes<uint16_t>(c, count, n, cut); }

// A product kept as it is rounded: the compiler fuses no multiply into the add that takes it, so that the
// lanes round as the scalar loops do.
template <class V>
HWY_INLINE V Rounded(V v) {
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
    asm("" : "+x"(v.raw));
#endif
    return v;
}

// The double luma of three double lanes (luma_double()'s order of operations).
template <class D>
HWY_INLINE hn::Vec<D> LumaDouble(D d, hn::Vec<D> r, hn::Vec<D> g, hn::Vec<D> b) {
    const auto pr = Rounded(hn::Mul(hn::Set(d, 0.299), r)), pg = Rounded(hn::Mul(hn::Set(d, 0.587), g));
    const auto pb = Rounded(hn::Mul(hn::Set(d, 0.114), b));
    return hn::Add(hn::Add(pr, pg), pb);
}

// Float planes' pixels (three, or one gray) in double lanes: each lane's floats, raw and made finite
// and widened.
template <class D, class DF>
HWY_INLINE void LoadPixels(D d, DF df, const float* const c[3], int count, size_t i, hn::Vec<DF> raw[3], hn::Vec<D> x[3]) {
    const auto hi = hn::Set(df, FLT_MAX), lo = hn::Set(df, -FLT_MAX);
    for (int k = 0; k < 3; ++k) {
        if (k > 0 && count == 1) {
            raw[k] = raw[0], x[k] = x[0];
            continue;
        }
        raw[k] = hn::LoadU(df, c[k] + i);
        x[k] = hn::PromoteTo(d, hn::Min(hn::Max(hn::IfThenElseZero(hn::Eq(raw[k], raw[k]), raw[k]), lo), hi));
    }
}

// threshold_float_at() over a run: the lanes that stay keep their floats' bits, chosen lane by lane.
void ThresholdF32(float* const c[3], int count, size_t n, double cut, float on) {
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype(d)> df;
    const size_t lanes = hn::Lanes(d);
    const auto above = hn::Set(d, cut), one = hn::Set(d, 1.0), near = hn::Set(d, 1e-9);
    const auto white = hn::Set(df, on);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        hn::Vec<decltype(df)> raw[3];
        hn::Vec<decltype(d)> x[3];
        LoadPixels(d, df, c, count, i, raw, x);
        const auto up = hn::Gt(LumaDouble(d, x[0], x[1], x[2]), above);
        const auto w = hn::IfThenElseZero(up, one);
        const auto moved = hn::Or(hn::Or(hn::Gt(hn::Abs(hn::Sub(x[0], w)), near), hn::Gt(hn::Abs(hn::Sub(x[1], w)), near)),
                                  hn::Gt(hn::Abs(hn::Sub(x[2], w)), near));
        // The double lanes' masks as the float lanes'.
        const auto moved_f = hn::Gt(hn::DemoteTo(df, hn::IfThenElseZero(moved, one)), hn::Zero(df));
        const auto up_f = hn::Gt(hn::DemoteTo(df, w), hn::Zero(df));
        const auto out = hn::IfThenElseZero(up_f, white);
        for (int k = 0; k < count; ++k) hn::StoreU(hn::IfThenElse(moved_f, out, raw[k]), df, c[k] + i);
    }
    for (; i < n; ++i) threshold_float_at(c, count, i, cut, on);
}

// luma_level_float() of a run's pixels counted in `hist`.
void LumaLevelsF32(const float* const c[3], int count, size_t n, uint64_t hist[256]) {
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype(d)> df;
    const hn::Rebind<int32_t, decltype(d)> di;
    const size_t lanes = hn::Lanes(d);
    const auto scale = hn::Set(d, 255.0), half = hn::Set(d, 0.5), top = hn::Set(d, 255.0), zero = hn::Zero(d);
    HWY_ALIGN int32_t level[HWY_MAX_BYTES / sizeof(int32_t)];
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        hn::Vec<decltype(df)> raw[3];
        hn::Vec<decltype(d)> x[3];
        LoadPixels(d, df, c, count, i, raw, x);
        const auto v = Rounded(hn::Mul(LumaDouble(d, x[0], x[1], x[2]), scale));
        // Sample<uint8_t>::of(): 0 unless above 0, else v + 0.5 truncated, at most 255.
        const auto q = hn::IfThenElseZero(hn::Gt(v, zero), hn::Min(hn::Add(v, half), top));
        hn::Store(hn::DemoteTo(di, q), di, level);
        for (size_t j = 0; j < lanes; ++j) ++hist[level[j]];
    }
    for (; i < n; ++i) ++hist[luma_level_float(c, count, i)];
}

// Floats at `p` made finite as finite() makes them, widened to the double lanes of `d`; and double lanes
// stored as floats, clamped to the finite ones.
template <class D, class DT>
HWY_INLINE hn::Vec<D> LoadFinite(D d, DT dt, const float* p) {
    const auto raw = hn::LoadU(dt, p);
    const auto v = hn::Min(hn::Max(hn::IfThenElseZero(hn::Eq(raw, raw), raw), hn::Set(dt, -FLT_MAX)), hn::Set(dt, FLT_MAX));
    return hn::PromoteTo(d, v);
}
template <class D, class DT>
HWY_INLINE void StoreFinite(D d, DT dt, hn::Vec<D> y, float* p) {
    hn::StoreU(hn::DemoteTo(dt, hn::Min(hn::Max(y, hn::Set(d, -double(FLT_MAX))), hn::Set(d, double(FLT_MAX)))), dt, p);
}

// The contrast stretch of 16-bit samples or floats in double lanes (the scalar stretched()'s arithmetic).
template <class T>
void Stretch(T* s, size_t n, double f) {
    const hn::ScalableTag<double> d;
    const hn::Rebind<T, decltype(d)> dt;
    const size_t lanes = hn::Lanes(d);
    const auto by = hn::Set(d, f);
    size_t i = 0;
    if constexpr (std::is_floating_point_v<T>) {
        const auto mid = hn::Set(d, 0.5);
        for (; i + lanes <= n; i += lanes) {
            const auto v = LoadFinite(d, dt, s + i);
            StoreFinite(d, dt, hn::Add(hn::Mul(hn::Sub(v, mid), by), mid), s + i);
        }
    } else {
        const hn::Rebind<int32_t, decltype(d)> di;
        const auto mid = hn::Set(d, 32767.5), up = hn::Set(d, 32768.0), hi = hn::Set(d, 65535.0), zero = hn::Zero(d);
        for (; i + lanes <= n; i += lanes) {
            const auto v = hn::PromoteTo(d, hn::PromoteTo(di, hn::LoadU(dt, s + i)));
            const auto x = hn::Min(hn::Max(hn::Add(hn::Mul(hn::Sub(v, mid), by), up), zero), hi);
            hn::StoreU(hn::DemoteTo(dt, hn::DemoteTo(di, x)), dt, s + i);  // truncated: the half is in `up`
        }
    }
    for (; i < n; ++i) s[i] = stretched(s[i], f);
}

void StretchU16(uint16_t* s, size_t n, double f) { Stretch<uint16_t>(s, n, f); }
void StretchF32(float* s, size_t n, double f) { Stretch<float>(s, n, f); }

// The power curve in double lanes as e^(k log u), u the sample's value in 0..1 of full scale (floats by
// magnitude, the sign put back); 0 stays 0.
template <class T>
void Power(T* s, size_t n, double k) {
    const hn::ScalableTag<double> d;
    const hn::Rebind<T, decltype(d)> dt;
    const hn::Rebind<int32_t, decltype(d)> di;
    const size_t lanes = hn::Lanes(d);
    const auto by = hn::Set(d, k), zero = hn::Zero(d), tiny = hn::Set(d, DBL_MIN);
    size_t i = 0;
    if constexpr (std::is_floating_point_v<T>) {
        const auto top = hn::Set(d, 700.0);  // e^700 is beyond the floats, within the doubles' Exp
        for (; i + lanes <= n; i += lanes) {
            const auto v = LoadFinite(d, dt, s + i);
            const auto u = hn::Abs(v);
            const auto t = hn::Min(hn::Mul(hn::Log(d, hn::Max(u, tiny)), by), top);
            StoreFinite(d, dt, hn::CopySign(hn::IfThenZeroElse(hn::Eq(u, zero), hn::Exp(d, t)), v), s + i);
        }
    } else {
        const auto full = hn::Set(d, 65535.0), scale = hn::Set(d, 1.0 / 65535.0), half = hn::Set(d, 0.5);
        const auto bottom = hn::Set(d, -200.0);  // e^-200 is 0 in the sample scale
        for (; i + lanes <= n; i += lanes) {
            const auto v = hn::PromoteTo(d, hn::PromoteTo(di, hn::LoadU(dt, s + i)));
            const auto u = hn::Mul(v, scale);
            const auto t = hn::Min(hn::Max(hn::Mul(hn::Log(d, hn::Max(u, tiny)), by), bottom), zero);
            const auto y = hn::IfThenZeroElse(hn::Eq(v, zero), hn::Exp(d, t));
            const auto x = hn::Min(hn::MulAdd(y, full, half), full);  // rounded half up by truncation
            hn::StoreU(hn::DemoteTo(dt, hn::DemoteTo(di, x)), dt, s + i);
        }
    }
    for (; i < n; ++i) s[i] = powered(s[i], k);
}

// The power curve of 16-bit samples in single lanes as 2^(k log2 u): log2 from the float's exponent and an
// odd series in s = (m - 1) / (m + 1) of its mantissa m in [sqrt(1/2), sqrt(2)) (|s| <= 0.172, the terms
// left out below 1e-9), 2^t as 2^round(t) by the exponent bits times a series of the rest (|f| <= 1/2, the
// terms left out below 1e-8). Both as close as single precision holds them.
void PowerU16Single(uint16_t* s, size_t n, double k) {
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    const hn::Rebind<uint16_t, decltype(d)> dt;
    const size_t lanes = hn::Lanes(d);
    const auto by = hn::Set(d, float(k)), scale = hn::Set(d, 1.0f / 65535.0f), full = hn::Set(d, 65535.0f);
    const auto half = hn::Set(d, 0.5f), one = hn::Set(d, 1.0f), zero = hn::Zero(d), bottom = hn::Set(d, -126.0f);
    const auto root2 = hn::Set(d, 1.41421356f);
    const auto mantissa = hn::Set(di, 0x007FFFFF), unit = hn::Set(di, 0x3F800000), bias = hn::Set(di, 127);
    // 2 / (i ln 2) for the log series, ln(2)^i / i! for the exponential's.
    const auto l1 = hn::Set(d, 2.8853900818f), l3 = hn::Set(d, 0.9617966939f), l5 = hn::Set(d, 0.5770780164f),
               l7 = hn::Set(d, 0.4121985831f), l9 = hn::Set(d, 0.3205988980f);
    const auto e1 = hn::Set(d, 0.6931471806f), e2 = hn::Set(d, 0.2402265070f), e3 = hn::Set(d, 0.0555041087f),
               e4 = hn::Set(d, 0.0096181291f), e5 = hn::Set(d, 0.0013333558f), e6 = hn::Set(d, 0.0001540353f),
               e7 = hn::Set(d, 0.0000152527f);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        const auto v = hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(dt, s + i)));
        const auto bits = hn::BitCast(di, hn::Mul(v, scale));
        auto e = hn::Sub(hn::ShiftRight<23>(bits), bias);
        auto m = hn::BitCast(d, hn::Or(hn::And(bits, mantissa), unit));
        const auto big = hn::Gt(m, root2);
        m = hn::IfThenElse(big, hn::Mul(m, half), m);
        e = hn::Add(e, hn::IfThenElseZero(hn::RebindMask(di, big), hn::Set(di, 1)));
        const auto x = hn::Div(hn::Sub(m, one), hn::Add(m, one)), x2 = hn::Mul(x, x);
        const auto lg = hn::MulAdd(hn::Mul(x, hn::MulAdd(x2, hn::MulAdd(x2, hn::MulAdd(x2, hn::MulAdd(x2, l9, l7), l5), l3), l1)),
                                   one, hn::ConvertTo(d, e));
        const auto t = hn::Min(hn::Max(hn::Mul(lg, by), bottom), zero);
        const auto r = hn::Round(t), f = hn::Sub(t, r);
        auto p = hn::MulAdd(f, e7, e6);
        p = hn::MulAdd(f, p, e5), p = hn::MulAdd(f, p, e4), p = hn::MulAdd(f, p, e3), p = hn::MulAdd(f, p, e2);
        p = hn::MulAdd(f, p, e1), p = hn::MulAdd(f, p, one);
        const auto two_r = hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(hn::ConvertTo(di, r), bias)));
        const auto y = hn::IfThenZeroElse(hn::Eq(v, zero), hn::Mul(p, two_r));
        const auto q = hn::ConvertTo(di, hn::Min(hn::MulAdd(y, full, half), full));  // rounded half up by truncation
        hn::StoreU(hn::DemoteTo(dt, q), dt, s + i);
    }
    for (; i < n; ++i) s[i] = powered(s[i], k);
}
void PowerU16Double(uint16_t* s, size_t n, double k) { Power<uint16_t>(s, n, k); }
void PowerF32(float* s, size_t n, double k) { Power<float>(s, n, k); }

}  // namespace HWY_NAMESPACE
}  // namespace rows
}  // namespace imaging
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/vector_unit.h"

namespace imaging::rows {

namespace {


bool scalar_only() { return scalar_imaging(); }

// The exponents whose 16-bit power curve runs in single precision.
constexpr double kSingleLow = 0.1, kSingleHigh = 10.0;

template <class T>
void gray_scalar(const Channels<T>& ch, size_t n) {
    T *r = ch.c[0], *g = ch.c[1], *b = ch.c[2];
    for (size_t i = 0; i < n; ++i) r[i] = g[i] = b[i] = luma_of(r[i], g[i], b[i]);
}

}  // namespace

template <class T>
void gray(const Channels<T>& ch, size_t n) {
    if (scalar_only()) return gray_scalar(ch, n);
    if constexpr (std::is_same_v<T, uint8_t>) IMAGING_VECTOR(GrayU8)(ch.c, n);
    else if constexpr (std::is_same_v<T, uint16_t>) IMAGING_VECTOR(GrayU16)(ch.c, n);
    else IMAGING_VECTOR(GrayF32)(ch.c, n);
}

template <class T>
void add_levels(T* s, size_t n, int32_t levels) {
    if (levels == 0) return;
    const T step = level_step<T>(levels);
    const bool up = levels > 0;
    if (scalar_only()) {
        for (size_t i = 0; i < n; ++i) s[i] = moved(s[i], step, up);
        return;
    }
    if constexpr (std::is_same_v<T, uint8_t>) IMAGING_VECTOR(MoveU8)(s, n, step, up);
    else if constexpr (std::is_same_v<T, uint16_t>) IMAGING_VECTOR(MoveU16)(s, n, step, up);
    else IMAGING_VECTOR(MoveF32)(s, n, step, up);
}

template <class T>
void look_up(const Channels<T>& ch, size_t n, const T* const tables[4]) {
    static_assert(!std::is_floating_point_v<T>, "tables are for integer samples");
    if (ch.count == 3) {  // one pass over the pixels for the common case of red, green and blue
        T *r = ch.c[0], *g = ch.c[1], *b = ch.c[2];
        const T *tr = tables[0], *tg = tables[1], *tb = tables[2];
        for (size_t i = 0; i < n; ++i) r[i] = tr[r[i]], g[i] = tg[g[i]], b[i] = tb[b[i]];
        return;
    }
    for (int k = 0; k < ch.count; ++k) {
        T* s = ch.c[k];
        const T* t = tables[k];
        for (size_t i = 0; i < n; ++i) s[i] = t[s[i]];
    }
}

template <class T>
void threshold(const Channels<T>& ch, size_t n, uint32_t cut) {
    static_assert(!std::is_floating_point_v<T>, "for integer samples");
    if (scalar_only()) {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t y = ch.count == 3 ? luma_of(ch.c[0][i], ch.c[1][i], ch.c[2][i]) : ch.c[0][i];
            for (int k = 0; k < ch.count; ++k) ch.c[k][i] = y > cut ? Sample<T>::full : T(0);
        }
        return;
    }
    if constexpr (std::is_same_v<T, uint8_t>) IMAGING_VECTOR(ThresholdU8)(ch.c, ch.count, n, cut);
    else IMAGING_VECTOR(ThresholdU16)(ch.c, ch.count, n, cut);
}

void threshold(const Channels<float>& ch, size_t n, double cut) {
    // White as a gray plane writes it: the luma of full scale, which need not round to exactly 1.
    const float on = ch.count == 3 ? 1.0f : Sample<float>::of(luma_double(1.0, 1.0, 1.0));
    if (scalar_only()) {
        for (size_t i = 0; i < n; ++i) threshold_float_at(ch.c, ch.count, i, cut, on);
        return;
    }
    IMAGING_VECTOR(ThresholdF32)(ch.c, ch.count, n, cut, on);
}

void add_luma_levels(const Channels<float>& ch, size_t n, uint64_t hist[256]) {
    if (scalar_only()) {
        for (size_t i = 0; i < n; ++i) ++hist[luma_level_float(ch.c, ch.count, i)];
        return;
    }
    IMAGING_VECTOR(LumaLevelsF32)(ch.c, ch.count, n, hist);
}

template <class T>
void add_luma_levels(const Channels<T>& ch, size_t n, uint64_t hist[256]) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t y = ch.count == 3 ? luma_of(ch.c[0][i], ch.c[1][i], ch.c[2][i]) : ch.c[0][i];
        // y / 257 rounded half up; no 16-bit level lies half-way between two 8-bit ones.
        ++hist[std::is_same_v<T, uint8_t> ? y : (y + 128) / 257];
    }
}

template <class T>
void stretch(T* s, size_t n, double f) {
    if (scalar_only()) {
        for (size_t i = 0; i < n; ++i) s[i] = stretched(s[i], f);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        IMAGING_VECTOR(StretchU16)(s, n, f);
    } else {
        IMAGING_VECTOR(StretchF32)(s, n, f);
    }
}

template <class T>
void power(T* s, size_t n, double k, bool precise) {
    if (scalar_only()) {
        for (size_t i = 0; i < n; ++i) s[i] = powered(s[i], k);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        // Single precision holds to a level of the double curve for these exponents; steeper curves
        // magnify its error near full scale, and take double lanes.
        if (!precise && k >= kSingleLow && k <= kSingleHigh) IMAGING_VECTOR(PowerU16Single)(s, n, k);
        else IMAGING_VECTOR(PowerU16Double)(s, n, k);
    } else {
        IMAGING_VECTOR(PowerF32)(s, n, k);
    }
}

template void gray<uint8_t>(const Channels<uint8_t>&, size_t);
template void gray<uint16_t>(const Channels<uint16_t>&, size_t);
template void gray<float>(const Channels<float>&, size_t);
template void add_levels<uint8_t>(uint8_t*, size_t, int32_t);
template void add_levels<uint16_t>(uint16_t*, size_t, int32_t);
template void add_levels<float>(float*, size_t, int32_t);
template void threshold<uint8_t>(const Channels<uint8_t>&, size_t, uint32_t);
template void threshold<uint16_t>(const Channels<uint16_t>&, size_t, uint32_t);
template void add_luma_levels<uint8_t>(const Channels<uint8_t>&, size_t, uint64_t[256]);
template void add_luma_levels<uint16_t>(const Channels<uint16_t>&, size_t, uint64_t[256]);
template void stretch<uint16_t>(uint16_t*, size_t, double);
template void stretch<float>(float*, size_t, double);
template void power<uint16_t>(uint16_t*, size_t, double, bool);
template void power<float>(float*, size_t, double, bool);
template void look_up<uint8_t>(const Channels<uint8_t>&, size_t, const uint8_t* const[4]);
template void look_up<uint16_t>(const Channels<uint16_t>&, size_t, const uint16_t* const[4]);

}  // namespace imaging::rows

#endif  // HWY_ONCE
