// The warp styles as this engine models them (each in the rectangle's own frame: X and Y run from -1/2 to
// 1/2 across it, b is the bend as a fraction, W and H the rectangle's sides; a vertical warp swaps the axes
// before and after):
//   arc        the rectangle bent round a circle: its centre line keeps its length and turns through the
//              angle b pi; the rows become concentric arcs
//   arc lower  y += b H/2 (1 - 4X^2) (Y + 1/2): the bottom edge bows out, the top stays
//   arc upper  y -= b H/2 (1 - 4X^2) (1/2 - Y): the top edge bows out, the bottom stays
//   arch       y -= b H/2 (1 - 4X^2): both edges bow the same way
//   bulge      y += b H (1 - 4X^2) Y: the edges bow apart
//   shell lower, shell upper: the arc lower and upper bows turned inward, that edge drawn in by 3/10 b
//   flag       y -= b H/4 sin(2 pi (X + 1/2)); wave: the same with the phase moving a quarter down the height
//   fish       y += b H Y sin(pi (X + 1/2)) (3/2 - (X + 1/2)): a bulge swelling at the head, narrow at the tail
//   rise       y -= b H/2 sin(pi X)
//   fisheye    points inside the ellipse r = |(2X, 2Y)| < 1 move out by the factor 1 + b/2 (1 - r^2)
//   inflate    x *= 1 + b/2 (1 - 4Y^2), y *= 1 + b/2 (1 - 4X^2); squeeze the same with x drawn in
//   twist      points inside the ellipse turn about the centre by b pi/2 (1 - r)^2
//   cylinder   x = sin(pi X |b|) / (2 sin(pi |b| / 2)) W, the rows drawn b H/8 sqrt(1 - 4X^2) down; a cylinder
//              given by its shape (left l, bottom b, right r, top t, depths dt and db, wrap) is its front half
//              seen from the side: the angle a = pi X, x = (l + r)/2 + R sin a with R = (r - l)/2, and each
//              column runs from t + dt R cos a down to b + db R cos a
// and then the distortions, h and v as fractions: y *= 1 + 2 h x / W, x *= 1 + 2 v y / H (about the centre).
// A custom warp is the bicubic Bézier patch of its 16 control points.
#include "warp.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "parallel.h"
#include "quad_sampling_taps.h"

namespace imaging {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The four cubic Bernstein weights at t.
inline void bernstein(double t, double w[4]) {
    const double s = 1 - t;
    w[0] = s * s * s, w[1] = 3 * s * s * t, w[2] = 3 * s * t * t, w[3] = t * t * t;
}

}  // namespace

namespace {
// The descriptor's names, in the enumeration's order.
constexpr std::string_view kStyleNames[] = {"warpNone",     "warpCustom",   "warpArc",        "warpArcLower",
                                            "warpArcUpper", "warpArch",     "warpBulge",      "warpShellLower",
                                            "warpShellUpper", "warpFlag",   "warpWave",       "warpFish",
                                            "warpRise",     "warpFisheye",  "warpInflate",    "warpSqueeze",
                                            "warpTwist",    "warpCylinder"};
}  // namespace

WarpStyle warp_style_named(std::string_view name) {
    for (size_t k = 0; k < std::size(kStyleNames); ++k)
        if (name == kStyleNames[k]) return WarpStyle(k);
    return WarpStyle::None;
}

std::string_view warp_style_name(WarpStyle style) {
    const size_t k = size_t(style);
    return k < std::size(kStyleNames) ? kStyleNames[k] : kStyleNames[0];
}

