// What the stand-in's drawing types do beyond keeping their properties: matrices with real affine
// arithmetic, shapes, figures and paths that report bounds computed from their points, regions that
// answer point tests over their combined rectangles, a drawing surface that clears and fills rectangles
// in the pixels of its raster image, and pens, fonts and string formats that keep their settings.
//
// State kept in properties:
//   Matrix: M11, M12, M21, M22, M31, M32 (a point maps as [x y 1] * M, the row-vector form)
//   shapes laid out by a rectangle: Rectangle (a RectangleF); polygon shapes: Points (a PointF array)
//   Figure: Shapes (a Shape array); GraphicsPath: Figures (a Figure array)
//   Region: Ops, the combination steps packed as bytes (see the region section)
//   Graphics: Image, Transform (a Matrix), the quality modes, page unit and scale
//   Pen: Color, Brush (a solid brush of the colour), Width, Transform; a brush: Color when it is solid
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <behaviour/shapes.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "colour_values.h"
#include "rasters.h"

using namespace standin;

namespace {

// Positions of the element types in the read-back callback table.
constexpr int kPointFList = 35, kPointList = 34, kShapeList = 38, kFigureList = 3, kFloatList = 45,
              kFloatArrayList = 46;

// ---- property access ------------------------------------------------------------------------------------

double number_of(const py::Value& v) {
    // The tag picks the reading: a Double is taken as it is and anything else goes through
    // gen::int_of. That lets one helper serve slots written by put_num and by put_int, and so
    // PointF and Point alike.
    return v.tag == py::Value::Tag::Double ? v.d : static_cast<double>(gen::int_of(v));
}
// A missing slot reads as 0, so a caller cannot tell an absent property from a stored zero.
double num(void* h, const char* name) {
    py::Value* slot = gen::property(h, name);
    return slot != nullptr ? number_of(*slot) : 0.0;
}
// The value is narrowed to float32 before it is stored, whatever precision the caller computed in.
// 0.1 reads back as about 0.10000000149, so a chain of matrix operations rounds at every store.
void put_num(void* h, const char* name, double v) {
    if (py::Value* slot = gen::property(h, name)) *slot = gen::of_double(static_cast<float>(v));
}
// Keeps the low 32 bits of the value. Flags such as Bold or IsClosed are stored through here too,
// as 0 or 1.
void put_int(void* h, const char* name, int64_t v) {
    if (py::Value* slot = gen::property(h, name)) *slot = gen::of_int(static_cast<int32_t>(v));
}
// Where the object has no slot of this name the value is dropped without an error, so the spelling
// of the name matters.
void put_value(void* h, const char* name, const py::Value& v) {
    if (py::Value* slot = gen::property(h, name)) *slot = v;
}
// The result is a copy of the slot: assigning to it changes nothing in the object until put_value
// stores it back.
py::Value get_value(void* h, const char* name) {
    py::Value* slot = gen::property(h, name);
    return slot != nullptr ? *slot : py::Value();
}
// The numbers of a managed object held in a value (PointF and RectangleF elements and properties).
double field(const py::Value& v, const char* name) {
    // A dynamic_cast of a null pointer gives null, so a value without an object ends in the same
    // 0.0 as an object that is no gen::Instance.
    auto* inst = dynamic_cast<gen::Instance*>(v.obj);
    if (inst == nullptr) return 0.0;
    // Looks in the object's own record, so no handle has to be made for each array element; a name
    // that is not recorded counts as 0.
    auto found = inst->props.find(name);
    return found != inst->props.end() ? number_of(found->second) : 0.0;
}
void* handle_of(const VariantArg* v) { return v != nullptr ? v->ptr : nullptr; }
// Returns true when it has raised. The managed exception is then pending, so the caller has to
// leave at once without doing its work.
bool null_argument(const void* p, const char* name) {
    if (p != nullptr) return false;
    // For the name "brush" the text reads: Value cannot be null. (Parameter 'brush').
    raise("System.ArgumentNullException", (std::string("Value cannot be null. (Parameter '") + name + "')").c_str());
    return true;
}

// ---- geometry values ------------------------------------------------------------------------------------

struct Pt {
    double x = 0, y = 0;
};
// A rectangle that can also say it holds nothing. The flag is needed because 0, 0, 0, 0 is a real
// box too, that of a single point at the origin, and must still count in a union.
struct Box {
    double x = 0, y = 0, w = 0, h = 0;
    bool empty = true;  // no points yet (a union starts here)
};

// Clears the empty flag whatever the size, so a box of zero width and height still takes part in
// unions as a point.
Box box_of(double x, double y, double w, double h) { return {x, y, w, h, false}; }
// Rectangle and RectangleF use the same four slot names and num reads both number kinds, which is
// why the constructors and methods for either type can share this.
Box box_of_handle(void* h) { return box_of(num(h, "X"), num(h, "Y"), num(h, "Width"), num(h, "Height")); }
Box box_of_value(const py::Value& v) {
    return box_of(field(v, "X"), field(v, "Y"), field(v, "Width"), field(v, "Height"));
}
// The smallest box covering both. For 0, 0, 10, 10 and 20, 5, 10, 10 the far edges are 30 and 15,
// so the result is 0, 0, 30, 15.
Box united(Box a, const Box& b) {
    // An empty box must not enter the min and max below: its zeros would pull the union to the
    // origin, turning a lone point at (5, 5) into the box 0, 0, 5, 5.
    if (b.empty) return a;
    if (a.empty) return b;
    double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    double x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return box_of(x0, y0, x1 - x0, y1 - y0);
}
// Folds the points in as boxes of zero size. (2, 3) and (7, 1) give 2, 1, 5, 2; no points leave
// the box empty, which the callers have to expect.
Box around(const std::vector<Pt>& pts) {
    Box b;
    for (const Pt& p : pts) b = united(b, box_of(p.x, p.y, 0, 0));
    return b;
}

// Creates an object of the runtime type and fills the named slots through put_num, so the doubles
// handed in are narrowed to float32 here.
void* new_value(const char* type, std::initializer_list<std::pair<const char*, double>> fields) {
    void* made = gen::new_instance(type);
    for (const auto& [name, value] : fields) put_num(made, name, value);
    return made;
}
void* new_point_f(Pt p) { return new_value(runtime_name::PointF, {{"X", p.x}, {"Y", p.y}}); }
// A box without points comes out as a rectangle of four zeros, so a bounds query on an empty shape
// still returns an object.
void* new_rect_f(const Box& b) {
    return new_value(runtime_name::RectangleF,
                     {{"X", b.x}, {"Y", b.y}, {"Width", b.empty ? 0 : b.w}, {"Height", b.empty ? 0 : b.h}});
}
// A value holding a new object made through a handle (the handle released).
py::Value held(void* handle) {
    // The object has to be taken out of the handle before the handle is released; the other way
    // round would read a released handle.
    py::Value v = gen::of_handle(handle);
    if (handle != nullptr) free_handle(handle);
    return v;
}

// The points of a point array value (PointF or Point elements alike).
std::vector<Pt> points_of(const py::Value& array) {
    std::vector<Pt> out;
    // A value that is no array gives no points and no error. A null element becomes (0, 0),
    // because field reads 0 where there is no object.
    if (const coll::Values* items = gen::array_values(array))
        for (const py::Value& item : *items) out.push_back({field(item, "X"), field(item, "Y")});
    return out;
}
// Builds new PointF objects whatever the points were read from, so a shape that held integer Point
// elements holds PointF elements once it has been transformed or reversed.
py::Value point_array(const std::vector<Pt>& pts) {
    coll::Values items;
    for (const Pt& p : pts) items.push_back(held(new_point_f(p)));
    return held(coll::new_items(runtime_name::PointF_array, true, std::move(items)));
}

// ---- matrices -------------------------------------------------------------------------------------------

struct Affine {
    double m[6] = {1, 0, 0, 1, 0, 0};  // m11 m12 m21 m22 m31 m32

