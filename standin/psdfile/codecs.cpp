// Channel codecs: raw, PackBits, ZIP and ZIP with prediction.
#include "codecs.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace psdfile {

// The division test comes before the multiplication, so the product cannot wrap; a zero row_bytes
// skips it and gives size 0. The second limit is 2^34 bytes.
uint64_t channel_size(uint64_t rows, uint64_t row_bytes) {
    if (row_bytes != 0 && rows > UINT64_MAX / row_bytes) throw LoadError("channel size overflows");
    uint64_t n = rows * row_bytes;
    if (n > (uint64_t(1) << 34)) throw LoadError("channel larger than the format allows");
    return n;
}

// Walks the packets with i counting input and o counting output, and stops as soon as the row is
// full, so input bytes left after that are ignored. Input that runs out early is caught by the
// final comparison.
void check_bits_row(const uint8_t* in, size_t size, size_t row_bytes) {
    size_t i = 0, o = 0;
    while (i < size && o < row_bytes) {
        // The header is signed: 0 to 127 means n + 1 literal bytes follow, -1 to -127 repeats the
        // next byte 1 - n times, and -128 is skipped. For example 0xFE is -2, a repeat of 3.
        int8_t n = static_cast<int8_t>(in[i++]);
        if (n >= 0) {
            size_t count = static_cast<size_t>(n) + 1;
            if (i + count > size || o + count > row_bytes) throw LoadError("run-length literal past the row");
            i += count;
            o += count;
        } else if (n != -128) {
            size_t count = static_cast<size_t>(1 - n);
            if (i >= size || o + count > row_bytes) throw LoadError("run-length repeat past the row");
            ++i;
            o += count;
        }
    }
    if (o != row_bytes) throw LoadError("run-length row shorter than its width");
}

// For A A A B C the run of three gives 0xFE A, then the literal gives 0x01 B C.
void pack_bits_row_scalar(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
    size_t i = 0;
    while (i < size) {
        size_t run = 1;
        while (i + run < size && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(static_cast<int8_t>(1 - static_cast<int>(run))));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        size_t start = i, count = 0;
        while (i < size && count < 128) {
            // A pair with a different byte after it stays inside the literal: x A A y takes 5
            // bytes as one literal, but 6 if split into three packets.
            if (i + 1 < size && in[i] == in[i + 1] && (i + 2 >= size || in[i + 1] == in[i + 2])) break;
            ++i;
            ++count;
        }
        if (count == 0) {  // a run of two at the end of a literal: emit it as a literal of one
            count = 1;
            i = start + 1;
        }
        out.push_back(static_cast<uint8_t>(count - 1));
        out.insert(out.end(), in + start, in + start + count);
    }
}

std::vector<uint8_t> inflate_exact(const uint8_t* in, size_t size, size_t expected) {
    // Tested before any allocation, so a tiny input cannot claim a huge output: 10 bytes may claim
    // at most 10464.
    if (expected > kDeflateExpansion * size + 64) throw LoadError("compressed channel too small for its size");
    // The output grows as the stream gives it, so a stream that ends early never makes the whole size.
    std::vector<uint8_t> out(std::min(expected, std::max<size_t>(size_t(64) * size, 65536)));
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw LoadError("cannot start decompression");
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
    size_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        size_t room = std::min<size_t>(out.size() - produced, UINT32_MAX);
        // Set again on each pass, because the resize below may move the buffer.
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(room);
        rc = inflate(&z, Z_NO_FLUSH);
        produced += room - z.avail_out;
        if (rc != Z_OK) break;  // the end of the stream, or an error
        if (produced < out.size()) {
            if (z.avail_in == 0) break;  // the input is used up
            continue;
        }
        if (out.size() == expected) break;
        // Doubles up to the expected size: 100 input bytes expected to give 100000 start at 65536,
        // then go straight to 100000.
        out.resize(std::min(expected, out.size() * 2));
    }
    inflateEnd(&z);
    // Z_OK and Z_BUF_ERROR are not failures by themselves; the byte count decides, so a truncated
    // stream fails because produced stays below expected.
    if ((rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) || produced != expected)
        throw LoadError("compressed channel does not decode to its size");
    return out;
}

