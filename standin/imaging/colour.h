// Colour operations on ARGB pixels (alpha in the top byte, colour not premultiplied): gray, brightness,
// contrast and gamma by per-channel tables, and colour replacement. Alpha is kept unless a rule says so.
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

// Every pixel's colour becomes the gray of its luma.
void grayscale(uint32_t* px, size_t count);
// Brightness: `amount` added to every colour channel, clamped to 0..255 (brightness_tables' result).
void brightness(uint32_t* px, size_t count, int32_t amount);
// Applies the tables to the colour channels of every pixel.
void apply_tables(uint32_t* px, size_t count, const ChannelTables& t);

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

// Pixels whose four channels each lie within `tolerance` of `from`'s become `to` (all four channels).
void replace_color(uint32_t* px, size_t count, uint32_t from, uint8_t tolerance, uint32_t to);
// Pixels that are not fully transparent take the colour of `to`, keeping their own alpha.
void replace_non_transparent(uint32_t* px, size_t count, uint32_t to);

}  // namespace imaging
