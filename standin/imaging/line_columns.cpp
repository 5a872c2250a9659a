// A line's whole columns (line_columns.h): the scalar loop (line_columns_scalar.h), and the same written
// once over Highway's vectors for thin lines, compiled for the baseline, SSE4 and AVX2 and picked at run time
// (vector_unit.h).
//
// The vectors take each pixel's coverage from two whole numbers of its column, worked out once: with
// fa = (2^32 + 2^23 - lo) >> 24 and ga = (lo + thick + 2^23) >> 24, pixel v's coverage is
// clamp(min(t, fa + 256 v, ga - 256 v), 0, 256), t = (thick + 2^23) >> 24; the same number, exactly, as the
// scalar loop's rounded share (the floors commute with the min and max, and 256 v moves them by whole units).
// A steep line's column holds at most four pixels one after the other; a shallow line's columns are taken
// four at a time, over the rows their bands cross, the pixels of each row one after the other.
//
// Where the pixels mix (Columns::made), the vectors hold a pixel a 32-bit lane, four pixels one after the
// other (a steep line's column, or a row of a shallow line's four columns) in each 128-bit part. They work out
// both the blend and the coverage mix of every pixel, with the scalar mix's single-precision steps in the same
// order (coverage_mix.h; the file is built with no fused multiply-add), and keep each pixel's own. Pixels whose
// straight value is not the one they hold premultiplied, which the scalar mix makes anew, take the scalar mix.
// Where the straight values are implied (Columns::implied), the pixels lie as for the blend, and the mix is
// worked out in whole numbers (ImpliedPainter).
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/imaging/line_columns.cpp"
#include <hwy/foreach_target.h>  // includes this file once per target
#include <hwy/highway.h>

#include <algorithm>
#include <type_traits>

#include "standin/imaging/coverage_mix-inl.h"
#include "standin/imaging/coverage_mix.h"
#include "standin/imaging/kernels.h"
#include "standin/imaging/line_columns.h"
#include "standin/imaging/line_columns_scalar.h"

HWY_BEFORE_NAMESPACE();
namespace imaging::lines::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// No vectors to speak of: the scalar loop.
void SteepColumns(const Columns& c, int32_t u0, int32_t u1) { scalar::columns<true>(c, u0, u1); }
void ShallowColumns(const Columns& c, int32_t u0, int32_t u1) { scalar::columns<false>(c, u0, u1); }
void SteepMixed(const Columns& c, int32_t u0, int32_t u1) { scalar::mixed_columns<true>(c, u0, u1); }
void ShallowMixed(const Columns& c, int32_t u0, int32_t u1) { scalar::mixed_columns<false>(c, u0, u1); }
void SteepImplied(const Columns& c, int32_t u0, int32_t u1) { scalar::mixed_columns<true>(c, u0, u1); }
void ShallowImplied(const Columns& c, int32_t u0, int32_t u1) { scalar::mixed_columns<false>(c, u0, u1); }
void SteepOwn(const Columns& c, int32_t u0, int32_t u1) { scalar::mixed_columns<true>(c, u0, u1); }
void ShallowOwn(const Columns& c, int32_t u0, int32_t u1) { scalar::mixed_columns<false>(c, u0, u1); }
#else

using scalar::kHalf;
using scalar::kPixel;

// The pixels of a vector (two or four, each as four 16-bit channels) blended by their coverages.
struct Painter {
    using D = hn::CappedTag<uint16_t, 16>;
    static constexpr size_t kPerVector = hn::MaxLanes(D()) / 4;  // pixels a vector holds
    static constexpr int kChunks = int(4 / kPerVector);          // vectors for four pixels
    D d;
    hn::RebindToSigned<D> di;
    hn::Repartition<uint64_t, D> d64;
    hn::Rebind<uint8_t, D> d8;
    hn::Repartition<uint8_t, D> bytes;
    hn::Vec<D> colour, full;
    hn::Vec<decltype(bytes)> alpha;  // the bytes of each pixel's alpha lane, for all four lanes
    hn::Vec<decltype(di)> zero, t;

