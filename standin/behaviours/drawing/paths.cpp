// The stand-in's shapes, figures and graphics paths: their outlines (drawing_outline.h) with the bounds and
// point tests of their curves, transforms of their points, and the figures' and paths' item lists.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <behaviour/shapes.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "drawing/drawing_surface.h"

using namespace standin;
using namespace standin::drawing;

namespace {

// ---- bounds of shapes, figures and paths ----------------------------------------------------------------

const Type* type_of(void* h) {
    // A handle without an object has no type, and the functions below then do nothing with it.
    Object* o = object_of(h);
    return o != nullptr ? o->type() : nullptr;
}
// The type itself counts too, not only its bases. Names are compared at each step up the chain,
// which the form below avoids.
bool derives(const Type* t, const char* name) {
    for (; t != nullptr; t = t->base)
        if (t->full_name == name) return true;
    return false;
}

// The same, the named type looked up once (`kept`, the caller's own): a drawing asks for every shape it draws.
bool derives(const Type* t, const char* name, const Type*& kept) {
    // Each type name needs a `kept` of its own: a shared one would go on answering for the first
    // name asked. If the lookup finds nothing, the result is false and the next call looks again.
    if (kept == nullptr) kept = find_type(name);
    for (; t != nullptr; t = t->base)
        if (t == kept) return true;
    return false;
}

// Declared ahead because it and append_items call each other, going down from path to figures to
// shapes.
void add_outline_of(void* h, Outline& o);

// The outlines of each object of an array property, one after another.
void append_items(void* h, const char* name, Outline& out, bool close) {
    py::Value array = get_value(h, name);
    if (const coll::Values* items = gen::array_values(array)) {
        for (const py::Value& item : *items) {
            if (item.obj == nullptr) continue;
            void* inner = new_handle(item.obj);
            // Remembers where this item begins, so that an item that adds nothing does not cause a
            // close after the one before it.
            const size_t from = out.steps.size();
            add_outline_of(inner, out);
            free_handle(inner);
            // Each item is closed on its own, not joined to the next: a closed figure of two open
            // polygons has two closed subpaths. An outline that already ends in a close is left
            // alone.
            if (close && out.steps.size() > from && out.steps.back() != Step::Close) out.close();
        }
    }
}
// A shape without a rectangle is laid out in an empty box at the origin.
Box rect_property(void* h) {
    py::Value rect = get_value(h, "Rectangle");
    return rect.obj != nullptr ? box_of_value(rect) : box_of(0, 0, 0, 0);
}
// A shape laid out by a rectangle keeps the rectangle it was made with and, once transformed, the matrix
// that carries it to where it lies now (its projection): the shape is the rectangle's figure mapped by it,
// a rotated ellipse an ellipse turned, not the box around its turned corners.
bool projection_of(void* h, Affine& m) {
    py::Value v = get_value(h, "Projection");
    // `m` is left untouched when there is no projection; projection_or_identity relies on that to
    // return its default matrix.
    if (v.obj == nullptr) return false;
    void* mh = new_handle(v.obj);
    m = read_matrix(mh);
    free_handle(mh);
    return true;
}
Affine projection_or_identity(void* h) {
    Affine m;
    projection_of(h, m);
    return m;
}
bool closed_property(void* h) { return get_int(h, "IsClosed") != 0; }
}  // namespace

