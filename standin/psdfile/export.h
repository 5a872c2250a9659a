// Raster export of 8-bit RGBA pixels: PNG (written here over zlib), JPEG (libjpeg-turbo), TIFF (libtiff), GIF (giflib),
// BMP and a one-page PDF, with the settings of each format that change the bytes; and PNG and TIFF of a picture
// at its own depth (16-bit samples, and floats in TIFF). A format written without alpha (JPEG, 24-bit BMP, PNG
// without alpha, TIFF without an alpha sample) is flattened on white first.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "byte_sink.h"
#include "standin/imaging/deep.h"
#include "standin/imaging/icc_profiles.h"

namespace psdfile {

struct ExportSettings {
    enum class Format { Png, Jpeg, Bmp, Tiff, Gif, Pdf } format = Format::Png;
    int png_color_type = 6;     // 0 grayscale, 2 truecolour, 4 grayscale with alpha, 6 truecolour with alpha
    int png_compression = 6;    // zlib level 0..9
    int png_bits = 0;           // 8 or 16 bits a sample; 0: the picture's (8 of an 8-bit picture, else 16)
    int jpeg_quality = 75;      // 1..100
    int bmp_bits = 24;          // 24 or 32
    int tiff_compression = 1;   // 1 none, 2 CCITT run length, 3 and 4 CCITT fax, 5 LZW, 8 deflate, 32773 PackBits
    // What a TIFF file's samples are: 0 white is zero, 1 black is zero (gray, of any `tiff_bits`), 2 RGB, 5 CMYK
    // (separated); with `tiff_alpha` an extra alpha sample, associated (premultiplied) or not.
    int tiff_photometric = 2;
    // Whether the options name the photometric interpretation or the bits per sample: where they name
    // neither, a picture of inks (CMYK planes) is written as them, separated, without alpha.
    bool tiff_samples_chosen = false;
    // Bits a sample: 1 (black and white), 8, 16, or 32 (floating point); 0: the picture's (8, 16, or 32 of a
    // picture of floats).
    int tiff_bits = 0;
    bool tiff_alpha = true, tiff_associated_alpha = false;
    int tiff_predictor = 1;         // 1 none, 2 horizontal differences
    bool tiff_big_endian = false;
    uint32_t tiff_rows_per_strip = 0;  // 0: about 8 KiB a strip
    int64_t tiff_group3_options = -1;  // the CCITT fax 3 options, -1 unset
    double tiff_x_resolution = 0, tiff_y_resolution = 0;  // 0 unset
    int tiff_resolution_unit = 0;                          // 0 unset, 1 none, 2 inch, 3 centimetre
    int tiff_page[2] = {-1, -1};                           // the page number and count, -1 unset
    std::vector<std::pair<uint32_t, std::string>> tiff_texts;  // ASCII tags: (tag, text)
    // Tags of the caller's own (an ASCII tag libtiff knows, or one it does not know): the values' bytes in
    // the machine's byte order.
    struct TiffTag {
        uint16_t id = 0, type = 0;
        uint32_t count = 0;
        std::vector<uint8_t> data;
    };
    std::vector<TiffTag> tiff_tags;
    int png_filter = -1;        // -1 the least sum of magnitudes row by row, 0..4 every row that filter
    bool png_interlaced = false;  // Adam7
    bool jpeg_progressive = false;
    int jpeg_color = 1;         // 0 grayscale, 1 YCbCr, 4 RGB
    std::string jpeg_comment;   // written as a comment marker when not empty
    int gif_background = 0, gif_aspect = 0, gif_color_resolution = 8;
    bool gif_sorted = false;      // the palette listed by how many pixels use each colour, most first
    bool gif_adaptive = true;     // more than 255 colours: a palette made for the image, else a fixed cube
    bool gif_interlaced = false;
    // PDF: the page's size in points (0: the image's size), the document information's texts (key, UTF-8
    // text), and the quality of the image written as JPEG (0: deflated, losslessly).
    double pdf_page_width = 0, pdf_page_height = 0;
    std::vector<std::pair<std::string, std::string>> pdf_info;
    int pdf_jpeg_quality = 0;
    // The ICC profile of the picture's colour space, empty for none: PNG (iCCP), JPEG (APP2 markers) and TIFF
    // (tag 34675) name it where the samples they hold are of the colour space its header names, and only a
    // whole profile (profile_for()).
    std::vector<uint8_t> icc_profile;
    // The RGB profile the rows' samples are in where it is not sRGB's (an 8-bit RGB document of another
    // profile, whose rows are its samples): BMP, GIF and PDF, which name no profile, hold them converted to sRGB.
    imaging::icc::ProfileRef rows_profile;
    // The resolution in pixels per inch the file names (BMP, PNG, JPEG, and TIFF unless its own tags are set);
    // 0 for none.
    double dpi_x = 0, dpi_y = 0;
    // The part of the image written, when `bounded`: x, y, width and height in its pixels (what lies outside
    // the image is left out; a rectangle holding none of it is an ExportError).
    bool bounded = false;
    int32_t bounds[4] = {0, 0, 0, 0};
};

// The encoded file; ExportError when the pixels or the settings cannot be encoded.
struct ExportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A buffer an export would make that the raster budget a user set does not admit (set_raster_budget() with
// more than 0): refused at once, before it is made, the export failing.
struct BudgetRefused : std::runtime_error {
    BudgetRefused(const char* what, uint64_t bytes, uint64_t budget);
    uint64_t bytes;
};
// Throws BudgetRefused when a user set a budget and `bytes` of `what` are more than it.
void claim(uint64_t bytes, const char* what);
// `bytes`, or as much of it as a budget a user set admits (no less than `least`): the size of a buffer that
// may be smaller.
size_t within_budget(size_t bytes, size_t least);
// Room in `out` for `size` bytes (its capacity grown by doubling), the new buffer claimed before it is made.
void grow_to(std::vector<uint8_t>& out, size_t size, const char* what);
// Where an encoder takes the image's RGBA rows from: row(y, scratch) gives row y's width * 4 bytes, from
// storage of its own or written into `scratch` (width * 4 bytes); rows are asked for in any order.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual const uint8_t* row(uint32_t y, uint8_t* scratch) = 0;
};
// The encoders, each in its format's codec file beside its decoder (png_codec.cpp, jpeg_codec.cpp, bmp_codec.cpp,
// tiff_codec.cpp, gif_codec.cpp; pdf_codec.cpp), each putting the file into `out` as it is made (a TIFF into a
// sink that cannot seek gathered whole first, its directory's place written at its start last): `encode`
// chooses among them.
void encode_png(RowSource& rgba, uint32_t w, uint32_t h, const ExportSettings& s, ByteSink& out);
void encode_jpeg(RowSource& rgba, uint32_t w, uint32_t h, const ExportSettings& s, ByteSink& out);
void encode_bmp(RowSource& rgba, uint32_t w, uint32_t h, const ExportSettings& s, ByteSink& out);
void encode_tiff(RowSource& rgba, uint32_t w, uint32_t h, const ExportSettings& s, ByteSink& out);
std::vector<uint8_t> encode_gif(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, const ExportSettings& s);
// One frame of an animated GIF: its RGBA pixels, its delay in hundredths of a second and its disposal (0 none
// given, 1 left in place, 2 cleared to the background).
struct GifFrame {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
    int32_t delay = 0, disposal = 0;
};
// The frames (of one size) as an animated GIF that plays `loops` times (0: for ever), each frame with a
// palette of its own as encode_gif() makes it.
std::vector<uint8_t> encode_gif_animation(const std::vector<GifFrame>& frames, const ExportSettings& s, int32_t loops);
std::vector<uint8_t> encode_pdf(RowSource& rgba, uint32_t w, uint32_t h, const ExportSettings& s);

// The file of the settings' format from the rows, put into `out` and flushed there.
void encode(RowSource& rows, uint32_t width, uint32_t height, const ExportSettings& settings, ByteSink& out);
void encode(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, const ExportSettings& settings,
            ByteSink& out);

// The file `write(sink)` puts into a sink, whole in memory.
template <class F>
std::vector<uint8_t> in_memory(F write) {
    MemorySink sink;
    write(sink);
    sink.flush();
    return std::move(sink.bytes());
}
inline std::vector<uint8_t> encode(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                                   const ExportSettings& settings) {
    return in_memory([&](ByteSink& out) { encode(rgba, width, height, settings, out); });
}

// A picture at its own depth as the encoders at depth take it, a band of rows at a time: its size and sample
// bytes, and band(y, row) the planes of a band of rows that holds row y (RGB or gray with alpha, or for a
// TIFF of inks CMYK with alpha, of the picture's width), `row` set to the row of the band that is y. Rows are asked for in any order; a band stays
// valid until the next call.
class DeepBands {
public:
    virtual ~DeepBands() = default;
    int32_t width = 0, height = 0;
    uint8_t bytes = 1;
    virtual const imaging::DeepImage& band(uint32_t y, uint32_t& row) = 0;
};
// A picture held whole, as its one band.
class WholePicture final : public DeepBands {
public:
    explicit WholePicture(const imaging::DeepImage& picture) : picture_(picture) {
        width = picture.width, height = picture.height, bytes = picture.bytes;
    }
    const imaging::DeepImage& band(uint32_t y, uint32_t& row) override {
        row = y;
        return picture_;
    }

private:
    const imaging::DeepImage& picture_;
};

// PNG and TIFF of a picture at its own depth, RGB or gray planes with alpha of 8-bit, 16-bit or float samples
// (TIFF: CMYK too, written as its inks where the settings ask for separated samples or name none),
// at the depth the settings ask or else the picture's (a PNG of floats at 16 bits), the bounds rectangle
// applied: every sample converted once from the picture's, integers rounded to nearest, floats kept beyond
// 0..1. `encode_deep` chooses between them; ExportError for another format, or a picture of another model.
void encode_png(DeepBands& picture, const ExportSettings& s, ByteSink& out);
void encode_tiff(DeepBands& picture, const ExportSettings& s, ByteSink& out);
void encode_deep(DeepBands& picture, const ExportSettings& settings, ByteSink& out);
inline std::vector<uint8_t> encode_png(const imaging::DeepImage& picture, const ExportSettings& s) {
    WholePicture whole(picture);
    return in_memory([&](ByteSink& out) { encode_png(whole, s, out); });
}
inline std::vector<uint8_t> encode_deep(const imaging::DeepImage& picture, const ExportSettings& settings) {
    WholePicture whole(picture);
    return in_memory([&](ByteSink& out) { encode_deep(whole, settings, out); });
}

// The part of a `width` x `height` image the settings' bounds rectangle holds (the whole image when they
// have none): x, y, width, height; ExportError when it holds none of it.
struct ExportRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};
ExportRect export_rect(const ExportSettings& settings, uint32_t width, uint32_t height);
// Whether the file the settings ask for holds no alpha (its pixels flattened on white).
bool without_alpha(const ExportSettings& s);
// ICC profiles an export names (export_profiles.cpp). Whether `profile` is a whole ICC profile of the colour
// space `space` ("RGB ", "GRAY" or "CMYK"): a header and tag count whose declared size (its first four
// bytes, big-endian) is its length, naming that colour space.
bool whole_profile(const std::vector<uint8_t>& profile, const char* space);
// The settings' ICC profile where it is a whole one of `space`, the space of the samples a file holds; else
// null (the file names none).
const std::vector<uint8_t>* profile_for(const ExportSettings& s, const char* space);
// The name a PNG gives a whole profile: its description tag's text (ASCII, or the first of its localized
// texts), in printable Latin-1 without leading, trailing or repeated spaces and of 79 characters at most;
// "ICC profile" where it has none.
std::string profile_name(const std::vector<uint8_t>& profile);

}  // namespace psdfile
