// Fills of fill layers, shapes and effects (a solid colour, a gradient or a pattern), read from their
// descriptors once and drawn row by row over the canvas.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "descriptor.h"
#include "document.h"
#include "gradients.h"
#include "patterns.h"

namespace psdfile {

// The patterns a composite has decoded, by identifier, so that layers sharing one decode it once.
struct PatternCache {
    std::vector<std::pair<std::string, std::shared_ptr<const PatternTile>>> tiles;  // null: none of that id
    std::shared_ptr<const PatternTile> get(const Document& doc, const std::string& id);
};

enum class FillKind : uint8_t { None, Solid, Gradient, Pattern };

struct Fill {
    FillKind kind = FillKind::None;
    uint8_t colour[4] = {0, 0, 0, 255};
    float gray = -1;  // a solid colour's level in a gray document at depth, unrounded (below 0: none)
    Gradient gradient;
    GradientPlace gradient_at;
    std::shared_ptr<const PatternTile> pattern;
    PatternPlace pattern_at;
};

// The fill a descriptor holds: a gradient ('Grad'), a pattern ('Ptrn') or a colour ('Clr '), the first of
// them present unless `kind` names the one to take. A gradient lies over `box` when it is aligned with the
// layer, else over the canvas; a pattern repeats from the box's corner, moved by its phase. Kind None for a
// descriptor with none of them (or a pattern the document lacks).
Fill read_fill(const Document& doc, const DValue& d, const FillBox& box, PatternCache& patterns,
               FillKind kind = FillKind::None);
// The colours of a fill for a grayscale document (nothing for other documents) as the grays its profile
// gives those sRGB colours (LittleCMS; at 8 bits as ARGB words written into its layers take them, at depth in
// floats; a neutral colour keeps its level in the default profile of 8 and 16 bits): a solid colour, or each
// entry of a gradient's ramp, once. read_fill() gives them so, but where the descriptor's colours are the
// document's own grays.
void fill_in_document_gray(const Document& doc, Fill& f);
// A pattern's tile for a grayscale document whose tile is not a gray record's (RGB, indexed, CMYK): each pixel
// the sample its profile gives its colour, as fill_in_document_gray() gives a solid colour's, at 16 and 32 bits
// unrounded in `fine` too. PatternCache::get() gives a grayscale document's tiles so.
void tile_in_document_gray(const Document& doc, PatternTile& tile);
// `count` RGBA pixels of canvas row `y` from column `x` into `out` (nothing for kind None): 8-bit, or
// floats from 0 to 1 (a gradient's unrounded, mixed between its ramp's entries).
void fill_rows(const Fill& f, int32_t y, int32_t x, int32_t count, uint8_t* out);
void fill_rows(const Fill& f, int32_t y, int32_t x, int32_t count, float* out);

// The box a layer's fill lies over: its vector path's bounds where it has one, else its rectangle, or
// the canvas for a layer whose rectangle is empty.
FillBox fill_box(const Document& doc, const Layer& layer);
// The fill of a layer's own settings ('SoCo', 'GdFl', 'PtFl', or the vector stroke content 'vscg' where
// its stroke settings leave the fill on); kind None for a layer without one.
Fill layer_fill(const Document& doc, const Layer& layer, PatternCache& patterns);

// The background of an artboard over its rectangle (`rect`, {left, top, right, bottom}): white, black or its
// colour ('artboardBackgroundType' 1, 2, 4); false for a transparent one, or one whose rectangle is empty or
// inverted.
bool artboard_fill(const Document& doc, const Layer& layer, int32_t rect[4], Fill& out);

}  // namespace psdfile
