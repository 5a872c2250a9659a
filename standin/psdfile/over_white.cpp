// The merged image's colours over white on vectors (over_white.h), compiled for each unit Highway's targets
// name; the widest the processor has runs. The 8-bit lanes compute colour_over_white() in the same integer
// steps; the float lanes round each product as the scalar expressions do (the file is built with no multiply
// fused into an add).
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here once for each further target, so the name must
// stay this file's own path. The file has no include guard for the same reason: a second pass has
// to define everything again, in another target's namespace.
#define HWY_TARGET_INCLUDE "standin/psdfile/over_white.cpp"
#include <hwy/foreach_target.h>  // includes this file again for each target
#include <hwy/highway.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "standin/psdfile/over_white.h"

// From here to HWY_AFTER_NAMESPACE() functions are compiled with the current target's instructions
// allowed. A function using vectors has to stay between the two.
HWY_BEFORE_NAMESPACE();
namespace psdfile {
namespace over_white {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Reads `width` interleaved RGBA pixels and writes the three colours as planes of `width` bytes
// laid end to end, so `planes` holds 3 * width bytes and `alpha` width. The buffers must not
// overlap.
void Planes(const uint8_t* HWY_RESTRICT rgba, size_t width, uint8_t* HWY_RESTRICT planes, uint8_t* HWY_RESTRICT alpha) {
    const hn::ScalableTag<uint16_t> d16;
    // Both rebinds keep the lane count of d16: one step loads 4 * lanes bytes and stores `lanes`
    // bytes a plane, so neither passes the row's end.
    const hn::Rebind<int16_t, decltype(d16)> di16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const size_t lanes = hn::Lanes(d16);
    const auto k255 = hn::Set(d16, 255), k127 = hn::Set(d16, 127), k1 = hn::Set(d16, 1);
    size_t x = 0;
    for (; x + lanes <= width; x += lanes) {
        hn::Vec<decltype(d8)> r, g, b, a;
        hn::LoadInterleaved4(d8, rgba + 4 * x, r, g, b, a);
        const auto a16 = hn::PromoteTo(d16, a);
        // White's share plus the rounding term. The whole sum fits 16 bits: c * a + 255 * (255 -
        // a) is at most 65025, and with 127, 1 and the shifted part added at most 65407.
        const auto white = hn::Add(hn::Mul(k255, hn::Sub(k255, a16)), k127);
        const auto over = [&](hn::Vec<decltype(d8)> c) {
            // Divides by 255 without a division. For c = 0, a = 128: v = 255 * 127 + 127 = 32512,
            // v >> 8 = 127, and (32512 + 1 + 127) >> 8 = 127.
            const auto v = hn::Add(hn::Mul(hn::PromoteTo(d16, c), a16), white);
            // At most 255: the same as a signed 16-bit lane, narrowed as one.
            return hn::DemoteTo(d8, hn::BitCast(di16, hn::ShiftRight<8>(hn::Add(hn::Add(v, k1), hn::ShiftRight<8>(v)))));
        };
        hn::StoreU(over(r), d8, planes + x);
        hn::StoreU(over(g), d8, planes + width + x);
        hn::StoreU(over(b), d8, planes + 2 * width + x);
        hn::StoreU(a, d8, alpha + x);
    }
    // The pixels too few to fill a vector. The scalar function has to give the same bytes as the
    // lanes, or a pixel's value would depend on the row's width and on the processor.
    for (; x < width; ++x) {
        const uint8_t* p = rgba + 4 * x;
        alpha[x] = p[3];
        for (size_t k = 0; k < 3; ++k) planes[k * width + x] = colour_over_white(p[k], p[3]);
    }
}

// The 8-bit gray of RGBA pixels over white: gray_of() and colour_over_white() in 32-bit lanes (the same
// values: neither's steps reach 2^32).
void Gray(const uint8_t* HWY_RESTRICT rgba, size_t width, uint8_t* HWY_RESTRICT gray, uint8_t* HWY_RESTRICT alpha) {
    // 32-bit lanes, as the weighted sum reaches 255500, beyond 16 bits.
    const hn::ScalableTag<uint32_t> d;
    const hn::Rebind<int32_t, decltype(d)> di;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const size_t lanes = hn::Lanes(d);
    const auto k255 = hn::Set(d, 255);
    size_t x = 0;
    for (; x + lanes <= width; x += lanes) {
        hn::Vec<decltype(d8)> r8, g8, b8, a8;
        hn::LoadInterleaved4(d8, rgba + 4 * x, r8, g8, b8, a8);
        const auto r = hn::PromoteTo(d, r8), g = hn::PromoteTo(d, g8), b = hn::PromoteTo(d, b8);
        const auto a = hn::PromoteTo(d, a8);
        const auto v = hn::Add(hn::Add(hn::Mul(r, hn::Set(d, 299)), hn::Mul(g, hn::Set(d, 587))),
                               hn::Add(hn::Mul(b, hn::Set(d, 114)), hn::Set(d, 500)));
        // v / 1000 rounded down, as v / 8 times 33555 / 2^22 (just above 1 / 125). The shift by 3
        // comes first because 255500 * 33555 would overflow 32 bits. The excess stays below 1 /
        // 125 for every v here, so the quotient is exact. Pure red: v = 76745, v >> 3 = 9593, and
        // the result 76.
        const auto q = hn::ShiftRight<22>(hn::Mul(hn::ShiftRight<3>(v), hn::Set(d, 33555)));
        const auto t = hn::Add(hn::Add(hn::Mul(q, a), hn::Mul(k255, hn::Sub(k255, a))), hn::Set(d, 127));
        const auto over = hn::ShiftRight<8>(hn::Add(hn::Add(t, hn::Set(d, 1)), hn::ShiftRight<8>(t)));
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, over)), d8, gray + x);
        hn::StoreU(a8, d8, alpha + x);
    }
    for (; x < width; ++x) {
        const uint8_t* p = rgba + 4 * x;
        alpha[x] = p[3];
        gray[x] = colour_over_white(gray_of(p[0], p[1], p[2]), p[3]);
    }
}

