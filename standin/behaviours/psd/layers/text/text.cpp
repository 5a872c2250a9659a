// What the stand-in's text objects do beyond keeping their properties: a text layer's text data is made on
// first read, one portion holding the layer's text with a style and a paragraph of their own; portions
// are produced (one at a time, or one per string after the given prototypes' font and justification),
// added, inserted and removed on the text's list; the text reads as its portions' texts joined, and
// `update_layer_data` writes that text back into the layer (while the layer's wrapper lives).
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_text.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include <string>

#include "interop.h"
#include "psd/psd_resources.h"
#include "psd/layers/text/text_model.h"
#include "psd/layers/text/text_runs.h"

using namespace standin;
using standin::py::Value;

namespace {

constexpr int kStringsReadBack = 47;  // the string array's place in the instantiation table's read-back list

const char* const kStyleCopied[] = {"FontSize", "FontName", "FauxBold", "FauxItalic", "Underline", "FillColor"};
const char* const kParagraphCopied[] = {"Justification", "FirstLineIndent", "StartIndent", "EndIndent"};

// A value holding a new object; the temporary handle is released, the value keeps the object.
Value held(void* handle) {
    Value v = gen::of_handle(handle);
    if (handle != nullptr) free_handle(handle);
    return v;
}

void copy_from(const Value& prototype, void* to, const char* const* names, size_t n) {
    if (prototype.tag != Value::Tag::Object || prototype.obj == nullptr) return;
    void* from = new_handle(prototype.obj);
    for (size_t k = 0; k < n; ++k) {
        Value* src = gen::property(from, names[k]);
        Value* dst = gen::property(to, names[k]);
        if (src != nullptr && dst != nullptr) *dst = *src;
    }
    free_handle(from);
}

Value new_portion(const Value& text, const Value& style_prototype, const Value& paragraph_prototype) {
    void* portion = gen::new_instance(runtime_name::ITextPortion);
    void* style = gen::new_instance(runtime_name::ITextStyle);
    void* paragraph = gen::new_instance(runtime_name::ITextParagraph);
    if (portion == nullptr || style == nullptr || paragraph == nullptr) {
        for (void* h : {portion, style, paragraph})
            if (h != nullptr) free_handle(h);
        return Value();
    }
    text_model::put_style(style, psdfile::StyleValues(), psdfile::TypeData());
    text_model::put_paragraph(paragraph, psdfile::ParagraphValues());
    copy_from(style_prototype, style, kStyleCopied, std::size(kStyleCopied));
    copy_from(paragraph_prototype, paragraph, kParagraphCopied, std::size(kParagraphCopied));
    *gen::property(portion, "Text") = text;
    *gen::property(portion, "Style") = held(style);
    *gen::property(portion, "Paragraph") = held(paragraph);
    return held(portion);
}

coll::Values portions_of(void* self) {
    Value* items = gen::property(self, "Items");
    const coll::Values* values = items != nullptr ? gen::array_values(*items) : nullptr;
    return values != nullptr ? *values : coll::Values();
}

void set_portions(void* self, coll::Values values) {
    if (Value* items = gen::property(self, "Items")) *items = held(coll::new_items(runtime_name::ITextPortion_array, true, std::move(values)));
}

std::u16string joined(void* self) {
    std::u16string text;
    for (const Value& p : portions_of(self)) {
        if (p.tag != Value::Tag::Object || p.obj == nullptr) continue;
        void* h = new_handle(p.obj);
        Value* t = gen::property(h, "Text");
        if (t != nullptr && t->tag == Value::Tag::String) text += t->text;
        free_handle(h);
    }
    return text;
}

Value string_value(const std::u16string& text) {
    Value v;
    v.tag = Value::Tag::String;
    v.text = text;
    return v;
}

// The portion argument: a managed portion; false with an exception for a null one.
bool portion_argument(const VariantArg* portion, Value& out) {
    out = gen::of_variant(portion);
    if (out.tag == Value::Tag::Object && out.obj != nullptr) return true;
    raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'portion')");
    return false;
}

}  // namespace

