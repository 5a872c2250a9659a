// The stand-in's file stream containers and sources: a file stream container keeps its file's bytes in
// memory (a created one starts empty); a source gives the container of its stream or file.
#include <standin/generated.h>
#include <behaviour/root.h>
#include <behaviour/sources.h>
#include <standin/python_side.h>

#include <algorithm>
#include <string>

#include "streams/files.h"
#include "interop.h"
#include "si_streams.h"
#include "streams/stream_containers.h"

using namespace standin;
using namespace standin::stream_containers;
using standin::py::Value;
using standin::streams::Stream;

// ---- FileStreamContainer ---------------------------------------------------------------------------------

namespace {

void* new_file_container(const PyStringArg* path, bool temporal, bool created, Stream* stream) {
    void* handle = new_container(runtime_name::FileStreamContainer, stream, true);
    if (handle == nullptr) return nullptr;
    Container* c = container_of(handle);
    c->props["FilePath"] = gen::of_string(path);
    c->props["IsTemporal"] = gen::of_int(temporal ? 1 : 0);
    c->props["IsCreated"] = gen::of_int(created ? 1 : 0);
    return handle;
}

// The bytes of a file; false with a managed exception (FileNotFoundException when it is not there).
bool read_file(const PyStringArg* path, std::vector<uint8_t>& out) {
    return files::read_file(to_utf8(py::text_of(*path)), out);
}

void* open_file_container(const PyStringArg* path) {
    if (path == nullptr || path->length < 0) {
        null_argument("fileLocation");
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes)) return nullptr;
    return new_file_container(path, false, false, streams::new_memory_stream(std::move(bytes)));
}

void* create_file_container(const PyStringArg* path, bool temporal) {
    if (path == nullptr || path->length < 0) {
        null_argument("fileLocation");
        return nullptr;
    }
    if (!files::legal_path(to_utf8(py::text_of(*path)))) return nullptr;  // refused now, not when it is written
    return new_file_container(path, temporal, true, streams::new_memory_stream({}));
}

}  // namespace

void* behaviour::FileStreamContainer__CreateFileStream(const PyStringArg* file_location, uint8_t is_temporal) {
    return create_file_container(file_location, is_temporal != 0);
}

void* behaviour::FileStreamContainer__OpenFileStream(const PyStringArg* file_location) {
    return open_file_container(file_location);
}

// ---- sources -------------------------------------------------------------------------------------------

namespace {

// A stream source keeps its stream: a managed one, or the managed stream over the Python file object.
class StreamSourceObject : public gen::Instance {
public:
    StreamSourceObject(const Type* type, Stream* stream, bool dispose) : gen::Instance(type), stream_(stream) {
        props["DisposeStream"] = gen::of_int(dispose ? 1 : 0);
    }
    Stream* stream() const { return stream_.get(); }

private:
    Ref<Stream> stream_;
};

void* new_file_source(const char* type, const PyStringArg* path, bool temporal) {
    if (path == nullptr || path->length < 0) {
        null_argument("filePath");
        return nullptr;
    }
    void* handle = gen::new_instance(type);
    if (handle == nullptr) return nullptr;
    *gen::property(handle, "FilePath") = gen::of_string(path);
    *gen::property(handle, "IsTemporal") = gen::of_int(temporal ? 1 : 0);
    return handle;
}

void* new_stream_source(const VariantArg* stream, bool dispose) {
    Stream* s = stream_argument(stream, "stream");
    if (s == nullptr) return nullptr;
    Ref<Stream> keep(s);
    const Type* t = gen::runtime_type(runtime_name::StreamSource);
    return t != nullptr ? new_handle(new StreamSourceObject(t, s, dispose)) : nullptr;
}

}  // namespace

void* stream_containers::new_bytes_source(std::vector<uint8_t> bytes) {
    Ref<Stream> stream(streams::new_memory_stream(std::move(bytes)));
    const Type* t = gen::runtime_type(runtime_name::StreamSource);
    return t != nullptr && stream ? new_handle(new StreamSourceObject(t, stream.get(), false)) : nullptr;
}

namespace {

// What any source's GetStreamContainer makes: by the source's runtime type.
void* source_stream_container(void* self) {
    Object* obj = object_of(self);
    if (obj == nullptr) return nullptr;
    if (auto* source = dynamic_cast<StreamSourceObject*>(obj))
        return new_container(runtime_name::StreamContainer, source->stream(), false);
    auto* inst = dynamic_cast<gen::Instance*>(obj);
    const std::string& type = obj->type()->full_name;
    if (inst == nullptr || (type != runtime_name::FileCreateSource && type != runtime_name::FileOpenSource)) {
        raise("System.NotSupportedException", "The source has no stream.");
        return nullptr;
    }
    Value& path = inst->props["FilePath"];
    std::u16string text = path.text;
    PyStringArg arg{static_cast<int32_t>(text.size()), 2, text.data()};
    bool temporal = inst->props["IsTemporal"].i != 0;
    if (type == runtime_name::FileOpenSource) return open_file_container(&arg);
    return create_file_container(&arg, temporal);
}

}  // namespace

void* behaviour::Source__GetStreamContainer(void* self) { return source_stream_container(self); }

void* behaviour::FileCreateSource__ctor(const PyStringArg* file_path) {
    return new_file_source(runtime_name::FileCreateSource, file_path, false);
}
void* behaviour::FileCreateSource__ctor(const PyStringArg* file_path, uint8_t is_temporal) {
    return new_file_source(runtime_name::FileCreateSource, file_path, is_temporal != 0);
}
void* behaviour::FileCreateSource__GetStreamContainer(void* self) { return source_stream_container(self); }

void* behaviour::FileOpenSource__ctor(const PyStringArg* file_path) {
    return new_file_source(runtime_name::FileOpenSource, file_path, false);
}
void* behaviour::FileOpenSource__GetStreamContainer(void* self) { return source_stream_container(self); }

void* behaviour::StreamSource__ctor(const VariantArg* stream) { return new_stream_source(stream, false); }
void* behaviour::StreamSource__ctor(const VariantArg* stream, uint8_t dispose_stream) {
    return new_stream_source(stream, dispose_stream != 0);
}
void* behaviour::StreamSource__GetStreamContainer(void* self) { return source_stream_container(self); }

void behaviour::StreamSource__get_Stream(void* self, PyCollectionArg* out) {
    *out = PyCollectionArg{COLLECTION_REFERENCE, {nullptr, 0}};
    Object* obj = object_of(self);
    auto* source = dynamic_cast<StreamSourceObject*>(obj);
    if (source == nullptr) {
        if (obj != nullptr) raise("System.InvalidCastException", "The object is not a stream source.");
        return;
    }
    if (void* file = source->stream()->python_file()) {
        out->kind = COLLECTION_PY_OBJECT;
        out->out.handle = file;
        return;
    }
    out->out.handle = new_handle(source->stream());
    out->out.type_key = source->stream()->type()->key;
}
