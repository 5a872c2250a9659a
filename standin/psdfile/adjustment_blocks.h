// The settings of adjustment layers as plain values, one struct per adjustment block of a layer record, each
// with a parse bounded by the block's bytes and an encode back into them.
//
// Values are as the file means them. A parse takes the block's payload (`TaggedBlock::data`) and returns false
// for bytes that are not such a block (too short, a count beyond the bytes, an unknown version): nothing is
// allocated beyond what the bytes hold. An encode writes the block's payload anew; given the payload it was
// parsed from (`from`), it keeps every byte it has no value for (unknown trailing data, reserved fields,
// descriptor items it does not know) and writes exactly the bytes read when no value changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace psdfile {

using Bytes = std::vector<uint8_t>;

// ---- levels ('levl') -----------------------------------------------------------------------------------------

// One channel's levels: input black and white points, output black and white points (0..255) and the gamma
// of the midtones (0.1..9.99; the file holds it times 100).
struct LevelsRecord {
    int in_black = 0, in_white = 255, out_black = 0, out_white = 255;
    double gamma = 1.0;
};
struct LevelsBlock {
    int version = 2;
    // records[0] is the composite (master) channel, records[1..] the document's channels in order (red,
    // green, blue; cyan ... black; gray). The file holds 29, and more after its 'Lvls' extension.
    std::vector<LevelsRecord> records;
    bool extended = false;  // the 'Lvls' extension is present
    int extra_version = 3;
    Bytes tail;             // bytes after the records, as read

    bool parse(const Bytes& data);
    Bytes encode(const Bytes& from = {}) const;
    // A block of identity records: 29, the count the format's first part holds.
    static LevelsBlock identity();
};

// ---- curves ('curv') -----------------------------------------------------------------------------------------

// A curve point: its output (the vertical axis) and its input (the horizontal axis), 0..255, in file order.
struct CurvePoint {
    int output = 0, input = 0;
};
// One channel's curve: `channel` 0 is the composite, 1.. the document's channels; a point curve (points
// sorted by input, 2..19 of them in files the writers make) or, in a map block, 256 output values.
struct CurveChannel {
    int channel = 0;
    std::vector<CurvePoint> points;
    std::vector<uint8_t> map;  // 256 values when the block is a map
};
struct CurvesBlock {
    bool is_map = false;
    int version = 1;          // 1: `count_map` is a bit set of the channels present; 4: their count
    uint32_t count_map = 0;
    std::vector<CurveChannel> curves;
    bool has_extra = false;   // the 'Crv ' extension, which names each curve's channel
    int extra_version = 4;
    std::vector<CurveChannel> extra;
    Bytes tail;

    bool parse(const Bytes& data);
    Bytes encode(const Bytes& from = {}) const;
    // The curves that apply: the extension's when it has any, else the first part's.
    const std::vector<CurveChannel>& active() const { return has_extra && !extra.empty() ? extra : curves; }
    std::vector<CurveChannel>& active() { return has_extra && !extra.empty() ? extra : curves; }
    // A composite curve from (0, 0) to (255, 255), in both parts, as new curves layers hold it.
    static CurvesBlock identity();
};

// ---- exposure ('expA') ---------------------------------------------------------------------------------------

struct ExposureBlock {
    int version = 1;
    float exposure = 0, offset = 0, gamma = 1;

    bool parse(const Bytes& data);
    Bytes encode(const Bytes& from = {}) const;
};

// ---- hue/saturation ('hue2', and the older 'hue ') -------------------------------------------------------------

// One of the six colour ranges: its four hue borders in degrees (the outer left, inner left, inner right and
// outer right ends of its ramp, in file order) and the hue, saturation and lightness it applies.
struct HueRange {
    int begin_ramp = 0, begin = 0, end = 0, end_ramp = 0;
    int hue = 0, saturation = 0, lightness = 0;
};
struct HueSaturationBlock {
    int version = 2;
    bool colorize = false;  // the colorize values apply, not the master and ranges
    int colorize_hue = 0, colorize_saturation = 25, colorize_lightness = 0;
    int hue = 0, saturation = 0, lightness = 0;  // the master: -180..180, -100..100, -100..100
    std::array<HueRange, 6> ranges{};            // reds, yellows, greens, cyans, blues, magentas

    bool parse(const Bytes& data);
    Bytes encode(const Bytes& from = {}) const;
    // The ranges a new hue/saturation layer holds (the default borders, no change).
    static HueSaturationBlock defaults();
};

// ---- colour balance ('blnc') ---------------------------------------------------------------------------------

struct ColorBalanceBlock {
    // cyan-red, magenta-green and yellow-blue, -100..100, for the shadows, midtones and highlights
    std::array<int, 3> shadows{}, midtones{}, highlights{};
    bool preserve_luminosity = true;

    bool parse(const Bytes& data);
    Bytes encode(const Bytes& from = {}) const;
};

