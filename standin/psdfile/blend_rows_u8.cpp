// The integer arithmetic of blending a row of source pixels onto a row of the canvas.
#include "blend_rows_u8.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace psdfile {

namespace {

struct TableBlend {
    const uint8_t* table;
    uint32_t operator()(const uint8_t* b, const uint8_t* s, int32_t, int i) const { return table[size_t(b[i]) * 256 + s[i]]; }
};
struct NormalBlend {
    uint32_t operator()(const uint8_t*, const uint8_t* s, int32_t, int i) const { return s[i]; }
};
struct GivenBlend {
    const uint8_t* mixed;
    uint32_t operator()(const uint8_t*, const uint8_t*, int32_t k, int i) const { return mixed[size_t(k) * 4 + size_t(i)]; }
};

template <class B>
void blend_pixels_by(uint8_t* b, const uint8_t* s, const uint8_t* cover, size_t stride, int32_t n, B blend, bool normal) {
    for (int32_t k = 0; k < n; ++k, b += 4, s += 4, cover += stride) {
        uint32_t as = *cover;
        if (as == 0) continue;
        uint32_t ab = b[3];
        if (ab == 0 || (as == 255 && normal)) {
            b[0] = s[0], b[1] = s[1], b[2] = s[2], b[3] = static_cast<uint8_t>(as);
            continue;
        }
        if (ab == 255) {
            for (int i = 0; i < 3; ++i) b[i] = static_cast<uint8_t>(div255(as * blend(b, s, k, i) + (255 - as) * b[i]));
            continue;
        }
        uint32_t ao = as * 255 + ab * (255 - as);  // the result's alpha, times 255
        for (int i = 0; i < 3; ++i) {
            uint32_t mixed = (255 - ab) * s[i] + ab * blend(b, s, k, i);
            b[i] = static_cast<uint8_t>((as * mixed + (255 - as) * ab * b[i] + ao / 2) / ao);
        }
        b[3] = static_cast<uint8_t>(div255(ao));
    }
}

// One source pixel of colour (r, g, b) and coverage `as` (> 0) blended in normal mode onto the backdrop
// pixel `b`: the same arithmetic as blend_row's without a table.
inline void normal_pixel(uint8_t* b, uint32_t r, uint32_t g, uint32_t bl, uint32_t as) {
    uint32_t ab = b[3];
    if (ab == 0 || as == 255) {
        b[0] = uint8_t(r), b[1] = uint8_t(g), b[2] = uint8_t(bl), b[3] = uint8_t(as);
        return;
    }
    if (ab == 255) {
        uint32_t rest = 255 - as;
        b[0] = uint8_t(div255(as * r + rest * b[0]));
        b[1] = uint8_t(div255(as * g + rest * b[1]));
        b[2] = uint8_t(div255(as * bl + rest * b[2]));
        return;
    }
    uint32_t ao = as * 255 + ab * (255 - as);
    uint32_t keep = (255 - as) * ab, half = ao / 2;
    b[0] = uint8_t((as * 255 * r + keep * b[0] + half) / ao);
    b[1] = uint8_t((as * 255 * g + keep * b[1] + half) / ao);
    b[2] = uint8_t((as * 255 * bl + keep * b[2] + half) / ao);
    b[3] = uint8_t(div255(ao));
}

#ifdef __SSE2__
// Whether the 16 backdrop pixels at `b` are all opaque.
inline bool opaque16(const uint8_t* b) {
    __m128i all = _mm_and_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16))),
                                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 32)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 48))));
    int ones = _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1)));
    return (ones & 0x8888) == 0x8888;
}

// div255(a * s + (255 - a) * b) in each 16-bit lane ((t + (t >> 8)) >> 8 with t = v + 128 is the same as
// (v + 127) / 255 for every v up to 255 * 255).
inline __m128i over16(__m128i s, __m128i a, __m128i b) {
    __m128i v = _mm_add_epi16(_mm_mullo_epi16(a, s), _mm_mullo_epi16(_mm_sub_epi16(_mm_set1_epi16(255), a), b));
    __m128i t = _mm_add_epi16(v, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Four pixels of the backdrop at `b` (opaque) under source pixels `s` (RGB, 255 in the alpha byte) at the
// coverages `a` (each pixel's in its four bytes): normal_pixel's opaque-backdrop arithmetic, which leaves
// the alpha 255.
inline void over4(uint8_t* b, __m128i s, __m128i a) {
    const __m128i zero = _mm_setzero_si128();
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    __m128i lo = over16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(d, zero));
    __m128i hi = over16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm_packus_epi16(lo, hi));
}

