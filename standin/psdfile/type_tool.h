// The text of a type tool block ("TySh"): the text value of its text descriptor ("Txt ") and the text of
// its engine data (the "/Text" string of the "EngineData" raw data), with the engine data's fonts and
// style runs; the block written again with a new text in both places; and a new block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace psdfile {

class Reader;

// Skips the descriptor at the reader's position (its class name, class id and items); LoadError for one the
// format does not allow (cut short, nested beyond 64 levels, an item of no known type).
void skip_descriptor(Reader& r);
// Reads the descriptor at the reader's position, giving the text of its top-level TEXT item `key` (its
// terminating zero left out); false when it has none. LoadError as skip_descriptor() gives it.
bool descriptor_text(Reader& r, const char* key, std::u16string& out);

struct TextRun {
    std::u16string text;
    std::u16string font;  // empty where the engine data names none
    double size = 0;      // 0 where it gives none
};

// A font of the engine data's font set: its PostScript name and the numbers it gives with it.
struct FontFacts {
    std::u16string name;
    int32_t script = 0, font_type = 0;
    bool synthetic = false;
};

struct TypeToolText {
    std::u16string text;          // the descriptor's text value (its terminating zero left out)
    // Where the values lie in the block: the descriptor's text value (its character count first) and the
    // engine data (its length first); engine_at is 0 without engine data.
    size_t text_at = 0, text_length = 0, engine_at = 0, engine_length = 0;
    bool text_has_zero = false;   // the text value ends in a zero character
    std::u16string engine_text;   // the engine data's text ("\r" ends it), empty without one
    std::vector<std::u16string> fonts;
    std::vector<FontFacts> font_facts;  // the same fonts, with their facts
    std::vector<TextRun> runs;    // the engine data's style runs over its text, with their fonts and sizes
};

// The text of a type tool block; false when the block is not one the format allows (cut short, lengths
// beyond its bytes, a descriptor item of no known type) or holds no text value.
bool read_type_tool(const std::vector<uint8_t>& block, TypeToolText& out);

// The block with `text` in place of its text, in the descriptor and the engine data (whose paragraph and
// style runs are fitted to it: the last run takes what the text gained or lost); false, with the reason in
// `why`, when the runs cannot be fitted (the text lost more than the last run holds).
bool write_type_tool(const std::vector<uint8_t>& block, const TypeToolText& read, const std::u16string& text,
                     std::vector<uint8_t>& out, std::string& why);

// A new type tool block: the text with its style runs (their texts joined are the text; none gives one run
// of 12 points), the transform (xx, xy, yx, yy, tx, ty) and the text's bounds (left, top, right, bottom), no
// warp. read_type_tool() reads its text, fonts and runs back.
struct NewTypeTool {
    std::u16string text;
    std::vector<TextRun> runs;
    double transform[6] = {1, 0, 0, 1, 0, 0};
    double bounds[4] = {0, 0, 0, 0};
};
std::vector<uint8_t> new_type_tool(const NewTypeTool& block);

}  // namespace psdfile
