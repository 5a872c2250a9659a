// A document rebuilt from an edited layer tree: each layer keeps what its source record held (tagged
// blocks, mask, blending ranges, channels) and takes the edited name, bounds, opacity, visibility, blend
// mode, clipping and pixels; a group is written as its end marker, its children and its own record, the
// end marker from the state of its divider layer (a fresh "</Layer group>" record when it has none); the
// merged image is composited anew when anything changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "composite.h"
#include "document.h"

namespace psdfile {

struct LayerState {
    int source = -1;             // the index of the record it came from in the original document, -1 if new
    std::u16string name;
    // The name the Unicode name block shows, when it is not `name` (the record's Pascal name is `name`'s).
    std::u16string shown;
    bool has_shown = false;
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    uint8_t opacity = 255, clipping = 0, flags = 0, filler = 0;
    std::string blend_key = "norm";
    bool group = false;
    bool pixels_changed = false;
    std::vector<uint32_t> argb;  // (bottom - top) x (right - left) pixels, 0xAARRGGBB, when pixels_changed
    std::vector<LayerState> children;  // a group's, bottom first
    std::vector<LayerState> end;       // a group's end marker (one), as its divider layer holds it now
    bool blocks_set = false;           // the layer's tagged blocks are `blocks`, not its source record's
    std::vector<TaggedBlock> blocks;
    // The layer's mask as the user left it, when it differs from its record's (or the layer is new): its
    // fields (`present` false for none; `raw` the record's block it came from, whose mask parameters stay)
    // and the samples of the user mask and of the real user mask over their rectangles, at the document's
    // depth.
    bool mask_set = false;
    MaskData mask;
    std::vector<uint8_t> mask_values, real_values;
};

// The layer tree of a document as states (the records' own values, the pixels left unchanged).
std::vector<LayerState> states_of(const Document& doc);
// A layer's pixels as 0xAARRGGBB over its rectangle (its transparency as alpha).
std::vector<uint32_t> layer_argb(const Document& doc, const Layer& layer);
// The composite of the edited tree: of the states' own pixels in an RGB document, of the rebuilt records in
// the others (whose channels hold the pixels as the document's mode keeps them); whole, or row by row. The
// document and the tree must outlive the rows.
std::vector<uint8_t> composite_of(const Document& original, const std::vector<LayerState>& tree);
class EditedComposite {
public:
    EditedComposite(const Document& original, const std::vector<LayerState>& tree);
    // Row `y` of the canvas as RGBA into `out` (width * 4 bytes).
    void row(int32_t y, uint8_t* out) { composer_->row(y, out); }

private:
    Document rebuilt_;
    std::vector<CompositeNode> nodes_;
    std::unique_ptr<Composer> composer_;
};
// Whether rebuild() composites the merged image of a changed document anew (8-bit RGB and grayscale).
bool recomposites_merged(const Document& doc);
// The merged image of `doc` anew from its layers, where rebuild() would make it (else false, nothing done).
bool merge_layers_anew(Document& doc);
// The document with the edited tree in place of its layers; `changed` recomposites the merged image.
Document rebuild(const Document& original, const std::vector<LayerState>& tree, bool changed);

}  // namespace psdfile
