// The pixel budget of a decoded raster: what a file's size justifies, checked once its header is read.
#include <string>

#include "bytes.h"
#include "raster_decode.h"

namespace psdfile {

constexpr uint64_t kFloor = uint64_t(64) << 20;
constexpr uint64_t kPerByte = 4160;

uint64_t raster_byte_budget(size_t size) { return kFloor + uint64_t(size) * kPerByte; }

void check_raster_size(uint64_t width, uint64_t height, size_t size) {
    if (width == 0 || height == 0) throw LoadError("an image without pixels");
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || width * height > (UINT64_MAX / 8) ||
        width * height * 4 > raster_byte_budget(size))
        throw LoadError("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels, more than its " + std::to_string(size) + " bytes can justify");
}

}  // namespace psdfile
