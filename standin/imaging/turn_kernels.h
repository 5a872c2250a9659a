// The inner loops of the exact quarter turns and flips (geometry.cpp), on vectors (Highway, the widest unit
// the processor has): a row of samples reversed, and a block of 16 x 16 bytes transposed in registers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging::turns {

// out[i] = in[n - 1 - i] for the `n` samples of `bytes` bytes (1, 2 or 4) at `in`; `out` shares none of them.
void reverse_row(const void* in, void* out, size_t n, int bytes);

// The 16 x 16 bytes whose sample (i, j) (i across, j down) is at `at` + i `step_x` + j `step_y`, `step_y` one
// byte either way, into rows of 16 bytes `dst_stride` apart from `dst`: out row j, byte i.
void transpose16(const uint8_t* at, ptrdiff_t step_x, ptrdiff_t step_y, uint8_t* dst, ptrdiff_t dst_stride);

// `rows` rows of `bytes` bytes from `in` to `out` (rows `in_stride` and `out_stride` apart), written past the
// caches: `bytes` a multiple of 64, and `out` and `out_stride` too. The writes are seen by other threads once
// kernels::streams_done() has run on this one.
void stream_rows(const uint8_t* in, ptrdiff_t in_stride, uint8_t* out, ptrdiff_t out_stride, int32_t rows, size_t bytes);

}  // namespace imaging::turns
