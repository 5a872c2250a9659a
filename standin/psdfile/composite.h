// The composite of a document's visible layers, by one compositor for every depth (Compositor<T>: 8-bit RGBA
// bytes for 8-bit RGB and grayscale documents, floats at the document's depth and in its mode for the rest,
// composite_planes.h): layer pixels with their masks (vector masks, shapes and strokes drawn by layer_shape.h),
// opacity and fill opacity, every blend mode, clipping groups (the clipped layers composited onto their
// base's pixels, which the base's mask, opacity and mode then take to the canvas) and groups, isolated unless
// they pass through; fill and shape layers without pixels drawn from their fill settings, and the effects of
// layers (fills.h, layer_effects.h): shadows and outer glows beneath a layer, the rest over it; adjustment
// layers applied to what lies beneath them (adjustments.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "blend_modes.h"
#include "document.h"
#include "fills.h"
#include "layer_pixels.h"
#include "layer_rows.h"
#include "row_stripes.h"
#include "tree_walk.h"

namespace imaging {
struct DeepImage;
}

namespace psdfile {

// One node of the tree a composite is made of: a pixel layer or a group, with the values it composites
// with. A node from a record takes its mask, fill opacity and kind from the record; its pixels are the
// record's channels unless `own_pixels` gives them as 0xAARRGGBB over the node's rectangle (`argb_count`
// of them; a count that does not fill the rectangle leaves the layer transparent), and `deep` where given as
// planes at the document's depth and in its mode (which the compositor at depth takes in their place).
struct CompositeNode {
    const Layer* record = nullptr;
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    uint8_t opacity = 255;
    bool clipped = false, visible = true, group = false;
    std::string blend_key = "norm";  // a group's: its divider's key ("pass" passes through)
    bool own_pixels = false;
    const uint32_t* argb = nullptr;
    size_t argb_count = 0;
    const imaging::DeepImage* deep = nullptr;
    std::vector<CompositeNode> children;  // a group's, bottom first

    CompositeNode() = default;
    CompositeNode(const CompositeNode&) = default;
    CompositeNode(CompositeNode&&) noexcept = default;
    CompositeNode& operator=(const CompositeNode&) = default;
    CompositeNode& operator=(CompositeNode&&) noexcept = default;
    ~CompositeNode() { release_tree(*this, &CompositeNode::children); }  // no stack of the tree's depth
};

// The composite of a tree of nodes over the document's canvas, one row at a time (in any order): each row
// is composited through the whole tree on its own, so no canvas is held. The tree and the document must
// outlive it. Everything a row needs that does not change from row to row (blend tables, decoded masks,
// where each layer lies) is made once; what a row changes (each layer's channel cursors, a group's rows)
// is a Lane's, so rows may be composited on several threads at once, one lane each.
//
// One compositor serves every depth, written once over the sample type `T`: the tree made ready, the walk
// of its nodes, the bands of rows and the effects' drivers are the same; only the arithmetic of a sample
// differs. With T = uint8_t (Composer) a pixel is four bytes, RGBA, of an 8-bit RGB or grayscale document
// (gray composited as RGB), blended by the 8-bit tables (blend_rows_u8.h). With T = float (DeepComposer) a pixel
// is the colours() planes of the document's mode and an alpha, at its depth and in its mode (composite_planes.h
// says how those blend).
template <class T>
class Compositor {
    struct Node;

public:
    static constexpr bool kEight = std::is_same_v<T, uint8_t>;

