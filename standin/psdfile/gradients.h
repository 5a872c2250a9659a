// Gradients: the ramp of colour and transparency stops (midpoints, smoothness, interpolation method) that
// gradient fills, overlays, strokes and gradient maps all sample; a fill's ramp from its descriptor (or the
// noise form) tabulated once, and its five shapes drawn row by row over a reference box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "descriptor.h"

namespace psdfile {

// A colour of a descriptor ('Clr ' objects: RGB, grayscale, HSB, CMYK, Lab) as 0..1 RGB; false for none.
bool descriptor_color(const DValue* color, double rgb[3]);

enum class GradientShape : uint8_t { Linear, Radial, Angle, Reflected, Diamond };

// A box in canvas pixels that a gradient or pattern is placed over: the layer's, or the canvas.
struct FillBox {
    double left = 0, top = 0, right = 0, bottom = 0;
};

struct Gradient {
    static constexpr int kSteps = 1024;
    GradientShape shape = GradientShape::Linear;
    double angle = 90;      // degrees, counter-clockwise from the right
    double scale = 1;       // of the ramp's length
    double offset_x = 0, offset_y = 0;  // of the centre, in percent of the box
    bool reverse = false, align = true;
    std::vector<uint8_t> ramp;  // kSteps RGBA entries along the ramp, start first
    std::vector<float> fine;    // the same entries unrounded (0..1), which deep rows mix between
};

// A stop of a ramp: its place (0..1), the midpoint of the segment it ends (0..1), its `n` components.
struct GradientStop {
    double at, mid, value[4];
};
// The value at `t` of stops sorted by place (at least one), `n` components each, between the two around
// it by the midpoint of the one that ends the segment, eased by `smooth` toward an S-curve.
void ramp_between(const std::vector<GradientStop>& stops, double t, double smooth, int n, double* out);

// How a ramp mixes its colours between two stops: their sRGB values as they are (classic), their values in
// linear light, or their coordinates in the Oklab perceptual space. Opacities mix as they are by all three.
enum class GradientMethod : uint8_t { Classic, Linear, Perceptual };
// The method a descriptor or gradient map names: 'Lnr ' linear, 'Perc' perceptual, any other classic.
GradientMethod gradient_method(const std::string& name);

// The ramp of a gradient, whoever draws it: its colour stops in the space of its method, its opacity stops
// (the first component), both sorted and at least one, and the easing of its smoothness (half of it).
struct GradientRamp {
    GradientMethod method = GradientMethod::Classic;
    std::vector<GradientStop> colours, opacities;
    double smooth = 0;
};
// The ramp of colour stops in sRGB (0..1) and opacity stops (0..1), in any order, at a smoothness of 0..1.
// No colour stop is black, no opacity stop opaque.
GradientRamp make_ramp(GradientMethod method, std::vector<GradientStop> colours, std::vector<GradientStop> opacities,
                       double smoothness);
// The ramp's colour (sRGB, 0..1) and opacity (0..1) at the place `t` (0..1).
void ramp_colour(const GradientRamp& r, double t, double rgb[3]);
double ramp_opacity(const GradientRamp& r, double t);

// The gradient of a fill or effect descriptor (its 'Grad' object with 'Type', 'Angl', 'Scl ', 'Rvrs',
// 'Algn', 'Ofst'). A ramp with no stops, stops out of order or values out of range is read as well as
// it can be (stops sorted, values held to their ranges); false where the descriptor holds no gradient.
bool read_gradient(const DValue& settings, Gradient& out);

// Where a gradient lies over a box: made once, then rows drawn from it. The writer puts the ramp's start
// and end on whole pixels, so its direction and length are those of the two points as placed.
struct GradientPlace {
    double cx = 0, cy = 0;   // the centre (the start of the radial, angle, reflected and diamond shapes)
    double ux = 1, uy = 0;   // the ramp's direction (y down)
    double length = 1;       // the ramp's length (twice the radius of the radial, angle, reflected and diamond shapes)
    double turn = 90;        // the direction in degrees, counter-clockwise from the right, where the angle shape starts
};
GradientPlace place_gradient(const Gradient& g, const FillBox& box);
// `count` RGBA pixels of canvas row `y` from column `x` into `out`: 8-bit, the nearest entry of the ramp;
// floats (0..1), mixed between the two entries around each pixel's place, so that a ramp over many pixels
// takes as many values as the depth holds.
void gradient_row(const Gradient& g, const GradientPlace& at, int32_t y, int32_t x, int32_t count, uint8_t* out);
void gradient_row(const Gradient& g, const GradientPlace& at, int32_t y, int32_t x, int32_t count, float* out);
// The ramp's RGBA (0..1) at the place `t` (0..1), mixed between the two entries around it.
void ramp_at(const Gradient& g, double t, float* out);

}  // namespace psdfile
