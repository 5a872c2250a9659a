// The shared inner loops (kernels.h): each written once over Highway's vectors, compiled for the baseline,
// SSE4 and AVX2 (the other units add code, not speed, here), the widest the processor reports picked at run
// time (vector_unit.h), and the scalar loop it must equal.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/imaging/kernels.cpp"
#include <hwy/foreach_target.h>  // includes this file once per target
#include <hwy/highway.h>
#include <hwy/cache_control.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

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

inline void interleave_row(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, uint32_t* out,
                           size_t from, size_t n) {
    for (size_t x = from; x < n; ++x) out[x] = uint32_t(a[x]) << 24 | uint32_t(r[x]) << 16 | uint32_t(g[x]) << 8 | b[x];
}
inline void deinterleave_row(const uint32_t* in, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a, size_t from, size_t n) {
    for (size_t x = from; x < n; ++x) {
        a[x] = uint8_t(in[x] >> 24), r[x] = uint8_t(in[x] >> 16);
        if (g != nullptr) g[x] = uint8_t(in[x] >> 8), b[x] = uint8_t(in[x]);
    }
}

// One byte of the four around a point mixed by its fractions of `Bits` bits.
template <int Bits>
inline uint32_t mix_byte(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, uint32_t fx, uint32_t fy) {
    constexpr uint32_t one = 1u << Bits, half = 1u << (2 * Bits - 1);
    const uint32_t top = c00 * (one - fx) + c10 * fx, bottom = c01 * (one - fx) + c11 * fx;
    return (top * (one - fy) + bottom * fy + half) >> (2 * Bits);
}
template <int Bits>
inline uint32_t mix(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t fx, uint32_t fy) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= mix_byte<Bits>(p00 >> shift & 0xFF, p10 >> shift & 0xFF, p01 >> shift & 0xFF, p11 >> shift & 0xFF, fx, fy)
               << shift;
    return out;
}
template <int Bits>
inline uint8_t mix(uint8_t p00, uint8_t p10, uint8_t p01, uint8_t p11, uint32_t fx, uint32_t fy) {
    return uint8_t(mix_byte<Bits>(p00, p10, p01, p11, fx, fy));
}
// A pixel as the mix takes it (ARGB premultiplied) and the mix as the row keeps it.
inline uint32_t mixed_in(uint32_t p) { return premultiply(p); }
inline uint8_t mixed_in(uint8_t p) { return p; }
inline uint32_t mixed_out(uint32_t p) { return unpremultiply(p); }
inline uint8_t mixed_out(uint8_t p) { return p; }

template <int Bits, class P>
inline P rotate_sample(const RotateRowOf<P>& r, int64_t cx, int64_t cy) {
    const int64_t x0 = cx >> kRotateBits, y0 = cy >> kRotateBits;
    if (x0 < -1 || y0 < -1 || x0 >= r.width || y0 >= r.height) return r.background;
    auto at = [&](int64_t x, int64_t y) {
        return x < 0 || y < 0 || x >= r.width || y >= r.height ? r.background : mixed_in(r.src[y * r.stride + x]);
    };
    return mix<Bits>(at(x0, y0), at(x0 + 1, y0), at(x0, y0 + 1), at(x0 + 1, y0 + 1), uint32_t(rotate_fraction<Bits>(cx)),
                     uint32_t(rotate_fraction<Bits>(cy)));
}
template <int Bits, class P>
inline void rotate_row(const RotateRowOf<P>& r, P* out, int32_t from, int32_t n) {
    for (int32_t x = from; x < n; ++x) out[x] = mixed_out(rotate_sample<Bits>(r, r.bx + x * r.step_x, r.by + x * r.step_y));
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
void FilterAcross1(const uint8_t* line, size_t outs, const int32_t* first, const int32_t* count, const int16_t* w,
                   int size, int bits, uint8_t* out) {
    scalar::filter_across(line, 1, outs, first, count, w, size, bits, out);
}
void FilterDown(const uint8_t* const* rows, const int16_t* w, int n, int bits, size_t bytes, uint8_t* out) {
    scalar::filter_down(rows, w, n, bits, 0, bytes, out);
}
void InterleaveRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, uint32_t* out, size_t n) {
    scalar::interleave_row(r, g, b, a, out, 0, n);
}
void DeinterleaveRow(const uint32_t* in, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a, size_t n) {
    scalar::deinterleave_row(in, r, g, b, a, 0, n);
}
void DeinterleaveRowStreamed(const uint32_t* in, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a, size_t n) {
    scalar::deinterleave_row(in, r, g, b, a, 0, n);
}
void InterleavePremultipliedRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, uint32_t* out,
                                size_t n) {
    scalar::interleave_row(r, g, b, a, out, 0, n);
    scalar::premultiply_row(out, out, n);
}
void RotateRowArgb(const RotateRow& r, uint32_t* out, int32_t n) { scalar::rotate_row<8>(r, out, 0, n); }
void RotateRowBytes(const RotateBytes& r, uint8_t* out, int32_t n) { scalar::rotate_row<8>(r, out, 0, n); }
void RotateRowBytesFine(const RotateBytes& r, uint8_t* out, int32_t n) { scalar::rotate_row<12>(r, out, 0, n); }
#else

