// Plane operations of layer effects (effect_planes.h): box blurs by running sums, spreads and distances by
// the exact distance transform.
#include "effect_planes.h"

#include <algorithm>
#include <cmath>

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

// One box blur of radius `r` along `n` samples `stride` apart, through `tmp` (n values): each becomes the
// mean of the 2r + 1 around it, the ends held beyond the line.
void box_line(float* d, size_t stride, int32_t n, int32_t r, float* tmp) {
    if (r <= 0 || n <= 0) return;
    for (int32_t k = 0; k < n; ++k) tmp[k] = d[size_t(k) * stride];
    auto at = [&](int64_t k) { return tmp[k < 0 ? 0 : k >= n ? n - 1 : k]; };
    double sum = 0;
    for (int64_t k = -r; k <= r; ++k) sum += at(k);
    const double scale = 1.0 / (2.0 * r + 1);
    // The ends, where the window reaches beyond the line, and the run between them, where it does not.
    const int32_t inner_from = std::min(n, r), inner_to = std::max(inner_from, n - r - 1);
    int32_t k = 0;
    for (; k < inner_from; ++k) {
        d[size_t(k) * stride] = float(sum * scale);
        sum += at(int64_t(k) + r + 1) - at(int64_t(k) - r);
    }
    for (; k < inner_to; ++k) {
        d[size_t(k) * stride] = float(sum * scale);
        sum += tmp[k + r + 1] - tmp[k - r];
    }
    for (; k < n; ++k) {
        d[size_t(k) * stride] = float(sum * scale);
        sum += at(int64_t(k) + r + 1) - at(int64_t(k) - r);
    }
}

}  // namespace

void blur_plane(Plane& p, double size) {
    if (!(size > 0) || p.v.empty()) return;
    const int32_t total = int32_t(std::lround(std::min(size, 1e6)));
    const int32_t radii[3] = {total / 3, (total + 1) / 3, (total + 2) / 3};
    std::vector<float> tmp(size_t(std::max(p.width, p.height)));
    for (int32_t r : radii) {
        for (int32_t y = 0; y < p.height; ++y) box_line(p.v.data() + size_t(y) * size_t(p.width), 1, p.width, r, tmp.data());
        for (int32_t x = 0; x < p.width; ++x) box_line(p.v.data() + x, size_t(p.width), p.height, r, tmp.data());
    }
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
