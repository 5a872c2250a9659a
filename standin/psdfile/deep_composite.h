// The composite of a document's visible layers at the document's own depth and in its own colour mode, in
// floats: the merged image of a 16- or 32-bit, CMYK or Lab document made anew without passing through 8 bits.
// It takes the tree the 8-bit compositor takes (composite.h), each layer's pixels from its record's channels
// (at the document's depth), from the node's planes at depth (`CompositeNode::deep`), from its ARGB pixels
// (converted to the document's mode and widened) or, for a fill or shape layer without pixels, from its fill
// settings; with visibility, opacity and fill opacity, the user mask at depth and the vector mask (its 8-bit
// coverage), a shape's stroke, clipping groups, groups isolated and passing through, artboards (their
// background and their rectangle), the blend modes and the layer effects (layer_effects.h: the coverage
// their renderers make, their colours unrounded and separated into the document's mode for the pixels they
// cover); adjustment layers (adjustments.h) applied to what lies beneath them, by the functions the 8-bit
// tables tabulate evaluated at each pixel's value. Colours blend as the channels hold them: CMYK on the
// samples as stored (0 full ink, so that multiply darkens as it does in RGB), Lab on L, a and b; the
// non-separable modes in RGB (a CMYK or Lab pair of pixels through RGB and back). An adjustment works in RGB
// as the 8-bit compositor's does: a CMYK or Lab pixel goes to RGB at its depth (deep_colour.h), is adjusted,
// and is separated back (a gray one goes as R = G = B and comes back as its luma); it is then mixed in the
// document's mode. An adjustment no model draws (a colour lookup) is applied by neither compositor, nor what
// is clipped to it. Only a depth or mode it has no samples for is refused: ok() is false and why() names it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "composite.h"
#include "document.h"
#include "fills.h"
#include "layer_pixels.h"
#include "row_stripes.h"

namespace psdfile {

class MergedCut;

// Whether the merged image of a changed document is made by packed_merged_at_depth(): RGB and grayscale
// documents of 16 and 32 bits, CMYK and Lab documents of 8, 16 and 32 bits (the 8-bit RGB and grayscale
// ones are the 8-bit compositor's).
bool composites_at_depth(const Document& doc);

class DeepComposer {
    struct Node;

public:
    // The composite of `tree` over the canvas of `doc` (both must outlive it). LoadError where a mask the
    // record leaves encoded cannot be decoded.
    DeepComposer(const Document& doc, const std::vector<CompositeNode>& tree);
    ~DeepComposer();
    DeepComposer(const DeepComposer&) = delete;
    DeepComposer& operator=(const DeepComposer&) = delete;
    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    // The colour planes of the document's mode; a composite pixel is that many colours and an alpha.
    int colours() const { return colours_; }

    // The rows one thread composites (each layer's channel cursors and the rows of each level of the tree).
    class Lane {
    public:
        explicit Lane(const DeepComposer& c);
        ~Lane();
        // Row `y` of the canvas into `out`: width pixels of colours() + 1 floats, straight colour (the
        // channels' samples scaled to 0..1) then alpha, transparent where no layer covers it. LoadError for
        // a layer's row that does not decode.
        void row(int32_t y, float* out);
        // Row `y` of the top-level nodes [first, last) of the tree (their indexes in it) composited over the
        // row `canvas` holds (as row() gives it): row() is all of them over a transparent row.
        void over(int32_t y, size_t first, size_t last, float* canvas);

    private:
        using Node = DeepComposer::Node;
        void nodes(const std::vector<Node>& list, const RowStripes& rows, float* canvas, int32_t y);
        void group(const Node& p, float* canvas, int32_t y);
        void layer(const Node& p, float* canvas, int32_t y);
        void clipping(const Node& p, float* canvas, int32_t y);
        void clip_layers(const Node& p, float* own, int32_t y);
        void adjust(const Node& p, float* canvas, int32_t y);
        void adjusted_clipping(const Node& p, float* canvas, int32_t y);
        void adjusted_row(const Node& p, const float* in, float* out);
        void toward(const Node& p, bool masked, float* canvas, const float* own);
        void source(const Node& p, int32_t y, int32_t x, int32_t count, float* out);
        void in_mode(const float* rgba, size_t count, float* out) const;
        void fill_row(const Fill& f, int32_t y, int32_t x, int32_t count, float* out);
        bool mask_row(const Node& p, int32_t y, int32_t x0, int32_t count);
        void coverage_row(const Node& p, int32_t y, int32_t x, int32_t count, uint8_t* out);
        void effects(const Node& p, const float* src, float* canvas, int32_t y, bool below);
        void blend(const Node& p, const float* src, float* canvas, int32_t y);
        void mix(Blend mode, float fill, const float* src, const float* cover, float* row, int32_t x0, int32_t count,
                 int32_t y);

