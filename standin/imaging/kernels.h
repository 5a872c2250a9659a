// The inner loops the imaging operations share, written once over vectors (Highway, dispatched at run time to
// the widest unit the processor has) beside the plain scalar loops they must equal: premultiplying a row of
// ARGB pixels and back, and the fixed-point filter sums of the resampler. BRIMLE_STANDIN_SCALAR_IMAGING=1
// (the stand-in's test control) runs the scalar loops instead, so that tests can compare the two.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging::kernels {

// Whether the vector loops run (not switched off by BRIMLE_STANDIN_SCALAR_IMAGING=1).
bool vectors_on();

// `out[x]` = `in[x]` with its colour scaled by its alpha (rounded as a straight 8-bit product, plane.h's
// premultiply); `out` may be `in`.
void premultiply_row(const uint32_t* in, uint32_t* out, size_t n);
// Each pixel's colour divided by its alpha again (plane.h's unpremultiply), in place.
void unpremultiply_row(uint32_t* px, size_t n);

// One row filtered across: for each of `outs` outputs `x`, each of its `channels` (1 or 4) samples is
// ((1 << (bits - 1)) + sum over j < count[x] of line[(first[x] + j) * channels + c] * w[x * size + j]) >> bits,
// clipped to 0..255. `size` is even, the weights past a count are 0, and `line` is readable for `size` + 2
// samples past the last first[x].
void filter_across(const uint8_t* line, int channels, size_t outs, const int32_t* first, const int32_t* count,
                   const int16_t* w, int size, int bits, uint8_t* out);
// One output row of `bytes` samples: ((1 << (bits - 1)) + sum over j < n of rows[j][k] * w[j]) >> bits,
// clipped to 0..255.
void filter_down(const uint8_t* const* rows, const int16_t* w, int n, int bits, size_t bytes, uint8_t* out);

}  // namespace imaging::kernels