// The coverages of 16 alphas at an opacity of `opacity` / 255: div255(a * opacity), as at_opacity() gives
// them for an opacity (times 255) that is a multiple of 255.
inline __m128i coverage16(const uint8_t* alpha, uint16_t opacity) {
    const __m128i zero = _mm_setzero_si128(), o = _mm_set1_epi16(short(opacity)), half = _mm_set1_epi16(128);
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha));
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), o), half);
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), o), half);
    lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
    return _mm_packus_epi16(lo, hi);
}

// 16 source pixels of colours r, g, b and coverages `A` over 16 opaque backdrop pixels at `out`.
inline void over_opaque16(uint8_t* out, const uint8_t* r, const uint8_t* g, const uint8_t* b, __m128i A) {
    const __m128i R = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    const __m128i G = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g));
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i ff = _mm_set1_epi8(-1);
    __m128i rg_lo = _mm_unpacklo_epi8(R, G), rg_hi = _mm_unpackhi_epi8(R, G);
    __m128i bf_lo = _mm_unpacklo_epi8(B, ff), bf_hi = _mm_unpackhi_epi8(B, ff);
    __m128i aa_lo = _mm_unpacklo_epi8(A, A), aa_hi = _mm_unpackhi_epi8(A, A);
    over4(out, _mm_unpacklo_epi16(rg_lo, bf_lo), _mm_unpacklo_epi16(aa_lo, aa_lo));
    over4(out + 16, _mm_unpackhi_epi16(rg_lo, bf_lo), _mm_unpackhi_epi16(aa_lo, aa_lo));
    over4(out + 32, _mm_unpacklo_epi16(rg_hi, bf_hi), _mm_unpacklo_epi16(aa_hi, aa_hi));
    over4(out + 48, _mm_unpackhi_epi16(rg_hi, bf_hi), _mm_unpackhi_epi16(aa_hi, aa_hi));
}

// Four bytes as the low bytes of four 32-bit lanes.
inline __m128i bytes4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
}

// Four source pixels of colours R, G, B and coverages `as` (each a 32-bit lane) in normal mode over any four
// backdrop pixels at `b`: normal_pixel's arithmetic, whose last case gives the results of the others as
// well (a backdrop left as it is where neither has alpha). The quotients by the result's alpha are taken in
// floats, by its reciprocal: every product and sum of the dividends and divisors is an integer below 2^24,
// so exact; a quotient below 256 is within 2^-15 of its value, so one off at most, and its remainder, exact
// again, sets it right.
__attribute__((always_inline)) inline void normal4(uint8_t* b, __m128i R, __m128i G, __m128i B, __m128i as) {
    const __m128i ff = _mm_set1_epi32(255), zero = _mm_setzero_si128();
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i ab = _mm_srli_epi32(d, 24);
    // Products below 2^16 of lanes below 2^16: the 16-bit products are the 32-bit ones.
    const __m128i keep = _mm_mullo_epi16(_mm_sub_epi32(ff, as), ab), weight = _mm_mullo_epi16(as, ff);
    const __m128i ao = _mm_add_epi32(weight, keep);
    const __m128 aof = _mm_cvtepi32_ps(ao), wf = _mm_cvtepi32_ps(weight), kf = _mm_cvtepi32_ps(keep);
    const __m128 half = _mm_cvtepi32_ps(_mm_srli_epi32(ao, 1)), inverse = _mm_div_ps(_mm_set1_ps(1.0f), aof);
    auto channel = [&](__m128i s, int shift) {
        const __m128 below = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(d, shift), ff));
        const __m128 n = _mm_add_ps(_mm_add_ps(_mm_mul_ps(wf, _mm_cvtepi32_ps(s)), _mm_mul_ps(kf, below)), half);
        __m128i q = _mm_cvttps_epi32(_mm_mul_ps(n, inverse));
        const __m128 rest = _mm_sub_ps(n, _mm_mul_ps(_mm_cvtepi32_ps(q), aof));
        q = _mm_add_epi32(q, _mm_castps_si128(_mm_cmplt_ps(rest, _mm_setzero_ps())));  // -1: a negative remainder
        q = _mm_sub_epi32(q, _mm_castps_si128(_mm_cmpge_ps(rest, aof)));                 // +1: one of a divisor or more
        return _mm_slli_epi32(q, shift);
    };
    const __m128i t = _mm_add_epi32(ao, _mm_set1_epi32(128));
    const __m128i alpha = _mm_slli_epi32(_mm_srli_epi32(_mm_add_epi32(t, _mm_srli_epi32(t, 8)), 8), 24);
    const __m128i out = _mm_or_si128(_mm_or_si128(channel(R, 0), channel(G, 8)), _mm_or_si128(channel(B, 16), alpha));
    const __m128i none = _mm_cmpeq_epi32(ao, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm_or_si128(_mm_and_si128(none, d), _mm_andnot_si128(none, out)));
}
#endif

}  // namespace

