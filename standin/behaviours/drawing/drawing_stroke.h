// The area a pen paints along an outline as geometry: its line settings (width through its transforms,
// join, miter limit, dashes, caps, compound bands, inset alignment) and the closed polygons that, filled by
// the winding rule, cover what its stroke covers; for pens cairo cannot stroke and for widened paths.
#pragma once

#include <vector>

#include "drawing/drawing_outline.h"

namespace standin::drawing {

// A pen's line settings in the space its width is measured in.
struct LineStyle {
    Affine space;  // from that space to the drawing's coordinates, with no translation
    double width = 1;
    int join = 0;  // 0 miter, 1 bevel, 2 round
    double miter_limit = 10;
    std::vector<double> dashes;  // on and off lengths in that space; empty for a solid line
    double dash_offset = 0;
    int cap = 0;                 // of every end cairo draws: 0 flat, 1 square, 2 round; a dash's may be
                                 // 3, a triangle, which only the stroke's polygons draw
    std::vector<double> bands;   // the compound array: start and end fractions across the width
    bool inset = false;
};

// The line settings of the pen under `world` (the pen's coordinates to the drawing's); false when its width
// is not a finite number of no less than 0 (the pen paints nothing).
bool line_style(void* pen, const Affine& world, LineStyle& s);

// Checks a compound array: an even count of at least two fractions in 0..1, none less than the one before;
// false with ArgumentException otherwise.
bool compound_ok(const std::vector<double>& fractions);

// The area the pen paints along `o` (in the pen's coordinates, `world` mapping them to the drawing's), in the
// drawing's coordinates: closed polygons to fill by the winding rule, with curves flattened within
// `tolerance` there, and the caps the pen draws as shapes. False with ArgumentException when the area would
// take more than kMostStrokePoints points.
constexpr size_t kMostStrokePoints = size_t(1) << 20;  // each point of a path costs some hundreds of bytes
bool stroke_area(void* pen, const Outline& o, const Affine& world, double tolerance, Outline& out);

// The shapes of a pen's caps at the open ends of the outline (in its coordinates; drawing_paint.cpp), where cairo's one cap
// for both ends does not draw them: different start and end caps, triangles, anchors and custom caps (with
// `every`, square and round ones as well).
Outline pen_caps(void* pen, const Outline& o, bool every = false);

// Replaces the figures of the graphics path `path` by one polygon figure for each subpath of the flat
// outline (path_measures.cpp).
void replace_figures(void* path, const Outline& flat);

}  // namespace standin::drawing
