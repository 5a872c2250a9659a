// Neighbourhood filters of ARGB pixels over an area of the image: convolutions (Gaussian blur, sharpening,
// the rectangular means), the median, bilateral smoothing and Wiener deconvolution. Each reads the
// neighbours of the area from the whole image (the edge pixels repeated past the image's sides) and writes
// the area's pixels only. Every filter works on premultiplied colour and filters alpha with it (an image
// whose pixels are all opaque as it is). Kernel sizes are bounded by the image: a window wider than the
// image is the image's width, so no filter's time grows with a size beyond it. Bilateral smoothing, the
// Wiener deconvolutions, the motion blur and the means of wide boxes are the deep filters (deep_filters.h)
// over the pixels' u8 planes, in levels (filters_planes.cpp); the convolutions and the median run the vector
// kernels the deep filters' 8-bit planes run (filters_simd.h), over the pixels' four bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plane.h"

namespace imaging {

// The pixels a filter works on, and the area of them it changes (inside them).
struct FilterTarget {
    uint32_t* px;
    int32_t width, height;
    ptrdiff_t stride;
    int32_t x, y, w, h;
    FilterTarget(Plane pixels, Rect area)
        : px(pixels.px), width(pixels.width), height(pixels.height), stride(pixels.stride), x(area.x), y(area.y),
          w(area.width), h(area.height) {}
};

// Colour channels of the output: clamp(factor * filtered + bias); alpha filtered as it is.
struct Scale {
    double factor = 1.0;
    int32_t bias = 0;
};

// A Gaussian of standard deviation `sigma` (> 0) truncated at `radius` (> 0) pixels, applied to all four
// channels. Kernels that weigh up to 64 pixels either side are applied as they are (separable, fixed point);
// wider ones by three passes of an extended box filter of the truncated kernel's variance (Gwosdek et al.,
// "Theoretical foundations of Gaussian convolution by extended box filtering"), whose time does not depend
// on the size.
void gaussian_blur(const FilterTarget& t, int64_t radius, double sigma, Scale scale = {});
// The mean over a `size` x `size` window (the rectangular filters), all four channels: a kernel up to 15
// pixels a side, wider ones the exact mean from running sums across and down.
void box_mean(const FilterTarget& t, int64_t size);
// The median of each channel over a `size` x `size` window (the lower of the two middle values for an
// even count), by running column histograms (Perreault and Hebert): constant time a pixel.
void median(const FilterTarget& t, int64_t size);

// Wiener deconvolution of a blur by a point spread function h: in the frequency domain the image is
// multiplied by conj(H) / (|H|^2 + 1 / snr), snr being the signal-to-noise power ratio (> 0); the result
// is scaled by `brightness`. With `gray` the luma is deconvolved and the pixels become gray; else each
// colour channel; alpha with them where a pixel is not opaque (not scaled).
struct Wiener {
    double snr = 100, brightness = 1;
    bool gray = false;
};
// The motion blur itself: the mean along that line (`length` pixels, no smoothing) of premultiplied colour,
// from running sums along lines of its direction (each column sampled linearly between the two pixels the
// line passes), in time that does not depend on its length.
void motion_blur(const FilterTarget& t, int64_t length, double angle);
// The radius of a Wiener filter's kernel of `size` (radius or length) blurred by `smooth`, bounded by the image.
int64_t wiener_radius(int64_t size, double smooth, int32_t width, int32_t height);
// The bytes the Wiener filters hold for an area with a kernel of `radius`.
uint64_t wiener_bytes(int32_t w, int32_t h, int64_t radius);

}  // namespace imaging
