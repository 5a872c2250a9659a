// How far a raster file reaches by its own lengths (raster_formats.h): each format's structure walked from
// its start as its bytes arrive, so a stream is read no further than the file.
#include "raster_formats.h"

#include <algorithm>
#include <cstring>

namespace psdfile {

namespace {

using namespace file_format;

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

constexpr uint64_t kFar = UINT64_MAX;  // a length beyond any stream

// PNG: chunks of a length, a type of four letters, the data and a check, up to IEND.
void png(RasterExtent& e, const uint8_t* d, size_t size) {
    if (e.at == 0) e.at = 8;
    for (;;) {
        if (e.at + 8 > size) return void(e.need = e.at + 8);
        const uint64_t length = be32(d + e.at);
        for (int k = 4; k < 8; ++k) {
            const uint8_t c = d[e.at + k] | 0x20;
            if (c < 'a' || c > 'z') return void(e.finish(size));  // no chunk: the decoder says what is wrong
        }
        const uint64_t end = e.at + 12 + length;
        if (std::memcmp(d + e.at + 4, "IEND", 4) == 0) return void(e.finish(end));
        e.at = end;
    }
}

// JPEG: marker segments of a length; after a scan's header, its entropy-coded bytes up to the next marker
// (a 0xFF followed by neither 0 nor a restart marker); up to the end of the image.
void jpeg(RasterExtent& e, const uint8_t* d, size_t size) {
    if (e.at == 0) e.at = 2;
    for (;;) {
        if (e.state == 1) {  // inside a scan's entropy-coded bytes
            for (; e.at + 1 < size; ++e.at)
                if (d[e.at] == 0xFF && d[e.at + 1] != 0 && !(d[e.at + 1] >= 0xD0 && d[e.at + 1] <= 0xD7) &&
                    d[e.at + 1] != 0xFF)
                    break;
            if (e.at + 1 >= size) return void(e.need = e.at + 2);
            e.state = 0;
        }
        if (e.at + 2 > size) return void(e.need = e.at + 2);
        if (d[e.at] != 0xFF) return void(e.finish(size));
        const uint8_t marker = d[e.at + 1];
        if (marker == 0xFF) {  // fill bytes before a marker
            ++e.at;
            continue;
        }
        if (marker == 0xD9) return void(e.finish(e.at + 2));
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            e.at += 2;
            continue;
        }
        if (marker == 0) return void(e.finish(size));
        if (e.at + 4 > size) return void(e.need = e.at + 4);
        const uint32_t length = be16(d + e.at + 2);
        if (length < 2) return void(e.finish(size));
        e.at += 2 + length;
        if (marker == 0xDA) e.state = 1;
    }
}

// GIF: the screen's header and colour table, then blocks (extensions and images, each of sub-blocks
// ending in an empty one) up to the trailer.
void gif(RasterExtent& e, const uint8_t* d, size_t size) {
    enum { kBlock = 0, kSubBlocks = 1 };
    if (e.at == 0) {
        if (size < 13) return void(e.need = 13);
        e.at = 13 + ((d[10] & 0x80) != 0 ? 3u << ((d[10] & 7) + 1) : 0);
    }
    for (;;) {
        if (e.at + 1 > size) return void(e.need = e.at + 1);
        if (e.state == kSubBlocks) {
            const uint8_t n = d[e.at];
            e.at += 1 + n;
            if (n == 0) e.state = kBlock;
            continue;
        }
        switch (d[e.at]) {
        case 0x3B: return void(e.finish(e.at + 1));
        case 0x21:  // an extension: its label, then its sub-blocks
            e.at += 2, e.state = kSubBlocks;
            continue;
        case 0x2C: {  // an image: its descriptor, its colour table, the code size, then its sub-blocks
            if (e.at + 10 > size) return void(e.need = e.at + 10);
            const uint8_t flags = d[e.at + 9];
            e.at += 10 + ((flags & 0x80) != 0 ? 3u << ((flags & 7) + 1) : 0) + 1;
            e.state = kSubBlocks;
            continue;
        }
        default: return void(e.finish(size));
        }
    }
}

// BMP: the pixels at their offset, as long as the header says (a compressed image's stored size, else
// its rows at their stride); the file's length where a compressed one gives none.
void bmp(RasterExtent& e, const uint8_t* d, size_t size) {
    if (size < 30) return void(e.need = 30);
    const uint32_t header = le32(d + 14);
    if (size < 14 + uint64_t(std::max<uint32_t>(header, 12)) && header <= 124) return void(e.need = 14 + header);
    const uint64_t pixels_at = le32(d + 10);
    uint64_t width, height, bits, compression = 0, stored = 0;
    if (header == 12) {
        width = le16(d + 18), height = le16(d + 20), bits = le16(d + 24);
    } else if (header >= 40 && header <= 124) {
        width = le32(d + 18), height = le32(d + 22), bits = le16(d + 28), compression = le32(d + 30),
        stored = le32(d + 34);
        if (int32_t(width) < 0) return void(e.finish(size));
        if (int32_t(height) < 0) height = uint64_t(-int64_t(int32_t(height)));  // rows from the top
    } else {
        return void(e.finish(size));
    }
    if (width != 0 && height > raster_budget() / 4 / width) return void(e.finish(size));  // the decoder refuses it
    const bool packed = compression == 1 || compression == 2 || compression == 4 || compression == 5;
    if (packed && stored == 0) return void(e.finish(std::max<uint64_t>(le32(d + 2), size)));
    const uint64_t rows = packed ? stored : ((width * bits + 31) / 32 * 4) * height;
    // The pixels at their offset, and no sooner than after the header, its channel masks and its palette
    // (where a decoder takes them from an offset that lies before those, or is none).
    const uint64_t used = header >= 40 && size >= 50 ? le32(d + 46) : 0;
    const uint64_t after = 14 + header + (header == 40 ? (compression == 3 ? 12 : compression == 6 ? 16 : 0) : 0) +
                           (bits <= 8 ? (used != 0 && used < 256 ? used : uint64_t(1) << bits) * (header == 12 ? 3 : 4) : 0);
    e.finish(std::max(pixels_at, after) + rows);
}

// TIFF: every directory in its chain, every value it keeps beyond its entries and every strip or tile its
// offsets and byte counts name; walked anew as bytes arrive (a directory is small beside its pixels).
void tiff(RasterExtent& e, const uint8_t* d, size_t size) {
    if (size < 8) return void(e.need = 8);
    const bool little = d[0] == 'I';
    auto u16 = [&](uint64_t at) { return little ? le16(d + at) : be16(d + at); };
    auto u32 = [&](uint64_t at) { return little ? le32(d + at) : be32(d + at); };
    const bool big = u16(2) == 43;
    if (big && size < 16) return void(e.need = 16);
    auto u64 = [&](uint64_t at) {
        return little ? uint64_t(u32(at)) | uint64_t(u32(at + 4)) << 32 : uint64_t(u32(at)) << 32 | u32(at + 4);
    };
    const unsigned entry = big ? 20 : 12, count_width = big ? 8 : 2, offset_width = big ? 8 : 4;
    auto offset_at = [&](uint64_t at) { return big ? u64(at) : u32(at); };
    static constexpr uint8_t kTypeBytes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    uint64_t end = big ? 16 : 8, ifd = offset_at(big ? 8 : 4);
    auto needs = [&](uint64_t at) {
        if (at <= size) return false;
        e.need = at;
        return true;
    };
    for (int directories = 0; ifd != 0 && directories < 1024; ++directories) {
        if (ifd > kFar / 2 || needs(ifd + count_width)) return;
        const uint64_t n = big ? u64(ifd) : u16(ifd);
        const uint64_t entries = ifd + count_width;
        if (n > (kFar / 4) / entry || needs(entries + n * entry + offset_width)) return;
        end = std::max(end, entries + n * entry + offset_width);
        uint64_t places[2] = {0, 0}, widths[2] = {0, 0}, items[2] = {0, 0};
        for (uint64_t k = 0; k < n; ++k) {
            const uint64_t at = entries + k * entry;
            const uint32_t tag = u16(at), type = u16(at + 2);
            const uint64_t count = big ? u64(at + 4) : u32(at + 4);
            const uint64_t bytes = (type < 19 ? kTypeBytes[type] : 0) * count;
            const uint64_t inline_bytes = big ? 8 : 4;
            const uint64_t value = bytes > inline_bytes ? offset_at(at + (big ? 12 : 8)) : at + (big ? 12 : 8);
            if (count > (kFar / 16) || value > kFar / 4) return void(e.finish(size));
            if (bytes > inline_bytes) end = std::max(end, value + bytes);
            const int which = tag == 273 || tag == 324 ? 0 : tag == 279 || tag == 325 ? 1 : -1;
            if (which >= 0 && (type == 3 || type == 4 || type == 16))
                places[which] = value, items[which] = count, widths[which] = kTypeBytes[type];
        }
        // The strips or tiles: each offset with its byte count.
        if (items[0] != 0 && items[0] == items[1]) {
            if (needs(places[0] + items[0] * widths[0]) || needs(places[1] + items[1] * widths[1])) return;
            auto item = [&](int which, uint64_t k) {
                const uint64_t at = places[which] + k * widths[which];
                return widths[which] == 2 ? u16(at) : widths[which] == 4 ? u32(at) : u64(at);
            };
            for (uint64_t k = 0; k < items[0]; ++k) {
                const uint64_t at = item(0, k), bytes = item(1, k);
                if (at > kFar / 4 || bytes > kFar / 4) return void(e.finish(size));
                end = std::max(end, at + bytes);
            }
        }
        ifd = offset_at(entries + n * entry);
    }
    e.finish(end);
}

}  // namespace

void RasterExtent::finish(uint64_t end) { need = end, done = true; }

void RasterExtent::walk(const uint8_t* data, size_t size) {
    if (done) return;
    switch (identify(data, size)) {
    case kPng: return png(*this, data, size);
    case kJpeg: return jpeg(*this, data, size);
    case kGif: return gif(*this, data, size);
    case kBmp: return bmp(*this, data, size);
    case kTiff: return tiff(*this, data, size);
    default: return finish(size);
    }
}

}  // namespace psdfile
