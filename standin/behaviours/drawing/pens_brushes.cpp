// The stand-in's pens, brushes, line caps, blends and colour matrices: the settings they keep, which the
// drawing surface paints with (drawing_paint.cpp).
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

#include "common/colour_values.h"
#include <behaviour/brushes.h>

#include "drawing/drawing_outline.h"
#include "drawing/drawing_stroke.h"

using namespace standin;
using namespace standin::drawing;

namespace {


// The flag exists so that its lambda runs while the statics are initialised, passing the brush and
// string-format classes to model_disposal before a member here is first called. Its value is a
// constant true and carries no information.
const bool kDisposedRefused = [] {
    gen::model_disposal(runtime_name::Brush, runtime_name::DisposableObject);
    gen::model_disposal(runtime_name::StringFormat, runtime_name::DisposableObject);
    return true;
}();

}  // namespace

// ==== Pen and Brush ====================================================================================

namespace {
// The common end of the pen constructors: it checks the width, then fills a new instance with the
// colour, the brush, the width, a miter limit of 10 and an identity transform. A null result means
// no pen was made, and the constructors pass it straight on.
void* new_pen(const py::Value& color, const py::Value& brush, float width) {
    // Written as a negated comparison so that NaN is refused along with negative widths, since NaN
    // >= 0 is false. A width of zero passes. The check comes before the instance is made, so a
    // refused width leaves nothing half built.
    if (!(width >= 0)) {
        raise("System.ArgumentException", "The pen width must not be negative.");
        return nullptr;
    }
    void* made = gen::new_instance(runtime_name::Pen);
    if (made == nullptr) return nullptr;
    put_value(made, "Color", color);
    put_value(made, "Brush", brush);
    put_num(made, "Width", width);
    put_num(made, "MiterLimit", 10);
    put_value(made, "Transform", held(new_matrix(Affine())));
    return made;
}
// A solid brush of a colour (the stand-in's brush keeps its colour as Color).
py::Value solid_brush(const py::Value& color) {
    void* b = gen::new_instance(runtime_name::Brush);
    // The comma operator keeps both writes under the one null check. The opacity of 1 matches what
    // new_brush gives the other brushes.
    if (b != nullptr) put_value(b, "Color", color), put_num(b, "Opacity", 1);
    return held(b);
}
}  // namespace

namespace {
// The pen gets a solid brush of its own colour, so Color and Brush agree from the start, as
// Pen__set_Color keeps them later.
void* colour_pen(const VariantArg* color, float width) {
    py::Value c = gen::of_variant(color);
    return new_pen(c, solid_brush(c), width);
}
// The pen's Color is taken from the brush once, at construction; putting another Color on the
// brush later does not rewrite the pen's.
void* brush_pen(void* brush, float width) {
    if (null_argument(brush, "brush")) return nullptr;
    return new_pen(get_value(brush, "Color"), gen::of_handle(brush), width);
}
}  // namespace

void* behaviour::Pen__ctor(const VariantArg* color) { return colour_pen(color, 1.0f); }
void* behaviour::Pen__ctor(const VariantArg* color, float width) { return colour_pen(color, width); }
void* behaviour::Pen__ctor(void* brush) { return brush_pen(brush, 1.0f); }
void* behaviour::Pen__ctor(void* brush, float width) { return brush_pen(brush, width); }
// A pen given a colour draws that colour, whatever brush it drew with before; one given a brush draws with
// it, and reads the brush's colour where the brush has one.
void behaviour::Pen__set_Color(void* self, const VariantArg* value) {
    py::Value c = gen::of_variant(value);
    put_value(self, "Color", c);
    put_value(self, "Brush", solid_brush(c));
}
void behaviour::Pen__set_Brush(void* self, void* brush) {
    if (null_argument(brush, "value")) return;
    py::Value c = get_value(brush, "Color");
    // The gradients made by new_brush have no Color put on them, so this test keeps the pen's last
    // colour instead of overwriting it with an empty value.
    if (c.obj != nullptr) put_value(self, "Color", c);
    put_value(self, "Brush", gen::of_handle(brush));
}
STANDIN_TRANSFORM_MEMBERS(Pen)
void behaviour::Pen__SetLineCap(void* self, int32_t start, int32_t end, int32_t dash) {
    // The three caps are stored as the integers they arrive as, with no check of their range here.
    put_int(self, "StartCap", start), put_int(self, "EndCap", end), put_int(self, "DashCap", dash);
}
// A compound array is kept only when it is one the pen can draw.
void behaviour::Pen__set_CompoundArray(void* self, const VariantArg* value) {
    if (null_argument(handle_of(value), "value")) return;
    py::Value array = gen::of_array(value, kFloatList, runtime_name::float_array);
    // A value that would not convert leaves a Python error pending. Going on would judge a list
    // that was never read, and could replace the array the pen already holds.
    if (py::py_error_pending()) return;
    std::vector<double> fractions;
    if (const coll::Values* items = gen::array_values(array))
        for (const py::Value& v : *items) fractions.push_back(number_of(v));
    // When compound_ok says no, the array held before stays in place. What is stored is the
    // converted float array; the doubles above serve only the check.
    if (compound_ok(fractions)) put_value(self, "CompoundArray", array);
}

