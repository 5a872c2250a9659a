// A line's whole columns (line_columns.h): the scalar loop, and the same written once over Highway's vectors
// for thin lines, compiled for the baseline, SSE4 and AVX2 and picked at run time (vector_unit.h).
//
// The vectors take each pixel's coverage from two whole numbers of its column, worked out once: with
// fa = (2^32 + 2^23 - lo) >> 24 and ga = (lo + thick + 2^23) >> 24, pixel v's coverage is
// clamp(min(t, fa + 256 v, ga - 256 v), 0, 256), t = (thick + 2^23) >> 24; the same number, exactly, as the
// scalar loop's rounded share (the floors commute with the min and max, and 256 v moves them by whole units).
// A steep line's column holds at most four pixels one after the other; a shallow line's columns are taken
// four at a time, over the rows their bands cross, the pixels of each row one after the other.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/imaging/line_columns.cpp"
#include <hwy/foreach_target.h>  // includes this file once per target
#include <hwy/highway.h>

#include <algorithm>

#include "standin/imaging/kernels.h"
#include "standin/imaging/line_columns.h"

// ---- the scalar loop (once, whatever the target) ----
#ifndef IMAGING_LINE_COLUMNS_SCALAR
#define IMAGING_LINE_COLUMNS_SCALAR
namespace imaging::lines::scalar {

constexpr int64_t kPixel = int64_t(1) << 32, kHalf = int64_t(1) << 23;

template <bool kSteep>
void columns(const Columns& c, int32_t u0, int32_t u1) {
    const CoverBlend* blend = c.blend;
    const size_t step_u = kSteep ? c.stride : 1, step_v = kSteep ? 1 : c.stride;
    const int64_t thick = c.thick, slope = c.slope;
    int64_t lo = c.lo;
    // The pixels a few columns on are asked for early: a steep line's columns lie a row apart each, and
    // reading them one after another would wait on memory for every one.
    constexpr int32_t kAhead = 12;
    const int64_t ahead = slope * kAhead;
    for (int32_t u = u0; u < u1; ++u, lo += slope) {
        if (u + kAhead < u1) __builtin_prefetch(c.px + size_t(u + kAhead) * step_u + size_t((lo + ahead) >> 32) * step_v, 1);
        const int64_t hi = lo + thick;
        const int32_t v0 = int32_t(lo >> 32), v1 = int32_t(hi >> 32);
        uint32_t* p = c.px + size_t(u) * step_u + size_t(v0) * step_v;
        if (v0 == v1) {
            *p = blended(*p, blend[(thick + kHalf) >> 24]);
            continue;
        }
        uint32_t* q = p + size_t(v1 - v0) * step_v;
        const uint32_t a = *p, b = *q;  // both read before either is written
        *p = blended(a, blend[(int64_t(v0 + 1) * kPixel - lo + kHalf) >> 24]);
        for (uint32_t* m = p + step_v; m != q; m += step_v) *m = blended(*m, blend[256]);
        *q = blended(b, blend[(hi - int64_t(v1) * kPixel + kHalf) >> 24]);
    }
}

}  // namespace imaging::lines::scalar
#endif

HWY_BEFORE_NAMESPACE();
namespace imaging::lines::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// No vectors to speak of: the scalar loop.
void SteepColumns(const Columns& c, int32_t u0, int32_t u1) { scalar::columns<true>(c, u0, u1); }
void ShallowColumns(const Columns& c, int32_t u0, int32_t u1) { scalar::columns<false>(c, u0, u1); }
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
    // The pixel's 256ths times each lane of its pixel (lane k holds pixel k / 4's), as in the scalar loop.
    hn::Vec<decltype(di)> lane_pixels() const { return hn::ShiftLeft<8>(hn::ShiftRight<2>(hn::Iota(di, 0))); }
    void blend(uint32_t* at, hn::Vec<decltype(di)> cov) const {
        uint8_t* p = reinterpret_cast<uint8_t*>(at);
        const auto px = hn::PromoteTo(d, hn::LoadU(d8, p));
        const auto s = hn::ShiftRight<8>(hn::Mul(colour, hn::BitCast(d, cov)));
        const auto keep = hn::Sub(full, hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(bytes, s), alpha)));
        const auto out = hn::Add(s, hn::ShiftRight<8>(hn::Mul(px, keep)));
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, out)), d8, p);
    }
};

// The columns [u0, u1) of the scalar loop, its band starting `lo` at u0.
template <bool kSteep>
void scalar_columns(const Columns& c, int64_t lo, int32_t u0, int32_t u1) {
    if (u0 >= u1) return;
    Columns part = c;
    part.lo = lo;
    scalar::columns<kSteep>(part, u0, u1);
}

