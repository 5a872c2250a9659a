// PNG: decoding a file into 8-bit RGBA (or, asked for, into 8-bit planes a row at a time) through libpng's full reader (every colour type and bit depth, tRNS,
// Adam7, pHYs; gAMA is not applied, as the common readers do not apply it), 16-bit gray and colour into planes
// at 16 bits with their view, the common 8-bit RGBA file read whole first (png_fast.cpp), and the encoder,
// written here over zlib.
#include <png.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "export_samples.h"
#include "export.h"
#include "png_fast.h"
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
    // Where the pixels go: `height` rows of width x 4 bytes, or for 16-bit samples (`wide`) of width x
    // `wide_channels` samples of 2 bytes in the machine's order (gray or RGB, then alpha).
    uint8_t* out = nullptr;
    bool wide = false;
    int wide_channels = 0;
    // For 16-bit samples not interlaced: each row read into `out` (one row) and spread into the planes.
    uint16_t* planes[4] = {};
    bool interlaced = false;
    // For 8-bit pixels read into planes: each row read into `out` (one row of the width) and spread into them,
    // an interlaced file's pass by pass; whether a palette index lay beyond the palette.
    Raster8* into = nullptr;
    bool bad_index = false;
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
    r.interlaced = interlace != PNG_INTERLACE_NONE;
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

// The `count` palette indexes at the start of `row` into RGBA in place, from the row's end; false for an index
// the palette lacks (its entry, of the 256 kept, read all the same).
bool expand_row(const PngRead& r, uint8_t* row, uint32_t count) {
    bool inside = true;
    for (uint32_t x = count; x-- > 0;) {
        const uint8_t index = row[x];
        inside = inside && index < r.palette_size;
        const png_color& c = r.palette[index];
        uint8_t* px = row + size_t(x) * 4;
        px[0] = c.red, px[1] = c.green, px[2] = c.blue, px[3] = r.palette_alpha[index];
    }
    return inside;
}

// `count` pixels of a row read into `r.out` (RGBA, or palette indexes) into the planes at row y, from x0
// every dx-th pixel: a palette's expanded in place first (an index beyond it noted).
void spread_row(PngRead& r, uint32_t y, uint32_t x0, uint32_t dx, uint32_t count) {
    uint8_t* row = r.out;
    if (r.colour == PNG_COLOR_TYPE_PALETTE && !expand_row(r, row, count)) r.bad_index = true;
    imaging::DeepImage& img = r.into->deep;
    if (dx == 1 && count == r.width) return set_rgba_row(*r.into, y, row);
    uint8_t* planes[4];
    for (int k = 0; k < 4; ++k) planes[k] = img.plane<uint8_t>(k).px + size_t(y) * r.width;
    for (uint32_t j = 0; j < count; ++j)
        for (int k = 0; k < 4; ++k) planes[k][x0 + j * dx] = row[size_t(j) * 4 + size_t(k)];
}