// Two 16-bit weights in one 32-bit lane, the first in the low half (it multiplies the low half of a pair).
inline int32_t weight_pair(int16_t w0, int16_t w1) {
    return int32_t(uint32_t(uint16_t(w0)) | uint32_t(uint16_t(w1)) << 16);
}

// Pixels with their colour scaled by their alpha: a c + 128, then (t + (t >> 8)) >> 8, the straight 8-bit
// product rounded (an opaque pixel stays as it is).
template <class D, class V>
HWY_INLINE V Premultiplied(D d, V p) {
    const auto byte = hn::Set(d, 0xFF), half = hn::Set(d, 128);
    const auto a = hn::ShiftRight<24>(p);
    auto scaled = [&](V c) {
        const auto t = hn::Add(hn::Mul(a, c), half);
        return hn::ShiftRight<8>(hn::Add(t, hn::ShiftRight<8>(t)));
    };
    const auto r = scaled(hn::And(hn::ShiftRight<16>(p), byte));
    const auto g = scaled(hn::And(hn::ShiftRight<8>(p), byte));
    const auto b = scaled(hn::And(p, byte));
    return hn::Or(hn::Or(hn::ShiftLeft<24>(a), hn::ShiftLeft<16>(r)), hn::Or(hn::ShiftLeft<8>(g), b));
}

void PremultiplyRow(const uint32_t* in, uint32_t* out, size_t n) {
    const hn::ScalableTag<uint32_t> d;
    const size_t lanes = hn::Lanes(d);
    size_t x = 0;
    const auto opaque = hn::Set(d, 0xFF000000u);
    for (; x + lanes <= n; x += lanes) {
        const auto p = hn::LoadU(d, in + x);
        hn::StoreU(hn::AllTrue(d, hn::Eq(hn::And(p, opaque), opaque)) ? p : Premultiplied(d, p), d, out + x);
    }
    scalar::premultiply_row(in + x, out + x, n - x);
}

// Each pixel's colour divided by its alpha again (plane.h's unpremultiply); clear and opaque pixels as they are.
template <class D, class V>
HWY_INLINE V Unpremultiplied(D d, V p) {
    const hn::RebindToSigned<D> di;
    const hn::Rebind<float, D> df;
    const auto byte = hn::Set(d, 0xFF), top = hn::Set(d, 255);
    const auto a = hn::ShiftRight<24>(p);
    const auto keep = hn::Or(hn::Eq(a, hn::Zero(d)), hn::Eq(a, top));
    if (hn::AllTrue(d, keep)) return p;
    const auto fa = hn::ConvertTo(df, hn::BitCast(di, hn::Max(a, hn::Set(d, 1))));
    const auto rounding = hn::ShiftRight<1>(a);
    // (c 255 + a / 2) / a, rounded down: exact in floats (the quotient is never within 2^-24 of a whole).
    auto divided = [&](V c) {
        const auto num = hn::ConvertTo(df, hn::BitCast(di, hn::Add(hn::Mul(c, top), rounding)));
        return hn::Min(hn::BitCast(d, hn::ConvertTo(di, hn::Div(num, fa))), top);
    };
    const auto r = divided(hn::And(hn::ShiftRight<16>(p), byte));
    const auto g = divided(hn::And(hn::ShiftRight<8>(p), byte));
    const auto b = divided(hn::And(p, byte));
    const auto made = hn::Or(hn::Or(hn::ShiftLeft<24>(a), hn::ShiftLeft<16>(r)), hn::Or(hn::ShiftLeft<8>(g), b));
    return hn::IfThenElse(keep, p, made);
}

