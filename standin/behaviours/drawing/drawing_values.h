// What the stand-in's drawing behaviours share: the read-back positions of their element types, property
// access as numbers, the geometry values (PointF, RectangleF, boxes) and the affine matrices. State kept in
// properties:
//   Matrix: M11, M12, M21, M22, M31, M32 (a point maps as [x y 1] * M, the row-vector form)
//   shapes laid out by a rectangle: Rectangle (a RectangleF); polygon shapes: Points (a PointF array)
//   Figure: Shapes (a Shape array); GraphicsPath: Figures (a Figure array)
//   Region: Ops, the combination steps packed as bytes (see regions.cpp)
//   Graphics: Image, Transform (a Matrix), the quality modes, page unit and scale
//   Pen: Color, Brush (a solid brush of the colour), Width, Transform; a brush: Color when it is solid
#pragma once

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

#include "common/properties.h"

namespace standin::drawing {

using namespace standin::props;

// Positions of the element types in the read-back callback table.
constexpr int kPointFList = 35, kPointList = 34, kRectangleList = 36, kRectangleFList = 37, kShapeList = 38,
              kFigureList = 3, kColorMapList = 2, kFloatList = 45, kFloatArrayList = 46;

// ---- property access ------------------------------------------------------------------------------------

inline double number_of(const py::Value& v) {
    return v.tag == py::Value::Tag::Double ? v.d : static_cast<double>(gen::int_of(v));
}
inline double num(void* h, const char* name) {
    py::Value* slot = gen::property(h, name);
    return slot != nullptr ? number_of(*slot) : 0.0;
}
inline void put_num(void* h, const char* name, double v) {
    if (py::Value* slot = gen::property(h, name)) *slot = gen::of_double(static_cast<float>(v));
}
// The numbers of a managed object held in a value (PointF and RectangleF elements and properties).
inline double field(const py::Value& v, const char* name) {
    auto* inst = dynamic_cast<gen::Instance*>(v.obj);
    if (inst == nullptr) return 0.0;
    auto found = inst->props.find(name);
    return found != inst->props.end() ? number_of(found->second) : 0.0;
}
inline bool null_argument(const void* p, const char* name) {
    if (p != nullptr) return false;
    raise("System.ArgumentNullException", (std::string("Value cannot be null. (Parameter '") + name + "')").c_str());
    return true;
}

// ---- geometry values ------------------------------------------------------------------------------------

struct Pt {
    double x = 0, y = 0;
};
struct Box {
    double x = 0, y = 0, w = 0, h = 0;
    bool empty = true;  // no points yet (a union starts here)
};

inline Box box_of(double x, double y, double w, double h) { return {x, y, w, h, false}; }
inline Box box_of_handle(void* h) { return box_of(num(h, "X"), num(h, "Y"), num(h, "Width"), num(h, "Height")); }
inline Box box_of_value(const py::Value& v) {
    return box_of(field(v, "X"), field(v, "Y"), field(v, "Width"), field(v, "Height"));
}
inline Box united(Box a, const Box& b) {
    if (b.empty) return a;
    if (a.empty) return b;
    double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    double x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return box_of(x0, y0, x1 - x0, y1 - y0);
}
inline Box around(const std::vector<Pt>& pts) {
    Box b;
    for (const Pt& p : pts) b = united(b, box_of(p.x, p.y, 0, 0));
    return b;
}

inline void* new_value(const char* type, std::initializer_list<std::pair<const char*, double>> fields) {
    void* made = gen::new_instance(type);
    for (const auto& [name, value] : fields) put_num(made, name, value);
    return made;
}
inline void* new_point_f(Pt p) { return new_value(runtime_name::PointF, {{"X", p.x}, {"Y", p.y}}); }
inline void* new_rect_f(const Box& b) {
    return new_value(runtime_name::RectangleF,
                     {{"X", b.x}, {"Y", b.y}, {"Width", b.empty ? 0 : b.w}, {"Height", b.empty ? 0 : b.h}});
}
// A value holding a new object made through a handle (the handle released).
inline py::Value held(void* handle) {
    py::Value v = gen::of_handle(handle);
    if (handle != nullptr) free_handle(handle);
    return v;
}

// The points of a point array value (PointF or Point elements alike), into `out` (its memory kept): each
// element's two numbers read in place, with no lookup that marks it changed.
inline void read_points(const py::Value& array, std::vector<Pt>& out) {
    out.clear();
    const coll::Values* items = gen::array_values(array);
    if (items == nullptr) return;
    out.reserve(items->size());
    for (const py::Value& item : *items) {
        const auto* inst = dynamic_cast<const gen::Instance*>(item.obj);
        if (inst == nullptr) {
            out.push_back({});
            continue;
        }
        const gen::Props& props = inst->props;
        const auto x = props.find("X"), y = props.find("Y");
        out.push_back({x != props.end() ? number_of(x->second) : 0.0, y != props.end() ? number_of(y->second) : 0.0});
    }
}
inline std::vector<Pt> points_of(const py::Value& array) {
    std::vector<Pt> out;
    read_points(array, out);
    return out;
}
inline py::Value point_array(const std::vector<Pt>& pts) {
    coll::Values items;
    for (const Pt& p : pts) items.push_back(held(new_point_f(p)));
    return held(coll::new_items(runtime_name::PointF_array, true, std::move(items)));
}

// ---- matrices -------------------------------------------------------------------------------------------

struct Affine {
    double m[6] = {1, 0, 0, 1, 0, 0};  // m11 m12 m21 m22 m31 m32

