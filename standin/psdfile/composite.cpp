// What the compositor (compositor*.cpp) takes from a document: the nodes of its layers, a record's fill
// opacity, whether it is drawn from its fill settings, an artboard's rectangle and background; and the whole
// composite of a document at 8 bits.
#include "composite.h"

#include <algorithm>

#include "color.h"
#include "fills.h"
#include "layer_kinds.h"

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

bool artboard_of(const Document& doc, const Layer* record, int32_t width, int32_t height, bool& bounded, int32_t bound[4],
                 std::deque<CompositeNode>& backgrounds, const CompositeNode*& background, Fill& fill) {
    background = nullptr;
    if (record == nullptr || kind_of(*record) != LayerKind::Artboard) return false;
    // One whose rectangle is empty or inverted cuts nothing: its layers show as a group's.
    bounded = artboard_rect(*record, bound) && bound[2] > bound[0] && bound[3] > bound[1];
    int32_t rect[4];
    if (!artboard_fill(doc, *record, rect, fill)) return true;
    if (std::max(0, rect[0]) >= std::min(width, rect[2]) || rect[3] <= 0 || rect[1] >= height) return true;
    CompositeNode& n = backgrounds.emplace_back();
    n.left = rect[0], n.top = rect[1], n.right = rect[2], n.bottom = rect[3];
    background = &n;
    return true;
}

namespace {

void nodes_of(const Document& doc, const std::vector<LayerNode>& list, std::vector<CompositeNode>& out) {
    mirror_tree(list, out, [&](const LayerNode& ln, CompositeNode& n) -> const std::vector<LayerNode>* {
        const Layer& l = doc.layers[ln.index];
        n.record = &l;
        n.top = l.top, n.left = l.left, n.bottom = l.bottom, n.right = l.right;
        n.opacity = l.opacity;
        n.clipped = l.clipping != 0;
        n.visible = l.visible();
        LayerKind kind = kind_of(l);
        n.group = kind == LayerKind::Group || kind == LayerKind::Artboard;
        n.blend_key = n.group ? effective_blend_key(l) : l.blend_key;
        return n.group ? &ln.children : nullptr;
    });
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