    // With the elements 2, 0, 0, 3, 10, 5 the point (1, 2) maps to (1 * 2 + 10, 2 * 3 + 5) = (12,
    // 11): the linear part first, then the shift.
    Pt apply(Pt p) const { return {p.x * m[0] + p.y * m[2] + m[4], p.x * m[1] + p.y * m[3] + m[5]}; }
    // a * b: a applied first, then b.
    static Affine product(const Affine& a, const Affine& b) {
        Affine r;
        r.m[0] = a.m[0] * b.m[0] + a.m[1] * b.m[2];
        r.m[1] = a.m[0] * b.m[1] + a.m[1] * b.m[3];
        r.m[2] = a.m[2] * b.m[0] + a.m[3] * b.m[2];
        r.m[3] = a.m[2] * b.m[1] + a.m[3] * b.m[3];
        // The last row carries the shift: that of a runs through the linear part of b before b's
        // own is added. A shift by (3, 4) followed by a scaling by 2 gives the shift (6, 8).
        r.m[4] = a.m[4] * b.m[0] + a.m[5] * b.m[2] + b.m[4];
        r.m[5] = a.m[4] * b.m[1] + a.m[5] * b.m[3] + b.m[5];
        return r;
    }
};
// The names stand in the order of Affine::m. Reading, writing and the array returned by
// GetElements all rely on this order, so the two must change together.
const char* const kElements[6] = {"M11", "M12", "M21", "M22", "M31", "M32"};

// Slots that are absent read as 0, so an object without them gives a matrix of zeros and not the
// identity. Use matrix_or_identity where a null handle is allowed.
Affine read_matrix(void* h) {
    Affine a;
    for (int k = 0; k < 6; ++k) a.m[k] = num(h, kElements[k]);
    return a;
}
// The arithmetic is done in double, but each element is rounded to float32 as it is stored here.
void write_matrix(void* h, const Affine& a) {
    for (int k = 0; k < 6; ++k) put_num(h, kElements[k], a.m[k]);
}
// Null when the runtime could not make the object; the elements are written only to an object that
// exists.
void* new_matrix(const Affine& a) {
    void* made = gen::new_instance(runtime_name::Matrix);
    if (made != nullptr) write_matrix(made, a);
    return made;
}
// The identity for a null handle (a null matrix argument of a bounds query or a transform).
Affine matrix_or_identity(void* h) { return h != nullptr ? read_matrix(h) : Affine(); }

// False means that an ArgumentException is pending and the caller must stop.
bool order_ok(int32_t order) {
    if (order == 0 || order == 1) return true;
    raise("System.ArgumentException", "The matrix order is not valid.");
    return false;
}
// Combines `op` with the matrix behind `self`: prepended (0, op first) or appended (1, op last).
void combine(void* self, const Affine& op, int32_t order) {
    // The order is checked before anything is read or written, so a bad order leaves the matrix as
    // it was.
    if (!order_ok(order)) return;
    Affine m = read_matrix(self);
    // Take a matrix that shifts by 10 in x and double it. With order 0 the points are doubled
    // first and M31 stays 10; with order 1 the shift is doubled as well and M31 becomes 20.
    write_matrix(self, order == 0 ? Affine::product(op, m) : Affine::product(m, op));
}
Affine scaling(double sx, double sy) { return {{sx, 0, 0, sy, 0, 0}}; }
Affine translation(double dx, double dy) { return {{1, 0, 0, 1, dx, dy}}; }
Affine rotation(double degrees) {
    // For 90 degrees the x axis (1, 0) maps to (0, 1). The cosine comes out as about 6e-17 and not
    // as 0, and float32 keeps that tiny value, so Matrix__Equals tells the result from a matrix
    // written with exact zeros.
    double r = degrees * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    return {{c, s, -s, c, 0, 0}};
}
Affine rotation_at(double degrees, Pt at) {
    // Moves the centre to the origin, rotates, and moves it back; product applies its left factor
    // first, so the nesting reads in that order. Turning (2, 1) by 90 degrees about (1, 1) goes
    // (1, 0), (0, 1), (1, 2).
    return Affine::product(Affine::product(translation(-at.x, -at.y), rotation(degrees)), translation(at.x, at.y));
}

// The matrix mapping a rectangle to the parallelogram of three points (upper left, upper right, lower left).
void* parallelogram(const Box& r, const std::vector<Pt>& pts) {
    // A points value that was no array arrives here as zero points, so it is refused by this test
    // as well.
    if (pts.size() != 3) {
        raise("System.ArgumentException", "Destination points must be three points.");
        return nullptr;
    }
    // Width and height are divisors below. A negative size passes, since only zero would make the
    // division meaningless.
    if (r.w == 0 || r.h == 0) {
        raise("System.ArgumentException", "The rectangle is empty: the matrix would be singular.");
        return nullptr;
    }
    // The linear part: the upper edge of the target per unit of source width, then its left edge
    // per unit of source height. A source of 100 by 50 sent to (0, 0), (200, 0), (0, 50) gives 2,
    // 0, 0, 1.
    Affine unit{{(pts[1].x - pts[0].x) / r.w, (pts[1].y - pts[0].y) / r.w, (pts[2].x - pts[0].x) / r.h,
                 (pts[2].y - pts[0].y) / r.h, 0, 0}};
    // The source corner is moved to the origin before the linear part applies. With a source at
    // (10, 20) and the numbers above the shift becomes (-20, -20), so (10, 20) maps to (0, 0) and
    // (110, 20) to (200, 0).
    Affine a = Affine::product(translation(-r.x, -r.y), unit);
    // The target's upper left point is added last, after the linear part, so it is neither scaled
    // nor sheared.
    a.m[4] += pts[0].x, a.m[5] += pts[0].y;
    return new_matrix(a);
}

// Returns a handle, not a value: a caller that stores the array wraps it in held, and one that
// returns it hands the handle on.
void* float_array(const std::vector<double>& values) {
    coll::Values items;
    for (double v : values) items.push_back(gen::of_double(static_cast<float>(v)));
    return coll::new_items(runtime_name::float_array, true, std::move(items));
}

// ---- bounds of shapes, figures and paths ----------------------------------------------------------------

const Type* type_of(void* h) {
    Object* o = object_of(h);
    return o != nullptr ? o->type() : nullptr;
}
// Walks from the type itself up its base types and compares full names, so a type counts as
// derived from itself. A null type gives false.
bool derives(const Type* t, const char* name) {
    for (; t != nullptr; t = t->base)
        if (t->full_name == name) return true;
    return false;
}

// Declared ahead because bounds_of and united_bounds call each other: a path asks its figures, a
// figure its shapes.
Box bounds_of(void* h, const Affine& m);

// All four corners are listed because under a rotation or shear any of them can become the
// outermost one. The callers here do not depend on their order.
std::vector<Pt> corners(const Box& b) {
    return {{b.x, b.y}, {b.x + b.w, b.y}, {b.x, b.y + b.h}, {b.x + b.w, b.y + b.h}};
}
// Takes the points by value and returns the changed copy, so the caller's own points stay as they
// were.
std::vector<Pt> mapped(std::vector<Pt> pts, const Affine& m) {
    for (Pt& p : pts) p = m.apply(p);
    return pts;
}
// The bounds of each object of an array property, united.
Box united_bounds(void* h, const char* name, const Affine& m) {
    Box b;
    py::Value array = get_value(h, name);
    if (const coll::Values* items = gen::array_values(array)) {
        for (const py::Value& item : *items) {
            // A null entry in the array adds nothing to the union.
            if (item.obj == nullptr) continue;
            // bounds_of works on handles, so each item gets one for the length of the call; it has
            // to be released again in the same round.
            void* inner = new_handle(item.obj);
            b = united(b, bounds_of(inner, m));
            free_handle(inner);
        }
    }
    return b;
}
// Tests the type family by family and reads the slot that family keeps its geometry in. Any other
// object, or none, has an empty box.
Box bounds_of(void* h, const Affine& m) {
    const Type* t = type_of(h);
    if (t == nullptr) return {};
    // The points are mapped first and boxed afterwards, which keeps the box tight. Only the stored
    // points count: nothing here follows a curve between them or reads a tension.
    if (derives(t, runtime_name::PolygonShape)) return around(mapped(points_of(get_value(h, "Points")), m));
    if (derives(t, runtime_name::RectangleProjectedShape)) {
        py::Value rect = get_value(h, "Rectangle");
        // Maps the four corners and boxes the result, for ellipses, pies and arcs as well. A 10 by
        // 10 square at the origin turned by 45 degrees gives a box about 14.14 wide and high,
        // starting at x = -7.07.
        return rect.obj != nullptr ? around(mapped(corners(box_of_value(rect)), m)) : Box{};
    }
    // The matrix is handed down to the shapes and applied there. Mapping a figure's finished box
    // instead would give a larger result under a rotation.
    if (derives(t, runtime_name::Figure)) return united_bounds(h, "Shapes", m);
    if (derives(t, runtime_name::GraphicsPath)) return united_bounds(h, "Figures", m);
    return {};
}
// The common end of the GetBounds overloads and the Bounds getters. A null matrix means the
// identity and a null pen adds no margin.
void* bounds_result(void* self, void* matrix, void* pen) {
    Box b = bounds_of(self, matrix_or_identity(matrix));
    if (pen != nullptr && !b.empty) {  // the pen's half width all around
        // A pen of width 4 turns 0, 0, 10, 10 into -2, -2, 14, 14. The margin is added after the
        // mapping, so the matrix does not scale it, and the pen's own Transform is not read.
        double half = num(pen, "Width") / 2;
        b = box_of(b.x - half, b.y - half, b.w + 2 * half, b.h + 2 * half);
    }
    return new_rect_f(b);
}
Pt center_of(void* self) {
    // The middle of the untransformed bounding box, not the centroid of the points. An object
    // without geometry gives (0, 0), since an empty box holds zeros.
    Box b = bounds_of(self, Affine());
    return {b.x + b.w / 2, b.y + b.h / 2};
}

// Transforms the points of a polygon shape, the rectangle of a rectangle-laid shape (its bounding box
// under the matrix), or each item of an array property, in place.
void transform_object(void* h, const Affine& m);
// Changes the items themselves and leaves the array as it is. There is no check for duplicates, so
// an object listed twice is transformed twice.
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
        // Stores a new array of new points instead of editing the old one, so an array or point
        // that a caller also holds keeps its values.
        put_value(h, "Points", point_array(mapped(points_of(get_value(h, "Points")), m)));
    } else if (derives(t, runtime_name::RectangleProjectedShape)) {
        py::Value rect = get_value(h, "Rectangle");
        // The slot can hold only an upright rectangle, so the box of the mapped corners is stored
        // and a rotation cannot be undone by its inverse: a 10 by 10 square turned by 45 degrees
        // and back ends as 20 by 20.
        if (rect.obj != nullptr) put_value(h, "Rectangle", held(new_rect_f(around(mapped(corners(box_of_value(rect)), m)))));
    } else if (derives(t, runtime_name::Figure)) {
        transform_items(h, "Shapes", m);
    } else if (derives(t, runtime_name::GraphicsPath)) {
        transform_items(h, "Figures", m);
    }
}

