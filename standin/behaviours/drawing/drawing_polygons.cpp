// Polygons of one colour filled straight into the drawing surface's pixels (drawing_surface.h): each pixel's
// exact share of the polygon (anti-aliased) or its centre inside (aliased), by the winding or alternate rule,
// given to the pixels as the spans of ellipses give theirs, or into the planes of a target kept at depth
// (DeepCover). The other fills take the same way: any outline flattened as cairo flattens it, and a region's
// mask. No surface is drawn apart and laid over a second time.
#include "drawing/drawing_surface.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "standin/imaging/line_columns.h"
#include "standin/imaging/thread_scratch.h"

namespace standin::drawing {

namespace {

using imaging::lines::blended;

// An edge of the polygon from its top to its bottom (y0 < y1), `dir` +1 where the outline runs down.
struct Edge {
    double x0, y0, x1, y1, dxdy;
    float dir;
};

// The part of an edge within one row: from (xa, ya) to (xb, yb), x counted from the first column, and the
// edge's slope.
struct Part {
    double xa, ya, xb, yb;
    float dir;
    double dxdy = 0;
};

// What a thread keeps between fills: no allocation a polygon.
struct Scratch {
    std::vector<Edge> edges;
    std::vector<const Edge*> active;
    std::vector<Part> parts;  // a row's (as many as there are edges)
    std::vector<Part> flats;  // the horizontal edges (ya == yb), by y
    std::vector<float> area;  // a row's coverage steps, a column and two more
    std::vector<std::pair<double, float>> crossings;  // a sample row's edges: where, and which way
    // The last row of upright parts alone (whole rows of vertical edges, no horizontal ones), whose coverage a
    // row of the same parts has: its parts, and the runs it painted ([l, r) at cov, `one` a pixel by at()).
    struct Run {
        int32_t l, r;
        uint32_t cov;
        bool one;
    };
    std::vector<Part> upright;
    std::vector<Run> runs;
    int32_t first = INT32_MAX, last = INT32_MIN;
};
Scratch& scratch() {
    static imaging::ThreadScratch<Scratch> held;
    return held.get();
}

// Coordinates as cairo takes them: in 1/256 of a pixel, rounded to the nearest (ties to even).
double fixed(double v) { return std::nearbyint(v * 256) / 256; }

// The edges of the polygon's subpaths, each closed, horizontal ones apart in `flats`; their bounds in `b`.
void edges_of(const Pt* pts, const size_t* ends, size_t subpaths, std::vector<Edge>& out, std::vector<Part>& flats,
              double b[4]) {
    out.clear(), flats.clear();
    b[0] = b[1] = INFINITY, b[2] = b[3] = -INFINITY;
    size_t from = 0;
    for (size_t s = 0; s < subpaths; from = ends[s++]) {
        const size_t n = ends[s] - from;
        if (n < 2) continue;
        for (size_t k = 0; k < n; ++k) {
            const Pt a{fixed(pts[from + k].x), fixed(pts[from + k].y)};
            const Pt z{fixed(pts[from + (k + 1) % n].x), fixed(pts[from + (k + 1) % n].y)};
            b[0] = std::min(b[0], a.x), b[1] = std::min(b[1], a.y), b[2] = std::max(b[2], a.x), b[3] = std::max(b[3], a.y);
            if (a.y == z.y) {
                flats.push_back({std::min(a.x, z.x), a.y, std::max(a.x, z.x), a.y, 0});
                continue;
            }
            const bool down = a.y < z.y;
            const Pt& t = down ? a : z;
            const Pt& u = down ? z : a;
            out.push_back({t.x, t.y, u.x, u.y, (u.x - t.x) / (u.y - t.y), down ? 1.0f : -1.0f});
        }
    }
    std::sort(out.begin(), out.end(), [](const Edge& p, const Edge& q) { return p.y0 < q.y0; });
    std::sort(flats.begin(), flats.end(), [](const Part& p, const Part& q) { return p.ya < q.ya; });
}

// A pixel's coverage from the sum of the steps left of it (the signed area of the outline's winding within
// it): by the winding rule all of it wherever it winds, by the alternate rule folded so that twice round is
// none; as a coverage of 256.
inline uint32_t coverage_of(float sum, bool winding) {
    float v = std::fabs(sum);
    if (!winding) {
        v -= 2 * std::floor(v * 0.5f);  // within one turn
        if (v > 1) v = 2 - v;
    }
    return uint32_t(std::min(v, 1.0f) * 256 + 0.5f);
}

// Adds the steps of the part of an edge within one row (x from `a` to `b`, `d` its signed height) to the
// row's steps over columns [0, cols): the change of coverage each column sees, so that their running sum is
// each pixel's share right of the edge. A part left of the columns steps at the first whole; one right of them
// changes none.
inline void add_part(float* row, int32_t cols, double a, double b, double d, int32_t& lo, int32_t& hi) {
    double l = std::min(a, b), r = std::max(a, b);
    if (r <= 0) {
        row[0] += float(d);
        lo = std::min(lo, 0), hi = std::max(hi, 1);
        return;
    }
    if (l >= cols) return;
    if (l < 0) {  // the part left of the first column, as a step at it
        const double left = d * (-l / (r - l));
        row[0] += float(left);
        d -= left, l = 0;
    }
    if (r > cols) d *= (cols - l) / (r - l), r = cols;  // what lies right of the last column changes no pixel
    const int32_t i = int32_t(l);
    lo = std::min(lo, i);
    if (r <= i + 1) {  // within one pixel: the share right of its mid point, the rest a column on
        const double mid = (l + r) / 2 - i;
        row[i] += float(d * (1 - mid));
        row[i + 1] += float(d * mid);
        hi = std::max(hi, i + 2);
        return;
    }
    // Across columns i .. e - 1: the triangle right of it in the first, a steady share in each whole one,
    // and the rest beyond the triangle left of it in the last.
    const int32_t e = int32_t(std::ceil(r));
    const double s = 1 / (r - l), first = l - i, last = r - (e - 1);
    const double a0 = 0.5 * s * (1 - first) * (1 - first), am = 0.5 * s * last * last;
    row[i] += float(d * a0);
    if (e == i + 2) {
        row[i + 1] += float(d * (1 - a0 - am));
    } else {
        const double a1 = s * (1.5 - first);
        row[i + 1] += float(d * (a1 - a0));
        for (int32_t x = i + 2; x < e - 1; ++x) row[x] += float(d * s);
        row[e - 1] += float(d * (1 - (a1 + (e - i - 3) * s) - am));
    }
    row[e] += float(d * am);
    hi = std::max(hi, e + 1);
}

// The colour at each pixel's coverage, as span_ellipse() paints it.
struct Painter {
    Canvas& c;
    uint32_t colour, straight;
    bool mixing;
    DeepCover* deep;
    const Canvas::Blend* blend;
    // or the coverage as a mask's 8-bit values (what the colour's alpha of 255 paints on a clear pixel),
    // surface pixel (x, y) at mask[(y - mask_y) * mask_stride + x - mask_x]
    uint8_t* mask = nullptr;
    size_t mask_stride = 0;
    int32_t mask_x = 0, mask_y = 0;
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;  // the pixels painted

