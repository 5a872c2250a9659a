// The shared inner loops (kernels.h): each written once over Highway's vectors, compiled for every target
// foreach_target.h names and picked at run time, and the scalar loop it must equal.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/imaging/kernels.cpp"
#include <hwy/foreach_target.h>  // includes this file once per target
#include <hwy/highway.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "standin/imaging/kernels.h"
#include "standin/imaging/plane.h"

// ---- the scalar loops (once, whatever the target) ----
#ifndef IMAGING_KERNELS_SCALAR
#define IMAGING_KERNELS_SCALAR
namespace imaging::kernels::scalar {

inline uint8_t clip(int32_t sum, int bits) {
    sum >>= bits;
    return uint8_t(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}
inline void premultiply_row(const uint32_t* in, uint32_t* out, size_t n) {
    for (size_t x = 0; x < n; ++x) out[x] = premultiply(in[x]);
}
inline void unpremultiply_row(uint32_t* px, size_t n) {
    for (size_t x = 0; x < n; ++x) px[x] = unpremultiply(px[x]);
}
inline void filter_across(const uint8_t* line, int channels, size_t outs, const int32_t* first, const int32_t* count,
                          const int16_t* w, int size, int bits, uint8_t* out) {
    for (size_t x = 0; x < outs; ++x) {
        const int16_t* wx = w + x * size_t(size);
        const uint8_t* s = line + size_t(first[x]) * size_t(channels);
        for (int c = 0; c < channels; ++c) {
            int32_t sum = 1 << (bits - 1);
            for (int32_t j = 0; j < count[x]; ++j) sum += s[size_t(j) * size_t(channels) + size_t(c)] * wx[j];
            out[x * size_t(channels) + size_t(c)] = clip(sum, bits);
        }
    }
}
inline void filter_down(const uint8_t* const* rows, const int16_t* w, int n, int bits, size_t from, size_t bytes,
                        uint8_t* out) {
    for (size_t k = from; k < bytes; ++k) {
        int32_t sum = 1 << (bits - 1);
        for (int j = 0; j < n; ++j) sum += rows[j][k] * w[j];
        out[k] = clip(sum, bits);
    }
}

}  // namespace imaging::kernels::scalar
#endif

HWY_BEFORE_NAMESPACE();
namespace imaging::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// No vectors to speak of: the scalar loops.
void PremultiplyRow(const uint32_t* in, uint32_t* out, size_t n) { scalar::premultiply_row(in, out, n); }
void UnpremultiplyRow(uint32_t* px, size_t n) { scalar::unpremultiply_row(px, n); }
void FilterAcross4(const uint8_t* line, size_t outs, const int32_t* first, const int32_t* count, const int16_t* w,
                   int size, int bits, uint8_t* out) {
    scalar::filter_across(line, 4, outs, first, count, w, size, bits, out);
}
void FilterDown(const uint8_t* const* rows, const int16_t* w, int n, int bits, size_t bytes, uint8_t* out) {
    scalar::filter_down(rows, w, n, bits, 0, bytes, out);
}
#else

// Two 16-bit weights in one 32-bit lane, the first in the low half (it multiplies the low half of a pair).
inline int32_t weight_pair(int16_t w0, int16_t w1) {
    return int32_t(uint32_t(uint16_t(w0)) | uint32_t(uint16_t(w1)) << 16);
}

void PremultiplyRow(const uint32_t* in, uint32_t* out, size_t n) {
    const hn::ScalableTag<uint32_t> d;
    const size_t lanes = hn::Lanes(d);
    const auto byte = hn::Set(d, 0xFF), half = hn::Set(d, 128);
    // a c + 128, then (t + (t >> 8)) >> 8: the straight 8-bit product, rounded.
    auto scaled = [&](decltype(byte) a, decltype(byte) c) {
        const auto t = hn::Add(hn::Mul(a, c), half);
        return hn::ShiftRight<8>(hn::Add(t, hn::ShiftRight<8>(t)));
    };
    size_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        const auto p = hn::LoadU(d, in + x);
        const auto a = hn::ShiftRight<24>(p);
        const auto r = scaled(a, hn::And(hn::ShiftRight<16>(p), byte));
        const auto g = scaled(a, hn::And(hn::ShiftRight<8>(p), byte));
        const auto b = scaled(a, hn::And(p, byte));
        hn::StoreU(hn::Or(hn::Or(hn::ShiftLeft<24>(a), hn::ShiftLeft<16>(r)), hn::Or(hn::ShiftLeft<8>(g), b)), d, out + x);
    }
    scalar::premultiply_row(in + x, out + x, n - x);
}