void* behaviour::Brush__DeepClone(void* self) { return copy_of(self); }

// ==== CustomLineCap ====================================================================================

void behaviour::CustomLineCap__SetStrokeCaps(void* self, int32_t start, int32_t end) {
    // The two names must match the ones GetStrokeCaps reads back.
    put_int(self, "StartCap", start), put_int(self, "EndCap", end);
}
// Each cap comes as its value in and the address of its value out; the caps held are written out.
void behaviour::CustomLineCap__GetStrokeCaps(void* self, int32_t, int32_t* start_out, int32_t, int32_t* end_out) {
    *start_out = static_cast<int32_t>(num(self, "StartCap"));
    *end_out = static_cast<int32_t>(num(self, "EndCap"));
}

// ==== Blend, ColorBlend, ColorMatrix ===================================================================

namespace {
// Makes an instance of `type` with a zero-filled array of `count` entries under each name given. A
// ColorBlend of 3 gets three colours of value 0 and three positions of 0; a count of 0 gives empty
// arrays.
void* sized(const char* type, int32_t count, std::initializer_list<const char*> arrays) {
    // Tested before the casts to size_t below, where -1 would turn into a huge length.
    if (count < 0) {
        raise("System.ArgumentOutOfRangeException", "The count must not be negative. (Parameter 'count')");
        return nullptr;
    }
    void* made = gen::new_instance(type);
    for (const char* name : arrays) {
        // "Colors" is the one name that gets a colour array; other names get floats, so another
        // element type needs its own branch here. The names are compared as text because == on two
        // char pointers would compare addresses.
        if (std::strcmp(name, "Colors") == 0)
            put_value(made, name, held(colours::new_color_array(std::vector<uint32_t>(static_cast<size_t>(count)))));
        else
            put_value(made, name, held(float_array(std::vector<double>(static_cast<size_t>(count)))));
    }
    return made;
}
// Row 3 and column 4 give "Matrix34". There is no separator, so the name is unambiguous only while
// both numbers are single digits, which the 5-by-5 loops below ensure.
std::string element_name(int row, int col) { return "Matrix" + std::to_string(row) + std::to_string(col); }
}  // namespace

