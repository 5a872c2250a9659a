// TIFF through libtiff: decoding the first image into 8-bit RGBA from the bytes in memory, and the encoder.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bytes.h"
#include "export.h"
#include "raster_decode.h"

namespace psdfile {

namespace {

// The file as libtiff reads it, and the first message libtiff reported about it. One per decode, so
// decodes on several threads never share it (libtiff is given per-handle handlers, not the process-wide
// ones).
struct TiffSource {
    const uint8_t* data;
    size_t size;
    uint64_t pos = 0;
    bool strict = false;
    bool failed = false;
    char message[256] = {};
};

tmsize_t read_source(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<TiffSource*>(h);
    if (n <= 0 || s->pos >= s->size) return 0;
    const uint64_t count = std::min<uint64_t>(uint64_t(n), s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, size_t(count));
    s->pos += count;
    return tmsize_t(count);
}

tmsize_t refuse_write(thandle_t, void*, tmsize_t) { return -1; }

// libtiff passes a negative offset as its two's complement; a position before the start or past what a
// signed offset holds is refused.
toff_t seek_source(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    const int64_t delta = int64_t(off);
    int64_t base = 0;
    if (whence == SEEK_CUR) base = int64_t(s->pos);
    else if (whence == SEEK_END) base = int64_t(s->size);
    else if (whence != SEEK_SET) return toff_t(-1);
    if (whence == SEEK_SET ? delta < 0 : (delta > 0 ? base > INT64_MAX - delta : base + delta < 0))
        return toff_t(-1);
    s->pos = uint64_t(base + delta);
    return s->pos;
}

int close_source(thandle_t) { return 0; }
toff_t source_size(thandle_t h) { return static_cast<TiffSource*>(h)->size; }

// libtiff reads strips and tiles straight from the bytes (it only reads them when opened for reading).
int map_source(thandle_t h, void** base, toff_t* size) {
    auto* s = static_cast<TiffSource*>(h);
    *base = const_cast<uint8_t*>(s->data);
    *size = s->size;
    return 1;
}
void unmap_source(thandle_t, void*, toff_t) {}

void keep_message(TiffSource& s, const char* module, const char* fmt, va_list ap) {
    if (s.failed) return;
    s.failed = true;
    char text[sizeof s.message - 64];
    std::vsnprintf(text, sizeof text, fmt, ap);
    // libtiff's codecs often name their module in the text as well.
    const size_t named = module != nullptr ? std::strlen(module) : 0;
    if (named == 0 || std::strncmp(text, module, named) == 0) std::snprintf(s.message, sizeof s.message, "%s", text);
    else std::snprintf(s.message, sizeof s.message, "%.60s: %s", module, text);
}

// Returning 1 keeps libtiff from calling the process-wide handlers as well.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    keep_message(*static_cast<TiffSource*>(user), module, fmt, ap);
    return 1;
}

// A warning is damage libtiff passed over: it fails only a strict load.
int on_warning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<TiffSource*>(user);
    if (s->strict) keep_message(*s, module, fmt, ap);
    return 1;
}

[[noreturn]] __attribute__((noinline)) void refuse(const std::string& why) {
    throw LoadError("a TIFF image that cannot be read: " + why);
}

// The one place libtiff's reports become the load's error: after each call, whether it failed by its
// return value or only reported (a strict load's warning).
void check(const TiffSource& s, bool ok, const char* what) {
    if (s.failed) refuse(s.message);
    if (!ok) refuse(what);
}