void UnpremultiplyRow(uint32_t* px, size_t n) {
    const hn::ScalableTag<uint32_t> d;
    const hn::RebindToSigned<decltype(d)> di;
    const hn::Rebind<float, decltype(d)> df;
    const size_t lanes = hn::Lanes(d);
    const auto byte = hn::Set(d, 0xFF), top = hn::Set(d, 255);
    size_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        const auto p = hn::LoadU(d, px + x);
        const auto a = hn::ShiftRight<24>(p);
        const auto keep = hn::Or(hn::Eq(a, hn::Zero(d)), hn::Eq(a, top));
        if (hn::AllTrue(d, keep)) continue;
        const auto fa = hn::ConvertTo(df, hn::BitCast(di, hn::Max(a, hn::Set(d, 1))));
        const auto rounding = hn::ShiftRight<1>(a);
        // (c 255 + a / 2) / a, rounded down: exact in floats (the quotient is never within 2^-24 of a whole).
        auto divided = [&](decltype(p) c) {
            const auto num = hn::ConvertTo(df, hn::BitCast(di, hn::Add(hn::Mul(c, top), rounding)));
            return hn::Min(hn::BitCast(d, hn::ConvertTo(di, hn::Div(num, fa))), top);
        };
        const auto r = divided(hn::And(hn::ShiftRight<16>(p), byte));
        const auto g = divided(hn::And(hn::ShiftRight<8>(p), byte));
        const auto b = divided(hn::And(p, byte));
        const auto made = hn::Or(hn::Or(hn::ShiftLeft<24>(a), hn::ShiftLeft<16>(r)), hn::Or(hn::ShiftLeft<8>(g), b));
        hn::StoreU(hn::IfThenElse(keep, p, made), d, px + x);
    }
    scalar::unpremultiply_row(px + x, n - x);
}

// Four channels: one output pixel a 128-bit vector of its four sums; two taps a step, each pair of samples
// of a channel in one 32-bit lane (the first tap's in the low half) times the pair of weights.
void FilterAcross4(const uint8_t* HWY_RESTRICT line, size_t outs, const int32_t* first, const int32_t* count,
                   const int16_t* w, int size, int bits, uint8_t* out) {
    const hn::Full128<int32_t> d32;
    const hn::Repartition<int16_t, decltype(d32)> d16;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const auto half = hn::Set(d32, 1 << (bits - 1));
    for (size_t x = 0; x < outs; ++x) {
        const uint8_t* s = line + size_t(first[x]) * 4;
        const int16_t* wx = w + x * size_t(size);
        auto sum0 = hn::Zero(d32), sum1 = hn::Zero(d32);
        for (int32_t j = 0; j < count[x]; j += 2) {
            const auto a = hn::PromoteTo(d32, hn::LoadU(d8, s + size_t(j) * 4));
            const auto b = hn::PromoteTo(d32, hn::LoadU(d8, s + size_t(j) * 4 + 4));
            const auto pairs = hn::BitCast(d16, hn::Or(a, hn::ShiftLeft<16>(b)));
            const auto weights = hn::BitCast(d16, hn::Set(d32, weight_pair(wx[j], wx[j + 1])));
            sum0 = hn::ReorderWidenMulAccumulate(d32, pairs, weights, sum0, sum1);
        }
        const auto sum = hn::ShiftRightSame(hn::Add(hn::RearrangeToOddPlusEven(sum0, sum1), half), bits);
        hn::StoreU(hn::DemoteTo(d8, sum), d8, out + x * 4);
    }
}