const char* warp_fault(const WarpSpec& s) {
    // Each value's fault: not a finite number, or beyond 1e9 (where its squares lose every pixel's precision).
    auto fault = [](std::initializer_list<double> values, const char* not_finite, const char* too_large) -> const char* {
        for (double v : values)
            if (!std::isfinite(v)) return not_finite;
        for (double v : values)
            if (std::fabs(v) >= 1e9) return too_large;
        return nullptr;
    };
    if (const char* f = fault({s.bend}, "its bend is not a finite number", "its bend lies beyond 1e9")) return f;
    if (const char* f = fault({s.horizontal_distortion, s.vertical_distortion}, "its distortion is not a finite number",
                              "its distortion lies beyond 1e9"))
        return f;
    if (const char* f = fault({s.left, s.top, s.right, s.bottom}, "its bounds are not finite numbers",
                              "its bounds lie more than 1e9 pixels from the origin"))
        return f;
    if (s.style == WarpStyle::None) return nullptr;
    if (!(s.right > s.left) || !(s.bottom > s.top)) return "its bounds are empty";
    if (s.style == WarpStyle::Custom)
        for (const Point2& p : s.mesh)
            if (const char* f = fault({p.x, p.y}, "its mesh holds a point that is not a finite number",
                                      "its mesh holds a point more than 1e9 pixels from the origin"))
                return f;
    if (s.style == WarpStyle::Cylinder && s.cylinder_shape) {
        for (double v : s.cylinder)
            if (const char* f = fault({v}, "its cylinder's values are not all finite numbers",
                                      "its cylinder's values reach beyond 1e9"))
                return f;
        if (!(s.cylinder[2] > s.cylinder[0]) || !(s.cylinder[1] > s.cylinder[3])) return "its cylinder's sides span no area";
    }
    return nullptr;
}

void flat_mesh(double left, double top, double right, double bottom, Point2 out[16]) {
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) out[j * 4 + i] = {left + (right - left) * i / 3.0, top + (bottom - top) * j / 3.0};
}

WarpMap::WarpMap(const WarpSpec& spec) : spec_(spec) {
    if (warp_fault(spec) != nullptr || spec.style == WarpStyle::None) return;
    if (spec.style == WarpStyle::Custom) {
        Point2 flat[16];
        flat_mesh(spec.left, spec.top, spec.right, spec.bottom, flat);
        for (int k = 0; k < 16; ++k)
            if (std::fabs(flat[k].x - spec.mesh[k].x) > 1e-9 || std::fabs(flat[k].y - spec.mesh[k].y) > 1e-9) identity_ = false;
        return;
    }
    identity_ = spec.bend == 0 && spec.horizontal_distortion == 0 && spec.vertical_distortion == 0 &&
                !(spec.style == WarpStyle::Cylinder && spec.cylinder_shape);
}

// A style's offset of the point (X, Y) of the frame (fractions of the sides about the centre), in pixels
// about the centre, for a frame of sides W across and H along the bend.
static Point2 style_offset(WarpStyle style, double b, double X, double Y, double W, double H) {
    double x = X * W, y = Y * H;
    const double u = X + 0.5, v = Y + 0.5, bow = 1 - 4 * X * X;
    switch (style) {
    case WarpStyle::Arc: {
        // The rectangle turned through |b| pi round a centre beyond the edge the bend bows away from (the
        // bottom for a positive bend), that edge's corners kept: its radius the half width over the sine of
        // half the angle, the rows concentric arcs a flat height apart, the angle linear in x.
        const double theta = std::fabs(b) * kPi, side = b < 0 ? -1 : 1;
        if (theta < 1e-9) break;
        const double half = std::min(theta, kPi) / 2;
        const double inner = W / 2 / std::sin(half), centre = H / 2 + inner * std::cos(half);
        const double r = inner + (0.5 - side * Y) * H, phi = X * 2 * half;
        x = r * std::sin(phi);
        y = side * (centre - r * std::cos(phi));
        break;
    }
    case WarpStyle::ArcLower: y += b * H / 2 * bow * v; break;
    case WarpStyle::ArcUpper: y -= b * H / 2 * bow * (1 - v); break;
    case WarpStyle::Arch: y -= b * H / 2 * bow; break;
    case WarpStyle::Bulge: y += b * H * bow * Y; break;
    case WarpStyle::ShellLower:
        y -= b * H / 2 * bow * v;
        x *= 1 - 0.3 * b * v;
        break;
    case WarpStyle::ShellUpper:
        y += b * H / 2 * bow * (1 - v);
        x *= 1 - 0.3 * b * (1 - v);
        break;
    case WarpStyle::Flag: y -= b * H / 4 * std::sin(2 * kPi * u); break;
    case WarpStyle::Wave: y -= b * H / 4 * std::sin(2 * kPi * (u + 0.25 * v)); break;
    case WarpStyle::Fish: y += b * H * Y * std::sin(kPi * u) * (1.5 - u); break;
    case WarpStyle::Rise: y -= b * H / 2 * std::sin(kPi * X); break;
    case WarpStyle::Fisheye: {
        const double r2 = 4 * X * X + 4 * Y * Y;
        if (r2 < 1) x *= 1 + b / 2 * (1 - r2), y *= 1 + b / 2 * (1 - r2);
        break;
    }
    case WarpStyle::Inflate: {
        const double fx = 1 + b / 2 * (1 - 4 * Y * Y), fy = 1 + b / 2 * bow;
        x *= fx, y *= fy;
        break;
    }
    case WarpStyle::Squeeze: {
        const double fx = 1 - b / 2 * (1 - 4 * Y * Y), fy = 1 + b / 2 * bow;
        x *= fx, y *= fy;
        break;
    }
    case WarpStyle::Twist: {
        const double r = std::sqrt(4 * X * X + 4 * Y * Y);
        if (r < 1) {
            const double a = b * kPi / 2 * (1 - r) * (1 - r), c = std::cos(a), s = std::sin(a);
            const double nx = x * c - y * s, ny = x * s + y * c;
            x = nx, y = ny;
        }
        break;
    }
    case WarpStyle::Cylinder: {
        const double k = std::fabs(b);
        if (k > 1e-9) x = std::sin(kPi * X * k) / (2 * std::sin(kPi * k / 2)) * W;
        y += b * H / 8 * std::sqrt(std::max(0.0, bow));
        break;
    }
    case WarpStyle::None:
    case WarpStyle::Custom: break;
    }
    return {x, y};
}

