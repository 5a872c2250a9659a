// Conversion of samples to 8-bit RGBA.
#include "color.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codecs.h"
#include "colour_profiles.h"
#include "gray_levels.h"
#include "channel_planes.h"
#include "layer_pixels.h"
#include "parallel.h"
#include "standin/imaging/argb_planes.h"
#include "standin/imaging/colour.h"

namespace psdfile {

namespace {

// Rounded to nearest and clamped; NaN is 0 (deep.h's rule for samples that are not finite).
uint8_t clamp8(double v) { return imaging::Sample<uint8_t>::of(v); }


// The merged image of a document with transparency is stored over white: take the white back out of the
// partly transparent pixels (the fully transparent ones keep what is stored).
void unmatte(uint8_t* px) {
    int a = px[3];
    if (a == 255 || a == 0) return;
    for (int i = 0; i < 3; ++i) {
        int v = px[i] - 255 + a;
        px[i] = static_cast<uint8_t>(v <= 0 ? 0 : std::min(255, v * 255 / a));
    }
}

// Rows of red, green, blue and alpha (null: opaque) into `count` RGBA pixels.
void interleave(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, size_t count, uint8_t* o) {
    size_t x = 0;
#if defined(__SSE2__)
    const __m128i opaque = _mm_set1_epi8(-1);
    for (; x + 16 <= count; x += 16, o += 64) {
        auto load = [x](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)); };
        __m128i R = load(r), G = load(g), B = load(b), A = a != nullptr ? load(a) : opaque;
        __m128i rg_lo = _mm_unpacklo_epi8(R, G), rg_hi = _mm_unpackhi_epi8(R, G);
        __m128i ba_lo = _mm_unpacklo_epi8(B, A), ba_hi = _mm_unpackhi_epi8(B, A);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(rg_lo, ba_lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(rg_lo, ba_lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi16(rg_hi, ba_hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi16(rg_hi, ba_hi));
    }
#endif
    for (; x < count; ++x, o += 4) o[0] = r[x], o[1] = g[x], o[2] = b[x], o[3] = a != nullptr ? a[x] : 255;
}

// Whether any of `count` RGBA pixels is partly transparent (alpha neither 0 nor 255).
bool partly_transparent(const uint8_t* px, size_t count) {
    size_t x = 0;
#if defined(__SSE2__)
    // Alpha plus one is 0 or 1 for the two ends, 2 and more between them.
    const __m128i one = _mm_set1_epi8(1), alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    __m128i any = _mm_setzero_si128();
    for (; x + 4 <= count; x += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + x * 4));
        any = _mm_or_si128(any, _mm_and_si128(_mm_subs_epu8(_mm_add_epi8(v, one), one), alpha));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) return true;
#endif
    for (; x < count; ++x)
        if (uint8_t(px[x * 4 + 3] + 1) > 1) return true;
    return false;
}

}  // namespace

uint8_t sample8(const uint8_t* channel, size_t index, uint16_t depth) {
    switch (depth) {
    case 8: return channel[index];
    case 16: return uint8_t(((uint32_t(channel[index * 2]) << 8 | channel[index * 2 + 1]) * 255u + 32767u) / 65535u);
    case 32: {
        uint32_t bits = (uint32_t(channel[index * 4]) << 24) | (uint32_t(channel[index * 4 + 1]) << 16) |
                        (uint32_t(channel[index * 4 + 2]) << 8) | channel[index * 4 + 3];
        float f;
        std::memcpy(&f, &bits, 4);
        return clamp8(double(f) * 255.0);
    }
    default: return 0;
    }
}

