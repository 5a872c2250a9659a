// The stand-in's drawing surface: the Graphics members build the outlines of their lines, rectangles,
// ellipses, arcs, pies, polygons, Bezier chains, splines, paths and regions and paint them on the surface
// (drawing_surface.h) with their pens and brushes, through the transform and the clip.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <behaviour/shapes.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/colour_values.h"
#include "drawing/drawing_surface.h"
#include "standin/imaging/thread_scratch.h"

using namespace standin;
using namespace standin::drawing;

namespace {

// ---- arguments ------------------------------------------------------------------------------------------

Pt point_of(const VariantArg* p) {
    // A missing point counts as the origin: with no handle there is nothing to read X and Y from,
    // so the member goes on with 0, 0 and raises nothing here.
    void* h = handle_of(p);
    return h != nullptr ? Pt{num(h, "X"), num(h, "Y")} : Pt{};
}
// A missing rectangle becomes an empty box at the origin, so the callers get a Box to build from
// whatever the argument held.
Box rect_of(const VariantArg* r) {
    void* h = handle_of(r);
    return h != nullptr ? box_of_handle(h) : box_of(0, 0, 0, 0);
}
// The points of a point array argument; false with ArgumentNullException for none, or ArgumentException
// when there are fewer than `least`.
bool points_arg(const VariantArg* arg, bool whole, size_t least, std::vector<Pt>& out) {
    // The null test comes before the conversion, so a missing array is reported under its
    // parameter name. Every false return leaves an exception pending, which is why callers simply
    // stop without raising again.
    if (null_argument(handle_of(arg), "points")) return false;
    // The flag `whole` picks both the list kind and the array type: Point for the integer members,
    // PointF for the float ones. The two must change together, as the conversion is told both.
    py::Value v = gen::of_array(arg, whole ? kPointList : kPointFList, whole ? runtime_name::Point_array : runtime_name::PointF_array);
    // An error from the conversion stays pending as it is. Reading on would replace it with the
    // complaint about too few points.
    if (py::py_error_pending()) return false;
    read_points(v, out);
    if (out.size() >= least) return true;
    raise("System.ArgumentException", ("At least " + std::to_string(least) + " points are needed. (Parameter 'points')").c_str());
    return false;
}
// Unlike the points, rectangles have no least number: an empty array returns true with nothing
// added, and the caller goes on to paint an outline without steps.
bool boxes_arg(const VariantArg* arg, bool whole, std::vector<Box>& out) {
    if (null_argument(handle_of(arg), "rects")) return false;
    py::Value v = whole ? gen::of_array(arg, kRectangleList, runtime_name::Rectangle_array)
                        : gen::of_array(arg, kRectangleFList, runtime_name::RectangleF_array);
    if (py::py_error_pending()) return false;
    // The boxes are appended to `out`, so a caller hands in an empty vector. A value that yields
    // no item list adds nothing and still counts as success.
    if (const coll::Values* items = gen::array_values(v))
        for (const py::Value& item : *items) out.push_back(box_of_value(item));
    return true;
}

// ---- outlines -------------------------------------------------------------------------------------------

// The outline of one member's shape, built into the thread's own (no allocation a call once it has grown):
// a member builds one and has painted it before it returns.
Outline& built() {
    // One outline per thread is shared by rectangle, pie, rectangles, closed_curve and the path
    // and region fills. A second call of built() on the same thread empties what the first one
    // returned, so two of these shapes can't be held side by side.
    static imaging::ThreadScratch<Outline> held;
    Outline& o = held.get();
    // Clearing a vector keeps its capacity, which is what spares the next shape its allocations.
    // Both vectors are emptied together because the steps describe the points.
    o.steps.clear(), o.pts.clear();
    return o;
}
// The result refers to the thread's outline and holds only until the next built(), so it is passed
// straight to a fill or a stroke and not stored.
const Outline& rectangle(const Box& b) {
    Outline& o = built();
    add_rectangle(o, b);
    return o;
}
// This returns an outline of its own, as arc and lines do, so it doesn't disturb the thread's
// shared one. The temporary lives until the stroke it is passed to has returned.
Outline ellipse(const Box& b) {
    Outline o;
    add_ellipse(o, b);
    return o;
}
Outline arc(const Box& b, double start, double sweep) {
    Outline o;
    add_arc(o, b, start, sweep);
    return o;
}
// As with rectangle, the reference is good only until the thread builds its next shape.
const Outline& pie(const Box& b, double start, double sweep) {
    Outline& o = built();
    add_pie(o, b, start, sweep);
    return o;
}
Outline lines(const std::vector<Pt>& pts, bool closed) {
    Outline o;
    add_lines(o, pts, closed);
    return o;
}

// The chain stays open: three points give two segments. When points_arg fails its exception is
// already pending and nothing is painted.
void draw_lines(void* self, void* pen, const VariantArg* pts, bool whole) {
    std::vector<Pt> p;
    if (points_arg(pts, whole, 2, p)) stroke_outline(self, pen, lines(p, false));
}
// This differs from draw_lines only in the closing edge from the last point back to the first, so
// three points give three edges.
void draw_polygon(void* self, void* pen, const VariantArg* pts, bool whole) {
    std::vector<Pt> p;
    if (points_arg(pts, whole, 2, p)) stroke_outline(self, pen, lines(p, true));
}
// 0 is the alternate rule and 1 the winding rule. Callers reduce the mode to `mode == 1`
// afterwards, so without this test a value such as 2 would silently be painted as alternate.
bool fill_mode_ok(int32_t mode) {
    if (mode == 0 || mode == 1) return true;
    raise("System.ArgumentException", "The fill mode is not valid. (Parameter 'fillMode')");
    return false;
}
void fill_polygon(void* self, void* brush, const VariantArg* pts, bool whole, int32_t mode) {
    // the thread's points, their memory kept from one polygon to the next
    static imaging::ThreadScratch<std::vector<Pt>> kept;
    std::vector<Pt>& p = kept.get();
    // The mode is tested before the points, so a call with both a bad mode and a null array
    // reports the mode. The qualified name calls the surface's fill_polygon, not this helper.
    if (fill_mode_ok(mode) && points_arg(pts, whole, 2, p)) drawing::fill_polygon(self, brush, p, mode == 1);
}
void draw_beziers(void* self, void* pen, const std::vector<Pt>& p) {
    // A chain has 3n + 1 points: 7 pass, as 6 % 3 is 0, and make two pieces; 6 fail, as 5 % 3 is
    // 2. The size test is needed beside the remainder: one point leaves 0 % 3, and for none the
    // unsigned subtraction wraps to a number that also divides by 3.
    if (p.size() < 4 || (p.size() - 1) % 3 != 0) {
        raise("System.ArgumentException", "A Bezier chain takes 4 points, and 3 more for each piece after the first. (Parameter 'points')");
        return;
    }
    Outline o;
    add_beziers(o, p, false);
    stroke_outline(self, pen, o);
}
void draw_beziers(void* self, void* pen, const VariantArg* pts, bool whole) {
    std::vector<Pt> p;
    // Fewer than 4 points are reported by points_arg with the least number; 5 or 6 get past it and
    // are turned down by the chain rule in the other overload.
    if (points_arg(pts, whole, 4, p)) draw_beziers(self, pen, p);
}
bool tension_ok(double tension) {
    // This rejects NaN and both infinities before they can reach the spline's arithmetic and
    // spread into its points. Negative and large finite tensions pass.
    if (std::isfinite(tension)) return true;
    raise("System.ArgumentException", "The tension must be a finite number. (Parameter 'tension')");
    return false;
}
// The offset is the index of the first point and the count is a number of segments, not of points.
// A negative count stands for all the segments and is used with offset 0 by the members that take
// no range.
void draw_curve(void* self, void* pen, const VariantArg* pts, bool whole, int64_t offset, int64_t count, double tension) {
    std::vector<Pt> p;
    if (!tension_ok(tension) || !points_arg(pts, whole, 2, p)) return;
    // This has to precede the range test, which would otherwise refuse the negative count. With 5
    // points it becomes 4 segments.
    if (count < 0) count = int64_t(p.size()) - 1;
    // Segment i joins points i and i + 1, so offset + count is the index of the last point used
    // and must be below the size. With 5 points, offset 1 and count 3 end at point 4 and pass;
    // count 4 would need point 5 and raises. The 64-bit sum can't overflow for the members' 32-bit
    // arguments.
    if (offset < 0 || count < 1 || offset + count >= int64_t(p.size())) {
        raise("System.ArgumentException", "The offset and the number of segments must lie within the points. (Parameter 'numberOfSegments')");
        return;
    }
    Outline o;
    // The casts to an unsigned type rely on the test above, which has ruled out negative values.
    add_curve(o, p, tension, false, size_t(offset), size_t(count));
    stroke_outline(self, pen, o);
}
const Outline& closed_curve(const std::vector<Pt>& p, double tension) {
    Outline& o = built();
    // A closed curve has as many segments as points, since the last one leads back to the first: 4
    // points give 4 segments, where the open curve gives 3.
    add_curve(o, p, tension, true, 0, p.size());
    return o;
}
void draw_closed_curve(void* self, void* pen, const VariantArg* pts, bool whole, double tension) {
    std::vector<Pt> p;
    // A closed curve needs three points where the open one needs two. The tension is tested first,
    // so its error wins over one about the points.
    if (tension_ok(tension) && points_arg(pts, whole, 3, p)) stroke_outline(self, pen, closed_curve(p, tension));
}
void fill_closed_curve(void* self, void* brush, const VariantArg* pts, bool whole, int32_t mode, double tension) {
    static imaging::ThreadScratch<std::vector<Pt>> kept;  // as a polygon's points
    std::vector<Pt>& p = kept.get();
    // The tests run left to right and stop at the first failure, so just one exception is raised:
    // mode, then tension, then points.
    if (fill_mode_ok(mode) && tension_ok(tension) && points_arg(pts, whole, 3, p))
        fill_outline(self, brush, closed_curve(p, tension), mode == 1);
}


}  // namespace

