// The pixel budget of a decoded raster, and the PNG/JPEG dispatch of the files smart objects embed.
#include "image_decode.h"

#include <cstring>
#include <string>

#include "bytes.h"
#include "raster_decode.h"

namespace psdfile {

constexpr uint64_t kFloor = uint64_t(64) << 20;
constexpr uint64_t kPerByte = 4160;

uint64_t raster_budget(size_t size) { return kFloor + uint64_t(size) * kPerByte; }

void check_raster_size(uint64_t width, uint64_t height, size_t size) {
    if (width == 0 || height == 0) throw LoadError("an image without pixels");
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || width * height > (UINT64_MAX / 8) ||
        width * height * 4 > raster_budget(size))
        throw LoadError("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels, more than its " + std::to_string(size) + " bytes can justify");
}

ImageFormat image_format(const uint8_t* data, size_t size) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return ImageFormat::Png;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFormat::Jpeg;
    return ImageFormat::None;
}

std::vector<uint8_t> decode_image(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
    Raster8 r;
    switch (image_format(data, size)) {
    case ImageFormat::Png: r = decode_png(data, size); break;
    case ImageFormat::Jpeg: r = decode_jpeg(data, size); break;
    default: throw LoadError("an image of a format that cannot be read (neither PNG nor JPEG)");
    }
    width = r.width, height = r.height;
    return std::move(r.rgba);
}

}  // namespace psdfile
