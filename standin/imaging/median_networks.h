// The selection networks the vector medians run: given a window's columns each sorted (wire c * side + k is
// the k-th smallest of column c), the steps that leave the window's median on wire side * side / 2. A step
// puts the smaller of wires i and j on i and the larger on j, writing only the wires later steps read
// (`min`, `max`). Made by median_networks.py (Batcher's merge exchange, pruned to what the median needs and
// checked on every window of zeros and ones whose columns are sorted, which proves it for all windows).
#pragma once

#include <cstdint>

namespace imaging {

struct MedianStep {
    uint8_t i, j;
    bool min, max;
};

// The median of 3 x 3 from its three sorted columns: 13 steps, 18 operations.
constexpr MedianStep kMedian3[] = {
    {0, 8, 1, 1}, {0, 4, 0, 1}, {1, 5, 1, 1}, {2, 6, 1, 1}, {3, 7, 1, 1}, {4, 8, 1, 0}, {1, 3, 0, 1},
    {4, 6, 1, 0}, {5, 7, 1, 0}, {2, 4, 0, 1}, {3, 5, 1, 1}, {4, 5, 1, 0}, {3, 4, 0, 1}};

// The median of 5 x 5 from its five sorted columns: 67 steps, 110 operations.
constexpr MedianStep kMedian5[] = {
    {0, 16, 1, 1}, {1, 17, 1, 1}, {2, 18, 1, 1}, {3, 19, 1, 1}, {4, 20, 1, 1}, {5, 21, 1, 1}, {6, 22, 1, 1},
    {7, 23, 1, 1}, {8, 24, 1, 1}, {0, 8, 1, 1}, {1, 9, 1, 1}, {2, 10, 1, 1}, {3, 11, 1, 1}, {4, 12, 1, 1},
    {5, 13, 1, 1}, {6, 14, 1, 1}, {7, 15, 1, 1}, {16, 24, 1, 1}, {8, 16, 1, 1}, {9, 17, 1, 1}, {10, 18, 1, 1},
    {11, 19, 1, 1}, {12, 20, 1, 1}, {13, 21, 1, 1}, {14, 22, 1, 1}, {15, 23, 1, 1}, {0, 4, 0, 1}, {1, 5, 0, 1},
    {2, 6, 0, 1}, {3, 7, 0, 1}, {8, 12, 1, 1}, {9, 13, 1, 1}, {10, 14, 1, 1}, {11, 15, 1, 1}, {16, 20, 1, 0},
    {17, 21, 1, 0}, {18, 22, 1, 0}, {19, 23, 1, 0}, {4, 16, 1, 1}, {5, 17, 1, 1}, {6, 18, 1, 1}, {7, 19, 1, 1},
    {12, 24, 1, 0}, {4, 8, 0, 1}, {5, 9, 0, 1}, {6, 10, 1, 1}, {7, 11, 1, 1}, {12, 16, 1, 1}, {13, 17, 1, 1},
    {14, 18, 1, 1}, {15, 19, 1, 0}, {8, 10, 0, 1}, {9, 11, 0, 1}, {12, 14, 1, 1}, {13, 15, 1, 0}, {16, 18, 1, 0},
    {6, 12, 0, 1}, {7, 13, 0, 1}, {10, 16, 1, 1}, {11, 17, 1, 0}, {10, 12, 1, 1}, {11, 13, 1, 1}, {14, 16, 1, 0},
    {10, 11, 0, 1}, {12, 13, 1, 0}, {11, 14, 1, 0}, {11, 12, 0, 1}};

// Sorting networks of a column: 3 values in 3 steps, 5 in 9.
constexpr MedianStep kSort3[] = {{0, 1, 1, 1}, {1, 2, 1, 1}, {0, 1, 1, 1}};
constexpr MedianStep kSort5[] = {{0, 1, 1, 1}, {3, 4, 1, 1}, {2, 4, 1, 1}, {2, 3, 1, 1}, {0, 3, 1, 1},
                                 {0, 2, 1, 1}, {1, 4, 1, 1}, {1, 3, 1, 1}, {1, 2, 1, 1}};

}  // namespace imaging
