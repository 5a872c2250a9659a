// Formats told by their signatures (each test looks at a fixed, small prefix) and the dispatch to the decoders.
#include "raster_formats.h"

#include "channel_planes.h"
#include "standin/imaging/argb_planes.h"

#include <cstring>
#include <string>

namespace psdfile {

namespace {

using namespace file_format;

bool starts(const uint8_t* data, size_t size, const char* magic, size_t n, size_t at = 0) {
    return size >= at + n && std::memcmp(data + at, magic, n) == 0;
}
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// A RIFF (or big-endian RIFX) file of the form type: "RIFF", its length, the four-character type.
bool riff(const uint8_t* data, size_t size, const char* type, size_t type_size = 4) {
    return (starts(data, size, "RIFF", 4) || starts(data, size, "RIFX", 4)) && starts(data, size, type, type_size, 8);
}

// An OpenDocument package: a zip archive whose first entry, stored, is "mimetype" holding the media type.
bool open_document(const uint8_t* data, size_t size, const char* media_type) {
    if (!starts(data, size, "PK\x03\x04", 4) || size < 30) return false;
    size_t name = le16(data + 26), extra = le16(data + 28), length = std::strlen(media_type);
    if (le16(data + 8) != 0 || name != 8 || le32(data + 22) != length || !starts(data, size, "mimetype", 8, 30))
        return false;
    return starts(data, size, media_type, length, 30 + name + extra);
}

// An encapsulated PostScript file: its first line "%!PS-<version> EPSF-<version>", or the binary header of
// one with a preview.
bool eps(const uint8_t* data, size_t size) {
    if (size >= 4 && le32(data) == 0xC6D3D0C5u) return true;
    if (!starts(data, size, "%!PS-", 5)) return false;
    for (size_t k = 5; k + 6 <= size && k < 256 && data[k] != '\r' && data[k] != '\n'; ++k)
        if (std::memcmp(data + k, " EPSF-", 6) == 0) return true;
    return false;
}

// An SVG document: its first element <svg, after what may come before it (a byte-order mark, white space,
// the XML declaration and other processing instructions, comments, a document type declaration).
bool svg(const uint8_t* data, size_t size) {
    size_t k = starts(data, size, "\xEF\xBB\xBF", 3) ? 3 : 0;
    auto skip_past = [&](const char* end) {
        size_t n = std::strlen(end);
        for (; k + n <= size; ++k)
            if (std::memcmp(data + k, end, n) == 0) return k += n, true;
        return false;
    };
    while (k < size) {
        uint8_t c = data[k];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++k;
        } else if (starts(data, size, "<?", 2, k)) {
            if (!skip_past("?>")) return false;
        } else if (starts(data, size, "<!--", 4, k)) {
            k += 4;
            if (!skip_past("-->")) return false;
        } else if (starts(data, size, "<!DOCTYPE", 9, k)) {
            // Its internal subset, if any, lies in brackets and may hold '>' of its own.
            for (int depth = 0;; ++k) {
                if (k >= size) return false;
                if (data[k] == '[') ++depth;
                else if (data[k] == ']' && depth > 0) --depth;
                else if (data[k] == '>' && depth == 0) break;
            }
            ++k;
        } else {
            if (!starts(data, size, "<svg", 4, k) || k + 4 >= size) return false;
            uint8_t next = data[k + 4];
            return next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '>' || next == '/';
        }
    }
    return false;
}

// The fixed header each decoded format starts with, past its signature.
bool png_header(const uint8_t* d, size_t size) {
    // The first chunk, IHDR: 13 bytes of data, a width and a height that are not zero.
    return size >= 29 && le32(d + 8) == 0x0D000000u && starts(d, size, "IHDR", 4, 12) &&
           (d[16] | d[17] | d[18] | d[19]) != 0 && (d[20] | d[21] | d[22] | d[23]) != 0;
}
// A JPEG reader passes over bytes that are no marker after the start of the image: any byte may follow it.
bool jpeg_header(const uint8_t*, size_t size) { return size >= 4; }
bool gif_header(const uint8_t*, size_t size) { return size >= 13; }  // the logical screen descriptor
bool bmp_header(const uint8_t* d, size_t size) {
    if (size < 18) return false;
    switch (le32(d + 14)) {  // the size of the information header after the 14-byte file header
    case 12: case 40: case 52: case 56: case 64: case 108: case 124: return true;
    default: return false;
    }
}
bool tiff_header(const uint8_t* d, size_t size) {
    bool little = d[0] == 'I';
    auto u16 = [&](size_t at) { return little ? le16(d + at) : uint32_t(d[at]) << 8 | d[at + 1]; };
    if (u16(2) == 42) return size >= 8;
    return size >= 16 && u16(4) == 8 && u16(6) == 0;  // a BigTIFF: 8-byte offsets
}

}  // namespace

