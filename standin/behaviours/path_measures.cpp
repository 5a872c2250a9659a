// The graphics path's members that measure and remake it by its outline (drawing_outline.h): point tests
// inside it and on its stroke, flattening into polygons, adding another path's figures, and reversing it.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <behaviour/shapes.h>
#include <behaviour/shapesegments.h>
#include <standin/python_side.h>

#include "drawing_surface.h"

using namespace standin;
using namespace standin::drawing;

namespace {

bool inside(void* self, double x, double y) { return fill_contains(outline_of(self), {x, y}, get_int(self, "FillMode") == 1); }
bool on_outline(void* self, double x, double y, void* pen) {
    if (null_argument(pen, "pen")) return false;
    return stroke_contains(outline_of(self), {x, y}, std::max(2 * pen_reach(pen), 1.0));
}
Pt point_of(const VariantArg* p) { return {num(handle_of(p), "X"), num(handle_of(p), "Y")}; }

// A figure of one polygon shape through the points.
py::Value polygon_figure(const std::vector<Pt>& pts, bool closed) {
    void* shape = gen::new_instance(runtime_name::PolygonShape);
    put_value(shape, "Points", point_array(pts));
    put_int(shape, "IsClosed", closed);
    void* figure = gen::new_instance(runtime_name::Figure);
    put_value(figure, "Shapes", held(coll::new_items(runtime_name::Shape_array, true, {held(shape)})));
    put_int(figure, "IsClosed", closed);
    return held(figure);
}

void flatten(void* self, void* matrix, double flatness) {
    if (!(flatness > 0) || !std::isfinite(flatness)) {
        raise("System.ArgumentException", "The flatness must be a positive number. (Parameter 'flatness')");
        return;
    }
    Outline o = outline_of(self);
    o.transform(matrix_or_identity(matrix));
    if (!o.finite()) return;
    Outline flat = flattened(o, std::max(flatness, 1e-3));
    coll::Values figures;
    std::vector<Pt> pts;
    size_t at = 0;
    for (size_t k = 0; k <= flat.steps.size(); ++k) {
        bool end = k == flat.steps.size() || flat.steps[k] == Step::Move || flat.steps[k] == Step::Close;
        if (end && pts.size() >= 2) figures.push_back(polygon_figure(pts, k < flat.steps.size() && flat.steps[k] == Step::Close));
        if (end) pts.clear();
        if (k < flat.steps.size() && flat.steps[k] != Step::Close) pts.push_back(flat.pts[at++]);
    }
    put_value(self, "Figures", held(coll::new_items(runtime_name::Figure_array, true, std::move(figures))));
}

}  // namespace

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
void behaviour::GraphicsPath__Flatten(void* self) { flatten(self, nullptr, 0.25); }
void behaviour::GraphicsPath__Flatten(void* self, void* matrix) { flatten(self, matrix, 0.25); }
void behaviour::GraphicsPath__Flatten(void* self, void* matrix, float flatness) { flatten(self, matrix, flatness); }
void behaviour::GraphicsPath__AddPath(void* self, void* path) { behaviour::GraphicsPath__AddPath(self, path, 0); }
void behaviour::GraphicsPath__AddPath(void* self, void* path, uint8_t) {
    if (null_argument(path, "addingPath")) return;
    coll::Values figures;
    if (const coll::Values* own = gen::array_values(get_value(self, "Figures"))) figures = *own;
    if (const coll::Values* added = gen::array_values(get_value(path, "Figures")))
        for (const py::Value& f : *added) {
            if (f.obj == nullptr) continue;
            void* h = new_handle(f.obj);
            figures.push_back(held(copy_of(h)));  // its own figures: a later change to the added path stays there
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
                out.push_back(segment(at, o.pts[k], o.pts[k + 1], o.pts[k + 2]));
                at = o.pts[k + 2], k += 3;
                break;
            case Step::Close:
                if (at.x != start.x || at.y != start.y) out.push_back(segment(at, start));
                at = start;
                break;
        }
    }
    return coll::new_items(runtime_name::ShapeSegment_array, true, std::move(out));
}
uint8_t has_segments(void* self) {
    Outline o = outline_of(self);
    return std::any_of(o.steps.begin(), o.steps.end(), [](Step s) { return s == Step::Line || s == Step::Curve; });
}

}  // namespace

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