    // The composite of `tree` over the canvas of `doc` (both must outlive it). LoadError where a mask the
    // record leaves encoded cannot be decoded, or (at 8 bits) groups nest too deep; at depth, a depth or mode
    // it has no samples for and groups nested too deep are refused (ok() false, why() says why).
    Compositor(const Document& doc, const std::vector<CompositeNode>& tree);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;
    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    // The colour planes of a pixel besides its alpha (3 at 8 bits: RGB).
    int colours() const { return colours_; }
    // Row `y` of the canvas into `out` (as Lane::row() gives it), on the calling thread.
    void row(int32_t y, T* out);
    // The rows [top, bottom) and columns [left, right) of the canvas each of the tree's first `count`
    // top-level nodes may change, by index, four values a node into `out` (top, bottom, left, right): a
    // layer clipped to a base the base's, a node that reaches no row (hidden) none. A pixel's composite is
    // made of the nodes that reach it alone.
    void reach_of(size_t count, std::vector<int32_t>& out) const;
    // Rows [y0, y1) of the canvas (0 <= y0 <= y1 <= height) into `out`, one after another (as Lane::rows()
    // gives them), in bands of rows on up to `threads` threads (0: as work_threads() gives for the canvas);
    // `then(rows, a, b)` runs on each band's rows [a, b) (at `rows`) on its thread once they are made.
    template <class Then>
    void rows(int32_t y0, int32_t y1, T* out, Then then, unsigned threads = 0) {
        const size_t row = size_t(std::max(0, width_)) * (kEight ? 4 : size_t(colours_) + 1);
        bands_over(threads, y0, y1, [&](Lane& lane, size_t, int32_t a, int32_t b) {
            T* at = out + size_t(a - y0) * row;
            lane.rows(a, b, at);
            then(at, a, b);
        });
    }

    // The state of the rows one thread composites: it reads the document and the tree, never writes them.
    class Lane {
    public:
        // `opened`: rows of the composer's layers opened already, taken where they are given (8 bits).
        explicit Lane(const Compositor& c, std::vector<std::unique_ptr<LayerRows>>* opened = nullptr);
        ~Lane();
        // Row `y` of the canvas into `out`: width pixels, transparent where no layer covers it; at 8 bits
        // RGBA bytes, at depth colours() + 1 floats a pixel, straight colour (the channels' samples scaled to
        // 0..1) then alpha. LoadError for a layer's row that does not decode.
        void row(int32_t y, T* out);
        // Rows [y0, y1) of the canvas into `out`, each as row() gives it, one after another: a few rows at a
        // time, each node that meets them composited over all of its rows among them before the next, so a
        // small layer's rows are read together.
        void rows(int32_t y0, int32_t y1, T* out);
        // Row `y` of the top-level nodes [first, last) of the tree (their indexes in it) composited over the
        // row `canvas` holds (as row() gives it): row() is all of them over a transparent row.
        void over(int32_t y, size_t first, size_t last, T* canvas);
        // The same for rows [y0, y1) over the rows `out` holds (as rows() gives them), each node that meets
        // them over all of its rows among them before the next.
        void over_rows(int32_t y0, int32_t y1, size_t first, size_t last, T* out);
        // over() of the canvas columns [x0, x1) alone (the rest of `canvas` left as it is): the nodes that
        // reach none of them are passed over, and a normal layer's row is blended over them alone. Every
        // pixel is composited by itself, so those columns come out as over() makes them.
        void over_columns(int32_t y, size_t first, size_t last, T* canvas, int32_t x0, int32_t x1);
        const Compositor& compositor() const { return c_; }

