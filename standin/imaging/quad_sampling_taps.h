// The point samplers quad_sampling.cpp and warp.cpp share, written once over where the pixels lie: packed
// ARGB pixels, or 8-bit planes (red, green, blue, alpha). Every tap is gathered into one premultiplied
// 0xAARRGGBB word and mixed two channels at a time, so both sources give the same bytes. Planes at depth
// (16-bit or float samples) have taps of their own below, in floats.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "deep.h"
#include "plane.h"
#include "quad_sampling.h"

namespace imaging::taps {

// Packed ARGB pixels. A source's kPremultiplied says its words are premultiplied already.
struct ArgbSource {
    static constexpr bool kPremultiplied = false;
    ConstPlane s;
    int32_t width() const { return s.width; }
    int32_t height() const { return s.height; }
    bool empty() const { return s.empty(); }
    // The straight pixel at (x, y), inside the plane.
    [[gnu::always_inline]] uint32_t at(int64_t x, int64_t y) const { return s.row(int32_t(y))[x]; }
    // The four straight pixels at (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1), all inside.
    [[gnu::always_inline]] void square(int64_t x, int64_t y, uint32_t& p00, uint32_t& p01, uint32_t& p10, uint32_t& p11) const {
        const uint32_t* r0 = s.row(int32_t(y)) + x;
        const uint32_t* r1 = r0 + s.stride;
        p00 = r0[0], p01 = r0[1], p10 = r1[0], p11 = r1[1];
    }
};

// 8-bit planes: red, green, blue and alpha, rows `stride` samples apart.
struct PlanesSource {
    static constexpr bool kPremultiplied = false;
    const uint8_t *r = nullptr, *g = nullptr, *b = nullptr, *a = nullptr;
    int32_t w = 0, h = 0;
    size_t stride = 0;
    // The planes of an 8-bit RGB image with alpha.
    explicit PlanesSource(const DeepImage& img)
        : r(img.plane<uint8_t>(0).px), g(img.plane<uint8_t>(1).px), b(img.plane<uint8_t>(2).px),
          a(img.plane<uint8_t>(img.alpha_plane()).px), w(img.width), h(img.height), stride(size_t(img.width)) {}
    int32_t width() const { return w; }
    int32_t height() const { return h; }
    bool empty() const { return w <= 0 || h <= 0; }
    [[gnu::always_inline]] uint32_t word(size_t i) const {
        return uint32_t(a[i]) << 24 | uint32_t(r[i]) << 16 | uint32_t(g[i]) << 8 | uint32_t(b[i]);
    }
    [[gnu::always_inline]] uint32_t at(int64_t x, int64_t y) const { return word(size_t(y) * stride + size_t(x)); }
    [[gnu::always_inline]] void square(int64_t x, int64_t y, uint32_t& p00, uint32_t& p01, uint32_t& p10, uint32_t& p11) const {
        const size_t i = size_t(y) * stride + size_t(x), j = i + stride;
        p00 = word(i), p01 = word(i + 1), p10 = word(j), p11 = word(j + 1);
    }
};

// The rectangle [x0, x1] x [y0, y1] of a source of `w` x `h` pixels held as premultiplied words (`px`, rows
// `stride` apart): what a tile of destination pixels reads, gathered once. A read outside it is noted in
// `missed` (and reads 0), so that the tile can be drawn again from the whole source.
struct Window {
    static constexpr bool kPremultiplied = true;
    const uint32_t* px = nullptr;
    int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    size_t stride = 0;
    int32_t w = 0, h = 0;
    mutable bool missed = false;
    int32_t width() const { return w; }
    int32_t height() const { return h; }
    bool empty() const { return w <= 0 || h <= 0; }
    [[gnu::always_inline]] uint32_t at(int64_t x, int64_t y) const {
        if (x < x0 || x > x1 || y < y0 || y > y1) [[unlikely]] {
            missed = true;
            return 0;
        }
        return px[size_t(y - y0) * stride + size_t(x - x0)];
    }
    [[gnu::always_inline]] void square(int64_t x, int64_t y, uint32_t& p00, uint32_t& p01, uint32_t& p10, uint32_t& p11) const {
        if (x < x0 || x >= x1 || y < y0 || y >= y1) [[unlikely]] {
            missed = true;
            p00 = p01 = p10 = p11 = 0;
            return;
        }
        const uint32_t* r0 = px + size_t(y - y0) * stride + size_t(x - x0);
        const uint32_t* r1 = r0 + stride;
        p00 = r0[0], p01 = r0[1], p10 = r1[0], p11 = r1[1];
    }
};

// The premultiplied source pixel at (x, y), the source's edge pixels repeated beyond it.
template <class S>
inline uint32_t tap(const S& s, int64_t x, int64_t y) {
    x = std::clamp<int64_t>(x, 0, s.width() - 1), y = std::clamp<int64_t>(y, 0, s.height() - 1);
    if constexpr (S::kPremultiplied) return s.at(x, y);
    else return premultiply(s.at(x, y));
}

inline uint32_t pack(int32_t a, int32_t r, int32_t g, int32_t b) {
    a = std::clamp(a, 0, 255);
    r = std::clamp(r, 0, a), g = std::clamp(g, 0, a), b = std::clamp(b, 0, a);
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Two premultiplied pixels mixed by `w` of 256 of the second, two channels at a time in one word.
[[gnu::always_inline]] inline uint32_t mix(uint32_t a, uint32_t b, uint32_t w) {
    const uint32_t v = 256 - w;
    const uint32_t rb = (((a & 0xFF00FFu) * v + (b & 0xFF00FFu) * w + 0x800080u) >> 8) & 0xFF00FFu;
    const uint32_t ag = (((a >> 8) & 0xFF00FFu) * v + ((b >> 8) & 0xFF00FFu) * w + 0x800080u) & 0xFF00FF00u;
    return rb | ag;
}

// Four taps weighted in 8-bit fixed point, across and then down.
template <class S>
[[gnu::always_inline]] inline uint32_t bilinear(const S& s, double x, double y) {
    // In 1/256 pixels, offset so that truncation floors (the points read lie within a few pixels of the plane).
    constexpr int64_t kOffset = int64_t(1) << 40;
    const int64_t fx = int64_t(x * 256 + 0.5 + double(kOffset)) - kOffset, fy = int64_t(y * 256 + 0.5 + double(kOffset)) - kOffset;
    const int64_t ix = fx >> 8, iy = fy >> 8;
    const uint32_t wx = uint32_t(fx & 255), wy = uint32_t(fy & 255);
    uint32_t p00, p01, p10, p11;
    if (ix >= 0 && iy >= 0 && ix + 1 < s.width() && iy + 1 < s.height()) {
        s.square(ix, iy, p00, p01, p10, p11);
        if constexpr (!S::kPremultiplied)
            if ((p00 & p01 & p10 & p11) < 0xFF000000u)  // opaque pixels are their own premultiplied colour
                p00 = premultiply(p00), p01 = premultiply(p01), p10 = premultiply(p10), p11 = premultiply(p11);
    } else {
        p00 = tap(s, ix, iy), p01 = tap(s, ix + 1, iy), p10 = tap(s, ix, iy + 1), p11 = tap(s, ix + 1, iy + 1);
    }
    return mix(mix(p00, p01, wx), mix(p10, p11, wx), wy);
}

// A premultiplied pixel scaled by a coverage of 0 to 256.
inline uint32_t covered(uint32_t p, uint32_t cover) {
    if (cover >= 256) return p;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) out |= ((((p >> shift) & 255) * cover + 128) >> 8) << shift;
    return out;
}

// How much of a destination pixel whose centre reads the source at (x, y) (pixel coordinates, the edges at 0
// and the sides) the source's rectangle covers, 0 to 256, for `scale` destination pixels a source pixel.
template <class S>
[[gnu::always_inline]] inline uint32_t coverage(const S& s, double x, double y, double scale) {
    const double d = std::min(std::min(x, s.width() - x), std::min(y, s.height() - y));
    const double c = 0.5 + d * scale;
    return c <= 0 ? 0 : c >= 1 ? 256 : uint32_t(c * 256 + 0.5);
}

// The Catmull-Rom weights of the four taps at 1/64 pixel phases, in 2^14 fixed point.
constexpr int kPhases = 64;
struct CubicTable {
    int32_t w[kPhases + 1][4];
};
const CubicTable& cubic_table();

template <class S>
inline uint32_t bicubic(const S& s, double x, double y) {
    const double fx = std::floor(x), fy = std::floor(y);
    const int64_t ix = int64_t(fx), iy = int64_t(fy);
    const CubicTable& t = cubic_table();
    const int32_t* wx = t.w[int(std::lround((x - fx) * kPhases))];
    const int32_t* wy = t.w[int(std::lround((y - fy) * kPhases))];
    int64_t acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4; ++j) {
        int64_t row[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            const uint32_t p = tap(s, ix + i - 1, iy + j - 1);
            for (int c = 0; c < 4; ++c) row[c] += int64_t((p >> (24 - 8 * c)) & 255) * wx[i];
        }
        for (int c = 0; c < 4; ++c) acc[c] += row[c] * wy[j];
    }
    auto channel = [&](int c) { return int32_t((acc[c] + (int64_t(1) << 27)) >> 28); };
    return pack(channel(0), channel(1), channel(2), channel(3));
}

