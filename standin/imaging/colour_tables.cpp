// The 8-bit tables of the colour operations: brightness, contrast and gamma.
#include "colour_tables.h"

#include <algorithm>
#include <cmath>


namespace imaging {

namespace {

uint8_t clamp_byte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

void brightness_tables(int32_t amount, ChannelTables& t) {
    // The sum is taken in 64 bits, so an amount near either end of int32_t saturates instead of
    // overflowing.
    for (int v = 0; v < 256; ++v)
        t.r[v] = t.g[v] = t.b[v] = uint8_t(std::clamp<int64_t>(int64_t(v) + amount, 0, 255));
}

bool contrast_tables(float contrast, ChannelTables& t) {
    // The negated range test also turns NaN away, before `t` is touched.
    if (!(contrast >= -100.0f && contrast <= 100.0f)) return false;
    // At -100, f is 0 and each entry comes to 127.5, stored as 128.
    const double f = std::pow((100.0 + contrast) / 100.0, 2.0);
    for (int v = 0; v < 256; ++v) t.r[v] = t.g[v] = t.b[v] = clamp_byte(((v / 255.0 - 0.5) * f + 0.5) * 255.0);
    return true;
}

bool gamma_tables(float red, float green, float blue, ChannelTables& t) {
    // All three are checked before the first table is filled, so a refusal leaves `t` as it was.
    for (float g : {red, green, blue})
        if (!(g > 0.0f) || !std::isfinite(g)) return false;
    auto fill = [](float gamma, uint8_t* out) {
        // Gamma 2 takes 64 to 255 * sqrt(64 / 255) = 127.75, stored as 128.
        for (int v = 0; v < 256; ++v) out[v] = clamp_byte(255.0 * std::pow(v / 255.0, 1.0 / gamma));
    };
    fill(red, t.r), fill(green, t.g), fill(blue, t.b);
    return true;
}

}  // namespace imaging