Point2 WarpMap::styled(double px, double py) const {
    const WarpSpec& s = spec_;
    const double W = s.right - s.left, H = s.bottom - s.top;
    const double cx = (s.left + s.right) / 2, cy = (s.top + s.bottom) / 2;
    const double X = (px - cx) / W, Y = (py - cy) / H;
    const double b = std::clamp(s.bend / 100, -1.0, 1.0);
    Point2 o = s.vertical ? style_offset(s.style, -b, Y, X, H, W) : style_offset(s.style, b, X, Y, W, H);
    if (s.vertical) std::swap(o.x, o.y);
    const double h = std::clamp(s.horizontal_distortion / 100, -1.0, 1.0);
    const double v = std::clamp(s.vertical_distortion / 100, -1.0, 1.0);
    const double ox = o.x, oy = o.y;
    o.y = oy * (1 + 2 * h * ox / W);
    o.x = ox * (1 + 2 * v * oy / H);
    return {cx + o.x, cy + o.y};
}

Point2 WarpMap::cylindrical(double px, double py) const {
    const WarpSpec& s = spec_;
    const double* c = s.cylinder;
    double u = (px - s.left) / (s.right - s.left), v = (py - s.top) / (s.bottom - s.top);
    if (s.vertical) std::swap(u, v);
    const double a = kPi * (u - 0.5), radius = (c[2] - c[0]) / 2, depth = radius * std::cos(a);
    const double top = c[3] + c[4] * depth, bottom = c[1] + c[5] * depth;
    Point2 out{(c[0] + c[2]) / 2 + radius * std::sin(a), top + (bottom - top) * v};
    if (s.vertical) std::swap(out.x, out.y);
    return out;
}

Point2 WarpMap::map(double x, double y) const {
    if (identity_) return {x, y};
    const WarpSpec& s = spec_;
    if (s.style == WarpStyle::Cylinder && s.cylinder_shape) return cylindrical(x, y);
    if (s.style != WarpStyle::Custom) return styled(x, y);
    double wu[4], wv[4];
    bernstein((x - s.left) / (s.right - s.left), wu);
    bernstein((y - s.top) / (s.bottom - s.top), wv);
    Point2 out;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const double w = wu[i] * wv[j];
            out.x += w * s.mesh[j * 4 + i].x, out.y += w * s.mesh[j * 4 + i].y;
        }
    return out;
}

