// The inner loop of deep resampling (deep_geometry.cpp) over vectors: the weighted sum of source rows down
// into a row of floats. BRIMLE_STANDIN_SCALAR_IMAGING=1 (kernels.h) runs the scalar loop instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging::deep_kernels {

// col[x] = sum over j < n of w[j] * c[j * stride + x] (with `a`: times a[j * stride + x], the colour
// premultiplied by its alpha), for x below `len`; zeros for n = 0.
void down(const uint8_t* c, const uint8_t* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col);
void down(const uint16_t* c, const uint16_t* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col);
void down(const float* c, const float* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col);

}  // namespace imaging::deep_kernels