void UnpremultiplyRow(uint32_t* px, size_t n) {
    const hn::ScalableTag<uint32_t> d;
    const size_t lanes = hn::Lanes(d);
    size_t x = 0;
    for (; x + lanes <= n; x += lanes) hn::StoreU(Unpremultiplied(d, hn::LoadU(d, px + x)), d, px + x);
    scalar::unpremultiply_row(px + x, n - x);
}

void InterleaveRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, uint32_t* out, size_t n) {
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    size_t x = 0;
    uint8_t* to = reinterpret_cast<uint8_t*>(out);
    auto step = [&](size_t x) {
        hn::StoreInterleaved4(hn::LoadU(d, b + x), hn::LoadU(d, g + x), hn::LoadU(d, r + x), hn::LoadU(d, a + x), d, to + 4 * x);
    };
    for (; x + lanes <= n; x += lanes) step(x);
    // The rest as the last vector's worth again, where the row holds one.
    if (x < n && n >= lanes) return step(n - lanes);
    scalar::interleave_row(r, g, b, a, out, x, n);
}

void DeinterleaveRow(const uint32_t* in, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a, size_t n) {
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    size_t x = 0;
    const uint8_t* from = reinterpret_cast<const uint8_t*>(in);
    auto step = [&](size_t x) {
        hn::Vec<decltype(d)> vb, vg, vr, va;
        hn::LoadInterleaved4(d, from + 4 * x, vb, vg, vr, va);
        hn::StoreU(va, d, a + x), hn::StoreU(vr, d, r + x);
        if (g != nullptr) hn::StoreU(vg, d, g + x), hn::StoreU(vb, d, b + x);
    };
    for (; x + lanes <= n; x += lanes) step(x);
    if (x < n && n >= lanes) return step(n - lanes);
    scalar::deinterleave_row(in, r, g, b, a, x, n);
}

// DeinterleaveRow's stores past the caches from the first whole vector of the planes on (the planes on the
// same boundary), the samples before it and after the last whole one stored as they are.
void DeinterleaveRowStreamed(const uint32_t* in, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a, size_t n) {
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    const size_t head = std::min(n, (lanes - reinterpret_cast<uintptr_t>(a) % lanes) % lanes);
    scalar::deinterleave_row(in, r, g, b, a, 0, head);
    const uint8_t* from = reinterpret_cast<const uint8_t*>(in);
    size_t x = head;
    for (; x + lanes <= n; x += lanes) {
        hn::Vec<decltype(d)> vb, vg, vr, va;
        hn::LoadInterleaved4(d, from + 4 * x, vb, vg, vr, va);
        hn::Stream(va, d, a + x), hn::Stream(vr, d, r + x);
        if (g != nullptr) hn::Stream(vg, d, g + x), hn::Stream(vb, d, b + x);
    }
    scalar::deinterleave_row(in, r, g, b, a, x, n);
}

// Planes of bytes into ARGB pixels premultiplied (plane.h's premultiply) in one pass: a vector of each
// plane's bytes taken as 16-bit lanes, their even and odd bytes scaled apart (a c + 128, then (t + (t >> 8))
// >> 8 fits 16 bits), a vector of opaque pixels stored as it is.
void InterleavePremultipliedRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, uint32_t* out,
                                size_t n) {
    const hn::ScalableTag<uint8_t> d;
    const hn::Repartition<uint16_t, decltype(d)> d16;
    const size_t lanes = hn::Lanes(d);
    uint8_t* to = reinterpret_cast<uint8_t*>(out);
    const auto opaque = hn::Set(d, 0xFF);
    const auto low = hn::Set(d16, 0x00FF), half = hn::Set(d16, 128);
    auto step = [&](size_t x) {
        const auto va = hn::LoadU(d, a + x);
        auto vr = hn::LoadU(d, r + x), vg = hn::LoadU(d, g + x), vb = hn::LoadU(d, b + x);
        if (!hn::AllTrue(d, hn::Eq(va, opaque))) {
            const auto wa = hn::BitCast(d16, va);
            const auto ae = hn::And(wa, low), ao = hn::ShiftRight<8>(wa);
            auto scaled = [&](decltype(vr) c) {
                const auto wc = hn::BitCast(d16, c);
                auto product = [&](decltype(ae) alpha, decltype(ae) colour) {
                    const auto t = hn::Add(hn::Mul(alpha, colour), half);
                    return hn::ShiftRight<8>(hn::Add(t, hn::ShiftRight<8>(t)));
                };
                return hn::BitCast(d, hn::Or(product(ae, hn::And(wc, low)), hn::ShiftLeft<8>(product(ao, hn::ShiftRight<8>(wc)))));
            };
            vr = scaled(vr), vg = scaled(vg), vb = scaled(vb);
        }
        hn::StoreInterleaved4(vb, vg, vr, va, d, to + 4 * x);
    };
    size_t x = 0;
    for (; x + lanes <= n; x += lanes) step(x);
    // The rest as the last vector's worth again, where the row holds one.
    if (x < n && n >= lanes) return step(n - lanes);
    scalar::interleave_row(r, g, b, a, out, x, n);
    scalar::premultiply_row(out + x, out + x, n - x);
}

