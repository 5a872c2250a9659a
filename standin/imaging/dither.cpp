// The default palettes of dithering, and threshold and Floyd-Steinberg dithering of ARGB pixels to a palette
// (dither_levels.h's rows).
#include "dither.h"

#include "dither_levels.h"

namespace imaging {

namespace {

uint32_t level(int k, int levels) { return uint32_t((k * 255 + (levels - 1) / 2) / (levels - 1)); }

}  // namespace

std::vector<uint32_t> default_palette(int bits) {
    std::vector<uint32_t> out;
    if (bits <= 2) {
        const int n = 1 << bits;
        for (int k = 0; k < n; ++k) {
            uint32_t v = level(k, n);
            out.push_back(0xFF000000u | v << 16 | v << 8 | v);
        }
        return out;
    }
    const int gbits = (bits + 2) / 3, rbits = (bits + 1) / 3, bbits = bits / 3;
    const int rn = 1 << rbits, gn = 1 << gbits, bn = 1 << bbits;
    for (int r = 0; r < rn; ++r)
        for (int g = 0; g < gn; ++g)
            for (int b = 0; b < bn; ++b) out.push_back(0xFF000000u | level(r, rn) << 16 | level(g, gn) << 8 | level(b, bn));
    return out;
}

void dither(Plane pixels, DitherMethod method, const std::vector<uint32_t>& palette) {
    if (pixels.empty() || palette.empty()) return;
    struct Row {
        uint32_t* px;
        const uint32_t* palette;
        void read(size_t x, int c[3]) const {
            const uint32_t v = px[x];
            c[0] = int(v >> 16 & 0xFFu), c[1] = int(v >> 8 & 0xFFu), c[2] = int(v & 0xFFu);
        }
        void put(size_t x, uint32_t e) const { px[x] = (px[x] & 0xFF000000u) | (palette[e] & 0xFFFFFFu); }
    };
    levels::dither_rows(size_t(pixels.width), size_t(pixels.height), method, palette,
                        uint64_t(pixels.width) * uint64_t(pixels.height) * 4,
                        [&](size_t y) { return Row{pixels.px + ptrdiff_t(y) * pixels.stride, palette.data()}; });
}

}  // namespace imaging