namespace {
// Appends the outline of a shape, figure or graphics path to `o`.
void add_outline_of(void* h, Outline& o) {
    const Type* t = type_of(h);
    if (t == nullptr) return;
    // One slot for each type name, filled on first use and kept for later calls.
    static const Type *polygon, *bezier, *curve, *projected, *arc, *pie, *ellipse, *figure, *path;
    if (derives(t, runtime_name::PolygonShape, polygon)) {
        std::vector<Pt> pts = points_of(get_value(h, "Points"));
        // Bezier and curve shapes are polygon shapes as well, so they must be picked out here
        // before the plain polygon; otherwise their control points would be joined by straight
        // lines.
        if (derives(t, runtime_name::BezierShape, bezier)) {
            add_beziers(o, pts, closed_property(h));
        } else if (derives(t, runtime_name::CurveShape, curve)) {
            py::Value tension = get_value(h, "Tension");
            // Only a missing tension falls back to 0.5; a tension set to 0 is used as 0.
            double k = tension.tag == py::Value::Tag::Null ? 0.5 : number_of(tension);
            bool closed = closed_property(h);
            // Besides skipping curves too short to draw, the test keeps the unsigned size() - 1
            // from wrapping round when there are no points.
            if (pts.size() >= 2) add_curve(o, pts, k, closed, 0, pts.size() - 1);
        } else {
            add_lines(o, pts, closed_property(h));
        }
    } else if (derives(t, runtime_name::RectangleProjectedShape, projected)) {
        // The outline may already hold other shapes' points. If it holds 4, this shape's begin at
        // index 4, and only from there on is the projection applied.
        const size_t from = o.pts.size();
        if (derives(t, runtime_name::ArcShape, arc)) {
            add_arc(o, rect_property(h), num(h, "StartAngle"), num(h, "SweepAngle"));
            if (closed_property(h)) o.close();
        } else if (derives(t, runtime_name::PieShape, pie)) {
            add_pie(o, rect_property(h), num(h, "StartAngle"), num(h, "SweepAngle"));
        } else if (derives(t, runtime_name::EllipseShape, ellipse)) {
            add_ellipse(o, rect_property(h));
        } else {
            // Any other shape laid out by a rectangle is outlined by the rectangle itself.
            add_rectangle(o, rect_property(h));
        }
        // Mapping the control points is enough for curves too: an affine map takes a Bezier curve
        // to the one through its mapped control points.
        if (Affine m; projection_of(h, m))
            for (size_t k = from; k < o.pts.size(); ++k) o.pts[k] = m.apply(o.pts[k]);
    } else if (derives(t, runtime_name::Figure, figure)) {
        append_items(h, "Shapes", o, closed_property(h));
    } else if (derives(t, runtime_name::GraphicsPath, path)) {
        // Passes false since a figure's closing is its own affair, settled from its IsClosed one
        // level down.
        append_items(h, "Figures", o, false);
    }
}
}  // namespace

Outline drawing::outline_of(void* h) {
    Outline o;
    add_outline_of(h, o);
    return o;
}

void drawing::outline_into(void* h, Outline& o) {
    // Cleared first, so that a caller can use one Outline for many shapes without keeping anything
    // of the last.
    o.steps.clear(), o.pts.clear();
    add_outline_of(h, o);
}

// The bounds of a shape, figure or path under a matrix: of its curves, not of their control points.
Box drawing::bounds_of(void* h, const Affine& m) {
    Outline o = outline_of(h);
    // The matrix goes onto the outline before the bounds are taken. A turned ellipse then gets its
    // own tight box, not the box around its turned box.
    o.transform(m);
    // One point that is not finite would spoil the minimum and maximum, so the result is then a
    // default box.
    return o.finite() ? fill_bounds(o) : Box{};
}

