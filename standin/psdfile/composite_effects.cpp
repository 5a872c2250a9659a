// The layer effects and adjustments of a composite's rows: each effect's coverage made once from the layer's
// (a group's from its layers' row on their own), then blended row by row; an adjustment applied to the row
// beneath it; and the masks of a node's row.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "blend_rows.h"
#include "color.h"
#include "composite.h"
#include "composite_node.h"
#include "layer_effects.h"

namespace psdfile {

// A layer's coverage (its alpha under its mask) of `count` pixels of row `y` from column `x` (on the canvas
// or beyond), zero beyond its rectangle.
void Composer::Lane::coverage_row(const Node& p, int32_t y, int32_t x, int32_t count, uint8_t* out) {
    std::memset(out, 0, size_t(count));
    if (p.node->group) {  // its layers' row on their own, on the canvas
        int32_t a = std::max({x, p.left, 0}), b = int32_t(std::min<int64_t>({int64_t(x) + count, p.right, c_.width_}));
        if (y < std::max(0, p.top) || y >= std::min(c_.height_, p.bottom) || a >= b) return;
        std::memset(fx_group_.data(), 0, fx_group_.size());
        nodes(p.children, p.child_rows, fx_group_.data(), y);
        masked(p, y, a, b - a, fx_group_.data() + size_t(a) * 4, out + (a - x));
        return;
    }
    int64_t from = std::max<int64_t>(x, p.left), to = std::min<int64_t>(int64_t(x) + count, p.right);
    if (y < p.top || y >= p.bottom || from >= to) return;
    // In pieces no wider than the canvas (the lane's rows), for a layer that is wider.
    const int32_t piece = int32_t(std::max<size_t>(1, mask_row_.size()));
    for (int64_t a = from; a < to; a += piece) {
        int32_t n = int32_t(std::min<int64_t>(piece, to - a));
        source(p, y, int32_t(a), n, fx_src_.data());
        masked(p, y, int32_t(a), n, fx_src_.data(), out + (a - x));
    }
}

// Row `y` of a layer's effects drawn beneath it (`below`) or over it onto the canvas row, each a source of
// its own blended by its mode: its fill over the layer's coverage (an overlay: the alpha of the layer's row
// `src`, over its columns, under its mask; null beyond its rows) or over a coverage of its own (the rest),
// at its opacity and the layer's, not the fill's.
void Composer::Lane::effects(const Node& p, const uint8_t* src, uint8_t* canvas, int32_t y, bool below) {
    LayerEffects& fx = *p.effects;
    if (y < fx.top || y >= fx.bottom || (below && !fx.below)) return;
    if (fx.planes)
        std::call_once(fx.made, [&] {
            make_planes(fx, [&](int32_t row, int32_t x, int32_t count, uint8_t* out) { coverage_row(p, row, x, count, out); });
        });
    if (src != nullptr) masked(p, y, p.x0, p.x1 - p.x0, src, fx_shape_.data());
    const uint32_t opacity = p.node->opacity;
    for (size_t e = 0; e < fx.passes.size(); ++e) {
        const EffectPass& pass = fx.passes[e];
        if (pass.below() != below) continue;
        int32_t x0 = p.x0, x1 = p.x1;
        const uint8_t* base = !pass.overlay() ? pass.coverage_row(y, c_.width_, x0, x1)
                              : src != nullptr ? fx_shape_.data() : nullptr;
        if (base == nullptr) continue;
        const int32_t count = x1 - x0;
        uint8_t* fill = fx_src_.data();
        effect_fill(pass, base, y, x0, count, fill);
        const uint32_t strength = opacity * pass.opacity;  // times 255 * 255
        for (int32_t k = 0; k < count; ++k)
            cover_[size_t(k)] = uint8_t(at_opacity(div255(uint32_t(base[k]) * fill[size_t(k) * 4 + 3]), strength));
        mode_row(p.effect_modes[e].first, p.effect_modes[e].second, 255, canvas + size_t(x0) * 4, fill, cover_.data(), x0,
                 count, y);
    }
}

// The coverage of an adjustment layer over the whole of row `y` into cover_: its masks at its opacity.
const uint8_t* Composer::Lane::whole_cover(const Node& p, int32_t y) {
    const int32_t w = c_.width_;
    uint8_t* cover = cover_.data();
    if (masks_row(p, 0, w, y)) {
        for (int32_t k = 0; k < w; ++k) cover[k] = p.coverage[mask_row_[size_t(k)]];
    } else {
        std::memset(cover, p.coverage[255], size_t(w));
    }
    return cover;
}

// Row `y` of an adjustment layer applied to the row beneath it (`canvas`: the canvas's, a group's or a clipping
// base's), through its masks at its opacity and fill opacity, blended by its mode.
void Composer::Lane::adjust(const Node& p, uint8_t* canvas, int32_t y) {
    const int32_t w = c_.width_;
    adjust_pixels(*p.adjustment, canvas, src_.data(), w);
    mix_adjusted(p.mode, p.table, canvas, src_.data(), whole_cover(p, y), w, mixed_.data());
}

// Row `y` of a clipping group whose base is an adjustment layer: what lies beneath it adjusted whole, the layers
// clipped to it composited onto that, and the result taken to the canvas through the base's masks and opacity.
void Composer::Lane::adjusted_clipping(const Node& p, uint8_t* canvas, int32_t y) {
    const int32_t w = c_.width_;
    uint8_t* own = own_[p.level].data();
    std::memcpy(own, canvas, size_t(w) * 4);
    adjust_pixels(*p.adjustment, own, src_.data(), w);
    std::memset(cover_.data(), 255, size_t(w));
    mix_adjusted(p.mode, p.table, own, src_.data(), cover_.data(), w, mixed_.data());
    p.clip_rows.each(p.clips, y, [&](const Node& clip) {
        if (clip.adjustment)
            adjust(clip, own, y);
        else if (clip.node->group)
            group(clip, own, y);
        else
            layer(clip, own, y);  // nothing for an adjustment not applied
    });
    mix_rows(canvas, own, whole_cover(p, y), w);
}

// A node's masks over `count` columns of row `y` from column `x0` into mask_row_ (false for none): its user
// mask and a group's vector mask (a layer's is in its source pixels).
bool Composer::Lane::masks_row(const Node& p, int32_t x0, int32_t count, int32_t y) {
    const bool group_shape = (p.node->group || p.adjustment) && p.shape;
    if (p.mask == nullptr && !group_shape && !p.bounded) return false;
    if (p.mask != nullptr)
        mask_values(*p.node->record, *p.mask, p.mask_default, x0, count, y);
    else
        std::memset(mask_row_.data(), 255, size_t(count));
    if (group_shape) p.shape->coverage(y, x0, count, mask_row_.data());
    if (p.bounded)  // nothing beyond an artboard's rectangle
        for (int32_t k = 0; k < count; ++k) {
            const int64_t x = int64_t(x0) + k;
            if (y < p.bound[1] || y >= p.bound[3] || x < p.bound[0] || x >= p.bound[2]) mask_row_[size_t(k)] = 0;
        }
    return true;
}

// The mask's values over `count` columns of the canvas row `y` from column `x0`, into mask_row_.
void Composer::Lane::mask_values(const Layer& l, const Channel& m, uint8_t fallback, int32_t x0, int32_t count, int32_t y) {
    int64_t my = int64_t(y) - l.mask.top;
    const uint16_t depth = c_.doc_.depth;
    size_t bytes = depth == 16 ? 2 : depth == 32 ? 4 : 1;
    bool inside = my >= 0 && my < m.height && !m.data.empty() &&
                  m.data.size() >= size_t(m.width) * size_t(m.height) * bytes;
    for (size_t k = 0; k < size_t(count); ++k) {
        int64_t mx = int64_t(x0) + int64_t(k) - l.mask.left;
        mask_row_[k] = inside && mx >= 0 && mx < m.width ? sample8(m.data, size_t(my) * size_t(m.width) + size_t(mx), depth)
                                                         : fallback;
    }
}

}  // namespace psdfile