    Painter(const Columns& c) {
        const uint64_t add = c.blend[256].add;  // the colour itself, spread
        colour = hn::PromoteTo(d, hn::BitCast(d8, hn::Set(hn::Repartition<uint32_t, decltype(d8)>(), uint32_t(add | add >> 24))));
        full = hn::Set(d, 256);
        alpha = hn::BitCast(bytes, hn::OddEven(hn::Set(d64, 0x0F0E0F0E0F0E0F0Eull), hn::Set(d64, 0x0706070607060706ull)));
        zero = hn::Zero(di);
        t = hn::Set(di, int16_t(std::min<int64_t>((c.thick + kHalf) >> 24, 256)));
    }
    // Coverages (clamped to 0..256) from a vector's fa + 256 v and ga - 256 v.
    hn::Vec<decltype(di)> coverage(hn::Vec<decltype(di)> fa, hn::Vec<decltype(di)> ga) const {
        return hn::Max(hn::Min(t, hn::Min(fa, ga)), zero);
    }
    // The same where t is 256 (a band a pixel across or more), from fa and ga themselves (fa of 0..256, ga of 0
    // and more), `at` (256 v) and `least` (256 where v > 0, else 0): pixel 0 takes min(fa, ga), and pixel v > 0
    // ga - 256 v held to 0..256, for fa + 256 v is 256 or more.
    hn::Vec<decltype(di)> coverage(hn::Vec<decltype(di)> fa, hn::Vec<decltype(di)> ga, hn::Vec<D> at, hn::Vec<decltype(di)> least) const {
        return hn::Min(hn::Max(fa, least), hn::BitCast(di, hn::SaturatedSub(hn::BitCast(d, ga), at)));
    }
    // The pixel's 256ths times each lane of its pixel (lane k holds pixel k / 4's), as in the scalar loop.
    hn::Vec<decltype(di)> lane_pixels() const { return hn::ShiftLeft<8>(hn::ShiftRight<2>(hn::Iota(di, 0))); }
    // Each pixel's alpha in its four lanes.
    hn::Vec<D> alpha_of(hn::Vec<D> px) const { return hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(bytes, px), alpha)); }
    // The colour's share at each coverage, and that share `s` (its alpha lane k) over the pixels.
    hn::Vec<D> share(hn::Vec<decltype(di)> cov) const { return hn::ShiftRight<8>(hn::Mul(colour, hn::BitCast(d, cov))); }
    hn::Vec<D> over(hn::Vec<D> px, hn::Vec<D> s, hn::Vec<D> k) const { return hn::Add(s, hn::ShiftRight<8>(hn::Mul(px, hn::Sub(full, k)))); }
    hn::Vec<D> blended(hn::Vec<D> px, hn::Vec<decltype(di)> cov) const {
        const auto s = share(cov);
        return over(px, s, alpha_of(s));
    }
    HWY_INLINE void paint(uint32_t* at, hn::Vec<decltype(di)> cov) const {
        uint8_t* p = reinterpret_cast<uint8_t*>(at);
        const auto px = hn::PromoteTo(d, hn::LoadU(d8, p));
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, blended(px, cov))), d8, p);
    }
};

// Painter where the pixels' straight values are implied (Columns::implied), every soft pixel the colour
// premultiplied at its alpha: a pixel that is not opaque becomes the colour again at the mix's alpha,
// k + a (255 - k) / 255 rounded for the colour's k of 255 at the coverage over alpha a (the same number as
// mixing::mixed_over_itself()'s k + a - ka / 255 rounded), which is the single-precision mix's alpha
// exactly; at a coverage of 0 that is the pixel itself, and where the colour is whole the colour, as the
// blend gives them. Opaque pixels are blended.
struct ImpliedPainter : Painter {
    hn::Vec<decltype(di)> factors;  // the straight colour's rounding factors, 255's in its alpha lane
    hn::Vec<D> opaque, half, by_255;

    ImpliedPainter(const Columns& cols) : Painter(cols) {
        factors = hn::BitCast(di, hn::Set(d64, scalar::rounding_factors(cols.straight | 0xFF000000u)));
        opaque = hn::Set(d, 255), half = hn::Set(d, 128), by_255 = hn::Set(d, 257);
    }
    // The colour premultiplied at the mix's alpha over pixels of alpha `pa` at a share of the colour's alpha
    // of `k`, as mixing::premultiplied() makes it, (c a + 127) / 255, by each channel's rounding factor (the
    // alpha lane gives the alpha itself). The alpha, k + ((255 - k) pa + 127) / 255, divides by 255 as
    // (x + 128) 257 >> 16 (scalar::divides_by_255()).
    hn::Vec<D> mixed(hn::Vec<D> k, hn::Vec<D> pa) const {
        const auto a = hn::Add(k, hn::MulHigh(hn::Add(hn::Mul(hn::Sub(opaque, k), pa), half), by_255));
        return hn::BitCast(d, hn::MulFixedPoint15(hn::BitCast(di, a), factors));
    }
    // The blend and the mix, both worked out for every lane (which a vector needs varies too much to guess),
    // and each pixel's own kept.
    hn::Vec<D> painted(hn::Vec<D> px, hn::Vec<decltype(di)> cov) const {
        // the blend, whose colour's share's alpha lane is k
        const auto s = share(cov), k = alpha_of(s), pa = alpha_of(px);
        return hn::IfThenElse(hn::Eq(pa, opaque), over(px, s, k), mixed(k, pa));
    }
    HWY_INLINE void paint(uint32_t* at, hn::Vec<decltype(di)> cov) const {
        uint8_t* p = reinterpret_cast<uint8_t*>(at);
        const auto px = hn::PromoteTo(d, hn::LoadU(d8, p));
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, painted(px, cov))), d8, p);
    }
};

