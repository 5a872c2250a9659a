// Convolution filters of ARGB pixels over an area: Gaussian blur (a separable fixed-point kernel, or
// extended box passes for wide ones), unsharp sharpening and the rectangular means of small boxes.
#include "filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "filters_common.h"
#include "filters_simd.h"
#include "parallel.h"

// The kernels' loops run over whole rows of samples: vectorised as the optimiser does at its third level.
#pragma GCC optimize("O3")

namespace imaging {

namespace {

constexpr int kShift = 14;  // kernel weights in Q14

// 2r + 1 Q14 weights that sum to exactly 1 << 14 (the rounding left over goes to the centre).
std::vector<int32_t> fixed_kernel(const std::vector<double>& k) {
    double sum = 0;
    for (double v : k) sum += v;
    std::vector<int32_t> out(k.size());
    int32_t total = 0;
    for (size_t j = 0; j < k.size(); ++j) total += out[j] = int32_t(std::lround(k[j] / sum * (1 << kShift)));
    out[k.size() / 2] += (1 << kShift) - total;
    return out;
}


}  // namespace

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

// The separable kernel `k` (odd length, Q14, positive) over the area into `out` (w x h, rows w apart):
// bands of rows on the row threads, each filtering the rows it needs across, then down.
void convolve(const FilterTarget& t, const std::vector<int32_t>& k, uint32_t* out) {
    const int32_t r = int32_t(k.size() / 2), taps = int32_t(k.size());
    const size_t lane = size_t(t.w) * 4;  // the area's row as four channels
    constexpr int32_t kBand = 64;
    const size_t bands = size_t((t.h + kBand - 1) / kBand);
    const unsigned threads = imaging::work_threads(uint64_t(t.w) * uint64_t(t.h) * uint64_t(taps));
    struct Scratch {
        std::vector<uint16_t> in, across;  // a row's samples, and the rows filtered across (Q8)
        std::vector<int32_t> acc;
    };
    std::vector<Scratch> scratch(threads);
    imaging::parallel_indexes(bands, threads, [&](unsigned thread, size_t band) {
        Scratch& s = scratch[thread];
        const int32_t y0 = int32_t(band) * kBand, rows = std::min(kBand, t.h - y0), need = rows + 2 * r;
        s.in.resize(size_t(t.w + 2 * r) * 4);
        s.across.resize(lane * size_t(need));
        s.acc.resize(lane);
        for (int32_t n = 0; n < need; ++n) {
            const uint32_t* src = t.px + ptrdiff_t(clamp_index(t.y + y0 - r + n, t.height)) * t.stride;
            for (int32_t i = 0; i < t.w + 2 * r; ++i) {
                const uint32_t v = src[clamp_index(t.x - r + i, t.width)];
                uint16_t* o = &s.in[size_t(i) * 4];
                o[0] = uint16_t(v & 0xFFu), o[1] = uint16_t(v >> 8 & 0xFFu), o[2] = uint16_t(v >> 16 & 0xFFu), o[3] = uint16_t(v >> 24);
            }
            int32_t* acc = s.acc.data();
            std::fill(acc, acc + lane, 0);
            for (int32_t j = 0; j < taps; ++j) {
                const int32_t w = k[size_t(j)];
                const uint16_t* in = s.in.data() + size_t(j) * 4;
                for (size_t i = 0; i < lane; ++i) acc[i] += w * in[i];
            }
            uint16_t* across = s.across.data() + size_t(n) * lane;
            for (size_t i = 0; i < lane; ++i) across[i] = uint16_t((acc[i] + (1 << 5)) >> 6);  // Q8, positive weights
        }
        for (int32_t y = 0; y < rows; ++y) {
            int32_t* acc = s.acc.data();
            std::fill(acc, acc + lane, 0);
            for (int32_t j = 0; j < taps; ++j) {
                const int32_t w = k[size_t(j)];
                const uint16_t* in = s.across.data() + size_t(y + j) * lane;
                for (size_t i = 0; i < lane; ++i) acc[i] += w * in[i];
            }
            uint32_t* o = out + size_t(y0 + y) * size_t(t.w);
            constexpr int kDown = kShift + 8;
            for (int32_t x = 0; x < t.w; ++x) {
                const int32_t* a = acc + size_t(x) * 4;
                auto c = [&](int ch) { return uint32_t(std::clamp((a[ch] + (1 << (kDown - 1))) >> kDown, 0, 255)); };
                o[x] = c(0) | c(1) << 8 | c(2) << 16 | c(3) << 24;
            }
        }
    });
}

// A kernel of variance `variance` by three extended box passes across and three down, into `out`.
void box_gaussian(const FilterTarget& t, double variance, uint32_t* out) {
    const ExtendedBox box = extended_box(variance, std::max(t.width, t.height));
    const int32_t l = box.l;
    const float frac = box.frac;
    // Across: every row of the image, the area's columns kept (as 8-bit samples, as each pass rounds).
    std::vector<uint32_t> mid(size_t(t.w) * size_t(t.height));
    const unsigned threads = imaging::work_threads(uint64_t(t.width) * uint64_t(t.height) * 4);
    imaging::parallel_indexes(size_t(t.height), threads, [&](unsigned, size_t yy) {
        const int32_t y = int32_t(yy);
        std::vector<float> line(size_t(t.width)), tmp(size_t(t.width));
        const uint32_t* src = t.px + ptrdiff_t(y) * t.stride;
        for (int ch = 0; ch < 4; ++ch) {
            for (int32_t x = 0; x < t.width; ++x) line[size_t(x)] = float(src[x] >> (8 * ch) & 0xFFu);
            box_pass(line.data(), tmp.data(), t.width, l, frac);
            box_pass(tmp.data(), line.data(), t.width, l, frac);
            box_pass(line.data(), tmp.data(), t.width, l, frac);
            uint32_t* m = mid.data() + size_t(y) * size_t(t.w);
            for (int32_t x = 0; x < t.w; ++x) {
                uint32_t v = byte_of(tmp[size_t(t.x + x)]);
                m[x] = (ch == 0 ? 0u : m[x]) | v << (8 * ch);
            }
        }
    });
    constexpr int32_t kColumns = 16;
    imaging::parallel_indexes(size_t((t.w + kColumns - 1) / kColumns), threads, [&](unsigned, size_t block) {
        const int32_t x0 = int32_t(block) * kColumns, cols = std::min(kColumns, t.w - x0);
        std::vector<float> line(size_t(t.height)), tmp(size_t(t.height));
        for (int32_t c = 0; c < cols; ++c)
            for (int ch = 0; ch < 4; ++ch) {
                for (int32_t y = 0; y < t.height; ++y)
                    line[size_t(y)] = float(mid[size_t(y) * size_t(t.w) + size_t(x0 + c)] >> (8 * ch) & 0xFFu);
                box_pass(line.data(), tmp.data(), t.height, l, frac);
                box_pass(tmp.data(), line.data(), t.height, l, frac);
                box_pass(line.data(), tmp.data(), t.height, l, frac);
                for (int32_t y = 0; y < t.h; ++y) {
                    uint32_t v = byte_of(tmp[size_t(t.y + y)]);
                    uint32_t& o = out[size_t(y) * size_t(t.w) + size_t(x0 + c)];
                    o = (ch == 0 ? 0u : o) | v << (8 * ch);
                }
            }
    });
}

// The Gaussian of `sigma` truncated at `radius` into `out`: its separable kernel where it weighs no more than
// kDirectRadius pixels either side, else three extended box passes of its variance.
void blurred(const FilterTarget& t, int64_t radius, double sigma, uint32_t* out) {
    radius = weighing_radius(std::min<int64_t>(radius, std::max(t.width, t.height)), sigma);
    if (radius > kDirectRadius) return box_gaussian(t, truncated_variance(radius, sigma), out);
    const std::vector<double> k = gaussian_weights(radius, sigma);
    if (!simd::convolve(t, k, out)) convolve(t, fixed_kernel(k), out);
}

}  // namespace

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