void* behaviour::Blend__ctor(int32_t count) { return sized(runtime_name::Blend, count, {"Factors", "Positions"}); }
void* behaviour::ColorBlend__ctor(int32_t count) {
    return sized(runtime_name::ColorBlend, count, {"Colors", "Positions"});
}
// Starts as the identity matrix, with 1 on the diagonal and 0 elsewhere. The constructor from rows
// relies on this as its base.
void* behaviour::ColorMatrix__ctor() {
    void* made = gen::new_instance(runtime_name::ColorMatrix);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) put_num(made, element_name(r, c).c_str(), r == c ? 1 : 0);
    return made;
}
// Writes the rows given over an identity matrix, so entries the argument lacks keep the identity's
// value. A single row of {2} sets Matrix00 to 2 and leaves Matrix11 to Matrix44 at 1. Rows and
// columns past the fifth are ignored.
void* behaviour::ColorMatrix__ctor(const VariantArg* rows) {
    if (null_argument(handle_of(rows), "newColorMatrix")) return nullptr;
    coll::Values outer = array_items(rows, kFloatArrayList, runtime_name::float_array_array);
    // Stops before a matrix is made when the rows could not be read.
    if (py::py_error_pending()) return nullptr;
    void* made = behaviour::ColorMatrix__ctor();
    for (size_t r = 0; r < outer.size() && r < 5; ++r) {
        // A row that yields no array comes back as a null pointer; the inner loop's condition then
        // skips it, and that row stays as in the identity.
        const coll::Values* row = gen::array_values(outer[r]);
        for (size_t c = 0; row != nullptr && c < row->size() && c < 5; ++c)
            put_num(made, element_name(int(r), int(c)).c_str(), number_of((*row)[c]));
    }
    return made;
}
// Reads the 25 properties back, row by row, into newly made float arrays, so changing the result
// does not change the matrix.
void* behaviour::ColorMatrix__GetMatrix(void* self) {
    coll::Values rows;
    for (int r = 0; r < 5; ++r) {
        std::vector<double> row;
        for (int c = 0; c < 5; ++c) row.push_back(num(self, element_name(r, c).c_str()));
        rows.push_back(held(float_array(row)));
    }
    return coll::new_items(runtime_name::float_array_array, true, std::move(rows));
}
// The three counts describe the same shape as the loops above: 5 entries in each of 2 dimensions,
// 5 * 5 = 25 in all. They have to change together with those loops.
int32_t behaviour::ColorMatrix__getsa_MatrixDimensionElementsCount() { return 5; }
int32_t behaviour::ColorMatrix__getsa_MatrixDimensionsCount() { return 2; }
int32_t behaviour::ColorMatrix__getsa_MatrixTotalElementsCount() { return 25; }

// ==== the brushes of brimle.psd.brushes =================================================================
// Each keeps what it was made of in its properties; the gradients also keep their axis (`Axis`: the start
// and end points, drawing coordinates, as a PointF array), which the surface lays them out by.