// The portions of a loaded text layer's style runs while the layer's text is theirs (the engine data's
// closing return left out), each with every value of its run's style and of the paragraph it starts in, and
// the runs it was read from; none otherwise.
static coll::Values run_portions(void* layer, const Value* layer_text) {
    Value* kept = gen::property(layer, text_runs::kProperty);
    const auto* runs = kept != nullptr && kept->tag == Value::Tag::Object ? dynamic_cast<const text_runs::Runs*>(kept->obj)
                                                                           : nullptr;
    if (runs == nullptr || !runs->whole || runs->data().styles.empty() || layer_text == nullptr ||
        layer_text->tag != Value::Tag::String)
        return {};
    const psdfile::TypeData& data = runs->data();
    std::u16string all = data.text;
    if (!all.empty() && all.back() == u'\r') all.pop_back();
    if (all != layer_text->text) return {};
    coll::Values out;
    size_t at = 0;
    for (size_t k = 0; k < data.styles.size(); ++k) {
        const psdfile::StyleSpan& run = data.styles[k];
        std::u16string part = all.substr(std::min(at, all.size()), run.length);
        // The paragraph the run starts in.
        size_t paragraph = 0;
        for (size_t end = 0; paragraph < data.paragraphs.size(); ++paragraph)
            if ((end += data.paragraphs[paragraph].length) > at) break;
        at += run.length;
        if (part.empty() && !out.empty()) continue;
        Value portion = new_portion(string_value(part), Value(), Value());
        if (portion.tag != Value::Tag::Object) return {};
        void* p = new_handle(portion.obj);
        *gen::property(p, text_model::kStyleSource) = gen::of_int(int64_t(k));
        for (const char* name : {"Style", "Paragraph"}) {
            Value* part_of = gen::property(p, name);
            if (part_of == nullptr || part_of->tag != Value::Tag::Object) continue;
            void* h = new_handle(part_of->obj);
            if (name[0] == 'S') {
                text_model::put_style(h, run.style, data);
            } else if (paragraph < data.paragraphs.size()) {
                text_model::put_paragraph(h, data.paragraphs[paragraph].paragraph);
                *gen::property(p, text_model::kParagraphSource) = gen::of_int(int64_t(paragraph));
            }
            free_handle(h);
        }
        free_handle(p);
        out.push_back(portion);
    }
    return out;
}

void* standin::text_model::text_data(void* self) {
    Value* kept = gen::property(self, "TextData");
    if (kept == nullptr) return nullptr;
    if (kept->tag == Value::Tag::Null) {
        void* text = gen::new_instance(runtime_name::IText);
        if (text == nullptr) return nullptr;
        Value* layer_text = gen::property(self, "Text");
        coll::Values portions = run_portions(self, layer_text);
        if (portions.empty())
            portions.push_back(new_portion(layer_text != nullptr && layer_text->tag == Value::Tag::String
                                               ? *layer_text : string_value(u""), Value(), Value()));
        set_portions(text, std::move(portions));
        *gen::property(text, "(layer)") = gen::of_uint(handle_id(self));
        // A loaded layer's orientation as its block gives it, held by the text data itself: read while no
        // wrapper of the layer lives.
        const Value* kept_runs = gen::property(self, text_runs::kProperty);
        const auto* runs = kept_runs != nullptr && kept_runs->tag == Value::Tag::Object
                               ? dynamic_cast<const text_runs::Runs*>(kept_runs->obj) : nullptr;
        if (runs != nullptr && runs->whole) *gen::property(text, "TextOrientation") = gen::of_int(runs->data().vertical ? 2 : 0);
        *kept = held(text);
    }
    return kept->tag == Value::Tag::Object ? new_handle(kept->obj) : nullptr;
}

void behaviour::TextLayer__get_TextData(void* self, PyObjectOutArg* out) {
    void* text = text_model::text_data(self);
    if (text == nullptr) return;
    gen::fill_out(out, gen::of_handle(text));
    free_handle(text);
}

