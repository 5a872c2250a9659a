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

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "standin/imaging/colour_rows.h"
#include "standin/imaging/deep.h"

#ifndef IMAGING_COLOUR_ROWS_ONCE
#define IMAGING_COLOUR_ROWS_ONCE
namespace imaging::rows {
namespace {

// BT.601 in 16-bit fixed point (colour.h's luma); the weighted sum of 16-bit samples fits 32 bits.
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

// Gray of packed ARGB pixels: the same 32-bit lanes, each pixel's bytes taken apart in its own lane.
void GrayPacked(uint32_t* px, size_t n) {
    const hn::ScalableTag<uint32_t> d;
    const size_t lanes = hn::Lanes(d);
    const auto byte = hn::Set(d, 0xFFu), alpha = hn::Set(d, 0xFF000000u), spread = hn::Set(d, 0x010101u);
    const auto kr = hn::Set(d, kR), kg = hn::Set(d, kG), kb = hn::Set(d, kB), half = hn::Set(d, 0x8000u);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        const auto v = hn::LoadU(d, px + i);
        const auto r = hn::And(hn::ShiftRight<16>(v), byte), g = hn::And(hn::ShiftRight<8>(v), byte), b = hn::And(v, byte);
        const auto sum = hn::Add(hn::Add(hn::Mul(r, kr), hn::Mul(g, kg)), hn::Add(hn::Mul(b, kb), half));
        hn::StoreU(hn::Or(hn::And(v, alpha), hn::Mul(hn::ShiftRight<16>(sum), spread)), d, px + i);
    }
    for (; i < n; ++i) {
        const uint32_t y = luma_of(uint8_t(px[i] >> 16), uint8_t(px[i] >> 8), uint8_t(px[i]));
        px[i] = (px[i] & 0xFF000000u) | y * 0x010101u;
    }
}

void GrayU8(uint8_t* const c[3], size_t n) { GrayPlanes<uint8_t>(c, n); }
void GrayU16(uint16_t* const c[3], size_t n) { GrayPlanes<uint16_t>(c, n); }
void GrayF32(float* const c[3], size_t n) { GrayPlanes<float>(c, n); }

// `n` samples moved by `step` up or down, saturating (floats made finite first); for packed ARGB every
// fourth byte (alpha) is left.
template <class T>
void Move(T* s, size_t n, bool packed_argb, T step, bool up) {
    const hn::ScalableTag<T> d;
    const size_t lanes = hn::Lanes(d);
    const auto by = [&] {
        if constexpr (std::is_same_v<T, uint8_t>) {
            const hn::Repartition<uint32_t, decltype(d)> d32;
            return packed_argb ? hn::BitCast(d, hn::Set(d32, uint32_t(step) * 0x010101u)) : hn::Set(d, step);
        } else {
            return hn::Set(d, step);
        }
    }();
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
    for (; i < n; ++i)
        if (!packed_argb || (i & 3) != 3) s[i] = moved(s[i], step, up);
}

void MoveU8(uint8_t* s, size_t n, bool packed_argb, uint8_t step, bool up) { Move<uint8_t>(s, n, packed_argb, step, up); }
void MoveU16(uint16_t* s, size_t n, bool packed_argb, uint16_t step, bool up) { Move<uint16_t>(s, n, packed_argb, step, up); }
void MoveF32(float* s, size_t n, bool packed_argb, float step, bool up) { Move<float>(s, n, packed_argb, step, up); }

}  // namespace HWY_NAMESPACE
}  // namespace rows
}  // namespace imaging
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/vector_unit.h"

namespace imaging::rows {

namespace {


bool scalar_only() { return scalar_imaging(); }

template <class T>
void gray_scalar(const Channels<T>& ch, size_t n) {
    T *r = ch.c[0], *g = ch.c[1], *b = ch.c[2];
    for (size_t i = 0; i < n; ++i, r += ch.step, g += ch.step, b += ch.step) *r = *g = *b = luma_of(*r, *g, *b);
}

}  // namespace

Channels<uint8_t> packed(uint32_t* px) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(px);
    Channels<uint8_t> ch;
    // Machine byte order is little-endian here: blue is the lowest byte.
    ch.c[0] = bytes + 2, ch.c[1] = bytes + 1, ch.c[2] = bytes, ch.step = 4;
    return ch;
}

