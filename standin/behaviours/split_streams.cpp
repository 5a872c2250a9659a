// The stand-in's split stream containers: a container over a split stream, which joins the streams of its
// parts one after the other; the stream members are those of the stream container.
#include <standin/generated.h>
#include <behaviour/root.h>
#include <behaviour/sources.h>
#include <standin/python_side.h>

#include <algorithm>
#include <string>

#include "files.h"
#include "interop.h"
#include "si_streams.h"
#include "stream_containers.h"

using namespace standin;
using namespace standin::stream_containers;
using standin::py::Value;
using standin::streams::Stream;

namespace {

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

}  // namespace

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