// ==== Graphics =========================================================================================

void* behaviour::Graphics__ctor(void* image) {
    // A null image raises and returns no object. A failed allocation just below also returns null,
    // so the properties are set only on an instance that exists.
    if (null_argument(image, "sourceImage")) return nullptr;
    void* made = gen::new_instance(runtime_name::Graphics);
    if (made == nullptr) return nullptr;
    put_value(made, "Image", gen::of_handle(image));
    // Each surface gets a fresh matrix of its own, so changing the transform of one Graphics
    // doesn't show in another.
    put_value(made, "Transform", held(new_matrix(Affine())));
    // The resolution is set to 96 in both directions whatever the image says of its own.
    put_num(made, "DpiX", 96), put_num(made, "DpiY", 96), put_num(made, "PageScale", 1);
    put_int(made, "PageUnit", 2);  // pixels
    return made;
}
STANDIN_TRANSFORM_MEMBERS(Graphics)
void behaviour::Graphics__BeginUpdate(void* self) { put_int(self, "IsInBeginUpdateCall", 1); }
// The mark is a flag and not a counter: after two BeginUpdate calls a single EndUpdate sets it
// back to 0.
void behaviour::Graphics__EndUpdate(void* self) { put_int(self, "IsInBeginUpdateCall", 0); }
void behaviour::Graphics__Clear(void* self, const VariantArg* color) {
    clear_surface(self, colours::argb_of(handle_of(color)));
}

