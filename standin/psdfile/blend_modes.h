// The blend modes of layer records: the mode a key names and its formula for a backdrop and a source colour,
// tabulated in 8 bits for the modes that blend each channel on its own.
#pragma once

#include <cstdint>
#include <string>

namespace psdfile {

enum class Blend : uint8_t {
    Normal, Dissolve, Darken, Multiply, ColorBurn, LinearBurn, DarkerColor, Lighten, Screen, ColorDodge,
    LinearDodge, LighterColor, Overlay, SoftLight, HardLight, VividLight, LinearLight, PinLight, HardMix,
    Difference, Exclusion, Subtract, Divide, Hue, Saturation, Color, Luminosity, PassThrough,
};

// The mode of a four-character key ("norm", "mul ", "pass" ...); an unknown key blends as normal.
Blend blend_of(const std::string& key);
// Whether a mode blends each channel on its own (a table gives it); normal and dissolve do not blend.
bool separable(Blend mode);
// Whether a mode blends the three channels together (hue, saturation, colour, luminosity, darker and lighter
// colour): blend_pixels() gives it.
bool non_separable(Blend mode);
// The modes in which fill opacity enters the blend itself, where elsewhere it scales the coverage as opacity
// does: the burns, the dodges, vivid and linear light, hard mix and difference.
bool fill_in_blend(Blend mode);

// The blend of a separable mode for a backdrop value `cb` and a source value `cs` (0 to 1), before it is
// clamped to [0, 1]; a mode that is not separable gives the source.
double separable_blend(Blend mode, double cb, double cs);
// The blend fill_blend() gives at a fill opacity `f` (0 to 1, below 1) for values from 0 to 1, before it is
// clamped.
double fill_blend_value(Blend mode, double f, double cb, double cs);
// The blend of a non-separable mode of a backdrop and a source RGB colour (0 to 1) into `out`, clipped into
// the colour range as blend_pixels() clips it.
void non_separable_blend(Blend mode, const double b[3], const double s[3], double out[3]);

// The blend of a separable mode for every backdrop and source value, rounded to 8 bits:
// table[cb * 256 + cs], made once and kept. Null for a mode that is not separable.
const uint8_t* blend_table(Blend mode);
// The blend of a layer of fill opacity `fill` (below 255) in a mode fill_in_blend() names, for a backdrop
// value `b` and a source value `s`: the source drawn toward the colour that leaves the backdrop as it is
// (white for the burns, middle grey for the lights, black for the dodges and difference) by the fill, and
// blended at full strength; hard mix softens its threshold into a ramp as wide as the fill is short of
// whole. fill_blend_table() gives it for every value, table[b * 256 + s], into `out` (256 * 256 bytes).
uint8_t fill_blend(Blend mode, uint32_t fill, uint32_t b, uint32_t s);
void fill_blend_table(Blend mode, uint32_t fill, uint8_t* out);

// The blend of a non-separable mode of `count` backdrop pixels `b` and source pixels `s` (RGBA, 4 bytes
// apart; alpha not read) into the RGB bytes of `out` (4 bytes a pixel), each pixel's only where `cover`
// (one byte a pixel) is not 0.
void blend_pixels(Blend mode, const uint8_t* b, const uint8_t* s, const uint8_t* cover, int32_t count, uint8_t* out);

// Whether a dissolving pixel of coverage `a` at canvas column `x` and row `y` is drawn (wholly) or left out:
// with odds of a / 255, by a hash of the place, so that a document always dissolves alike.
inline bool dissolve_drawn(int32_t x, int32_t y, uint32_t a) {
    uint32_t h = uint32_t(x) * 0x9E3779B1u ^ (uint32_t(y) + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15, h *= 0x2C1B3C6Du, h ^= h >> 12, h *= 0x297A2D39u, h ^= h >> 15;
    return h % 255 < a;
}

}  // namespace psdfile
