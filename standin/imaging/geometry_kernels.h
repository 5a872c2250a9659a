// The inner loops of deep resampling and rotation (planes_geometry.cpp) over vectors: the weighted sum of
// source rows down into a row of floats and across it, the filtered row as samples, and the bilinear mix of a run of a rotated row. BRIMLE_STANDIN_SCALAR_IMAGING=1 (kernels.h) runs the scalar loop instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging::deep_kernels {

// col[x] = sum over j < n of w[j] * c[j * stride + x] (with `a`: times a[j * stride + x], the colour
// premultiplied by its alpha), for x below `len`; zeros for n = 0.
void down(const uint8_t* c, const uint8_t* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col);
void down(const uint16_t* c, const uint16_t* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col);
void down(const float* c, const float* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col);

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