// Appends (or removes, with `add` false) the objects to the array property `name` of runtime type `type`.
void edit_items(void* h, const char* name, const char* type, const coll::Values& objects, bool add) {
    // Starts from a copy of the current items, or from an empty list when the property holds no
    // array yet, so the first add needs no preparation.
    py::Value array = get_value(h, name);
    coll::Values values;
    if (const coll::Values* items = gen::array_values(array)) values = *items;
    for (const py::Value& x : objects) {
        if (add) {
            values.push_back(x);
        } else {
            // Removes the first equal entry for each object given: taking A out of A, B, A leaves
            // B, A. An object that is not in the list is passed over without an error.
            auto found = std::find_if(values.begin(), values.end(), [&](const py::Value& v) { return coll::values_equal(v, x); });
            if (found != values.end()) values.erase(found);
        }
    }
    // A new array is stored for adding and removing alike, so an array taken from the property
    // earlier does not change under its holder.
    put_value(h, name, held(coll::new_items(type, true, std::move(values))));
}
// Gives an empty list for a failed conversion as well as for an empty array. Callers therefore
// have to ask py_error_pending before they trust the result.
coll::Values array_items(const VariantArg* arg, int position, const char* type) {
    py::Value v = gen::of_array(arg, position, type);
    const coll::Values* items = gen::array_values(v);
    return items != nullptr ? *items : coll::Values{};
}

// ---- regions --------------------------------------------------------------------------------------------
// A region is its start (empty or infinite) and the steps that combined rectangles into it, in order;
// a point is inside when the steps, replayed, leave it inside. Paths and regions combine by their bounds.

enum Step : int32_t { kUnion = 0, kIntersect = 1, kXor = 2, kExclude = 3, kComplement = 4 };
// Five four-byte fields without padding, 20 bytes in all. Records are copied into the Ops bytes
// and compared there as raw memory, so a change to this layout changes the stored form and the
// comparison in Region__Equals.
struct Op {
    int32_t step;
    float x, y, w, h;
};
// The defaults describe the empty region: not infinite and without steps.
struct Area {
    bool infinite = false;
    std::vector<Op> ops;

    // Starts from the infinite flag and replays the steps in the order they were recorded; a
    // different order can give a different answer. For an infinite region with 0, 0, 10, 10
    // excluded, (5, 5) goes from inside to outside while (20, 5) stays inside.
    bool contains(double px, double py) const {
        bool in = infinite;
        for (const Op& o : ops) {
            // The left and top edges belong to the rectangle, the right and bottom ones do not, so
            // two rectangles side by side never both claim a point on their common edge.
            bool r = o.x <= px && px < o.x + o.w && o.y <= py && py < o.y + o.h;
            switch (o.step) {
                case kUnion: in = in || r; break;
                case kIntersect: in = in && r; break;
                // On two bools, unequal means exactly one of them is true.
                case kXor: in = in != r; break;
                case kExclude: in = in && !r; break;
                // The complement: inside the rectangle and not in the region so far. After a union
                // with 0, 0, 10, 10, a complement with 0, 0, 20, 10 puts (15, 5) inside and (5, 5)
                // outside. A step number without a case of its own is treated the same way.
                default: in = !in && r; break;
            }
        }
        return in;
    }
    // A rectangle is visible when one of its sample points (corners moved inside, centre) is inside.
    bool touches(const Box& b) const {
        // The samples are moved inwards because a point exactly on the right or bottom edge would
        // already lie outside under the half-open test.
        const double e = 1e-4;
        const Pt samples[] = {{b.x + e, b.y + e}, {b.x + b.w - e, b.y + e}, {b.x + e, b.y + b.h - e},
                              {b.x + b.w - e, b.y + b.h - e}, {b.x + b.w / 2, b.y + b.h / 2}};
        for (const Pt& p : samples)
            if (contains(p.x, p.y)) return true;
        return false;
    }
};

Area read_area(void* h) {
    Area a;
    py::Value v = get_value(h, "Ops");
    // A region whose Ops were never set, or hold something other than bytes, reads as the empty
    // region.
    if (v.tag != py::Value::Tag::Bytes || v.bytes.empty()) return a;
    a.infinite = v.bytes[0] != 0;
    // Byte 0 is the infinite flag and the records follow it, so 41 bytes hold (41 - 1) / 20 = 2
    // steps. The division drops an incomplete record at the end.
    size_t n = (v.bytes.size() - 1) / sizeof(Op);
    a.ops.resize(n);
    // The records begin at offset 1, which is not aligned for an Op, so they are copied out and
    // not read through a cast pointer.
    if (n != 0) std::memcpy(a.ops.data(), v.bytes.data() + 1, n * sizeof(Op));
    return a;
}
// The counterpart of read_area: one flag byte, then the records. Both have to change together.
void write_area(void* h, const Area& a) {
    py::Value v;
    v.tag = py::Value::Tag::Bytes;
    v.bytes.resize(1 + a.ops.size() * sizeof(Op));
    v.bytes[0] = a.infinite ? 1 : 0;
    if (!a.ops.empty()) std::memcpy(v.bytes.data() + 1, a.ops.data(), a.ops.size() * sizeof(Op));
    put_value(h, "Ops", v);
}
void* new_region(const Area& a) {
    void* made = gen::new_instance(runtime_name::Region);
    if (made != nullptr) write_area(made, a);
    return made;
}
// Builds the region as an empty start plus one union. A box without points adds no step, so a path
// without geometry gives an empty region.
Area area_of_box(const Box& b) {
    Area a;
    if (!b.empty) a.ops.push_back({kUnion, float(b.x), float(b.y), float(b.w), float(b.h)});
    return a;
}
// Reads the steps, appends one and stores them again; nothing is merged, so the list grows with
// each call. A box without points is recorded as 0 by 0, which contains no point: intersecting
// with it empties the region, while a union with it changes nothing.
void apply_step(void* self, int32_t step, const Box& b) {
    Area a = read_area(self);
    a.ops.push_back({step, float(b.x), float(b.y), float(b.w), float(b.h)});
    write_area(self, a);
}
// A region combined with another: the other's steps replayed are not a rectangle, so the other counts by
// its outer rectangle (its union steps' bounds; an infinite region by the largest float box).
Box outer_box(void* other) {
    Area a = read_area(other);
    // The flag decides alone here: a region that started infinite counts as this large box, from
    // -4,000,000 to 4,000,000 on both axes, whatever its later steps cut away.
    if (a.infinite) {
        const double big = 4.0e6;
        return box_of(-big, -big, 2 * big, 2 * big);
    }
    Box b;
    for (const Op& o : a.ops)
        if (o.step != kIntersect && o.step != kExclude) b = united(b, box_of(o.x, o.y, o.w, o.h));
    return b;
}

// ---- fonts ----------------------------------------------------------------------------------------------

void set_font(void* made, const PyStringArg* name, float size, int32_t style, int32_t unit, int32_t charset) {
    put_value(made, "Name", gen::of_string(name));
    put_num(made, "Size", size);
    put_int(made, "Style", style);
    put_int(made, "Unit", unit);
    put_int(made, "CharacterSet", charset);
    // Each flag repeats one bit of Style: a style of 5 sets Bold (1) and Underline (4). Code that
    // changes Style must rewrite all four, as the constructor from a prototype does.
    put_int(made, "Bold", (style & 1) != 0);
    put_int(made, "Italic", (style & 2) != 0);
    put_int(made, "Underline", (style & 4) != 0);
    put_int(made, "Strikeout", (style & 8) != 0);
}
void* new_font(const PyStringArg* name, float size, int32_t style, int32_t unit, int32_t charset) {
    // A name with a negative length counts as null, just like a null pointer; an empty name of
    // length 0 passes.
    if (null_argument(name != nullptr && name->length >= 0 ? name : nullptr, "familyName")) return nullptr;
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too. Infinity is greater than 0 and needs its own test.
    if (!(size > 0) || std::isinf(size)) {
        raise("System.ArgumentException", "Value of 'emSize' is not valid: it must be greater than 0 and finite.");
        return nullptr;
    }
    void* made = gen::new_instance(runtime_name::Font);
    if (made != nullptr) set_font(made, name, size, style, unit, charset);
    return made;
}

