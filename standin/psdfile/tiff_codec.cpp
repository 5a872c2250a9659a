// TIFF through libtiff: decoding the first image into 8-bit RGBA from the bytes in memory (the direct reader
// of tiff_samples.cpp where it serves, libtiff's RGBA reader for the other kinds), and the encoder.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "bytes.h"
#include "export_samples.h"
#include "export.h"
#include "raster_decode.h"
#include "tiff_samples.h"

namespace psdfile {

using namespace tiff_read;

namespace {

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

struct CloseTiff {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct FreeOptions {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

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

// The kinds the direct reader leaves (1-, 2- and 4-bit gray and palette, CCITT, JPEG-compressed RGB and
// YCbCr, CMYK, Lab, ...) through libtiff's RGBA reader, straight into the image's pixels. It premultiplies
// the colour by any alpha, so that is divided out again.
void read_rgba(TIFF* t, TiffSource& src, Raster8& r) {
    char why[1024] = {};
    check(src, true, "");
    if (!TIFFRGBAImageOK(t, why)) {
        uint16_t photometric = field16(t, TIFFTAG_PHOTOMETRIC), bits = field16(t, TIFFTAG_BITSPERSAMPLE);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        refuse_kind(kind_name(photometric, bits), why);
    }
    TIFFRGBAImage image;
    check(src, TIFFRGBAImageBegin(&image, t, 1, why) != 0, why);
    image.req_orientation = ORIENTATION_TOPLEFT;
    auto* pixels = reinterpret_cast<uint32_t*>(r.rgba.data());
    const bool ok = TIFFRGBAImageGet(&image, pixels, r.width, r.height) != 0;
    const bool alpha = image.alpha != 0;
    TIFFRGBAImageEnd(&image);
    check(src, ok, "the image's strips or tiles cannot be read");
    uint8_t* p = r.rgba.data();
    for (size_t i = 0, n = size_t(r.width) * r.height; i < n; ++i, p += 4) {
        const uint32_t v = pixels[i];  // A B G R from the high byte down, whatever the machine's byte order
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
        if (alpha && p[3] != 255) {
            if (p[3] == 0) p[0] = p[1] = p[2] = 0;
            else for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(255, (p[c] * 255 + p[3] / 2) / p[3]));
        }
    }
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
    Layout L;
    const bool direct = direct_layout(t, src, L, options.profiles);
    // Samples read at their depth are held as planes (colours and alpha) besides the 8-bit pixels.
    const uint64_t planes = direct && L.deep ? uint64_t(L.colours + 1) * (L.format == SAMPLEFORMAT_IEEEFP ? 4 : 2) : 0;
    check_raster_size(r.width, r.height, size, 4 + planes);
    r.bits_per_pixel = uint32_t(field16(t, TIFFTAG_BITSPERSAMPLE)) * field16(t, TIFFTAG_SAMPLESPERPIXEL);
    if (direct) {
        // Through the file's profile (tag 34675) where the load asks for it: 8-bit ink and gray.
        std::unique_ptr<ProfileRows> profile;
        const bool gray = L.photometric == PHOTOMETRIC_MINISWHITE || L.photometric == PHOTOMETRIC_MINISBLACK;
        if (options.profiles && !L.deep && (L.inks || (gray && L.format == SAMPLEFORMAT_UINT))) {
            uint32_t icc_size = 0;
            const void* icc = nullptr;
            if (!TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_size, &icc)) icc = nullptr, icc_size = 0;
            profile = std::make_unique<ProfileRows>(L.inks ? 4 : 1, static_cast<const uint8_t*>(icc), icc_size, false,
                                                    r.width);
        }
        read_direct(t, src, L, options.planes, r, size, profile.get());
    } else {
        r.rgba.resize(size_t(r.width) * r.height * 4);
        read_rgba(t, src, r);
    }
    read_resolution(t, r);
    check(src, true, "");
    return r;
}

// ---- encoder --------------------------------------------------------------------------------------

namespace {

// The encoder's output: libtiff's place in the file over the sink the bytes go to. libtiff appends the
// strips in order, then its directory (a byte of padding before it when the strips end at an odd offset),
// and last writes the directory's offset into the header over the bytes it wrote first.
struct TiffOutput {
    ByteSink* sink;
    toff_t pos = 0;
    std::exception_ptr failure;  // the first write the sink refused (every later one fails too)

