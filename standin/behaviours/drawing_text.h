// The layout of drawn text: the string format's settings, the glyphs of a font measured once each, and the
// lines a text makes (hotkey prefixes, digits, tab stops, wrapping, trimming and direction applied).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <unordered_map>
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

    static constexpr int64_t kRightToLeft = 1, kVertical = 2, kNoWrap = 4096, kLineLimit = 8192, kNoClip = 16384;
    bool rtl() const { return (flags & kRightToLeft) != 0; }
};

// The first native digit (its zero) of the language a LANGID names for national or traditional
// substitution, or 0 for a language the table does not hold (its digits stay the ASCII ones).
char32_t native_zero(int64_t language);

// A font's glyphs as the scaled font maps characters to them, measured once each.
class Glyphs {
public:
    explicit Glyphs(cairo_scaled_font_t* font) : font_(font) {}
    struct Glyph {
        unsigned long index = 0;
        double advance = 0;
        bool known = false;  // the font has a glyph of its own for the character
    };
    const Glyph& of(char32_t c);
    // Characters laid out with no glyph and no width: controls and the invisible formatting marks.
    static bool invisible(char32_t c);

private:
    cairo_scaled_font_t* font_;
    Glyph ascii_[128];
    bool ascii_done_[128] = {};
    std::unordered_map<char32_t, Glyph> others_;
};

// One line laid out: its characters in the order they are drawn, left to right, each with its advance and
// whether the hotkey prefix underlines it; its width and where its reading starts.
struct Line {
    std::u32string chars;
    std::vector<double> advances;
    std::vector<uint8_t> hot;
    double width = 0;
};

// The text's lines as they are drawn: `box_w` and `box_h` the layout rectangle's size (0: laid out from a
// point, no wrapping or trimming), `line_height` a line's and `em` the font's size (tabs with no stops set
// stop every four of it).
std::vector<Line> lay_out(const std::u16string& text, const Format& f, Glyphs& glyphs, double box_w, double box_h,
                          double line_height, double em);

}  // namespace standin::drawing::text
