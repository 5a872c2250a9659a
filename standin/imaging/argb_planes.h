// 8-bit ARGB pixels as the planes of a deep image (deep.h) and back: the operations written over the sample
// type take packed pixels by splitting them into u8 planes at their edge and joining the result back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deep.h"
#include "plane.h"

namespace imaging {

// The pixels as an 8-bit RGB image: red, green, blue, then alpha. Throws std::bad_alloc.
DeepImage planes_of(ConstPlane px);
// `n` pixels 0xAARRGGBB into four planes (red, green, blue, alpha), on vectors.
void split_argb(const uint32_t* px, size_t n, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a);
// `n` pixels of bytes red, green, blue, alpha (RGBA as files hold it) into four planes, on vectors.
void split_rgba(const uint8_t* rgba, size_t n, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a);
// Byte `k` of `n` pixels 0xAARRGGBB (0 blue, 1 green, 2 red, 3 alpha) into `out`, on vectors.
void argb_byte(const uint32_t* px, size_t n, int k, uint8_t* out);
// The area `at` of `img` (an 8-bit RGB image of px's size) into the same area of `px`.
void join_planes(const DeepImage& img, Rect at, Plane px);
// The area `at` of `img` (an 8-bit RGB image) into `out`, its rows `stride` pixels apart.
void join_planes_into(const DeepImage& img, Rect at, uint32_t* out, size_t stride);

}  // namespace imaging