    tsize_t write(const uint8_t* data, tsize_t n) {
        if (failure) return 0;
        try {
            const uint64_t end = sink->size();
            size_t over = 0;  // the part written over bytes already there
            if (pos < end) {
                over = size_t(std::min<uint64_t>(end - pos, uint64_t(n)));
                sink->put_at(pos, data, over);
            }
            static const uint8_t kZeros[16] = {};
            for (uint64_t gap = pos > end ? pos - end : 0; gap > 0;) {
                const size_t step = size_t(std::min<uint64_t>(gap, sizeof kZeros));
                sink->put(kZeros, step);
                gap -= step;
            }
            sink->put(data + over, size_t(n) - over);
        } catch (...) {
            failure = std::current_exception();
            return 0;
        }
        pos += toff_t(n);
        return n;
    }
};

inline uint8_t luma(const uint8_t* p) { return uint8_t((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000); }

// Black and white: `w` pixels, one bit each, a pixel white when its gray (`gray(x)`) is at least half way.
template <class G>
void pack_bilevel(uint32_t w, bool white_zero, uint8_t* out, G gray) {
    std::memset(out, 0, (size_t(w) + 7) / 8);
    for (uint32_t x = 0; x < w; ++x)
        if ((gray(x) >= 128) != white_zero) out[x / 8] |= uint8_t(0x80 >> (x % 8));
}

// One RGBA row as the TIFF samples of the settings at `bits` (1 or 8) bits (`colours` colour samples, then
// alpha when asked).
void to_tiff_samples(const uint8_t* p, uint32_t w, const ExportSettings& s, int bits, int colours, uint8_t* out) {
    const bool white_zero = s.tiff_photometric == PHOTOMETRIC_MINISWHITE;
    if (bits == 1) {
        pack_bilevel(w, white_zero, out, [p](uint32_t x) { return luma(p + size_t(x) * 4); });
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

// A tag of the caller's own: an ASCII tag libtiff knows as its text, a tag it does not know as the values
// given (made known to it first); ExportError for another tag it knows, which an option of its own writes.
void write_own_tag(TIFF* t, const ExportSettings::TiffTag& tag) {
    const std::string id = std::to_string(tag.id);
    if (const TIFFField* known = TIFFFindField(t, tag.id, TIFF_ANY)) {
        if (tag.type == TIFF_ASCII && TIFFFieldDataType(known) == TIFF_ASCII) {
            const std::string text(tag.data.begin(), std::find(tag.data.begin(), tag.data.end(), uint8_t(0)));
            if (TIFFSetField(t, tag.id, text.c_str())) return;
        }
        throw ExportError("TIFF setting Tags cannot be written: tag " + id + " (" + TIFFFieldName(known) +
                          ") is written from an option of its own");
    }
    static char name[] = "OwnTag";
    const TIFFFieldInfo info{tag.id, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFFDataType(tag.type), FIELD_CUSTOM, 1, 1, name};
    std::vector<uint8_t> values = tag.data;
    if (tag.type == TIFF_ASCII && (values.empty() || values.back() != 0)) values.push_back(0);
    if (TIFFMergeFieldInfo(t, &info, 1) != 0 || !TIFFSetField(t, tag.id, uint32_t(tag.count), values.data()))
        throw ExportError("TIFF setting Tags cannot be written: tag " + id + " of field type " + std::to_string(tag.type));
}

// The samples of a pixel the settings ask for at `bits` bits: ExportError for a compression, depth or predictor
// the encoder does not write them with.
struct TiffSampleKind {
    int colours = 3, samples = 4;
};
TiffSampleKind tiff_sample_kind(const ExportSettings& s, int bits) {
    const int compression = s.tiff_compression;
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_LZW && compression != COMPRESSION_ADOBE_DEFLATE &&
        compression != COMPRESSION_PACKBITS &&
        !(bits == 1 && (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                        compression == COMPRESSION_CCITTFAX4)))
        throw ExportError("TIFF compression " + std::to_string(compression) + " not supported for export");
    const bool gray = s.tiff_photometric == PHOTOMETRIC_MINISWHITE || s.tiff_photometric == PHOTOMETRIC_MINISBLACK;
    TiffSampleKind kind;
    kind.colours = s.tiff_photometric == PHOTOMETRIC_SEPARATED ? 4 : gray ? 1 : 3;
    kind.samples = kind.colours + (s.tiff_alpha ? 1 : 0);
    if (bits != 8 && bits != 16 && bits != 32 && !(bits == 1 && gray && !s.tiff_alpha))
        throw ExportError("TIFF samples of " + std::to_string(bits) + " bits not supported for export");
    // Horizontal differences are of integers: floating-point samples are written without.
    if (bits == 32 && s.tiff_predictor == PREDICTOR_HORIZONTAL)
        throw ExportError("TIFF setting Predictor cannot be written: 2 (horizontal differences are written for "
                          "integer samples, not the floating-point samples of this picture)");
    return kind;
}

// TIFF through libtiff, in the samples the settings ask for at `bits` bits: RGB or CMYK (separated) with or
// without an alpha sample (premultiplied when associated) and gray (white is zero or black is zero) of 8 or
// 16 bits or floats (32), or 1-bit black and white; `fill(y, row)` writes row y's samples as the file
// holds them (in the machine's byte order) into `row`.
template <class F>
void write_tiff(uint32_t w, uint32_t h, const ExportSettings& s, int bits, F fill, ByteSink& out) {
    if (!out.seekable()) {  // the header is written over last: the file gathered whole first
        MemorySink whole;
        write_tiff(w, h, s, bits, fill, whole);
        whole.flush();
        out.put(whole.bytes());
        return;
    }
    out.what = "the TIFF file";
    const TiffSampleKind kind = tiff_sample_kind(s, bits);
    const int compression = s.tiff_compression, samples = kind.samples;
    TiffOutput mem{&out};
    auto rw = [](thandle_t, tdata_t, tsize_t) -> tsize_t { return 0; };
    auto write = [](thandle_t h, tdata_t buf, tsize_t n) -> tsize_t {
        return static_cast<TiffOutput*>(h)->write(static_cast<const uint8_t*>(buf), n);
    };
    auto seek = [](thandle_t h, toff_t off, int whence) -> toff_t {
        auto* m = static_cast<TiffOutput*>(h);
        toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : toff_t(m->sink->size());
        m->pos = base + off;
        return m->pos;
    };
    auto close = [](thandle_t) -> int { return 0; };
    auto size = [](thandle_t h) -> toff_t { return toff_t(static_cast<TiffOutput*>(h)->sink->size()); };
    auto map = [](thandle_t, tdata_t*, toff_t*) -> int { return 0; };
    auto unmap = [](thandle_t, tdata_t, toff_t) {};
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFClientOpen("export", s.tiff_big_endian ? "wb" : "wl", &mem, rw, write, seek, close, size, map, unmap);
    if (t == nullptr) {
        if (mem.failure) std::rethrow_exception(mem.failure);  // the header refused
        throw ExportError("cannot start the TIFF encoder");
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    if (bits == 32) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    if (s.tiff_alpha) {
        uint16_t extra[1] = {uint16_t(s.tiff_associated_alpha ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA)};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.tiff_photometric);
    if (kind.colours == 4) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (s.tiff_predictor == PREDICTOR_HORIZONTAL) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (compression == COMPRESSION_CCITTFAX3 && s.tiff_group3_options >= 0)
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t(s.tiff_group3_options));
    const size_t row_bytes = bits == 1 ? (size_t(w) + 7) / 8 : size_t(w) * size_t(samples) * size_t(bits / 8);
    uint32_t strip = s.tiff_rows_per_strip != 0 ? s.tiff_rows_per_strip
                                               : std::max<uint32_t>(1, uint32_t(8192 / std::max<size_t>(1, row_bytes)));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::min(strip, h));
    // The options' own resolution tags, else the image's resolution in pixels per inch.
    const bool own = s.tiff_x_resolution > 0 || s.tiff_y_resolution > 0 || s.tiff_resolution_unit > 0;
    if (own) {
        if (s.tiff_x_resolution > 0) TIFFSetField(t, TIFFTAG_XRESOLUTION, float(s.tiff_x_resolution));
        if (s.tiff_y_resolution > 0) TIFFSetField(t, TIFFTAG_YRESOLUTION, float(s.tiff_y_resolution));
        if (s.tiff_resolution_unit > 0) TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(s.tiff_resolution_unit));
    } else if (s.dpi_x > 0 && s.dpi_y > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, float(s.dpi_x));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, float(s.dpi_y));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    }
    if (s.tiff_page[0] >= 0) TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(s.tiff_page[0]), uint16_t(s.tiff_page[1]));
    // The profile of the samples' colour space (none for black and white, whose samples are a threshold).
    const char* space = kind.colours == 4 ? "CMYK" : kind.colours == 3 ? "RGB " : bits != 1 ? "GRAY" : nullptr;
    if (const std::vector<uint8_t>* icc = space != nullptr ? profile_for(s, space) : nullptr)
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc->size()), icc->data());
    for (const auto& [tag, text] : s.tiff_texts) TIFFSetField(t, tag, text.c_str());
    try {
        for (const ExportSettings::TiffTag& tag : s.tiff_tags) write_own_tag(t, tag);
    } catch (const ExportError&) {
        TIFFClose(t);
        throw;
    }
    bool ok = true;
    std::vector<uint8_t> row(std::max<size_t>(row_bytes, 1));
    // Samples written as they are: the file's size is known before the first row.
    if (compression == COMPRESSION_NONE) {
        try {
            claim(uint64_t(row_bytes) * h, "the TIFF file");
        } catch (...) {
            TIFFClose(t);
            throw;
        }
    }
    try {
        for (uint32_t y = 0; y < h && ok; ++y) {
            fill(y, row.data());
            ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
        }
    } catch (...) {
        TIFFClose(t);
        throw;
    }
    TIFFClose(t);
    if (mem.failure) std::rethrow_exception(mem.failure);
    if (!ok) throw ExportError("the TIFF encoder failed");
}

}  // namespace