// The taps across a footprint whose side is sqrt(`step2`) source pixels: about one a pixel, at most 8.
inline int taps(double step2) { return int(std::clamp(std::round(std::sqrt(step2)), 1.0, 8.0)); }

// The mean premultiplied pixel of a grid of `nx` x `ny` taps over the parallelogram a destination pixel
// covers in the source: centred at (x, y), its sides (ax, ay) and (bx, by); each tap covered at the edges
// as a single one is.
template <class S, class Sample>
uint32_t footprint(const S& src, double x, double y, double ax, double ay, double bx, double by, int nx, int ny,
                   double scale, const Sample& sample) {
    uint32_t sum[4] = {0, 0, 0, 0};
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const double u = (i + 0.5) / nx - 0.5, v = (j + 0.5) / ny - 0.5;
            const double tx = x + u * ax + v * bx, ty = y + u * ay + v * by;
            const uint32_t cover = coverage(src, tx, ty, scale);
            if (cover == 0) continue;
            const uint32_t p = covered(sample(tx - 0.5, ty - 0.5), cover);
            for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 255;
        }
    const uint32_t n = uint32_t(nx * ny);
    uint32_t p = 0;
    for (int c = 0; c < 4; ++c) p |= ((sum[c] + n / 2) / n) << (8 * c);
    return p;
}

