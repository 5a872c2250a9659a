// The arithmetic of the compositor's samples at 8 bits: RGBA bytes a pixel, blended by the blend tables and
// the row arithmetic of blend_rows_u8.h (div255, coverage tables), a layer in normal mode without a mask taken
// straight from its planes; a layer's rows (layer_rows.h), its masks, its effects' fills and the adjustments.
#include <algorithm>
#include <cstring>

#include "blend_rows_u8.h"
#include "color.h"
#include "compositor_node.h"
#include "fills.h"
#include "gray_levels.h"
#include "standin/imaging/thread_scratch.h"

namespace psdfile {

// `count` pixels of row `y` of a layer's own pixels from column `x` (within its rectangle) as RGBA into `out`.
template <>
void Compositor<uint8_t>::Lane::source(const Node& p, int32_t y, int32_t x, int32_t count, uint8_t* out) {
    const CompositeNode& n = *p.node;
    // Edges are any int32 a file holds: their differences are taken in 64 bits. The row and column within
    // a drawn node's rectangle fit an int32.
    int32_t row_in = int32_t(int64_t(y) - n.top), column_in = int32_t(int64_t(x) - n.left);
    if (p.from == Node::From::Fill) {
        fill_rows(p.own_fill, y, x, count, out);
    } else if (p.from == Node::From::Record) {
        rows_[p.slot]->row(row_in, column_in, count, out);
    } else {
        const uint32_t* px = n.argb + size_t(row_in) * size_t(int64_t(n.right) - n.left) + size_t(column_in);
        for (int32_t k = 0; k < count; ++k) {
            uint32_t v = px[k];
            uint8_t* d = out + size_t(k) * 4;
            d[0] = uint8_t(v >> 16), d[1] = uint8_t(v >> 8), d[2] = uint8_t(v), d[3] = uint8_t(v >> 24);
        }
    }
    if (p.shape) p.shape->apply(y, x, count, out, mixed_.data());
}

// Row `y` of a layer in normal mode without mask, straight from its pixels: runs of columns where its alpha
// is 0 are passed over. False where the layer's pixels do not come in a form this takes (8-bit RGB rows, or
// its own pixels).
template <>
bool Compositor<uint8_t>::Lane::normal_layer(const Node& p, uint8_t* canvas, int32_t y) {
    // Its columns within those over_columns() composites (each pixel blended by itself).
    const int32_t x0 = std::max(p.x0, win0_), count = std::min(p.x1, win1_) - x0;
    if (count <= 0) return true;
    uint8_t* row = canvas + size_t(x0) * 4;
    if (p.quick) {
        // Planes whole in memory over the node's rectangle (the record's): read where they lie, what the
        // layer's next row reads asked for ahead, as every other layer's row comes between.
        const size_t at = size_t(int64_t(y) - p.top) * p.quick_stride + size_t(int64_t(x0) - p.left);
        const uint8_t* const* planes = p.quick_planes;
        if (int64_t(y) + 1 < p.bottom) {
            const size_t next = at + p.quick_stride, bytes = std::min<size_t>(size_t(count), 256);
            for (int k = 0; k < 4; ++k)
                if (planes[k] != nullptr)
                    for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(planes[k] + next + b, 0, 2);
        }
        normal_planar_row(row, planes[0] + at, planes[1] + at, planes[2] + at, planes[3] != nullptr ? planes[3] + at : nullptr,
                          count, p.opacity, p.coverage);
        return true;
    }
    const CompositeNode& n = *p.node;
    if (p.from == Node::From::Fill) return false;
    int32_t row_in = int32_t(int64_t(y) - n.top), column_in = int32_t(int64_t(x0) - n.left);
    if (p.from != Node::From::Record) {
        normal_argb_row(row, n.argb + size_t(row_in) * size_t(int64_t(n.right) - n.left) + size_t(column_in), count,
                        p.coverage);
        return true;
    }
    LayerRows& rows = *rows_[p.slot];
    if (!rows.planar8()) return false;
    // Every channel's row is read, as the row of interleaved pixels would be, so that a row the file
    // holds malformed fails alike wherever it lies.
    const uint8_t* rgb[3];
    rows.colour_rows(row_in, rgb);
    const uint8_t* alpha = rows.alpha_row(row_in);
    normal_planar_row(row, rgb[0] + column_in, rgb[1] + column_in, rgb[2] + column_in,
                      alpha != nullptr ? alpha + column_in : nullptr, count, p.opacity, p.coverage);
    return true;
}

// Blends the source pixels `src` (RGBA over the node's columns) of row `y` onto the canvas row by the node's
// mask, opacity and mode.
template <>
void Compositor<uint8_t>::Lane::blend(const Node& p, const uint8_t* src, uint8_t* canvas, int32_t y) {
    const int32_t count = p.x1 - p.x0;
    uint8_t* row = canvas + size_t(p.x0) * 4;
    if (p.plain) {  // the source's alpha is its coverage
        blend_row(row, src, src + 3, 4, count, p.table);
        return;
    }
    uint8_t* cover = cover_.data();
    masked(p, y, p.x0, count, src, cover);
    for (int32_t k = 0; k < count; ++k) cover[k] = p.coverage[cover[k]];
    mode_row(p.mode, p.table, p.fill, row, src, cover, p.x0, count, y);
}

// The coverage of `count` pixels `src` (RGBA) of a layer's row `y` from column `x0`: their alpha under the
// layer's masks, into `out`.
template <>
void Compositor<uint8_t>::Lane::masked(const Node& p, int32_t y, int32_t x0, int32_t count, const uint8_t* src, uint8_t* out) {
    if (!masks_row(p, x0, count, y)) {
        for (int32_t k = 0; k < count; ++k) out[k] = src[size_t(k) * 4 + 3];
        return;
    }
    for (int32_t k = 0; k < count; ++k) out[k] = uint8_t(div255(uint32_t(src[size_t(k) * 4 + 3]) * mask_row_[size_t(k)]));
}

// Blends `count` source pixels `src` of coverage `cover` onto the canvas pixels `row` (from column `x0` of
// row `y`) in `mode` (`table` its blend, at the fill opacity `fill` where that enters it).
template <>
void Compositor<uint8_t>::Lane::mode_row(Blend mode, const uint8_t* table, uint32_t fill, uint8_t* row, const uint8_t* src, uint8_t* cover,
                     int32_t x0, int32_t count, int32_t y) {
    if (mode == Blend::Dissolve)  // each pixel drawn whole or not at all
        for (int32_t k = 0; k < count; ++k) cover[k] = dissolve_drawn(x0 + k, y, cover[k]) ? 255 : 0;
    if (fill != 255) {
        blend_row_fill(row, src, cover, count, table, mode, fill);
    } else if (non_separable(mode)) {
        blend_pixels(mode, row, src, cover, count, mixed_.data());
        blend_row_mixed(row, src, cover, count, mixed_.data());
    } else {
        blend_row(row, src, cover, 1, count, table);
    }
}

// A group's colours from its layers over the canvas (`own`) and over nothing (`alone`, its alpha): those
// that, by that alpha over the canvas, give the first.
template <>
void Compositor<uint8_t>::Lane::group_colours(uint8_t* own, const uint8_t* canvas, const uint8_t* alone) {
    psdfile::group_colours(own, canvas, alone, c_.width_);
}

// The canvas row taken toward `own` (a row over the whole canvas) by the node's masks at its opacity.
template <>
void Compositor<uint8_t>::Lane::toward(const Node& p, uint8_t* canvas, const uint8_t* own, int32_t y) {
    mix_rows(canvas, own, whole_cover(p, y), c_.width_);
}

// The coverage of a node over the whole of row `y` into cover_: its masks at its opacity.
template <>
const uint8_t* Compositor<uint8_t>::Lane::whole_cover(const Node& p, int32_t y) {
    const int32_t w = c_.width_;
    uint8_t* cover = cover_.data();
    if (masks_row(p, 0, w, y)) {
        for (int32_t k = 0; k < w; ++k) cover[k] = p.coverage[mask_row_[size_t(k)]];
    } else {
        std::memset(cover, p.coverage[255], size_t(w));
    }
    return cover;
}

namespace {

// `w` RGBA pixels of a grayscale document's 8-bit composite (`in`, its samples R = G = B) adjusted into `out`
// by an adjustment that carries colours: each pixel's gray in sRGB as its profile shows it, adjusted, and each
// pixel whose colour the adjustment changed back to the sample the profile gives that colour (the others keep
// their samples).
void adjust_gray(const GrayLevels& levels, const Adjustment& a, const uint8_t* in, uint8_t* out, int32_t w) {
    static imaging::ThreadScratch<std::vector<uint8_t>> shown_held;
    std::vector<uint8_t>& shown = shown_held.get();
    shown.resize(size_t(w) * 4);
    for (size_t k = 0; k < size_t(w); ++k) {
        const uint32_t c = levels.shown(in[k * 4]);
        shown[k * 4] = uint8_t(c >> 16), shown[k * 4 + 1] = uint8_t(c >> 8), shown[k * 4 + 2] = uint8_t(c);
        shown[k * 4 + 3] = in[k * 4 + 3];
    }
    adjust_pixels(a, shown.data(), out, w);
    static imaging::ThreadScratch<std::vector<uint8_t>> moved_held;
    std::vector<uint8_t>& moved = moved_held.get();
    moved.resize(size_t(w));
    for (size_t k = 0; k < size_t(w); ++k) moved[k] = std::memcmp(out + k * 4, shown.data() + k * 4, 3) != 0;
    levels.samples(out, size_t(w));
    for (size_t k = 0; k < size_t(w); ++k)  // unchanged: the sample as it was, moved by no trip through sRGB
        if (!moved[k]) std::memcpy(out + k * 4, in + k * 4, 3);
}

// The pixels of row `in` adjusted into `out` by `a`, in the document's colours.
void adjust_row8(const Document& doc, const Adjustment& a, const uint8_t* in, uint8_t* out, int32_t w) {
    if (doc.mode == ColorMode::Grayscale && carries_colours(a))
        if (const std::shared_ptr<const GrayLevels> levels = gray_levels(doc)) return adjust_gray(*levels, a, in, out, w);
    adjust_pixels(a, in, out, w);
}

}  // namespace

// Row `y` of an adjustment layer applied to the row beneath it (`canvas`: the canvas's, a group's or a clipping
// base's), through its masks at its opacity and fill opacity, blended by its mode.
template <>
void Compositor<uint8_t>::Lane::adjust(const Node& p, uint8_t* canvas, int32_t y) {
    if (passes_over(*p.adjustment, p.mode)) return;
    const int32_t w = c_.width_;
    adjust_row8(c_.doc_, *p.adjustment, canvas, src_.data(), w);
    mix_adjusted(p.mode, p.table, canvas, src_.data(), whole_cover(p, y), w, mixed_.data());
}

// The row `own` adjusted whole, blended by the adjustment's mode.
template <>
void Compositor<uint8_t>::Lane::adjust_whole(const Node& p, uint8_t* own) {
    if (passes_over(*p.adjustment, p.mode)) return;
    const int32_t w = c_.width_;
    adjust_row8(c_.doc_, *p.adjustment, own, src_.data(), w);
    std::memset(cover_.data(), 255, size_t(w));
    mix_adjusted(p.mode, p.table, own, src_.data(), cover_.data(), w, mixed_.data());
}

// A node's masks over `count` columns of row `y` from column `x0` into mask_row_ (false for none): its user
// mask and a group's vector mask (a layer's is in its source pixels).
template <>
bool Compositor<uint8_t>::Lane::masks_row(const Node& p, int32_t x0, int32_t count, int32_t y) {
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
template <>
void Compositor<uint8_t>::Lane::mask_values(const Layer& l, const Channel& m, uint8_t fallback, int32_t x0, int32_t count, int32_t y) {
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

// The layer's coverage over its columns (the alpha of its row `src` under its mask), for its overlays.
template <>
const uint8_t* Compositor<uint8_t>::Lane::overlay_coverage(const Node& p, const uint8_t* src, int32_t y) {
    masked(p, y, p.x0, p.x1 - p.x0, src, fx_shape_.data());
    return fx_shape_.data();
}

// One effect over `count` columns from `x0`: its fill over the coverage `base`, at its opacity and the
// layer's, blended by its mode.
template <>
void Compositor<uint8_t>::Lane::effect_pass(const Node& p, size_t e, const uint8_t* base, uint8_t* canvas, int32_t x0, int32_t count,
                        int32_t y) {
    const EffectPass& pass = p.effects->passes[e];
    uint8_t* fill = fx_src_.data();
    effect_fill(pass, base, y, x0, count, fill);
    const uint32_t strength = uint32_t(p.node->opacity) * pass.opacity;  // times 255 * 255
    for (int32_t k = 0; k < count; ++k)
        cover_[size_t(k)] = uint8_t(at_opacity(div255(uint32_t(base[k]) * fill[size_t(k) * 4 + 3]), strength));
    mode_row(p.effect_modes[e].first, p.effect_modes[e].second, 255, canvas + size_t(x0) * 4, fill, cover_.data(), x0,
             count, y);
}

}  // namespace psdfile
