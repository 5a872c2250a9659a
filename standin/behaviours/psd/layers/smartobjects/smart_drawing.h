// Drawing a smart-object layer from its contents: where its placed blocks put them (the eight corner
// coordinates, the warp, the smart-filter stack) and the pixels that gives the layer.
#pragma once

#include <string>
#include <vector>

#include "images/rasters.h"
#include "psd/layers/smartfilters/filter_stack.h"
#include "standin/imaging/deep.h"
#include "standin/imaging/quad_sampling.h"
#include "standin/imaging/warp.h"

namespace standin::smart_drawing {

// How a smart object's contents are placed on the canvas.
struct Placement {
    bool found = false;         // false: the layer holds no placed block (it is drawn into its bounds)
    imaging::Quad quad;         // the corners, in canvas pixels
    double width = 0, height = 0;  // the contents' size the corners are given for
    imaging::WarpSpec warp;
    // False for a warp the library does not draw (a style it has no formula for, a custom mesh of more
    // than 4 x 4 points): the layer keeps its pixels, as for a filter it does not draw.
    bool warp_drawn = true;
    filter_stack::Stack filters;
};

// The layer's placement as its blocks hold it now (its resources where they were given or changed, else
// its record's blocks); false with a managed exception for blocks that lie.
bool placement_of(void* layer, Placement& out);

// Draws `picture` (the contents, stretched over the placement's width and height) through the placement
// into the layer: its bounds become the drawn pixels' bounds.
enum class Drawn {
    Yes,        // drawn
    NotPlaced,  // the layer holds no placed block: it is drawn into its bounds otherwise
    Kept,       // its warp or its filter stack holds one the library cannot draw: the layer keeps its pixels
    Failed,     // a managed exception (ArgumentException for corners or a warp that cannot be drawn,
                // OutOfMemoryException for pixels beyond the budget), the layer unchanged
};
// `picture` is 8-bit RGB planes with alpha. `deep`, where given, is the contents' samples at their own depth
// (RGB or gray planes with alpha of the picture's size): a layer kept at depth is drawn from them (from the
// picture widened to 16 bits where none are given), sampled at their depth by the same samplers and filtered
// by the stack at their depth, in its document's mode and depth.
Drawn draw_placed(void* layer, const imaging::DeepImage& picture, const imaging::DeepImage* deep = nullptr);

// Makes `planes` (8-bit RGB planes with alpha, of the layer's new size) the layer's pixels in its document's
// mode: the planes themselves where its document keeps 8-bit RGB or gray ones (gray the luma in_document_mode
// gives), else `at_depth` (the same pixels at depth) in its mode and depth, or where they do not convert to
// its layout their ARGB pixels, with `at_depth` kept as keep_at_depth keeps it. `planes` may be empty where
// `at_depth` is given: their 8-bit RGB view is made from it where needed. false with a managed exception.
bool give_drawn(void* layer, imaging::DeepImage&& planes, const imaging::DeepImage& at_depth);

// Makes the planes of a layer kept at depth those of `planes` (of its size; their own model and depth),
// converted to its document's mode and depth; nothing for a layer of 8-bit pixels. false with a managed
// exception.
bool keep_at_depth(void* layer, const imaging::DeepImage& planes);

// The pixels drawn for the layer in its document's colour mode: gray in the modes of one colour channel.
void in_document_mode(void* layer, rasters::Raster& r);

// Whether `data` is a document whose size its bytes cannot justify, or that embeds the file of `id` (a
// contents document that holds itself); false with a managed exception naming the cause.
bool contents_sound(void* layer, const std::vector<uint8_t>& data, const std::string& file_type, const std::string& id);

}  // namespace standin::smart_drawing
