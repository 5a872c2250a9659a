// The outlines of the drawing members, shapes and paths (drawing_outline.h): built as lines and cubic
// pieces, measured and flattened by cairo.
#include "drawing/drawing_outline.h"

namespace standin::drawing {

namespace {

constexpr double kKappa = 0.5522847498307936;  // a quarter circle's control distance, for a unit radius

// The parameter of the ellipse point that lies at `degrees` from its centre (the angle seen on the
// ellipse, not on the circle it is stretched from).
double parameter_at(double degrees, double rx, double ry) {
    double a = degrees * M_PI / 180.0;
    return std::atan2(rx * std::sin(a), ry * std::cos(a));
}

Pt on_ellipse(Pt c, double rx, double ry, double t) { return {c.x + rx * std::cos(t), c.y + ry * std::sin(t)}; }

}  // namespace

void Outline::append(const Outline& other, bool connect) {
    // Read before the insertion, after which back() would be a step of `other`.
    bool open = !steps.empty() && steps.back() != Step::Close;
    steps.insert(steps.end(), other.steps.begin(), other.steps.end());
    pts.insert(pts.end(), other.pts.begin(), other.pts.end());
    // Turning the Move into a Line keeps `pts` in step, as both take one point.
    if (connect && open && !other.steps.empty() && other.steps.front() == Step::Move)
        steps[steps.size() - other.steps.size()] = Step::Line;
}

bool Outline::finite() const {
    for (const Pt& p : pts)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

// Exactly a Move, three Lines and a Close: boxes_of() accepts no other sequence as a box.
void add_rectangle(Outline& o, const Box& b) {
    o.move({b.x, b.y}), o.line({b.x + b.w, b.y}), o.line({b.x + b.w, b.y + b.h}), o.line({b.x, b.y + b.h});
    o.close();
}

void add_ellipse(Outline& o, const Box& b) {
    double rx = b.w / 2, ry = b.h / 2, kx = rx * kKappa, ky = ry * kKappa;
    Pt c{b.x + rx, b.y + ry};
    o.move({c.x + rx, c.y});
    o.curve({c.x + rx, c.y + ky}, {c.x + kx, c.y + ry}, {c.x, c.y + ry});
    o.curve({c.x - kx, c.y + ry}, {c.x - rx, c.y + ky}, {c.x - rx, c.y});
    o.curve({c.x - rx, c.y - ky}, {c.x - kx, c.y - ry}, {c.x, c.y - ry});
    o.curve({c.x + kx, c.y - ry}, {c.x + rx, c.y - ky}, {c.x + rx, c.y});
    o.close();
}

void add_arc(Outline& o, const Box& b, double start, double sweep, bool join) {
    // An angle that is no number draws no arc (as a coordinate that is none draws nothing); a start of
    // many turns is the same start within one.
    if (!std::isfinite(start) || !std::isfinite(sweep)) return;
    double rx = b.w / 2, ry = b.h / 2;
    Pt c{b.x + rx, b.y + ry};
    // fmod keeps the sign: 765 becomes 45 and -450 becomes -90.
    start = std::fmod(start, 360.0);
    sweep = std::clamp(sweep, -360.0, 360.0);
    // Both parameters come back wrapped, so the end can fall on the wrong side of the start. From
    // 170 over 20 degrees on a circle, t1 is -170 and the loop below lifts it to 190.
    double t0 = parameter_at(start, rx, ry), t1 = parameter_at(start + sweep, rx, ry);
    if (std::fabs(sweep) >= 360.0) {
        // After a full turn both angles give the same parameter, but for rounding, so the turn is
        // set outright instead of being found by unwinding.
        t1 = t0 + (sweep > 0 ? 2 * M_PI : -2 * M_PI);
    } else if (sweep > 0) {
        while (t1 < t0) t1 += 2 * M_PI;
    } else {
        while (t1 > t0) t1 -= 2 * M_PI;
    }
    Pt first = on_ellipse(c, rx, ry, t0);
    if (join && !o.empty() && o.steps.back() != Step::Close) o.line(first);
    else o.move(first);
    // One cubic covers at most a quarter turn: a sweep of 100 degrees on a circle takes two. The
    // 1e-9 keeps rounding from splitting an exact quarter, and a sweep of zero still gives one
    // piece, of no length.
    int pieces = std::max(1, int(std::ceil(std::fabs(t1 - t0) / (M_PI / 2) - 1e-9)));
    // For a quarter turn k is kKappa. It takes the sign of the step, so the same control point
    // formulas serve both directions.
    double step = (t1 - t0) / pieces, k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < pieces; ++i) {
        double a = t0 + i * step, e = a + step;
        Pt p0 = on_ellipse(c, rx, ry, a), p3 = on_ellipse(c, rx, ry, e);
        Pt p1{p0.x - k * rx * std::sin(a), p0.y + k * ry * std::cos(a)};
        Pt p2{p3.x + k * rx * std::sin(e), p3.y - k * ry * std::cos(e)};
        o.curve(p1, p2, p3);
    }
}

void add_pie(Outline& o, const Box& b, double start, double sweep) {
    // Checked here as well as in add_arc(), which would return only after the centre's Move was
    // added and leave a closed lone point.
    if (!std::isfinite(start) || !std::isfinite(sweep)) return;
    o.move({b.x + b.w / 2, b.y + b.h / 2});
    // Joining draws the first radius from the centre just moved to; the close draws the second.
    add_arc(o, b, start, sweep, true);
    o.close();
}

void add_lines(Outline& o, const std::vector<Pt>& pts, bool closed) {
    if (pts.empty()) return;
    o.move(pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) o.line(pts[i]);
    if (closed) o.close();
}

void add_beziers(Outline& o, const std::vector<Pt>& pts, bool closed) {
    if (pts.size() < 4) return;
    o.move(pts[0]);
    // Seven points give two pieces; nine also give two, the last two points being unused.
    for (size_t i = 1; i + 2 < pts.size(); i += 3) o.curve(pts[i], pts[i + 1], pts[i + 2]);
    if (closed) o.close();
}

void add_curve(Outline& o, const std::vector<Pt>& pts, double tension, bool closed, size_t offset, size_t count) {
    const size_t n = pts.size();
    if (n < 2) return;
    auto at = [&](int64_t i) -> Pt {
        // The remainder of a negative index is negative, hence the added n: with four points, -1
        // becomes 3.
        if (closed) return pts[size_t(((i % int64_t(n)) + int64_t(n)) % int64_t(n))];
        // Past either end of an open spline the end point stands in for its missing neighbour.
        return pts[size_t(std::clamp<int64_t>(i, 0, int64_t(n) - 1))];
    };
    if (closed) offset = 0, count = n;
    // A third of the tangent is a cubic's control distance. For x values 0, 30, 60 at tension 0.5,
    // the segment from 30 to 60 has its controls at 40 and 55.
    const double t = tension / 3;
    o.move(at(int64_t(offset)));
    for (size_t s = 0; s < count; ++s) {
        int64_t i = int64_t(offset + s);
        Pt p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
        o.curve({p1.x + t * (p2.x - p0.x), p1.y + t * (p2.y - p0.y)}, {p2.x - t * (p3.x - p1.x), p2.y - t * (p3.y - p1.y)}, p2);
    }
    if (closed) o.close();
}

// `k` advances by the points each step takes, so `steps` and `pts` must agree. The path is added
// to whatever the context already holds.
void trace(cairo_t* cr, const Outline& o) {
    size_t k = 0;
    for (Step s : o.steps) {
        switch (s) {
            case Step::Move: cairo_move_to(cr, held(o.pts[k].x), held(o.pts[k].y)), k += 1; break;
            case Step::Line: cairo_line_to(cr, held(o.pts[k].x), held(o.pts[k].y)), k += 1; break;
            case Step::Curve:
                cairo_curve_to(cr, held(o.pts[k].x), held(o.pts[k].y), held(o.pts[k + 1].x), held(o.pts[k + 1].y),
                               held(o.pts[k + 2].x), held(o.pts[k + 2].y));
                k += 3;
                break;
            case Step::Close: cairo_close_path(cr); break;
        }
    }
}

// One pixel is enough: cairo's extents and hit queries ignore the surface's size.
cairo_t* measuring_context() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    cairo_surface_destroy(s);  // the context holds it
    return cr;
}

