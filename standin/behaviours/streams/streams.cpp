// What the stand-in's stream containers do beyond keeping their properties: a container holds a managed
// stream (its own reference to it; a Python file object given as the stream is kept through the managed
// stream that drives it, and `Stream` gives that very object back), reads, writes, seeks and saves through
// to it, and checks offsets and counts against the buffer it is given. A created, non-temporary file
// stream container writes its bytes to its file when disposed. (Split containers: split_streams.cpp; file
// stream containers and sources: stream_sources.cpp.)
#include "streams/containers.h"

#include <standin/generated.h>
#include <behaviour/root.h>
#include <behaviour/sources.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "streams/files.h"
#include "interop.h"
#include "si_streams.h"
#include "streams/stream_containers.h"

using namespace standin;
using namespace standin::stream_containers;
using standin::py::Value;
using standin::streams::Stream;

namespace {

constexpr int32_t kReadWriteBytesCount = 65536;

// A buffer argument, checked as the managed Stream members check theirs.
bool buffer_checked(const PyBytesArg* buffer, int32_t offset, int32_t count) {
    if (buffer == nullptr || buffer->length < 0) {
        null_argument("buffer");
        return false;
    }
    if (offset < 0) {
        out_of_range("offset");
        return false;
    }
    if (count < 0) {
        out_of_range("count");
        return false;
    }
    if (buffer->length - offset < count) {
        raise("System.ArgumentException",
              "Offset and length were out of bounds for the array or count is greater than the number of elements "
              "from index to the end of the source collection.");
        return false;
    }
    return true;
}

void copy_to(Stream* from, Stream* to, int32_t buffer_size, int64_t length) {
    if (buffer_size <= 0) {
        out_of_range("bufferSize", "Positive number required.");
        return;
    }
    if (length < -1) {
        out_of_range("length");
        return;
    }
    std::vector<uint8_t> bytes;
    if (!contents_of(from, 0, length, bytes)) return;
    for (size_t k = 0; k < bytes.size(); k += static_cast<size_t>(buffer_size)) {
        size_t n = std::min(bytes.size() - k, static_cast<size_t>(buffer_size));
        to->write(bytes.data() + k, static_cast<int32_t>(n));
        if (py::py_error_pending()) return;
    }
}

void save_to_file(void* self, const PyStringArg* path, int32_t buffer_size, int64_t length) {
    Stream* from = stream_of_container(self);
    if (from == nullptr) return;
    if (path == nullptr || path->length < 0) {
        null_argument("filePath");
        return;
    }
    if (buffer_size <= 0) {
        out_of_range("bufferSize", "Positive number required.");
        return;
    }
    std::vector<uint8_t> bytes;
    if (!contents_of(from, 0, length, bytes)) return;
    files::write_file(to_utf8(py::text_of(*path)), bytes.data(), bytes.size());
}

void* bytes_object(const std::vector<uint8_t>& bytes) {
    if (bytes.size() > size_t(INT32_MAX)) {  // a managed byte array holds no more
        raise("System.IO.IOException", "Stream was too long.");
        return nullptr;
    }
    return callbacks().bytes_builder(reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()));
}

}  // namespace

