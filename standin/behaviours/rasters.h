// What the stand-in's raster images offer the other behaviours: their pixels, read and written by area
// (the drawing surface paints on them).
#pragma once

#include <cstdint>

namespace standin::rasters {

// Sets the pixels of the raster image behind `image` inside the rectangle (clipped to the image) to
// `argb`; false with a managed exception for a bad handle, true (nothing painted) for an object without
// pixels of its own.
bool fill(void* image, int64_t x, int64_t y, int64_t width, int64_t height, uint32_t argb);

}  // namespace standin::rasters
