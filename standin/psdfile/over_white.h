// The merged image's colours over white, as it stores a document with transparency: one colour at a time,
// and a row of pixels into planes on vectors (8-bit RGBA, its gray, and float pixels at every depth).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "standin/imaging/deep.h"

namespace psdfile {

// A colour at alpha `a` over white, (c a + 255 (255 - a) + 127) / 255 rounded down (the colour itself at 255),
// in 16-bit arithmetic without a branch: v / 255 is (v + 1 + (v >> 8)) >> 8 for every v up to 65534, and v is
// at most 65152.
inline uint8_t colour_over_white(uint32_t c, uint32_t a) {
    const uint16_t v = uint16_t(uint16_t(c * a) + uint16_t(255 * (255 - a)) + 127);
    return uint8_t(uint16_t(v + 1 + (v >> 8)) >> 8);
}

// The gray of an RGB colour, (299 r + 587 g + 114 b + 500) / 1000 rounded down: the division as
// ((v >> 3) 33555) >> 22, exact for every v up to 255500 and within 32 bits.
inline uint32_t gray_of(uint32_t r, uint32_t g, uint32_t b) {
    const uint32_t v = r * 299 + g * 587 + b * 114 + 500;
    return ((v >> 3) * 33555) >> 22;
}

// A row of `width` RGBA pixels (red first) as the merged image's planes: red, green and blue over white one
// after another at `planes` (`width` samples each), the alpha at `alpha`.
void rgba_over_white(const uint8_t* rgba, size_t width, uint8_t* planes, uint8_t* alpha);
// The same for a one-channel merged image: the pixels' gray over white at `gray`, the alpha at `alpha`.
void rgba_gray_over_white(const uint8_t* rgba, size_t width, uint8_t* gray, uint8_t* alpha);

// Colour `c` at alpha `a` (floats from 0 to 1) over the white `w`: c a + w (1 - a) where a is below 1.
inline float colour_over_white(float c, float a, float w) { return a < 1.0f ? c * a + w * (1.0f - a) : c; }

// A value from 0 to 1 as a sample of `T` (imaging::Sample<T>::of() of it at full scale), big-endian at `out`.
template <class T>
inline void store_sample(float v, uint8_t* out) {
    using S = imaging::Sample<T>;
    put_be_sample<T>(S::of(v * S::one), out);
}

// A row of `width` pixels of `colours` colours (1, 3 or 4) and alpha, values from 0 to 1, as a merged image's
// planes of `bytes`-byte samples (1, 2 or 4): colour k over `white[k]` into `out[k]`, the alpha into
// `out[colours]`, each `width` samples. floats_over_white() reads float pixels interleaved (alpha last);
// bytes_over_white() 8-bit planes (the colours, then alpha), each sample s as s * (1 / 255).
void floats_over_white(const float* pixels, int colours, size_t width, int bytes, const float white[4], uint8_t* const out[5]);
void bytes_over_white(const uint8_t* const planes[5], int colours, size_t width, int bytes, const float white[4],
                      uint8_t* const out[5]);

}  // namespace psdfile
