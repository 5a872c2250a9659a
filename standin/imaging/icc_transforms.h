// Colour conversions between profiles through LittleCMS, relative colorimetric with black-point compensation:
// a transform made once for a pair of profiles and the two sample types, kept in a small cache, and run over
// the colour planes of deep images (their samples as the planes hold them: ink with full scale for no ink,
// Lab's a and b about their centre) or into 8-bit ARGB words. A transform is shared by the row threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "icc_profiles.h"

namespace imaging::icc {

class Transform {
public:
    virtual ~Transform() = default;
    // `count` pixels: `in` the source's colour planes (its space's count of them, samples of its type) into
    // `out`, the destination's. Float sources are read through finite(); integer results round and clamp,
    // float ones keep what the profiles give (values beyond 0..1 where they are unbounded).
    virtual void planes(const void* const* in, void* const* out, size_t count) const = 0;
    // The same into the colour bytes of 8-bit ARGB words (the destination is RGB of one byte a sample); each
    // word's alpha byte is left as it was.
    virtual void argb(const void* const* in, uint32_t* out, size_t count) const = 0;
    // The same into RGBA bytes, each pixel's fourth byte left as it was.
    virtual void rgba(const void* const* in, uint8_t* out, size_t count) const = 0;
    // One colour, as doubles: RGB and gray 0..1, ink as the planes store it (1 for no ink), Lab as L (0..100),
    // a and b.
    virtual void colour(const double* in, double* out) const = 0;
    // Whether the transform changes no colour (the two profiles convert alike): its samples change by depth
    // alone.
    virtual bool identity() const = 0;
};
using TransformRef = std::shared_ptr<const Transform>;

// The transform from `from`'s colours in samples of `from_bytes` (1, 2 or 4) to `to`'s in samples of
// `to_bytes` (both profiles given). Where LittleCMS cannot join the two, it joins the defaults of their
// spaces. Made at the first call for that pair and kept. Throws std::bad_alloc.
TransformRef transform(const ProfileRef& from, int from_bytes, const ProfileRef& to, int to_bytes);

// One colour from `from` to `to` (Transform::colour of their transform).
void convert_colour(const ProfileRef& from, const double* in, const ProfileRef& to, double* out);

}  // namespace imaging::icc
