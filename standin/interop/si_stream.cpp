// The managed interop type SiApiStream, the managed streams behind it (one over memory, one over a
// Python file object driven through the module's raw I/O table), and the test-only type Streams that
// makes them for tests.
#include <standin/generated.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interop.h"
#include "si_streams.h"

using namespace standin;
using namespace standin::py;
using standin::streams::Stream;

namespace {

// Tests and bindings reach managed streams by handle: each flat function lets a test interception
// answer first, then turns the handle into a Stream and calls a virtual method on it. One
// implementation keeps its bytes, position and closed flag in memory; the other forwards to a
// Python file object and turns negative answers into errors. Failures are left pending and the
// return value falls back to a neutral one, so callers must look for an error before they use a
// result. The types are created by name, so register_si_stream has to run before a stream is made.
const char kApi[] = "Brimle.Kovrin.Interop.SiApiStream";
const char kStreams[] = "Brimle.Kovrin.Testing.Streams";
const char kStream[] = "System.IO.Stream";
const char kMemoryStream[] = "System.IO.MemoryStream";
const char kFileStream[] = "Brimle.Kovrin.Testing.PythonFileStream";

// Returns from the enclosing function when a test has taken over the call. RESULT is expanded
// inside the block, which is why callers can pass st_, the status the interception filled in. ARGS
// is evaluated only when quiet() is false, so the argument text costs nothing in quiet runs.
#define INTERCEPT(MEMBER, ARGS, RESULT)                                         \
    do {                                                                        \
        int st_ = 0;                                                            \
        if (!quiet() && intercepted(kApi, MEMBER, ARGS, st_)) return RESULT;    \
    } while (0)

std::string args_of(void* handle) { return describe_handle(handle); }
template <class... T>
std::string args_of(void* handle, T... values) {
    // The fold appends the values in call order: a Seek by 5 from origin 1 is logged as the
    // handle's text followed by ", 5, 1".
    std::string text = describe_handle(handle);
    ((text += ", " + std::to_string(values)), ...);
    return text;
}

// Bits that take abilities away, so 0 means a stream that can do everything and 3 one that can
// neither seek nor write. Tests pass the same numbers to Memory.
constexpr int kNotSeekable = 1, kNotWritable = 2, kNotReadable = 4;

class MemoryStream : public Stream {
public:
    // The position starts at 0 even when bytes are given, so a first write goes over them rather
    // than after them.
    MemoryStream(const Type* type, std::vector<uint8_t> bytes, int flags)
        : Stream(type), data(std::move(bytes)), flags_(flags) {}
    // Public because Contents reads the bytes directly, past the checks for closed and unreadable
    // streams.
    std::vector<uint8_t> data;

