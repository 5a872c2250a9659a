// The files, streams and container of the image load and save members (image_files.cpp), which the
// loading (image_loads.cpp) shares.
#pragma once

#include <functional>
#include <string>

#include "images/images.h"

namespace standin::images {

// The path of a path argument; empty with ArgumentNullException for none.
std::string path_of(const PyStringArg* path);
// The whole file; false with a managed exception.
bool read_file(const PyStringArg* path, files::Bytes& out);
// Runs `use` on the managed stream of a stream argument: the stream behind a handle, or one over the
// Python file object for the call; false with an exception pending.
bool with_stream(const VariantArg* arg, const std::function<bool(streams::Stream&)>& use);
// The rest of a stream, appended to `out`; false with an exception pending.
bool read_rest(streams::Stream& s, files::Bytes& out);
bool read_stream(const VariantArg* stream, files::Bytes& out);
// Whether the bytes start as the stand-in's own container does.
bool is_container(const uint8_t* data, size_t size);
// The pixels of a complete container; false with the load exception for bytes that are none.
bool decode_container(const files::Bytes& data, Raster& r);

}  // namespace standin::images
