// The turns' and flips' inner loops (turn_kernels.h): each written once over Highway's vectors, compiled for
// the baseline, SSE4 and AVX2, the widest the processor reports picked at run time (vector_unit.h).
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/imaging/turn_kernels.cpp"
#include <hwy/foreach_target.h>  // includes this file once per target
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace imaging::turns::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// out[i] = in[n - 1 - i], a vector at a time from both ends: the last vector's worth of the row reversed
// into the first, and so on; a row shorter than a vector one sample at a time.
template <class T>
HWY_INLINE void ReverseSamples(const T* HWY_RESTRICT in, T* HWY_RESTRICT out, size_t n) {
#if HWY_TARGET == HWY_SCALAR
    for (size_t i = 0; i < n; ++i) out[i] = in[n - 1 - i];
#else
    const hn::ScalableTag<T> d;
    const size_t lanes = hn::Lanes(d);
    auto reversed = [&](size_t from) {  // the vector at `from` of `in`, its lanes in the other order
        if constexpr (sizeof(T) == 1) {
            // 16-bit lanes reversed, then the two bytes of each swapped.
            const hn::Repartition<uint16_t, decltype(d)> d16;
            const auto v = hn::Reverse(d16, hn::BitCast(d16, hn::LoadU(d, in + from)));
            return hn::BitCast(d, hn::Or(hn::ShiftLeft<8>(v), hn::ShiftRight<8>(v)));
        } else {
            return hn::Reverse(d, hn::LoadU(d, in + from));
        }
    };
    if (n < lanes) {
        for (size_t i = 0; i < n; ++i) out[i] = in[n - 1 - i];
        return;
    }
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) hn::StoreU(reversed(n - i - lanes), d, out + i);
    // The rest as the first vector's worth of `in` again, into the last of `out`.
    if (i < n) hn::StoreU(reversed(0), d, out + n - lanes);
#endif
}

void ReverseRow1(const void* in, void* out, size_t n) {
    ReverseSamples(static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), n);
}
void ReverseRow2(const void* in, void* out, size_t n) {
    ReverseSamples(static_cast<const uint16_t*>(in), static_cast<uint16_t*>(out), n);
}
void ReverseRow4(const void* in, void* out, size_t n) {
    ReverseSamples(static_cast<const uint32_t*>(in), static_cast<uint32_t*>(out), n);
}

// Sixteen rows of 16 bytes, each read as one vector (reversed where `step_y` steps back), transposed by
// four rounds of the same shuffle: new row 2k the low halves of rows k and k + 8 interleaved, row 2k + 1
// their high halves. Each round moves every byte's row and column bits on by one; four make the transpose.
void Transpose16(const uint8_t* at, ptrdiff_t step_x, ptrdiff_t step_y, uint8_t* dst, ptrdiff_t dst_stride) {
#if HWY_TARGET == HWY_SCALAR
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) dst[j * dst_stride + i] = at[i * step_x + j * step_y];
#else
    const hn::Full128<uint8_t> d;
    const hn::Full128<uint16_t> d16;
    using V = hn::Vec<decltype(d)>;
    V w[16], t[16];
    for (int i = 0; i < 16; ++i) {
        if (step_y == 1) {
            w[i] = hn::LoadU(d, at + i * step_x);
        } else {
            const auto v = hn::Reverse(d16, hn::BitCast(d16, hn::LoadU(d, at + i * step_x - 15)));
            w[i] = hn::BitCast(d, hn::Or(hn::ShiftLeft<8>(v), hn::ShiftRight<8>(v)));
        }
    }
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 8; ++k) t[2 * k] = hn::InterleaveLower(d, w[k], w[k + 8]), t[2 * k + 1] = hn::InterleaveUpper(d, w[k], w[k + 8]);
        for (int k = 0; k < 8; ++k) w[2 * k] = hn::InterleaveLower(d, t[k], t[k + 8]), w[2 * k + 1] = hn::InterleaveUpper(d, t[k], t[k + 8]);
    }
    for (int j = 0; j < 16; ++j) hn::StoreU(w[j], d, dst + j * dst_stride);
#endif
}

// Rows of `bytes` bytes (a whole number of the widest vectors) from `in` to `out`, past the caches: `out` and
// `out_stride` on a vector's boundary.
void StreamRows(const uint8_t* in, ptrdiff_t in_stride, uint8_t* out, ptrdiff_t out_stride, int32_t rows, size_t bytes) {
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    for (int32_t j = 0; j < rows; ++j, in += in_stride, out += out_stride)
        for (size_t x = 0; x < bytes; x += lanes) hn::Stream(hn::LoadU(d, in + x), d, out + x);
}

}  // namespace imaging::turns::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/turn_kernels.h"
#include "standin/imaging/vector_unit.h"

namespace imaging::turns {

void reverse_row(const void* in, void* out, size_t n, int bytes) {
    static const auto one = IMAGING_VECTOR(ReverseRow1), two = IMAGING_VECTOR(ReverseRow2),
                      four = IMAGING_VECTOR(ReverseRow4);
    (bytes == 1 ? one : bytes == 2 ? two : four)(in, out, n);
}

void transpose16(const uint8_t* at, ptrdiff_t step_x, ptrdiff_t step_y, uint8_t* dst, ptrdiff_t dst_stride) {
    static const auto kernel = IMAGING_VECTOR(Transpose16);
    kernel(at, step_x, step_y, dst, dst_stride);
}

void stream_rows(const uint8_t* in, ptrdiff_t in_stride, uint8_t* out, ptrdiff_t out_stride, int32_t rows, size_t bytes) {
    static const auto kernel = IMAGING_VECTOR(StreamRows);
    kernel(in, in_stride, out, out_stride, rows, bytes);
}

}  // namespace imaging::turns
#endif  // HWY_ONCE
