// The vector paths of the filters (Highway, dispatched at run time to the widest unit
// the processor has), over ARGB pixels and over the byte planes of 8-bit deep images alike: one kernel
// template whose unit is a pixel's four bytes or a plane's one. Each gives the result of its scalar reference
// (filters.cpp, filters_median.cpp, the deep filters' sums in floats): the medians exactly, the convolutions
// within one level. Each answers false, having
// done nothing, when BRIMLE_STANDIN_SCALAR_IMAGING is set (the tests' control that runs the references).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "filters.h"

namespace imaging::simd {

// The separable kernel `k` (odd length, weights >= 0, not all 0) across and down the area of `t` into `out`
// (w x h, rows w apart), all four channels.
bool convolve(const FilterTarget& t, const std::vector<double>& k, uint32_t* out);
// The same into the area of `into` (pixels of the same size, which may be t's own: what the filter still
// reads of them is kept aside first), each row passed to `finish(row, count)` where it lands.
bool convolve_into(const FilterTarget& t, const std::vector<double>& k, const FilterTarget& into,
                   const std::function<void(uint32_t*, int32_t)>& finish);
// The median of each channel over a `side` x `side` window (3 or 5) over the area of `t` into `out`.
bool median(const FilterTarget& t, int side, uint32_t* out);
// Whether every one of `count` pixels is opaque; false also when the vector paths are off.
bool opaque(const uint32_t* px, size_t count, bool& all);

// The same kernels over one plane of bytes (the planes of an 8-bit deep image):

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