struct CloseTiff {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct FreeOptions {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// How the samples of a pixel map onto R G B A, as the directory says.
struct Layout {
    uint16_t photometric = 0, bits = 8, samples = 1;
    bool planar = false;     // one plane per sample
    bool alpha = false;      // a sample gives the alpha
    bool associated = false; // colour premultiplied by that alpha
    bool scaled = false;     // 16-bit gray samples scaled to 8 bits (v / 257, rounded), not cut to their high byte
    int8_t slot[8] = {};     // the RGBA byte each sample goes to; -1 for samples passed over
    const uint16_t* map[3] = {};  // a palette's red, green and blue, 1 << bits entries each
};

// The photometric interpretation the first directory itself names, 0xFFFF where it names none. libtiff
// takes a palette image whose colour map is missing or has the wrong count for gray or RGB (with at most
// a warning); the file's own entry tells such a case apart.
uint32_t declared_photometric(TIFF* t, const TiffSource& src) {
    const bool big = TIFFIsBigTIFF(t);
    // The file's byte order is the machine's unless libtiff swaps it.
    const bool little = (std::endian::native == std::endian::little) != bool(TIFFIsByteSwapped(t));
    auto get = [&](uint64_t at, int bytes, uint64_t& v) {
        if (at > src.size || uint64_t(bytes) > src.size - at) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t(src.data[at + uint64_t(little ? i : bytes - 1 - i)]) << (8 * i);
        return true;
    };
    const uint64_t dir = TIFFCurrentDirOffset(t), entry = big ? 20 : 12;
    uint64_t count = 0;
    if (!get(dir, big ? 8 : 2, count)) return 0xFFFF;
    const uint64_t first = dir + (big ? 8 : 2);
    for (uint64_t i = 0; i < count && i < (src.size - first) / entry; ++i) {
        uint64_t tag = 0, type = 0, value = 0;
        const uint64_t at = first + i * entry;
        if (!get(at, 2, tag) || !get(at + 2, 2, type)) break;
        if (tag != TIFFTAG_PHOTOMETRIC) continue;
        if (type != TIFF_SHORT || !get(at + (big ? 12 : 8), 2, value)) return 0xFFFF;
        return uint32_t(value);
    }
    return 0xFFFF;
}

uint16_t field16(TIFF* t, ttag_t tag) {
    uint16_t v = 0;
    TIFFGetFieldDefaulted(t, tag, &v);
    return v;
}

Layout read_layout(TIFF* t, const TiffSource& src) {
    Layout L;
    L.bits = field16(t, TIFFTAG_BITSPERSAMPLE);
    L.samples = field16(t, TIFFTAG_SAMPLESPERPIXEL);
    L.planar = field16(t, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE;
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &L.photometric)) refuse("no photometric interpretation");
    const uint16_t compression = field16(t, TIFFTAG_COMPRESSION);
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_LZW && compression != COMPRESSION_DEFLATE &&
        compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_PACKBITS)
        refuse("compression " + std::to_string(compression) + " is not read");
    if (L.bits != 8 && L.bits != 16) refuse(std::to_string(L.bits) + "-bit samples are not read");
    if (field16(t, TIFFTAG_SAMPLEFORMAT) != SAMPLEFORMAT_UINT) refuse("samples other than unsigned integers");
    int colours;
    switch (L.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE: colours = 1; break;
    case PHOTOMETRIC_RGB: colours = 3; break;
    default: refuse("photometric interpretation " + std::to_string(L.photometric) + " is not read");
    }
    if (L.samples < colours || L.samples > 8)
        refuse(std::to_string(L.samples) + " samples per pixel for photometric interpretation " +
               std::to_string(L.photometric));
    // The sample after the colours is the alpha unless the file calls it unspecified; a file that names
    // no extra samples but has one more is taken as unassociated alpha.
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
    if (L.samples > colours) {
        const uint16_t kind = extras > 0 && kinds != nullptr ? kinds[0] : EXTRASAMPLE_UNASSALPHA;
        L.alpha = kind != EXTRASAMPLE_UNSPECIFIED;
        L.associated = kind == EXTRASAMPLE_ASSOCALPHA && L.photometric != PHOTOMETRIC_PALETTE;
    }
    L.scaled = L.bits == 16 && L.photometric != PHOTOMETRIC_RGB && L.photometric != PHOTOMETRIC_PALETTE;
    for (int k = 0; k < 8; ++k) L.slot[k] = int8_t(k < colours ? k : k == colours && L.alpha ? 3 : -1);
    if (L.photometric == PHOTOMETRIC_PALETTE
            ? !TIFFGetField(t, TIFFTAG_COLORMAP, &L.map[0], &L.map[1], &L.map[2])
            : declared_photometric(t, src) == PHOTOMETRIC_PALETTE)
        refuse("a palette image without a colour map of its entries");
    check(src, true, "");
    return L;
}

uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);  // libtiff hands samples over in the machine's byte order
    return v;
}

