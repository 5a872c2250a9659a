// Rotation of a plane by any angle about its centre (clockwise for a positive angle, as the drawing
// transforms turn), sampled bilinearly, onto a canvas of the same size or grown to the rotated bounds.
#pragma once

#include <algorithm>
#include <cmath>

#include "plane.h"

namespace imaging {

// An affine map of points: x' = a x + b y + c, y' = d x + e y + f.
struct Affine {
    double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
    void apply(double x, double y, double& ox, double& oy) const { ox = a * x + b * y + c, oy = d * x + e * y + f; }
};

// Where each destination row of a rotation starts in the source and how far a pixel steps, in units of
// 2^-Bits source pixel with the pixel centres at whole units: the inverse of the map `to` the source's
// canvas takes, the source's origin at (`src_x`, `src_y`) of that canvas and the destination's at (`dst_x`,
// `dst_y`) of the rotated one. Every pixel of a row is its start plus a whole number of steps.
template <int Bits>
struct RotationWalk {
    double ia, ib, ic, id, ie, iff;
    int32_t src_x, src_y, dst_x, dst_y;
    int64_t step_x, step_y;

    RotationWalk(const Affine& m, int32_t sx, int32_t sy, int32_t dx, int32_t dy)
        : src_x(sx), src_y(sy), dst_x(dx), dst_y(dy) {
        // The inverse of `m` (a rotation with a translation): source = R^T (dest - t).
        const double det = m.a * m.e - m.b * m.d;
        ia = m.e / det, ib = -m.b / det, id = -m.d / det, ie = m.a / det;
        ic = -(ia * m.c + ib * m.f), iff = -(id * m.c + ie * m.f);
        step_x = fixed(ia), step_y = fixed(id);
    }
    // Within 2^30 pixels either way: beyond that every sample is the background anyway.
    static int64_t fixed(double v) {
        return std::llround(std::clamp(v, -1073741824.0, 1073741824.0) * double(int64_t(1) << Bits));
    }
    // The source point of pixel `x` of row `row`, less half a pixel (pixel centres at integers).
    void start(int32_t row, int32_t x, int64_t& bx, int64_t& by) const {
        const double px = double(dst_x) + x + 0.5, py = double(row) + dst_y + 0.5;
        bx = fixed(ia * px + ib * py + ic - src_x - 0.5);
        by = fixed(id * px + ie * py + iff - src_y - 0.5);
    }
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
// Planes of bytes rotated exactly as their ARGB pixels are by the rotate above.
void rotate(const BytePixels& src, int32_t src_x, int32_t src_y, const BytePixelsOut& dst, int32_t dst_x, int32_t dst_y,
            const Affine& to, uint32_t background);
void rotate(ConstMask src, int32_t src_x, int32_t src_y, Mask dst, int32_t dst_x, int32_t dst_y, const Affine& to,
            uint8_t background);

}  // namespace imaging
