// The graphics path's members that measure and remake it by its outline (drawing_outline.h): point tests
// inside it and on its stroke, flattening into polygons, widening by a pen, warping onto four points,
// adding another path's figures, and reversing it.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <behaviour/shapes.h>
#include <behaviour/shapesegments.h>
#include <standin/python_side.h>

#include "drawing/drawing_stroke.h"
#include "drawing/drawing_surface.h"

using namespace standin;
using namespace standin::drawing;

namespace {

// The outline is built afresh for each test, so a change to the figures shows at once. FillMode 1
// passes true, the winding rule that widen also sets; any other value passes false.
bool inside(void* self, double x, double y) { return fill_contains(outline_of(self), {x, y}, get_int(self, "FillMode") == 1); }
bool on_outline(void* self, double x, double y, void* pen) {
    // A null pen ends the test before the path's outline is built, and the answer is then false.
    if (null_argument(pen, "pen")) return false;
    // The width tested is twice the pen's reach but at least 1: a reach of 0.2 gives 0.4 and is
    // raised to 1, while a reach of 3 is tested as 6. A hairline can thus still be hit.
    return stroke_contains(outline_of(self), {x, y}, std::max(2 * pen_reach(pen), 1.0));
}
// X and Y are read by name as numbers, so one helper serves the overloads for whole and for
// fractional points.
Pt point_of(const VariantArg* p) { return {num(handle_of(p), "X"), num(handle_of(p), "Y")}; }

// A figure of one polygon shape through the points.
py::Value polygon_figure(const std::vector<Pt>& pts, bool closed) {
    void* shape = gen::new_instance(runtime_name::PolygonShape);
    put_value(shape, "Points", point_array(pts));
    put_int(shape, "IsClosed", closed);
    void* figure = gen::new_instance(runtime_name::Figure);
    put_value(figure, "Shapes", held(coll::new_items(runtime_name::Shape_array, true, {held(shape)})));
    // The flag goes on the figure as well as on the shape. When the outline is read back,
    // append_items in paths.cpp adds a close only where the shape's outline does not already end
    // in one, so the two flags do not close it twice.
    put_int(figure, "IsClosed", closed);
    return held(figure);
}

bool flatness_ok(double flatness) {
    // NaN fails the comparison, so it is turned away along with zero, negative and infinite
    // values. Callers must stop on the false result, since the error is already raised by then.
    if (flatness > 0 && std::isfinite(flatness)) return true;
    raise("System.ArgumentException", "The flatness must be a positive number. (Parameter 'flatness')");
    return false;
}

// The path's outline under the matrix, with its curves made lines; false where a point is not finite (the
// path is then left as it is).
bool flat_outline(void* self, void* matrix, double flatness, Outline& flat) {
    Outline o = outline_of(self);
    // The matrix comes before the flattening so that the flatness is measured in the transformed
    // space. Flattened first, a curve scaled up tenfold would show ten times the allowed error.
    o.transform(matrix_or_identity(matrix));
    if (!o.finite()) return false;
    // The floor of 0.001 limits how many lines a curve can turn into: a flatness of 0.00001 is
    // accepted but works as 0.001. `flat` is written only here, after the finite test has passed.
    flat = flattened(o, std::max(flatness, 1e-3));
    return true;
}

void flatten(void* self, void* matrix, double flatness) {
    Outline flat;
    // The figures are replaced only when both checks pass. A bad flatness raises an error, while a
    // point that is not finite leaves the path as it was without one.
    if (flatness_ok(flatness) && flat_outline(self, matrix, flatness, flat)) replace_figures(self, flat);
}

// Replaces the path by the outline of what the pen paints along it (under the matrix), to be filled by the
// winding rule, which the path takes as its fill mode.
void widen(void* self, void* pen, void* matrix, double flatness) {
    // The pen is looked at first, so a call with both a null pen and a bad flatness raises just
    // the one error.
    if (null_argument(pen, "pen") || !flatness_ok(flatness)) return;
    Outline o = outline_of(self), area;
    if (o.empty()) return;
    // The outline itself is moved by the matrix, and stroke_area is then given the identity, so
    // the matrix is not applied a second time.
    o.transform(matrix_or_identity(matrix));
    // The result is gathered in `area`, apart from the path, so a failure at this point leaves the
    // path's figures whole.
    if (!o.finite() || !stroke_area(pen, o, Affine(), std::max(flatness, 1e-3), area)) return;
    replace_figures(self, area);
    // Set last, so that the early returns above keep the path's own fill mode along with its
    // figures.
    put_int(self, "FillMode", 1);
}

// The warp of the rectangle onto the four points (upper left, upper right, lower left, lower right): by
// perspective, the projective map that takes each corner to its point; bilinear, the blend of the four
// points by the position across and down the rectangle.
struct Warp {
    // The corners lie row by row here, while prepare walks around the quadrilateral, so it swaps
    // the last two.
    Pt q[4];
    Box r;
    // Set from the warp mode before prepare runs; prepare may clear it, and apply then takes the
    // bilinear branch.
    bool perspective = true;
    // With u across and v down the rectangle, x = (a*u + b*v + c) / (g*u + h*v + 1) and y = (d*u +
    // e*v + f) / (g*u + h*v + 1). They hold nothing useful until prepare has run with `q` filled.
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;

