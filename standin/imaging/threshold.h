// The rules of the thresholds by luma (colour.h runs them on planes): Otsu's threshold of a luma histogram
// and Bradley's adaptive threshold over a window. Pixels become black or white; alpha is kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plane.h"

namespace imaging {

// Otsu's threshold: the luma t that maximises the between-class variance of the classes luma <= t and
// luma > t over the histogram (the smallest such t; 0 for pixels of one luma).
uint8_t otsu_threshold(const uint64_t hist[256]);
// Bradley's adaptive threshold (Bradley and Roth, "Adaptive Thresholding Using the Integral Image"): a
// pixel is black when its luma times the pixel count of the window around it (`window` pixels a side,
// centred, clipped to the image) is at most (1 - `difference`) times the window's luma sum; else white.
// Window sums come from running column sums, so the time does not depend on the window. `window` > 0,
// `difference` in [0, 1] (the caller checks).
// Bradley's rule over `width` x `height` lumas (rows packed, of any type, summed as S): `put(x, y, white)`
// for every pixel, row after row.
template <class S, class L, class F>
void bradley_rule(const L* lumas, int32_t width, int32_t height, double difference, int64_t window, F put) {
    const int64_t before = (window - 1) / 2, after = window / 2;  // the window around a pixel: [x - before, x + after]
    std::vector<S> columns(size_t(width), S(0));  // each column's luma sum over the window's rows
    int64_t top = 0, bottom = -1;                 // the rows the column sums hold now
    std::vector<S> prefix(size_t(width) + 1, S(0));
    for (int32_t y = 0; y < height; ++y) {
        const int64_t want_top = std::max<int64_t>(0, y - before), want_bottom = std::min<int64_t>(height - 1, y + after);
        for (; bottom < want_bottom; ++bottom)
            for (int32_t x = 0; x < width; ++x) columns[size_t(x)] += S(lumas[size_t(bottom + 1) * size_t(width) + size_t(x)]);
        for (; top < want_top; ++top)
            for (int32_t x = 0; x < width; ++x) columns[size_t(x)] -= S(lumas[size_t(top) * size_t(width) + size_t(x)]);
        for (int32_t x = 0; x < width; ++x) prefix[size_t(x) + 1] = prefix[size_t(x)] + columns[size_t(x)];
        const double rows = double(want_bottom - want_top + 1);
        for (int32_t x = 0; x < width; ++x) {
            const int64_t left = std::max<int64_t>(0, x - before), right = std::min<int64_t>(width - 1, x + after);
            const double sum = double(prefix[size_t(right) + 1] - prefix[size_t(left)]);
            const double own = double(lumas[size_t(y) * size_t(width) + size_t(x)]);
            put(x, y, own * rows * double(right - left + 1) > sum * (1.0 - difference));
        }
    }
}

}  // namespace imaging