// The pixels, in every pass: RGBA8 rows, or for a palette image one index byte per pixel at each row's start.
void read_pixels(PngRead& r) {
    if (r.colour == PNG_COLOR_TYPE_PALETTE) {
        png_set_packing(r.png);
    } else if (r.wide) {
        png_set_expand(r.png);  // tRNS into a 16-bit alpha
        if constexpr (std::endian::native == std::endian::little) png_set_swap(r.png);
        png_set_filler(r.png, 0xFFFF, PNG_FILLER_AFTER);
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
    // Rows into planes come pass by pass as the file holds them, each spread to its own pixels.
    int passes = r.into != nullptr ? 1 : png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    size_t stride = size_t(r.width) * (r.wide ? size_t(r.wide_channels) * 2 : 4);
    if (png_get_rowbytes(r.png, r.info) != (r.colour == PNG_COLOR_TYPE_PALETTE ? size_t(r.width) : stride))
        fail(r, "an unexpected row layout");
    if (r.wide && !r.interlaced) {
        const auto* in = reinterpret_cast<const uint16_t*>(r.out);
        const size_t n = size_t(r.wide_channels);
        for (uint32_t y = 0; y < r.height; ++y) {
            png_read_row(r.png, r.out, nullptr);
            for (size_t k = 0; k < n; ++k) {
                uint16_t* plane = r.planes[k] + size_t(y) * r.width;
                for (uint32_t x = 0; x < r.width; ++x) plane[x] = in[size_t(x) * n + k];
            }
        }
    } else if (r.into != nullptr) {
        if (!r.interlaced) {
            for (uint32_t y = 0; y < r.height; ++y) png_read_row(r.png, r.out, nullptr), spread_row(r, y, 0, 1, r.width);
        } else {
            // Adam7: pass p holds every dx-th pixel of every dy-th row from (x0, y0); libpng skips empty passes.
            static const uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
            for (const auto& [x0, y0, dx, dy] : kPasses) {
                const uint32_t pw = r.width > x0 ? (r.width - x0 + dx - 1) / dx : 0;
                const uint32_t ph = r.height > y0 ? (r.height - y0 + dy - 1) / dy : 0;
                if (pw == 0 || ph == 0) continue;
                for (uint32_t k = 0; k < ph; ++k) png_read_row(r.png, r.out, nullptr), spread_row(r, y0 + k * dy, x0, dx, pw);
            }
        }
    } else {
        for (int pass = 0; pass < passes; ++pass)
            for (uint32_t y = 0; y < r.height; ++y) png_read_row(r.png, r.out + y * stride, nullptr);
    }
    if (r.strict) png_read_end(r.png, nullptr);  // the chunks after the image, their checksums, IEND
}

// Palette indexes into RGBA, each row in place from its end; false for an index the palette lacks.
bool expand_palette(const PngRead& r) {
    size_t stride = size_t(r.width) * 4;
    for (uint32_t y = 0; y < r.height; ++y)
        if (!expand_row(r, r.out + y * stride, r.width)) return false;
    return true;
}

// 16-bit samples into planes at 16 bits (gray or RGB, and alpha: opaque where the file has none), and the
// 8-bit view of them. An interlaced file's passes need all its rows at once; another's are read one at a time.
void read_wide(PngRead& r, Raster8& image) {
    const bool gray = (r.colour & PNG_COLOR_MASK_COLOR) == 0;
    r.wide = true;
    r.wide_channels = gray ? 2 : 4;
    const size_t n = size_t(r.wide_channels);
    image.deep = imaging::DeepImage(int32_t(r.width), int32_t(r.height), 2, gray ? imaging::Model::Gray : imaging::Model::RGB);
    for (size_t k = 0; k < n; ++k) r.planes[k] = image.deep.plane<uint16_t>(int(k)).px;
    std::vector<uint16_t> rows((r.interlaced ? image.deep.count() : size_t(r.width)) * n);
    r.out = reinterpret_cast<uint8_t*>(rows.data());
    run(r, read_pixels);
    if (r.interlaced)
        for (size_t k = 0; k < n; ++k)
            for (size_t p = 0; p < image.deep.count(); ++p) r.planes[k][p] = rows[p * n + k];
    view_of_deep(image);
}

struct PngStructs {
    PngRead& r;
    // Nothing to free (and libpng not called, which may not have loaded) when no struct was made.
    ~PngStructs() {
        if (r.png != nullptr) png_destroy_read_struct(&r.png, r.info != nullptr ? &r.info : nullptr, nullptr);
    }
};

}  // namespace