    [[gnu::always_inline]] void at(int32_t x, int32_t y, uint32_t* row, uint32_t cov) {
        if (mask != nullptr) [[unlikely]] {
            mask[size_t(y - mask_y) * mask_stride + size_t(x - mask_x)] = uint8_t(255 * std::min(cov, 256u) >> 8);
            return;
        }
        if (deep != nullptr) return cov >= 256 ? deep->whole(x, y) : deep->cover(x, y, cov);
        if (mixing && imaging::mixing::mixes_over(row[x], colour >> 24, cov)) c.mix_cover(x, y, straight, colour >> 24, cov);
        else row[x] = blended(row[x], blend[std::min(cov, 256u)]);
    }
    // Pixels [l, r) of row y at one coverage: an opaque colour covering them whole replaces them (an opaque
    // pixel is its own straight value), at depth gathered as a run.
    void run(int32_t l, int32_t r, int32_t y, uint32_t* row, uint32_t cov) {
        if (cov >= 256 && mask == nullptr) {
            if (deep != nullptr) return deep->whole_run(l, r, y);
            if (colour >> 24 == 255) {  // four pixels a step: the loop of one is not made vectors here
                const uint64_t two = uint64_t(colour) << 32 | colour;
                uint32_t* at = row + l;
                for (; at + 4 <= row + r; at += 4) std::memcpy(at, &two, 8), std::memcpy(at + 2, &two, 8);
                for (; at < row + r; ++at) *at = colour;
                return;
            }
        }
        for (int32_t x = l; x < r; ++x) at(x, y, row, cov);
    }
    void painted(int32_t l, int32_t r, int32_t y) {
        x0 = std::min(x0, l), x1 = std::max(x1, r), y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
    }
    void done() {
        if (x0 >= x1 || mask != nullptr) return;
        cairo_surface_mark_dirty_rectangle(c.surface, x0, y0, x1 - x0, y1 - y0);
        c.touch(x0, y0, x1, y1);
    }
};

// Whether two of a row's parts cross within it (their order across changes between the top and the bottom
// of the rows both cover), or a part crosses one of its horizontal edges [flat, flat_end) (x counted as the
// parts' are, `dx` from the surface's), where a pixel's share of the winding no longer tells its coverage;
// with many parts, taken as so.
bool parts_cross(const Part* parts, size_t n, const Part* flat, const Part* flat_end, double dx) {
    if (n > 32) return true;
    for (; flat != flat_end; ++flat)
        for (const Part& e : std::span<const Part>(parts, n))
            if (e.ya < flat->ya && flat->ya < e.yb) {
                const double x = e.xa + (flat->ya - e.ya) * e.dxdy + dx;
                if (flat->xa < x && x < flat->xb) return true;
            }
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const Part &p = parts[i], &q = parts[j];
            // parts apart across cross nowhere (most of a row's)
            if (std::max(p.xa, p.xb) < std::min(q.xa, q.xb) || std::max(q.xa, q.xb) < std::min(p.xa, p.xb)) continue;
            const double top = std::max(p.ya, q.ya), bottom = std::min(p.yb, q.yb);
            if (bottom <= top) continue;
            auto x_at = [](const Part& e, double y) { return e.xa + (y - e.ya) * e.dxdy; };
            if ((x_at(p, top) - x_at(q, top)) * (x_at(p, bottom) - x_at(q, bottom)) < 0) return true;
        }
    return false;
}

// A row whose parts cross, as sixteen rows of samples: in each, the spans between the crossings the rule
// says are inside, each pixel's share of them along the row (as exact steps, a sixteenth each).
void sampled_row(const Part* parts, size_t n, float* steps, int32_t cols, int32_t y, bool winding, int32_t& lo,
                 int32_t& hi, std::vector<std::pair<double, float>>& crossings) {
    constexpr int kSub = 16;
    constexpr float w = 1.0f / kSub;
    for (int s = 0; s < kSub; ++s) {
        const double ys = y + (s + 0.5) / kSub;
        crossings.clear();
        for (const Part& e : std::span<const Part>(parts, n))
            if (e.ya <= ys && ys < e.yb) crossings.push_back({e.xa + (ys - e.ya) * e.dxdy, e.dir});
        std::sort(crossings.begin(), crossings.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
        int wind = 0;
        for (size_t j = 0; j + 1 < crossings.size(); ++j) {
            wind += int(crossings[j].second);
            if (winding ? wind == 0 : (wind & 1) == 0) continue;
            const double l = std::clamp(crossings[j].first, 0.0, double(cols));
            const double r = std::clamp(crossings[j + 1].first, 0.0, double(cols));
            if (r <= l) continue;
            const int32_t a = int32_t(l), b = std::min(int32_t(r), cols);
            const float fa = float(l - a), fb = float(r - b);
            if (a == b) {
                steps[a] += w * float(r - l), steps[a + 1] -= w * float(r - l);
            } else {
                steps[a] += w * (1 - fa), steps[a + 1] += w * fa;
                steps[b] += w * fb - w, steps[b + 1] -= w * fb;
            }
            lo = std::min(lo, a), hi = std::max(hi, b + 2);
        }
    }
}

// The anti-aliased fill, row by row: the parts of the edges crossing each row add their steps to it (exact
// areas), or where two cross within it, its samples do; then the running sum is painted over the columns
// the steps reach (and on to the last where a part beyond it leaves the row covered).
void smooth_fill(Painter& paint, Scratch& k, bool winding, int32_t X0, int32_t X1, int32_t Y0, int32_t Y1) {
    const int32_t cols = X1 - X0, stride = cols + 2;
    if (k.area.size() < size_t(stride)) k.area.assign(size_t(stride), 0.0f);
    float* const steps = k.area.data();
    k.active.clear();
    if (k.parts.size() < k.edges.size()) k.parts.resize(k.edges.size());
    Part* const parts = k.parts.data();  // a row's, as many as the edges at most
    size_t next = 0, flat = 0;
    k.upright.clear();
    const Canvas& c = paint.c;
    // the surface's pixels of the first rows fetched ahead, and of each row two on while one is painted
    auto fetch = [&](int32_t y) {
        if (y >= Y1) return;
        const uint32_t* row = c.px.data() + size_t(y) * size_t(c.stride);
        for (int32_t x = X0; x < X1; x += 16) __builtin_prefetch(row + x, 1);
        __builtin_prefetch(row + X1 - 1, 1);
    };
    if (paint.deep == nullptr && paint.mask == nullptr) fetch(Y0), fetch(Y0 + 1);
    auto again = [&](int32_t y) {  // row y covered as the last row of upright parts
        uint32_t* row = paint.c.px.data() + size_t(y) * size_t(paint.c.stride);
        for (const Scratch::Run& q : k.runs) q.one ? paint.at(q.l, y, row, q.cov) : paint.run(q.l, q.r, y, row, q.cov);
        if (k.first < k.last) paint.painted(k.first, k.last, y);
    };
    int32_t alike = Y0;  // the rows before it are of the last row's upright parts, whole
    for (int32_t y = Y0; y < Y1; ++y) {
        if (paint.deep == nullptr && paint.mask == nullptr) fetch(y + 2);
        if (y < alike) {
            again(y);
            continue;
        }
        if (k.active.empty()) {  // no edge crosses the rows before the next one's first: passed over
            if (next == k.edges.size()) break;
            if (k.edges[next].y0 >= y + 1) {
                y = int32_t(std::min(std::floor(k.edges[next].y0), double(Y1))) - 1;
                continue;
            }
        }
        while (next < k.edges.size() && k.edges[next].y0 < y + 1) k.active.push_back(&k.edges[next++]);
        while (flat < k.flats.size() && k.flats[flat].ya < y) ++flat;
        size_t flat_end = flat;
        while (flat_end < k.flats.size() && k.flats[flat_end].ya < y + 1) ++flat_end;
        size_t n = 0;
        for (size_t j = 0; j < k.active.size();) {
            const Edge& e = *k.active[j];
            if (e.y1 <= y) {  // above this row and every one after
                k.active[j] = k.active.back(), k.active.pop_back();
                continue;
            }
            ++j;
            const double ya = std::max(double(y), e.y0), yb = std::min(y + 1.0, e.y1);
            parts[n++] = {e.x0 + (ya - e.y0) * e.dxdy - X0, ya, e.x0 + (yb - e.y0) * e.dxdy - X0, yb, e.dir, e.dxdy};
        }
        if (n == 0) continue;
        // Whole rows of the same upright edges (a rectangle's inside rows) have the same coverage: the runs of
        // the last such row are painted again.
        bool upright = flat == flat_end && n <= 32;
        for (size_t j = 0; j < n && upright; ++j)
            upright = parts[j].dxdy == 0 && parts[j].ya == y && parts[j].yb == y + 1.0;
        if (upright) {
            // and so are the rows after it until an edge begins or ends, or a horizontal one lies in a row
            double until = Y1;
            if (next < k.edges.size()) until = std::min(until, std::floor(k.edges[next].y0));
            if (flat_end < k.flats.size()) until = std::min(until, std::floor(k.flats[flat_end].ya));
            for (const Edge* e : k.active) until = std::min(until, std::floor(e->y1));
            alike = int32_t(std::max(until, double(y)));
        }
        if (upright && k.upright.size() == n) {
            bool same = true;
            for (size_t j = 0; j < n && same; ++j) same = parts[j].xa == k.upright[j].xa && parts[j].dir == k.upright[j].dir;
            if (same) {
                again(y);
                continue;
            }
        }
        k.upright.clear(), k.runs.clear();
        k.first = INT32_MAX, k.last = INT32_MIN;
        if (upright) k.upright.assign(parts, parts + n);
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        if (parts_cross(parts, n, k.flats.data() + flat, k.flats.data() + flat_end, X0)) {
            sampled_row(parts, n, steps, cols, y, winding, lo, hi, k.crossings);
        } else {
            for (const Part& e : std::span<const Part>(parts, n)) add_part(steps, cols, e.xa, e.xb, (e.yb - e.ya) * e.dir, lo, hi);
        }
        hi = std::min(hi, stride);
        if (lo >= hi) continue;
        uint32_t* row = paint.c.px.data() + size_t(y) * size_t(paint.c.stride);
        float sum = 0;
        int32_t first = INT32_MAX, last = INT32_MIN;
        for (int32_t i = lo; i < hi;) {
            sum += steps[i];
            steps[i] = 0;  // the row left clear for the next
            if (i >= cols) break;
            // the columns up to the next step share this one's coverage (a shape's inside, most of them)
            int32_t j = i + 1;
            // (four clear steps at a time passed over, by their bits: a step of -0 is looked at alone)
            const int32_t stop = std::min(hi, cols);
            for (uint64_t a, b; j + 4 <= stop && (std::memcpy(&a, steps + j, 8), std::memcpy(&b, steps + j + 2, 8), (a | b) == 0);)
                j += 4;
            while (j < stop && steps[j] == 0) ++j;
            if (const uint32_t cov = coverage_of(sum, winding); cov != 0) {
                if (j == i + 1) paint.at(X0 + i, y, row, cov);
                else paint.run(X0 + i, X0 + j, y, row, cov);
                if (upright) k.runs.push_back({X0 + i, X0 + j, cov, j == i + 1});
                first = std::min(first, X0 + i), last = X0 + j;
            }
            i = j;
        }
        for (int32_t i = cols; i < hi; ++i) steps[i] = 0;
        // beyond the last step the coverage stays what it is: covered where a part right of the columns
        // was left out
        if (const uint32_t cov = coverage_of(sum, winding); cov != 0 && hi < cols) {
            paint.run(X0 + hi, X1, y, row, cov);
            if (upright) k.runs.push_back({X0 + hi, X1, cov, false});
            first = std::min(first, X0 + hi), last = X1;
        }
        if (upright) k.first = first, k.last = last;
        if (first < last) paint.painted(first, last, y);
    }
}

// The aliased fill: in each row, the pixels whose centres lie between the edges crossing it where the rule
// says inside, with those on its left edges and without those on its right ones. Where an edge crosses the
// centre line is found in cairo's 1/256 of a pixel, rounded down as its scan conversion rounds, so that a
// centre on an edge falls on the side it gives it.
void sharp_fill(Painter& paint, Scratch& k, bool winding, int32_t Y0, int32_t Y1) {
    const int32_t width = paint.c.width;
    k.active.clear();
    size_t next = 0;
    for (int32_t y = Y0; y < Y1; ++y) {
        const double centre = y + 0.5;
        while (next < k.edges.size() && k.edges[next].y0 <= centre) k.active.push_back(&k.edges[next++]);
        k.crossings.clear();
        const int64_t c = int64_t(y) * 256 + 127;  // where cairo finds the crossings, a unit above the centres
        for (size_t j = 0; j < k.active.size();) {
            const Edge& e = *k.active[j];
            if (e.y1 <= centre) {
                k.active[j] = k.active.back(), k.active.pop_back();
                continue;
            }
            ++j;
            // every coordinate lies on the 1/256 grid, within 2^21 pixels: the products fit
            const int64_t x0 = int64_t(e.x0 * 256), y0 = int64_t(e.y0 * 256);
            const int64_t dx = int64_t(e.x1 * 256) - x0, dy = int64_t(e.y1 * 256) - y0, n = (c - y0) * dx;
            const int64_t q = n / dy - (n % dy != 0 && n < 0);  // rounded down (dy > 0)
            k.crossings.push_back({double(x0 + q), e.dir});
        }
        if (k.crossings.size() < 2) continue;
        std::sort(k.crossings.begin(), k.crossings.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
        uint32_t* row = paint.c.px.data() + size_t(y) * size_t(paint.c.stride);
        // the first pixel whose centre (x * 256 + 128) lies at or right of a crossing
        auto first_at = [](double fx) { return std::clamp(std::ceil((fx - 128) / 256), -2.0, double(INT32_MAX / 2)); };
        auto span = [&](double l, double r) {
            const int32_t from = int32_t(std::max(l, 0.0)), to = int32_t(std::min(r, double(width)));
            if (from >= to) return;
            paint.run(from, to, y, row, 256);
            paint.painted(from, to, y);
        };
        // A span ends where the rule says outside, unless the next begins within a pixel of it: a gap of one
        // pixel is painted over, as cairo's scan conversion paints it.
        int wind = 0;
        double start = -1;
        bool open = false;
        for (size_t j = 0; j < k.crossings.size(); ++j) {
            wind += int(k.crossings[j].second);
            const double at = first_at(k.crossings[j].first);
            if (winding ? wind == 0 : (wind & 1) == 0) {
                const double after = j + 1 < k.crossings.size() ? first_at(k.crossings[j + 1].first) : INFINITY;
                if (open && after > at + 1) span(start, at), open = false;
            } else if (!open) {
                start = at, open = true;
            }
        }
    }
}

}  // namespace

namespace {
// The edges of the subpaths in the thread's scratch, and the surface rectangle [r0, r2) x [r1, r3) they may
// cover; false where they cover none of it.
bool prepared(const Canvas& c, const Pt* pts, const size_t* ends, size_t subpaths, Scratch& k, int32_t r[4]) {
    double b[4];
    edges_of(pts, ends, subpaths, k.edges, k.flats, b);
    if (k.edges.empty() || !std::isfinite(b[0] + b[1] + b[2] + b[3])) return false;
    r[0] = int32_t(std::clamp(std::floor(b[0]), 0.0, double(c.width)));
    r[2] = int32_t(std::clamp(std::ceil(b[2]) + 1, double(r[0]), double(c.width)));
    r[1] = int32_t(std::clamp(std::floor(b[1]), 0.0, double(c.height)));
    r[3] = int32_t(std::clamp(std::ceil(b[3]), double(r[1]), double(c.height)));
    return r[0] < r[2] && r[1] < r[3];
}
void fill_with(Painter& paint, Scratch& k, bool winding, bool antialias, const int32_t r[4]) {
    if (antialias) smooth_fill(paint, k, winding, r[0], r[2], r[1], r[3]);
    else sharp_fill(paint, k, winding, r[1], r[3]);
}
}  // namespace

void span_polygon(Canvas& c, const Pt* pts, const size_t* ends, size_t subpaths, bool winding, uint32_t colour,
                  uint32_t straight, bool mixes, bool antialias, DeepCover* deep) {
    Scratch& k = scratch();
    int32_t r[4];
    if (!prepared(c, pts, ends, subpaths, k, r)) return;
    cairo_surface_flush(c.surface);
    Painter paint{c, colour, straight, mixes && c.soft && deep == nullptr, deep, c.blends(colour)};
    fill_with(paint, k, winding, antialias, r);
    paint.done();
}

cairo_surface_t* polygon_mask(Canvas& c, const Pt* pts, const size_t* ends, size_t subpaths, bool winding,
                              bool antialias, int32_t box[4]) {
    Scratch& k = scratch();
    if (!prepared(c, pts, ends, subpaths, k, box)) return nullptr;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, box[2] - box[0], box[3] - box[1]);
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(mask);
        return nullptr;
    }
    cairo_surface_flush(mask);
    Painter paint{c, 0, 0, false, nullptr, nullptr};
    paint.mask = cairo_image_surface_get_data(mask), paint.mask_stride = size_t(cairo_image_surface_get_stride(mask));
    paint.mask_x = box[0], paint.mask_y = box[1];
    fill_with(paint, k, winding, antialias, box);
    cairo_surface_mark_dirty(mask);
    cairo_surface_set_device_offset(mask, -box[0], -box[1]);
    return mask;
}

