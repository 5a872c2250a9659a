// The pixels of the stand-in's raster objects as the behaviours share them: images, documents and layers
// keep their ARGB pixels in a property of their own, sized by their Width and Height.
#pragma once

#include <standin/generated.h>

#include <cstdint>
#include <vector>

namespace standin::rasters {

// The largest pixel count an object holds pixels for.
constexpr int64_t kMaxPixels = int64_t(1) << 26;

struct Raster {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> px;
    uint32_t& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * width + x]; }
    uint32_t at(int32_t x, int32_t y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// The pixels of the object behind `self`; false with a managed exception for a bad handle.
bool read(void* self, Raster& r);
// Stores the pixels and the size into the object behind `self`.
void write(void* self, const Raster& r);
// The pixels of a stand-in container in a file or a stream argument; false with a managed exception.
bool load_file(const PyStringArg* path, Raster& r);
bool load_stream(const VariantArg* stream, Raster& r);
// The bytes of a file or the rest of a stream argument; false with a managed exception.
bool read_file_bytes(const PyStringArg* path, std::vector<uint8_t>& out);
bool read_stream_bytes(const VariantArg* stream, std::vector<uint8_t>& out);
// The pixels of the stand-in's own container; false with a managed exception when the bytes are none.
bool decode_container(const std::vector<uint8_t>& data, Raster& r);

}  // namespace standin::rasters