void blend_row(uint8_t* b, const uint8_t* s, const uint8_t* cover, size_t stride, int32_t n, const uint8_t* table) {
    if (table == nullptr)
        blend_pixels_by(b, s, cover, stride, n, NormalBlend{}, true);
    else
        blend_pixels_by(b, s, cover, stride, n, TableBlend{table}, false);
}

void blend_row_mixed(uint8_t* b, const uint8_t* s, const uint8_t* cover, int32_t n, const uint8_t* mixed) {
    blend_pixels_by(b, s, cover, 1, n, GivenBlend{mixed}, false);
}

void blend_row_fill(uint8_t* b, const uint8_t* s, const uint8_t* cover, int32_t n, const uint8_t* table, Blend mode,
                    uint32_t fill) {
    const double f = fill / 255.0;
    for (int32_t k = 0; k < n; ++k, b += 4, s += 4) {
        if (cover[k] == 0) continue;
        const double a = cover[k] / 255.0, ab = b[3] / 255.0;
        const double ao = ab + a * f * (1 - ab);
        if (ao <= 0) continue;
        for (int i = 0; i < 3; ++i) {
            double blended = table != nullptr ? table[size_t(b[i]) * 256 + s[i]] : fill_blend(mode, fill, b[i], s[i]);
            double c = ((1 - ab) * a * f * s[i] + ab * ((1 - a) * b[i] + a * blended)) / ao;
            b[i] = static_cast<uint8_t>(std::lround(c));
        }
        b[3] = static_cast<uint8_t>(std::lround(ao * 255));
    }
}

void normal_planar_row(uint8_t* row, const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* alpha,
                       int32_t count, uint32_t opacity, const uint8_t* coverage) {
    int32_t k = 0;
    if (alpha == nullptr) {
        uint32_t as = at_opacity(255, opacity);
        if (as == 0) return;
#ifdef __SSE2__
        const __m128i cover = _mm_set1_epi8(char(as));
        for (; k + 16 <= count; k += 16) {
            uint8_t* at = row + size_t(k) * 4;
            if (opaque16(at)) {
                over_opaque16(at, r + k, g + k, b + k, cover);
                continue;
            }
            for (int32_t j = k; j < k + 16; j += 4)
                normal4(row + size_t(j) * 4, bytes4(r + j), bytes4(g + j), bytes4(b + j), _mm_set1_epi32(int(as)));
        }
#endif
        for (; k < count; ++k) normal_pixel(row + size_t(k) * 4, r[k], g[k], b[k], as);
        return;
    }
    while (k < count) {
        uint32_t a = alpha[k];
        if (a == 0) {
            k += skip_zeros(alpha + k, count - k);
            continue;
        }
#ifdef __SSE2__
        // Sixteen pixels at once: over an opaque backdrop (where a coverage of 0 leaves the pixel as it is),
        // else four by four.
        if (k + 16 <= count) {
            __m128i cover;
            if (opacity % 255 == 0) {
                cover = coverage16(alpha + k, uint16_t(opacity / 255));
            } else {
                const uint8_t* c = coverage;
                const uint8_t* in = alpha + k;
                cover = _mm_setr_epi8(char(c[in[0]]), char(c[in[1]]), char(c[in[2]]), char(c[in[3]]), char(c[in[4]]),
                                      char(c[in[5]]), char(c[in[6]]), char(c[in[7]]), char(c[in[8]]), char(c[in[9]]),
                                      char(c[in[10]]), char(c[in[11]]), char(c[in[12]]), char(c[in[13]]),
                                      char(c[in[14]]), char(c[in[15]]));
            }
            uint8_t* at = row + size_t(k) * 4;
            if (opaque16(at)) {
                over_opaque16(at, r + k, g + k, b + k, cover);
            } else {
                const __m128i zero = _mm_setzero_si128();
                const __m128i low = _mm_unpacklo_epi8(cover, zero), high = _mm_unpackhi_epi8(cover, zero);
                const __m128i quarters[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                             _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
                for (int32_t q = 0; q < 4; ++q) {
                    const int32_t j = k + q * 4;
                    normal4(row + size_t(j) * 4, bytes4(r + j), bytes4(g + j), bytes4(b + j), quarters[q]);
                }
            }
            k += 16;
            continue;
        }
        if (k + 4 <= count) {  // four pixels at once over any backdrop
            const uint8_t* c = coverage;
            const uint8_t* in = alpha + k;
            normal4(row + size_t(k) * 4, bytes4(r + k), bytes4(g + k), bytes4(b + k),
                    _mm_setr_epi32(c[in[0]], c[in[1]], c[in[2]], c[in[3]]));
            k += 4;
            continue;
        }
#endif
        uint32_t as = at_opacity(a, opacity);
        if (as != 0) normal_pixel(row + size_t(k) * 4, r[k], g[k], b[k], as);
        ++k;
    }
}

void normal_argb_row(uint8_t* row, const uint32_t* px, int32_t count, const uint8_t* coverage) {
    int32_t k = 0;
#ifdef __SSE2__
    // Four pixels at once: passed over where all are transparent, over an opaque or a transparent backdrop
    // by that case's arithmetic, else by normal4's.
    const __m128i zero = _mm_setzero_si128(), ff = _mm_set1_epi32(255), opaque = _mm_set1_epi32(int32_t(0xFF000000u));
    for (; k + 4 <= count; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + k));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(v, 24), zero)) == 0xFFFF) continue;
        const __m128i as = _mm_setr_epi32(coverage[px[k] >> 24], coverage[px[k + 1] >> 24], coverage[px[k + 2] >> 24],
                                          coverage[px[k + 3] >> 24]);
        uint8_t* at = row + size_t(k) * 4;
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i ab = _mm_srli_epi32(d, 24);
        const __m128i R = _mm_and_si128(_mm_srli_epi32(v, 16), ff), G = _mm_and_si128(_mm_srli_epi32(v, 8), ff);
        const __m128i B = _mm_and_si128(v, ff);
        // The source as RGBA bytes, its alpha byte 255.
        const __m128i rgb = _mm_or_si128(_mm_or_si128(R, _mm_slli_epi32(G, 8)), _mm_slli_epi32(B, 16));
        const int backdrop = _mm_movemask_epi8(_mm_cmpeq_epi32(ab, ff));
        if (backdrop == 0xFFFF) {  // opaque: over4's
            const __m128i a2 = _mm_or_si128(as, _mm_slli_epi32(as, 8));
            over4(at, _mm_or_si128(rgb, opaque), _mm_or_si128(a2, _mm_slli_epi32(a2, 16)));
            continue;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(ab, zero)) == 0xFFFF) {  // transparent: the source at its coverage
            const __m128i none = _mm_cmpeq_epi32(as, zero);
            const __m128i out = _mm_or_si128(rgb, _mm_slli_epi32(as, 24));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_or_si128(_mm_and_si128(none, d), _mm_andnot_si128(none, out)));
            continue;
        }
        normal4(at, R, G, B, as);
    }
