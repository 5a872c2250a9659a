// The merged image's colours over white, as it stores a document with transparency: one colour at a time,
// and a row of RGBA pixels into planes on vectors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace psdfile {

// A colour at alpha `a` over white, (c a + 255 (255 - a) + 127) / 255 rounded down (the colour itself at 255),
// in 16-bit arithmetic without a branch: v / 255 is (v + 1 + (v >> 8)) >> 8 for every v up to 65534, and v is
// at most 65152.
inline uint8_t colour_over_white(uint32_t c, uint32_t a) {
    const uint16_t v = uint16_t(uint16_t(c * a) + uint16_t(255 * (255 - a)) + 127);
    return uint8_t(uint16_t(v + 1 + (v >> 8)) >> 8);
}

// A row of `width` RGBA pixels (red first) as the merged image's planes: red, green and blue over white one
// after another at `planes` (`width` samples each), the alpha at `alpha`.
void rgba_over_white(const uint8_t* rgba, size_t width, uint8_t* planes, uint8_t* alpha);

}  // namespace psdfile
