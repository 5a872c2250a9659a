// The file a smart-object layer shows (smart_files.h): as its record names it, as its operations changed it,
// as a layer made here places it, and what a save writes of it.
#include "psd/layers/smartobjects/smart_files.h"

#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_smartobjects.h>
#include <behaviour/generic.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <random>
#include <set>

#include "psd/layers/layer_tree.h"
#include "psd/layers/smartobjects/placed_values.h"
#include "psd/psd_documents.h"
#include "psd/psd_files.h"
#include "psd/psd_resources.h"

namespace standin::smart_files {

namespace {

// The property under which show() keeps a layer's SmartFile and where edited() and linked_blocks()
// look for it. Several layers may hold the same object and so share one file and id; a layer
// without the property shows the file its record names.
constexpr char kShown[] = "(smart object file)";  // the changed file a layer shows (no member names it)

// The id the layer's record names; empty for none.
std::string recorded_id(const psd_files::Record* record) {
    // Blocks that cannot be read count as naming no id here: the LoadError ends in an empty
    // string, with no managed exception raised.
    try {
        return psdfile::placed_id(record->file()->doc.layers[record->index()]);
    } catch (const psdfile::LoadError&) {
        return {};
    }
}

// The match is case-sensitive, so both PlLd and plLd are listed. SoLE is the key linked_blocks
// takes as the sign of an external file.
bool placed_key(const std::string& key) { return key == "SoLd" || key == "SoLE" || key == "PlLd" || key == "plLd"; }

// Returns false in every case, so that a caller can raise and leave in one return statement.
bool unwritable(const psdfile::LayerState& s, const std::string& why) {
    raise(runtime_name::ImageSaveException,
          ("Image saving failed: the smart object of new layer '" + to_utf8(s.name) + "' cannot be written: " + why + ".").c_str());
    return false;
}

// The blocks naming `file` where they named `old_id`, as the state's blocks; false with ImageSaveException.
bool name_file(std::vector<psdfile::TaggedBlock> blocks, const std::string& old_id, const psdfile::LinkedFile& file,
               psdfile::LayerState& s) {
    // The ids are changed in the by-value copy, so a refusal leaves the state's blocks as they
    // were.
    if (!psdfile::retarget_placed_blocks(blocks, old_id, file.id, file.kind == psdfile::LinkedFile::Kind::External)) {
        raise(runtime_name::ImageSaveException,
              ("Image saving failed: the placed layer block of smart object '" + to_utf8(s.name) +
               "' does not name the id of its file, which cannot be written in its place.").c_str());
        return false;
    }
    s.blocks = std::move(blocks);
    // The flag must go with the blocks: new_layer_blocks and placed_blocks read s.blocks only
    // where it is set.
    s.blocks_set = true;
    return true;
}

// The placed blocks of a smart-object layer new to the document being saved: its resources' (among the
// state's blocks), else those of the record of another document it was read from.
std::vector<psdfile::TaggedBlock> new_layer_blocks(void* layer, const psdfile::LayerState& s) {
    std::vector<psdfile::TaggedBlock> blocks = s.blocks_set ? s.blocks : std::vector<psdfile::TaggedBlock>();
    // A layer with a Resources property has its placed blocks among the state's already; adding
    // the record's as well would give it a second set, with the old values.
    if (psd_files::find(layer, "Resources") == nullptr)
        if (const std::vector<psdfile::TaggedBlock>* read = psd_files::file_blocks(layer))
            for (const psdfile::TaggedBlock& b : *read)
                if (placed_key(b.key)) blocks.push_back(b);
    return blocks;
}

}  // namespace

// Digits are read in pairs, high half first, then reordered. For example
// 00112233-4455-6677-8899-aabbccddeeff gives 33 22 11 00 55 44 77 66 88 99 aa bb cc dd ee ff.
// `out` is written only once the whole id has been accepted.
bool guid_of(const std::string& id, uint8_t out[16]) {
    uint8_t bytes[16];
    size_t n = 0;
    for (char c : id) {
        if (c == '-') continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : std::isxdigit(static_cast<unsigned char>(c)) ? (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10)
                                                                : -1;
        // The count is checked before the store, since a 33rd digit would land past the end of
        // `bytes`.
        if (v < 0 || n >= 32) return false;
        bytes[n / 2] = uint8_t(n % 2 == 0 ? v << 4 : bytes[n / 2] | v);
        ++n;
    }
    if (n != 32) return false;
    // A managed Guid holds its first three groups (4, 2 and 2 bytes) with the low byte first and
    // the last eight bytes in written order.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int k = 0; k < 16; ++k) out[k] = bytes[kOrder[k]];
    return true;
}

std::string fresh_id(const std::string& like) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const bool none = like.empty();
    std::string out = none ? std::string("xxxxxxxx-xxxx-4xxx-axxx-xxxxxxxxxxxx") : like;
    for (char& c : out)
        if (none ? c == 'x' : std::isxdigit(static_cast<unsigned char>(c)) != 0) c = "0123456789abcdef"[random() & 15];
    return out;
}