// ImpliedPainter where the colour's blend gives an opaque pixel of its own colour again (Columns::keeps_own),
// as the mix does (at an alpha of 255): a vector whose opaque pixels are all that pixel takes the mix alone.
// One holding an opaque pixel of another colour is painted as ImpliedPainter paints it.
struct OwnPainter : ImpliedPainter {
    hn::Repartition<int32_t, decltype(d8)> d32;
    hn::Vec<decltype(d8)> own;  // the colour's opaque pixel, a pixel a 32-bit lane
    hn::Vec<D> alpha_high;      // the colour's alpha, 256 times

    OwnPainter(const Columns& cols) : ImpliedPainter(cols) {
        own = hn::BitCast(d8, hn::Set(hn::Repartition<uint32_t, decltype(d8)>(), cols.straight | 0xFF000000u));
        alpha_high = hn::Set(d, uint16_t(scalar::colour_alpha(cols) << 8));
    }
    HWY_INLINE void paint(uint32_t* at, hn::Vec<decltype(di)> cov) const {
        uint8_t* p = reinterpret_cast<uint8_t*>(at);
        const auto raw = hn::LoadU(d8, p);
        const auto px = hn::PromoteTo(d, raw);
        // else the mix alone, at the colour's share's alpha, (alpha cov) >> 8, as the blend makes it
        const auto out = HWY_UNLIKELY(other_opaque(raw)) ? painted(px, cov)
                                                         : mixed(hn::MulHigh(hn::BitCast(d, cov), alpha_high), alpha_of(px));
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, out)), d8, p);
    }
    // Whether a vector holds an opaque pixel of another colour: a pixel whose bytes are all alike those of
    // the colour's opaque pixel (-1), or whose alpha is unlike it (a pixel that is not opaque, 0 in its high
    // byte), is not one. On x86 one test of the bytes alike against their alphas spread over their pixels
    // (the bytes beyond a half vector's load are 0, whose alpha is unlike).
    HWY_INLINE bool other_opaque(hn::Vec<decltype(d8)> raw) const {
        const auto alike = hn::BitCast(d32, hn::VecFromMask(d8, hn::Eq(raw, own)));
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
        return !_mm_testc_si128(alike.raw, hn::ShiftRight<24>(alike).raw);
#else
        return !hn::AllFalse(d32, hn::Lt(alike, hn::Set(d32, -1)));
#endif
    }
};

template <bool kSteep>
void scalar_mixed(const Columns& c, int64_t lo, int32_t u0, int32_t u1) {
    Columns part = c;
    part.lo = lo;
    scalar::mixed_columns<kSteep>(part, u0, u1);
}
// The columns [u0, u1) of the scalar loop, its band starting `lo` at u0: blended, or mixed where the straight
// values are implied.
template <bool kSteep>
void scalar_columns(const Columns& c, int64_t lo, int32_t u0, int32_t u1) {
    if (u0 >= u1) return;
    if (c.implied) return scalar_mixed<kSteep>(c, lo, u0, u1);
    Columns part = c;
    part.lo = lo;
    scalar::columns<kSteep>(part, u0, u1);
}