namespace {

void* bounds_result(void* self, void* matrix, void* pen) {
    // Without a pen the bounds are those of the filled outline. The overloads that take a pen come
    // here as well when theirs is null.
    if (pen == nullptr) return new_rect_f(bounds_of(self, matrix_or_identity(matrix)));
    Outline o = outline_of(self);  // widened by the pen: its stroke's bounds
    o.transform(matrix_or_identity(matrix));
    // The matrix has moved the outline but not the pen, so the stroke's width is not scaled by it.
    // Unlike the hit test in path_measures.cpp, no least width is applied here.
    return new_rect_f(o.finite() ? stroke_bounds(o, 2 * pen_reach(pen)) : Box{});
}
// The middle of the bounds, not the centre of mass: a triangle (0, 0), (6, 0), (0, 3) gives (3,
// 1.5), not (2, 1). For a transformed shape the bounds are those of where it lies now.
Pt center_of(void* self) {
    Box b = bounds_of(self, Affine());
    return {b.x + b.w / 2, b.y + b.h / 2};
}

// Transforms the points of a polygon shape, the projection of a rectangle-laid shape, or each item of an
// array property, in place.
void transform_object(void* h, const Affine& m);
// The items themselves are changed, not copies of them, so whoever else holds one of these shapes
// or figures sees it move. A path that must stay apart has to be taken with deep_copy first.
void transform_items(void* h, const char* name, const Affine& m) {
    py::Value array = get_value(h, name);
    if (const coll::Values* items = gen::array_values(array)) {
        for (const py::Value& item : *items) {
            if (item.obj == nullptr) continue;
            void* inner = new_handle(item.obj);
            transform_object(inner, m);
            free_handle(inner);
        }
    }
}
void transform_object(void* h, const Affine& m) {
    const Type* t = type_of(h);
    if (t == nullptr) return;
    if (derives(t, runtime_name::PolygonShape)) {
        // Bezier and curve shapes take this branch too; moving their stored points moves the
        // curve. The points go into a new array, and the old one is not written to.
        put_value(h, "Points", point_array(mapped(points_of(get_value(h, "Points")), m)));
    } else if (derives(t, runtime_name::RectangleProjectedShape)) {
        // a new matrix each time: a copy of the shape shares the one it had
        put_value(h, "Projection", held(new_matrix(Affine::product(projection_or_identity(h), m))));
    } else if (derives(t, runtime_name::Figure)) {
        transform_items(h, "Shapes", m);
    } else if (derives(t, runtime_name::GraphicsPath)) {
        transform_items(h, "Figures", m);
    }
}

// Appends (or removes, with `add` false) the objects to the array property `name` of runtime type `type`.
void edit_items(void* h, const char* name, const char* type, const coll::Values& objects, bool add) {
    py::Value array = get_value(h, name);
    coll::Values values;
    // Works on a copy of the list; a missing array counts as empty.
    if (const coll::Values* items = gen::array_values(array)) values = *items;
    for (const py::Value& x : objects) {
        if (add) {
            values.push_back(x);
        } else {
            // Takes out just the first equal entry: removing A from A, B, A leaves B, A. An object
            // that is not in the list is passed over without an error.
            auto found = std::find_if(values.begin(), values.end(), [&](const py::Value& v) { return coll::values_equal(v, x); });
            if (found != values.end()) values.erase(found);
        }
    }
    // A new array is put in place even if nothing was removed, so an array read from the property
    // earlier keeps its old contents.
    put_value(h, name, held(coll::new_items(type, true, std::move(values))));
}

}  // namespace

// ==== shapes, figures and paths ========================================================================

namespace {
// No projection is set, so a new shape lies exactly where its rectangle does until it is first
// transformed.
void* rect_shape(const char* type, const VariantArg* rect) {
    void* made = gen::new_instance(type);
    put_value(made, "Rectangle", gen::of_variant(rect));
    return made;
}
// A corner of the rectangle, where the shape's projection carries it.
Pt corner(void* self, bool right, bool bottom) {
    py::Value rect = get_value(self, "Rectangle");
    Box b = rect.obj != nullptr ? box_of_value(rect) : Box{};
    // The corner is named by its place in the untransformed rectangle: after a half turn, the left
    // top one lies at the lower right.
    return projection_or_identity(self).apply({b.x + (right ? b.w : 0), b.y + (bottom ? b.h : 0)});
}
// The length of the rectangle's side from its left top corner to another, signed as the rectangle's own
// while it is not transformed.
double side(void* self, bool right, bool bottom) {
    Pt a = corner(self, false, false), b = corner(self, right, bottom);
    Affine m;
    // Without a projection the plain difference keeps its sign, so a width of -30 is given as -30.
    // `right` selects x, which is why callers set just one of the two flags.
    if (!projection_of(self, m)) return right ? b.x - a.x : b.y - a.y;
    // Once transformed, a side may run at any angle, so its length is measured: the same rectangle
    // scaled by 2 gives 60, with no sign.
    return std::hypot(b.x - a.x, b.y - a.y);
}
std::vector<Pt> own_points(void* self) { return points_of(get_value(self, "Points")); }
}  // namespace

void* behaviour::RectangleShape__ctor(const VariantArg* r) { return rect_shape(runtime_name::RectangleShape, r); }
void* behaviour::EllipseShape__ctor(const VariantArg* r) { return rect_shape(runtime_name::EllipseShape, r); }
void* behaviour::PieShape__ctor(const VariantArg* r, float start, float sweep) {
    void* made = rect_shape(runtime_name::PieShape, r);
    put_num(made, "StartAngle", start), put_num(made, "SweepAngle", sweep);
    return made;
}
void* behaviour::ArcShape__ctor(const VariantArg* r, float start, float sweep) {
    void* made = rect_shape(runtime_name::ArcShape, r);
    put_num(made, "StartAngle", start), put_num(made, "SweepAngle", sweep);
    return made;
}
void* behaviour::ArcShape__ctor(const VariantArg* r, float start, float sweep, uint8_t closed) {
    void* made = behaviour::ArcShape__ctor(r, start, sweep);
    // Any nonzero flag is stored as 1.
    put_int(made, "IsClosed", closed != 0);
    return made;
}
void* behaviour::TextShape__ctor(const PyStringArg* text, const VariantArg* r, void* font, void* format) {
    void* made = rect_shape(runtime_name::TextShape, r);
    put_value(made, "Text", gen::of_string(text));
    put_value(made, "Font", gen::of_handle(font));
    put_value(made, "TextFormat", gen::of_handle(format));
    return made;
}