namespace standin::stream_containers {

void null_argument(const char* name) {
    raise("System.ArgumentNullException", (std::string("Value cannot be null. (Parameter '") + name + "')").c_str());
}

void out_of_range(const char* name, const char* text) {
    raise("System.ArgumentOutOfRangeException", (std::string(text) + " (Parameter '" + name + "')").c_str());
}

// The managed stream of a stream argument: the stream behind a handle, or a new managed stream over the
// Python file object (which then holds its own reference to it). Null with a managed exception.
Stream* stream_argument(const VariantArg* arg, const char* name) {
    if (arg == nullptr || arg->ptr == nullptr) {
        null_argument(name);
        return nullptr;
    }
    if (arg->kind == VARIANT_HANDLE_PY_DRIVEN) return streams::new_python_stream(arg->ptr);
    return streams::stream_of(arg->ptr);
}

// The container behind a handle; null with a managed exception (invalid handle, another object, or a
// disposed container).
Container* container_of(void* handle) {
    Object* obj = object_of(handle);
    if (obj == nullptr) return nullptr;
    auto* c = dynamic_cast<Container*>(obj);
    if (c == nullptr) {
        raise("System.InvalidCastException", "The object is not a stream container.");
        return nullptr;
    }
    if (c->disposed()) {
        raise("System.ObjectDisposedException", "Cannot access a disposed object. (Object name: 'StreamContainer')");
        return nullptr;
    }
    return c;
}

Stream* stream_of_container(void* handle) {
    Container* c = container_of(handle);
    return c != nullptr ? c->stream() : nullptr;
}

void* new_container(const char* type, Stream* stream, bool dispose_stream) {
    if (stream == nullptr) return nullptr;
    Ref<Stream> keep(stream);  // released here when the container cannot be made
    const Type* t = gen::runtime_type(type);
    return t != nullptr ? new_handle(new Container(t, stream, dispose_stream)) : nullptr;
}

// Every byte of a stream from its start, its position kept; false with a managed exception or a Python
// error pending.
bool contents_of(Stream* s, int64_t from, int64_t count, std::vector<uint8_t>& out) {
    int64_t kept = s->position();
    if (py::py_error_pending()) return false;
    s->seek(from, 0);
    if (py::py_error_pending()) return false;
    out.clear();
    uint8_t chunk[4096];
    while (count < 0 || static_cast<int64_t>(out.size()) < count) {
        int64_t want = sizeof chunk;
        if (count >= 0) want = std::min<int64_t>(want, count - static_cast<int64_t>(out.size()));
        int32_t n = s->read(chunk, static_cast<int32_t>(want));
        if (py::py_error_pending()) return false;
        if (n <= 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    s->seek(kept, 0);
    return !py::py_error_pending();
}

void save_to_stream(void* self, const VariantArg* destination, int32_t buffer_size, int64_t length) {
    Stream* from = stream_of_container(self);
    if (from == nullptr) return;
    Stream* to = stream_argument(destination, "destinationStream");
    if (to == nullptr) return;
    Ref<Stream> keep(to);
    copy_to(from, to, buffer_size, length);
}

void fill_stream(void* self, PyCollectionArg* out) {
    *out = PyCollectionArg{COLLECTION_REFERENCE, {nullptr, 0}};
    Stream* s = stream_of_container(self);
    if (s == nullptr) return;
    if (void* file = s->python_file()) {
        out->kind = COLLECTION_PY_OBJECT;  // borrowed: the managed stream holds its reference
        out->out.handle = file;
        return;
    }
    out->out.handle = new_handle(s);
    out->out.type_key = s->type()->key;
}

void Container::write_file_if_created() {
    if (type()->full_name != runtime_name::FileStreamContainer) return;
    auto created = props.find("IsCreated");
    auto temporal = props.find("IsTemporal");
    auto path = props.find("FilePath");
    if (created == props.end() || created->second.i == 0 || path == props.end()) return;
    if (temporal != props.end() && temporal->second.i != 0) return;
    std::vector<uint8_t> bytes;
    if (!contents_of(stream_.get(), 0, -1, bytes)) return;
    files::write_file(to_utf8(path->second.text), bytes.data(), bytes.size());
}

}  // namespace standin::stream_containers

// ---- StreamContainer, in binding order --------------------------------------------------------------

void* behaviour::StreamContainer__ctor(const VariantArg* stream) {
    return new_container(runtime_name::StreamContainer, stream_argument(stream, "stream"), false);
}

void* behaviour::StreamContainer__ctor(const VariantArg* stream, uint8_t dispose_stream) {
    return new_container(runtime_name::StreamContainer, stream_argument(stream, "stream"), dispose_stream != 0);
}

void behaviour::StreamContainer__Write(void* self, const PyBytesArg* bytes) {
    Stream* s = stream_of_container(self);
    if (s == nullptr) return;
    if (bytes == nullptr || bytes->length < 0) return null_argument("bytes");
    s->write(bytes->data, bytes->length);
}

void behaviour::StreamContainer__Write(void* self, const PyBytesArg* buffer, int32_t offset, int32_t count) {
    Stream* s = stream_of_container(self);
    if (s == nullptr || !buffer_checked(buffer, offset, count)) return;
    s->write(static_cast<const uint8_t*>(buffer->data) + offset, count);
}

int32_t behaviour::StreamContainer__Read(void* self, const PyBytesArg* bytes) {
    Stream* s = stream_of_container(self);
    if (s == nullptr) return 0;
    if (bytes == nullptr || bytes->length < 0) {
        null_argument("bytes");
        return 0;
    }
    return s->read(bytes->data, bytes->length);
}

int32_t behaviour::StreamContainer__Read(void* self, const PyBytesArg* buffer, int32_t offset, int32_t count) {
    Stream* s = stream_of_container(self);
    if (s == nullptr || !buffer_checked(buffer, offset, count)) return 0;
    return s->read(static_cast<uint8_t*>(buffer->data) + offset, count);
}

void* behaviour::StreamContainer__ToBytes(void* self) {
    Stream* s = stream_of_container(self);
    std::vector<uint8_t> bytes;
    if (s == nullptr || !contents_of(s, 0, -1, bytes)) return nullptr;
    return bytes_object(bytes);
}

void* behaviour::StreamContainer__ToBytes(void* self, int64_t position, int64_t bytes_count) {
    Stream* s = stream_of_container(self);
    if (s == nullptr) return nullptr;
    if (position < 0) {
        out_of_range("position");
        return nullptr;
    }
    if (bytes_count < 0) {
        out_of_range("bytesCount");
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    if (!contents_of(s, position, bytes_count, bytes)) return nullptr;
    return bytes_object(bytes);
}

void behaviour::StreamContainer__Save(void* self, const VariantArg* destination) {
    save_to_stream(self, destination, kReadWriteBytesCount, -1);
}

void behaviour::StreamContainer__Save(void* self, const VariantArg* destination, int32_t buffer_size) {
    save_to_stream(self, destination, buffer_size, -1);
}

void behaviour::StreamContainer__Save(void* self, const VariantArg* destination, int32_t buffer_size, int64_t length) {
    save_to_stream(self, destination, buffer_size, length);
}

void behaviour::StreamContainer__Save(void* self, const PyStringArg* path) {
    save_to_file(self, path, kReadWriteBytesCount, -1);
}

void behaviour::StreamContainer__Save(void* self, const PyStringArg* path, int32_t buffer_size) {
    save_to_file(self, path, buffer_size, -1);
}

void behaviour::StreamContainer__Save(void* self, const PyStringArg* path, int32_t buffer_size, int64_t length) {
    save_to_file(self, path, buffer_size, length);
}

void behaviour::StreamContainer__WriteTo(void* self, void* target) {
    Stream* from = stream_of_container(self);
    if (from == nullptr) return;
    if (target == nullptr) return null_argument("streamContainer");
    Stream* to = stream_of_container(target);
    if (to != nullptr) copy_to(from, to, kReadWriteBytesCount, -1);
}

void behaviour::StreamContainer__WriteTo(void* self, void* target, int64_t length) {
    Stream* from = stream_of_container(self);
    if (from == nullptr) return;
    if (target == nullptr) return null_argument("streamContainer");
    Stream* to = stream_of_container(target);
    if (to != nullptr) copy_to(from, to, kReadWriteBytesCount, length);
}

void behaviour::StreamContainer__Flush(void* self) {
    if (Stream* s = stream_of_container(self)) s->flush();
}

void behaviour::StreamContainer__WriteByte(void* self, uint8_t value) {
    if (Stream* s = stream_of_container(self)) s->write(&value, 1);
}

int32_t behaviour::StreamContainer__ReadByte(void* self) {
    Stream* s = stream_of_container(self);
    if (s == nullptr) return 0;
    uint8_t value = 0;
    int32_t n = s->read(&value, 1);
    return n == 1 ? value : -1;
}

int64_t behaviour::StreamContainer__Seek(void* self, int64_t offset, int32_t origin) {
    Stream* s = stream_of_container(self);
    return s != nullptr ? s->seek(offset, origin) : 0;
}

void behaviour::StreamContainer__SeekBegin(void* self) {
    if (Stream* s = stream_of_container(self)) s->seek(0, 0);
}

void* behaviour::StreamContainer__get_SyncRoot(void* self) {
    Container* c = container_of(self);
    return c != nullptr ? py::write_value(Value::of_object(c)) : nullptr;
}

int64_t behaviour::StreamContainer__get_Position(void* self) {
    Stream* s = stream_of_container(self);
    return s != nullptr ? s->position() : 0;
}

void behaviour::StreamContainer__set_Position(void* self, int64_t value) {
    Stream* s = stream_of_container(self);
    if (s == nullptr) return;
    if (value < 0) return out_of_range("value");
    s->seek(value, 0);
}

void behaviour::StreamContainer__get_Stream(void* self, PyCollectionArg* out) { fill_stream(self, out); }

uint8_t behaviour::StreamContainer__get_IsStreamDisposedOnClose(void* self) {
    Container* c = container_of(self);
    return c != nullptr && c->dispose_stream;
}

int64_t behaviour::StreamContainer__get_Length(void* self) {
    Stream* s = stream_of_container(self);
    return s != nullptr ? s->length() : 0;
}

void behaviour::StreamContainer__set_Length(void* self, int64_t value) {
    if (Stream* s = stream_of_container(self)) s->set_length(false, value);
}

uint8_t behaviour::StreamContainer__get_CanRead(void* self) {
    Stream* s = stream_of_container(self);
    return s != nullptr && s->can_read();
}

uint8_t behaviour::StreamContainer__get_CanSeek(void* self) {
    Stream* s = stream_of_container(self);
    return s != nullptr && s->can_seek();
}

uint8_t behaviour::StreamContainer__get_CanWrite(void* self) {
    Stream* s = stream_of_container(self);
    return s != nullptr && s->can_write();
}

int32_t behaviour::StreamContainer__getsa_ReadWriteBytesCount() { return kReadWriteBytesCount; }

// ---- for the other behaviours --------------------------------------------------------------------------

namespace standin::containers {

bool head_of_container(void* handle, size_t count, std::vector<uint8_t>& out) {
    Stream* s = stream_of_container(handle);
    return s != nullptr && contents_of(s, 0, static_cast<int64_t>(count), out);
}

bool write_to_container(void* handle, const uint8_t* data, size_t count) {
    Stream* s = stream_of_container(handle);
    return s != nullptr && streams::write_all(*s, data, count);
}

bool contents_of_container(void* handle, std::vector<uint8_t>& out) {
    Stream* s = stream_of_container(handle);
    return s != nullptr && contents_of(s, 0, -1, out);
}

Object* stream_of_container_handle(void* handle) { return stream_of_container(handle); }

namespace {
bool bytes_at(Stream* s, size_t count, bool advance, std::vector<uint8_t>& out) {
    int64_t at = s->position();
    if (py::py_error_pending()) return false;
    if (!contents_of(s, at, static_cast<int64_t>(count), out)) return false;
    return !advance || streams::seek_past(*s, at, out.size());
}
}  // namespace

bool bytes_at_position(void* handle, size_t count, bool advance, std::vector<uint8_t>& out) {
    Stream* s = stream_of_container(handle);
    return s != nullptr && bytes_at(s, count, advance, out);
}

bool stream_bytes_at_position(const VariantArg* stream, size_t count, bool advance, std::vector<uint8_t>& out) {
    Stream* s = stream_argument(stream, "stream");
    if (s == nullptr) return false;
    Ref<Stream> keep(s);
    return bytes_at(s, count, advance, out);
}

bool write_at(Object* stream, int64_t position, const uint8_t* data, int32_t count) {
    auto* s = dynamic_cast<Stream*>(stream);
    if (s == nullptr) {
        raise("System.InvalidCastException", "The object is not a stream.");
        return false;
    }
    s->seek(position, 0);
    if (!py::py_error_pending()) s->write(data, count);
    return !py::py_error_pending();
}

void* new_memory_container(std::vector<uint8_t> bytes) {
    return new_container(runtime_name::StreamContainer, streams::new_memory_stream(std::move(bytes)), true);
}

bool head_of_stream(const VariantArg* stream, size_t count, std::vector<uint8_t>& out) {
    Stream* s = stream_argument(stream, "stream");
    if (s == nullptr) return false;
    Ref<Stream> keep(s);
    // From the stream's current position, which is kept.
    int64_t at = s->position();
    if (py::py_error_pending()) return false;
    return contents_of(s, at, static_cast<int64_t>(count), out);
}

}  // namespace standin::containers

void register_stream_behaviours() {
    register_type("Brimle.PSD", kSplitStream, Kind::Class, "System.IO.Stream");
    control::set_type_factory(runtime_name::StreamContainer, [](const Type* t) -> Object* {
        return new Container(t, streams::new_memory_stream({}), false);
    });
}