// A copy of every property of the object behind `self`, as a new object of the same runtime type.
void* copy_of(void* self) {
    // An object that is no gen::Instance cannot be copied this way; the result is then null and no
    // exception is raised here.
    auto* inst = dynamic_cast<gen::Instance*>(object_of(self));
    if (inst == nullptr) return nullptr;
    auto* made = new gen::Instance(inst->type());
    // The copy has its own record of properties, so setting one on either object later does not
    // change the other.
    made->props = inst->props;
    return new_handle(made);
}

// ---- the drawing surface --------------------------------------------------------------------------------

// Sets the pixels of the raster object behind `image` inside the rectangle (clipped to it) to `argb`.
void fill_pixels(void* image, int64_t x, int64_t y, int64_t width, int64_t height, uint32_t argb) {
    rasters::Raster r;
    // An image whose pixels cannot be read as a raster is left alone and nothing is painted.
    if (!rasters::read(image, r)) return;
    // Clips in 64 bits, so adding a width of INT32_MAX, as Graphics__Clear passes, cannot
    // overflow. On an image 100 wide, x = -5 with width 20 paints columns 0 to 14.
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    // A negative width or height counts as 0, and with that nothing is filled.
    int64_t x1 = std::min<int64_t>(x + std::max<int64_t>(width, 0), r.width);
    int64_t y1 = std::min<int64_t>(y + std::max<int64_t>(height, 0), r.height);
    // Leaves before the write, so an image that the rectangle misses is not stored again.
    if (x0 >= x1 || y0 >= y1) return;
    // The value replaces the pixel, alpha included; there is no blending with the colour that was
    // there.
    for (int64_t row = y0; row < y1; ++row)
        for (int64_t col = x0; col < x1; ++col) r.at(static_cast<int32_t>(col), static_cast<int32_t>(row)) = argb;
    rasters::write(image, r);
}

// The colour a brush paints with: its Color when it is a solid brush; false when it has none.
bool brush_colour(void* brush, uint32_t& argb) {
    py::Value c = get_value(brush, "Color");
    if (c.obj == nullptr) return false;
    // argb_of takes a handle, so one is made for the colour object and released right after the
    // call.
    void* h = new_handle(c.obj);
    argb = colours::argb_of(h);
    free_handle(h);
    return true;
}
// Fills the rectangle, mapped through the surface's transform (its bounding box), with the brush's colour.
void fill_box(void* self, void* brush, const Box& b) {
    if (null_argument(brush, "brush")) return;
    uint32_t argb = 0;
    if (!brush_colour(brush, argb)) return;  // a brush that is not solid paints nothing here
    py::Value image = get_value(self, "Image");
    py::Value transform = get_value(self, "Transform");
    // Stays the identity when the surface has no Transform, and the rectangle is then filled where
    // it was given.
    Affine m;
    if (transform.obj != nullptr) {
        void* t = new_handle(transform.obj);
        m = read_matrix(t);
        free_handle(t);
    }
    // Boxing the mapped corners also puts them in order, so a negative width still fills: x = 10
    // with width -5 becomes the span from 5 to 10.
    Box area = around(mapped(corners(b), m));
    if (image.obj == nullptr || area.empty) return;
    void* target = new_handle(image.obj);
    // Rounds to the nearest pixel edge, halves away from zero. The clamp comes first because
    // llround has no defined result for a value that does not fit in 64 bits.
    auto edge = [](double v) { return static_cast<int64_t>(std::llround(std::clamp(v, -1e12, 1e12))); };
    // The edges are rounded and the size is taken from them, not rounded by itself. Fills from 0
    // to 2.5 and from 2.5 to 5 become 0 to 3 and 3 to 5, without a gap or an overlap.
    int64_t x0 = edge(area.x), y0 = edge(area.y), x1 = edge(area.x + area.w), y1 = edge(area.y + area.h);
    fill_pixels(target, x0, y0, x1 - x0, y1 - y0, argb);
    free_handle(target);
}
// Combines `op` with the Transform of a drawing surface or a pen.
void combine_transform(void* self, const Affine& op, int32_t order) {
    // Changes the Matrix object in the slot instead of replacing it. An object without a Transform
    // is left alone.
    py::Value transform = get_value(self, "Transform");
    if (transform.obj == nullptr) return;
    void* t = new_handle(transform.obj);
    // combine checks the order, so an invalid one raises from here and leaves the transform
    // unchanged.
    combine(t, op, order);
    free_handle(t);
}

// The constant exists for its initializer, which registers the two types with the disposal model
// during static initialisation, before a behaviour of this code is called. Its value is not read.
const bool kDisposedRefused = [] {
    gen::model_disposal(runtime_name::Brush, runtime_name::DisposableObject);
    gen::model_disposal(runtime_name::StringFormat, runtime_name::DisposableObject);
    return true;
}();

}  // namespace

// ==== Matrix ===========================================================================================

void* behaviour::Matrix__ctor() { return new_matrix(Affine()); }
// dx and dy fill M31 and M32, the row that apply adds last.
void* behaviour::Matrix__ctor(float m11, float m12, float m21, float m22, float dx, float dy) {
    return new_matrix({{m11, m12, m21, m22, dx, dy}});
}
void* behaviour::Matrix__ctor__RectangleF_PointFArray(const VariantArg* rect, const VariantArg* pts) {
    std::vector<Pt> p = points_of(gen::of_array(pts, kPointFList, runtime_name::PointF_array));
    // The error test has to come first: a failed conversion leaves no points, and parallelogram
    // would then raise its own exception on top of the pending Python error.
    return py::py_error_pending() ? nullptr : parallelogram(box_of_handle(handle_of(rect)), p);
}
// Differs from the float version only in the callback position and the array type; the helpers
// read integer and float slots alike.
void* behaviour::Matrix__ctor__Rectangle_PointArray(const VariantArg* rect, const VariantArg* pts) {
    std::vector<Pt> p = points_of(gen::of_array(pts, kPointList, runtime_name::Point_array));
    return py::py_error_pending() ? nullptr : parallelogram(box_of_handle(handle_of(rect)), p);
}
// Reads the six elements into a new matrix, so the two do not influence each other afterwards.
void* behaviour::Matrix__ctor(void* origin) {
    if (null_argument(origin, "matrix")) return nullptr;
    return new_matrix(read_matrix(origin));
}
void behaviour::Matrix__Scale(void* self, float sx, float sy, int32_t order) { combine(self, scaling(sx, sy), order); }
// Without an order the operation is prepended: points meet it before whatever the matrix already
// does. The other short overloads do the same.
void behaviour::Matrix__Scale(void* self, float sx, float sy) { combine(self, scaling(sx, sy), 0); }
void behaviour::Matrix__Translate(void* self, float dx, float dy, int32_t order) {
    combine(self, translation(dx, dy), order);
}
void behaviour::Matrix__Translate(void* self, float dx, float dy) { combine(self, translation(dx, dy), 0); }
void behaviour::Matrix__Multiply(void* self, void* other, int32_t order) {
    // The other matrix is read into a local copy before self is written, so multiplying a matrix
    // by itself gives its square.
    if (!null_argument(other, "matrix")) combine(self, read_matrix(other), order);
}
void behaviour::Matrix__Multiply(void* self, void* other) { behaviour::Matrix__Multiply(self, other, 0); }
void behaviour::Matrix__Rotate(void* self, float angle, int32_t order) { combine(self, rotation(angle), order); }
void behaviour::Matrix__Rotate(void* self, float angle) { combine(self, rotation(angle), 0); }
void behaviour::Matrix__RotateAt(void* self, float angle, const VariantArg* point, int32_t order) {
    void* p = handle_of(point);
    combine(self, rotation_at(angle, {num(p, "X"), num(p, "Y")}), order);
}
void behaviour::Matrix__RotateAt(void* self, float angle, const VariantArg* point) {
    behaviour::Matrix__RotateAt(self, angle, point, 0);
}
// Returns a new float array in the order of kElements; changing it does not change the matrix.
void* behaviour::Matrix__GetElements(void* self) {
    Affine a = read_matrix(self);
    return float_array({a.m, a.m + 6});
}
void* behaviour::Matrix__get_Elements(void* self) { return behaviour::Matrix__GetElements(self); }
// The points of a managed array are transformed in place; a Python list or sequence is read into a
// managed copy that is transformed and dropped (the caller's items and their values stay as they were).
void behaviour::Matrix__TransformPoints(void* self, const VariantArg* points) {
    if (null_argument(handle_of(points), "pts")) return;
    py::Value array = gen::of_array(points, kPointFList, runtime_name::PointF_array);
    auto* items = dynamic_cast<coll::Items*>(array.obj);
    // Nothing to transform: either the conversion failed, and its error is left for the caller, or
    // the value holds no array.
    if (items == nullptr) return;
    Affine m = read_matrix(self);
    // Each element is replaced by a new point: the values a list handed in stay the caller's own.
    for (py::Value& item : items->values())
        if (item.obj != nullptr) item = held(new_point_f(m.apply({field(item, "X"), field(item, "Y")})));
}
// Writes the identity into the same object, so whoever holds this matrix sees the reset.
void behaviour::Matrix__Reset(void* self) { write_matrix(self, Affine()); }
uint8_t behaviour::Matrix__Equals(void* a, void* b) {
    // Two nulls are equal; a null and a matrix are not.
    if (a == nullptr || b == nullptr) return a == b;
    Affine x = read_matrix(a), y = read_matrix(b);
    // Compares the elements exactly, without a tolerance, so matrices that differ by a rounding
    // error are unequal.
    return std::equal(x.m, x.m + 6, y.m);
}
// The type constants: single bits of the kinds of transform and their masks.
int32_t behaviour::Matrix__getsa_TypeIdentity() { return 0; }
int32_t behaviour::Matrix__getsa_TypeTranslation() { return 1; }
int32_t behaviour::Matrix__getsa_TypeUniformScale() { return 2; }
int32_t behaviour::Matrix__getsa_TypeGeneralScale() { return 4; }
// 6 is 2 | 4, the uniform and the general scale bits together.
int32_t behaviour::Matrix__getsa_TypeMaskScale() { return 6; }
int32_t behaviour::Matrix__getsa_TypeFlip() { return 64; }
int32_t behaviour::Matrix__getsa_TypeQuadrantRotation() { return 8; }
int32_t behaviour::Matrix__getsa_TypeGeneralRotation() { return 16; }
// 24 is 8 | 16, the quadrant and the general rotation bits together.
int32_t behaviour::Matrix__getsa_TypeMaskRotation() { return 24; }
int32_t behaviour::Matrix__getsa_TypeGeneralTransform() { return 127; }