// ---- lines and rectangles ----

void behaviour::Graphics__DrawLine__Pen_Point_Point(void* self, void* pen, const VariantArg* a, const VariantArg* b) {
    drawing::draw_line(self, pen, point_of(a), point_of(b));
}
void behaviour::Graphics__DrawLine__Pen_PointF_PointF(void* self, void* pen, const VariantArg* a, const VariantArg* b) {
    drawing::draw_line(self, pen, point_of(a), point_of(b));
}
void behaviour::Graphics__DrawLine(void* self, void* pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // The casts are required: inside braces C++ refuses the narrowing from a run-time int32_t to
    // double. No value changes, as a double holds each 32-bit integer exactly. The float overload
    // needs none, since float to double only widens.
    drawing::draw_line(self, pen, {double(x1), double(y1)}, {double(x2), double(y2)});
}
void behaviour::Graphics__DrawLine(void* self, void* pen, float x1, float y1, float x2, float y2) {
    drawing::draw_line(self, pen, {x1, y1}, {x2, y2});
}
void behaviour::Graphics__DrawLines__Pen_PointArray(void* self, void* pen, const VariantArg* pts) {
    draw_lines(self, pen, pts, true);
}
void behaviour::Graphics__DrawLines__Pen_PointFArray(void* self, void* pen, const VariantArg* pts) {
    draw_lines(self, pen, pts, false);
}
void behaviour::Graphics__FillRectangle__Brush_Rectangle(void* self, void* brush, const VariantArg* rect) {
    // The last argument chooses the winding rule; false is the alternate rule. A lone rectangle
    // doesn't cross itself, so the choice makes no difference to it.
    fill_outline(self, brush, rectangle(rect_of(rect)), false);
}
void behaviour::Graphics__FillRectangle__Brush_RectangleF(void* self, void* brush, const VariantArg* rect) {
    fill_outline(self, brush, rectangle(rect_of(rect)), false);
}
void behaviour::Graphics__FillRectangle(void* self, void* brush, float x, float y, float w, float h) {
    fill_outline(self, brush, rectangle(box_of(x, y, w, h)), false);
}
void behaviour::Graphics__FillRectangle(void* self, void* brush, int32_t x, int32_t y, int32_t w, int32_t h) {
    fill_outline(self, brush, rectangle(box_of(x, y, w, h)), false);
}
namespace {
// All the rectangles go into one outline, so they are painted in a single fill or stroke and not
// one after another. It calls built() once, before the loop; going through rectangle() would empty
// the outline for each box.
const Outline& rectangles(const std::vector<Box>& boxes) {
    Outline& o = built();
    for (const Box& b : boxes) add_rectangle(o, b);
    return o;
}
void fill_rectangles(void* self, void* brush, const VariantArg* rects, bool whole) {
    std::vector<Box> boxes;
    // The winding rule is chosen because rectangles may overlap: an area inside two of them with
    // the same direction counts 2 and is filled, where the alternate rule would leave it as a
    // hole. The brush is tested first, so its error comes before one about the array.
    if (!null_argument(brush, "brush") && boxes_arg(rects, whole, boxes)) fill_outline(self, brush, rectangles(boxes), true);
}
void draw_rectangles(void* self, void* pen, const VariantArg* rects, bool whole) {
    std::vector<Box> boxes;
    // The pen is tested before the array is converted, so a call with neither reports the pen.
    if (!null_argument(pen, "pen") && boxes_arg(rects, whole, boxes)) stroke_outline(self, pen, rectangles(boxes));
}
}  // namespace
void behaviour::Graphics__FillRectangles__Brush_RectangleArray(void* self, void* brush, const VariantArg* rects) {
    fill_rectangles(self, brush, rects, true);
}
void behaviour::Graphics__FillRectangles__Brush_RectangleFArray(void* self, void* brush, const VariantArg* rects) {
    fill_rectangles(self, brush, rects, false);
}
void behaviour::Graphics__DrawRectangle__Pen_RectangleF(void* self, void* pen, const VariantArg* rect) {
    stroke_outline(self, pen, rectangle(rect_of(rect)));
}
void behaviour::Graphics__DrawRectangle__Pen_Rectangle(void* self, void* pen, const VariantArg* rect) {
    stroke_outline(self, pen, rectangle(rect_of(rect)));
}
void behaviour::Graphics__DrawRectangle(void* self, void* pen, float x, float y, float w, float h) {
    stroke_outline(self, pen, rectangle(box_of(x, y, w, h)));
}
void behaviour::Graphics__DrawRectangle(void* self, void* pen, int32_t x, int32_t y, int32_t w, int32_t h) {
    stroke_outline(self, pen, rectangle(box_of(x, y, w, h)));
}
void behaviour::Graphics__DrawRectangles__Pen_RectangleFArray(void* self, void* pen, const VariantArg* rects) {
    draw_rectangles(self, pen, rects, false);
}
void behaviour::Graphics__DrawRectangles__Pen_RectangleArray(void* self, void* pen, const VariantArg* rects) {
    draw_rectangles(self, pen, rects, true);
}