struct FlatLines {
    std::vector<Pt> pts;
    std::vector<size_t> ends;
    Outline moved;  // the outline moved to the surface's pixels
};

namespace {
FlatLines& flat_scratch() {
    static imaging::ThreadScratch<FlatLines> held;
    return held.get();
}
}  // namespace

const FlatLines* fill_lines(cairo_t* cr, const Outline& o, const Affine& m, double e[4]) {
    e[0] = e[1] = e[2] = e[3] = 0;
    FlatLines& f = flat_scratch();
    Outline& d = f.moved;
    d.steps.assign(o.steps.begin(), o.steps.end());
    d.pts.resize(o.pts.size());
    for (size_t k = 0; k < o.pts.size(); ++k) d.pts[k] = m.apply(o.pts[k]);
    f.pts.clear(), f.ends.clear();
    // the lines cairo's fill would scan, at the context's tolerance
    double b[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    flatten_as_cairo(d, cairo_get_tolerance(cr), f.pts, f.ends, b);
    if (f.ends.empty() || !std::isfinite(b[0] + b[1] + b[2] + b[3])) return nullptr;
    e[0] = b[0], e[1] = b[1], e[2] = b[2], e[3] = b[3];
    return &f;
}

void span_lines(Canvas& c, const FlatLines& f, bool winding, uint32_t colour, uint32_t straight, bool antialias,
                DeepCover* deep) {
    span_polygon(c, f.pts.data(), f.ends.data(), f.ends.size(), winding, colour, straight, true, antialias, deep);
}

bool fill_in_one_pass(Painting& p, void* brush, const Outline& d, bool winding, double e[4]) {
    Canvas& c = *p.canvas;
    cairo_t* cr = c.cr;
    const FlatLines* flat = fill_lines(cr, d, Affine(), e);
    if (flat == nullptr) return false;
    const FlatLines& f = *flat;
    uint32_t colour = 0, straight_colour = 0;
    if (solid_colour(brush, colour, &straight_colour) && !p.clipped && !p.linear_light) {
        if ((colour >> 24) == 0) return false;  // paints nothing
        if (p.deep != nullptr) {
            DeepCover deep(p, colour, straight_colour);
            span_lines(c, f, winding, colour, straight_colour, p.antialias, &deep);
            deep.done();
        } else {
            span_lines(c, f, winding, colour, straight_colour, p.antialias, nullptr);
        }
        p.spans = true;
        return true;
    }
    int32_t box[4];
    cairo_surface_t* mask = polygon_mask(c, f.pts.data(), f.ends.data(), f.ends.size(), winding, p.antialias, box);
    const bool painted = set_brush(cr, brush, p.device);
    if (painted && mask != nullptr) paint_mask(p, mask, box);
    if (mask != nullptr) cairo_surface_destroy(mask);
    return painted && mask != nullptr;
}

void span_mask(Painting& p, cairo_surface_t* mask, uint32_t colour, uint32_t straight_colour) {
    Canvas& c = *p.canvas;
    cairo_surface_flush(mask);
    cairo_surface_flush(c.surface);
    double dx = 0, dy = 0;
    cairo_surface_get_device_offset(mask, &dx, &dy);
    // the surface's pixels [ox, ox + w) x [oy, oy + h) under the mask's (mx, my) on
    const int32_t ox = std::clamp(int32_t(-dx), 0, c.width), oy = std::clamp(int32_t(-dy), 0, c.height);
    const int32_t mx = ox + int32_t(dx), my = oy + int32_t(dy);
    const size_t ms = size_t(cairo_image_surface_get_stride(mask));
    const uint8_t* m = cairo_image_surface_get_data(mask) + size_t(my) * ms + size_t(mx);
    const int32_t x_end = ox + std::max(0, std::min(c.width - ox, cairo_image_surface_get_width(mask) - mx)),
                  h = std::max(0, std::min(c.height - oy, cairo_image_surface_get_height(mask) - my));
    auto each = [&](Painter& paint) {
        for (int32_t k = 0; k < h; ++k) {
            const int32_t y = oy + k, w = x_end;
            const uint8_t* row_mask = m + size_t(k) * ms;  // at surface column ox
            uint32_t* row = c.px.data() + size_t(y) * size_t(c.stride);
            int32_t first = INT32_MAX, last = INT32_MIN;
            for (int32_t x = ox; x < w;) {
                // eight clear bytes at a time passed over, a run of one coverage painted as one
                if (uint64_t eight; x + 8 <= w && (std::memcpy(&eight, row_mask + (x - ox), 8), eight == 0)) {
                    x += 8;
                    continue;
                }
                const uint8_t v = row_mask[x - ox];
                int32_t to = x + 1;
                while (to < w && row_mask[to - ox] == v) ++to;
                if (v != 0) {
                    paint.run(x, to, y, row, (uint32_t(v) * 257 + 128) >> 8);  // 255 is 256: all of it
                    first = std::min(first, x), last = to;
                }
                x = to;
            }
            if (first < last) paint.painted(first, last, y);
        }
    };
    if (p.deep != nullptr) {
        DeepCover deep(p, colour, straight_colour);
        Painter paint{c, colour, straight_colour, false, &deep, c.blends(colour)};
        each(paint);
        deep.done();
    } else {
        Painter paint{c, colour, straight_colour, c.soft, nullptr, c.blends(colour)};
        each(paint);
        paint.done();
    }
    p.spans = true;
}

}  // namespace standin::drawing