// The premultiplied interpolated pixel at the point (x, y) (pixel centres at + 0.5), covered at the edges.
template <class S>
uint32_t point(const S& src, double x, double y, Interpolation kind, double scale) {
    if (!std::isfinite(x) || !std::isfinite(y) || src.empty()) return 0;
    const uint32_t cover = coverage(src, x, y, scale);
    if (cover == 0) return 0;
    return covered(kind == Interpolation::Bicubic ? bicubic(src, x - 0.5, y - 0.5) : bilinear(src, x - 0.5, y - 0.5), cover);
}

// The mean of point()'s reads over the footprint (ax, ay), (bx, by) centred at (x, y).
template <class S>
uint32_t spread(const S& src, double x, double y, double ax, double ay, double bx, double by, Interpolation kind,
                double scale) {
    if (!std::isfinite(x) || !std::isfinite(y) || src.empty()) return 0;
    const int nx = taps(ax * ax + ay * ay), ny = taps(bx * bx + by * by);
    if (kind == Interpolation::Bicubic)
        return footprint(src, x, y, ax, ay, bx, by, nx, ny, scale, [&](double u, double v) { return bicubic(src, u, v); });
    return footprint(src, x, y, ax, ay, bx, by, nx, ny, scale, [&](double u, double v) { return bilinear(src, u, v); });
}