// Makes all the resources before touching the layer, so a failure up to the array's creation
// leaves the layer as it was.
bool place_new(void* layer, psdfile::LinkedFile file, const double corners[4], double width, double height,
               double resolution) {
    // The id has to be settled before it is copied into the placement, or the blocks and the file
    // would not name the same one.
    if (file.id.empty()) file.id = fresh_id();
    psdfile::NewPlacement p;
    p.id = file.id;
    p.placed_id = fresh_id();
    const double left = corners[0], top = corners[1], right = corners[2], bottom = corners[3];
    // Four x, y pairs clockwise from the top left: corners {10, 20, 110, 70} become (10,20),
    // (110,20), (110,70), (10,70).
    const double at[8] = {left, top, right, top, right, bottom, left, bottom};
    std::copy(at, at + 8, p.corners);
    p.width = width, p.height = height;
    // Zero, negative, infinite and NaN resolutions all become 72; NaN fails the first comparison.
    p.resolution = resolution > 0 && std::isfinite(resolution) ? resolution : 72;
    coll::Values values;
    for (const psdfile::TaggedBlock& b : psdfile::new_placed_blocks(p)) {
        void* made = psd_resources::layer_resource(b.signature, b.key, b.data);
        if (made == nullptr) return false;
        values.push_back(gen::of_handle(made));
        free_handle(made);
    }
    void* array = coll::new_items(runtime_name::LayerResource_array, true, std::move(values));
    if (array == nullptr) return false;
    psd_files::set(layer, "Resources", gen::of_handle(array));
    free_handle(array);
    placed_values::relink(layer);
    auto* shown = new SmartFile;
    shown->file = std::move(file);
    show(layer, shown);
    return true;
}

// Compares leading bytes only, so a match does not mean that the file can be decoded. Data shorter
// than a signature does not match it, and empty data gives four blanks. picture_of chooses between
// the document reader and the raster decoder by this result.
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
    // The number 42 in two bytes, in either byte order: II is low byte first, MM high byte first.
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return "TIFF";
    return "    ";
}

SmartFile* edited(void* layer) {
    const py::Value* v = psd_files::find(layer, kShown);
    return v != nullptr && v->tag == py::Value::Tag::Object ? dynamic_cast<SmartFile*>(v->obj) : nullptr;
}

void show(void* layer, SmartFile* file) {
    // Replaces the file for this layer alone; other layers holding the previous SmartFile go on
    // showing it.
    psd_files::set(layer, kShown, py::Value::of_object(file));
    if (py::Value* given = gen::property(layer, "ContentsSource")) *given = py::Value();  // it named the file before
}

// A false result has two meanings, which callers tell apart with py_error_pending(): no record or
// no such file (nothing pending), or blocks that could not be read (exception pending).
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

bool placed_blocks(void* layer, const std::vector<psdfile::TaggedBlock>* record_blocks, psdfile::LayerState& s) {
    SmartFile* shown = edited(layer);
    if (record_blocks != nullptr) {
        const psd_files::Record* record = psd_files::kept_record(layer);
        // Nothing to rename: the layer still shows its record's file, so its blocks already name
        // the right id.
        if (shown == nullptr || record == nullptr) return true;
        // Blocks set on the state come before the record's, so that changes already made to them
        // are kept while the id is replaced.
        return name_file(s.blocks_set ? s.blocks : *record_blocks, recorded_id(record), shown->file, s);
    }
    if (!psd_files::is_type(layer, runtime_name::SmartObjectLayer)) return true;
    psdfile::LinkedFile file;
    bool found = false;
    if (shown != nullptr) file = shown->file;
    else if (!recorded(layer, file, found))
        return py::py_error_pending() ? false : unwritable(s, "it shows no file that a document holds");
    // placed_id reads a whole layer, so the blocks are put into a temporary one to find the id
    // they name now.
    psdfile::Layer placed;
    placed.blocks = new_layer_blocks(layer, s);
    std::string old_id;
    try {
        old_id = psdfile::placed_id(placed);
    } catch (const psdfile::LoadError& e) {
        return unwritable(s, std::string("its placed block cannot be read: ") + e.what());
    }
    // Checked before name_file so that the message says the block is absent, not that it names
    // another id.
    if (std::none_of(placed.blocks.begin(), placed.blocks.end(), [](const psdfile::TaggedBlock& b) { return placed_key(b.key); }))
        return unwritable(s, "its resources hold no placed layer block to name its file");
    return name_file(std::move(placed.blocks), old_id, file, s);
}

// Gathers files in three passes: changed ones, those of layers from other documents, then empty
// ones for ids that nothing holds. `ids` runs through all three, so each id is added at most once,
// and the earlier pass wins.
bool linked_blocks(void* document, psdfile::Document& out) {
    coll::Values flat;
    if (!layer_tree::flat_list(document, flat)) return false;
    std::vector<psdfile::LinkedFile> files, foreign;
    std::set<std::string> ids;
    const psd_files::Source* own = psd_files::file_of(document);
    bool ok = true;
    for (const py::Value& v : flat) {
        if (!ok || !layer_tree::is_object(v)) continue;
        SmartFile* shown = layer_tree::kept<SmartFile>(v.obj, kShown);
        // The record is looked up only for a smart object (through a handle of its own): most layers are
        // none, and each look-up walks the layer's properties.
        if (shown != nullptr && ids.insert(shown->file.id).second) {
            // Layers sharing one changed file reach this line once, since only the first insertion
            // of its id succeeds.
            files.push_back(shown->file);
        } else if (shown == nullptr && psd_files::is_type_object(v.obj, runtime_name::SmartObjectLayer)) {
            void* layer = new_handle(v.obj);
            psdfile::LinkedFile file;
            bool found = false;
            const psd_files::Record* record = psd_files::kept_record(layer);
            if (record != nullptr && record->file() != own) {  // read from another document
                // A record that names no file is passed over; only a pending exception stops the
                // save.
                if (recorded(layer, file, found)) foreign.push_back(std::move(file));
                else ok = !py::py_error_pending();
            }
            free_handle(layer);
        }
    }
    if (!ok) return false;
    try {
        // Foreign files wait until all layers have been seen, so a changed file takes precedence
        // under the same id even when its layer comes later in the list.
        for (psdfile::LinkedFile& f : foreign) {
            psdfile::LinkedFile held;
            if (ids.insert(f.id).second && !psdfile::find_linked_file(out, f.id, held)) files.push_back(std::move(f));
        }
        // A layer given placed resources of a new smart object (a creator's) names an id no file of the
        // document holds: it gets an empty file of its kind under that id, for its contents to be found.
        // The ids the file's own layers named as read are left as they are.
        std::set<std::string> as_read;
        // A document with no source file leaves the set empty, so every id its layers name is then
        // a candidate below.
        if (own != nullptr)
            for (const psdfile::Layer& l : own->doc.layers)
                if (std::string id = psdfile::placed_id(l); !id.empty()) as_read.insert(std::move(id));
        for (const psdfile::Layer& l : out.layers) {
            psdfile::LinkedFile held, made;
            made.id = psdfile::placed_id(l);
            if (made.id.empty() || as_read.count(made.id) != 0 || !ids.insert(made.id).second ||
                psdfile::find_linked_file(out, made.id, held))
                continue;
            // `data` is still empty here, so the type that follows is four blanks.
            made.kind = l.block("SoLE") != nullptr ? psdfile::LinkedFile::Kind::External : psdfile::LinkedFile::Kind::Embedded;
            made.file_type = file_type_of(made.data);
            files.push_back(std::move(made));
        }
        // With nothing to add, the document's linked-layer blocks are left untouched.
        if (!files.empty()) psdfile::put_linked_files(out, files);
    } catch (const psdfile::LoadError& e) {
        raise(runtime_name::ImageSaveException,
              (std::string("Image saving failed: the document's linked layer blocks cannot be written: ") + e.what() + ".").c_str());
        return false;
    }
    return true;
}

}  // namespace standin::smart_files