    // The three ability queries answer 0 on a closed stream and raise nothing, unlike the other
    // operations, which report the closed stream as an error.
    int32_t can_read() override { return !closed_ && !(flags_ & kNotReadable); }
    int32_t can_seek() override { return !closed_ && !(flags_ & kNotSeekable); }
    int32_t can_write() override { return !closed_ && !(flags_ & kNotWritable); }
    // open() is asked first and the && stops there, so a closed stream that is also not seekable
    // raises one exception, not two.
    int64_t length() override { return open() && seekable() ? static_cast<int64_t>(data.size()) : 0; }
    int64_t position() override { return open() && seekable() ? pos_ : 0; }
    // Only the flag changes: the bytes stay for Contents, and closing twice is harmless.
    void close() override { closed_ = true; }
    // Nothing is buffered, so the call serves only to raise on a closed stream.
    void flush() override { open(); }
    int32_t read(void* out, int32_t count) override {
        if (!open() || !check(!(flags_ & kNotReadable), "Stream does not support reading.") || !counted(count))
            return 0;
        int64_t size = static_cast<int64_t>(data.size());
        // With 10 bytes and the position at 8, a read of 5 gives 2. At position 12 the difference
        // is -2 and the lower bound makes it 0, the answer for the end of the stream. clamp needs
        // its upper bound to be no less than 0, which counted() has ensured.
        int32_t n = static_cast<int32_t>(std::clamp<int64_t>(size - pos_, 0, count));
        // When the position lies past the end, data() + pos_ would not be a valid pointer, so it
        // is formed only when there are bytes to copy.
        if (n > 0) std::memcpy(out, data.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    int64_t seek(int64_t offset, int32_t origin) override {
        if (!open() || !seekable()) return 0;
        // Origins 0, 1 and 2 count from the start, the position and the end: an offset of -3 from
        // origin 2 in 10 bytes gives 7. The -1 marks an unknown origin and cannot be mistaken for
        // a real base, as the position and the size are never negative.
        int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : origin == 2 ? static_cast<int64_t>(data.size()) : -1;
        if (base < 0) {
            raise("System.ArgumentException", "Invalid seek origin.");
            return 0;
        }
        // base is never negative: only a positive offset can overflow, and that is no position either.
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
            raise("System.IO.IOException", "An attempt was made to move the position before the beginning of the stream.");
            return 0;
        }
        // A position past the end is accepted and leaves the length alone; the gap comes into
        // being with the next write.
        pos_ = base + offset;
        return pos_;
    }
    int64_t set_length(bool at_position, int64_t size) override {
        if (!open() || !seekable() || !check(!(flags_ & kNotWritable), "Stream does not support writing.")) return 0;
        // With at_position set, the size argument is ignored and the stream is cut or grown to
        // where it stands.
        int64_t target = at_position ? pos_ : size;
        if (target < 0 || target > INT32_MAX) {
            raise("System.ArgumentOutOfRangeException", "Stream length must be non-negative and less than 2^31 - 1 - origin.");
            return 0;
        }
        // Growing fills the new bytes with zeros; shrinking drops the tail.
        data.resize(static_cast<size_t>(target));
        // The position is pulled back only when it falls outside: at 8, a new length of 5 moves it
        // to 5, while a new length of 20 leaves it at 8.
        pos_ = std::min(pos_, target);
        return target;
    }
    void write(const void* in, int32_t count) override {
        if (!open() || !check(!(flags_ & kNotWritable), "Stream does not support writing.") || !counted(count)) return;
        // A memory stream holds at most 2^31 - 1 bytes, as set_length says; the check also keeps the sum
        // from overflowing, and a write far past the end from asking for memory no stream can have.
        if (pos_ > INT32_MAX - int64_t{count}) {
            raise("System.IO.IOException", "Stream was too long.");
            return;
        }
        // Both conversions are exact: the position is never negative and counted() has refused a
        // negative count.
        const size_t at = static_cast<size_t>(pos_), n = static_cast<size_t>(count);
        const auto* bytes = static_cast<const uint8_t*>(in);
        // Over the bytes the stream holds, then appended: only a gap before the position is zeroed.
        if (at > data.size()) data.resize(at);
        // At position 8 of 10 bytes, a write of 5 replaces 2 and appends 3, leaving 13 bytes and
        // the position at 13. The subtraction cannot wrap, since the resize above has made the
        // data reach at least to the position.
        const size_t over = std::min(n, data.size() - at);
        if (over > 0) std::memcpy(data.data() + at, bytes, over);
        data.insert(data.end(), bytes + over, bytes + n);
        pos_ = static_cast<int64_t>(at + n);
    }

private:
    // Opens nothing: it tests that the stream is still open and raises when it is not. Like
    // check() and counted(), it returns false after raising, so callers can chain the tests and
    // stop at the first failure.
    bool open() {
        if (!closed_) return true;
        raise("System.ObjectDisposedException", "Cannot access a closed Stream.");
        return false;
    }
    bool check(bool supported, const char* message) {
        if (!supported) raise("System.NotSupportedException", message);
        return supported;
    }
    bool seekable() { return check(!(flags_ & kNotSeekable), "Stream does not support seeking."); }
    bool counted(int32_t count) {
        if (count >= 0) return true;
        raise("System.ArgumentOutOfRangeException", "Non-negative number required.");
        return false;
    }
    // Never negative, but may exceed data.size() after a seek.
    int64_t pos_ = 0;
    bool closed_ = false;
    int flags_;
};

// A managed stream over a Python file object; every operation goes through the raw I/O table.
class FileStream : public Stream {
public:
    FileStream(const Type* type, void* file) : Stream(type), file_(file) {}

