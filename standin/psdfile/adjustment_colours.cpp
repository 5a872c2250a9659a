// The colour adjustments that work on a pixel's three channels together (adjustments.h), r, g, b on the scale
// of 0..255 (any real values; those of 8-bit pixels rounded after):
// - hue/saturation: in hue, saturation and lightness (HSL); each range's weight at hue h is 1 between its
//   inner borders, falling to 0 at its outer ones, and its changes add to the master's: the hue turns by
//   the shift (degrees), saturation s becomes s (1 + shift / 100), held to 0..1, and lightness then draws
//   each channel toward white (c + (255 - c) l / 100) or black (c (1 + l / 100)). Colorize gives every
//   pixel its hue and saturation, its own lightness moved so.
// - colour balance (its tone curves in adjustments.cpp): each channel c moves by each tone's shift / 100 times that tone's weight at c (shadows
//   clamp((0.333 - c) / 0.25 + 0.5) 0.7, highlights clamp((c - 0.667) / 0.25 + 0.5) 0.7, midtones the product
//   of the two rising and falling edges between them, 0.7), the pixel's lightness kept where it says so.
// - black and white: gray = min + (mid - min) w(secondary) + (max - mid) w(primary), the primary the colour
//   of the largest channel and the secondary that of the two largest, each weight its percent / 100; a tint
//   gives the tint's colour at that gray's luminosity.
// - photo filter: the pixel multiplied by the filter's colour, mixed in by the density, its lightness kept
//   where it says so.
// - channel mixer: each output the sum of the inputs times their percent / 100, plus constant 255 / 100;
//   monochrome gives every channel the first output; unclamped (what lies beyond passes in floats). In CMYK
//   each output ink amount (1 - the stored value / 255) is the sum of the input ink amounts times their percent
//   / 100, plus constant / 100.
// - selective colour: each colour range (reds ... magentas by the largest or smallest channel, weight max -
//   mid or mid - min; whites, neutrals and blacks by the extremes) moves each ink 1 - c by its correction
//   and the black's, times the weight (relative: times the ink). In CMYK the ranges are found by the colour's
//   RGB and each of the four inks moves by its own correction (the black's moves K).
// - vibrance: saturation raised by vibrance / 100 times (1 - s), less where it is high already, and by the
//   saturation setting as hue/saturation's master does.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "adjustments.h"
#include "standin/imaging/deep.h"

