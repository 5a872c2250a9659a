// The text of text layers at save: the type data a layer's portions make now written into its type tool
// block where it differs from what the block holds (text, style and paragraph runs, fonts, the place
// update_text gave), the block kept byte for byte otherwise; a new layer's in a new type tool block with its
// transform and bounds. A loaded layer's changed text is written into its story in the document's text
// engine data too, where the document has them.
#include "psd/psd_documents.h"
#include "psd/layers/layer_tree.h"
#include "psd/layers/text/text_model.h"

using namespace standin;

namespace standin::psd_files {

namespace {

using Tag = py::Value::Tag;

bool cannot_write(const std::string& what, const std::string& why) {
    raise(runtime_name::ImageSaveException, ("Image saving failed: " + what + " cannot be written" + why + ".").c_str());
    return false;
}

// A handle to an object property of `obj` (null without one); the caller frees it.
void* object_property(void* obj, const char* name) {
    const py::Value* v = find(obj, name);
    return v != nullptr && v->tag == Tag::Object && v->obj != nullptr ? new_handle(v->obj) : nullptr;
}

// The block with the type data the layer's portions make now, where it differs from `was` (read from it).
bool rewrite(void* layer, std::vector<uint8_t>& block, const psdfile::TypeData& was, bool& changed, std::string& why) {
    psdfile::TypeData now;
    changed = false;
    if (!text_model::current(layer, was, now) || psdfile::same_type_data(was, now)) return true;
    std::vector<uint8_t> written;
    if (!psdfile::write_type_data(block, was, now, written, why)) return false;
    block = std::move(written);
    changed = true;
    return true;
}

// A new text layer's type tool block: its text, a run a portion (its font and size), its transform (a
// translation to the layer's place unless one was given) and bounds (the layer's size unless a text bound box
// was given); then every other value its portions hold, written as a change of that block.
bool new_text_block(void* layer, psdfile::LayerState& s) {
    std::string name = to_utf8(s.name);
    psdfile::NewTypeTool fresh;
    if (const py::Value* text = find(layer, "Text"); text != nullptr && text->tag == Tag::String) fresh.text = text->text;
    if (void* data = object_property(layer, "TextData")) {
        const py::Value* items = find(data, "Items");
        const coll::Values* portions = items != nullptr ? gen::array_values(*items) : nullptr;
        for (size_t k = 0; portions != nullptr && k < portions->size(); ++k) {
            const py::Value& p = (*portions)[k];
            if (p.tag != Tag::Object || p.obj == nullptr) continue;
            void* portion = new_handle(p.obj);
            psdfile::TextRun run{u"", u"", 12};
            if (const py::Value* t = find(portion, "Text"); t != nullptr && t->tag == Tag::String) run.text = t->text;
            if (void* style = object_property(portion, "Style")) {
                if (const py::Value* f = find(style, "FontName"); f != nullptr && f->tag == Tag::String) run.font = f->text;
                run.size = get_double(style, "FontSize", 12);
                free_handle(style);
            }
            free_handle(portion);
            if (!run.text.empty() || (fresh.runs.empty() && k + 1 == portions->size())) fresh.runs.push_back(run);
        }
        free_handle(data);
    }
    std::u16string joined;
    for (const psdfile::TextRun& r : fresh.runs) joined += r.text;
    if (joined != fresh.text) fresh.runs.clear();  // text data never made: the text in 12 points
    for (psdfile::TextRun& r : fresh.runs)
        if (!(r.size > 0)) r.size = 12;
    int32_t rect[4];
    text_model::made_rectangle(layer, rect);
    fresh.transform[4] = rect[0], fresh.transform[5] = rect[1];
    if (const py::Value* m = find(layer, "TransformMatrix"); m != nullptr && m->tag == Tag::Object) {
        const coll::Values* values = gen::array_values(*m);
        if (values == nullptr || values->size() != 6)
            return cannot_write("the TransformMatrix of new layer '" + name + "'",
                                ": a type tool block's transform has six values (it has " +
                                    std::to_string(values != nullptr ? values->size() : 0) + ")");
        for (size_t k = 0; k < 6; ++k) fresh.transform[k] = gen::double_of((*values)[k]);
    }
    fresh.bounds[2] = double(rect[2]) - rect[0], fresh.bounds[3] = double(rect[3]) - rect[1];
    if (void* box = object_property(layer, "TextBoundBox")) {
        double x = get_double(box, "X", 0), y = get_double(box, "Y", 0);
        fresh.bounds[0] = x, fresh.bounds[1] = y;
        fresh.bounds[2] = x + get_double(box, "Width", 0), fresh.bounds[3] = y + get_double(box, "Height", 0);
        free_handle(box);
    }
    std::vector<uint8_t> block = psdfile::new_type_tool(fresh);
    psdfile::TypeData was;
    std::string why;
    bool changed = false;
    if (!psdfile::read_type_data(block, was, why) || !rewrite(layer, block, was, changed, why))
        return cannot_write("the text of new layer '" + name + "'", ": " + why);
    // The transform written where the text is drawn: a reader puts the first baseline at its origin.
    psdfile::TypeData written;
    if (!psdfile::read_type_data(block, written, why)) return cannot_write("the text of new layer '" + name + "'", ": " + why);
    double move[2];
    text_model::made_origin(written, move);
    if (move[0] != 0 || move[1] != 0) {
        psdfile::TypeData moved = written;
        moved.transform[4] += move[0], moved.transform[5] += move[1];
        std::vector<uint8_t> placed;
        if (!psdfile::write_type_data(block, written, moved, placed, why))
            return cannot_write("the text of new layer '" + name + "'", ": " + why);
        block = std::move(placed);
    }
    s.blocks.push_back({"8BIM", "TySh", std::move(block)});
    s.blocks_set = true;
    return true;
}

}  // namespace

bool text_state(const psdfile::Document& source, void* layer, psdfile::LayerState& s) {
    if (!is_type(layer, documents::kTextLayerType)) return true;
    // A layer whose type data changed since it was drawn (or a made one never drawn) is drawn now: the save
    // writes its pixels and bounds as they show its text.
    if (!text_model::draw_anew(layer, false)) return false;
    s.left = int32_t(get_int(layer, "Left")), s.top = int32_t(get_int(layer, "Top"));
    s.right = int32_t(get_int(layer, "Right")), s.bottom = int32_t(get_int(layer, "Bottom"));
    if (const py::Value* at = find(layer, kPlacedAt); at != nullptr && at->tag != Tag::Null) {
        const int64_t packed = gen::int_of(*at);
        s.placed_known = true, s.placed_left = int32_t(packed >> 32), s.placed_top = int32_t(uint32_t(packed));
    }
    if (s.source < 0) return new_text_block(layer, s);
    const psdfile::Layer& record = source.layers[size_t(s.source)];
    std::vector<psdfile::TaggedBlock> blocks = s.blocks_set ? s.blocks : record.blocks;
    psdfile::TaggedBlock* block = nullptr;
    for (psdfile::TaggedBlock& b : blocks)
        if (b.key == "TySh") block = &b;
    const py::Value* now = find(layer, "Text");
    if (block == nullptr || now == nullptr || now->tag != Tag::String) return true;
    const py::Value* kept = find(layer, text_runs::kProperty);
    const auto* runs = kept != nullptr && kept->tag == Tag::Object ? dynamic_cast<const text_runs::Runs*>(kept->obj) : nullptr;
    std::string why = runs != nullptr ? runs->why : "the block is not one the stand-in reads";
    if (const py::Value* box = find(layer, "TextBoundBox");
        runs != nullptr && runs->whole && !runs->data().box && box != nullptr && box->tag != Tag::Null) {
        raise(runtime_name::ImageSaveException, ("Image saving failed: the changed TextBoundBox of the 'TySh' block of layer '" +
                                                 to_utf8(s.name) + "' cannot be written: its text is point text, which "
                                                 "has no box.").c_str());
        return false;
    }
    if (runs != nullptr && runs->whole) {
        bool changed = false;
        if (rewrite(layer, block->data, runs->data(), changed, why)) {
            if (changed) s.blocks = std::move(blocks), s.blocks_set = true;
            return true;
        }
    } else {
        psdfile::TypeToolText read;
        if (psdfile::read_type_tool(block->data, read) && read.text == now->text) return true;
    }
    raise(runtime_name::ImageSaveException, ("Image saving failed: the text of layer " + std::to_string(s.source) + " '" +
                           to_utf8(s.name) + "' cannot be written into its 'TySh' block: " + why + ".").c_str());
    return false;
}

bool text_stories(void* document, psdfile::Document& out) {
    psdfile::TaggedBlock* txt2 = nullptr;
    for (psdfile::TaggedBlock& b : out.blocks)
        if (b.key == "Txt2") txt2 = &b;
    if (txt2 == nullptr) return true;
    coll::Values layers;
    if (!layer_tree::flat_list(document, layers)) return false;
    // The loaded text layers, by their story: a story that more than one names (a copy made here names its
    // original's) is kept as it is, so that no layer's text takes another's place.
    std::vector<std::pair<int32_t, Object*>> named;
    for (const py::Value& v : layers) {
        if (v.tag != Tag::Object || v.obj == nullptr) continue;
        void* layer = new_handle(v.obj);
        const py::Value* kept = is_type(layer, documents::kTextLayerType) ? find(layer, text_runs::kProperty) : nullptr;
        const auto* runs = kept != nullptr && kept->tag == Tag::Object ? dynamic_cast<const text_runs::Runs*>(kept->obj) : nullptr;
        if (runs != nullptr && runs->whole && runs->data().text_index >= 0)
            named.emplace_back(runs->data().text_index, v.obj);
        free_handle(layer);
    }
    std::vector<uint8_t> written;
    for (const auto& [index, obj] : named) {
        if (std::count_if(named.begin(), named.end(), [i = index](const auto& n) { return n.first == i; }) != 1) continue;
        void* layer = new_handle(obj);
        const auto* runs = dynamic_cast<const text_runs::Runs*>(find(layer, text_runs::kProperty)->obj);
        // The story takes the text and runs the type tool block was given (text_state() made and checked them).
        psdfile::TypeData now;
        const bool ok = text_model::current(layer, runs->data(), now);
        if (ok && !psdfile::same_type_data(runs->data(), now) && psdfile::write_text_story(txt2->data, now, written))
            txt2->data = std::move(written), txt2->padding = -1;
        free_handle(layer);
        if (!ok) return false;
    }
    return true;
}

}  // namespace standin::psd_files