// A steep line's columns: a row each, its pixels across from v0 = lo >> 32 one after the other. The columns
// whose four pixels from v0 would pass the row's end (at one end of the run, as v0 moves one way) take the
// scalar loop.
template <class P>
void SteepPainted(const Columns& c, int32_t u0, int32_t u1) {
    const P pt(c);
    constexpr size_t n = Painter::kPerVector;
    hn::Vec<decltype(pt.di)> at[Painter::kChunks];  // 256 v of each lane, v counted from v0
    for (int k = 0; k < Painter::kChunks; ++k) at[k] = hn::Add(pt.lane_pixels(), hn::Set(pt.di, int16_t(256 * n * k)));
    uint32_t* const px = c.px;
    const size_t stride = c.stride;
    const int64_t thick = c.thick + kHalf, slope = c.slope;
    auto lo_at = [&](int32_t u) { return c.lo + slope * (u - u0); };
    int32_t a, b;
    scalar::quads_inside(c, u0, u1, a, b);
    scalar_columns<true>(c, c.lo, u0, a);
    // The pixels a few columns on are asked for early: each column lies a row further on.
    constexpr int32_t kAhead = 24;
    const int64_t ahead = slope * kAhead;
    int64_t lo = lo_at(a);
    uint32_t* row = px + size_t(a) * stride;
    hn::Vec<decltype(pt.di)> least[Painter::kChunks];
    for (int k = 0; k < Painter::kChunks; ++k) least[k] = hn::Min(at[k], hn::Set(pt.di, 256));
    // The pixel kAhead columns on lies kAhead rows and (kAhead slope) >> 32 pixels from a column's own, or a
    // pixel more: asked for from there.
    const ptrdiff_t ahead_at = ptrdiff_t(kAhead) * ptrdiff_t(stride) + ptrdiff_t(ahead >> 32);
    auto column = [&](auto whole, auto fetch) {
        const int64_t f = int64_t(uint32_t(lo));  // lo less its whole pixels, v0 = lo >> 32
        const auto fa = hn::Set(pt.di, int16_t((kPixel + kHalf - f) >> 24)), ga = hn::Set(pt.di, int16_t((f + thick) >> 24));
        uint32_t* p = row + size_t(lo >> 32);
        if constexpr (decltype(fetch)::value) __builtin_prefetch(p + ahead_at, 1);
        for (int k = 0; k < Painter::kChunks; ++k) {
            if constexpr (decltype(whole)::value) pt.paint(p + n * size_t(k), pt.coverage(fa, ga, hn::BitCast(pt.d, at[k]), least[k]));
            else pt.paint(p + n * size_t(k), pt.coverage(hn::Add(fa, at[k]), hn::Sub(ga, at[k])));
        }
        lo += slope, row += stride;
    };
    // the first columns' pixels, which no column before them asks for, at once
    for (int32_t j = 0, first = std::min(kAhead, b - a); j < first; ++j)
        __builtin_prefetch(row + size_t(j) * stride + size_t((lo + j * slope) >> 32), 1);
    auto columns = [&](auto whole) {
        uint32_t* const end = row + size_t(b - a) * stride;
        uint32_t* const fetched = b - a > kAhead ? end - size_t(kAhead) * stride : row;  // from there, none to ask for
        while (row != fetched) column(whole, std::true_type());
        while (row != end) column(whole, std::false_type());
    };
    // a band a pixel across or more (every line a pixel wide or more) takes the shorter coverage
    if (thick >> 24 >= 256) columns(std::true_type());
    else columns(std::false_type());
    scalar_columns<true>(c, lo, b, u1);
}