namespace psdfile {

namespace {

// A colour's hue, saturation and lightness; channels that are not finite read as imaging::finite() reads
// them (+inf and -inf in one pixel would make its range and lightness NaN).
void to_hsl(const double rgb[3], double& h, double& s, double& l) {
    const double r = imaging::finite(rgb[0]) / 255, g = imaging::finite(rgb[1]) / 255, b = imaging::finite(rgb[2]) / 255;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    l = (mx + mn) / 2;
    // Held to finite values: a lightness at the ends with a range (colours beyond 0..255) divides by zero.
    s = d == 0 ? 0 : std::clamp(d / (1 - std::abs(2 * l - 1)), -DBL_MAX, DBL_MAX);
    if (d == 0) h = 0;
    else if (mx == r) h = 60 * ((g - b) / d + ((g - b) < 0 ? 6 : 0));
    else if (mx == g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
}

void from_hsl(double h, double s, double l, double rgb[3]) {
    h -= 360 * std::floor(h / 360);
    s = std::clamp(s, 0.0, 1.0), l = std::clamp(l, 0.0, 1.0);
    const double c = (1 - std::abs(2 * l - 1)) * s, x = c * (1 - std::abs(h / 60 - 2 * std::floor(h / 120) - 1)), m = l - c / 2;
    double r = 0, g = 0, b = 0;
    switch (int(h / 60) % 6) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
    }
    rgb[0] = (r + m) * 255, rgb[1] = (g + m) * 255, rgb[2] = (b + m) * 255;
}

double wrap(double d) { return d - 360 * std::floor(d / 360); }

double range_weight(const HueRange& r, double h) {
    const double d = wrap(h - r.begin_ramp), b = wrap(r.begin - r.begin_ramp), c = wrap(r.end - r.begin_ramp),
                 e = wrap(r.end_ramp - r.begin_ramp);
    if (d < b) return b > 0 ? d / b : 1;
    if (d <= c) return 1;
    if (d < e) return (e - d) / std::max(1e-9, e - c);
    return 0;
}

void lighten(double rgb[3], double amount) {
    const double l = std::clamp(amount, -100.0, 100.0) / 100;
    for (int c = 0; c < 3; ++c) rgb[c] = l >= 0 ? rgb[c] + (255 - rgb[c]) * l : rgb[c] * (1 + l);
}

}  // namespace

void hue_saturation(const HueSaturationBlock& hs, double rgb[3]) {
    double h, s, l;
    to_hsl(rgb, h, s, l);
    if (hs.colorize) {
        from_hsl(hs.colorize_hue, std::clamp(hs.colorize_saturation, 0, 100) / 100.0, l, rgb);
        lighten(rgb, hs.colorize_lightness);
        return;
    }
    double hue = std::clamp(hs.hue, -180, 180), sat = std::clamp(hs.saturation, -100, 100), light = std::clamp(hs.lightness, -100, 100);
    if (s > 0)
        for (const HueRange& r : hs.ranges) {
            if (r.hue == 0 && r.saturation == 0 && r.lightness == 0) continue;
            const double w = range_weight(r, h);
            hue += w * std::clamp(r.hue, -180, 180), sat += w * std::clamp(r.saturation, -100, 100);
            light += w * std::clamp(r.lightness, -100, 100);
        }
    // A colour no setting reaches keeps its values (the way through HSL would hold them to the range).
    if (hue == 0 && sat == 0 && light == 0) return;
    from_hsl(h + hue, s * (1 + std::clamp(sat, -100.0, 100.0) / 100), l, rgb);
    lighten(rgb, light);
}

void keep_lightness(const double was[3], double rgb[3]) {
    double h, s, l, h0, s0, l0;
    to_hsl(was, h0, s0, l0);
    to_hsl(rgb, h, s, l);
    from_hsl(h, s, l0, rgb);
}

void black_white(const BlackWhiteBlock& m, double rgb[3]) {
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return rgb[a] > rgb[b]; });
    const double mx = rgb[order[0]], mid = rgb[order[1]], mn = rgb[order[2]];
    const int primaries[3] = {m.reds, m.greens, m.blues};
    // The secondary of the two largest channels: red and green yellow, green and blue cyan, red and blue magenta.
    const int pair = (1 << order[0]) | (1 << order[1]);
    const int secondary = pair == 3 ? m.yellows : pair == 6 ? m.cyans : m.magentas;
    const double gray = std::clamp(mn + (mid - mn) * std::clamp(secondary, -200, 300) / 100.0 +
                                       (mx - mid) * std::clamp(primaries[order[0]], -200, 300) / 100.0, 0.0, 255.0);
    if (!m.use_tint) {
        rgb[0] = rgb[1] = rgb[2] = gray;
        return;
    }
    const double tint[3] = {m.tint_red, m.tint_green, m.tint_blue};
    const double lum = 0.3 * tint[0] + 0.59 * tint[1] + 0.11 * tint[2];
    for (int c = 0; c < 3; ++c) rgb[c] = std::clamp(tint[c] + gray - lum, 0.0, 255.0);
}

namespace {

// sRGB's transfer of a linear value, and its inverse.
double encoded(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}
double linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// CIE XYZ (D50, Y of white 1) and sRGB, through the Bradford-adapted matrices.
void rgb_of_xyz50(const double xyz[3], double rgb[3]) {
    const double m[3][3] = {{3.1338561, -1.6168667, -0.4906146}, {-0.9787684, 1.9161415, 0.0334540},
                            {0.0719453, -0.2289914, 1.4052427}};
    for (int c = 0; c < 3; ++c) rgb[c] = encoded(m[c][0] * xyz[0] + m[c][1] * xyz[1] + m[c][2] * xyz[2]);
}
void xyz50_of_rgb(const double rgb[3], double xyz[3]) {
    const double m[3][3] = {{0.4360747, 0.3850649, 0.1430804}, {0.2225045, 0.7168786, 0.0606169},
                            {0.0139322, 0.0971045, 0.7141733}};
    const double lin[3] = {linear(rgb[0]), linear(rgb[1]), linear(rgb[2])};
    for (int c = 0; c < 3; ++c) xyz[c] = m[c][0] * lin[0] + m[c][1] * lin[1] + m[c][2] * lin[2];
}
constexpr double kWhite50[3] = {0.9642, 1.0, 0.8249};

}  // namespace

