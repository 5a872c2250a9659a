// The typed resources of a real file's layers and document, made when they are first read: at open a layer
// keeps its record's additional information blocks, and the document its image resource blocks, packed into
// one byte string each (a hidden property); the first read of `resources` or `image_resources` makes the
// typed resources of those blocks and drops the packed form. Saving gives back the blocks of the resources
// read, which are the blocks as read while nothing changed them.
#include "psd_resources.h"

#include <standin/collections.h>
#include <standin/generated.h>
#include <standin/python_side.h>
#include <standin/runtime.h>

#include <cstring>

#include "interop.h"

using namespace standin;
using standin::py::Value;

namespace {

constexpr char kLayerBlocks[] = "(file blocks)";          // a layer's blocks until its resources are read
constexpr char kImageResources[] = "(file resources)";    // a document's blocks until its resources are read
constexpr char kLayerResourceArray[] = "Brimle.Kovrin.Generic.Array_2FDE0862";
constexpr char kResourceBlockArray[] = "Brimle.Kovrin.Generic.Array_4B6EE0B1";
constexpr int kLayerResourcesPosition = 16;  // the read-back positions of the two array kinds
constexpr int kResourceBlocksPosition = 26;

// The packed form: per block four text bytes (the signature, or the id and name length), the text, the
// payload's length as eight bytes and the payload.
void pack(std::vector<uint8_t>& out, const std::string& head, const std::string& text, const std::vector<uint8_t>& data) {
    out.insert(out.end(), head.begin(), head.end());
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    for (int k = 7; k >= 0; --k) out.push_back(static_cast<uint8_t>(uint64_t(data.size()) >> (8 * k)));
    out.insert(out.end(), data.begin(), data.end());
}

// The next packed block; false at the end (or at a form no packing made).
bool unpack(const std::vector<uint8_t>& in, size_t& at, std::string& head, std::string& text, std::vector<uint8_t>& data) {
    if (in.size() - at < 5) return false;
    head.assign(reinterpret_cast<const char*>(&in[at]), 4);
    size_t n = in[at + 4];
    at += 5;
    if (in.size() - at < n + 8) return false;
    text.assign(reinterpret_cast<const char*>(&in[at]), n);
    at += n;
    uint64_t length = 0;
    for (int k = 0; k < 8; ++k) length = (length << 8) | in[at++];
    if (in.size() - at < length) return false;
    data.assign(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += static_cast<size_t>(length);
    return true;
}

// A property's value without making one.
Value* find(void* obj, const char* name) {
    auto* inst = obj != nullptr ? dynamic_cast<gen::Instance*>(object_of(obj)) : nullptr;
    if (inst == nullptr) return nullptr;
    auto it = inst->props.find(name);
    return it != inst->props.end() ? &it->second : nullptr;
}

void drop(void* obj, const char* name) {
    if (auto* inst = obj != nullptr ? dynamic_cast<gen::Instance*>(object_of(obj)) : nullptr) inst->props.erase(name);
}

// Stores a new array of the made resources in `property`; false with a managed exception.
bool store(void* owner, const char* property, const char* array_type, coll::Values values) {
    void* array = coll::new_items(array_type, true, std::move(values));
    if (array == nullptr) return false;
    if (Value* slot = gen::property(owner, property)) *slot = gen::of_handle(array);
    free_handle(array);
    return true;
}

// Makes the typed resources of the packed blocks an owner still keeps; false with a managed exception.
template <typename Make>
bool made_from_packed(void* owner, const char* packed, const char* property, const char* array_type, Make make) {
    Value* kept = find(owner, packed);
    if (kept == nullptr) return true;
    std::vector<uint8_t> blocks = std::move(kept->bytes);
    drop(owner, packed);
    coll::Values values;
    std::string head, text;
    std::vector<uint8_t> data;
    for (size_t at = 0; unpack(blocks, at, head, text, data);) {
        void* made = make(head, text, data);
        if (made == nullptr) return false;
        values.push_back(gen::of_handle(made));
        free_handle(made);
    }
    return store(owner, property, array_type, std::move(values));
}

bool layer_resources_made(void* layer) {
    return made_from_packed(layer, kLayerBlocks, "Resources", kLayerResourceArray,
                            [](const std::string& signature, const std::string& key, const std::vector<uint8_t>& data) {
                                return psd_resources::layer_resource(signature, key, data);
                            });
}

bool image_resources_made(void* document) {
    return made_from_packed(document, kImageResources, "ImageResources", kResourceBlockArray,
                            [](const std::string& head, const std::string& name, const std::vector<uint8_t>& data) {
                                uint16_t id = static_cast<uint16_t>((uint8_t(head[0]) << 8) | uint8_t(head[1]));
                                return psd_resources::image_resource(id, name, data);
                            });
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
    for (const psdfile::LayerState& s : tree) {
        if (s.blocks_set && s.source >= 0 && size_t(s.source) < out.layers.size()) out.layers[size_t(s.source)].blocks = s.blocks;
        put_layer_blocks(s.children, out);
    }
}

}  // namespace

namespace {

// An array property's value as a member result, once its resources are made.
void* array_result(void* self, bool made, const char* property) {
    if (!made) return nullptr;
    Value* slot = gen::property(self, property);
    return slot != nullptr ? gen::handle_result(*slot) : nullptr;
}

// An array given to an owner, which keeps it in place of its packed file blocks.
void store_given(void* self, const VariantArg* value, int position, const char* array_type, const char* packed,
                 const char* property) {
    Value v = gen::of_array(value, position, array_type);
    if (py::py_error_pending()) return;
    drop(self, packed);
    if (Value* slot = gen::property(self, property)) *slot = std::move(v);
}

}  // namespace

// `resources` of a layer and `image_resources` of a document: the typed resources of their file blocks,
// made at the first read; resources given replace the file blocks.
void* Layer__get_Resources(void* self) { return array_result(self, layer_resources_made(self), "Resources"); }
void Layer__set_Resources(void* self, const VariantArg* value) {
    store_given(self, value, kLayerResourcesPosition, kLayerResourceArray, kLayerBlocks, "Resources");
}
void* PsdImage__get_ImageResources(void* self) {
    return array_result(self, image_resources_made(self), "ImageResources");
}
void PsdImage__set_ImageResources(void* self, const VariantArg* value) {
    store_given(self, value, kResourceBlocksPosition, kResourceBlockArray, kImageResources, "ImageResources");
}

namespace standin::psd_resources {

void keep_layer_blocks(void* layer, const psdfile::Layer& record) {
    Value packed;
    packed.tag = Value::Tag::Bytes;
    for (const psdfile::TaggedBlock& b : record.blocks) {
        std::string signature = b.signature;
        signature.resize(4, ' ');
        pack(packed.bytes, signature, b.key, b.data);
    }
    if (Value* slot = gen::property(layer, kLayerBlocks)) *slot = std::move(packed);
}

void keep_image_resources(void* document, const std::vector<psdfile::ResourceBlock>& blocks) {
    Value packed;
    packed.tag = Value::Tag::Bytes;
    for (const psdfile::ResourceBlock& b : blocks) {
        std::string head = {static_cast<char>(b.id >> 8), static_cast<char>(b.id & 0xFF), '\0', '\0'};
        pack(packed.bytes, head, b.name.substr(0, 255), b.data);
    }
    if (Value* slot = gen::property(document, kImageResources)) *slot = std::move(packed);
}

bool layer_blocks(void* layer, const psdfile::Layer* record, psdfile::LayerState& state) {
    // Resources never read (or never given) leave the record's blocks as they stand.
    if (find(layer, kLayerBlocks) != nullptr || find(layer, "Resources") == nullptr) return true;
    const coll::Values* items = items_of(layer, "Resources");
    std::vector<psdfile::TaggedBlock> blocks;
    if (!blocks_of(items, blocks, [](void* r, psdfile::TaggedBlock& b) { return layer_block(r, b.signature, b.key, b.data); }))
        return false;
    if (record != nullptr && same_blocks(blocks, record->blocks)) return true;
    state.blocks = std::move(blocks);
    state.blocks_set = true;
    return true;
}

bool apply(void* document, const std::vector<psdfile::LayerState>& tree, bool rebuilt, psdfile::Document& out) {
    if (!rebuilt) put_layer_blocks(tree, out);
    // Resources never read (or never given) leave the file's blocks as they stand.
    if (find(document, kImageResources) != nullptr || find(document, "ImageResources") == nullptr) return true;
    const coll::Values* items = items_of(document, "ImageResources");
    std::vector<psdfile::ResourceBlock> blocks;
    if (!blocks_of(items, blocks, [](void* r, psdfile::ResourceBlock& b) { return image_block(r, b.id, b.name, b.data); }))
        return false;
    out.resources = std::move(blocks);
    return true;
}

}  // namespace standin::psd_resources