#endif
    for (; k < count; ++k) {
        uint32_t v = px[k], a = v >> 24;
        if (a == 0) continue;
        uint32_t as = coverage[a];
        if (as != 0) normal_pixel(row + size_t(k) * 4, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff, as);
    }
}

void mix_rows(uint8_t* b, const uint8_t* t, const uint8_t* weight, int32_t n) {
    for (int32_t k = 0; k < n; ++k, b += 4, t += 4) {
        uint32_t w = weight[k];
        if (w == 0) continue;
        if (w == 255) {
            std::memcpy(b, t, 4);
            continue;
        }
        uint32_t kb = b[3] * (255 - w), kt = t[3] * w, ao = kb + kt;  // the result's alpha, times 255
        if (ao == 0) {
            std::memset(b, 0, 4);
            continue;
        }
        for (int i = 0; i < 3; ++i) b[i] = static_cast<uint8_t>((b[i] * kb + t[i] * kt + ao / 2) / ao);
        b[3] = static_cast<uint8_t>(div255(ao));
    }
}

void group_colours(uint8_t* r, const uint8_t* b, const uint8_t* alone, int32_t n) {
    for (int32_t k = 0; k < n; ++k, r += 4, b += 4, alone += 4) {
        const int32_t ag = alone[3];
        if (ag == 0) {
            std::memset(r, 0, 4);
            continue;
        }
        // C ag = R ar - cb ab (1 - ag), all times 255 * 255.
        const int32_t ar = r[3], keep = b[3] * (255 - ag);
        for (int i = 0; i < 3; ++i) {
            int32_t v = (r[i] * ar * 255 - b[i] * keep + ag * 255 / 2) / (ag * 255);
            r[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
        r[3] = static_cast<uint8_t>(ag);
    }
}

int32_t skip_zeros(const uint8_t* p, int32_t n) {
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t v;
        std::memcpy(&v, p + k, 8);
        if (v != 0) break;
    }
    while (k < n && p[k] == 0) ++k;
    return k;
}

}  // namespace psdfile