// ==== Graphics =========================================================================================

void* behaviour::Graphics__ctor(void* image) {
    if (null_argument(image, "sourceImage")) return nullptr;
    void* made = gen::new_instance(runtime_name::Graphics);
    if (made == nullptr) return nullptr;
    // The handle belongs to the caller, so it is not released here, unlike that of the matrix made
    // on the next line. Fills later write to the pixels of the image in this slot.
    put_value(made, "Image", gen::of_handle(image));
    put_value(made, "Transform", held(new_matrix(Affine())));
    put_num(made, "DpiX", 96), put_num(made, "DpiY", 96), put_num(made, "PageScale", 1);
    put_int(made, "PageUnit", 2);  // pixels
    return made;
}
void behaviour::Graphics__MultiplyTransform(void* self, void* matrix) {
    // The multiplier is read before the surface's own transform is touched, and it is prepended,
    // like the other calls without an order.
    if (!null_argument(matrix, "matrix")) combine_transform(self, read_matrix(matrix), 0);
}
void behaviour::Graphics__MultiplyTransform(void* self, void* matrix, int32_t order) {
    if (!null_argument(matrix, "matrix")) combine_transform(self, read_matrix(matrix), order);
}
void behaviour::Graphics__TranslateTransform(void* self, float dx, float dy) {
    combine_transform(self, translation(dx, dy), 0);
}
void behaviour::Graphics__TranslateTransform(void* self, float dx, float dy, int32_t order) {
    combine_transform(self, translation(dx, dy), order);
}
void behaviour::Graphics__ScaleTransform(void* self, float sx, float sy) {
    combine_transform(self, scaling(sx, sy), 0);
}
void behaviour::Graphics__ScaleTransform(void* self, float sx, float sy, int32_t order) {
    combine_transform(self, scaling(sx, sy), order);
}
void behaviour::Graphics__RotateTransform(void* self, float angle) { combine_transform(self, rotation(angle), 0); }
void behaviour::Graphics__RotateTransform(void* self, float angle, int32_t order) {
    combine_transform(self, rotation(angle), order);
}
// Puts a new Matrix in the slot, unlike Matrix__Reset: a matrix object taken from the slot before
// keeps its numbers and no longer affects the surface.
void behaviour::Graphics__ResetTransform(void* self) { put_value(self, "Transform", held(new_matrix(Affine()))); }
// A plain flag and not a counter: after two calls a single EndUpdate clears it. The fills here do
// not look at it and paint at once.
void behaviour::Graphics__BeginUpdate(void* self) { put_int(self, "IsInBeginUpdateCall", 1); }
void behaviour::Graphics__EndUpdate(void* self) { put_int(self, "IsInBeginUpdateCall", 0); }
void behaviour::Graphics__Clear(void* self, const VariantArg* color) {
    py::Value image = get_value(self, "Image");
    if (image.obj == nullptr) return;
    void* target = new_handle(image.obj);
    // The oversized rectangle is clipped to the raster, so it covers the whole image. The
    // surface's transform plays no part, in contrast to FillRectangle.
    fill_pixels(target, 0, 0, INT32_MAX, INT32_MAX, colours::argb_of(handle_of(color)));
    free_handle(target);
}
void behaviour::Graphics__FillRectangle__Brush_Rectangle(void* self, void* brush, const VariantArg* rect) {
    fill_box(self, brush, box_of_handle(handle_of(rect)));
}
void behaviour::Graphics__FillRectangle__Brush_RectangleF(void* self, void* brush, const VariantArg* rect) {
    fill_box(self, brush, box_of_handle(handle_of(rect)));
}
// The four numbers need no rectangle object; both number overloads and both rectangle overloads
// meet in fill_box.
void behaviour::Graphics__FillRectangle(void* self, void* brush, float x, float y, float w, float h) {
    fill_box(self, brush, box_of(x, y, w, h));
}
void behaviour::Graphics__FillRectangle(void* self, void* brush, int32_t x, int32_t y, int32_t w, int32_t h) {
    fill_box(self, brush, box_of(x, y, w, h));
}

// ==== Pen and Brush ====================================================================================

namespace {
void* new_pen(const py::Value& color, const py::Value& brush, float width) {
    // The negated test refuses NaN along with negative widths; a width of 0 is allowed.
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
    // Each pen gets a matrix of its own, since combine_transform edits the object in the slot and
    // a shared one would change other pens too.
    put_value(made, "Transform", held(new_matrix(Affine())));
    return made;
}
// A solid brush of a colour (the stand-in's brush keeps its colour as Color).
py::Value solid_brush(const py::Value& color) {
    // The colour goes into the slot that brush_colour reads, which is what makes this brush count
    // as solid in a fill.
    void* b = gen::new_instance(runtime_name::Brush);
    if (b != nullptr) put_value(b, "Color", color), put_num(b, "Opacity", 1);
    return held(b);
}
}  // namespace

namespace {
void* colour_pen(const VariantArg* color, float width) {
    // The one value fills both the pen's Color and the Color of its brush, so the two agree from
    // the start.
    py::Value c = gen::of_variant(color);
    return new_pen(c, solid_brush(c), width);
}
void* brush_pen(void* brush, float width) {
    if (null_argument(brush, "brush")) return nullptr;
    // Keeps the given brush itself and takes the pen's Color from it. A brush without a Color
    // leaves the pen's Color empty.
    return new_pen(get_value(brush, "Color"), gen::of_handle(brush), width);
}
}  // namespace

void* behaviour::Pen__ctor(const VariantArg* color) { return colour_pen(color, 1.0f); }
void* behaviour::Pen__ctor(const VariantArg* color, float width) { return colour_pen(color, width); }
void* behaviour::Pen__ctor(void* brush) { return brush_pen(brush, 1.0f); }
void* behaviour::Pen__ctor(void* brush, float width) { return brush_pen(brush, width); }
void behaviour::Pen__MultiplyTransform(void* self, void* matrix) {
    if (!null_argument(matrix, "matrix")) combine_transform(self, read_matrix(matrix), 0);
}
void behaviour::Pen__MultiplyTransform(void* self, void* matrix, int32_t order) {
    if (!null_argument(matrix, "matrix")) combine_transform(self, read_matrix(matrix), order);
}
void behaviour::Pen__TranslateTransform(void* self, float dx, float dy) {
    combine_transform(self, translation(dx, dy), 0);
}
void behaviour::Pen__TranslateTransform(void* self, float dx, float dy, int32_t order) {
    combine_transform(self, translation(dx, dy), order);
}
void behaviour::Pen__ScaleTransform(void* self, float sx, float sy) { combine_transform(self, scaling(sx, sy), 0); }
void behaviour::Pen__ScaleTransform(void* self, float sx, float sy, int32_t order) {
    combine_transform(self, scaling(sx, sy), order);
}
void behaviour::Pen__RotateTransform(void* self, float angle) { combine_transform(self, rotation(angle), 0); }
void behaviour::Pen__RotateTransform(void* self, float angle, int32_t order) {
    combine_transform(self, rotation(angle), order);
}
void behaviour::Pen__SetLineCap(void* self, int32_t start, int32_t end, int32_t dash) {
    put_int(self, "StartCap", start), put_int(self, "EndCap", end), put_int(self, "DashCap", dash);
}
// Replaces the matrix object instead of resetting it, as for the drawing surface.
void behaviour::Pen__ResetTransform(void* self) { put_value(self, "Transform", held(new_matrix(Affine()))); }

void* behaviour::Brush__DeepClone(void* self) { return copy_of(self); }

// ==== CustomLineCap ====================================================================================