void photo_filter_colour(const PhotoFilterBlock& p, double rgb[3]) {
    if (p.version == 2 && p.color_space == 7) {  // Lab: L 0..10000, a and b -12800..12700
        const double l = p.components[0] / 100.0, a = int16_t(p.components[1]) / 100.0, b = int16_t(p.components[2]) / 100.0;
        const double fy = (l + 16) / 116, f[3] = {fy + a / 500, fy, fy - b / 200};
        double xyz[3];
        for (int c = 0; c < 3; ++c)
            xyz[c] = kWhite50[c] * (f[c] > 6.0 / 29 ? f[c] * f[c] * f[c] : 3 * (6.0 / 29) * (6.0 / 29) * (f[c] - 4.0 / 29));
        rgb_of_xyz50(xyz, rgb);
        return;
    }
    if (p.version == 2) {
        for (int c = 0; c < 3; ++c) rgb[c] = p.components[size_t(c)] / 65535.0;
        return;
    }
    // CIE XYZ (D65, Y of white 100) in 16.16 fixed point, into sRGB.
    const double x = p.xyz[0] / 65536.0 / 100, y = p.xyz[1] / 65536.0 / 100, z = p.xyz[2] / 65536.0 / 100;
    const double lin[3] = {3.2406 * x - 1.5372 * y - 0.4986 * z, -0.9689 * x + 1.8758 * y + 0.0415 * z,
                           0.0557 * x - 0.2040 * y + 1.0570 * z};
    for (int c = 0; c < 3; ++c) rgb[c] = encoded(lin[c]);
}

bool photo_filter_readable(const PhotoFilterBlock& p) {
    return p.version == 3 || (p.version == 2 && (p.color_space == 0 || p.color_space == 7));
}

