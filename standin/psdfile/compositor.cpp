// The compositor made ready, at every depth: the tree of nodes prepared once (each layer's pixels, masks,
// opacity, effects, a group's layers, an artboard's background), the rows a lane holds, and the bands of rows
// composited on several threads. The walk of the tree is compositor_walk.cpp's; the arithmetic of a sample
// compositor_rows_u8.cpp's and compositor_rows.cpp's.
#include <algorithm>
#include <cstring>
#include <memory>

#include "blend_rows_u8.h"
#include "color.h"
#include "compositor_node.h"
#include "fills.h"
#include "layer_kinds.h"
#include "layer_pixels.h"
#include "parallel.h"
#include "standin/imaging/deep.h"

namespace psdfile {

namespace {

imaging::Model model_of(ColorMode mode) {
    switch (mode) {
    case ColorMode::RGB: return imaging::Model::RGB;
    case ColorMode::CMYK: return imaging::Model::CMYK;
    case ColorMode::Lab: return imaging::Model::Lab;
    default: return imaging::Model::Gray;
    }
}

}  // namespace

template <class T>
Compositor<T>::Compositor(const Document& doc, const std::vector<CompositeNode>& tree)
    : doc_(doc), tree_(tree.data()), width_(int32_t(doc.width)), height_(int32_t(doc.height)),
      colours_(kEight ? 3 : colour_channels(doc.mode)) {
    std::vector<std::unique_ptr<LayerRows>> opened;
    if constexpr (!kEight) {
        if (doc.depth != 8 && doc.depth != 16 && doc.depth != 32) refuse("a depth of " + std::to_string(doc.depth) + " bits");
        if (doc.mode != ColorMode::RGB && doc.mode != ColorMode::Grayscale && doc.mode != ColorMode::CMYK &&
            doc.mode != ColorMode::Lab)
            refuse("colour mode " + std::to_string(int(doc.mode)));
        levels_.resize(1);
    }
    unpixelled_left_ = uint64_t(doc.width) * doc.height * 4 + (uint64_t(16) << 20);
    if (ok()) prepare(tree, top_, opened, 0);
    // A group passes its layers straight onto the canvas where nothing of its own takes them apart.
    reach_rows(top_, top_rows_, height_, width_, [](const Node& p) {
        return !p.isolated && p.mask == nullptr && !p.shape && p.whole_opacity() && !p.bounded && !p.effects;
    });
    const uint64_t w = uint64_t(std::max(0, width_));
    lane_room_ = (uint64_t(64) << 20) + w * uint64_t(std::max(0, height_)) * 4;
    if constexpr (kEight) {
        // The rows of each level: a group's own (one that passes through only at less than full opacity or
        // under a mask), a clipping base's and its alpha; a group that passes through and has layers clipped
        // to it composites its layers twice.
        each_node(top_, [&](const Node& p) {
            bool clips = !p.clips.empty(),
                 apart = p.isolated || p.mask != nullptr || p.shape || p.opacity != 255 * 255 || p.bounded;
            unsigned need = (clips ? kRow | kShape : 0) | (p.node->group && (apart || clips) ? kRow : 0) |
                            (p.node->group && !p.isolated && (clips || p.effects) ? kRow | kTwice : 0) |
                            (p.node->group && p.effects ? kEffects : 0);
            if (need == 0) return;
            if (levels_.size() <= p.level) levels_.resize(p.level + 1);
            levels_[p.level] |= uint8_t(need);
        });
        // What a lane holds, one layer's rows and each level's, is held to what the canvas justifies: a
        // document that nests groups deeper is refused, and band_layout() takes no more lanes than fit.
        lane_bytes_ = w * (effect_layers_ ? 22 : 10);
        for (uint8_t need : levels_)
            lane_bytes_ += ((need & kRow) ? w * ((need & kTwice) ? 8 : 4) : 0) + ((need & kShape) ? w : 0);
        if (lane_bytes_ > lane_room_) throw LoadError("the document's groups nest too deep to composite");
        lane_ = std::make_unique<Lane>(*this, &opened);  // row()'s, with the rows prepare() opened
    } else {
        // Each level's rows (twice theirs where a group passes through with layers clipped to it or effects,
        // and a row for a group's effects), and a lane's rows together, are held to what the canvas justifies.
        lane_bytes_ = w * uint64_t(colours_ + 2) * 4 * (levels_.size() * 3 + 6);
        if (ok() && lane_bytes_ > lane_room_) refuse("groups nested too deep");
    }
}

template <class T>
void Compositor<T>::reach_of(size_t count, std::vector<int32_t>& out) const {
    out.assign(count * 4, 0);
    auto put = [&](const CompositeNode* n, const Node& reach) {
        if (n < tree_ || n >= tree_ + count) return;  // an artboard's background, of no index
        int32_t* at = &out[size_t(n - tree_) * 4];
        at[0] = reach.reach_top, at[1] = reach.reach_bottom, at[2] = reach.reach_left, at[3] = reach.reach_right;
    };
    for (const Node& p : top_) {
        put(p.node, p);
        for (const Node& c : p.clips) put(c.node, p);
    }
}

template <class T>
Compositor<T>::~Compositor() = default;

template <class T>
void Compositor<T>::refuse(const std::string& what) {
    if (why_.empty()) why_ = what;
}

template <class T>
const uint8_t* Compositor<T>::fill_table(Blend mode, uint32_t fill) {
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

// The nodes of `list` prepared into `out`, the groups' children into theirs: walked with an explicit stack
// of the lists open (a group's own preparation finished once its children's is), no stack of the depth.
template <class T>
void Compositor<T>::prepare(const std::vector<CompositeNode>& list, std::vector<Node>& out,
                            std::vector<std::unique_ptr<LayerRows>>& opened, size_t level) {
    struct Open {
        const std::vector<CompositeNode>* list;
        size_t next;
        std::vector<Node>* out;
        size_t level;
        Node* group;  // whose children these are (null for the top's)
    };
    out.reserve(list.size());
    std::vector<Open> open{{&list, 0, &out, level, nullptr}};
    while (!open.empty()) {
        if (Open& o = open.back(); ok() && o.next < o.list->size()) {
            const CompositeNode& n = (*o.list)[o.next++];
            Node* p = begin_node(n, *o.out, opened, o.level);
            if (p == nullptr) continue;
            if (!n.group) {
                finish_node(*p, opened);
                continue;
            }
            p->children.reserve(n.children.size());  // no node moves while its children are prepared
            open.push_back({&n.children, 0, &p->children, p->level + 1, p});
            continue;
        }
        Node* group = open.back().group;
        open.pop_back();
        if (group != nullptr) finish_node(*group, opened);
    }
}

// A node of `n` made in `out` (or in the clips of the node before it) and prepared as far as its children,
// which a group's finish_node() comes after; null for a node that draws nothing (made or not).
template <class T>
typename Compositor<T>::Node* Compositor<T>::begin_node(const CompositeNode& n, std::vector<Node>& out,
                                                       std::vector<std::unique_ptr<LayerRows>>& opened, size_t level) {
    // A clipped layer is composited onto the pixels of the layer below it that is not clipped (an
    // adjustment's: what lies beneath it, adjusted); at the bottom of its list it is a layer of its own.
    // One hidden is never drawn; a hidden base hides its clipped.
    std::vector<Node>* into = n.clipped && !out.empty() ? &out.back().clips : &out;
    if (n.clipped && into != &out && !n.visible) return nullptr;
    if (into != &out) out.back().quick = false;  // a clipping base
    into->emplace_back();
    Node& p = into->back();
    p.node = &n;
    p.slot = slots_++;
    p.level = into != &out ? level + 1 : level;  // a clipped layer composites onto its base's row
    if constexpr (!kEight) {
        if (levels_.size() < p.level + 2) levels_.resize(p.level + 2);
        if (!n.visible) return nullptr;
    }
    const Layer* r = n.record;
    p.mode = blend_of(n.blend_key);
    p.x0 = 0, p.x1 = width_;
    if (n.group) return &p;
    if (r != nullptr && kind_of(*r) == LayerKind::Adjustment) {  // applied to what lies beneath it
        if (!(p.adjustment = read_adjustment(doc_, *r))) return nullptr;
        p.x0 = p.left = p.top = 0, p.x1 = p.right = width_, p.bottom = height_;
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
            if (rect[2] <= rect[0] || rect[3] <= rect[1]) return nullptr;
            p.from = Node::From::Fill;
        } else if (w <= 0 || h <= 0) {
            return nullptr;
        } else if (n.own_pixels) {
            const imaging::DeepImage* d = n.deep;
            if (!kEight && d != nullptr && d->width == w && d->height == h && d->bytes == doc_.depth / 8 &&
                d->colours == colours_ && d->model == model_of(doc_.mode) && d->plane_count() == int(d->planes.size()))
                p.from = Node::From::Deep;  // at depth, its planes in place of its ARGB pixels
            else if (n.argb != nullptr && n.argb_count == size_t(w) * size_t(h))
                p.from = Node::From::Argb;
            else
                return nullptr;
        } else if (!record_pixels(p, opened)) {
            return nullptr;
        }
        p.left = rect[0], p.top = rect[1], p.right = rect[2], p.bottom = rect[3];
        p.x0 = std::max(0, rect[0]), p.x1 = std::min(width_, rect[2]);
        if (p.x0 >= p.x1) return nullptr;
        p.drawn = true;
        if (r != nullptr) {
            // The strokes of all the layers keep their coverage in as many bytes as the canvas and this
            // layer take decoded.
            const uint64_t room = (uint64_t(width_) * uint64_t(std::max(0, height_)) +
                                   uint64_t(std::max(0, w)) * uint64_t(std::max(0, h))) * 4;
            layer_effects(p, rect, room);
        }
    }
    return &p;
}

// The rest of a node's preparation: a group's once its children's is done; its masks and opacity.
template <class T>
void Compositor<T>::finish_node(Node& p, std::vector<std::unique_ptr<LayerRows>>& opened) {
    const CompositeNode& n = *p.node;
    const Layer* r = n.record;
    const uint8_t fill = r != nullptr ? fill_opacity(*r) : 255;
    if (n.group) {
        artboard_background(p);
        // One that passes through at a fill opacity below whole confines the adjustments in it to its own
        // layers, as if isolated; without one its layers pass through, and it mixes in by its fill.
        bool adjusts = false;
        each_node(p.children, [&](const Node& c) { adjusts = adjusts || c.adjustment; });
        p.isolated = p.mode != Blend::PassThrough || (fill < 255 && adjusts);
        group_effects(p);
    }
    if (r != nullptr && r->mask.present && !(r->mask.flags & 0x02)) {
        p.mask = r->channel(-2);
        if (p.mask != nullptr && p.mask->encoded) {  // decoded for the compositor, the record left as it is
            p.own_mask = std::make_unique<Channel>(*p.mask);
            naming_layer(doc_, *r, [&] { decode(doc_.source, doc_.source_size, doc_, *r, *p.own_mask); });
            p.mask = p.own_mask.get();
        }
        // At depth a mask short of its rectangle's samples is none (at 8 bits its default everywhere).
        const size_t bytes = size_t(doc_.depth / 8);
        if (!kEight && p.mask != nullptr &&
            p.mask->data.size() < size_t(std::max(0, p.mask->width)) * size_t(std::max(0, p.mask->height)) * bytes)
            p.mask = nullptr;
        p.mask_default = r->mask.default_color;
    }
    const bool whole = n.group || p.adjustment;  // its masks apply over the canvas
    if (r != nullptr && (whole || p.drawn)) {  // its vector mask and stroke, its masks' density and feather
        const int32_t y0 = whole ? 0 : std::max(0, p.top), y1 = whole ? height_ : std::min(height_, p.bottom);
        const bool drawn_fill = p.from == Node::From::Fill;
        // The planes of groups, adjustments and fills over the canvas are held, all together, to the canvas's bytes.
        uint64_t* room = whole || drawn_fill ? &unpixelled_left_ : nullptr;
        const uint8_t mask_default = kEight ? p.mask_default : r->mask.default_color;
        naming_layer(doc_, *r, [&] {
            p.shape = LayerShape::make(doc_, *r, p.mask, mask_default, p.x0, p.x1, y0, y1, drawn_fill, patterns_, room);
        });
        if (p.shape && p.shape->applies_user_mask()) p.mask = nullptr;
    }
    if constexpr (kEight) {
        p.table = blend_table(p.mode);
        p.opacity = uint32_t(n.opacity) * fill;
        if (fill < 255 && !whole && fill_in_blend(p.mode))
            p.table = fill_table(p.mode, fill), p.fill = fill, p.opacity = uint32_t(n.opacity) * 255;
        if (p.opacity != coverage_opacity_) {  // layers mostly share their opacities: worked out once for a run
            for (uint32_t a = 0; a < 256; ++a) coverage_[a] = uint8_t(at_opacity(a, p.opacity));
            coverage_opacity_ = p.opacity;
        }
        std::memcpy(p.coverage, coverage_, sizeof coverage_);
        p.plain = !p.adjustment && !p.bounded && p.mask == nullptr && !(n.group && p.shape) &&
                  p.opacity == 255 * 255 && p.fill == 255 &&
                  (p.mode == Blend::Normal || p.mode == Blend::PassThrough || p.table != nullptr);
        p.quick = p.drawn && p.from == Node::From::Record && p.mode == Blend::Normal && p.mask == nullptr &&
                  !p.effects && !p.shape &&
                  (p.quick_planes[0] != nullptr || (p.slot < opened.size() && opened[p.slot] &&
                                                    opened[p.slot]->plain_planes(p.quick_planes, p.quick_stride)));
    } else {
        p.opacity = float(n.opacity) * float(fill) / (255.0f * 255.0f);
        if (fill < 255 && !whole && fill_in_blend(p.mode)) p.fill = fill / 255.0f, p.opacity = n.opacity / 255.0f;
    }
}

// Where a layer's pixels come from its record's channels: at 8 bits its rows opened (into `opened`), at
// depth its colour channels and transparency whole. False where the record does not hold them so.
template <class T>
bool Compositor<T>::record_pixels(Node& p, std::vector<std::unique_ptr<LayerRows>>& opened) {
    const CompositeNode& n = *p.node;
    const Layer* r = n.record;
    if (r == nullptr || r->top != n.top || r->left != n.left || r->bottom != n.bottom || r->right != n.right) return false;
    if constexpr (kEight) {
        // Plain planes are read where they lie: their rows are opened only for a lane that composites them
        // row by row.
        if (LayerRows::plain_planes_of(doc_, *r, p.quick_planes, p.quick_stride)) {
            p.from = Node::From::Record;
            return true;
        }
        p.quick_planes[0] = nullptr;
        auto rows = std::make_unique<LayerRows>(doc_, *r);
        if (!rows->ok()) return false;
        if (opened.size() <= p.slot) opened.resize(p.slot + 1);
        opened[p.slot] = std::move(rows);
    } else {
        const int32_t w = extent(n.left, n.right), h = extent(n.top, n.bottom);
        bool whole = true;
        for (int c = 0; c < colours_ && whole; ++c) whole = (p.planes[c] = r->channel(int16_t(c))) != nullptr;
        p.alpha = r->channel(-1);
        for (const Channel* c : {p.planes[0], p.planes[1], p.planes[2], p.planes[3], p.alpha})
            if (c != nullptr && (c->width != w || c->height != h)) whole = false;
        if (!whole) return false;
    }
    p.from = Node::From::Record;
    return true;
}

// An artboard's layers cut to its rectangle, and its background as the first of them.
template <class T>
void Compositor<T>::artboard_background(Node& p) {
    const CompositeNode* n = nullptr;
    Fill fill;
    if (!artboard_of(doc_, p.node->record, width_, height_, p.bounded, p.bound, backgrounds_, n, fill) || n == nullptr) return;
    Node b;
    b.x0 = std::max(0, n->left), b.x1 = std::min(width_, n->right);
    b.left = n->left, b.top = n->top, b.right = n->right, b.bottom = n->bottom;
    b.node = n, b.slot = slots_++, b.level = p.level + 1, b.own_fill = fill, b.from = Node::From::Fill, b.drawn = true;
    if constexpr (kEight) {
        b.plain = true;
        for (uint32_t a = 0; a < 256; ++a) b.coverage[a] = uint8_t(a);
    }
    p.children.insert(p.children.begin(), std::move(b));
}

// The effects of a node's record over `rect` ({left, top, right, bottom}), their strokes within `room` bytes.
template <class T>
void Compositor<T>::layer_effects(Node& p, const int32_t rect[4], uint64_t room) {
    p.effects = read_effects(doc_, *p.node->record, rect, patterns_, room > effect_bytes_ ? room - effect_bytes_ : 0);
    if (!p.effects) return;
    effect_layers_ = true;
    for (const EffectPass& e : p.effects->passes) {
        Blend mode = blend_of(e.blend_key);
        p.effect_modes.emplace_back(mode, kEight ? blend_table(mode) : nullptr);
        if (!e.overlay()) effect_bytes_ += uint64_t(int64_t(e.right) - e.left) * uint64_t(int64_t(e.bottom) - e.top);
    }
}

// A group's rectangle, its layers' together on the canvas, and the effects drawn with it over it.
template <class T>
void Compositor<T>::group_effects(Node& p) {
    int32_t box[4];
    if (!covered_box(p.children, width_, height_, box)) return;
    p.left = box[0], p.top = box[1], p.right = box[2], p.bottom = box[3];
    if (p.node->record != nullptr) layer_effects(p, box, uint64_t(width_) * uint64_t(std::max(0, height_)) * 8);
}

template <class T>
void Compositor<T>::row(int32_t y, T* out) {
    if (!lane_) lane_ = std::make_unique<Lane>(*this);
    lane_->row(y, out);
}

template <class T>
Compositor<T>::Lane::Lane(const Compositor& c, std::vector<std::unique_ptr<LayerRows>>* opened) : c_(c) {
    const size_t w = size_t(std::max(0, c.width_)), px = this->px(), levels = c.levels_.size();
    own_.resize(levels), shape_.resize(levels), alone_.resize(levels), fx_group_.resize(levels);
    alone_of_.assign(levels, {nullptr, 0});
    if constexpr (kEight) {
        src_.resize(w * 4), cover_.resize(w), mask_row_.resize(w), mixed_.resize(w * 4);
        if (c.effect_layers_) fx_shape_.resize(w), fx_src_.resize(w * 4);
        rows_.resize(c.slots_);
        for (size_t level = 0; level < levels; ++level) {
            const uint8_t need = c.levels_[level];
            if (need & kRow) own_[level].resize(w * 4);
            if (need & kTwice) alone_[level].resize(w * 4);
            if (need & kShape) shape_[level].resize(w);
            if (need & kEffects) fx_group_[level].resize(w * 4);
        }
        each_node(c.top_, [&](const Node& p) {
            if (p.drawn && p.from == Node::From::Record && !p.quick) {  // a quick one reads its planes where they lie
                if (opened != nullptr && p.slot < opened->size() && (*opened)[p.slot])
                    rows_[p.slot] = std::move((*opened)[p.slot]);
                else
                    rows_[p.slot] = std::make_unique<LayerRows>(c.doc_, *p.node->record);
            }
        });
    } else {
        src_.resize(w * px), cover_.resize(w), mask_.resize(w), bytes_.resize(w);
        rgba_.resize(w * 4), stroke_.resize(w * px);
        for (size_t k = 0; k < levels; ++k) own_[k].resize(w * px), shape_[k].resize(w);
        if (c.effect_layers_) fx_src_.resize(w * px), fx_fill_.resize(w * px), fx_cover_.resize(w), fx_bytes_.resize(w);
        channels_.resize(c.slots_);
        each_node(c.top_, [&](const Node& p) {
            // The rows a group that passes through composites its layers in a second time, on their own.
            if (p.node->group && !p.isolated && (!p.clips.empty() || p.effects)) alone_[p.level].resize(w * px);
            if (p.node->group && p.effects) fx_group_[p.level].resize(w * px);
            if (!p.drawn || p.from != Node::From::Record) return;
            auto& rows = channels_[p.slot];
            for (int k = 0; k < c.colours_; ++k) rows.push_back(std::make_unique<ChannelRows>(c.doc_, *p.planes[k]));
            if (p.alpha != nullptr) rows.push_back(std::make_unique<ChannelRows>(c.doc_, *p.alpha));
            for (const auto& r : rows)
                if (!r->fits()) throw LoadError("a layer's channel holds fewer samples than its rectangle");
        });
    }
}

template <class T>
Compositor<T>::Lane::~Lane() = default;

template <class T>
void Compositor<T>::Lane::row(int32_t y, T* out) {
    restart();
    std::fill(out, out + size_t(std::max(0, c_.width_)) * px(), T(0));
    if (y >= 0 && y < c_.height_) nodes(c_.top_, c_.top_rows_, out, y);
}

template <class T>
void Compositor<T>::Lane::over(int32_t y, size_t first, size_t last, T* canvas) {
    first_ = first, last_ = last;
    restart();
    if (y >= 0 && y < c_.height_) nodes(c_.top_, c_.top_rows_, canvas, y);
    first_ = 0, last_ = SIZE_MAX;
}

// ---- bands of rows on several threads ----

template <class T>
void Compositor<T>::band_layout(unsigned threads, int32_t band_rows, size_t& count, int32_t& rows, unsigned& used) const {
    band_layout_over(threads, band_rows, std::max(0, height_), count, rows, used);
}

// The bands of `height` rows.
template <class T>
void Compositor<T>::band_layout_over(unsigned threads, int32_t band_rows, int32_t height, size_t& count, int32_t& rows,
                                     unsigned& used) const {
    uint64_t pixels = uint64_t(std::max(0, width_)) * uint64_t(std::max(0, height));
    used = threads != 0 ? threads : work_threads(pixels * 4);
    used = unsigned(std::min<uint64_t>(used, std::max<uint64_t>(1, lane_room_ / std::max<uint64_t>(1, lane_bytes_))));
    // A few bands for every thread, so that one whose rows hold more layers does not hold up the rest.
    rows = band_rows > 0 ? band_rows : std::max<int32_t>(1, int32_t((int64_t(height) + used * 4 - 1) / (used * 4)));
    count = height == 0 ? 0 : size_t((int64_t(height) + rows - 1) / rows);
    used = unsigned(std::min<size_t>(used, std::max<size_t>(count, 1)));
}

// The bands of rows [y0, y1) (y1 < 0: the canvas's rows from y0).
template <class T>
void Compositor<T>::run_bands(unsigned threads, int32_t band_rows, BandFn fn, void* f, int32_t y0, int32_t y1) {
    size_t count = 0;
    int32_t rows = 0;
    unsigned used = 1;
    if (y1 < 0) y1 = height_;
    y0 = std::max(0, y0), y1 = std::min(y1, height_);
    band_layout_over(threads, band_rows, std::max(0, y1 - y0), count, rows, used);
    // The calling thread composites with row()'s lane where there is one, every other with one of its own,
    // made in it and kept for the next bands.
    if (lanes_.size() < used) lanes_.resize(used);
    parallel_indexes(count, used, [&](unsigned thread, size_t band) {
        Lane* lane = thread == 0 ? lane_.get() : nullptr;
        if (lane == nullptr) {
            if (!lanes_[thread]) lanes_[thread] = std::make_unique<Lane>(*this);
            lane = lanes_[thread].get();
        }
        int32_t a = int32_t(y0 + int64_t(band) * rows), b = int32_t(std::min<int64_t>(int64_t(a) + rows, y1));
        fn(f, *lane, band, a, b);
    });
}

template class Compositor<uint8_t>;
template class Compositor<float>;

}  // namespace psdfile