namespace {

// The shared start of the brushes below: full opacity and an identity transform, which is why
// TransformBrush__get_IsTransformChanged first answers 0. The result may be null, and the callers
// test for that before they put further properties on it.
void* new_brush(const char* type) {
    void* made = gen::new_instance(type);
    if (made == nullptr) return nullptr;
    put_num(made, "Opacity", 1);
    put_value(made, "Transform", held(new_matrix(Affine())));
    return made;
}
void set_axis(void* brush, Pt a, Pt b) { put_value(brush, "Axis", point_array({a, b})); }
// A gradient over a rectangle at an angle (clockwise from the x-axis): its axis runs through the
// rectangle's centre along the angle, as long as the rectangle's extent that way.
void set_angle_axis(void* brush, const Box& r, double degrees) {
    double t = degrees * M_PI / 180, c = std::cos(t), s = std::sin(t);
    // Half the rectangle's extent along the angle. For a 100 by 50 rectangle at the origin and 90
    // degrees, c is 0 and s is 1, so half is 25 and the axis runs from (50, 0) to (50, 50). At 45
    // degrees half is about 53.03 and the axis runs from (12.5, -12.5) to (87.5, 62.5). The
    // absolute values keep the two shares from cancelling when the cosine or the sine is negative.
    double half = (std::fabs(r.w * c) + std::fabs(r.h * s)) / 2;
    Pt m{r.x + r.w / 2, r.y + r.h / 2};
    set_axis(brush, {m.x - c * half, m.y - s * half}, {m.x + c * half, m.y + s * half});
    put_value(brush, "Rectangle", held(new_rect_f(r)));
    put_num(brush, "Angle", degrees);
}
// The pair is kept twice: as StartColor and EndColor, and as a two-entry array in the same order
// under LinearColors. Code that changes one form has to change the other for them to agree.
void set_colours(void* brush, const VariantArg* c1, const VariantArg* c2) {
    py::Value a = gen::of_variant(c1), b = gen::of_variant(c2);
    put_value(brush, "StartColor", a), put_value(brush, "EndColor", b);
    put_value(brush, "LinearColors", held(colours::new_color_array({colours::argb_of(handle_of(c1)), colours::argb_of(handle_of(c2))})));
}
// Here the axis is the two points as given, and the rectangle and the angle are derived from them;
// rect_gradient works the other way round.
void* points_gradient(const char* type, const VariantArg* p1, const VariantArg* p2) {
    void* made = new_brush(type);
    if (made == nullptr) return nullptr;
    Pt a{num(handle_of(p1), "X"), num(handle_of(p1), "Y")}, b{num(handle_of(p2), "X"), num(handle_of(p2), "Y")};
    set_axis(made, a, b);
    put_value(made, "Rectangle", held(new_rect_f(around({a, b}))));
    // From (0, 0) to (0, 10) this is atan2(10, 0), or 90 degrees, which is clockwise where y grows
    // downwards. Two equal points give atan2(0, 0), which is 0.
    put_num(made, "Angle", std::atan2(b.y - a.y, b.x - a.x) * 180 / M_PI);
    return made;
}
void* rect_gradient(const char* type, const VariantArg* rect, double angle, bool scalable) {
    // An infinite or NaN angle would make the cosine and the sine NaN, and the axis with them, so
    // it is refused before a brush is made.
    if (!std::isfinite(angle)) {
        raise("System.ArgumentException", "The angle must be a finite number. (Parameter 'angle')");
        return nullptr;
    }
    void* made = new_brush(type);
    if (made == nullptr) return nullptr;
    set_angle_axis(made, box_of_handle(handle_of(rect)), angle);
    // Kept as a setting only; the axis above is laid out without regard to it.
    put_int(made, "IsAngleScalable", scalable);
    return made;
}
// Lets a constructor nest its two steps: a null from points_gradient or rect_gradient passes
// through with no colours put on it.
void* linear(void* made, const VariantArg* c1, const VariantArg* c2) {
    if (made != nullptr) set_colours(made, c1, c2);
    return made;
}

// A blend of three points: 0 at both ends and `scale` at `focus` (triangular), or a bell of many points
// about the focus (sigma).
void* shaped_blend(double focus, double scale, bool bell) {
    std::vector<double> positions, factors;
    if (!bell) {
        // A focus of 0.25 with a scale of 0.8 gives positions {0, 0.25, 1} and factors {0, 0.8,
        // 0}. With the focus at 0 or 1, two of the positions coincide.
        positions = {0, focus, 1}, factors = {0, scale, 0};
    } else {
        for (int k = 0; k <= 32; ++k) {
            // The distance from the focus is a share of the side the sample lies on, so for a
            // focus between the ends it runs from -1 at p = 0 to 1 at p = 1. With focus 0.5 and
            // scale 1 the factor is 1 in the middle and exp(-2), about 0.135, at both ends. The
            // floor of 1e-6 prevents 0 / 0 when the focus is 1 and p reaches 1.
            double p = k / 32.0, d = (p - focus) / std::max(1e-6, p < focus ? focus : 1 - focus);
            positions.push_back(p), factors.push_back(scale * std::exp(-2 * d * d));
        }
    }
    void* blend = gen::new_instance(runtime_name::Blend);
    put_value(blend, "Positions", held(float_array(positions)));
    put_value(blend, "Factors", held(float_array(factors)));
    return blend;
}
bool shape_ok(double focus, double scale) {
    // The test asks for values in range rather than for values out of it, so NaN fails it too and
    // is refused.
    if (focus >= 0 && focus <= 1 && scale >= 0 && scale <= 1) return true;
    raise("System.ArgumentException", "The focus and the scale must lie between 0 and 1.");
    return false;
}
// The shaped blend takes the place of the brush's interpolation colours.
void set_shape(void* self, double focus, double scale, bool bell) {
    // A refused shape returns before either property is touched, so the brush keeps the blend or
    // the interpolation colours it had.
    if (!shape_ok(focus, scale)) return;
    put_value(self, "Blend", held(shaped_blend(focus, scale, bell)));
    put_value(self, "InterpolationColors", py::Value());
}

void* path_gradient(const char* type, const VariantArg* pts, bool whole, int32_t wrap) {
    if (null_argument(handle_of(pts), "points")) return nullptr;
    // `whole` tells integer points from float points. It picks both the element list and the array
    // type, which have to match; points_of then gives one kind of list for the rest of the method.
    py::Value v = gen::of_array(pts, whole ? kPointList : kPointFList, whole ? runtime_name::Point_array : runtime_name::PointF_array);
    if (py::py_error_pending()) return nullptr;
    std::vector<Pt> p = points_of(v);
    // Besides refusing a degenerate gradient, this keeps the divisions by p.size() below from
    // meeting zero.
    if (p.size() < 2) {
        raise("System.ArgumentException", "A path gradient needs at least 2 points. (Parameter 'points')");
        return nullptr;
    }
    void* made = new_brush(type);
    if (made == nullptr) return nullptr;
    put_value(made, "PathPoints", point_array(p));
    Pt c;
    // The default centre is the mean of the points: corners (0, 0), (10, 0), (10, 10) and (0, 10)
    // give (5, 5). A point listed twice counts twice and pulls the centre towards it.
    for (const Pt& q : p) c.x += q.x / double(p.size()), c.y += q.y / double(p.size());
    put_value(made, "CenterPoint", held(new_point_f(c)));
    put_value(made, "FocusScales", held(new_point_f({0, 0})));
    // Opaque white at the centre and as the single surrounding colour, so a new brush has its
    // colours filled in before the caller chooses any.
    put_value(made, "CenterColor", held(colours::new_argb_color(0xFFFFFFFF)));
    put_value(made, "SurroundColors", held(colours::new_color_array({0xFFFFFFFF})));
    put_int(made, "WrapMode", wrap);
    return made;
}
// Builds the same settings as the overload for points, but takes the points from a path, keeps
// that path beside them as GraphicsPath, and puts no WrapMode on the brush.
void* path_gradient(const char* type, void* path) {
    if (null_argument(path, "path")) return nullptr;
    Outline o = flattened(outline_of(path));
    // These are the points of the flattened outline, so a curve cut into many short lines
    // contributes many of them and weighs more in the mean below than a straight side does.
    std::vector<Pt> p(o.pts.begin(), o.pts.end());
    if (p.size() < 2) {
        raise("System.ArgumentException", "A path gradient needs a path of at least 2 points. (Parameter 'path')");
        return nullptr;
    }
    void* made = new_brush(type);
    if (made == nullptr) return nullptr;
    put_value(made, "PathPoints", point_array(p));
    put_value(made, "GraphicsPath", gen::of_handle(path));
    Pt c;
    for (const Pt& q : p) c.x += q.x / double(p.size()), c.y += q.y / double(p.size());
    put_value(made, "CenterPoint", held(new_point_f(c)));
    put_value(made, "FocusScales", held(new_point_f({0, 0})));
    put_value(made, "CenterColor", held(colours::new_argb_color(0xFFFFFFFF)));
    put_value(made, "SurroundColors", held(colours::new_color_array({0xFFFFFFFF})));
    return made;
}

// `rect` is null for the constructors that take no rectangle, and ImageRectangle is then left
// unset. The box is read into a new rectangle object during the call, so callers may pass the
// address of a local.
void* texture(void* image, int32_t wrap, const Box* rect, void* attributes) {
    void* made = new_brush(runtime_name::TextureBrush);
    if (made == nullptr) return nullptr;
    put_value(made, "Image", gen::of_handle(image));
    put_int(made, "WrapMode", wrap);
    if (rect != nullptr) put_value(made, "ImageRectangle", held(new_rect_f(*rect)));
    put_value(made, "ImageAttributes", gen::of_handle(attributes));
    return made;
}
Box rect_arg(const VariantArg* r) { return box_of_handle(handle_of(r)); }

}  // namespace

