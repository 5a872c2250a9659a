// The compositor (composite.h) at the document's own depth and in its own colour mode, in floats
// (DeepComposer): the merged image of a 16- or 32-bit, CMYK or Lab document made anew without passing through
// 8 bits. It takes the tree the compositor takes at 8 bits, each layer's pixels from its record's channels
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
// as the compositor does at 8 bits: a CMYK or Lab pixel goes to RGB at its depth (colour.h), is adjusted,
// and is separated back (a gray one goes as R = G = B and comes back as its luma); it is then mixed in the
// document's mode. An adjustment no model draws (a colour lookup) is applied at no depth, nor what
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
// ones are composited at 8 bits).
bool composites_at_depth(const Document& doc);

// The merged image of `doc` made anew at its depth and in its mode, packed as a save writes it, from the
// composite of `nodes` over `over` (the document whose records they are), in bands of rows on several
// threads: its colour channels flattened over white (the mode's white: no ink in CMYK, L at full and a, b at
// their centre in Lab), its transparency channel, and its other extra channels as `extra` holds them (white
// where it holds none). Composited at depth where DeepComposer takes the tree; else by the compositor at 8 bits,
// its RGB converted to the document's mode and widened (v * 257 at 16 bits, v / 255 at 32). `at_depth` (when
// given) says which. LoadError where a layer's rows cannot be read.
// `cut` (when given) composites the rows from the canvas it keeps beneath the layers that changed.
PackedImage packed_merged_at_depth(const Document& doc, const Document& over, const std::vector<CompositeNode>& nodes,
                                   const std::vector<std::vector<uint8_t>>& extra, bool* at_depth = nullptr,
                                   MergedCut* cut = nullptr);

// The merged image of an 8-bit RGB or grayscale `doc` made anew and packed, from the composite of `nodes` over
// `over` (the document whose records they are) on the compositor's 8-bit rows, in bands of rows on several
// threads: its colour channels over white (gray from the composite's colour in a one-channel document), its
// transparency channel, and its other extra channels as `extra` holds them (white where it holds none). Each
// thread reads the documents and the nodes, and writes its own bands' rows and counts alone. `cut` as above.
PackedImage packed_merged(const Document& doc, const Document& over, const std::vector<CompositeNode>& nodes,
                          const std::vector<std::vector<uint8_t>>& extra, MergedCut* cut = nullptr);

// Packs a row of `bytes` bytes of a merged image's `channel` (of `height` rows) onto its band's `piece`,
// its packed size into `out.counts`.
void pack_merged_row(PackedImage& out, std::vector<uint8_t>& piece, const uint8_t* samples, size_t bytes, size_t channel,
                     uint32_t height, int32_t y);
// The packed rows of bands (bands[band][channel], each band's rows of a channel one piece) into `out.pieces`,
// channel after channel, each band after band, as the writer takes them.
void gather_bands(PackedImage& out, std::vector<std::vector<std::vector<uint8_t>>>& bands);

}  // namespace psdfile
