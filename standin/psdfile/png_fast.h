// The common PNG read done whole, without libpng (png_fast.cpp): false for a file it leaves to the full reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "raster_decode.h"

namespace psdfile {

// Decodes an 8-bit RGBA PNG that is not interlaced, whole and sound, into `image` (its RGBA bytes, or with
// `planes` its planes: Raster8::deep); false (and `image` to be made anew) for every other file. `budget` is the raster byte budget of the file's size; LoadError from
// check_raster_size as the full reader gives it.
bool decode_png_fast(const uint8_t* data, size_t size, bool strict, bool planes, uint64_t budget, Raster8& image);

}  // namespace psdfile
