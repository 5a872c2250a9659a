// Fixed, Otsu and Bradley thresholds of ARGB pixels by their luma.
#include "threshold.h"

#include <algorithm>
#include <vector>

#include "colour.h"

namespace imaging {

namespace {
uint32_t black_or_white(uint32_t argb, bool white) { return (argb & 0xFF000000u) | (white ? 0xFFFFFFu : 0u); }
}  // namespace

void binarize_fixed(uint32_t* px, size_t count, uint8_t threshold) {
    for (size_t k = 0; k < count; ++k) px[k] = black_or_white(px[k], luma(px[k]) > threshold);
}

void add_luma_histogram(const uint32_t* px, size_t count, uint64_t hist[256]) {
    for (size_t k = 0; k < count; ++k) ++hist[luma(px[k])];
}

uint8_t otsu_threshold(const uint64_t hist[256]) {
    double total = 0, sum_all = 0;
    for (int v = 0; v < 256; ++v) total += double(hist[v]), sum_all += double(v) * double(hist[v]);
    double below = 0, sum_below = 0, best = -1;
    int at = 0;
    for (int t = 0; t < 256; ++t) {
        below += double(hist[t]);
        sum_below += double(t) * double(hist[t]);
        double above = total - below;
        if (below == 0 || above == 0) continue;
        double mean_below = sum_below / below, mean_above = (sum_all - sum_below) / above;
        double between = below * above * (mean_below - mean_above) * (mean_below - mean_above);
        if (between > best) best = between, at = t;
    }
    return uint8_t(at);
}

void binarize_bradley(Plane pixels, double difference, int64_t window) {
    uint32_t* px = pixels.px;
    const int32_t width = pixels.width, height = pixels.height;
    const ptrdiff_t stride = pixels.stride;
    if (pixels.empty()) return;
    const int64_t before = (window - 1) / 2, after = window / 2;  // the window around a pixel: [x - before, x + after]
    std::vector<uint8_t> lumas(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) lumas[size_t(y) * size_t(width) + size_t(x)] = uint8_t(luma(px[y * stride + x]));
    std::vector<uint64_t> columns(size_t(width), 0);  // each column's luma sum over the window's rows
    int64_t top = 0, bottom = -1;                      // the rows the column sums hold now
    std::vector<uint64_t> prefix(size_t(width) + 1);
    for (int32_t y = 0; y < height; ++y) {
        const int64_t want_top = std::max<int64_t>(0, y - before), want_bottom = std::min<int64_t>(height - 1, y + after);
        for (; bottom < want_bottom; ++bottom)
            for (int32_t x = 0; x < width; ++x) columns[size_t(x)] += lumas[size_t(bottom + 1) * size_t(width) + size_t(x)];
        for (; top < want_top; ++top)
            for (int32_t x = 0; x < width; ++x) columns[size_t(x)] -= lumas[size_t(top) * size_t(width) + size_t(x)];
        for (int32_t x = 0; x < width; ++x) prefix[size_t(x) + 1] = prefix[size_t(x)] + columns[size_t(x)];
        const uint64_t rows = uint64_t(want_bottom - want_top + 1);
        uint32_t* row = px + y * stride;
        for (int32_t x = 0; x < width; ++x) {
            const int64_t left = std::max<int64_t>(0, x - before), right = std::min<int64_t>(width - 1, x + after);
            const double sum = double(prefix[size_t(right) + 1] - prefix[size_t(left)]);
            const double n = double(rows) * double(right - left + 1);
            const double own = lumas[size_t(y) * size_t(width) + size_t(x)];
            row[x] = black_or_white(row[x], own * n > sum * (1.0 - difference));
        }
    }
}

}  // namespace imaging
