// Plane operations of layer effects (effect_planes.h): box blurs by running sums on the row threads, spreads and distances by
// the exact distance transform.
#include "effect_planes.h"

#include <algorithm>
#include <cmath>

#include "parallel.h"

// The runs of columns are summed as the optimiser vectorises at its third level (the same operations in the
// same order: the values do not change).
#pragma GCC optimize("O3")

namespace psdfile {

void distance_1d(float* d, size_t stride, int32_t n, int32_t* v, double* z, double* f) {
    for (int32_t q = 0; q < n; ++q) f[q] = d[size_t(q) * stride];
    int32_t k = 0;
    v[0] = 0, z[0] = -1e300, z[1] = 1e300;
    for (int32_t q = 1; q < n; ++q) {
        double s;
        while (true) {  // z[0] is below every crossing: the loop ends there at the latest
            int32_t p = v[k];
            s = ((f[q] + double(q) * q) - (f[p] + double(p) * p)) / (2.0 * (q - p));
            if (s > z[k]) break;
            --k;
        }
        ++k;
        v[k] = q, z[k] = s, z[k + 1] = 1e300;
    }
    k = 0;
    for (int32_t q = 0; q < n; ++q) {
        while (z[k + 1] < q) ++k;
        double dq = double(q - v[k]);
        d[size_t(q) * stride] = float(std::min<double>(kFarDistance, dq * dq + f[v[k]]));
    }
}

Plane shape_plane(ShapeRowFn fn, void* ctx, int32_t left, int32_t top, int32_t width, int32_t height, int32_t dx,
                  int32_t dy) {
    Plane p;
    p.left = left, p.top = top, p.width = std::max(0, width), p.height = std::max(0, height);
    p.v.resize(size_t(p.width) * size_t(p.height));
    std::vector<uint8_t> row(size_t(p.width));
    for (int32_t y = 0; y < p.height; ++y) {
        fn(ctx, int32_t(int64_t(top) + y - dy), int32_t(int64_t(left) - dx), p.width, row.data());
        float* out = p.v.data() + size_t(y) * size_t(p.width);
        for (int32_t x = 0; x < p.width; ++x) out[x] = float(row[size_t(x)]) * (1.0f / 255);
    }
    return p;
}

Plane ShapeSource::take(int32_t left, int32_t top, int32_t width, int32_t height, int32_t dx, int32_t dy) const {
    const int64_t l = int64_t(left) - dx, t = int64_t(top) - dy;
    const bool inside = made != nullptr && l >= made->left && t >= made->top &&
                        l + width <= int64_t(made->left) + made->width && t + height <= int64_t(made->top) + made->height;
    if (!inside && fn != nullptr) return shape_plane(fn, ctx, left, top, width, height, dx, dy);
    Plane p;
    p.left = left, p.top = top, p.width = std::max(0, width), p.height = std::max(0, height);
    p.v.assign(size_t(p.width) * size_t(p.height), 0.0f);
    if (!inside) return p;  // none to take it from: nothing there
    for (int32_t y = 0; y < p.height; ++y)
        std::copy_n(&made->v[size_t(t + y - made->top) * size_t(made->width) + size_t(l - made->left)], size_t(p.width),
                    &p.v[size_t(y) * size_t(p.width)]);
    return p;
}

namespace {

// One box blur of radius `r` along the `n` samples of a row, through `tmp` (n values): each becomes the
// mean of the 2r + 1 around it, the ends held beyond the line.
void box_line(float* d, int32_t n, int32_t r, float* tmp) {
    if (r <= 0 || n <= 0) return;
    std::copy_n(d, size_t(n), tmp);
    auto at = [&](int64_t k) { return tmp[k < 0 ? 0 : k >= n ? n - 1 : k]; };
    double sum = 0;
    for (int64_t k = -r; k <= r; ++k) sum += at(k);
    const double scale = 1.0 / (2.0 * r + 1);
    // The ends, where the window reaches beyond the line, and the run between them, where it does not.
    const int32_t inner_from = std::min(n, r), inner_to = std::max(inner_from, n - r - 1);
    int32_t k = 0;
    for (; k < inner_from; ++k) {
        d[k] = float(sum * scale);
        sum += at(int64_t(k) + r + 1) - at(int64_t(k) - r);
    }
    for (; k < inner_to; ++k) {
        d[k] = float(sum * scale);
        sum += tmp[k + r + 1] - tmp[k - r];
    }
    for (; k < n; ++k) {
        d[k] = float(sum * scale);
        sum += at(int64_t(k) + r + 1) - at(int64_t(k) - r);
    }
}

// The columns one task of the pass down takes: its sums fill a few cache lines of each row.
constexpr int32_t kRun = 64;

// The same box down columns x0 .. x0 + cols - 1 of the plane (rows `width` apart), all of them at once as
// the rows go by: each column's running sum in `sum`, its samples kept in `tmp` (cols x n) before any is
// written. Every column's sum takes the same terms in the same order as box_line takes them along a row,
// so the values are those of a walk down each column alone.
void box_columns(float* __restrict d, int32_t width, int32_t n, int32_t x0, int32_t cols, int32_t r, float* __restrict tmp,
                 double* __restrict sum) {
    if (r <= 0 || n <= 0) return;
    for (int32_t k = 0; k < n; ++k) std::copy_n(d + size_t(k) * size_t(width) + size_t(x0), size_t(cols), tmp + size_t(k) * size_t(cols));
    auto row = [&](int64_t k) { return tmp + size_t(k < 0 ? 0 : k >= n ? n - 1 : k) * size_t(cols); };
    std::fill_n(sum, size_t(cols), 0.0);
    for (int64_t k = -r; k <= r; ++k) {
        const float* t = row(k);
        for (int32_t c = 0; c < cols; ++c) sum[c] += t[c];
    }
    const double scale = 1.0 / (2.0 * r + 1);
    for (int32_t k = 0; k < n; ++k) {
        float* o = d + size_t(k) * size_t(width) + size_t(x0);
        const float *in = row(int64_t(k) + r + 1), *out = row(int64_t(k) - r);
        for (int32_t c = 0; c < cols; ++c) {
            o[c] = float(sum[c] * scale);
            sum[c] += in[c] - out[c];
        }
    }
}

}  // namespace

void blur_plane(Plane& p, double size) {
    if (!(size > 0) || p.v.empty()) return;
    const int32_t total = int32_t(std::lround(std::min(size, 1e6)));
    const int32_t radii[3] = {total / 3, (total + 1) / 3, (total + 2) / 3};
    const int32_t w = p.width, h = p.height;
    const unsigned threads = work_threads(uint64_t(p.v.size()) * sizeof(float) * 6);
    // Each thread's samples of a row, or of a run of columns, and the run's sums.
    struct Scratch {
        std::vector<float> tmp;
        std::vector<double> sum;
    };
    std::vector<Scratch> scratch(threads);
    const size_t runs = size_t((w + kRun - 1) / kRun);
    for (int32_t r : radii) {
        if (r <= 0) continue;
        parallel_indexes(size_t(h), threads, [&](unsigned t, size_t y) {
            scratch[t].tmp.resize(size_t(w));
            box_line(p.v.data() + y * size_t(w), w, r, scratch[t].tmp.data());
        });
        parallel_indexes(runs, threads, [&](unsigned t, size_t run) {
            const int32_t x0 = int32_t(run) * kRun, cols = std::min(kRun, w - x0);
            scratch[t].tmp.resize(size_t(h) * size_t(kRun)), scratch[t].sum.resize(size_t(kRun));
            box_columns(p.v.data(), w, h, x0, cols, r, scratch[t].tmp.data(), scratch[t].sum.data());
        });
    }
}

int32_t gaussian_reach(double sigma) { return sigma > 0 ? int32_t(std::ceil(4 * std::min(sigma, 1e4))) : 0; }

void gaussian_plane(Plane& p, double sigma) {
    const int32_t r = gaussian_reach(sigma), w = p.width, h = p.height;
    if (r <= 0 || p.v.empty()) return;
    std::vector<float> k(size_t(2 * r + 1));
    double total = 0;
    for (int32_t j = -r; j <= r; ++j) total += std::exp(-0.5 * double(j) * double(j) / (sigma * sigma));
    for (int32_t j = -r; j <= r; ++j) k[size_t(j + r)] = float(std::exp(-0.5 * double(j) * double(j) / (sigma * sigma)) / total);
    const unsigned threads = work_threads(uint64_t(p.v.size()) * sizeof(float) * uint64_t(2 * r + 1));
    std::vector<std::vector<float>> scratch(threads);
    // Across each row: the row with its ends held r samples beyond it, then the taps.
    parallel_indexes(size_t(h), threads, [&](unsigned t, size_t y) {
        std::vector<float>& line = scratch[t];
        line.resize(size_t(w + 2 * r));
        float* d = p.v.data() + y * size_t(w);
        std::fill_n(line.data(), size_t(r), d[0]);
        std::copy_n(d, size_t(w), line.data() + r);
        std::fill_n(line.data() + r + w, size_t(r), d[w - 1]);
        for (int32_t x = 0; x < w; ++x) {
            float sum = 0;
            for (int32_t j = 0; j <= 2 * r; ++j) sum += k[size_t(j)] * line[size_t(x + j)];
            d[x] = sum;
        }
    });
    // Down a run of columns at once, from a copy of its samples: each output row sums 2 r + 1 kept rows.
    const size_t runs = size_t((w + kRun - 1) / kRun);
    parallel_indexes(runs, threads, [&](unsigned t, size_t run) {
        const int32_t x0 = int32_t(run) * kRun, cols = std::min(kRun, w - x0);
        std::vector<float>& tmp = scratch[t];
        tmp.resize(size_t(h) * size_t(kRun));
        for (int32_t y = 0; y < h; ++y) std::copy_n(p.v.data() + size_t(y) * size_t(w) + size_t(x0), size_t(cols), tmp.data() + size_t(y) * size_t(cols));
        for (int32_t y = 0; y < h; ++y) {
            float* o = p.v.data() + size_t(y) * size_t(w) + size_t(x0);
            std::fill_n(o, size_t(cols), 0.0f);
            for (int32_t j = -r; j <= r; ++j) {
                const float* in = tmp.data() + size_t(std::clamp(y + j, 0, h - 1)) * size_t(cols);
                const float kj = k[size_t(j + r)];
                for (int32_t c = 0; c < cols; ++c) o[c] += kj * in[c];
            }
        }
    });
}

std::vector<float> distances_to_shape(const Plane& p) {
    std::vector<float> d;
    squared_distances(d, p.width, p.height, [&](size_t k) { return p.v[k] >= 0.5f; });
    for (float& v : d) v = v >= kFarDistance ? 1e10f : std::sqrt(v);
    return d;
}

void spread_plane(Plane& p, double radius) {
    if (!(radius > 0) || p.v.empty()) return;
    std::vector<float> d = distances_to_shape(p);
    for (size_t k = 0; k < p.v.size(); ++k)
        p.v[k] = std::max(p.v[k], float(std::clamp(radius + 1 - double(d[k]), 0.0, 1.0)));
}

void invert_plane(Plane& p) {
    for (float& v : p.v) v = 1 - v;
}

}  // namespace psdfile
