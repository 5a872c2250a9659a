// The vector paths of the filters (Highway, dispatched at run time to the widest unit
// the processor has). Each gives the result of its scalar reference (filters.cpp, filters_median.cpp):
// the medians exactly, the convolutions within one level. Each answers false, having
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

}  // namespace imaging::simd
