// Conversions between RGB and the other colour forms of descriptors, each the inverse of the other.
#include "colour_spaces.h"

#include "standin/imaging/icc_transforms.h"

#include <algorithm>
#include <cmath>

namespace psdfile {

namespace {

// Infinities and NaN both give 0; NaN has to be caught first, as std::clamp would hand it back
// unchanged.
double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

}  // namespace

void hsb_to_rgb(double h, double s, double v, double rgb[3]) {
    // The first fmod keeps the sign of the hue, so 360 is added and the remainder taken again: -30
    // becomes 330, then 5.5 sixths of the circle.
    h = std::fmod(std::fmod(h, 360.0) + 360.0, 360.0) / 60.0;
    // The cap keeps the index inside the table even if the division rounds up to 6.
    int i = std::min(5, int(h));
    // Hue 30 with s = v = 1 gives i = 0, f = 0.5, p = 0 and t = 0.5, so row 0 yields (1, 0.5, 0).
    double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    const double table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    for (int k = 0; k < 3; ++k) rgb[k] = table[i][k];
}

void rgb_to_hsb(const double rgb[3], double& h, double& s, double& v) {
    const double r = unit(rgb[0]), g = unit(rgb[1]), b = unit(rgb[2]);
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b}), span = hi - lo;
    // Black has no span to divide by hi, so its saturation is 0.
    v = hi, s = hi > 0 ? span / hi : 0, h = 0;
    if (span <= 0) return;
    // Adding 6 keeps the remainder positive where blue exceeds green: (1, 0, 0.5) gives 5.5, hue
    // 330.
    if (hi == r) h = 60 * std::fmod((g - b) / span + 6, 6.0);
    else if (hi == g) h = 60 * ((b - r) / span + 2);
    else h = 60 * ((r - g) / span + 4);
}

// Ink and Lab through the default CMYK profile and the D50 Lab profile, to and from sRGB.
void cmyk_to_rgb(double c, double m, double y, double k, double rgb[3]) {
    namespace icc = imaging::icc;
    const double stored[4] = {1 - unit(c), 1 - unit(m), 1 - unit(y), 1 - unit(k)};  // 1 for no ink
    icc::convert_colour(icc::default_for(icc::Space::CMYK, 4), stored, icc::srgb(), rgb);
    for (int i = 0; i < 3; ++i) rgb[i] = unit(rgb[i]);
}

void rgb_to_cmyk(const double rgb[3], double& c, double& m, double& y, double& k) {
    namespace icc = imaging::icc;
    const double in[3] = {unit(rgb[0]), unit(rgb[1]), unit(rgb[2])};
    double stored[4];
    icc::convert_colour(icc::srgb(), in, icc::default_for(icc::Space::CMYK, 4), stored);
    c = 1 - unit(stored[0]), m = 1 - unit(stored[1]), y = 1 - unit(stored[2]), k = 1 - unit(stored[3]);
}

void lab_to_rgb(double l, double a, double b, double rgb[3]) {
    namespace icc = imaging::icc;
    // Only non-finite values are replaced: a and b may be negative, so unit() would destroy them.
    const double lab[3] = {std::isfinite(l) ? l : 0, std::isfinite(a) ? a : 0, std::isfinite(b) ? b : 0};
    icc::convert_colour(icc::lab_d50(), lab, icc::srgb(), rgb);
    for (int i = 0; i < 3; ++i) rgb[i] = unit(rgb[i]);
}

void rgb_to_lab(const double rgb[3], double& l, double& a, double& b) {
    namespace icc = imaging::icc;
    const double in[3] = {unit(rgb[0]), unit(rgb[1]), unit(rgb[2])};
    double lab[3];
    icc::convert_colour(icc::srgb(), in, icc::lab_d50(), lab);
    l = lab[0], a = lab[1], b = lab[2];
}

}  // namespace psdfile
