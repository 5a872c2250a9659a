// The inner loops the imaging operations share, written once over vectors (Highway, dispatched at run time to
// the widest unit the processor has) beside the plain scalar loops they must equal: premultiplying a row of
// ARGB pixels and back, the fixed-point filter sums of the resampler, and the bilinear rows of a rotation (of
// ARGB pixels and of byte planes alike). BRIMLE_STANDIN_SCALAR_IMAGING=1
// (the stand-in's test control) runs the scalar loops instead, so that tests can compare the two.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging::kernels {

// Whether the vector loops run (not switched off by BRIMLE_STANDIN_SCALAR_IMAGING=1).
bool vectors_on();

// `out[x]` = `in[x]` with its colour scaled by its alpha (rounded as a straight 8-bit product, plane.h's
// premultiply); `out` may be `in`.
void premultiply_row(const uint32_t* in, uint32_t* out, size_t n);
// Each pixel's colour divided by its alpha again (plane.h's unpremultiply), in place.
void unpremultiply_row(uint32_t* px, size_t n);

// Planes of bytes into ARGB pixels: out[x] = a[x] << 24 | r[x] << 16 | g[x] << 8 | b[x]; and back, `g` and `b`
// null to leave them (a gray plane from red, which equals the others in pixels made from gray).
void interleave_row(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, uint32_t* out, size_t n);
void deinterleave_row(const uint32_t* in, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a, size_t n);
// deinterleave_row written past the caches where the planes' vectors can be (for rows nothing reads soon, of
// planes larger than the caches), seen by other threads once streams_done() has run on this one.
void deinterleave_row_streamed(const uint32_t* in, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a, size_t n);
void streams_done();
// interleave_row's pixels premultiplied (premultiply_row) in the same pass.
void interleave_premultiplied_row(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, uint32_t* out,
                                  size_t n);

// One row filtered across: for each of `outs` outputs `x`, each of its `channels` (1 or 4) samples is
// ((1 << (bits - 1)) + sum over j < count[x] of line[(first[x] + j) * channels + c] * w[x * size + j]) >> bits,
// clipped to 0..255. `size` is a multiple of 4, the weights past a count are 0 (and `w` readable for 8 past
// the last output's), and `line` is readable for `size` + 8 samples past the last first[x].
void filter_across(const uint8_t* line, int channels, size_t outs, const int32_t* first, const int32_t* count,
                   const int16_t* w, int size, int bits, uint8_t* out);
// One output row of `bytes` samples: ((1 << (bits - 1)) + sum over j < n of rows[j][k] * w[j]) >> bits,
// clipped to 0..255.
void filter_down(const uint8_t* const* rows, const int16_t* w, int n, int bits, size_t bytes, uint8_t* out);

// ---- rotation ----

// Source coordinates of a rotation: fixed point with 24 bits of fraction, pixel centres at whole units.
constexpr int kRotateBits = 24;
// The fraction of a coordinate rounded to 2^-bits (0 to 2^bits).
template <int Bits = 8>
inline int rotate_fraction(int64_t c) {
    return int(((c & ((int64_t(1) << kRotateBits) - 1)) + (int64_t(1) << (kRotateBits - 1 - Bits))) >> (kRotateBits - Bits));
}

// One row of a rotation, written once for a pixel's four bytes (ARGB) and a plane's one byte: pixel x (of the
// row's `n`) takes the source point (bx + x step_x, by + x step_y), and mixes the four pixels around it by its
// fractions fx, fy of `bits` bits (those outside the `width` x `height` source taking `background`): per
// byte, top = c00 (2^bits - fx) + c10 fx, bottom likewise, (top (2^bits - fy) + bottom fy + 2^(2 bits - 1)) >>
// 2 bits. ARGB pixels are premultiplied first (plane.h's premultiply), the mix unpremultiplied (plane.h's
// unpremultiply), and their background is premultiplied; |step_x|, |step_y| are at most one pixel.
template <class P>
struct RotateRowOf {
    const P* src;
    ptrdiff_t stride;
    int32_t width, height;
    int64_t bx, by, step_x, step_y;
    P background;
};
using RotateRow = RotateRowOf<uint32_t>;
using RotateBytes = RotateRowOf<uint8_t>;
// ARGB pixels with fractions of 8 bits.
void rotate_row(const RotateRow& r, uint32_t* out, int32_t n);
// A plane of bytes with fractions of 8 bits (`fine` false: the masks of 8-bit pixels) or 12 (the planes of
// 8-bit deep images: each mix within a level of the exact one).
void rotate_row(const RotateBytes& r, uint8_t* out, int32_t n, bool fine);

}  // namespace imaging::kernels
