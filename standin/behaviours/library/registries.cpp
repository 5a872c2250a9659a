// What the stand-in's image creator, exporter and loader registries and their descriptors do: each
// registry starts with one descriptor object (of the descriptor interface's own runtime type) for PSD,
// finds the first that supports its arguments, makes creators, exporters and loaders, registers and
// unregisters descriptors, and answers its formats and a fresh managed array of its descriptors. A
// loader descriptor tells a PSD (or PNG) stream by its first four bytes; the formats a registry reports
// are those of its descriptors together.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <standin/python_side.h>

#include <cstring>
#include <string>
#include <vector>

#include "streams/containers.h"
#include "interop.h"

using namespace standin;
using standin::py::Value;

namespace {

constexpr uint64_t kPng = 16, kPsd = 64;

void null_argument(const char* name) {
    raise("System.ArgumentNullException", (std::string("Value cannot be null. (Parameter '") + name + "')").c_str());
}

// The first four bytes of a file of the format.
bool magic_matches(uint64_t format, const std::vector<uint8_t>& head) {
    static const uint8_t psd[4] = {'8', 'B', 'P', 'S'};
    static const uint8_t png[4] = {0x89, 'P', 'N', 'G'};
    const uint8_t* magic = format == kPsd ? psd : format == kPng ? png : nullptr;
    return magic != nullptr && head.size() >= 4 && std::memcmp(head.data(), magic, 4) == 0;
}

Value new_object(const char* type, const char* type_name = nullptr, uint64_t format = 0) {
    const Type* t = gen::runtime_type(type);
    if (t == nullptr) return Value();
    auto* obj = new gen::Instance(t);
    if (type_name != nullptr) {
        Value name;
        name.tag = Value::Tag::String;
        name.text = to_u16(type_name);
        obj->props["TypeName"] = name;
    }
    if (format != 0) obj->props["SupportedFormat"] = gen::of_uint(format);
    return Value::of_object(obj);
}

uint64_t format_of(const Value& descriptor) {
    auto* inst = dynamic_cast<gen::Instance*>(descriptor.obj);
    if (inst == nullptr) return 0;
    auto it = inst->props.find("SupportedFormat");
    return it != inst->props.end() ? static_cast<uint64_t>(gen::int_of(it->second)) : 0;
}

std::string type_name_of(const Value& descriptor) {
    auto* inst = dynamic_cast<gen::Instance*>(descriptor.obj);
    if (inst == nullptr) return "";
    auto it = inst->props.find("TypeName");
    return it != inst->props.end() ? to_utf8(it->second.text) : "";
}

// One registry: its descriptors in registration order.
struct Registry {
    const char* descriptor_type;
    std::vector<Value> items;

    // The descriptor of a descriptor argument: a managed object assignable to the descriptor interface.
    bool argument(const VariantArg* arg, const char* name, Value& out) {
        if (arg == nullptr || arg->ptr == nullptr) {
            null_argument(name);
            return false;
        }
        Object* obj = object_of(arg->ptr);
        if (obj == nullptr) return false;
        if (!obj->type()->is_assignable_to(gen::runtime_type(descriptor_type))) {
            raise("System.ArgumentException", "The object is no descriptor of this registry.");
            return false;
        }
        out = Value::of_object(obj);
        return true;
    }
    void add(const VariantArg* arg, const char* name) {
        Value d;
        if (!argument(arg, name, d)) return;
        for (const Value& v : items)
            if (v.obj == d.obj) return;  // registered once
        items.push_back(d);
    }
    void remove(const VariantArg* arg, const char* name) {
        Value d;
        if (!argument(arg, name, d)) return;
        for (auto it = items.begin(); it != items.end(); ++it)
            if (it->obj == d.obj) {
                items.erase(it);
                return;
            }
    }
    uint64_t formats() const {
        uint64_t all = 0;
        for (const Value& v : items) all |= format_of(v);
        return all;
    }
    // The descriptors as a managed generic array of the descriptor interface.
    void* array() const {
        const char* type =
            descriptor_type == runtime_name::IImageCreatorDescriptor    ? runtime_name::IImageCreatorDescriptor_array
            : descriptor_type == runtime_name::IImageExporterDescriptor ? runtime_name::IImageExporterDescriptor_array
                                                                        : runtime_name::IImageLoaderDescriptor_array;
        return coll::new_items(type, true, items);
    }
};

Registry& creators() {
    static Registry r{runtime_name::IImageCreatorDescriptor,
                      {new_object(runtime_name::IImageCreatorDescriptor, "PsdImageCreatorDescriptor", kPsd)}};
    return r;
}

Registry& exporters() {
    static Registry r{runtime_name::IImageExporterDescriptor,
                      {new_object(runtime_name::IImageExporterDescriptor, "PsdImageExporterDescriptor", kPsd)}};
    return r;
}

Registry& loaders() {
    static Registry r{runtime_name::IImageLoaderDescriptor,
                      {new_object(runtime_name::IImageLoaderDescriptor, "PsdImageLoaderDescriptor", kPsd)}};
    return r;
}

// A new object of `type` in the record, or a null record.
void made(PyObjectOutArg* out, const Value& v) { gen::fill_record(out, v); }

// The loader descriptor for the first bytes of a stream; Null when none (or on a failure).
Value loader_for_stream(const VariantArg* stream) {
    std::vector<uint8_t> head;
    if (!containers::head_of_stream(stream, 4, head)) return Value();
    for (const Value& d : loaders().items)
        if (magic_matches(format_of(d), head)) return d;
    return Value();
}

}  // namespace

