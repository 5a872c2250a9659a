// BMP: decoding into 8-bit RGBA (the file and info headers, palettes, uncompressed rows of 1 to 32 bits,
// run-length rows of 8 and 4 bits and bit-field masks, read as Pillow reads them; uncompressed rows, asked
// for, a row at a time into planes) and the encoder.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "export.h"
#include "raster_decode.h"

namespace psdfile {

namespace {

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3 };

// Little-endian fields at fixed places of a header whose bytes were checked to be there.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Where a pixel of 16 bits and more holds its channels, as masks over the pixel read as a little-endian
// number: red, green, blue, alpha (0: opaque).
struct Masks {
    uint32_t mask[4];
};
constexpr Masks kBgr555{{0x7C00, 0x3E0, 0x1F, 0}}, kBgr{{0xFF0000, 0xFF00, 0xFF, 0}};

struct Header {
    uint32_t header_size = 0;
    uint32_t width = 0, height = 0;
    bool top_down = false;
    uint16_t bits = 0;
    uint32_t compression = kRgb;
    Masks masks = kBgr;
    double dpi_x = 0, dpi_y = 0;
    size_t after = 0;  // where the bytes after the headers (the masks of a short header, the palette) start
    size_t pixels_at = 0;
};

[[noreturn]] void fail(const std::string& why) { throw LoadError("a BMP image that cannot be read: " + why); }

// The masks of a bit-field image: only those of the layouts the readers agree on.
Masks bitfield_masks(uint16_t bits, const uint32_t m[4]) {
    struct Known {
        uint16_t bits;
        uint32_t r, g, b, a;
    };
    static constexpr Known kKnown[] = {
        {32, 0xFF0000, 0xFF00, 0xFF, 0},           {32, 0xFF000000, 0xFF0000, 0xFF00, 0},
        {32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF}, {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
        {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {24, 0xFF0000, 0xFF00, 0xFF, 0},
        {16, 0xF800, 0x7E0, 0x1F, 0},              {16, 0x7C00, 0x3E0, 0x1F, 0},
    };
    // no masks at all: the common order with alpha
    if (bits == 32 && (m[0] | m[1] | m[2] | m[3]) == 0) return {{0xFF0000, 0xFF00, 0xFF, 0xFF000000}};
    for (const Known& k : kKnown)
        // 16 and 24 bits take no alpha: their alpha mask is not looked at
        if (k.bits == bits && k.r == m[0] && k.g == m[1] && k.b == m[2] && (bits != 32 || k.a == m[3]))
            return {{k.r, k.g, k.b, k.a}};
    fail("bit-field masks of a layout that cannot be read");
}

Header read_header(const uint8_t* data, size_t size) {
    if (size < 18 || data[0] != 'B' || data[1] != 'M') fail("no BMP file header");
    Header h;
    uint32_t offset = le32(data + 10);
    const uint32_t header_size = h.header_size = le32(data + 14);
    if (header_size != 12 && header_size != 40 && header_size != 52 && header_size != 56 && header_size != 64 &&
        header_size != 108 && header_size != 124)
        fail("an info header of " + std::to_string(header_size) + " bytes");
    if (size - 14 < header_size) fail("a truncated info header");
    const uint8_t* p = data + 14;
    h.after = 14 + header_size;
    uint32_t masks[4] = {};
    if (header_size == 12) {
        h.width = le16(p + 4), h.height = le16(p + 6), h.bits = le16(p + 10);
    } else {
        int32_t height = int32_t(le32(p + 8));
        h.width = le32(p + 4);
        h.top_down = height < 0;
        h.height = h.top_down ? 0u - uint32_t(height) : uint32_t(height);
        h.bits = le16(p + 14);
        h.compression = le32(p + 16);
        int32_t ppm_x = int32_t(le32(p + 24)), ppm_y = int32_t(le32(p + 28));
        if (ppm_x > 0) h.dpi_x = ppm_x / 39.3701;
        if (ppm_y > 0) h.dpi_y = ppm_y / 39.3701;
        if (h.compression == kBitfields) {
            if (header_size >= 52) {  // the masks are in the header, the alpha mask from 56 bytes on
                for (int i = 0; i < (header_size >= 56 ? 4 : 3); ++i) masks[i] = le32(p + 40 + 4 * i);
            } else {  // the short header's three masks follow it
                if (size - h.after < 12) fail("truncated bit-field masks");
                for (int i = 0; i < 3; ++i) masks[i] = le32(data + h.after + 4 * i);
                h.after += 12;
            }
        }
    }
    // A file of 1x10^9 pixels may be a few bytes long: its size is refused before anything is made.
    check_raster_size(h.width, h.height, size);
    switch (h.compression) {
    case kRgb:
        if (h.bits == 16) h.masks = kBgr555;
        else if (h.bits == 24 || h.bits == 32) h.masks = kBgr;  // 32 bits: the fourth byte is no alpha here
        else if (h.bits != 1 && h.bits != 4 && h.bits != 8) fail(std::to_string(h.bits) + " bits per pixel");
        break;
    case kRle8:
    case kRle4:
        if (h.bits != (h.compression == kRle8 ? 8 : 4))
            fail("run-length data of " + std::to_string(h.bits) + " bits per pixel");
        break;
    case kBitfields: h.masks = bitfield_masks(h.bits, masks); break;
    default: fail("compression " + std::to_string(h.compression));
    }
    h.pixels_at = offset;
    return h;
}

// The palette as RGBA for every index a pixel can hold: an index past the file's entries reads as the grey
// of its own value, as Pillow reads it.
std::array<uint32_t, 256> read_palette(const uint8_t* data, size_t size, Header& h) {
    std::array<uint32_t, 256> palette;
    for (uint32_t i = 0; i < 256; ++i) palette[i] = i | i << 8 | i << 16 | 0xFF000000u;
    const uint32_t entry = h.header_size == 12 ? 3 : 4;  // the core header's entries have no fourth byte
    uint32_t colours = h.header_size == 12 ? 0 : le32(data + 14 + 32);
    if (colours == 0) colours = 1u << h.bits;
    if (colours > 256) fail("a palette of " + std::to_string(colours) + " colours");
    // A file whose pixel offset points just past its headers is taken to have forgotten its palette.
    if (h.pixels_at == h.after) h.pixels_at += size_t(colours) * entry;
    size_t have = std::min<size_t>(colours, (size - h.after) / entry);
    for (size_t i = 0; i < have; ++i) {
        const uint8_t* c = data + h.after + i * entry;
        palette[i] = uint32_t(c[2]) | uint32_t(c[1]) << 8 | uint32_t(c[0]) << 16 | 0xFF000000u;
    }
    h.after += have * entry;
    return palette;
}

void put(uint8_t* out, uint32_t rgba) {
    out[0] = uint8_t(rgba), out[1] = uint8_t(rgba >> 8), out[2] = uint8_t(rgba >> 16), out[3] = uint8_t(rgba >> 24);
}

// Pixels of 16, 24 or 32 bits: each channel its mask's bits, scaled to 8 bits where it has fewer, rounded
// down as Pillow rounds it.
void direct_row(const uint8_t* in, uint32_t width, const Header& h, uint8_t* out) {
    uint32_t shift[4], max[4];
    for (int c = 0; c < 4; ++c) {
        uint32_t m = h.masks.mask[c];
        shift[c] = m ? uint32_t(__builtin_ctz(m)) : 0;
        max[c] = m >> shift[c];
    }
    const uint32_t step = h.bits / 8;
    if (max[0] == 255 && max[1] == 255 && max[2] == 255 && (max[3] == 255 || max[3] == 0)) {
        // whole bytes: copied from their places
        const uint32_t r = shift[0] / 8, g = shift[1] / 8, b = shift[2] / 8, a = shift[3] / 8;
        const bool alpha = max[3] != 0;
        for (uint32_t x = 0; x < width; ++x, in += step, out += 4)
            out[0] = in[r], out[1] = in[g], out[2] = in[b], out[3] = alpha ? in[a] : 255;
        return;
    }
    for (uint32_t x = 0; x < width; ++x, in += step, out += 4) {
        uint32_t v = step == 2 ? le16(in) : step == 3 ? uint32_t(in[0] | in[1] << 8 | in[2] << 16) : le32(in);
        for (int c = 0; c < 4; ++c) {
            uint32_t part = v >> shift[c] & max[c];
            out[c] = max[c] == 255 ? uint8_t(part) : max[c] == 0 ? 255 : uint8_t(part * 255 / max[c]);
        }
    }
}

void indexed_row(const uint8_t* in, uint32_t width, uint16_t bits, const std::array<uint32_t, 256>& palette,
                 uint8_t* out) {
    uint32_t per_byte = 8 / bits, mask = (1u << bits) - 1;
    for (uint32_t x = 0; x < width; ++x, out += 4) {
        uint32_t shift = 8 - bits * (x % per_byte + 1);
        put(out, palette[in[x / per_byte] >> shift & mask]);
    }
}

// Rows as they lie, into RGBA or (`planes`) a row at a time into planes.
void uncompressed(const uint8_t* data, size_t size, const Header& h, const std::array<uint32_t, 256>& palette,
                  bool planes, Raster8& r) {
    uint64_t stride = ((uint64_t(h.width) * h.bits + 31) >> 3) & ~uint64_t(3);
    if (h.pixels_at > size || stride * h.height > size - h.pixels_at) fail("truncated pixel data");
    std::vector<uint8_t> row;
    uint8_t* const pixels = pixel_rows(r, h.width, h.height, planes, row);
    for (uint32_t y = 0; y < h.height; ++y) {
        const uint8_t* in = data + h.pixels_at + stride * y;
        const uint32_t to = h.top_down ? y : h.height - 1 - y;
        uint8_t* out = planes ? pixels : pixels + size_t(to) * h.width * 4;
        if (h.bits <= 8) indexed_row(in, h.width, h.bits, palette, out);
        else direct_row(in, h.width, h, out);
        if (planes) set_rgba_row(r, to, out);
    }
}

// Run-length rows: runs and escapes (end of line, end of bitmap, delta, absolute runs, each absolute run
// padded to an even length). Pixels a delta passes over or an early end of bitmap leaves keep index 0; the
// pixels of a run past its row are dropped (as other readers drop them); a delta past the image or data
// that ends before the image does fail.
void run_length(const uint8_t* data, size_t size, const Header& h, const std::array<uint32_t, 256>& palette,
                Raster8& r) {
    if (h.pixels_at > size) fail("truncated pixel data");
    const bool four = h.compression == kRle4;
    const uint8_t* in = data + h.pixels_at;
    const size_t n = size - h.pixels_at;
    r.rgba.resize(size_t(h.width) * h.height * 4);
    for (size_t p = 0; p < size_t(h.width) * h.height; ++p) put(r.rgba.data() + 4 * p, palette[0]);
    size_t at = 0;
    uint32_t x = 0, y = 0;
    auto pixel = [&](uint32_t index) {
        if (x == h.width) return;
        put(r.rgba.data() + (size_t(h.top_down ? y : h.height - 1 - y) * h.width + x) * 4, palette[index]);
        ++x;
    };
    while (y < h.height && !(y == h.height - 1 && x == h.width)) {
        if (n - at < 2) fail("truncated run-length data");
        uint32_t count = in[at], value = in[at + 1];
        at += 2;
        if (count > 0) {
            for (uint32_t i = 0; i < count; ++i) pixel(four ? (i % 2 ? value & 15 : value >> 4) : value);
        } else if (value == 0) {
            x = 0, ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (n - at < 2) fail("truncated run-length data");
            uint32_t right = in[at], up = in[at + 1];
            at += 2;
            if (right > h.width - x || up > h.height - y || (up == h.height - y && x + right > 0))
                fail("a delta past the image");
            x += right, y += up;
        } else {
            size_t bytes = four ? (value + 1) / 2 : value;
            if (n - at < bytes) fail("truncated run-length data");
            for (uint32_t i = 0; i < value; ++i)
                pixel(four ? (i % 2 ? in[at + i / 2] & 15 : in[at + i / 2] >> 4) : in[at + i]);
            at += bytes + (bytes & 1);
            if (at > n) at = n;
        }
    }
}

}  // namespace

Raster8 decode_bmp(const uint8_t* data, size_t size, const DecodeOptions& options) {
    Header h = read_header(data, size);
    std::array<uint32_t, 256> palette{};
    if (h.bits <= 8) palette = read_palette(data, size, h);
    if (h.pixels_at == 0) h.pixels_at = h.after;  // no offset given: the pixels follow what was read
    Raster8 r;
    r.width = h.width, r.height = h.height, r.dpi_x = h.dpi_x, r.dpi_y = h.dpi_y;
    if (h.compression == kRle8 || h.compression == kRle4) run_length(data, size, h, palette, r);
    else uncompressed(data, size, h, palette, options.planes, r);
    return r;
}

// ---- encoder --------------------------------------------------------------------------------------

namespace {

void le16(std::vector<uint8_t>& o, uint32_t v) { o.push_back(uint8_t(v)), o.push_back(uint8_t(v >> 8)); }
void le32(std::vector<uint8_t>& o, uint32_t v) { le16(o, v & 0xffff), le16(o, v >> 16); }

}  // namespace

void encode_bmp(RowSource& rgba, uint32_t w, uint32_t h, const ExportSettings& s, ByteSink& out) {
    if (s.bmp_bits != 24 && s.bmp_bits != 32) throw ExportError("BMP bits per pixel not supported for export");
    size_t bpp = size_t(s.bmp_bits) / 8, stride = (size_t(w) * bpp + 3) & ~size_t(3);
    uint32_t header = s.bmp_bits == 32 ? 14 + 108 : 14 + 40;
    std::vector<uint8_t> o;
    claim(header + uint64_t(stride) * h, "the BMP file");
    o.reserve(header);
    o.push_back('B'), o.push_back('M');
    le32(o, uint32_t(header + stride * h)), le32(o, 0), le32(o, header);
    le32(o, header - 14), le32(o, w), le32(o, h), le16(o, 1), le16(o, uint32_t(s.bmp_bits));
    // The resolution in pixels per metre (72 pixels per inch where none is named).
    auto per_metre = [](double dpi) { return uint32_t(std::clamp((dpi > 0 ? dpi : 72) / 0.0254 + 0.5, 1.0, 2147483647.0)); };
    le32(o, s.bmp_bits == 32 ? 3 : 0), le32(o, uint32_t(stride * h)), le32(o, per_metre(s.dpi_x)), le32(o, per_metre(s.dpi_y));
    le32(o, 0), le32(o, 0);
    if (s.bmp_bits == 32) {  // the channel masks and the colour space of a version 4 header
        le32(o, 0x00ff0000), le32(o, 0x0000ff00), le32(o, 0x000000ff), le32(o, 0xff000000);
        le32(o, 0x73524742);  // "sRGB"
        for (int k = 0; k < 12; ++k) le32(o, 0);
    }
    out.what = "the BMP file";
    out.expect(header + uint64_t(stride) * h);
    out.put(o);
    // The file holds the rows from the bottom up, each padded with zeros to its stride.
    std::vector<uint8_t> scratch(size_t(w) * 4);
    auto pixels = [&](uint32_t y, uint8_t* d) {
        const uint8_t* p = rgba.row(y, scratch.data());
        for (uint32_t x = 0; x < w; ++x, p += 4, d += bpp) {
            d[0] = p[2], d[1] = p[1], d[2] = p[0];
            if (bpp == 4) d[3] = p[3];
        }
    };
    // Rows asked for from the top, as every source gives them fastest (a deflated image inflates forwards
    // only, and a row behind it starts it again). A sink that cannot seek takes the file in order, from the
    // bottom row: the rows are gathered once, in the file's order, then sent (the file's size, claimed above).
    if (!out.seekable()) {
        std::vector<uint8_t> rows(stride * h, 0);
        for (uint32_t y = 0; y < h; ++y) pixels(y, rows.data() + size_t(h - 1 - y) * stride);
        for (size_t at = 0; at < rows.size(); at += kSinkChunk) out.put(rows.data() + at, std::min(kSinkChunk, rows.size() - at));
        return;
    }
    // A band of them at a time, placed where the file holds it, nearer its start for each band.
    const uint32_t band_rows = uint32_t(std::clamp<size_t>(kSinkChunk / stride, 1, h));
    std::vector<uint8_t> band(size_t(band_rows) * stride, 0);
    for (uint32_t y0 = 0; y0 < h; y0 += band_rows) {
        const uint32_t y1 = std::min(h, y0 + band_rows);
        for (uint32_t y = y0; y < y1; ++y) pixels(y, band.data() + size_t(y1 - 1 - y) * stride);
        out.place(header + uint64_t(h - y1) * stride, band.data(), size_t(y1 - y0) * stride);
    }
}

}  // namespace psdfile
