// A line's whole columns through the plain scalar loop (line_columns.h): the loop every target shares, the
// reference the vector loops equal, and the pieces they share with it (the rounding factors of the implied
// mix, the requests for memory ahead).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "standin/imaging/coverage_mix.h"
#include "standin/imaging/line_columns.h"

namespace imaging::lines::scalar {

constexpr int64_t kPixel = int64_t(1) << 32, kHalf = int64_t(1) << 23;

// The colour's alpha.
inline uint32_t colour_alpha(const Columns& c) { return uint32_t(c.blend[256].add >> 48); }

// For each byte c, a factor y of 15 fractional bits with (a y + 2^14) >> 15 == (c a + 127) / 255 for every
// byte a: c premultiplied at alpha a as mixing::premultiplied() makes it, in one rounding multiply of 16-bit
// lanes. One lies within a few units of c 2^15 / 255 for every c (0 marks none found, and fails to build).
struct RoundingFactors {
    int16_t of[256] = {};
    static constexpr bool fits(int32_t c, int32_t y) {
        for (int32_t a = 0; a < 256; ++a)
            if ((a * y + (1 << 14)) >> 15 != (c * a + 127) / 255) return false;
        return true;
    }
    constexpr RoundingFactors() {
        for (int32_t c = 1; c < 256; ++c) {
            const int32_t near = std::min((c * 32768 + 127) / 255, 32767);
            for (int32_t d = 0; d < 64 && of[c] == 0; ++d) {
                if (fits(c, near - d)) of[c] = int16_t(near - d);
                else if (near + d <= 32767 && fits(c, near + d)) of[c] = int16_t(near + d);
            }
        }
    }
    constexpr bool complete() const {
        for (int32_t c = 1; c < 256; ++c)
            if (of[c] == 0) return false;
        return true;
    }
};
inline constexpr RoundingFactors kRoundingFactor;
static_assert(kRoundingFactor.complete());
// (x + 128) 257 >> 16 is (x + 127) / 255 for every x up to 255^2: a division of the vectors' mix by one high
// multiply.
constexpr bool divides_by_255() {
    for (uint32_t x = 0; x <= 255u * 255u; ++x)
        if (((x + 128) * 257) >> 16 != (x + 127) / 255) return false;
    return true;
}
static_assert(divides_by_255());
// The factors of a pixel's four channels, 16 bits apart as spread() lays them.
inline uint64_t rounding_factors(uint32_t p) {
    uint64_t out = 0;
    for (int j = 0; j < 4; ++j) out |= uint64_t(uint16_t(kRoundingFactor.of[p >> (8 * j) & 0xFFu])) << (16 * j);
    return out;
}

// Pixel `p` of the columns at a coverage of cov/256, where the pixels mix: mixed where it is not opaque and
// the coverage short of the whole colour (none of it at a coverage of 0), else blended.
inline void mixed(const Columns& c, uint32_t* p, uint32_t cov) {
    if (mixing::mixes_over(*p, colour_alpha(c), cov)) {
        if (cov == 0) return;
        // the colour over a pixel of its own: the same mix in whole numbers
        if (c.implied && mixing::mixed_where_implied(*p, c.straight, colour_alpha(c), cov)) return;
        uint32_t implied = mixing::implied_kept(*p, c.straight);
        uint32_t* made = c.implied ? &implied : c.made + (p - c.px);
        mixing::mix(*p, made, c.straight, mixing::coverage_weight(colour_alpha(c), cov));
        return;
    }
    *p = blended(*p, c.blend[cov]);
}

// The rows of a shallow line's sixteen columns from u + ahead (its band starting `lo` at u) asked for early
// (and their straight values, where the pixels mix): each row holds only a few of a line's pixels, too few
// for the processor to see a stream in. Always inlined: a call that only asks for memory has no effect the
// compiler sees, and it drops the call.
[[gnu::always_inline]] inline void fetch_span(const Columns& c, int32_t u, int64_t lo, int32_t ahead) {
    constexpr int32_t kSpan = 16;
    const int64_t slope = c.slope, at = lo + ahead * slope;
    const int64_t least = slope >= 0 ? 0 : (kSpan - 1) * slope, most = slope >= 0 ? (kSpan - 1) * slope : 0;
    const int32_t p0 = int32_t((at + least) >> 32), p1 = int32_t((at + most + c.thick) >> 32);
    const size_t from = size_t(u + ahead);
    for (int32_t r = p0; r <= p1; ++r) {
        __builtin_prefetch(c.px + from + size_t(r) * c.stride, 1);
        if (c.made != nullptr) __builtin_prefetch(c.made + from + size_t(r) * c.stride, 1);
    }
}
// The first two spans of columns [u0, u1), asked for at once: no column before them asks for them.
[[gnu::always_inline]] inline void fetch_first(const Columns& c, int32_t u0, int32_t u1) {
    if (u0 + 16 <= u1) fetch_span(c, u0, c.lo, 0);
    if (u0 + 32 <= u1) fetch_span(c, u0, c.lo, 16);
}
// At every sixteenth column u from u0, the span two spans on (`lo` is column u's band start).
[[gnu::always_inline]] inline void fetch_ahead(const Columns& c, int32_t u, int32_t u0, int32_t u1, int64_t lo) {
    constexpr int32_t kAhead = 32, kSpan = 16;
    if (((u - u0) & (kSpan - 1)) != 0 || u + kAhead + kSpan > u1) return;
    fetch_span(c, u, lo, kAhead);
}

// The run [a, b) of a steep line's columns [u0, u1) whose four pixels from v0 lie within the surface across
// (the others lie at one end of it, as v0 moves one way).
inline void quads_inside(const Columns& c, int32_t u0, int32_t u1, int32_t& a, int32_t& b) {
    const int64_t limit = int64_t(c.across - 3) << 32;
    auto lo_at = [&](int32_t u) { return c.lo + c.slope * (u - u0); };
    a = u0, b = u1;
    while (a < b && lo_at(a) >= limit) ++a;
    while (b > a && lo_at(b - 1) >= limit) --b;
}

// The columns of the scalar loop where the pixels mix.
template <bool kSteep>
void mixed_columns(const Columns& c, int32_t u0, int32_t u1) {
    const size_t step_u = kSteep ? c.stride : 1, step_v = kSteep ? 1 : c.stride;
    int64_t lo = c.lo;
    constexpr int32_t kAhead = 12;
    const int64_t ahead = c.slope * kAhead;
    for (int32_t u = u0; u < u1; ++u, lo += c.slope) {
        if (u + kAhead < u1) {
            const size_t at = size_t(u + kAhead) * step_u + size_t((lo + ahead) >> 32) * step_v;
            __builtin_prefetch(c.px + at, 1);
            if (c.made != nullptr) __builtin_prefetch(c.made + at, 1);
        }
        const int64_t hi = lo + c.thick;
        const int32_t v0 = int32_t(lo >> 32), v1 = int32_t(hi >> 32);
        uint32_t* p = c.px + size_t(u) * step_u + size_t(v0) * step_v;
        if (v0 == v1) {
            mixed(c, p, uint32_t((c.thick + kHalf) >> 24));
            continue;
        }
        uint32_t* q = p + size_t(v1 - v0) * step_v;
        mixed(c, p, uint32_t((int64_t(v0 + 1) * kPixel - lo + kHalf) >> 24));
        for (uint32_t* m = p + step_v; m != q; m += step_v) mixed(c, m, 256);
        mixed(c, q, uint32_t((hi - int64_t(v1) * kPixel + kHalf) >> 24));
    }
}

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