void gaussian_blur(const FilterTarget& t, int64_t radius, double sigma, Scale scale) {
    if (t.w <= 0 || t.h <= 0) return;
    Pixels copy;
    const FilterTarget s = premultiplied_source(t, copy);
    // A kernel applied as it is writes each row straight into the image, stored as it lands.
    if (const int64_t weighed = weighing_radius(std::min<int64_t>(radius, std::max(t.width, t.height)), sigma);
        weighed <= kDirectRadius) {
        const bool premultiplied = !copy.empty();
        auto finish = [&](uint32_t* row, int32_t n) {
            if (premultiplied || scale.factor != 1.0 || scale.bias != 0) store_row(row, row, n, scale, premultiplied);
        };
        if (simd::convolve_into(s, gaussian_weights(weighed, sigma), t, finish)) return;
    }
    AreaSamples out(t);
    blurred(s, radius, sigma, out.data());
    store_area(t, out.data(), scale, !copy.empty());
}

void box_mean(const FilterTarget& t, int64_t size) {
    if (t.w <= 0 || t.h <= 0) return;
    size = std::min<int64_t>(size, 2 * int64_t(std::max(t.width, t.height)) + 1) | 1;
    if (size > kKernelBox) return running_box_mean(t, size);
    Pixels copy;
    const FilterTarget s = premultiplied_source(t, copy);
    AreaSamples out(t);
    const std::vector<double> k(size_t(size), 1.0);
    if (!simd::convolve(s, k, out.data())) convolve(s, fixed_kernel(k), out.data());
    store_area(t, out.data(), {}, !copy.empty());
}

}  // namespace imaging
