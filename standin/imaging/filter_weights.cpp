// The kernels and windows the neighbourhood filters of every depth share (filters_common.h): the Gaussian's
// weights and the radius it weighs over, the extended box passes of wide Gaussians, and the bilateral
// filter's window.
#include <algorithm>
#include <cmath>
#include <vector>

#include "filters_common.h"

// The box passes run over whole lines of samples: compiled as the optimiser does at its third level.
#pragma GCC optimize("O3")

namespace imaging {

std::vector<double> gaussian_weights(int64_t radius, double sigma) {
    std::vector<double> k(size_t(2 * radius + 1));
    for (int64_t j = -radius; j <= radius; ++j) k[size_t(j + radius)] = falloff(double(j) * double(j), 1.0, sigma);
    return k;
}

// One pass of a box of `l` pixels either side plus `a` of the next (an extended box) along a line of `n`
// values, the ends repeated: `in` into `out`.
void box_pass(const float* in, float* out, int32_t n, int32_t l, float a) {
    const float norm = 1.0f / (2.0f * float(l) + 1.0f + 2.0f * a);
    auto at = [&](int64_t i) { return in[clamp_index(i, n)]; };
    double sum = 0;
    for (int64_t j = -l; j <= l; ++j) sum += at(j);
    for (int32_t i = 0; i < n; ++i) {
        out[i] = float((sum + a * (at(i - l - 1) + at(i + l + 1))) * norm);
        sum += at(i + l + 1) - at(i - l);
    }
}

ExtendedBox extended_box(double variance, int32_t limit) {
    const double var = variance / 3.0;  // each pass's share of the variance
    double l_real = std::floor((std::sqrt(12.0 * var + 1.0) - 1.0) / 2.0);
    int32_t l = int32_t(std::min<double>(l_real, limit));
    double a = (2 * l + 1) * (l * (l + 1) - 3 * var) / (6 * (var - (l + 1.0) * (l + 1.0)));
    return {l, float(std::clamp(a, 0.0, 1.0))};
}

int64_t weighing_radius(int64_t radius, double sigma) {
    const int64_t far = std::min<int64_t>(radius, int64_t(std::min(1e9, std::ceil(12.0 * sigma))) + 1);
    double sum = 0;
    for (int64_t j = -far; j <= far; ++j) sum += falloff(double(j) * double(j), 1.0, sigma);
    int64_t r = far;
    while (r > 0 && falloff(double(r) * double(r), 1.0, sigma) / sum * 65535.0 < 0.5) --r;
    return r;
}

double truncated_variance(int64_t radius, double sigma) {
    double sum = 0, moment = 0;
    for (int64_t j = -radius; j <= radius; ++j) {
        const double w = falloff(double(j) * double(j), 1.0, sigma);
        sum += w, moment += w * double(j) * double(j);
    }
    return moment / sum;
}

namespace {

// The most neighbours the bilateral filter weighs over an area, all its pixels together (never fewer than a
// 15 x 15 window's a pixel): a wider window takes every n-th row and column, so that the work grows as the
// image, not as the window.
constexpr uint64_t kBilateralTaps = uint64_t(1) << 27, kBilateralLeast = 15 * 15, kBilateralWindow = uint64_t(1) << 20;

}  // namespace

BilateralWindow::BilateralWindow(int64_t size, uint64_t pixels, int32_t longest, double spatial_factor, double spatial_power) {
    // The window: no wider than the image, nor than where the spatial weight falls below e^-16 (a float's
    // resolution beside the centre's 1); past kBilateralTaps neighbours in all, every step-th row and column.
    int64_t r = std::min<int64_t>(size / 2, longest);
    if (spatial_power > 0) r = std::min<double>(double(r), std::ceil(spatial_factor * std::sqrt(32.0 / spatial_power)));
    const double most = double(std::clamp(kBilateralTaps / pixels, kBilateralLeast, kBilateralWindow));
    step = std::max<int64_t>(1, int64_t(std::ceil(double(2 * r + 1) / std::sqrt(most))));
    reach = r / step;  // offsets -reach * step .. reach * step
    side = 2 * reach + 1;
    spatial.resize(size_t(side) * size_t(side));
    for (int64_t j = -reach; j <= reach; ++j)
        for (int64_t i = -reach; i <= reach; ++i) {
            const double dx = double(i * step), dy = double(j * step);
            spatial[size_t(j + reach) * size_t(side) + size_t(i + reach)] =
                float(falloff(dx * dx + dy * dy, spatial_power, spatial_factor));
        }
}

}  // namespace imaging
