// What the stand-in's stream containers and sources offer the other behaviours (the registries read the
// first bytes of a container or a stream to tell its format).
#pragma once

#include <standin/runtime.h>

#include <cstdint>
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

}  // namespace standin::containers
