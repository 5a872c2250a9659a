// The drawing surface's common solid cases written straight into its premultiplied pixels (drawing_surface.h):
// filled ellipses whose axes lie along the pixels and straight lines of one colour, aliased (pixel centres
// inside the shape) or anti-aliased (the shape's share of each pixel), as cairo would draw them, at a
// fraction of the cost of its general scan conversion. Loops run over the surface's pixels only, whatever
// the coordinates.
#include "drawing/drawing_surface.h"

#include "standin/imaging/line_columns.h"
#include "standin/imaging/thread_scratch.h"

namespace standin::drawing {

namespace {

using imaging::lines::blended;
using imaging::lines::kLanes;
using imaging::lines::packed;
using imaging::lines::spread;

// `src` (premultiplied) over `dst` at coverage `cov` of 256. Each channel of the sum stays within 255.
inline uint32_t over(uint32_t dst, uint32_t src, uint32_t cov) {
    if (cov >= 256 && (src >> 24) == 255) return src;
    const uint64_t s = (spread(src) * cov >> 8) & kLanes;
    return packed(s + ((spread(dst) * (256 - (s >> 48)) >> 8) & kLanes));
}

}  // namespace

const Canvas::Blend* Canvas::blends(uint32_t colour) {
    if (blends_.empty() || colour != blend_colour_) {
        blends_.resize(257);
        for (uint32_t cov = 0; cov <= 256; ++cov) {
            const uint64_t add = (spread(colour) * cov >> 8) & kLanes;
            blends_[cov] = {add, 256 - (add >> 48)};
        }
        blend_colour_ = colour;
        keeps_known_ = false;
    }
    return blends_.data();
}

bool Canvas::blend_keeps(uint32_t straight) {
    if (!keeps_known_ || straight != keeps_straight_) {
        keeps_ = imaging::lines::keeps_own(blends_.data(), straight);
        keeps_straight_ = straight, keeps_known_ = true;
    }
    return keeps_;
}

namespace {

// What a solid colour paints at a coverage of n/256: over the premultiplied pixel, or where it mixes on a soft
// canvas (Canvas::soft) and the pixel is not opaque, by the coverage mix with the straight pixel beneath.
struct Paint {
    Canvas& c;
    uint32_t colour, straight;  // premultiplied and straight
    bool mixing;
    DeepCover* deep = nullptr;  // the coverage mixed into planes instead
    // Whether pixel `p` at coverage `cov` mixes: not where it, or what is drawn over it, is opaque.
    bool mixes(uint32_t p, uint32_t cov) const { return mixing && imaging::mixing::mixes_over(p, colour >> 24, cov); }
    void at(int32_t x, int32_t y, uint32_t& p, uint32_t cov) const {
        if (deep != nullptr) return deep->cover(x, y, cov);
        // the coverage the colour is drawn at on a clear pixel, its alpha there as over() makes it
        if (mixes(p, cov)) c.mix_cover(x, y, straight, colour >> 24, cov);
        else p = over(p, colour, cov);
    }
};

struct Target {
    Canvas& c;
    Paint paint;
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;  // the pixels touched

