// The colour forms descriptors hold (HSB, CMYK, Lab) to and from RGB, every component as the descriptor
// keeps it scaled to 0..1 (hue in degrees, Lab's lightness 0..100 and a, b as they are).
#pragma once

namespace psdfile {

void hsb_to_rgb(double h, double s, double v, double rgb[3]);
// The hue of a gray is 0.
void rgb_to_hsb(const double rgb[3], double& h, double& s, double& v);
// Ink (0..1, 1 full ink) through the default CMYK profile, to and from sRGB (icc_profiles.h).
void cmyk_to_rgb(double c, double m, double y, double k, double rgb[3]);
void rgb_to_cmyk(const double rgb[3], double& c, double& m, double& y, double& k);
// CIE Lab under D50 (the profile connection space's) and sRGB, through the D50 Lab profile; colours out of
// sRGB's gamut are clipped.
void lab_to_rgb(double l, double a, double b, double rgb[3]);
void rgb_to_lab(const double rgb[3], double& l, double& a, double& b);

}  // namespace psdfile
