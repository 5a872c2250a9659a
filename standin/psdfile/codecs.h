// Channel codecs: raw, PackBits run lengths, ZIP and ZIP with prediction; every decoder checks its output
// against the size the rectangle gives and never writes or reads past a buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "bytes.h"

namespace psdfile {

enum Compression : uint16_t { kRaw = 0, kRle = 1, kZip = 2, kZipPredicted = 3 };

// The most a compressed byte can stand for: PackBits turns 2 bytes into at most 128, deflate reaches
// about 1032:1. A decoded size beyond these, for the bytes given, is refused before anything is allocated.
constexpr uint64_t kPackBitsExpansion = 64;
constexpr uint64_t kDeflateExpansion = 1040;
// The bytes of `rows` rows of `row_bytes`; LoadError beyond what a channel may hold.
uint64_t channel_size(uint64_t rows, uint64_t row_bytes);

// One PackBits row into `out` (exactly `row_bytes` bytes), from `in` of `size` bytes.
void unpack_bits_row(const uint8_t* in, size_t size, uint8_t* out, size_t row_bytes);
// Fails as unpack_bits_row() would for the same row, writing nothing.
void check_bits_row(const uint8_t* in, size_t size, size_t row_bytes);
// PackBits of one row, appended to `out`.
void pack_bits_row(const uint8_t* in, size_t size, std::vector<uint8_t>& out);
// zlib inflate of `in` into exactly `expected` bytes (a stream that decodes to more or fewer is an error).
std::vector<uint8_t> inflate_exact(const uint8_t* in, size_t size, size_t expected);
std::vector<uint8_t> deflate(const std::vector<uint8_t>& in);
// Undoes the per-row prediction of `rows` rows of `width` samples at `depth` bits.
void unpredict(std::vector<uint8_t>& data, uint32_t width, uint32_t rows, uint16_t depth);
// The same for one row; `scratch` holds width * 4 bytes (used at 32 bits).
void unpredict_row(uint8_t* row, uint32_t width, uint16_t depth, uint8_t* scratch);

// Decodes one channel's data (after its compression field) of `rows` rows of `row_bytes` each; `large`
// selects 4-byte run-length counts. `r` is positioned after the channel's data on return.
std::vector<uint8_t> decode_channel(Reader& r, uint16_t compression, uint32_t rows, size_t row_bytes, uint32_t width,
                                    uint16_t depth, bool large, uint64_t data_length);

}  // namespace psdfile
