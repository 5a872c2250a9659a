// The layout of drawn text: the string format's settings, the glyphs of a font measured once each, and the
// lines a text makes (hotkey prefixes, digits, tab stops, wrapping, trimming and direction applied).
#pragma once

#include <cairo.h>

#include "standin/imaging/text_fonts.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <unordered_map>
#include <utility>
#include <vector>

namespace standin::drawing::text {

// The settings of a string format that change what is laid out (none: a format of every default).
struct Format {
    int64_t flags = 0;
    int64_t align = 0, line_align = 0;  // StringAlignment: near, centre, far
    int64_t hotkey = 0;                 // HotkeyPrefix: none, show, hide
    int64_t trimming = 0;               // StringTrimming
    int64_t digits = 1;                 // StringDigitSubstitute (none by default)
    int64_t language = 0;               // the language whose digits substitute
    double first_tab = 0;
    std::vector<double> tabs;

    static constexpr int64_t kRightToLeft = 1, kVertical = 2, kFitBlackBox = 4, kDisplayFormatControl = 32,
                             kNoFontFallback = 1024, kMeasureTrailingSpaces = 2048, kNoWrap = 4096,
                             kLineLimit = 8192, kNoClip = 16384;
    bool rtl() const { return (flags & kRightToLeft) != 0; }
};

// The first native digit (its zero) of the language a LANGID names for national or traditional
// substitution, or 0 for a language the table does not hold (its digits stay the ASCII ones).
char32_t native_zero(int64_t language);

// The face a text is drawn in: the family asked for and its style.
struct Face {
    std::string family;
    bool bold = false, italic = false;
};

// A font's glyphs as the scaled font maps characters to them, measured once each. A character the font has
// no glyph for is taken from the first installed font fontconfig ranks for the face that has one, unless
// fallback is off; format control characters have no glyph and no width unless they are to be shown, then
// each shows the font's glyph for it when that has ink, else the font's missing glyph. The font is the file
// fontconfig matches for the face as cairo's own fonts resolve it, so that the text engine's shaping
// (standin/imaging/text_shape.h) shapes with the font that draws.
class Glyphs {
public:
    // `font` (the face selected at the em `em`) gives the matrices and options; drawing takes font(0).
    Glyphs(cairo_scaled_font_t* font, Face face, double em, bool fallback, bool show_controls);
    Glyphs(const Glyphs&) = delete;
    Glyphs& operator=(const Glyphs&) = delete;
    ~Glyphs();
    struct Glyph {
        unsigned long index = 0;
        double advance = 0;
        double ink_left = 0, ink_right = 0;  // the ink's extent from the glyph's origin (none: both 0)
        uint8_t font = 0;                    // 0: the font's own; k: the k-th fallback font's
        bool known = false;                  // a font has a glyph of its own for the character
        bool drawn = false;                  // something is drawn for the character
    };
    const Glyph& of(char32_t c);
    // The scaled font a glyph's `font` names.
    cairo_scaled_font_t* font(uint8_t k) const { return k == 0 ? font_ : fallbacks_[k - 1u].font; }
    // The text engine's face of the same font file, which shapes its runs; null where it has none.
    const imaging::text::Face* shaping_face(uint8_t k) const { return k == 0 ? shaping_ : fallbacks_[k - 1u].shaping; }
    double em() const { return em_; }
    // The font face of font `k` where it lasts for the process (the face matched for font 0, kept), which
    // names its glyphs' masks in the cache of masks; null for a font made for this drawing alone.
    const void* lasting_face(uint8_t k) const { return k == 0 && lasting_ ? cairo_scaled_font_get_font_face(font_) : nullptr; }
    // The ink's extent of glyph `index` of font `k` from its origin (none: both 0), measured once.
    std::pair<double, double> ink(uint8_t k, unsigned long index);
    // Characters laid out with no glyph and no width whatever the format: controls (C0 and C1).
    static bool invisible(char32_t c);
    // Format control characters: zero-width spaces and joiners, direction marks and embeddings, word joiner
    // and invisible operators, the byte order mark and the soft hyphen.
    static bool format_control(char32_t c);
    // Characters the layout gives no glyph and no width with this format.
    bool hidden(char32_t c) const { return invisible(c) || (!show_controls_ && format_control(c)); }

private:
    void look_up(cairo_scaled_font_t* font, char32_t c, Glyph& g) const;
    bool fall_back(char32_t c, Glyph& g);

