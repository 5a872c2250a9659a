// Exact geometry of planes: quarter turns and flips, copying an area from one plane into another (crops and
// canvas changes), and where a rectangle lands under a quarter turn or flip.
#pragma once

#include "plane.h"

namespace imaging {

// The kinds of quarter turn and flip: the low two bits turn clockwise by that many quarters, then 4 mirrors
// left and right, 8 top and bottom (12 both).
constexpr int kRotateFlipKinds = 16;
inline bool swaps_sides(int kind) { return (kind & 1) != 0; }

// The width and height a `width` x `height` plane has after the quarter turn and flip `kind` (0 to 15).
void rotate_flip_size(int kind, int32_t width, int32_t height, int32_t& out_width, int32_t& out_height);
// `dst` = `src` turned and flipped by `kind`; `dst` has rotate_flip_size's size and shares no sample with
// `src`. Row threads for large planes.
void rotate_flip(ConstPlane src, Plane dst, int kind);
void rotate_flip(ConstMask src, Mask dst, int kind);
void rotate_flip(PlaneOf<const uint16_t> src, PlaneOf<uint16_t> dst, int kind);
// Where `rect`, inside a `width` x `height` plane, lies in that plane turned and flipped by `kind`.
Rect rotate_flip_rect(int kind, int32_t width, int32_t height, Rect rect);

// Copies the part of `src` that lies over `dst` when `src`'s origin sits at (`dx`, `dy`) of `dst` (either may
// be negative); the rest of `dst` is left as it is.
void place(ConstPlane src, Plane dst, int32_t dx, int32_t dy);
void place(ConstMask src, Mask dst, int32_t dx, int32_t dy);
void place(PlaneOf<const uint16_t> src, PlaneOf<uint16_t> dst, int32_t dx, int32_t dy);

}  // namespace imaging
