// Decoding a BMP file into 8-bit RGBA.
#include "raster_decode.h"

namespace psdfile {

Raster8 decode_bmp(const uint8_t*, size_t, const DecodeOptions&) { throw LoadError("BMP files cannot be opened"); }

}  // namespace psdfile
