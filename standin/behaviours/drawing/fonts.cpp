// The stand-in's fonts and string formats: they keep their settings and give their size in the units asked.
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

namespace {

// ---- fonts ----------------------------------------------------------------------------------------------

void set_font(void* made, const PyStringArg* name, float size, int32_t style, int32_t unit, int32_t charset) {
    // Nothing is checked here: new_font has already refused a null name and an unusable size.
    put_value(made, "Name", gen::of_string(name));
    put_num(made, "Size", size);
    put_int(made, "Style", style);
    put_int(made, "Unit", unit);
    put_int(made, "CharacterSet", charset);
    // The four flags are derived from the bits of the style and stored beside it, so code that
    // changes Style must rewrite them too. A style of 5 (1 + 4) sets Bold and Underline and clears
    // Italic and Strikeout.
    put_int(made, "Bold", (style & 1) != 0);
    put_int(made, "Italic", (style & 2) != 0);
    put_int(made, "Underline", (style & 4) != 0);
    put_int(made, "Strikeout", (style & 8) != 0);
}
void* new_font(const PyStringArg* name, float size, int32_t style, int32_t unit, int32_t charset) {
    // A negative length marks a null string just as a null pointer does, so both are folded into
    // one null for the check. An empty name has length 0 and passes.
    if (null_argument(name != nullptr && name->length >= 0 ? name : nullptr, "familyName")) return nullptr;
    // Written as !(size > 0) rather than size <= 0 so that NaN, which fails every comparison, is
    // refused as well.
    if (!(size > 0) || std::isinf(size)) {
        raise("System.ArgumentException", "Value of 'emSize' is not valid: it must be greater than 0 and finite.");
        return nullptr;
    }
    void* made = gen::new_instance(runtime_name::Font);
    if (made != nullptr) set_font(made, name, size, style, unit, charset);
    return made;
}


}  // namespace

// ==== Font and StringFormat ============================================================================

void* behaviour::Font__ctor(void* prototype, int32_t style) {
    if (null_argument(prototype, "prototype")) return nullptr;
    // The copy brings over the prototype's name, size, unit and character set; only the style and
    // the flags derived from it are replaced below.
    void* made = copy_of(prototype);
    if (made == nullptr) return nullptr;
    put_int(made, "Style", style);
    put_int(made, "Bold", (style & 1) != 0), put_int(made, "Italic", (style & 2) != 0);
    put_int(made, "Underline", (style & 4) != 0), put_int(made, "Strikeout", (style & 8) != 0);
    return made;
}
// The shorter constructors fill in what they are not given: style 0, unit 3, character set 1.
void* behaviour::Font__ctor(const PyStringArg* name, float size) { return new_font(name, size, 0, 3, 1); }
// This form and the next take the same C++ parameter types, so they cannot be overloads of one
// name; the suffix tells a style from a unit.
void* behaviour::Font__ctor__str_float_FontStyle(const PyStringArg* name, float size, int32_t style) {
    return new_font(name, size, style, 3, 1);
}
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
    return copy_of(format);
}
void* behaviour::StringFormat__DeepClone(void* self) { return copy_of(self); }
// A format's flags read as set, none (0) until they are.
int32_t behaviour::StringFormat__get_FormatFlags(void* self) { return int32_t(get_int(self, "FormatFlags")); }
// Tab stops are distances forward: a negative or non-finite offset or interval is refused.
void behaviour::StringFormat__SetTabStops(void* self, float first, const VariantArg* stops) {
    py::Value array = gen::of_array(stops, kFloatList, runtime_name::float_array);
    // A failed conversion has its own exception pending, so this test comes before the null test,
    // which would raise another.
    if (py::py_error_pending()) return;
    if (array.tag == py::Value::Tag::Null) {
        null_argument(nullptr, "tabStops");
        return;
    }
    // One bad number is enough to refuse the call: an offset of 0 with stops 50 and -1 ends up
    // false. An empty array passes if the offset does.
    bool forward = std::isfinite(first) && first >= 0;
    if (const coll::Values* items = gen::array_values(array))
        for (const py::Value& v : *items) forward = forward && std::isfinite(number_of(v)) && number_of(v) >= 0;
    if (!forward) {
        raise("System.ArgumentException", "Tab stops must be finite and not negative. (Parameter 'tabStops')");
        return;
    }
    // Both properties are written only after every check, so a refused call leaves the earlier tab
    // stops as they were.
    put_num(self, "FirstTabOffset", first);
    put_value(self, "TabStops", array);
}
// Each call makes a new object, so setting properties on one result does not alter the next.
void* behaviour::StringFormat__getsa_GenericDefault() { return gen::new_instance(runtime_name::StringFormat); }
// The typographic preset: fit black box, line limit and no clip.
void* behaviour::StringFormat__getsa_GenericTypographic() { return behaviour::StringFormat__ctor(4 | 8192 | 16384); }