    // A failed query counts as "no" here, with the error left pending.
    int32_t can_read() override { return answer(file_.can_read()) > 0; }
    int32_t can_seek() override { return answer(file_.can_seek()) > 0; }
    int32_t can_write() override { return answer(file_.can_write()) > 0; }
    int64_t length() override { return answer(file_.length()); }
    int64_t position() override { return answer(file_.position()); }
    void close() override { file_.close(); }
    void flush() override { answer(file_.flush()); }
    // A short read is passed on as it is. 0 stands for the end of the file and for a failure
    // alike, so only a pending error tells them apart.
    int32_t read(void* data, int32_t count) override { return answer(file_.read(data, count)); }
    int64_t seek(int64_t offset, int32_t origin) override { return answer(file_.seek(offset, origin)); }
    int64_t set_length(bool at_position, int64_t size) override {
        int64_t target = at_position ? answer(file_.position()) : size;
        // answer() turns a failed position into 0. Going on from there would cut the file to
        // nothing, so the pending error has to stop the call first.
        if (py_error_pending()) return 0;
        answer(file_.set_length(target));
        // The table's answer is used only to detect failure; the length handed back is the one
        // asked for.
        return target;
    }
    // A write() that takes fewer bytes than it was given is called again with the rest. One that takes
    // none (it returns 0 or None) is given the same bytes once more; a second in a row fails the write.
    void write(const void* data, int32_t count) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        int32_t done = 0;
        bool retried = false;
        while (done < count) {
            int32_t n = file_.write(bytes + done, count - done);
            if (n < 0 || py_error_pending()) {
                // A negative count gets an exception if Python left none. A count of 0 or more
                // with an error pending passes 0, which keeps that error and adds no second one.
                answer(n < 0 ? n : 0);
                return;
            }
            // Believing a count of 6 for 4 bytes given would push done past count and end the loop
            // as if all had been written.
            if (n > count - done) {
                raise("System.IO.IOException", ("The Python file object's write() reported " + std::to_string(n) +
                                                " bytes written of " + std::to_string(count - done) + " given.").c_str());
                return;
            }
            if (n == 0) {
                // For 10 bytes, answers of 4, 0 and 6 succeed; 4, 0 and 0 fail with "4 of 10 bytes
                // written".
                if (retried) {
                    raise("System.IO.IOException",
                          ("The Python file object's write() wrote nothing (it returned 0 or None) twice in a row: " +
                           std::to_string(done) + " of " + std::to_string(count) + " bytes written.").c_str());
                    return;
                }
                retried = true;
                continue;
            }
            // Progress clears the mark, so only two empty writes in a row fail, however many occur
            // apart.
            retried = false;
            done += n;
        }
    }
    void* python_file() const override { return file_.file(); }

private:
    // A negative answer of the table is a failure; the table leaves its Python error pending, and
    // when it did not, the stream raises one of its own.
    template <class T>
    T answer(T value) {
        // The pending check comes first so that the exception from the Python file object is not
        // replaced by this general one.
        if (value < 0 && !py_error_pending()) raise("System.IO.IOException", "The Python file object failed.");
        return value < 0 ? 0 : value;
    }
    PyStream file_;
};

using standin::streams::stream_of;

// ---- SiApiStream, in binding order ----

int32_t CanRead(void* h) {
    // Interception comes before the handle is resolved, so a test can answer for a handle that has
    // no stream behind it. The other members keep the same order.
    INTERCEPT("CanRead", args_of(h), st_);
    Stream* s = stream_of(h);
    return s != nullptr ? s->can_read() : 0;
}
int32_t CanSeek(void* h) {
    INTERCEPT("CanSeek", args_of(h), st_);
    Stream* s = stream_of(h);
    return s != nullptr ? s->can_seek() : 0;
}
int32_t CanWrite(void* h) {
    INTERCEPT("CanWrite", args_of(h), st_);
    Stream* s = stream_of(h);
    return s != nullptr ? s->can_write() : 0;
}
int64_t Length(void* h) {
    INTERCEPT("Length", args_of(h), st_);
    Stream* s = stream_of(h);
    return s != nullptr ? s->length() : 0;
}
int64_t Position(void* h) {
    INTERCEPT("Position", args_of(h), st_);
    Stream* s = stream_of(h);
    return s != nullptr ? s->position() : 0;
}
int32_t Close(void* h) {
    INTERCEPT("Close", args_of(h), st_);
    Stream* s = stream_of(h);
    if (s != nullptr) s->close();
    // The status is 0 even after a failure, which is reported only through the pending exception.
    // Flush and Write do the same.
    return 0;
}
int32_t Flush(void* h) {
    INTERCEPT("Flush", args_of(h), st_);
    Stream* s = stream_of(h);
    if (s != nullptr) s->flush();
    return 0;
}
int32_t Read(void* h, void* data, int32_t count) {
    INTERCEPT("Read", args_of(h, count), st_);
    Stream* s = stream_of(h);
    return s != nullptr ? s->read(data, count) : 0;
}
int64_t Seek(void* h, int64_t offset, int32_t origin) {
    INTERCEPT("Seek", args_of(h, offset, origin), st_);
    Stream* s = stream_of(h);
    return s != nullptr ? s->seek(offset, origin) : 0;
}
int64_t SetLength(void* h, int32_t at_position, int64_t size) {
    INTERCEPT("SetLength", args_of(h, at_position, size), st_);
    Stream* s = stream_of(h);
    return s != nullptr ? s->set_length(at_position != 0, size) : 0;
}
int32_t Write(void* h, void* data, int32_t count) {
    INTERCEPT("Write", args_of(h, count), st_);
    Stream* s = stream_of(h);
    if (s != nullptr) s->write(data, count);
    return 0;
}
int32_t btp_IsAssignable(void* h) {
    INTERCEPT("btp_IsAssignable", args_of(h), st_);
    // The btp_ members work on System.IO.Stream, although they are registered under SiApiStream.
    return gen::is_assignable(kStream, h);
}
int32_t btp_TypeOf(void** out) {
    INTERCEPT("btp_TypeOf", "", st_);
    return gen::type_of(kStream, out);
}
int32_t btp_CastTo(const VariantArg* value, void** out) {
    INTERCEPT("btp_CastTo", gen::arg_text(value), st_);
    return gen::cast_to(kStream, value, out);
}
int32_t btp_ReInterpretObj(void* object, void** out) {
    INTERCEPT("btp_ReInterpretObj", args_of(object), st_);
    return gen::reinterpret_obj(kStream, object, out);
}
int32_t btp_CastAs(const VariantArg* value, void** out) {
    INTERCEPT("btp_CastAs", gen::arg_text(value), st_);
    return gen::cast_as(kStream, value, out);
}

// ---- the test-only type Streams: every member is (object, object, int64) -> object ----

void* id_result(Object* obj) { return write_table()->int64(static_cast<int64_t>(handle_id(new_handle(obj)))); }

// A memory stream over the bytes of `a` (None: empty) with the flags `n` (1 not seekable, 2 not
// writable, 4 not readable); its handle id.
void* Memory(void* a, void*, int64_t n) {
    std::vector<uint8_t> bytes;
    if (a != py_none()) {
        Value v;
        // A failed conversion leaves its error pending, and the null result passes it on.
        if (!read_variant(VariantArg{VARIANT_BYTES, a}, v)) return nullptr;
        bytes = std::move(v.bytes);
    }
    return id_result(new MemoryStream(find_type(kMemoryStream), std::move(bytes), static_cast<int>(n)));
}

// A memory stream of `n` bytes, byte k holding k mod 251; its handle id.
void* Sized(void*, void*, int64_t n) {
    // A negative size gives an empty stream, where a plain cast to size_t would ask for a huge
    // one.
    std::vector<uint8_t> bytes(static_cast<size_t>(n > 0 ? n : 0));
    // Byte 250 holds 250, byte 251 holds 0 and byte 256 holds 5, so the pattern does not line up
    // with blocks of 256.
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k % 251);
    return id_result(new MemoryStream(find_type(kMemoryStream), std::move(bytes), 0));
}