    void span(int32_t y, int32_t from, int32_t to, uint32_t cov) {  // [from, to) of row y, clipped
        from = std::max(from, 0), to = std::min(to, c.width);
        if (y < 0 || y >= c.height || from >= to || cov == 0) return;
        uint32_t* row = c.px.data() + size_t(y) * size_t(c.stride);
        for (int32_t x = from; x < to; ++x) paint.at(x, y, row[x], cov);
        x0 = std::min(x0, from), x1 = std::max(x1, to), y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
    }
    void pixel(int32_t x, int32_t y, double share) { span(y, x, x + 1, uint32_t(std::lround(std::clamp(share, 0.0, 1.0) * 256))); }
    void done() {
        if (x0 >= x1) return;
        cairo_surface_mark_dirty_rectangle(c.surface, x0, y0, x1 - x0, y1 - y0);
        c.touch(x0, y0, x1, y1);
    }
};

double held_row(double v, int32_t size) { return std::clamp(v, -2.0, double(size) + 2); }

// The rectangle a line of flat ends covers, in its own (u, v) pixels: from `a` to `b` (a.x < b.x) and `hw`
// either side. It answers the rows a column's centre line crosses it over, and a pixel's exact share of it.
struct Quad {
    Pt a, t, n;  // the start, the unit direction along and across
    double length, hw;
    // Narrows [lo, hi] to the v the rectangle covers on the column line u.
    void rows_at(double u, double& lo, double& hi) const {
        // along: 0 <= (u - a.x) t.x + (v - a.y) t.y <= length; across: |(u - a.x) n.x + (v - a.y) n.y| <= hw
        auto narrow = [&](double du_coef, double dv_coef, double from, double to) {
            const double base = (u - a.x) * du_coef - a.y * dv_coef;  // the value is base + v dv_coef
            if (dv_coef == 0) {
                if (base < from || base > to) lo = hi;
                return;
            }
            double p = (from - base) / dv_coef, q = (to - base) / dv_coef;
            if (p > q) std::swap(p, q);
            lo = std::max(lo, p), hi = std::min(hi, q);
        };
        narrow(t.x, t.y, 0, length);
        narrow(n.x, n.y, -hw, hw);
        if (hi < lo) hi = lo;
    }
    // The area of pixel (u, v) inside the rectangle: the pixel's square clipped by its four sides.
    double area_in(int32_t u, int32_t v) const {
        // A pixel wholly outside one side is none of it, one wholly inside all four all of it: most are one
        // or the other, and need no clipping.
        bool inside = true;
        for (int side = 0; side < 2; ++side) {
            const Pt dir = side == 0 ? t : n;
            const double from = side == 0 ? 0 : -hw, to = side == 0 ? length : hw;
            const double d0 = (u - a.x) * dir.x + (v - a.y) * dir.y;
            const double lo = d0 + std::min(0.0, dir.x) + std::min(0.0, dir.y), hi = d0 + std::max(0.0, dir.x) + std::max(0.0, dir.y);
            if (hi <= from || lo >= to) return 0;
            inside = inside && lo >= from && hi <= to;
        }
        if (inside) return 1;
        Pt poly[12] = {{double(u), double(v)}, {u + 1.0, double(v)}, {u + 1.0, v + 1.0}, {double(u), v + 1.0}};
        int count = 4;
        auto clip = [&](Pt dir, double from, double to) {  // keeps from <= (p - a) . dir <= to
            for (int side = 0; side < 2 && count > 0; ++side) {
                Pt out[12];
                int m = 0;
                auto value = [&](Pt p) {
                    double d = (p.x - a.x) * dir.x + (p.y - a.y) * dir.y;
                    return side == 0 ? d - from : to - d;
                };
                for (int i = 0; i < count; ++i) {
                    Pt p = poly[i], q = poly[(i + 1) % count];
                    double vp = value(p), vq = value(q);
                    if (vp >= 0) out[m++] = p;
                    if ((vp >= 0) != (vq >= 0)) {
                        double s = vp / (vp - vq);
                        out[m++] = {p.x + (q.x - p.x) * s, p.y + (q.y - p.y) * s};
                    }
                }
                count = m;
                std::copy(out, out + m, poly);
            }
        };
        clip(t, 0, length);
        clip(n, -hw, hw);
        double twice = 0;
        for (int i = 0; i < count; ++i) {
            const Pt p = poly[i], q = poly[(i + 1) % count];
            twice += p.x * q.y - q.x * p.y;
        }
        return std::fabs(twice) / 2;
    }
};
Quad line_band(Pt a, Pt b, double width) {
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    const Pt t{(b.x - a.x) / len, (b.y - a.y) / len};
    return {a, t, {-t.y, t.x}, len, width / 2};
}

}  // namespace

void span_ellipse(Canvas& c, double cx, double cy, double rx, double ry, uint32_t colour, uint32_t straight, bool mixes,
                  bool antialias, DeepCover* deep) {
    rx = std::fabs(rx), ry = std::fabs(ry);
    if (!(rx > 0) || !(ry > 0) || !std::isfinite(cx + cy + rx + ry)) return;  // a transform made them no numbers
    cairo_surface_flush(c.surface);
    Target t{c, {c, colour, straight, mixes && c.soft && deep == nullptr, deep}};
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
    // Sixteen sub-rows a row, each adding its span's share of every pixel in 1/256ths (whole pixels through
    // running sums), so that a pixel's coverage is their sum over 16; painted through the colour's blends.
    constexpr int kSub = 16;
    const int32_t left = int32_t(std::clamp(std::floor(cx - rx) - 1, 0.0, double(c.width)));
    const int32_t right = int32_t(std::clamp(std::ceil(cx + rx) + 1, 0.0, double(c.width)));
    if (left >= right) return;
    const size_t n = size_t(right - left) + 1;
    // kept between calls: no allocation a shape
    static imaging::ThreadScratch<std::vector<int32_t>> cover_kept_held, run_kept_held;
    std::vector<int32_t>& cover_kept = cover_kept_held.get();
    std::vector<int32_t>& run_kept = run_kept_held.get();
    if (cover_kept.size() < n) cover_kept.resize(n), run_kept.resize(n);
    // the thread's own arrays, looked up once: the loops below call out where a pixel mixes
    int32_t* const cover = cover_kept.data();
    int32_t* const run = run_kept.data();
    const Canvas::Blend* blend = c.blends(colour);
    const int32_t y0 = std::max(top, 0), y1 = std::min(bottom, c.height);
    int32_t painted_top = INT32_MAX, painted_bottom = INT32_MIN;
    for (int32_t y = y0; y < y1; ++y) {
        std::fill_n(cover, n, 0);
        std::fill_n(run, n, 0);
        bool any = false;
        for (int s = 0; s < kSub; ++s) {
            double half = half_at(y + (s + 0.5) / kSub);
            if (half < 0) continue;
            any = true;
            double l = std::clamp(cx - half, double(left), double(right)), r = std::clamp(cx + half, double(left), double(right));
            int32_t li = int32_t(l), ri = int32_t(r);  // floors: both lie at or above 0
            if (li == ri) {
                if (li < right) cover[size_t(li - left)] += int32_t((r - l) * 256 + 0.5);
                continue;
            }
            cover[size_t(li - left)] += int32_t((li + 1 - l) * 256 + 0.5);
            run[size_t(li + 1 - left)] += 256, run[size_t(ri - left)] -= 256;
            if (ri < right) cover[size_t(ri - left)] += int32_t((r - ri) * 256 + 0.5);
        }
        if (!any) continue;
        painted_top = std::min(painted_top, y), painted_bottom = y + 1;
        uint32_t* row = c.px.data() + size_t(y) * size_t(c.stride);
        int32_t acc = 0;
        if (deep != nullptr) {  // on planes: the pixels covered whole given a run at a time
            int32_t whole_from = -1;
            for (int32_t x = left; x < right; ++x) {
                acc += run[size_t(x - left)];
                const uint32_t cov = uint32_t(std::min(cover[size_t(x - left)] + acc + kSub / 2, 256 * kSub)) / kSub;
                if (cov == 256) {
                    if (whole_from < 0) whole_from = x;
                    continue;
                }
                if (whole_from >= 0) deep->whole_run(whole_from, x, y), whole_from = -1;
                if (cov != 0) deep->cover(x, y, cov);
            }
            if (whole_from >= 0) deep->whole_run(whole_from, right, y);
            continue;
        }
        for (int32_t x = left; x < right; ++x) {
            acc += run[size_t(x - left)];
            const uint32_t cov = uint32_t(std::min(cover[size_t(x - left)] + acc + kSub / 2, 256 * kSub)) / kSub;
            if (cov == 0) continue;
            if (t.paint.mixes(row[x], cov)) t.paint.at(x, y, row[x], cov);
            else row[x] = blended(row[x], blend[cov]);
        }
    }
    if (painted_top >= painted_bottom) return;
    cairo_surface_mark_dirty_rectangle(c.surface, left, painted_top, right - left, painted_bottom - painted_top);
    c.touch(left, painted_top, right, painted_bottom);
}

void span_line(Canvas& c, Pt a, Pt b, double width, uint32_t colour, uint32_t straight, bool mixes, bool antialias,
               DeepCover* deep) {
    double dx = b.x - a.x, dy = b.y - a.y;
    if (dx == 0 && dy == 0) return;  // flat caps: a line of no length draws nothing
    if (!std::isfinite(dx + dy + width)) return;
    cairo_surface_flush(c.surface);
    const bool steep = std::fabs(dy) > std::fabs(dx);
    // Along the major axis u, across it v: pixel (u, v) lies `step_u` and `step_v` pixels into the surface.
    if (steep) std::swap(a.x, a.y), std::swap(b.x, b.y), std::swap(dx, dy);
    if (a.x > b.x) std::swap(a, b), dx = -dx, dy = -dy;
    const int32_t along = steep ? c.height : c.width, across = steep ? c.width : c.height;
    const size_t step_u = steep ? size_t(c.stride) : 1, step_v = steep ? 1 : size_t(c.stride);
    const double k = dy / dx, h = width * std::sqrt(1 + k * k) / 2;  // the half thickness across
    // The flat ends cut the band square to the line: each end reaches `e` columns either side of its point.
    const double e = width / 2 * std::fabs(k) / std::sqrt(1 + k * k);
    const int32_t first = std::max(0, int32_t(std::floor(std::max(a.x - e, -2.0))));
    const int32_t last = std::min(along, int32_t(std::ceil(std::min(b.x + e, along + 2.0))));
    if (first >= last) return;
    uint32_t* px = c.px.data();
    const Quad band = line_band(a, b, width);
    const Paint paint{c, colour, straight, mixes && c.soft && deep == nullptr, deep};
    // pixel (u, v) at coverage cov, its place on the surface told where the canvas mixes
    auto put_at = [&](uint32_t& p, int32_t u, int32_t v, uint32_t cov) {
        if (paint.mixing || deep != nullptr) paint.at(steep ? v : u, steep ? u : v, p, cov);
        else p = over(p, colour, cov);
    };
    if (!antialias) {
        for (int32_t u = first; u < last; ++u) {  // pixels whose centres lie inside
            double centre = u + 0.5, lo = -2.0, hi = across + 2.0;
            band.rows_at(centre, lo, hi);
            uint32_t* column = px + size_t(u) * step_u;
            int32_t v0 = std::max(0, int32_t(std::ceil(std::clamp(lo - 0.5, -2.0, across + 2.0))));
            int32_t v1 = std::min(across, int32_t(std::ceil(std::clamp(hi - 0.5, -2.0, across + 2.0))));
            for (int32_t v = v0; v < v1; ++v) put_at(column[size_t(v) * step_v], u, v, 256);
        }
    } else {
        // Each column's share of the band [vc - h, vc + h] across it, in 32.32 fixed point (coordinates
        // are held well within 2^23): the whole columns, which neither end cuts, step by the slope; the
        // columns an end cuts take each pixel's exact share of the band.
        constexpr double kOne = 4294967296.0;
        constexpr int64_t kPixel = int64_t(1) << 32;
        const int64_t thick = std::llround(2 * h * kOne);
        auto column = [&](int32_t u, int64_t lo) {
            uint32_t* col = px + size_t(u) * step_u;
            auto put = [&](int32_t v, int64_t share) {
                if (uint32_t(v) >= uint32_t(across)) return;
                uint32_t cov = uint32_t((share + (int64_t(1) << 23)) >> 24);
                if (cov == 0) return;
                put_at(col[size_t(v) * step_v], u, v, std::min(cov, 256u));
            };
            const int64_t hi = lo + thick;
            const int32_t v0 = int32_t(lo >> 32), v1 = int32_t(hi >> 32);  // floors
            if (v0 == v1) return put(v0, hi - lo);
            put(v0, int64_t(v0 + 1) * kPixel - lo);
            for (int32_t v = std::max(v0 + 1, 0), end = std::min(v1, across); v < end; ++v) put_at(col[size_t(v) * step_v], u, v, 256);
            put(v1, hi - int64_t(v1) * kPixel);
        };
        // A thin line's cut columns take each pixel's share across the band at the column's centre (as a whole
        // column's pixels do) times its share along, between the ends: the part of the pixel's extent along the
        // line, |t.x| + |t.y|, that lies inside them, measured at its centre.
        const bool thin = width <= 2;
        const double extent = std::fabs(band.t.x) + std::fabs(band.t.y);
        auto thin_share = [&](int32_t u, int32_t v, double lo) {
            const double across_share = std::min(v + 1.0, lo + 2 * h) - std::max(double(v), lo);
            if (across_share <= 0) return 0.0;
            const double along = (u + 0.5 - a.x) * band.t.x + (v + 0.5 - a.y) * band.t.y;
            const double inside = std::min(along, band.length - along) / extent + 0.5;
            return std::min(across_share, 1.0) * std::clamp(inside, 0.0, 1.0);
        };
        auto cut = [&](int32_t u) {  // a column an end cuts: each pixel's share of the band
            uint32_t* col = px + size_t(u) * step_u;
            const double lo = a.y + k * (u + 0.5 - a.x) - h;  // the band across at the column's centre
            int32_t v0, v1;
            if (thin) {  // a thin line's share across is that of the band at the centre: only its pixels have one
                v0 = std::max(0, int32_t(std::floor(std::clamp(lo, -2.0, across + 2.0))));
                v1 = std::min(across, int32_t(std::ceil(std::clamp(lo + 2 * h, -2.0, across + 2.0))));
            } else {  // the band's reach across the column, a pixel either side
                const double reach = h + 1;
                const double vc0 = a.y + k * (u - a.x), vc1 = a.y + k * (u + 1 - a.x);
                v0 = std::max(0, int32_t(std::floor(std::max(std::min(vc0, vc1) - reach, -2.0))));
                v1 = std::min(across, int32_t(std::ceil(std::min(std::max(vc0, vc1) + reach, across + 2.0))));
            }
            for (int32_t v = v0; v < v1; ++v) {
                const double share = thin ? thin_share(u, v, lo) : std::min(band.area_in(u, v), 1.0);
                const double scaled = share * 256;  // from 0 to 256: rounded half up as lround, without its call
                const uint32_t whole = uint32_t(scaled), cov = whole + (scaled - whole >= 0.5);
                if (cov != 0) put_at(col[size_t(v) * step_v], u, v, cov);
            }
        };
        // The whole columns: from the first whose left edge lies past the start's cut to the last whose right
        // edge lies before the end's.
        const int32_t i0 = std::clamp(int32_t(std::ceil(std::max(a.x + e, -2.0))), first, last);
        const int32_t i1 = std::clamp(int32_t(std::floor(std::min(b.x - e, along + 2.0))), i0, last);
        for (int32_t u = first; u < i0; ++u) cut(u);
        int64_t lo = std::llround((a.y + k * (i0 + 0.5 - a.x) - h) * kOne);
        const int64_t slope = std::llround(k * kOne);
        // The whole columns whose bands lie inside the surface across go through the loop of their own: an
        // interval, the band moving one way, found from the line's equation and checked exactly.
        const int64_t limit = int64_t(across) * kPixel - thick;
        auto lo_at = [&](int32_t u) { return lo + slope * (u - i0); };
        auto inside = [&](int32_t u) { return lo_at(u) >= 0 && lo_at(u) < limit; };
        int32_t w0 = i0, w1 = i1;
        if (slope != 0 && i0 < i1) {
            const double at_zero = i0 - double(lo) / double(slope), at_limit = i0 + (double(limit) - double(lo)) / double(slope);
            w0 = int32_t(std::clamp(std::floor(std::min(at_zero, at_limit)) - 1, double(i0), double(i1)));
            w1 = int32_t(std::clamp(std::ceil(std::max(at_zero, at_limit)) + 1, double(w0), double(i1)));
        }
        while (w0 < w1 && !inside(w0)) ++w0;
        while (w1 > w0 && !inside(w1 - 1)) --w1;
        for (int32_t u = i0; u < w0; ++u) column(u, lo_at(u));
        // The pixels mix through the straight values the canvas keeps beside them, where it keeps them, or
        // those it implies where the line is of the one colour its soft pixels are.
        const bool implied = paint.mixing && c.implies(straight);
        uint32_t* const made = paint.mixing && !implied ? c.made_row(0) : nullptr;
        if ((paint.mixing && !implied && made == nullptr) || deep != nullptr) {
            for (int32_t u = w0; u < w1; ++u) column(u, lo_at(u));
        } else if (w0 < w1) {
            imaging::lines::Columns whole{px, size_t(c.stride), lo_at(w0), thick, slope, across, c.blends(colour)};
            whole.made = made, whole.straight = straight, whole.implied = implied;
            whole.keeps_own = implied && c.blend_keeps(straight);
            imaging::lines::whole_columns(whole, steep, w0, w1);
        }
        for (int32_t u = w1; u < i1; ++u) column(u, lo_at(u));
        for (int32_t u = std::max(i1, i0); u < last; ++u) cut(u);
    }
    // The pixels it may have touched: its columns, and across them the band's reach.
    const double reach = h + 1;
    const int32_t v_min = std::max(0, int32_t(std::floor(std::max(std::min(a.y, b.y) - reach, -2.0))));
    const int32_t v_max = std::min(across, int32_t(std::ceil(std::min(std::max(a.y, b.y) + reach, across + 2.0))));
    if (v_min >= v_max) return;
    if (steep) {
        cairo_surface_mark_dirty_rectangle(c.surface, v_min, first, v_max - v_min, last - first);
        c.touch(v_min, first, v_max, last);
    } else {
        cairo_surface_mark_dirty_rectangle(c.surface, first, v_min, last - first, v_max - v_min);
        c.touch(first, v_min, last, v_max);
    }
}

}  // namespace standin::drawing
