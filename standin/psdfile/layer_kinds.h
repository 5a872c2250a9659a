// What a layer record stands for: its kind (from its tagged blocks), the name of its blend mode and the
// group tree that the section dividers make of the flat list of records.
#pragma once

#include <string>
#include <vector>

#include "document.h"
#include "tree_walk.h"

namespace psdfile {

enum class LayerKind {
    Pixel, Group, Artboard, Type, Shape, SmartObject, SolidColorFill, GradientFill, PatternFill, Adjustment,
};

// The section divider type of a record (0 none, 1 open folder, 2 closed folder, 3 the group's end marker).
int section_type(const Layer& layer);
LayerKind kind_of(const Layer& layer);
// The adjustment a record holds ("curves", "levels" ...), empty when it holds none.
std::string adjustment_of(const Layer& layer);
// The block that makes a record a fill or an adjustment layer (its settings), null for another record.
const TaggedBlock* kind_block(const Layer& layer);
// The blend mode name of a four-character key (NORMAL, MULTIPLY ...); the key itself when unknown.
std::string blend_mode_name(const std::string& key);
// The four-character key of a descriptor's blend mode value ('BlnM': "Nrml", "Mltp" ..., or the long names
// newer writers store: "normal", "multiply" ...); "norm" for one it has none for.
std::string descriptor_blend_key(const std::string& value);
// The descriptor's blend mode value ('BlnM') of a four-character key ("Nrml" for one it has none for), in
// the form of the value `like` (a long name where `like` is one: "multiply" ...).
std::string descriptor_blend_value(const std::string& key, const std::string& like = {});
// A group's blend key: the divider's own when it carries one, else the record's.
std::string effective_blend_key(const Layer& layer);

// The bounds of a layer's vector path (its vector mask or shape path) in pixels as {left, top, right,
// bottom}: the extent of its anchor points; false when it has no path with points.
bool vector_bounds(const Layer& layer, const Document& doc, int32_t out[4]);
// Moves by (dx, dy) pixels what a record places by coordinates of its own, as the layer moves: the points of
// its vector mask or shape path unless the path is unlinked from the layer, and its text's transform.
void move_placed(Layer& layer, const Document& doc, int64_t dx, int64_t dy);
// The rectangle an artboard's descriptor gives ({left, top, right, bottom}); false when it gives none.
bool artboard_rect(const Layer& layer, int32_t out[4]);
// Moves an artboard's rectangle by (dx, dy) pixels.
void move_artboard(Layer& layer, int64_t dx, int64_t dy);

// One node of the layer tree: a record (by index into Document::layers) and, for a group, its children,
// bottom first, and the record of its end marker (`kNoRecord` for a group whose marker is missing). The end
// markers are not nodes of their own.
constexpr size_t kNoRecord = size_t(-1);
struct LayerNode {
    size_t index = 0;
    std::vector<LayerNode> children;
    size_t end = kNoRecord;

    LayerNode() = default;
    LayerNode(size_t index, std::vector<LayerNode> children, size_t end)
        : index(index), children(std::move(children)), end(end) {}
    LayerNode(const LayerNode&) = default;
    LayerNode(LayerNode&&) noexcept = default;
    LayerNode& operator=(const LayerNode&) = default;
    LayerNode& operator=(LayerNode&&) noexcept = default;
    ~LayerNode() { release_tree(*this, &LayerNode::children); }  // no stack of the tree's depth
};
std::vector<LayerNode> layer_tree(const Document& doc);

}  // namespace psdfile
