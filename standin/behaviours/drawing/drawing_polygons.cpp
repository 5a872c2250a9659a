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
[[gnu::always_inline]] inline void add_part(float* row, int32_t cols, double a, double b, double d, int32_t& lo, int32_t& hi) {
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

// The runs of one coverage a row's steps [lo, hi) over columns [0, cols) give, left to right: emit(l, r, cov,
// one) for each run [l, r) of coverage cov, `one` where it is a pixel alone (painted by Painter::at()); the steps
// left clear for the next row. Beyond the last step the coverage stays what it is: covered to the last column
// where a part right of the columns was left out. The sum a row ends at, which a shape closed within it
// leaves at none (but for the rounding of its steps).
template <class F>
[[gnu::always_inline]] inline float row_runs(float* steps, int32_t cols, int32_t lo, int32_t hi, bool winding, F emit) {
    float sum = 0;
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
        if (const uint32_t cov = coverage_of(sum, winding); cov != 0) emit(i, j, cov, j == i + 1);
        i = j;
    }
    for (int32_t i = cols; i < hi; ++i) steps[i] = 0;
    if (const uint32_t cov = coverage_of(sum, winding); cov != 0 && hi < cols) emit(hi, cols, cov, false);
    return sum;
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
        int32_t first = INT32_MAX, last = INT32_MIN;
        row_runs(steps, cols, lo, hi, winding, [&](int32_t l, int32_t r, uint32_t cov, bool one) __attribute__((always_inline)) {
            if (one) paint.at(X0 + l, y, row, cov);
            else paint.run(X0 + l, X0 + r, y, row, cov);
            if (upright) k.runs.push_back({X0 + l, X0 + r, cov, one});
            first = std::min(first, X0 + l), last = X0 + r;
        });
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

namespace {
// What boxes_of() keeps: the boxes' corners in surface pixels, four a box in the outline's order.
std::vector<Pt>& box_scratch() {
    static imaging::ThreadScratch<std::vector<Pt>> held;
    return held.get();
}

// A box of the outline as edges_of() makes its edges: its two upright ones in the outline's order, its bounds.
struct Box4 {
    Edge e[2];
    double l, t, r, b;
};

// One kind of a box's rows (its top, inside and bottom ones): the rows whose share of its height is `share`,
// their runs of coverage as smooth_fill() finds them (x from the box's first column) and where they end.
struct RowKind {
    double share;
    Scratch::Run runs[8];
    int n;
    int32_t first, last;
};

// The kind of row `y` of box `q`, its runs found once (`kinds` of at most three); false where its steps do not
// come back to none (so a box beside it in the row would start from what they leave) and `alone` is false, or
// its runs are more than a kind holds.
bool row_kind(const Box4& q, int32_t y, int32_t X0, int32_t cols, bool winding, bool alone, Scratch& k,
              RowKind* kinds, int& kn, const RowKind*& out) {
    const double ya = std::max(double(y), q.t), yb = std::min(y + 1.0, q.b);
    for (int j = 0; j < kn; ++j)
        if (kinds[j].share == yb - ya) return out = &kinds[j], true;
    if (kn == 3) return false;
    RowKind& kind = kinds[kn++];
    kind.share = yb - ya, kind.n = 0, kind.first = INT32_MAX, kind.last = INT32_MIN;
    const int32_t stride = cols + 2;
    if (k.area.size() < size_t(stride)) k.area.assign(size_t(stride), 0.0f);
    float* const steps = k.area.data();
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (const Edge& e : q.e) add_part(steps, cols, e.x0 - X0, e.x0 - X0, (yb - ya) * e.dir, lo, hi);
    hi = std::min(hi, stride);
    bool fits = true;
    const float rest = lo < hi ? row_runs(steps, cols, lo, hi, winding, [&](int32_t l, int32_t r, uint32_t cov, bool one) __attribute__((always_inline)) {
        if (kind.n == 8) return void(fits = false);
        kind.runs[kind.n++] = {X0 + l, X0 + r, cov, one};
        kind.first = std::min(kind.first, X0 + l), kind.last = X0 + r;
    }) : 0.0f;
    out = &kind;
    return fits && (alone || rest == 0);
}
}  // namespace

const std::vector<Pt>* boxes_of(const Outline& o, const Affine& m, double e[4]) {
    if (m.m[1] != 0 || m.m[2] != 0 || o.steps.size() > 5 * kMostBoxes || o.steps.size() % 5 != 0) return nullptr;
    for (size_t s = 0; s < o.steps.size(); s += 5)
        if (o.steps[s] != Step::Move || o.steps[s + 1] != Step::Line || o.steps[s + 2] != Step::Line ||
            o.steps[s + 3] != Step::Line || o.steps[s + 4] != Step::Close)
            return nullptr;
    std::vector<Pt>& d = box_scratch();
    d.resize(o.pts.size());
    e[0] = e[1] = INFINITY, e[2] = e[3] = -INFINITY;
    for (size_t k = 0; k < o.pts.size(); ++k) {
        const Pt q = m.apply(o.pts[k]);
        d[k] = {fixed(held(q.x)), fixed(held(q.y))};  // as cairo holds the path's points
        e[0] = std::min(e[0], d[k].x), e[1] = std::min(e[1], d[k].y), e[2] = std::max(e[2], d[k].x), e[3] = std::max(e[3], d[k].y);
    }
    if (!std::isfinite(e[0] + e[1] + e[2] + e[3])) return nullptr;
    return &d;
}

bool span_boxes(Canvas& c, const std::vector<Pt>& corners, bool winding, uint32_t colour, uint32_t straight, bool mixes,
                bool antialias, DeepCover* deep) {
    const size_t n = corners.size() / 4;
    if (n == 0 || (n > 1 && deep != nullptr)) return false;  // at depth the runs are gathered row by row: scanned
    Box4 boxes[kMostBoxes];
    double u[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};  // their bounds
    for (size_t b = 0; b < n; ++b) {
        const Pt* a = corners.data() + 4 * b;
        const bool across = a[0].y == a[1].y && a[1].x == a[2].x && a[2].y == a[3].y && a[3].x == a[0].x;
        const bool down = a[0].x == a[1].x && a[1].y == a[2].y && a[2].x == a[3].x && a[3].y == a[0].y;
        if (!across && !down) return false;
        Box4& q = boxes[b];
        q.l = std::min(a[0].x, a[2].x), q.r = std::max(a[0].x, a[2].x), q.t = std::min(a[0].y, a[2].y), q.b = std::max(a[0].y, a[2].y);
        if (!(q.l < q.r && q.t < q.b)) return false;  // of no width or height: scanned as cairo holds it
        int up = 0;
        for (int k = 0; k < 4; ++k) {
            const Pt &p = a[k], &z = a[(k + 1) % 4];
            if (p.y == z.y) continue;
            const bool dn = p.y < z.y;
            q.e[up++] = {p.x, dn ? p.y : z.y, p.x, dn ? z.y : p.y, 0, dn ? 1.0f : -1.0f};
        }
        // anti-aliased, a box whose steps would reach past the surface's side is scanned (they are cut there)
        if (antialias && (q.l < 0 || std::ceil(q.r) + 1 > c.width)) return false;
        u[0] = std::min(u[0], q.l), u[1] = std::min(u[1], q.t), u[2] = std::max(u[2], q.r), u[3] = std::max(u[3], q.b);
    }
    // Boxes whose pixels (and the pixel beside each side) are apart cover as the union of them does; where
    // they come nearer, the rule decides: scanned.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const Box4 &p = boxes[i], &q = boxes[j];
            const bool cols = std::floor(p.l) - 1 < std::floor(q.r) + 3 && std::floor(q.l) - 1 < std::floor(p.r) + 3;
            const bool rows = std::floor(p.t) - 1 < std::ceil(q.b) + 1 && std::floor(q.t) - 1 < std::ceil(p.b) + 1;
            if (cols && rows) return false;
        }
    // the surface rectangle they may cover, as prepared() finds it
    const int32_t r0 = int32_t(std::clamp(std::floor(u[0]), 0.0, double(c.width)));
    const int32_t r2 = int32_t(std::clamp(std::ceil(u[2]) + 1, double(r0), double(c.width)));
    const int32_t r1 = int32_t(std::clamp(std::floor(u[1]), 0.0, double(c.height)));
    const int32_t r3 = int32_t(std::clamp(std::ceil(u[3]), double(r1), double(c.height)));
    if (!(r0 < r2 && r1 < r3)) return true;  // nothing to cover
    Scratch& k = scratch();
    // Anti-aliased, every box's kinds of rows are found before any is painted, so that a refusal paints none:
    // its first row's, the next one's (inside, or its last) and its last one's.
    RowKind kinds[kMostBoxes][3];
    const RowKind* kind_of[kMostBoxes][3];
    int kn[kMostBoxes];
    int32_t rows[kMostBoxes][2];
    for (size_t b = 0; b < n && antialias; ++b) {
        const Box4& q = boxes[b];
        const int32_t X0 = int32_t(std::floor(q.l)), cols = int32_t(std::ceil(q.r)) + 1 - X0;
        const int32_t y0 = std::max(r1, int32_t(std::floor(q.t))), y1 = std::min(r3, int32_t(std::ceil(q.b)));
        rows[b][0] = y0, rows[b][1] = y1, kn[b] = 0;
        const int32_t at[3] = {y0, std::min(y0 + 1, y1 - 1), y1 - 1};
        for (int j = 0; j < 3 && y0 < y1; ++j)
            if (!row_kind(q, at[j], X0, cols, winding, n == 1, k, kinds[b], kn[b], kind_of[b][j])) return false;
    }
    cairo_surface_flush(c.surface);
    Painter paint{c, colour, straight, mixes && c.soft && deep == nullptr, deep, c.blends(colour)};
    for (size_t b = 0; b < n; ++b) {
        const Box4& q = boxes[b];
        if (antialias) {
            const int32_t y0 = rows[b][0], y1 = rows[b][1];
            int32_t first = INT32_MAX, last = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;  // what it paints
            for (int32_t y = y0; y < y1; ++y) {
                const RowKind* kind = kind_of[b][y == y0 ? 0 : y == y1 - 1 ? 2 : 1];
                uint32_t* row = c.px.data() + size_t(y) * size_t(c.stride);
                for (const Scratch::Run& s : std::span<const Scratch::Run>(kind->runs, size_t(kind->n)))
                    s.one ? paint.at(s.l, y, row, s.cov) : paint.run(s.l, s.r, y, row, s.cov);
                if (kind->first < kind->last) {
                    first = std::min(first, kind->first), last = std::max(last, kind->last);
                    top = std::min(top, y), bottom = y;
                }
            }
            if (first < last) paint.painted(first, last, top), paint.painted(first, last, bottom);
            continue;
        }
        // aliased: the pixels whose centres lie inside, its edges' crossings of the centre line found as
        // sharp_fill() finds them
        auto first_at = [](double x) { return std::clamp(std::ceil((int64_t(x * 256) - 128) / 256.0), -2.0, double(INT32_MAX / 2)); };
        const double xa = std::min(q.e[0].x0, q.e[1].x0), xb = std::max(q.e[0].x0, q.e[1].x0);
        const int32_t from = int32_t(std::max(first_at(xa), 0.0)), to = int32_t(std::min(first_at(xb), double(c.width)));
        if (from >= to) continue;
        for (int32_t y = r1; y < r3; ++y) {
            const double centre = y + 0.5;
            if (!(q.t <= centre && centre < q.b)) continue;
            paint.run(from, to, y, c.px.data() + size_t(y) * size_t(c.stride), 256);
            paint.painted(from, to, y);
        }
    }
    paint.done();
    return true;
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