namespace {

// One sample of a channel at `index` as a fraction of full scale, 16 or 32 bits (floats made finite).
double sample_unit(const uint8_t* channel, size_t index, uint16_t depth) {
    if (depth == 16) return (uint32_t(channel[index * 2]) << 8 | channel[index * 2 + 1]) / 65535.0;
    const uint32_t bits = (uint32_t(channel[index * 4]) << 24) | (uint32_t(channel[index * 4 + 1]) << 16) |
                          (uint32_t(channel[index * 4 + 2]) << 8) | channel[index * 4 + 3];
    float f;
    std::memcpy(&f, &bits, 4);
    return double(imaging::finite(f));
}

// A partly transparent pixel of a merged image whose document keeps its depth (16 or 32 bits of RGB, gray,
// CMYK or Lab; 8 bits of CMYK or Lab): its colour taken off the white it is stored over, at its own depth (full
// scale, a and b at their centre in Lab), into a sample of that depth as its planes hold it
// (psdfile::unmatte_merged), then made 8-bit RGBA; false for other modes and depths and for alphas that are
// none or full, which the 8-bit path takes.
bool unmatted_at_depth(const Document& doc, const uint8_t* const* planes, int colours, const uint8_t* alpha,
                       size_t index, uint8_t* out) {
    if (alpha == nullptr) return false;
    const bool lab = doc.mode == ColorMode::Lab, cmyk = doc.mode == ColorMode::CMYK;
    if (doc.depth == 8 ? !(lab || cmyk) : (doc.depth != 16 && doc.depth != 32)) return false;
    if (!lab && !cmyk && doc.mode != ColorMode::RGB && doc.mode != ColorMode::Grayscale) return false;
    const double one = doc.depth == 8 ? 255.0 : doc.depth == 16 ? 65535.0 : 1.0;
    auto raw = [&](const uint8_t* channel) {  // a sample in its own units
        if (doc.depth == 8) return double(channel[index]);
        if (doc.depth == 16) return double(uint32_t(channel[index * 2]) << 8 | channel[index * 2 + 1]);
        return sample_unit(channel, index, doc.depth);
    };
    const double a = raw(alpha) / one;
    if (!(a > 0 && a < 1)) return false;
    double v[4], rgb[3];
    for (int k = 0; k < colours && k < 4; ++k) {
        const double white = merged_white(model_of(doc.mode), k), c = (raw(planes[k]) - (1 - a) * white * one) / a;
        v[k] = doc.depth == 8 ? imaging::Sample<uint8_t>::of(c) / one
             : doc.depth == 16 ? imaging::Sample<uint16_t>::of(c) / one : c;
    }
    if (cmyk) {
        for (double& x : v) x = std::clamp(x, 0.0, 1.0);
        imaging::deep::unseparate(v, rgb);
    } else if (lab) {
        double l[3];
        imaging::deep::lab_of_values(v, doc.depth / 8, l);
        imaging::deep::lab_to_rgb(l, rgb);
    } else {
        rgb[0] = v[0], rgb[1] = colours == 3 ? v[1] : v[0], rgb[2] = colours == 3 ? v[2] : v[0];
    }
    for (int k = 0; k < 3; ++k) out[k] = clamp8(rgb[k] * 255.0);
    out[3] = sample8(alpha, index, doc.depth);
    return true;
}

}  // namespace

bool rgba_at_depth(const Document& doc, const uint8_t* const* planes, size_t index, uint8_t a, uint8_t* out) {
    if (doc.depth != 16 && doc.depth != 32) return false;
    if (doc.mode != ColorMode::CMYK && doc.mode != ColorMode::Lab) return false;
    double v[4], rgb[3];
    for (int k = 0; k < colour_channels(doc.mode); ++k) v[k] = sample_unit(planes[k], index, doc.depth);
    if (doc.mode == ColorMode::CMYK) {
        imaging::deep::unseparate(v, rgb);
    } else {
        double lab[3];
        imaging::deep::lab_of_values(v, doc.depth / 8, lab);
        imaging::deep::lab_to_rgb(lab, rgb);
    }
    for (int k = 0; k < 3; ++k) out[k] = clamp8(rgb[k] * 255.0);
    out[3] = a;
    return true;
}