// Float lanes as samples of `T` at `out` (store_sample()'s rounding and byte order).
template <class T, class DF>
HWY_INLINE void StoreSamples(DF df, hn::Vec<DF> v, uint8_t* HWY_RESTRICT out) {
    // Samples are stored high byte first. 1.0f is 0x3f800000; swapped to 0x0000803f, a
    // little-endian store puts down 3f 80 00 00.
    if constexpr (sizeof(T) == 4) {
        // finite(): NaN 0, the infinities the largest finite magnitudes; then each lane's bytes reversed.
        const auto f = hn::Min(hn::Max(hn::IfThenElseZero(hn::Eq(v, v), v), hn::Set(df, -FLT_MAX)), hn::Set(df, FLT_MAX));
        const hn::RebindToUnsigned<DF> du;
        const auto b = hn::BitCast(du, f), bytes = hn::Set(du, 0xff00);
        const auto swapped = hn::Or(hn::Or(hn::ShiftLeft<24>(b), hn::ShiftRight<24>(b)),
                                    hn::Or(hn::And(hn::ShiftRight<8>(b), bytes), hn::ShiftLeft<8>(hn::And(b, bytes))));
        hn::StoreU(swapped, du, reinterpret_cast<uint32_t*>(out));
    } else {
        // Sample<T>::of(): 0 unless above 0, else v + 0.5 truncated, at most the full scale.
        using S = imaging::Sample<T>;
        const hn::Rebind<int32_t, DF> di;
        const auto x = hn::Mul(v, hn::Set(df, S::one));
        // NaN fails the comparison and so becomes 0, as negatives do. The minimum is taken before
        // the conversion, so infinity or an overlarge value gives the full scale and never an
        // integer out of range.
        const auto y = hn::IfThenElseZero(hn::Gt(x, hn::Zero(df)), hn::Min(hn::Add(x, hn::Set(df, 0.5f)), hn::Set(df, S::one)));
        const auto i = hn::ConvertTo(di, y);
        const hn::Rebind<T, DF> dt;
        if constexpr (sizeof(T) == 1) {
            hn::StoreU(hn::DemoteTo(dt, i), dt, out);
        } else {
            // The two bytes of each lane change places: 0x1234 becomes 0x3412.
            const auto s = hn::DemoteTo(dt, i);
            hn::StoreU(hn::Or(hn::ShiftLeft<8>(s), hn::ShiftRight<8>(s)), dt, reinterpret_cast<uint16_t*>(out));
        }
    }
}

