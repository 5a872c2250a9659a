// The node a composite is made of, made ready once for every row (composite.cpp, composite_effects.cpp).
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "adjustments.h"
#include "composite.h"
#include "layer_effects.h"
#include "layer_shape.h"

namespace psdfile {

// A node made ready once for every row: its blend, mask and opacity, the columns it covers; a group's
// children, a clipping base's clipped layers. What a row changes is the lanes' (by `slot`).
struct Composer::Node {
    const CompositeNode* node = nullptr;
    size_t slot = 0;
    Blend mode = Blend::Normal;
    size_t level = 0;                         // of the rows a group or a clipping base composites in
    const uint8_t* table = nullptr;           // a separable mode's blend (at a fill opacity that enters it)
    uint32_t fill = 255;                      // a fill opacity that enters the blend (else it is in `opacity`)
    std::unique_ptr<Channel> own_mask;        // a mask the record leaves encoded, decoded
    bool drawn = false;                       // a layer with pixels to draw
    bool from_record = false;                 // its pixels are its record's channels (else the node's own)
    Fill own_fill;                            // or its fill settings, drawn (kind None: not drawn so)
    int32_t top = 0, bottom = 0;              // the rows its pixels cover
    int32_t left = 0, right = 0;              // and the columns, on the canvas or beyond
    std::unique_ptr<LayerEffects> effects;    // the effects drawn with it (null: none)
    std::unique_ptr<Adjustment> adjustment;   // an adjustment layer's, applied (null: none)
    std::vector<std::pair<Blend, const uint8_t*>> effect_modes;  // their modes and separable modes' blends
    bool plain = false;                       // no mask, full opacity, a tabulated mode: its alpha is its coverage
    const Channel* mask = nullptr;
    uint8_t mask_default = 255;
    uint32_t opacity = 255 * 255;             // opacity times fill opacity (times the fill where it is not `fill`)
    uint8_t coverage[256] = {};               // the coverage of each alpha at that opacity
    int32_t x0 = 0, x1 = 0;                   // the canvas columns it covers
    std::vector<Node> children;
    std::vector<Node> clips;                  // the visible layers clipped to it, bottom first
    RowStripes child_rows, clip_rows;         // which of them meet each stripe of rows
    int32_t reach_top = 0, reach_bottom = 0;  // the canvas rows it may change (row_stripes.h)
    bool bounded = false;                     // an artboard: its layers cut to its rectangle `bound`
    int32_t bound[4] = {0, 0, 0, 0};
    bool isolated = false;                    // a group composited in a row of its own
    std::unique_ptr<LayerShape> shape;        // its vector mask and stroke, its masks' density and feather
};

}  // namespace psdfile
