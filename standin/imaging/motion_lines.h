// The motion blur's running sums along a family of lines on vectors (motion_lines.cpp): a block of
// neighbouring lines walked at once, one line a lane, in doubles with the operations of the scalar walk
// (filters_windows.cpp) in its order, so that every mean is the scalar walk's to the bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging::deep::motion {

// The lines one block walks; its means are those of the first kBlock - 1 (each line pairs with the next).
constexpr int64_t kBlock = 128;

// A family of lines over a source whose samples across the lines are contiguous: at walk column i (of
// columns + 2 h), line k reads sample k + shift[i] and the one after it (each clamped to 0 .. across - 1) of
// the source row starting at along[i], mixed by frac[i]; its window at pixel column q runs over walk columns
// q .. q + 2 h, its two end columns taken by 1 - cut of theirs. The pixel of column q across at v lies between
// lines v - lift[q] and the next, towards the next by towards[q], and its mean is norm times that mix of the
// two windows.
struct Family {
    int64_t h = 0;
    const int64_t* shift = nullptr;
    const float* frac = nullptr;
    const size_t* along = nullptr;
    int64_t across = 0;
    int32_t columns = 0;
    const int64_t* lift = nullptr;
    const double* towards = nullptr;
    int64_t first = 0, count = 0;  // the area's pixels across: first .. first + count - 1
    double norm = 0;
    double cut = 0;  // 0: the whole window, as it is
};

// The doubles a thread's block needs as scratch.
size_t scratch_doubles(int64_t h);

// The means of the pixels on lines k .. k + kBlock - 2 of the family from the source `src` into `out`: the
// pixel of column q across at v goes to out[q * stride + (v - first)], as a float, or for integer samples
// rounded to a level as Sample::of rounds the float. False, having done nothing, when the vector loops are off
// (BRIMLE_STANDIN_SCALAR_IMAGING).
bool block(const Family& f, const uint8_t* src, int64_t k, double* scratch, uint8_t* out, size_t stride);
bool block(const Family& f, const uint16_t* src, int64_t k, double* scratch, uint16_t* out, size_t stride);
bool block(const Family& f, const float* src, int64_t k, double* scratch, float* out, size_t stride);

// Whether the vector loops run (false under BRIMLE_STANDIN_SCALAR_IMAGING).
bool vectors();

}  // namespace imaging::deep::motion