// ---- photo filter ('phfl') -----------------------------------------------------------------------------------

struct PhotoFilterBlock {
    int version = 3;
    std::array<int32_t, 3> xyz{};            // version 3: the colour's X, Y, Z, as the file holds them
    int color_space = 0;                     // version 2: the colour's space and components
    std::array<uint16_t, 4> components{};
    int density = 25;                        // percent
    bool preserve_luminosity = true;

    bool parse(const Bytes& data);
    Bytes encode(const Bytes& from = {}) const;
};

// ---- channel mixer ('mixr') ----------------------------------------------------------------------------------

// One output channel: the percent it takes of each input channel (red, green, blue and a fourth, unused
// in RGB; cyan, magenta, yellow, black in CMYK) and its constant, -200..200.
struct MixerRecord {
    std::array<int, 4> inputs{};
    int constant = 0;
};
struct ChannelMixerBlock {
    int version = 1;
    bool monochrome = false;
    std::vector<MixerRecord> outputs;  // in the document's channel order (the first is the gray of a monochrome mixer)
    Bytes tail;

    bool parse(const Bytes& data);
    Bytes encode(const Bytes& from = {}) const;
    // Identity outputs for `channels` channels (each takes 100 % of its own input).
    static ChannelMixerBlock identity(int channels);
};

// ---- posterize ('post'), threshold ('thrs') ------------------------------------------------------------------

struct LevelBlock {
    int value = 0;  // posterize: the levels (2..255); threshold: the level (1..255)

    bool parse(const Bytes& data);
    Bytes encode(const Bytes& from = {}) const;
};

// ---- selective colour ('selc') -------------------------------------------------------------------------------

struct SelectiveColorBlock {
    int version = 1;
    int method = 0;  // 0 relative, 1 absolute
    // cyan, magenta, yellow and black, -100..100, for reds, yellows, greens, cyans, blues, magentas, whites,
    // neutrals and blacks (the file's first, reserved record is kept aside)
    std::array<std::array<int, 4>, 9> corrections{};
    std::array<int, 4> reserved{};

    bool parse(const Bytes& data);
    Bytes encode(const Bytes& from = {}) const;
};

// ---- gradient map ('grdm') -----------------------------------------------------------------------------------

struct GradientMapStop {
    uint32_t location = 0;   // 0..4096
    uint32_t midpoint = 50;  // percent
    int color_space = 0;     // 0 RGB: components 0..65535
    std::array<uint16_t, 4> color{};
};
struct GradientMapTransparencyStop {
    uint32_t location = 0, midpoint = 50;
    int opacity = 255;  // 0 (transparent) ..255 (opaque)
};
struct GradientMapBlock {
    int version = 1;
    bool reversed = false, dithered = false;
    std::string method = "Gcls";  // version 3: the interpolation method ("Gcls", "Lnr ", "Perc")
    std::u16string name;          // as the file holds it (a closing zero kept)
    std::vector<GradientMapStop> color_stops;
    std::vector<GradientMapTransparencyStop> transparency_stops;
    int expansion = 2, interpolation = 4096, length = 32, mode = 0;  // interpolation: smoothness times 4096
    uint32_t random_seed = 0;
    int show_transparency = 0, use_vector_color = 0;
    uint32_t roughness = 0;
    int color_model = 0;
    std::array<uint16_t, 4> minimum_color{}, maximum_color{};
    Bytes tail;

    bool parse(const Bytes& data);
    Bytes encode(const Bytes& from = {}) const;
    // Black to white, as a new gradient map layer holds it.
    static GradientMapBlock black_to_white();
};

// ---- brightness/contrast ('brit', and the 'CgEd' descriptor that carries it since) -------------------------------

struct BrightnessContrastBlock {
    int brightness = 0, contrast = 0, mean = 127;
    bool lab = false;
    bool use_legacy = false, automatic = false;  // 'CgEd' only
    int descriptor_version = 1;                  // 'CgEd' only ('Vrsn')

    bool parse_brit(const Bytes& data);
    Bytes encode_brit(const Bytes& from = {}) const;
    bool parse_cged(const Bytes& data);
    Bytes encode_cged(const Bytes& from = {}) const;
};

// ---- black and white ('blwh'), vibrance ('vibA'): descriptor blocks --------------------------------------------

struct BlackWhiteBlock {
    int reds = 40, yellows = 60, greens = 40, cyans = 60, blues = 20, magentas = 80;  // percent
    bool use_tint = false;
    double tint_red = 225, tint_green = 211, tint_blue = 179;  // 0..255
    int preset_kind = 1;
    std::u16string preset_file_name;

    bool parse(const Bytes& data);
    Bytes encode(const Bytes& from = {}) const;
};

struct VibranceBlock {
    int vibrance = 0, saturation = 0;  // -100..100

    bool parse(const Bytes& data);
    Bytes encode(const Bytes& from = {}) const;
};

}  // namespace psdfile
