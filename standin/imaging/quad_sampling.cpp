// The projective map of a rectangle onto a quadrilateral (Heckbert's square-to-quad solution) and the point
// sampler through its inverse (quad_sampling_taps.h: bilinear taps in 8-bit fixed point, bicubic ones from the
// resampler's Catmull-Rom kernel, both on premultiplied colour), over ARGB pixels or 8-bit planes; rows in
// bands on a few threads.
#include "quad_sampling.h"
#include "quad_sampling_taps.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "kernels.h"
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

namespace taps {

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

void PlanesSink::done(int32_t y, const uint32_t* words) const {
    const size_t at = size_t(y) * size_t(w);
    kernels::deinterleave_row(words, r + at, g + at, b + at, a + at, size_t(w));
}

}  // namespace taps

namespace {
constexpr double kOneStep = kOneTapStep * kOneTapStep;
}  // namespace

uint32_t sample_point(ConstPlane src, double x, double y, Interpolation kind, double scale) {
    return taps::point(taps::ArgbSource{src}, x, y, kind, scale);
}

uint32_t sample_footprint(ConstPlane src, double x, double y, double ax, double ay, double bx, double by, Interpolation kind,
                          double scale) {
    return taps::spread(taps::ArgbSource{src}, x, y, ax, ay, bx, by, kind, scale);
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

namespace {

// The destination rows of one band (a thread's unit of work), and the columns of a tile of it that reads
// 8-bit planes through a Window.
constexpr int32_t kBand = 32, kTile = 256;
// The most source pixels a tile's window gathers: beyond that (a steep turn, a perspective's far side)
// the tile reads the planes at each tap instead.
constexpr int64_t kWindowPixels = int64_t(kBand) * kTile * 4;

// The source rectangle [x0, x1] x [y0, y1] the destination pixels [tx0, tx1) x [ty0, ty1) read through `m`,
// with a margin for the taps round each point and a footprint's spread (a projective map takes a rectangle
// in front of its horizon to a convex quadrilateral: its corners bound it), clamped to the source's `w` x
// `h`; false where a corner lies behind the horizon.
bool window_of(const double* m, int32_t dst_x, int32_t dst_y, int32_t tx0, int32_t tx1, int32_t ty0, int32_t ty1, int32_t w,
               int32_t h, int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) {
    double lo_x = HUGE_VAL, hi_x = -HUGE_VAL, lo_y = HUGE_VAL, hi_y = -HUGE_VAL, reach_x = 0, reach_y = 0;
    for (const double cy : {double(dst_y) + ty0 + 0.5, double(dst_y) + ty1 - 0.5})
        for (const double cx : {double(dst_x) + tx0 + 0.5, double(dst_x) + tx1 - 0.5}) {
            const double q = m[6] * cx + m[7] * cy + m[8];
            if (!(q > 1e-12)) return false;
            const double sx = (m[0] * cx + m[1] * cy + m[2]) / q, sy = (m[3] * cx + m[4] * cy + m[5]) / q;
            const double ax = (m[0] - sx * m[6]) / q, ay = (m[3] - sy * m[6]) / q;
            const double bx = (m[1] - sx * m[7]) / q, by = (m[4] - sy * m[7]) / q;
            lo_x = std::min(lo_x, sx), hi_x = std::max(hi_x, sx), lo_y = std::min(lo_y, sy), hi_y = std::max(hi_y, sy);
            reach_x = std::max(reach_x, std::fabs(ax) + std::fabs(bx)), reach_y = std::max(reach_y, std::fabs(ay) + std::fabs(by));
        }
    if (!std::isfinite(lo_x + hi_x + lo_y + hi_y + reach_x + reach_y)) return false;
    const double mx = reach_x / 2 + 3, my = reach_y / 2 + 3;
    x0 = int64_t(std::clamp(std::floor(lo_x - mx), 0.0, double(w - 1)));
    x1 = int64_t(std::clamp(std::ceil(hi_x + mx), 0.0, double(w - 1)));
    y0 = int64_t(std::clamp(std::floor(lo_y - my), 0.0, double(h - 1)));
    y1 = int64_t(std::clamp(std::ceil(hi_y + my), 0.0, double(h - 1)));
    return true;
}

// sample_projective over any source and destination (quad_sampling_taps.h). A source of planes is read a
// tile at a time through a Window where the tile's source rectangle is small enough.
template <class Source, class Sink>
void projective(const Source& src, const Sink& dst, int32_t dst_x, int32_t dst_y, const Homography& to_source,
                Interpolation kind) {
    using namespace taps;
    if (dst.empty()) return;
    const double* m = to_source.m;
    const double scale = centre_scale(to_source, dst_x, dst_y, dst.width(), dst.height());
    const size_t bands = size_t((dst.height() + kBand - 1) / kBand);
    // Every core: the rows are independent, and the taps keep them busy.
    const unsigned threads = threads_for(uint64_t(dst.width()) * uint64_t(dst.height()) * 16);
    constexpr bool planes = std::is_same_v<Source, PlanesSource>;
    // Each thread's window (over planes) and its band's words (for a sink of planes).
    std::vector<std::unique_ptr<uint32_t[]>> windows(planes ? threads : 0), words(std::is_same_v<Sink, PlanesSink> ? threads : 0);
    // Where row y's pixels from x on read: the map's numerators and denominator, stepped along the row.
    struct At {
        double nx, ny, w;
    };
    // Pixels [xa, xb) of row y from `from`, into `out`, `at` stepped past them.
    auto pixels = [&](const auto& from, int32_t y, int32_t xa, int32_t xb, At& at, uint32_t* out, auto sample) {
        (void)y;
        double nx = at.nx, ny = at.ny, w = at.w;
        for (int32_t x = xa; x < xb; ++x, nx += m[0], ny += m[3], w += m[6]) {
            uint32_t p = 0;
            if (w > 1e-12) {
                const double inv = 1 / w, sx = nx * inv, sy = ny * inv;
                // The source step of one destination pixel across and down, here: where it is more than a
                // source pixel (a perspective's far side), the mean of a grid of taps over the pixel's
                // footprint, up to 8 each way.
                const double ax = (m[0] - sx * m[6]) * inv, ay = (m[3] - sy * m[6]) * inv;
                const double bx = (m[1] - sx * m[7]) * inv, by = (m[4] - sy * m[7]) * inv;
                const double step_x = ax * ax + ay * ay, step_y = bx * bx + by * by;
                if (step_x <= kOneStep && step_y <= kOneStep) {
                    if (const uint32_t cover = coverage(from, sx, sy, scale)) p = covered(sample(from, sx - 0.5, sy - 0.5), cover);
                } else {
                    p = footprint(from, sx, sy, ax, ay, bx, by, taps::taps(step_x), taps::taps(step_y), scale,
                                  [&](double u, double v) __attribute__((always_inline)) { return sample(from, u, v); });
                }
            }
            out[x] = unpremultiply(p);
        }
        at = {nx, ny, w};
    };
    // One loop for each kind, so that the sampler is inlined into it.
    auto run = [&](auto sample) {
        imaging::parallel_indexes(bands, threads, [&](unsigned thread, size_t band) {
            const int32_t y0 = int32_t(band) * kBand, y1 = std::min<int32_t>(dst.height(), y0 + kBand);
            uint32_t* band_words = nullptr;
            if constexpr (std::is_same_v<Sink, PlanesSink>) {
                if (words[thread] == nullptr) words[thread].reset(new uint32_t[size_t(kBand) * size_t(dst.width())]);
                band_words = words[thread].get();
            }
            At at[kBand];
            for (int32_t y = y0; y < y1; ++y) {
                const double cy = double(dst_y) + y + 0.5, cx = double(dst_x) + 0.5;
                at[y - y0] = {m[0] * cx + m[1] * cy + m[2], m[3] * cx + m[4] * cy + m[5], m[6] * cx + m[7] * cy + m[8]};
            }
            auto out_row = [&](int32_t y) { return dst.row(y, band_words != nullptr ? band_words + size_t(y - y0) * size_t(dst.width()) : nullptr); };
            if constexpr (planes) {
                if (windows[thread] == nullptr) windows[thread].reset(new uint32_t[size_t(kWindowPixels)]);  // gathered before read
                for (int32_t tx0 = 0; tx0 < dst.width(); tx0 += kTile) {
                    const int32_t tx1 = std::min(dst.width(), tx0 + kTile);
                    At from_here[kBand];
                    std::copy(at, at + (y1 - y0), from_here);
                    int64_t x0 = 0, wy0 = 0, x1 = 0, wy1 = 0;
                    if (window_of(m, dst_x, dst_y, tx0, tx1, y0, y1, src.width(), src.height(), x0, wy0, x1, wy1) &&
                        (x1 - x0 + 1) * (wy1 - wy0 + 1) <= kWindowPixels) {
                        // The tile's source rectangle interleaved and premultiplied once, then read as words.
                        const size_t cols = size_t(x1 - x0 + 1);
                        uint32_t* held = windows[thread].get();
                        for (int64_t sy = wy0; sy <= wy1; ++sy) {
                            const size_t i = size_t(sy) * src.stride + size_t(x0);
                            kernels::interleave_premultiplied_row(src.r + i, src.g + i, src.b + i, src.a + i,
                                                                  held + size_t(sy - wy0) * cols, cols);
                        }
                        const Window window{held, x0, wy0, x1, wy1, cols, src.width(), src.height()};
                        for (int32_t y = y0; y < y1; ++y) pixels(window, y, tx0, tx1, at[y - y0], out_row(y), sample);
                        if (!window.missed) continue;
                        std::copy(from_here, from_here + (y1 - y0), at);
                    }
                    for (int32_t y = y0; y < y1; ++y) pixels(src, y, tx0, tx1, at[y - y0], out_row(y), sample);
                }
            } else {
                for (int32_t y = y0; y < y1; ++y) pixels(src, y, 0, dst.width(), at[y - y0], out_row(y), sample);
            }
            for (int32_t y = y0; y < y1; ++y) dst.done(y, out_row(y));
        });
    };
    if (kind == Interpolation::Bicubic)
        run([](const auto& from, double x, double y) __attribute__((always_inline)) { return bicubic(from, x, y); });
    else
        run([](const auto& from, double x, double y) __attribute__((always_inline)) { return bilinear(from, x, y); });
}

// sample_projective over planes at depth: the same positions and footprints, each pixel in floats, its edges
// covered exactly (taps::Reach).
template <class T, int N>
void projective_deep(const DeepImage& planes, DeepImage& out, int32_t dst_x, int32_t dst_y, const Homography& to_source,
                     Interpolation kind) {
    using namespace taps;
    const DeepSource<T, N> src(planes);
    const DeepSink<T, N> dst(out);
    if (dst.empty()) return;
    const double* m = to_source.m;
    const size_t bands = size_t((dst.height() + kBand - 1) / kBand);
    const unsigned threads = threads_for(uint64_t(dst.width()) * uint64_t(dst.height()) * 16);
    imaging::parallel_indexes(bands, threads, [&](unsigned, size_t band) {
        const int32_t y0 = int32_t(band) * kBand, y1 = std::min<int32_t>(dst.height(), y0 + kBand);
        for (int32_t y = y0; y < y1; ++y) {
            const double cy = double(dst_y) + y + 0.5, cx = double(dst_x) + 0.5;
            double nx = m[0] * cx + m[1] * cy + m[2], ny = m[3] * cx + m[4] * cy + m[5], w = m[6] * cx + m[7] * cy + m[8];
            for (int32_t x = 0; x < dst.width(); ++x, nx += m[0], ny += m[3], w += m[6]) {
                Wide<N> p{};
                if (w > 1e-12) {
                    const double inv = 1 / w, sx = nx * inv, sy = ny * inv;
                    const double ax = (m[0] - sx * m[6]) * inv, ay = (m[3] - sy * m[6]) * inv;
                    const double bx = (m[1] - sx * m[7]) * inv, by = (m[4] - sy * m[7]) * inv;
                    const Reach reach(ax, ay, bx, by);
                    p = ax * ax + ay * ay <= kOneStep && bx * bx + by * by <= kOneStep ? taps::point(src, sx, sy, kind, reach)
                                                                                      : taps::spread(src, sx, sy, kind, reach);
                }
                dst.put(x, y, p);
            }
        }
    });
}

}  // namespace

void sample_projective(ConstPlane src, Plane dst, int32_t dst_x, int32_t dst_y, const Homography& to_source,
                       Interpolation kind) {
    projective(taps::ArgbSource{src}, taps::ArgbSink{dst}, dst_x, dst_y, to_source, kind);
}

void sample_projective(const DeepImage& src, DeepImage& dst, int32_t dst_x, int32_t dst_y, const Homography& to_source,
                       Interpolation kind) {
    if (taps::with_deep_layout(src, [&](auto t, auto n) {
            projective_deep<decltype(t), decltype(n)::value>(src, dst, dst_x, dst_y, to_source, kind);
        }))
        return;
    projective(taps::PlanesSource(src), taps::PlanesSink(dst), dst_x, dst_y, to_source, kind);
}

}  // namespace imaging
