// Skew by projection profiles: the dark pixels of a reduced copy of the page are binned by the row they fall
// in under each trial angle; the angle whose bins hold the largest sum of squares is the skew. A coarse pass
// over +-45 degrees, then finer ones about the best.
#include "deskew.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "parallel.h"

namespace imaging {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Dot {
    float x, y, weight;
};

// The dark pixels of the page, reduced to at most about 1024 pixels a side (a block's darkness summed), as
// points about the centre weighted by darkness; the threshold is halfway between the page's mean and its
// darkest block.
std::vector<Dot> dark_dots(ConstPlane page) {
    const int32_t step = std::max(1, std::max(page.width, page.height) / 1024);
    const int32_t w = (page.width + step - 1) / step, h = (page.height + step - 1) / step;
    std::vector<float> dark(size_t(w) * h, 0.0f);
    for (int32_t y = 0; y < page.height; ++y) {
        const uint32_t* row = page.row(y);
        float* to = &dark[size_t(y / step) * w];
        for (int32_t x = 0; x < page.width; ++x) {
            const uint32_t p = row[x], a = p >> 24;
            const uint32_t luma = (299 * (p >> 16 & 0xFF) + 587 * (p >> 8 & 0xFF) + 114 * (p & 0xFF)) / 1000;
            to[x / step] += float((255 - luma) * a) / (255.0f * 255.0f);  // transparency counts as paper
        }
    }
    double mean = 0, darkest = 0;
    for (float v : dark) mean += v, darkest = std::max<double>(darkest, v);
    mean /= double(dark.size());
    const double threshold = (mean + darkest) / 2;
    std::vector<Dot> dots;
    if (darkest <= 0) return dots;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (float v = dark[size_t(y) * w + x]; v > threshold)
                dots.push_back({x - w / 2.0f, y - h / 2.0f, v});
    return dots;
}

// The sum of squares of the rows' darkness when the page is read along lines turned by `degrees`.
double profile_energy(const std::vector<Dot>& dots, double degrees, std::vector<double>& bins, double reach) {
    const double t = degrees * kPi / 180.0, c = std::cos(t), s = std::sin(t);
    std::fill(bins.begin(), bins.end(), 0.0);
    for (const Dot& d : dots) {
        // A line turned clockwise by t holds the points with y cos t - x sin t constant.
        const double r = d.y * c - d.x * s + reach;
        const size_t k = size_t(std::max(0.0, std::min(double(bins.size() - 1), r)));
        bins[k] += d.weight;
    }
    double e = 0;
    for (double b : bins) e += b * b;
    return e;
}

}  // namespace

double skew_angle(ConstPlane page) {
    if (page.empty()) return 0;
    const std::vector<Dot> dots = dark_dots(page);
    if (dots.empty()) return 0;
    double reach = 0;
    for (const Dot& d : dots) reach = std::max(reach, double(std::hypot(d.x, d.y)));
    const size_t bin_count = size_t(2 * reach) + 2;
    double best = 0, span = 45, step = 1;
    while (step >= 0.01) {
        const int trials = int(std::lround(2 * span / step)) + 1;
        std::vector<double> energy(static_cast<size_t>(trials));
        const unsigned threads = imaging::work_threads(uint64_t(dots.size()) * 16 * trials);
        imaging::parallel_indexes(size_t(trials), threads, [&](unsigned, size_t k) {
            std::vector<double> bins(bin_count);
            energy[k] = profile_energy(dots, std::clamp(best - span + double(k) * step, -45.0, 45.0), bins, reach);
        });
        const size_t top = size_t(std::max_element(energy.begin(), energy.end()) - energy.begin());
        best = std::clamp(best - span + double(top) * step, -45.0, 45.0);  // the refinement stays within the range
        span = step * 1.5, step /= 10;
    }
    return std::round(best * 100) / 100;
}

}  // namespace imaging