void* behaviour::RectangleProjectedShape__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::RectangleProjectedShape__GetBounds(void* self, void* m, void* pen) {
    return bounds_result(self, m, pen);
}
// A null matrix counts as the identity, yet it still stores a projection, and from then on side()
// gives lengths without a sign.
void behaviour::RectangleProjectedShape__Transform(void* self, void* m) {
    transform_object(self, matrix_or_identity(m));
}
void* behaviour::RectangleProjectedShape__get_LeftTop(void* self) { return new_point_f(corner(self, false, false)); }
void* behaviour::RectangleProjectedShape__get_RightTop(void* self) { return new_point_f(corner(self, true, false)); }
void* behaviour::RectangleProjectedShape__get_LeftBottom(void* self) { return new_point_f(corner(self, false, true)); }
void* behaviour::RectangleProjectedShape__get_RightBottom(void* self) { return new_point_f(corner(self, true, true)); }
void* behaviour::RectangleProjectedShape__get_Center(void* self) { return new_point_f(center_of(self)); }
void* behaviour::RectangleProjectedShape__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }
double behaviour::RectangleProjectedShape__get_RectangleWidth(void* self) { return side(self, true, false); }
double behaviour::RectangleProjectedShape__get_RectangleHeight(void* self) { return side(self, false, true); }
void* behaviour::ArcShape__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::ArcShape__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
void* behaviour::TextShape__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::TextShape__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
void behaviour::TextShape__Transform(void* self, void* m) { transform_object(self, matrix_or_identity(m)); }
void* behaviour::TextShape__get_Center(void* self) { return new_point_f(center_of(self)); }
void* behaviour::TextShape__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }

void* behaviour::PolygonShape__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::PolygonShape__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
void behaviour::PolygonShape__Reverse(void* self) { reverse_object(self); }
void behaviour::PolygonShape__Transform(void* self, void* m) { transform_object(self, matrix_or_identity(m)); }
void* behaviour::PolygonShape__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }
void* behaviour::PolygonShape__get_Center(void* self) { return new_point_f(center_of(self)); }
void* behaviour::PolygonShape__get_StartPoint(void* self) {
    std::vector<Pt> pts = own_points(self);
    // With no points the answer is a default point, not an error. The stored points are read, not
    // the outline, so a closed polygon's end is its last listed point and not its start.
    return new_point_f(pts.empty() ? Pt{} : pts.front());
}
void* behaviour::PolygonShape__get_EndPoint(void* self) {
    std::vector<Pt> pts = own_points(self);
    return new_point_f(pts.empty() ? Pt{} : pts.back());
}
void* behaviour::BezierShape__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::BezierShape__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
void* behaviour::BezierShape__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }
void* behaviour::BezierShape__get_Center(void* self) { return new_point_f(center_of(self)); }
void* behaviour::BezierShape__get_EndPoint(void* self) { return behaviour::PolygonShape__get_EndPoint(self); }
void* behaviour::CurveShape__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::CurveShape__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
void* behaviour::CurveShape__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }
void* behaviour::CurveShape__get_Center(void* self) { return new_point_f(center_of(self)); }
void* behaviour::CurveShape__ctor(const VariantArg* pts, float tension) {
    py::Value points = gen::of_array(pts, kPointFList, runtime_name::PointF_array);
    // Checked before the shape is made, so a failed conversion returns null with the Python error
    // still pending.
    if (py::py_error_pending()) return nullptr;
    void* made = gen::new_instance(runtime_name::CurveShape);
    put_value(made, "Points", points);
    put_num(made, "Tension", tension);
    return made;
}
void* behaviour::CurveShape__ctor(const VariantArg* pts, float tension, uint8_t closed) {
    void* made = behaviour::CurveShape__ctor(pts, tension);
    // The other constructor returns null on a failed conversion, and there is then nothing to set
    // the flag on.
    if (made != nullptr) put_int(made, "IsClosed", closed != 0);
    return made;
}