namespace {
Box extents_box(double x0, double y0, double x1, double y1) { return box_of(x0, y0, x1 - x0, y1 - y0); }
void stroke_settings(cairo_t* cr, double width) {
    cairo_set_line_width(cr, std::min(std::max(width, 0.0), kReach));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
}
}  // namespace

Box fill_bounds(const Outline& o) {
    if (o.empty()) return {};
    cairo_t* cr = measuring_context();
    trace(cr, o);
    double x0, y0, x1, y1;
    // Path extents, unlike fill extents, keep an outline of no area: a level line still has its
    // length.
    cairo_path_extents(cr, &x0, &y0, &x1, &y1);
    cairo_destroy(cr);
    return extents_box(x0, y0, x1, y1);
}

Box stroke_bounds(const Outline& o, double width) {
    if (o.empty()) return {};
    cairo_t* cr = measuring_context();
    trace(cr, o);
    stroke_settings(cr, width);
    double x0, y0, x1, y1;
    cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
    cairo_destroy(cr);
    if (x1 <= x0 && y1 <= y0) return fill_bounds(o);  // a pen of no width: the line itself
    return extents_box(x0, y0, x1, y1);
}

bool fill_contains(const Outline& o, Pt p, bool winding) {
    // Must come before held(), which would turn a point that is no number into the origin and test
    // that.
    if (o.empty() || !std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    cairo_t* cr = measuring_context();
    trace(cr, o);
    cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    bool in = cairo_in_fill(cr, held(p.x), held(p.y));
    cairo_destroy(cr);
    return in;
}

bool stroke_contains(const Outline& o, Pt p, double width) {
    if (o.empty() || !std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    cairo_t* cr = measuring_context();
    trace(cr, o);
    stroke_settings(cr, width);
    // With a width of zero nothing is hit, though stroke_bounds() still gives the line's box.
    bool in = cairo_in_stroke(cr, held(p.x), held(p.y));
    cairo_destroy(cr);
    return in;
}

Outline flattened(const Outline& o, double tolerance) {
    Outline out;
    if (o.empty()) return out;
    cairo_t* cr = measuring_context();
    // Set before the copy below, which flattens by the context's tolerance at that moment.
    cairo_set_tolerance(cr, tolerance);
    trace(cr, o);
    cairo_path_t* path = cairo_copy_path_flat(cr);
    // An element's length counts its header and its points, so it leads to the next header; the
    // points start at d[1].
    for (int i = 0; path->status == CAIRO_STATUS_SUCCESS && i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_t* d = &path->data[i];
        switch (d->header.type) {
            case CAIRO_PATH_MOVE_TO: out.move({d[1].point.x, d[1].point.y}); break;
            case CAIRO_PATH_LINE_TO: out.line({d[1].point.x, d[1].point.y}); break;
            case CAIRO_PATH_CLOSE_PATH: out.close(); break;
            default: break;
        }
    }
    cairo_path_destroy(path);
    cairo_destroy(cr);
    // cairo starts a new subpath after each close at the closed one's first point: drop a move that
    // ends a path
    if (!out.steps.empty() && out.steps.back() == Step::Move) out.steps.pop_back(), out.pts.pop_back();
    return out;
}

}  // namespace standin::drawing
