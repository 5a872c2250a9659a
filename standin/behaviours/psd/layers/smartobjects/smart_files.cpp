// The file a smart-object layer shows (smart_files.h): as its record names it, as its operations changed it,
// and what a save writes of it.
#include "psd/layers/smartobjects/smart_files.h"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "psd/layers/layer_tree.h"
#include "psd/psd_documents.h"

namespace standin::smart_files {

namespace {

constexpr char kShown[] = "(smart object file)";  // the changed file a layer shows (no member names it)

// The id the layer's record names; empty for none.
std::string recorded_id(const psd_files::Record* record) {
    try {
        return psdfile::placed_id(record->file()->doc.layers[record->index()]);
    } catch (const psdfile::LoadError&) {
        return {};
    }
}

}  // namespace

std::string file_type_of(const std::vector<uint8_t>& data) {
    auto starts = [&](std::initializer_list<uint8_t> sig) {
        return data.size() >= sig.size() && std::equal(sig.begin(), sig.end(), data.begin());
    };
    if (starts({'8', 'B', 'P', 'S', 0, 1})) return "8BPS";
    if (starts({'8', 'B', 'P', 'S', 0, 2})) return "8BPB";
    if (starts({0x89, 'P', 'N', 'G'})) return "png ";
    if (starts({0xFF, 0xD8})) return "JPEG";
    if (starts({'G', 'I', 'F'})) return "GIFf";
    if (starts({'B', 'M'})) return "BMPf";
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return "TIFF";
    return "    ";
}

SmartFile* edited(void* layer) {
    const py::Value* v = psd_files::find(layer, kShown);
    return v != nullptr && v->tag == py::Value::Tag::Object ? dynamic_cast<SmartFile*>(v->obj) : nullptr;
}

void show(void* layer, SmartFile* file) {
    psd_files::set(layer, kShown, py::Value::of_object(file));
    if (py::Value* given = gen::property(layer, "ContentsSource")) *given = py::Value();  // it named the file before
}

bool recorded(void* layer, psdfile::LinkedFile& out, bool& found) {
    found = false;
    const psd_files::Record* record = psd_files::kept_record(layer);
    if (record == nullptr) return false;
    const psdfile::Document& doc = record->file()->doc;
    try {
        std::string id = psdfile::placed_id(doc.layers[record->index()]);
        found = psdfile::find_linked_file(doc, id, out);
    } catch (const psdfile::LoadError& e) {
        return psd_files::load_failed(e);
    }
    return found;
}

bool placed_blocks(void* layer, const std::vector<psdfile::TaggedBlock>& record_blocks, psdfile::LayerState& s) {
    SmartFile* shown = edited(layer);
    const psd_files::Record* record = psd_files::kept_record(layer);
    if (shown == nullptr || record == nullptr) return true;
    std::string old_id = recorded_id(record);
    std::vector<psdfile::TaggedBlock> blocks = s.blocks_set ? s.blocks : record_blocks;
    bool linked = shown->file.kind == psdfile::LinkedFile::Kind::External;
    if (!psdfile::retarget_placed_blocks(blocks, old_id, shown->file.id, linked)) {
        raise(runtime_name::ImageSaveException,
              ("Image saving failed: the placed layer block of smart object '" + to_utf8(s.name) +
               "' does not name the id of its file, which cannot be written in its place.").c_str());
        return false;
    }
    s.blocks = std::move(blocks);
    s.blocks_set = true;
    return true;
}

bool linked_blocks(void* document, psdfile::Document& out) {
    coll::Values flat;
    if (!layer_tree::flat_list(document, flat)) return false;
    std::vector<psdfile::LinkedFile> files;
    std::set<std::string> ids;
    for (const py::Value& v : flat) {
        if (!layer_tree::is_object(v)) continue;
        void* layer = new_handle(v.obj);
        if (SmartFile* shown = edited(layer); shown != nullptr && ids.insert(shown->file.id).second)
            files.push_back(shown->file);
        free_handle(layer);
    }
    if (files.empty()) return true;
    try {
        psdfile::put_linked_files(out, files);
    } catch (const psdfile::LoadError& e) {
        raise(runtime_name::ImageSaveException,
              (std::string("Image saving failed: the document's linked layer blocks cannot be written: ") + e.what() + ".").c_str());
        return false;
    }
    return true;
}

}  // namespace standin::smart_files
