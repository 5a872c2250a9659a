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
#include "standin/imaging/deep.h"
#include "standin/imaging/plane.h"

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
    // (bottom - top) x (right - left) pixels, 0xAARRGGBB, when pixels_changed: its own (`argb`), or those
    // `pixels_ref` points at (`ref_count` of them), which stay as they are while the state is used.
    imaging::Pixels argb;
    const uint32_t* pixels_ref = nullptr;
    size_t ref_count = 0;
    const uint32_t* pixels() const { return pixels_ref != nullptr ? pixels_ref : argb.data(); }
    size_t pixel_count() const { return pixels_ref != nullptr ? ref_count : argb.size(); }
    // When pixels_changed and the layer keeps its pixels at the document's depth and in its mode: those
    // planes over its rectangle (the ARGB pixels are then their 8-bit view).
    std::shared_ptr<const imaging::DeepImage> deep;
    std::vector<LayerState> children;  // a group's, bottom first
    std::vector<LayerState> end;       // a group's end marker (one), as its divider layer holds it now
    bool blocks_set = false;           // the layer's tagged blocks are `blocks`, not its source record's
    // Where the blocks that place by coordinates (paths, a text transform) hold them for, when not at the
    // record's place: a geometric edit rewrote them for the bounds it gave the layer.
    bool placed_known = false;
    int32_t placed_left = 0, placed_top = 0;
    std::vector<TaggedBlock> blocks;
    // The layer's mask as the user left it, when it differs from its record's (or the layer is new): its
    // fields (`present` false for none; `raw` the record's block it came from, whose mask parameters stay)
    // and the samples of the user mask and of the real user mask over their rectangles, at the document's
    // depth.
    bool mask_set = false;
    MaskData mask;
    std::vector<uint8_t> mask_values, real_values;

    LayerState() = default;
    LayerState(const LayerState&) = default;
    LayerState(LayerState&&) noexcept = default;
    LayerState& operator=(const LayerState&) = default;
    LayerState& operator=(LayerState&&) noexcept = default;
    ~LayerState() { release_tree(*this, &LayerState::children, &LayerState::end); }  // no stack of the tree's depth
};

// The layer tree of a document as states (the records' own values, the pixels left unchanged).
std::vector<LayerState> states_of(const Document& doc);
// A layer's pixels as 0xAARRGGBB over its rectangle (its transparency as alpha).
imaging::Pixels layer_argb(const Document& doc, const Layer& layer);
// Whether `count` pixels at `argb` are the layer's pixels as layer_argb() gives them (compared row by row,
// without making them whole).
bool same_pixels(const Document& doc, const Layer& layer, const uint32_t* argb, size_t count);
// Whether the merged image rebuild() makes anew keeps channels of the document's own (saved selections),
// which must then be decoded into `merged` first; its colour and transparency channels are made anew.
bool merged_keeps_channels(const Document& doc);
// The composite of the edited tree row by row: of the states' own pixels in an RGB document, of the rebuilt
// records in the others (whose channels hold the pixels as the document's mode keeps them). The document and
// the tree must outlive the rows.
class MergedCut;
class EditedComposite {
public:
    // `over_white`: the rows flattened over white and opaque, as the picture of a document whose
    // opaque_picture() is true (a group's composite keeps its transparency). `keep`: the document's own tree
    // over its file's records, whose canvas is kept between composites where it stands (merged_cut.h).
    EditedComposite(const Document& original, const std::vector<LayerState>& tree, bool over_white = false,
                    bool keep = false);
    ~EditedComposite();
    // Row `y` of the canvas as RGBA into `out` (width * 4 bytes). Rows are composited ahead, a batch of
    // them at a time in bands on several threads: rows asked for in order from the top are made once.
    void row(int32_t y, uint8_t* out);

private:
    static void flatten_row(uint8_t* out, uint32_t width);
    bool opaque_ = false;
    uint32_t width_ = 0, height_ = 0;
    std::vector<uint8_t> ahead_;            // the rows [ahead_top_, ahead_bottom_) composited
    int32_t ahead_top_ = 0, ahead_bottom_ = 0;
    std::vector<uint32_t> backdrop_;  // a document without layers: its merged image, under the layers added
    Document rebuilt_;
    std::vector<CompositeNode> nodes_;
    std::unique_ptr<Composer> composer_;
    std::unique_ptr<MergedCut> cut_;  // the canvas kept beneath the layers that changed, where `keep`
};
// Whether a document's picture is opaque as its file holds it: a real merged image with no transparency
// channel, which its writer flattened over white where the layers leave the canvas bare. A composite of its
// layers anew is flattened the same way, so that an edit that moves no pixel shows the picture unchanged.
bool opaque_picture(const Document& doc);
// Whether rebuild() composites the merged image of a changed document anew: 8-bit RGB and grayscale on the
// compositor's 8-bit rows, the documents composites_at_depth() names (composite_planes.h) at their depth and in
// their mode, and multichannel ones channel by channel.
bool recomposites_merged(const Document& doc);
// Whether it composites a multichannel document's (8, 16 or 32 bits): each channel as one grayscale channel.
bool multichannel_composited(const Document& doc);
// The merged image of `doc` anew from its layers, where rebuild() would make it (else false, nothing done).
bool merge_layers_anew(Document& doc);
// The document with the edited tree in place of its layers; `anew` recomposites the merged image where
// recomposites_merged() says it can (or, `later`, leaves that to make_merged(): the document's
// merged_pending says so), else it is kept as the original holds it.
Document rebuild(const Document& original, const std::vector<LayerState>& tree, bool anew, bool later = false);
// The merged image rebuild() left to be made later, made now for `doc` as it stands, from the same
// original document and tree (both as they were given to rebuild(), at the same places); LoadError when a
// layer's rows cannot be read.
void make_merged(Document& doc, const Document& original, const std::vector<LayerState>& tree);

// The channels of a layer made anew from its ARGB pixels (`count` of them over its rectangle; zeros for
// another count): transparency, then the document's colour channels in its mode, at its depth; its masks
// stay. ExportError for a mode or depth no layer can be written in.
void write_pixels(const Document& doc, Layer& layer, const uint32_t* argb, size_t count);

}  // namespace psdfile
