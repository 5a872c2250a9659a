// The vector paths of the filters over the byte planes of 8-bit deep images (Highway, dispatched at run time
// to the widest unit the processor has). Each gives the result of its scalar reference (the deep filters'
// sums in floats, filters_median_u8.cpp's histograms): the medians exactly, the convolutions within one level.
// Each answers false, having done nothing, when BRIMLE_STANDIN_SCALAR_IMAGING is set (the tests' control that
// runs the references).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "plane.h"

namespace imaging::simd {

// One plane of bytes, and the area of it a filter changes.
struct BytePlane {
    uint8_t* px;
    int32_t width, height;
    ptrdiff_t stride;
    int32_t x, y, w, h;
};
// Where a row of the area's filtered bytes goes: `put(plane, x, y, bytes, count)` for the `count` bytes from
// column x of the area's row y of that plane (what the filter still reads of the plane has been read or kept
// aside: the row may be written in place).
using PlaneRows = std::function<void(int, int32_t, int32_t, const uint8_t*, int32_t)>;
// The separable kernel `k` (odd length, weights >= 0, not all 0) across and down the area of each of `count`
// planes of one size and area, in fixed point (Q16 weights over Q8 samples, rounded to a byte at the end),
// each row handed to `put`; the planes' tiles and bands share the row threads.
bool convolve_planes(const BytePlane* planes, int count, const std::vector<double>& k, const PlaneRows& put);
// The median over a `side` x `side` window (3 or 5) over the area of each of `count` planes of one size and
// area (at most 64) into `outs[p]` (w x h, rows w apart); the planes' tiles and bands share the row threads.
bool median_planes(const BytePlane* planes, int count, int side, uint8_t* const* outs);

}  // namespace imaging::simd