Box WarpMap::extent(double x0, double y0, double x1, double y1) const {
    if (identity_ && spec_.style != WarpStyle::Custom) return {x0, y0, x1, y1};
    Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    auto take = [&](const Point2& p) {
        b.x0 = std::min(b.x0, p.x), b.y0 = std::min(b.y0, p.y), b.x1 = std::max(b.x1, p.x), b.y1 = std::max(b.y1, p.y);
    };
    if (spec_.style == WarpStyle::Custom) {
        if (identity_) {
            Point2 flat[16];
            flat_mesh(spec_.left, spec_.top, spec_.right, spec_.bottom, flat);
            for (const Point2& p : flat) take(p);
        } else {
            for (const Point2& p : spec_.mesh) take(p);
        }
    } else {
        // The styles reach their extremes on the rectangle's edges or near them: a grid of 65 points a
        // side, and 1024 along each edge.
        for (int32_t j = 0; j <= 64; ++j)
            for (int32_t i = 0; i <= 64; ++i) take(map(x0 + (x1 - x0) * i / 64, y0 + (y1 - y0) * j / 64));
        for (int32_t k = 0; k <= 1024; ++k) {
            const double t = k / 1024.0, x = x0 + (x1 - x0) * t, y = y0 + (y1 - y0) * t;
            take(map(x, y0)), take(map(x, y1)), take(map(x0, y)), take(map(x1, y));
        }
    }
    if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1)) return {};
    const double size = std::max(b.x1 - b.x0, b.y1 - b.y0);
    if (!(b.x1 - b.x0 > 1e-9 * size) || !(b.y1 - b.y0 > 1e-9 * size) || !(size > 1e-9)) return {};
    return b;
}

namespace {

// The grid of cells over the source rectangle (a source pixel's margin round it, so that the edges blend
// into transparency): its points in source coordinates and where each lands (not a number where the
// placement sends it to infinity: the cells round such a point are not drawn).
struct Grid {
    int32_t nx = 1, ny = 1;
    std::vector<Point2> from, to;
    bool ok = false;  // some point lands
};

Grid make_grid(const WarpedSource& s, const WarpMap& warp, const Homography& place, int32_t nx, int32_t ny) {
    Grid g;
    g.nx = nx, g.ny = ny;
    const double mx = s.src.width > 0 ? (s.x1 - s.x0) / s.src.width : 0, my = s.src.height > 0 ? (s.y1 - s.y0) / s.src.height : 0;
    const double x0 = s.x0 - mx, y0 = s.y0 - my, x1 = s.x1 + mx, y1 = s.y1 + my;
    g.from.resize(size_t(nx + 1) * size_t(ny + 1)), g.to.resize(g.from.size());
    for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i) {
            const size_t k = size_t(j) * size_t(nx + 1) + size_t(i);
            const Point2 p{x0 + (x1 - x0) * i / nx, y0 + (y1 - y0) * j / ny};
            const Point2 w = warp.map(p.x, p.y);
            g.from[k] = p;
            if (!place.apply(w.x, w.y, g.to[k].x, g.to[k].y) || !std::isfinite(g.to[k].x) || !std::isfinite(g.to[k].y) ||
                std::fabs(g.to[k].x) > 1e8 || std::fabs(g.to[k].y) > 1e8)
                g.to[k] = {NAN, NAN};
            else
                g.ok = true;
        }
    return g;
}

}  // namespace

Rect warped_bounds(const WarpedSource& s, const WarpMap& warp, const Homography& place) {
    std::vector<Point2> points;
    for (int32_t j = 0; j <= 64; ++j)
        for (int32_t i = 0; i <= 64; ++i) {
            const double x = s.x0 + (s.x1 - s.x0) * i / 64, y = s.y0 + (s.y1 - s.y0) * j / 64;
            const Point2 w = warp.map(x, y);
            Point2 d;
            if (place.apply(w.x, w.y, d.x, d.y) && std::isfinite(d.x) && std::isfinite(d.y)) points.push_back(d);
        }
    return bounds_of(points.data(), points.size());
}

