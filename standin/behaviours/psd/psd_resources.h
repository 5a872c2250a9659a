// The typed resources of a real file's blocks: a layer's additional information blocks as layer resources
// (psd/layers/layer_resources.cpp) and the document's image resource blocks as resource blocks (image_resources.cpp),
// made when a layer's or the document's resources are first read (psd_resources.cpp), and the blocks they
// give back when the document is saved.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "standin/psdfile/document.h"
#include "standin/psdfile/edit.h"

namespace standin::psd_resources {

// A new layer resource of the class whose blocks carry `key` (UnknownResource for a key no class has) over
// the block's payload; null with a managed exception.
void* layer_resource(const std::string& signature, const std::string& key, const std::vector<uint8_t>& payload);
// The layer resource classes a document's blocks are read as, each with a key its blocks carry (a class
// whose blocks carry several keys comes once for each), by their runtime type names.
struct ResourceKind {
    std::string runtime, key;
};
const std::vector<ResourceKind>& layer_resource_kinds();
// The block a layer resource saves: its signature ("8BIM" or "8B64"), key and payload.
bool layer_block(void* resource, std::string& signature, std::string& key, std::vector<uint8_t>& payload);
// A hook run on a layer right after its resources were made from its file's blocks (the smart objects link
// their placed resources to their layer there: psd/layers/smartobjects/placed_values.cpp); one, set at start.
void set_resources_made_hook(void (*hook)(void* layer));
// A new image resource block of the class of the id (UnknownResource for an id no class has) over the block's
// name (Pascal string bytes) and payload; null with a managed exception.
void* image_resource(uint16_t id, const std::string& name, const std::vector<uint8_t>& payload);
// The id, name and payload an image resource block saves.
bool image_block(void* resource, uint16_t& id, std::string& name, std::vector<uint8_t>& payload);

// The typed resources of a document's document-level blocks (`blocks`: its file's, or those an edit gave it),
// made at the first read of its `global_layer_resources` unless it was given resources before; the result
// is the property's value (a new handle, null for none), null with a managed exception when one is pending.
void* global_resources(void* document, const std::vector<psdfile::TaggedBlock>* blocks);

// The document-level blocks its global layer resources give (none when they were never read or given);
// `changed` whether they differ from the blocks they were made of (or were given at all), `patterns` whether
// a pattern block does; false with a managed exception. note_global_blocks() takes `blocks` as those they
// were made of (the document holds them now).
bool global_blocks(void* document, std::vector<psdfile::TaggedBlock>& out, bool& changed, bool& patterns);
void note_global_blocks(void* document, const std::vector<psdfile::TaggedBlock>& blocks);

// At save: the blocks of a layer whose resources were read, when they differ from its record's (`record`,
// null for a new layer); false with a managed exception.
bool layer_blocks(void* layer, const psdfile::Layer* record, psdfile::LayerState& state);
// At save: the document's image resources when they were read, its document-level blocks when its global
// layer resources give other blocks than they were made of (or were given), and the blocks of the layers
// whose resources changed while the layer tree did not (a rebuilt tree takes them from the states).
bool apply(void* document, const std::vector<psdfile::LayerState>& tree, bool rebuilt, psdfile::Document& out);

// A resource read from a block that it keeps as read (its values, written, would not give the block back):
// `keep_as_read` notes its values as they are now; `kept_unchanged` is false, with the managed
// ImageSaveException naming the block (`what`), once one of them changed, for a change so kept would be
// lost.
void keep_as_read(void* resource);
bool kept_unchanged(void* resource, const std::string& what);
// The value of `resource` that changed since keep_as_read() noted it, and the block keeping it where one was
// noted; false while none did.
bool changed_since_read(void* resource, std::string& name, std::string& kept_in);
// kept_unchanged() with its `what` made (by `describe()`) only for the exception.
void refuse_changed(const std::string& name, const std::string& kept_in, const std::string& what);
template <class Describe>
bool kept_unchanged_as(void* resource, Describe describe) {
    std::string name, kept_in;
    if (!changed_since_read(resource, name, kept_in)) return true;
    refuse_changed(name, kept_in, describe());
    return false;
}
// Whether keep_as_read() noted an object's values.
bool kept_as_read(void* obj);
// Whether `obj` (an Object) is the values an object was read with that keep_as_read() keeps (nothing changes them).
bool is_as_read(const void* obj);
// For an object whose values the save writes but for some it keeps as read (a loaded layer's): those
// values alone, each with the block that keeps it (e.g. "'TySh' block"); kept_unchanged then names the
// block of the value that changed and the object (`what`, e.g. "layer 'a'").
struct KeptField {
    const char* property;
    const char* block;
};
void keep_as_read(void* obj, const KeptField* fields, size_t count);
inline void keep_as_read(void* obj, std::initializer_list<KeptField> fields) {
    keep_as_read(obj, fields.begin(), fields.size());
}

// What the layer and image resource behaviours share to lay out their payloads.
// The class name of a runtime type name without its namespace.
inline std::string short_name(const std::string& runtime) {
    size_t dot = runtime.rfind('.');
    return dot == std::string::npos ? runtime : runtime.substr(dot + 1);
}
// Appends `v` as `width` big-endian bytes.
inline void put_be(std::vector<uint8_t>& out, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The `width` big-endian bytes at `p`.
inline uint64_t get_be(const uint8_t* p, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}
// A `width`-byte two's complement value as a signed number.
inline int64_t sign_extend(uint64_t v, int width) {
    if (width >= 8) return static_cast<int64_t>(v);
    uint64_t sign = uint64_t{1} << (8 * width - 1);
    return static_cast<int64_t>((v ^ sign) - sign);
}

}  // namespace standin::psd_resources