        const DeepComposer& c_;
        std::vector<std::vector<std::unique_ptr<ChannelRows>>> rows_;   // by slot: colour channels, then alpha
        std::vector<std::vector<float>> own_;                                 // by level: a group's or base's row
        std::vector<std::vector<float>> shape_;                               // and a clipping base's alpha
        std::vector<std::vector<float>> alone_;  // and a group's layers on their own (one that passes through)
        std::vector<std::vector<float>> fx_group_;  // and a group's layers on their own for its effects' planes
        std::vector<float> src_, cover_, mask_;
        std::vector<float> rgba_, stroke_;  // a fill's RGBA row meanwhile, a stroke's fill in the document's mode
        std::vector<float> fx_src_, fx_fill_, fx_shape_;  // a layer's row and an effect's fill for its effects
        std::vector<uint8_t> bytes_, fx_bytes_;  // 8-bit values meanwhile (coverage, converted ARGB)
        size_t first_ = 0, last_ = SIZE_MAX;  // the top-level nodes over() composites
    };

private:
    void prepare(const std::vector<CompositeNode>& list, std::vector<Node>& out, size_t level);
    void artboard_background(Node& p);
    void layer_effects(Node& p, const int32_t rect[4], uint64_t room);
    void group_effects(Node& p);
    void refuse(const std::string& what);

    const Document& doc_;
    const CompositeNode* tree_;
    int32_t width_ = 0, height_ = 0;
    int colours_ = 3;
    std::vector<Node> top_;
    RowStripes top_rows_;  // which of top_ meet each stripe of rows
    size_t slots_ = 0, levels_ = 1;
    uint64_t unpixelled_left_ = 0;  // the bytes left for groups' vector masks over the canvas
    PatternCache patterns_;
    uint64_t effect_bytes_ = 0;   // what the layers' strokes keep of their coverage
    bool effect_layers_ = false;  // whether any layer has effects drawn
    std::deque<CompositeNode> backgrounds_;  // the nodes of artboards' backgrounds
    std::string why_;
};

// The merged image of `doc` made anew at its depth and in its mode, packed as a save writes it, from the
// composite of `nodes` over `over` (the document whose records they are), in bands of rows on several
// threads: its colour channels flattened over white (the mode's white: no ink in CMYK, L at full and a, b at
// their centre in Lab), its transparency channel, and its other extra channels as `extra` holds them (white
// where it holds none). Composited at depth where DeepComposer takes the tree; else by the 8-bit compositor,
// its RGB converted to the document's mode and widened (v * 257 at 16 bits, v / 255 at 32). `at_depth` (when
// given) says which. LoadError where a layer's rows cannot be read.
// `cut` (when given) composites the rows from the canvas it keeps beneath the layers that changed.
PackedImage packed_merged_at_depth(const Document& doc, const Document& over, const std::vector<CompositeNode>& nodes,
                                   const std::vector<std::vector<uint8_t>>& extra, bool* at_depth = nullptr,
                                   MergedCut* cut = nullptr);

// Packs a row of `bytes` bytes of a merged image's `channel` (of `height` rows) onto its band's `piece`,
// its packed size into `out.counts`.
void pack_merged_row(PackedImage& out, std::vector<uint8_t>& piece, const uint8_t* samples, size_t bytes, size_t channel,
                     uint32_t height, int32_t y);
// The packed rows of bands (bands[band][channel], each band's rows of a channel one piece) into `out.pieces`,
// channel after channel, each band after band, as the writer takes them.
void gather_bands(PackedImage& out, std::vector<std::vector<std::vector<uint8_t>>>& bands);

}  // namespace psdfile