// Samples [first, first + count) of `n` pixels, `count` to a pixel in `in`, into their RGBA bytes at `out`.
// 16-bit samples become their high byte, as Pillow reads 16-bit colour, but gray is scaled as the other
// loaders scale it; a palette index of 16 bits keeps both its bytes (R low, G high) for finish_pixels.
void put_samples(const Layout& L, const uint8_t* in, size_t n, int first, int count, uint8_t* out) {
    const bool wide_index = L.photometric == PHOTOMETRIC_PALETTE && L.bits == 16 && first == 0;
    if (L.bits == 8 && count == 4 && L.slot[0] == 0 && L.slot[1] == 1 && L.slot[2] == 2 && L.slot[3] == 3) {
        std::memcpy(out, in, n * 4);  // RGBA as it stands
        return;
    }
    if (L.bits == 8) {
        for (int j = 0; j < count; ++j) {
            const int slot = L.slot[first + j];
            if (slot < 0) continue;
            for (size_t i = 0; i < n; ++i) out[i * 4 + size_t(slot)] = in[i * size_t(count) + size_t(j)];
        }
        return;
    }
    for (int j = 0; j < count; ++j) {
        const int slot = L.slot[first + j];
        if (slot < 0) continue;
        for (size_t i = 0; i < n; ++i) {
            const uint16_t v = load16(in + 2 * (i * size_t(count) + size_t(j)));
            if (wide_index && j == 0) {
                out[i * 4] = uint8_t(v);
                out[i * 4 + 1] = uint8_t(v >> 8);
            } else {
                out[i * 4 + size_t(slot)] = L.scaled ? uint8_t((uint32_t(v) + 128) / 257) : uint8_t(v >> 8);
            }
        }
    }
}

uint8_t unpremultiply(uint8_t c, uint8_t a) { return uint8_t(std::min(255, c * 255 / a)); }

// From the samples put in place to R G B A: gray spread, palette looked up (its 16-bit entries to their
// high byte), premultiplied colour divided by its alpha, opaque where there is no alpha.
void finish_pixels(const Layout& L, uint8_t* p, size_t n) {
    if (L.photometric == PHOTOMETRIC_RGB && L.alpha && !L.associated) return;  // nothing to do
    for (size_t i = 0; i < n; ++i, p += 4) {
        if (L.photometric == PHOTOMETRIC_PALETTE) {
            // The index has the sample's bits and the map 1 << bits entries: it is always in range.
            const size_t index = L.bits == 16 ? size_t(p[0]) | size_t(p[1]) << 8 : p[0];
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(L.map[c][index] >> 8);
        } else if (L.photometric != PHOTOMETRIC_RGB) {
            const uint8_t g = L.photometric == PHOTOMETRIC_MINISWHITE ? uint8_t(255 - p[0]) : p[0];
            p[0] = p[1] = p[2] = g;
        }
        if (!L.alpha) {
            p[3] = 255;
        } else if (L.associated && p[3] != 255) {
            if (p[3] == 0) {
                p[0] = p[1] = p[2] = 0;
            } else {
                for (int c = 0; c < 3; ++c) p[c] = unpremultiply(p[c], p[3]);
            }
        }
    }
}

void read_strips(TIFF* t, TiffSource& src, const Layout& L, Raster8& r) {
    const int planes = L.planar ? L.samples : 1, count = L.planar ? 1 : L.samples;
    const uint64_t need = uint64_t(r.width) * uint64_t(count) * (L.bits / 8);
    const uint64_t line = TIFFScanlineSize64(t);
    check(src, line >= need, "a scanline shorter than its pixels");
    std::vector<uint8_t> row(static_cast<size_t>(line));
    for (int s = 0; s < planes; ++s)
        for (uint32_t y = 0; y < r.height; ++y) {
            check(src, TIFFReadScanline(t, row.data(), y, uint16_t(s)) == 1, "a strip that cannot be read");
            put_samples(L, row.data(), r.width, s, count, r.rgba.data() + size_t(y) * r.width * 4);
        }
}

void read_tiles(TIFF* t, TiffSource& src, const Layout& L, Raster8& r, size_t file_size) {
    uint32_t tw = 0, th = 0;
    check(src, TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw) && TIFFGetField(t, TIFFTAG_TILELENGTH, &th) && tw && th,
          "tiles without a size");
    const int planes = L.planar ? L.samples : 1, count = L.planar ? 1 : L.samples;
    const uint64_t tile_row = uint64_t(tw) * uint64_t(count) * (L.bits / 8);
    const uint64_t tile = TIFFTileSize64(t);
    check(src, tile != 0, "tiles of no size");
    if (tile > raster_byte_budget(file_size) || tile / th < tile_row)
        refuse("tiles of " + std::to_string(tw) + " x " + std::to_string(th) + " pixels");
    std::vector<uint8_t> buf(static_cast<size_t>(tile));
    // 64-bit steps: a tile's width or height near 2^32 must not wrap back into the image.
    for (int s = 0; s < planes; ++s)
        for (uint64_t y0 = 0; y0 < r.height; y0 += th)
            for (uint64_t x0 = 0; x0 < r.width; x0 += tw) {
                check(src, TIFFReadTile(t, buf.data(), uint32_t(x0), uint32_t(y0), 0, uint16_t(s)) >= 0,
                      "a tile that cannot be read");
                const uint64_t cols = std::min<uint64_t>(tw, r.width - x0);
                const uint64_t rows = std::min<uint64_t>(th, r.height - y0);
                for (uint64_t k = 0; k < rows; ++k)
                    put_samples(L, buf.data() + k * tile_row, size_t(cols), s, count,
                                r.rgba.data() + (size_t(y0 + k) * r.width + size_t(x0)) * 4);
            }
}

