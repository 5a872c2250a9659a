// The composite of a document's visible layers as 8-bit RGBA: layer pixels with their masks (vector masks,
// shapes and strokes drawn by layer_shape.h), opacity and fill opacity, every blend mode, clipping groups
// (the clipped layers composited onto their base's pixels, which the base's mask, opacity and mode then take
// to the canvas) and groups, isolated unless they pass through; fill and shape layers without pixels drawn
// from their fill settings, and the effects of layers (fills.h, layer_effects.h): shadows and outer glows
// beneath a layer, the rest over it; adjustment layers applied to what lies beneath them (adjustments.h).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "blend_modes.h"
#include "document.h"
#include "fills.h"
#include "layer_rows.h"
#include "row_stripes.h"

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
};

// The composite of a tree of nodes over the document's canvas, one row at a time (in any order): each row
// is composited through the whole tree on its own, so no canvas is held. The tree and the document must
// outlive it. Everything a row needs that does not change from row to row (blend tables, decoded masks,
// where each layer lies) is made once; what a row changes (each layer's channel cursors, a group's rows)
// is a Lane's, so rows may be composited on several threads at once, one lane each.
class Composer {
    struct Node;

public:
    Composer(const Document& doc, const std::vector<CompositeNode>& tree);
    ~Composer();
    Composer(const Composer&) = delete;
    Composer& operator=(const Composer&) = delete;
    // Row `y` of the canvas as RGBA into `out` (width * 4 bytes), on the calling thread.
    void row(int32_t y, uint8_t* out);

    // The state of the rows one thread composites: it reads the document and the tree, never writes them.
    class Lane {
    public:
        // `opened`: rows of the composer's layers opened already, taken where they are given.
        explicit Lane(const Composer& c, std::vector<std::unique_ptr<LayerRows>>* opened = nullptr);
        ~Lane();
        // Row `y` of the canvas as RGBA into `out` (width * 4 bytes).
        void row(int32_t y, uint8_t* out);
        // Row `y` of the top-level nodes [first, last) of the tree (their indexes in it) composited over the
        // RGBA row `canvas` holds: row() is all of them over a transparent row.
        void over(int32_t y, size_t first, size_t last, uint8_t* canvas);

    private:
        friend class Composer;
        using Node = Composer::Node;
        void nodes(const std::vector<Node>& list, const RowStripes& rows, uint8_t* canvas, int32_t y);
        void group(const Node& p, uint8_t* canvas, int32_t y);
        void layer(const Node& p, uint8_t* canvas, int32_t y);
        void clipping(const Node& p, uint8_t* canvas, int32_t y);
        void source_row(const Node& p, int32_t y, uint8_t* out);
        void source(const Node& p, int32_t y, int32_t x, int32_t count, uint8_t* out);
        void coverage_row(const Node& p, int32_t y, int32_t x, int32_t count, uint8_t* out);
        void masked(const Node& p, int32_t y, int32_t x0, int32_t count, const uint8_t* src, uint8_t* out);
        void adjust(const Node& p, uint8_t* canvas, int32_t y);
        void adjusted_clipping(const Node& p, uint8_t* canvas, int32_t y);
        const uint8_t* whole_cover(const Node& p, int32_t y);
        void effects(const Node& p, const uint8_t* src, uint8_t* canvas, int32_t y, bool below);
        void mode_row(Blend mode, const uint8_t* table, uint32_t fill, uint8_t* row, const uint8_t* src, uint8_t* cover,
                      int32_t x0, int32_t count, int32_t y);
        void blend(const Node& p, const uint8_t* src, uint8_t* canvas, int32_t y);
        bool normal_layer(const Node& p, uint8_t* canvas, int32_t y);
        void mask_values(const Layer& l, const Channel& m, uint8_t fallback, int32_t x0, int32_t count, int32_t y);
        bool masks_row(const Node& p, int32_t x0, int32_t count, int32_t y);

        const Composer& c_;
        std::vector<std::unique_ptr<LayerRows>> rows_;  // by node slot: a record's pixels
        // By level: a group's row of its own or a clipping base's pixels, and that base's alpha before the
        // layers clipped to it.
        std::vector<std::vector<uint8_t>> own_, shape_;
        std::vector<uint8_t> src_, cover_, mask_row_, mixed_;  // one layer's row at a time
        // A layer's coverage, an effect's fill and a group's row, for their effects.
        std::vector<uint8_t> fx_shape_, fx_src_, fx_group_;
        size_t first_ = 0, last_ = SIZE_MAX;  // the top-level nodes over() composites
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
    // The bands bands() makes for the canvas: their count and rows each (the last may have fewer).
    void band_layout(unsigned threads, int32_t band_rows, size_t& count, int32_t& rows, unsigned& used) const;

private:
    void prepare(const std::vector<CompositeNode>& list, std::vector<Node>& out,
                 std::vector<std::unique_ptr<LayerRows>>& opened, size_t level);
    const uint8_t* fill_table(Blend mode, uint32_t fill);
    void layer_effects(Node& p, const int32_t rect[4], uint64_t room);
    void group_effects(Node& p);
    void artboard_background(Node& p);
    using BandFn = void (*)(void*, Lane&, size_t, int32_t, int32_t);
    void run_bands(unsigned threads, int32_t band_rows, BandFn fn, void* f);

    const Document& doc_;
    const CompositeNode* tree_;
    int32_t width_, height_;
    std::vector<Node> top_;
    RowStripes top_rows_;  // which of top_ meet each stripe of rows
    size_t slots_ = 0;
    enum : uint8_t { kRow = 1, kTwice = 2, kShape = 4 };
    std::vector<uint8_t> levels_;  // the rows each level of the tree needs (kRow ...)
    uint64_t lane_bytes_ = 0, lane_room_ = 0;  // what a lane's rows take, and what they may
    std::vector<std::pair<uint32_t, std::unique_ptr<uint8_t[]>>> fill_tables_;  // blends at a fill, by mode and fill
    PatternCache patterns_;       // the patterns the layers' fills and effects use
    uint64_t effect_bytes_ = 0;   // what the layers' strokes keep of their coverage
    bool effect_layers_ = false;  // whether any layer has effects drawn
    uint64_t unpixelled_left_ = 0;  // the bytes left for the planes beyond records' rectangles: the canvas's and 16 MiB
    std::deque<CompositeNode> backgrounds_;  // the nodes of artboards' backgrounds
    std::unique_ptr<Lane> lane_;  // row()'s
};

// Every node of a tree of nodes with children and clipped layers (`clips`), in order, with `visit(node)`.
template <class N, class F>
void each_node(const std::vector<N>& list, F visit) {
    for (const N& p : list) {
        visit(p);
        each_node(p.children, visit);
        each_node(p.clips, visit);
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
bool artboard_of(const Layer* record, int32_t width, int32_t height, bool& bounded, int32_t bound[4],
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
