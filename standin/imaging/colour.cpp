// Colour operations on ARGB pixels: gray, brightness, contrast and gamma tables, colour replacement.
#include "colour.h"

#include <algorithm>
#include <cmath>

#include "colour_rows.h"

namespace imaging {

namespace {

uint8_t clamp_byte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// The packed pixels are the 8-bit instance of the loops over planes (colour_rows.h).
void grayscale(uint32_t* px, size_t count) {
    rows::in_pieces(count, uint64_t(count) * 4, [px](size_t begin, size_t end) { rows::gray(rows::packed(px + begin), end - begin); });
}

void brightness(uint32_t* px, size_t count, int32_t amount) {
    rows::in_pieces(count, uint64_t(count) * 4, [&](size_t begin, size_t end) {
        rows::add_levels(reinterpret_cast<uint8_t*>(px + begin), (end - begin) * 4, true, amount);
    });
}

void apply_tables(uint32_t* px, size_t count, const ChannelTables& t) {
    const uint8_t* const tables[4] = {t.r, t.g, t.b, nullptr};
    rows::in_pieces(count, uint64_t(count) * 4, [&](size_t begin, size_t end) {
        rows::look_up(rows::packed(px + begin), end - begin, tables);
    });
}

void brightness_tables(int32_t amount, ChannelTables& t) {
    for (int v = 0; v < 256; ++v)
        t.r[v] = t.g[v] = t.b[v] = uint8_t(std::clamp<int64_t>(int64_t(v) + amount, 0, 255));
}

bool contrast_tables(float contrast, ChannelTables& t) {
    if (!(contrast >= -100.0f && contrast <= 100.0f)) return false;
    const double f = std::pow((100.0 + contrast) / 100.0, 2.0);
    for (int v = 0; v < 256; ++v) t.r[v] = t.g[v] = t.b[v] = clamp_byte(((v / 255.0 - 0.5) * f + 0.5) * 255.0);
    return true;
}

bool gamma_tables(float red, float green, float blue, ChannelTables& t) {
    for (float g : {red, green, blue})
        if (!(g > 0.0f) || !std::isfinite(g)) return false;
    auto fill = [](float gamma, uint8_t* out) {
        for (int v = 0; v < 256; ++v) out[v] = clamp_byte(255.0 * std::pow(v / 255.0, 1.0 / gamma));
    };
    fill(red, t.r), fill(green, t.g), fill(blue, t.b);
    return true;
}

void replace_color(uint32_t* px, size_t count, uint32_t from, uint8_t tolerance, uint32_t to) {
    auto near = [&](uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) {
            int d = int(v >> shift & 0xFFu) - int(from >> shift & 0xFFu);
            if (d > tolerance || -d > tolerance) return false;
        }
        return true;
    };
    for (size_t k = 0; k < count; ++k)
        if (near(px[k])) px[k] = to;
}

void replace_non_transparent(uint32_t* px, size_t count, uint32_t to) {
    for (size_t k = 0; k < count; ++k)
        if ((px[k] >> 24) != 0) px[k] = (px[k] & 0xFF000000u) | (to & 0xFFFFFFu);
}

}  // namespace imaging
