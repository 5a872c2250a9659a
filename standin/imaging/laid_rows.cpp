// A row of pixels drawn apart laid over a surface whose pixels may be soft (coverage_mix.h): the plain loop,
// and the same written once over Highway's vectors, a pixel a 32-bit lane, compiled for the baseline, SSE4 and
// AVX2 and picked at run time (vector_unit.h). The vectors work out both the laying over an opaque pixel and
// the coverage mix of every pixel, with the plain loop's steps in the same order (the file is built with no
// fused multiply-add), and keep each pixel's own; a drawn pixel made straight divides in single precision,
// exact for its whole numbers. Pixels whose straight value is not the one they hold premultiplied, which the
// plain loop makes anew, take the plain loop, with the pixels of their vector.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/imaging/laid_rows.cpp"
#include <hwy/foreach_target.h>  // includes this file once per target
#include <hwy/highway.h>

#include "standin/imaging/coverage_mix-inl.h"
#include "standin/imaging/coverage_mix.h"
#include "standin/imaging/kernels.h"

// ---- the plain loop (once, whatever the target) ----
#ifndef IMAGING_LAID_ROWS_SCALAR
#define IMAGING_LAID_ROWS_SCALAR
namespace imaging::mixing {

namespace {
inline void lay_pixel(const LaidRow& r, size_t x) {
    const uint32_t s = r.drawn[x];
    if (s == 0) return;  // none drawn
    const uint32_t m = r.mask != nullptr ? r.mask[x] : 255u;
    if (m == 0) return;
    uint32_t& p = r.px[x];
    if ((p >> 24) == 255) p = laid_over(p, s, m);
    else mix(p, r.made != nullptr ? r.made + x : nullptr, drawn_colour(r.one_colour, r.colour, s),
             float(s >> 24) * (1.0f / 255) * (m * (1.0f / 255)));
}
}  // namespace

void lay_row_scalar(const LaidRow& r) {
    for (size_t x = 0; x < r.n; ++x) lay_pixel(r, x);
}

}  // namespace imaging::mixing
#endif

HWY_BEFORE_NAMESPACE();
namespace imaging::mixing::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void LayRow(const LaidRow& r) { lay_row_scalar(r); }
#else

struct Layer {
    using D = hn::CappedTag<uint32_t, 8>;
    D d;
    hn::RebindToSigned<D> di;
    hn::Repartition<uint16_t, D> d16;
    hn::Rebind<float, D> df;
    hn::Rebind<uint8_t, D> d8;
    const LaidRow& r;
    hn::Vec<D> colour, lanes = hn::Set(d, 0x00FF00FFu), bytes = hn::Set(d, 0xFFu);

    explicit Layer(const LaidRow& row) : r(row) { colour = hn::Set(d, row.colour); }

    // x * y / 255 in 16-bit lanes, rounded as times_byte().
    hn::Vec<decltype(d16)> times(hn::Vec<decltype(d16)> x, hn::Vec<decltype(d16)> y) const {
        const auto t = hn::Add(hn::Mul(x, y), hn::Set(d16, 0x80));
        return hn::ShiftRight<8>(hn::Add(t, hn::ShiftRight<8>(t)));
    }
    hn::Vec<decltype(d16)> pair(hn::Vec<D> v) const { return hn::BitCast(d16, hn::Or(v, hn::ShiftLeft<16>(v))); }
    // laid_over(): the mask's share of `s` (at 255 it is `s` itself), then over `p`.
    hn::Vec<D> laid(hn::Vec<D> p, hn::Vec<D> s, hn::Vec<D> m) const {
        const auto m2 = pair(m);
        const auto s_rb = times(hn::BitCast(d16, hn::And(s, lanes)), m2);
        const auto s_ag = times(hn::BitCast(d16, hn::And(hn::ShiftRight<8>(s), lanes)), m2);
        const auto keep = pair(hn::Sub(hn::Set(d, 255), hn::ShiftRight<16>(hn::BitCast(d, s_ag))));
        const auto top = hn::Set(d16, 255);
        const auto rb = hn::Min(hn::Add(s_rb, times(hn::BitCast(d16, hn::And(p, lanes)), keep)), top);
        const auto ag = hn::Min(hn::Add(s_ag, times(hn::BitCast(d16, hn::And(hn::ShiftRight<8>(p), lanes)), keep)), top);
        return hn::Or(hn::BitCast(d, rb), hn::ShiftLeft<8>(hn::BitCast(d, ag)));
    }
    hn::Vec<D> premultiplied(hn::Vec<D> v) const { return Premultiplied(d, v); }
    // Premultiplied pixels (alpha above 0) made straight, as straight(): (c 255 + a / 2) / a rounded down,
    // held to 255. The quotient of whole numbers below 2^16 by one below 256 lies at least 1 / 255 from the
    // next whole number above it, more than a float's rounding there: the division rounds down exactly.
    hn::Vec<D> straightened(hn::Vec<D> s) const {
        const auto a = hn::ShiftRight<24>(s);
        const auto af = hn::ConvertTo(df, hn::BitCast(di, a));
        const auto half = hn::ShiftRight<1>(a);
        auto ch = [&](int shift) {
            const auto n = hn::Add(hn::Mul(hn::And(hn::ShiftRightSame(s, shift), bytes), hn::Set(d, 255)), half);
            const auto q = hn::BitCast(d, hn::ConvertTo(di, hn::Div(hn::ConvertTo(df, hn::BitCast(di, n)), af)));
            return hn::ShiftLeftSame(hn::Min(q, bytes), shift);
        };
        const auto out = hn::Or(hn::Or(hn::Or(ch(0), ch(8)), ch(16)), hn::ShiftLeft<24>(a));
        return hn::IfThenElse(hn::Eq(a, hn::Set(d, 255)), s, hn::IfThenElseZero(hn::Ne(a, hn::Zero(d)), out));
    }
    // drawn_colour(): the painting's colour where each channel of `s` is within 1.5 of it at s's alpha (of
    // the pixels `active`; others are any).
    hn::Vec<D> drawn(hn::Vec<D> s, hn::Mask<D> active) const {
        if (!r.one_colour) return straightened(s);
        const auto a = hn::BitCast(di, hn::ShiftRight<24>(s));
        auto near = [&](int shift) {
            const auto sc = hn::BitCast(di, hn::And(hn::ShiftRightSame(s, shift), bytes));
            const auto cc = hn::BitCast(di, hn::And(hn::ShiftRightSame(colour, shift), bytes));
            return hn::Lt(hn::Abs(hn::Sub(hn::Mul(sc, hn::Set(di, 255)), hn::Mul(cc, a))), hn::Set(di, 383));
        };
        const auto same = hn::RebindMask(d, hn::And(hn::And(near(0), near(8)), near(16)));
        if (hn::AllFalse(d, hn::AndNot(same, active))) return colour;
        return hn::IfThenElse(same, colour, straightened(s));
    }