void* behaviour::HatchBrush__ctor() {
    void* made = new_brush(runtime_name::HatchBrush);
    if (made != nullptr) {
        // The defaults are opaque black for the foreground and opaque white for the background.
        put_value(made, "ForegroundColor", held(colours::new_argb_color(0xFF000000)));
        put_value(made, "BackgroundColor", held(colours::new_argb_color(0xFFFFFFFF)));
    }
    return made;
}

void* behaviour::LinearGradientBrush__ctor() {
    void* made = new_brush(runtime_name::LinearGradientBrush);
    // With neither points nor a rectangle to go by, the axis is one unit along x, so there are
    // still two distinct points to lay the gradient out by.
    if (made != nullptr) set_axis(made, {0, 0}, {1, 0});
    return made;
}
void* behaviour::LinearGradientBrush__ctor__Point_Point_Color_Color(const VariantArg* a, const VariantArg* b,
                                                                    const VariantArg* c1, const VariantArg* c2) {
    // The integer and the float overloads share this route, because points_gradient reads X and Y
    // as numbers from either kind of point.
    return linear(points_gradient(runtime_name::LinearGradientBrush, a, b), c1, c2);
}
void* behaviour::LinearGradientBrush__ctor__PointF_PointF_Color_Color(const VariantArg* a, const VariantArg* b,
                                                                      const VariantArg* c1, const VariantArg* c2) {
    return linear(points_gradient(runtime_name::LinearGradientBrush, a, b), c1, c2);
}
void* behaviour::LinearGradientBrush__ctor__Rectangle_Color_Color_float(const VariantArg* r, const VariantArg* c1,
                                                                        const VariantArg* c2, float angle) {
    return linear(rect_gradient(runtime_name::LinearGradientBrush, r, angle, false), c1, c2);
}
void* behaviour::LinearGradientBrush__ctor__RectangleF_Color_Color_float(const VariantArg* r, const VariantArg* c1,
                                                                         const VariantArg* c2, float angle) {
    return linear(rect_gradient(runtime_name::LinearGradientBrush, r, angle, false), c1, c2);
}
void* behaviour::LinearGradientBrush__ctor__Rectangle_Color_Color_float_bool(const VariantArg* r, const VariantArg* c1,
                                                                             const VariantArg* c2, float angle, uint8_t s) {
    return linear(rect_gradient(runtime_name::LinearGradientBrush, r, angle, s != 0), c1, c2);
}
void* behaviour::LinearGradientBrush__ctor__RectangleF_Color_Color_float_bool(const VariantArg* r, const VariantArg* c1,
                                                                              const VariantArg* c2, float angle, uint8_t s) {
    return linear(rect_gradient(runtime_name::LinearGradientBrush, r, angle, s != 0), c1, c2);
}
// Without a scale the bell peaks at 1, the largest value shape_ok accepts.
void behaviour::LinearGradientBrush__SetSigmaBellShape(void* self, float focus) { set_shape(self, focus, 1, true); }
void behaviour::LinearGradientBrush__SetSigmaBellShape(void* self, float focus, float scale) { set_shape(self, focus, scale, true); }
void behaviour::LinearGradientBrush__SetBlendTriangularShape(void* self, float focus) { set_shape(self, focus, 1, false); }
void behaviour::LinearGradientBrush__SetBlendTriangularShape(void* self, float focus, float scale) {
    set_shape(self, focus, scale, false);
}
void* behaviour::LinearMulticolorGradientBrush__ctor() {
    void* made = new_brush(runtime_name::LinearMulticolorGradientBrush);
    if (made != nullptr) set_axis(made, {0, 0}, {1, 0});
    return made;
}
// The multicolour constructors do not go through linear(), so they put no StartColor, EndColor or
// LinearColors on the brush.
void* behaviour::LinearMulticolorGradientBrush__ctor__Point_Point(const VariantArg* a, const VariantArg* b) {
    return points_gradient(runtime_name::LinearMulticolorGradientBrush, a, b);
}
void* behaviour::LinearMulticolorGradientBrush__ctor__PointF_PointF(const VariantArg* a, const VariantArg* b) {
    return points_gradient(runtime_name::LinearMulticolorGradientBrush, a, b);
}
void* behaviour::LinearMulticolorGradientBrush__ctor__Rectangle_float(const VariantArg* r, float angle) {
    return rect_gradient(runtime_name::LinearMulticolorGradientBrush, r, angle, false);
}
void* behaviour::LinearMulticolorGradientBrush__ctor__RectangleF_float(const VariantArg* r, float angle) {
    return rect_gradient(runtime_name::LinearMulticolorGradientBrush, r, angle, false);
}
void* behaviour::LinearMulticolorGradientBrush__ctor__Rectangle_float_bool(const VariantArg* r, float angle, uint8_t s) {
    return rect_gradient(runtime_name::LinearMulticolorGradientBrush, r, angle, s != 0);
}
void* behaviour::LinearMulticolorGradientBrush__ctor__RectangleF_float_bool(const VariantArg* r, float angle, uint8_t s) {
    return rect_gradient(runtime_name::LinearMulticolorGradientBrush, r, angle, s != 0);
}

