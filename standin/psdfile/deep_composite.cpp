// Compositing the visible layers of a document at its depth and in its mode, in floats, row by row: the tree
// made ready once (what it cannot draw refused), then each row taken through it by a lane.
#include "deep_composite.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// A node made ready once for every row: its blend, masks and opacity, where its pixels come from and the
// columns they cover; a group's children, a clipping base's clipped layers.
struct DeepComposer::Node {
    const CompositeNode* node = nullptr;
    size_t slot = 0, level = 0;
    Blend mode = Blend::Normal;
    enum class From : uint8_t { None, Record, Deep, Argb } from = From::None;
    const Channel* planes[4] = {};   // a record's colour channels
    const Channel* alpha = nullptr;  // and its transparency (null: opaque)
    float opacity = 1, fill = 1;     // fill: a fill opacity that enters the blend (else it is in `opacity`)
    const Channel* mask = nullptr;   // the user mask, decoded at the document's depth
    std::unique_ptr<Channel> own_mask;
    float mask_default = 1;
    std::unique_ptr<LayerShape> shape;  // its vector mask, its masks' density and feather
    std::unique_ptr<Adjustment> adjustment;  // an adjustment layer's, applied over the canvas (null: none)
    int32_t top = 0, bottom = 0, left = 0, right = 0;  // the rectangle its pixels cover
    int32_t x0 = 0, x1 = 0;                            // and the canvas columns of it
    bool drawn = false, isolated = false;
    std::vector<Node> children, clips;
};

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

