// The stand-in's matrices: real affine arithmetic over their six elements (multiply, translate, scale,
// rotate and shear in either order, transform and map points and vectors).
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

#include "drawing/drawing_values.h"

using namespace standin;
using namespace standin::drawing;

// ==== Matrix ===========================================================================================

void* behaviour::Matrix__ctor() { return new_matrix(Affine()); }
void* behaviour::Matrix__ctor(float m11, float m12, float m21, float m22, float dx, float dy) {
    return new_matrix({{m11, m12, m21, m22, dx, dy}});
}
void* behaviour::Matrix__ctor__RectangleF_PointFArray(const VariantArg* rect, const VariantArg* pts) {
    std::vector<Pt> p = points_of(gen::of_array(pts, kPointFList, runtime_name::PointF_array));
    return py::py_error_pending() ? nullptr : parallelogram(box_of_handle(handle_of(rect)), p);
}
void* behaviour::Matrix__ctor__Rectangle_PointArray(const VariantArg* rect, const VariantArg* pts) {
    std::vector<Pt> p = points_of(gen::of_array(pts, kPointList, runtime_name::Point_array));
    return py::py_error_pending() ? nullptr : parallelogram(box_of_handle(handle_of(rect)), p);
}
void* behaviour::Matrix__ctor(void* origin) {
    if (null_argument(origin, "matrix")) return nullptr;
    return new_matrix(read_matrix(origin));
}
void behaviour::Matrix__Scale(void* self, float sx, float sy, int32_t order) { combine(self, scaling(sx, sy), order); }
void behaviour::Matrix__Scale(void* self, float sx, float sy) { combine(self, scaling(sx, sy), 0); }
void behaviour::Matrix__Translate(void* self, float dx, float dy, int32_t order) {
    combine(self, translation(dx, dy), order);
}
void behaviour::Matrix__Translate(void* self, float dx, float dy) { combine(self, translation(dx, dy), 0); }
void behaviour::Matrix__Multiply(void* self, void* other, int32_t order) {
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
    if (items == nullptr) return;
    Affine m = read_matrix(self);
    // Each element is replaced by a new point: the values a list handed in stay the caller's own.
    for (py::Value& item : items->values())
        if (item.obj != nullptr) item = held(new_point_f(m.apply({field(item, "X"), field(item, "Y")})));
}
void behaviour::Matrix__Reset(void* self) { write_matrix(self, Affine()); }
uint8_t behaviour::Matrix__Equals(void* a, void* b) {
    if (a == nullptr || b == nullptr) return a == b;
    Affine x = read_matrix(a), y = read_matrix(b);
    return std::equal(x.m, x.m + 6, y.m);
}
// The type constants: single bits of the kinds of transform and their masks.
int32_t behaviour::Matrix__getsa_TypeIdentity() { return 0; }
int32_t behaviour::Matrix__getsa_TypeTranslation() { return 1; }
int32_t behaviour::Matrix__getsa_TypeUniformScale() { return 2; }
int32_t behaviour::Matrix__getsa_TypeGeneralScale() { return 4; }
int32_t behaviour::Matrix__getsa_TypeMaskScale() { return 6; }
int32_t behaviour::Matrix__getsa_TypeFlip() { return 64; }
int32_t behaviour::Matrix__getsa_TypeQuadrantRotation() { return 8; }
int32_t behaviour::Matrix__getsa_TypeGeneralRotation() { return 16; }
int32_t behaviour::Matrix__getsa_TypeMaskRotation() { return 24; }
int32_t behaviour::Matrix__getsa_TypeGeneralTransform() { return 127; }
