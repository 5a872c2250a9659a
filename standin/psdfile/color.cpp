// Conversion of samples to 8-bit RGBA.
#include "color.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace psdfile {

namespace {

uint8_t clamp8(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// The colour channels a mode has.
int colour_channels(ColorMode mode) {
    switch (mode) {
    case ColorMode::RGB: case ColorMode::Lab: return 3;
    case ColorMode::CMYK: return 4;
    default: return 1;
    }
}

double lab_f_inv(double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); }
double srgb_gamma(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }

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

}  // namespace

uint8_t sample8(const uint8_t* channel, size_t index, uint16_t depth) {
    switch (depth) {
    case 8: return channel[index];
    case 16: return channel[index * 2];  // the high byte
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
    case ColorMode::Lab: {
        double L = c[0] * 100.0 / 255.0, A = c[1] - 128.0, B = c[2] - 128.0;
        double fy = (L + 16.0) / 116.0, fx = fy + A / 500.0, fz = fy - B / 200.0;
        double X = 0.95047 * lab_f_inv(fx), Y = lab_f_inv(fy), Z = 1.08883 * lab_f_inv(fz);
        double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z, g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
               b = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
        out[0] = clamp8(srgb_gamma(std::clamp(r, 0.0, 1.0)) * 255.0);
        out[1] = clamp8(srgb_gamma(std::clamp(g, 0.0, 1.0)) * 255.0);
        out[2] = clamp8(srgb_gamma(std::clamp(b, 0.0, 1.0)) * 255.0);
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

MergedRows::MergedRows(const Document& doc) : doc_(doc) {
    size_t n = size_t(doc.width) * doc.height;
    if (doc.merged.empty() || doc.merged[0].empty()) return;
    present_ = true;
    colours_ = std::min<int>(colour_channels(doc.mode), doc.channels);
    int alpha = merged_transparency_channel(doc);
    if (alpha >= 0 && size_t(alpha) < doc.merged.size() && !doc.merged[size_t(alpha)].empty()) alpha_ = alpha;
    bool whole = doc.merged.size() >= size_t(colours_);
    for (int k = 0; whole && k < colours_; ++k) whole = doc.merged[size_t(k)].size() >= n;
    whole = whole && (alpha_ < 0 || doc.merged[size_t(alpha_)].size() >= n);
    plain_ = doc.depth == 8 && whole &&
             ((doc.mode == ColorMode::RGB && colours_ == 3) || doc.mode == ColorMode::Grayscale);
}

void MergedRows::row(int32_t y, uint8_t* o) const {
    const Document& doc = doc_;
    size_t width = doc.width, at = size_t(y) * width;
    if (!present_) {
        std::memset(o, 0, width * 4);
        return;
    }
    if (plain_) {
        // The common documents plane by plane.
        const uint8_t* a = alpha_ >= 0 ? doc.merged[size_t(alpha_)].data() + at : nullptr;
        const uint8_t *r = doc.merged[0].data() + at, *g = colours_ == 3 ? doc.merged[1].data() + at : r,
                      *b = colours_ == 3 ? doc.merged[2].data() + at : r;
        for (size_t x = 0; x < width; ++x, o += 4) {
            o[0] = r[x], o[1] = g[x], o[2] = b[x], o[3] = a != nullptr ? a[x] : 255;
            if (a != nullptr) unmatte(o);
        }
        return;
    }
    uint8_t c[4] = {0, 0, 0, 255};
    for (size_t x = 0; x < width; ++x, o += 4) {
        size_t p = at + x;
        if (doc.mode == ColorMode::Bitmap) {
            const std::vector<uint8_t>& plane = doc.merged[0];
            size_t row = (width + 7) / 8;
            bool black = (plane[size_t(y) * row + x / 8] >> (7 - x % 8)) & 1;
            c[0] = black ? 0 : 255;
        } else {
            for (int k = 0; k < colours_; ++k) c[k] = sample8(doc.merged[size_t(k)], p, doc.depth);
            if (colours_ == 1 && doc.mode != ColorMode::Indexed) c[1] = c[2] = c[0];
        }
        uint8_t a = alpha_ >= 0 ? sample8(doc.merged[size_t(alpha_)], p, doc.depth) : 255;
        to_rgba(doc, c, a, o);
        if (alpha_ >= 0) unmatte(o);
    }
}

std::vector<uint8_t> merged_rgba(const Document& doc) {
    const MergedRows rows(doc);
    return whole_rgba(rows, doc.width, doc.height);
}

}  // namespace psdfile