    Pt apply(Pt p) const { return {p.x * m[0] + p.y * m[2] + m[4], p.x * m[1] + p.y * m[3] + m[5]}; }
    // The matrix that undoes this one; false when it is singular (or not finite).
    bool invert(Affine& out) const {
        double det = m[0] * m[3] - m[1] * m[2];
        if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
        out.m[0] = m[3] / det, out.m[1] = -m[1] / det, out.m[2] = -m[2] / det, out.m[3] = m[0] / det;
        out.m[4] = -(m[4] * out.m[0] + m[5] * out.m[2]), out.m[5] = -(m[4] * out.m[1] + m[5] * out.m[3]);
        return std::isfinite(out.m[4]) && std::isfinite(out.m[5]);
    }
    // a * b: a applied first, then b.
    static Affine product(const Affine& a, const Affine& b) {
        Affine r;
        r.m[0] = a.m[0] * b.m[0] + a.m[1] * b.m[2];
        r.m[1] = a.m[0] * b.m[1] + a.m[1] * b.m[3];
        r.m[2] = a.m[2] * b.m[0] + a.m[3] * b.m[2];
        r.m[3] = a.m[2] * b.m[1] + a.m[3] * b.m[3];
        r.m[4] = a.m[4] * b.m[0] + a.m[5] * b.m[2] + b.m[4];
        r.m[5] = a.m[4] * b.m[1] + a.m[5] * b.m[3] + b.m[5];
        return r;
    }
};
const char* const kElements[6] = {"M11", "M12", "M21", "M22", "M31", "M32"};

inline Affine read_matrix(void* h) {
    Affine a;
    for (int k = 0; k < 6; ++k) a.m[k] = num(h, kElements[k]);
    return a;
}
inline void write_matrix(void* h, const Affine& a) {
    for (int k = 0; k < 6; ++k) put_num(h, kElements[k], a.m[k]);
}
inline void* new_matrix(const Affine& a) {
    void* made = gen::new_instance(runtime_name::Matrix);
    if (made != nullptr) write_matrix(made, a);
    return made;
}
// The identity for a null handle (a null matrix argument of a bounds query or a transform).
inline Affine matrix_or_identity(void* h) { return h != nullptr ? read_matrix(h) : Affine(); }

inline bool order_ok(int32_t order) {
    if (order == 0 || order == 1) return true;
    raise("System.ArgumentException", "The matrix order is not valid.");
    return false;
}
// Combines `op` with the matrix behind `self`: prepended (0, op first) or appended (1, op last).
inline void combine(void* self, const Affine& op, int32_t order) {
    if (!order_ok(order)) return;
    Affine m = read_matrix(self);
    write_matrix(self, order == 0 ? Affine::product(op, m) : Affine::product(m, op));
}
// Combines `op` with the Transform of a drawing surface, a pen or a brush.
inline void combine_transform(void* self, const Affine& op, int32_t order) {
    py::Value transform = get_value(self, "Transform");
    if (transform.obj == nullptr) return;
    void* t = new_handle(transform.obj);
    combine(t, op, order);
    free_handle(t);
}
// The transform members a drawing surface, a pen and a transform brush share, each combining with the
// object's Transform (prepended unless the order appends).
#define STANDIN_TRANSFORM_MEMBERS(T)                                                                             \
    void behaviour::T##__MultiplyTransform(void* self, void* matrix) {                                           \
        if (!null_argument(matrix, "matrix")) combine_transform(self, read_matrix(matrix), 0);                   \
    }                                                                                                            \
    void behaviour::T##__MultiplyTransform(void* self, void* matrix, int32_t order) {                            \
        if (!null_argument(matrix, "matrix")) combine_transform(self, read_matrix(matrix), order);               \
    }                                                                                                            \
    void behaviour::T##__TranslateTransform(void* self, float dx, float dy) {                                    \
        combine_transform(self, translation(dx, dy), 0);                                                         \
    }                                                                                                            \
    void behaviour::T##__TranslateTransform(void* self, float dx, float dy, int32_t order) {                     \
        combine_transform(self, translation(dx, dy), order);                                                     \
    }                                                                                                            \
    void behaviour::T##__ScaleTransform(void* self, float sx, float sy) { combine_transform(self, scaling(sx, sy), 0); } \
    void behaviour::T##__ScaleTransform(void* self, float sx, float sy, int32_t order) {                         \
        combine_transform(self, scaling(sx, sy), order);                                                         \
    }                                                                                                            \
    void behaviour::T##__RotateTransform(void* self, float angle) { combine_transform(self, rotation(angle), 0); } \
    void behaviour::T##__RotateTransform(void* self, float angle, int32_t order) {                               \
        combine_transform(self, rotation(angle), order);                                                         \
    }                                                                                                            \
    void behaviour::T##__ResetTransform(void* self) { put_value(self, "Transform", held(new_matrix(Affine()))); }

