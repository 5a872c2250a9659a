// The samples a PNG or TIFF export writes of a picture at its own depth (export_samples.cpp): each row of its
// planes converted once into the file's samples of 8 or 16 bits or floats, and 8-bit samples widened to those.
#pragma once

#include <cstddef>
#include <cstdint>

#include "standin/imaging/deep.h"

namespace psdfile {

// What a pixel's samples in the file are: `colours` of them (1 gray, 3 RGB, 4 inks: a CMYK picture's own,
// else the complement of RGB with no black), then alpha when `alpha`.
struct SampleLayout {
    int colours = 3;
    bool white_zero = false;  // gray that is 0 at white
    bool alpha = true;
    bool associated = false;  // colour multiplied by alpha
    bool flatten = false;     // colour blended over white by its alpha (an alpha written then is full)
};

// ExportError unless `picture` is RGB or gray planes with alpha (or, with `inks`, CMYK planes too), of samples
// of 1, 2 or 4 bytes, each plane holding its width x height samples.
void check_exportable(const imaging::DeepImage& picture, bool inks = false);
// `width` pixels of row `y` of `picture` from column `x` as samples of U (uint8_t, uint16_t, float) in the
// machine's byte order, laid out as `layout` says: gray from RGB by its luma (0.299, 0.587, 0.114), ink
// the complement of its colour (a CMYK picture's the complement of each of its planes, which hold ink as
// the document format stores it, full scale no ink; blended over white, ink scales by alpha), the
// complement of white-zero gray, integers rounded to nearest (a NaN to 0), floats kept beyond 0..1 (alpha
// taken within 0..1 where colour is blended by it).
template <class U>
void deep_samples(const imaging::DeepImage& picture, uint32_t x, uint32_t y, uint32_t width, const SampleLayout& layout,
                  U* out);
// `n` 8-bit samples at their value as U: v * 257 at 16 bits, v / 255 as floats. `out` may start where `in`
// does.
template <class U>
void widen_samples(const uint8_t* in, size_t n, U* out);
// `n` 16-bit samples from the machine's byte order into big-endian, in place.
void big_endian_samples(uint16_t* samples, size_t n);

}  // namespace psdfile
