// What the stand-in's image creator, exporter and loader registries and their descriptors do: each
// registry starts with one descriptor object (of the descriptor interface's own runtime type) for PSD,
// finds the first that supports its arguments, makes creators, exporters and loaders, registers and
// unregisters descriptors, and answers its formats and a fresh managed array of its descriptors. A
// loader descriptor tells a PSD (or PNG) stream by its first four bytes; the formats a registry reports
// are those of its descriptors together.
#include <standin/collections.h>
#include <standin/generated.h>
#include <standin/python_side.h>

#include <cstring>
#include <string>
#include <vector>

#include "containers.h"
#include "interop.h"

using namespace standin;
using standin::py::Value;

namespace {

const char kCreatorDescriptor[] = "Brimle.PSD.IImageCreatorDescriptor";
const char kExporterDescriptor[] = "Brimle.PSD.IImageExporterDescriptor";
const char kLoaderDescriptor[] = "Brimle.PSD.IImageLoaderDescriptor";
const char kCreator[] = "Brimle.PSD.IImageCreator";
const char kExporter[] = "Brimle.PSD.IImageExporter";
const char kLoader[] = "Brimle.PSD.IImageLoader";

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
        const char* type = descriptor_type == kCreatorDescriptor    ? "Brimle.Kovrin.Generic.Array_D055BA40"
                           : descriptor_type == kExporterDescriptor ? "Brimle.Kovrin.Generic.Array_2F54E981"
                                                                    : "Brimle.Kovrin.Generic.Array_5D783EE3";
        return coll::new_items(type, true, items);
    }
};

Registry& creators() {
    static Registry r{kCreatorDescriptor, {new_object(kCreatorDescriptor, "PsdImageCreatorDescriptor", kPsd)}};
    return r;
}

Registry& exporters() {
    static Registry r{kExporterDescriptor, {new_object(kExporterDescriptor, "PsdImageExporterDescriptor", kPsd)}};
    return r;
}

Registry& loaders() {
    static Registry r{kLoaderDescriptor, {new_object(kLoaderDescriptor, "PsdImageLoaderDescriptor", kPsd)}};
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

void ImageCreatorsRegistry__call_000_Register(const VariantArg* d) { creators().add(d, "imageCreatorDescriptor"); }

void ImageCreatorsRegistry__call_000_GetFirstSupportedDescriptor(void* options, PyObjectOutArg* out) {
    made(out, Value());
    if (options == nullptr) return null_argument("imageOptions");
    if (!creators().items.empty()) made(out, creators().items.front());
}

void ImageCreatorsRegistry__call_000_CreateFirstSupportedCreator(void* options, PyObjectOutArg* out) {
    made(out, Value());
    if (options == nullptr) return null_argument("imageOptions");
    if (!creators().items.empty()) made(out, new_object(kCreator));
}

void ImageCreatorsRegistry__call_000_RegisterCreator(const VariantArg* d) { creators().add(d, "creatorDescriptor"); }
void ImageCreatorsRegistry__call_000_UnregisterCreator(const VariantArg* d) { creators().remove(d, "creatorDescriptor"); }
uint64_t ImageCreatorsRegistry__getsa_RegisteredFormats() { return creators().formats(); }
void* ImageCreatorsRegistry__getsa_RegisteredDescriptors() { return creators().array(); }

// ---- ImageExportersRegistry --------------------------------------------------------------------------------

void ImageExportersRegistry__call_000_Register(const VariantArg* d) { exporters().add(d, "imageExporterDescriptor"); }
void ImageExportersRegistry__call_000_RegisterExporter(const VariantArg* d) { exporters().add(d, "exporterDescriptor"); }
void ImageExportersRegistry__call_000_UnregisterExporter(const VariantArg* d) {
    exporters().remove(d, "exporterDescriptor");
}
uint64_t ImageExportersRegistry__getsa_RegisteredFormats() { return exporters().formats(); }
void* ImageExportersRegistry__getsa_RegisteredExporterDescriptors() { return exporters().array(); }

// ---- ImageLoadersRegistry ----------------------------------------------------------------------------------

void ImageLoadersRegistry__call_000_Register(const VariantArg* d) { loaders().add(d, "imageLoaderDescriptor"); }

void ImageLoadersRegistry__call_000_GetFirstSupportedDescriptorByTypeName(const PyStringArg* name, PyObjectOutArg* out) {
    made(out, Value());
    if (name == nullptr || name->length < 0) return;  // a null name names no descriptor
    std::string wanted = to_utf8(py::text_of(*name));
    for (const Value& d : loaders().items)
        if (type_name_of(d) == wanted) return made(out, d);
}

void ImageLoadersRegistry__call_000_GetFirstSupportedDescriptorByFileFormat(uint64_t format, PyObjectOutArg* out) {
    made(out, Value());
    for (const Value& d : loaders().items)
        if (format_of(d) == format) return made(out, d);
}

void ImageLoadersRegistry__call_000_GetFirstSupportedDescriptor(const VariantArg* stream, void*, PyObjectOutArg* out) {
    made(out, loader_for_stream(stream));
}

void ImageLoadersRegistry__call_000_CreateFirstSupportedLoader(const VariantArg* stream, void*, PyObjectOutArg* out) {
    Value d = loader_for_stream(stream);
    made(out, d.tag == Value::Tag::Object ? new_object(kLoader) : Value());
}

void ImageLoadersRegistry__call_000_RegisterLoader(const VariantArg* d) { loaders().add(d, "loaderDescriptor"); }
void ImageLoadersRegistry__call_000_UnregisterLoader(const VariantArg* d) { loaders().remove(d, "loaderDescriptor"); }
uint64_t ImageLoadersRegistry__getsa_RegisteredFormats() { return loaders().formats(); }
void* ImageLoadersRegistry__getsa_RegisteredDescriptors() { return loaders().array(); }

// ---- descriptors -------------------------------------------------------------------------------------------

uint8_t IImageCreatorDescriptor__call_000_CanCreate(void* self, void* options) {
    (void)object_of(self);
    return options != nullptr;
}

void IImageCreatorDescriptor__call_000_CreateInstance(void* self, PyObjectOutArg* out) {
    made(out, object_of(self) != nullptr ? new_object(kCreator) : Value());
}

void IImageExporterDescriptor__call_000_CreateInstance(void* self, PyObjectOutArg* out) {
    made(out, object_of(self) != nullptr ? new_object(kExporter) : Value());
}

uint8_t IImageLoaderDescriptor__call_000_CanLoad(void* self, void* container, void*) {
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

void IImageLoaderDescriptor__call_000_CreateInstance(void* self, PyObjectOutArg* out) {
    made(out, object_of(self) != nullptr ? new_object(kLoader) : Value());
}

void register_registry_behaviours() {
    for (const char* t : {kCreatorDescriptor, kExporterDescriptor, kLoaderDescriptor})
        register_type("Brimle.PSD", (std::string(t) + "[]").c_str(), Kind::Class, "System.Array");
}