// The sum of a vector's 128-bit blocks (one or two).
template <class D>
HWY_INLINE hn::Vec<hn::Full128<int32_t>> SumOfBlocks(D, hn::Vec<D> v) {
    if constexpr (hn::MaxLanes(D()) == 4) {
        return v;
    } else {
        const hn::Full128<int32_t> q;
        return hn::Add(hn::LowerHalf(q, v), hn::UpperHalf(q, v));
    }
}

// Four channels: one output pixel's four sums in each 128-bit block, two taps a block a step. A block takes
// its two pixels from one 16-byte load of four (shared by the blocks), each channel's pair of samples into
// one 32-bit lane (the first tap's in the low half), times that pair's weights; the blocks' sums are added
// at the end.
void FilterAcross4(const uint8_t* HWY_RESTRICT line, size_t outs, const int32_t* first, const int32_t* count,
                   const int16_t* w, int size, int bits, uint8_t* out) {
    const hn::ScalableTag<uint8_t> d8;
    const hn::Repartition<int16_t, decltype(d8)> d16;
    const hn::Repartition<int32_t, decltype(d8)> d32;
    const hn::Full128<int32_t> q32;
    const hn::Rebind<uint8_t, decltype(q32)> q8;
    constexpr size_t kBlocks = hn::MaxLanes(d8) / 16;
    static_assert(kBlocks == 1 || kBlocks == 2, "a 16-byte load holds the pixels of two blocks");
    constexpr int kTaps = int(2 * kBlocks);
    // Block b: the samples of pixels 2b and 2b + 1 (bytes 8b to 8b + 7 of the load), a channel a lane, each
    // widened to 16 bits; the weights of those two taps (bytes 4b to 4b + 3 of the weights' load) in every
    // lane.
    alignas(32) uint8_t pick[32], weigh[32];
    for (size_t b = 0; b < 2; ++b)
        for (int c = 0; c < 4; ++c) {
            uint8_t* p = pick + 16 * b + 4 * c;
            p[0] = uint8_t(8 * b + c), p[1] = 0x80, p[2] = uint8_t(8 * b + 4 + c), p[3] = 0x80;
            for (int k = 0; k < 4; ++k) weigh[16 * b + 4 * c + k] = uint8_t(4 * b + k);
        }
    const auto samples = hn::Load(d8, pick), weights = hn::Load(d8, weigh);
    const auto half = hn::Set(q32, 1 << (bits - 1));
    for (size_t x = 0; x < outs; ++x) {
        const uint8_t* s = line + size_t(first[x]) * 4;
        const uint8_t* wx = reinterpret_cast<const uint8_t*>(w + x * size_t(size));
        auto sum = hn::Zero(d32), unused = hn::Zero(d32);
        for (int32_t j = 0; j < count[x]; j += kTaps) {
            const auto pairs = hn::BitCast(d16, hn::TableLookupBytesOr0(hn::LoadDup128(d8, s + size_t(j) * 4), samples));
            const auto pair_weights = hn::BitCast(d16, hn::TableLookupBytes(hn::LoadDup128(d8, wx + size_t(j) * 2), weights));
            sum = hn::ReorderWidenMulAccumulate(d32, pairs, pair_weights, sum, unused);
        }
        hn::StoreU(hn::DemoteTo(q8, hn::ShiftRightSame(hn::Add(SumOfBlocks(d32, sum), half), bits)), q8, out + x * 4);
    }
}

