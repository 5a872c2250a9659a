// Adjustment layers applied to what lies beneath them: the settings of a record's adjustment block
// (adjustment_blocks.h) made once into what maps a pixel, then applied to rows of 8-bit pixels (the models are
// in adjustments.cpp's and adjustment_colours.cpp's opening comments).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adjustment_blocks.h"
#include "blend_modes.h"
#include "colour_lookup.h"
#include "document.h"
#include "gradients.h"

namespace psdfile {

// One channel's tone curve: what a value x becomes, both on the 8-bit scale (0..255), for any real x (a value
// of a deep composite as well as an 8-bit level), unclamped where the adjustment passes values beyond the
// range. The 8-bit tables are these curves at 0..255, rounded (tone_table()).
struct ToneCurve {
    enum class Kind : uint8_t { Identity, Levels, Points, Map, Exposure, Posterize, Invert, Brightness, LegacyBrightness, Balance };
    Kind kind = Kind::Identity;
    double k[5] = {};              // the kind's parameters (adjustments.cpp)
    std::vector<double> x, y, m;   // a point curve's inputs, outputs and second derivatives; a map's 256 outputs (y)
    double operator()(double v) const;
};

// A curve's 256 values as the curves adjustment draws it: a map's own, or the spline through the points.
std::array<uint8_t, 256> curve_levels(const CurveChannel& c);

// A gradient map's ramp (gradients.h), and whether it runs from light to dark.
struct GradientMapping {
    GradientRamp ramp;
    bool reversed = false;
};

struct Adjustment {
    enum class Kind : uint8_t {
        Tables,          // each channel through tone curves of its own (levels, curves, exposure, posterize,
                         // invert, brightness/contrast, colour balance)
        Threshold,       // white where the luminosity reaches the level, else black
        GradientMap,     // the ramp at the luminosity
        HueSaturation, BlackWhite, PhotoFilter, ChannelMixer, SelectiveColour, Vibrance,
        Lookup,          // a colour lookup's 3D table (colour_lookup.h)
    };
    Kind kind = Kind::Tables;
    bool gray = false;  // of a grayscale document: its one channel's settings apply to all three
    // Of a CMYK document, levels, curves, the channel mixer and selective colour act on its four inks
    // (adjust_inks()); every other adjustment on the colour in RGB.
    bool inks = false;
    // Changes no colour (default settings): the compositor passes over it (passes_over()).
    bool identity = false;
    // Each channel's curve, then a second (levels' and curves' composite); of the inks, the composite first.
    std::array<std::array<ToneCurve, 2>, 4> curves{};
    std::array<std::array<uint8_t, 256>, 3> tables{};  // the two tabulated and taken one after the other
    bool keep_lightness = false;  // colour balance: each pixel's lightness kept
    int level = 128;
    GradientMapping mapping;
    std::vector<uint8_t> ramp;  // a gradient map's 256 RGB entries, dark first
    HueSaturationBlock hue;
    BlackWhiteBlock mono;
    ChannelMixerBlock mixer;
    SelectiveColorBlock selective;
    VibranceBlock vibrance;
    double filter[3] = {0, 0, 0};  // a photo filter's colour, 0..1
    double density = 0;
    bool preserve = false;
    std::shared_ptr<const ColourLookup> lookup;
};

// The adjustment of a record's own adjustment block (the first it carries of levels, curves, exposure,
// hue/saturation, channel mixer, colour balance, black and white, photo filter, posterize, threshold,
// vibrance, selective colour, gradient map, invert, colour lookup, and brightness/contrast last); null for a
// record without one, or one whose block does not read (nothing is then applied).
std::unique_ptr<Adjustment> read_adjustment(const Document& doc, const Layer& layer);

// The same for an adjustment block's key and payload (a smart filter's adjustment is drawn by it too);
// `gray` for a grayscale document.
std::unique_ptr<Adjustment> adjustment_of(const std::string& key, const Bytes& data, bool gray, bool cmyk = false);

// Whether an adjustment makes colours it carries (a map's stops, a filter's colour, a lookup's table, the hue
// of a colourised hue and saturation, a black and white's tint): a grayscale document's pixels go to sRGB and
// back through its profile for it. The others (tone curves, a threshold, mixers and balances of the channels)
// act on a gray's R = G = B as they did.
bool carries_colours(const Adjustment& a);
// Whether the adjustment applied by `mode` leaves every colour as it was: one that changes no colour, by a
// mode that gives a colour blended over itself back.
bool passes_over(const Adjustment& a, Blend mode);

// `count` RGBA pixels `in` adjusted into `out`, their alpha as it was.
void adjust_pixels(const Adjustment& a, const uint8_t* in, uint8_t* out, int32_t count);

// One colour's RGB on the 8-bit scale (0..255, any real values: a pixel of a deep composite) adjusted in place
// by the functions adjust_pixels() tabulates: tone curves, the threshold and the gradient map at the exact
// luminosity, the colour adjustments below. Unclamped where the adjustment passes values beyond the range.
void adjust_colour(const Adjustment& a, double rgb[3]);

// One CMYK colour's inks adjusted in place (an adjustment whose `inks` is set): `v` the four samples on the
// 8-bit scale as stored (255 no ink; any real values), `rgb` the colour in RGB (0..255), which selective colour's
// ranges are found by. Unclamped where the adjustment passes values beyond the range.
void adjust_inks(const Adjustment& a, const double rgb[3], double v[4]);

// The adjusted pixels `s` blended onto the backdrop pixels `b` in place by `mode` (`table` its blend for a
// separable one) at coverage `cover`, the backdrop's alpha kept: an adjustment changes colours, not where
// there are pixels. `mixed` holds count * 4 bytes meanwhile.
void mix_adjusted(Blend mode, const uint8_t* table, uint8_t* b, const uint8_t* s, const uint8_t* cover, int32_t count,
                  uint8_t* mixed);

// The colour adjustments that are not tables (adjustment_colours.cpp): one pixel's RGB (0..255) in place.
void hue_saturation(const HueSaturationBlock& h, double rgb[3]);
void black_white(const BlackWhiteBlock& m, double rgb[3]);
void photo_filter(const Adjustment& a, double rgb[3]);
void channel_mixer(const ChannelMixerBlock& m, double rgb[3]);
void selective_colour(const SelectiveColorBlock& s, double rgb[3]);
void channel_mixer_inks(const ChannelMixerBlock& m, double v[4]);
void selective_colour_inks(const SelectiveColorBlock& s, const double rgb[3], double v[4]);
void vibrance(const VibranceBlock& v, double rgb[3]);
// A pixel's lightness (of its colour `was`) put back.
void keep_lightness(const double was[3], double rgb[3]);
// The photo filter's colour of a block (version 2: RGB or Lab components; 3: CIE XYZ) as sRGB (0..1); whether a
// block's colour is of a form it reads; and an sRGB colour written into a block in the block's own form
// (another colour space of version 2 becomes RGB).
void photo_filter_colour(const PhotoFilterBlock& p, double rgb[3]);
bool photo_filter_readable(const PhotoFilterBlock& p);
void put_photo_filter_colour(PhotoFilterBlock& p, const double rgb[3]);

}  // namespace psdfile
