// Neighbourhood filters over deep images (deep.h), at every depth (an 8-bit picture's u8 planes too):
// convolutions (Gaussian blur, sharpening, the rectangular means), the median, the motion blur, bilateral
// smoothing and Wiener deconvolution. Each reads the neighbours of the area from the whole image (the edge
// pixels repeated past the image's sides) and writes the area's samples only. They work on every plane at
// the image's own depth: colour premultiplied by alpha and alpha filtered with it, or, where every alpha
// sample is full, the colour planes alone. Kernel sizes are bounded by the image: a window wider than the
// image is the image's width, so no filter's time grows with a size beyond it. Sums are taken in floating
// point in the samples' own scale (8-bit planes' convolutions and small medians on the vector kernels of
// filters_u8.h instead); integer samples round to nearest and clamp, floats are neither rounded nor
// clamped (a value above 1 stays above it).
#pragma once

#include <cstdint>

#include "deep.h"
#include "filter_settings.h"
#include "plane.h"

namespace imaging::deep {

// The image a filter works on, and the area of it it changes (inside the image).
// With `levels` (8-bit samples), colour over alpha is filtered as 8-bit ARGB pixels are: premultiplied to
// whole levels, and divided by the alpha's level after (the Wiener filters' gray a level of luma too, a gray
// plane's colour distance that of three equal channels). Where alpha is not full throughout, the filter works
// on a copy of the image so premultiplied, and only the area of the image changes.
struct DeepTarget {
    DeepImage* img;
    Rect area;
    bool levels = false;
};

// A Gaussian of standard deviation `sigma` (> 0) truncated at `radius` (> 0) pixels, colour and alpha alike.
// Kernels that weigh up to 64 pixels either side are applied as they are (separable; on 8-bit planes in
// fixed point, within a level of the exact sums); wider ones by three passes of an extended box filter of
// the truncated kernel's variance (Gwosdek et al., "Theoretical foundations of Gaussian convolution by
// extended box filtering"), whose time does not depend on the size. The colour is then scaled; the scale's
// bias is in 8-bit units (0..255), applied as the same share of the samples' full scale.
void gaussian_blur(const DeepTarget& t, int64_t radius, double sigma, Scale scale = {});
// Unsharp masking: each channel v becomes v + (v - g) where g is the Gaussian blur of `sigma` over a
// window of `size` pixels a side; flat areas stay as they are, edges gain contrast. The scale as
// gaussian_blur's.
void sharpen(const DeepTarget& t, int64_t size, double sigma, Scale scale = {});
// The mean over a `size` x `size` window (the rectangular filters), colour and alpha alike: a kernel up to
// 15 pixels a side, wider ones the exact mean from running sums across and down.
void box_mean(const DeepTarget& t, int64_t size);
// The median of each plane over a `size` x `size` window (the lower of the two middle values for an even
// count): at 8 bits the vector selection networks for windows of 3 and 5 and running column histograms of
// the 256 levels beyond (Perreault and Hebert, constant time a pixel); else exact selection for windows up to 7 a side, running histograms of the
// integer samples for wider ones (two levels of 256 bins at 16 bits), selection for floats.
void median(const DeepTarget& t, int64_t size);
// Bilateral smoothing (Tomasi and Manduchi) over a `size` x `size` window: a neighbour at distance d whose
// colour differs by c weighs exp(-spatial_power * d^2 / (2 spatial_factor^2)) * exp(-color_power * c^2 /
// (2 color_factor^2)); factors > 0, powers >= 0. The colour distance is Euclidean over the colour planes,
// measured in 8-bit units (a difference of full scale is 255), so that the same factors smooth alike at every
// depth.
void bilateral(const DeepTarget& t, int64_t size, double spatial_factor, double spatial_power, double color_factor,
               double color_power);
// Wiener deconvolution (imaging::Wiener) of the Gaussian blur of standard deviation `smooth` over a
// `2 radius + 1` square, and of a motion blur: a line of `length` pixels through the centre at `angle` degrees
// (clockwise from the x axis, as y grows downwards), blurred across by a Gaussian of standard deviation
// `smooth` (none for 0). With `gray` the pixels become neutral: RGB the luma of
// their colour in every plane, Gray its plane, Lab its lightness with a and b at their centre, CMYK the luma
// of the colour its inks make as black ink alone, Multi the mean of its planes in every plane.
void wiener_gauss(const DeepTarget& t, int64_t radius, double smooth, Wiener w);
void wiener_motion(const DeepTarget& t, int64_t length, double smooth, double angle, Wiener w);
// The motion blur: the mean along a line of `length` pixels through each pixel at `angle` degrees (no
// smoothing) of premultiplied colour, from running sums along lines of its direction (each column sampled
// linearly between the two pixels the line passes), in time that does not depend on its length.
void motion_blur(const DeepTarget& t, int64_t length, double angle);

}  // namespace imaging::deep