    void prepare() {
        // the unit square onto the quadrilateral q0 (0, 0), q1 (1, 0), q3 (1, 1), q2 (0, 1)
        const Pt &p0 = q[0], &p1 = q[1], &p2 = q[3], &p3 = q[2];
        // How far the four points are from a parallelogram: both are 0 when the diagonals share a
        // midpoint, as with (0, 0), (10, 0), (12, 5), (2, 5), where x gives 0 - 10 + 12 - 2 = 0.
        double sx = p0.x - p1.x + p2.x - p3.x, sy = p0.y - p1.y + p2.y - p3.y;
        double dx1 = p1.x - p2.x, dx2 = p3.x - p2.x, dy1 = p1.y - p2.y, dy2 = p3.y - p2.y;
        // The cross product of the two edges that meet at p2; it is 0 when p1, p2 and p3 lie on
        // one line.
        double det = dx1 * dy2 - dx2 * dy1;
        // Tested before `det`, so that a parallelogram squashed onto a line, whose det is 0, still
        // gets its plain affine map.
        if (sx == 0 && sy == 0) {
            g = h = 0;
        } else if (det != 0 && std::isfinite(det)) {
            // Going around (0, 0), (4, 0), (3, 2), (1, 2): sx = -2, sy = 0 and det = -4, hence g =
            // 0 and h = 1. The divisor in apply then grows from 1 along the top to 2 along the
            // bottom, where the shape is narrower.
            g = (sx * dy2 - dx2 * sy) / det;
            h = (dx1 * sy - sx * dy1) / det;
        } else {
            perspective = false;  // no projective map takes the square there: the bilinear one does
        }
        // Each corner fixes its own terms: at u = 1, v = 0 the divisor is 1 + g, so a + c must
        // equal p1.x * (1 + g). For the trapezoid above, a = 4, b = 2, d = 0 and e = 4, and the
        // corner (1, 1) gives (6 / 2, 4 / 2) = (3, 2), as it should.
        a = p1.x - p0.x + g * p1.x, b = p3.x - p0.x + h * p3.x, c = p0.x;
        d = p1.y - p0.y + g * p1.y, e = p3.y - p0.y + h * p3.y, f = p0.y;
    }
    Pt apply(Pt p) const {
        // The position is not clamped, so points outside the rectangle are carried on by the same
        // formula. The divisions rely on warp having refused a zero width or height. In a
        // rectangle at (10, 20) of size 100 by 50, the point (60, 45) gives u = v = 0.5.
        double u = (p.x - r.x) / r.w, v = (p.y - r.y) / r.h;
        if (perspective) {
            double w = g * u + h * v + 1;
            return {(a * u + b * v + c) / w, (d * u + e * v + f) / w};
        }
        // The weights add up to 1. At the centre each is 0.25, so the trapezoid in prepare gives
        // (2, 1), where the perspective map gives (2, 1.33).
        double k0 = (1 - u) * (1 - v), k1 = u * (1 - v), k2 = (1 - u) * v, k3 = u * v;
        return {k0 * q[0].x + k1 * q[1].x + k2 * q[2].x + k3 * q[3].x, k0 * q[0].y + k1 * q[1].y + k2 * q[2].y + k3 * q[3].y};
    }
};

void warp(void* self, const VariantArg* points, const VariantArg* rect, void* matrix, int32_t mode, double flatness) {
    if (null_argument(handle_of(points), "destPoints")) return;
    std::vector<Pt> dest = points_of(gen::of_array(points, kPointFList, runtime_name::PointF_array));
    // The conversion can leave a Python error pending; it has to reach the caller before the
    // checks below raise another over it.
    if (py::py_error_pending()) return;
    void* rh = handle_of(rect);
    Warp w;
    // A null rectangle becomes an empty box, which the srcRect check further down refuses.
    w.r = rh != nullptr ? box_of_handle(rh) : box_of(0, 0, 0, 0);
    bool finite = std::all_of(dest.begin(), dest.end(), [](Pt p) { return std::isfinite(p.x) && std::isfinite(p.y); });
    if ((dest.size() != 3 && dest.size() != 4) || !finite) {
        raise("System.ArgumentException", "A warp takes three or four destination points, each a finite point. (Parameter 'destPoints')");
        return;
    }
    if (mode != 0 && mode != 1) {
        raise("System.ArgumentException", "The warp mode is not valid. (Parameter 'warpMode')");
        return;
    }
    // One infinite or NaN term makes the whole sum not finite, so a single test covers all four
    // numbers. Negative widths and heights pass, and they mirror the warp.
    if (!(w.r.w != 0 && w.r.h != 0 && std::isfinite(w.r.x + w.r.y + w.r.w + w.r.h))) {
        raise("System.ArgumentException", "The source rectangle must have a width and a height. (Parameter 'srcRect')");
        return;
    }
    if (!flatness_ok(flatness)) return;
    for (size_t k = 0; k < 3; ++k) w.q[k] = dest[k];
    // three points give a parallelogram: its fourth corner lies across from the first
    w.q[3] = dest.size() == 4 ? dest[3] : Pt{dest[1].x + dest[2].x - dest[0].x, dest[1].y + dest[2].y - dest[0].y};
    w.perspective = mode == 0;
    // Bilinear mode skips this, because apply then reads only the points and the rectangle. The
    // call must follow the filling of all four points.
    if (w.perspective) w.prepare();
    Outline flat;
    // Curves become lines first, since these maps do not in general carry a Bezier curve onto the
    // one through its mapped control points. The flatness is therefore measured before the warp,
    // and a warp that enlarges also enlarges the error.
    if (!flat_outline(self, matrix, flatness, flat) || flat.empty()) return;
    for (Pt& p : flat.pts) p = w.apply(p);
    replace_figures(self, flat);
}

}  // namespace

