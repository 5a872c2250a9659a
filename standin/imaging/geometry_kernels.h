// The inner loops of deep resampling and rotation (planes_geometry.cpp) over vectors: the weighted sum of
// source rows down into a row of floats (resample_rows.h takes it across), and the bilinear mix of a run of a rotated row. BRIMLE_STANDIN_SCALAR_IMAGING=1 (kernels.h) runs the scalar loop instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging::deep_kernels {

// col[x] = sum over j < n of w[j] * c[j * stride + x] (with `a`: times a[j * stride + x], the colour
// premultiplied by its alpha), for x below `len`; zeros for n = 0.
void down(const uint8_t* c, const uint8_t* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col);
void down(const uint16_t* c, const uint16_t* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col);
void down(const float* c, const float* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col);

// A run of `n` pixels of a rotated row whose four source samples all lie inside the source: pixel i's point,
// less half a pixel, is (x + i sx, y + i sy) in units of 2^-32 source pixel (its whole part the sample
// above and left of it, the rest its fraction, fraction_of), and it goes to sample `to` + i of the outputs.
// The four samples of each of the `colours` planes `in[k]` (rows `w` samples apart) are mixed across and down
// into out[k]: integers rounded to nearest (the mix lies within their range), floats as they are (NaN as 0).
// With an `alpha` plane the colour is mixed premultiplied by it and divided by the mixed alpha (0 where that
// is below half a level; for floats, not above 0), which goes to `alpha_out`; without one the source is
// opaque and `alpha_out` (if not null) is set full. With `stream` the outputs are written past the caches
// where their vectors can be (for outputs larger than the caches, which nothing reads soon).
struct Run {
    ptrdiff_t w;
    int64_t x, y, sx, sy;
    int32_t n;
    size_t to;
    bool stream = false;
};
void bilinear_run(const uint8_t* const* in, int colours, const uint8_t* alpha, const Run& run, uint8_t* const* out,
                  uint8_t* alpha_out);
void bilinear_run(const uint16_t* const* in, int colours, const uint16_t* alpha, const Run& run, uint16_t* const* out,
                  uint16_t* alpha_out);
void bilinear_run(const float* const* in, int colours, const float* alpha, const Run& run, float* const* out,
                  float* alpha_out);

// The fraction of a point in units of 2^-32 pixel, to 24 bits: what every rotation loop (scalar or vector)
// weighs the samples by.
inline float fraction_of(int64_t c) { return float(uint32_t(c) >> 8) * (1.0f / 16777216.0f); }

}  // namespace imaging::deep_kernels