// A shallow line's columns, four at a time: the rows from the least v0 of the four to their greatest v1,
// each row's four pixels blended together (those the band misses by coverages of 0, which keep them). Each
// lane's fa and ga come from its band's start less the first row's, from 0 to under four pixels: 2^40 added
// keeps the difference in fa positive and leaves its low 16 bits as they are.
template <class P>
void ShallowPainted(const Columns& c, int32_t u0, int32_t u1) {
    const P pt(c);
    constexpr size_t n = Painter::kPerVector;
    const auto d64 = pt.d64;
    uint32_t* const px = c.px;
    const size_t stride = c.stride;
    const int64_t thick = c.thick, slope = c.slope;
    // the least and greatest band start of four columns, from the first's
    const int64_t least = slope >= 0 ? 0 : 3 * slope, most = slope >= 0 ? 3 * slope : 0;
    const auto row_step = hn::Set(pt.di, 256);
    const bool whole = (thick + kHalf) >> 24 >= 256;  // a band a pixel across or more
    const auto group_step = hn::Set(d64, uint64_t(4 * slope));
    const auto fa_top = hn::Set(d64, uint64_t(kPixel + kHalf + (int64_t(1) << 40))), ga_add = hn::Set(d64, uint64_t(thick + kHalf));
    // bytes 0 and 1 of each 64-bit lane into all four 16-bit lanes of it
    const auto spread16 = hn::BitCast(pt.bytes, hn::OddEven(hn::Set(d64, 0x0908090809080908ull), hn::Set(d64, 0x0100010001000100ull)));
    hn::Vec<decltype(d64)> lanes[Painter::kChunks];  // each column's band start
    uint64_t starts[4];
    for (int j = 0; j < 4; ++j) starts[j] = uint64_t(c.lo + j * slope);
    for (int k = 0; k < Painter::kChunks; ++k) lanes[k] = hn::LoadU(d64, starts + n * size_t(k));
    int64_t lo = c.lo;
    int32_t u = u0;
    // The columns from u, four (or the `cols` left at the end, the others' pixels taking coverages of 0,
    // whose g is 0: they keep their values).
    auto group = [&](auto tail, int32_t cols) {
        const int64_t lo_least = tail ? (slope >= 0 ? 0 : (cols - 1) * slope) : least;
        const int64_t lo_most = tail ? (slope >= 0 ? (cols - 1) * slope : 0) : most;
        const int32_t r0 = int32_t((lo + lo_least) >> 32), r1 = int32_t((lo + lo_most + thick) >> 32);
        const auto base = hn::Set(d64, uint64_t(r0) << 32);
        hn::Vec<decltype(pt.di)> f[Painter::kChunks], g[Painter::kChunks];
        for (int k = 0; k < Painter::kChunks; ++k) {
            const auto l = hn::Sub(lanes[k], base);
            f[k] = hn::BitCast(pt.di, hn::TableLookupBytes(hn::BitCast(pt.bytes, hn::ShiftRight<24>(hn::Sub(fa_top, l))), spread16));
            g[k] = hn::BitCast(pt.di, hn::TableLookupBytes(hn::BitCast(pt.bytes, hn::ShiftRight<24>(hn::Add(l, ga_add))), spread16));
            if constexpr (decltype(tail)::value) {
                const auto pixel = hn::Add(hn::ShiftRight<2>(hn::Iota(pt.di, 0)), hn::Set(pt.di, int16_t(n * size_t(k))));
                g[k] = hn::IfThenElseZero(hn::Lt(pixel, hn::Set(pt.di, int16_t(cols))), g[k]);
            }
            lanes[k] = hn::Add(lanes[k], group_step);
        }
        uint32_t* row = px + size_t(r0) * stride + size_t(u);
        uint32_t* const end = row + size_t(r1 - r0 + 1) * stride;
        if (whole) {
            // a band a pixel across or more: the coverage min(256 - h, g) held to 0, where h = 256 - fa and g
            // fall by 256 a row, each held to 0 as it falls (a pixel above the band or below it takes none)
            hn::Vec<decltype(pt.d)> h[Painter::kChunks], gu[Painter::kChunks];
            for (int k = 0; k < Painter::kChunks; ++k) h[k] = hn::BitCast(pt.d, hn::Sub(row_step, f[k])), gu[k] = hn::BitCast(pt.d, g[k]);
            for (; row != end; row += stride) {
                for (int k = 0; k < Painter::kChunks; ++k) {
                    pt.paint(row + n * size_t(k), hn::BitCast(pt.di, hn::Min(hn::SaturatedSub(pt.full, h[k]), gu[k])));
                    h[k] = hn::SaturatedSub(h[k], pt.full), gu[k] = hn::SaturatedSub(gu[k], pt.full);
                }
            }
            return;
        }
        for (; row != end; row += stride) {
            for (int k = 0; k < Painter::kChunks; ++k) {
                pt.paint(row + n * size_t(k), pt.coverage(f[k], g[k]));
                f[k] = hn::Add(f[k], row_step), g[k] = hn::Sub(g[k], row_step);
            }
        }
    };
    scalar::fetch_first(c, u0, u1);
    for (; u + 4 <= u1; u += 4, lo += 4 * slope) {
        scalar::fetch_ahead(c, u, u0, u1, lo);
        group(std::false_type(), 4);
    }
    // The last columns, short of four, take the same loop where the four pixels lie within the row.
    if (u < u1 && size_t(u) + 4 <= stride) return group(std::true_type(), u1 - u);
    scalar_columns<false>(c, lo, u, u1);
}

void SteepColumns(const Columns& c, int32_t u0, int32_t u1) { SteepPainted<Painter>(c, u0, u1); }
void ShallowColumns(const Columns& c, int32_t u0, int32_t u1) { ShallowPainted<Painter>(c, u0, u1); }
void SteepImplied(const Columns& c, int32_t u0, int32_t u1) { SteepPainted<ImpliedPainter>(c, u0, u1); }
void ShallowImplied(const Columns& c, int32_t u0, int32_t u1) { ShallowPainted<ImpliedPainter>(c, u0, u1); }
void SteepOwn(const Columns& c, int32_t u0, int32_t u1) { SteepPainted<OwnPainter>(c, u0, u1); }
void ShallowOwn(const Columns& c, int32_t u0, int32_t u1) { ShallowPainted<OwnPainter>(c, u0, u1); }

// ---- where the pixels mix ----

// Runs of four pixels one after the other ("quads"), two to a vector on AVX2 and one on SSE4, a pixel a
// 32-bit lane: blended, or mixed where they mix (scalar::mixed).
struct Mixer {
    using D = hn::CappedTag<uint32_t, 8>;
    static constexpr size_t kQuads = hn::MaxLanes(D()) / 4;
    D d;
    hn::RebindToSigned<D> di;
    hn::Repartition<uint16_t, D> d16;
    hn::Rebind<float, D> df;
    hn::CappedTag<uint32_t, 4> dq;  // a quad
    const Columns& c;
    hn::Vec<decltype(d16)> colour_rb, colour_ag;  // the colour premultiplied, its channels apart in 16-bit lanes
    hn::Vec<D> straight;                          // and straight
    hn::Vec<decltype(di)> alpha, whole, t;

