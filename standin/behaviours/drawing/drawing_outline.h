// The outlines the drawing members paint and the shapes and paths measure: subpaths of lines and cubic
// Bezier pieces built from rectangles, ellipses, arcs, pies, polygons, Bezier chains and cardinal splines,
// traced into cairo, measured (bounds, point tests) and flattened through it.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "drawing/drawing_values.h"

namespace standin::drawing {

enum class Step : uint8_t { Move, Line, Curve, Close };

struct Outline {
    std::vector<Step> steps;
    std::vector<Pt> pts;  // a Move and a Line take one point, a Curve three, a Close none

    bool empty() const { return steps.empty(); }
    void move(Pt p) { steps.push_back(Step::Move), pts.push_back(p); }
    void line(Pt p) { steps.push_back(Step::Line), pts.push_back(p); }
    void curve(Pt a, Pt b, Pt c) { steps.push_back(Step::Curve), pts.insert(pts.end(), {a, b, c}); }
    void close() { steps.push_back(Step::Close); }
    // Appends `other`; with `connect` its first subpath joins the last open one by a line.
    void append(const Outline& other, bool connect = false);
    void transform(const Affine& m) {
        for (Pt& p : pts) p = m.apply(p);
    }
    // Whether every point is a finite number.
    bool finite() const;
};

// ---- builders (angles in degrees, clockwise from the x-axis as y points down) ----

void add_rectangle(Outline& o, const Box& b);
void add_ellipse(Outline& o, const Box& b);
// The arc of the ellipse inscribed in `b` from `start` over `sweep` (a sweep beyond a full turn is one
// turn); with `join` it continues the current subpath by a line to its first point.
void add_arc(Outline& o, const Box& b, double start, double sweep, bool join = false);
void add_pie(Outline& o, const Box& b, double start, double sweep);
void add_lines(Outline& o, const std::vector<Pt>& pts, bool closed);
// A chain of cubic pieces: a start point and three points for each piece (points beyond the last whole
// piece are left out).
void add_beziers(Outline& o, const std::vector<Pt>& pts, bool closed);
// The cardinal spline through the points with the tension (0 straight lines, 0.5 the usual curve): open
// over `count` segments from point `offset`, or closed through them all.
void add_curve(Outline& o, const std::vector<Pt>& pts, double tension, bool closed, size_t offset, size_t count);

// The outline of a shape, figure or graphics path (paths.cpp): a figure's shapes each a subpath (closed
// with the figure), a path's figures one after another.
Outline outline_of(void* h);
// The same into `o` (what it held before dropped), its memory kept.
void outline_into(void* h, Outline& o);
// Reverses the order the outline of a shape, figure or graphics path runs in (paths.cpp): a polygon's
// points, an arc's sweep, a figure's shapes and a path's figures, each reversed in turn.
void reverse_object(void* h);
// A copy of a shape, figure or graphics path with copies of its figures, shapes and points, so that a change
// to one never reaches the other (paths.cpp); a new handle.
void* deep_copy(void* h);

// ---- cairo ----

// Coordinates given to cairo are held within this many pixels of the origin: it keeps them in 24.8
// fixed point, and a pen's width is held to the same.
constexpr double kReach = double(1 << 21);
inline double held(double v) { return std::isfinite(v) ? std::clamp(v, -kReach, kReach) : 0.0; }

// Traces the outline as cairo's current path (in cairo's user space at the time).
void trace(cairo_t* cr, const Outline& o);
// A context over a surface of no pixels, for measuring; destroyed with cairo_destroy.
cairo_t* measuring_context();
// The bounds of the outline's area (and, given a pen width, of its stroke) in its own coordinates.
Box fill_bounds(const Outline& o);
Box stroke_bounds(const Outline& o, double width);
// Whether the point is inside the outline filled by the rule (winding when `winding`, else alternate), or
// on its stroke of the width.
bool fill_contains(const Outline& o, Pt p, bool winding);
bool stroke_contains(const Outline& o, Pt p, double width);
// The outline (in cairo's device space) as the lines of the path cairo would hold once it is traced, flattened
// for a fill at `tolerance` as cairo flattens it (drawing_flatten.cpp): the points of each subpath added to
// `pts`, where each ends to `ends`, and their bounds taken into `b`.
void flatten_as_cairo(const Outline& d, double tolerance, std::vector<Pt>& pts, std::vector<size_t>& ends, double b[4]);
// The outline with its curves made lines, each within `tolerance` of the curve.
Outline flattened(const Outline& o, double tolerance = 0.25);

}  // namespace standin::drawing
