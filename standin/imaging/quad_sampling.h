// Placing a plane on a quadrilateral: the projective map of a rectangle onto four corners (affine when they
// form a parallelogram), the checks a quadrilateral must pass to be drawn, and sampling a source plane
// through the inverse map, bilinearly or bicubically, on premultiplied colour.
#pragma once

#include <cstdint>

#include "deep.h"
#include "plane.h"

namespace imaging {

struct Point2 {
    double x = 0, y = 0;
};

// x' = (m0 x + m1 y + m2) / w, y' = (m3 x + m4 y + m5) / w, w = m6 x + m7 y + m8.
struct Homography {
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // False where the point maps to infinity (w at or below zero: behind the projection).
    bool apply(double x, double y, double& ox, double& oy) const;
    // The inverse map; false for a singular one. Its sign is the one that keeps w positive at the origin;
    // positive_at turns it to keep w positive at a point of one's choosing.
    bool inverse(Homography& out) const;
    // The same map with every entry's sign turned where w is negative at (x, y): the sign a map to a
    // source must have over the pixels it is drawn into, whichever side of the horizon the origin lies.
    void positive_at(double x, double y);
};

// Four corners in drawing order: top left, top right, bottom right, bottom left of what is placed.
struct Quad {
    Point2 p[4];
};

// Why a quadrilateral cannot be drawn.
enum class QuadFault { None, NotFinite, TooFar, Collinear, Folded };
// The largest coordinate a corner may have, in pixels either way of the origin.
constexpr double kMaxCoordinate = 1e9;
// None for four finite corners within kMaxCoordinate of a convex quadrilateral with no three of them on one
// line (within a millionth of its size); else the first fault found.
QuadFault check_quad(const Quad& q);
// The text of a fault ("are not finite numbers", "lie more than 1e9 pixels from the origin", "lie on one
// line", "fold over").
const char* quad_fault_text(QuadFault f);

// The map of the rectangle (x0, y0)-(x1, y1) onto `q` (its corners onto q's in drawing order); false when
// the rectangle is empty or the quadrilateral has a fault.
bool rect_to_quad(double x0, double y0, double x1, double y1, const Quad& q, Homography& out);

enum class Interpolation { Bilinear, Bicubic };

// Where the sampler reads for each destination pixel: its centre (x + 0.5, y + 0.5, in the destination
// canvas whose origin `dst` sits at (`dst_x`, `dst_y`) of) mapped through `to_source` into source pixel
// coordinates (pixel centres at + 0.5 there too). The taps repeat the source's edge pixels, and a pixel is
// covered by as much of it as lies inside the source's rectangle (its distance to the nearest side, in
// destination pixels at the scale the map has at the destination's centre), so the edges are anti-aliased
// against transparency and not faded by the taps outside. Where a destination pixel spans more than a
// source pixel and a half (a perspective's far side), it reads sample_footprint's mean over its footprint. Colour is
// interpolated premultiplied by alpha; the result is written straight. Row threads for large planes.
void sample_projective(ConstPlane src, Plane dst, int32_t dst_x, int32_t dst_y, const Homography& to_source,
                       Interpolation kind);
// The same from and into planes: 8-bit ones (red, green, blue, alpha: DeepImage's 8-bit RGB) byte for byte
// what the ARGB pixels of those planes give, 16-bit or float ones of one to four colours at their depth (each
// tap in floats at its exact position, the edges covered exactly: quad_sampling_taps.h); `dst` holds the
// destination's size, in the source's layout.
void sample_projective(const DeepImage& src, DeepImage& dst, int32_t dst_x, int32_t dst_y, const Homography& to_source,
                       Interpolation kind);

// Destination pixels a source pixel where the centre of the `width` x `height` destination at (`dst_x`,
// `dst_y`) reads the source (the scale sample_projective covers the edges at); 1 where the map is degenerate
// there.
double centre_scale(const Homography& to_source, int32_t dst_x, int32_t dst_y, int32_t width, int32_t height);

// The premultiplied interpolated pixel of `src` at the point (x, y) in its pixel coordinates (pixel centres
// at + 0.5), covered as sample_projective covers it for `scale` destination pixels a source pixel.
uint32_t sample_point(ConstPlane src, double x, double y, Interpolation kind, double scale);

// The longest side, in source pixels, of a destination pixel's footprint that one tap reads.
constexpr double kOneTapStep = 1.5;

// The mean of sample_point's reads over the parallelogram a destination pixel covers in the source, centred
// at (x, y) with the sides (ax, ay) and (bx, by) in source pixels: a grid of taps, about one a source pixel
// of each side, at most 8 x 8 (one tap where the sides are up to kOneTapStep).
uint32_t sample_footprint(ConstPlane src, double x, double y, double ax, double ay, double bx, double by, Interpolation kind,
                          double scale);

// The bounds of a set of points, rounded outward to whole pixels.
Rect bounds_of(const Point2* points, size_t count);

}  // namespace imaging
