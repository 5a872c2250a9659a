// The walk of the compositor's tree for one row, at every depth: the nodes that reach the row, groups
// (isolated, passing through, under masks), clipping groups, layers, adjustments with layers clipped to them,
// and the drivers of layer effects (a layer's coverage for its effects' planes, each effect mixed in by its
// coverage). What a sample's arithmetic is, each depth says (compositor_rows_u8.cpp, compositor_rows.cpp).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "compositor_node.h"

namespace psdfile {

namespace {

// Whether some effect is an overlay, drawn over the coverage of the layers' row itself (the rest have planes
// of their own, made once).
bool has_overlay(const LayerEffects* fx) {
    return fx != nullptr && std::any_of(fx->passes.begin(), fx->passes.end(), [](const EffectPass& e) { return e.overlay(); });
}

}  // namespace

// The nodes of `list` that reach row `y` (`rows` their stripes) onto the canvas row: hidden ones and an
// adjustment not applied (nor what clips to it) reach none.
template <class T>
void Compositor<T>::Lane::nodes(const std::vector<Node>& list, const RowStripes& rows, T* canvas, int32_t y) {
    const size_t mark = steps_.size();
    push_list(list, rows, canvas);
    walk(mark, y);
}

template <class T>
void Compositor<T>::Lane::walk(size_t mark, int32_t y) {
    while (steps_.size() > mark) {
        const Step s = steps_.back();
        steps_.pop_back();
        take(s, y);
    }
}

// One step of a row's walk: a group's, a clipping group's or an adjustment's part before or after the layers
// it holds, whose own steps it leaves above its next one.
template <class T>
void Compositor<T>::Lane::take(const Step& s, int32_t y) {
    using Kind = typename Step::Kind;
    const size_t row = size_t(c_.width_) * px();
    switch (s.kind) {
    case Kind::List: {  // the list's nodes that reach the row, the first last (taken first)
        const size_t from = met_.size();
        s.rows->each(*s.list, y, [&](const Node& p) {
            if (s.list == &c_.top_ && (size_t(p.node - c_.tree_) < first_ || size_t(p.node - c_.tree_) >= last_)) return;
            if (in_window(p)) met_.push_back(&p);
        });
        for (size_t k = met_.size(); k-- > from;) push(Kind::Node, *met_[k], s.canvas);
        met_.resize(from);
        return;
    }
    case Kind::Node: return node(*s.p, s.canvas, y);
    case Kind::Clip: {  // a layer clipped to a base, onto the base's row
        const Node& clip = *s.p;
        if (clip.adjustment) adjust(clip, s.canvas, y);
        else if (clip.node->group) group(clip, s.canvas, y);
        else layer(clip, s.canvas, y);  // nothing for an adjustment not applied
        return;
    }
    case Kind::GroupLayers: {  // its layers on their own made, which its level's row now holds whole
        const Node& p = *s.p;
        alone_of_[p.level] = {&p, y};
        return group_layers(p, s.canvas, y, alone_[p.level].data());
    }
    case Kind::GroupDone: {
        const Node& p = *s.p;
        if (!(p.mask == nullptr && !p.shape && p.whole_opacity() && !p.bounded)) toward(p, s.canvas, own_row(p.level), y);
        if (p.effects) {
            const bool alone = y >= p.top && y < p.bottom && has_overlay(p.effects.get());  // what group() made
            effects(p, alone ? alone_[p.level].data() : nullptr, s.canvas, y, false);
        }
        return;
    }
    case Kind::IsolatedDone: {
        const Node& p = *s.p;
        T* own = own_row(p.level);
        if (p.effects) effects(p, nullptr, s.canvas, y, true);
        blend(p, own, s.canvas, y);
        if (p.effects) effects(p, y >= p.top && y < p.bottom ? own : nullptr, s.canvas, y, false);
        return;
    }
    case Kind::BaseOwn: {  // a base that passes through: its layers on their own made, now over the canvas
        const Node& p = *s.p;
        T* own = own_row(p.level);
        std::copy(s.canvas, s.canvas + row, own);
        push(Kind::BaseColours, p, s.canvas);
        push_list(p.children, p.child_rows, own);
        return;
    }
    case Kind::BaseColours: {
        const Node& p = *s.p;
        group_colours(own_row(p.level), s.canvas, alone_[p.level].data());
        return base_done(p, s.canvas, y);
    }
    case Kind::BaseDone: return base_done(*s.p, s.canvas, y);
    case Kind::ClippedDone: {
        const Node& p = *s.p;
        const size_t P = px(), C = P - 1;
        T* own = own_row(p.level);
        T* shape = shape_[p.level].data();
        for (int32_t x = p.x0; x < p.x1; ++x) own[size_t(x) * P + C] = shape[x];
        if (p.effects) effects(p, nullptr, s.canvas, y, true);
        blend(p, own + size_t(p.x0) * P, s.canvas, y);
        if (p.effects) effects(p, own + size_t(p.x0) * P, s.canvas, y, false);
        return;
    }
    case Kind::AdjustedDone: return toward(*s.p, s.canvas, own_row(s.p->level), y);
    }
}

// Row `y` of one node that reaches it onto the canvas row (a group's layers and what follows them left as
// steps of the walk).
template <class T>
void Compositor<T>::Lane::node(const Node& p, T* canvas, int32_t y) {
    if (p.quick && y >= p.top && y < p.bottom && normal_layer(p, canvas, y)) return;  // what layer() would do
    if (p.adjustment)
        p.clips.empty() ? adjust(p, canvas, y) : adjusted_clipping(p, canvas, y);
    else if (!p.clips.empty())
        clipping(p, canvas, y);
    else if (p.node->group)
        group(p, canvas, y);
    else
        layer(p, canvas, y);
}

// Each row's nodes are composited onto that row alone, so the top-level nodes of a run of rows may be taken
// one after another over all their rows.
template <class T>
void Compositor<T>::Lane::rows(int32_t y0, int32_t y1, T* out) {
    const size_t row = size_t(std::max(0, c_.width_)) * px();
    std::fill(out, out + size_t(std::max(0, std::min(y1, c_.height_) - y0)) * row, T(0));
    over_rows(y0, y1, 0, SIZE_MAX, out);
}

template <class T>
bool Compositor<T>::Lane::in_window(const Node& p) const {
    return (win0_ <= 0 && win1_ >= c_.width_) || (p.reach_right > win0_ && p.reach_left < win1_);
}

template <class T>
void Compositor<T>::Lane::over_columns(int32_t y, size_t first, size_t last, T* canvas, int32_t x0, int32_t x1) {
    x0 = std::max(x0, 0), x1 = std::min(x1, c_.width_);
    if (x0 >= x1) return;
    if (x0 == 0 && x1 == c_.width_) return over(y, first, last, canvas);
    // On a row of the lane's own, so that what the nodes do beyond the columns never reaches the canvas.
    const size_t P = px(), row = size_t(c_.width_) * P;
    if (window_row_.size() != row) window_row_.assign(row, T(0));
    T* own = window_row_.data();
    std::copy(canvas + size_t(x0) * P, canvas + size_t(x1) * P, own + size_t(x0) * P);
    struct Reset {
        Lane& lane;
        ~Reset() { lane.win0_ = 0, lane.win1_ = INT32_MAX; }
    } reset{*this};
    win0_ = x0, win1_ = x1;
    over(y, first, last, own);
    std::copy(own + size_t(x0) * P, own + size_t(x1) * P, canvas + size_t(x0) * P);
}

template <class T>
void Compositor<T>::Lane::over_rows(int32_t y0, int32_t y1, size_t first, size_t last, T* out) {
    const size_t row = size_t(std::max(0, c_.width_)) * px();
    restart();
    y1 = std::min(y1, c_.height_);
    for (int32_t a = std::max(0, y0), b; a < y1; a = b) {
        b = c_.top_rows_.run_end(a, y1);
        c_.top_rows_.each_over(c_.top_, a, b, [&](const Node& p, int32_t from, int32_t to) {
            const size_t index = size_t(p.node - c_.tree_);
            if (index < first || index >= last || !in_window(p)) return;
            for (int32_t y = from; y < to; ++y) {
                const size_t mark = steps_.size();
                node(p, out + size_t(y - y0) * row, y);
                walk(mark, y);
            }
        });
    }
}

// A group: one that passes through with effects draws them from its layers on their own (those beneath it
// first, the rest over what its layers leave on the canvas); its layers onto the canvas where nothing of its
// own takes them apart, else onto a copy of the canvas, which its masks and opacity take the canvas toward.
// Its layers' row on their own is composited only for an overlay: the other effects draw from planes made
// once, and a row composited twice at every level of groups that pass through would take time doubling
// with their depth. For the same reason that row is composited once a row: a group met again on the row its
// level's alone row holds takes it as it is, and a row onto which its layers go that holds nothing takes a
// copy of it (what they give over nothing), so groups nested in groups that pass through with overlays cost
// a composite of each level's layers, not twice those of the level within. One isolated composites its
// layers onto a row of its own, blended onto the canvas.
template <class T>
void Compositor<T>::Lane::group(const Node& p, T* canvas, int32_t y) {
    const size_t row = size_t(c_.width_) * px();
    if (!p.isolated) {
        if (!has_overlay(p.effects.get())) return group_layers(p, canvas, y);
        T* alone = alone_[p.level].data();
        std::pair<const Node*, int32_t>& held = alone_of_[p.level];
        if (held.first == &p && held.second == y) return group_layers(p, canvas, y, alone);
        held = {nullptr, 0};
        std::fill(alone, alone + row, T(0));
        push(Step::Kind::GroupLayers, p, canvas);
        push_list(p.children, p.child_rows, alone);
        return;
    }
    T* own = own_row(p.level);
    std::fill(own, own + row, T(0));
    push(Step::Kind::IsolatedDone, p, canvas);
    push_list(p.children, p.child_rows, own);
}

namespace {

// Whether a row holds nothing, every byte zero.
template <class T>
bool holds_nothing(const T* row, size_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    return std::all_of(bytes, bytes + count * sizeof(T), [](unsigned char b) { return b == 0; });
}

}  // namespace

// A group that passes through: the effects beneath it (its layers on their own made), then its layers: over
// nothing, the row `alone` holds of them on their own where it is given.
template <class T>
void Compositor<T>::Lane::group_layers(const Node& p, T* canvas, int32_t y, const T* alone) {
    const size_t row = size_t(c_.width_) * px();
    if (p.effects) effects(p, nullptr, canvas, y, true);
    push(Step::Kind::GroupDone, p, canvas);
    T* onto = canvas;
    if (!(p.mask == nullptr && !p.shape && p.whole_opacity() && !p.bounded)) {  // else passes through
        onto = own_row(p.level);
        std::copy(canvas, canvas + row, onto);
    }
    if (alone != nullptr && holds_nothing(onto, row)) {
        std::copy(alone, alone + row, onto);
        return;
    }
    push_list(p.children, p.child_rows, onto);
}

// A clipping group: the base's own pixels (a group's composite: one that passes through gives the colours
// that, by its layers' own alpha over the canvas, give its layers over the canvas), the layers clipped to it
// composited onto them, and the result, with the base's alpha, blended as the base is.
template <class T>
void Compositor<T>::Lane::clipping(const Node& p, T* canvas, int32_t y) {
    const size_t P = px(), row = size_t(c_.width_) * P;
    T* own = own_row(p.level);
    if (p.node->group && !p.isolated) {
        T* alone = alone_[p.level].data();
        alone_of_[p.level] = {nullptr, 0};  // no longer a group's layers on their own
        std::fill(alone, alone + row, T(0));
        push(Step::Kind::BaseOwn, p, canvas);
        push_list(p.children, p.child_rows, alone);
        return;
    }
    std::fill(own, own + row, T(0));
    if (p.node->group) {
        push(Step::Kind::BaseDone, p, canvas);
        push_list(p.children, p.child_rows, own);
        return;
    }
    if (!p.drawn || y < p.top || y >= p.bottom) {
        if (p.effects) effects(p, nullptr, canvas, y, true), effects(p, nullptr, canvas, y, false);  // beyond its rows
        return;
    }
    source(p, y, p.x0, p.x1 - p.x0, own + size_t(p.x0) * P);
    base_done(p, canvas, y);
}

// A clipping base's pixels made: its alpha kept, and the layers clipped to it onto them.
template <class T>
void Compositor<T>::Lane::base_done(const Node& p, T* canvas, int32_t y) {
    const size_t P = px(), C = P - 1;
    const T* own = own_row(p.level);
    T* shape = shape_[p.level].data();
    for (int32_t x = p.x0; x < p.x1; ++x) shape[x] = own[size_t(x) * P + C];
    push(Step::Kind::ClippedDone, p, canvas);
    clip_layers(p, own_row(p.level), y);
}

// The layers clipped to a base, onto its row `own`: left as steps, the first last.
template <class T>
void Compositor<T>::Lane::clip_layers(const Node& p, T* own, int32_t y) {
    const size_t from = met_.size();
    p.clip_rows.each(p.clips, y, [&](const Node& clip) { met_.push_back(&clip); });
    for (size_t k = met_.size(); k-- > from;) push(Step::Kind::Clip, *met_[k], own);
    met_.resize(from);
}

// Blends row `y` of a pixel layer onto the canvas row, and its effects after it.
template <class T>
void Compositor<T>::Lane::layer(const Node& p, T* canvas, int32_t y) {
    if (!p.drawn) return;
    if (y < p.top || y >= p.bottom) {
        if (p.effects) effects(p, nullptr, canvas, y, true), effects(p, nullptr, canvas, y, false);  // beyond its rows
        return;
    }
    if (p.mode == Blend::Normal && p.mask == nullptr && !p.effects && !p.shape && normal_layer(p, canvas, y)) return;
    source(p, y, p.x0, p.x1 - p.x0, src_.data());
    if (p.effects) effects(p, nullptr, canvas, y, true);
    blend(p, src_.data(), canvas, y);
    if (p.effects) effects(p, src_.data(), canvas, y, false);
}

// Row `y` of a clipping group whose base is an adjustment layer: what lies beneath it adjusted whole, the
// layers clipped to it composited onto that, and the result taken to the canvas through the base's masks
// and opacity.
template <class T>
void Compositor<T>::Lane::adjusted_clipping(const Node& p, T* canvas, int32_t y) {
    T* own = own_row(p.level);
    std::copy(canvas, canvas + size_t(c_.width_) * px(), own);
    adjust_whole(p, own);
    push(Step::Kind::AdjustedDone, p, canvas);
    clip_layers(p, own, y);
}

// ---- effects ----

// A layer's coverage (its alpha under its masks, to 8 bits, what the effects' planes are made of) of `count`
// pixels of row `y` from column `x` (on the canvas or beyond), zero beyond its rectangle; a group's from its
// layers' row on their own.
template <class T>
void Compositor<T>::Lane::coverage_row(const Node& p, int32_t y, int32_t x, int32_t count, uint8_t* out) {
    std::memset(out, 0, size_t(count));
    if (p.node->group) {  // its layers' row on their own, on the canvas
        const int32_t a = std::max({x, p.left, 0}), b = int32_t(std::min<int64_t>({int64_t(x) + count, p.right, c_.width_}));
        if (y < std::max(0, p.top) || y >= std::min(c_.height_, p.bottom) || a >= b) return;
        std::vector<T>& row = fx_group_[p.level];
        std::fill(row.begin(), row.end(), T(0));
        nodes(p.children, p.child_rows, row.data(), y);
        masked(p, y, a, b - a, row.data() + size_t(a) * px(), out + (a - x));
        return;
    }
    const int64_t from = std::max<int64_t>(x, p.left), to = std::min<int64_t>(int64_t(x) + count, p.right);
    if (!p.drawn || y < p.top || y >= p.bottom || from >= to) return;
    // In pieces no wider than the canvas (the lane's rows), for a layer that is wider.
    const int32_t piece = std::max<int32_t>(1, c_.width_);
    for (int64_t a = from; a < to; a += piece) {
        const int32_t n = int32_t(std::min<int64_t>(piece, to - a));
        source(p, y, int32_t(a), n, fx_src_.data());
        masked(p, y, int32_t(a), n, fx_src_.data(), out + (a - x));
    }
}

// Row `y` of a layer's effects drawn beneath it (`below`) or over it onto the canvas row, each a source of
// its own blended by its mode: its fill over the layer's coverage (an overlay: the alpha of the layer's row
// `src`, over its columns, under its mask; null beyond its rows) or over a coverage of its own (the rest),
// at its opacity and the layer's, not the fill's.
template <class T>
void Compositor<T>::Lane::effects(const Node& p, const T* src, T* canvas, int32_t y, bool below) {
    LayerEffects& fx = *p.effects;
    if (y < fx.top || y >= fx.bottom || (below && !fx.below)) return;
    if (fx.planes) {
        // Made once for every row and column: from the whole of the layers, whatever columns this row composites.
        const int32_t w0 = win0_, w1 = win1_;
        std::call_once(fx.made, [&] {
            struct Back {
                Lane& lane;
                int32_t w0, w1;
                ~Back() { lane.win0_ = w0, lane.win1_ = w1; }
            } back{*this, w0, w1};
            win0_ = 0, win1_ = INT32_MAX;
            planes_within(p), own_planes(p);
        });
    }
    const uint8_t* shape = src != nullptr ? overlay_coverage(p, src, y) : nullptr;
    for (size_t e = 0; e < fx.passes.size(); ++e) {
        const EffectPass& pass = fx.passes[e];
        if (pass.below() != below) continue;
        int32_t x0 = p.x0, x1 = p.x1;
        const uint8_t* base = !pass.overlay() ? pass.coverage_row(y, c_.width_, x0, x1) : shape;
        if (base != nullptr) effect_pass(p, e, base, canvas, x0, x1 - x0, y);
    }
}

// The planes of a node's own effects, from its coverage (a group's: its layers composited on their own).
template <class T>
void Compositor<T>::Lane::own_planes(const Node& p) {
    make_planes(*p.effects, [&](int32_t row, int32_t x, int32_t count, uint8_t* out) { coverage_row(p, row, x, count, out); });
}

// The planes of the effects of the nodes within a group, the deepest first: a group's are made from its layers
// composited on their own, which draws the effects within it, so each of those is made before the group
// above it needs it, and no making of planes waits on another's (a walk of nested groups that each bear
// effects takes no stack of their depth). Each is made once, by whichever lane takes it first: a lane that
// makes a node's waits only on those of nodes below it, so no two lanes wait on each other.
template <class T>
void Compositor<T>::Lane::planes_within(const Node& p) {
    if (!p.node->group) return;
    std::vector<const Node*> within;  // once a group, level by level: each after the node it lies in
    auto add = [&](const Node& n) {
        for (const std::vector<Node>* list : {&n.children, &n.clips})
            for (const Node& c : *list) within.push_back(&c);
    };
    add(p);
    for (size_t k = 0; k < within.size(); ++k) add(*within[k]);
    for (size_t k = within.size(); k-- > 0;) {
        const Node& n = *within[k];
        if (n.effects && n.effects->planes) std::call_once(n.effects->made, [&] { own_planes(n); });
    }
}

#define PSDFILE_COMPOSITOR_WALK(T)                                                                                 \
    template void Compositor<T>::Lane::nodes(const std::vector<Node>&, const RowStripes&, T*, int32_t);          \
    template void Compositor<T>::Lane::walk(size_t, int32_t);                                                    \
    template void Compositor<T>::Lane::take(const Step&, int32_t);                                               \
    template void Compositor<T>::Lane::group_layers(const Node&, T*, int32_t, const T*);                         \
    template void Compositor<T>::Lane::base_done(const Node&, T*, int32_t);                                      \
    template void Compositor<T>::Lane::node(const Node&, T*, int32_t);                                           \
    template void Compositor<T>::Lane::rows(int32_t, int32_t, T*);                                               \
    template void Compositor<T>::Lane::over_rows(int32_t, int32_t, size_t, size_t, T*);                          \
    template bool Compositor<T>::Lane::in_window(const Node&) const;                                            \
    template void Compositor<T>::Lane::over_columns(int32_t, size_t, size_t, T*, int32_t, int32_t);             \
    template void Compositor<T>::Lane::group(const Node&, T*, int32_t);                                          \
    template void Compositor<T>::Lane::clipping(const Node&, T*, int32_t);                                       \
    template void Compositor<T>::Lane::clip_layers(const Node&, T*, int32_t);                                    \
    template void Compositor<T>::Lane::layer(const Node&, T*, int32_t);                                          \
    template void Compositor<T>::Lane::adjusted_clipping(const Node&, T*, int32_t);                              \
    template void Compositor<T>::Lane::coverage_row(const Node&, int32_t, int32_t, int32_t, uint8_t*);           \
    template void Compositor<T>::Lane::effects(const Node&, const T*, T*, int32_t, bool);                      \
    template void Compositor<T>::Lane::own_planes(const Node&);                                                  \
    template void Compositor<T>::Lane::planes_within(const Node&);
PSDFILE_COMPOSITOR_WALK(uint8_t)
PSDFILE_COMPOSITOR_WALK(float)
#undef PSDFILE_COMPOSITOR_WALK

}  // namespace psdfile