// ---- ellipses, arcs and pies ----

void behaviour::Graphics__DrawEllipse__Pen_RectangleF(void* self, void* pen, const VariantArg* rect) {
    stroke_outline(self, pen, ellipse(rect_of(rect)));
}
void behaviour::Graphics__DrawEllipse__Pen_Rectangle(void* self, void* pen, const VariantArg* rect) {
    stroke_outline(self, pen, ellipse(rect_of(rect)));
}
void behaviour::Graphics__DrawEllipse(void* self, void* pen, float x, float y, float w, float h) {
    stroke_outline(self, pen, ellipse(box_of(x, y, w, h)));
}
void behaviour::Graphics__DrawEllipse(void* self, void* pen, int32_t x, int32_t y, int32_t w, int32_t h) {
    stroke_outline(self, pen, ellipse(box_of(x, y, w, h)));
}
void behaviour::Graphics__FillEllipse__Brush_RectangleF(void* self, void* brush, const VariantArg* rect) {
    // Filled ellipses hand their box straight to the surface, without an outline built here; only
    // the drawn ones go through ellipse().
    drawing::fill_ellipse(self, brush, rect_of(rect));
}
void behaviour::Graphics__FillEllipse__Brush_Rectangle(void* self, void* brush, const VariantArg* rect) {
    drawing::fill_ellipse(self, brush, rect_of(rect));
}
void behaviour::Graphics__FillEllipse(void* self, void* brush, float x, float y, float w, float h) {
    drawing::fill_ellipse(self, brush, box_of(x, y, w, h));
}
void behaviour::Graphics__FillEllipse(void* self, void* brush, int32_t x, int32_t y, int32_t w, int32_t h) {
    drawing::fill_ellipse(self, brush, box_of(x, y, w, h));
}
void behaviour::Graphics__DrawArc(void* self, void* pen, float x, float y, float w, float h, float start, float sweep) {
    stroke_outline(self, pen, arc(box_of(x, y, w, h), start, sweep));
}
void behaviour::Graphics__DrawArc__Pen_RectangleF_float_float(void* self, void* pen, const VariantArg* rect, float start, float sweep) {
    stroke_outline(self, pen, arc(rect_of(rect), start, sweep));
}
void behaviour::Graphics__DrawArc__Pen_Rectangle_float_float(void* self, void* pen, const VariantArg* rect, float start, float sweep) {
    stroke_outline(self, pen, arc(rect_of(rect), start, sweep));
}
void behaviour::Graphics__DrawArc(void* self, void* pen, int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t sweep) {
    stroke_outline(self, pen, arc(box_of(x, y, w, h), start, sweep));
}
void behaviour::Graphics__DrawPie__Pen_RectangleF_float_float(void* self, void* pen, const VariantArg* rect, float start, float sweep) {
    stroke_outline(self, pen, pie(rect_of(rect), start, sweep));
}
void behaviour::Graphics__DrawPie__Pen_Rectangle_float_float(void* self, void* pen, const VariantArg* rect, float start, float sweep) {
    stroke_outline(self, pen, pie(rect_of(rect), start, sweep));
}
void behaviour::Graphics__DrawPie(void* self, void* pen, float x, float y, float w, float h, float start, float sweep) {
    stroke_outline(self, pen, pie(box_of(x, y, w, h), start, sweep));
}
void behaviour::Graphics__DrawPie(void* self, void* pen, int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t sweep) {
    stroke_outline(self, pen, pie(box_of(x, y, w, h), start, sweep));
}
void behaviour::Graphics__FillPie__Brush_Rectangle_float_float(void* self, void* brush, const VariantArg* rect, float start, float sweep) {
    fill_outline(self, brush, pie(rect_of(rect), start, sweep), false);
}
void behaviour::Graphics__FillPie__Brush_RectangleF_float_float(void* self, void* brush, const VariantArg* rect, float start, float sweep) {
    fill_outline(self, brush, pie(rect_of(rect), start, sweep), false);
}
void behaviour::Graphics__FillPie(void* self, void* brush, float x, float y, float w, float h, float start, float sweep) {
    fill_outline(self, brush, pie(box_of(x, y, w, h), start, sweep), false);
}
void behaviour::Graphics__FillPie(void* self, void* brush, int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t sweep) {
    fill_outline(self, brush, pie(box_of(x, y, w, h), start, sweep), false);
}