    private:
        friend class Compositor;
        using Node = typename Compositor::Node;
        // The walk of the tree, one for every depth (compositor_walk.cpp): what is left of a row's walk is a
        // stack of steps (the next last), kept between rows, so a tree of any depth takes no stack of its own.
        struct Step {
            enum class Kind : uint8_t { List, Node, Clip, GroupLayers, GroupDone, IsolatedDone, BaseOwn, BaseColours, BaseDone,
                                        ClippedDone, AdjustedDone };
            Kind kind;
            const Node* p;
            T* canvas;
            const std::vector<Node>* list;  // a List's nodes and their stripes
            const RowStripes* rows;
        };
        void push(typename Step::Kind kind, const Node& p, T* canvas) { steps_.push_back({kind, &p, canvas, nullptr, nullptr}); }
        void push_list(const std::vector<Node>& list, const RowStripes& rows, T* canvas) {
            steps_.push_back({Step::Kind::List, nullptr, canvas, &list, &rows});
        }
        // Forgets what a walk that failed left, and what each level's alone row held (a row's walk starts anew).
        void restart() {
            steps_.clear(), met_.clear();
            std::fill(alone_of_.begin(), alone_of_.end(), std::pair<const Node*, int32_t>{nullptr, 0});
        }
        // Takes the steps above `mark` until none is left.
        void walk(size_t mark, int32_t y);
        void take(const Step& s, int32_t y);
        void group_layers(const Node& p, T* canvas, int32_t y, const T* alone = nullptr);
        void base_done(const Node& p, T* canvas, int32_t y);
        void nodes(const std::vector<Node>& list, const RowStripes& rows, T* canvas, int32_t y);
        void node(const Node& p, T* canvas, int32_t y);
        void group(const Node& p, T* canvas, int32_t y);
        void layer(const Node& p, T* canvas, int32_t y);
        void clipping(const Node& p, T* canvas, int32_t y);
        void clip_layers(const Node& p, T* own, int32_t y);
        void adjusted_clipping(const Node& p, T* canvas, int32_t y);
        void effects(const Node& p, const T* src, T* canvas, int32_t y, bool below);
        void coverage_row(const Node& p, int32_t y, int32_t x, int32_t count, uint8_t* out);
        void own_planes(const Node& p);
        void planes_within(const Node& p);
        // The arithmetic of a sample, one of each for each depth (compositor_rows_u8.cpp, compositor_rows.cpp).
        void source(const Node& p, int32_t y, int32_t x, int32_t count, T* out);
        bool normal_layer(const Node& p, T* canvas, int32_t y);
        void blend(const Node& p, const T* src, T* canvas, int32_t y);
        void adjust(const Node& p, T* canvas, int32_t y);
        void adjust_whole(const Node& p, T* own);
        void toward(const Node& p, T* canvas, const T* own, int32_t y);
        void group_colours(T* own, const T* canvas, const T* alone);
        void masked(const Node& p, int32_t y, int32_t x0, int32_t count, const T* src, uint8_t* out);
        const uint8_t* overlay_coverage(const Node& p, const T* src, int32_t y);
        void effect_pass(const Node& p, size_t e, const uint8_t* base, T* canvas, int32_t x0, int32_t count, int32_t y);
        // At 8 bits.
        void mode_row(Blend mode, const uint8_t* table, uint32_t fill, uint8_t* row, const uint8_t* src, uint8_t* cover,
                      int32_t x0, int32_t count, int32_t y);
        bool masks_row(const Node& p, int32_t x0, int32_t count, int32_t y);
        void mask_values(const Layer& l, const Channel& m, uint8_t fallback, int32_t x0, int32_t count, int32_t y);
        const uint8_t* whole_cover(const Node& p, int32_t y);
        // At depth.
        void in_mode(const float* rgba, size_t count, float* out) const;
        void fill_row(const Fill& f, int32_t y, int32_t x, int32_t count, float* out);
        bool mask_row(const Node& p, int32_t y, int32_t x0, int32_t count);
        void adjusted_row(const Node& p, const float* in, float* out);
        void mix(Blend mode, float fill, const float* src, const float* cover, float* row, int32_t x0, int32_t count,
                 int32_t y);

        // A pixel's samples (4 at 8 bits, colours() + 1 at depth).
        size_t px() const { return kEight ? 4 : size_t(c_.colours_) + 1; }
        T* own_row(size_t level) { return own_[level].data(); }
        std::vector<Step> steps_;
        std::vector<const Node*> met_;  // the nodes of a list that reach a row, while its steps are made