namespace {

// Walks the destination pixels (`width` x `height` at (`dst_x`, `dst_y`)) the warped and placed source covers,
// cell by cell as sample_warped() documents it, giving `visit(x, y, tap)` each with the source position it
// reads; on the worker threads, each row of pixels on one of them. false where the warp lands nothing.
template <class Visit>
bool walk_warped(const WarpedSource& s, const WarpMap& warp, const Homography& place, int32_t width, int32_t height,
                 int32_t dst_x, int32_t dst_y, Visit visit) {
    // Cells about four destination pixels a side, at most 256 each way.
    Grid probe = make_grid(s, warp, place, 8, 8);
    if (!probe.ok) return false;
    probe.to.erase(std::remove_if(probe.to.begin(), probe.to.end(), [](const Point2& p) { return std::isnan(p.x); }),
                   probe.to.end());
    const Rect b = bounds_of(probe.to.data(), probe.to.size());
    const int32_t n = std::clamp<int32_t>(int32_t(std::max(b.width, b.height) / 4), 8, 256);
    Grid g = make_grid(s, warp, place, n, n);
    if (!g.ok) return false;
    const double to_px = s.src.width / (s.x1 - s.x0), to_py = s.src.height / (s.y1 - s.y0);
    // Destination pixels a source pixel, over the whole (for the edges' coverage).
    std::vector<Point2> landed;
    landed.reserve(g.to.size());
    for (const Point2& p : g.to)
        if (!std::isnan(p.x)) landed.push_back(p);
    const Rect out = bounds_of(landed.data(), landed.size());
    const double scale = std::sqrt(std::max(1.0, double(out.width) * out.height) / (double(s.src.width) * s.src.height));
    const unsigned threads = imaging::work_threads(uint64_t(width) * uint64_t(height) * 16);
    const size_t bands = std::max<size_t>(1, std::min<size_t>(size_t(height), threads * 4));
    imaging::parallel_indexes(bands, threads, [&](unsigned, size_t band) {
        const int32_t band_y0 = int32_t(int64_t(height) * int64_t(band) / int64_t(bands));
        const int32_t band_y1 = int32_t(int64_t(height) * int64_t(band + 1) / int64_t(bands));
        for (int32_t j = 0; j < g.ny; ++j)
            for (int32_t i = 0; i < g.nx; ++i) {
                const size_t k = size_t(j) * size_t(g.nx + 1) + size_t(i);
                const size_t corner[4] = {k, k + 1, k + size_t(g.nx) + 2, k + size_t(g.nx) + 1};
                for (int tri = 0; tri < 2; ++tri) {
                    const size_t v[3] = {corner[0], corner[tri == 0 ? 1 : 2], corner[tri == 0 ? 2 : 3]};
                    const Point2 &d0 = g.to[v[0]], &d1 = g.to[v[1]], &d2 = g.to[v[2]];
                    const double area = (d1.x - d0.x) * (d2.y - d0.y) - (d1.y - d0.y) * (d2.x - d0.x);
                    if (!(std::fabs(area) >= 1e-12)) continue;  // also a point that did not land
                    const double lo_y = std::min({d0.y, d1.y, d2.y}) - dst_y, hi_y = std::max({d0.y, d1.y, d2.y}) - dst_y;
                    const int32_t y0 = std::max<int32_t>(band_y0, int32_t(std::ceil(lo_y - 0.5)));
                    const int32_t y1 = std::min<int32_t>(band_y1 - 1, int32_t(std::floor(hi_y - 0.5)));
                    if (y0 > y1) continue;
                    const double lo_x = std::min({d0.x, d1.x, d2.x}) - dst_x, hi_x = std::max({d0.x, d1.x, d2.x}) - dst_x;
                    const int32_t x0 = std::max<int32_t>(0, int32_t(std::ceil(lo_x - 0.5)));
                    const int32_t x1 = std::min<int32_t>(width - 1, int32_t(std::floor(hi_x - 0.5)));
                    if (x0 > x1) continue;
                    const Point2 &s0 = g.from[v[0]], &s1 = g.from[v[1]], &s2 = g.from[v[2]];
                    const double inv = 1.0 / area;
                    // The source step of one destination pixel across and down (the triangle's affine map).
                    const double l1x = (d2.y - d0.y) * inv, l1y = -(d2.x - d0.x) * inv;
                    const double l2x = -(d1.y - d0.y) * inv, l2y = (d1.x - d0.x) * inv;
                    WarpTap tap;
                    tap.scale = scale;
                    tap.ax = ((s1.x - s0.x) * l1x + (s2.x - s0.x) * l2x) * to_px;
                    tap.ay = ((s1.y - s0.y) * l1x + (s2.y - s0.y) * l2x) * to_py;
                    tap.bx = ((s1.x - s0.x) * l1y + (s2.x - s0.x) * l2y) * to_px;
                    tap.by = ((s1.y - s0.y) * l1y + (s2.y - s0.y) * l2y) * to_py;
                    const double most = kOneTapStep * kOneTapStep;
                    tap.one_tap = tap.ax * tap.ax + tap.ay * tap.ay <= most && tap.bx * tap.bx + tap.by * tap.by <= most;
                    for (int32_t y = y0; y <= y1; ++y) {
                        const double py = dst_y + y + 0.5;
                        for (int32_t x = x0; x <= x1; ++x) {
                            const double px = dst_x + x + 0.5;
                            const double l1 = ((px - d0.x) * (d2.y - d0.y) - (py - d0.y) * (d2.x - d0.x)) * inv;
                            const double l2 = ((d1.x - d0.x) * (py - d0.y) - (d1.y - d0.y) * (px - d0.x)) * inv;
                            const double l0 = 1 - l1 - l2;
                            if (l0 < -1e-9 || l1 < -1e-9 || l2 < -1e-9) continue;
                            tap.x = (l0 * s0.x + l1 * s1.x + l2 * s2.x - s.x0) * to_px;
                            tap.y = (l0 * s0.y + l1 * s1.y + l2 * s2.y - s.y0) * to_py;
                            visit(x, y, tap);
                        }
                    }
                }
            }
    });
    return true;
}

}  // namespace

