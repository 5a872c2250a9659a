// The projective map of a rectangle onto a quadrilateral (Heckbert's square-to-quad solution) and the point
// sampler through its inverse: bilinear taps in 8-bit fixed point, bicubic ones from the resampler's
// Catmull-Rom kernel, both on premultiplied colour; rows in bands on a few threads.
#include "quad_sampling.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "resample.h"
#include "parallel.h"
#include "threads.h"

namespace imaging {

bool Homography::apply(double x, double y, double& ox, double& oy) const {
    const double w = m[6] * x + m[7] * y + m[8];
    if (!(w > 1e-12)) return false;
    ox = (m[0] * x + m[1] * y + m[2]) / w;
    oy = (m[3] * x + m[4] * y + m[5]) / w;
    return true;
}

bool Homography::inverse(Homography& out) const {
    const double* a = m;
    const double c0 = a[4] * a[8] - a[5] * a[7], c1 = a[5] * a[6] - a[3] * a[8], c2 = a[3] * a[7] - a[4] * a[6];
    const double det = a[0] * c0 + a[1] * c1 + a[2] * c2;
    if (!std::isfinite(det) || std::fabs(det) < 1e-300) return false;
    const double r = 1.0 / det;
    double* o = out.m;
    o[0] = c0 * r, o[1] = (a[2] * a[7] - a[1] * a[8]) * r, o[2] = (a[1] * a[5] - a[2] * a[4]) * r;
    o[3] = c1 * r, o[4] = (a[0] * a[8] - a[2] * a[6]) * r, o[5] = (a[2] * a[3] - a[0] * a[5]) * r;
    o[6] = c2 * r, o[7] = (a[1] * a[6] - a[0] * a[7]) * r, o[8] = (a[0] * a[4] - a[1] * a[3]) * r;
    if (o[8] < 0)
        for (int k = 0; k < 9; ++k) o[k] = -o[k];  // keep w positive inside the quadrilateral
    return true;
}

void Homography::positive_at(double x, double y) {
    if (m[6] * x + m[7] * y + m[8] < 0)
        for (double& v : m) v = -v;
}

QuadFault check_quad(const Quad& q) {
    for (const Point2& p : q.p)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return QuadFault::NotFinite;
    for (const Point2& p : q.p)
        if (std::fabs(p.x) > kMaxCoordinate || std::fabs(p.y) > kMaxCoordinate) return QuadFault::TooFar;
    double size = 0;
    for (int k = 0; k < 4; ++k) {
        const Point2 &a = q.p[k], &b = q.p[(k + 1) % 4];
        size = std::max(size, std::hypot(b.x - a.x, b.y - a.y));
    }
    if (size <= 0) return QuadFault::Collinear;
    int positive = 0, negative = 0;
    for (int k = 0; k < 4; ++k) {
        const Point2 &a = q.p[k], &b = q.p[(k + 1) % 4], &c = q.p[(k + 2) % 4];
        const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        if (std::fabs(cross) <= 1e-6 * size * size) return QuadFault::Collinear;
        (cross > 0 ? positive : negative) += 1;
    }
    return positive != 0 && negative != 0 ? QuadFault::Folded : QuadFault::None;
}

const char* quad_fault_text(QuadFault f) {
    switch (f) {
    case QuadFault::NotFinite: return "are not finite numbers";
    case QuadFault::TooFar: return "lie more than 1e9 pixels from the origin";
    case QuadFault::Collinear: return "lie on one line";
    case QuadFault::Folded: return "fold over";
    case QuadFault::None: break;
    }
    return "are sound";
}

bool rect_to_quad(double x0, double y0, double x1, double y1, const Quad& q, Homography& out) {
    if (!(x1 > x0) || !(y1 > y0) || check_quad(q) != QuadFault::None) return false;
    const Point2 *p = q.p;
    const double dx1 = p[1].x - p[2].x, dx2 = p[3].x - p[2].x, dx3 = p[0].x - p[1].x + p[2].x - p[3].x;
    const double dy1 = p[1].y - p[2].y, dy2 = p[3].y - p[2].y, dy3 = p[0].y - p[1].y + p[2].y - p[3].y;
    double g = 0, h = 0;
    const double den = dx1 * dy2 - dx2 * dy1;
    if (std::fabs(dx3) > 1e-12 || std::fabs(dy3) > 1e-12) {
        if (den == 0) return false;
        g = (dx3 * dy2 - dx2 * dy3) / den;
        h = (dx1 * dy3 - dx3 * dy1) / den;
    }
    // The unit square onto the quadrilateral, after the rectangle onto the unit square.
    const double a = p[1].x - p[0].x + g * p[1].x, b = p[3].x - p[0].x + h * p[3].x, c = p[0].x;
    const double d = p[1].y - p[0].y + g * p[1].y, e = p[3].y - p[0].y + h * p[3].y, f = p[0].y;
    const double sx = 1.0 / (x1 - x0), sy = 1.0 / (y1 - y0);
    const double u[9] = {sx, 0, -x0 * sx, 0, sy, -y0 * sy, 0, 0, 1};
    const double s[9] = {a, b, c, d, e, f, g, h, 1};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            out.m[r * 3 + k] = s[r * 3] * u[k] + s[r * 3 + 1] * u[3 + k] + s[r * 3 + 2] * u[6 + k];
    return true;
}

Rect bounds_of(const Point2* points, size_t count) {
    if (count == 0) return {};
    double x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
    for (size_t k = 1; k < count; ++k) {
        x0 = std::min(x0, points[k].x), x1 = std::max(x1, points[k].x);
        y0 = std::min(y0, points[k].y), y1 = std::max(y1, points[k].y);
    }
    // A hair inside whole numbers stays on them: corners at 96.0000001 give the pixel edge 96.
    const double lo_x = std::floor(x0 + 1e-6), lo_y = std::floor(y0 + 1e-6);
    const double hi_x = std::ceil(x1 - 1e-6), hi_y = std::ceil(y1 - 1e-6);
    Rect r;
    r.x = int32_t(lo_x), r.y = int32_t(lo_y);
    r.width = int32_t(std::max(0.0, hi_x - lo_x)), r.height = int32_t(std::max(0.0, hi_y - lo_y));
    return r;
}

namespace {

// The premultiplied source pixel at (x, y), the plane's edge pixels repeated beyond it.
inline uint32_t tap(const ConstPlane& s, int64_t x, int64_t y) {
    x = std::clamp<int64_t>(x, 0, s.width - 1), y = std::clamp<int64_t>(y, 0, s.height - 1);
    return premultiply(s.row(int32_t(y))[x]);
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
[[gnu::always_inline]] inline uint32_t bilinear(const ConstPlane& s, double x, double y) {
    // In 1/256 pixels, offset so that truncation floors (the points read lie within a few pixels of the plane).
    constexpr int64_t kOffset = int64_t(1) << 40;
    const int64_t fx = int64_t(x * 256 + 0.5 + double(kOffset)) - kOffset, fy = int64_t(y * 256 + 0.5 + double(kOffset)) - kOffset;
    const int64_t ix = fx >> 8, iy = fy >> 8;
    const uint32_t wx = uint32_t(fx & 255), wy = uint32_t(fy & 255);
    uint32_t p00, p01, p10, p11;
    if (ix >= 0 && iy >= 0 && ix + 1 < s.width && iy + 1 < s.height) {
        const uint32_t* r0 = s.row(int32_t(iy)) + ix;
        const uint32_t* r1 = r0 + s.stride;
        p00 = r0[0], p01 = r0[1], p10 = r1[0], p11 = r1[1];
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
[[gnu::always_inline]] inline uint32_t coverage(const ConstPlane& s, double x, double y, double scale) {
    const double d = std::min(std::min(x, s.width - x), std::min(y, s.height - y));
    const double c = 0.5 + d * scale;
    return c <= 0 ? 0 : c >= 1 ? 256 : uint32_t(c * 256 + 0.5);
}

// The Catmull-Rom weights of the four taps at 1/64 pixel phases, in 2^14 fixed point.
constexpr int kPhases = 64;
struct CubicTable {
    int32_t w[kPhases + 1][4];
};
const CubicTable& cubic_table() {
    static CubicTable table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int p = 0; p <= kPhases; ++p) {
            const double t = double(p) / kPhases;
            double sum = 0, w[4];
            for (int k = 0; k < 4; ++k) sum += w[k] = filter_weight(Resampler::CatmullRom, t - (k - 1));
            int32_t total = 0;
            for (int k = 0; k < 4; ++k) total += table.w[p][k] = int32_t(std::lround(w[k] / sum * 16384));
            table.w[p][1] += 16384 - total;
        }
    });
    return table;
}

inline uint32_t bicubic(const ConstPlane& s, double x, double y) {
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

constexpr double kOneStep = kOneTapStep * kOneTapStep;

// The taps across a footprint whose side is sqrt(`step2`) source pixels: about one a pixel, at most 8.
inline int taps(double step2) { return int(std::clamp(std::round(std::sqrt(step2)), 1.0, 8.0)); }

// The mean premultiplied pixel of a grid of `nx` x `ny` taps over the parallelogram a destination pixel
// covers in the source: centred at (x, y), its sides (ax, ay) and (bx, by); each tap covered at the edges
// as a single one is.
template <class Sample>
uint32_t footprint(const ConstPlane& src, double x, double y, double ax, double ay, double bx, double by, int nx, int ny,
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

}  // namespace

uint32_t sample_point(ConstPlane src, double x, double y, Interpolation kind, double scale) {
    if (!std::isfinite(x) || !std::isfinite(y) || src.empty()) return 0;
    const uint32_t cover = coverage(src, x, y, scale);
    if (cover == 0) return 0;
    return covered(kind == Interpolation::Bicubic ? bicubic(src, x - 0.5, y - 0.5) : bilinear(src, x - 0.5, y - 0.5), cover);
}

uint32_t sample_footprint(ConstPlane src, double x, double y, double ax, double ay, double bx, double by, Interpolation kind,
                          double scale) {
    if (!std::isfinite(x) || !std::isfinite(y) || src.empty()) return 0;
    const int nx = taps(ax * ax + ay * ay), ny = taps(bx * bx + by * by);
    if (kind == Interpolation::Bicubic)
        return footprint(src, x, y, ax, ay, bx, by, nx, ny, scale, [&](double u, double v) { return bicubic(src, u, v); });
    return footprint(src, x, y, ax, ay, bx, by, nx, ny, scale, [&](double u, double v) { return bilinear(src, u, v); });
}

double centre_scale(const Homography& to_source, int32_t dst_x, int32_t dst_y, int32_t width, int32_t height) {
    const double cx = dst_x + width / 2.0, cy = dst_y + height / 2.0;
    double x0, y0, x1, y1, x2, y2;
    if (to_source.apply(cx, cy, x0, y0) && to_source.apply(cx + 1, cy, x1, y1) && to_source.apply(cx, cy + 1, x2, y2)) {
        const double area = std::fabs((x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0));
        if (area > 1e-12 && std::isfinite(area)) return 1 / std::sqrt(area);
    }
    return 1;
}

void sample_projective(ConstPlane src, Plane dst, int32_t dst_x, int32_t dst_y, const Homography& to_source,
                       Interpolation kind) {
    if (dst.empty()) return;
    const double* m = to_source.m;
    const double scale = centre_scale(to_source, dst_x, dst_y, dst.width, dst.height);
    constexpr int32_t kBand = 32;
    const size_t bands = size_t((dst.height + kBand - 1) / kBand);
    // Every core: the rows are independent, and the taps keep them busy.
    const unsigned threads = threads_for(uint64_t(dst.count()) * 16);
    // One loop for each kind, so that the sampler is inlined into it.
    auto rows = [&](auto sample) {
        imaging::parallel_indexes(bands, threads, [&](unsigned, size_t band) {
            const int32_t y_end = std::min<int32_t>(dst.height, int32_t(band + 1) * kBand);
            for (int32_t y = int32_t(band) * kBand; y < y_end; ++y) {
                uint32_t* out = dst.row(y);
                const double cy = double(dst_y) + y + 0.5, cx = double(dst_x) + 0.5;
                double nx = m[0] * cx + m[1] * cy + m[2], ny = m[3] * cx + m[4] * cy + m[5], w = m[6] * cx + m[7] * cy + m[8];
                for (int32_t x = 0; x < dst.width; ++x, nx += m[0], ny += m[3], w += m[6]) {
                    uint32_t p = 0;
                    if (w > 1e-12) {
                        const double inv = 1 / w, sx = nx * inv, sy = ny * inv;
                        // The source step of one destination pixel across and down, here: where it is more
                        // than a source pixel (a perspective's far side), the mean of a grid of taps over
                        // the pixel's footprint, up to 8 each way.
                        const double ax = (m[0] - sx * m[6]) * inv, ay = (m[3] - sy * m[6]) * inv;
                        const double bx = (m[1] - sx * m[7]) * inv, by = (m[4] - sy * m[7]) * inv;
                        const double step_x = ax * ax + ay * ay, step_y = bx * bx + by * by;
                        if (step_x <= kOneStep && step_y <= kOneStep) {
                            if (const uint32_t cover = coverage(src, sx, sy, scale)) p = covered(sample(sx - 0.5, sy - 0.5), cover);
                        } else {
                            p = footprint(src, sx, sy, ax, ay, bx, by, taps(step_x), taps(step_y), scale, sample);
                        }
                    }
                    out[x] = unpremultiply(p);
                }
            }
        });
    };
    if (kind == Interpolation::Bicubic)
        rows([&](double x, double y) __attribute__((always_inline)) { return bicubic(src, x, y); });
    else
        rows([&](double x, double y) __attribute__((always_inline)) { return bilinear(src, x, y); });
}

}  // namespace imaging
