// Compositing the visible layers of a document at its depth and in its mode, in floats, row by row: the tree
// made ready once, then each row taken through it by a lane. Fills, strokes and effects are drawn from the
// renderers the 8-bit compositor shares (their coverage as it is, their colours unrounded), their colours
// taken from RGB into the document's mode for the pixels they cover.
#include "deep_composite.h"
#include "merged_cut.h"
#include "deep_composite_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "adjustments.h"
#include "blend_modes.h"
#include "codecs.h"
#include "color.h"
#include "layer_effects.h"
#include "layer_kinds.h"
#include "layer_rows.h"
#include "layer_shape.h"
#include "parallel.h"
#include "standin/imaging/deep.h"
#include "standin/imaging/deep_colour.h"

namespace psdfile {

namespace {

// The samples of a row at a depth (big-endian as the file holds them) as floats from 0 to 1, `stride` apart.
void widen_row(const uint8_t* in, uint16_t depth, size_t count, float* out, size_t stride) {
    if (depth == 8) {
        for (size_t k = 0; k < count; ++k) out[k * stride] = in[k] * (1.0f / 255.0f);
    } else if (depth == 16) {
        for (size_t k = 0; k < count; ++k) out[k * stride] = float(uint32_t(in[2 * k]) << 8 | in[2 * k + 1]) * (1.0f / 65535.0f);
    } else {
        for (size_t k = 0; k < count; ++k) {
            const uint8_t* b = in + 4 * k;
            uint32_t bits = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
            float v;
            std::memcpy(&v, &bits, 4);
            out[k * stride] = imaging::finite(v);
        }
    }
}

// One sample of a channel's decoded samples at a depth, from 0 to 1.
float sample_at(const uint8_t* data, size_t index, uint16_t depth) {
    float v;
    widen_row(data + index * (depth / 8), depth, 1, &v, 1);
    return v;
}

// `count` values from 0 to 1 as samples of `T`, big-endian, into `out`.
template <class T>
void narrow_row(const float* in, size_t stride, size_t count, uint8_t* out) {
    using S = imaging::Sample<T>;
    for (size_t k = 0; k < count; ++k) {
        const T v = S::of(in[k * stride] * S::one);
        if constexpr (sizeof(T) == 1) {
            out[k] = v;
        } else if constexpr (sizeof(T) == 2) {
            out[2 * k] = uint8_t(v >> 8), out[2 * k + 1] = uint8_t(v);
        } else {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            for (int i = 0; i < 4; ++i) out[4 * k + size_t(i)] = uint8_t(bits >> (8 * (3 - i)));
        }
    }
}

imaging::Model model_of(ColorMode mode) {
    switch (mode) {
    case ColorMode::RGB: return imaging::Model::RGB;
    case ColorMode::CMYK: return imaging::Model::CMYK;
    case ColorMode::Lab: return imaging::Model::Lab;
    default: return imaging::Model::Gray;
    }
}

}  // namespace

// The blend B(cb, cs) of a backdrop pixel `b` and a source pixel `s` (C colours of `cm`, `bytes` a sample)
// by `mode` into `out`: the source's colours for a mode that does not blend, held to 0..1 where `clamp`; a
// non-separable mode's in RGB (a gray's R = G = B, back as its luma; CMYK and Lab through RGB and back).
void blended(Blend mode, int C, bool clamp, const float* b, const float* s, float* out, ColorMode cm, int bytes) {
    auto held = [clamp](double v) { return float(clamp ? std::clamp(v, 0.0, 1.0) : v); };
    const bool gray = C == 1;
    if (separable(mode)) {
        for (int i = 0; i < C; ++i) out[i] = held(separable_blend(mode, b[i], s[i]));
    } else if (non_separable(mode) && (cm == ColorMode::CMYK || cm == ColorMode::Lab)) {
        double cb[3], cs[3], v[3];
        to_rgb(cm, bytes, b, cb), to_rgb(cm, bytes, s, cs);
        non_separable_blend(mode, cb, cs, v);
        if (clamp)
            for (double& c : v) c = std::clamp(c, 0.0, 1.0);
        from_rgb(cm, bytes, v, out);
        for (int i = 0; i < C; ++i) out[i] = held(out[i]);
    } else if (non_separable(mode)) {
        const double cb[3] = {b[0], b[gray ? 0 : 1], b[gray ? 0 : 2]}, cs[3] = {s[0], s[gray ? 0 : 1], s[gray ? 0 : 2]};
        double v[3];
        non_separable_blend(mode, cb, cs, v);
        for (int i = 0; i < C; ++i) out[i] = held(gray ? 0.3 * v[0] + 0.59 * v[1] + 0.11 * v[2] : v[i]);
    } else {
        std::copy(s, s + C, out);
    }
}

bool composites_at_depth(const Document& doc) {
    const bool deep = doc.depth == 16 || doc.depth == 32;
    switch (doc.mode) {
    case ColorMode::RGB: case ColorMode::Grayscale: return deep && doc.channels >= colour_channels(doc.mode);
    case ColorMode::CMYK: case ColorMode::Lab:
        return (deep || doc.depth == 8) && doc.channels >= colour_channels(doc.mode);
    default: return false;
    }
}

DeepComposer::DeepComposer(const Document& doc, const std::vector<CompositeNode>& tree)
    : doc_(doc), tree_(tree.data()), width_(int32_t(doc.width)), height_(int32_t(doc.height)), colours_(colour_channels(doc.mode)) {
    if (doc.depth != 8 && doc.depth != 16 && doc.depth != 32) refuse("a depth of " + std::to_string(doc.depth) + " bits");
    if (doc.mode != ColorMode::RGB && doc.mode != ColorMode::Grayscale && doc.mode != ColorMode::CMYK &&
        doc.mode != ColorMode::Lab)
        refuse("colour mode " + std::to_string(int(doc.mode)));
    unpixelled_left_ = uint64_t(doc.width) * doc.height * 4 + (uint64_t(16) << 20);
    if (ok()) prepare(tree, top_, 0);
    // A group passes its layers straight onto the canvas where nothing of its own takes them apart.
    reach_rows(top_, top_rows_, height_, [](const Node& p) {
        return !p.isolated && p.mask == nullptr && !p.shape && p.opacity >= 1.0f && !p.bounded && !p.effects;
    });
    // Each level's rows (twice theirs where a group passes through with layers clipped to it or effects,
    // and a row for a group's effects), and a lane's rows together, are held to what the canvas justifies.
    const uint64_t lane = uint64_t(std::max(0, width_)) * uint64_t(colours_ + 2) * 4 * (levels_ * 3 + 6);
    if (ok() && lane > (uint64_t(64) << 20) + uint64_t(std::max(0, width_)) * uint64_t(std::max(0, height_)) * 4)
        refuse("groups nested too deep");
}

DeepComposer::~DeepComposer() = default;

void DeepComposer::refuse(const std::string& what) {
    if (why_.empty()) why_ = what;
}

void DeepComposer::prepare(const std::vector<CompositeNode>& list, std::vector<Node>& out, size_t level) {
    out.reserve(list.size());
    for (const CompositeNode& n : list) {
        if (!ok()) return;
        // A clipped layer composites onto the pixels of the layer below it that is not clipped; at the bottom
        // of its list it is a layer of its own. One hidden is never drawn; a hidden base hides its clipped.
        std::vector<Node>* into = n.clipped && !out.empty() ? &out.back().clips : &out;
        if (n.clipped && into != &out && !n.visible) continue;
        into->emplace_back();
        Node& p = into->back();
        p.node = &n;
        p.slot = slots_++;
        p.level = into != &out ? level + 1 : level;
        levels_ = std::max(levels_, p.level + 2);
        if (!n.visible) continue;
        const Layer* r = n.record;
        p.mode = blend_of(n.blend_key);
        p.x0 = 0, p.x1 = width_;
        const LayerKind kind = r != nullptr ? kind_of(*r) : LayerKind::Pixel;
        const uint8_t fill = r != nullptr ? fill_opacity(*r) : 255;
        if (n.group) {
            prepare(n.children, p.children, p.level + 1);
            artboard_background(p);
            // One that passes through at a fill opacity below whole confines the adjustments in it to its own
            // layers, as if isolated.
            bool adjusts = false;
            each_node(p.children, [&](const Node& c) { adjusts = adjusts || c.adjustment; });
            p.isolated = p.mode != Blend::PassThrough || (fill < 255 && adjusts);
            group_effects(p);
        } else if (kind == LayerKind::Adjustment) {  // applied to what lies beneath it, over the canvas
            if (r == nullptr || !(p.adjustment = read_adjustment(doc_, *r))) continue;
            p.top = p.left = 0, p.bottom = height_, p.right = width_;
        } else {
            const int32_t w = extent(n.left, n.right), h = extent(n.top, n.bottom);
            int32_t rect[4] = {n.left, n.top, n.right, n.bottom};
            if (!n.own_pixels && r != nullptr && drawn_from_fill(*r)) {
                p.own_fill = layer_fill(doc_, *r, patterns_);
                if (p.own_fill.kind == FillKind::None && has_path_stroke(doc_, *r))  // a stroke without its fill
                    p.own_fill.kind = FillKind::Solid, p.own_fill.colour[3] = 0;
                if (p.own_fill.kind != FillKind::None && (w <= 0 || h <= 0))  // a fill without a rectangle fills the canvas
                    rect[0] = 0, rect[1] = 0, rect[2] = width_, rect[3] = height_;
            }
            if (p.own_fill.kind != FillKind::None) {
                if (rect[2] <= rect[0] || rect[3] <= rect[1]) continue;
                p.from = Node::From::Fill;
            } else if (w <= 0 || h <= 0) {
                continue;
            } else if (n.own_pixels) {
                const size_t count = size_t(w) * size_t(h);
                const imaging::DeepImage* d = n.deep;
                if (d != nullptr && d->width == w && d->height == h && d->bytes == doc_.depth / 8 &&
                    d->colours == colours_ && d->model == model_of(doc_.mode) && d->plane_count() == int(d->planes.size()))
                    p.from = Node::From::Deep;
                else if (n.argb != nullptr && n.argb_count == count)
                    p.from = Node::From::Argb;
                else
                    continue;
            } else {
                if (r == nullptr || r->top != n.top || r->left != n.left || r->bottom != n.bottom || r->right != n.right) continue;
                bool whole = true;
                for (int c = 0; c < colours_ && whole; ++c) whole = (p.planes[c] = r->channel(int16_t(c))) != nullptr;
                p.alpha = r->channel(-1);
                for (const Channel* c : {p.planes[0], p.planes[1], p.planes[2], p.planes[3], p.alpha})
                    if (c != nullptr && (c->width != w || c->height != h)) whole = false;
                if (!whole) continue;
                p.from = Node::From::Record;
            }
            p.left = rect[0], p.top = rect[1], p.right = rect[2], p.bottom = rect[3];
            p.x0 = std::max(0, rect[0]), p.x1 = std::min(width_, rect[2]);
            if (p.x0 >= p.x1) continue;
            p.drawn = true;
            if (r != nullptr) {
                // The strokes of all the layers keep their coverage in as many bytes as the canvas and this
                // layer take decoded.
                const uint64_t room = (uint64_t(width_) * uint64_t(std::max(0, height_)) +
                                       uint64_t(std::max(0, w)) * uint64_t(std::max(0, h))) * 4;
                layer_effects(p, rect, room);
            }
        }
        if (r != nullptr && r->mask.present && !(r->mask.flags & 0x02)) {
            p.mask = r->channel(-2);
            if (p.mask != nullptr && p.mask->encoded) {  // decoded for the compositor, the record left as it is
                p.own_mask = std::make_unique<Channel>(*p.mask);
                naming_layer(doc_, *r, [&] { decode(doc_.source, doc_.source_size, doc_, *r, *p.own_mask); });
                p.mask = p.own_mask.get();
            }
            const size_t bytes = size_t(doc_.depth / 8);
            if (p.mask != nullptr && p.mask->data.size() < size_t(std::max(0, p.mask->width)) * size_t(std::max(0, p.mask->height)) * bytes)
                p.mask = nullptr;
            p.mask_default = r->mask.default_color / 255.0f;
        }
        const bool whole = n.group || p.adjustment;  // its masks apply over the canvas
        if (r != nullptr && (whole || p.drawn)) {  // its vector mask and stroke, its masks' density and feather
            const int32_t y0 = whole ? 0 : std::max(0, p.top), y1 = whole ? height_ : std::min(height_, p.bottom);
            const uint8_t mask_default = r->mask.default_color;
            const bool drawn_fill = p.from == Node::From::Fill;
            // The planes of groups, adjustments and fills over the canvas are held, all together, to the canvas's bytes.
            naming_layer(doc_, *r, [&] {
                p.shape = LayerShape::make(doc_, *r, p.mask, mask_default, p.x0, p.x1, y0, y1, drawn_fill, patterns_,
                                           whole || drawn_fill ? &unpixelled_left_ : nullptr);
            });
            if (p.shape && p.shape->applies_user_mask()) p.mask = nullptr;
        }
        p.opacity = float(n.opacity) * float(fill) / (255.0f * 255.0f);
        if (fill < 255 && !whole && fill_in_blend(p.mode)) p.fill = fill / 255.0f, p.opacity = n.opacity / 255.0f;
    }
}

// An artboard's layers cut to its rectangle, and its background as the first of them.
void DeepComposer::artboard_background(Node& p) {
    const CompositeNode* n = nullptr;
    Fill fill;
    if (!artboard_of(p.node->record, width_, height_, p.bounded, p.bound, backgrounds_, n, fill) || n == nullptr) return;
    Node b;
    b.x0 = std::max(0, n->left), b.x1 = std::min(width_, n->right);
    b.left = n->left, b.top = n->top, b.right = n->right, b.bottom = n->bottom;
    b.node = n, b.slot = slots_++, b.level = p.level + 1, b.own_fill = fill, b.from = Node::From::Fill, b.drawn = true;
    p.children.insert(p.children.begin(), std::move(b));
}

// The effects of a node's record over `rect` ({left, top, right, bottom}), their strokes within `room` bytes.
void DeepComposer::layer_effects(Node& p, const int32_t rect[4], uint64_t room) {
    p.effects = read_effects(doc_, *p.node->record, rect, patterns_, room > effect_bytes_ ? room - effect_bytes_ : 0);
    if (!p.effects) return;
    effect_layers_ = true;
    for (const EffectPass& e : p.effects->passes) {
        p.effect_modes.push_back(blend_of(e.blend_key));
        if (!e.overlay()) effect_bytes_ += uint64_t(int64_t(e.right) - e.left) * uint64_t(int64_t(e.bottom) - e.top);
    }
}

// A group's rectangle, its layers' together on the canvas, and the effects drawn with it over it.
void DeepComposer::group_effects(Node& p) {
    int32_t box[4];
    if (!covered_box(p.children, width_, height_, box)) return;
    p.left = box[0], p.top = box[1], p.right = box[2], p.bottom = box[3];
    if (p.node->record != nullptr) layer_effects(p, box, uint64_t(width_) * uint64_t(std::max(0, height_)) * 8);
}

DeepComposer::Lane::Lane(const DeepComposer& c) : c_(c) {
    const size_t w = size_t(std::max(0, c.width_)), px = size_t(c.colours_) + 1;
    src_.resize(w * px), cover_.resize(w), mask_.resize(w), bytes_.resize(w);
    rgba_.resize(w * 4), stroke_.resize(w * px);
    own_.resize(c.levels_), shape_.resize(c.levels_), alone_.resize(c.levels_);
    for (size_t k = 0; k < c.levels_; ++k) own_[k].resize(w * px), shape_[k].resize(w);
    if (c.effect_layers_) {
        fx_src_.resize(w * px), fx_fill_.resize(w * px), fx_shape_.resize(w), fx_bytes_.resize(w);
        fx_group_.resize(c.levels_);
    }
    rows_.resize(c.slots_);
    each_node(c.top_, [&](const Node& p) {
        // The rows a group that passes through composites its layers in a second time, on their own.
        if (p.node->group && !p.isolated && (!p.clips.empty() || p.effects)) alone_[p.level].resize(w * px);
        if (p.node->group && p.effects) fx_group_[p.level].resize(w * px);
        if (!p.drawn || p.from != Node::From::Record) return;
        for (int k = 0; k < c.colours_; ++k) rows_[p.slot].push_back(std::make_unique<ChannelRows>(c.doc_, *p.planes[k]));
        if (p.alpha != nullptr) rows_[p.slot].push_back(std::make_unique<ChannelRows>(c.doc_, *p.alpha));
        for (const auto& rows : rows_[p.slot])
            if (!rows->fits()) throw LoadError("a layer's channel holds fewer samples than its rectangle");
    });
}

DeepComposer::Lane::~Lane() = default;

void DeepComposer::Lane::row(int32_t y, float* out) {
    std::fill(out, out + size_t(std::max(0, c_.width_)) * size_t(c_.colours_ + 1), 0.0f);
    if (y >= 0 && y < c_.height_) nodes(c_.top_, c_.top_rows_, out, y);
}

void DeepComposer::Lane::over(int32_t y, size_t first, size_t last, float* canvas) {
    first_ = first, last_ = last;
    if (y >= 0 && y < c_.height_) nodes(c_.top_, c_.top_rows_, canvas, y);
    first_ = 0, last_ = SIZE_MAX;
}

// The nodes of `list` that reach row `y` (`rows` their stripes) onto the canvas row.
void DeepComposer::Lane::nodes(const std::vector<Node>& list, const RowStripes& rows, float* canvas, int32_t y) {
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

// `count` pixels of row `y` of a layer's own pixels from column `x` (within its rectangle, on the canvas or
// beyond) into `out` (colours and alpha a pixel), its vector mask's coverage and its stroke on them.
void DeepComposer::Lane::source(const Node& p, int32_t y, int32_t x, int32_t count_in, float* out) {
    const CompositeNode& n = *p.node;
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1, count = size_t(count_in);
    const int32_t row_in = int32_t(int64_t(y) - p.top), column_in = int32_t(int64_t(x) - p.left);
    const uint16_t depth = c_.doc_.depth;
    const size_t bytes = depth / 8;
    if (p.from == Node::From::Fill) {
        fill_row(p.own_fill, y, x, count_in, out);
    } else if (p.from == Node::From::Record) {
        const auto& rows = rows_[p.slot];
        for (int k = 0; k < C; ++k) widen_row(rows[size_t(k)]->row(uint32_t(row_in)) + size_t(column_in) * bytes, depth, count, out + k, px);
        if (p.alpha != nullptr)
            widen_row(rows[size_t(C)]->row(uint32_t(row_in)) + size_t(column_in) * bytes, depth, count, out + C, px);
        else
            for (size_t k = 0; k < count; ++k) out[k * px + size_t(C)] = 1.0f;
    } else if (p.from == Node::From::Deep) {
        const imaging::DeepImage& d = *n.deep;
        imaging::with_sample_type(d.bytes, [&](auto t) {
            using T = decltype(t);
            for (int k = 0; k <= C; ++k) {
                const T* in = d.plane<T>(k).row(row_in) + column_in;
                for (size_t x = 0; x < count; ++x) {
                    if constexpr (std::is_floating_point_v<T>) out[x * px + size_t(k)] = imaging::finite(in[x]);
                    else out[x * px + size_t(k)] = float(in[x]) / imaging::Sample<T>::one;
                }
            }
        });
    } else {
        const uint32_t* argb = n.argb + size_t(row_in) * size_t(int64_t(n.right) - n.left) + size_t(column_in);
        const ColourWriter colours(c_.doc_);
        for (int k = 0; k < C; ++k) {
            colours.channel(k, argb, count, bytes_.data());
            for (size_t i = 0; i < count; ++i) out[i * px + size_t(k)] = bytes_[i] * (1.0f / 255.0f);
        }
        for (size_t i = 0; i < count; ++i) out[i * px + size_t(C)] = float(argb[i] >> 24) * (1.0f / 255.0f);
    }
    if (p.shape)
        p.shape->apply(y, x, count_in, out, C, stroke_.data(), [](void* ctx, const Fill& f, int32_t y, int32_t x, int32_t n, float* o) {
            static_cast<Lane*>(ctx)->fill_row(f, y, x, n, o);
        }, this);
}

// The user mask's values (a group's times its vector mask's coverage; nothing beyond an artboard's
// rectangle) over `count` canvas columns of row `y` from column `x0`, into mask_; false for a node without
// masks there.
bool DeepComposer::Lane::mask_row(const Node& p, int32_t y, int32_t x0, int32_t count) {
    const bool group_shape = (p.node->group || p.adjustment) && p.shape;
    if (p.mask == nullptr && !group_shape && !p.bounded) return false;
    if (p.mask != nullptr) {
        const Layer& l = *p.node->record;
        const Channel& m = *p.mask;
        const int64_t my = int64_t(y) - l.mask.top;
        const bool inside = my >= 0 && my < m.height;
        for (int32_t k = 0; k < count; ++k) {
            const int64_t mx = int64_t(x0) + k - l.mask.left;
            mask_[size_t(k)] = inside && mx >= 0 && mx < m.width
                                   ? sample_at(m.data.data(), size_t(my) * size_t(m.width) + size_t(mx), c_.doc_.depth)
                                   : p.mask_default;
        }
    } else {
        std::fill(mask_.begin(), mask_.begin() + count, 1.0f);
    }
    if (group_shape) {
        std::fill(bytes_.begin(), bytes_.begin() + count, uint8_t(255));
        p.shape->coverage(y, x0, count, bytes_.data());
        for (int32_t k = 0; k < count; ++k) mask_[size_t(k)] *= bytes_[size_t(k)] * (1.0f / 255.0f);
    }
    if (p.bounded)
        for (int32_t k = 0; k < count; ++k) {
            const int64_t x = int64_t(x0) + k;
            if (y < p.bound[1] || y >= p.bound[3] || x < p.bound[0] || x >= p.bound[2]) mask_[size_t(k)] = 0;
        }
    return true;
}

void DeepComposer::Lane::layer(const Node& p, float* canvas, int32_t y) {
    if (!p.drawn) return;
    if (y < p.top || y >= p.bottom) {
        if (p.effects) effects(p, nullptr, canvas, y, true), effects(p, nullptr, canvas, y, false);  // beyond its rows
        return;
    }
    source(p, y, p.x0, p.x1 - p.x0, src_.data());
    if (p.effects) effects(p, nullptr, canvas, y, true);
    blend(p, src_.data(), canvas, y);
    if (p.effects) effects(p, src_.data(), canvas, y, false);
}

void DeepComposer::Lane::group(const Node& p, float* canvas, int32_t y) {
    const size_t w = size_t(c_.width_), px = size_t(c_.colours_) + 1;
    float* own = own_[p.level].data();
    if (p.isolated) {
        std::fill(own, own + w * px, 0.0f);
        nodes(p.children, p.child_rows, own, y);
        if (p.effects) effects(p, nullptr, canvas, y, true);
        blend(p, own, canvas, y);
        if (p.effects) effects(p, y >= p.top && y < p.bottom ? own : nullptr, canvas, y, false);
        return;
    }
    // One with effects draws them from its layers on their own: those beneath it first, the rest over what
    // its layers leave on the canvas.
    float* alone = p.effects ? alone_[p.level].data() : nullptr;
    if (alone != nullptr) {
        std::fill(alone, alone + w * px, 0.0f);
        nodes(p.children, p.child_rows, alone, y);
        effects(p, nullptr, canvas, y, true);
    }
    if (!mask_row(p, y, 0, int32_t(w)) && p.opacity >= 1.0f) {  // passes through
        nodes(p.children, p.child_rows, canvas, y);
    } else {
        // Its layers onto a copy of the canvas, which its masks and opacity take the canvas toward (its
        // masks' row made anew: its layers' own masks take mask_ meanwhile).
        std::copy(canvas, canvas + w * px, own);
        nodes(p.children, p.child_rows, own, y);
        toward(p, mask_row(p, y, 0, int32_t(w)), canvas, own);
    }
    if (alone != nullptr) effects(p, y >= p.top && y < p.bottom ? alone : nullptr, canvas, y, false);
}

// The canvas row taken toward `own` (a row over the whole canvas) by the node's masks (mask_, where `masked`)
// at its opacity, the colours weighed by their alphas.
void DeepComposer::Lane::toward(const Node& p, bool masked, float* canvas, const float* own) {
    const size_t w = size_t(c_.width_), px = size_t(c_.colours_) + 1;
    const int C = c_.colours_;
    for (size_t x = 0; x < w; ++x) {
        const float weight = (masked ? mask_[x] : 1.0f) * p.opacity;
        if (weight <= 0.0f) continue;
        float* b = canvas + x * px;
        const float* t = own + x * px;
        const float kb = b[C] * (1.0f - weight), kt = t[C] * weight, ao = kb + kt;
        if (ao <= 0.0f) {
            std::fill(b, b + px, 0.0f);
            continue;
        }
        for (int k = 0; k < C; ++k) b[k] = (b[k] * kb + t[k] * kt) / ao;
        b[C] = ao;
    }
}

// A clipping group: the base's own pixels (a group's composite: one that passes through gives the colours
// that, by its layers' own alpha over the canvas, give its layers over the canvas), the layers clipped to it
// composited onto them, and the result, with the base's alpha, blended as the base is.
void DeepComposer::Lane::clipping(const Node& p, float* canvas, int32_t y) {
    const size_t w = size_t(c_.width_), px = size_t(c_.colours_) + 1;
    const int C = c_.colours_;
    float* own = own_[p.level].data();
    float* shape = shape_[p.level].data();
    if (p.node->group && !p.isolated) {
        float* alone = alone_[p.level].data();
        std::fill(alone, alone + w * px, 0.0f);
        nodes(p.children, p.child_rows, alone, y);
        std::copy(canvas, canvas + w * px, own);
        nodes(p.children, p.child_rows, own, y);
        for (size_t x = 0; x < w; ++x) {
            float* r = own + x * px;
            const float* b = canvas + x * px;
            const float ag = alone[x * px + size_t(C)];
            if (ag <= 0.0f) {
                std::fill(r, r + px, 0.0f);
                continue;
            }
            const float keep = b[C] * (1.0f - ag);  // c ag = r ar - cb ab (1 - ag)
            for (int i = 0; i < C; ++i) r[i] = (r[i] * r[C] - b[i] * keep) / ag;
            if (c_.doc_.depth != 32)
                for (int i = 0; i < C; ++i) r[i] = std::clamp(r[i], 0.0f, 1.0f);
            r[C] = ag;
        }
    } else if (p.node->group) {
        std::fill(own, own + w * px, 0.0f);
        nodes(p.children, p.child_rows, own, y);
    } else {
        std::fill(own, own + w * px, 0.0f);
        if (!p.drawn || y < p.top || y >= p.bottom) {
            if (p.effects) effects(p, nullptr, canvas, y, true), effects(p, nullptr, canvas, y, false);  // beyond its rows
            return;
        }
        source(p, y, p.x0, p.x1 - p.x0, own + size_t(p.x0) * px);
    }
    for (size_t x = 0; x < w; ++x) shape[x] = own[x * px + size_t(C)];
    clip_layers(p, own, y);
    for (size_t x = 0; x < w; ++x) own[x * px + size_t(C)] = shape[x];
    if (p.effects) effects(p, nullptr, canvas, y, true);
    blend(p, own + size_t(p.x0) * px, canvas, y);
    if (p.effects) effects(p, own + size_t(p.x0) * px, canvas, y, false);
}

// The layers clipped to a base composited onto its row `own`.
void DeepComposer::Lane::clip_layers(const Node& p, float* own, int32_t y) {
    p.clip_rows.each(p.clips, y, [&](const Node& clip) {
        if (clip.adjustment)
            adjust(clip, own, y);
        else if (clip.node->group)
            group(clip, own, y);
        else
            layer(clip, own, y);  // nothing for an adjustment not applied
    });
}

// Blends the source pixels `src` (over the node's columns) of row `y` onto the canvas row by the node's
// masks, opacity and mode.
void DeepComposer::Lane::blend(const Node& p, const float* src, float* canvas, int32_t y) {
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1;
    const int32_t count = p.x1 - p.x0;
    const bool masked = mask_row(p, y, p.x0, count);
    for (int32_t k = 0; k < count; ++k)
        cover_[size_t(k)] = src[size_t(k) * px + size_t(C)] * (masked ? mask_[size_t(k)] : 1.0f) * p.opacity;
    mix(p.mode, p.fill, src, cover_.data(), canvas + size_t(p.x0) * px, p.x0, count, y);
}

// Mixes `count` source pixels `src` (their colours; their alpha is in `cover`, their coverage) onto the
// canvas pixels `row` (from column `x0` of row `y`) by `mode`, at a fill opacity `fill` that enters the
// blend: colour = ((1 - ab) cs + ab B(cb, cs)) over the backdrop by the coverage, alpha = as + ab (1 - as).
// Blends are held to 0..1 at the integer depths; floats keep what lies beyond. A pixel of no coverage is
// left as it is.
void DeepComposer::Lane::mix(Blend mode, float fill, const float* src, const float* cover, float* row, int32_t x0,
                             int32_t count, int32_t y) {
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1;
    const bool clamp = c_.doc_.depth != 32;
    const ColorMode cm = c_.doc_.mode;
    const int bytes = c_.doc_.depth / 8;
    if (mode == Blend::PassThrough) mode = Blend::Normal;
    auto held = [clamp](double v) { return float(clamp ? std::clamp(v, 0.0, 1.0) : v); };
    for (int32_t k = 0; k < count; ++k) {
        const float* s = src + size_t(k) * px;
        float a = std::clamp(cover[k], 0.0f, 1.0f);
        if (mode == Blend::Dissolve)  // each pixel drawn whole or not at all
            a = dissolve_drawn(x0 + k, y, uint32_t(std::lround(a * 255.0f))) ? 1.0f : 0.0f;
        if (!(a > 0.0f)) continue;
        float* b = row + size_t(k) * px;
        const float ab = b[C];
        if (fill < 1.0f) {  // the fill opacity enters the blend
            const float f = fill, ao = ab + a * f * (1 - ab);
            if (ao <= 0.0f) continue;
            for (int i = 0; i < C; ++i) {
                const float value = held(fill_blend_value(mode, f, b[i], s[i]));
                b[i] = ((1 - ab) * a * f * s[i] + ab * ((1 - a) * b[i] + a * value)) / ao;
            }
            b[C] = ao;
            continue;
        }
        float mixed[4];
        blended(ab > 0.0f ? mode : Blend::Normal, C, clamp, b, s, mixed, cm, bytes);
        const float ao = a + ab * (1 - a);
        for (int i = 0; i < C; ++i) b[i] = (a * ((1 - ab) * s[i] + ab * mixed[i]) + (1 - a) * ab * b[i]) / ao;
        b[C] = ao;
    }
}

// ---- the merged image made from the composite ----

PackedImage packed_merged_at_depth(const Document& doc, const Document& over, const std::vector<CompositeNode>& nodes,
                                   const std::vector<std::vector<uint8_t>>& extra, bool* at_depth, MergedCut* cut) {
    DeepComposer deep(over, nodes);
    std::unique_ptr<Composer> eight;
    if (!deep.ok()) eight = std::make_unique<Composer>(over, nodes);
    if (at_depth != nullptr) *at_depth = deep.ok();
    const int C = colour_channels(doc.mode);
    const size_t px = size_t(C) + 1, width = doc.width;
    const uint32_t height = doc.height;
    const uint16_t channels = doc.channels;
    const int transparency = merged_transparency_channel(doc);
    const size_t row = doc.row_bytes(doc.width), plane = row * height;
    // The mode's white, as the channels hold it.
    float white[4] = {1, 1, 1, 1};
    if (doc.mode == ColorMode::Lab) white[1] = white[2] = 0.5f;
    std::vector<uint8_t> white_row(row);
    {
        std::vector<float> ones(width, 1.0f);
        imaging::with_sample_type(doc.depth / 8, [&](auto t) { narrow_row<decltype(t)>(ones.data(), 1, width, white_row.data()); });
    }
    const unsigned threads = work_threads(uint64_t(width) * height * px * 4);
    const int32_t rows = std::max<int32_t>(1, int32_t((int64_t(height) + threads * 4 - 1) / (threads * 4)));
    const size_t count = height == 0 ? 0 : size_t((int64_t(height) + rows - 1) / rows);
    PackedImage out;
    out.counts.assign(size_t(channels) * height, 0);
    std::vector<std::vector<std::vector<uint8_t>>> bands(count, std::vector<std::vector<uint8_t>>(channels));
    std::vector<std::unique_ptr<DeepComposer::Lane>> deep_lanes(threads);
    std::vector<std::unique_ptr<Composer::Lane>> lanes(threads);
    const ColourWriter colours(doc);
    parallel_indexes(count, threads, [&](unsigned thread, size_t band) {
        if (deep.ok() && !deep_lanes[thread]) deep_lanes[thread] = std::make_unique<DeepComposer::Lane>(deep);
        if (!deep.ok() && !lanes[thread]) lanes[thread] = std::make_unique<Composer::Lane>(*eight);
        const int32_t y0 = int32_t(int64_t(band) * rows), y1 = int32_t(std::min<int64_t>(int64_t(y0) + rows, height));
        std::vector<float> pixels(width * px);
        std::vector<uint8_t> rgba(eight ? width * 4 : 0), samples(eight ? width : 0), bytes(row);
        std::vector<uint32_t> argb(eight ? width : 0);
        std::vector<std::vector<uint8_t>>& packed = bands[band];
        for (std::vector<uint8_t>& p : packed) p.reserve(size_t(y1 - y0) * (row + row / 128 + 2));
        for (int32_t y = y0; y < y1; ++y) {
            if (deep.ok()) {
                if (cut != nullptr) cut->row(*deep_lanes[thread], y, pixels.data(), pixels.size());
                else deep_lanes[thread]->row(y, pixels.data());
            } else {  // the 8-bit composite in the document's mode, widened
                if (cut != nullptr) cut->row(*lanes[thread], y, rgba.data(), rgba.size());
                else lanes[thread]->row(y, rgba.data());
                for (size_t x = 0; x < width; ++x) {
                    const uint8_t* p = &rgba[x * 4];
                    argb[x] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                    pixels[x * px + size_t(C)] = p[3] * (1.0f / 255.0f);
                }
                for (int k = 0; k < C; ++k) {
                    colours.channel(k, argb.data(), width, samples.data());
                    for (size_t x = 0; x < width; ++x) pixels[x * px + size_t(k)] = samples[x] * (1.0f / 255.0f);
                }
            }
            // Stored over white, as the merged image of a document with transparency is.
            for (size_t x = 0; x < width; ++x) {
                float* p = &pixels[x * px];
                const float a = p[C];
                if (a < 1.0f)
                    for (int k = 0; k < C; ++k) p[k] = p[k] * a + white[k] * (1.0f - a);
            }
            for (uint16_t c = 0; c < channels; ++c) {
                const uint8_t* at = bytes.data();
                if (c < C || int(c) == transparency) {
                    const float* from = &pixels[c < C ? c : size_t(C)];
                    imaging::with_sample_type(doc.depth / 8, [&](auto t) { narrow_row<decltype(t)>(from, px, width, bytes.data()); });
                } else {
                    at = c < extra.size() && extra[c].size() == plane ? &extra[c][size_t(y) * row] : white_row.data();
                }
                pack_merged_row(out, packed[c], at, row, c, height, y);
            }
        }
    });
    gather_bands(out, bands);
    return out;
}

void pack_merged_row(PackedImage& out, std::vector<uint8_t>& piece, const uint8_t* samples, size_t bytes, size_t channel,
                     uint32_t height, int32_t y) {
    const size_t before = piece.size();
    pack_bits_row(samples, bytes, piece);
    out.counts[channel * height + size_t(y)] = uint32_t(piece.size() - before);
}

void gather_bands(PackedImage& out, std::vector<std::vector<std::vector<uint8_t>>>& bands) {
    const size_t channels = bands.empty() ? 0 : bands.front().size();
    out.pieces.reserve(channels * bands.size());
    for (size_t c = 0; c < channels; ++c)
        for (auto& band : bands) out.pieces.push_back(std::move(band[c]));
}

}  // namespace psdfile