// Down the rows: a vector of samples of one row a step, two rows (taps) at a time as across.
void FilterDown(const uint8_t* const* rows, const int16_t* w, int n, int bits, size_t bytes, uint8_t* out) {
    const hn::ScalableTag<int32_t> d32;
    const hn::Repartition<int16_t, decltype(d32)> d16;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const size_t lanes = hn::Lanes(d32);
    const auto half = hn::Set(d32, 1 << (bits - 1));
    size_t k = 0;
    for (; k + lanes <= bytes; k += lanes) {
        auto sum0 = hn::Zero(d32), sum1 = hn::Zero(d32);
        int j = 0;
        for (; j + 1 < n; j += 2) {
            const auto a = hn::PromoteTo(d32, hn::LoadU(d8, rows[j] + k));
            const auto b = hn::PromoteTo(d32, hn::LoadU(d8, rows[j + 1] + k));
            const auto pairs = hn::BitCast(d16, hn::Or(a, hn::ShiftLeft<16>(b)));
            const auto weights = hn::BitCast(d16, hn::Set(d32, weight_pair(w[j], w[j + 1])));
            sum0 = hn::ReorderWidenMulAccumulate(d32, pairs, weights, sum0, sum1);
        }
        if (j < n) {
            const auto a = hn::BitCast(d16, hn::PromoteTo(d32, hn::LoadU(d8, rows[j] + k)));
            sum0 = hn::ReorderWidenMulAccumulate(d32, a, hn::BitCast(d16, hn::Set(d32, weight_pair(w[j], 0))), sum0, sum1);
        }
        const auto sum = hn::ShiftRightSame(hn::Add(hn::RearrangeToOddPlusEven(sum0, sum1), half), bits);
        hn::StoreU(hn::DemoteTo(d8, sum), d8, out + k);
    }
    scalar::filter_down(rows, w, n, bits, k, bytes, out);
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace imaging::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imaging::kernels {

HWY_EXPORT(PremultiplyRow);
HWY_EXPORT(UnpremultiplyRow);
HWY_EXPORT(FilterAcross4);
HWY_EXPORT(FilterDown);

bool vectors_on() {
    static const bool on = [] {
        const char* text = std::getenv("BRIMLE_STANDIN_SCALAR_IMAGING");
        return text == nullptr || std::string_view(text) != "1";
    }();
    return on;
}

void premultiply_row(const uint32_t* in, uint32_t* out, size_t n) {
    if (vectors_on()) return HWY_DYNAMIC_DISPATCH(PremultiplyRow)(in, out, n);
    scalar::premultiply_row(in, out, n);
}

void unpremultiply_row(uint32_t* px, size_t n) {
    if (vectors_on()) return HWY_DYNAMIC_DISPATCH(UnpremultiplyRow)(px, n);
    scalar::unpremultiply_row(px, n);
}

void filter_across(const uint8_t* line, int channels, size_t outs, const int32_t* first, const int32_t* count,
                   const int16_t* w, int size, int bits, uint8_t* out) {
    if (channels == 4 && vectors_on())
        return HWY_DYNAMIC_DISPATCH(FilterAcross4)(line, outs, first, count, w, size, bits, out);
    scalar::filter_across(line, channels, outs, first, count, w, size, bits, out);
}

void filter_down(const uint8_t* const* rows, const int16_t* w, int n, int bits, size_t bytes, uint8_t* out) {
    if (vectors_on()) return HWY_DYNAMIC_DISPATCH(FilterDown)(rows, w, n, bits, bytes, out);
    scalar::filter_down(rows, w, n, bits, 0, bytes, out);
}

}  // namespace imaging::kernels
#endif  // HWY_ONCE
