// The layout of a text layer's text: its paragraphs itemised by style run and direction (fribidi), each item
// shaped into glyphs and advances by HarfBuzz in its run's font (text_shape.h; vertical text's CJK items top
// to bottom), broken into lines by those advances (at every forced break: U+0003, line feed, U+2028 and
// U+2029; in a box also where the next word does not fit, at the break opportunities of the Unicode line
// breaking rules less those the document's kinsoku set forbids, text_breaks.h; a line broken at a soft hyphen ends in a
// hyphen, which draws nothing elsewhere), lines placed by their
// paragraph's justification, indents and spacing and by their leading (box text's lines whose baseline falls
// below the box are left undrawn). Control characters draw nothing: a tab moves the pen to the paragraph's next tab
// stop, else to the next default stop (every 36 units). Drawn with cairo (text_render.cpp). Layout never
// draws, and drawing never measures. Coordinates are the text's own (the type tool block's transform maps
// them to the canvas): point text's first baseline at y = 0 from x = 0, box text inside its box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text_breaks.h"
#include "text_fonts.h"
#include "warp.h"

namespace imaging::text {

struct Style {
    std::u16string font;  // its PostScript name
    double size = 12;
    bool auto_leading = true;
    double leading = 0;
    int32_t tracking = 0, kerning = 0;  // thousandths of an em
    bool kern = true;                   // the font's pair kerning
    double baseline_shift = 0;
    double horizontal_scale = 1, vertical_scale = 1;
    double advance_scale = 1;           // the glyphs' advances scaled (a substitute fitted to the writer's widths)
    bool faux_bold = false, faux_italic = false;
    int32_t caps = 0;                   // 0 as typed, 1 small caps, 2 all caps
    int32_t position = 0;               // 0 normal, 1 superscript, 2 subscript
    bool underline = false, strikethrough = false;
    bool ligatures = true, discretionary_ligatures = false;
    bool fill = true, stroke = false;
    uint32_t fill_color = 0xFF000000, stroke_color = 0xFF000000;
    double stroke_width = 1;
};

struct Paragraph {
    int32_t justification = 0;  // 0 left, 1 right, 2 centre, 3..5 justified (last line left, right, centred), 6 all
    double first_line_indent = 0, start_indent = 0, end_indent = 0, space_before = 0, space_after = 0;
    double auto_leading = 1.2;
    std::vector<double> tab_stops;  // from the paragraph's left edge, rising; beyond the last, the default stops
};

struct Block {
    std::u16string text;  // paragraphs end in "\r"
    std::vector<std::pair<size_t, Style>> styles;          // runs: length and style
    std::vector<std::pair<size_t, Paragraph>> paragraphs;  // runs: length and paragraph
    bool box = false;
    double box_bounds[4] = {0, 0, 0, 0};
    double transform[6] = {1, 0, 0, 1, 0, 0};
    int32_t anti_alias = 1;     // 0 none, else smoothed
    // Vertical text: lines read top to bottom and follow each other right to left (point text's first
    // line centred on x = 0 from y = 0 down, box text's at the box's right edge), CJK characters upright and
    // the others turned a quarter clockwise.
    bool vertical = false;
    bool top_anchored = false;  // point text whose first line stands below y = 0 (a layer made here)
    // Box text whose first baseline stands on a whole pixel of the canvas (the nearest to the one its font's
    // "d" height gives), as the writer places it where its drawing is hinted.
    bool whole_pixel_baseline = false;
    Kinsoku kinsoku;            // the characters kept off a line's start and end (none by default)
    // The warp the text is drawn through, in the text's coordinates (before the transform); none by default.
    imaging::WarpSpec warp;
    // The warp spans the bounds `warp` gives (the file's), whatever its style; else a style spans the text's
    // own bounds as it is laid out.
    bool warp_bounds_given = false;
    // Text set on a path: the path's cubic segments (start, control, control, end; x and y each), the range
    // the text runs over (segment index plus parameter, from and to) and the baseline's offset from the
    // curve. The first line's glyphs stand on it from the range's start, each turned to the curve's tangent
    // at its advance's centre; those beyond the range are not drawn.
    std::vector<double> path;
    double path_range[2] = {0, 0};
    double path_offset = 0;
};

struct Glyph {
    uint32_t index;
    double x, y;     // the glyph's origin
    uint32_t style;  // the run's index in Block::styles
    double size;     // the em it is drawn at (superscript and small caps smaller)
    bool turned = false;  // drawn turned a quarter clockwise about its origin (vertical text's non-CJK)
    const Face* face = nullptr;  // the fallback font it is a glyph of (a character the run's font lacks); null: the run's
    double advance = 0;          // how far the pen moved past it
    double angle = 0;            // turned about its origin by this many radians (text on a path)
};
struct Rule {
    double x0, x1, y, thickness;
    uint32_t style;
    bool vertical = false;  // from (y, x0) down to (y, x1), else from (x0, y) to (x1, y)
};
struct Layout {
    std::vector<Glyph> glyphs;
    std::vector<Rule> rules;
    std::vector<const Face*> faces;  // a style's face, by the style's index
    double ink[4] = {0, 0, 0, 0};    // a box holding every glyph's ink, in the text's coordinates
    // The text's own bounds, the box a warp spans: its lines' boxes (from the line's start to the end of its
    // advances, box text's the box's width; an ascent above the first baseline to a descent below the
    // last), in the same coordinates; empty (all zero) with no line.
    double bounds[4] = {0, 0, 0, 0};
    bool empty = true;               // no glyph drawn
    // The lines drawn, in order: the text's UTF-16 units [from, to) each holds (its closing spaces and
    // forced break included) and its baseline (vertical text's before the layout is turned).
    struct Line {
        size_t from, to;
        double baseline;
    };
    std::vector<Line> lines;
};

Layout lay_out(const Block& block);

// The rectangle of a drawn layout: cropped to the ink, at (left, top) of the canvas.
struct Drawn {
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool beyond = false;  // not drawn: the ink lies beyond the coordinates a layer can have (32-bit integers)
};
// Where a drawing's pixels go, a row at a time: `begin` once with the rectangle its rows cover (never for a
// drawing of no pixels), then, unless it returned false, `row` for each of its rows from the top: `width`
// pixels, ARGB with straight alpha, valid during the call alone. A large drawing, drawn a band of rows at a
// time, gives the rows of the whole surface it was drawn on, then `crop` the ink's rectangle within them
// (x, y, width, height; a width of 0 where it drew none); a smaller one gives its ink's rows alone.
// Rows that hold their samples at depth (`deep_bytes` 2 or 4) take a warped drawing's coverage at that depth
// as well: after each `row`, `coverage` with its pixels' alpha (0..1) as the warp samples it in floats, of
// which the row's pixels are the rounded view; the ink is the pixels whose alpha that depth holds above 0.
class Rows {
public:
    virtual bool begin(const Drawn& drawn) = 0;
    virtual void row(int32_t y, const uint32_t* px) = 0;
    virtual void crop(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual int deep_bytes() const { return 1; }
    virtual void coverage(int32_t, const float*) {}

protected:
    ~Rows() = default;
};
// The canvas rectangle the layout's ink may reach (left, top, right, bottom), before it is drawn.
void reach(const Block& block, const Layout& layout, double out[4]);
// Draws the layout (through the block's warp, if any, then its transform) into `rows` (the rectangle alone in
// `out` where it is null); false, with the pixels it needs in `needed`, where they are more than
// `most_pixels`, or with `beyond` set in `out` where the ink lies beyond a layer's coordinates.
bool draw(const Block& block, const Layout& layout, uint64_t most_pixels, Drawn& out, uint64_t& needed, Rows* rows);

}  // namespace imaging::text