void put_photo_filter_colour(PhotoFilterBlock& p, const double rgb[3]) {
    if (p.version == 2 && p.color_space == 7) {
        double xyz[3], f[3];
        xyz50_of_rgb(rgb, xyz);
        for (int c = 0; c < 3; ++c) {
            const double t = xyz[c] / kWhite50[c];
            f[c] = t > std::pow(6.0 / 29, 3) ? std::cbrt(t) : t / (3 * (6.0 / 29) * (6.0 / 29)) + 4.0 / 29;
        }
        const double l = 116 * f[1] - 16, a = 500 * (f[0] - f[1]), b = 200 * (f[1] - f[2]);
        p.components[0] = uint16_t(std::lround(std::clamp(l, 0.0, 100.0) * 100));
        p.components[1] = uint16_t(int16_t(std::lround(std::clamp(a, -128.0, 127.0) * 100)));
        p.components[2] = uint16_t(int16_t(std::lround(std::clamp(b, -128.0, 127.0) * 100)));
        return;
    }
    if (p.version == 2) {
        p.color_space = 0;
        for (int c = 0; c < 3; ++c) p.components[size_t(c)] = uint16_t(std::lround(std::clamp(rgb[c], 0.0, 1.0) * 255) * 257);
        return;
    }
    const double lin[3] = {linear(std::clamp(rgb[0], 0.0, 1.0)), linear(std::clamp(rgb[1], 0.0, 1.0)),
                           linear(std::clamp(rgb[2], 0.0, 1.0))};
    const double m[3][3] = {{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
    for (int c = 0; c < 3; ++c)
        p.xyz[size_t(c)] = int32_t(std::lround((m[c][0] * lin[0] + m[c][1] * lin[1] + m[c][2] * lin[2]) * 100 * 65536));
}

void photo_filter(const Adjustment& a, double rgb[3]) {
    const double was[3] = {rgb[0], rgb[1], rgb[2]};
    for (int c = 0; c < 3; ++c) rgb[c] += (rgb[c] * a.filter[c] - rgb[c]) * a.density;
    if (a.preserve) keep_lightness(was, rgb);
}

void channel_mixer(const ChannelMixerBlock& m, double rgb[3]) {
    const double in[3] = {rgb[0], rgb[1], rgb[2]};
    auto output = [&](const MixerRecord& r) {
        double v = std::clamp(r.constant, -200, 200) * 255.0 / 100;
        for (int k = 0; k < 3; ++k) v += in[k] * std::clamp(r.inputs[size_t(k)], -200, 200) / 100.0;
        return v;
    };
    for (int c = 0; c < 3; ++c) {
        const size_t at = m.monochrome ? 0 : size_t(c);
        if (at < m.outputs.size()) rgb[c] = output(m.outputs[at]);
    }
}

void channel_mixer_inks(const ChannelMixerBlock& m, double v[4]) {
    const double in[4] = {1 - v[0] / 255, 1 - v[1] / 255, 1 - v[2] / 255, 1 - v[3] / 255};
    for (size_t c = 0; c < 4; ++c) {
        const size_t at = m.monochrome ? 0 : c;
        if (at >= m.outputs.size()) continue;
        const MixerRecord& r = m.outputs[at];
        double ink = std::clamp(r.constant, -200, 200) / 100.0;
        for (size_t k = 0; k < 4; ++k) ink += in[k] * std::clamp(r.inputs[k], -200, 200) / 100.0;
        v[c] = (1 - ink) * 255;
    }
}

namespace {

// The weight of each of selective colour's ranges in a colour (0..255): reds, yellows, greens, cyans, blues,
// magentas, whites, neutrals, blacks.
void range_weights(const double rgb[3], double w[9]) {
    const double r = rgb[0] / 255, g = rgb[1] / 255, b = rgb[2] / 255;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), mid = r + g + b - mx - mn;
    std::fill(w, w + 9, 0.0);
    if (mx == r) w[0] = mx - mid;
    if (mx == g) w[2] = mx - mid;
    if (mx == b) w[4] = mx - mid;
    if (mn == b) w[1] = mid - mn;
    if (mn == r) w[3] = mid - mn;
    if (mn == g) w[5] = mid - mn;
    w[6] = std::max(0.0, (mn - 0.5) * 2);
    w[8] = std::max(0.0, (0.5 - mx) * 2);
    w[7] = std::max(0.0, 1 - (std::abs(mx - 0.5) + std::abs(mn - 0.5)));
}

// The `n` values `v` (0..255, 255 no ink) of a colour `rgb` moved by the corrections of the ranges it is in:
// each ink 1 - v / 255 by its own correction (and the black's where `black`: RGB has no black ink of its own)
// times the range's weight, relative ones times the ink, held to 0..1.
void move_inks(const SelectiveColorBlock& s, const double rgb[3], double* v, size_t n, bool black) {
    double w[9];
    range_weights(rgb, w);
    const bool relative = s.method == 0;
    for (size_t c = 0; c < n; ++c) {
        const double ink = 1 - v[c] / 255;
        double change = 0;
        for (size_t k = 0; k < 9; ++k) {
            const auto& corr = s.corrections[k];
            change += w[k] * (std::clamp(corr[c], -100, 100) + (black ? std::clamp(corr[3], -100, 100) : 0)) / 100.0;
        }
        v[c] = (1 - std::clamp(ink + change * (relative ? ink : 1), 0.0, 1.0)) * 255;
    }
}

}  // namespace

void selective_colour(const SelectiveColorBlock& s, double rgb[3]) {
    const double was[3] = {rgb[0], rgb[1], rgb[2]};
    move_inks(s, was, rgb, 3, true);
}

void selective_colour_inks(const SelectiveColorBlock& s, const double rgb[3], double v[4]) { move_inks(s, rgb, v, 4, false); }

void vibrance(const VibranceBlock& v, double rgb[3]) {
    double h, s, l;
    to_hsl(rgb, h, s, l);
    s *= 1 + std::clamp(v.vibrance, -100, 100) / 100.0 * (1 - s);
    s *= 1 + std::clamp(v.saturation, -100, 100) / 100.0;
    from_hsl(h, s, l, rgb);
}

}  // namespace psdfile
