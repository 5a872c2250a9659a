// 8-bit pixels premultiplied and straight, and the coverage mix of a drawn colour over a pixel: what a
// drawing surface keeps (its premultiplied pixels and, where they may be soft, their straight values beside
// them) and how a drawing lays a colour on it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace imaging::mixing {

// The colour with its alpha scaled by `opacity`, premultiplied as a surface keeps its pixels.
inline uint32_t premultiplied(uint32_t argb, double opacity = 1.0) {
    uint32_t a = opacity == 1.0 ? argb >> 24 : uint32_t(std::lround((argb >> 24) * opacity));
    if (a == 255) return argb;
    if (a == 0) return 0;
    auto ch = [&](int shift) { return ((argb >> shift & 0xFFu) * a + 127) / 255 << shift; };
    return a << 24 | ch(16) | ch(8) | ch(0);
}

// 2^32 / a rounded up, for a of 1..255: (n * of[a]) >> 32 is n / a for every n below 2^16 (the error,
// under n / 2^32, stays below the 1 / a that parts n / a from the next whole number).
struct Inverses {
    uint64_t of[256] = {};
    constexpr Inverses() {
        for (uint64_t a = 1; a < 256; ++a) of[a] = ((uint64_t(1) << 32) + a - 1) / a;
    }
};
inline constexpr Inverses kInverse;

// A premultiplied pixel made straight, each channel rounded to the nearest.
inline uint32_t straight(uint32_t p) {
    uint32_t a = p >> 24;
    if (a == 255 || a == 0) return a == 0 ? 0 : p;
    const uint64_t inv = kInverse.of[a];
    auto ch = [&](int shift) {
        return std::min<uint32_t>(255, uint32_t(((p >> shift & 0xFFu) * 255 + a / 2) * inv >> 32)) << shift;
    };
    return a << 24 | ch(16) | ch(8) | ch(0);
}

// The coverage mix of a drawing over the pixel beneath: w (0..1, the drawn pixel's coverage) of the colour
// over 1 - w of a pixel of alpha `beneath` (0..1), straight channels in and out, whatever their scale.
// `scaled` is the same through the weights worked out once, for many channels at a lower precision.
template <class F>
struct CoverageMix {
    F w, beneath, alpha;
    CoverageMix(F w_, F beneath_) : w(w_), beneath(beneath_), alpha(w_ + beneath_ * (1 - w_)) {}
    F operator()(F colour, F under) const { return (colour * w + under * beneath * (1 - w)) / alpha; }
    struct Weights {
        F of_colour, of_under;
        F operator()(F colour, F under) const { return colour * of_colour + under * of_under; }
    };
    Weights scaled() const {
        const F a = alpha > 0 ? alpha : F(1);  // a clear mix: any weights, the mix is none of them
        return {w / a, beneath * (1 - w) / a};
    }
};

// The coverage mix at 8 bits: w (0..1) of straight `colour` (its alpha aside) over straight `under`, straight
// and rounded; `under` itself where the mix is clear.
[[gnu::always_inline]] inline uint32_t mixed_pixel(uint32_t colour, float w, uint32_t under) {
    const CoverageMix<float> mix(w, float(under >> 24) * (1.0f / 255));
    const uint32_t a = uint32_t(std::min(mix.alpha, 1.0f) * 255 + 0.5f);
    const auto scaled = mix.scaled();
    auto ch = [&](int shift) {
        const float v = scaled(float(colour >> shift & 0xFFu), float(under >> shift & 0xFFu));
        return uint32_t(std::min(v, 255.0f) + 0.5f) << shift;
    };
    const uint32_t out = a << 24 | ch(16) | ch(8) | ch(0);
    return a == 0 ? under : out;  // none of it: the pixel as it was (its colour under alpha 0 too)
}

// The least coverage (of 256) at which a colour of alpha `alpha` is all there is: none (257) for a colour
// that is not opaque.
inline uint32_t whole_coverage(uint32_t alpha) { return alpha == 255 ? 256 : 257; }
// Whether a solid colour of alpha `alpha` drawn at a coverage of cov/256 over premultiplied pixel `p` mixes
// with its straight value (mix()) rather than being blended over it: where neither the pixel nor what is
// drawn over it is opaque.
inline bool mixes_over(uint32_t p, uint32_t alpha, uint32_t cov) { return (p >> 24) != 255 && cov < whole_coverage(alpha); }

// The weight (0..1) of a colour of alpha `alpha` drawn at a coverage of cov/256: its alpha there as the
// premultiplied blend makes it.
inline float coverage_weight(uint32_t alpha, uint32_t cov) {
    return float(alpha * std::min(cov, 256u) >> 8) * (1.0f / 255);
}