void sample_warped(const WarpedSource& s, const WarpMap& warp, const Homography& place, Plane dst, int32_t dst_x,
                   int32_t dst_y, Interpolation kind) {
    if (dst.empty() || s.src.empty()) return;
    const taps::ArgbSource src{s.src};
    // Where the warp packs more than kOneTapStep source pixels into one destination pixel, that pixel reads
    // the mean over its footprint.
    walk_warped(s, warp, place, dst.width, dst.height, dst_x, dst_y, [&](int32_t x, int32_t y, const WarpTap& t) {
        dst.row(y)[x] = unpremultiply(t.one_tap ? taps::point(src, t.x, t.y, kind, t.scale)
                                                : taps::spread(src, t.x, t.y, t.ax, t.ay, t.bx, t.by, kind, t.scale));
    });
}

void sample_warped(const DeepImage& planes, const Box& frame, const WarpMap& warp, const Homography& place, DeepImage& dst,
                   int32_t dst_x, int32_t dst_y, Interpolation kind) {
    if (dst.empty() || planes.empty()) return;
    const WarpedSource s{ConstPlane{nullptr, planes.width, planes.height, planes.width}, frame.x0, frame.y0, frame.x1, frame.y1};
    if (taps::with_deep_layout(planes, [&](auto t, auto n) {
            using T = decltype(t);
            constexpr int N = decltype(n)::value;
            const taps::DeepSource<T, N> src(planes);
            const taps::DeepSink<T, N> out(dst);
            walk_warped(s, warp, place, dst.width, dst.height, dst_x, dst_y, [&](int32_t x, int32_t y, const WarpTap& t) {
                const taps::Reach reach(t.ax, t.ay, t.bx, t.by);
                out.put(x, y, t.one_tap ? taps::point(src, t.x, t.y, kind, reach) : taps::spread(src, t.x, t.y, kind, reach));
            });
        }))
        return;
    const taps::PlanesSource src(planes);
    const taps::PlanesSink out(dst);
    walk_warped(s, warp, place, dst.width, dst.height, dst_x, dst_y, [&](int32_t x, int32_t y, const WarpTap& t) {
        out.put(x, y, unpremultiply(t.one_tap ? taps::point(src, t.x, t.y, kind, t.scale)
                                              : taps::spread(src, t.x, t.y, t.ax, t.ay, t.bx, t.by, kind, t.scale)));
    });
}

void map_warped(const WarpedSource& s, const WarpMap& warp, const Homography& place, int32_t width, int32_t height,
                int32_t dst_x, int32_t dst_y, const std::function<void(int32_t x, int32_t y, const WarpTap& tap)>& visit) {
    if (width <= 0 || height <= 0 || s.src.empty()) return;
    walk_warped(s, warp, place, width, height, dst_x, dst_y, visit);
}

}  // namespace imaging
