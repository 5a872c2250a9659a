// Rows of source pixels blended onto rows of the canvas in 8-bit integers (straight colour and alpha, each
// result rounded once to the nearest value); normal pixels over an opaque backdrop 16 at a time with SSE2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blend_modes.h"

namespace psdfile {

inline uint32_t div255(uint32_t v) { return (v + 127) / 255; }

// The coverage of a pixel of alpha `a` at opacity `opacity` (times 255).
inline uint32_t at_opacity(uint32_t a, uint32_t opacity) {
    return opacity == 255 * 255 ? a : (a * opacity + 255 * 255 / 2) / (255 * 255);
}

// Blends `n` source pixels `s` (RGBA, their coverage in `cover`, `stride` bytes apart) onto the backdrop
// pixels `b` in place: colour = ((1 - ab) cs + ab B(cb, cs)) over the backdrop by the coverage, alpha = as +
// ab (1 - as), with B from `table` (table[cb * 256 + cs]; null: normal, B = cs).
void blend_row(uint8_t* b, const uint8_t* s, const uint8_t* cover, size_t stride, int32_t n, const uint8_t* table);
// The same with each pixel's B given in the RGB bytes of `mixed` (4 bytes a pixel), where `cover` is not 0.
void blend_row_mixed(uint8_t* b, const uint8_t* s, const uint8_t* cover, int32_t n, const uint8_t* mixed);
// A layer of mode `mode` whose fill opacity `fill` enters its blend: `cover` is its coverage without the
// fill and `table` its blend at that fill (fill_blend_table(); null: worked out pixel by pixel). Over the
// backdrop the blend shows by the coverage; where the backdrop is transparent the source shows by the
// coverage times the fill.
void blend_row_fill(uint8_t* b, const uint8_t* s, const uint8_t* cover, int32_t n, const uint8_t* table, Blend mode,
                    uint32_t fill);

// Normal pixels of 8-bit planes (`alpha` null: opaque) at `opacity` (times 255; `coverage` gives each
// alpha's coverage at it) onto `n` backdrop pixels; columns of alpha 0 are passed over.
void normal_planar_row(uint8_t* b, const uint8_t* r, const uint8_t* g, const uint8_t* bl, const uint8_t* alpha,
                       int32_t n, uint32_t opacity, const uint8_t* coverage);
// Normal pixels given as 0xAARRGGBB (`coverage` gives each alpha's coverage at the layer's opacity) onto `n`
// backdrop pixels.
void normal_argb_row(uint8_t* b, const uint32_t* px, int32_t n, const uint8_t* coverage);

// Each backdrop pixel of `b` drawn toward the pixel of `t` by `weight` / 255 (premultiplied: the colours
// weigh by their alphas).
void mix_rows(uint8_t* b, const uint8_t* t, const uint8_t* weight, int32_t n);

// The pixels of a group that passes through, into `r`: from its layers composited over the backdrop `b`
// (`r` as given) and over nothing (`alone`), the colours that composited by the alpha of `alone` over the
// backdrop give `r`, with that alpha.
void group_colours(uint8_t* r, const uint8_t* b, const uint8_t* alone, int32_t n);

// The first of the `n` bytes at `p` that is not 0 (n when all are).
int32_t skip_zeros(const uint8_t* p, int32_t n);

}  // namespace psdfile
