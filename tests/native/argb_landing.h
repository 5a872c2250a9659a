// A geometric operation on ARGB pixels by the imaging library's ARGB functions (resample, place, rotate_flip,
// rotate): where the pixels land, the reference the planes' landing is checked against.
#pragma once

#include <algorithm>

#include "images/geometry_operation.h"
#include "standin/imaging/geometry.h"

namespace native_tests {

// The pixels of `src`, lying at `at`, where `op` lands them (of op.rect_of(at)'s size; a rotation's
// uncovered pixels transparent).
inline imaging::Image argb_landed(const standin::geometry::Operation& op, imaging::ConstPlane src, imaging::Rect at) {
    using K = standin::geometry::Operation::Kind;
    const imaging::Rect to = op.rect_of(at);
    imaging::Image out(std::max(0, to.width), std::max(0, to.height), 0);
    if (op.kind == K::Resample) imaging::resample(src, out.view(), op.resampler, op.source_box(at, to));
    else if (op.kind == K::Turn) imaging::rotate_flip(src, out.view(), op.turn);
    else if (op.kind == K::Rotate) imaging::rotate(src, at.x, at.y, out.view(), to.x, to.y, op.map, 0);
    else imaging::place(src, out.view(), at.x + op.dx - to.x, at.y + op.dy - to.y);  // a shift or a crop
    return out;
}

}  // namespace native_tests