// ---- polygons, Bezier chains and splines ----

void behaviour::Graphics__DrawPolygon__Pen_PointFArray(void* self, void* pen, const VariantArg* pts) {
    draw_polygon(self, pen, pts, false);
}
void behaviour::Graphics__DrawPolygon__Pen_PointArray(void* self, void* pen, const VariantArg* pts) {
    draw_polygon(self, pen, pts, true);
}
void behaviour::Graphics__FillPolygon__Brush_PointFArray(void* self, void* brush, const VariantArg* pts) {
    // Mode 0, the alternate rule, applies when the caller names none. A five-pointed star drawn in
    // one stroke then keeps its centre empty, while mode 1 would fill it.
    fill_polygon(self, brush, pts, false, 0);
}
void behaviour::Graphics__FillPolygon__Brush_PointArray(void* self, void* brush, const VariantArg* pts) {
    fill_polygon(self, brush, pts, true, 0);
}
void behaviour::Graphics__FillPolygon__Brush_PointFArray_FillMode(void* self, void* brush, const VariantArg* pts, int32_t mode) {
    fill_polygon(self, brush, pts, false, mode);
}
void behaviour::Graphics__FillPolygon__Brush_PointArray_FillMode(void* self, void* brush, const VariantArg* pts, int32_t mode) {
    fill_polygon(self, brush, pts, true, mode);
}
void behaviour::Graphics__DrawBezier(void* self, void* pen, float x1, float y1, float x2, float y2, float x3, float y3,
                                     float x4, float y4) {
    // The braces make a vector of four points, which picks the overload that takes points
    // directly. Four satisfy the 3n + 1 rule, so its exception can't arise here.
    draw_beziers(self, pen, {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}});
}
void behaviour::Graphics__DrawBezier__Pen_PointF_PointF_PointF_PointF(void* self, void* pen, const VariantArg* a,
                                                                      const VariantArg* b, const VariantArg* c, const VariantArg* d) {
    draw_beziers(self, pen, {point_of(a), point_of(b), point_of(c), point_of(d)});
}
void behaviour::Graphics__DrawBezier__Pen_Point_Point_Point_Point(void* self, void* pen, const VariantArg* a,
                                                                  const VariantArg* b, const VariantArg* c, const VariantArg* d) {
    draw_beziers(self, pen, {point_of(a), point_of(b), point_of(c), point_of(d)});
}
void behaviour::Graphics__DrawBeziers__Pen_PointArray(void* self, void* pen, const VariantArg* pts) {
    draw_beziers(self, pen, pts, true);
}
void behaviour::Graphics__DrawBeziers__Pen_PointFArray(void* self, void* pen, const VariantArg* pts) {
    draw_beziers(self, pen, pts, false);
}
void behaviour::Graphics__DrawCurve__Pen_PointFArray(void* self, void* pen, const VariantArg* pts) {
    // Offset 0 with count -1 asks for the whole curve, and 0.5 is the tension used when the caller
    // gives none.
    draw_curve(self, pen, pts, false, 0, -1, 0.5);
}
void behaviour::Graphics__DrawCurve__Pen_PointArray(void* self, void* pen, const VariantArg* pts) {
    draw_curve(self, pen, pts, true, 0, -1, 0.5);
}
void behaviour::Graphics__DrawCurve__Pen_PointFArray_float(void* self, void* pen, const VariantArg* pts, float tension) {
    draw_curve(self, pen, pts, false, 0, -1, tension);
}
void behaviour::Graphics__DrawCurve__Pen_PointArray_float(void* self, void* pen, const VariantArg* pts, float tension) {
    draw_curve(self, pen, pts, true, 0, -1, tension);
}
void behaviour::Graphics__DrawCurve(void* self, void* pen, const VariantArg* pts, int32_t offset, int32_t count) {
    // A caller's negative count is raised to 0, which draw_curve refuses. Passed on unchanged, -1
    // would be taken as the internal mark for all the segments and the mistake would be drawn.
    draw_curve(self, pen, pts, false, offset, std::max(count, 0), 0.5);
}
void behaviour::Graphics__DrawCurve__Pen_PointFArray_int32_int32_float(void* self, void* pen, const VariantArg* pts,
                                                                       int32_t offset, int32_t count, float tension) {
    draw_curve(self, pen, pts, false, offset, std::max(count, 0), tension);
}
void behaviour::Graphics__DrawCurve__Pen_PointArray_int32_int32_float(void* self, void* pen, const VariantArg* pts,
                                                                      int32_t offset, int32_t count, float tension) {
    draw_curve(self, pen, pts, true, offset, std::max(count, 0), tension);
}
void behaviour::Graphics__DrawClosedCurve__Pen_PointFArray(void* self, void* pen, const VariantArg* pts) {
    draw_closed_curve(self, pen, pts, false, 0.5);
}
void behaviour::Graphics__DrawClosedCurve__Pen_PointArray(void* self, void* pen, const VariantArg* pts) {
    draw_closed_curve(self, pen, pts, true, 0.5);
}
void behaviour::Graphics__DrawClosedCurve__Pen_PointFArray_float(void* self, void* pen, const VariantArg* pts, float tension) {
    draw_closed_curve(self, pen, pts, false, tension);
}
void behaviour::Graphics__DrawClosedCurve__Pen_PointArray_float(void* self, void* pen, const VariantArg* pts, float tension) {
    draw_closed_curve(self, pen, pts, true, tension);
}
void behaviour::Graphics__FillClosedCurve__Brush_PointFArray(void* self, void* brush, const VariantArg* pts) {
    fill_closed_curve(self, brush, pts, false, 0, 0.5);
}
void behaviour::Graphics__FillClosedCurve__Brush_PointArray(void* self, void* brush, const VariantArg* pts) {
    fill_closed_curve(self, brush, pts, true, 0, 0.5);
}
void behaviour::Graphics__FillClosedCurve__Brush_PointFArray_FillMode(void* self, void* brush, const VariantArg* pts, int32_t mode) {
    fill_closed_curve(self, brush, pts, false, mode, 0.5);
}
void behaviour::Graphics__FillClosedCurve__Brush_PointArray_FillMode(void* self, void* brush, const VariantArg* pts, int32_t mode) {
    fill_closed_curve(self, brush, pts, true, mode, 0.5);
}
void behaviour::Graphics__FillClosedCurve__Brush_PointFArray_FillMode_float(void* self, void* brush, const VariantArg* pts,
                                                                            int32_t mode, float tension) {
    fill_closed_curve(self, brush, pts, false, mode, tension);
}
void behaviour::Graphics__FillClosedCurve__Brush_PointArray_FillMode_float(void* self, void* brush, const VariantArg* pts,
                                                                           int32_t mode, float tension) {
    fill_closed_curve(self, brush, pts, true, mode, tension);
}