    Mixer(const Columns& cols) : c(cols) {
        const uint32_t colour = packed(c.blend[256].add);
        colour_rb = hn::BitCast(d16, hn::Set(d, colour & 0x00FF00FFu));
        colour_ag = hn::BitCast(d16, hn::Set(d, colour >> 8 & 0x00FF00FFu));
        straight = hn::Set(d, c.straight);
        alpha = hn::Set(di, int32_t(scalar::colour_alpha(c)));
        whole = hn::Set(di, int32_t(mixing::whole_coverage(scalar::colour_alpha(c))));
        t = hn::Set(di, int32_t(std::min<int64_t>((c.thick + kHalf) >> 24, 256)));
    }
    // Each quad's value in its four lanes.
    template <size_t Q = kQuads>
    hn::Vec<decltype(di)> per_quad(const int32_t (&v)[Q]) const {
        if constexpr (Q == 1) return hn::Set(di, v[0]);
        else {
            const hn::Half<decltype(di)> dh;
            return hn::Combine(di, hn::Set(dh, v[1]), hn::Set(dh, v[0]));
        }
    }
    // 256 times the lane's place in its quad.
    hn::Vec<decltype(di)> places() const { return hn::ShiftLeft<8>(hn::And(hn::Iota(di, 0), hn::Set(di, 3))); }
    // Coverages (0..256) from a vector's fa + 256 v and ga - 256 v.
    hn::Vec<decltype(di)> coverage(hn::Vec<decltype(di)> fa, hn::Vec<decltype(di)> ga) const {
        return hn::Max(hn::Min(t, hn::Min(fa, ga)), hn::Zero(di));
    }
    template <size_t Q = kQuads>
    hn::Vec<D> load(uint32_t* const (&at)[Q]) const {
        if constexpr (Q == 1) return hn::LoadU(d, at[0]);
        else return hn::Combine(d, hn::LoadU(dq, at[1]), hn::LoadU(dq, at[0]));
    }
    // The last quad is stored first: a quad standing in for none is the first again, kept as it was.
    template <class V, size_t Q = kQuads>
    void store(V v, uint32_t* const (&at)[Q]) const {
        if constexpr (Q == 1) hn::StoreU(v, d, at[0]);
        else hn::StoreU(hn::UpperHalf(dq, v), dq, at[1]), hn::StoreU(hn::LowerHalf(dq, v), dq, at[0]);
    }
    hn::Vec<D> premultiplied(hn::Vec<D> v) const { return mixing::HWY_NAMESPACE::Premultiplied(d, v); }
    // The premultiplied blend (scalar::columns) of the colour at `cov` over `px`.
    hn::Vec<D> blended(hn::Vec<D> px, hn::Vec<decltype(di)> cov) const {
        const auto c32 = hn::BitCast(d, cov);
        const auto cov2 = hn::BitCast(d16, hn::Or(c32, hn::ShiftLeft<16>(c32)));
        const auto s_rb = hn::ShiftRight<8>(hn::Mul(colour_rb, cov2)), s_ag = hn::ShiftRight<8>(hn::Mul(colour_ag, cov2));
        const auto keep = hn::Sub(hn::Set(d, 256), hn::ShiftRight<16>(hn::BitCast(d, s_ag)));
        const auto keep2 = hn::BitCast(d16, hn::Or(keep, hn::ShiftLeft<16>(keep)));
        const auto rb = hn::Add(s_rb, hn::ShiftRight<8>(hn::Mul(hn::BitCast(d16, hn::And(px, hn::Set(d, 0x00FF00FFu))), keep2)));
        const auto ag = hn::Add(s_ag, hn::ShiftRight<8>(hn::Mul(hn::BitCast(d16, hn::And(hn::ShiftRight<8>(px), hn::Set(d, 0x00FF00FFu))), keep2)));
        return hn::Or(hn::BitCast(d, rb), hn::ShiftLeft<8>(hn::BitCast(d, ag)));
    }
    HWY_INLINE void mix(uint32_t* const (&at)[kQuads], hn::Vec<decltype(di)> cov) const {
        uint32_t* made[kQuads];
        for (size_t q = 0; q < kQuads; ++q) made[q] = c.made + (at[q] - c.px);
        const auto px = load(at);
        const auto pa = hn::BitCast(di, hn::ShiftRight<24>(px));
        const auto mixes = hn::And(hn::Ne(pa, hn::Set(di, 255)), hn::And(hn::Lt(cov, whole), hn::Ne(cov, hn::Zero(di))));
        const auto over = blended(px, cov);
        if (hn::AllFalse(di, mixes)) return store(over, at);
        const auto under = load(made);
        const auto clear = hn::Eq(pa, hn::Zero(di));
        // a pixel that mixes over a straight value it is not premultiplied: the scalar mix, for them all
        const auto valid = hn::RebindMask(di, hn::Eq(premultiplied(under), px));
        if (!hn::AllFalse(di, hn::AndNot(clear, hn::AndNot(valid, mixes)))) {
            alignas(32) int32_t covs[hn::MaxLanes(di)];
            hn::Store(cov, di, covs);
            for (size_t q = 0; q < kQuads; ++q)
                for (size_t j = 0; j < 4; ++j) scalar::mixed(c, at[q] + j, uint32_t(covs[4 * q + j]));
            return;
        }
        const auto w = hn::Mul(hn::ConvertTo(df, hn::ShiftRight<8>(hn::Mul(alpha, cov))), hn::Set(df, 1.0f / 255));
        const auto mixed = hn::RebindMask(d, mixes);
        hn::Mask<D> none;
        const auto out = mixing::HWY_NAMESPACE::Mixed(d, w, under, straight, mixed, hn::RebindMask(d, clear), none);
        const auto out_px = hn::IfThenElse(mixed, hn::IfThenElse(none, px, premultiplied(out)), over);
        store(out, made);
        store(out_px, at);
    }
};