void* behaviour::ObjectWithBounds__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::ObjectWithBounds__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
void behaviour::ObjectWithBounds__Transform(void* self, void* m) { transform_object(self, matrix_or_identity(m)); }
void* behaviour::ObjectWithBounds__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }
void* behaviour::Shape__get_Center(void* self) { return new_point_f(center_of(self)); }

void* behaviour::Figure__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::Figure__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
void behaviour::Figure__AddShape(void* self, void* shape) {
    if (!null_argument(shape, "shape"))
        edit_items(self, "Shapes", runtime_name::Shape_array, {gen::of_handle(shape)}, true);
}
void behaviour::Figure__AddShapes(void* self, const VariantArg* shapes) {
    if (null_argument(handle_of(shapes), "shapes")) return;
    coll::Values items = array_items(shapes, kShapeList, runtime_name::Shape_array);
    // The whole list is converted first, so one bad item leaves the figure as it was, with none of
    // the others added.
    if (!py::py_error_pending()) edit_items(self, "Shapes", runtime_name::Shape_array, items, true);
}
void behaviour::Figure__RemoveShape(void* self, void* shape) {
    if (!null_argument(shape, "shape"))
        edit_items(self, "Shapes", runtime_name::Shape_array, {gen::of_handle(shape)}, false);
}
void behaviour::Figure__RemoveShapes(void* self, const VariantArg* shapes) {
    if (null_argument(handle_of(shapes), "shapes")) return;
    coll::Values items = array_items(shapes, kShapeList, runtime_name::Shape_array);
    // Each listed shape takes out one entry, so naming a shape twice removes two of its entries if
    // there are that many.
    if (!py::py_error_pending()) edit_items(self, "Shapes", runtime_name::Shape_array, items, false);
}
void behaviour::Figure__Transform(void* self, void* m) { transform_object(self, matrix_or_identity(m)); }
void* behaviour::Figure__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }

void* behaviour::GraphicsPath__ctor(const VariantArg* figures) {
    coll::Values items = array_items(figures, kFigureList, runtime_name::Figure_array);
    if (py::py_error_pending()) return nullptr;
    void* made = gen::new_instance(runtime_name::GraphicsPath);
    put_value(made, "Figures", held(coll::new_items(runtime_name::Figure_array, true, std::move(items))));
    return made;
}
void* behaviour::GraphicsPath__ctor(const VariantArg* figures, int32_t mode) {
    void* made = behaviour::GraphicsPath__ctor(figures);
    // The mode is stored as given; the point tests in path_measures.cpp take 1 as the winding rule
    // and any other value as the other rule.
    if (made != nullptr) put_int(made, "FillMode", mode);
    return made;
}
// ---- copies ----

namespace {
void copy_items(void* h, const char* name, const char* array_type) {
    // Called on a fresh copy whose array still names the original's items; it swaps them for
    // copies of their own.
    const coll::Values* items = gen::array_values(get_value(h, name));
    if (items == nullptr) return;
    coll::Values copies;
    for (const py::Value& item : *items) {
        if (item.obj == nullptr) {
            // Null entries are kept so that the others hold their positions.
            copies.push_back(item);
            continue;
        }
        void* inner = new_handle(item.obj);
        copies.push_back(held(deep_copy(inner)));
        free_handle(inner);
    }
    put_value(h, name, held(coll::new_items(array_type, true, std::move(copies))));
}
}  // namespace

void* drawing::deep_copy(void* h) {
    // copy_of makes the outer object, and the parts that could still be shared are replaced below.
    // For a path this goes down through deep_copy of each figure to each shape.
    void* made = copy_of(h);
    const Type* t = type_of(h);
    if (made == nullptr || t == nullptr) return made;
    // Shapes laid out by a rectangle need no such step: transform_object gives them a new matrix
    // instead of writing to the one they share.
    if (derives(t, runtime_name::PolygonShape)) put_value(made, "Points", point_array(own_points(h)));
    else if (derives(t, runtime_name::Figure)) copy_items(made, "Shapes", runtime_name::Shape_array);
    else if (derives(t, runtime_name::GraphicsPath)) copy_items(made, "Figures", runtime_name::Figure_array);
    return made;
}