// ---- paths and regions ----

void behaviour::Graphics__DrawPath(void* self, void* pen, void* path) {
    if (!null_argument(pen, "pen") && !null_argument(path, "path")) stroke_outline(self, pen, outline_of(path));
}
void behaviour::Graphics__FillPath(void* self, void* brush, void* path) {
    if (null_argument(brush, "brush") || null_argument(path, "path")) return;
    Outline& o = built();
    outline_into(path, o);
    // The fill rule belongs to the path and is read from it at the time of painting. A value other
    // than 1 is treated as alternate here, without the exception that the polygon members raise.
    fill_outline(self, brush, o, get_int(path, "FillMode") == 1);
}
void behaviour::Graphics__FillRegion(void* self, void* brush, void* region) {
    if (null_argument(brush, "brush") || null_argument(region, "region")) return;
    // When this returns true the call counts as done, so it stands ahead of begin() and no
    // painting is opened for it. The keep_region calls further down are its counterpart.
    if (region_again(self, brush, region)) return;
    Painting p;
    // From here on, each way out passes through finish(), so a new early return must call it too.
    if (!begin(self, p)) return;
    cairo_t* cr = p.canvas->cr;
    const double all[4] = {0, 0, double(p.canvas->width), double(p.canvas->height)};
    uint32_t colour = 0, straight_colour = 0;
    // The direct ways of writing pixels are open only to a brush of one colour, with no clip in
    // force and no linear light. All other cases go through cairo and the mask further down.
    const bool solid = solid_colour(brush, colour, &straight_colour) && !p.clipped && !p.linear_light;
    // rectangles apart from each other given their pixels straight, as cairo's aliased fill covers them
    if (Outline& o = built(); solid && colour >> 24 != 0 && region_rectangles(region, o, kMostBoxes)) {
        double e[4];
        const std::vector<Pt>* boxes = boxes_of(o, p.device, e);
        DeepCover* deep = nullptr;
        std::optional<DeepCover> at_depth;
        // The optional gives the deep cover a lifetime that reaches past this line, so the pointer
        // stays valid through span_boxes and done(). On a canvas without deep pixels the pointer
        // stays null and nothing is constructed.
        if (p.deep != nullptr) deep = &at_depth.emplace(p, colour, straight_colour);
        // If there are no boxes to be had in device space, or span_boxes declines them, control
        // falls through to the mask, which handles the same region by its coverage.
        if (boxes != nullptr && span_boxes(*p.canvas, *boxes, true, colour, straight_colour, true, false, deep)) {
            // The deep cover is completed before finish() closes the painting, and only when the
            // boxes were really laid.
            if (deep != nullptr) deep->done();
            p.spans = true;
            finish(p, all, true);
            return keep_region(p, brush);
        }
    }
    int32_t box[4];
    // The mask is made only once the brush has been set. A null mask means there is nothing to
    // paint, and both branches below are skipped.
    cairo_surface_t* mask = set_brush(cr, brush, p.device) ? region_mask(region, *p.canvas, p.device, box) : nullptr;
    // one colour given straight to the pixels by the region's coverage, as a polygon's is; else laid through it
    if (mask != nullptr && solid) {
        // The top byte is the alpha: 0x80FF0000 >> 24 is 0x80 and is laid, while 0x00FF0000 gives
        // 0 and would change nothing. The mask is released in either case, as this function owns
        // it.
        if (colour >> 24 != 0) span_mask(p, mask, colour, straight_colour);
        cairo_surface_destroy(mask);
    } else if (mask != nullptr) {
        paint_mask(p, mask, box);
        cairo_surface_destroy(mask);
    }
    // finish() runs even when nothing was painted and is told so by its last argument. The mask
    // has been released by now; its pointer is only compared with null and not followed.
    finish(p, all, mask != nullptr);
    // The fill is kept only if it was given as spans, so one painted through paint_mask alone
    // leaves nothing for region_again to use.
    if (p.spans) keep_region(p, brush);
}
