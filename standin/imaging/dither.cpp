// The default palettes of dithering.
#include "dither.h"

namespace imaging {

namespace {

// Adding half the divisor rounds to nearest: k = 1 of 8 levels gives (255 + 3) / 7 = 36. Needs at
// least 2 levels, as it divides by levels - 1.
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
    // The three shares add up to `bits`: 4 gives 2, 1 and 1.
    const int gbits = (bits + 2) / 3, rbits = (bits + 1) / 3, bbits = bits / 3;
    const int rn = 1 << rbits, gn = 1 << gbits, bn = 1 << bbits;
    // Blue runs fastest, so a colour's index is (r * gn + g) * bn + b.
    for (int r = 0; r < rn; ++r)
        for (int g = 0; g < gn; ++g)
            for (int b = 0; b < bn; ++b) out.push_back(0xFF000000u | level(r, rn) << 16 | level(g, gn) << 8 | level(b, bn));
    return out;
}

}  // namespace imaging
