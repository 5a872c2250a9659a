// Resampling a plane to another size with a separable filter (coefficient tables per output row and column,
// fixed-point sums, the support widened by the scale when shrinking), or by nearest neighbour.
#pragma once

#include "plane.h"

namespace imaging {

enum class Resampler {
    Nearest,           // the source pixel under each destination pixel's centre
    Box,               // area average
    Bilinear,          // triangle, support 1
    CatmullRom,        // Keys cubic, a = -0.5
    CubicConvolution,  // Keys cubic, a = -0.75
    CubicBSpline,      // Mitchell-Netravali B = 1, C = 0
    Mitchell,          // Mitchell-Netravali B = C = 1/3
    Lanczos,           // Lanczos, three lobes
    Sinc,              // sinc truncated at four lobes
    Bell,              // the quadratic bell, support 1.5
};

// How far the filter reaches from a pixel's centre, in source pixels at scale 1 (0.5 for nearest).
double support_of(Resampler kind);
// The filter's weight at `x` source pixels from a pixel's centre, at scale 1 (the point samplers of
// quad_sampling.h and warp.h take their kernels from here).
double filter_weight(Resampler kind, double x);

// filter_weight of one filter at points that recur, each point's weight computed once: the windows of a scale
// whose outputs fall at a few phases (a half, three halves) ask for the same points output after output. The
// weight given is filter_weight's own, bit for bit; a point the table has no room for is computed as asked.
class FilterWeights {
public:
    explicit FilterWeights(Resampler kind);
    double operator()(double x);

private:
    static constexpr int kBits = 9, kProbes = 4;
    struct Entry {
        uint64_t point = 0;
        double weight = 0;
        bool held = false;
    };
    double (*weight_)(double);
    Entry table_[size_t(1) << kBits];
};

// `dst` (its own size, sharing nothing with `src`) = `src` resampled. ARGB pixels are filtered premultiplied
// by their alpha, so transparent pixels lend no colour. Row threads for large planes. `src` and `dst` are
// not empty. Throws std::bad_alloc when the intermediate rows do not fit.
void resample(ConstPlane src, Plane dst, Resampler kind);
void resample(ConstMask src, Mask dst, Resampler kind);

// The part of the source a resample maps onto the destination, in source pixels (it may reach past the
// source's edges: a layer's share of a larger canvas being resampled), and the edges of the picture the
// source lies in (its own, or the canvas around a layer): each destination pixel's weights are normalised
// over the pixels within those edges, of which those outside the source are transparent.
struct SourceBox {
    double x0, y0, x1, y1;
    int32_t edge_x0, edge_y0, edge_x1, edge_y1;
};
void resample(ConstPlane src, Plane dst, Resampler kind, SourceBox box);
void resample(ConstMask src, Mask dst, Resampler kind, SourceBox box);
// A plane of an opaque picture's colour resampled by `box` as above, but each window's weights divided by
// their sum over the source alone: what lies outside the source lends nothing (its coverage apart).
void resample_opaque(ConstMask src, Mask dst, Resampler kind, SourceBox box);
// Planes of bytes resampled exactly as their ARGB pixels are by resample(ConstPlane, Plane, ...) above, by
// `box`: `dst` of its own size, sharing nothing with `src`, of as many colour planes.
void resample(const BytePixels& src, const BytePixelsOut& dst, Resampler kind, SourceBox box);
// The nearest neighbour alone, over samples of one, two or four bytes moved as their bits: each destination
// sample the source sample under its centre, zero where that lies outside the source.
void nearest(PlaneOf<const uint8_t> src, PlaneOf<uint8_t> dst, SourceBox box);
void nearest(PlaneOf<const uint16_t> src, PlaneOf<uint16_t> dst, SourceBox box);
void nearest(PlaneOf<const uint32_t> src, PlaneOf<uint32_t> dst, SourceBox box);
// The same for `planes` planes of one size at once (their destinations of one size too).
void nearest(const PlaneOf<const uint8_t>* src, const PlaneOf<uint8_t>* dst, int planes, SourceBox box);
void nearest(const PlaneOf<const uint16_t>* src, const PlaneOf<uint16_t>* dst, int planes, SourceBox box);
void nearest(const PlaneOf<const uint32_t>* src, const PlaneOf<uint32_t>* dst, int planes, SourceBox box);

}  // namespace imaging