void drawing::replace_figures(void* self, const Outline& flat) {
    coll::Values figures;
    std::vector<Pt> pts;
    size_t at = 0;
    // The loop runs one turn past the last step so that an open figure at the end is also written
    // out; each look at a step is therefore guarded by the size.
    for (size_t k = 0; k <= flat.steps.size(); ++k) {
        bool end = k == flat.steps.size() || flat.steps[k] == Step::Move || flat.steps[k] == Step::Close;
        // Move, Line, Line, Close, Move, Line gives a closed figure of three points and an open
        // one of two. A subpath of a single point makes no figure.
        if (end && pts.size() >= 2) figures.push_back(polygon_figure(pts, k < flat.steps.size() && flat.steps[k] == Step::Close));
        if (end) pts.clear();
        // Each step other than Close takes exactly one point, which holds only for a flattened
        // outline: a Curve step brings three points and would put the rest out of step.
        if (k < flat.steps.size() && flat.steps[k] != Step::Close) pts.push_back(flat.pts[at++]);
    }
    put_value(self, "Figures", held(coll::new_items(runtime_name::Figure_array, true, std::move(figures))));
}

uint8_t behaviour::GraphicsPath__IsVisible(void* self, float x, float y) { return inside(self, x, y); }
uint8_t behaviour::GraphicsPath__IsVisible__PointF(void* self, const VariantArg* p) { return inside(self, point_of(p).x, point_of(p).y); }
uint8_t behaviour::GraphicsPath__IsVisible__Point(void* self, const VariantArg* p) { return inside(self, point_of(p).x, point_of(p).y); }
uint8_t behaviour::GraphicsPath__IsVisible(void* self, int32_t x, int32_t y) { return inside(self, x, y); }
uint8_t behaviour::GraphicsPath__IsVisible(void* self, float x, float y, void*) { return inside(self, x, y); }
uint8_t behaviour::GraphicsPath__IsVisible__PointF_Graphics(void* self, const VariantArg* p, void*) {
    return inside(self, point_of(p).x, point_of(p).y);
}
uint8_t behaviour::GraphicsPath__IsVisible__Point_Graphics(void* self, const VariantArg* p, void*) {
    return inside(self, point_of(p).x, point_of(p).y);
}
uint8_t behaviour::GraphicsPath__IsVisible(void* self, int32_t x, int32_t y, void*) { return inside(self, x, y); }
uint8_t behaviour::GraphicsPath__IsOutlineVisible(void* self, float x, float y, void* pen) { return on_outline(self, x, y, pen); }
uint8_t behaviour::GraphicsPath__IsOutlineVisible__PointF_Pen(void* self, const VariantArg* p, void* pen) {
    return on_outline(self, point_of(p).x, point_of(p).y, pen);
}
uint8_t behaviour::GraphicsPath__IsOutlineVisible__Point_Pen(void* self, const VariantArg* p, void* pen) {
    return on_outline(self, point_of(p).x, point_of(p).y, pen);
}
uint8_t behaviour::GraphicsPath__IsOutlineVisible(void* self, float x, float y, void* pen, void*) {
    return on_outline(self, x, y, pen);
}
uint8_t behaviour::GraphicsPath__IsOutlineVisible__PointF_Pen_Graphics(void* self, const VariantArg* p, void* pen, void*) {
    return on_outline(self, point_of(p).x, point_of(p).y, pen);
}
uint8_t behaviour::GraphicsPath__IsOutlineVisible__Point_Pen_Graphics(void* self, const VariantArg* p, void* pen, void*) {
    return on_outline(self, point_of(p).x, point_of(p).y, pen);
}
uint8_t behaviour::GraphicsPath__IsOutlineVisible(void* self, int32_t x, int32_t y, void* pen) { return on_outline(self, x, y, pen); }
uint8_t behaviour::GraphicsPath__IsOutlineVisible(void* self, int32_t x, int32_t y, void* pen, void*) {
    return on_outline(self, x, y, pen);
}
// Without a flatness of its own, a call to Flatten, Widen or Warp uses 0.25.
void behaviour::GraphicsPath__Flatten(void* self) { flatten(self, nullptr, 0.25); }
void behaviour::GraphicsPath__Flatten(void* self, void* matrix) { flatten(self, matrix, 0.25); }
void behaviour::GraphicsPath__Flatten(void* self, void* matrix, float flatness) { flatten(self, matrix, flatness); }
void behaviour::GraphicsPath__Widen(void* self, void* pen) { widen(self, pen, nullptr, 0.25); }
void behaviour::GraphicsPath__Widen(void* self, void* pen, void* matrix) { widen(self, pen, matrix, 0.25); }
void behaviour::GraphicsPath__Widen(void* self, void* pen, void* matrix, float flatness) { widen(self, pen, matrix, flatness); }
// The forms without a mode pass 0, the perspective warp.
void behaviour::GraphicsPath__Warp(void* self, const VariantArg* pts, const VariantArg* rect) {
    warp(self, pts, rect, nullptr, 0, 0.25);
}
void behaviour::GraphicsPath__Warp(void* self, const VariantArg* pts, const VariantArg* rect, void* matrix) {
    warp(self, pts, rect, matrix, 0, 0.25);
}
void behaviour::GraphicsPath__Warp(void* self, const VariantArg* pts, const VariantArg* rect, void* matrix, int32_t mode) {
    warp(self, pts, rect, matrix, mode, 0.25);
}
void behaviour::GraphicsPath__Warp(void* self, const VariantArg* pts, const VariantArg* rect, void* matrix, int32_t mode,
                                   float flatness) {
    warp(self, pts, rect, matrix, mode, flatness);
}
void behaviour::GraphicsPath__AddPath(void* self, void* path) { behaviour::GraphicsPath__AddPath(self, path, 0); }
void behaviour::GraphicsPath__AddPath(void* self, void* path, uint8_t) {
    if (null_argument(path, "addingPath")) return;
    coll::Values figures;
    // The path's own entries go into a new list and the property is written only at the end, so a
    // path added to itself gets a second set of figures without its list growing while it is read.
    if (const coll::Values* own = gen::array_values(get_value(self, "Figures"))) figures = *own;
    if (const coll::Values* added = gen::array_values(get_value(path, "Figures")))
        for (const py::Value& f : *added) {
            // Null entries of the added path are dropped, while those already in this path keep
            // their places.
            if (f.obj == nullptr) continue;
            void* h = new_handle(f.obj);
            figures.push_back(held(deep_copy(h)));  // its own figures: a later change to the added path stays there
            free_handle(h);
        }
    put_value(self, "Figures", held(coll::new_items(runtime_name::Figure_array, true, std::move(figures))));
}
void behaviour::GraphicsPath__Reverse(void* self) { reverse_object(self); }

