// The geometric operations of raster images, documents and layers as one description: the canvas they
// change, where a rectangle of the old canvas lands on the new one, and what becomes of a plane lying there
// (its pixels resampled, shifted, cropped, turned or rotated by standin/imaging).
#pragma once

#include <cstdint>
#include <vector>

#include "standin/imaging/deep.h"
#include "standin/imaging/plane.h"
#include "standin/imaging/resample.h"
#include "standin/imaging/rotate.h"

namespace standin::geometry {

struct Operation {
    enum class Kind { Resample, Shift, Crop, Turn, Rotate } kind = Kind::Shift;
    int32_t width = 0, height = 0;          // the canvas before
    int32_t out_width = 0, out_height = 0;  // and after
    imaging::Resampler resampler = imaging::Resampler::Nearest;
    int32_t dx = 0, dy = 0;  // Shift and Crop: where the old canvas's origin lies on the new one
    int turn = 0;            // Turn: the quarter turn and flip
    imaging::Affine map;     // Rotate: from old canvas points to new ones
    uint32_t background = 0;
    // Rotate on a canvas at depth: the background's samples, one a plane (colours, then alpha) in the sample
    // scale; empty for transparent.
    std::vector<float> deep_background;

    // Where the rectangle lands (Crop: clipped to the new canvas; Rotate: the bounds of its turned corners).
    imaging::Rect rect_of(imaging::Rect r) const;
    // Where a point of the old canvas lands on the new one (for paths and transforms).
    void point(double x, double y, double& ox, double& oy) const;
    // The planes of `src`, lying at `at`, where they land (`out` of `src`'s layout and of rect_of's size; with
    // `canvas`, the planes are the canvas itself: they fill the new canvas, and what a rotation leaves
    // uncovered takes the background, deep_background). Throws std::bad_alloc, and std::invalid_argument for a
    // deep_background of another number of planes.
    void plane(const imaging::DeepImage& src, imaging::Rect at, imaging::DeepImage& out, bool canvas = false) const;
    // Resample: the part of a plane lying at `at` that lands on `to` (in the plane's own pixels).
    imaging::SourceBox source_box(imaging::Rect at, imaging::Rect to) const;
    // The same for the samples of a mask (`bytes` 1, 2 or 4 a sample, big-endian as the file holds them;
    // `fill` the mask's colour outside its rectangle, 0 or 255 scaled to the samples' depth), its new
    // rectangle in `landed`. Samples of 2 and 4 bytes are filtered at their own depth.
    void samples(const std::vector<uint8_t>& src, int bytes, imaging::Rect at, uint8_t fill, std::vector<uint8_t>& out,
                 imaging::Rect& landed) const;
};

// An operation checked against the canvas of `width` x `height` it changes, made from its arguments (the
// geometric members' own, image_geometry.cpp); false with a managed exception.
using Make = bool (*)(int32_t width, int32_t height, const void* args, Operation& op);

// A rotated plane lying at `at` cut to the bounds of its samples that differ from `outside`: repeated
// rotations do not grow it by the corners of its bounds. Nothing is cut from a plane with no such sample.
void trim(std::vector<uint8_t>& samples, imaging::Rect& at, uint8_t outside);

}  // namespace standin::geometry
