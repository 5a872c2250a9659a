// A text portion's style and paragraph copied from another's and compared with another's, value by value:
// `apply` gives the object every value the other holds that a user can set (a style its language too, not
// its font index, which the font name gives in the layer's own font set), and the layer is drawn and saved
// with them as with values set one by one; `is_equal` is true where each of those values is the same
// (colours by their ARGB value, spacing arrays item by item).
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers_text.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <standin/python_side.h>

#include <cstring>
#include <iterator>

#include "common/colour_values.h"
#include "interop.h"
#include "psd/layers/text/text_model.h"

using namespace standin;
using standin::py::Value;

namespace {

const char* const kStyleValues[] = {
    "FontSize", "FontName", "AutoLeading", "Leading", "Tracking", "Kerning", "AutoKerning", "FillColor",
    "StrokeColor", "HindiNumbers", "FauxBold", "FauxItalic", "Underline", "Strikethrough", "FontBaseline",
    "BaselineShift", "FontCaps", "StandardLigatures", "DiscretionaryLigatures", "ContextualAlternates",
    "LanguageIndex", "VerticalScale", "HorizontalScale", "Fractions", "IsStandardVerticalRomanAlignmentEnabled",
    "NoBreak",
};
const char* const kParagraphValues[] = {
    "Justification", "FirstLineIndent", "StartIndent", "EndIndent", "SpaceBefore", "SpaceAfter", "AutoHyphenate",
    "HyphenatedWordSize", "PreHyphen", "PostHyphen", "ConsecutiveHyphens", "Zone", "WordSpacing", "LetterSpacing",
    "GlyphSpacing", "AutoLeading", "LeadingType", "Hanging", "Burasagari", "KinsokuOrder", "EveryLineComposer",
};

bool is_color(const Value& v) {
    return v.tag == Value::Tag::Object && v.obj != nullptr && v.obj->type()->full_name == runtime_name::Color;
}

uint32_t argb_of_value(const Value& v) {
    void* h = new_handle(v.obj);
    const uint32_t argb = colours::argb_of(h);
    free_handle(h);
    return argb;
}

// A value of its own for the copy: a colour or array made anew, so that a change to one object's value is
// not a change to the other's.
Value own_copy(const Value& v) {
    if (is_color(v)) {
        void* made = colours::new_argb_color(argb_of_value(v));
        Value out = gen::of_handle(made);
        if (made != nullptr) free_handle(made);
        return out;
    }
    if (const coll::Values* items = gen::array_values(v)) {
        void* made = coll::new_items(v.obj->type()->full_name.c_str(), true, *items);
        Value out = gen::of_handle(made);
        if (made != nullptr) free_handle(made);
        return out;
    }
    return v;
}

bool same(const Value& a, const Value& b) {
    if (is_color(a) || is_color(b)) return is_color(a) && is_color(b) && argb_of_value(a) == argb_of_value(b);
    const coll::Values* x = gen::array_values(a);
    const coll::Values* y = gen::array_values(b);
    if (x != nullptr || y != nullptr) {
        if (x == nullptr || y == nullptr || x->size() != y->size()) return false;
        for (size_t k = 0; k < x->size(); ++k)
            if (!coll::values_equal((*x)[k], (*y)[k])) return false;
        return true;
    }
    return coll::values_equal(a, b);
}

// The other object; false with ArgumentNullException naming `param` for a null one.
bool other_of(const VariantArg* arg, const char* param, Value& out) {
    out = gen::of_variant(arg);
    if (out.tag == Value::Tag::Object && out.obj != nullptr) return true;
    raise("System.ArgumentNullException", ("Value cannot be null. (Parameter '" + std::string(param) + "')").c_str());
    return false;
}

template <size_t N>
void apply(void* self, const VariantArg* arg, const char* param, const char* const (&names)[N]) {
    if (object_of(self) == nullptr) return;
    Value other;
    if (!other_of(arg, param, other)) return;
    void* from = new_handle(other.obj);
    for (const char* name : names) {
        Value* src = gen::property(from, name);
        Value* dst = gen::property(self, name);
        if (src != nullptr && dst != nullptr) *dst = own_copy(*src);
    }
    free_handle(from);
}

template <size_t N>
uint8_t is_equal(void* self, const VariantArg* arg, const char* param, const char* const (&names)[N]) {
    if (object_of(self) == nullptr) return 0;
    Value other;
    if (!other_of(arg, param, other)) return 0;
    void* with = new_handle(other.obj);
    bool equal = true;
    for (const char* name : names) {
        Value* a = gen::property(self, name);
        Value* b = gen::property(with, name);
        if (a == nullptr || b == nullptr || !same(*a, *b)) {
            equal = false;
            break;
        }
    }
    free_handle(with);
    return equal ? 1 : 0;
}

}  // namespace

void behaviour::ITextStyle__Apply(void* self, const VariantArg* style) { apply(self, style, "style", kStyleValues); }
uint8_t behaviour::ITextStyle__IsEqual(void* self, const VariantArg* style) {
    return is_equal(self, style, "style", kStyleValues);
}

// The paragraph's justification is kept as given, as a set one is.
void behaviour::ITextParagraph__Apply(void* self, const VariantArg* paragraph) {
    apply(self, paragraph, "paragraph", kParagraphValues);
    if (object_of(self) != nullptr && !py::py_error_pending())
        if (Value* mark = gen::property(self, text_model::kJustificationSet)) *mark = gen::of_uint(1);
}
uint8_t behaviour::ITextParagraph__IsEqual(void* self, const VariantArg* paragraph) {
    return is_equal(self, paragraph, "paragraph", kParagraphValues);
}
