// Decoding a GIF file into 8-bit RGBA.
#include "raster_decode.h"

namespace psdfile {

Raster8 decode_gif(const uint8_t*, size_t, const DecodeOptions&) { throw LoadError("GIF files cannot be opened"); }

}  // namespace psdfile