// The blend B(cb, cs) of a backdrop pixel `b` and a source pixel `s` (C colours) by `mode` into `out`: the
// source's colours for a mode that does not blend, held to 0..1 where `clamp`; a non-separable mode's in RGB
// (a gray's R = G = B, back as its luma).
void blended(Blend mode, int C, bool clamp, const float* b, const float* s, float* out) {
    auto held = [clamp](double v) { return float(clamp ? std::clamp(v, 0.0, 1.0) : v); };
    const bool gray = C == 1;
    if (separable(mode)) {
        for (int i = 0; i < C; ++i) out[i] = held(separable_blend(mode, b[i], s[i]));
    } else if (non_separable(mode)) {
        const double cb[3] = {b[0], b[gray ? 0 : 1], b[gray ? 0 : 2]}, cs[3] = {s[0], s[gray ? 0 : 1], s[gray ? 0 : 2]};
        double v[3];
        non_separable_blend(mode, cb, cs, v);
        for (int i = 0; i < C; ++i) out[i] = held(gray ? 0.3 * v[0] + 0.59 * v[1] + 0.11 * v[2] : v[i]);
    } else {
        std::copy(s, s + C, out);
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
    : doc_(doc), width_(int32_t(doc.width)), height_(int32_t(doc.height)), colours_(colour_channels(doc.mode)) {
    if (doc.depth != 8 && doc.depth != 16 && doc.depth != 32) refuse("a depth of " + std::to_string(doc.depth) + " bits");
    if (doc.mode != ColorMode::RGB && doc.mode != ColorMode::Grayscale && doc.mode != ColorMode::CMYK &&
        doc.mode != ColorMode::Lab)
        refuse("colour mode " + std::to_string(int(doc.mode)));
    unpixelled_left_ = uint64_t(doc.width) * doc.height * 4 + (uint64_t(16) << 20);
    if (ok()) prepare(tree, top_, 0);
    // Each level's rows, and a lane's rows together, are held to what the canvas justifies.
    const uint64_t lane = uint64_t(std::max(0, width_)) * uint64_t(colours_ + 2) * 4 * (levels_ + 2);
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
        if (non_separable(p.mode) && (doc_.mode == ColorMode::CMYK || doc_.mode == ColorMode::Lab)) {
            refuse("a non-separable blend mode in a CMYK or Lab document");
            return;
        }
        const LayerKind kind = r != nullptr ? kind_of(*r) : LayerKind::Pixel;
        const uint8_t fill = r != nullptr ? fill_opacity(*r) : 255;
        if (n.group) {
            if (kind == LayerKind::Artboard) return refuse("an artboard");
            prepare(n.children, p.children, p.level + 1);
            // One that passes through at a fill opacity below whole confines the adjustments in it to its own
            // layers, as if isolated.
            bool adjusts = false;
            each_node(p.children, [&](const Node& c) { adjusts = adjusts || c.adjustment; });
            p.isolated = p.mode != Blend::PassThrough || (fill < 255 && adjusts);
            if (into != &out && !p.isolated) return refuse("a group passing through clipped to a layer");
        } else if (kind == LayerKind::Adjustment) {  // applied to what lies beneath it, over the canvas
            if (r == nullptr || !(p.adjustment = read_adjustment(doc_, *r))) continue;
            p.top = p.left = 0, p.bottom = height_, p.right = width_;
        } else {
            const int32_t w = extent(n.left, n.right), h = extent(n.top, n.bottom);
            if (!n.own_pixels && r != nullptr && drawn_from_fill(*r)) return refuse("a fill or shape layer drawn from its settings");
            if (w <= 0 || h <= 0) continue;
            const size_t count = size_t(w) * size_t(h);
            if (n.own_pixels) {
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
            p.top = n.top, p.bottom = n.bottom, p.left = n.left, p.right = n.right;
            p.x0 = std::max(0, n.left), p.x1 = std::min(width_, n.right);
            if (p.x0 >= p.x1) continue;
            p.drawn = true;
        }
        if (r != nullptr && !p.adjustment) {  // an adjustment layer's effects are drawn by neither compositor
            const int32_t rect[4] = {n.group ? 0 : p.left, n.group ? 0 : p.top, n.group ? width_ : p.right,
                                     n.group ? height_ : p.bottom};
            if (read_effects(doc_, *r, rect, patterns_, uint64_t(16) << 20)) return refuse("layer effects");
            if (has_path_stroke(doc_, *r)) return refuse("a shape's stroke");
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
        if (r != nullptr && (whole || p.drawn)) {  // its vector mask, its masks' density and feather
            const int32_t y0 = whole ? 0 : std::max(0, p.top), y1 = whole ? height_ : std::min(height_, p.bottom);
            const uint8_t mask_default = r->mask.default_color;
            naming_layer(doc_, *r, [&] {
                p.shape = LayerShape::make(doc_, *r, p.mask, mask_default, p.x0, p.x1, y0, y1, false, patterns_,
                                           whole ? &unpixelled_left_ : nullptr);
            });
            if (p.shape && p.shape->applies_user_mask()) p.mask = nullptr;
        }
        p.opacity = float(n.opacity) * float(fill) / (255.0f * 255.0f);
        if (fill < 255 && !whole && fill_in_blend(p.mode)) p.fill = fill / 255.0f, p.opacity = n.opacity / 255.0f;
    }
}

DeepComposer::Lane::Lane(const DeepComposer& c) : c_(c) {
    const size_t w = size_t(std::max(0, c.width_)), px = size_t(c.colours_) + 1;
    src_.resize(w * px), cover_.resize(w), mask_.resize(w), bytes_.resize(w);
    own_.resize(c.levels_), shape_.resize(c.levels_);
    for (size_t k = 0; k < c.levels_; ++k) own_[k].resize(w * px), shape_[k].resize(w);
    rows_.resize(c.slots_);
    each_node(c.top_, [&](const Node& p) {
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
    if (y >= 0 && y < c_.height_) nodes(c_.top_, out, y);
}

void DeepComposer::Lane::nodes(const std::vector<Node>& list, float* canvas, int32_t y) {
    for (const Node& p : list) {
        if (!p.node->visible) continue;
        if (p.adjustment)
            p.clips.empty() ? adjust(p, canvas, y) : adjusted_clipping(p, canvas, y);
        else if (!p.clips.empty())
            clipping(p, canvas, y);
        else if (p.node->group)
            group(p, canvas, y);
        else
            layer(p, canvas, y);
    }
}

// `count` pixels of row `y` of a layer's own pixels over the columns it covers, into `out` (colours and
// alpha a pixel), the vector mask's coverage on their alpha.
void DeepComposer::Lane::source(const Node& p, int32_t y, float* out) {
    const CompositeNode& n = *p.node;
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1, count = size_t(p.x1 - p.x0);
    const int32_t row_in = int32_t(int64_t(y) - n.top), column_in = int32_t(int64_t(p.x0) - n.left);
    const uint16_t depth = c_.doc_.depth;
    const size_t bytes = depth / 8;
    if (p.from == Node::From::Record) {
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
            for (size_t x = 0; x < count; ++x) out[x * px + size_t(k)] = bytes_[x] * (1.0f / 255.0f);
        }
        for (size_t x = 0; x < count; ++x) out[x * px + size_t(C)] = float(argb[x] >> 24) * (1.0f / 255.0f);
    }
    if (p.shape) {
        std::fill(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(count), uint8_t(255));
        p.shape->coverage(y, p.x0, int32_t(count), bytes_.data());
        for (size_t x = 0; x < count; ++x) out[x * px + size_t(C)] *= bytes_[x] * (1.0f / 255.0f);
    }
}

// The user mask's values (a group's times its vector mask's coverage) over `count` canvas columns of row `y`
// from column `x0`, into mask_; false for a node without masks there.
bool DeepComposer::Lane::mask_row(const Node& p, int32_t y, int32_t x0, int32_t count) {
    const bool group_shape = (p.node->group || p.adjustment) && p.shape;
    if (p.mask == nullptr && !group_shape) return false;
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
    return true;
}

void DeepComposer::Lane::layer(const Node& p, float* canvas, int32_t y) {
    if (!p.drawn || y < p.top || y >= p.bottom) return;
    source(p, y, src_.data());
    blend(p, src_.data(), canvas, y);
}

void DeepComposer::Lane::group(const Node& p, float* canvas, int32_t y) {
    const size_t w = size_t(c_.width_), px = size_t(c_.colours_) + 1;
    float* own = own_[p.level].data();
    if (p.isolated) {
        std::fill(own, own + w * px, 0.0f);
        nodes(p.children, own, y);
        blend(p, own, canvas, y);
        return;
    }
    if (!mask_row(p, y, 0, int32_t(w)) && p.opacity >= 1.0f) {  // passes through
        nodes(p.children, canvas, y);
        return;
    }
    // Its layers onto a copy of the canvas, which its masks and opacity take the canvas toward (its masks'
    // row made anew: its layers' own masks take mask_ meanwhile).
    std::copy(canvas, canvas + w * px, own);
    nodes(p.children, own, y);
    toward(p, mask_row(p, y, 0, int32_t(w)), canvas, own);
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

// A clipping group: the base's own pixels (an isolated group's composite), the layers clipped to it
// composited onto them, and the result, with the base's alpha, blended as the base is.
void DeepComposer::Lane::clipping(const Node& p, float* canvas, int32_t y) {
    const size_t w = size_t(c_.width_), px = size_t(c_.colours_) + 1;
    const int C = c_.colours_;
    float* own = own_[p.level].data();
    float* shape = shape_[p.level].data();
    std::fill(own, own + w * px, 0.0f);
    if (p.node->group) {
        nodes(p.children, own, y);
    } else {
        if (!p.drawn || y < p.top || y >= p.bottom) return;
        source(p, y, own + size_t(p.x0) * px);
    }
    for (size_t x = 0; x < w; ++x) shape[x] = own[x * px + size_t(C)];
    clip_layers(p, own, y);
    for (size_t x = 0; x < w; ++x) own[x * px + size_t(C)] = shape[x];
    blend(p, own + size_t(p.x0) * px, canvas, y);
}

// The layers clipped to a base composited onto its row `own`.
void DeepComposer::Lane::clip_layers(const Node& p, float* own, int32_t y) {
    for (const Node& clip : p.clips) {
        if (clip.adjustment)
            adjust(clip, own, y);
        else if (clip.node->group)
            group(clip, own, y);
        else
            layer(clip, own, y);  // nothing for an adjustment not applied
    }
}

// The pixels of a row over the canvas `in` adjusted into `out` (their alpha as it was): each pixel's colour
// in RGB on the 8-bit scale, as the 8-bit compositor adjusts it, and back in the document's mode (held to
// 0..1 first at the integer depths).
void DeepComposer::Lane::adjusted_row(const Node& p, const float* in, float* out) {
    const Adjustment& a = *p.adjustment;
    const int C = c_.colours_;
    const size_t w = size_t(c_.width_), px = size_t(C) + 1;
    const ColorMode mode = c_.doc_.mode;
    const int bytes = c_.doc_.depth / 8;
    const bool clamp = bytes != 4;  // integer samples hold the adjusted RGB to 0..1, as 8-bit pixels hold it
    namespace deep = imaging::deep;
    for (size_t x = 0; x < w; ++x) {
        const float* s = in + x * px;
        float* o = out + x * px;
        o[C] = s[C];
        if (s[C] <= 0.0f) continue;
        double rgb[3], v[4];
        switch (mode) {
        case ColorMode::RGB: rgb[0] = s[0], rgb[1] = s[1], rgb[2] = s[2]; break;
        case ColorMode::CMYK: {
            const double ink[4] = {s[0], s[1], s[2], s[3]};
            deep::unseparate(ink, rgb);
            break;
        }
        case ColorMode::Lab: {
            const double values[3] = {s[0], s[1], s[2]};
            double lab[3];
            deep::lab_of_values(values, bytes, lab);
            deep::lab_to_rgb(lab, rgb);
            break;
        }
        default: rgb[0] = rgb[1] = rgb[2] = s[0]; break;
        }
        for (double& c : rgb) c *= 255.0;
        adjust_colour(a, rgb);
        for (double& c : rgb) c = clamp ? std::clamp(c / 255.0, 0.0, 1.0) : c / 255.0;
        switch (mode) {
        case ColorMode::RGB: std::copy(rgb, rgb + 3, v); break;
        case ColorMode::CMYK: deep::separate(rgb, v); break;
        case ColorMode::Lab: {
            double lab[3];
            deep::rgb_to_lab(rgb, lab);
            deep::values_of_lab(lab, bytes, v);
            break;
        }
        default: v[0] = deep::luma(rgb); break;
        }
        for (int k = 0; k < C; ++k) o[k] = float(v[k]);
    }
}

// Row `y` of an adjustment layer applied to the row beneath it (`canvas`: the canvas's, a group's or a
// clipping base's) through its masks at its opacity and fill opacity, blended by its mode: colour =
// B(cb, adjusted) over the backdrop by the coverage, the backdrop's alpha kept (an adjustment changes
// colours, not where there are pixels).
void DeepComposer::Lane::adjust(const Node& p, float* canvas, int32_t y) {
    const int C = c_.colours_;
    const size_t w = size_t(c_.width_), px = size_t(C) + 1;
    adjusted_row(p, canvas, src_.data());
    const bool masked = mask_row(p, y, 0, int32_t(w)), clamp = c_.doc_.depth != 32;
    const Blend mode = p.mode == Blend::PassThrough ? Blend::Normal : p.mode;
    for (size_t x = 0; x < w; ++x) {
        float* b = canvas + x * px;
        const float a = std::clamp((masked ? mask_[x] : 1.0f) * p.opacity, 0.0f, 1.0f);
        if (a <= 0.0f || b[C] <= 0.0f) continue;
        float* s = src_.data() + x * px;
        if (clamp)
            for (int i = 0; i < C; ++i) s[i] = std::clamp(s[i], 0.0f, 1.0f);
        float mixed[4];
        blended(mode, C, clamp, b, s, mixed);
        for (int i = 0; i < C; ++i) b[i] = mixed[i] * a + b[i] * (1.0f - a);
    }
}

// Row `y` of a clipping group whose base is an adjustment layer: what lies beneath it adjusted whole, the
// layers clipped to it composited onto that, and the result taken to the canvas through the base's masks
// and opacity.
void DeepComposer::Lane::adjusted_clipping(const Node& p, float* canvas, int32_t y) {
    const int C = c_.colours_;
    const size_t w = size_t(c_.width_), px = size_t(C) + 1;
    float* own = own_[p.level].data();
    std::copy(canvas, canvas + w * px, own);
    adjusted_row(p, own, src_.data());
    const bool clamp = c_.doc_.depth != 32;
    const Blend mode = p.mode == Blend::PassThrough ? Blend::Normal : p.mode;
    for (size_t x = 0; x < w; ++x) {
        float* b = own + x * px;
        if (b[C] <= 0.0f) continue;
        float* s = src_.data() + x * px;
        if (clamp)
            for (int i = 0; i < C; ++i) s[i] = std::clamp(s[i], 0.0f, 1.0f);
        blended(mode, C, clamp, b, s, b);
    }
    clip_layers(p, own, y);
    toward(p, mask_row(p, y, 0, int32_t(w)), canvas, own);
}

// Blends the source pixels `src` (over the node's columns) of row `y` onto the canvas row by the node's
// masks, opacity and mode: colour = ((1 - ab) cs + ab B(cb, cs)) over the backdrop by the coverage, alpha =
// as + ab (1 - as). Blends are held to 0..1 at the integer depths; floats keep what lies beyond.
void DeepComposer::Lane::blend(const Node& p, const float* src, float* canvas, int32_t y) {
    const int C = c_.colours_;
    const size_t px = size_t(C) + 1;
    const int32_t count = p.x1 - p.x0;
    const bool masked = mask_row(p, y, p.x0, count);
    const bool clamp = c_.doc_.depth != 32;
    const Blend mode = p.mode == Blend::PassThrough ? Blend::Normal : p.mode;
    auto held = [clamp](double v) { return float(clamp ? std::clamp(v, 0.0, 1.0) : v); };
    float* row = canvas + size_t(p.x0) * px;
    for (int32_t k = 0; k < count; ++k) {
        const float* s = src + size_t(k) * px;
        float a = std::clamp(s[C] * (masked ? mask_[size_t(k)] : 1.0f) * p.opacity, 0.0f, 1.0f);
        if (mode == Blend::Dissolve)  // each pixel drawn whole or not at all
            a = dissolve_drawn(p.x0 + k, y, uint32_t(std::lround(a * 255.0f))) ? 1.0f : 0.0f;
        if (a <= 0.0f) continue;
        float* b = row + size_t(k) * px;
        const float ab = b[C];
        if (p.fill < 1.0f) {  // the fill opacity enters the blend
            const float f = p.fill, ao = ab + a * f * (1 - ab);
            if (ao <= 0.0f) continue;
            for (int i = 0; i < C; ++i) {
                const float value = held(fill_blend_value(mode, f, b[i], s[i]));
                b[i] = ((1 - ab) * a * f * s[i] + ab * ((1 - a) * b[i] + a * value)) / ao;
            }
            b[C] = ao;
            continue;
        }
        float mixed[4];
        blended(ab > 0.0f ? mode : Blend::Normal, C, clamp, b, s, mixed);
        const float ao = a + ab * (1 - a);
        for (int i = 0; i < C; ++i) b[i] = (a * ((1 - ab) * s[i] + ab * mixed[i]) + (1 - a) * ab * b[i]) / ao;
        b[C] = ao;
    }
}

// ---- the merged image made from the composite ----

PackedImage packed_merged_at_depth(const Document& doc, const Document& over, const std::vector<CompositeNode>& nodes,
                                   const std::vector<std::vector<uint8_t>>& extra, bool* at_depth) {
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
                deep_lanes[thread]->row(y, pixels.data());
            } else {  // the 8-bit composite in the document's mode, widened
                lanes[thread]->row(y, rgba.data());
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
