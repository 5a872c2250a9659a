// Rotation of a plane by any angle about its centre (clockwise for a positive angle, as the drawing
// transforms turn), sampled bilinearly, onto a canvas of the same size or grown to the rotated bounds.
#pragma once

#include "plane.h"

namespace imaging {

// An affine map of points: x' = a x + b y + c, y' = d x + e y + f.
struct Affine {
    double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
    void apply(double x, double y, double& ox, double& oy) const { ox = a * x + b * y + c, oy = d * x + e * y + f; }
};

// The canvas a rotation of a `width` x `height` plane by `degrees` gives: the same size, or with `expand`
// the size of the rotated corners' bounds, each side rounded up to a whole pixel.
void rotated_size(double degrees, int32_t width, int32_t height, bool expand, int32_t& out_width, int32_t& out_height);
// How many quarter turns clockwise `degrees` is (0 to 3), or -1 for an angle that is no multiple of 90.
int quarter_turns(double degrees);
// Where a point of the source canvas lands on the rotated canvas of `out_width` x `out_height` (the centres
// of both stay together).
Affine rotation_map(double degrees, int32_t width, int32_t height, int32_t out_width, int32_t out_height);

// `dst` = `src` rotated by `degrees` about its centre onto `dst`'s canvas, centred on it; what no source
// pixel covers takes `background` (blended at the edges; ARGB colours premultiplied as they are sampled).
// `src` with its origin at (`src_x`, `src_y`) of the source canvas whose map `to` is (a layer's pixels
// within a larger canvas); `dst`'s origin at (`dst_x`, `dst_y`) of the rotated canvas.
void rotate(ConstPlane src, int32_t src_x, int32_t src_y, Plane dst, int32_t dst_x, int32_t dst_y, const Affine& to,
            uint32_t background);
void rotate(ConstMask src, int32_t src_x, int32_t src_y, Mask dst, int32_t dst_x, int32_t dst_y, const Affine& to,
            uint8_t background);

}  // namespace imaging
