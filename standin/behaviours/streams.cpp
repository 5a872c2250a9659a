// What the stand-in's stream containers and sources do beyond keeping their properties: a container holds
// a managed stream (its own reference to it; a Python file object given as the stream is kept through
// the managed stream that drives it, and `Stream` gives that very object back), reads, writes, seeks
// and saves through to it, and checks offsets and counts against the buffer it is given. A split
// container joins the streams of its parts; a file stream container keeps its bytes in memory and
// writes them to its file when a created, non-temporary one is disposed.
#include "containers.h"

#include <standin/generated.h>
#include <behaviour/root.h>
#include <behaviour/sources.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "files.h"
#include "interop.h"
#include "si_streams.h"

using namespace standin;
using standin::py::Value;
using standin::streams::Stream;

namespace {

const char kSplitStream[] = "Brimle.PSD.Standin.SplitStream";

constexpr int32_t kReadWriteBytesCount = 65536;

void null_argument(const char* name) {
    raise("System.ArgumentNullException", (std::string("Value cannot be null. (Parameter '") + name + "')").c_str());
}

void out_of_range(const char* name, const char* text = "Non-negative number required.") {
    raise("System.ArgumentOutOfRangeException", (std::string(text) + " (Parameter '" + name + "')").c_str());
}

// A reference to a managed object, released with the holder.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* obj) : obj_(obj) {
        if (obj_ != nullptr) obj_->add_ref();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (obj_ != nullptr) obj_->release();
    }
    T* get() const { return obj_; }
    T* operator->() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }

private:
    T* obj_ = nullptr;
};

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

// ---- the split stream: the streams of the parts one after the other ------------------------------------

class SplitStream : public Stream {
public:
    explicit SplitStream(const Type* type) : Stream(type) {}
    ~SplitStream() override {
        for (Part& p : parts_) p.stream->release();
    }
    // Inserts a part at index `at` (0 to the number of parts); false with a managed exception.
    bool insert(int32_t at, Stream* stream, bool dispose) {
        if (at < 0 || static_cast<size_t>(at) > parts_.size()) {
            out_of_range("position", "Index must be within the bounds of the List.");
            return false;
        }
        stream->add_ref();
        parts_.insert(parts_.begin() + at, Part{stream, dispose});
        return true;
    }

    int32_t can_read() override { return all(&Stream::can_read); }
    int32_t can_seek() override { return all(&Stream::can_seek); }
    int32_t can_write() override { return all(&Stream::can_write); }
    int64_t length() override {
        int64_t total = 0;
        for (Part& p : parts_) total += p.stream->length();
        return total;
    }
    int64_t position() override { return pos_; }
    void close() override {
        for (Part& p : parts_)
            if (p.dispose) p.stream->close();
    }
    void flush() override {
        for (Part& p : parts_) p.stream->flush();
    }
    int32_t read(void* data, int32_t count) override {
        int32_t done = 0;
        auto* out = static_cast<uint8_t*>(data);
        while (done < count) {
            int64_t offset = 0;
            Part* part = part_at(pos_, offset);
            if (part == nullptr) break;
            int64_t left = part->stream->length() - offset;
            part->stream->seek(offset, 0);
            int32_t n = part->stream->read(out + done, static_cast<int32_t>(std::min<int64_t>(left, count - done)));
            if (n <= 0) break;
            done += n;
            pos_ += n;
        }
        return done;
    }
    int64_t seek(int64_t offset, int32_t origin) override {
        int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : length();
        if (base + offset < 0) {
            raise("System.IO.IOException", "An attempt was made to move the position before the beginning of the stream.");
            return 0;
        }
        pos_ = base + offset;
        return pos_;
    }
    int64_t set_length(bool, int64_t) override {
        raise("System.NotSupportedException", "A split stream cannot change its length.");
        return 0;
    }
    void write(const void* data, int32_t count) override {
        const auto* in = static_cast<const uint8_t*>(data);
        int32_t done = 0;
        while (done < count) {
            int64_t offset = 0;
            Part* part = part_at(pos_, offset);
            int32_t n = count - done;
            if (part == nullptr) {
                // Past the end: the last part grows.
                if (parts_.empty()) {
                    raise("System.InvalidOperationException", "The split stream has no parts.");
                    return;
                }
                part = &parts_.back();
                offset = part->stream->length() + (pos_ - length());
            } else if (part != &parts_.back()) {
                n = static_cast<int32_t>(std::min<int64_t>(n, part->stream->length() - offset));
            }
            part->stream->seek(offset, 0);
            part->stream->write(in + done, n);
            if (py::py_error_pending()) return;
            done += n;
            pos_ += n;
        }
    }

private:
    struct Part {
        Stream* stream;
        bool dispose;
    };
    int32_t all(int32_t (Stream::*ask)()) {
        for (Part& p : parts_)
            if (!(p.stream->*ask)()) return 0;
        return 1;
    }
    // The part that holds logical position `at`, and the position within it; null past the end.
    Part* part_at(int64_t at, int64_t& offset) {
        int64_t start = 0;
        for (Part& p : parts_) {
            int64_t len = p.stream->length();
            if (at < start + len) {
                offset = at - start;
                return &p;
            }
            start += len;
        }
        return nullptr;
    }
    std::vector<Part> parts_;
    int64_t pos_ = 0;
};

