// Thresholds of ARGB pixels by their luma (colour.h): a fixed threshold, Otsu's threshold of the luma
// histogram, and Bradley's adaptive threshold over a window. Pixels become black or white; alpha is kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plane.h"

namespace imaging {

// Pixels whose luma is above `threshold` become white, the others black.
void binarize_fixed(uint32_t* px, size_t count, uint8_t threshold);
// Adds the lumas of the pixels to a histogram of 256 counts.
void add_luma_histogram(const uint32_t* px, size_t count, uint64_t hist[256]);
// Otsu's threshold: the luma t that maximises the between-class variance of the classes luma <= t and
// luma > t over the histogram (the smallest such t; 0 for pixels of one luma).
uint8_t otsu_threshold(const uint64_t hist[256]);
// Bradley's adaptive threshold (Bradley and Roth, "Adaptive Thresholding Using the Integral Image"): a
// pixel is black when its luma times the pixel count of the window around it (`window` pixels a side,
// centred, clipped to the image) is at most (1 - `difference`) times the window's luma sum; else white.
// Window sums come from running column sums, so the time does not depend on the window. `window` > 0,
// `difference` in [0, 1] (the caller checks).
void binarize_bradley(Plane pixels, double difference, int64_t window);

}  // namespace imaging
