// A text layer's `update_text`: the text replaces the layer's, its portions fitted to it (each keeps its
// length but the last, which takes what the text gained or lost; the first takes the whole text where the
// last cannot), the font size and colour given set on every portion's style and the place kept for the
// transform; then the layer is drawn anew, even for the text it held. `update_layer_data` writes the
// portions' text into the layer and draws it anew.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_text.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include "psd/layers/text/text_model.h"
#include "psd/psd_documents.h"

using namespace standin;
using Tag = py::Value::Tag;

namespace {

py::Value string_value(const std::u16string& text) {
    py::Value v;
    v.tag = Tag::String;
    v.text = text;
    return v;
}

// A handle to an object property of `obj` (null without one); the caller frees it.
void* object_property(void* obj, const char* name) {
    const py::Value* v = psd_files::find(obj, name);
    return v != nullptr && v->tag == Tag::Object && v->obj != nullptr ? new_handle(v->obj) : nullptr;
}

// The portions of a text data object.
coll::Values portions_of(void* text) {
    const py::Value* items = psd_files::find(text, "Items");
    const coll::Values* values = items != nullptr ? gen::array_values(*items) : nullptr;
    return values != nullptr ? *values : coll::Values();
}

void fit_portions(void* text, const std::u16string& to, const float* size, const py::Value* colour) {
    coll::Values portions = portions_of(text);
    std::vector<void*> handles;
    std::vector<size_t> lengths;
    for (const py::Value& p : portions) {
        if (p.tag != Tag::Object || p.obj == nullptr) continue;
        handles.push_back(new_handle(p.obj));
        const py::Value* t = psd_files::find(handles.back(), "Text");
        lengths.push_back(t != nullptr && t->tag == Tag::String ? t->text.size() : 0);
    }
    size_t total = 0;
    for (size_t n : lengths) total += n;
    if (!handles.empty()) {
        if (int64_t(lengths.back()) + int64_t(to.size()) - int64_t(total) >= 0) {
            lengths.back() += to.size() - total;
        } else {
            lengths.assign(lengths.size(), 0);
            lengths[0] = to.size();
        }
    }
    size_t at = 0;
    coll::Values kept;
    for (size_t k = 0; k < handles.size(); ++k) {
        void* p = handles[k];
        if (lengths[k] > 0 || (k == 0 && to.empty())) {
            psd_files::set(p, "Text", string_value(to.substr(at, lengths[k])));
            at += lengths[k];
            kept.push_back(gen::of_handle(p));
            if (void* style = object_property(p, "Style")) {
                if (size != nullptr) psd_files::set(style, "FontSize", gen::of_double(*size));
                if (colour != nullptr) psd_files::set(style, "FillColor", *colour);
                free_handle(style);
            }
        }
        free_handle(p);
    }
    if (py::Value* items = gen::property(text, "Items"))
        *items = gen::of_handle(coll::new_items(runtime_name::ITextPortion_array, true, std::move(kept)));
}

void update_text(void* self, const PyStringArg* text, const float* size, const VariantArg* colour, const VariantArg* place) {
    if (text == nullptr || text->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'text')");
        return;
    }
    // A block the stand-in cannot read whole takes no change: the layer stays as it is.
    const py::Value* kept = psd_files::find(self, text_runs::kProperty);
    const auto* runs = kept != nullptr && kept->tag == Tag::Object ? dynamic_cast<const text_runs::Runs*>(kept->obj) : nullptr;
    if (runs != nullptr && !runs->whole) {
        const py::Value* name = psd_files::find(self, "Name");
        raise("System.InvalidOperationException",
              ("The text of layer '" + (name != nullptr && name->tag == Tag::String ? to_utf8(name->text) : std::string()) +
               "' cannot be changed: its 'TySh' block cannot be read whole: " + runs->why + ".").c_str());
        return;
    }
    py::Value given = gen::of_string(text);
    py::Value colour_value = colour != nullptr ? gen::of_variant(colour) : py::Value();
    py::Value place_value = place != nullptr ? gen::of_variant(place) : py::Value();
    if (py::py_error_pending()) return;
    void* data = text_model::text_data(self);
    if (data == nullptr) return;
    fit_portions(data, given.text, size, colour != nullptr ? &colour_value : nullptr);
    free_handle(data);
    psd_files::set(self, "Text", given);
    psd_files::set(self, "InnerText", given);
    if (size != nullptr) psd_files::set(self, "(update_text font size)", gen::of_double(*size));
    if (colour != nullptr) psd_files::set(self, "(update_text color)", colour_value);
    if (place != nullptr) psd_files::set(self, "(update_text position)", place_value);
    text_model::draw_anew(self);
}

}  // namespace

void behaviour::TextLayer__UpdateText(void* self, const PyStringArg* text) { update_text(self, text, nullptr, nullptr, nullptr); }
void behaviour::TextLayer__UpdateText(void* self, const PyStringArg* text, float size) {
    update_text(self, text, &size, nullptr, nullptr);
}
void behaviour::TextLayer__UpdateText__str_Color(void* self, const PyStringArg* text, const VariantArg* color) {
    update_text(self, text, nullptr, color, nullptr);
}
void behaviour::TextLayer__UpdateText(void* self, const PyStringArg* text, float size, const VariantArg* color) {
    update_text(self, text, &size, color, nullptr);
}
void behaviour::TextLayer__UpdateText(void* self, const PyStringArg* text, const VariantArg* place, float size) {
    update_text(self, text, &size, nullptr, place);
}
void behaviour::TextLayer__UpdateText(void* self, const PyStringArg* text, const VariantArg* place, const VariantArg* color) {
    update_text(self, text, nullptr, color, place);
}
void behaviour::TextLayer__UpdateText__str_Point(void* self, const PyStringArg* text, const VariantArg* place) {
    update_text(self, text, nullptr, nullptr, place);
}
void behaviour::TextLayer__UpdateText(void* self, const PyStringArg* text, const VariantArg* place, float size,
                                      const VariantArg* color) {
    update_text(self, text, &size, color, place);
}