// ---- ImageCreatorsRegistry ---------------------------------------------------------------------------------

void behaviour::ImageCreatorsRegistry__Register(const VariantArg* d) { creators().add(d, "imageCreatorDescriptor"); }

void behaviour::ImageCreatorsRegistry__GetFirstSupportedDescriptor(void* options, PyObjectOutArg* out) {
    made(out, Value());
    if (options == nullptr) return null_argument("imageOptions");
    if (!creators().items.empty()) made(out, creators().items.front());
}

void behaviour::ImageCreatorsRegistry__CreateFirstSupportedCreator(void* options, PyObjectOutArg* out) {
    made(out, Value());
    if (options == nullptr) return null_argument("imageOptions");
    if (!creators().items.empty()) made(out, new_object(runtime_name::IImageCreator));
}

void behaviour::ImageCreatorsRegistry__RegisterCreator(const VariantArg* d) { creators().add(d, "creatorDescriptor"); }
void behaviour::ImageCreatorsRegistry__UnregisterCreator(const VariantArg* d) {
    creators().remove(d, "creatorDescriptor");
}
uint64_t behaviour::ImageCreatorsRegistry__getsa_RegisteredFormats() { return creators().formats(); }
void* behaviour::ImageCreatorsRegistry__getsa_RegisteredDescriptors() { return creators().array(); }

// ---- ImageExportersRegistry --------------------------------------------------------------------------------

void behaviour::ImageExportersRegistry__Register(const VariantArg* d) { exporters().add(d, "imageExporterDescriptor"); }
void behaviour::ImageExportersRegistry__RegisterExporter(const VariantArg* d) {
    exporters().add(d, "exporterDescriptor");
}
void behaviour::ImageExportersRegistry__UnregisterExporter(const VariantArg* d) {
    exporters().remove(d, "exporterDescriptor");
}
uint64_t behaviour::ImageExportersRegistry__getsa_RegisteredFormats() { return exporters().formats(); }
void* behaviour::ImageExportersRegistry__getsa_RegisteredExporterDescriptors() { return exporters().array(); }

// ---- ImageLoadersRegistry ----------------------------------------------------------------------------------

void behaviour::ImageLoadersRegistry__Register(const VariantArg* d) { loaders().add(d, "imageLoaderDescriptor"); }

void behaviour::ImageLoadersRegistry__GetFirstSupportedDescriptorByTypeName(const PyStringArg* name,
                                                                            PyObjectOutArg* out) {
    made(out, Value());
    if (name == nullptr || name->length < 0) return;  // a null name names no descriptor
    std::string wanted = to_utf8(py::text_of(*name));
    for (const Value& d : loaders().items)
        if (type_name_of(d) == wanted) return made(out, d);
}

void behaviour::ImageLoadersRegistry__GetFirstSupportedDescriptorByFileFormat(uint64_t format, PyObjectOutArg* out) {
    made(out, Value());
    for (const Value& d : loaders().items)
        if (format_of(d) == format) return made(out, d);
}

void behaviour::ImageLoadersRegistry__GetFirstSupportedDescriptor(const VariantArg* stream, void*,
                                                                  PyObjectOutArg* out) {
    made(out, loader_for_stream(stream));
}

void behaviour::ImageLoadersRegistry__CreateFirstSupportedLoader(const VariantArg* stream, void*, PyObjectOutArg* out) {
    Value d = loader_for_stream(stream);
    made(out, d.tag == Value::Tag::Object ? new_object(runtime_name::IImageLoader) : Value());
}

void behaviour::ImageLoadersRegistry__RegisterLoader(const VariantArg* d) { loaders().add(d, "loaderDescriptor"); }
void behaviour::ImageLoadersRegistry__UnregisterLoader(const VariantArg* d) { loaders().remove(d, "loaderDescriptor"); }
uint64_t behaviour::ImageLoadersRegistry__getsa_RegisteredFormats() { return loaders().formats(); }
void* behaviour::ImageLoadersRegistry__getsa_RegisteredDescriptors() { return loaders().array(); }

// ---- descriptors -------------------------------------------------------------------------------------------

uint8_t behaviour::IImageCreatorDescriptor__CanCreate(void* self, void* options) {
    (void)object_of(self);
    return options != nullptr;
}

void behaviour::IImageCreatorDescriptor__CreateInstance(void* self, PyObjectOutArg* out) {
    made(out, object_of(self) != nullptr ? new_object(runtime_name::IImageCreator) : Value());
}

void behaviour::IImageExporterDescriptor__CreateInstance(void* self, PyObjectOutArg* out) {
    made(out, object_of(self) != nullptr ? new_object(runtime_name::IImageExporter) : Value());
}

uint8_t behaviour::IImageLoaderDescriptor__CanLoad(void* self, void* container, void*) {
    Object* obj = object_of(self);
    if (obj == nullptr) return 0;
    if (container == nullptr) {
        null_argument("streamContainer");
        return 0;
    }
    std::vector<uint8_t> head;
    if (!containers::head_of_container(container, 4, head)) return 0;
    return magic_matches(format_of(Value::of_object(obj)), head);
}

void behaviour::IImageLoaderDescriptor__CreateInstance(void* self, PyObjectOutArg* out) {
    made(out, object_of(self) != nullptr ? new_object(runtime_name::IImageLoader) : Value());
}

void register_registry_behaviours() {
    for (const char* t : {runtime_name::IImageCreatorDescriptor, runtime_name::IImageExporterDescriptor,
                          runtime_name::IImageLoaderDescriptor})
        register_type("Brimle.PSD", (std::string(t) + "[]").c_str(), Kind::Class, "System.Array");
}