// ---- the containers ------------------------------------------------------------------------------------

class Container : public gen::Instance {
public:
    Container(const Type* type, Stream* stream, bool dispose_stream)
        : gen::Instance(type), dispose_stream(dispose_stream), stream_(stream) {}
    Stream* stream() const { return stream_.get(); }
    const bool dispose_stream;
    void dispose() override {
        bool first = !disposed();
        gen::Instance::dispose();
        if (!first) return;
        write_file_if_created();
        if (dispose_stream) stream_->close();
    }

private:
    // A created, non-temporary file stream container writes its bytes to its file when disposed.
    void write_file_if_created();
    Ref<Stream> stream_;
};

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

void save_to_stream(void* self, const VariantArg* destination, int32_t buffer_size, int64_t length) {
    Stream* from = stream_of_container(self);
    if (from == nullptr) return;
    Stream* to = stream_argument(destination, "destinationStream");
    if (to == nullptr) return;
    Ref<Stream> keep(to);
    copy_to(from, to, buffer_size, length);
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

}  // namespace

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
    return new_file_container(path, temporal, true, streams::new_memory_stream({}));
}

}  // namespace

void* behaviour::FileStreamContainer__CreateFileStream(const PyStringArg* file_location, uint8_t is_temporal) {
    return create_file_container(file_location, is_temporal != 0);
}

void* behaviour::FileStreamContainer__OpenFileStream(const PyStringArg* file_location) {
    return open_file_container(file_location);
}

// ---- SplitStreamContainer: a container over a split stream; the stream members are the base's ------------

namespace {

void* new_split_container(Stream* first, bool dispose_first, bool dispose_container) {
    if (first == nullptr) return nullptr;
    Ref<Stream> keep(first);
    const Type* t = gen::runtime_type(kSplitStream);
    if (t == nullptr) return nullptr;
    auto* split = new SplitStream(t);
    split->insert(0, first, dispose_first);
    return new_container(runtime_name::SplitStreamContainer, split, dispose_container);
}

}  // namespace

void* behaviour::SplitStreamContainer__ctor(const VariantArg* stream) {
    return new_split_container(stream_argument(stream, "stream"), false, false);
}

void* behaviour::SplitStreamContainer__ctor(const VariantArg* stream, uint8_t dispose_stream) {
    return new_split_container(stream_argument(stream, "stream"), dispose_stream != 0, true);
}

void* behaviour::SplitStreamContainer__ctor(void* container, uint8_t dispose_stream) {
    if (container == nullptr) {
        null_argument("stream");
        return nullptr;
    }
    return new_split_container(stream_of_container(container), dispose_stream != 0, true);
}