uint64_t identify(const uint8_t* d, size_t size) {
    if (starts(d, size, "\x89PNG\r\n\x1A\n", 8)) return kPng;
    if (starts(d, size, "\xFF\xD8\xFF", 3)) return kJpeg;
    if (starts(d, size, "GIF87a", 6) || starts(d, size, "GIF89a", 6)) return kGif;
    if (starts(d, size, "BM", 2)) return kBmp;
    if (starts(d, size, "II*\0", 4) || starts(d, size, "MM\0*", 4) || starts(d, size, "II+\0", 4) ||
        starts(d, size, "MM\0+", 4))
        return kTiff;
    if (starts(d, size, "8BPS", 4)) return kPsd;
    if (starts(d, size, "\0\0\0\x0CjP  \r\n\x87\n", 12) || starts(d, size, "\xFF\x4F\xFF\x51", 4)) return kJpeg2000;
    if (starts(d, size, "AT&TFORM", 8) && (starts(d, size, "DJVU", 4, 12) || starts(d, size, "DJVM", 4, 12)))
        return kDjvu;
    if (riff(d, size, "WEBP")) return kWebp;
    if (riff(d, size, "CDR", 3)) return kCdr;
    if (riff(d, size, "CMX1")) return kCmx;
    if (starts(d, size, "\x01\0\0\0", 4) && starts(d, size, " EMF", 4, 40)) return kEmf;
    if (starts(d, size, "DICM", 4, 128)) return kDicom;
    if (starts(d, size, "\xD7\xCD\xC6\x9A", 4) ||
        (size >= 6 && (d[0] == 1 || d[0] == 2) && d[1] == 0 && d[2] == 9 && d[3] == 0 && d[4] == 0 &&
         (d[5] == 1 || d[5] == 3)))
        return kWmf;
    if (open_document(d, size, "application/vnd.oasis.opendocument.graphics")) return kOdg;
    if (open_document(d, size, "application/vnd.oasis.opendocument.graphics-template")) return kOtg;
    if (eps(d, size)) return kEps;
    if (svg(d, size)) return kSvg;
    return kUndefined;
}

bool decodes(uint64_t format) {
    return format == kPng || format == kJpeg || format == kBmp || format == kGif || format == kTiff;
}

bool can_decode(const uint8_t* d, size_t size) {
    switch (identify(d, size)) {
    case kPng: return png_header(d, size);
    case kJpeg: return jpeg_header(d, size);
    case kGif: return gif_header(d, size);
    case kBmp: return bmp_header(d, size);
    case kTiff: return tiff_header(d, size);
    default: return false;
    }
}

const char* format_name(uint64_t format) {
    switch (format) {
    case kBmp: return "BMP";
    case kGif: return "GIF";
    case kJpeg: return "JPEG";
    case kPng: return "PNG";
    case kTiff: return "TIFF";
    case kPsd: return "PSD";
    case kJpeg2000: return "JPEG 2000";
    case kDjvu: return "DjVu";
    case kWebp: return "WebP";
    case kEmf: return "EMF";
    case kDicom: return "DICOM";
    case kSvg: return "SVG";
    case kWmf: return "WMF";
    case kOdg: return "ODG";
    case kEps: return "EPS";
    case kCdr: return "CDR";
    case kCmx: return "CMX";
    case kOtg: return "OTG";
    default: return nullptr;
    }
}

Raster8 decode_raster(const uint8_t* data, size_t size, const DecodeOptions& options) {
    uint64_t format = identify(data, size);
    switch (format) {
    case kPng: return decode_png(data, size, options);
    case kJpeg: return decode_jpeg(data, size, options);
    case kBmp: return decode_bmp(data, size, options);
    case kGif: return decode_gif(data, size, options);
    case kTiff: return decode_tiff(data, size, options);
    default: break;
    }
    if (const char* name = format_name(format)) throw LoadError(std::string(name) + " files cannot be opened");
    throw LoadError("an image of a format that cannot be read");
}

void start_planes(Raster8& r, uint32_t width, uint32_t height) {
    const imaging::storage::Unfilled whole;
    r.deep = imaging::DeepImage(int32_t(width), int32_t(height), 1, imaging::Model::RGB);
    // The four planes are written a row at a time while the decoder gives back what it decoded from: a huge
    // page made at each one's first write would hold up to 8 MB ahead of their rows.
    for (auto& p : r.deep.planes) imaging::storage::small_pages(p.data(), p.size());
}

void set_rgba_row(Raster8& r, uint32_t y, const uint8_t* rgba) {
    imaging::DeepImage& img = r.deep;
    const size_t at = size_t(y) * size_t(img.width);
    imaging::split_rgba(rgba, size_t(img.width), img.plane<uint8_t>(0).px + at, img.plane<uint8_t>(1).px + at,
                        img.plane<uint8_t>(2).px + at, img.plane<uint8_t>(3).px + at);
}

uint8_t* pixel_rows(Raster8& r, uint32_t width, uint32_t height, bool planes, std::vector<uint8_t>& row) {
    if (!planes) {
        r.rgba.resize(size_t(width) * height * 4);
        return r.rgba.data();
    }
    start_planes(r, width, height);
    row.resize(size_t(width) * 4);
    return row.data();
}

void view_of_deep(Raster8& r) {
    const imaging::DeepImage& img = r.deep;
    r.rgba.resize(img.count() * 4);
    if (img.empty()) return;
    // The ARGB view of the planes, its words then laid out as R G B A bytes where they lie.
    auto* words = reinterpret_cast<uint32_t*>(r.rgba.data());
    argb_view(Document{}, img, words);
    for (size_t p = 0; p < img.count(); ++p) {
        const uint32_t v = words[p];
        const uint8_t bytes[4] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 24)};
        std::memcpy(words + p, bytes, 4);
    }
}

}  // namespace psdfile
