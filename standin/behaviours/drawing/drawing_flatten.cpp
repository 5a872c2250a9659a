// Outlines made lines for a fill as cairo makes them (drawing_surface.h): the path cairo would hold once the
// outline is traced into it (its 24.8 fixed point, the repeated points and lines it drops or joins), flattened
// by its own subdivision at a tolerance, without tracing into a context and copying the path back.
#include "drawing/drawing_surface.h"

#include <cmath>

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

}  // namespace standin::drawing