// One channel: eight taps a step, each sample widened to 16 bits times its weight, the pairs' sums added into
// 32-bit lanes; the weights past the count (the next output's beyond the row's `size`) are masked off.
void FilterAcross1(const uint8_t* HWY_RESTRICT line, size_t outs, const int32_t* first, const int32_t* count,
                   const int16_t* w, int size, int bits, uint8_t* out) {
    const hn::Full128<int16_t> d16;
    const hn::Full128<int32_t> d32;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    constexpr int32_t kTaps = int32_t(hn::MaxLanes(d16));
    const int32_t half = 1 << (bits - 1);
    for (size_t x = 0; x < outs; ++x) {
        const uint8_t* s = line + size_t(first[x]);
        const int16_t* wx = w + x * size_t(size);
        const int32_t n = count[x];
        auto sum = hn::Zero(d32), unused = hn::Zero(d32);
        int32_t j = 0;
        for (; j + kTaps <= n; j += kTaps)
            sum = hn::ReorderWidenMulAccumulate(d32, hn::BitCast(d16, hn::PromoteTo(hn::RebindToUnsigned<decltype(d16)>(), hn::LoadU(d8, s + j))),
                                                hn::LoadU(d16, wx + j), sum, unused);
        if (j < n) {
            const auto taps = hn::BitCast(d16, hn::PromoteTo(hn::RebindToUnsigned<decltype(d16)>(), hn::LoadU(d8, s + j)));
            const auto weights = hn::IfThenElseZero(hn::FirstN(d16, size_t(n - j)), hn::LoadU(d16, wx + j));
            sum = hn::ReorderWidenMulAccumulate(d32, taps, weights, sum, unused);
        }
        const int32_t v = (hn::GetLane(hn::SumOfLanes(d32, hn::Add(sum, unused))) + half) >> bits;
        out[x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// Down the rows: `lanes` samples of one row a step as 16-bit values, two rows (taps) at a time, each pair
// of samples in one 32-bit lane times the pair of weights; the sums of a 128-bit block's interleaved halves
// pack back into the samples' order.
void FilterDown(const uint8_t* const* rows, const int16_t* w, int n, int bits, size_t bytes, uint8_t* out) {
    const hn::ScalableTag<int16_t> d16;
    const hn::Repartition<int32_t, decltype(d16)> d32;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const size_t lanes = hn::Lanes(d16);
    const auto half = hn::Set(d32, 1 << (bits - 1));
    // Each pair's rows and weights (an odd last tap paired with its own row at weight 0).
    constexpr int kPairs = 32;
    const int pairs = (n + 1) / 2;
    int32_t near[kPairs];
    std::vector<int32_t> far;
    int32_t* pair = near;
    if (pairs > kPairs) far.resize(size_t(pairs)), pair = far.data();
    for (int j = 0; j < pairs; ++j) pair[j] = weight_pair(w[2 * j], 2 * j + 1 < n ? w[2 * j + 1] : int16_t(0));
    size_t k = 0;
    for (; k + lanes <= bytes; k += lanes) {
        auto lo = hn::Zero(d32), hi = hn::Zero(d32), unused = hn::Zero(d32);
        for (int j = 0; j < pairs; ++j) {
            const auto a = hn::PromoteTo(d16, hn::LoadU(d8, rows[2 * j] + k));
            const auto b = hn::PromoteTo(d16, hn::LoadU(d8, rows[std::min(2 * j + 1, n - 1)] + k));
            const auto weights = hn::BitCast(d16, hn::Set(d32, pair[j]));
            lo = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveLower(d16, a, b), weights, lo, unused);
            hi = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveUpper(d16, a, b), weights, hi, unused);
        }
        lo = hn::ShiftRightSame(hn::Add(lo, half), bits), hi = hn::ShiftRightSame(hn::Add(hi, half), bits);
        hn::StoreU(hn::DemoteTo(d8, hn::ReorderDemote2To(d16, lo, hi)), d8, out + k);
    }
    scalar::filter_down(rows, w, n, bits, k, bytes, out);
}

// A vector of output pixels at a time, written once for ARGB pixels and byte planes: each lane's coordinate
// is the first lane's plus its index times the step (exactly the scalar sum), the four pixels loaded
// (premultiplied there unless all are opaque) where all of them lie inside the source; a vector wholly
// outside is the background, any other the scalar loop's.
template <int Bits, class P>
HWY_INLINE void RotateRowOfUnit(const RotateRowOf<P>& r, P* out, int32_t n) {
    constexpr bool kArgb = sizeof(P) == 4;
    const hn::ScalableTag<uint32_t> du;
    const hn::RebindToSigned<decltype(du)> di;
    const int32_t lanes = int32_t(hn::Lanes(du));
    constexpr int64_t kMask = (int64_t(1) << kRotateBits) - 1;
    // Lane offsets of the coordinates' fractions within a vector, and the limits of a wholly inside one.
    const auto lane_x = hn::Mul(hn::Iota(di, 0), hn::Set(di, int32_t(r.step_x)));
    const auto lane_y = hn::Mul(hn::Iota(di, 0), hn::Set(di, int32_t(r.step_y)));
    const auto fraction = hn::Set(di, int32_t(kMask)), round = hn::Set(di, int32_t(1) << (kRotateBits - 1 - Bits));
    const auto full = hn::Set(di, int32_t(1) << Bits);
    const auto last_x = hn::Set(di, r.width - 2), last_y = hn::Set(di, r.height - 2), zero = hn::Zero(di);
    const auto before = hn::Set(di, -1), width = hn::Set(di, r.width), height = hn::Set(di, r.height);
    const auto stride = hn::Set(di, int32_t(r.stride));
    const auto byte = hn::Set(du, 0xFF), half = hn::Set(du, uint32_t(1) << (2 * Bits - 1));
    const bool indexed = r.width >= 2 && r.height >= 2 && int64_t(r.stride) * r.height < (int64_t(1) << 29);
    int32_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        const int64_t cx = r.bx + x * r.step_x, cy = r.by + x * r.step_y;
        const int64_t whole_x = cx >> kRotateBits, whole_y = cy >> kRotateBits;
        if (whole_x < INT32_MIN / 2 || whole_x > INT32_MAX / 2 || whole_y < INT32_MIN / 2 || whole_y > INT32_MAX / 2) {
            scalar::rotate_row<Bits>(r, out, x, x + lanes);
            continue;
        }
        const auto rel_x = hn::Add(hn::Set(di, int32_t(cx & kMask)), lane_x);
        const auto rel_y = hn::Add(hn::Set(di, int32_t(cy & kMask)), lane_y);
        const auto x0 = hn::Add(hn::Set(di, int32_t(whole_x)), hn::ShiftRight<kRotateBits>(rel_x));
        const auto y0 = hn::Add(hn::Set(di, int32_t(whole_y)), hn::ShiftRight<kRotateBits>(rel_y));
        const auto outside = hn::Or(hn::Or(hn::Lt(x0, before), hn::Lt(y0, before)),
                                    hn::Or(hn::Not(hn::Lt(x0, width)), hn::Not(hn::Lt(y0, height))));
        if (hn::AllTrue(di, outside)) {
            const P back = scalar::mixed_out(r.background);
            std::fill(out + x, out + x + lanes, back);
            continue;
        }
        const auto inside = hn::And(hn::And(hn::Not(hn::Lt(x0, zero)), hn::Not(hn::Lt(last_x, x0))),
                                    hn::And(hn::Not(hn::Lt(y0, zero)), hn::Not(hn::Lt(last_y, y0))));
        if (!indexed || !hn::AllTrue(di, inside)) {
            scalar::rotate_row<Bits>(r, out, x, x + lanes);
            continue;
        }
        const auto fx = hn::BitCast(du, hn::ShiftRight<kRotateBits - Bits>(hn::Add(hn::And(rel_x, fraction), round)));
        const auto fy = hn::BitCast(du, hn::ShiftRight<kRotateBits - Bits>(hn::Add(hn::And(rel_y, fraction), round)));
        const auto gx = hn::Sub(hn::BitCast(du, full), fx), gy = hn::Sub(hn::BitCast(du, full), fy);
        const auto at = hn::Add(hn::Mul(y0, stride), x0);
        auto channel = [&](auto p00, auto p10, auto p01, auto p11) {
            const auto top = hn::Add(hn::Mul(p00, gx), hn::Mul(p10, fx));
            const auto bottom = hn::Add(hn::Mul(p01, gx), hn::Mul(p11, fx));
            return hn::ShiftRight<2 * Bits>(hn::Add(hn::Add(hn::Mul(top, gy), hn::Mul(bottom, fy)), half));
        };
        // Each pixel and its right neighbour in one load, lane by lane (faster here than gathers).
        HWY_ALIGN int32_t index[hn::MaxLanes(di)];
        hn::Store(at, di, index);
        if constexpr (kArgb) {
            // Two pixels in 64 bits, into the vectors of pairs of the lower and upper lanes.
            HWY_ALIGN uint64_t above[hn::MaxLanes(di)], below[hn::MaxLanes(di)];
            for (int32_t k = 0; k < lanes; ++k) {
                const uint32_t* p = r.src + index[k];
                std::memcpy(&above[k], p, 8);
                std::memcpy(&below[k], p + r.stride, 8);
            }
            const hn::Repartition<uint64_t, decltype(du)> du64;
            const size_t upper = hn::Lanes(du64);
            const auto t_lo = hn::BitCast(du, hn::Load(du64, above)), t_hi = hn::BitCast(du, hn::Load(du64, above + upper));
            const auto b_lo = hn::BitCast(du, hn::Load(du64, below)), b_hi = hn::BitCast(du, hn::Load(du64, below + upper));
            auto p00 = hn::ConcatEven(du, t_hi, t_lo), p10 = hn::ConcatOdd(du, t_hi, t_lo);
            auto p01 = hn::ConcatEven(du, b_hi, b_lo), p11 = hn::ConcatOdd(du, b_hi, b_lo);
            const auto alpha = hn::ShiftRight<24>(hn::And(hn::And(p00, p10), hn::And(p01, p11)));
            if (!hn::AllTrue(du, hn::Eq(alpha, byte))) {
                p00 = Premultiplied(du, p00), p10 = Premultiplied(du, p10);
                p01 = Premultiplied(du, p01), p11 = Premultiplied(du, p11);
            }
            auto of = [&](auto shifted) { return channel(shifted(p00), shifted(p10), shifted(p01), shifted(p11)); };
            const auto b = of([&](decltype(p00) p) { return hn::And(p, byte); });
            const auto g = of([&](decltype(p00) p) { return hn::And(hn::ShiftRight<8>(p), byte); });
            const auto red = of([&](decltype(p00) p) { return hn::And(hn::ShiftRight<16>(p), byte); });
            const auto a = of([&](decltype(p00) p) { return hn::ShiftRight<24>(p); });
            const auto mixed = hn::Or(hn::Or(hn::ShiftLeft<24>(a), hn::ShiftLeft<16>(red)), hn::Or(hn::ShiftLeft<8>(g), b));
            hn::StoreU(Unpremultiplied(du, mixed), du, out + x);
        } else {
            // Two bytes in 16 bits, a lane's low and high byte.
            HWY_ALIGN uint32_t above[hn::MaxLanes(di)], below[hn::MaxLanes(di)];
            for (int32_t k = 0; k < lanes; ++k) {
                const uint8_t* p = r.src + index[k];
                above[k] = uint32_t(p[0]) | uint32_t(p[1]) << 8;
                below[k] = uint32_t(p[r.stride]) | uint32_t(p[r.stride + 1]) << 8;
            }
            const hn::Rebind<uint8_t, decltype(di)> d8;
            const auto t = hn::Load(du, above), b = hn::Load(du, below);
            const auto mixed = channel(hn::And(t, byte), hn::ShiftRight<8>(t), hn::And(b, byte), hn::ShiftRight<8>(b));
            hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, mixed)), d8, out + x);
        }
    }
    scalar::rotate_row<Bits>(r, out, x, n);
}

