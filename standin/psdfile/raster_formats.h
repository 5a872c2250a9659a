// A file's format told from its first bytes, and the one way into the raster decoders (raster_decode.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "raster_decode.h"

namespace psdfile {

// The values of the library's FileFormat enumeration that a file's first bytes name.
namespace file_format {
constexpr uint64_t kUndefined = 0, kBmp = 2, kGif = 4, kJpeg = 8, kPng = 16, kTiff = 32, kPsd = 64,
                   kJpeg2000 = 512, kDjvu = 1024, kWebp = 2048, kEmf = 4096, kDicom = 8192, kSvg = 16384,
                   kWmf = 32768, kOdg = 131072, kEps = 262144, kCdr = 524288, kCmx = 1048576, kOtg = 2097152;
}

// The most bytes from a file's start that identify() and can_decode() look at: a caller that reads no more
// than these from a file or a stream has all they test.
constexpr size_t kFormatPrefixBytes = 4096;

// The FileFormat value of the format whose signature the bytes start with (PSD for PSD and PSB documents),
// kUndefined for none. Signatures that other formats share (a DNG or an APNG starts as its TIFF or PNG
// base does) name the base format.
uint64_t identify(const uint8_t* data, size_t size);

// Whether decode_raster() has a decoder for the format (PNG, JPEG, BMP, GIF, TIFF).
bool decodes(uint64_t format);

// Whether the bytes start with the signature and the whole fixed header of a format decode_raster()
// decodes: what a decoder can be started on. Damage past the header is found by the decode alone.
bool can_decode(const uint8_t* data, size_t size);

// How far a raster file of a format decode_raster() decodes reaches by its own lengths, told from its bytes
// as they arrive: walk() with the bytes read so far (always from the file's start, and each time more of
// them) leaves `need`, the length to read up to before the next walk, or, once `done`, the file's length
// (where its structure ends; where it stops making sense, the bytes read so far: the decoder then says what
// is wrong).
struct RasterExtent {
    uint64_t need = 0;
    bool done = false;
    uint64_t at = 0;  // where the walk goes on from
    int state = 0;
    void walk(const uint8_t* data, size_t size);
    void finish(uint64_t end);
};

// The format's name as messages give it ("JPEG 2000"), null for kUndefined and values no signature names.
const char* format_name(uint64_t format);

// The file's first image through the decoder of its format; LoadError naming the format for one no
// decoder reads ("JPEG 2000 files cannot be opened"), or with the decoder's reason.
Raster8 decode_raster(const uint8_t* data, size_t size, const DecodeOptions& options = {});

}  // namespace psdfile