    // Pixels [x, x + lanes) of the row.
    void lay(size_t x) const {
        const auto s = hn::LoadU(d, r.drawn + x);
        const auto m = r.mask != nullptr ? hn::PromoteTo(d, hn::LoadU(d8, r.mask + x)) : hn::Set(d, 255);
        const auto active = hn::And(hn::Ne(s, hn::Zero(d)), hn::Ne(m, hn::Zero(d)));
        if (hn::AllFalse(d, active)) return;
        const auto px = hn::LoadU(d, r.px + x), under = hn::LoadU(d, r.made + x);
        const auto pa = hn::ShiftRight<24>(px);
        const auto opaque = hn::Eq(pa, hn::Set(d, 255));
        const auto mixes = hn::AndNot(opaque, active);
        const auto clear = hn::Eq(pa, hn::Zero(d));
        // a pixel that mixes over a straight value it is not premultiplied: the plain loop, for them all
        if (!hn::AllFalse(d, hn::AndNot(clear, hn::AndNot(hn::Eq(premultiplied(under), px), mixes)))) {
            for (size_t j = 0; j < hn::Lanes(d); ++j) lay_pixel_of(x + j);
            return;
        }
        const auto over = laid(px, s, m);
        const auto colour_of = drawn(s, mixes);
        const auto of_255 = hn::Set(df, 1.0f / 255);
        const auto w = hn::Mul(hn::Mul(hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<24>(s))), of_255),
                               hn::Mul(hn::ConvertTo(df, hn::BitCast(di, m)), of_255));
        hn::Mask<D> none;
        const auto out = Mixed(d, w, under, colour_of, mixes, clear, none);
        const auto out_px = hn::IfThenElse(mixes, hn::IfThenElse(none, px, premultiplied(out)),
                                           hn::IfThenElse(active, over, px));
        hn::StoreU(out, d, r.made + x);
        hn::StoreU(out_px, d, r.px + x);
    }
    void lay_pixel_of(size_t x) const {
        LaidRow one = r;
        one.px += x, one.made += x, one.drawn += x, one.mask = r.mask != nullptr ? r.mask + x : nullptr, one.n = 1;
        lay_row_scalar(one);
    }
};

void LayRow(const LaidRow& r) {
    const Layer layer(r);
    const size_t lanes = hn::Lanes(layer.d);
    size_t x = 0;
    for (; x + lanes <= r.n; x += lanes) layer.lay(x);
    if (x < r.n) {
        LaidRow rest = r;
        rest.px += x, rest.made += x, rest.drawn += x, rest.mask = r.mask != nullptr ? r.mask + x : nullptr, rest.n = r.n - x;
        lay_row_scalar(rest);
    }
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace imaging::mixing::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/vector_unit.h"

namespace imaging::mixing {

void lay_row(const LaidRow& r) {
    static const auto kernel = IMAGING_VECTOR(LayRow);
    if (r.made == nullptr || !kernels::vectors_on()) return lay_row_scalar(r);
    kernel(r);
}

}  // namespace imaging::mixing

#endif  // HWY_ONCE
