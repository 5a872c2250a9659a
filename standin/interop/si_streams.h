// The stand-in's managed streams, for the other managed types of the interop assembly (the stream
// containers and sources): one over memory, one over a Python file object driven through the module's
// raw I/O table. Failures raise a managed exception; the result is then meaningless.
#pragma once

#include <standin/runtime.h>

#include <cstdint>
#include <vector>

namespace standin::streams {

class Stream : public Object {
public:
    using Object::Object;
    virtual int32_t can_read() = 0;
    virtual int32_t can_seek() = 0;
    virtual int32_t can_write() = 0;
    virtual int64_t length() = 0;
    virtual int64_t position() = 0;
    virtual void close() = 0;
    virtual void flush() = 0;
    virtual int32_t read(void* data, int32_t count) = 0;
    virtual int64_t seek(int64_t offset, int32_t origin) = 0;
    virtual int64_t set_length(bool at_position, int64_t size) = 0;
    virtual void write(const void* data, int32_t count) = 0;
    // The Python file object a stream drives, or null for a managed one.
    virtual void* python_file() const { return nullptr; }
    void dispose() override {
        Object::dispose();
        close();
    }
};

// Writes all of `size` bytes at the stream's position, in writes of at most 1 GiB; false with a managed
// exception or a Python error pending.
bool write_all(Stream& stream, const uint8_t* data, size_t size);
// Moves the stream `count` bytes past `start` (a position it answered): false with a managed exception where
// that place is beyond the largest position a stream has (the sum is never wrapped into a negative one), or
// with the stream's own error.
bool seek_past(Stream& stream, int64_t start, uint64_t count);
// The stream behind a handle; null with a managed exception for a null, invalid or foreign handle.
Stream* stream_of(void* handle);
// A new memory stream (System.IO.MemoryStream) over the bytes, with no reference taken yet.
Stream* new_memory_stream(std::vector<uint8_t> bytes);
// A new managed stream over a Python file object; it keeps its own reference to the object.
Stream* new_python_stream(void* file);

}  // namespace standin::streams