// ==== segments ==========================================================================================
// A shape's or figure's segments are its outline's pieces: straight ones as line segments, curved ones (of
// ellipses, arcs, Bezier chains and splines) as cubic Bezier segments; a closed subpath's closing line is
// one too where its ends differ.

namespace {

py::Value segment(Pt a, Pt b) {
    void* s = gen::new_instance(runtime_name::LineSegment);
    put_value(s, "StartPoint", held(new_point_f(a))), put_value(s, "EndPoint", held(new_point_f(b)));
    return held(s);
}
py::Value segment(Pt a, Pt c1, Pt c2, Pt b) {
    void* s = gen::new_instance(runtime_name::BezierSegment);
    put_value(s, "StartPoint", held(new_point_f(a))), put_value(s, "EndPoint", held(new_point_f(b)));
    put_value(s, "FirstControlPoint", held(new_point_f(c1))), put_value(s, "SecondControlPoint", held(new_point_f(c2)));
    return held(s);
}

// Walks the steps with `at` as the pen position and `start` as the subpath's beginning. Move (0,
// 0), Line (4, 0), Line (4, 3), Close gives three line segments, the last from (4, 3) back to (0,
// 0).
void* segments(void* self) {
    Outline o = outline_of(self);
    coll::Values out;
    Pt start, at;
    size_t k = 0;
    for (Step s : o.steps) {
        switch (s) {
            case Step::Move: start = at = o.pts[k++]; break;
            case Step::Line: out.push_back(segment(at, o.pts[k])), at = o.pts[k++]; break;
            case Step::Curve:
                // A curve step owns three points, its two control points and then its end, so `k`
                // moves on by three.
                out.push_back(segment(at, o.pts[k], o.pts[k + 1], o.pts[k + 2]));
                at = o.pts[k + 2], k += 3;
                break;
            case Step::Close:
                // The ends are compared exactly: a subpath that already came back to its start
                // gets no segment of zero length.
                if (at.x != start.x || at.y != start.y) out.push_back(segment(at, start));
                at = start;
                break;
        }
    }
    return coll::new_items(runtime_name::ShapeSegment_array, true, std::move(out));
}
uint8_t has_segments(void* self) {
    Outline o = outline_of(self);
    // Close need not be looked for: it yields a segment only when the position has left the start,
    // which takes a Line or a Curve before it. The answer thus agrees with segments() without
    // making any objects.
    return std::any_of(o.steps.begin(), o.steps.end(), [](Step s) { return s == Step::Line || s == Step::Curve; });
}

}  // namespace

