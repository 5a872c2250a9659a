// The common PNG read without libpng's per-row machinery: an 8-bit RGBA image, not interlaced, every chunk's
// checksum right, inflated whole by libdeflate straight into the pixel buffer and unfiltered there in place
// (or, read into planes, unfiltered a row at a time into a scratch row and spread into them).
// Anything else — another colour type or depth, interlace, a transparency chunk, an unknown critical chunk,
// a wrong checksum, a stream that does not end exactly with the image data — is left to the full reader
// (png_codec.cpp), which then reads it as it always has; so the pixels are the same either way.
#include "png_fast.h"

#include <libdeflate.h>

#include "standin/imaging/plane.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace psdfile {

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() {
        if (d != nullptr) libdeflate_free_decompressor(d);
    }
};

// The zlib stream whole into exactly `filtered` bytes at `out`.
bool inflate(Decompressor& d, const uint8_t* stream, size_t bytes, uint8_t* out, size_t filtered) {
    size_t used = 0, made = 0;
    return libdeflate_zlib_decompress_ex(d.d, stream, bytes, out, filtered, &used, &made) == LIBDEFLATE_SUCCESS &&
           used == bytes && made == filtered;
}

// The inflated rows of an image read into planes: a mapping of their own (huge pages, faulted in on the row
// threads), whose pages go back to the system as the rows before a point are done with (release_below), so
// that they and the planes filled from them together take about one image's memory.
class InflatedRows {
public:
    explicit InflatedRows(size_t bytes) : length_(imaging::storage::mapped_length(bytes)) {
        p_ = static_cast<uint8_t*>(imaging::storage::map_block(length_));
        imaging::storage::populate(p_, bytes);
    }
    ~InflatedRows() { munmap(p_, length_); }
    InflatedRows(const InflatedRows&) = delete;
    InflatedRows& operator=(const InflatedRows&) = delete;
    uint8_t* bytes() { return p_; }
    // The pages wholly before byte `end`, given back a step at a time (a huge page a part at a time: the
    // memory a step holds is all the two ever take beyond one image).
    void release_below(size_t end) {
        const size_t to = end / kStep * kStep;
        if (to <= released_) return;
        madvise(p_ + released_, to - released_, MADV_DONTNEED);
        released_ = to;
    }

private:
    static constexpr size_t kStep = size_t(1) << 16;
    uint8_t* p_ = nullptr;
    size_t length_ = 0, released_ = 0;
};

inline int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

#if defined(__SSE2__)
inline __m128i load32(const uint8_t* p) {
    int v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline void store32(uint8_t* p, __m128i v) {
    const int w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
}
inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
#endif

// One row of `n` bytes (4 a pixel) from its filtered bytes `in` into `out` against the row above `prev`.
// `out` may lie before `in` in the same buffer: each byte is read before any write reaches it.
bool unfilter_row(int f, const uint8_t* in, const uint8_t* prev, uint8_t* out, size_t n) {
    size_t i = 0;
    switch (f) {
    case 0: std::memmove(out, in, n); return true;
    case 1:
#if defined(__SSE2__)
        {
            __m128i last = _mm_setzero_si128();
            for (; i + 16 <= n; i += 16) {
                __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
                x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
                x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
                x = _mm_add_epi8(x, last);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
                last = _mm_shuffle_epi32(x, 0xFF);
            }
        }
#endif
        for (; i < n; ++i) out[i] = uint8_t(in[i] + (i >= 4 ? out[i - 4] : 0));
        return true;
    case 2:
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i))));
#endif
        for (; i < n; ++i) out[i] = uint8_t(in[i] + prev[i]);
        return true;
    case 3: {
#if defined(__SSE2__)
        __m128i a = _mm_setzero_si128();
        const __m128i one = _mm_set1_epi8(1);
        for (; i + 4 <= n; i += 4) {
            const __m128i b = load32(prev + i);
            // (a + b) >> 1: the rounded-up mean less the carry the rounding added
            const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
            a = _mm_add_epi8(load32(in + i), mean);
            store32(out + i, a);
        }
#endif
        for (; i < n; ++i) out[i] = uint8_t(in[i] + ((i >= 4 ? out[i - 4] : 0) + prev[i]) / 2);
        return true;
    }
    case 4: {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        __m128i a = zero, c = zero;  // the pixel before, and the one above it, in 16 bits
        for (; i + 4 <= n; i += 4) {
            const __m128i b = _mm_unpacklo_epi8(load32(prev + i), zero);
            // pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|: the smallest names the predictor, a before b before c
            const __m128i pa = abs16(_mm_sub_epi16(b, c)), pb = abs16(_mm_sub_epi16(a, c));
            const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
            const __m128i take_a = _mm_and_si128(_mm_cmplt_epi16(pa, _mm_add_epi16(pb, _mm_set1_epi16(1))),
                                                 _mm_cmplt_epi16(pa, _mm_add_epi16(pc, _mm_set1_epi16(1))));
            const __m128i take_b = _mm_cmplt_epi16(pb, _mm_add_epi16(pc, _mm_set1_epi16(1)));
            const __m128i bc = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
            const __m128i pred = _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, bc));
            const __m128i x = _mm_add_epi8(load32(in + i), _mm_packus_epi16(pred, zero));
            store32(out + i, x);
            a = _mm_unpacklo_epi8(x, zero), c = b;
        }
