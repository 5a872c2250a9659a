// Outlines made lines for a fill as cairo makes them (drawing_surface.h): the path cairo would hold once the
// outline is traced into it (its 24.8 fixed point, the repeated points and lines it drops or joins), flattened
// by its own subdivision at a tolerance, without tracing into a context and copying the path back; and any
// outline filled in one pass through those lines.
#include "drawing/drawing_surface.h"

#include <cmath>
#include <optional>

#include "standin/imaging/thread_scratch.h"

namespace standin::drawing {

namespace {

struct Fx {
    int32_t x, y;
    bool operator==(const Fx& o) const { return x == o.x && y == o.y; }
};
// A coordinate in cairo's fixed point: held within reach, rounded to the nearest 1/256 (ties to even).
Fx fx(Pt p) { return {int32_t(std::nearbyint(held(p.x) * 256)), int32_t(std::nearbyint(held(p.y) * 256))}; }

enum class Op : uint8_t { Move, Line, Curve, Close };

// The path as cairo builds it from moves, lines, curves and closes: its ops and their points, and its state.
struct Path {
    std::vector<Op> ops;
    std::vector<Fx> pts;
    bool has_current = false, needs_move = true;
    Fx current{0, 0}, last_move{0, 0};

    void clear() {
        ops.clear(), pts.clear();
        has_current = false, needs_move = true;
        current = last_move = {0, 0};
    }
    Op last() const { return ops.back(); }
    void drop_line() { ops.pop_back(), pts.pop_back(); }
    void move(Fx p) {
        needs_move = true;
        has_current = true, current = p, last_move = p;
    }
    void apply_move() {
        if (!needs_move) return;
        needs_move = false;
        last_move = current;
        ops.push_back(Op::Move), pts.push_back(current);
    }
    void line(Fx p) {
        if (!has_current) return move(p);
        apply_move();
        // a line of no length is dropped, but for the first of a subpath
        if (last() != Op::Move && p == current) return;
        if (last() == Op::Line) {
            const Fx& q = pts[pts.size() - 2];
            if (q == current) {
                drop_line();  // the line before was of no length
            } else {
                // one going on along the line before, the same way, makes it longer
                const int64_t ax = int64_t(current.x) - q.x, ay = int64_t(current.y) - q.y;
                const int64_t bx = int64_t(p.x) - current.x, by = int64_t(p.y) - current.y;
                const bool backwards = ((int32_t(ax) ^ int32_t(bx)) | (int32_t(ay) ^ int32_t(by))) < 0;
                if (ay * bx == by * ax && !backwards) drop_line();
            }
        }
        current = p;
        ops.push_back(Op::Line), pts.push_back(p);
    }
    void curve(Fx a, Fx b, Fx c) {
        if (current == c && b == c && a == c) return line(c);  // a curve that goes nowhere
        if (!has_current) move(a);
        apply_move();
        if (last() == Op::Line && pts[pts.size() - 2] == current) drop_line();
        current = c;
        ops.push_back(Op::Curve), pts.insert(pts.end(), {a, b, c});
    }
    void close() {
        if (!has_current) return;
        line(last_move);
        if (last() == Op::Line) drop_line();  // the close draws it
        needs_move = true;
        ops.push_back(Op::Close);
    }
};

// The four points of a cubic piece.
struct Knots {
    Fx a, b, c, d;
};

Fx half_way(Fx p, Fx q) { return {p.x + ((q.x - p.x) >> 1), p.y + ((q.y - p.y) >> 1)}; }

// How far the piece's control points lie from its chord (squared): the most a line from a to d may be off.
double error_squared(const Knots& k) {
    double bdx = (k.b.x - k.a.x) / 256.0, bdy = (k.b.y - k.a.y) / 256.0;
    double cdx = (k.c.x - k.a.x) / 256.0, cdy = (k.c.y - k.a.y) / 256.0;
    if (!(k.a == k.d)) {
        const double dx = (k.d.x - k.a.x) / 256.0, dy = (k.d.y - k.a.y) / 256.0;
        const double v = dx * dx + dy * dy;
        // each control point less its foot on the chord
        double u = bdx * dx + bdy * dy;
        if (u >= v) bdx -= dx, bdy -= dy;
        else if (u > 0) bdx -= u / v * dx, bdy -= u / v * dy;
        u = cdx * dx + cdy * dy;
        if (u >= v) cdx -= dx, cdy -= dy;
        else if (u > 0) cdx -= u / v * dx, cdy -= u / v * dy;
    }
    const double berr = bdx * bdx + bdy * bdy, cerr = cdx * cdx + cdy * cdy;
    return berr > cerr ? berr : cerr;
}

struct Scratch {
    Path path;
    std::vector<Knots> pieces;  // the pieces yet to be made lines, the next last
};
Scratch& scratch() {
    static imaging::ThreadScratch<Scratch> held;
    return held.get();
}

}  // namespace

void flatten_as_cairo(const Outline& d, double tolerance, std::vector<Pt>& pts, std::vector<size_t>& ends, double b[4]) {
    Scratch& k = scratch();
    Path& path = k.path;
    path.clear();
    size_t at = 0;
    for (const Step s : d.steps) {
        switch (s) {
            case Step::Move: path.move(fx(d.pts[at])), at += 1; break;
            case Step::Line: path.line(fx(d.pts[at])), at += 1; break;
            case Step::Curve: path.curve(fx(d.pts[at]), fx(d.pts[at + 1]), fx(d.pts[at + 2])), at += 3; break;
            case Step::Close: path.close(); break;
        }
    }
    auto end_subpath = [&] {
        if (pts.size() > (ends.empty() ? 0 : ends.back())) ends.push_back(pts.size());
    };
    auto add = [&](Fx p) {
        const Pt q{p.x / 256.0, p.y / 256.0};
        pts.push_back(q);
        b[0] = std::min(b[0], q.x), b[1] = std::min(b[1], q.y), b[2] = std::max(b[2], q.x), b[3] = std::max(b[3], q.y);
    };
    const double tolerance_squared = tolerance * tolerance;
    Fx current{0, 0};
    size_t p = 0;
    for (const Op op : path.ops) {
        switch (op) {
            case Op::Move: end_subpath(), current = path.pts[p++], add(current); break;
            case Op::Line: current = path.pts[p++], add(current); break;
            case Op::Close: end_subpath(); break;
            case Op::Curve: {
                const Knots whole{current, path.pts[p], path.pts[p + 1], path.pts[p + 2]};
                p += 3;
                current = whole.d;
                // a piece whose tangents are both of no length, or that has no direction at one end, is a line
                const bool line = (whole.a == whole.b && whole.c == whole.d) ||
                                  (whole.a == whole.b && whole.a == whole.c && whole.a == whole.d) ||
                                  (whole.c == whole.d && whole.b == whole.d);
                if (line) {
                    add(whole.d);
                    break;
                }
                // halved until each half lies within the tolerance of its chord, its start added where it
                // moves on from the last point; the end always
                Fx last = whole.a;
                k.pieces.assign(1, whole);
                while (!k.pieces.empty()) {
                    Knots s1 = k.pieces.back();
                    k.pieces.pop_back();
                    if (error_squared(s1) < tolerance_squared) {
                        if (!(s1.a == last)) last = s1.a, add(s1.a);
                        continue;
                    }
                    const Fx ab = half_way(s1.a, s1.b), bc = half_way(s1.b, s1.c), cd = half_way(s1.c, s1.d);
                    const Fx abbc = half_way(ab, bc), bccd = half_way(bc, cd), mid = half_way(abbc, bccd);
                    k.pieces.push_back({mid, bccd, cd, s1.d});
                    k.pieces.push_back({s1.a, ab, abbc, mid});
                }
                add(whole.d);
                break;
            }
        }
    }
    if (path.needs_move && path.has_current) end_subpath(), add(path.current);
    end_subpath();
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
    uint32_t colour = 0, straight_colour = 0;
    const bool solid = solid_colour(brush, colour, &straight_colour) && !p.clipped && !p.linear_light;
    if (const std::vector<Pt>* boxes = solid && (colour >> 24) != 0 ? boxes_of(d, Affine(), e) : nullptr) {
        // boxes given their coverage with no edges to scan
        DeepCover* deep = nullptr;
        std::optional<DeepCover> at_depth;
        if (p.deep != nullptr) deep = &at_depth.emplace(p, colour, straight_colour);
        if (span_boxes(c, *boxes, winding, colour, straight_colour, true, p.antialias, deep)) {
            if (deep != nullptr) deep->done();
            p.spans = true;
            return true;
        }
    }
    const FlatLines* flat = fill_lines(cr, d, Affine(), e);
    if (flat == nullptr) return false;
    const FlatLines& f = *flat;
    if (solid) {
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

}  // namespace standin::drawing
