// Colour replacement's loops over vectors (colour_rows.h's replace()): the pixels a pick takes found and
// written on the vectors of each unit Highway's targets name; the widest the processor has runs.
// BRIMLE_STANDIN_SCALAR_IMAGING runs the scalar loop, which picks the same pixels.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/imaging/colour_replace_rows.cpp"
#include <hwy/foreach_target.h>  // includes this file again for each target
#include <hwy/highway.h>

#include <cfloat>
#include <cmath>
#include <type_traits>

#include "standin/imaging/colour_rows.h"
#include "standin/imaging/deep.h"

#ifndef IMAGING_COLOUR_REPLACE_ROWS_ONCE
#define IMAGING_COLOUR_REPLACE_ROWS_ONCE
namespace imaging::rows {
namespace {

// Whether pixel i passes every test of a colour replacement's pick (colour_rows.h).
template <class T>
bool picked(const Pick<T>& pick, size_t i) {
    for (int k = 0; k < pick.count; ++k) {
        const T v = pick.plane[k][i];
        if constexpr (std::is_floating_point_v<T>) {
            const double x = finite(double(v));
            if (pick.bounds) {
                if (!(x >= pick.lo_f[k] && x <= pick.hi_f[k])) return false;
            } else if (pick.nonzero ? !(x != 0.0) : !(std::fabs(x * 255.0 - pick.want[k]) <= pick.tolerance)) {
                return false;
            }
        } else if (v < pick.lo[k] || v > pick.hi[k]) {
            return false;
        }
    }
    return true;
}

template <class T>
void put_at(const Put<T>& put, size_t i) {
    for (int k = 0; k < put.count; ++k) put.plane[k][i] = put.value[k];
}

}  // namespace
}  // namespace imaging::rows
#endif

HWY_BEFORE_NAMESPACE();
namespace imaging {
namespace rows {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Colour replacement on integer samples: a lane is picked where each tested sample equals itself clamped to
// its plane's range; the picked lanes take the put samples, a vector none is picked in is left unwritten.
template <class T>
void ReplaceInts(const Pick<T>& pick, const Put<T>& put, size_t n) {
    const hn::ScalableTag<T> d;
    const size_t lanes = hn::Lanes(d);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        auto in_range = [&](int k) {
            const auto v = hn::LoadU(d, pick.plane[k] + i);
            return hn::Eq(v, hn::Min(hn::Max(v, hn::Set(d, pick.lo[k])), hn::Set(d, pick.hi[k])));
        };
        auto m = in_range(0);
        for (int k = 1; k < pick.count; ++k) m = hn::And(m, in_range(k));
        if (hn::AllFalse(d, m)) continue;
        for (int k = 0; k < put.count; ++k)
            hn::StoreU(hn::IfThenElse(m, hn::Set(d, put.value[k]), hn::LoadU(d, put.plane[k] + i)), d, put.plane[k] + i);
    }
    for (; i < n; ++i)
        if (picked(pick, i)) put_at(put, i);
}

// Colour replacement on floats: each tested sample made finite and widened to double lanes, tested in the
// scalar test's arithmetic (255 v is exact in double precision, so a fused multiply gives the same
// difference); the picked lanes take the put samples.
void ReplaceF32(const Pick<float>& pick, const Put<float>& put, size_t n) {
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype(d)> dt;
    const size_t lanes = hn::Lanes(d);
    const auto hi = hn::Set(dt, FLT_MAX), lo = hn::Set(dt, -FLT_MAX), zero_f = hn::Zero(dt);
    const auto levels = hn::Set(d, 255.0), tolerance = hn::Set(d, pick.tolerance), zero = hn::Zero(d), one = hn::Set(d, 1.0);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        auto passes = [&](int k) {
            const auto raw = hn::LoadU(dt, pick.plane[k] + i);
            const auto x = hn::PromoteTo(d, hn::Min(hn::Max(hn::IfThenElseZero(hn::Eq(raw, raw), raw), lo), hi));
            if (pick.nonzero) return hn::Ne(x, zero);
            if (pick.bounds) return hn::And(hn::Ge(x, hn::Set(d, pick.lo_f[k])), hn::Le(x, hn::Set(d, pick.hi_f[k])));
            return hn::Le(hn::Abs(hn::Sub(hn::Mul(x, levels), hn::Set(d, pick.want[k]))), tolerance);
        };
        auto m = passes(0);
        for (int k = 1; k < pick.count; ++k) m = hn::And(m, passes(k));
        if (hn::AllFalse(d, m)) continue;
        // The double lanes' mask as the float lanes' (masks of lanes of other sizes do not convert here).
        const auto mf = hn::Gt(hn::DemoteTo(dt, hn::IfThenElseZero(m, one)), zero_f);
        for (int k = 0; k < put.count; ++k)
            hn::StoreU(hn::IfThenElse(mf, hn::Set(dt, put.value[k]), hn::LoadU(dt, put.plane[k] + i)), dt, put.plane[k] + i);
    }
    for (; i < n; ++i)
        if (picked(pick, i)) put_at(put, i);
}

void ReplaceU8(const Pick<uint8_t>& pick, const Put<uint8_t>& put, size_t n) { ReplaceInts<uint8_t>(pick, put, n); }
void ReplaceU16(const Pick<uint16_t>& pick, const Put<uint16_t>& put, size_t n) { ReplaceInts<uint16_t>(pick, put, n); }

}  // namespace HWY_NAMESPACE
}  // namespace rows
}  // namespace imaging
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/vector_unit.h"

namespace imaging::rows {

template <class T>
void replace(const Pick<T>& pick, const Put<T>& put, size_t n) {
    if (pick.count == 0 || scalar_imaging()) {
        for (size_t i = 0; i < n; ++i)
            if (picked(pick, i)) put_at(put, i);
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        IMAGING_VECTOR(ReplaceU8)(pick, put, n);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        IMAGING_VECTOR(ReplaceU16)(pick, put, n);
    } else {
        IMAGING_VECTOR(ReplaceF32)(pick, put, n);
    }
}

template void replace<uint8_t>(const Pick<uint8_t>&, const Put<uint8_t>&, size_t);
template void replace<uint16_t>(const Pick<uint16_t>&, const Put<uint16_t>&, size_t);
template void replace<float>(const Pick<float>&, const Put<float>&, size_t);

}  // namespace imaging::rows

#endif  // HWY_ONCE