// A row's pixels over white and narrowed: `load(df, x, v)` gives pixel x on's C colours and alpha as lanes,
// `scalar(x, v)` pixel x's as floats (for the row's tail).
template <class T, int C, class Load, class Scalar>
HWY_INLINE void OverWhite(Load load, Scalar scalar, size_t width, const float* white, uint8_t* const* out) {
    const hn::ScalableTag<float> df;
    using V = hn::Vec<decltype(df)>;
    const size_t lanes = hn::Lanes(df);
    const auto one = hn::Set(df, 1.0f);
    V w[C];
    // White is given by channel, so a colour space whose white is not 1 in every channel goes
    // through the same code.
    for (int k = 0; k < C; ++k) w[k] = hn::Set(df, white[k]);
    size_t x = 0;
    for (; x + lanes <= width; x += lanes) {
        V v[C + 1];
        load(df, x, v);
        const V a = v[C], rest = hn::Sub(one, a);
        // Where alpha is 1 or more the colour is kept as it is; an alpha above 1 would otherwise
        // make `rest` negative and subtract white. With v = 0.5, a = 0.5 and white 1 the blend is
        // 0.25 + 0.5 = 0.75.
        const auto below = hn::Lt(a, one);
        for (int k = 0; k < C; ++k) {
            const V over = hn::Add(hn::Mul(v[k], a), hn::Mul(w[k], rest));
            StoreSamples<T>(df, hn::IfThenElse(below, over, v[k]), out[k] + x * sizeof(T));
        }
        // Alpha goes to the plane after the colours, narrowed but not blended, so `out` needs C +
        // 1 planes of width * sizeof(T) bytes.
        StoreSamples<T>(df, a, out[C] + x * sizeof(T));
    }
    for (; x < width; ++x) {
        float v[C + 1];
        scalar(x, v);
        for (int k = 0; k < C; ++k) store_sample<T>(colour_over_white(v[k], v[C], white[k]), out[k] + x * sizeof(T));
        store_sample<T>(v[C], out[C] + x * sizeof(T));
    }
}

template <class T, int C>
void FloatsRow(const float* HWY_RESTRICT pixels, size_t width, const float* white, uint8_t* const* out) {
    constexpr int px = C + 1;
    // Offsets, in floats, of one channel in successive pixels. HWY_MAX_BYTES bounds the target's
    // vector size, so there are entries enough for every lane; the alignment is what hn::Load()
    // requires.
    HWY_ALIGN int32_t index[HWY_MAX_BYTES / sizeof(int32_t)];
    for (size_t i = 0; i < HWY_MAX_BYTES / sizeof(int32_t); ++i) index[i] = int32_t(i) * px;
    auto load = [&](auto df, size_t x, auto* v) {
        const float* p = pixels + px * x;
        if constexpr (C == 1) {
            hn::LoadInterleaved2(df, p, v[0], v[1]);
        } else if constexpr (C == 3) {
            hn::LoadInterleaved4(df, p, v[0], v[1], v[2], v[3]);
        } else {
            // Five interleaved channels have no load of their own here, so each is gathered: with
            // px = 5, lane 2 of channel k reads p[k + 10], pixel x + 2.
            const hn::RebindToSigned<decltype(df)> di;
            const auto at = hn::Load(di, index);
            for (int k = 0; k < px; ++k) v[k] = hn::GatherIndex(df, p + k, at);
        }
    };
    auto scalar = [&](size_t x, float* v) {
        for (int k = 0; k < px; ++k) v[k] = pixels[px * x + size_t(k)];
    };
    OverWhite<T, C>(load, scalar, width, white, out);
}