// Pixels per inch from the resolution tags: a centimetre unit is converted, no unit names none, and a
// direction without its tag has none.
void read_resolution(TIFF* t, Raster8& r) {
    const uint16_t unit = field16(t, TIFFTAG_RESOLUTIONUNIT);
    if (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER) return;
    const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    float x = 0, y = 0;
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) && x > 0) r.dpi_x = double(x) * scale;
    if (TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) && y > 0) r.dpi_y = double(y) * scale;
}

}  // namespace

Raster8 decode_tiff(const uint8_t* data, size_t size, const DecodeOptions& options) {
    TiffSource src{data, size};
    src.strict = options.strict;
    std::unique_ptr<TIFFOpenOptions, FreeOptions> opts(TIFFOpenOptionsAlloc());
    if (!opts) throw LoadError("out of memory opening a TIFF image");
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &src);
    // No single allocation of libtiff's (a tag's values, a strip's buffer) beyond what the file justifies.
    const uint64_t budget = raster_byte_budget(size);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), tmsize_t(std::min<uint64_t>(budget, INT64_MAX)));
    std::unique_ptr<TIFF, CloseTiff> tiff(TIFFClientOpenExt("TIFF", "r", &src, read_source, refuse_write,
                                                           seek_source, close_source, source_size, map_source,
                                                           unmap_source, opts.get()));
    check(src, tiff != nullptr, "not a TIFF file");
    TIFF* t = tiff.get();
    Raster8 r;
    check(src, TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r.width) && TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r.height),
          "no image size");
    const Layout L = read_layout(t, src);
    check_raster_size(r.width, r.height, size);
    r.bits_per_pixel = uint32_t(L.bits) * L.samples;
    r.rgba.resize(size_t(r.width) * r.height * 4);
    if (TIFFIsTiled(t)) read_tiles(t, src, L, r, size);
    else read_strips(t, src, L, r);
    finish_pixels(L, r.rgba.data(), size_t(r.width) * r.height);
    read_resolution(t, r);
    check(src, true, "");
    return r;
}

// ---- encoder --------------------------------------------------------------------------------------

