// The stand-in's split stream containers: a container over a split stream, which joins the streams of its
// parts one after the other; the stream members are those of the stream container.
#include <standin/generated.h>
#include <behaviour/root.h>
#include <behaviour/sources.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "streams/files.h"
#include "interop.h"
#include "si_streams.h"
#include "streams/stream_containers.h"

using namespace standin;
using namespace standin::stream_containers;
using standin::py::Value;
using standin::streams::Stream;

namespace {

// ---- the split stream: the streams of the parts one after the other ------------------------------------

constexpr char kIOException[] = "System.IO.IOException";
constexpr char kBeforeBeginning[] = "An attempt was made to move the position before the beginning of the stream.";
constexpr char kTooLong[] = "Stream was too long.";

// Split streams nest (a part may be another split stream, and a Python part may read from one); an
// operation nested deeper than this fails with an IOException instead of running out of stack.
constexpr int kMostNesting = 256;
thread_local int t_nesting = 0;

class Nesting {
public:
    Nesting() : ok_(++t_nesting <= kMostNesting) {
        if (!ok_) raise(kIOException, "The parts of the split stream are nested too deeply.");
    }
    ~Nesting() { --t_nesting; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// A part answered something that contradicts what it answered before in the same operation.
void contradiction(const char* what, int64_t answer, int64_t expected) {
    raise(kIOException, ("A part of the split stream contradicts itself: " + std::string(what) + " " +
                         std::to_string(answer) + " where " + std::to_string(expected) + " was due.")
                            .c_str());
}

struct Part {
    Stream* stream;
    bool dispose;
};

// The parts as they stood when an operation began, each held by a reference of its own, and each part's
// length as it answered once in that operation. A part's Python read, write, seek or length may insert
// into the container (from this thread or another) while the operation goes on: nothing here points into
// the container's own list across such a call, and every answer is used as the part gave it.
class Snapshot {
public:
    explicit Snapshot(const std::vector<Part>& parts) : count_(parts.size()) {
        if (count_ > kInline) {
            more_.resize(count_);
            items_ = more_.data();
        }
        for (size_t k = 0; k < count_; ++k) {
            items_[k] = Item{parts[k].stream, parts[k].dispose, -1};
            items_[k].stream->add_ref();
        }
    }
    ~Snapshot() {
        for (size_t k = 0; k < count_; ++k) items_[k].stream->release();
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    size_t size() const { return count_; }
    Stream* stream(size_t k) const { return items_[k].stream; }
    bool dispose(size_t k) const { return items_[k].dispose; }
    // The length of part k, asked once per operation; false with a managed exception or a Python error.
    bool length(size_t k, int64_t& out) {
        Item& item = items_[k];
        if (item.length < 0) {
            int64_t answer = item.stream->length();
            if (py::py_error_pending()) return false;
            if (answer < 0) {
                raise(kIOException, ("A part of the split stream answered a negative length (" +
                                     std::to_string(answer) + ").").c_str());
                return false;
            }
            item.length = answer;
        }
        out = item.length;
        return true;
    }

private:
    struct Item {
        Stream* stream;
        bool dispose;
        int64_t length;  // -1 until asked
    };
    static constexpr size_t kInline = 8;  // no heap for the usual few parts
    size_t count_;
    Item inline_[kInline];
    std::vector<Item> more_;
    Item* items_ = inline_;
};

// Moves a part to `offset`; false with a managed exception when it fails or lands elsewhere.
bool seek_part(Stream* part, int64_t offset) {
    int64_t at = part->seek(offset, 0);
    if (py::py_error_pending()) return false;
    if (at != offset) {
        contradiction("position", at, offset);
        return false;
    }
    return true;
}

class SplitStream : public Stream {
public:
    explicit SplitStream(const Type* type) : Stream(type) {}
    ~SplitStream() override {
        // Releasing a part may delete a split stream, which releases its own parts: those wait in the
        // outermost destructor's list, so that however deep the parts nest, nothing recurses.
        static thread_local std::vector<Stream*>* t_pending = nullptr;
        if (t_pending != nullptr) {
            for (Part& p : parts_) {
                try {
                    t_pending->push_back(p.stream);
                } catch (...) {
                    p.stream->release();  // no memory for the list: the one case that recurses
                }
            }
            return;
        }
        std::vector<Stream*> pending;
        t_pending = &pending;
        for (Part& p : parts_) p.stream->release();
        while (!pending.empty()) {
            Stream* s = pending.back();
            pending.pop_back();
            s->release();
        }
        t_pending = nullptr;
    }
    // The first part of a new split stream (nothing can hold it yet).
    void start_with(Stream* stream, bool dispose) {
        parts_.push_back(Part{stream, dispose});
        stream->add_ref();
    }
    // Inserts a part at index `at` (0 to the number of parts); false with a managed exception. A stream that
    // is this one or holds it at any depth is refused: its length and reads would never end.
    bool insert(int32_t at, Stream* stream, bool dispose) {
        if (at < 0 || static_cast<size_t>(at) > parts_.size()) {
            out_of_range("position", "Index must be within the bounds of the List.");
            return false;
        }
        if (stream == this || holds(stream, this)) {
            raise("System.ArgumentException",
                  "A split stream container cannot hold itself: the stream container to insert is this container "
                  "or holds it. (Parameter 'stream')");
            return false;
        }
        parts_.insert(parts_.begin() + at, Part{stream, dispose});
        stream->add_ref();
        return true;
    }

    int32_t can_read() override { return all(&Stream::can_read); }
    int32_t can_seek() override { return all(&Stream::can_seek); }
    int32_t can_write() override { return all(&Stream::can_write); }
    int64_t length() override {
        Nesting nesting;
        if (!nesting.ok()) return 0;
        Snapshot parts(parts_);
        int64_t total = 0;
        for (size_t k = 0; k < parts.size(); ++k) {
            int64_t len = 0;
            if (!parts.length(k, len)) return 0;
            if (len > INT64_MAX - total) {
                raise(kIOException, kTooLong);
                return 0;
            }
            total += len;
        }
        return total;
    }
    int64_t position() override { return pos_; }
    void close() override {
        Nesting nesting;
        if (!nesting.ok()) return;
        Snapshot parts(parts_);
        for (size_t k = 0; k < parts.size(); ++k)
            if (parts.dispose(k)) parts.stream(k)->close();
    }
    void flush() override {
        Nesting nesting;
        if (!nesting.ok()) return;
        Snapshot parts(parts_);
        for (size_t k = 0; k < parts.size() && !py::py_error_pending(); ++k) parts.stream(k)->flush();
    }
    int32_t read(void* data, int32_t count) override {
        Nesting nesting;
        if (!nesting.ok()) return 0;
        Snapshot parts(parts_);
        auto* out = static_cast<uint8_t*>(data);
        int64_t at = pos_;
        int64_t start = 0;  // where part k begins
        int32_t done = 0;
        for (size_t k = 0; k < parts.size() && done < count;) {
            int64_t len = 0;
            if (!parts.length(k, len)) return 0;
            int64_t end = start;  // where part k ends, checked: positions read stay below it
            if (!advance(end, len)) return 0;
            if (at >= end) {
                start = end;
                ++k;
                continue;
            }
            int64_t offset = at - start;
            auto want = static_cast<int32_t>(std::min<int64_t>(len - offset, count - done));
            Stream* part = parts.stream(k);
            if (!seek_part(part, offset)) return 0;
            int32_t n = part->read(out + done, want);
            if (py::py_error_pending()) return 0;
            if (n < 0 || n > want) {
                contradiction("a count of bytes read", n, want);
                return 0;
            }
            if (n == 0) break;  // the part ends early: a short read
            done += n;
            at += n;  // at most the end of the part
            pos_ = at;
        }
        return done;
    }
    int64_t seek(int64_t offset, int32_t origin) override {
        int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : length();
        if (py::py_error_pending()) return 0;
        // base is never negative: only a positive offset can overflow.
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
            raise(kIOException, kBeforeBeginning);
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
        Nesting nesting;
        if (!nesting.ok()) return;
        Snapshot parts(parts_);
        if (parts.size() == 0) {
            raise("System.InvalidOperationException", "The split stream has no parts.");
            return;
        }
        const auto* in = static_cast<const uint8_t*>(data);
        int64_t at = pos_;
        if (count > INT64_MAX - at) {
            raise(kIOException, kTooLong);
            return;
        }
        int64_t start = 0;
        int32_t done = 0;
        for (size_t k = 0; done < count;) {
            bool last = k + 1 == parts.size();
            int64_t len = 0;
            if (!parts.length(k, len)) return;
            if (!last && at - start >= len) {
                if (!advance(start, len)) return;
                ++k;
                continue;
            }
            // Past the end the last part grows.
            int64_t offset = at - start;
            int32_t n = count - done;
            if (!last) n = static_cast<int32_t>(std::min<int64_t>(n, len - offset));
            Stream* part = parts.stream(k);
            if (!seek_part(part, offset)) return;
            part->write(in + done, n);
            if (py::py_error_pending()) return;
            done += n;
            at += n;
            pos_ = at;
        }
    }

private:
    int32_t all(int32_t (Stream::*ask)()) {
        Nesting nesting;
        if (!nesting.ok()) return 0;
        Snapshot parts(parts_);
        for (size_t k = 0; k < parts.size(); ++k)
            if (!(parts.stream(k)->*ask)() || py::py_error_pending()) return 0;
        return 1;
    }
    // start += len, or false with the IOException of a stream too long.
    static bool advance(int64_t& start, int64_t len) {
        if (len > INT64_MAX - start) {
            raise(kIOException, kTooLong);
            return false;
        }
        start += len;
        return true;
    }
    // Whether `target` is a part of `from` at any depth. Parts are only ever added by insert, which keeps
    // the parts acyclic, so the walk ends; each split stream is visited once.
    static bool holds(Stream* from, const Stream* target) {
        std::vector<const SplitStream*> pending;
        std::unordered_set<const SplitStream*> seen;
        if (auto* split = dynamic_cast<const SplitStream*>(from)) pending.push_back(split);
        while (!pending.empty()) {
            const SplitStream* s = pending.back();
            pending.pop_back();
            if (!seen.insert(s).second) continue;
            for (const Part& p : s->parts_) {
                if (p.stream == target) return true;
                if (auto* split = dynamic_cast<const SplitStream*>(p.stream)) pending.push_back(split);
            }
        }
        return false;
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
    Ref<Stream> hold(split);  // released here when the container cannot be made
    split->start_with(first, dispose_first);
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