#endif
        for (; i < n; ++i)
            out[i] = uint8_t(in[i] + paeth(i >= 4 ? out[i - 4] : 0, prev[i], i >= 4 ? prev[i - 4] : 0));
        return true;
    }
    default: return false;
    }
}

}  // namespace

bool decode_png_fast(const uint8_t* data, size_t size, bool strict, bool planes, uint64_t budget, Raster8& image) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 + 25 || std::memcmp(data, kSignature, 8) != 0) return false;
    size_t at = 8;
    uint32_t width = 0, height = 0;
    bool header = false, resolution = false;
    enum { kBefore, kIn, kAfter } run = kBefore;  // where the reading stands against the image data
    double dpi_x = 0, dpi_y = 0;
    std::vector<std::pair<const uint8_t*, size_t>> idat;
    size_t idat_bytes = 0;
    for (;;) {
        if (size - at < 12) return false;
        const uint32_t length = be32(data + at);
        if (length > 0x7FFFFFFFu || size - at - 12 < length) return false;
        const uint8_t* type = data + at + 4;
        const uint8_t* body = type + 4;
        for (int k = 0; k < 4; ++k)
            if (!((type[k] >= 'A' && type[k] <= 'Z') || (type[k] >= 'a' && type[k] <= 'z'))) return false;
        const bool is_idat = std::memcmp(type, "IDAT", 4) == 0;
        // A normal read stops where the image data ends (the chunks after it are not read).
        if (run == kIn && !is_idat && !strict) break;
        if (libdeflate_crc32(0, type, length + 4) != be32(body + length)) return false;
        if (!header) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
            width = be32(body), height = be32(body + 4);
            // 8 bits, RGBA, deflate, adaptive filtering, not interlaced
            if (body[8] != 8 || body[9] != 6 || body[10] != 0 || body[11] != 0 || body[12] != 0) return false;
            if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return false;
            if (width > budget / 16 || height > budget / 4) return false;  // the full reader's limits refuse it
            header = true;
        } else if (is_idat) {
            if (run == kAfter) return false;
            run = kIn;
            idat.emplace_back(body, length), idat_bytes += length;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            if (run == kBefore) return false;
            break;
        } else if (std::memcmp(type, "pHYs", 4) == 0 && run == kBefore) {
            if (length != 9 || resolution) return false;
            resolution = true;
            if (body[8] == 1) dpi_x = be32(body) * 0.0254, dpi_y = be32(body + 4) * 0.0254;
        } else if (strict || (type[0] & 0x20) == 0 || std::memcmp(type, "tRNS", 4) == 0) {
            // A strict read refuses what the full reader warns of; a critical chunk here, or transparency,
            // is the full reader's to read.
            return false;
        }
        if (run == kIn && !is_idat) run = kAfter;
        at += 12 + length;
    }
    if (idat.empty()) return false;
    const size_t n = size_t(width) * 4;
    const uint64_t filtered = uint64_t(height) * (n + 1);
    check_raster_size(width, height, size);
    // The stream whole: the one chunk where it lies, else the chunks gathered.
    std::vector<uint8_t> gathered;
    const uint8_t* stream = idat.front().first;
    if (idat.size() > 1) {
        gathered.reserve(idat_bytes);
        for (const auto& [p, len] : idat) gathered.insert(gathered.end(), p, p + len);
        stream = gathered.data();
    }
    Decompressor d;
    if (d.d == nullptr) return false;
    if (planes) {
        // Inflated into memory of its own, each row then unfiltered into a scratch row and spread into the
        // planes, the inflated rows' pages given back behind it: the image never takes twice its memory.
        InflatedRows rows{size_t(filtered)};
        if (!inflate(d, stream, idat_bytes, rows.bytes(), size_t(filtered))) return false;
        std::vector<uint8_t> scratch(2 * n, 0);  // this row, and the row above (zeros above the first)
        uint8_t* row = scratch.data();
        uint8_t* above = row + n;
        start_planes(image, width, height);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* in = rows.bytes() + size_t(y) * (n + 1);
            if (!unfilter_row(in[0], in + 1, above, row, n)) return false;
            set_rgba_row(image, y, row);
            std::swap(row, above);
            rows.release_below(size_t(y + 1) * (n + 1));
        }
    } else {
        image.rgba.resize(size_t(filtered));
        if (!inflate(d, stream, idat_bytes, image.rgba.data(), size_t(filtered))) return false;
        // Row y's n bytes move to y * n from y * (n + 1) + 1, the row above already in place.
        uint8_t* px = image.rgba.data();
        const std::vector<uint8_t> none(n, 0);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* in = px + size_t(y) * (n + 1);
            uint8_t* out = px + size_t(y) * n;
            if (!unfilter_row(in[0], in + 1, y == 0 ? none.data() : out - n, out, n)) return false;
        }
        image.rgba.resize(size_t(height) * n);
    }
    image.width = width, image.height = height;
    image.dpi_x = dpi_x, image.dpi_y = dpi_y;
    image.bits_per_pixel = 32;
    return true;
}

}  // namespace psdfile