namespace {

struct TiffMemory {
    std::vector<uint8_t> data;
    toff_t pos = 0;
};

inline uint8_t luma(const uint8_t* p) { return uint8_t((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000); }

// One RGBA row as the TIFF samples of the settings (`colours` colour samples, then alpha when asked).
void to_tiff_samples(const uint8_t* p, uint32_t w, const ExportSettings& s, int colours, uint8_t* out) {
    const bool white_zero = s.tiff_photometric == PHOTOMETRIC_MINISWHITE;
    if (s.tiff_bits == 1) {  // black and white: a pixel is white when its gray is at least half way
        std::memset(out, 0, (size_t(w) + 7) / 8);
        for (uint32_t x = 0; x < w; ++x, p += 4)
            if ((luma(p) >= 128) != white_zero) out[x / 8] |= uint8_t(0x80 >> (x % 8));
        return;
    }
    for (uint32_t x = 0; x < w; ++x, p += 4) {
        uint8_t a = p[3];
        auto premultiplied = [&](uint8_t v) { return s.tiff_associated_alpha ? uint8_t((v * a + 127) / 255) : v; };
        if (colours == 1) {
            uint8_t g = luma(p);
            *out++ = premultiplied(white_zero ? uint8_t(255 - g) : g);
        } else if (colours == 3) {
            for (int c = 0; c < 3; ++c) *out++ = premultiplied(p[c]);
        } else {  // CMYK: each ink the complement of its colour, no black (the colour comes back exactly)
            for (int c = 0; c < 3; ++c) *out++ = premultiplied(uint8_t(255 - p[c]));
            *out++ = 0;
        }
        if (s.tiff_alpha) *out++ = a;
    }
}

// TIFF through libtiff, in the samples the settings ask for: RGB or CMYK (separated) with or without an
// alpha sample (premultiplied when associated), 8-bit gray or 1-bit black and white (white is zero or black
// is zero), each row converted from RGBA as it comes.

}  // namespace

std::vector<uint8_t> encode_tiff(RowSource& rgba, uint32_t w, uint32_t h, const ExportSettings& s) {
    int compression = s.tiff_compression;
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_LZW && compression != COMPRESSION_ADOBE_DEFLATE &&
        compression != COMPRESSION_PACKBITS &&
        !(s.tiff_bits == 1 && (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                               compression == COMPRESSION_CCITTFAX4)))
        throw ExportError("TIFF compression " + std::to_string(compression) + " not supported for export");
    const bool gray = s.tiff_photometric == PHOTOMETRIC_MINISWHITE || s.tiff_photometric == PHOTOMETRIC_MINISBLACK;
    const int colours = s.tiff_photometric == PHOTOMETRIC_SEPARATED ? 4 : gray ? 1 : 3;
    const int samples = colours + (s.tiff_alpha ? 1 : 0);
    if (s.tiff_bits != 8 && !(s.tiff_bits == 1 && gray && !s.tiff_alpha))
        throw ExportError("TIFF samples of " + std::to_string(s.tiff_bits) + " bits not supported for export");
    TiffMemory mem;
    auto rw = [](thandle_t, tdata_t, tsize_t) -> tsize_t { return 0; };
    auto write = [](thandle_t h, tdata_t buf, tsize_t n) -> tsize_t {
        auto* m = static_cast<TiffMemory*>(h);
        if (m->pos + n > m->data.size()) m->data.resize(size_t(m->pos + n));
        std::memcpy(m->data.data() + m->pos, buf, size_t(n));
        m->pos += toff_t(n);
        return n;
    };
    auto seek = [](thandle_t h, toff_t off, int whence) -> toff_t {
        auto* m = static_cast<TiffMemory*>(h);
        toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : toff_t(m->data.size());
        m->pos = base + off;
        return m->pos;
    };
    auto close = [](thandle_t) -> int { return 0; };
    auto size = [](thandle_t h) -> toff_t { return toff_t(static_cast<TiffMemory*>(h)->data.size()); };
    auto map = [](thandle_t, tdata_t*, toff_t*) -> int { return 0; };
    auto unmap = [](thandle_t, tdata_t, toff_t) {};
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFClientOpen("export", s.tiff_big_endian ? "wb" : "wl", &mem, rw, write, seek, close, size, map, unmap);
    if (t == nullptr) throw ExportError("cannot start the TIFF encoder");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.tiff_bits);
    if (s.tiff_alpha) {
        uint16_t extra[1] = {uint16_t(s.tiff_associated_alpha ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA)};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.tiff_photometric);
    if (colours == 4) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (s.tiff_predictor == PREDICTOR_HORIZONTAL) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (compression == COMPRESSION_CCITTFAX3 && s.tiff_group3_options >= 0)
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t(s.tiff_group3_options));
    const size_t row_bytes = s.tiff_bits == 1 ? (size_t(w) + 7) / 8 : size_t(w) * samples;
    uint32_t strip = s.tiff_rows_per_strip != 0 ? s.tiff_rows_per_strip
                                               : std::max<uint32_t>(1, uint32_t(8192 / std::max<size_t>(1, row_bytes)));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::min(strip, h));
    if (s.tiff_x_resolution > 0) TIFFSetField(t, TIFFTAG_XRESOLUTION, float(s.tiff_x_resolution));
    if (s.tiff_y_resolution > 0) TIFFSetField(t, TIFFTAG_YRESOLUTION, float(s.tiff_y_resolution));
    if (s.tiff_resolution_unit > 0) TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(s.tiff_resolution_unit));
    if (s.tiff_page[0] >= 0) TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(s.tiff_page[0]), uint16_t(s.tiff_page[1]));
    for (const auto& [tag, text] : s.tiff_texts) TIFFSetField(t, tag, text.c_str());
    bool ok = true;
    std::vector<uint8_t> in(size_t(w) * 4), row(std::max<size_t>(row_bytes, 1));
    for (uint32_t y = 0; y < h && ok; ++y) {
        const uint8_t* p = rgba.row(y, in.data());
        to_tiff_samples(p, w, s, colours, row.data());
        ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
    }
    TIFFClose(t);
    if (!ok) throw ExportError("the TIFF encoder failed");
    return mem.data;
}

}  // namespace psdfile