        const Compositor& c_;
        std::vector<std::unique_ptr<LayerRows>> rows_;                       // by node slot: a record's pixels (8 bits)
        std::vector<std::vector<std::unique_ptr<ChannelRows>>> channels_;  // or its colour channels, then alpha
        // By level: a group's row of its own or a clipping base's pixels, that base's alpha before the layers
        // clipped to it, a group's layers on their own (one that passes through), and on their own for its
        // effects' planes.
        std::vector<std::vector<T>> own_, shape_, alone_, fx_group_;
        // By level: the group and row whose layers on their own that level's alone_ row holds whole (null for
        // none): met again on that row, it takes them as they are instead of compositing them anew.
        std::vector<std::pair<const Node*, int32_t>> alone_of_;
        std::vector<T> src_, cover_;                  // one layer's row at a time
        std::vector<T> fx_src_, fx_fill_;             // a layer's row and an effect's fill for its effects
        std::vector<uint8_t> mask_row_, mixed_;       // 8 bits: a node's masks, a row of blends meanwhile
        std::vector<uint8_t> fx_shape_;               // 8 bits: a layer's coverage for its overlays
        std::vector<float> mask_, rgba_, stroke_;     // depth: a node's masks, a fill's RGBA, a stroke's fill
        std::vector<float> fx_cover_;                 // depth: a layer's coverage for its overlays, unrounded
        std::vector<uint8_t> bytes_, fx_bytes_;       // depth: 8-bit values meanwhile (coverage, converted ARGB)
        size_t first_ = 0, last_ = SIZE_MAX;          // the top-level nodes over() composites
        int32_t win0_ = 0, win1_ = INT32_MAX;         // the columns over_columns() composites
        std::vector<T> window_row_;                   // and the row it composites them in
        // Whether a node may change a column of the window (always, without one).
        bool in_window(const Node& p) const;
    };

    // Composites the canvas's rows [0, height) in bands of rows on up to `threads` threads (0: as
    // work_threads() gives for the canvas): `band(lane, index, y0, y1)` runs once for every band, bands of
    // `band_rows` rows (0: a few for every thread) numbered from the top, each thread taking its bands top
    // to bottom with a lane of its own. The first failure (by band) is thrown here once every thread has
    // stopped.
    template <class F>
    void bands(unsigned threads, int32_t band_rows, F band) {
        run_bands(threads, band_rows, [](void* f, Lane& lane, size_t index, int32_t y0, int32_t y1) {
            (*static_cast<F*>(f))(lane, index, y0, y1);
        }, &band);
    }
    // bands() over the rows [y0, y1) of the canvas.
    template <class F>
    void bands_over(unsigned threads, int32_t y0, int32_t y1, F band) {
        run_bands(threads, 0, [](void* f, Lane& lane, size_t index, int32_t a, int32_t b) {
            (*static_cast<F*>(f))(lane, index, a, b);
        }, &band, y0, y1);
    }
    // The bands bands() makes for the canvas: their count and rows each (the last may have fewer).
    void band_layout(unsigned threads, int32_t band_rows, size_t& count, int32_t& rows, unsigned& used) const;

private:
    void prepare(const std::vector<CompositeNode>& list, std::vector<Node>& out,
                 std::vector<std::unique_ptr<LayerRows>>& opened, size_t level);
    Node* begin_node(const CompositeNode& n, std::vector<Node>& out, std::vector<std::unique_ptr<LayerRows>>& opened,
                     size_t level);
    void finish_node(Node& p, std::vector<std::unique_ptr<LayerRows>>& opened);
    bool record_pixels(Node& p, std::vector<std::unique_ptr<LayerRows>>& opened);
    void levels_needed();
    const uint8_t* fill_table(Blend mode, uint32_t fill);
    void layer_effects(Node& p, const int32_t rect[4], uint64_t room);
    void group_effects(Node& p);
    void artboard_background(Node& p);
    void refuse(const std::string& what);
    using BandFn = void (*)(void*, Lane&, size_t, int32_t, int32_t);
    void run_bands(unsigned threads, int32_t band_rows, BandFn fn, void* f, int32_t y0 = 0, int32_t y1 = -1);
    void band_layout_over(unsigned threads, int32_t band_rows, int32_t height, size_t& count, int32_t& rows,
                          unsigned& used) const;

