// Dithering to a palette (colour.h runs it on planes, dither_levels.h holds its loops): each pixel takes
// the palette colour nearest to it (threshold dithering) or nearest to it with the error of the pixels before
// it diffused over it (Floyd-Steinberg). Colours are compared by squared distance over red, green and blue;
// pixels keep their alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging {

enum class DitherMethod { Threshold = 0, FloydSteinberg = 1 };

// The palette of 2^bits colours (bits 1 to 8) dithering uses when none is given: a gray ramp for 1 and 2
// bits, else the colour cube with the bits shared out among the channels (green first, then red, then
// blue: 3-3-2 for 8 bits), each channel's levels spread evenly from 0 to 255.
std::vector<uint32_t> default_palette(int bits);

}  // namespace imaging