// ---- reversal: the order a shape's outline runs in, and that of a figure's shapes and a path's figures ----

namespace {

void reverse_items(void* h, const char* name, const char* array_type) {
    py::Value array = get_value(h, name);
    const coll::Values* items = gen::array_values(array);
    if (items == nullptr) return;
    // Both the order and each item are turned round, so the whole runs backwards: A from 1 to 2
    // and B from 2 to 3 become B from 3 to 2 and A from 2 to 1. Reversing only the list would
    // leave the ends apart.
    coll::Values reversed(items->rbegin(), items->rend());
    for (const py::Value& item : reversed) {
        // A null entry moves to its mirrored place and is otherwise left alone.
        if (item.obj == nullptr) continue;
        void* inner = new_handle(item.obj);
        drawing::reverse_object(inner);
        free_handle(inner);
    }
    put_value(h, name, held(coll::new_items(array_type, true, std::move(reversed))));
}

}  // namespace

void drawing::reverse_object(void* h) {
    const Type* t = type_of(h);
    if (t == nullptr) return;
    if (derives(t, runtime_name::PolygonShape)) {
        std::vector<Pt> pts = own_points(h);
        // This serves Bezier chains as well: start, c1, c2, end becomes end, c2, c1, start, which
        // is the same curve run the other way.
        std::reverse(pts.begin(), pts.end());
        put_value(h, "Points", point_array(pts));
    } else if (derives(t, runtime_name::ArcShape)) {  // the same arc, run from its end back to its start
        // Both angles are read before either is written, as the new start needs the old sweep.
        // Start 30 with sweep 90 becomes start 120 with sweep -90, and a second reversal brings
        // back 30 and 90.
        double start = num(h, "StartAngle"), sweep = num(h, "SweepAngle");
        put_num(h, "StartAngle", start + sweep), put_num(h, "SweepAngle", -sweep);
    } else if (derives(t, runtime_name::Figure)) {
        // Shapes with no branch here, such as ellipses and plain rectangles, change their place in
        // the list but keep their own direction.
        reverse_items(h, "Shapes", runtime_name::Shape_array);
    } else if (derives(t, runtime_name::GraphicsPath)) {
        reverse_items(h, "Figures", runtime_name::Figure_array);
    }
}
void behaviour::ArcShape__Reverse(void* self) { reverse_object(self); }
void behaviour::IOrderedShape__Reverse(void* self) { reverse_object(self); }
void behaviour::Figure__Reverse(void* self) { reverse_object(self); }

void* behaviour::GraphicsPath__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::GraphicsPath__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
// The list becomes null rather than an empty array, which the readers above treat as having no
// items. FillMode keeps its value.
void behaviour::GraphicsPath__Reset(void* self) { put_value(self, "Figures", py::Value()); }
void behaviour::GraphicsPath__AddFigure(void* self, void* figure) {
    if (!null_argument(figure, "figure"))
        edit_items(self, "Figures", runtime_name::Figure_array, {gen::of_handle(figure)}, true);
}
void behaviour::GraphicsPath__AddFigures(void* self, const VariantArg* figures) {
    if (null_argument(handle_of(figures), "figures")) return;
    coll::Values items = array_items(figures, kFigureList, runtime_name::Figure_array);
    // As with a figure's shapes, nothing is added unless the whole list could be converted.
    if (!py::py_error_pending()) edit_items(self, "Figures", runtime_name::Figure_array, items, true);
}
void behaviour::GraphicsPath__RemoveFigure(void* self, void* figure) {
    if (!null_argument(figure, "figure"))
        edit_items(self, "Figures", runtime_name::Figure_array, {gen::of_handle(figure)}, false);
}
void behaviour::GraphicsPath__RemoveFigures(void* self, const VariantArg* figures) {
    if (null_argument(handle_of(figures), "figures")) return;
    coll::Values items = array_items(figures, kFigureList, runtime_name::Figure_array);
    if (!py::py_error_pending()) edit_items(self, "Figures", runtime_name::Figure_array, items, false);
}
void* behaviour::GraphicsPath__DeepClone(void* self) { return deep_copy(self); }
// Moves the path's own figures and shapes in place; DeepClone beforehand keeps an unmoved path.
void behaviour::GraphicsPath__Transform(void* self, void* m) { transform_object(self, matrix_or_identity(m)); }
void* behaviour::GraphicsPath__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }
