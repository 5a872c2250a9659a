// The typed resources of a real file's layers and document, made when they are first read: the first read of
// a loaded layer's `resources` or a loaded document's `image_resources` makes the typed resources of the
// blocks its file record holds, and keeps them. Saving gives back the blocks of the resources read, which
// are the blocks as read while nothing changed them; a layer or document whose resources were never read
// or given keeps its file's blocks.
#include "psd/psd_resources.h"

#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/coreexceptions.h>
#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>
#include <standin/runtime.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "interop.h"
#include "psd/psd_files.h"
#include "images/rasters.h"

using namespace standin;
using standin::py::Value;

namespace {

// A property's value without making one.
Value* find(void* obj, const char* name) {
    auto* inst = obj != nullptr ? dynamic_cast<gen::Instance*>(object_of(obj)) : nullptr;
    if (inst == nullptr) return nullptr;
    auto it = inst->props.find(name);
    return it != inst->props.end() ? &it->second : nullptr;
}

// Stores a new array of the made resources in `property`; false with a managed exception.
bool store(void* owner, const char* property, const char* array_type, coll::Values values) {
    void* array = coll::new_items(array_type, true, std::move(values));
    if (array == nullptr) return false;
    if (Value* slot = gen::property(owner, property)) *slot = gen::of_handle(array);
    free_handle(array);
    return true;
}

// Makes the typed resources of an owner's file blocks at the first read of `property`, unless it was given
// resources before; false with a managed exception.
template <typename Block, typename Make>
bool made_once(void* owner, const char* property, const char* array_type, const std::vector<Block>* blocks, Make make) {
    if (blocks == nullptr || find(owner, property) != nullptr) return true;
    coll::Values values;
    values.reserve(blocks->size());
    for (const Block& b : *blocks) {
        void* made = make(b);
        if (made == nullptr) return false;
        values.push_back(gen::of_handle(made));
        free_handle(made);
    }
    return store(owner, property, array_type, std::move(values));
}

void (*resources_made_hook)(void* layer) = nullptr;

bool layer_resources_made(void* layer) {
    const bool fresh = find(layer, "Resources") == nullptr && psd_files::file_blocks(layer) != nullptr;
    if (!made_once(layer, "Resources", runtime_name::LayerResource_array, psd_files::file_blocks(layer),
                   [](const psdfile::TaggedBlock& b) { return psd_resources::layer_resource(b.signature, b.key, b.data); }))
        return false;
    if (fresh && resources_made_hook != nullptr) resources_made_hook(layer);
    return true;
}

bool image_resources_made(void* document) {
    return made_once(document, "ImageResources", runtime_name::ResourceBlock_array, psd_files::file_resources(document),
                     [](const psdfile::ResourceBlock& b) { return psd_resources::image_resource(b.id, b.name, b.data); });
}

// The document-level blocks the global resources were made of, each its signature, key, payload length
// and payload in one value: the save writes the resources' blocks only where they differ.
constexpr char kGlobalsMadeOf[] = "(global blocks made of)";

std::vector<uint8_t> flat_blocks(const std::vector<psdfile::TaggedBlock>& blocks) {
    std::vector<uint8_t> out;
    for (const psdfile::TaggedBlock& b : blocks) {
        out.insert(out.end(), b.signature.begin(), b.signature.end());
        out.insert(out.end(), b.key.begin(), b.key.end());
        psd_resources::put_be(out, b.data.size(), 4);
        out.insert(out.end(), b.data.begin(), b.data.end());
    }
    return out;
}

// The managed objects an array property holds (none for a null array).
const coll::Values* items_of(void* owner, const char* property) {
    Value* slot = find(owner, property);
    return slot != nullptr ? gen::array_values(*slot) : nullptr;
}

// The blocks the resources of an array save, in order; false with a managed exception.
template <typename Block, typename Read>
bool blocks_of(const coll::Values* items, std::vector<Block>& out, Read read) {
    if (items == nullptr) return true;
    for (const Value& v : *items) {
        if (v.tag != Value::Tag::Object || v.obj == nullptr) continue;
        void* resource = new_handle(v.obj);
        Block b;
        bool ok = read(resource, b);
        free_handle(resource);
        if (!ok) return false;
        out.push_back(std::move(b));
    }
    return true;
}

bool same_blocks(const std::vector<psdfile::TaggedBlock>& a, const std::vector<psdfile::TaggedBlock>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].signature != b[k].signature || a[k].key != b[k].key || a[k].data != b[k].data) return false;
    return true;
}

// The blocks of the states whose resources changed, put in place of their records' blocks.
void put_layer_blocks(const std::vector<psdfile::LayerState>& tree, psdfile::Document& out) {
    std::vector<const std::vector<psdfile::LayerState>*> todo{&tree};  // an explicit stack: no stack of the depth
    while (!todo.empty()) {
        const std::vector<psdfile::LayerState>* list = todo.back();
        todo.pop_back();
        for (const psdfile::LayerState& s : *list) {
            if (s.blocks_set && s.source >= 0 && size_t(s.source) < out.layers.size()) out.layers[size_t(s.source)].blocks = s.blocks;
            todo.push_back(&s.children), todo.push_back(&s.end);
        }
    }
}

// An array property's value as a member result, once its resources are made.
void* array_result(void* self, bool made, const char* property) {
    if (!made) return nullptr;
    Value* slot = gen::property(self, property);
    return slot != nullptr ? gen::handle_result(*slot) : nullptr;
}

}  // namespace

// `resources` of a layer and `image_resources` of a document: the typed resources of their file blocks,
// made at the first read (resources given before stand in their place).
void* behaviour::Layer__get_Resources(void* self) {
    return array_result(self, layer_resources_made(self), "Resources");
}
void* behaviour::PsdImage__get_ImageResources(void* self) {
    return array_result(self, image_resources_made(self), "ImageResources");
}

namespace standin::psd_resources {

void* global_resources(void* document, const std::vector<psdfile::TaggedBlock>* blocks) {
    const bool fresh = find(document, "GlobalLayerResources") == nullptr && blocks != nullptr;
    if (!made_once(document, "GlobalLayerResources", runtime_name::LayerResource_array, blocks,
                   [](const psdfile::TaggedBlock& b) { return layer_resource(b.signature, b.key, b.data); }))
        return nullptr;
    if (fresh) {
        Value made;
        made.tag = Value::Tag::Bytes;
        made.bytes = flat_blocks(*blocks);
        if (Value* slot = gen::property(document, kGlobalsMadeOf)) *slot = std::move(made);
    }
    return array_result(document, true, "GlobalLayerResources");
}

bool global_blocks(void* document, std::vector<psdfile::TaggedBlock>& out, bool& changed, bool& patterns) {
    changed = patterns = false;
    out.clear();
    if (find(document, "GlobalLayerResources") == nullptr) return true;
    if (!blocks_of(items_of(document, "GlobalLayerResources"), out,
                   [](void* r, psdfile::TaggedBlock& b) { return layer_block(r, b.signature, b.key, b.data); }))
        return false;
    const Value* made = find(document, kGlobalsMadeOf);
    changed = made == nullptr || made->tag != Value::Tag::Bytes || made->bytes != flat_blocks(out);
    if (!changed) return true;
    // A pattern block that is not among those made of, byte for byte.
    std::vector<psdfile::TaggedBlock> before;
    const std::vector<uint8_t> empty;
    const std::vector<uint8_t>& b = made != nullptr && made->tag == Value::Tag::Bytes ? made->bytes : empty;
    for (size_t at = 0; at + 12 <= b.size();) {
        const size_t length = size_t(get_be(b.data() + at + 8, 4));
        if (at + 12 + length > b.size()) break;
        before.push_back({std::string(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + 4)),
                          std::string(b.begin() + std::ptrdiff_t(at + 4), b.begin() + std::ptrdiff_t(at + 8)),
                          std::vector<uint8_t>(b.begin() + std::ptrdiff_t(at + 12), b.begin() + std::ptrdiff_t(at + 12 + length))});
        at += 12 + length;
    }
    for (const psdfile::TaggedBlock& t : out) {
        if (t.key != "Patt" && t.key != "Pat2" && t.key != "Pat3") continue;
        patterns = patterns || std::none_of(before.begin(), before.end(), [&](const psdfile::TaggedBlock& w) {
            return w.key == t.key && w.data == t.data;
        });
    }
    return true;
}

