// Decoding a PNG file into 8-bit RGBA through libpng's full reader: every colour type and bit depth, tRNS,
// Adam7, pHYs; gAMA is not applied, as the common readers do not apply it.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "raster_decode.h"

namespace psdfile {

namespace {

// Everything the guarded steps touch: plain data only, so a longjmp out of libpng skips no destructor.
struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
    bool strict = false;
    std::jmp_buf jump;
    char message[240] = {};
    char warning[96] = {};  // the last warning passed over, which often says what the error that follows means
    // From the header.
    uint32_t width = 0, height = 0;
    int depth = 0, colour = 0, channels = 0;
    png_uint_32 res_x = 0, res_y = 0;
    int res_unit = -1;
    int palette_size = 0;
    png_color palette[256] = {};
    uint8_t palette_alpha[256] = {};
    // Where the pixels go: `height` rows of width x 4 bytes.
    uint8_t* out = nullptr;
};

[[noreturn]] void fail(PngRead& r, const char* why) {
    std::snprintf(r.message, sizeof r.message, "%s", why);
    std::longjmp(r.jump, 1);
}

void on_error(png_structp png, png_const_charp why) {
    auto& r = *static_cast<PngRead*>(png_get_error_ptr(png));
    if (r.warning[0] == 0) fail(r, why);
    std::snprintf(r.message, sizeof r.message, "%s (%s)", why, r.warning);
    std::longjmp(r.jump, 1);
}

// A normal load passes libpng's warnings over (damage it could mend or skip); a strict one refuses them.
void on_warning(png_structp png, png_const_charp why) {
    auto& r = *static_cast<PngRead*>(png_get_error_ptr(png));
    if (r.strict) fail(r, why);
    std::snprintf(r.warning, sizeof r.warning, "%s", why);
}

void read_bytes(png_structp png, png_bytep to, size_t count) {
    auto& r = *static_cast<PngRead*>(png_get_io_ptr(png));
    if (count > r.size - r.pos) fail(r, "the file ends before its image data does");
    std::memcpy(to, r.data + r.pos, count);
    r.pos += count;
}

// The one place a longjmp lands: false with the reason in r.message. `step` holds no C++ object.
bool guarded(PngRead& r, void (*step)(PngRead&)) {
    if (setjmp(r.jump)) return false;
    step(r);
    return true;
}

void run(PngRead& r, void (*step)(PngRead&)) {
    if (!guarded(r, step)) throw LoadError(std::string("a PNG image that cannot be read: ") + r.message);
}

void start(PngRead& r) {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, on_error, on_warning);
    if (r.png == nullptr) fail(r, "out of memory");
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) fail(r, "out of memory");
}

// The chunks up to the image data. Only those that change the pixels or the resolution are read; the rest
// are skipped unread (their checksums still count), so no text or profile is inflated or kept.
void read_header(PngRead& r) {
    png_set_read_fn(r.png, &r, read_bytes);
    // libpng keeps two rows of up to 8 bytes a pixel while it reads: a width within the budget for them,
    // a height within that of the pixels (check_raster_size refuses the rest once the header is read).
    uint64_t budget = raster_byte_budget(r.size);
    auto limit = [](uint64_t n) { return n < PNG_UINT_31_MAX ? png_uint_32(n) : png_uint_32(PNG_UINT_31_MAX); };
    png_set_user_limits(r.png, limit(budget / 16), limit(budget / 4));
    png_set_chunk_cache_max(r.png, 128);
    png_set_chunk_malloc_max(r.png, PNG_USER_CHUNK_MALLOC_MAX);  // 8 MB, below every budget
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kResolution[] = {'p', 'H', 'Y', 's', 0};
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_AS_DEFAULT, kResolution, 1);
    if (r.strict) {
        png_set_crc_action(r.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
        png_set_benign_errors(r.png, 0);
    }
    png_read_info(r.png, r.info);
    int interlace = 0;
    png_get_IHDR(r.png, r.info, &r.width, &r.height, &r.depth, &r.colour, &interlace, nullptr, nullptr);
    r.channels = png_get_channels(r.png, r.info);
    if (!png_get_pHYs(r.png, r.info, &r.res_x, &r.res_y, &r.res_unit)) r.res_unit = -1;
    if (r.colour == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        if (!png_get_PLTE(r.png, r.info, &palette, &r.palette_size)) fail(r, "a palette image without its palette");
        std::memcpy(r.palette, palette, sizeof(png_color) * size_t(r.palette_size));
        std::memset(r.palette_alpha, 0xFF, sizeof r.palette_alpha);
        png_bytep alpha = nullptr;
        int alphas = 0;
        if (png_get_tRNS(r.png, r.info, &alpha, &alphas, nullptr) && alpha != nullptr)
            std::memcpy(r.palette_alpha, alpha, size_t(alphas < 256 ? alphas : 256));
    }
}

