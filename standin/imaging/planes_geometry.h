// The geometric operations of deep images (deep.h), written once over the sample type: resampling with the
// filters of resample.h, rotation by any angle as rotate.h maps it, and the exact quarter turns, flips and
// area copies of geometry.h. Nearest copies samples with resample.h's nearest. The planes of an 8-bit RGB or
// gray image are resized and rotated exactly as their ARGB pixels are (resample.h's and rotate.h's BytePixels).
// The opaque planes of another 8-bit image are resized by resample.h's fixed-point sums (resample_opaque) where no weight is negative, and
// rotated by kernels.h's byte rows where a pixel's four samples lie in the source. Other filtered results are
// computed in floats: colour premultiplied by alpha and divided again after, integer samples rounded to
// nearest and clamped, float samples not clamped (a filter's overshoot above 1 stays). An image whose alpha
// is at full scale throughout takes a path that filters its colour planes alone. Every operation runs on the
// row threads; none shares samples between `src` and `dst`.
#pragma once

#include <cstdint>

#include "deep.h"
#include "resample.h"
#include "rotate.h"

namespace imaging::deep {

// Whether every alpha sample is at full scale.
bool is_opaque(const DeepImage& image);

// A `width` x `height` image of zero samples with `image`'s layout, its number of colour planes kept even
// where that is none (DeepImage::like gives an image of no colour planes its model's).
DeepImage shaped_like(const DeepImage& image, int32_t width, int32_t height);
// An image of one plane, alpha alone: the samples of a mask, of `bytes` bytes each.
DeepImage alpha_only(int32_t width, int32_t height, int bytes);

// `dst` (made by the caller with `shaped_like(src, width, height)`) = `src` resampled by `kind`, the part `box` names
// (resample.h's SourceBox: outside the source and within its edges, transparent) over the whole of `dst`.
// Nearest copies samples bit for bit (zero where the centre falls outside the source). Alpha is filtered
// with the colour and kept within the scale (0 to full, floats too: it is coverage). Throws
// std::invalid_argument for a `dst` of another layout than `src`.
void resample(const DeepImage& src, DeepImage& dst, Resampler kind, SourceBox box);
// The whole of `src` onto the whole of `dst`.
void resample(const DeepImage& src, DeepImage& dst, Resampler kind);

// `dst` = `src` rotated as rotate.h's rotate does: `src` with its origin at (`src_x`, `src_y`) of the canvas
// whose map is `to`, `dst`'s origin at (`dst_x`, `dst_y`) of the rotated canvas, each destination pixel's
// centre taken back into the source and sampled bilinearly, premultiplied. Where no source sample lies the
// `background` is taken (one value a plane, colours then alpha, in the sample scale; null for transparent),
// blended with the source at its edges.
void rotate(const DeepImage& src, int32_t src_x, int32_t src_y, DeepImage& dst, int32_t dst_x, int32_t dst_y,
            const Affine& to, const float* background);

// `dst` (of rotate_flip_size's size, `src`'s layout) = `src` turned and flipped by `kind` (geometry.h),
// every sample moved bit for bit.
void rotate_flip(const DeepImage& src, DeepImage& dst, int kind);
// Copies the part of `src` that lies over `dst` when `src`'s origin sits at (`dx`, `dy`) of `dst`, bit for
// bit; the rest of `dst` is left as it is.
void place(const DeepImage& src, DeepImage& dst, int32_t dx, int32_t dy);

// A rotated image lying at `at` cut to the bounds of its pixels whose alpha differs from `outside` (in the
// sample scale): repeated rotations do not grow it by the corners of its bounds. Nothing is cut from an
// image with no such pixel or whose size is not `at`'s.
void trim(DeepImage& image, Rect& at, float outside = 0.0f);

}  // namespace imaging::deep
