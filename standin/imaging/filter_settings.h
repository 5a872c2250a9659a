// The settings the neighbourhood filters share at every depth (filters.h runs the filters over the
// planes of deep images, 8-bit ones included): the output scale of the convolutions and the Wiener
// deconvolution's, and the bounds the Wiener filters' kernels and working room take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plane.h"

namespace imaging {

// Colour channels of the output: clamp(factor * filtered + bias); alpha filtered as it is.
struct Scale {
    double factor = 1.0;
    int32_t bias = 0;
};

// Wiener deconvolution of a blur by a point spread function h: in the frequency domain the image is
// multiplied by conj(H) / (|H|^2 + 1 / snr), snr being the signal-to-noise power ratio (> 0); the result
// is scaled by `brightness`. With `gray` the luma is deconvolved and the pixels become gray; else each
// colour channel; alpha with them where a pixel is not opaque (not scaled).
struct Wiener {
    double snr = 100, brightness = 1;
    bool gray = false;
};
// The radius of a Wiener filter's kernel of `size` (radius or length) blurred by `smooth`, bounded by the image.
int64_t wiener_radius(int64_t size, double smooth, int32_t width, int32_t height);
// The bytes the Wiener filters hold for an area with a kernel of `radius`.
uint64_t wiener_bytes(int32_t w, int32_t h, int64_t radius);

}  // namespace imaging
