// The raster files the library opens, decoded into 8-bit RGBA (and, for 16-bit and floating-point samples,
// into planes at their own depth too): one decoder per format, each in its format's codec file beside the
// encoder (png_codec.cpp, jpeg_codec.cpp, bmp_codec.cpp, gif_codec.cpp, tiff_codec.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "bytes.h"
#include "standin/imaging/deep.h"
#include "standin/imaging/plane.h"

namespace psdfile {

// The bytes of decoded RGBA pixels, held in 32-bit words so that a loader can take them as its own pixels,
// converted where they lie (take_words), instead of copying them.
class RgbaBytes {
public:
    void resize(size_t bytes) {
        words_.resize((bytes + 3) / 4);
        size_ = bytes;
    }
    uint8_t* data() { return reinterpret_cast<uint8_t*>(words_.data()); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(words_.data()); }
    size_t size() const { return size_; }
    uint8_t& operator[](size_t i) { return data()[i]; }
    const uint8_t& operator[](size_t i) const { return data()[i]; }
    // The words themselves, the bytes left empty.
    imaging::Pixels take_words() {
        size_ = 0;
        return std::move(words_);
    }

private:
    imaging::Pixels words_;
    size_t size_ = 0;
};

struct Raster8 {
    uint32_t width = 0, height = 0;
    RgbaBytes rgba;               // width x height pixels, R G B A, rows from the top, each from the left
    double dpi_x = 0, dpi_y = 0;  // the resolution the file names, in pixels per inch; 0 where it names none
    uint32_t bits_per_pixel = 0;  // the file's bits per pixel, all channels counted; 0 where a decoder names none
    // The samples at their own depth where the file's are deeper than 8 bits (16-bit integers, floats with
    // 1 as full scale): RGB or gray planes with alpha, `rgba` then their rounded view. For 8-bit files, empty;
    // or, where DecodeOptions::planes asked for them and the decoder makes them, the pixels themselves as 8-bit
    // RGB planes with alpha (gray as red, green and blue alike), decoded into them row by row, `rgba` empty.
    imaging::DeepImage deep;
    // Whether `deep` holds the 8-bit pixels in place of `rgba`.
    bool planes_only() const { return rgba.size() == 0 && deep.bytes == 1 && !deep.empty(); }
};

// The planes of an image decoded straight into them (DecodeOptions::planes): made for `width` x `height`
// pixels with their samples unwritten (storage freed lately may serve), for a decoder that writes every row
// once (set_rgba_row) before it returns; and row `y` of `width` R G B A pixels into them.
void start_planes(Raster8& r, uint32_t width, uint32_t height);
void set_rgba_row(Raster8& r, uint32_t y, const uint8_t* rgba);
// Where a decoder puts `width` x `height` pixels of R G B A: `r.rgba` made whole, or with `planes` the planes
// started and `row` made one row long, each row decoded into it then spread (set_rgba_row).
uint8_t* pixel_rows(Raster8& r, uint32_t width, uint32_t height, bool planes, std::vector<uint8_t>& row);

// Makes `r.rgba` the 8-bit view of `r.deep` (each sample rounded to nearest, as every view of planes is).
void view_of_deep(Raster8& r);

struct DecodeOptions {
    bool strict = false;  // damage a reader may pass over (a PNG's checksums and the like) fails the load
    // 8-bit pixels decoded straight into planes (Raster8::deep) where the decoder can, never held as RGBA
    // bytes besides them.
    bool planes = false;
    // CMYK and gray colours taken to sRGB through the file's ICC profile (its colour space's default where it
    // embeds none that reads) as JPEG and TIFF files load, in place of the ink formula.
    bool profiles = false;
};

// Each decoder: the file's first image; LoadError with the reason for bytes that are no image of its
// format, truncated or corrupt data, or pixels beyond check_raster_size (checked once the header is read,
// before any pixel is made).
Raster8 decode_png(const uint8_t* data, size_t size, const DecodeOptions& options = {});
Raster8 decode_jpeg(const uint8_t* data, size_t size, const DecodeOptions& options = {});
Raster8 decode_bmp(const uint8_t* data, size_t size, const DecodeOptions& options = {});
Raster8 decode_gif(const uint8_t* data, size_t size, const DecodeOptions& options = {});
Raster8 decode_tiff(const uint8_t* data, size_t size, const DecodeOptions& options = {});

// The raster budget: the most bytes the pixels of one image a load or a replacement decodes may take (4 a
// pixel), process-wide. 0 sets the default again.
constexpr uint64_t kDefaultRasterBudget = uint64_t(512) << 20;
uint64_t raster_budget();
void set_raster_budget(uint64_t bytes);

// An image whose pixels the raster budget does not admit: `bytes` they would take.
struct BudgetError : LoadError {
    BudgetError(uint64_t width, uint64_t height, uint64_t bytes, uint64_t budget);
    uint64_t bytes;
};

// The budget of a decoded image: LoadError unless width x height pixels are some and no more than a file
// of `size` bytes can justify (64 MiB plus 4,160 bytes for each of its bytes), the budget documents have;
// BudgetError where their `pixel_bytes` a pixel (4, and the planes' of samples decoded at their depth) are
// more than the raster budget. Both before any pixel is made.
void check_raster_size(uint64_t width, uint64_t height, size_t size, uint64_t pixel_bytes = 4);
// What a decoder (and the library it calls) may allocate at once for such a file: that budget in bytes,
// and no more than the raster budget and 64 MiB.
uint64_t raster_byte_budget(size_t size);

}  // namespace psdfile
