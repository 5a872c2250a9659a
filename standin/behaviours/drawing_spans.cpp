// The drawing surface's common solid cases written straight into its premultiplied pixels (drawing_surface.h):
// filled ellipses whose axes lie along the pixels and straight lines of one colour, aliased (pixel centres
// inside the shape) or anti-aliased (the shape's share of each pixel), as cairo would draw them, at a
// fraction of the cost of its general scan conversion. Loops run over the surface's pixels only, whatever
// the coordinates.
#include "drawing_surface.h"

namespace standin::drawing {

namespace {

// `src` (premultiplied) over `dst` at coverage `cov` of 256.
inline uint32_t over(uint32_t dst, uint32_t src, uint32_t cov) {
    if (cov >= 256 && (src >> 24) == 255) return src;
    uint32_t rb = ((src & 0xFF00FFu) * cov >> 8) & 0xFF00FFu, ag = (((src >> 8) & 0xFF00FFu) * cov >> 8) & 0xFF00FFu;
    uint32_t keep = 256 - (ag >> 16);
    uint32_t drb = ((dst & 0xFF00FFu) * keep >> 8) & 0xFF00FFu, dag = (((dst >> 8) & 0xFF00FFu) * keep >> 8) & 0xFF00FFu;
    return (rb + drb) | (ag + dag) << 8;
}

struct Target {
    Canvas& c;
    uint32_t colour;
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;  // the pixels touched

