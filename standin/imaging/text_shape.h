// Shaping a run of text with HarfBuzz, for text layers and drawn strings alike: the run cut where its script
// changes (characters common to scripts go with the run around them), each piece shaped in its font at an
// em, in one direction (left to right, right to left, or top to bottom for upright vertical text), and the
// glyphs given in the order they are drawn, their advances and offsets in the em's units (y down).
#pragma once

#include <hb.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text_fonts.h"

namespace imaging::text {

struct ShapedGlyph {
    uint32_t glyph, cluster;       // the glyph's index in its font, and the text's index of its cluster
    double x_advance, y_advance;   // how far the pen moves after it (y_advance down, vertical text only)
    double x_offset, y_offset;     // where the glyph is drawn from the pen (y_offset down)
    const Face* face = nullptr;    // the fallback face it is a glyph of; null: the face shaped in
};

enum class Direction { LeftToRight, RightToLeft, TopToBottom };

struct ShapeFeatures {
    bool kern = true, ligatures = true, discretionary_ligatures = false;
    // Characters the face has no glyph for taken from the fallback font of their script (text_fonts.h's
    // fallback), shaped in it at the same em on the same baseline; Han characters in the language of
    // `han_region` ("ja", "ko", "zh-cn", "zh-tw"), else of the text (kana Japanese, Hangul Korean).
    bool fallback = false;
    std::string han_region;
};

// Appends the glyphs of text[from, to) (the text around it the context) shaped in `face` at `em`: left to
// right across the pieces, whatever their direction (top to bottom for TopToBottom). With fallback, a
// piece is cut where the font that has its characters changes (marks and characters common to scripts stay
// with the character before them where that font has them).
void shape(const Face& face, const std::u32string& text, size_t from, size_t to, Direction direction, double em,
           const ShapeFeatures& features, std::vector<ShapedGlyph>& out);

// The horizontal advance of glyph `glyph` of `face` at `em`.
double glyph_advance(const Face& face, uint32_t glyph, double em);

// The index of the first surrogate of `text` that is not one of a pair (text no font can draw and no
// document can hold), npos where every one is paired.
inline size_t lone_surrogate(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) ++i;
        else if (c >= 0xD800 && c < 0xE000) return i;
    }
    return std::u16string::npos;
}

// Whether a character stands upright in vertical text (CJK ideographs, kana, Hangul, the CJK symbols and
// full-width forms); the others are turned a quarter clockwise.
bool upright_in_vertical(char32_t c);

}  // namespace imaging::text
