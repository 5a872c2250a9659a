// Planes of one value a pixel that layer effects are made of: a layer's coverage over a window, blurred,
// spread or choked, and its distance to an edge; what shadows, glows, satin and bevel share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace psdfile {

// The layer's coverage (its alpha under its masks) of `count` canvas pixels of row `y` from column `x`
// (any row and column; zero beyond the layer).
using ShapeRowFn = void (*)(void* ctx, int32_t y, int32_t x, int32_t count, uint8_t* out);

// A plane of values 0..1 over a window of the canvas ([left, left + width) x [top, top + height)).
struct Plane {
    int32_t left = 0, top = 0, width = 0, height = 0;
    std::vector<float> v;
    float at(int32_t x, int32_t y) const { return v[size_t(y - top) * size_t(width) + size_t(x - left)]; }
};

// The layer's coverage over the window moved by (dx, dy): the plane's value at (x, y) is the coverage at
// (x - dx, y - dy).
Plane shape_plane(ShapeRowFn fn, void* ctx, int32_t left, int32_t top, int32_t width, int32_t height, int32_t dx,
                  int32_t dy);

// Where an effect takes the layer's coverage from: a plane made of it once for all of a layer's effects
// (`made`, over the rectangle they need), else the layer's rows (`fn`; none where it is null).
struct ShapeSource {
    ShapeRowFn fn = nullptr;
    void* ctx = nullptr;
    const Plane* made = nullptr;
    // The coverage over the window moved by (dx, dy), as shape_plane() gives it.
    Plane take(int32_t left, int32_t top, int32_t width, int32_t height, int32_t dx, int32_t dy) const;
};

// Blurs a plane in place by three box blurs across and three down whose radii add up to `size` (rounded):
// close to a Gaussian that reaches `size` pixels, in time linear in the pixels whatever the size. Values
// beyond the window are those at its edge.
void blur_plane(Plane& p, double size);
// Blurs a plane in place by a Gaussian of standard deviation `sigma` (its taps to gaussian_reach(sigma) either
// side), values beyond the window those at its edge; on the row threads.
void gaussian_plane(Plane& p, double sigma);
int32_t gaussian_reach(double sigma);
// Spreads a plane's shape by `radius` pixels in place: every pixel within that distance of one of value
// 1/2 or more becomes 1, by an antialiased band (a choke is the spread of the plane's inverse).
void spread_plane(Plane& p, double radius);
// Every pixel's Euclidean distance to the nearest pixel of value 1/2 or more (1e10 where there is none).
std::vector<float> distances_to_shape(const Plane& p);
// The plane's values turned to 1 - value.
void invert_plane(Plane& p);

// A number a file gives held to [lo, hi]; `fallback` for one that is not finite.
inline double held(double v, double lo, double hi, double fallback) {
    return v == v && v - v == 0 ? (v < lo ? lo : v > hi ? hi : v) : fallback;
}

// The squared distance of every pixel of a w x h grid to the nearest pixel where `seed(index)` is true
// (an exact Euclidean distance transform, Felzenszwalb and Huttenlocher's two passes of lower envelopes
// of parabolas, in time linear in the pixels).
template <class Seed>
void squared_distances(std::vector<float>& d, int32_t w, int32_t h, Seed seed);

// One row or column of the transform: `n` samples `stride` apart, 0 or far, into squared distances.
void distance_1d(float* d, size_t stride, int32_t n, int32_t* v, double* z, double* f);
constexpr float kFarDistance = 1e20f;

template <class Seed>
void squared_distances(std::vector<float>& d, int32_t w, int32_t h, Seed seed) {
    d.resize(size_t(w) * size_t(h));
    for (size_t k = 0; k < d.size(); ++k) d[k] = seed(k) ? 0 : kFarDistance;
    int32_t n = w > h ? w : h;
    std::vector<int32_t> v(size_t(n) + 1);
    std::vector<double> z(size_t(n) + 2), f(size_t(n) + 1);
    for (int32_t x = 0; x < w; ++x) distance_1d(d.data() + x, size_t(w), h, v.data(), z.data(), f.data());
    for (int32_t y = 0; y < h; ++y) distance_1d(d.data() + size_t(y) * size_t(w), 1, w, v.data(), z.data(), f.data());
}

}  // namespace psdfile