void* behaviour::IText__get_Text(void* self) {
    if (object_of(self) == nullptr) return nullptr;
    return gen::string_result(string_value(joined(self)));
}

void behaviour::IText__ProducePortion(void* self, PyObjectOutArg* out) {
    if (object_of(self) == nullptr) return;
    gen::fill_out(out, new_portion(string_value(u""), Value(), Value()));
}

void* behaviour::IText__ProducePortions(void* self, const VariantArg* strings, const VariantArg* style,
                                      const VariantArg* paragraph) {
    if (object_of(self) == nullptr) return nullptr;
    Value texts = gen::of_array(strings, kStringsReadBack, runtime_name::string_array);
    if (py::py_error_pending()) return nullptr;
    const coll::Values* values = gen::array_values(texts);
    if (values == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'portionsOfText')");
        return nullptr;
    }
    Value style_prototype = gen::of_variant(style), paragraph_prototype = gen::of_variant(paragraph);
    coll::Values portions;
    for (const Value& t : *values) portions.push_back(new_portion(t, style_prototype, paragraph_prototype));
    return coll::new_items(runtime_name::ITextPortion_array, true, std::move(portions));
}

void behaviour::IText__AddPortion(void* self, const VariantArg* portion) {
    Value p;
    if (object_of(self) == nullptr || !portion_argument(portion, p)) return;
    coll::Values values = portions_of(self);
    values.push_back(p);
    set_portions(self, std::move(values));
}

void behaviour::IText__InsertPortion(void* self, const VariantArg* portion, int32_t index) {
    Value p;
    if (object_of(self) == nullptr || !portion_argument(portion, p)) return;
    coll::Values values = portions_of(self);
    if (index < 0 || static_cast<size_t>(index) > values.size()) {
        coll::raise_out_of_range();
        return;
    }
    values.insert(values.begin() + index, p);
    set_portions(self, std::move(values));
}

void behaviour::IText__RemovePortion(void* self, int32_t index) {
    if (object_of(self) == nullptr) return;
    coll::Values values = portions_of(self);
    if (index < 0 || static_cast<size_t>(index) >= values.size()) {
        coll::raise_out_of_range();
        return;
    }
    values.erase(values.begin() + index);
    set_portions(self, std::move(values));
}

void behaviour::IText__UpdateLayerData(void* self) {
    if (object_of(self) == nullptr) return;
    Value* layer_id = gen::property(self, "(layer)");
    void* layer = layer_id != nullptr && layer_id->tag != Value::Tag::Null
                      ? handle_by_id(static_cast<uint64_t>(gen::int_of(*layer_id))) : nullptr;
    if (layer == nullptr) return;
    Value text = string_value(joined(self));
    for (const char* name : {"Text", "InnerText"})
        if (Value* slot = gen::property(layer, name)) *slot = text;
    text_model::draw_anew(layer, false);
}

// The orientation of a loaded layer's text as its block gives it (TextOrientation.VERTICAL for vertical text),
// until one is set.
int32_t behaviour::IText__get_TextOrientation(void* self) {
    if (object_of(self) == nullptr) return 0;
    if (Value* set = gen::property(self, "TextOrientation"); set != nullptr && set->tag != Value::Tag::Null)
        return int32_t(gen::int_of(*set));
    Value* layer_id = gen::property(self, "(layer)");
    void* layer = layer_id != nullptr && layer_id->tag != Value::Tag::Null
                      ? handle_by_id(static_cast<uint64_t>(gen::int_of(*layer_id))) : nullptr;
    Value* kept = layer != nullptr ? gen::property(layer, text_runs::kProperty) : nullptr;
    const auto* runs = kept != nullptr && kept->tag == Value::Tag::Object ? dynamic_cast<const text_runs::Runs*>(kept->obj)
                                                                           : nullptr;
    return runs != nullptr && runs->whole && runs->data().vertical ? 2 : 0;
}
