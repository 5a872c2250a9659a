// The composite of a document's visible layers as 8-bit RGBA: layer pixels with their masks, opacity and
// fill opacity, clipping to the layer below, groups (isolated unless they pass through) and the separable
// blend modes. Adjustment layers, layer effects and the non-separable modes (hue, saturation, colour,
// luminosity and the light and mix modes beyond hard and soft light) are composited as normal pixels or left
// out, as layer_is_composited() says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document.h"
#include "layer_pixels.h"

namespace psdfile {

// A layer's own pixels row by row as interleaved 8-bit RGBA (its transparency channel as alpha, opaque
// without one), before mask and opacity, decoded from its channels as rows are asked for. ok() is false
// when its colour channels do not cover its rectangle; LoadError (naming the layer) when a channel the
// pixels take cannot be read.
class LayerRows {
public:
    LayerRows(const Document& doc, const Layer& layer);
    ~LayerRows();
    bool ok() const;
    // `count` pixels of row `y` from column `x` (both in the layer's rectangle) into `out` (count * 4 bytes).
    void row(int32_t y, int32_t x, int32_t count, uint8_t* out);

private:
    const Document& doc_;
    const Layer& layer_;
    std::unique_ptr<LayerPixels> pixels_;
};

// One node of the tree a composite is made of: a pixel layer or a group, with the values it composites
// with. A node from a record takes its mask, fill opacity and kind from the record; its pixels are the
// record's channels unless `own_pixels` gives them as 0xAARRGGBB over the node's rectangle (`argb_count`
// of them; a count that does not fill the rectangle leaves the layer transparent).
struct CompositeNode {
    const Layer* record = nullptr;
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    uint8_t opacity = 255;
    bool clipped = false, visible = true, group = false;
    std::string blend_key = "norm";  // a group's: its divider's key ("pass" passes through)
    bool own_pixels = false;
    const uint32_t* argb = nullptr;
    size_t argb_count = 0;
    std::vector<CompositeNode> children;  // a group's, bottom first
};

// The composite of a tree of nodes over the document's canvas, one row at a time (in any order): each row
// is composited through the whole tree on its own, so no canvas is held. The tree and the document must
// outlive it.
class Composer {
public:
    Composer(const Document& doc, const std::vector<CompositeNode>& tree);
    ~Composer();
    Composer(const Composer&) = delete;
    Composer& operator=(const Composer&) = delete;
    // Row `y` of the canvas as RGBA into `out` (width * 4 bytes).
    void row(int32_t y, uint8_t* out);

private:
    struct Node;
    void prepare(const std::vector<CompositeNode>& list, std::vector<Node>& out);
    void nodes(std::vector<Node>& list, uint8_t* base_px, uint8_t* canvas, int32_t y);
    void group(Node& p, uint8_t* canvas, int32_t y);
    void layer(Node& p, uint8_t* canvas, int32_t y, const uint8_t* clip, uint8_t* coverage);
    void mask_values(const Layer& l, const Channel& m, uint8_t fallback, int32_t x0, int32_t count, int32_t y);

    const Document& doc_;
    int32_t width_, height_;
    std::vector<Node> top_;
    std::vector<uint8_t> src_, cover_, mask_row_, top_base_;  // one layer's row at a time
};

// A layer's own pixels over its rectangle (LayerRows whole); empty when its channels do not cover it.
std::vector<uint8_t> layer_rgba(const Document& doc, const Layer& layer);
// The nodes of the document's own layers (its records, their channels as pixels).
std::vector<CompositeNode> layer_nodes(const Document& doc);
// The composite of the document's own layers, and of a tree of nodes over the document's canvas.
std::vector<uint8_t> composite(const Document& doc);
std::vector<uint8_t> composite(const Document& doc, const std::vector<CompositeNode>& tree);
// Whether a blend mode key is composited by its own formula (else as normal).
bool blend_mode_supported(const std::string& key);

}  // namespace psdfile