    const Document& doc_;
    const CompositeNode* tree_;
    int32_t width_, height_;
    int colours_ = 3;
    std::vector<Node> top_;
    RowStripes top_rows_;  // which of top_ meet each stripe of rows
    size_t slots_ = 0;
    enum : uint8_t { kRow = 1, kTwice = 2, kShape = 4, kEffects = 8 };
    std::vector<uint8_t> levels_;  // the rows each level of the tree needs (kRow ...)
    uint64_t lane_bytes_ = 0, lane_room_ = 0;  // what a lane's rows take, and what they may
    std::vector<std::pair<uint32_t, std::unique_ptr<uint8_t[]>>> fill_tables_;  // blends at a fill, by mode and fill
    uint8_t coverage_[256] = {};                // the coverage of each alpha at the opacity last prepared
    uint32_t coverage_opacity_ = ~uint32_t(0);  // that opacity (none yet)
    PatternCache patterns_;       // the patterns the layers' fills and effects use
    uint64_t effect_bytes_ = 0;   // what the layers' strokes keep of their coverage
    bool effect_layers_ = false;  // whether any layer has effects drawn
    uint64_t unpixelled_left_ = 0;  // the bytes left for the planes beyond records' rectangles: the canvas's and 16 MiB
    std::deque<CompositeNode> backgrounds_;  // the nodes of artboards' backgrounds
    std::unique_ptr<Lane> lane_;  // row()'s (and the first thread's of bands())
    std::vector<std::unique_ptr<Lane>> lanes_;  // the other threads' of bands() and rows(), kept between calls
    std::string why_;
};

// The arithmetic each depth has its own of (compositor_rows_u8.cpp at 8 bits, compositor_rows.cpp at depth),
// declared before either type is instantiated.
#define PSDFILE_COMPOSITOR_SAMPLES(T)                                                                                 \
    template <> void Compositor<T>::Lane::source(const Node& p, int32_t y, int32_t x, int32_t count, T* out);        \
    template <> bool Compositor<T>::Lane::normal_layer(const Node& p, T* canvas, int32_t y);                       \
    template <> void Compositor<T>::Lane::blend(const Node& p, const T* src, T* canvas, int32_t y);                \
    template <> void Compositor<T>::Lane::adjust(const Node& p, T* canvas, int32_t y);                             \
    template <> void Compositor<T>::Lane::adjust_whole(const Node& p, T* own);                                     \
    template <> void Compositor<T>::Lane::toward(const Node& p, T* canvas, const T* own, int32_t y);               \
    template <> void Compositor<T>::Lane::group_colours(T* own, const T* canvas, const T* alone);                  \
    template <> void Compositor<T>::Lane::masked(const Node& p, int32_t y, int32_t x0, int32_t count, const T* src, \
                                                 uint8_t* out);                                                     \
    template <> const uint8_t* Compositor<T>::Lane::overlay_coverage(const Node& p, const T* src, int32_t y);      \
    template <> void Compositor<T>::Lane::effect_pass(const Node& p, size_t e, const uint8_t* base, T* canvas,     \
                                                      int32_t x0, int32_t count, int32_t y);
PSDFILE_COMPOSITOR_SAMPLES(uint8_t)
PSDFILE_COMPOSITOR_SAMPLES(float)
#undef PSDFILE_COMPOSITOR_SAMPLES

// The arithmetic only 8 bits have.
template <>
void Compositor<uint8_t>::Lane::mode_row(Blend mode, const uint8_t* table, uint32_t fill, uint8_t* row, const uint8_t* src,
                                         uint8_t* cover, int32_t x0, int32_t count, int32_t y);
template <>
bool Compositor<uint8_t>::Lane::masks_row(const Node& p, int32_t x0, int32_t count, int32_t y);
template <>
void Compositor<uint8_t>::Lane::mask_values(const Layer& l, const Channel& m, uint8_t fallback, int32_t x0, int32_t count,
                                            int32_t y);
template <>
const uint8_t* Compositor<uint8_t>::Lane::whole_cover(const Node& p, int32_t y);

// And only the depths beyond.
template <>
void Compositor<float>::Lane::in_mode(const float* rgba, size_t count, float* out) const;
template <>
void Compositor<float>::Lane::fill_row(const Fill& f, int32_t y, int32_t x, int32_t count, float* out);
template <>
bool Compositor<float>::Lane::mask_row(const Node& p, int32_t y, int32_t x0, int32_t count);
template <>
void Compositor<float>::Lane::adjusted_row(const Node& p, const float* in, float* out);
template <>
void Compositor<float>::Lane::mix(Blend mode, float fill, const float* src, const float* cover, float* row, int32_t x0,
                                  int32_t count, int32_t y);

using Composer = Compositor<uint8_t>;
using DeepComposer = Compositor<float>;
extern template class Compositor<uint8_t>;
extern template class Compositor<float>;

// Every node of a tree of nodes with children and clipped layers (`clips`), in order, with `visit(node)`.
template <class N, class F>
void each_node(const std::vector<N>& list, F visit) {
    // The lists still to go through, innermost last: a node's children, then its clipped layers, then the
    // nodes after it (an explicit stack: no stack of the tree's depth).
    std::vector<std::pair<const N*, const N*>> ranges{{list.data(), list.data() + list.size()}};
    while (!ranges.empty()) {
        std::pair<const N*, const N*>& r = ranges.back();
        if (r.first == r.second) {
            ranges.pop_back();
            continue;
        }
        const N& p = *r.first++;
        visit(p);
        ranges.emplace_back(p.clips.data(), p.clips.data() + p.clips.size());
        ranges.emplace_back(p.children.data(), p.children.data() + p.children.size());
    }
}

// The rectangle of a `width` x `height` canvas that the nodes `list` (each with its left, top, right and
// bottom) cover together, into `box` ({left, top, right, bottom}); false where they cover none of it.
template <class N>
bool covered_box(const std::vector<N>& list, int32_t width, int32_t height, int32_t box[4]) {
    box[0] = width, box[1] = height, box[2] = 0, box[3] = 0;
    for (const N& c : list)
        if (c.right > c.left && c.bottom > c.top) {
            box[0] = c.left < box[0] ? c.left : box[0], box[1] = c.top < box[1] ? c.top : box[1];
            box[2] = c.right > box[2] ? c.right : box[2], box[3] = c.bottom > box[3] ? c.bottom : box[3];
        }
    box[0] = box[0] > 0 ? box[0] : 0, box[1] = box[1] > 0 ? box[1] : 0;
    box[2] = box[2] < width ? box[2] : width, box[3] = box[3] < height ? box[3] : height;
    return box[2] > box[0] && box[3] > box[1];
}

// Whether a group's record is an artboard's: its layers are cut to its rectangle where `bounded` (into
// `bound`, {left, top, right, bottom}), and where it has a background that reaches a `width` x `height`
// canvas, `background` is the node of it (made in `backgrounds`) and `fill` its fill (else null).
bool artboard_of(const Document& doc, const Layer* record, int32_t width, int32_t height, bool& bounded, int32_t bound[4],
                 std::deque<CompositeNode>& backgrounds, const CompositeNode*& background, Fill& fill);

// A record's fill opacity (its 'iOpa' block, 255 without one).
uint8_t fill_opacity(const Layer& l);
// Whether a layer is drawn from its fill settings: a fill or shape layer whose record holds no pixels of
// its own (where it does, they are what its settings draw, as the program that wrote it drew them).
bool drawn_from_fill(const Layer& l);

// The nodes of the document's own layers (its records, their channels as pixels).
std::vector<CompositeNode> layer_nodes(const Document& doc);
// The composite of the document's own layers, and of a tree of nodes over the document's canvas.
std::vector<uint8_t> composite(const Document& doc);
std::vector<uint8_t> composite(const Document& doc, const std::vector<CompositeNode>& tree);

}  // namespace psdfile