Raster8 decode_png(const uint8_t* data, size_t size, const DecodeOptions& options) {
    {
        Raster8 fast;
        if (decode_png_fast(data, size, options.strict, options.planes, raster_byte_budget(size), fast)) return fast;
    }
    PngRead r;
    r.data = data, r.size = size, r.strict = options.strict;
    PngStructs owner{r};
    run(r, start);
    run(r, read_header);
    // 16-bit samples are held as planes of 2 bytes a sample besides the 8-bit pixels.
    const bool wide = r.depth == 16 && r.colour != PNG_COLOR_TYPE_PALETTE;
    check_raster_size(r.width, r.height, size, wide ? 4 + ((r.colour & PNG_COLOR_MASK_COLOR) != 0 ? 8 : 4) : 4);
    Raster8 image;
    image.width = r.width, image.height = r.height;
    image.bits_per_pixel = uint32_t(r.depth * r.channels);
    std::vector<uint8_t> row;
    if (wide) {
        read_wide(r, image);
    } else {
        r.out = pixel_rows(image, r.width, r.height, options.planes, row);
        r.into = options.planes ? &image : nullptr;
        run(r, read_pixels);
    }
    if (r.colour == PNG_COLOR_TYPE_PALETTE && (r.into != nullptr ? r.bad_index : !expand_palette(r)))
        throw LoadError("a PNG image that cannot be read: a palette index beyond its palette");
    if (r.res_unit == PNG_RESOLUTION_METER) image.dpi_x = r.res_x * 0.0254, image.dpi_y = r.res_y * 0.0254;
    return image;
}

// ---- encoder --------------------------------------------------------------------------------------

namespace {

inline uint32_t magnitude(int v) {
    v &= 0xff;
    return v < 128 ? uint32_t(v) : uint32_t(256 - v);
}

inline int paeth(int a, int b, int c) {
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One byte through filter `f` (0 none, 1 sub, 2 up, 3 average, 4 Paeth): `x` the byte, `a` the one a pixel
// before it, `b` the one above it, `c` the one above `a`.
inline uint8_t filter_byte(int f, int x, int a, int b, int c) {
    switch (f) {
    case 0: return uint8_t(x);
    case 1: return uint8_t(x - a);
    case 2: return uint8_t(x - b);
    case 3: return uint8_t(x - ((a + b) >> 1));
    default: return uint8_t(x - paeth(a, b, c));
    }
}

#if defined(__SSE2__)
inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The Paeth predictor of sixteen bytes, in 16 bits eight at a time.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128(), all = _mm_set1_epi16(-1);
    __m128i predicted[2];
    for (int half = 0; half < 2; ++half) {
        __m128i a16 = half ? _mm_unpackhi_epi8(a, zero) : _mm_unpacklo_epi8(a, zero);
        __m128i b16 = half ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
        __m128i c16 = half ? _mm_unpackhi_epi8(c, zero) : _mm_unpacklo_epi8(c, zero);
        __m128i pa = _mm_sub_epi16(b16, c16), pb = _mm_sub_epi16(a16, c16), pc = _mm_add_epi16(pa, pb);
        pa = _mm_max_epi16(pa, _mm_sub_epi16(zero, pa));
        pb = _mm_max_epi16(pb, _mm_sub_epi16(zero, pb));
        pc = _mm_max_epi16(pc, _mm_sub_epi16(zero, pc));
        __m128i use_a = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), all);
        __m128i use_b = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), all);
        __m128i b_or_c = _mm_or_si128(_mm_and_si128(use_b, b16), _mm_andnot_si128(use_b, c16));
        predicted[half] = _mm_or_si128(_mm_and_si128(use_a, a16), _mm_andnot_si128(use_a, b_or_c));
    }
    return _mm_packus_epi16(predicted[0], predicted[1]);
}

// Sixteen bytes through filter F, as filter_byte() does one.
template <int F>
inline __m128i filter16(__m128i x, __m128i a, __m128i b, __m128i c) {
    if constexpr (F == 0) return x;
    if constexpr (F == 1) return _mm_sub_epi8(x, a);
    if constexpr (F == 2) return _mm_sub_epi8(x, b);
    if constexpr (F == 3)  // the floor of the mean: the rounded-up mean less the odd bit
        return _mm_sub_epi8(x, _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1))));
    if constexpr (F == 4) return _mm_sub_epi8(x, paeth16(a, b, c));
    return x;
}

