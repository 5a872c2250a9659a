// The coverage mix of coverage_mix.h on Highway's vectors, a pixel a 32-bit lane, for the kernels that mix
// drawn pixels over a soft surface (line_columns.cpp, laid_rows.cpp): included in each target's pass of a
// file built with no fused multiply-add, so that every step rounds as the scalar mix's does.
#if defined(IMAGING_COVERAGE_MIX_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef IMAGING_COVERAGE_MIX_INL_H_
#undef IMAGING_COVERAGE_MIX_INL_H_
#else
#define IMAGING_COVERAGE_MIX_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace imaging::mixing::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// Straight pixels premultiplied, as premultiplied(): each colour channel times alpha, (x + 127) / 255 rounded
// down ((x + 1 + (x >> 8)) >> 8 below 65535), in 16-bit lanes.
template <class D>
HWY_INLINE hn::Vec<D> Premultiplied(D d, hn::Vec<D> v) {
    const hn::Repartition<uint16_t, D> d16;
    const auto a = hn::ShiftRight<24>(v);
    const auto a2 = hn::BitCast(d16, hn::Or(a, hn::ShiftLeft<16>(a)));
    auto by_255 = [&](hn::Vec<decltype(d16)> x) {
        x = hn::Add(hn::Mul(x, a2), hn::Set(d16, 127));
        return hn::ShiftRight<8>(hn::Add(hn::Add(x, hn::Set(d16, 1)), hn::ShiftRight<8>(x)));
    };
    const auto rb = by_255(hn::BitCast(d16, hn::And(v, hn::Set(d, 0x00FF00FFu))));
    const auto g = by_255(hn::BitCast(d16, hn::And(hn::ShiftRight<8>(v), hn::Set(d, 0xFFu))));
    return hn::Or(hn::Or(hn::BitCast(d, rb), hn::ShiftLeft<8>(hn::BitCast(d, g))), hn::ShiftLeft<24>(a));
}

// The straight values pixels take (mix()): where `mixes`, w (0..1) of straight `colour` over their straight
// values `under`: over a clear pixel (`clear`) the colour at the coverage's alpha, none of it where that is
// none (`none` set), else the coverage mix (mixed_pixel()); `under` elsewhere. A colour over itself is itself
// (the weights' sum rounds within far less than half a level of one): where every pixel that mixes is clear
// or of the colour drawn over it, only the alpha is worked out.
template <class D>
HWY_INLINE hn::Vec<D> Mixed(D d, hn::Vec<hn::Rebind<float, D>> w, hn::Vec<D> under, hn::Vec<D> colour,
                            hn::Mask<D> mixes, hn::Mask<D> clear, hn::Mask<D>& none) {
    const hn::Rebind<float, D> df;
    const hn::RebindToSigned<D> di;
    const auto one = hn::Set(df, 1.0f), to_8 = hn::Set(df, 255.0f), half = hn::Set(df, 0.5f), of_255 = hn::Set(df, 1.0f / 255);
    const auto bytes = hn::Set(d, 0xFFu), rgb = hn::Set(d, 0xFFFFFFu);
    auto rounded = [&](hn::Vec<decltype(df)> v) { return hn::BitCast(d, hn::ConvertTo(di, hn::Add(v, half))); };
    const auto beneath = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<24>(under))), of_255);
    const auto kept = hn::Mul(beneath, hn::Sub(one, w));  // of the pixel beneath
    const auto a = hn::Add(w, kept);
    const auto a8 = rounded(hn::Mul(hn::Min(a, one), to_8));
    auto channels = hn::And(colour, rgb);
    if (!hn::AllFalse(d, hn::AndNot(hn::Or(clear, hn::Eq(hn::And(under, rgb), channels)), mixes))) {
        const auto by = hn::IfThenElse(hn::Gt(a, hn::Zero(df)), a, one);
        const auto of_colour = hn::Div(w, by), of_under = hn::Div(kept, by);
        auto channel = [&](int shift) {
            auto of = [&](hn::Vec<D> v) { return hn::ConvertTo(df, hn::BitCast(di, hn::And(hn::ShiftRightSame(v, shift), bytes))); };
            return hn::ShiftLeftSame(rounded(hn::Min(hn::Add(hn::Mul(of(colour), of_colour), hn::Mul(of(under), of_under)), to_8)), shift);
        };
        channels = hn::Or(hn::Or(channel(0), channel(8)), channel(16));
    }
    const auto mixed = hn::IfThenElse(hn::Eq(a8, hn::Zero(d)), under, hn::Or(hn::ShiftLeft<24>(a8), channels));
    const auto ac = rounded(hn::Mul(w, to_8));
    none = hn::And(clear, hn::Eq(ac, hn::Zero(d)));
    return hn::IfThenElse(hn::Or(hn::Not(mixes), none), under,
                          hn::IfThenElse(clear, hn::Or(hn::ShiftLeft<24>(ac), hn::And(colour, rgb)), mixed));
}

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace imaging::mixing::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // IMAGING_COVERAGE_MIX_INL_H_