void RotateRowArgb(const RotateRow& r, uint32_t* out, int32_t n) { RotateRowOfUnit<8>(r, out, n); }
void RotateRowBytes(const RotateBytes& r, uint8_t* out, int32_t n) { RotateRowOfUnit<8>(r, out, n); }
void RotateRowBytesFine(const RotateBytes& r, uint8_t* out, int32_t n) { RotateRowOfUnit<12>(r, out, n); }

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace imaging::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/vector_unit.h"

namespace imaging::kernels {

namespace {

#if HWY_TARGETS & HWY_AVX2
#define KERNEL_AVX2(F) &N_AVX2::F
#else
#define KERNEL_AVX2(F) nullptr
#endif
#if HWY_TARGETS & HWY_SSE4
#define KERNEL_SSE4(F) &N_SSE4::F
#else
#define KERNEL_SSE4(F) nullptr
#endif
// The kernel F of the widest unit compiled that the processor has, chosen once.
#define VECTOR(F)                                                                                                \
    ([] {                                                                                                          \
        static const auto chosen = pick_unit<decltype(&HWY_STATIC_DISPATCH(F))>(KERNEL_AVX2(F), KERNEL_SSE4(F), \
                                                                           &HWY_STATIC_DISPATCH(F));            \
        return chosen;                                                                                             \
    }())

}  // namespace

bool vectors_on() {
    static const bool on = [] {
        const char* text = std::getenv("BRIMLE_STANDIN_SCALAR_IMAGING");
        return text == nullptr || std::string_view(text) != "1";
    }();
    return on;
}

void rotate_row(const RotateRow& r, uint32_t* out, int32_t n) {
    if (vectors_on()) return VECTOR(RotateRowArgb)(r, out, n);
    scalar::rotate_row<8>(r, out, 0, n);
}

void rotate_row(const RotateBytes& r, uint8_t* out, int32_t n, bool fine) {
    if (fine) {
        if (vectors_on()) return VECTOR(RotateRowBytesFine)(r, out, n);
        return scalar::rotate_row<12>(r, out, 0, n);
    }
    if (vectors_on()) return VECTOR(RotateRowBytes)(r, out, n);
    scalar::rotate_row<8>(r, out, 0, n);
}

void interleave_row(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, uint32_t* out, size_t n) {
    if (vectors_on()) return VECTOR(InterleaveRow)(r, g, b, a, out, n);
    scalar::interleave_row(r, g, b, a, out, 0, n);
}

void interleave_premultiplied_row(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, uint32_t* out,
                                  size_t n) {
    if (vectors_on()) return VECTOR(InterleavePremultipliedRow)(r, g, b, a, out, n);
    scalar::interleave_row(r, g, b, a, out, 0, n);
    scalar::premultiply_row(out, out, n);
}

void deinterleave_row(const uint32_t* in, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a, size_t n) {
    if (vectors_on()) return VECTOR(DeinterleaveRow)(in, r, g, b, a, n);
    scalar::deinterleave_row(in, r, g, b, a, 0, n);
}

void deinterleave_row_streamed(const uint32_t* in, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a, size_t n) {
    const auto boundary = [a](const uint8_t* p) { return p == nullptr || (reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(a)) % 64 == 0; };
    if (vectors_on() && boundary(r) && boundary(g) && boundary(b)) return VECTOR(DeinterleaveRowStreamed)(in, r, g, b, a, n);
    deinterleave_row(in, r, g, b, a, n);
}

void streams_done() { hwy::FlushStream(); }

void premultiply_row(const uint32_t* in, uint32_t* out, size_t n) {
    if (vectors_on()) return VECTOR(PremultiplyRow)(in, out, n);
    scalar::premultiply_row(in, out, n);
}

void unpremultiply_row(uint32_t* px, size_t n) {
    if (vectors_on()) return VECTOR(UnpremultiplyRow)(px, n);
    scalar::unpremultiply_row(px, n);
}

void filter_across(const uint8_t* line, int channels, size_t outs, const int32_t* first, const int32_t* count,
                   const int16_t* w, int size, int bits, uint8_t* out) {
    if (channels == 4 && vectors_on())
        return VECTOR(FilterAcross4)(line, outs, first, count, w, size, bits, out);
    if (channels == 1 && vectors_on())
        return VECTOR(FilterAcross1)(line, outs, first, count, w, size, bits, out);
    scalar::filter_across(line, channels, outs, first, count, w, size, bits, out);
}

void filter_down(const uint8_t* const* rows, const int16_t* w, int n, int bits, size_t bytes, uint8_t* out) {
    if (vectors_on()) return VECTOR(FilterDown)(rows, w, n, bits, bytes, out);
    scalar::filter_down(rows, w, n, bits, 0, bytes, out);
}

}  // namespace imaging::kernels
#endif  // HWY_ONCE
