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
    std::vector<uint8_t> lumas(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) lumas[size_t(y) * size_t(width) + size_t(x)] = uint8_t(luma(px[y * stride + x]));
    bradley_rule<uint64_t>(lumas.data(), width, height, difference, window, [&](int32_t x, int32_t y, bool white) {
        uint32_t& p = px[y * stride + x];
        p = black_or_white(p, white);
    });
}

}  // namespace imaging
