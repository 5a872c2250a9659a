// The node the compositor is made of, at every depth (compositor*.cpp), the arithmetic of a sample that each
// depth has its own of, and the colour arithmetic of the compositor at depth.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "adjustments.h"
#include "blend_modes.h"
#include "composite.h"
#include "layer_effects.h"
#include "layer_shape.h"

namespace psdfile {

// A node made ready once for every row: its blend, masks and opacity, where its pixels come from and the
// columns they cover; a group's children, a clipping base's clipped layers. What a row changes is the
// lanes' (by `slot`).
template <class T>
struct Compositor<T>::Node {
    // An opacity: times 255 * 255 at 8 bits, from 0 to 1 at depth.
    using Strength = std::conditional_t<kEight, uint32_t, float>;
    // What a row's walk reads first, together: the canvas rows it may change (row_stripes.h), and for a layer
    // whose rows are blended straight from 8-bit planes that lie whole in memory (`quick`: normal, no mask,
    // shape or effects) where those planes' first rows stand (red, green, blue, transparency or null) and
    // their stride; the same for every lane.
    const CompositeNode* node = nullptr;
    int32_t reach_top = 0, reach_bottom = 0, reach_left = 0, reach_right = 0;
    bool quick = false;
    const uint8_t* quick_planes[4] = {};
    size_t quick_stride = 0;
    int32_t top = 0, bottom = 0, left = 0, right = 0;  // the rectangle its pixels cover, on the canvas or beyond
    int32_t x0 = 0, x1 = 0;                            // and the canvas columns of it
    Strength opacity = kEight ? 255 * 255 : 1;  // opacity times fill opacity (times the fill where it is not `fill`)
    size_t slot = 0, level = 0;               // level: of the rows a group or a clipping base composites in
    Blend mode = Blend::Normal;
    enum class From : uint8_t { None, Record, Deep, Argb, Fill } from = From::None;
    const Channel* planes[4] = {};            // a record's colour channels (at depth)
    const Channel* alpha = nullptr;           // and its transparency (null: opaque)
    Fill own_fill;                            // a fill or shape layer's settings, drawn (From::Fill)
    Strength fill = kEight ? 255 : 1;         // a fill opacity that enters the blend (else it is in `opacity`)
    const uint8_t* table = nullptr;           // 8 bits: a separable mode's blend (at a fill opacity that enters it)
    bool plain = false;                       // 8 bits: no mask, full opacity, a tabulated mode: its alpha is its coverage
    uint8_t coverage[kEight ? 256 : 1] = {};  // 8 bits: the coverage of each alpha at that opacity
    const Channel* mask = nullptr;            // the user mask, decoded
    std::unique_ptr<Channel> own_mask;        // a mask the record leaves encoded, decoded
    uint8_t mask_default = 255;
    std::unique_ptr<LayerShape> shape;        // its vector mask and stroke, its masks' density and feather
    std::unique_ptr<Adjustment> adjustment;   // an adjustment layer's, applied over the canvas (null: none)
    std::unique_ptr<LayerEffects> effects;    // the effects drawn with it (null: none)
    std::vector<std::pair<Blend, const uint8_t*>> effect_modes;  // their modes and (8 bits) separable modes' blends
    bool drawn = false;                       // a layer with pixels to draw
    bool isolated = false;                    // a group composited in a row of its own
    bool bounded = false;                     // an artboard: its layers cut to its rectangle `bound`
    int32_t bound[4] = {0, 0, 0, 0};
    std::vector<Node> children;
    std::vector<Node> clips;                  // the visible layers clipped to it, bottom first
    RowStripes child_rows, clip_rows;         // which of them meet each stripe of rows

    Node() = default;
    Node(Node&&) noexcept = default;
    Node& operator=(Node&&) noexcept = default;
    ~Node() { release_tree(*this, &Node::children, &Node::clips); }  // no stack of the tree's depth

    // At full opacity (and fill opacity).
    bool whole_opacity() const {
        if constexpr (kEight) return opacity == 255 * 255;
        else return opacity >= 1.0f;
    }
};

// A pixel's colours as the channels of `mode` hold them (`bytes` a sample) in RGB (0..1), and back.
void to_rgb(ColorMode mode, int bytes, const float* s, double rgb[3]);
void from_rgb(ColorMode mode, int bytes, const double rgb[3], float* out);
// The blend B(cb, cs) of a backdrop pixel `b` and a source pixel `s` (C colours of `cm`, `bytes` a sample)
// by `mode` into `out`: the source's colours for a mode that does not blend, held to 0..1 where `clamp`; a
// non-separable mode's in RGB (a gray's R = G = B, back as its luma; CMYK and Lab through RGB and back).
void blended(Blend mode, int C, bool clamp, const float* b, const float* s, float* out, ColorMode cm, int bytes);

}  // namespace psdfile