// Where the samplers write: packed ARGB pixels, or 8-bit planes. A row sampler writes straight words into
// row(y, scratch) (the row itself, or `scratch` of the row's width) and then calls done(y, those words); a
// pixel sampler calls put().
struct ArgbSink {
    Plane d;
    int32_t width() const { return d.width; }
    int32_t height() const { return d.height; }
    bool empty() const { return d.empty(); }
    uint32_t* row(int32_t y, uint32_t*) const { return d.row(y); }
    void done(int32_t, const uint32_t*) const {}
    [[gnu::always_inline]] void put(int32_t x, int32_t y, uint32_t straight) const { d.row(y)[x] = straight; }
};

struct PlanesSink {
    uint8_t *r = nullptr, *g = nullptr, *b = nullptr, *a = nullptr;
    int32_t w = 0, h = 0;
    explicit PlanesSink(DeepImage& img)
        : r(img.plane<uint8_t>(0).px), g(img.plane<uint8_t>(1).px), b(img.plane<uint8_t>(2).px),
          a(img.plane<uint8_t>(img.alpha_plane()).px), w(img.width), h(img.height) {}
    int32_t width() const { return w; }
    int32_t height() const { return h; }
    bool empty() const { return w <= 0 || h <= 0; }
    uint32_t* row(int32_t, uint32_t* scratch) const { return scratch; }
    // The row's words spread into the planes.
    void done(int32_t y, const uint32_t* words) const;
    [[gnu::always_inline]] void put(int32_t x, int32_t y, uint32_t straight) const {
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        a[i] = uint8_t(straight >> 24), r[i] = uint8_t(straight >> 16), g[i] = uint8_t(straight >> 8), b[i] = uint8_t(straight);
    }
};

// ---- Planes at depth: 16-bit or float samples of one to four colours and alpha ----
// The same taps, weights and footprints in floats of the samples' own scale, at the exact positions (the
// 8-bit taps round them to 1/256 of a pixel) and with the edges covered exactly: a premultiplied pixel is
// `N` floats, the colours and then the alpha.

template <int N>
struct Wide {
    float v[N];
};

template <int N>
[[gnu::always_inline]] inline Wide<N> scaled(const Wide<N>& p, float k) {
    Wide<N> o;
    for (int c = 0; c < N; ++c) o.v[c] = p.v[c] * k;
    return o;
}

// a (1 - w) + b w.
template <int N>
[[gnu::always_inline]] inline Wide<N> lerp(const Wide<N>& a, const Wide<N>& b, float w) {
    Wide<N> o;
    for (int c = 0; c < N; ++c) o.v[c] = a.v[c] + (b.v[c] - a.v[c]) * w;
    return o;
}

// The planes of a DeepImage of sample type T and N - 1 colours, read premultiplied: an alpha beyond the
// range (a float's) weighs as its end does.
template <class T, int N>
struct DeepSource {
    static constexpr float kOne = Sample<T>::one;
    const T* p[N] = {};
    int32_t w = 0, h = 0;
    size_t stride = 0;
    explicit DeepSource(const DeepImage& img) : w(img.width), h(img.height), stride(size_t(img.width)) {
        for (int c = 0; c < N; ++c) p[c] = img.plane<T>(c).px;
    }
    int32_t width() const { return w; }
    int32_t height() const { return h; }
    bool empty() const { return w <= 0 || h <= 0; }
    [[gnu::always_inline]] Wide<N> at(size_t i) const {
        Wide<N> o;
        float a = float(p[N - 1][i]);
        if constexpr (std::is_floating_point_v<T>) a = std::clamp(finite(a), 0.0f, kOne);
        const float k = a * (1.0f / kOne);
        for (int c = 0; c < N - 1; ++c) {
            if constexpr (std::is_floating_point_v<T>) o.v[c] = finite(float(p[c][i])) * k;
            else o.v[c] = float(p[c][i]) * k;
        }
        o.v[N - 1] = a;
        return o;
    }
    // The premultiplied pixel at (x, y), the edge pixels repeated beyond the planes.
    [[gnu::always_inline]] Wide<N> tap(int64_t x, int64_t y) const {
        x = std::clamp<int64_t>(x, 0, w - 1), y = std::clamp<int64_t>(y, 0, h - 1);
        return at(size_t(y) * stride + size_t(x));
    }
};

