// The rows of a deep resample (planes_geometry.cpp) over vectors: a row of floats weighed across into its
// outputs, and a filtered row as samples. BRIMLE_STANDIN_SCALAR_IMAGING=1 (kernels.h) runs the scalar loops instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging::deep_kernels {

// A table of weights across: for each output o below `outs`, the samples [first[o], first[o] + count[o]) (of a
// row of samples from `lo` on) weighed by w[o * size + j].
struct AcrossTable {
    const int32_t* first;
    int32_t lo;
    const int32_t* count;
    const float* w;
    size_t size;
    int32_t outs;
};
// The same weights laid out for the vector loop, made once a table: blocks of `lanes` outputs side by side,
// one output a lane, whose windows have one count and start within twice the lanes of the block's first
// (`taps` that count, 0 for a block summed output by output, as are the outputs past the last block);
// `weights` holds each block's weights from `at` on, tap by tap, a lane each. No blocks where the scalar loop
// runs.
// A block whose lanes' windows start two samples apart (a shrink to half) takes its samples from the row split
// into its even and odd samples, the first `split` of the row (0 for none), in `scratch` floats the caller
// gives.
struct AcrossLayout {
    size_t lanes = 0, split = 0, scratch = 0;
    std::vector<int32_t> start, taps, offsets;  // the block's first window from `lo`; its count; each lane's start less the first's
    std::vector<uint8_t> halves;                // whether the block's windows start two apart
    std::vector<size_t> at;
    std::vector<float> weights;
};
AcrossLayout across_layout(const AcrossTable& t);

// out[o] = the sum over j < count[o] of w[o * size + j] * col[first[o] - lo + j], for every output o below `outs`:
// four sums of every fourth product, the rest added to the first, then (s0 + s1) + (s2 + s3), vectors and the
// scalar loop alike. Reads up to sixteen floats past the last window of `col` and three past an output's
// weights; `scratch` holds layout.scratch floats.
void across(const float* col, const AcrossTable& t, const AcrossLayout& layout, float* scratch, float* out);

// A row of filtered values as samples (deep.h's Sample<T>::of): floats made finite, integers rounded to
// nearest and clamped to their range (NaN as 0).
void store(const float* row, size_t n, uint8_t* out);
void store(const float* row, size_t n, uint16_t* out);
void store(const float* row, size_t n, float* out);
// A row of filtered coverage as alpha samples: as store(), floats kept within 0..1 besides.
void store_alpha(const float* row, size_t n, uint8_t* out);
void store_alpha(const float* row, size_t n, uint16_t* out);
void store_alpha(const float* row, size_t n, float* out);
// A row of filtered premultiplied colour divided by its coverage, as samples: none (0) where the coverage is
// not above half a level (for floats, above 0).
void store_divided(const float* row, const float* cover, size_t n, uint8_t* out);
void store_divided(const float* row, const float* cover, size_t n, uint16_t* out);
void store_divided(const float* row, const float* cover, size_t n, float* out);

}  // namespace imaging::deep_kernels
