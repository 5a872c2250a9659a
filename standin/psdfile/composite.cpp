// Compositing the visible layers of a document row by row in 8-bit integers: the tree of nodes made ready
// once, then each row taken through it by a lane; the blend formulas (blend_modes.h), the arithmetic of
// blending a row (blend_rows.h), a record's pixel rows (layer_rows.h), fills and effects are their own.
#include "composite.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "blend_modes.h"
#include "composite_node.h"
#include "blend_rows.h"
#include "color.h"
#include "fills.h"
#include "layer_effects.h"
#include "layer_kinds.h"
#include "layer_pixels.h"
#include "layer_shape.h"
#include "parallel.h"

namespace psdfile {

uint8_t fill_opacity(const Layer& l) {
    const TaggedBlock* b = l.block("iOpa");
    return b != nullptr && !b->data.empty() ? b->data[0] : 255;
}

bool drawn_from_fill(const Layer& l) {
    LayerKind kind = kind_of(l);
    if (kind != LayerKind::SolidColorFill && kind != LayerKind::GradientFill && kind != LayerKind::PatternFill &&
        kind != LayerKind::Shape)
        return false;
    if (l.width() <= 0 || l.height() <= 0) return true;
    for (const Channel& c : l.channels)
        if (c.id >= 0 && !c.empty && (c.encoded ? c.length > 0 : !c.data.empty())) return false;
    return true;
}

namespace {

bool is_adjustment(const CompositeNode& n) {
    return !n.group && n.record != nullptr && kind_of(*n.record) == LayerKind::Adjustment;
}

}  // namespace

Composer::Composer(const Document& doc, const std::vector<CompositeNode>& tree)
    : doc_(doc), tree_(tree.data()), width_(int32_t(doc.width)), height_(int32_t(doc.height)) {
    std::vector<std::unique_ptr<LayerRows>> opened;
    unpixelled_left_ = uint64_t(doc.width) * doc.height * 4 + (uint64_t(16) << 20);
    prepare(tree, top_, opened, 0);
    // A group passes its layers straight onto the canvas where nothing of its own takes them apart.
    reach_rows(top_, top_rows_, height_, [](const Node& p) {
        return !p.isolated && p.mask == nullptr && !p.shape && p.opacity == 255 * 255 && !p.bounded && !p.effects;
    });
    // The rows of each level: a group's own (one that passes through only at less than full opacity or under
    // a mask), a clipping base's and its alpha; a group that passes through and has layers clipped to it
    // composites its layers twice.
    each_node(top_, [&](const Node& p) {
        bool clips = !p.clips.empty(),
             apart = p.isolated || p.mask != nullptr || p.shape || p.opacity != 255 * 255 || p.bounded;
        unsigned need = (clips ? kRow | kShape : 0) | (p.node->group && (apart || clips) ? kRow : 0) |
                        (p.node->group && !p.isolated && (clips || p.effects) ? kRow | kTwice : 0);
        if (need == 0) return;
        if (levels_.size() <= p.level) levels_.resize(p.level + 1);
        levels_[p.level] |= uint8_t(need);
    });
    // What a lane holds, one layer's rows and each level's, is held to what the canvas justifies: a document
    // that nests groups deeper is refused, and band_layout() takes no more lanes than fit.
    const uint64_t w = uint64_t(std::max(0, width_));
    lane_bytes_ = w * (effect_layers_ ? 22 : 10);
    for (uint8_t need : levels_) lane_bytes_ += ((need & kRow) ? w * ((need & kTwice) ? 8 : 4) : 0) + ((need & kShape) ? w : 0);
    lane_room_ = (uint64_t(64) << 20) + w * uint64_t(std::max(0, height_)) * 4;
    if (lane_bytes_ > lane_room_) throw LoadError("the document's groups nest too deep to composite");
    lane_ = std::make_unique<Lane>(*this, &opened);  // row()'s, with the rows prepare() opened
}

Composer::~Composer() = default;

const uint8_t* Composer::fill_table(Blend mode, uint32_t fill) {
    const uint32_t key = uint32_t(mode) << 8 | fill;
    for (const auto& [k, table] : fill_tables_)
        if (k == key) return table.get();
    // A few are kept: a document of many fills works the rest out pixel by pixel.
    if (fill_tables_.size() >= 8) return nullptr;
    auto table = std::make_unique<uint8_t[]>(256 * 256);
    fill_blend_table(mode, fill, table.get());
    fill_tables_.emplace_back(key, std::move(table));
    return fill_tables_.back().second.get();
}

void Composer::prepare(const std::vector<CompositeNode>& list, std::vector<Node>& out,
                       std::vector<std::unique_ptr<LayerRows>>& opened, size_t level) {
    out.reserve(list.size());
    for (const CompositeNode& n : list) {
        // A clipped layer is composited onto the pixels of the layer below it that is not clipped (an
        // adjustment's: what lies beneath it, adjusted); at the bottom of its list it is a layer of its own.
        std::vector<Node>* into = n.clipped && !out.empty() ? &out.back().clips : &out;
        if (n.clipped && into != &out && !n.visible) continue;  // never drawn
        into->emplace_back();
        Node& p = into->back();
        p.node = &n;
        p.slot = slots_++;
        p.level = into != &out ? level + 1 : level;  // a clipped layer composites onto its base's row
        p.mode = blend_of(n.blend_key);
        p.x0 = 0, p.x1 = width_;
        const uint8_t fill = n.record != nullptr ? fill_opacity(*n.record) : 255;
        if (n.group) {
            prepare(n.children, p.children, opened, p.level + 1);
            artboard_background(p);
            // One that passes through at a fill opacity below whole confines the adjustments in it to its own
            // layers, as if isolated; without one its layers pass through, and it mixes in by its fill.
            bool adjusts = false;
            each_node(p.children, [&](const Node& c) { adjusts = adjusts || c.adjustment; });
            p.isolated = p.mode != Blend::PassThrough || (fill < 255 && adjusts);
            group_effects(p);
        } else if (is_adjustment(n)) {  // applied to what lies beneath it, over the canvas
            if (n.record == nullptr || !(p.adjustment = read_adjustment(doc_, *n.record))) continue;
            p.x0 = p.left = p.top = 0, p.x1 = p.right = width_, p.bottom = height_;
        } else {
            int32_t w = extent(n.left, n.right), h = extent(n.top, n.bottom);
            int32_t rect[4] = {n.left, n.top, n.right, n.bottom};
            if (!n.own_pixels && n.record != nullptr && !is_adjustment(n) && drawn_from_fill(*n.record)) {
                p.own_fill = layer_fill(doc_, *n.record, patterns_);
                if (p.own_fill.kind == FillKind::None && has_path_stroke(doc_, *n.record))  // a stroke without its fill
                    p.own_fill.kind = FillKind::Solid, p.own_fill.colour[3] = 0;
                if (p.own_fill.kind != FillKind::None && (w <= 0 || h <= 0))  // a fill without a rectangle fills the canvas
                    rect[0] = 0, rect[1] = 0, rect[2] = width_, rect[3] = height_;
            }
            if (p.own_fill.kind != FillKind::None) {
                if (rect[2] <= rect[0] || rect[3] <= rect[1]) continue;
            } else if (w <= 0 || h <= 0 || is_adjustment(n)) {
                continue;
            } else if (n.own_pixels) {
                if (n.argb == nullptr || n.argb_count != size_t(w) * size_t(h)) continue;
            } else {
                const Layer* r = n.record;
                if (r == nullptr || r->top != n.top || r->left != n.left || r->bottom != n.bottom || r->right != n.right) continue;
                auto rows = std::make_unique<LayerRows>(doc_, *r);
                if (!rows->ok()) continue;
                if (opened.size() <= p.slot) opened.resize(p.slot + 1);
                opened[p.slot] = std::move(rows);
                p.from_record = true;
            }
            p.x0 = std::max(0, rect[0]), p.x1 = std::min(width_, rect[2]);
            p.top = rect[1], p.bottom = rect[3], p.left = rect[0], p.right = rect[2];
            if (p.x0 >= p.x1) continue;
            p.drawn = true;
            if (n.record != nullptr) {
                // The strokes of all the layers keep their coverage in as many bytes as the canvas and this
                // layer take decoded.
                uint64_t room = (uint64_t(width_) * uint64_t(std::max(0, height_)) +
                                 uint64_t(std::max(0, w)) * uint64_t(std::max(0, h))) * 4;
                layer_effects(p, rect, room);
            }
        }
        if (n.record != nullptr && n.record->mask.present && !(n.record->mask.flags & 0x02)) {
            p.mask = n.record->channel(-2);
            if (p.mask != nullptr && p.mask->encoded) {  // decoded for the compositor, the record left as it is
                p.own_mask = std::make_unique<Channel>(*p.mask);
                naming_layer(doc_, *n.record, [&] { decode(doc_.source, doc_.source_size, doc_, *n.record, *p.own_mask); });
                p.mask = p.own_mask.get();
            }
            p.mask_default = n.record->mask.default_color;
        }
        const bool whole = n.group || p.adjustment;  // its masks apply over the canvas
        if (n.record != nullptr && (whole || p.drawn)) {  // its vector mask and stroke, its masks' parameters
            const int32_t y0 = whole ? 0 : std::max(0, p.top), y1 = whole ? height_ : std::min(height_, p.bottom);
            // The planes of groups, adjustments and fills over the canvas are held, all together, to the canvas's bytes.
            uint64_t* room = whole || p.own_fill.kind != FillKind::None ? &unpixelled_left_ : nullptr;
            naming_layer(doc_, *n.record, [&] {
                p.shape = LayerShape::make(doc_, *n.record, p.mask, p.mask_default, p.x0, p.x1, y0, y1,
                                           p.own_fill.kind != FillKind::None, patterns_, room);
            });
            if (p.shape && p.shape->applies_user_mask()) p.mask = nullptr;
        }
        p.table = blend_table(p.mode);
        p.opacity = uint32_t(n.opacity) * fill;
        if (fill < 255 && !whole && fill_in_blend(p.mode)) {
            p.table = fill_table(p.mode, fill), p.fill = fill, p.opacity = uint32_t(n.opacity) * 255;
        }
        for (uint32_t a = 0; a < 256; ++a) p.coverage[a] = uint8_t(at_opacity(a, p.opacity));
        p.plain = !p.adjustment && !p.bounded && p.mask == nullptr && !(n.group && p.shape) && p.opacity == 255 * 255 && p.fill == 255 &&
                  (p.mode == Blend::Normal || p.mode == Blend::PassThrough || p.table != nullptr);
    }
}

bool artboard_of(const Layer* record, int32_t width, int32_t height, bool& bounded, int32_t bound[4],
                 std::deque<CompositeNode>& backgrounds, const CompositeNode*& background, Fill& fill) {
    background = nullptr;
    if (record == nullptr || kind_of(*record) != LayerKind::Artboard) return false;
    // One whose rectangle is empty or inverted cuts nothing: its layers show as a group's.
    bounded = artboard_rect(*record, bound) && bound[2] > bound[0] && bound[3] > bound[1];
    int32_t rect[4];
    if (!artboard_fill(*record, rect, fill)) return true;
    if (std::max(0, rect[0]) >= std::min(width, rect[2]) || rect[3] <= 0 || rect[1] >= height) return true;
    CompositeNode& n = backgrounds.emplace_back();
    n.left = rect[0], n.top = rect[1], n.right = rect[2], n.bottom = rect[3];
    background = &n;
    return true;
}

// An artboard's layers cut to its rectangle, and its background as the first of them.
void Composer::artboard_background(Node& p) {
    const CompositeNode* n = nullptr;
    Fill fill;
    if (!artboard_of(p.node->record, width_, height_, p.bounded, p.bound, backgrounds_, n, fill) || n == nullptr) return;
    Node b;
    b.x0 = std::max(0, n->left), b.x1 = std::min(width_, n->right);
    b.left = n->left, b.top = n->top, b.right = n->right, b.bottom = n->bottom;
    b.node = n, b.slot = slots_++, b.level = p.level + 1, b.own_fill = fill, b.drawn = b.plain = true;
    for (uint32_t a = 0; a < 256; ++a) b.coverage[a] = uint8_t(a);
    p.children.insert(p.children.begin(), std::move(b));
}

// The effects of a node's record over `rect` ({left, top, right, bottom}), their strokes within `room` bytes.
void Composer::layer_effects(Node& p, const int32_t rect[4], uint64_t room) {
    p.effects = read_effects(doc_, *p.node->record, rect, patterns_, room > effect_bytes_ ? room - effect_bytes_ : 0);
    if (!p.effects) return;
    effect_layers_ = true;
    for (const EffectPass& e : p.effects->passes) {
        Blend mode = blend_of(e.blend_key);
        p.effect_modes.emplace_back(mode, blend_table(mode));
        if (!e.overlay()) effect_bytes_ += uint64_t(int64_t(e.right) - e.left) * uint64_t(int64_t(e.bottom) - e.top);
    }
}

// A group's rectangle, its layers' together on the canvas, and the effects drawn with it over it.
void Composer::group_effects(Node& p) {
    int32_t box[4];
    if (!covered_box(p.children, width_, height_, box)) return;
    p.left = box[0], p.top = box[1], p.right = box[2], p.bottom = box[3];
    if (p.node->record != nullptr) layer_effects(p, box, uint64_t(width_) * uint64_t(std::max(0, height_)) * 8);
}

void Composer::row(int32_t y, uint8_t* out) { lane_->row(y, out); }

Composer::Lane::Lane(const Composer& c, std::vector<std::unique_ptr<LayerRows>>* opened) : c_(c) {
    size_t w = size_t(std::max(0, c.width_));
    src_.resize(w * 4), cover_.resize(w), mask_row_.resize(w), mixed_.resize(w * 4);
    if (c.effect_layers_) fx_shape_.resize(w), fx_src_.resize(w * 4), fx_group_.resize(w * 4);
    rows_.resize(c.slots_), own_.resize(c.levels_.size()), shape_.resize(c.levels_.size());
    for (size_t level = 0; level < c.levels_.size(); ++level) {
        const uint8_t need = c.levels_[level];
        if (need & kRow) own_[level].resize(w * ((need & kTwice) ? 8 : 4));
        if (need & kShape) shape_[level].resize(w);
    }
    each_node(c.top_, [&](const Node& p) {
        if (p.drawn && p.from_record) {
            if (opened != nullptr && p.slot < opened->size() && (*opened)[p.slot])
                rows_[p.slot] = std::move((*opened)[p.slot]);
            else
                rows_[p.slot] = std::make_unique<LayerRows>(c.doc_, *p.node->record);
        }
    });
}

Composer::Lane::~Lane() = default;

void Composer::Lane::row(int32_t y, uint8_t* out) {
    std::memset(out, 0, size_t(std::max(0, c_.width_)) * 4);
    if (y >= 0 && y < c_.height_) nodes(c_.top_, c_.top_rows_, out, y);
}

void Composer::Lane::over(int32_t y, size_t first, size_t last, uint8_t* canvas) {
    first_ = first, last_ = last;
    if (y >= 0 && y < c_.height_) nodes(c_.top_, c_.top_rows_, canvas, y);
    first_ = 0, last_ = SIZE_MAX;
}

// The nodes of `list` that reach row `y` (`rows` their stripes) onto the canvas row: hidden ones and an
// adjustment not applied (nor what clips to it) reach none.
void Composer::Lane::nodes(const std::vector<Node>& list, const RowStripes& rows, uint8_t* canvas, int32_t y) {
    rows.each(list, y, [&](const Node& p) {
        if (&list == &c_.top_ && (size_t(p.node - c_.tree_) < first_ || size_t(p.node - c_.tree_) >= last_)) return;
        if (p.adjustment)
            p.clips.empty() ? adjust(p, canvas, y) : adjusted_clipping(p, canvas, y);
        else if (!p.clips.empty())
            clipping(p, canvas, y);
        else if (p.node->group)
            group(p, canvas, y);
        else
            layer(p, canvas, y);
    });
}

void Composer::Lane::group(const Node& p, uint8_t* canvas, int32_t y) {
    const size_t w = size_t(c_.width_);
    const bool plain = p.mask == nullptr && !p.shape && p.opacity == 255 * 255 && !p.bounded;
    // The rows of its level (which one that passes through plainly without effects has none of).
    uint8_t* own = !p.isolated && plain && !p.effects ? nullptr : own_[p.level].data();
    if (!p.isolated) {
        // One with effects draws them from its layers on their own: those beneath it first, the rest over
        // what its layers leave on the canvas.
        uint8_t* alone = p.effects ? own + w * 4 : nullptr;
        if (alone != nullptr) {
            std::memset(alone, 0, w * 4);
            nodes(p.children, p.child_rows, alone, y);
            effects(p, nullptr, canvas, y, true);
        }
        if (plain) {  // passes through
            nodes(p.children, p.child_rows, canvas, y);
        } else {  // its layers onto a copy of the canvas, which its mask and opacity take the canvas toward
            std::memcpy(own, canvas, w * 4);
            nodes(p.children, p.child_rows, own, y);
            const bool with_mask = masks_row(p, 0, int32_t(w), y);
            for (size_t x = 0; x < w; ++x) cover_[x] = uint8_t(at_opacity(with_mask ? mask_row_[x] : 255, p.opacity));
            mix_rows(canvas, own, cover_.data(), int32_t(w));
        }
        if (alone != nullptr) effects(p, y >= p.top && y < p.bottom ? alone : nullptr, canvas, y, false);
        return;
    }
    std::memset(own, 0, w * 4);
    nodes(p.children, p.child_rows, own, y);
    if (p.effects) effects(p, nullptr, canvas, y, true);
    blend(p, own, canvas, y);
    if (p.effects) effects(p, y >= p.top && y < p.bottom ? own : nullptr, canvas, y, false);
}

// A clipping group: the base's own pixels (a group's in a row of its own), the layers clipped to it
// composited onto them, and the result, with the base's alpha, blended as the base is.
void Composer::Lane::clipping(const Node& p, uint8_t* canvas, int32_t y) {
    const CompositeNode& n = *p.node;
    uint8_t* own = own_[p.level].data();
    uint8_t* shape = shape_[p.level].data();
    const size_t w = size_t(c_.width_);
    if (n.group && !p.isolated) {
        // A group that passes through: its layers over the canvas, and over nothing for its own alpha; its
        // pixels are the colours that, by that alpha over the canvas, give the first.
        uint8_t* alone = own + w * 4;
        std::memset(alone, 0, w * 4);
        nodes(p.children, p.child_rows, alone, y);
        std::memcpy(own, canvas, w * 4);
        nodes(p.children, p.child_rows, own, y);
        group_colours(own, canvas, alone, int32_t(w));
    } else if (n.group) {
        std::memset(own, 0, w * 4);
        nodes(p.children, p.child_rows, own, y);
    } else {
        std::memset(own, 0, w * 4);
        if (!p.drawn || y < p.top || y >= p.bottom) {
            if (p.effects) effects(p, nullptr, canvas, y, true), effects(p, nullptr, canvas, y, false);  // beyond its rows
            return;
        }
        source_row(p, y, own + size_t(p.x0) * 4);
    }
    for (int32_t x = p.x0; x < p.x1; ++x) shape[x] = own[size_t(x) * 4 + 3];
    p.clip_rows.each(p.clips, y, [&](const Node& clip) {
        if (clip.adjustment)
            adjust(clip, own, y);
        else if (clip.node->group)
            group(clip, own, y);
        else
            layer(clip, own, y);  // nothing for an adjustment not applied
    });
    for (int32_t x = p.x0; x < p.x1; ++x) own[size_t(x) * 4 + 3] = shape[x];
    if (p.effects) effects(p, nullptr, canvas, y, true);
    blend(p, own + size_t(p.x0) * 4, canvas, y);
    if (p.effects) effects(p, own + size_t(p.x0) * 4, canvas, y, false);
}

// Row `y` of a layer's own pixels over the columns it covers, as RGBA into `out`.
void Composer::Lane::source_row(const Node& p, int32_t y, uint8_t* out) { source(p, y, p.x0, p.x1 - p.x0, out); }

// `count` pixels of row `y` of a layer's own pixels from column `x` (within its rectangle) as RGBA into `out`.
void Composer::Lane::source(const Node& p, int32_t y, int32_t x, int32_t count, uint8_t* out) {
    const CompositeNode& n = *p.node;
    // Edges are any int32 a file holds: their differences are taken in 64 bits. The row and column within
    // a drawn node's rectangle fit an int32.
    int32_t row_in = int32_t(int64_t(y) - n.top), column_in = int32_t(int64_t(x) - n.left);
    if (p.own_fill.kind != FillKind::None) {
        fill_rows(p.own_fill, y, x, count, out);
    } else if (p.from_record) {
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
bool Composer::Lane::normal_layer(const Node& p, uint8_t* canvas, int32_t y) {
    const CompositeNode& n = *p.node;
    if (p.own_fill.kind != FillKind::None) return false;
    int32_t count = p.x1 - p.x0;
    int32_t row_in = int32_t(int64_t(y) - n.top), column_in = int32_t(int64_t(p.x0) - n.left);
    uint8_t* row = canvas + size_t(p.x0) * 4;
    if (!p.from_record) {
        normal_argb_row(row, n.argb + size_t(row_in) * size_t(int64_t(n.right) - n.left) + size_t(column_in), count,
                        p.opacity);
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

// Blends row `y` of a pixel layer onto the canvas row, and its effects after it.
void Composer::Lane::layer(const Node& p, uint8_t* canvas, int32_t y) {
    if (!p.drawn) return;
    if (y < p.top || y >= p.bottom) {
        if (p.effects) effects(p, nullptr, canvas, y, true), effects(p, nullptr, canvas, y, false);  // beyond its rows
        return;
    }
    if (p.mode == Blend::Normal && p.mask == nullptr && !p.effects && !p.shape && normal_layer(p, canvas, y)) return;
    source_row(p, y, src_.data());
    if (p.effects) effects(p, nullptr, canvas, y, true);
    blend(p, src_.data(), canvas, y);
    if (p.effects) effects(p, src_.data(), canvas, y, false);
}

// Blends the source pixels `src` (RGBA over the node's columns) of row `y` onto the canvas row by the node's
// mask, opacity and mode.
void Composer::Lane::blend(const Node& p, const uint8_t* src, uint8_t* canvas, int32_t y) {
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
void Composer::Lane::masked(const Node& p, int32_t y, int32_t x0, int32_t count, const uint8_t* src, uint8_t* out) {
    if (!masks_row(p, x0, count, y)) {
        for (int32_t k = 0; k < count; ++k) out[k] = src[size_t(k) * 4 + 3];
        return;
    }
    for (int32_t k = 0; k < count; ++k) out[k] = uint8_t(div255(uint32_t(src[size_t(k) * 4 + 3]) * mask_row_[size_t(k)]));
}

// Blends `count` source pixels `src` of coverage `cover` onto the canvas pixels `row` (from column `x0` of
// row `y`) in `mode` (`table` its blend, at the fill opacity `fill` where that enters it).
void Composer::Lane::mode_row(Blend mode, const uint8_t* table, uint32_t fill, uint8_t* row, const uint8_t* src,
                              uint8_t* cover, int32_t x0, int32_t count, int32_t y) {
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

// ---- bands of rows on several threads ----

void Composer::band_layout(unsigned threads, int32_t band_rows, size_t& count, int32_t& rows, unsigned& used) const {
    uint64_t pixels = uint64_t(std::max(0, width_)) * uint64_t(std::max(0, height_));
    used = threads != 0 ? threads : work_threads(pixels * 4);
    used = unsigned(std::min<uint64_t>(used, std::max<uint64_t>(1, lane_room_ / std::max<uint64_t>(1, lane_bytes_))));
    int32_t height = std::max(0, height_);
    // A few bands for every thread, so that one whose rows hold more layers does not hold up the rest.
    rows = band_rows > 0 ? band_rows : std::max<int32_t>(1, int32_t((int64_t(height) + used * 4 - 1) / (used * 4)));
    count = height == 0 ? 0 : size_t((int64_t(height) + rows - 1) / rows);
    used = unsigned(std::min<size_t>(used, std::max<size_t>(count, 1)));
}

void Composer::run_bands(unsigned threads, int32_t band_rows, BandFn fn, void* f) {
    size_t count = 0;
    int32_t rows = 0;
    unsigned used = 1;
    band_layout(threads, band_rows, count, rows, used);
    // The calling thread composites with row()'s lane, every other with one of its own, made in it.
    std::vector<std::unique_ptr<Lane>> lanes(used);
    parallel_indexes(count, used, [&](unsigned thread, size_t band) {
        if (thread != 0 && !lanes[thread]) lanes[thread] = std::make_unique<Lane>(*this);
        int32_t y0 = int32_t(int64_t(band) * rows), y1 = int32_t(std::min<int64_t>(int64_t(y0) + rows, height_));
        fn(f, thread == 0 ? *lane_ : *lanes[thread], band, y0, y1);
    });
}

namespace {

void nodes_of(const Document& doc, const std::vector<LayerNode>& list, std::vector<CompositeNode>& out) {
    for (const LayerNode& ln : list) {
        const Layer& l = doc.layers[ln.index];
        CompositeNode n;
        n.record = &l;
        n.top = l.top, n.left = l.left, n.bottom = l.bottom, n.right = l.right;
        n.opacity = l.opacity;
        n.clipped = l.clipping != 0;
        n.visible = l.visible();
        LayerKind kind = kind_of(l);
        n.group = kind == LayerKind::Group || kind == LayerKind::Artboard;
        n.blend_key = n.group ? effective_blend_key(l) : l.blend_key;
        if (n.group) nodes_of(doc, ln.children, n.children);
        out.push_back(std::move(n));
    }
}

}  // namespace

std::vector<uint8_t> composite(const Document& doc, const std::vector<CompositeNode>& tree) {
    Composer c(doc, tree);
    return whole_rgba(c, doc.width, doc.height);
}

std::vector<CompositeNode> layer_nodes(const Document& doc) {
    std::vector<CompositeNode> tree;
    nodes_of(doc, layer_tree(doc), tree);
    return tree;
}

std::vector<uint8_t> composite(const Document& doc) { return composite(doc, layer_nodes(doc)); }

}  // namespace psdfile
