// The 8-bit rules of the colour operations (colour.h runs them on planes): the luma of an ARGB colour and
// the per-channel tables of brightness, contrast and gamma.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging {

// Per-channel tables: entry v is what a channel of value v becomes.
struct ChannelTables {
    uint8_t r[256], g[256], b[256];
};

// The luma of ITU-R BT.601 (0.299 R + 0.587 G + 0.114 B) in 16-bit fixed point, rounded.
inline uint32_t luma(uint32_t argb) {
    return ((argb >> 16 & 0xFFu) * 19595u + (argb >> 8 & 0xFFu) * 38470u + (argb & 0xFFu) * 7471u + 0x8000u) >> 16;
}

// Brightness: `amount` added to every channel, clamped to 0..255.
void brightness_tables(int32_t amount, ChannelTables& t);
// Contrast by the common linear stretch about mid-gray: v' = (v / 255 - 0.5) * f + 0.5 with
// f = ((100 + c) / 100)^2, `c` in [-100, 100] (0 keeps the image, -100 makes it flat mid-gray, 100 stretches
// by 4). false for a value outside that range or not a number.
bool contrast_tables(float contrast, ChannelTables& t);
// Gamma correction by the power law v' = 255 (v / 255)^(1 / gamma) per channel: 1 keeps the image, a gamma
// above 1 lightens the mid-tones, below 1 darkens them; 0 and 255 stay. false for a gamma that is not a
// positive finite number.
bool gamma_tables(float red, float green, float blue, ChannelTables& t);

}  // namespace imaging
