// What the stand-in's extension methods compute where it has the data: colours, points and rectangles
// into the drawing sibling's value records, the rectangle union, the rotate-and-flip value (the two
// enumerations share their values) and the single-format test. The conversions of drawing objects
// (brushes, pens, fonts ...) are drawing/sibling_objects.cpp's.
#include <standin/generated.h>
#include <behaviour/extensions.h>
#include <behaviour/root.h>
#include <standin/python_side.h>

#include <brimle/sibling_records.h>

#include <algorithm>
#include <cstring>

#include "common/colour_values.h"

using namespace standin;
using standin::py::Value;

namespace {

// A number property of a value object (0 when it has none).
double number_of(void* handle, const char* name) {
    Value* v = handle != nullptr ? gen::property(handle, name) : nullptr;
    if (v == nullptr) return 0;
    return v->tag == Value::Tag::Double ? v->d : static_cast<double>(v->i);
}

void* value_handle(const VariantArg* v) { return v != nullptr ? v->ptr : nullptr; }

template <class Record, class Out>
void write_record(Out* out, const Record& r) {
    static_assert(sizeof(Record) <= sizeof(Out::bytes));
    std::memset(out->bytes, 0, sizeof out->bytes);
    std::memcpy(out->bytes, &r, sizeof r);
}

struct Box {
    double x, y, w, h;
};

Box box_of(const VariantArg* v) {
    void* h = value_handle(v);
    return {number_of(h, "X"), number_of(h, "Y"), number_of(h, "Width"), number_of(h, "Height")};
}

}  // namespace

void behaviour::ColorExtensions__ToGdiColor(const VariantArg* color, ShlColorObject* out) {
    PySiblingColor c{colours::argb_of(value_handle(color)), 0, 0};
    write_record(out, c);
}

void behaviour::PointExtensions__ToGdiPoint(const VariantArg* point, ShlPointFObject* out) {
    void* h = value_handle(point);
    PySiblingPointF p{static_cast<float>(number_of(h, "X")), static_cast<float>(number_of(h, "Y"))};
    write_record(out, p);
}

void behaviour::RectangleExtensions__ToGdiRectangle(const VariantArg* rectangle, ShlRectangleObject* out) {
    const Box b = box_of(rectangle);
    PySiblingRectangle r{static_cast<int32_t>(b.x), static_cast<int32_t>(b.y), static_cast<int32_t>(b.w),
                         static_cast<int32_t>(b.h)};
    write_record(out, r);
}

void behaviour::RectangleExtensions__ToGdiRectangle(const VariantArg* rectangle, ShlRectangleFObject* out) {
    const Box b = box_of(rectangle);
    PySiblingRectangleF r{static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.w),
                          static_cast<float>(b.h)};
    write_record(out, r);
}

// The smallest rectangle holding both, as a new library RectangleF.
void* behaviour::RectangleExtensions__UnionWith(const VariantArg* rectangle, const VariantArg* other) {
    const Box a = box_of(rectangle), b = box_of(other);
    const double left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const double right = std::max(a.x + a.w, b.x + b.w), bottom = std::max(a.y + a.h, b.y + b.h);
    void* made = gen::new_instance(runtime_name::RectangleF);
    const double values[4] = {left, top, right - left, bottom - top};
    const char* names[4] = {"X", "Y", "Width", "Height"};
    for (int k = 0; k < 4; ++k) {
        if (Value* slot = gen::property(made, names[k])) *slot = gen::of_double(static_cast<float>(values[k]));
    }
    return made;
}

int32_t behaviour::RotateFlipExtensions__ToGdiRotateFlipType(int32_t value) { return value; }

// One format: exactly one bit of the format set.
uint8_t behaviour::FileFormatExtensions__IsSingleFormatDefined(uint64_t format) {
    return format != 0 && (format & (format - 1)) == 0 ? 1 : 0;
}