void* behaviour::PathGradientBrush__ctor__PointFArray(const VariantArg* p) {
    // 4 is the wrap mode stored when the caller names none; the overloads with a WrapMode store
    // the caller's number unchecked.
    return path_gradient(runtime_name::PathGradientBrush, p, false, 4);
}
void* behaviour::PathGradientBrush__ctor__PointArray(const VariantArg* p) {
    return path_gradient(runtime_name::PathGradientBrush, p, true, 4);
}
void* behaviour::PathGradientBrush__ctor__PointFArray_WrapMode(const VariantArg* p, int32_t wrap) {
    return path_gradient(runtime_name::PathGradientBrush, p, false, wrap);
}
void* behaviour::PathGradientBrush__ctor__PointArray_WrapMode(const VariantArg* p, int32_t wrap) {
    return path_gradient(runtime_name::PathGradientBrush, p, true, wrap);
}
void* behaviour::PathGradientBrush__ctor(void* path) { return path_gradient(runtime_name::PathGradientBrush, path); }
void behaviour::PathGradientBrush__SetSigmaBellShape(void* self, float focus) { set_shape(self, focus, 1, true); }
void behaviour::PathGradientBrush__SetSigmaBellShape(void* self, float focus, float scale) { set_shape(self, focus, scale, true); }
void behaviour::PathGradientBrush__SetBlendTriangularShape(void* self, float focus) { set_shape(self, focus, 1, false); }
void behaviour::PathGradientBrush__SetBlendTriangularShape(void* self, float focus, float scale) {
    set_shape(self, focus, scale, false);
}
void* behaviour::PathMulticolorGradientBrush__ctor__PointFArray(const VariantArg* p) {
    return path_gradient(runtime_name::PathMulticolorGradientBrush, p, false, 4);
}
void* behaviour::PathMulticolorGradientBrush__ctor__PointArray(const VariantArg* p) {
    return path_gradient(runtime_name::PathMulticolorGradientBrush, p, true, 4);
}
void* behaviour::PathMulticolorGradientBrush__ctor__PointFArray_WrapMode(const VariantArg* p, int32_t wrap) {
    return path_gradient(runtime_name::PathMulticolorGradientBrush, p, false, wrap);
}
void* behaviour::PathMulticolorGradientBrush__ctor__PointArray_WrapMode(const VariantArg* p, int32_t wrap) {
    return path_gradient(runtime_name::PathMulticolorGradientBrush, p, true, wrap);
}
void* behaviour::PathMulticolorGradientBrush__ctor(void* path) {
    return path_gradient(runtime_name::PathMulticolorGradientBrush, path);
}

