// A text layer's `update_text`: the text replaces the layer's, its portions fitted to it (each keeps its
// length but the last, which takes what the text gained or lost; the first takes the whole text where the
// last cannot), the font size and colour given set on every portion's style and the place kept for the
// transform; then the layer is drawn anew, even for the text it held. `update_layer_data` writes the
// portions' text into the layer and draws it anew.
#include <cstdio>

#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_text.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include "common/geometry_values.h"
#include "psd/layers/text/text_model.h"
#include "psd/layers/warp/warp_values.h"
#include "psd/psd_documents.h"
#include "standin/imaging/text_shape.h"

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
        *items = warp_values::held(coll::new_items(runtime_name::ITextPortion_array, true, std::move(kept)));
}

void update_text(void* self, const PyStringArg* text, const float* size, const VariantArg* colour, const VariantArg* place) {
    if (text == nullptr || text->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'text')");
        return;
    }
    if (size != nullptr && !text_model::font_size_taken(*size)) return;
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
    if (size_t at = imaging::text::lone_surrogate(given.text); at != std::u16string::npos) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "%04X", unsigned(given.text[at]));
        raise("System.ArgumentException", ("The text holds a lone surrogate (U+" + std::string(unit) + " at " + std::to_string(at) +
                                           "), which a text layer cannot hold. (Parameter 'text')").c_str());
        return;
    }
    py::Value colour_value = colour != nullptr ? gen::of_variant(colour) : py::Value();
    py::Value place_value = place != nullptr ? gen::of_variant(place) : py::Value();
    if (py::py_error_pending()) return;
    void* data = text_model::text_data(self);
    if (data == nullptr) return;
    // What the change replaces, put back where the layer cannot be drawn with it.
    struct Kept {
        void* obj;
        const char* name;
        py::Value value;
    };
    std::vector<Kept> kept_values;
    auto keep = [&](void* obj, const char* name) {
        const py::Value* v = psd_files::find(obj, name);
        kept_values.push_back({obj, name, v != nullptr ? *v : py::Value()});
    };
    keep(data, "Items"), keep(self, "Text"), keep(self, "InnerText"), keep(self, "(update_text position)");
    std::vector<std::pair<void*, py::Value>> portion_texts;
    for (const py::Value& p : portions_of(data))
        if (p.tag == Tag::Object && p.obj != nullptr) {
            void* h = new_handle(p.obj);
            const py::Value* t = psd_files::find(h, "Text");
            portion_texts.emplace_back(h, t != nullptr ? *t : py::Value());
            if (void* style = object_property(h, "Style")) {
                keep(style, "FontSize"), keep(style, "FillColor");
                portion_texts.emplace_back(style, py::Value());  // released below
            }
        }
    fit_portions(data, given.text, size, colour != nullptr ? &colour_value : nullptr);
    psd_files::set(self, "Text", given);
    psd_files::set(self, "InnerText", given);
    if (size != nullptr) psd_files::set(self, "(update_text font size)", gen::of_double(*size));
    if (colour != nullptr) psd_files::set(self, "(update_text color)", colour_value);
    if (place != nullptr) psd_files::set(self, "(update_text position)", place_value);
    if (!text_model::draw_anew(self)) {
        for (const Kept& k : kept_values) psd_files::set(k.obj, k.name, k.value);
        for (auto& [h, text] : portion_texts)
            if (text.tag != Tag::Null) psd_files::set(h, "Text", text);
    }
    for (auto& [h, text] : portion_texts) free_handle(h);
    free_handle(data);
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

// A loaded layer's transform and text bound box read from its block (the box of paragraph text, else the
// text's bounds) until they are given; a value given reads back as given.
namespace {
const text_runs::Runs* whole_runs(void* self) {
    const py::Value* kept = psd_files::find(self, text_runs::kProperty);
    const auto* runs = kept != nullptr && kept->tag == Tag::Object ? dynamic_cast<const text_runs::Runs*>(kept->obj) : nullptr;
    return runs != nullptr && runs->whole ? runs : nullptr;
}

// The property `name` as given, or as the layer holds it where no block's runs stand behind it: true with
// `result` its handle. Else false, with `runs` the runs it is read from.
bool held_value(void* self, const char* name, void*& result, const text_runs::Runs*& runs) {
    if (const py::Value* v = psd_files::find(self, name); v != nullptr && v->tag != Tag::Null) {
        result = gen::handle_result(*v);
        return true;
    }
    runs = whole_runs(self);
    if (runs != nullptr) return false;
    py::Value* slot = gen::property(self, name);
    result = slot != nullptr ? gen::handle_result(*slot) : nullptr;
    return true;
}
}  // namespace

void* behaviour::TextLayer__get_TransformMatrix(void* self) {
    void* held = nullptr;
    const text_runs::Runs* runs = nullptr;
    if (held_value(self, "TransformMatrix", held, runs)) return held;
    coll::Values values;
    for (double d : runs->data().transform) values.push_back(gen::of_double(d));
    return coll::new_items(runtime_name::double_array, true, std::move(values));
}

void* behaviour::TextLayer__get_TextBoundBox(void* self) {
    void* held = nullptr;
    const text_runs::Runs* runs = nullptr;
    if (held_value(self, "TextBoundBox", held, runs)) return held;
    const double* b = runs->data().box ? runs->data().box_bounds : runs->data().text_bounds;
    return geometry::new_rect_f({float(b[0]), float(b[1]), float(b[2] - b[0]), float(b[3] - b[1])});
}

// The settings given last; else a loaded layer's warp as its block holds it (new settings each read: a change
// reaches the layer when they are set, which its save refuses, as it keeps the block's warp), else none.
void* behaviour::TextLayer__get_WarpSettings(void* self) {
    void* held = nullptr;
    const text_runs::Runs* runs = nullptr;
    if (held_value(self, "WarpSettings", held, runs)) return held;
    imaging::WarpSpec warp;
    text_model::block_warp(runs->data(), warp);
    return warp_values::new_settings(warp);
}

// A box given to the text: refused (ArgumentException) unless its width and height are above zero and finite,
// before anything changes.
void behaviour::TextLayer__set_TextBoundBox(void* self, const VariantArg* p1) {
    py::Value value = gen::of_variant(p1);
    if (py::py_error_pending()) return;
    if (value.tag == Tag::Object && value.obj != nullptr) {
        void* h = new_handle(value.obj);
        const geometry::RectF r = geometry::read_rect_f(h);
        free_handle(h);
        if (!(r.w > 0 && r.h > 0) || !std::isfinite(r.x + r.y + r.w + r.h)) {
            char message[160];
            std::snprintf(message, sizeof message,
                          "The text box of %g x %g cannot hold text: its width and height must be above 0. (Parameter 'value')",
                          double(r.w), double(r.h));
            raise("System.ArgumentException", message);
            return;
        }
    }
    if (py::Value* slot = gen::property(self, "TextBoundBox")) *slot = value;
}