    void span(int32_t y, int32_t from, int32_t to, uint32_t cov) {  // [from, to) of row y, clipped
        from = std::max(from, 0), to = std::min(to, c.width);
        if (y < 0 || y >= c.height || from >= to || cov == 0) return;
        uint32_t* row = c.px.data() + size_t(y) * c.width;
        for (int32_t x = from; x < to; ++x) row[x] = over(row[x], colour, cov);
        x0 = std::min(x0, from), x1 = std::max(x1, to), y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
    }
    void pixel(int32_t x, int32_t y, double share) { span(y, x, x + 1, uint32_t(std::lround(std::clamp(share, 0.0, 1.0) * 256))); }
    void done() {
        if (x0 < x1) cairo_surface_mark_dirty_rectangle(c.surface, x0, y0, x1 - x0, y1 - y0);
    }
};

double held_row(double v, int32_t size) { return std::clamp(v, -2.0, double(size) + 2); }

}  // namespace

void span_ellipse(Canvas& c, double cx, double cy, double rx, double ry, uint32_t colour, bool antialias) {
    rx = std::fabs(rx), ry = std::fabs(ry);
    if (!(rx > 0) || !(ry > 0)) return;
    cairo_surface_flush(c.surface);
    Target t{c, colour};
    auto half_at = [&](double y) {
        double d = (y - cy) / ry;
        return d > -1 && d < 1 ? rx * std::sqrt(1 - d * d) : -1.0;
    };
    int32_t top = int32_t(std::floor(held_row(cy - ry, c.height))), bottom = int32_t(std::ceil(held_row(cy + ry, c.height)));
    if (!antialias) {
        for (int32_t y = top; y < bottom; ++y) {  // pixels whose centres lie inside
            double half = half_at(y + 0.5);
            if (half < 0) continue;
            double l = std::clamp(cx - half - 0.5, -2.0, c.width + 2.0), r = std::clamp(cx + half - 0.5, -2.0, c.width + 2.0);
            t.span(y, int32_t(std::ceil(l)), int32_t(std::ceil(r)), 256);
        }
        return t.done();
    }
    // Sixteen sub-rows a row, each adding its span's share of every pixel (whole pixels through running sums).
    constexpr int kSub = 16;
    int32_t left = std::max(0, int32_t(std::floor(cx - rx)) - 1), right = std::min(c.width, int32_t(std::ceil(cx + rx)) + 1);
    if (left >= right) return;
    std::vector<double> cover(size_t(right - left) + 1), run(cover.size());
    for (int32_t y = std::max(top, 0); y < std::min(bottom, c.height); ++y) {
        std::fill(cover.begin(), cover.end(), 0.0);
        std::fill(run.begin(), run.end(), 0.0);
        for (int s = 0; s < kSub; ++s) {
            double half = half_at(y + (s + 0.5) / kSub);
            if (half < 0) continue;
            double l = std::clamp(cx - half, double(left), double(right)), r = std::clamp(cx + half, double(left), double(right));
            int32_t li = int32_t(std::floor(l)), ri = int32_t(std::floor(r));
            if (li == ri) {
                if (li < right) cover[size_t(li - left)] += (r - l) / kSub;
                continue;
            }
            cover[size_t(li - left)] += (li + 1 - l) / kSub;
            run[size_t(li + 1 - left)] += 1.0 / kSub, run[size_t(ri - left)] -= 1.0 / kSub;
            if (ri < right) cover[size_t(ri - left)] += (r - ri) / kSub;
        }
        double acc = 0;
        for (int32_t x = left; x < right; ++x) {
            acc += run[size_t(x - left)];
            double share = cover[size_t(x - left)] + acc;
            if (share > 1e-4) t.pixel(x, y, share);
        }
    }
    t.done();
}

void span_line(Canvas& c, Pt a, Pt b, double width, uint32_t colour, bool antialias) {
    double dx = b.x - a.x, dy = b.y - a.y;
    if (dx == 0 && dy == 0) return;  // flat caps: a line of no length draws nothing
    cairo_surface_flush(c.surface);
    const bool steep = std::fabs(dy) > std::fabs(dx);
    // Along the major axis u, across it v: pixel (u, v) lies `step_u` and `step_v` pixels into the surface.
    if (steep) std::swap(a.x, a.y), std::swap(b.x, b.y), std::swap(dx, dy);
    if (a.x > b.x) std::swap(a, b), dx = -dx, dy = -dy;
    const int32_t along = steep ? c.height : c.width, across = steep ? c.width : c.height;
    const size_t step_u = steep ? size_t(c.width) : 1, step_v = steep ? 1 : size_t(c.width);
    const double k = dy / dx, h = width * std::sqrt(1 + k * k) / 2;  // the half thickness across
    const int32_t first = std::max(0, int32_t(std::floor(std::max(a.x, -2.0))));
    const int32_t last = std::min(along, int32_t(std::ceil(std::min(b.x, along + 2.0))));
    uint32_t* px = c.px.data();
    int32_t v_min = INT32_MAX, v_max = INT32_MIN;
    for (int32_t u = first; u < last; ++u) {
        double l = std::max(a.x, double(u)), r = std::min(b.x, u + 1.0);
        if (r <= l) continue;
        uint32_t* column = px + size_t(u) * step_u;
        if (!antialias) {  // pixels whose centres lie inside
            double centre = u + 0.5;
            if (centre < a.x || centre >= b.x) continue;
            double vc = a.y + k * (centre - a.x);
            int32_t v0 = std::max(0, int32_t(std::ceil(std::clamp(vc - h - 0.5, -2.0, across + 2.0))));
            int32_t v1 = std::min(across, int32_t(std::ceil(std::clamp(vc + h - 0.5, -2.0, across + 2.0))));
            for (int32_t v = v0; v < v1; ++v) column[size_t(v) * step_v] = over(column[size_t(v) * step_v], colour, 256);
            if (v0 < v1) v_min = std::min(v_min, v0), v_max = std::max(v_max, v1);
            continue;
        }
        double vc = a.y + k * ((l + r) / 2 - a.x), frac = (r - l) * 256;
        double lo = vc - h, hi = vc + h;
        int32_t v0 = std::max(0, int32_t(std::floor(std::clamp(lo, -2.0, across + 2.0))));
        int32_t v1 = std::min(across, int32_t(std::ceil(std::clamp(hi, -2.0, across + 2.0))));
        for (int32_t v = v0; v < v1; ++v) {
            double share = std::min(hi, v + 1.0) - std::max(lo, double(v));
            uint32_t cov = uint32_t(share * frac + 0.5);
            if (cov == 0) continue;
            uint32_t& p = column[size_t(v) * step_v];
            p = over(p, colour, std::min(cov, 256u));
        }
        if (v0 < v1) v_min = std::min(v_min, v0), v_max = std::max(v_max, v1);
    }
    if (v_min >= v_max || first >= last) return;
    if (steep) cairo_surface_mark_dirty_rectangle(c.surface, v_min, first, v_max - v_min, last - first);
    else cairo_surface_mark_dirty_rectangle(c.surface, first, v_min, last - first, v_max - v_min);
}

}  // namespace standin::drawing