// A managed stream over the Python file object `a`; its handle id.
void* OverFile(void* a, void*, int64_t) { return id_result(new FileStream(find_type(kFileStream), a)); }

// The bytes of the memory stream behind handle id `n`.
void* Contents(void*, void*, int64_t n) {
    // Only a stream over memory has bytes of its own to show. All of them are returned, whatever
    // the position and even after close.
    auto* s = dynamic_cast<MemoryStream*>(stream_of(handle_by_id(static_cast<uint64_t>(n))));
    if (s == nullptr) return nullptr;
    return callbacks().bytes_builder(reinterpret_cast<const char*>(s->data.data()), static_cast<int32_t>(s->data.size()));
}

}  // namespace

namespace standin::streams {

Stream* stream_of(void* handle) {
    Object* obj = object_of(handle);
    // Nothing is raised here because a null or invalid handle has already been reported by
    // object_of; a live object of another type gets its exception below.
    if (obj == nullptr) return nullptr;
    auto* s = dynamic_cast<Stream*>(obj);
    if (s == nullptr) raise("System.InvalidCastException", "The object is not a stream.");
    return s;
}

bool write_all(Stream& stream, const uint8_t* data, size_t size) {
    // Stream::write takes a 32-bit count, so larger data has to be split: 2.5 GiB goes out as
    // writes of 1, 1 and 0.5 GiB.
    constexpr size_t kMost = size_t(1) << 30;
    for (size_t done = 0; done < size;) {
        size_t n = std::min(size - done, kMost);
        stream.write(data + done, static_cast<int32_t>(n));
        // Checked after each piece, so that no later piece is written behind one that failed.
        if (py_error_pending()) return false;
        done += n;
    }
    // Matters for a size of 0, where the loop has not looked: an error that was already pending
    // still gives false.
    return !py_error_pending();
}

bool seek_past(Stream& stream, int64_t start, uint64_t count) {
    int64_t end = 0;
    // The count is compared first because the cast to int64_t would turn a larger one negative,
    // and the addition would then move backwards without overflowing. From position 100, a count
    // of INT64_MAX passes that test and is caught by the addition.
    if (count > uint64_t(INT64_MAX) || __builtin_add_overflow(start, int64_t(count), &end)) {
        raise("System.IO.IOException",
              ("The stream cannot be moved past the " + std::to_string(count) + " bytes read from its position " +
               std::to_string(start) + ": that is beyond the largest position a stream has.").c_str());
        return false;
    }
    // Seeks from the start of the stream, so the result does not depend on where reading has left
    // the position.
    stream.seek(end, 0);
    return !py_error_pending();
}

Stream* new_memory_stream(std::vector<uint8_t> bytes) {
    return new MemoryStream(find_type(kMemoryStream), std::move(bytes), 0);
}

Stream* new_python_stream(void* file) { return new FileStream(find_type(kFileStream), file); }

}  // namespace standin::streams

