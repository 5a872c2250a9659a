// The warp engine: where each point of a rectangle goes under a warp style (a bend and two distortions in
// the warp's orientation) or a custom mesh of 4 x 4 Bézier control points, and a sampler that draws a
// source plane through the warp and then a projective placement. Plain numbers and pixel planes only: the
// smart-object layers and the warped text layers each turn their own settings into a WarpSpec.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "plane.h"
#include "quad_sampling.h"

namespace imaging {

enum class WarpStyle {
    None,
    Custom,
    Arc,
    ArcLower,
    ArcUpper,
    Arch,
    Bulge,
    ShellLower,
    ShellUpper,
    Flag,
    Wave,
    Fish,
    Rise,
    Fisheye,
    Inflate,
    Squeeze,
    Twist,
    Cylinder,
};

// The style a warp descriptor's style name ("warpArc", "warpFlag", ...) names; None for a name it does not know.
WarpStyle warp_style_named(std::string_view name);
// The descriptor name of a style ("warpArc").
std::string_view warp_style_name(WarpStyle style);

struct WarpSpec {
    WarpStyle style = WarpStyle::None;
    double bend = 0;                   // percent, -100 to 100
    double horizontal_distortion = 0;  // percent, -100 to 100
    double vertical_distortion = 0;    // percent, -100 to 100
    bool vertical = false;             // the warp's orientation: bends along the height instead of the width
    // The rectangle the warp spans, in the coordinates of the points it maps.
    double left = 0, top = 0, right = 0, bottom = 0;
    // A custom warp's control points, row by row (the top row first, each row left to right), in the same
    // coordinates: the patch through the four corner points.
    Point2 mesh[16];
    // A cylinder given by its shape instead of a bend (a value list of seven numbers): the cylinder's sides
    // (left, bottom, right, top, in the coordinates the warp maps into), the depth of the ellipses its top
    // and bottom edges are (fractions of its radius: negative raises the edge's middle, positive lowers
    // it), and how far the contents wrap round it (kept as given: the contents span the front half).
    bool cylinder_shape = false;
    double cylinder[7] = {0, 0, 0, 0, 0, 0, 0};
};

// Why a warp cannot be drawn ("its bend is not a finite number", "its mesh holds a point that is not a
// finite number", "its bounds are empty", ...); null for a warp that can.
const char* warp_fault(const WarpSpec& spec);

// The control points a custom mesh has before anyone moves them: the rectangle's 4 x 4 grid at thirds.
void flat_mesh(double left, double top, double right, double bottom, Point2 out[16]);

// A rectangle of real coordinates.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return !(x1 > x0) || !(y1 > y0); }
};

// Where each point of the rectangle goes. A warp with a fault maps every point to itself.
class WarpMap {
public:
    explicit WarpMap(const WarpSpec& spec);
    // The warped point of (x, y).
    Point2 map(double x, double y) const;
    // True where the warp moves no point (style None, or a bend and distortions of zero).
    bool identity() const { return identity_; }
    const WarpSpec& spec() const { return spec_; }
    // The box the warp of the rectangle (x0, y0)-(x1, y1) spans, the one a placement maps onto its corners:
    // a custom warp's the box of its 16 control points, a style's the box of the rectangle's warped points,
    // no warp's the rectangle itself. Empty for control points that span no area.
    Box extent(double x0, double y0, double x1, double y1) const;

private:
    Point2 styled(double x, double y) const;
    Point2 cylindrical(double x, double y) const;
    WarpSpec spec_;
    bool identity_ = true;
};

// The rectangle (x0, y0)-(x1, y1) of source coordinates that the plane `src` spans (its pixels stretched
// over it), warped by `warp` and then placed by `place` (source coordinates to destination pixels).
struct WarpedSource {
    ConstPlane src;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The destination pixels the warped and placed source covers, rounded outward.
Rect warped_bounds(const WarpedSource& s, const WarpMap& warp, const Homography& place);

// Draws the warped and placed source into `dst`, whose origin sits at (`dst_x`, `dst_y`) of the destination:
// the source rectangle is cut into cells a few destination pixels wide, each cell's corners are mapped, and
// every destination pixel inside a cell's two triangles reads the source at the point the triangle's own
// affine map gives it (premultiplied, as sample_point reads; where that map packs more than kOneTapStep
// source pixels into a destination pixel, sample_footprint's mean over the pixel's footprint, so that a warp
// that narrows its contents does not alias them). Pixels no cell covers are left as they are;
// where the warp folds, the cells nearer the bottom right are drawn over the others.
void sample_warped(const WarpedSource& s, const WarpMap& warp, const Homography& place, Plane dst, int32_t dst_x,
                   int32_t dst_y, Interpolation kind);
// The same from and into planes, the source's pixels stretched over `frame`: 8-bit ones (red, green, blue,
// alpha: DeepImage's 8-bit RGB) byte for byte what the ARGB pixels of those planes give, 16-bit or float ones
// of one to four colours at their depth, as sample_projective() reads them; `dst` holds the destination's
// size, in the source's layout.
void sample_warped(const DeepImage& src, const Box& frame, const WarpMap& warp, const Homography& place, DeepImage& dst,
                   int32_t dst_x, int32_t dst_y, Interpolation kind);

// Where a destination pixel reads the warped source: the source pixel position of its centre (`x`, `y`), the
// source step of one destination pixel across (`ax`, `ay`) and down (`bx`, `by`), whether one tap reads it
// (else the mean over its footprint), and the destination pixels a source pixel spans over the whole.
struct WarpTap {
    double x = 0, y = 0, ax = 0, ay = 0, bx = 0, by = 0, scale = 1;
    bool one_tap = true;
};
// Gives `visit` every destination pixel sample_warped() would draw into a `width` x `height` destination at
// (`dst_x`, `dst_y`), with where it reads the source, in the order it draws them (a pixel where the warp
// folds is visited again); from the worker threads, every pixel of a row on one thread.
void map_warped(const WarpedSource& s, const WarpMap& warp, const Homography& place, int32_t width, int32_t height,
                int32_t dst_x, int32_t dst_y, const std::function<void(int32_t x, int32_t y, const WarpTap& tap)>& visit);

}  // namespace imaging