template <class T, int C>
void BytesRow(const uint8_t* const* planes, size_t width, const float* white, uint8_t* const* out) {
    // Lanes and tail both multiply by this one rounded reciprocal; a division in either could
    // differ in the last bit. 255 * scale rounds to exactly 1.0f, so opaque pixels take the branch
    // in OverWhite() that keeps their colour.
    constexpr float scale = 1.0f / 255.0f;
    auto load = [&](auto df, size_t x, auto* v) {
        const hn::RebindToSigned<decltype(df)> di;
        const hn::Rebind<uint8_t, decltype(df)> d8;
        for (int k = 0; k <= C; ++k)
            v[k] = hn::Mul(hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, planes[k] + x))), hn::Set(df, scale));
    };
    auto scalar = [&](size_t x, float* v) {
        for (int k = 0; k <= C; ++k) v[k] = planes[k][x] * scale;
    };
    OverWhite<T, C>(load, scalar, width, white, out);
}

// The row functions of one sample type, by the count of colours (1, 3 or 4).
template <class T>
void FloatsOf(const float* pixels, int colours, size_t width, const float* white, uint8_t* const* out) {
    // The count becomes a template argument, fixing the channel loops at compile time. Anything
    // but 1 or 3 is handled as 4, so the caller must pass no other count: the row would be read
    // with the wrong stride.
    if (colours == 1) FloatsRow<T, 1>(pixels, width, white, out);
    else if (colours == 3) FloatsRow<T, 3>(pixels, width, white, out);
    else FloatsRow<T, 4>(pixels, width, white, out);
}
template <class T>
void BytesOf(const uint8_t* const* planes, int colours, size_t width, const float* white, uint8_t* const* out) {
    if (colours == 1) BytesRow<T, 1>(planes, width, white, out);
    else if (colours == 3) BytesRow<T, 3>(planes, width, white, out);
    else BytesRow<T, 4>(planes, width, white, out);
}

// `bytes` is the size of an output sample: 1, 2, or else 4 for floats. The input is floats
// whatever it is.
void Floats(const float* pixels, int colours, size_t width, int bytes, const float* white, uint8_t* const* out) {
    if (bytes == 1) FloatsOf<uint8_t>(pixels, colours, width, white, out);
    else if (bytes == 2) FloatsOf<uint16_t>(pixels, colours, width, white, out);
    else FloatsOf<float>(pixels, colours, width, white, out);
}
void Bytes(const uint8_t* const* planes, int colours, size_t width, int bytes, const float* white, uint8_t* const* out) {
    if (bytes == 1) BytesOf<uint8_t>(planes, colours, width, white, out);
    else if (bytes == 2) BytesOf<uint16_t>(planes, colours, width, white, out);
    else BytesOf<float>(planes, colours, width, white, out);
}

}  // namespace HWY_NAMESPACE
}  // namespace over_white
}  // namespace psdfile
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/vector_unit.h"

namespace psdfile {

// The kernel is picked on the first call and kept in the static, whose initialisation is safe
// across threads; later calls only go through it.
void rgba_over_white(const uint8_t* rgba, size_t width, uint8_t* planes, uint8_t* alpha) {
    using namespace over_white;
    static const auto kernel = IMAGING_VECTOR(Planes);
    kernel(rgba, width, planes, alpha);
}

void rgba_gray_over_white(const uint8_t* rgba, size_t width, uint8_t* gray, uint8_t* alpha) {
    using namespace over_white;
    static const auto kernel = IMAGING_VECTOR(Gray);
    kernel(rgba, width, gray, alpha);
}

// `pixels` holds colours + 1 interleaved floats a pixel, alpha last. Only the first `colours`
// entries of `white` and colours + 1 of `out` are used.
void floats_over_white(const float* pixels, int colours, size_t width, int bytes, const float white[4], uint8_t* const out[5]) {
    using namespace over_white;
    static const auto kernel = IMAGING_VECTOR(Floats);
    kernel(pixels, colours, width, bytes, white, out);
}

// As floats_over_white(), but from separate 8-bit planes, with alpha at planes[colours]. Entries
// after it are not read.
void bytes_over_white(const uint8_t* const planes[5], int colours, size_t width, int bytes, const float white[4],
                      uint8_t* const out[5]) {
    using namespace over_white;
    static const auto kernel = IMAGING_VECTOR(Bytes);
    kernel(planes, colours, width, bytes, white, out);
}

}  // namespace psdfile

#endif  // HWY_ONCE