// The pixels, in every pass: RGBA8 rows, or for a palette image one index byte per pixel at each row's start.
void read_pixels(PngRead& r) {
    if (r.colour == PNG_COLOR_TYPE_PALETTE) {
        png_set_packing(r.png);
    } else {
        png_set_expand(r.png);  // gray below 8 bits widened, tRNS into alpha
        // 16-bit samples keep their high byte, as the common readers take them (colour, gray with alpha);
        // 16-bit gray alone is scaled (v / 257, rounded), as the other loaders scale it.
        if (r.colour == PNG_COLOR_TYPE_GRAY)
            png_set_scale_16(r.png);
        else
            png_set_strip_16(r.png);
        png_set_gray_to_rgb(r.png);
        png_set_filler(r.png, 0xFF, PNG_FILLER_AFTER);
    }
    int passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    size_t stride = size_t(r.width) * 4;
    if (png_get_rowbytes(r.png, r.info) != (r.colour == PNG_COLOR_TYPE_PALETTE ? size_t(r.width) : stride))
        fail(r, "an unexpected row layout");
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < r.height; ++y) png_read_row(r.png, r.out + y * stride, nullptr);
    if (r.strict) png_read_end(r.png, nullptr);  // the chunks after the image, their checksums, IEND
}

// Palette indexes into RGBA, each row in place from its end; false for an index the palette lacks.
bool expand_palette(const PngRead& r) {
    size_t stride = size_t(r.width) * 4;
    for (uint32_t y = 0; y < r.height; ++y) {
        uint8_t* row = r.out + y * stride;
        for (uint32_t x = r.width; x-- > 0;) {
            uint8_t index = row[x];
            if (index >= r.palette_size) return false;
            const png_color& c = r.palette[index];
            uint8_t* px = row + size_t(x) * 4;
            px[0] = c.red, px[1] = c.green, px[2] = c.blue, px[3] = r.palette_alpha[index];
        }
    }
    return true;
}

struct PngStructs {
    PngRead& r;
    ~PngStructs() { png_destroy_read_struct(&r.png, r.info != nullptr ? &r.info : nullptr, nullptr); }
};

}  // namespace

Raster8 decode_png(const uint8_t* data, size_t size, const DecodeOptions& options) {
    PngRead r;
    r.data = data, r.size = size, r.strict = options.strict;
    PngStructs owner{r};
    run(r, start);
    run(r, read_header);
    check_raster_size(r.width, r.height, size);
    Raster8 image;
    image.width = r.width, image.height = r.height;
    image.bits_per_pixel = uint32_t(r.depth * r.channels);
    image.rgba.resize(size_t(r.width) * r.height * 4);
    r.out = image.rgba.data();
    run(r, read_pixels);
    if (r.colour == PNG_COLOR_TYPE_PALETTE && !expand_palette(r))
        throw LoadError("a PNG image that cannot be read: a palette index beyond its palette");
    if (r.res_unit == PNG_RESOLUTION_METER) image.dpi_x = r.res_x * 0.0254, image.dpi_y = r.res_y * 0.0254;
    return image;
}

}  // namespace psdfile