void register_si_stream() {
    register_type("System.Private.CoreLib", "System.IDisposable", Kind::Interface);
    // The names given here are the ones find_type looks up when a stream is created, so both sides
    // use the same constants.
    register_type("System.Private.CoreLib", kStream, Kind::Class, "System.Object");
    add_interface(kStream, "System.IDisposable");
    register_type("System.Private.CoreLib", kMemoryStream, Kind::Class, kStream);
    register_type(INTEROP_ASSEMBLY, kFileStream, Kind::Class, kStream);

    Type* api = register_type(INTEROP_ASSEMBLY, kApi, Kind::Class, "System.Object");
// The member's name is taken from the function's own name, so renaming a function also renames
// what the bindings look up.
#define MEMBER(NAME) add_member(api, #NAME, guarded<&NAME>(kApi, #NAME))
    MEMBER(CanRead);
    MEMBER(CanSeek);
    MEMBER(CanWrite);
    MEMBER(Length);
    MEMBER(Position);
    MEMBER(Close);
    MEMBER(Flush);
    MEMBER(Read);
    MEMBER(Seek);
    MEMBER(SetLength);
    MEMBER(Write);
    MEMBER(btp_IsAssignable);
    MEMBER(btp_TypeOf);
    MEMBER(btp_CastTo);
    MEMBER(btp_ReInterpretObj);
    MEMBER(btp_CastAs);
#undef MEMBER

    Type* testing = register_type(INTEROP_ASSEMBLY, kStreams, Kind::Class, "System.Object");
    // These members are bound by hand and do not go through INTERCEPT, so a test cannot replace
    // their answers the way it can for SiApiStream.
    add_member(testing, "Memory", guarded<&Memory>(kStreams, "Memory"));
    add_member(testing, "Sized", guarded<&Sized>(kStreams, "Sized"));
    add_member(testing, "OverFile", guarded<&OverFile>(kStreams, "OverFile"));
    add_member(testing, "Contents", guarded<&Contents>(kStreams, "Contents"));
}
