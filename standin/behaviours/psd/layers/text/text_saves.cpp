// The text of text layers at save: a loaded layer's text written into its type tool block (the styles and
// paragraphs of the portions its runs gave kept as read, a portion added since failing the save), a new
// layer's text, with its portions' fonts and sizes, its transform and bounds, in a new type tool block.
#include "psd/psd_documents.h"

using namespace standin;

namespace standin::psd_files {

namespace {

using Tag = py::Value::Tag;

// Calls `f` with a handle to each portion of a text layer's text data (none while it was never made) and
// that portion's text; false as soon as `f` is.
template <class F>
bool each_portion(void* layer, F f) {
    const py::Value* data = find(layer, "TextData");
    if (data == nullptr || data->tag != Tag::Object) return true;
    void* text = new_handle(data->obj);
    const py::Value* items = find(text, "Items");
    const coll::Values* portions = items != nullptr ? gen::array_values(*items) : nullptr;
    bool ok = true;
    for (size_t k = 0; ok && portions != nullptr && k < portions->size(); ++k) {
        const py::Value& p = (*portions)[k];
        if (p.tag != Tag::Object || p.obj == nullptr) continue;
        void* portion = new_handle(p.obj);
        const py::Value* t = find(portion, "Text");
        ok = f(portion, t != nullptr && t->tag == Tag::String ? t->text : std::u16string());
        free_handle(portion);
    }
    free_handle(text);
    return ok;
}

// A handle to an object property of `obj` (null without one); the caller frees it.
void* object_property(void* obj, const char* name) {
    const py::Value* v = find(obj, name);
    return v != nullptr && v->tag == Tag::Object && v->obj != nullptr ? new_handle(v->obj) : nullptr;
}

// The values of a text style and of a paragraph that a new type tool block does not hold (the style's font
// name and size it holds), with the value each has until one is given.
struct Unwritten {
    const char* name;
    double fallback;
};
constexpr Unwritten kStyleValues[] = {
    {"AutoLeading", 0}, {"Leading", 0}, {"Tracking", 0}, {"Kerning", 0}, {"AutoKerning", 0}, {"FillColor", 0},
    {"StrokeColor", 0}, {"HindiNumbers", 0}, {"FauxBold", 0}, {"FauxItalic", 0}, {"Underline", 0},
    {"Strikethrough", 0}, {"FontBaseline", 0}, {"BaselineShift", 0}, {"FontCaps", 0}, {"StandardLigatures", 0},
    {"DiscretionaryLigatures", 0}, {"ContextualAlternates", 0}, {"Fractions", 0},
    {"IsStandardVerticalRomanAlignmentEnabled", 0}, {"NoBreak", 0}, {"VerticalScale", 1}, {"HorizontalScale", 1},
};
constexpr Unwritten kParagraphValues[] = {
    {"Justification", 0}, {"FirstLineIndent", 0}, {"StartIndent", 0}, {"EndIndent", 0}, {"SpaceBefore", 0},
    {"SpaceAfter", 0}, {"AutoHyphenate", 0}, {"HyphenatedWordSize", 0}, {"PreHyphen", 0}, {"PostHyphen", 0},
    {"ConsecutiveHyphens", 0}, {"Zone", 0}, {"WordSpacing", 0}, {"LetterSpacing", 0}, {"GlyphSpacing", 0},
    {"AutoLeading", 0}, {"LeadingType", 0}, {"Hanging", 0}, {"Burasagari", 0}, {"KinsokuOrder", 0},
    {"EveryLineComposer", 0},
};

bool cannot_write(const std::string& what, const std::string& why) {
    raise(runtime_name::ImageSaveException, ("Image saving failed: " + what + " cannot be written" + why + ".").c_str());
    return false;
}

// The values update_text() was given beside the text, which no block takes (see psd/layers/layers.cpp).
constexpr const char* kUpdateValues[][2] = {
    {"(update_text font size)", "font size"}, {"(update_text color)", "colour"}, {"(update_text position)", "position"}};

// A loaded layer's portions: those its runs gave keep their styles and paragraphs as read; one added since
// (with text) has a style no block takes.
bool loaded_portions(void* layer, const std::string& name) {
    for (const auto& [property, what] : kUpdateValues)
        if (differs(layer, property))
            return cannot_write(std::string("the ") + what + " given to update_text for layer '" + name + "'",
                                " into its 'TySh' block: the block keeps its styles as they were read");
    const std::string where = "'TySh' block of layer '" + name + "'";
    return each_portion(layer, [&](void* portion, const std::u16string& text) {
        bool ok = true;
        for (const char* part : {"Style", "Paragraph"}) {
            void* h = object_property(portion, part);
            if (h == nullptr) continue;
            if (psd_resources::kept_as_read(h)) ok = ok && psd_resources::kept_unchanged(h, where);
            else if (!text.empty() && ok)
                ok = cannot_write("the text portion '" + to_utf8(text) + "' added to layer '" + name + "'",
                                  " into its 'TySh' block: the block keeps its style runs as they were read (a text "
                                  "is saved whole with update_layer_data, in the runs the block has)");
            free_handle(h);
        }
        return ok;
    });
}

// The runs of a new layer's text: its portions' texts with their fonts and sizes while they make its text
// (else the whole text in the first portion's); false with the managed exception for a style or paragraph
// value the block does not hold.
bool new_runs(void* layer, const std::u16string& text, const std::string& name, std::vector<psdfile::TextRun>& runs) {
    std::u16string joined;
    std::vector<psdfile::TextRun> first;  // the first portion's style, for a text its portions do not make
    bool ok = true;  // false once a value no block holds was found (the managed exception raised)
    each_portion(layer, [&](void* portion, const std::u16string& part) {
        psdfile::TextRun run;
        run.text = part;
        run.size = 12;
        if (void* style = object_property(portion, "Style")) {
            if (const py::Value* font = find(style, "FontName"); font != nullptr && font->tag == Tag::String)
                run.font = font->text;
            run.size = get_double(style, "FontSize", 12);
            for (const Unwritten& u : kStyleValues)
                if (ok && differs(style, u.name, u.fallback))
                    ok = cannot_write("the " + std::string(u.name) + " of a text portion of new layer '" + name + "'",
                                      ": its type tool block holds the portions' fonts and sizes");
            free_handle(style);
        }
        if (void* paragraph = object_property(portion, "Paragraph")) {
            for (const Unwritten& u : kParagraphValues)
                if (ok && differs(paragraph, u.name, u.fallback))
                    ok = cannot_write("the " + std::string(u.name) + " of a text paragraph of new layer '" + name + "'",
                                      ": its type tool block holds one paragraph of the default settings");
            free_handle(paragraph);
        }
        if (!(run.size > 0)) run.size = 12;
        joined += part;
        if (first.empty()) first.push_back(run);
        if (!part.empty()) runs.push_back(std::move(run));
        return ok;
    });
    if (!ok) return false;
    if (joined != text || runs.empty()) runs = std::move(first);
    if (runs.empty()) runs.push_back({text, u"", 12});  // text data never made: the text in 12 points
    if (runs.size() == 1) runs[0].text = text;
    if (differs(layer, kUpdateValues[0][0])) {
        for (psdfile::TextRun& r : runs) r.size = get_double(layer, kUpdateValues[0][0], 12);
    }
    if (differs(layer, kUpdateValues[1][0]))
        return cannot_write(std::string("the ") + kUpdateValues[1][1] + " given to update_text for new layer '" + name +
                            "'", ": its type tool block holds the text, its fonts and sizes");
    return true;
}

// A new text layer's type tool block: its text and runs, its transform (a translation to the layer's
// place unless one was given) and bounds (the layer's size unless a text bound box was given).
bool new_text_block(void* layer, psdfile::LayerState& s) {
    std::string name = to_utf8(s.name);
    psdfile::NewTypeTool block;
    if (const py::Value* text = find(layer, "Text"); text != nullptr && text->tag == Tag::String) block.text = text->text;
    if (!new_runs(layer, block.text, name, block.runs)) return false;
    block.transform[4] = s.left, block.transform[5] = s.top;
    if (void* place = object_property(layer, kUpdateValues[2][0])) {
        block.transform[4] = double(get_int(place, "X")), block.transform[5] = double(get_int(place, "Y"));
        free_handle(place);
    }
    if (const py::Value* m = find(layer, "TransformMatrix"); m != nullptr && m->tag == Tag::Object) {
        const coll::Values* values = gen::array_values(*m);
        if (values == nullptr || values->size() != 6)
            return cannot_write("the TransformMatrix of new layer '" + name + "'",
                                ": a type tool block's transform has six values (it has " +
                                    std::to_string(values != nullptr ? values->size() : 0) + ")");
        for (size_t k = 0; k < 6; ++k) block.transform[k] = gen::double_of((*values)[k]);
    }
    block.bounds[2] = double(s.right) - s.left, block.bounds[3] = double(s.bottom) - s.top;
    if (void* box = object_property(layer, "TextBoundBox")) {
        double x = get_double(box, "X", 0), y = get_double(box, "Y", 0);
        block.bounds[0] = x, block.bounds[1] = y;
        block.bounds[2] = x + get_double(box, "Width", 0), block.bounds[3] = y + get_double(box, "Height", 0);
        free_handle(box);
    }
    s.blocks.push_back({"8BIM", "TySh", psdfile::new_type_tool(block)});
    s.blocks_set = true;
    return true;
}

}  // namespace

bool text_state(const psdfile::Document& source, void* layer, psdfile::LayerState& s) {
    if (!is_type(layer, documents::kTextLayerType)) return true;
    if (s.source < 0) return new_text_block(layer, s);
    if (!loaded_portions(layer, to_utf8(s.name))) return false;
    const psdfile::Layer& record = source.layers[size_t(s.source)];
    std::vector<psdfile::TaggedBlock> blocks = s.blocks_set ? s.blocks : record.blocks;
    psdfile::TaggedBlock* block = nullptr;
    for (psdfile::TaggedBlock& b : blocks)
        if (b.key == "TySh") block = &b;
    const py::Value* now = find(layer, "Text");
    if (block == nullptr || now == nullptr || now->tag != Tag::String) return true;
    psdfile::TypeToolText read;
    std::string why = "the block is not one the stand-in reads";
    std::vector<uint8_t> written;
    if (psdfile::read_type_tool(block->data, read)) {
        if (read.text == now->text) return true;
        if (psdfile::write_type_tool(block->data, read, now->text, written, why)) {
            block->data = std::move(written);
            s.blocks = std::move(blocks);
            s.blocks_set = true;
            return true;
        }
    }
    raise(runtime_name::ImageSaveException, ("Image saving failed: the text of layer " + std::to_string(s.source) + " '" +
                           to_utf8(s.name) + "' cannot be written into its 'TySh' block: " + why + ".").c_str());
    return false;
}

}  // namespace standin::psd_files