inline Affine scaling(double sx, double sy) { return {{sx, 0, 0, sy, 0, 0}}; }
inline Affine translation(double dx, double dy) { return {{1, 0, 0, 1, dx, dy}}; }
inline Affine rotation(double degrees) {
    double r = degrees * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    return {{c, s, -s, c, 0, 0}};
}
inline Affine rotation_at(double degrees, Pt at) {
    return Affine::product(Affine::product(translation(-at.x, -at.y), rotation(degrees)), translation(at.x, at.y));
}

// The matrix mapping a rectangle to the parallelogram of three points (upper left, upper right, lower left).
inline void* parallelogram(const Box& r, const std::vector<Pt>& pts) {
    if (pts.size() != 3) {
        raise("System.ArgumentException", "Destination points must be three points.");
        return nullptr;
    }
    if (r.w == 0 || r.h == 0) {
        raise("System.ArgumentException", "The rectangle is empty: the matrix would be singular.");
        return nullptr;
    }
    Affine unit{{(pts[1].x - pts[0].x) / r.w, (pts[1].y - pts[0].y) / r.w, (pts[2].x - pts[0].x) / r.h,
                 (pts[2].y - pts[0].y) / r.h, 0, 0}};
    Affine a = Affine::product(translation(-r.x, -r.y), unit);
    a.m[4] += pts[0].x, a.m[5] += pts[0].y;
    return new_matrix(a);
}

inline void* float_array(const std::vector<double>& values) {
    coll::Values items;
    for (double v : values) items.push_back(gen::of_double(static_cast<float>(v)));
    return coll::new_items(runtime_name::float_array, true, std::move(items));
}

// ---- shared by the shapes, surface, regions and tools ------------------------------------------------

inline std::vector<Pt> corners(const Box& b) {
    return {{b.x, b.y}, {b.x + b.w, b.y}, {b.x, b.y + b.h}, {b.x + b.w, b.y + b.h}};
}
inline std::vector<Pt> mapped(std::vector<Pt> pts, const Affine& m) {
    for (Pt& p : pts) p = m.apply(p);
    return pts;
}
// The elements of an array argument (a managed array or a list or sequence read into one).
inline coll::Values array_items(const VariantArg* arg, int position, const char* type) {
    py::Value v = gen::of_array(arg, position, type);
    const coll::Values* items = gen::array_values(v);
    return items != nullptr ? *items : coll::Values{};
}
// A copy of every property of the object behind `self`, as a new object of the same runtime type.
inline void* copy_of(void* self) {
    auto* inst = dynamic_cast<gen::Instance*>(object_of(self));
    if (inst == nullptr) return nullptr;
    auto* made = new gen::Instance(inst->type());
    made->props = inst->props;
    return new_handle(made);
}
// The bounds of a shape, figure or path (paths.cpp).
Box bounds_of(void* h, const Affine& m);

}  // namespace standin::drawing
