// Channel codecs: raw, PackBits run lengths, ZIP and ZIP with prediction; every decoder checks its output
// against the size the rectangle gives and never writes or reads past a buffer.
#pragma once

#include <array>
#include <cstddef>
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

// One PackBits row into `out` (exactly `row_bytes` bytes), from `in` of `size` bytes, a vector at a time (a
// row that fails may leave `out` partly written).
void unpack_bits_row(const uint8_t* in, size_t size, uint8_t* out, size_t row_bytes);
// Fails as unpack_bits_row() would for the same row, writing nothing.
void check_bits_row(const uint8_t* in, size_t size, size_t row_bytes);
// PackBits of one row, appended to `out`: a run of 2 to 128 equal bytes as a run, the bytes between as
// literals of at most 128 that end before a run of three (or a run of two that ends the row).
void pack_bits_row(const uint8_t* in, size_t size, std::vector<uint8_t>& out);
// The most bytes a row of `size` bytes packs to.
constexpr size_t pack_bits_bound(size_t size) { return size + size / 128 + 2; }
// The same packets at `out`, which has pack_bits_bound(size) bytes; the bytes written.
size_t pack_bits(const uint8_t* in, size_t size, uint8_t* out);
// The same a byte at a time (the loop the vector one equals).
void pack_bits_row_scalar(const uint8_t* in, size_t size, std::vector<uint8_t>& out);
// The vector loop behind pack_bits() as each unit compiles it (AVX2, SSE4, the baseline), null for a unit not
// compiled or that this processor lacks: the tests check every one the machine runs.
using PackBitsLoop = size_t (*)(const uint8_t* in, size_t size, uint8_t* out);
std::array<PackBitsLoop, 3> pack_bits_loops();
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
