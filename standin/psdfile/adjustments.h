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
#include "document.h"

namespace psdfile {

struct Adjustment {
    enum class Kind : uint8_t {
        Tables,          // each channel through a table of its own (levels, curves, exposure, posterize,
                         // invert, brightness/contrast, colour balance)
        Threshold,       // white where the luminosity reaches the level, else black
        GradientMap,     // the ramp at the luminosity
        HueSaturation, BlackWhite, PhotoFilter, ChannelMixer, SelectiveColour, Vibrance,
    };
    Kind kind = Kind::Tables;
    bool gray = false;  // of a grayscale document: its one channel's settings apply to all three
    std::array<std::array<uint8_t, 256>, 3> tables{};
    bool keep_lightness = false;  // colour balance: each pixel's lightness kept
    int level = 128;
    std::vector<uint8_t> ramp;  // a gradient map's 256 RGB entries, dark first
    HueSaturationBlock hue;
    BlackWhiteBlock mono;
    ChannelMixerBlock mixer;
    SelectiveColorBlock selective;
    VibranceBlock vibrance;
    double filter[3] = {0, 0, 0};  // a photo filter's colour, 0..1
    double density = 0;
    bool preserve = false;
};

// The adjustment of a record's own adjustment block (the first it carries of levels, curves, exposure,
// hue/saturation, channel mixer, colour balance, black and white, photo filter, posterize, threshold,
// vibrance, selective colour, gradient map, invert, and brightness/contrast last); null for a record without
// one, or one whose block does not read (nothing is then applied).
std::unique_ptr<Adjustment> read_adjustment(const Document& doc, const Layer& layer);

// The same for an adjustment block's key and payload (a smart filter's adjustment is drawn by it too);
// `gray` for a grayscale document.
std::unique_ptr<Adjustment> adjustment_of(const std::string& key, const Bytes& data, bool gray);

// `count` RGBA pixels `in` adjusted into `out`, their alpha as it was.
void adjust_pixels(const Adjustment& a, const uint8_t* in, uint8_t* out, int32_t count);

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
void vibrance(const VibranceBlock& v, double rgb[3]);
// Colour balance's tables for each channel, and a pixel's lightness put back.
void colour_balance_tables(const ColorBalanceBlock& c, std::array<std::array<uint8_t, 256>, 3>& tables);
void keep_lightness(const uint8_t* was, double rgb[3]);
// The photo filter's colour of a block (version 2: RGB or Lab components; 3: CIE XYZ) as sRGB (0..1); whether a
// block's colour is of a form it reads; and an sRGB colour written into a block in the block's own form
// (another colour space of version 2 becomes RGB).
void photo_filter_colour(const PhotoFilterBlock& p, double rgb[3]);
bool photo_filter_readable(const PhotoFilterBlock& p);
void put_photo_filter_colour(PhotoFilterBlock& p, const double rgb[3]);

}  // namespace psdfile
