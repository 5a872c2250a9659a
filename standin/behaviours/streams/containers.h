// What the stand-in's stream containers and sources offer the other behaviours (the registries read the
// first bytes of a container or a stream to tell its format).
#pragma once

#include <standin/runtime.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace standin::containers {

// Up to `count` bytes from the start of the container behind `handle` (its position kept); false with a
// managed exception when the handle is no stream container or the stream fails.
bool head_of_container(void* handle, size_t count, std::vector<uint8_t>& out);
// Writes bytes at the container's position; false with a managed exception when the handle is no stream
// container or the stream fails.
bool write_to_container(void* handle, const uint8_t* data, size_t count);
// The same for a stream argument (a managed stream or a Python file object).
bool head_of_stream(const VariantArg* stream, size_t count, std::vector<uint8_t>& out);
// Every byte of the container behind `handle`, its position kept; false with a managed exception.
bool contents_of_container(void* handle, std::vector<uint8_t>& out);
// Up to `count` bytes at the position of the container's stream: the position kept, or with `advance` moved
// past them; false with a managed exception.
bool bytes_at_position(void* handle, size_t count, bool advance, std::vector<uint8_t>& out);
// The same for a stream argument (a managed stream or a Python file object).
bool stream_bytes_at_position(const VariantArg* stream, size_t count, bool advance, std::vector<uint8_t>& out);
// Bytes at the position of a stream container or a stream argument, (count, advance, out) -> ok, as the two
// above read them (a count of SIZE_MAX reads the rest).
using PositionReader = std::function<bool(size_t, bool, std::vector<uint8_t>&)>;
inline PositionReader reader_of_container(void* handle) {
    return [handle](size_t n, bool advance, std::vector<uint8_t>& out) {
        return bytes_at_position(handle, n, advance, out);
    };
}
inline PositionReader reader_of_stream(const VariantArg* stream) {
    return [stream](size_t n, bool advance, std::vector<uint8_t>& out) {
        return stream_bytes_at_position(stream, n, advance, out);
    };
}
// The managed stream of the container behind `handle` (no reference taken); null with a managed exception.
Object* stream_of_container_handle(void* handle);
// Writes `count` bytes at `position` of a container's stream (an object stream_of_container_handle gave);
// false with a managed exception.
bool write_at(Object* stream, int64_t position, const uint8_t* data, int32_t count);
// A new stream container over a memory stream holding the bytes, as a handle (null with a managed exception).
void* new_memory_container(std::vector<uint8_t> bytes);

}  // namespace standin::containers