// A steep line's columns where the pixels mix: a quad a column, from v0 = lo >> 32, as SteepColumns.
void SteepMixed(const Columns& c, int32_t u0, int32_t u1) {
    const Mixer mx(c);
    constexpr size_t kQuads = Mixer::kQuads;
    const size_t stride = c.stride;
    const int64_t thick = c.thick + kHalf, slope = c.slope;
    auto lo_at = [&](int32_t u) { return c.lo + slope * (u - u0); };
    int32_t a, b;
    scalar::quads_inside(c, u0, u1, a, b);
    if (a > u0) scalar_mixed<true>(c, c.lo, u0, a);
    constexpr int32_t kAhead = 12;
    const auto places = mx.places();
    uint32_t* at[kQuads];
    int32_t fa[kQuads], ga[kQuads];
    size_t held = 0;
    for (int32_t u = a; u < b; ++u) {
        const int64_t lo = lo_at(u);
        if (u + kAhead < b) {
            const size_t next = size_t(u + kAhead) * stride + size_t(lo_at(u + kAhead) >> 32);
            __builtin_prefetch(c.px + next, 1);
            if (c.made != nullptr) __builtin_prefetch(c.made + next, 1);
        }
        const int64_t f = int64_t(uint32_t(lo));  // lo less its whole pixels
        at[held] = c.px + size_t(u) * stride + size_t(lo >> 32);
        fa[held] = int32_t((kPixel + kHalf - f) >> 24), ga[held] = int32_t((f + thick) >> 24);
        if (++held == kQuads) {
            mx.mix(at, mx.coverage(hn::Add(mx.per_quad(fa), places), hn::Sub(mx.per_quad(ga), places)));
            held = 0;
        }
    }
    if (held != 0) {  // the quads missing stand in as the first, covered by none
        for (size_t q = held; q < kQuads; ++q) at[q] = at[0], fa[q] = 0, ga[q] = 0;
        mx.mix(at, mx.coverage(hn::Add(mx.per_quad(fa), places), hn::Sub(mx.per_quad(ga), places)));
    }
    if (b < u1) scalar_mixed<true>(c, lo_at(b), b, u1);
}

