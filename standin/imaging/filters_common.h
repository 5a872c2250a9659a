// What the filter files share: indexes clamped to the image (its edge pixels repeated past its sides),
// samples rounded to a level, and the kernels and windows of the filters of every depth.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "filter_settings.h"

namespace imaging {

inline int32_t clamp_index(int64_t i, int32_t n) { return int32_t(std::clamp<int64_t>(i, 0, n - 1)); }

// A sample of any real value: rounded and clamped to 0..255 (not a number is 0), never converted out of range.
inline uint32_t byte_of(double v) {
    if (!(v > 0)) return 0;
    return v >= 255 ? 255u : uint32_t(v + 0.5);
}

// The weight exp(-power d2 / (2 factor^2)) of a squared distance d2, 1 at no distance whatever the factor: no
// squared factor is formed (one of 1e-170 would be 0, and the weight of no distance not a number).
inline double falloff(double d2, double power, double factor) {
    if (d2 == 0 || power == 0) return 1;
    return std::exp(-power * 0.5 * (d2 / factor / factor));
}

// One channel of 8-bit samples: `step` bytes between a row's samples, `stride` between rows.
struct LevelChannel {
    const uint8_t* px;
    int32_t width, height;
    ptrdiff_t stride, step;
};
// The median of `size` (the lower middle for an even size) over the area `t` of the channel into `out` (the
// area's samples, `out_step` bytes apart) by running column histograms of its 256 levels (Perreault and
// Hebert, "Median Filtering in Constant Time"): each column's histogram over the window's rows moves down a
// row at a time, the window's across a column at a time; bands of rows on the row threads.
void median_levels(const LevelChannel& in, Rect t, int64_t size, uint8_t* out, ptrdiff_t out_step);

// The longest radius a Gaussian kernel is applied at as it is; wider ones are extended box passes.
constexpr int64_t kDirectRadius = 64;
// The widest box whose mean is applied as a kernel; wider ones are running sums.
constexpr int64_t kKernelBox = 15;
// The Gaussian's weights exp(-j^2 / (2 sigma^2)) for j from -radius to radius (not normalised).
std::vector<double> gaussian_weights(int64_t radius, double sigma);
// The radius within `radius` beyond which the Gaussian's weights, as a share of its sum, round to nothing at
// 16 bits: the truncated kernel is the one of that radius.
int64_t weighing_radius(int64_t radius, double sigma);
// The variance of the Gaussian of `sigma` truncated at `radius`.
double truncated_variance(int64_t radius, double sigma);
// One pass of a box of `l` pixels either side plus `a` of the next (an extended box) along a line of `n`
// values, the ends repeated: `in` into `out`.
void box_pass(const float* in, float* out, int32_t n, int32_t l, float a);
// The extended box whose three passes have `variance` between them, no wider than `limit` either side.
struct ExtendedBox {
    int32_t l;
    float frac;
};
ExtendedBox extended_box(double variance, int32_t limit);

// The bilateral filter's window over an area of `pixels` pixels of an image whose longer side is `longest`:
// offsets of -reach * step .. reach * step across and down, and the spatial weight of each (side x side).
struct BilateralWindow {
    int64_t step = 1, reach = 0, side = 1;
    std::vector<float> spatial;
    BilateralWindow(int64_t size, uint64_t pixels, int32_t longest, double spatial_factor, double spatial_power);
};

// A point spread function over a (2 radius + 1) square.
struct Psf {
    int64_t radius = 0;
    std::vector<double> w;
    double& at(int64_t dx, int64_t dy) { return w[size_t(dy + radius) * size_t(2 * radius + 1) + size_t(dx + radius)]; }
};
// Its weights scaled to sum 1 (a function of no weight becomes the identity).
void normalise(Psf& p);
// The Wiener filters' point spread functions (filter_settings.h), for an image of `width` x `height`: the Gaussian of
// `smooth` over a `2 radius + 1` square, and the motion blur's line (`length` bounded by the image on return).
Psf gauss_psf(int64_t radius, double smooth, int32_t width, int32_t height);
Psf motion_psf(int32_t width, int32_t height, int64_t& length, double smooth, double angle);

using Complex = std::complex<double>;
// The Wiener deconvolution of a point spread function over areas of w x h: the area with a margin of twice the
// kernel's radius, padded to powers of two with ramps back to each row's and column's start, through a radix-2
// FFT and multiplied by conj(H) / (|H|^2 + 1 / snr).
class Deconvolution {
public:
    // `psf` is normalised.
    Deconvolution(Psf& psf, int32_t w, int32_t h, double snr);
    // One plane: `at(x, y)` is its value at (x, y) of the area, for x in -m .. w + m and y likewise (m the
    // margin; the caller repeats the image's edge pixels past it), `put(x, y, v)` receives each of the area's
    // values deconvolved, times `scale`.
    void run(const std::function<double(int64_t, int64_t)>& at, double scale,
             const std::function<void(int32_t, int32_t, double)>& put);

private:
    int32_t w_, h_;
    int64_t m_ = 0;
    size_t nx_ = 1, ny_ = 1;
    std::vector<Complex> filter_, plane_;
};

}  // namespace imaging
