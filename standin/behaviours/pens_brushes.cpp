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

#include "colour_values.h"
#include "drawing_values.h"

using namespace standin;
using namespace standin::drawing;

namespace {


const bool kDisposedRefused = [] {
    gen::model_disposal(runtime_name::Brush, runtime_name::DisposableObject);
    gen::model_disposal(runtime_name::StringFormat, runtime_name::DisposableObject);
    return true;
}();

}  // namespace

// ==== Pen and Brush ====================================================================================

namespace {
void* new_pen(const py::Value& color, const py::Value& brush, float width) {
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
    if (b != nullptr) put_value(b, "Color", color), put_num(b, "Opacity", 1);
    return held(b);
}
}  // namespace

namespace {
void* colour_pen(const VariantArg* color, float width) {
    py::Value c = gen::of_variant(color);
    return new_pen(c, solid_brush(c), width);
}
void* brush_pen(void* brush, float width) {
    if (null_argument(brush, "brush")) return nullptr;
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
void behaviour::Pen__ResetTransform(void* self) { put_value(self, "Transform", held(new_matrix(Affine()))); }

void* behaviour::Brush__DeepClone(void* self) { return copy_of(self); }

// ==== CustomLineCap ====================================================================================

void behaviour::CustomLineCap__SetStrokeCaps(void* self, int32_t start, int32_t end) {
    put_int(self, "StartCap", start), put_int(self, "EndCap", end);
}
// Each cap comes as its value in and the address of its value out; the caps held are written out.
void behaviour::CustomLineCap__GetStrokeCaps(void* self, int32_t, int32_t* start_out, int32_t, int32_t* end_out) {
    *start_out = static_cast<int32_t>(num(self, "StartCap"));
    *end_out = static_cast<int32_t>(num(self, "EndCap"));
}

// ==== Blend, ColorBlend, ColorMatrix ===================================================================

namespace {
void* sized(const char* type, int32_t count, std::initializer_list<const char*> arrays) {
    if (count < 0) {
        raise("System.ArgumentOutOfRangeException", "The count must not be negative. (Parameter 'count')");
        return nullptr;
    }
    void* made = gen::new_instance(type);
    for (const char* name : arrays) {
        if (std::strcmp(name, "Colors") == 0)
            put_value(made, name, held(colours::new_color_array(std::vector<uint32_t>(static_cast<size_t>(count)))));
        else
            put_value(made, name, held(float_array(std::vector<double>(static_cast<size_t>(count)))));
    }
    return made;
}
std::string element_name(int row, int col) { return "Matrix" + std::to_string(row) + std::to_string(col); }
}  // namespace

void* behaviour::Blend__ctor(int32_t count) { return sized(runtime_name::Blend, count, {"Factors", "Positions"}); }
void* behaviour::ColorBlend__ctor(int32_t count) {
    return sized(runtime_name::ColorBlend, count, {"Colors", "Positions"});
}
void* behaviour::ColorMatrix__ctor() {
    void* made = gen::new_instance(runtime_name::ColorMatrix);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) put_num(made, element_name(r, c).c_str(), r == c ? 1 : 0);
    return made;
}
void* behaviour::ColorMatrix__ctor(const VariantArg* rows) {
    if (null_argument(handle_of(rows), "newColorMatrix")) return nullptr;
    coll::Values outer = array_items(rows, kFloatArrayList, runtime_name::float_array_array);
    if (py::py_error_pending()) return nullptr;
    void* made = behaviour::ColorMatrix__ctor();
    for (size_t r = 0; r < outer.size() && r < 5; ++r) {
        const coll::Values* row = gen::array_values(outer[r]);
        for (size_t c = 0; row != nullptr && c < row->size() && c < 5; ++c)
            put_num(made, element_name(int(r), int(c)).c_str(), number_of((*row)[c]));
    }
    return made;
}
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
int32_t behaviour::ColorMatrix__getsa_MatrixTotalElementsCount() { return 25; }