std::vector<uint8_t> deflate(const std::vector<uint8_t>& in) {
    // The worst-case size goes in as the buffer's capacity; compress2 replaces it with the length
    // written, which the resize then trims to.
    uLongf bound = compressBound(static_cast<uLong>(in.size()));
    std::vector<uint8_t> out(bound);
    if (compress2(out.data(), &bound, in.data(), static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw LoadError("cannot compress a channel");
    out.resize(bound);
    return out;
}

void unpredict_row(uint8_t* row, uint32_t width, uint16_t depth, uint8_t* scratch) {
    // Needed because the 16-bit case reads the first sample before its loop.
    if (width == 0) return;
    if (depth == 8) {
        // A running sum modulo 256, left to right over already restored samples: 10, 5, 250
        // becomes 10, 15, 9.
        for (uint32_t x = 1; x < width; ++x) row[x] = static_cast<uint8_t>(row[x] + row[x - 1]);
    } else if (depth == 16) {
        uint16_t prev = static_cast<uint16_t>((row[0] << 8) | row[1]);
        for (uint32_t x = 1; x < width; ++x) {
            // Samples are big-endian and summed whole, so carries cross the bytes: 0x00FF followed
            // by a difference of 0x0001 gives 0x0100.
            uint16_t v = static_cast<uint16_t>(((row[2 * x] << 8) | row[2 * x + 1]) + prev);
            row[2 * x] = static_cast<uint8_t>(v >> 8);
            row[2 * x + 1] = static_cast<uint8_t>(v);
            prev = v;
        }
    } else if (depth == 32) {
        // The bytes of a row stand as four planes (all first bytes, then all second bytes ...), each byte
        // the difference to the one before it across the whole row.
        for (size_t k = 1; k < size_t(width) * 4; ++k) row[k] = static_cast<uint8_t>(row[k] + row[k - 1]);
        // The copy is needed because interleaving in place would overwrite plane bytes not yet
        // read. With width 2, a0 a1 b0 b1 c0 c1 d0 d1 becomes a0 b0 c0 d0 a1 b1 c1 d1.
        std::memcpy(scratch, row, size_t(width) * 4);
        for (uint32_t x = 0; x < width; ++x)
            for (int b = 0; b < 4; ++b) row[4 * x + b] = scratch[size_t(b) * width + x];
    } else {
        throw LoadError("prediction at this depth is not defined");
    }
}

void unpredict(std::vector<uint8_t>& data, uint32_t width, uint32_t rows, uint16_t depth) {
    if (width == 0) return;
    if (depth != 8 && depth != 16 && depth != 32) throw LoadError("prediction at this depth is not defined");
    std::vector<uint8_t> scratch(depth == 32 ? size_t(width) * 4 : 0);
    size_t row = size_t(width) * (depth / 8);
    // The sum restarts on each row. The stride comes from width and depth, so data must hold rows
    // times that many bytes.
    for (uint32_t y = 0; y < rows; ++y) unpredict_row(data.data() + size_t(y) * row, width, depth, scratch.data());
}

std::vector<uint8_t> decode_channel(Reader& r, uint16_t compression, uint32_t rows, size_t row_bytes, uint32_t width,
                                    uint16_t depth, bool large, uint64_t data_length) {
    uint64_t size = channel_size(rows, row_bytes);
    Reader in = r.sub(data_length, "channel data");
    switch (compression) {
    case kRaw: {
        // Must precede the copy, which takes its range from bare pointers.
        in.need(size, "raw channel");
        return std::vector<uint8_t>(in.here(), in.here() + size);
    }
    case kRle: {
        uint64_t counts_size = uint64_t(rows) * (large ? 4 : 2);
        in.need(counts_size, "run-length counts");
        // The check above keeps this subtraction from wrapping. For 100 rows, 200 packed bytes
        // allow up to 12900 decoded ones.
        if (size > kPackBitsExpansion * (in.remaining() - counts_size) + rows)
            throw LoadError("run-length channel too small for its size");
        std::vector<uint64_t> counts(rows);
        // The counts of all rows stand before the first packed row, so the whole table is read
        // first.
        for (uint32_t y = 0; y < rows; ++y) counts[y] = large ? in.u32("run-length count") : in.u16("run-length count");
        std::vector<uint8_t> out(size);
        for (uint32_t y = 0; y < rows; ++y) {
            in.need(counts[y], "run-length row");
            unpack_bits_row(in.here(), static_cast<size_t>(counts[y]), out.data() + size_t(y) * row_bytes, row_bytes);
            // Advances by the stored count, not by what unpacking used, so the next row starts
            // where the table puts it.
            in.skip(counts[y], "run-length row");
        }
        return out;
    }
    case kZip:
    case kZipPredicted: {
        // An empty channel needs no stream at all, so nothing is inflated.
        if (size == 0) return {};
        std::vector<uint8_t> out = inflate_exact(in.here(), in.remaining(), static_cast<size_t>(size));
        if (compression == kZipPredicted) unpredict(out, width, rows, depth);
        return out;
    }
    default:
        throw LoadError("unknown channel compression " + std::to_string(compression));
    }
}

}  // namespace psdfile
