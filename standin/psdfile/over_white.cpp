// The merged image's colours over white on vectors (over_white.h), compiled for each unit Highway's targets
// name; the widest the processor has runs. The lanes compute colour_over_white() in the same 16-bit steps.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/psdfile/over_white.cpp"
#include <hwy/foreach_target.h>  // includes this file again for each target
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "standin/psdfile/over_white.h"

HWY_BEFORE_NAMESPACE();
namespace psdfile {
namespace over_white {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void Planes(const uint8_t* HWY_RESTRICT rgba, size_t width, uint8_t* HWY_RESTRICT planes, uint8_t* HWY_RESTRICT alpha) {
    const hn::ScalableTag<uint16_t> d16;
    const hn::Rebind<int16_t, decltype(d16)> di16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const size_t lanes = hn::Lanes(d16);
    const auto k255 = hn::Set(d16, 255), k127 = hn::Set(d16, 127), k1 = hn::Set(d16, 1);
    size_t x = 0;
    for (; x + lanes <= width; x += lanes) {
        hn::Vec<decltype(d8)> r, g, b, a;
        hn::LoadInterleaved4(d8, rgba + 4 * x, r, g, b, a);
        const auto a16 = hn::PromoteTo(d16, a);
        const auto white = hn::Add(hn::Mul(k255, hn::Sub(k255, a16)), k127);
        const auto over = [&](hn::Vec<decltype(d8)> c) {
            const auto v = hn::Add(hn::Mul(hn::PromoteTo(d16, c), a16), white);
            // At most 255: the same as a signed 16-bit lane, narrowed as one.
            return hn::DemoteTo(d8, hn::BitCast(di16, hn::ShiftRight<8>(hn::Add(hn::Add(v, k1), hn::ShiftRight<8>(v)))));
        };
        hn::StoreU(over(r), d8, planes + x);
        hn::StoreU(over(g), d8, planes + width + x);
        hn::StoreU(over(b), d8, planes + 2 * width + x);
        hn::StoreU(a, d8, alpha + x);
    }
    for (; x < width; ++x) {
        const uint8_t* p = rgba + 4 * x;
        alpha[x] = p[3];
        for (size_t k = 0; k < 3; ++k) planes[k * width + x] = colour_over_white(p[k], p[3]);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace over_white
}  // namespace psdfile
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/vector_unit.h"

namespace psdfile {

void rgba_over_white(const uint8_t* rgba, size_t width, uint8_t* planes, uint8_t* alpha) {
    using namespace over_white;
    static const auto kernel = IMAGING_VECTOR(Planes);
    kernel(rgba, width, planes, alpha);
}

}  // namespace psdfile

#endif  // HWY_ONCE