void behaviour::CustomLineCap__SetStrokeCaps(void* self, int32_t start, int32_t end) {
    put_int(self, "StartCap", start), put_int(self, "EndCap", end);
}
// Each cell carries a value in and receives the cap out.
void behaviour::CustomLineCap__GetStrokeCaps(void* self, int32_t* start, int32_t* end) {
    *start = static_cast<int32_t>(num(self, "StartCap"));
    *end = static_cast<int32_t>(num(self, "EndCap"));
}

// ==== Blend, ColorBlend, ColorMatrix ===================================================================

namespace {
void* sized(const char* type, int32_t count, std::initializer_list<const char*> arrays) {
    // Has to come before the casts below: as a size_t, a count of -1 would be an enormous array
    // size.
    if (count < 0) {
        raise("System.ArgumentOutOfRangeException", "The count must not be negative. (Parameter 'count')");
        return nullptr;
    }
    void* made = gen::new_instance(type);
    for (const char* name : arrays) {
        // The slot name selects the element type: "Colors" becomes a colour array and every other
        // name a float array. Both start as zeros, so a count of 3 gives three colours of ARGB 0
        // or three factors of 0.
        if (std::strcmp(name, "Colors") == 0)
            put_value(made, name, held(colours::new_color_array(std::vector<uint32_t>(static_cast<size_t>(count)))));
        else
            put_value(made, name, held(float_array(std::vector<double>(static_cast<size_t>(count)))));
    }
    return made;
}
// Row 0 and column 4 give "Matrix04". The names stay unambiguous because both indexes are single
// digits, below 5.
std::string element_name(int row, int col) { return "Matrix" + std::to_string(row) + std::to_string(col); }
}  // namespace

void* behaviour::Blend__ctor(int32_t count) { return sized(runtime_name::Blend, count, {"Factors", "Positions"}); }
void* behaviour::ColorBlend__ctor(int32_t count) {
    return sized(runtime_name::ColorBlend, count, {"Colors", "Positions"});
}
void* behaviour::ColorMatrix__ctor() {
    void* made = gen::new_instance(runtime_name::ColorMatrix);
    // Writes the identity: 1 on the diagonal and 0 elsewhere, which is also the starting point for
    // the constructor that takes rows.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) put_num(made, element_name(r, c).c_str(), r == c ? 1 : 0);
    return made;
}
void* behaviour::ColorMatrix__ctor(const VariantArg* rows) {
    if (null_argument(handle_of(rows), "newColorMatrix")) return nullptr;
    coll::Values outer = array_items(rows, kFloatArrayList, runtime_name::float_array_array);
    if (py::py_error_pending()) return nullptr;
    // Starts from the identity so that cells the argument does not cover keep sensible values:
    // three rows of three numbers leave rows 3 and 4 and columns 3 and 4 as in the identity.
    void* made = behaviour::ColorMatrix__ctor();
    // Rows and cells beyond the fifth are ignored, and a null row leaves its identity row in
    // place.
    for (size_t r = 0; r < outer.size() && r < 5; ++r) {
        const coll::Values* row = gen::array_values(outer[r]);
        for (size_t c = 0; row != nullptr && c < row->size() && c < 5; ++c)
            put_num(made, element_name(int(r), int(c)).c_str(), number_of((*row)[c]));
    }
    return made;
}
// Collects the 25 slots into five new float arrays, one for each row, so changing the result does
// not change the colour matrix.
void* behaviour::ColorMatrix__GetMatrix(void* self) {
    coll::Values rows;
    for (int r = 0; r < 5; ++r) {
        std::vector<double> row;
        for (int c = 0; c < 5; ++c) row.push_back(num(self, element_name(r, c).c_str()));
        rows.push_back(held(float_array(row)));
    }
    return coll::new_items(runtime_name::float_array_array, true, std::move(rows));
}
int32_t behaviour::ColorMatrix__getsa_MatrixDimensionElementsCount() { return 5; }
int32_t behaviour::ColorMatrix__getsa_MatrixDimensionsCount() { return 2; }
// 25 is the 5 by 5 grid that the loops above walk.
int32_t behaviour::ColorMatrix__getsa_MatrixTotalElementsCount() { return 25; }

// ==== Font and StringFormat ============================================================================

void* behaviour::Font__ctor(void* prototype, int32_t style) {
    if (null_argument(prototype, "prototype")) return nullptr;
    void* made = copy_of(prototype);
    if (made == nullptr) return nullptr;
    // The copy brought along the style and the four flags of the prototype. All of them are
    // rewritten, since otherwise Bold and the others could contradict the new Style.
    put_int(made, "Style", style);
    put_int(made, "Bold", (style & 1) != 0), put_int(made, "Italic", (style & 2) != 0);
    put_int(made, "Underline", (style & 4) != 0), put_int(made, "Strikeout", (style & 8) != 0);
    return made;
}
// The shorter constructors fill in style 0, unit 3 and charset 1 and end in new_font, so the name
// and size are checked in one place.
void* behaviour::Font__ctor(const PyStringArg* name, float size) { return new_font(name, size, 0, 3, 1); }
void* behaviour::Font__ctor__str_float_FontStyle(const PyStringArg* name, float size, int32_t style) {
    return new_font(name, size, style, 3, 1);
}
// Style and unit both arrive as int32_t, so these two constructors would have the same signature;
// the suffix in the name keeps them apart.
void* behaviour::Font__ctor__str_float_GraphicsUnit(const PyStringArg* name, float size, int32_t unit) {
    return new_font(name, size, 0, unit, 1);
}
void* behaviour::Font__ctor(const PyStringArg* name, float size, int32_t style, int32_t unit, int32_t charset) {
    return new_font(name, size, style, unit, charset);
}
void* behaviour::Font__ctor(const PyStringArg* name, float size, int32_t style, int32_t unit) {
    return new_font(name, size, style, unit, 1);
}
void* behaviour::Font__DeepClone(void* self) { return copy_of(self); }

void* behaviour::StringFormat__ctor(int32_t options) {
    void* made = gen::new_instance(runtime_name::StringFormat);
    put_int(made, "FormatFlags", options);
    return made;
}
void* behaviour::StringFormat__ctor(void* format) {
    if (null_argument(format, "format")) return nullptr;
    // Copies the whole record of properties, so settings such as the tab stops come along with the
    // flags.
    return copy_of(format);
}
void* behaviour::StringFormat__DeepClone(void* self) { return copy_of(self); }
void behaviour::StringFormat__SetTabStops(void* self, float first, const VariantArg* stops) {
    // Converts the stops before either slot is written, so a failed conversion leaves the format
    // as it was.
    py::Value array = gen::of_array(stops, kFloatList, runtime_name::float_array);
    if (py::py_error_pending()) return;
    put_num(self, "FirstTabOffset", first);
    put_value(self, "TabStops", array);
}
// Makes a new object on each call, so a caller that changes the preset does not affect the next
// one.
void* behaviour::StringFormat__getsa_GenericDefault() { return gen::new_instance(runtime_name::StringFormat); }
// The typographic preset: fit black box, line limit and no clip.
void* behaviour::StringFormat__getsa_GenericTypographic() { return behaviour::StringFormat__ctor(4 | 8192 | 16384); }

// ==== shapes, figures and paths ========================================================================

namespace {
// Stores the rectangle as it was passed. The bounds code finds its four numbers by slot name, so
// an integer or a float rectangle will do.
void* rect_shape(const char* type, const VariantArg* rect) {
    void* made = gen::new_instance(type);
    put_value(made, "Rectangle", gen::of_variant(rect));
    return made;
}
// A figure's segments: the stand-in's shapes keep none of their own.
void* segments_of(void*) { return coll::new_items(runtime_name::ShapeSegment_array, true); }
// The flags choose the edges: for the rectangle 10, 20, 30, 40, right without bottom gives (40,
// 20). A shape without a Rectangle answers (0, 0).
Pt corner(void* self, bool right, bool bottom) {
    py::Value rect = get_value(self, "Rectangle");
    Box b = rect.obj != nullptr ? box_of_value(rect) : Box{};
    return {b.x + (right ? b.w : 0), b.y + (bottom ? b.h : 0)};
}
std::vector<Pt> own_points(void* self) { return points_of(get_value(self, "Points")); }
}  // namespace

void* behaviour::RectangleShape__ctor(const VariantArg* r) { return rect_shape(runtime_name::RectangleShape, r); }
void* behaviour::EllipseShape__ctor(const VariantArg* r) { return rect_shape(runtime_name::EllipseShape, r); }
void* behaviour::PieShape__ctor(const VariantArg* r, float start, float sweep) {
    void* made = rect_shape(runtime_name::PieShape, r);
    // The angles are kept as settings only. bounds_of does not read them, so the bounds are those
    // of the full rectangle.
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
    put_int(made, "IsClosed", closed != 0);
    return made;
}
void* behaviour::TextShape__ctor(const PyStringArg* text, const VariantArg* r, void* font, void* format) {
    void* made = rect_shape(runtime_name::TextShape, r);
    // Text, font and format do not enter the bounds, which come from the layout rectangle alone.
    // The font and format handles stay with the caller.
    put_value(made, "Text", gen::of_string(text));
    put_value(made, "Font", gen::of_handle(font));
    put_value(made, "TextFormat", gen::of_handle(format));
    return made;
}

