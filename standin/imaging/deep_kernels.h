// The inner loops of deep resampling and rotation (deep_geometry.cpp) over vectors: the weighted sum of
// source rows down into a row of floats, and the bilinear mix of a rotated row. BRIMLE_STANDIN_SCALAR_IMAGING=1 (kernels.h) runs the scalar loop instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging::deep_kernels {

// col[x] = sum over j < n of w[j] * c[j * stride + x] (with `a`: times a[j * stride + x], the colour
// premultiplied by its alpha), for x below `len`; zeros for n = 0.
void down(const uint8_t* c, const uint8_t* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col);
void down(const uint16_t* c, const uint16_t* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col);
void down(const float* c, const float* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col);

// out[i] = the four samples from p + index[i] (two side by side, the two `w` below) mixed by fx[i] across
// and fy[i] down, for i below `n`: integers rounded to nearest (the mix lies within their range), floats as
// they are (NaN as 0). Every index[i] * sizeof(T) + 2 * w * sizeof(T) fits an int32.
void bilinear(const uint16_t* p, ptrdiff_t w, const int32_t* index, const float* fx, const float* fy, int32_t n,
              uint16_t* out);
void bilinear(const float* p, ptrdiff_t w, const int32_t* index, const float* fx, const float* fy, int32_t n, float* out);

}  // namespace imaging::deep_kernels