void to_rgba(const Document& doc, const uint8_t* c, uint8_t a, uint8_t* out) {
    out[3] = a;
    switch (doc.mode) {
    case ColorMode::RGB:
        out[0] = c[0], out[1] = c[1], out[2] = c[2];
        return;
    case ColorMode::CMYK: {
        // Stored inverted: 255 is no ink.
        double k = c[3] / 255.0;
        for (int i = 0; i < 3; ++i) out[i] = clamp8(c[i] * k);
        return;
    }
    case ColorMode::Lab: {  // D65, as the conversions at depth take it
        const double lab[3] = {c[0] * 100.0 / 255.0, c[1] - 128.0, c[2] - 128.0};
        double rgb[3];
        imaging::deep::lab_to_rgb(lab, rgb);
        for (int k = 0; k < 3; ++k) out[k] = clamp8(rgb[k] * 255.0);
        return;
    }
    case ColorMode::Indexed: {
        size_t i = c[0];
        if (doc.color_data.size() >= 768) {
            out[0] = doc.color_data[i], out[1] = doc.color_data[256 + i], out[2] = doc.color_data[512 + i];
        } else {
            out[0] = out[1] = out[2] = c[0];
        }
        return;
    }
    default:  // grayscale, duotone, multichannel, bitmap (already as gray)
        out[0] = out[1] = out[2] = c[0];
        return;
    }
}

// ---- RGB to the document's colour channels ----

