// Conversions between RGB and the other colour forms of descriptors, each the inverse of the other.
#include "colour_spaces.h"

#include <algorithm>
#include <cmath>

namespace psdfile {

namespace {

double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// D50 XYZ to D65 (Bradford), D65 XYZ to linear sRGB, and linear sRGB to D50 XYZ (the inverse of the two).
constexpr double kAdapt[3][3] = {{0.9555766, -0.0230393, 0.0631636},
                                 {-0.0282895, 1.0099416, 0.0210077},
                                 {0.0122982, -0.0204830, 1.3299098}};
constexpr double kToRgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                 {-0.9692660, 1.8760108, 0.0415560},
                                 {0.0556434, -0.2040259, 1.0572252}};
constexpr double kToXyz[3][3] = {{0.4360746936, 0.3850648776, 0.1430804138},
                                 {0.2225044483, 0.7168785972, 0.0606169057},
                                 {0.0139321696, 0.0971045162, 0.7141732907}};

void times(const double m[3][3], const double v[3], double out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = m[k][0] * v[0] + m[k][1] * v[1] + m[k][2] * v[2];
}
constexpr double kWhite[3] = {0.9642, 1.0, 0.8249};  // D50
constexpr double kEdge = 6.0 / 29;

}  // namespace

void hsb_to_rgb(double h, double s, double v, double rgb[3]) {
    h = std::fmod(std::fmod(h, 360.0) + 360.0, 360.0) / 60.0;
    int i = std::min(5, int(h));
    double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    const double table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    for (int k = 0; k < 3; ++k) rgb[k] = table[i][k];
}

void rgb_to_hsb(const double rgb[3], double& h, double& s, double& v) {
    const double r = unit(rgb[0]), g = unit(rgb[1]), b = unit(rgb[2]);
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b}), span = hi - lo;
    v = hi, s = hi > 0 ? span / hi : 0, h = 0;
    if (span <= 0) return;
    if (hi == r) h = 60 * std::fmod((g - b) / span + 6, 6.0);
    else if (hi == g) h = 60 * ((b - r) / span + 2);
    else h = 60 * ((r - g) / span + 4);
}

void cmyk_to_rgb(double c, double m, double y, double k, double rgb[3]) {
    const double key = 1 - unit(k);
    rgb[0] = (1 - unit(c)) * key, rgb[1] = (1 - unit(m)) * key, rgb[2] = (1 - unit(y)) * key;
}

void rgb_to_cmyk(const double rgb[3], double& c, double& m, double& y, double& k) {
    const double hi = std::max({unit(rgb[0]), unit(rgb[1]), unit(rgb[2])});
    k = 1 - hi;
    auto ink = [hi](double v) { return hi > 0 ? 1 - unit(v) / hi : 0; };
    c = ink(rgb[0]), m = ink(rgb[1]), y = ink(rgb[2]);
}

void lab_to_rgb(double l, double a, double b, double rgb[3]) {
    const double fy = (l + 16) / 116, f[3] = {fy + a / 500, fy, fy - b / 200};
    double xyz[3];
    for (int k = 0; k < 3; ++k) {
        const double t = f[k];
        xyz[k] = kWhite[k] * (t > kEdge ? t * t * t : 3 * kEdge * kEdge * (t - 4.0 / 29));
    }
    double d65[3], lin[3];
    times(kAdapt, xyz, d65);
    times(kToRgb, d65, lin);
    for (int k = 0; k < 3; ++k) {
        const double c = unit(lin[k]);
        rgb[k] = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    }
}

void rgb_to_lab(const double rgb[3], double& l, double& a, double& b) {
    double lin[3];
    for (int k = 0; k < 3; ++k) {
        const double c = unit(rgb[k]);
        lin[k] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    double xyz[3], f[3];
    times(kToXyz, lin, xyz);
    for (int k = 0; k < 3; ++k) {
        const double t = xyz[k] / kWhite[k];
        f[k] = t > kEdge * kEdge * kEdge ? std::cbrt(t) : t / (3 * kEdge * kEdge) + 4.0 / 29;
    }
    l = 116 * f[1] - 16, a = 500 * (f[0] - f[1]), b = 200 * (f[1] - f[2]);
}

}  // namespace psdfile