// A steep line's columns: a row each, its pixels across from v0 = lo >> 32 one after the other. The columns
// whose four pixels from v0 would pass the row's end (at one end of the run, as v0 moves one way) take the
// scalar loop.
void SteepColumns(const Columns& c, int32_t u0, int32_t u1) {
    const Painter pt(c);
    constexpr size_t n = Painter::kPerVector;
    hn::Vec<decltype(pt.di)> at[Painter::kChunks];  // 256 v of each lane, v counted from v0
    for (int k = 0; k < Painter::kChunks; ++k) at[k] = hn::Add(pt.lane_pixels(), hn::Set(pt.di, int16_t(256 * n * k)));
    uint32_t* const px = c.px;
    const size_t stride = c.stride;
    const int64_t thick = c.thick + kHalf, slope = c.slope, limit = int64_t(c.across - 3) << 32;
    auto lo_at = [&](int32_t u) { return c.lo + slope * (u - u0); };
    int32_t a = u0, b = u1;
    while (a < b && lo_at(a) >= limit) ++a;
    while (b > a && lo_at(b - 1) >= limit) --b;
    scalar_columns<true>(c, c.lo, u0, a);
    // The pixels a few columns on are asked for early: each column lies a row further on.
    constexpr int32_t kAhead = 12;
    const int64_t ahead = slope * kAhead;
    int64_t lo = lo_at(a);
    uint32_t* row = px + size_t(a) * stride;
    auto column = [&](int32_t) {
        const int64_t f = int64_t(uint32_t(lo));  // lo less its whole pixels, v0 = lo >> 32
        const auto fa = hn::Set(pt.di, int16_t((kPixel + kHalf - f) >> 24)), ga = hn::Set(pt.di, int16_t((f + thick) >> 24));
        uint32_t* p = row + size_t(lo >> 32);
        for (int k = 0; k < Painter::kChunks; ++k) pt.blend(p + n * size_t(k), pt.coverage(hn::Add(fa, at[k]), hn::Sub(ga, at[k])));
        lo += slope, row += stride;
    };
    int32_t u = a;
    for (; u + kAhead < b; ++u) {
        __builtin_prefetch(row + kAhead * stride + size_t((lo + ahead) >> 32), 1);
        column(u);
    }
    for (; u < b; ++u) column(u);
    scalar_columns<true>(c, lo, b, u1);
}

// A shallow line's columns, four at a time: the rows from the least v0 of the four to their greatest v1,
// each row's four pixels blended together (those the band misses by coverages of 0, which keep them). Each
// lane's fa and ga come from its band's start less the first row's, from 0 to under four pixels: 2^40 added
// keeps the difference in fa positive and leaves its low 16 bits as they are.
void ShallowColumns(const Columns& c, int32_t u0, int32_t u1) {
    const Painter pt(c);
    constexpr size_t n = Painter::kPerVector;
    const auto d64 = pt.d64;
    uint32_t* const px = c.px;
    const size_t stride = c.stride;
    const int64_t thick = c.thick, slope = c.slope;
    // the least and greatest band start of four columns, from the first's
    const int64_t least = slope >= 0 ? 0 : 3 * slope, most = slope >= 0 ? 3 * slope : 0;
    const auto row_step = hn::Set(pt.di, 256);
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
    // Every fourth group, the rows of the sixteen columns two cache lines on are asked for early: each row
    // holds only a few of a line's pixels, too few for the processor to see a stream in.
    constexpr int32_t kAhead = 32, kSpan = 16;
    const int64_t span_least = slope >= 0 ? 0 : (kSpan - 1) * slope, span_most = slope >= 0 ? (kSpan - 1) * slope : 0;
    for (; u + 4 <= u1; u += 4, lo += 4 * slope) {
        if (((u - u0) & (kSpan - 1)) == 0 && u + kAhead + kSpan <= u1) {
            const int64_t at = lo + kAhead * slope;
            const int32_t p0 = int32_t((at + span_least) >> 32), p1 = int32_t((at + span_most + thick) >> 32);
            const uint32_t* ahead = px + size_t(u + kAhead);
            for (int32_t r = p0; r <= p1; ++r) __builtin_prefetch(ahead + size_t(r) * stride, 1);
        }
        const int32_t r0 = int32_t((lo + least) >> 32), r1 = int32_t((lo + most + thick) >> 32);
        const auto base = hn::Set(d64, uint64_t(r0) << 32);
        hn::Vec<decltype(pt.di)> f[Painter::kChunks], g[Painter::kChunks];
        for (int k = 0; k < Painter::kChunks; ++k) {
            const auto l = hn::Sub(lanes[k], base);
            f[k] = hn::BitCast(pt.di, hn::TableLookupBytes(hn::BitCast(pt.bytes, hn::ShiftRight<24>(hn::Sub(fa_top, l))), spread16));
            g[k] = hn::BitCast(pt.di, hn::TableLookupBytes(hn::BitCast(pt.bytes, hn::ShiftRight<24>(hn::Add(l, ga_add))), spread16));
            lanes[k] = hn::Add(lanes[k], group_step);
        }
        uint32_t* row = px + size_t(r0) * stride + size_t(u);
        for (int32_t r = r0; r <= r1; ++r, row += stride) {
            for (int k = 0; k < Painter::kChunks; ++k) {
                pt.blend(row + n * size_t(k), pt.coverage(f[k], g[k]));
                f[k] = hn::Add(f[k], row_step), g[k] = hn::Sub(g[k], row_step);
            }
        }
    }
    scalar_columns<false>(c, lo, u, u1);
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

}  // namespace

void whole_columns(const Columns& c, bool steep, int32_t u0, int32_t u1) {
    // The vectors take at most four pixels a column: a band under three pixels across.
    if (kernels::vectors_on() && c.thick < 3 * scalar::kPixel) return (steep ? kSteep : kShallow)(c, u0, u1);
    steep ? scalar::columns<true>(c, u0, u1) : scalar::columns<false>(c, u0, u1);
}

}  // namespace imaging::lines

#endif  // HWY_ONCE
