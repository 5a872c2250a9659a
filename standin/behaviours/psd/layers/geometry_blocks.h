// Carrying the coordinates a layer's tagged blocks and a document's image resources hold (vector mask paths,
// origination data, a text transform, a placed layer's corners, effects, guides, slices) through a geometric
// operation (geometry_blocks.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "images/geometry_operation.h"

namespace standin::geometry {

// Where a point of the document's canvas goes: the operation works on a canvas whose origin lies at
// (`ox`, `oy`) of the document's (a layer's own operation; 0 for the document's) and puts the new canvas's
// origin at (`nx`, `ny`); the document's canvas is `width` x `height` before and `out_width` x `out_height`
// after.
struct PointMap {
    const Operation* op = nullptr;
    int64_t ox = 0, oy = 0, nx = 0, ny = 0;
    int32_t width = 0, height = 0, out_width = 0, out_height = 0;
    void apply(double x, double y, double& out_x, double& out_y) const;
    // The linear part of the map (x' = a x + b y + ..., y' = d x + e y + ...).
    void linear(double& a, double& b, double& d, double& e) const;
};

// Rewrites the layer's blocks whose key `wants` by `edit` (its resources made from its record first, where
// one of its blocks is wanted): `edit` changes the payload and answers true, or answers false for a block it
// leaves as it is. False with a managed exception.
using BlockEdit = std::function<bool(const std::string& key, std::vector<uint8_t>& payload)>;
bool edit_blocks(void* layer, bool (*wants)(const std::string& key), const BlockEdit& edit);
// Rewrites one tagged block's payload through `map` where its key holds canvas coordinates (as map_blocks()
// does for a layer's); false for a block it leaves as it is.
bool map_payload(const std::string& key, std::vector<uint8_t>& payload, const PointMap& map);
// Rewrites the layer's blocks that hold canvas coordinates through `map` (its resources made from its
// record first); false with a managed exception.
bool map_blocks(void* layer, const PointMap& map);
// Moves the corners a layer's placed blocks hold ('PlLd', and the 'Trnf' and 'nonAffineTransform' of 'SoLd'
// and 'SoLE') and the points of a shape's origination data ('vogk') by (dx, dy) canvas pixels, as a move of
// the layer does (its resources made from its record first, where it holds one); false with a managed
// exception.
bool move_placed(void* layer, double dx, double dy);
// The document's image resources under its own operation (`map`): the guides and the slices go with the
// canvas, and the thumbnails, which show the picture before it, are left out; false with a managed exception.
bool map_resources(void* document, const PointMap& map);
// A hook run on a layer once a geometric operation moved its pixels and the blocks holding its coordinates
// (a smart object draws itself anew from its contents there: psd/layers/smartobjects/smart_drawing.cpp);
// one, set at start. carried() runs it.
void set_carried_hook(void (*hook)(void* layer));
void carried(void* layer);
// A hook run on a layer as a geometric operation begins to carry its blocks (`map_blocks`), while the layer
// still stands where it stood (a text layer's type data go through the map:
// psd/layers/text/text_geometry.cpp); false with a managed exception. One, set at start.
void set_carrying_hook(bool (*hook)(void* layer, const PointMap& map));

}  // namespace standin::geometry
