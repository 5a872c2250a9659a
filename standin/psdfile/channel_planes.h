// A layer's channels as planes at the document's own depth and in its own mode (imaging::DeepImage), and
// back: the samples exactly as the file holds them, moved between its big-endian rows and planes in the
// machine's order. Also the 8-bit ARGB view of such planes (rounded, never truncated) and the change of
// planes that ARGB pixels written over that view make.
#pragma once

#include <cstdint>

#include "document.h"
#include "standin/imaging/deep.h"
#include "standin/imaging/icc_transforms.h"

namespace psdfile {

// The model a document's colour channels read in (duotone as its gray), and whether its layers keep their
// pixels at depth: documents of 16 or 32 bits, and CMYK, Lab and multichannel ones of 8. An 8-bit RGB,
// grayscale or duotone document's layers are their 8-bit ARGB pixels exactly; indexed and bitmap layers are
// never edited.
imaging::Model model_of(ColorMode mode);
bool keeps_depth(ColorMode mode, uint16_t depth);
// Whether a layer of a document of the mode and depth keeps its pixels as planes, its ARGB pixels their view:
// every mode that keeps its depth, and 8-bit RGB and gray (whose planes are the view's own samples).
bool keeps_planes(ColorMode mode, uint16_t depth);
// The sample bytes of a depth (8: 1, 16: 2, 32: 4).
inline int sample_bytes(uint16_t depth) { return depth == 16 ? 2 : depth == 32 ? 4 : 1; }

// The layer's pixels over its rectangle at the document's depth: its colour channels and its transparency
// (opaque without one). LoadError for a channel that cannot be read.
imaging::DeepImage deep_pixels(const Document& doc, const Layer& layer);
// The merged image's planes (its colour channels and merged transparency, opaque without one) from the
// decoded `doc.merged`; an empty image when it holds too few samples.
imaging::DeepImage deep_merged(const Document& doc);
// The same a band of rows at a time, from the readers of the merged image's channels: merged_band_layout()
// the planes of a band of `rows` rows (no more than the image's; an empty image when the readers hold too
// few colour channels), merged_band() rows [y0, y0 + band.height) into them (rows past the image's end left
// as they are). LoadError for a row that does not decode.
class MergedPlanes;
imaging::DeepImage merged_band_layout(const Document& doc, const MergedPlanes& source, int32_t rows);
void merged_band(const Document& doc, MergedPlanes& source, uint32_t y0, imaging::DeepImage& band);
// The channels of a layer made anew from planes of its rectangle's size in the document's mode and depth:
// transparency, then the colour channels; its masks stay. ExportError for planes of another layout.
void set_deep_pixels(const Document& doc, Layer& layer, const imaging::DeepImage& planes);

// The merged image of `doc` made from planes of its canvas in its mode and depth (a picture written since it
// was read): the colour channels over the mode's white where alpha is below full (no ink in CMYK, L at full
// and a, b at their centre in Lab), the transparency channel, and the other extra channels kept where they hold
// the canvas's samples (saved selections), else the alpha. ExportError for planes of another layout.
void set_merged_planes(Document& doc, const imaging::DeepImage& planes);

// The white a merged image's colour channel k is stored over: full scale (no ink in CMYK), a and b at their
// centre in Lab.
float merged_white(imaging::Model model, int k);
// The colour of a merged image's partly transparent pixels taken back off the mode's white they are stored
// over (set_merged_planes' white).
void unmatte_merged(imaging::DeepImage& planes);

// The 8-bit ARGB pixels of planes in the document's mode (`out` holds their count): each sample rounded.
void argb_view(const Document& doc, const imaging::DeepImage& planes, uint32_t* out);
// The same view a run of pixels at a time (a drawing's touched pixels), the profile's transform found once:
// pixels [at, at + count) of `planes` (kept alive by the caller) into `out`.
class ArgbRuns {
public:
    ArgbRuns(const Document& doc, const imaging::DeepImage& planes);
    void run(size_t at, size_t count, uint32_t* out) const;
    // Whether the planes are RGB or gray shown as they are (no profile's transform), and the byte each 16-bit
    // sample of such planes is shown as.
    bool plain() const {
        return transform_ == nullptr && (planes_.model == imaging::Model::RGB || planes_.model == imaging::Model::Gray);
    }
    static const uint8_t* bytes_of_16();

private:
    const imaging::DeepImage& planes_;
    imaging::icc::TransformRef transform_;
};
// The same of the area `at` of the planes (inside them) into `out`, its rows `stride` pixels apart.
void argb_view_area(const Document& doc, const imaging::DeepImage& planes, imaging::Rect at, uint32_t* out,
                    size_t stride);
// Planes in the document's mode and depth of 8-bit ARGB pixels (`width` x `height`).
imaging::DeepImage deep_of_argb(const Document& doc, const uint32_t* argb, int32_t width, int32_t height);
// The same into samples [at, at + count) of planes of that layout (deep_of_argb's), every plane written there.
void argb_into(const Document& doc, const uint32_t* argb, size_t count, imaging::DeepImage& planes, size_t at);
// Takes into the planes the ARGB pixels (as many as they have) that differ from their view: pixels a member
// wrote over the view. The others keep their samples, as do those that are their view premultiplied at 8
// bits and made straight again (what a drawing surface gives back of a pixel it did not draw on). Whether any
// pixel differed.
bool fold_argb(const Document& doc, const uint32_t* argb, imaging::DeepImage& planes);

}  // namespace psdfile