// The getters share one helper because outline_of picks the geometry by the object's runtime type.
void* behaviour::Shape__get_Segments(void* self) { return segments(self); }
uint8_t behaviour::Shape__get_HasSegments(void* self) { return has_segments(self); }
void* behaviour::Figure__get_Segments(void* self) { return segments(self); }
uint8_t behaviour::RectangleProjectedShape__get_HasSegments(void* self) { return has_segments(self); }
void* behaviour::RectangleShape__get_Segments(void* self) { return segments(self); }
void* behaviour::EllipseShape__get_Segments(void* self) { return segments(self); }
void* behaviour::PieShape__get_Segments(void* self) { return segments(self); }
void* behaviour::ArcShape__get_Segments(void* self) { return segments(self); }
void* behaviour::TextShape__get_Segments(void* self) { return segments(self); }
uint8_t behaviour::TextShape__get_HasSegments(void* self) { return has_segments(self); }
void* behaviour::PolygonShape__get_Segments(void* self) { return segments(self); }
uint8_t behaviour::PolygonShape__get_HasSegments(void* self) { return has_segments(self); }
void* behaviour::BezierShape__get_Segments(void* self) { return segments(self); }
uint8_t behaviour::BezierShape__get_HasSegments(void* self) { return has_segments(self); }
void* behaviour::CurveShape__get_Segments(void* self) { return segments(self); }