// Filter F over bytes [i, n) of a row (i at least one pixel in), sixteen at a time; the index of the first
// byte left.
template <int F>
size_t filter_body(const uint8_t* row, const uint8_t* prev, size_t i, size_t n, size_t bpp, uint8_t* out) {
    for (; i + 16 <= n; i += 16) {
        __m128i v = filter16<F>(load16(row + i), load16(row + i - bpp), load16(prev + i), load16(prev + i - bpp));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
    return i;
}
#endif

// The filter of a row whose output has the least sum of magnitudes (bytes read as signed), `bpp` bytes a
// pixel, over the row before it. The sums are estimated: a long row's are taken over every fourth group of
// sixteen bytes (a quarter of it, spread over the whole row), a short row's over all of it.
int choose_filter(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp) {
    uint64_t sum[5] = {0, 0, 0, 0, 0};
    auto one = [&](size_t k) {
        int x = row[k], a = k >= bpp ? row[k - bpp] : 0, b = prev[k], c = k >= bpp ? prev[k - bpp] : 0;
        for (int f = 0; f < 5; ++f) sum[f] += magnitude(filter_byte(f, x, a, b, c));
    };
    size_t i = 0;
    for (; i < bpp && i < n; ++i) one(i);
#if defined(__SSE2__)
    // min(v, -v) as unsigned is the magnitude, summed by the absolute-difference sum.
    const __m128i zero = _mm_setzero_si128();
    __m128i acc[5] = {zero, zero, zero, zero, zero};
    auto add = [&](int f, __m128i v) { acc[f] = _mm_add_epi64(acc[f], _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero)); };
    const size_t step = n >= 512 ? 64 : 16;
    for (; i + 16 <= n; i += step) {
        __m128i x = load16(row + i), a = load16(row + i - bpp), b = load16(prev + i), c = load16(prev + i - bpp);
        add(0, filter16<0>(x, a, b, c));
        add(1, filter16<1>(x, a, b, c));
        add(2, filter16<2>(x, a, b, c));
        add(3, filter16<3>(x, a, b, c));
        add(4, filter16<4>(x, a, b, c));
    }
    for (int f = 0; f < 5; ++f)
        sum[f] += uint64_t(_mm_cvtsi128_si64(acc[f])) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc[f], acc[f])));
    if (step == 16)
#endif
        for (; i < n; ++i) one(i);
    int best = 0;
    for (int f = 1; f < 5; ++f)
        if (sum[f] < sum[best]) best = f;
    return best;
}

// A row through filter `f` into `out` (n bytes).
void apply_filter(int f, const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out) {
    if (f == 0) {
        std::memcpy(out, row, n);
        return;
    }
    size_t i = 0;
    for (; i < bpp && i < n; ++i) out[i] = filter_byte(f, row[i], 0, prev[i], 0);
#if defined(__SSE2__)
    switch (f) {
    case 1: i = filter_body<1>(row, prev, i, n, bpp, out); break;
    case 2: i = filter_body<2>(row, prev, i, n, bpp, out); break;
    case 3: i = filter_body<3>(row, prev, i, n, bpp, out); break;
    default: i = filter_body<4>(row, prev, i, n, bpp, out); break;
    }
#endif
    for (; i < n; ++i) out[i] = filter_byte(f, row[i], row[i - bpp], prev[i], prev[i - bpp]);
}

void put32(uint8_t* to, uint32_t v) {
    for (int k = 0; k < 4; ++k) to[k] = uint8_t(v >> (24 - 8 * k));
}

// One chunk: its length, type, data and the CRC of type and data.
void png_chunk(ByteSink& out, const char* type, const uint8_t* data, size_t n) {
    uint8_t head[8];
    put32(head, uint32_t(n));
    std::memcpy(head + 4, type, 4);
    out.put(head, sizeof head);
    out.put(data, n);
    // zlib answers its initial value for a null buffer: a chunk without data (IEND) adds nothing instead.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (n != 0) crc = crc32(crc, data, uInt(n));
    uint8_t end[4];
    put32(end, uint32_t(crc));
    out.put(end, sizeof end);
}