uint8_t gray_of(uint32_t px) {
    uint32_t r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
    return uint8_t((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

namespace {

// The Lab channel `k` (L scaled to 0..255, a and b offset by 128) of an sRGB pixel, D65 white as to_rgba
// takes it.
uint8_t lab_of(uint32_t px, int k) {
    struct Linear {  // sRGB samples as linear light, by table
        double v[256];
        Linear() {
            for (int i = 0; i < 256; ++i) v[i] = imaging::deep::srgb_linear(i / 255.0);
        }
    };
    static const Linear linear;
    const double lin[3] = {linear.v[px >> 16 & 0xFFu], linear.v[px >> 8 & 0xFFu], linear.v[px & 0xFFu]};
    double lab[3];
    imaging::deep::linear_to_lab(lin, lab);
    return clamp8(k == 0 ? lab[0] * 255.0 / 100.0 : lab[k] + 128.0);
}

// CMYK channel `k` as stored (255 no ink): the key's from the brightest component, the others what to_rgba
// multiplies back to the pixel.
uint8_t cmyk_of(uint32_t px, int k) {
    uint32_t c[3] = {(px >> 16) & 0xff, (px >> 8) & 0xff, px & 0xff};
    uint32_t key = std::max({c[0], c[1], c[2]});
    if (k == 3) return uint8_t(key);
    return key == 0 ? 255 : uint8_t((c[k] * 255 + key / 2) / key);
}

}  // namespace

ColourWriter::ColourWriter(const Document& doc)
    : mode_(doc.mode), channels_(colour_channels(doc.mode)), palette_(doc.color_data) {
    namespace icc = imaging::icc;
    if (doc.mode != ColorMode::Grayscale) return;
    gray_ = gray_levels(doc);
    if (gray_ == nullptr && colour_profile(doc) == icc::default_for(icc::Space::Gray, 1))
        gray_ = gray_levels(icc::default_for(icc::Space::Gray, 1));
}

bool ColourWriter::writable(const Document& doc, std::string& why) {
    std::string what;
    switch (doc.mode) {
    case ColorMode::Bitmap:
        if (doc.depth != 1) what = "a bitmap document of depth " + std::to_string(doc.depth);
        break;
    case ColorMode::Grayscale: case ColorMode::Indexed: case ColorMode::RGB: case ColorMode::CMYK:
    case ColorMode::Multichannel: case ColorMode::Duotone: case ColorMode::Lab:
        if (doc.depth != 8 && doc.depth != 16 && doc.depth != 32) what = "a depth of " + std::to_string(doc.depth) + " bits";
        else if (doc.mode == ColorMode::Indexed && doc.depth != 8) what = "an indexed document of depth " + std::to_string(doc.depth);
        break;
    default: what = "colour mode " + std::to_string(int(doc.mode)); break;
    }
    if (what.empty() && doc.channels < colour_channels(doc.mode))
        what = "a document of " + std::to_string(doc.channels) + " channels in its colour mode";
    if (what.empty()) return true;
    why = "layers' pixels cannot be written in " + what;
    return false;
}

void ColourWriter::channel(int k, const uint32_t* argb, size_t n, uint8_t* v) const {
    switch (mode_) {
    case ColorMode::RGB:
        imaging::argb_byte(argb, n, 2 - k, v);
        return;
    case ColorMode::CMYK:
        for (size_t p = 0; p < n; ++p) v[p] = cmyk_of(argb[p], k);
        return;
    case ColorMode::Lab:
        for (size_t p = 0; p < n; ++p) v[p] = lab_of(argb[p], k);
        return;
    case ColorMode::Indexed: {
        if (palette_.size() < 768) break;  // read as gray without a palette
        uint32_t last = 0;
        uint8_t index = 0;
        for (size_t p = 0; p < n; ++p) {
            uint32_t px = argb[p] & 0xFFFFFF;
            if (p == 0 || px != last) {  // the nearest entry, the first of equals
                int r = int(px >> 16), g = int((px >> 8) & 0xff), b = int(px & 0xff);
                int best = INT32_MAX;
                for (int i = 0; i < 256 && best != 0; ++i) {
                    int dr = palette_[size_t(i)] - r, dg = palette_[256 + size_t(i)] - g, db = palette_[512 + size_t(i)] - b;
                    int d = dr * dr + dg * dg + db * db;
                    if (d < best) best = d, index = uint8_t(i);
                }
                last = px;
            }
            v[p] = index;
        }
        return;
    }
    default: break;
    }
    if (gray_ != nullptr) {  // a layer's pixels in pieces on the row threads, each its own
        constexpr size_t kPiece = 16384;
        parallel_indexes((n + kPiece - 1) / kPiece, work_threads(uint64_t(n) * 16), [&](unsigned, size_t k) {
            const size_t at = k * kPiece;
            gray_->samples(argb + at, std::min(kPiece, n - at), v + at);
        });
        return;
    }
    for (size_t p = 0; p < n; ++p) v[p] = gray_of(argb[p]);
}

MergedRows::MergedRows(const Document& doc, bool shown) : doc_(doc) {
    colours_ = std::min<int>(colour_channels(doc.mode), doc.channels);
    int alpha = merged_transparency_channel(doc);
    plain_ = doc.depth == 8 && ((doc.mode == ColorMode::RGB && colours_ == 3) || doc.mode == ColorMode::Grayscale);
    if (shown && view_transform(doc) != nullptr && colours_ == colour_channels(doc.mode)) {
        profiled_ = std::make_unique<ProfiledRows>(doc);
        plain_ = false;
    }
    if (doc.merged_encoded) {  // read where it lies in the source bytes
        try {
            source_ = std::make_unique<MergedPlanes>(doc, doc.source, doc.source_size);
        } catch (const LoadError& e) {
            throw LoadError(std::string("merged image: ") + e.what());
        }
        if (source_->readers.empty()) return;  // none in the file
        if (alpha >= 0 && alpha < doc.channels) alpha_ = alpha;
        for (int k = 0; k < colours_; ++k) planes_[k] = source_->readers[size_t(k)].get();
        if (alpha_ >= 0) alpha_rows_ = source_->readers[size_t(alpha_)].get();
        present_ = true;
        return;
    }
    // Decoded planes (none without a merged image).
    if (doc.merged.empty() || doc.merged[0].empty()) return;
    if (alpha >= 0 && size_t(alpha) < doc.merged.size() && !doc.merged[size_t(alpha)].empty()) alpha_ = alpha;
    const uint64_t plane = uint64_t(doc.row_bytes(doc.width)) * doc.height;
    auto rows_of = [&](int k) {
        if (size_t(k) >= doc.merged.size() || doc.merged[size_t(k)].size() < plane)
            throw LoadError("merged image: a plane shorter than the image");
        decoded_.push_back(
            std::make_unique<ChannelRows>(doc, doc.width, doc.height, doc.merged[size_t(k)].data(), size_t(plane), nullptr));
        return decoded_.back().get();
    };
    for (int k = 0; k < colours_; ++k) planes_[k] = rows_of(k);
    if (alpha_ >= 0) alpha_rows_ = rows_of(alpha_);
    present_ = true;
}

MergedRows::~MergedRows() = default;

void MergedRows::row(int32_t y, uint8_t* o) {
    if (!present_) {
        std::memset(o, 0, size_t(doc_.width) * 4);
        return;
    }
    try {
        pixels(uint32_t(y), o);
    } catch (const LoadError& e) {
        throw LoadError(std::string("merged image: ") + e.what());
    }
}

void MergedRows::profiled_band(uint32_t y) {
    // The samples of up to 64 rows read in turn (the readers keep one row each), then converted at once.
    const size_t width = doc_.width, sample = size_t(sample_bytes(doc_.depth)), row = width * sample;
    const uint32_t rows = std::min<uint32_t>(64, doc_.height - y);
    const int planes = colours_ + (alpha_rows_ != nullptr ? 1 : 0);
    raw_.resize(size_t(rows) * row * size_t(planes));
    band_.resize(size_t(rows) * width * 4);
    for (uint32_t r = 0; r < rows; ++r) {
        for (int k = 0; k < colours_; ++k)
            std::memcpy(&raw_[(size_t(k) * rows + r) * row], planes_[k]->row(y + r), row);
        if (alpha_rows_ != nullptr) std::memcpy(&raw_[(size_t(colours_) * rows + r) * row], alpha_rows_->row(y + r), row);
    }
    parallel_indexes(rows, work_threads(uint64_t(rows) * width * 64), [&](unsigned, size_t r) {
        const uint8_t* c[4] = {};
        for (int k = 0; k < colours_; ++k) c[k] = &raw_[(size_t(k) * rows + r) * row];
        const uint8_t* a = alpha_rows_ != nullptr ? &raw_[(size_t(colours_) * rows + r) * row] : nullptr;
        profiled_->row(c, a, 0, width, true, &band_[r * width * 4]);
    });
    band_top_ = y, band_rows_ = rows;
}

void MergedRows::pixels(uint32_t y, uint8_t* o) {
    const Document& doc = doc_;
    const size_t width = doc.width;
    if (profiled_ != nullptr) {
        if (y < band_top_ || y >= band_top_ + band_rows_) profiled_band(y);
        std::memcpy(o, &band_[size_t(y - band_top_) * width * 4], width * 4);
        return;
    }
    if (plain_) {
        // The common documents: each channel's row (decoded into a row of its own, or where raw rows lie)
        // interleaved into the RGBA row.
        const uint8_t* r = planes_[0]->row(y);
        const uint8_t* g = colours_ == 3 ? planes_[1]->row(y) : r;
        const uint8_t* b = colours_ == 3 ? planes_[2]->row(y) : r;
        interleave(r, g, b, alpha_rows_ != nullptr ? alpha_rows_->row(y) : nullptr, width, o);
        if (alpha_rows_ != nullptr && partly_transparent(o, width))
            for (size_t x = 0; x < width; ++x) unmatte(o + 4 * x);
        return;
    }
    const uint8_t* rows[4] = {};
    for (int k = 0; k < colours_; ++k) rows[k] = planes_[k]->row(y);
    const uint8_t* alpha = alpha_rows_ != nullptr ? alpha_rows_->row(y) : nullptr;
    uint8_t c[4] = {0, 0, 0, 255};
    for (size_t x = 0; x < width; ++x, o += 4) {
        if (doc.mode == ColorMode::Bitmap) {
            c[0] = ((rows[0][x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
        } else {
            if (unmatted_at_depth(doc, rows, colours_, alpha, x, o)) continue;
            const uint8_t a = alpha != nullptr ? sample8(alpha, x, doc.depth) : 255;
            if (rgba_at_depth(doc, rows, x, a, o)) {
                if (alpha != nullptr) unmatte(o);
                continue;
            }
            for (int k = 0; k < colours_; ++k) c[k] = sample8(rows[k], x, doc.depth);
            if (colours_ == 1 && doc.mode != ColorMode::Indexed) c[1] = c[2] = c[0];
        }
        to_rgba(doc, c, alpha != nullptr ? sample8(alpha, x, doc.depth) : 255, o);
        if (alpha != nullptr) unmatte(o);
    }
}

std::vector<uint8_t> merged_rgba(const Document& doc) {
    MergedRows rows(doc);
    return whole_rgba(rows, doc.width, doc.height);
}

}  // namespace psdfile