    void* prepared();  // FcPattern*: the face as fontconfig resolves it (made at the first call)

    cairo_scaled_font_t* font_;
    Face face_;
    double em_;
    bool fallback_, show_controls_;
    const imaging::text::Face* shaping_ = nullptr;
    bool lasting_ = false;
    std::unordered_map<uint64_t, std::pair<double, double>> inks_;
    Glyph ascii_[128];
    bool ascii_done_[128] = {};
    std::unordered_map<char32_t, Glyph> others_;
    // The fonts fontconfig ranks for the face, found at the first character the font lacks, and those of
    // them a glyph was taken from, by their rank.
    struct Fallback {
        int rank;
        cairo_scaled_font_t* font;
        const imaging::text::Face* shaping;
    };
    std::shared_ptr<FcFontSet> ranked_;  // the text engine's ranking (imaging::text::ranked_for)
    void* pattern_ = nullptr;  // FcPattern*: the face as fontconfig resolves it
    bool ranked_done_ = false, pattern_done_ = false;
    std::vector<Fallback> fallbacks_;
};

// Where tabs stop: the format's stops (the first one after the first tab offset, each next one an interval
// further, the last interval repeating), or with none every `every` from the line's start.
class Stops {
public:
    Stops(const Format& f, double every);
    // The position the tab at `d` from the line's start advances to (never back).
    double next(double d) const;

private:
    std::vector<double> stops_;
    double last_ = 0, every_;
};

// A glyph as a line draws it: its index in font `font` (Glyphs::font), its origin from the line's start as
// drawn (its left end, the spaces that lead it included) and from its baseline, down.
struct Placed {
    unsigned long index;
    uint8_t font;
    double x, y;
};

// One line laid out: its characters in reading order with their advances (a cluster's on its first
// character, tabs to their stops) and whether the hotkey prefix underlines them, its glyphs as shaped and
// ordered left to right, the hotkey marks (from, width), its width and where its reading starts.
struct Line {
    std::u32string chars;
    std::vector<double> advances;
    std::vector<uint8_t> hot;
    std::vector<Placed> glyphs;
    std::vector<std::pair<double, double>> marks;
    double width = 0;  // without the spaces that end it, unless the format measures trailing spaces
    double lead = 0;   // how far before its start it is drawn: the trailing spaces left of its start
};

// Shapes `chars` (one line or paragraph, in reading order; right to left where `rtl`): runs of one font and
// one direction shaped by the text engine's shaper (HarfBuzz), tabs advanced to their stops from the start,
// controls hidden or shown as `g` says. Gives each character's advance, and with `line` the glyphs in the
// order they are drawn and the hotkey marks of `line->hot`.
void shape(const std::u32string& chars, bool rtl, Glyphs& g, const Stops& stops, std::vector<double>& advances,
           Line* line);

// The text's lines as they are drawn: `box_w` and `box_h` the layout rectangle's size (0: laid out from a
// point, no wrapping or trimming), `line_height` a line's and `em` the font's size (tabs with no stops set
// stop every four of it).
std::vector<Line> lay_out(const std::u16string& text, const Format& f, Glyphs& glyphs, double box_w, double box_h,
                          double line_height, double em);

// The coverage of glyphs placed in the context's coordinates (`m`: a scale alike on both axes with no turn,
// then a move) as a mask of the surface's pixels (`width` x `height`), each glyph's from the cache of glyph
// masks (drawing_glyph_masks.cpp), filled as a path fill of its outline fills it with `antialias` at its origin's
// phase to 1/16 of a pixel; the glyphs' overlaps add up. The mask covers surface rectangle `box` ({x0, y0,
// x1, y1}; its device offset places it there); null for no glyph with ink on the surface. The extras' rules
// (a path in the context's coordinates, its extent in the surface's pixels) add their coverage as the glyphs
// do, and the clip (a rectangle in the context's coordinates) takes away everything outside it.
struct Extras {
    const cairo_path_t* rules = nullptr;
    double rules_extent[4] = {0, 0, 0, 0};
    bool clipped = false;
    double clip[4] = {0, 0, 0, 0};  // x, y, width, height
};
cairo_surface_t* glyph_coverage(const std::vector<std::pair<uint8_t, cairo_glyph_t>>& placed, Glyphs& glyphs,
                                const cairo_matrix_t& m, cairo_antialias_t antialias, int32_t width, int32_t height,
                                const Extras& extras, int32_t box[4]);

}  // namespace standin::drawing::text