// A deflate stream, ended however the encoding ends.
struct Deflater {
    z_stream z{};
    bool started = false;
    ~Deflater() {
        if (started) deflateEnd(&z);
    }
};

// The samples a pixel of each colour type has (0 gray, 2 RGB, 4 gray and alpha, 6 RGB and alpha); 0 for
// the others.
int png_channels(int type) { return type == 0 ? 1 : type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 0; }

void check_png(int type, int depth, uint64_t w, uint64_t h) {
    if (png_channels(type) == 0) throw ExportError("PNG colour type not supported for export");
    if (depth != 8 && depth != 16) throw ExportError("PNG samples of " + std::to_string(depth) + " bits not supported for export");
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) throw ExportError("the PNG encoder failed");
}

// Rows of RGBA as the samples of a colour type: 8 bits, or widened to 16 (v * 257, whose two bytes are the
// same in either order). Rows of RGBA at 8 bits are the source's as it gives them.
class RgbaPngRows final : public RowSource {
public:
    RgbaPngRows(RowSource& rgba, uint32_t w, int type, int depth)
        : rgba_(rgba), w_(w), type_(type), depth_(depth), given_(type == 6 && depth == 8 ? 0 : size_t(w) * 4) {}
    const uint8_t* row(uint32_t y, uint8_t* scratch) override {
        if (given_.empty()) return rgba_.row(y, scratch);
        const uint8_t* src = rgba_.row(y, given_.data());
        uint8_t* d = scratch;
        if (type_ == 6) {
            std::memcpy(d, src, size_t(w_) * 4);
        } else {
            for (uint32_t x = 0; x < w_; ++x, src += 4) {
                uint8_t gray = static_cast<uint8_t>((src[0] * 299 + src[1] * 587 + src[2] * 114 + 500) / 1000);
                switch (type_) {
                case 0: *d++ = gray; break;
                case 2: d[0] = src[0], d[1] = src[1], d[2] = src[2], d += 3; break;
                default: d[0] = gray, d[1] = src[3], d += 2; break;
                }
            }
        }
        if (depth_ == 16) {
            const size_t n = size_t(w_) * size_t(png_channels(type_));
            widen_samples(scratch, n, reinterpret_cast<uint16_t*>(scratch));
        }
        return scratch;
    }

private:
    RowSource& rgba_;
    uint32_t w_;
    int type_, depth_;
    std::vector<uint8_t> given_;  // the source's row, when converted
};

// Rows of a part of a picture at its own depth as the samples of a colour type, 8 or 16 bits (big-endian).
class DeepPngRows final : public RowSource {
public:
    DeepPngRows(DeepBands& picture, const ExportRect& part, int type, int depth, bool flatten)
        : picture_(picture), part_(part), depth_(depth) {
        layout_.colours = type == 0 || type == 4 ? 1 : 3;
        layout_.alpha = type == 4 || type == 6;
        layout_.flatten = flatten;
        samples_ = size_t(part.width) * size_t(png_channels(type));
    }
    const uint8_t* row(uint32_t y, uint8_t* scratch) override {
        uint32_t at = 0;
        const imaging::DeepImage& band = picture_.band(part_.y + y, at);
        if (depth_ == 8) {
            deep_samples(band, part_.x, at, part_.width, layout_, scratch);
        } else {
            auto* samples = reinterpret_cast<uint16_t*>(scratch);
            deep_samples(band, part_.x, at, part_.width, layout_, samples);
            big_endian_samples(samples, samples_);
        }
        return scratch;
    }

private:
    DeepBands& picture_;
    ExportRect part_;
    int depth_;
    SampleLayout layout_;
    size_t samples_ = 0;
};

