// Colour operations on ARGB pixels: gray, brightness, contrast and gamma tables, colour replacement.
#include "colour.h"

#include <algorithm>
#include <cmath>

#include "filters_simd.h"
#include "threads.h"

namespace imaging {

namespace {

// Runs `fn(begin, end)` over [0, count) pixels in pieces on the row threads when the work is large. The
// pieces are small (a quarter of a megabyte), so that the threads end together: a pass over memory ends
// when its last piece does, and a thread woken late takes fewer.
template <class F>
void in_pieces(size_t count, F fn) {
    const unsigned threads = threads_for(uint64_t(count) * 4);
    if (threads <= 1) return fn(size_t(0), count);
    constexpr size_t kStep = size_t(1) << 16;
    const size_t pieces = std::max<size_t>(size_t(threads) * 4, (count + kStep - 1) / kStep);
    const size_t step = (count + pieces - 1) / pieces;
    imaging::parallel_indexes(pieces, threads, [&](unsigned, size_t k) {
        size_t begin = std::min(count, k * step), end = std::min(count, begin + step);
        if (begin < end) fn(begin, end);
    });
}

uint8_t clamp_byte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

void grayscale(uint32_t* px, size_t count) {
    in_pieces(count, [px](size_t begin, size_t end) {
        if (simd::grayscale(px + begin, end - begin)) return;
        for (size_t k = begin; k < end; ++k) {
            uint32_t y = luma(px[k]);
            px[k] = (px[k] & 0xFF000000u) | y << 16 | y << 8 | y;
        }
    });
}

void apply_tables(uint32_t* px, size_t count, const ChannelTables& t) {
    in_pieces(count, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            uint32_t v = px[k];
            px[k] = (v & 0xFF000000u) | uint32_t(t.r[v >> 16 & 0xFFu]) << 16 | uint32_t(t.g[v >> 8 & 0xFFu]) << 8 |
                    t.b[v & 0xFFu];
        }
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