void* behaviour::TextureBrush__ctor(void* image) { return texture(image, 0, nullptr, nullptr); }
void* behaviour::TextureBrush__ctor(void* image, int32_t wrap) { return texture(image, wrap, nullptr, nullptr); }
void* behaviour::TextureBrush__ctor__Image_WrapMode_RectangleF(void* image, int32_t wrap, const VariantArg* r) {
    Box b = rect_arg(r);
    return texture(image, wrap, &b, nullptr);
}
void* behaviour::TextureBrush__ctor__Image_WrapMode_Rectangle(void* image, int32_t wrap, const VariantArg* r) {
    Box b = rect_arg(r);
    return texture(image, wrap, &b, nullptr);
}
void* behaviour::TextureBrush__ctor__Image_RectangleF(void* image, const VariantArg* r) {
    Box b = rect_arg(r);
    return texture(image, 0, &b, nullptr);
}
void* behaviour::TextureBrush__ctor__Image_Rectangle(void* image, const VariantArg* r) {
    Box b = rect_arg(r);
    return texture(image, 0, &b, nullptr);
}
void* behaviour::TextureBrush__ctor__Image_RectangleF_ImageAttributes(void* image, const VariantArg* r, void* attributes) {
    Box b = rect_arg(r);
    return texture(image, 0, &b, attributes);
}
void* behaviour::TextureBrush__ctor__Image_Rectangle_ImageAttributes(void* image, const VariantArg* r, void* attributes) {
    Box b = rect_arg(r);
    return texture(image, 0, &b, attributes);
}

STANDIN_TRANSFORM_MEMBERS(TransformBrush)
uint8_t behaviour::TransformBrush__get_IsTransformChanged(void* self) {
    py::Value t = get_value(self, "Transform");
    if (t.obj == nullptr) return 0;
    // The handle is made only for read_matrix to read through, and is freed as soon as the
    // coefficients are copied out.
    void* h = new_handle(t.obj);
    Affine m = read_matrix(h);
    free_handle(h);
    const Affine id;
    // Compares values, not history: a transform that was set and then exactly undone reads as
    // unchanged. The six coefficients are compared exactly, so a tiny rounding remainder counts as
    // a change.
    return !std::equal(m.m, m.m + 6, id.m);
}
