// Decoding a TIFF file into 8-bit RGBA.
#include "raster_decode.h"

namespace psdfile {

Raster8 decode_tiff(const uint8_t*, size_t, const DecodeOptions&) { throw LoadError("TIFF files cannot be opened"); }

}  // namespace psdfile