void encode_tiff(RowSource& rgba, uint32_t w, uint32_t h, const ExportSettings& s, ByteSink& out) {
    const int bits = s.tiff_bits != 0 ? s.tiff_bits : 8;
    const TiffSampleKind kind = tiff_sample_kind(s, bits);
    std::vector<uint8_t> in(size_t(w) * 4);
    write_tiff(w, h, s, bits, [&](uint32_t y, uint8_t* row) {
        to_tiff_samples(rgba.row(y, in.data()), w, s, bits == 1 ? 1 : 8, kind.colours, row);
        const size_t n = size_t(w) * size_t(kind.samples);
        if (bits == 16) widen_samples(row, n, reinterpret_cast<uint16_t*>(row));
        else if (bits == 32) widen_samples(row, n, reinterpret_cast<float*>(row));
    }, out);
}

void encode_tiff(DeepBands& picture, const ExportSettings& s, ByteSink& out) {
    const ExportRect part = export_rect(s, uint32_t(std::max(0, picture.width)), uint32_t(std::max(0, picture.height)));
    uint32_t at = 0;
    const imaging::DeepImage& first = picture.band(part.y, at);
    check_exportable(first, true);
    const int bits = s.tiff_bits != 0 ? s.tiff_bits : picture.bytes == 1 ? 8 : picture.bytes == 2 ? 16 : 32;
    const TiffSampleKind kind = tiff_sample_kind(s, bits);
    // Inks are written as inks: a picture of them goes to separated samples only.
    if (first.model == imaging::Model::CMYK && (kind.colours != 4 || bits == 1))
        throw ExportError("a picture of inks is written as separated samples (photometric 5) of 8, 16 or 32 bits");
    SampleLayout layout;
    layout.colours = kind.colours;
    layout.white_zero = s.tiff_photometric == PHOTOMETRIC_MINISWHITE;
    layout.alpha = s.tiff_alpha;
    layout.associated = s.tiff_associated_alpha;
    layout.flatten = without_alpha(s);
    std::vector<uint8_t> gray(bits == 1 ? part.width : 0);
    if (bits == 1) layout = SampleLayout{1, false, false, false, true};
    write_tiff(part.width, part.height, s, bits, [&](uint32_t y, uint8_t* row) {
        const uint32_t x0 = part.x;
        const imaging::DeepImage& band = picture.band(part.y + y, at);
        switch (bits) {
        case 1:
            deep_samples(band, x0, at, part.width, layout, gray.data());
            pack_bilevel(part.width, s.tiff_photometric == PHOTOMETRIC_MINISWHITE, row, [&](uint32_t x) { return gray[x]; });
            break;
        case 8: deep_samples(band, x0, at, part.width, layout, row); break;
        case 16: deep_samples(band, x0, at, part.width, layout, reinterpret_cast<uint16_t*>(row)); break;
        default: deep_samples(band, x0, at, part.width, layout, reinterpret_cast<float*>(row)); break;
        }
    }, out);
}

}  // namespace psdfile