template <class T>
void gray(const Channels<T>& ch, size_t n) {
    if (scalar_only()) return gray_scalar(ch, n);
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (ch.step == 4) return IMAGING_VECTOR(GrayPacked)(reinterpret_cast<uint32_t*>(ch.c[2]), n);
        if (ch.step == 1) return IMAGING_VECTOR(GrayU8)(ch.c, n);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        if (ch.step == 1) return IMAGING_VECTOR(GrayU16)(ch.c, n);
    } else {
        if (ch.step == 1) return IMAGING_VECTOR(GrayF32)(ch.c, n);
    }
    gray_scalar(ch, n);
}

template <class T>
void add_levels(T* s, size_t n, bool packed_argb, int32_t levels) {
    if (levels == 0) return;
    const T step = level_step<T>(levels);
    const bool up = levels > 0;
    if (scalar_only()) {
        for (size_t i = 0; i < n; ++i)
            if (!packed_argb || (i & 3) != 3) s[i] = moved(s[i], step, up);
        return;
    }
    if constexpr (std::is_same_v<T, uint8_t>) IMAGING_VECTOR(MoveU8)(s, n, packed_argb, step, up);
    else if constexpr (std::is_same_v<T, uint16_t>) IMAGING_VECTOR(MoveU16)(s, n, packed_argb, step, up);
    else IMAGING_VECTOR(MoveF32)(s, n, packed_argb, step, up);
}

template <class T>
void look_up(const Channels<T>& ch, size_t n, const T* const tables[4]) {
    static_assert(!std::is_floating_point_v<T>, "tables are for integer samples");
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (ch.count == 3 && ch.step == 4 && ch.c[0] == ch.c[2] + 2 && ch.c[1] == ch.c[2] + 1) {
            // Packed ARGB: a pixel read and written whole.
            uint32_t* px = reinterpret_cast<uint32_t*>(ch.c[2]);
            const T *tr = tables[0], *tg = tables[1], *tb = tables[2];
            for (size_t i = 0; i < n; ++i) {
                const uint32_t v = px[i];
                px[i] = (v & 0xFF000000u) | uint32_t(tr[v >> 16 & 0xFFu]) << 16 | uint32_t(tg[v >> 8 & 0xFFu]) << 8 |
                        tb[v & 0xFFu];
            }
            return;
        }
    }
    if (ch.count == 3) {  // one pass over the pixels for the common case of red, green and blue
        T *r = ch.c[0], *g = ch.c[1], *b = ch.c[2];
        const T *tr = tables[0], *tg = tables[1], *tb = tables[2];
        for (size_t i = 0; i < n; ++i, r += ch.step, g += ch.step, b += ch.step) *r = tr[*r], *g = tg[*g], *b = tb[*b];
        return;
    }
    for (int k = 0; k < ch.count; ++k) {
        T* s = ch.c[k];
        const T* t = tables[k];
        for (size_t i = 0; i < n; ++i, s += ch.step) *s = t[*s];
    }
}

template void gray<uint8_t>(const Channels<uint8_t>&, size_t);
template void gray<uint16_t>(const Channels<uint16_t>&, size_t);
template void gray<float>(const Channels<float>&, size_t);
template void add_levels<uint8_t>(uint8_t*, size_t, bool, int32_t);
template void add_levels<uint16_t>(uint16_t*, size_t, bool, int32_t);
template void add_levels<float>(float*, size_t, bool, int32_t);
template void look_up<uint8_t>(const Channels<uint8_t>&, size_t, const uint8_t* const[4]);
template void look_up<uint16_t>(const Channels<uint16_t>&, size_t, const uint16_t* const[4]);

}  // namespace imaging::rows

#endif  // HWY_ONCE