void note_global_blocks(void* document, const std::vector<psdfile::TaggedBlock>& blocks) {
    Value made;
    made.tag = Value::Tag::Bytes;
    made.bytes = flat_blocks(blocks);
    if (Value* slot = gen::property(document, kGlobalsMadeOf)) *slot = std::move(made);
}

void set_resources_made_hook(void (*hook)(void* layer)) { resources_made_hook = hook; }

namespace {
// The values of an object as it was read (a resource's own "Data" apart: a payload given is written as
// given), and for an object whose named values alone are kept, what keeps each of them.
class AsRead final : public Object {
public:
    AsRead(std::map<std::string, Value> values, std::map<std::string, std::string> kept_in)
        : Object(rasters::kept_type()), values(std::move(values)), kept_in(std::move(kept_in)) {}
    const std::map<std::string, Value> values;
    const std::map<std::string, std::string> kept_in;
};
constexpr char kAsRead[] = "(as read)";
// A placed resource's link to the layer it was read from ("(placed layer)", placed_values.cpp) is no value
// of its block: made for every such resource, it changes nothing a save writes.
bool counted(const std::string& name) { return name != "Data" && name != kAsRead && name != "(placed layer)"; }
const AsRead* as_read_of(gen::Instance* inst) {
    auto it = inst != nullptr ? inst->props.find(kAsRead) : decltype(inst->props.end()){};
    return inst != nullptr && it != inst->props.end() && it->second.tag == Value::Tag::Object
               ? dynamic_cast<const AsRead*>(it->second.obj) : nullptr;
}
}  // namespace

void keep_as_read(void* resource) {
    auto* inst = dynamic_cast<gen::Instance*>(object_of(resource));
    if (inst == nullptr) return;
    std::map<std::string, Value> values;
    for (const auto& [name, value] : inst->props)
        if (counted(name)) values.emplace(name, value);
    inst->props[kAsRead] = Value::of_object(new AsRead(std::move(values), {}));
}

void keep_as_read(void* obj, const KeptField* fields, size_t count) {
    auto* inst = dynamic_cast<gen::Instance*>(object_of(obj));
    if (inst == nullptr || count == 0) return;
    std::map<std::string, Value> values;
    std::map<std::string, std::string> kept_in;
    for (size_t k = 0; k < count; ++k) {
        const KeptField& f = fields[k];
        auto it = inst->props.find(f.property);
        values.emplace(f.property, it != inst->props.end() ? it->second : Value());
        kept_in.emplace(f.property, f.block);
    }
    inst->props[kAsRead] = Value::of_object(new AsRead(std::move(values), std::move(kept_in)));
}

bool is_as_read(const void* obj) { return dynamic_cast<const AsRead*>(static_cast<const Object*>(obj)) != nullptr; }

bool kept_as_read(void* obj) { return as_read_of(dynamic_cast<gen::Instance*>(object_of(obj))) != nullptr; }

bool changed_since_read(void* resource, std::string& name, std::string& kept_in) {
    auto* inst = dynamic_cast<gen::Instance*>(object_of(resource));
    const AsRead* as_read = as_read_of(inst);
    if (as_read == nullptr) return false;
    if (as_read->kept_in.empty()) {
        for (const auto& [n, value] : inst->props) {
            auto was = as_read->values.find(n);
            if (counted(n) && !(was != as_read->values.end() ? coll::values_equal(value, was->second)
                                                            : value.tag == Value::Tag::Null)) {
                name = n;
                break;
            }
        }
    } else {
        // Both in name order: one walk through each.
        auto it = std::as_const(inst->props).begin();
        const auto end = std::as_const(inst->props).end();
        for (const auto& [n, was] : as_read->values) {
            while (it != end && it->first < n) ++it;
            if (!coll::values_equal(it != end && it->first == n ? it->second : Value(), was)) {
                name = n;
                break;
            }
        }
    }
    if (name.empty()) return false;
    if (auto in = as_read->kept_in.find(name); in != as_read->kept_in.end()) kept_in = in->second;
    return true;
}

