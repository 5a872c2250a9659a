// The node the compositor at depth is made of (deep_composite.cpp, deep_composite_effects.cpp), and the
// colour arithmetic both files use.
#pragma once

#include <memory>
#include <vector>

#include "adjustments.h"
#include "blend_modes.h"
#include "deep_composite.h"
#include "layer_effects.h"
#include "layer_shape.h"

namespace psdfile {

// A node made ready once for every row: its blend, masks and opacity, where its pixels come from and the
// columns they cover; a group's children, a clipping base's clipped layers.
struct DeepComposer::Node {
    const CompositeNode* node = nullptr;
    size_t slot = 0, level = 0;
    Blend mode = Blend::Normal;
    enum class From : uint8_t { None, Record, Deep, Argb, Fill } from = From::None;
    const Channel* planes[4] = {};   // a record's colour channels
    const Channel* alpha = nullptr;  // and its transparency (null: opaque)
    Fill own_fill;                   // a fill or shape layer's settings, drawn (From::Fill)
    float opacity = 1, fill = 1;     // fill: a fill opacity that enters the blend (else it is in `opacity`)
    const Channel* mask = nullptr;   // the user mask, decoded at the document's depth
    std::unique_ptr<Channel> own_mask;
    float mask_default = 1;
    std::unique_ptr<LayerShape> shape;  // its vector mask and stroke, its masks' density and feather
    std::unique_ptr<Adjustment> adjustment;  // an adjustment layer's, applied over the canvas (null: none)
    std::unique_ptr<LayerEffects> effects;   // the effects drawn with it (null: none)
    std::vector<Blend> effect_modes;         // and their modes
    int32_t top = 0, bottom = 0, left = 0, right = 0;  // the rectangle its pixels cover
    int32_t x0 = 0, x1 = 0;                            // and the canvas columns of it
    bool drawn = false, isolated = false;
    bool bounded = false;  // an artboard: its layers cut to its rectangle `bound`
    int32_t bound[4] = {0, 0, 0, 0};
    std::vector<Node> children, clips;
    RowStripes child_rows, clip_rows;         // which of them meet each stripe of rows
    int32_t reach_top = 0, reach_bottom = 0;  // the canvas rows it may change (row_stripes.h)
};

// A pixel's colours as the channels of `mode` hold them (`bytes` a sample) in RGB (0..1), and back.
void to_rgb(ColorMode mode, int bytes, const float* s, double rgb[3]);
void from_rgb(ColorMode mode, int bytes, const double rgb[3], float* out);
// The blend B(cb, cs) of a backdrop pixel `b` and a source pixel `s` (C colours of `cm`, `bytes` a sample)
// by `mode` into `out`: the source's colours for a mode that does not blend, held to 0..1 where `clamp`; a
// non-separable mode's in RGB (a gray's R = G = B, back as its luma; CMYK and Lab through RGB and back).
void blended(Blend mode, int C, bool clamp, const float* b, const float* s, float* out, ColorMode cm, int bytes);

}  // namespace psdfile