void* behaviour::RectangleProjectedShape__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::RectangleProjectedShape__GetBounds(void* self, void* m, void* pen) {
    return bounds_result(self, m, pen);
}
void behaviour::RectangleProjectedShape__Transform(void* self, void* m) {
    transform_object(self, matrix_or_identity(m));
}
void* behaviour::RectangleProjectedShape__get_LeftTop(void* self) { return new_point_f(corner(self, false, false)); }
void* behaviour::RectangleProjectedShape__get_RightTop(void* self) { return new_point_f(corner(self, true, false)); }
void* behaviour::RectangleProjectedShape__get_LeftBottom(void* self) { return new_point_f(corner(self, false, true)); }
void* behaviour::RectangleProjectedShape__get_RightBottom(void* self) { return new_point_f(corner(self, true, true)); }
void* behaviour::RectangleProjectedShape__get_Center(void* self) { return new_point_f(center_of(self)); }
void* behaviour::RectangleProjectedShape__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }
// Taken from two corners of the stored Rectangle, so no matrix is involved and a negative width
// stays negative.
double behaviour::RectangleProjectedShape__get_RectangleWidth(void* self) {
    return corner(self, true, false).x - corner(self, false, false).x;
}
double behaviour::RectangleProjectedShape__get_RectangleHeight(void* self) {
    return corner(self, false, true).y - corner(self, false, false).y;
}
void* behaviour::ArcShape__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::ArcShape__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
void* behaviour::TextShape__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::TextShape__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
void behaviour::TextShape__Transform(void* self, void* m) { transform_object(self, matrix_or_identity(m)); }
void* behaviour::TextShape__get_Center(void* self) { return new_point_f(center_of(self)); }
void* behaviour::TextShape__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }

void* behaviour::PolygonShape__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::PolygonShape__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
// Swaps start and end point by storing a new array in reverse order; the bounds stay the same.
void behaviour::PolygonShape__Reverse(void* self) {
    std::vector<Pt> pts = own_points(self);
    std::reverse(pts.begin(), pts.end());
    put_value(self, "Points", point_array(pts));
}
void behaviour::PolygonShape__Transform(void* self, void* m) { transform_object(self, matrix_or_identity(m)); }
void* behaviour::PolygonShape__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }
void* behaviour::PolygonShape__get_Center(void* self) { return new_point_f(center_of(self)); }
// A segment needs two ends, so a single point does not count.
uint8_t behaviour::PolygonShape__get_HasSegments(void* self) { return own_points(self).size() > 1; }
void* behaviour::PolygonShape__get_StartPoint(void* self) {
    std::vector<Pt> pts = own_points(self);
    // A polygon without points answers (0, 0); front would be undefined on an empty vector.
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
// Forwards to the polygon version, which reads the same Points slot.
uint8_t behaviour::BezierShape__get_HasSegments(void* self) { return behaviour::PolygonShape__get_HasSegments(self); }
void* behaviour::BezierShape__get_EndPoint(void* self) { return behaviour::PolygonShape__get_EndPoint(self); }
void* behaviour::CurveShape__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::CurveShape__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
void* behaviour::CurveShape__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }
void* behaviour::CurveShape__get_Center(void* self) { return new_point_f(center_of(self)); }
void* behaviour::CurveShape__ctor(const VariantArg* pts, float tension) {
    py::Value points = gen::of_array(pts, kPointFList, runtime_name::PointF_array);
    // Checked before the object is made, so a failed conversion returns null with the Python error
    // still pending.
    if (py::py_error_pending()) return nullptr;
    void* made = gen::new_instance(runtime_name::CurveShape);
    put_value(made, "Points", points);
    put_num(made, "Tension", tension);
    return made;
}
void* behaviour::CurveShape__ctor(const VariantArg* pts, float tension, uint8_t closed) {
    void* made = behaviour::CurveShape__ctor(pts, tension);
    // The other constructor can return null with an error pending, and that result has to be
    // passed on untouched.
    if (made != nullptr) put_int(made, "IsClosed", closed != 0);
    return made;
}

// bounds_of looks at the object's runtime type, so a call through this base type gives the same
// answer as one through the shape, figure or path itself.
void* behaviour::ObjectWithBounds__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::ObjectWithBounds__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
void behaviour::ObjectWithBounds__Transform(void* self, void* m) { transform_object(self, matrix_or_identity(m)); }
void* behaviour::ObjectWithBounds__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }
void* behaviour::Shape__get_Center(void* self) { return new_point_f(center_of(self)); }

void* behaviour::Figure__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::Figure__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
// The figure refers to the shape given, which is what lets Figure__Transform change the shapes in
// place.
void behaviour::Figure__AddShape(void* self, void* shape) {
    if (!null_argument(shape, "shape"))
        edit_items(self, "Shapes", runtime_name::Shape_array, {gen::of_handle(shape)}, true);
}
void behaviour::Figure__AddShapes(void* self, const VariantArg* shapes) {
    // The null test comes before the conversion, because an empty list of items could not be told
    // from a null argument afterwards.
    if (null_argument(handle_of(shapes), "shapes")) return;
    coll::Values items = array_items(shapes, kShapeList, runtime_name::Shape_array);
    if (!py::py_error_pending()) edit_items(self, "Shapes", runtime_name::Shape_array, items, true);
}
void behaviour::Figure__RemoveShape(void* self, void* shape) {
    // Removing a shape that the figure does not contain changes nothing and raises nothing.
    if (!null_argument(shape, "shape"))
        edit_items(self, "Shapes", runtime_name::Shape_array, {gen::of_handle(shape)}, false);
}
void behaviour::Figure__RemoveShapes(void* self, const VariantArg* shapes) {
    if (null_argument(handle_of(shapes), "shapes")) return;
    coll::Values items = array_items(shapes, kShapeList, runtime_name::Shape_array);
    // With an error pending the figure keeps its shapes; otherwise one equal entry is taken out
    // for each shape listed.
    if (!py::py_error_pending()) edit_items(self, "Shapes", runtime_name::Shape_array, items, false);
}
void behaviour::Figure__Transform(void* self, void* m) { transform_object(self, matrix_or_identity(m)); }
void* behaviour::Figure__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }
void* behaviour::Figure__get_Segments(void* self) { return segments_of(self); }

