// The registry of layer resource loaders: one loader for each layer resource class the stand-in reads and
// each key its blocks carry (type name "<Class>Loader", "LyidResourceLoader"), in the order the document
// reader knows them. A loader tells a tagged block at a stream's position by its signature ("8BIM", or "8B64"
// in version 2) and key, and loads it as a resource of its class over the block's payload, moving the
// position past the block; in version 2 the keys with 8-byte lengths are read with them.
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include <string>
#include <vector>

#include "library/descriptor_registry.h"
#include "psd/psd_resources.h"
#include "standin/psdfile/document.h"
#include "streams/containers.h"

using namespace standin;
using standin::py::Value;
using standin::registries::Registry;

namespace {

using Source = containers::PositionReader;

bool version_ok(int32_t version) {
    if (version == 1 || version == 2) return true;
    raise("System.ArgumentOutOfRangeException", "The PSD version is 1 (PSD) or 2 (PSB). (Parameter 'psdVersion')");
    return false;
}

// A block's header at the position: its signature, key and payload length; false (no exception) when the
// bytes there are no block header of the version.
struct Header {
    std::string signature, key;
    uint64_t length = 0;
    size_t size = 0;  // of the header itself
};
bool header_at(const Source& source, int32_t version, Header& h, bool& failed) {
    std::vector<uint8_t> head;
    failed = !source(16, false, head);
    if (failed || head.size() < 12) return false;
    h.signature.assign(head.begin(), head.begin() + 4);
    h.key.assign(head.begin() + 4, head.begin() + 8);
    if (h.signature != "8BIM" && !(h.signature == "8B64" && version == 2)) return false;
    const bool wide = version == 2 && psdfile::long_length_key(h.key);
    if (wide && head.size() < 16) return false;
    h.size = wide ? 16 : 12;
    h.length = 0;
    for (size_t k = 8; k < h.size; ++k) h.length = h.length << 8 | head[k];
    return true;
}

std::string key_of(const Value& loader) { return registries::text_property(loader, "Key"); }

Registry& loaders() {
    static Registry r = [] {
        Registry made{runtime_name::ILayerResourceLoader, runtime_name::ILayerResourceLoader_array, {}};
        for (const auto& kind : psd_resources::layer_resource_kinds()) {
            Value loader = registries::new_keyed_descriptor(
                runtime_name::ILayerResourceLoader, psd_resources::short_name(kind.runtime.c_str()) + "Loader", kind.key);
            if (loader.obj != nullptr) made.items.push_back(loader);
        }
        return made;
    }();
    return r;
}

// Whether the loader reads the block at the position (false with an exception pending on a failure).
bool loads(const Value& loader, const Source& source, int32_t version) {
    Header h;
    bool failed = false;
    return header_at(source, version, h, failed) && h.key == key_of(loader);
}

// The first registered loader of the block at the position; Null when none.
Value loader_at(const Source& source, int32_t version) {
    return loaders().first([&](const Value& d) { return loads(d, source, version); });
}

// The block at the position as a resource of the loader's class, the position moved past it.
void* load_block(const Value& loader, const Source& source, int32_t version) {
    Header h;
    bool failed = false;
    if (!header_at(source, version, h, failed) || h.key != key_of(loader)) {
        if (!failed)
            raise("System.ArgumentException",
                  ("The bytes at the position are no '" + key_of(loader) + "' layer resource block.").c_str());
        return nullptr;
    }
    const uint64_t total = h.size + h.length;
    std::vector<uint8_t> block;
    if (!source(static_cast<size_t>(total), false, block)) return nullptr;
    if (block.size() < total) {
        raise("System.ArgumentException", ("The block's declared length (" + std::to_string(h.length) +
                                           ") runs past the end of the stream.").c_str());
        return nullptr;
    }
    if (!source(static_cast<size_t>(total), true, block)) return nullptr;
    std::vector<uint8_t> payload(block.begin() + static_cast<std::ptrdiff_t>(h.size), block.end());
    return psd_resources::layer_resource(h.signature, h.key, payload);
}

Object* loader_object(void* self) { return object_of(self); }

}  // namespace

uint8_t behaviour::ILayerResourceLoader__CanLoad(void* self, void* container, int32_t version) {
    Object* obj = loader_object(self);
    if (obj == nullptr) return 0;
    if (container == nullptr) return registries::null_argument("streamContainer"), 0;
    if (!version_ok(version)) return 0;
    return loads(Value::of_object(obj), containers::reader_of_container(container), version) ? 1 : 0;
}

void* behaviour::ILayerResourceLoader__Load(void* self, void* container, int32_t version) {
    Object* obj = loader_object(self);
    if (obj == nullptr) return nullptr;
    if (container == nullptr) return registries::null_argument("streamContainer"), nullptr;
    if (!version_ok(version)) return nullptr;
    return load_block(Value::of_object(obj), containers::reader_of_container(container), version);
}

void behaviour::LayerResourcesRegistry__GetFirstSupportedDescriptorByTypeName(const PyStringArg* name,
                                                                             PyObjectOutArg* out) {
    gen::fill_record(out, loaders().by_type_name(name));
}

void behaviour::LayerResourcesRegistry__GetFirstSupportedDescriptor(const VariantArg* stream, int32_t version,
                                                                    PyObjectOutArg* out) {
    gen::fill_record(out, Value());
    if (!version_ok(version)) return;
    Value found = loader_at(containers::reader_of_stream(stream), version);
    if (!py::py_error_pending()) gen::fill_record(out, found);
}

void* behaviour::LayerResourcesRegistry__LoadResourceByFirstSupportedDescriptor(const VariantArg* stream,
                                                                                int32_t version) {
    if (!version_ok(version)) return nullptr;
    Source source = containers::reader_of_stream(stream);
    Value found = loader_at(source, version);
    if (found.tag != Value::Tag::Object) return nullptr;
    return load_block(found, source, version);
}

void behaviour::LayerResourcesRegistry__RegisterOpener(const VariantArg* loader) {
    loaders().add(loader, "openerDescriptor");
}

void behaviour::LayerResourcesRegistry__UnregisterOpener(const VariantArg* loader) {
    loaders().remove(loader, "openerDescriptor");
}

void* behaviour::LayerResourcesRegistry__getsa_RegisteredDescriptors() { return loaders().array(); }