// A shallow line's columns where the pixels mix, four at a time as ShallowColumns: the rows from the least
// v0 of the four to their greatest v1, a quad a row.
void ShallowMixed(const Columns& c, int32_t u0, int32_t u1) {
    const Mixer mx(c);
    constexpr size_t kQuads = Mixer::kQuads;
    const size_t stride = c.stride;
    const int64_t thick = c.thick, slope = c.slope;
    const int64_t least = slope >= 0 ? 0 : 3 * slope, most = slope >= 0 ? 3 * slope : 0;
    // each lane's column's fa and ga, from its band's start less the first row's (0 to under four pixels)
    alignas(32) int32_t fa[hn::MaxLanes(mx.di)], ga[hn::MaxLanes(mx.di)];
    int64_t lo = c.lo;
    int32_t u = u0;
    scalar::fetch_first(c, u0, u1);
    for (; u + 4 <= u1; u += 4, lo += 4 * slope) {
        scalar::fetch_ahead(c, u, u0, u1, lo);
        const int32_t r0 = int32_t((lo + least) >> 32), r1 = int32_t((lo + most + thick) >> 32);
        for (size_t k = 0; k < hn::MaxLanes(mx.di); ++k) {
            const int64_t l = lo + int64_t(k & 3) * slope - (int64_t(r0) << 32);
            const int32_t row = int32_t(k >> 2);  // the vector's quads are rows one after another
            fa[k] = int32_t((kPixel + kHalf - l) >> 24) + 256 * row, ga[k] = int32_t((l + thick + kHalf) >> 24) - 256 * row;
        }
        auto f = hn::Load(mx.di, fa), g = hn::Load(mx.di, ga);
        const auto step = hn::Set(mx.di, int32_t(256 * kQuads));
        uint32_t* at[kQuads];
        for (int32_t r = r0; r <= r1; r += int32_t(kQuads)) {
            for (size_t q = 0; q < kQuads; ++q) at[q] = c.px + size_t(r + int32_t(q) <= r1 ? r + int32_t(q) : r) * stride + size_t(u);
            auto cov = mx.coverage(f, g);
            if (kQuads > 1) {  // a row past the last stands in as the first, covered by none
                if (r + 1 > r1) cov = hn::IfThenElseZero(hn::Lt(hn::And(hn::Iota(mx.di, 0), hn::Set(mx.di, 4)), hn::Set(mx.di, 4)), cov);
            }
            mx.mix(at, cov);
            f = hn::Add(f, step), g = hn::Sub(g, step);
        }
    }
    if (u < u1) scalar_mixed<false>(c, lo, u, u1);
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace imaging::lines::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/vector_unit.h"

namespace imaging::lines {

namespace {

#if HWY_TARGETS & HWY_AVX2
#define LINES_AVX2(F) &N_AVX2::F
#else
#define LINES_AVX2(F) nullptr
#endif
#if HWY_TARGETS & HWY_SSE4
#define LINES_SSE4(F) &N_SSE4::F
#else
#define LINES_SSE4(F) nullptr
#endif
using Kernel = void (*)(const Columns&, int32_t, int32_t);
const Kernel kSteep = pick_unit<Kernel>(LINES_AVX2(SteepColumns), LINES_SSE4(SteepColumns), &HWY_STATIC_DISPATCH(SteepColumns));
const Kernel kShallow = pick_unit<Kernel>(LINES_AVX2(ShallowColumns), LINES_SSE4(ShallowColumns), &HWY_STATIC_DISPATCH(ShallowColumns));
const Kernel kSteepMixed = pick_unit<Kernel>(LINES_AVX2(SteepMixed), LINES_SSE4(SteepMixed), &HWY_STATIC_DISPATCH(SteepMixed));
const Kernel kShallowMixed = pick_unit<Kernel>(LINES_AVX2(ShallowMixed), LINES_SSE4(ShallowMixed), &HWY_STATIC_DISPATCH(ShallowMixed));
const Kernel kSteepImplied = pick_unit<Kernel>(LINES_AVX2(SteepImplied), LINES_SSE4(SteepImplied), &HWY_STATIC_DISPATCH(SteepImplied));
const Kernel kShallowImplied =
    pick_unit<Kernel>(LINES_AVX2(ShallowImplied), LINES_SSE4(ShallowImplied), &HWY_STATIC_DISPATCH(ShallowImplied));
const Kernel kSteepOwn = pick_unit<Kernel>(LINES_AVX2(SteepOwn), LINES_SSE4(SteepOwn), &HWY_STATIC_DISPATCH(SteepOwn));
const Kernel kShallowOwn = pick_unit<Kernel>(LINES_AVX2(ShallowOwn), LINES_SSE4(ShallowOwn), &HWY_STATIC_DISPATCH(ShallowOwn));

}  // namespace

void whole_columns(const Columns& c, bool steep, int32_t u0, int32_t u1) {
    // The vectors take at most four pixels a column: a band under three pixels across.
    if (kernels::vectors_on() && c.thick < 3 * scalar::kPixel) {
        if (c.implied && c.keeps_own) return (steep ? kSteepOwn : kShallowOwn)(c, u0, u1);
        if (c.implied) return (steep ? kSteepImplied : kShallowImplied)(c, u0, u1);
        return (c.made != nullptr ? (steep ? kSteepMixed : kShallowMixed) : (steep ? kSteep : kShallow))(c, u0, u1);
    }
    scalar_whole_columns(c, steep, u0, u1);
}

bool keeps_own(const CoverBlend* blend, uint32_t straight) {
    const uint32_t own = straight | 0xFF000000u;
    for (uint32_t cov = 0; cov <= 256; ++cov)
        if (blended(own, blend[cov]) != own) return false;
    return true;
}

void scalar_whole_columns(const Columns& c, bool steep, int32_t u0, int32_t u1) {
    if (c.made != nullptr || c.implied) return steep ? scalar::mixed_columns<true>(c, u0, u1) : scalar::mixed_columns<false>(c, u0, u1);
    steep ? scalar::columns<true>(c, u0, u1) : scalar::columns<false>(c, u0, u1);
}

}  // namespace imaging::lines

#endif  // HWY_ONCE