// iCCP: the profile's name, a zero, the compression method (0, zlib) and the profile compressed. A profile
// whose chunk would pass a chunk's largest length is left out.
void icc_chunk(ByteSink& out, const std::vector<uint8_t>& profile) {
    const std::string name = profile_name(profile);
    uLongf packed = compressBound(uLong(profile.size()));
    claim(uint64_t(packed) + name.size() + 2, "the PNG's colour profile");
    std::vector<uint8_t> chunk(name.size() + 2 + packed);
    std::memcpy(chunk.data(), name.data(), name.size());
    chunk[name.size()] = 0, chunk[name.size() + 1] = 0;
    if (compress2(chunk.data() + name.size() + 2, &packed, profile.data(), uLong(profile.size()), 9) != Z_OK)
        throw ExportError("the PNG encoder failed");
    chunk.resize(name.size() + 2 + packed);
    if (chunk.size() <= 0x7FFFFFFF) png_chunk(out, "iCCP", chunk.data(), chunk.size());
}

// PNG of rows of its samples at the asked colour type, depth and zlib level with zlib's default strategy,
// written here: each row's filter is chosen (choose_filter) and applied once, the filtered rows gathered into
// pieces of 128 KiB for zlib, its stream cut into IDAT chunks of 128 KiB. `rows` gives each row's samples as
// the file holds them (big-endian at 16 bits), into the scratch it is asked with or from storage of its own;
// the row before stays where it was given while the next is asked for.
void write_png(RowSource& rows, uint32_t w, uint32_t h, int type, int depth, const ExportSettings& s, ByteSink& out) {
    check_png(type, depth, w, h);
    const size_t bpp = size_t(png_channels(type)) * size_t(depth / 8), row_bytes = size_t(w) * bpp;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.what = "the PNG file";
    out.put(kSignature, sizeof kSignature);
    uint8_t header[13];
    for (int k = 0; k < 4; ++k) header[k] = uint8_t(w >> (24 - 8 * k)), header[4 + k] = uint8_t(h >> (24 - 8 * k));
    header[8] = uint8_t(depth), header[9] = uint8_t(type), header[10] = header[11] = 0, header[12] = s.png_interlaced ? 1 : 0;
    png_chunk(out, "IHDR", header, sizeof header);
    if (const std::vector<uint8_t>* icc = profile_for(s, type == 0 || type == 4 ? "GRAY" : "RGB ")) icc_chunk(out, *icc);
    if (s.dpi_x > 0 && s.dpi_y > 0) {  // pHYs: pixels per metre
        uint8_t phys[9];
        const double per_metre[2] = {s.dpi_x / 0.0254, s.dpi_y / 0.0254};
        for (int d = 0; d < 2; ++d) {
            const uint32_t v = uint32_t(std::clamp(per_metre[d] + 0.5, 1.0, 2147483647.0));
            for (int k = 0; k < 4; ++k) phys[4 * d + k] = uint8_t(v >> (24 - 8 * k));
        }
        phys[8] = 1;
        png_chunk(out, "pHYs", phys, sizeof phys);
    }

    Deflater deflater;
    z_stream& z = deflater.z;
    if (deflateInit2(&z, std::clamp(s.png_compression, 0, 9), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ExportError("cannot start the PNG encoder");
    deflater.started = true;
    std::vector<uint8_t> idat(size_t(1) << 17);
    // Feeds `n` bytes (none with Z_FINISH) to zlib, an IDAT chunk written each time the buffer fills.
    auto feed = [&](const uint8_t* data, size_t n, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = uInt(n);
        for (;;) {
            int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) throw ExportError("the PNG encoder failed");
            if (z.avail_out == 0) {
                png_chunk(out, "IDAT", idat.data(), idat.size());
                z.next_out = idat.data(), z.avail_out = uInt(idat.size());
                continue;
            }
            if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0) break;
        }
    };
    z.next_out = idat.data(), z.avail_out = uInt(idat.size());
    std::vector<uint8_t> scratch(row_bytes * 2);  // this row and the one before
    std::vector<uint8_t> zeros(row_bytes, 0);
    // The filtered rows, each after its filter type byte, until zlib takes them.
    const size_t piece = std::max(size_t(1) << 17, row_bytes + 1);
    std::unique_ptr<uint8_t[]> pending(new uint8_t[piece]);
    size_t used = 0;
    // One row of `n` bytes filtered against the row before it (zeros before the first).
    auto put_row = [&](const uint8_t* row, const uint8_t* before, size_t n) {
        if (used + n + 1 > piece) feed(pending.get(), used, Z_NO_FLUSH), used = 0;
        int f = s.png_filter >= 0 ? s.png_filter : choose_filter(row, before, n, bpp);
        pending[used] = uint8_t(f);  // the filter type byte before the row
        apply_filter(f, row, before, n, bpp, &pending[used + 1]);
        used += n + 1;
    };
    if (!s.png_interlaced) {
        const uint8_t* prev = zeros.data();
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = rows.row(y, scratch.data() + (y % 2) * row_bytes);
            put_row(row, prev, row_bytes);
            prev = row;
        }
    } else {
        // Interlaced (Adam7): the whole image first, then its seven passes, each a small image of every
        // dx-th pixel of every dy-th row from (x0, y0), its rows filtered against the one before in the pass.
        claim(uint64_t(row_bytes) * h, "the interlaced PNG's image");
        std::vector<uint8_t> image(row_bytes * h);
        for (uint32_t y = 0; y < h; ++y) std::memcpy(&image[size_t(y) * row_bytes], rows.row(y, scratch.data()), row_bytes);
        static const uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        std::vector<uint8_t>& pass_rows = scratch;
        for (const auto& [x0, y0, dx, dy] : kPasses) {
            uint32_t pw = w > x0 ? (w - x0 + dx - 1) / dx : 0, ph = h > y0 ? (h - y0 + dy - 1) / dy : 0;
            if (pw == 0 || ph == 0) continue;
            const size_t n = size_t(pw) * bpp;
            for (uint32_t k = 0; k < ph; ++k) {
                uint8_t* row = pass_rows.data() + (k % 2) * row_bytes;
                const uint8_t* from = &image[size_t(y0 + k * dy) * row_bytes];
                for (uint32_t j = 0; j < pw; ++j) std::memcpy(row + size_t(j) * bpp, from + size_t(x0 + j * dx) * bpp, bpp);
                put_row(row, k == 0 ? zeros.data() : pass_rows.data() + ((k + 1) % 2) * row_bytes, n);
            }
        }
    }
    if (used != 0) feed(pending.get(), used, Z_NO_FLUSH);
    feed(nullptr, 0, Z_FINISH);
    if (z.avail_out != idat.size()) png_chunk(out, "IDAT", idat.data(), idat.size() - z.avail_out);
    png_chunk(out, "IEND", nullptr, 0);
}

}  // namespace

void encode_png(RowSource& rgba, uint32_t w, uint32_t h, const ExportSettings& s, ByteSink& out) {
    const int depth = s.png_bits != 0 ? s.png_bits : 8;
    check_png(s.png_color_type, depth, w, h);
    RgbaPngRows rows(rgba, w, s.png_color_type, depth);
    write_png(rows, w, h, s.png_color_type, depth, s, out);
}

void encode_png(DeepBands& picture, const ExportSettings& s, ByteSink& out) {
    const ExportRect part = export_rect(s, uint32_t(std::max(0, picture.width)), uint32_t(std::max(0, picture.height)));
    uint32_t at = 0;
    check_exportable(picture.band(part.y, at));
    const int depth = s.png_bits != 0 ? s.png_bits : picture.bytes == 1 ? 8 : 16;
    check_png(s.png_color_type, depth, part.width, part.height);
    DeepPngRows rows(picture, part, s.png_color_type, depth, without_alpha(s));
    write_png(rows, part.width, part.height, s.png_color_type, depth, s, out);
}

}  // namespace psdfile