void* behaviour::GraphicsPath__ctor(const VariantArg* figures) {
    coll::Values items = array_items(figures, kFigureList, runtime_name::Figure_array);
    if (py::py_error_pending()) return nullptr;
    void* made = gen::new_instance(runtime_name::GraphicsPath);
    // The figures go into a new array of the path's own, so later adds and removes do not alter
    // the array the caller passed.
    put_value(made, "Figures", held(coll::new_items(runtime_name::Figure_array, true, std::move(items))));
    return made;
}
void* behaviour::GraphicsPath__ctor(const VariantArg* figures, int32_t mode) {
    void* made = behaviour::GraphicsPath__ctor(figures);
    if (made != nullptr) put_int(made, "FillMode", mode);
    return made;
}
void* behaviour::GraphicsPath__GetBounds(void* self, void* m) { return bounds_result(self, m, nullptr); }
void* behaviour::GraphicsPath__GetBounds(void* self, void* m, void* pen) { return bounds_result(self, m, pen); }
// Clears the slot to an empty value, which edit_items and the bounds code read as no figures.
// FillMode keeps its setting.
void behaviour::GraphicsPath__Reset(void* self) { put_value(self, "Figures", py::Value()); }
void behaviour::GraphicsPath__AddFigure(void* self, void* figure) {
    if (!null_argument(figure, "figure"))
        edit_items(self, "Figures", runtime_name::Figure_array, {gen::of_handle(figure)}, true);
}
void behaviour::GraphicsPath__AddFigures(void* self, const VariantArg* figures) {
    if (null_argument(handle_of(figures), "figures")) return;
    coll::Values items = array_items(figures, kFigureList, runtime_name::Figure_array);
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
void* behaviour::GraphicsPath__DeepClone(void* self) { return copy_of(self); }
void behaviour::GraphicsPath__Transform(void* self, void* m) { transform_object(self, matrix_or_identity(m)); }
void* behaviour::GraphicsPath__get_Bounds(void* self) { return bounds_result(self, nullptr, nullptr); }
uint8_t behaviour::GraphicsPath__IsVisible(void* self, float x, float y) {
    // Tests against one box around the whole path, not its outline: with figures spanning x from 0
    // to 10 and from 20 to 30, a point at x = 15 within the height counts as visible.
    Box b = bounds_of(self, Affine());
    return !b.empty && b.x <= x && x < b.x + b.w && b.y <= y && y < b.y + b.h;
}

// ==== Region ===========================================================================================

namespace {
// The path's bounds are taken at this moment and recorded as numbers, so changing the path later
// does not affect the region.
void combine_path(void* self, int32_t step, void* path) {
    if (!null_argument(path, "path")) apply_step(self, step, bounds_of(path, Affine()));
}
// Reads the other region completely before the step is stored, so a region can be combined with
// itself.
void combine_region(void* self, int32_t step, void* region) {
    if (!null_argument(region, "region")) apply_step(self, step, outer_box(region));
}
}  // namespace

void* behaviour::Region__ctor() {
    Area a;
    a.infinite = true;  // a new region covers everything
    return new_region(a);
}
void* behaviour::Region__ctor__RectangleF(const VariantArg* r) {
    // A region made from a rectangle starts empty and gets one union step, unlike the region
    // without arguments, which starts infinite.
    return new_region(area_of_box(box_of_handle(handle_of(r))));
}
void* behaviour::Region__ctor__Rectangle(const VariantArg* r) {
    return new_region(area_of_box(box_of_handle(handle_of(r))));
}
void* behaviour::Region__ctor(void* path) {
    if (null_argument(path, "path")) return nullptr;
    return new_region(area_of_box(bounds_of(path, Affine())));
}

// The five families of combining methods below differ only in the step they record; a rectangle
// gives its own box, a path its bounds and a region its outer box.
void behaviour::Region__Union__RectangleF(void* self, const VariantArg* r) {
    apply_step(self, kUnion, box_of_handle(handle_of(r)));
}
void behaviour::Region__Union__Rectangle(void* self, const VariantArg* r) {
    apply_step(self, kUnion, box_of_handle(handle_of(r)));
}
void behaviour::Region__Union__GraphicsPath(void* self, void* path) { combine_path(self, kUnion, path); }
void behaviour::Region__Union__Region(void* self, void* region) { combine_region(self, kUnion, region); }
void behaviour::Region__Intersect__RectangleF(void* self, const VariantArg* r) {
    apply_step(self, kIntersect, box_of_handle(handle_of(r)));
}
void behaviour::Region__Intersect__Rectangle(void* self, const VariantArg* r) {
    apply_step(self, kIntersect, box_of_handle(handle_of(r)));
}
void behaviour::Region__Intersect__GraphicsPath(void* self, void* path) { combine_path(self, kIntersect, path); }
void behaviour::Region__Intersect__Region(void* self, void* region) { combine_region(self, kIntersect, region); }
void behaviour::Region__Xor__RectangleF(void* self, const VariantArg* r) {
    apply_step(self, kXor, box_of_handle(handle_of(r)));
}
void behaviour::Region__Xor__Rectangle(void* self, const VariantArg* r) {
    apply_step(self, kXor, box_of_handle(handle_of(r)));
}
void behaviour::Region__Xor__GraphicsPath(void* self, void* path) { combine_path(self, kXor, path); }
void behaviour::Region__Xor__Region(void* self, void* region) { combine_region(self, kXor, region); }
void behaviour::Region__Exclude__RectangleF(void* self, const VariantArg* r) {
    apply_step(self, kExclude, box_of_handle(handle_of(r)));
}
void behaviour::Region__Exclude__Rectangle(void* self, const VariantArg* r) {
    apply_step(self, kExclude, box_of_handle(handle_of(r)));
}
void behaviour::Region__Exclude__GraphicsPath(void* self, void* path) { combine_path(self, kExclude, path); }
void behaviour::Region__Exclude__Region(void* self, void* region) { combine_region(self, kExclude, region); }
// Keeps the part of the argument that the region did not cover, whereas Exclude keeps the part of
// the region that the argument does not cover.
void behaviour::Region__Complement__RectangleF(void* self, const VariantArg* r) {
    apply_step(self, kComplement, box_of_handle(handle_of(r)));
}
void behaviour::Region__Complement__Rectangle(void* self, const VariantArg* r) {
    apply_step(self, kComplement, box_of_handle(handle_of(r)));
}
void behaviour::Region__Complement__GraphicsPath(void* self, void* path) { combine_path(self, kComplement, path); }
void behaviour::Region__Complement__Region(void* self, void* region) { combine_region(self, kComplement, region); }

namespace {
void translate_area(void* self, double dx, double dy) {
    Area a = read_area(self);
    // Moving the rectangle of each step by the same amount moves the whole result. The infinite
    // flag has no position: an infinite region with a hole at 0 to 10, moved by 5, is still
    // infinite with its hole at 5 to 15.
    for (Op& o : a.ops) o.x += static_cast<float>(dx), o.y += static_cast<float>(dy);
    write_area(self, a);
}
// Unpacks the stored steps and replays them on every query; nothing is cached between calls.
uint8_t visible(void* self, double x, double y) { return read_area(self).contains(x, y); }
uint8_t visible_box(void* self, const Box& b) { return read_area(self).touches(b); }
Box box_arg(const VariantArg* r) { return box_of_handle(handle_of(r)); }
Pt point_arg(const VariantArg* p) { return {num(handle_of(p), "X"), num(handle_of(p), "Y")}; }
}  // namespace

void behaviour::Region__Translate(void* self, float dx, float dy) { translate_area(self, dx, dy); }
void behaviour::Region__Translate(void* self, int32_t dx, int32_t dy) { translate_area(self, dx, dy); }
uint8_t behaviour::Region__IsVisible(void* self, float x, float y) { return visible(self, x, y); }
uint8_t behaviour::Region__IsVisible__PointF(void* self, const VariantArg* p) {
    return visible(self, point_arg(p).x, point_arg(p).y);
}
// The unnamed last argument of these overloads is not read, so the answer is the same as without
// it and no page unit or transform enters the test.
uint8_t behaviour::Region__IsVisible(void* self, float x, float y, void*) { return visible(self, x, y); }
uint8_t behaviour::Region__IsVisible__PointF_Graphics(void* self, const VariantArg* p, void*) {
    return visible(self, point_arg(p).x, point_arg(p).y);
}
uint8_t behaviour::Region__IsVisible(void* self, float x, float y, float w, float h) {
    return visible_box(self, box_of(x, y, w, h));
}
uint8_t behaviour::Region__IsVisible__RectangleF(void* self, const VariantArg* r) {
    return visible_box(self, box_arg(r));
}
uint8_t behaviour::Region__IsVisible(void* self, float x, float y, float w, float h, void*) {
    return visible_box(self, box_of(x, y, w, h));
}
uint8_t behaviour::Region__IsVisible__RectangleF_Graphics(void* self, const VariantArg* r, void*) {
    return visible_box(self, box_arg(r));
}
uint8_t behaviour::Region__IsVisible(void* self, int32_t x, int32_t y, void*) { return visible(self, x, y); }
uint8_t behaviour::Region__IsVisible__Point(void* self, const VariantArg* p) {
    return visible(self, point_arg(p).x, point_arg(p).y);
}
uint8_t behaviour::Region__IsVisible__Point_Graphics(void* self, const VariantArg* p, void*) {
    return visible(self, point_arg(p).x, point_arg(p).y);
}
uint8_t behaviour::Region__IsVisible(void* self, int32_t x, int32_t y, int32_t w, int32_t h) {
    return visible_box(self, box_of(x, y, w, h));
}
uint8_t behaviour::Region__IsVisible__Rectangle(void* self, const VariantArg* r) {
    return visible_box(self, box_arg(r));
}
uint8_t behaviour::Region__IsVisible(void* self, int32_t x, int32_t y, int32_t w, int32_t h, void*) {
    return visible_box(self, box_of(x, y, w, h));
}
uint8_t behaviour::Region__IsVisible__Rectangle_Graphics(void* self, const VariantArg* r, void*) {
    return visible_box(self, box_arg(r));
}
// Unpacks and repacks the steps, so the clone has its own bytes and later steps on either region
// do not reach the other.
void* behaviour::Region__DeepClone(void* self) { return new_region(read_area(self)); }
void behaviour::Region__MakeInfinite(void* self) {
    // Starts from a fresh Area, so all earlier steps are dropped along with the old start.
    Area a;
    a.infinite = true;
    write_area(self, a);
}
void behaviour::Region__MakeEmpty(void* self) { write_area(self, Area()); }
uint8_t behaviour::Region__IsEmpty(void* self, void* g) {
    // The surface is only required to be present; its settings have no influence on the answer.
    if (null_argument(g, "g")) return 0;
    Area a = read_area(self);
    // Judged from the recorded steps: a finite region is empty when no union, xor or complement
    // step has given it a box.
    return !a.infinite && outer_box(self).empty;
}
uint8_t behaviour::Region__IsInfinite(void* self, void* g) {
    if (null_argument(g, "g")) return 0;
    Area a = read_area(self);
    // Requires that no step was recorded at all, so even a union, which adds nothing to an
    // infinite region, makes the answer false.
    return a.infinite && a.ops.empty();
}
uint8_t behaviour::Region__Equals(void* self, void* other, void* g) {
    if (null_argument(other, "region") || null_argument(g, "g")) return 0;
    Area a = read_area(self), b = read_area(other);
    // Compares how the regions were built, not what they cover: the same area reached by other
    // steps, or in another order, is unequal. The sizes are compared first so that the byte
    // comparison stays within both lists.
    return a.infinite == b.infinite && a.ops.size() == b.ops.size() &&
           std::memcmp(a.ops.data(), b.ops.data(), a.ops.size() * sizeof(Op)) == 0;
}