template <class T, int N>
[[gnu::always_inline]] inline Wide<N> bilinear(const DeepSource<T, N>& s, double x, double y) {
    const double fx = std::floor(x), fy = std::floor(y);
    const int64_t ix = int64_t(fx), iy = int64_t(fy);
    const float wx = float(x - fx), wy = float(y - fy);
    if (ix >= 0 && iy >= 0 && ix + 1 < s.w && iy + 1 < s.h) {
        const size_t i = size_t(iy) * s.stride + size_t(ix), j = i + s.stride;
        return lerp(lerp(s.at(i), s.at(i + 1), wx), lerp(s.at(j), s.at(j + 1), wx), wy);
    }
    return lerp(lerp(s.tap(ix, iy), s.tap(ix + 1, iy), wx), lerp(s.tap(ix, iy + 1), s.tap(ix + 1, iy + 1), wx), wy);
}

// The Catmull-Rom weights of the 8-bit taps' table; the colours kept within the alpha and the alpha within
// the range, as pack() keeps them.
template <class T, int N>
inline Wide<N> bicubic(const DeepSource<T, N>& s, double x, double y) {
    const double fx = std::floor(x), fy = std::floor(y);
    const int64_t ix = int64_t(fx), iy = int64_t(fy);
    const CubicTable& t = cubic_table();
    const int32_t* wx = t.w[int(std::lround((x - fx) * kPhases))];
    const int32_t* wy = t.w[int(std::lround((y - fy) * kPhases))];
    Wide<N> acc{};
    for (int j = 0; j < 4; ++j) {
        Wide<N> row{};
        for (int i = 0; i < 4; ++i) {
            const Wide<N> p = s.tap(ix + i - 1, iy + j - 1);
            for (int c = 0; c < N; ++c) row.v[c] += p.v[c] * float(wx[i]);
        }
        for (int c = 0; c < N; ++c) acc.v[c] += row.v[c] * float(wy[j]);
    }
    acc = scaled(acc, 1.0f / (16384.0f * 16384.0f));
    const float a = std::clamp(acc.v[N - 1], 0.0f, Sample<T>::one);
    for (int c = 0; c < N - 1; ++c) acc.v[c] = std::clamp(acc.v[c], 0.0f, a);
    acc.v[N - 1] = a;
    return acc;
}

template <class T, int N>
[[gnu::always_inline]] inline Wide<N> interpolated(const DeepSource<T, N>& s, double x, double y, Interpolation kind) {
    return kind == Interpolation::Bicubic ? bicubic(s, x, y) : bilinear(s, x, y);
}

// How far a destination pixel reaches in the source: the source step of one destination pixel across (`ax`,
// `ay`) and down (`bx`, `by`). Its edges are covered exactly, by the distance from the pixel's centre to the
// nearest side in destination pixels along each axis (the steps' lengths across the source's x and y).
struct Reach {
    double ax = 0, ay = 0, bx = 0, by = 0;
    double across = 0, down = 0;  // source pixels of x and of y a destination pixel spans
    Reach(double ax_, double ay_, double bx_, double by_)
        : ax(ax_), ay(ay_), bx(bx_), by(by_), across(std::hypot(ax_, bx_)), down(std::hypot(ay_, by_)) {}
};