void behaviour::SplitStreamContainer__Write(void* self, const PyBytesArg* bytes) {
    behaviour::StreamContainer__Write(self, bytes);
}
void behaviour::SplitStreamContainer__Write(void* self, const PyBytesArg* buffer, int32_t offset, int32_t count) {
    behaviour::StreamContainer__Write(self, buffer, offset, count);
}
int32_t behaviour::SplitStreamContainer__Read(void* self, const PyBytesArg* bytes) {
    return behaviour::StreamContainer__Read(self, bytes);
}
int32_t behaviour::SplitStreamContainer__Read(void* self, const PyBytesArg* buffer, int32_t offset, int32_t count) {
    return behaviour::StreamContainer__Read(self, buffer, offset, count);
}
void* behaviour::SplitStreamContainer__ToBytes(void* self) { return behaviour::StreamContainer__ToBytes(self); }
void* behaviour::SplitStreamContainer__ToBytes(void* self, int64_t position, int64_t bytes_count) {
    return behaviour::StreamContainer__ToBytes(self, position, bytes_count);
}
void behaviour::SplitStreamContainer__Save(void* self, const VariantArg* destination, int32_t buffer_size,
                                           int64_t length) {
    save_to_stream(self, destination, buffer_size, length);
}

void behaviour::SplitStreamContainer__Insert(void* self, int32_t position, void* container, uint8_t dispose_stream) {
    Stream* s = stream_of_container(self);
    if (s == nullptr) return;
    if (container == nullptr) return null_argument("stream");
    Stream* part = stream_of_container(container);
    if (part == nullptr) return;
    auto* split = dynamic_cast<SplitStream*>(s);
    if (split == nullptr) {
        raise("System.InvalidOperationException", "The container is not split.");
        return;
    }
    split->insert(position, part, dispose_stream != 0);
}

void behaviour::SplitStreamContainer__Flush(void* self) { behaviour::StreamContainer__Flush(self); }
void behaviour::SplitStreamContainer__WriteByte(void* self, uint8_t value) {
    behaviour::StreamContainer__WriteByte(self, value);
}
int32_t behaviour::SplitStreamContainer__ReadByte(void* self) { return behaviour::StreamContainer__ReadByte(self); }
int64_t behaviour::SplitStreamContainer__Seek(void* self, int64_t offset, int32_t origin) {
    return behaviour::StreamContainer__Seek(self, offset, origin);
}
void behaviour::SplitStreamContainer__SeekBegin(void* self) { behaviour::StreamContainer__SeekBegin(self); }
void* behaviour::SplitStreamContainer__get_SyncRoot(void* self) {
    return behaviour::StreamContainer__get_SyncRoot(self);
}
int64_t behaviour::SplitStreamContainer__get_Position(void* self) {
    return behaviour::StreamContainer__get_Position(self);
}
void behaviour::SplitStreamContainer__set_Position(void* self, int64_t value) {
    behaviour::StreamContainer__set_Position(self, value);
}
void behaviour::SplitStreamContainer__get_Stream(void* self, PyCollectionArg* out) { fill_stream(self, out); }
int64_t behaviour::SplitStreamContainer__get_Length(void* self) { return behaviour::StreamContainer__get_Length(self); }
void behaviour::SplitStreamContainer__set_Length(void* self, int64_t value) {
    behaviour::StreamContainer__set_Length(self, value);
}
uint8_t behaviour::SplitStreamContainer__get_CanRead(void* self) {
    return behaviour::StreamContainer__get_CanRead(self);
}
uint8_t behaviour::SplitStreamContainer__get_CanSeek(void* self) {
    return behaviour::StreamContainer__get_CanSeek(self);
}
uint8_t behaviour::SplitStreamContainer__get_CanWrite(void* self) {
    return behaviour::StreamContainer__get_CanWrite(self);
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