// The straight value of premultiplied pixel `p` whose straight value is kept in `*made` (null: none is):
// that value where `p` is it premultiplied; any other `p` was laid premultiplied, and is made straight.
inline uint32_t straight_of(uint32_t p, const uint32_t* made) {
    return made != nullptr && p == premultiplied(*made) ? *made : straight(p);
}
// The straight value kept for premultiplied pixel `p` where none is held beside it but every soft pixel is
// of one colour `rgb` (its low 24 bits): none for a clear pixel, the pixel itself for an opaque one, else
// that colour at the pixel's alpha.
inline uint32_t implied_kept(uint32_t p, uint32_t rgb) {
    const uint32_t a = p >> 24;
    return a == 0 ? 0u : a == 255 ? p : (p & 0xFF000000u) | (rgb & 0xFFFFFFu);
}
// Sets a pixel and its kept straight value (if any) to straight `out`.
inline void set_straight(uint32_t& p, uint32_t* made, uint32_t out) {
    p = premultiplied(out);
    if (made != nullptr) *made = out;
}

// Pixel `p` (with its kept straight value `made`, or null) made w (0..1) of straight `colour` (its own alpha
// aside) over 1 - w of its straight value; over a clear pixel, the colour at the coverage's alpha.
[[gnu::always_inline]] inline void mix(uint32_t& p, uint32_t* made, uint32_t colour, float w) {
    if ((p >> 24) == 0) {  // clear beneath: the colour at its coverage, the straight value beneath not read
        const uint32_t a = uint32_t(w * 255 + 0.5f);
        if (a != 0) set_straight(p, made, a << 24 | (colour & 0xFFFFFFu));
        return;
    }
    set_straight(p, made, mixed_pixel(colour, w, straight_of(p, made)));
}

// x * y / 255 for bytes, rounded as cairo's image compositing rounds it.
inline uint32_t times_byte(uint32_t x, uint32_t y) {
    const uint32_t t = x * y + 0x80u;
    return (t + (t >> 8)) >> 8;
}

// mix() of straight `colour` at a weight of k/255 over premultiplied pixel `p` whose straight value is that
// colour at its own alpha, or that is clear: the colour again at the mix's alpha, k + a - ka / 255 rounded,
// in whole numbers (the same pixel as mix() makes).
inline uint32_t mixed_over_itself(uint32_t p, uint32_t colour, uint32_t k) {
    const uint32_t a = p >> 24;
    return premultiplied((k + a - times_byte(k, a)) << 24 | (colour & 0xFFFFFFu));
}
// The same for a colour of alpha `alpha` drawn at a coverage of cov/256 over a pixel that is not opaque, whose
// straight value is implied by the colour (implied_kept()); false, the pixel as it was, where it is not that
// colour premultiplied (nor clear).
inline bool mixed_where_implied(uint32_t& p, uint32_t colour, uint32_t alpha, uint32_t cov) {
    if (p != premultiplied(implied_kept(p, colour))) return false;
    p = mixed_over_itself(p, colour, alpha * std::min(cov, 256u) >> 8);
    return true;
}
// Premultiplied `s` over `d`, each channel held to 255, as cairo lays it; `s` first taken `m` of 255 (a
// mask's coverage) where `m` is below 255.
inline uint32_t laid_over(uint32_t d, uint32_t s, uint32_t m) {
    if (m != 255) {
        uint32_t in = 0;
        for (int shift = 0; shift < 32; shift += 8) in |= times_byte(s >> shift & 0xFFu, m) << shift;
        s = in;
    }
    const uint32_t keep = 255 - (s >> 24);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= std::min<uint32_t>(255, (s >> shift & 0xFFu) + times_byte(d >> shift & 0xFFu, keep)) << shift;
    return out;
}

// The straight colour a pixel `s` drawn apart (premultiplied, on a clear surface) is of: `colour` (straight)
// where the painting is of that one colour and `s` is it at its coverage (each channel within 1.5 of it:
// |255 s - c a| <= 382.5 in whole numbers), else `s` made straight.
inline uint32_t drawn_colour(bool one_colour, uint32_t colour, uint32_t s) {
    if (!one_colour) return straight(s);
    const int32_t a = int32_t(s >> 24);
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(255 * int32_t(s >> shift & 0xFF) - int32_t(colour >> shift & 0xFF) * a) > 382) return straight(s);
    return colour;
}

// A row of pixels drawn apart laid over a surface's row whose pixels may be soft: where the pixel beneath is
// opaque as cairo lays it, else the coverage mix (mix()) of the drawn colour (drawn_colour()) at the drawn
// pixel's alpha through the mask, with the straight value beneath. `made` (the row's straight values, or
// null where none are kept) and `mask` (of 255, or null for none) run along `px`.
struct LaidRow {
    uint32_t* px;
    uint32_t* made;
    const uint32_t* drawn;
    const uint8_t* mask;
    size_t n;
    bool one_colour;
    uint32_t colour;
};
void lay_row(const LaidRow& r);         // on vectors where the row's straight values are kept
void lay_row_scalar(const LaidRow& r);  // the plain loop the vectors equal

}  // namespace imaging::mixing