// The part of the destination pixel centred at source point (x, y) the source's rectangle covers: half a
// pixel plus its centre's distance in destination pixels to the nearest side, 0 to 1.
template <class T, int N>
[[gnu::always_inline]] inline double cover_at(const DeepSource<T, N>& s, double x, double y, const Reach& r) {
    const double dx = r.across > 0 ? std::min(x, s.w - x) / r.across : 1.0;
    const double dy = r.down > 0 ? std::min(y, s.h - y) / r.down : 1.0;
    return std::clamp(0.5 + std::min(dx, dy), 0.0, 1.0);
}

// point() over planes at depth: the interpolated pixel at (x, y) times the part of it the planes cover.
template <class T, int N>
inline Wide<N> point(const DeepSource<T, N>& src, double x, double y, Interpolation kind, const Reach& reach) {
    if (!std::isfinite(x) || !std::isfinite(y) || src.empty()) return Wide<N>{};
    const double cover = cover_at(src, x, y, reach);
    if (cover <= 0) return Wide<N>{};
    const Wide<N> p = interpolated(src, x - 0.5, y - 0.5, kind);
    return cover >= 1 ? p : scaled(p, float(cover));
}

// spread() over planes at depth: the mean of point()'s reads over the grid of taps footprint() takes.
template <class T, int N>
inline Wide<N> spread(const DeepSource<T, N>& src, double x, double y, Interpolation kind, const Reach& r) {
    if (!std::isfinite(x) || !std::isfinite(y) || src.empty()) return Wide<N>{};
    const int nx = taps(r.ax * r.ax + r.ay * r.ay), ny = taps(r.bx * r.bx + r.by * r.by);
    Wide<N> sum{};
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const double u = (i + 0.5) / nx - 0.5, v = (j + 0.5) / ny - 0.5;
            const Wide<N> p = point(src, x + u * r.ax + v * r.bx, y + u * r.ay + v * r.by, kind, r);
            for (int c = 0; c < N; ++c) sum.v[c] += p.v[c];
        }
    return scaled(sum, 1.0f / float(nx * ny));
}

// Writes premultiplied pixels into the planes of a DeepImage straight: colour over alpha, rounded to T.
template <class T, int N>
struct DeepSink {
    T* p[N] = {};
    int32_t w = 0, h = 0;
    explicit DeepSink(DeepImage& img) : w(img.width), h(img.height) {
        for (int c = 0; c < N; ++c) p[c] = img.plane<T>(c).px;
    }
    int32_t width() const { return w; }
    int32_t height() const { return h; }
    bool empty() const { return w <= 0 || h <= 0; }
    [[gnu::always_inline]] void put(int32_t x, int32_t y, const Wide<N>& px) const {
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        const float a = px.v[N - 1];
        const float k = a > 0 ? Sample<T>::one / a : 0.0f;
        for (int c = 0; c < N - 1; ++c) p[c][i] = Sample<T>::of(px.v[c] * k);
        p[N - 1][i] = Sample<T>::of(a);
    }
};

// Calls f(T{}, std::integral_constant<int, N>{}) for planes at depth (16-bit or float samples) of one to four
// colours and alpha; false for any other layout.
template <class F>
bool with_deep_layout(const DeepImage& img, F&& f) {
    if (img.bytes == 1 || img.colours < 1 || img.colours > 4) return false;
    with_sample_type(img.bytes, [&](auto t) {
        switch (img.colours) {
        case 1: f(t, std::integral_constant<int, 2>{}); break;
        case 2: f(t, std::integral_constant<int, 3>{}); break;
        case 3: f(t, std::integral_constant<int, 4>{}); break;
        default: f(t, std::integral_constant<int, 5>{}); break;
        }
    });
    return true;
}

}  // namespace imaging::taps
