// What the stand-in's image creator, exporter and loader registries and their descriptors do: each
// registry starts with one descriptor object (of the descriptor interface's own runtime type) for PSD,
// finds the first that supports its arguments, makes creators, exporters and loaders, registers and
// unregisters descriptors, and answers its formats and a fresh managed array of its descriptors. A
// loader descriptor tells a PSD (or PNG) stream by its first four bytes; the formats a registry reports
// are those of its descriptors together.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/imageoptions.h>
#include <behaviour/root.h>
#include <standin/python_side.h>

#include <cstring>
#include <string>
#include <vector>

#include "images/rasters.h"
#include "library/descriptor_registry.h"
#include "streams/containers.h"
#include "interop.h"

using namespace standin;
using standin::py::Value;

namespace {

constexpr uint64_t kPng = 16, kPsd = 64;

using registries::null_argument;
using registries::Registry;

// The first four bytes of a file of the format.
bool magic_matches(uint64_t format, const std::vector<uint8_t>& head) {
    static const uint8_t psd[4] = {'8', 'B', 'P', 'S'};
    static const uint8_t png[4] = {0x89, 'P', 'N', 'G'};
    const uint8_t* magic = format == kPsd ? psd : format == kPng ? png : nullptr;
    return magic != nullptr && head.size() >= 4 && std::memcmp(head.data(), magic, 4) == 0;
}

Value new_object(const char* type, const char* type_name = nullptr, uint64_t format = 0) {
    Value made = registries::new_descriptor(type, type_name);
    if (format != 0 && made.obj != nullptr) static_cast<gen::Instance*>(made.obj)->props["SupportedFormat"] = gen::of_uint(format);
    return made;
}

uint64_t format_of(const Value& descriptor) {
    Value format = registries::descriptor_property(descriptor, "SupportedFormat");
    return format.tag != Value::Tag::Null ? static_cast<uint64_t>(gen::int_of(format)) : 0;
}

// The formats a registry's descriptors support together.
uint64_t formats(const Registry& r) {
    uint64_t all = 0;
    for (const Value& v : r.items) all |= format_of(v);
    return all;
}

Registry& creators() {
    static Registry r{runtime_name::IImageCreatorDescriptor, runtime_name::IImageCreatorDescriptor_array,
                      {new_object(runtime_name::IImageCreatorDescriptor, "PsdImageCreatorDescriptor", kPsd)}};
    return r;
}

Registry& exporters() {
    static Registry r{runtime_name::IImageExporterDescriptor, runtime_name::IImageExporterDescriptor_array,
                      {new_object(runtime_name::IImageExporterDescriptor, "PsdImageExporterDescriptor", kPsd)}};
    return r;
}

Registry& loaders() {
    static Registry r{runtime_name::IImageLoaderDescriptor, runtime_name::IImageLoaderDescriptor_array,
                      {new_object(runtime_name::IImageLoaderDescriptor, "PsdImageLoaderDescriptor", kPsd)}};
    return r;
}

// The arguments of an export: an image and options; false with ArgumentNullException naming the one missing.
bool export_arguments(void* image, void* options) {
    if (image == nullptr) return null_argument("image"), false;
    if (options == nullptr) return null_argument("optionsBase"), false;
    return object_of(image) != nullptr && object_of(options) != nullptr;
}

// Whether options of the object behind `options` are those of the format (the PSD descriptor's: PsdOptions).
bool exports(uint64_t format, void* options) {
    Object* obj = object_of(options);
    const Type* psd = gen::runtime_type(runtime_name::PsdOptions);
    return format == kPsd && obj != nullptr && psd != nullptr && obj->type()->is_assignable_to(psd);
}

// The first exporter descriptor that exports the image with the options; Null when none.
Value exporter_for(void* image, void* options) {
    if (!export_arguments(image, options)) return Value();
    for (const Value& d : exporters().items)
        if (exports(format_of(d), options)) return d;
    return Value();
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
uint64_t behaviour::ImageCreatorsRegistry__getsa_RegisteredFormats() { return formats(creators()); }
void* behaviour::ImageCreatorsRegistry__getsa_RegisteredDescriptors() { return creators().array(); }

// ---- ImageExportersRegistry --------------------------------------------------------------------------------

void behaviour::ImageExportersRegistry__Register(const VariantArg* d) { exporters().add(d, "imageExporterDescriptor"); }
void behaviour::ImageExportersRegistry__GetFirstSupportedDescriptor(void* image, void* options, PyObjectOutArg* out) {
    made(out, exporter_for(image, options));
}

void behaviour::ImageExportersRegistry__CreateFirstSupportedExporter(void* image, void* options, PyObjectOutArg* out) {
    Value d = exporter_for(image, options);
    made(out, d.tag == Value::Tag::Object ? new_object(runtime_name::IImageExporter, nullptr, format_of(d)) : Value());
}

void behaviour::ImageExportersRegistry__RegisterExporter(const VariantArg* d) {
    exporters().add(d, "exporterDescriptor");
}
void behaviour::ImageExportersRegistry__UnregisterExporter(const VariantArg* d) {
    exporters().remove(d, "exporterDescriptor");
}
uint64_t behaviour::ImageExportersRegistry__getsa_RegisteredFormats() { return formats(exporters()); }
void* behaviour::ImageExportersRegistry__getsa_RegisteredExporterDescriptors() { return exporters().array(); }

// ---- ImageLoadersRegistry ----------------------------------------------------------------------------------

void behaviour::ImageLoadersRegistry__Register(const VariantArg* d) { loaders().add(d, "imageLoaderDescriptor"); }

void behaviour::ImageLoadersRegistry__GetFirstSupportedDescriptorByTypeName(const PyStringArg* name,
                                                                            PyObjectOutArg* out) {
    made(out, loaders().by_type_name(name));  // a null name names no descriptor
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
uint64_t behaviour::ImageLoadersRegistry__getsa_RegisteredFormats() { return formats(loaders()); }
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
    Object* obj = object_of(self);
    made(out, obj != nullptr ? new_object(runtime_name::IImageExporter, nullptr, format_of(Value::of_object(obj)))
                             : Value());
}

uint8_t behaviour::IImageExporterDescriptor__CanExport(void* self, void* image, void* options) {
    Object* obj = object_of(self);
    if (obj == nullptr || !export_arguments(image, options)) return 0;
    return exports(format_of(Value::of_object(obj)), options);
}

// ---- creators, exporters and loaders -----------------------------------------------------------------------

// A new image of the options' format and size, as Image.create makes it (the container names no file to bind
// it to: a save with no destination writes where the options' source says).
void* behaviour::IImageCreator__Create(void* self, void*, void* options, int32_t width, int32_t height) {
    if (object_of(self) == nullptr) return nullptr;
    return behaviour::Image__Create(options, width, height);
}

namespace {
// An exporter exports the format it was made for (any, when it was made for none).
bool exporter_takes(void* self, void* image, void* options) {
    Object* obj = object_of(self);
    if (obj == nullptr || !export_arguments(image, options)) return false;
    uint64_t format = format_of(Value::of_object(obj));
    if (format == 0 || exports(format, options)) return true;
    raise("System.ArgumentException", "The exporter does not write the format of these options. (Parameter 'optionsBase')");
    return false;
}
}  // namespace

void behaviour::IImageExporter__Export(void* self, void* image, const VariantArg* stream, void* options) {
    if (exporter_takes(self, image, options)) behaviour::Image__Save(image, stream, options);
}

void behaviour::IImageExporter__Export(void* self, void* image, const VariantArg* stream, void* options,
                                       const VariantArg* bounds) {
    if (exporter_takes(self, image, options)) behaviour::Image__Save(image, stream, options, bounds);
}

// The image the container's bytes hold, as Image.load opens it with the options.
void* behaviour::IImageLoader__Load(void* self, void* container, void* options) {
    if (object_of(self) == nullptr) return nullptr;
    if (container == nullptr) return null_argument("streamContainer"), nullptr;
    std::vector<uint8_t> bytes;
    if (!containers::contents_of_container(container, bytes)) return nullptr;
    return rasters::open_image(files::Bytes(bytes.begin(), bytes.end()), options);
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