void refuse_changed(const std::string& name, const std::string& kept_in, const std::string& what) {
    std::string block = !kept_in.empty() ? kept_in + " of " + what : what;
    raise(runtime_name::ImageSaveException,
          ("Image saving failed: the changed " + name + " of the " + block +
           " cannot be written: the stand-in keeps that block as it was read.").c_str());
}

bool kept_unchanged(void* resource, const std::string& what) {
    return kept_unchanged_as(resource, [&what] { return what; });
}

// Blocks made again from resources keep the layout the file gave the blocks of the same bytes (their
// padding, a last resource's missing pad byte).
void keep_layout(std::vector<psdfile::TaggedBlock>& made, const std::vector<psdfile::TaggedBlock>& read) {
    std::vector<bool> used(read.size());
    for (psdfile::TaggedBlock& b : made)
        for (size_t k = 0; k < read.size(); ++k)
            if (!used[k] && read[k].key == b.key && read[k].data == b.data) {
                b.padding = read[k].padding, b.read_size = read[k].read_size, used[k] = true;
                break;
            }
}
void keep_layout(std::vector<psdfile::ResourceBlock>& made, const std::vector<psdfile::ResourceBlock>& read) {
    for (psdfile::ResourceBlock& b : made)
        for (const psdfile::ResourceBlock& r : read)
            if (r.id == b.id && r.data == b.data) b.unpadded = r.unpadded;
}

bool layer_blocks(void* layer, const psdfile::Layer* record, psdfile::LayerState& state) {
    // Resources never read (or never given) leave the record's blocks as they stand; so does a read of a layer
    // without a record of the file (a group's end made for a group read without one), which reads none.
    const Value* given = find(layer, "Resources");
    if (given == nullptr || (record == nullptr && given->tag == Value::Tag::Null)) return true;
    const coll::Values* items = items_of(layer, "Resources");
    std::vector<psdfile::TaggedBlock> blocks;
    if (!blocks_of(items, blocks, [](void* r, psdfile::TaggedBlock& b) { return layer_block(r, b.signature, b.key, b.data); }))
        return false;
    if (record != nullptr && same_blocks(blocks, record->blocks)) return true;
    if (record != nullptr) keep_layout(blocks, record->blocks);
    state.blocks = std::move(blocks);
    state.blocks_set = true;
    return true;
}

bool apply(void* document, const std::vector<psdfile::LayerState>& tree, bool rebuilt, psdfile::Document& out) {
    if (!rebuilt) put_layer_blocks(tree, out);
    if (find(document, "GlobalLayerResources") != nullptr) {
        std::vector<psdfile::TaggedBlock> blocks;
        if (!blocks_of(items_of(document, "GlobalLayerResources"), blocks,
                       [](void* r, psdfile::TaggedBlock& b) { return layer_block(r, b.signature, b.key, b.data); }))
            return false;
        // Resources that give back the blocks they were made of leave the document's blocks as an edit left
        // them (patterns a colour operation changed since).
        const Value* made = find(document, kGlobalsMadeOf);
        if (made == nullptr || made->tag != Value::Tag::Bytes || made->bytes != flat_blocks(blocks)) {
            keep_layout(blocks, out.blocks);
            out.blocks = std::move(blocks);
        }
    }
    // Resources never read (or never given) leave the file's blocks as they stand.
    if (find(document, "ImageResources") == nullptr) return true;
    const coll::Values* items = items_of(document, "ImageResources");
    std::vector<psdfile::ResourceBlock> blocks;
    if (!blocks_of(items, blocks, [](void* r, psdfile::ResourceBlock& b) { return image_block(r, b.id, b.name, b.data); }))
        return false;
    keep_layout(blocks, out.resources);
    out.resources = std::move(blocks);
    return true;
}

}  // namespace standin::psd_resources
