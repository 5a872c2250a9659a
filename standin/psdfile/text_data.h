// A type tool block's type data read whole: the text, its style runs and paragraph runs with every value
// resolved (the run's own, else its style or paragraph sheet's, else the document's normal sheet's, else the
// writing program's default), the font set, the transform, point or box text, anti-aliasing, orientation
// and warp; and the block written again with type data a user changed, each change in every place the
// block keeps it (the text descriptor's text, the engine data's text, runs and font set, the transform).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine_data.h"
#include "type_tool.h"

namespace psdfile {

struct StyleValues {
    int32_t font = 0;              // its index in the font set
    double size = 12;
    bool auto_leading = true;
    double leading = 0;
    int32_t tracking = 0, kerning = 0;
    bool auto_kerning = true;      // metrics kerning; manual where false
    // Optical kerning asked for (AutoKerning.OPTICAL): the engine data's AutoKerning flag holds metrics or
    // manual alone, and no document here shows optical kerning kept anywhere else, so it is written as metrics
    // kerning (AutoKerning true) and drawn with the font's pair kerning; kept as asked while the layer lives.
    bool optical_kerning = false;
    double baseline_shift = 0;
    double horizontal_scale = 1, vertical_scale = 1;
    bool faux_bold = false, faux_italic = false;
    int32_t font_caps = 0;         // 0 none, 1 small caps, 2 all caps
    int32_t font_baseline = 0;     // 0 normal, 1 superscript, 2 subscript
    bool underline = false, strikethrough = false;
    bool fill = true, stroke = false;
    uint32_t fill_color = 0xFF000000, stroke_color = 0xFF000000;  // ARGB
    double stroke_width = 1;
    bool ligatures = true, discretionary_ligatures = false;
    bool no_break = false, hindi_numbers = false;
    int32_t language = 0;
    bool operator==(const StyleValues&) const = default;
};

struct ParagraphValues {
    int32_t justification = 0;     // 0 left, 1 right, 2 centre, 3..5 justified with the last line left,
                                   // right or centred, 6 justified all
    double first_line_indent = 0, start_indent = 0, end_indent = 0, space_before = 0, space_after = 0;
    bool auto_hyphenate = true;
    int32_t hyphenated_word_size = 6, pre_hyphen = 2, post_hyphen = 2, consecutive_hyphens = 8;
    double zone = 36;
    double word_spacing[3] = {0.8, 1, 1.33}, letter_spacing[3] = {0, 0, 0}, glyph_spacing[3] = {1, 1, 1};
    double auto_leading = 1.2;
    int32_t leading_type = 0;
    bool hanging = false, burasagari = false;
    int32_t kinsoku_order = 0;
    bool every_line_composer = false;
    bool operator==(const ParagraphValues&) const = default;
};

// A run over the text: its length in characters, its values, and the run of the block it was read from
// (or is written from: its entry is copied and the values that differ from that run's are set; -1 copies
// the first run's entry).
struct StyleSpan {
    size_t length = 0;
    StyleValues style;
    int32_t source = -1;
};
struct ParagraphSpan {
    size_t length = 0;
    ParagraphValues paragraph;
    int32_t source = -1;
};

struct TypeData {
    std::u16string text;                   // the engine data's text, its closing return included
    std::vector<StyleSpan> styles;         // lengths sum to the text's
    std::vector<ParagraphSpan> paragraphs;
    std::vector<FontFacts> fonts;          // the font set
    // The characters the engine data's first kinsoku set keeps off a line's start and off its end (empty
    // where it names none).
    std::u16string kinsoku_no_start, kinsoku_no_end;
    double transform[6] = {1, 0, 0, 1, 0, 0};
    bool box = false;                      // paragraph text in a box, else point text
    bool on_path = false;                  // set on a path (a shape neither point nor box text)
    double box_bounds[4] = {0, 0, 0, 0};   // left, top, right, bottom, in the text's own coordinates
    double text_bounds[4] = {0, 0, 0, 0};  // the text descriptor's bounds of the text, the same way
    // The bounds the block closes with, which a warp spans (left, top, right, bottom, in the same
    // coordinates); all zero where it gives none (zero or no area).
    double warp_bounds[4] = {0, 0, 0, 0};
    int32_t text_index = -1;               // the text descriptor's TextIndex: its story in the document's Txt2
    // Text set on a path (the document's Txt2 frame of its story is a path): the path's cubic segments
    // (start, control, control, end, each a point of x and y), in the text's coordinates; the range the text
    // runs over as segment index plus parameter, from and to; the baseline's offset from the curve.
    std::vector<double> path;
    double path_range[2] = {0, 0};
    double path_offset = 0;
    int32_t anti_alias = 1;                // 0 none, 1 sharp, 2 crisp, 3 strong, 4 smooth
    bool vertical = false;
    bool warped = false;
    // The warp (its descriptor's values) and the text's bounds it spans, in the text's coordinates.
    struct Warp {
        std::string style = "warpNone";
        double bend = 0, horizontal = 0, vertical = 0;  // percent
        bool rotated = false;                           // its orientation vertical
        double bounds[4] = {0, 0, 0, 0};
        bool custom = false;    // a custom warp's mesh read: its 16 x then its 16 y coordinates, row by row
        double mesh[32] = {};
    } warp;
};

// The type data of a type tool block; false with the reason in `why` for a block the stand-in cannot read
// whole (cut short, a descriptor it cannot read, engine data that does not parse or holds no text).
bool read_type_data(const std::vector<uint8_t>& block, TypeData& out, std::string& why);

// A document's text engine data ('Txt2'), its bytes lent (they outlive it), read into their index at the
// first question and kept: a document opens and lists its layers without reading them.
class DocumentText {
public:
    explicit DocumentText(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    // The index of the bytes; null where they do not parse.
    const engine::Index* index() const;

private:
    const std::vector<uint8_t>& bytes_;
    mutable engine::Index index_;
    mutable bool parsed_ = false;
    mutable std::once_flag once_;
};

// The keys of the document-level engine data that the stories are read through, in both spellings.
namespace story_keys {
constexpr engine::Key kResources{"0", "DocumentResources"}, kObjects{"1", "DocumentObjects"},
    kTextObjects{"1", "TextObjects"}, kModel{"0", "Model"}, kView{"1", "View"}, kText{"0", "Text"},
    kParagraphRun{"5", "ParagraphRun"}, kStyleRun{"6", "StyleRun"}, kRunArray{"0", "RunArray"},
    kLength{"1", "Length"}, kFrames{"0", "Frames"}, kResource{"0", "Resource"}, kTextFrameSet{"8", "TextFrameSet"},
    kSetResources{"0", "Resources"}, kBezier{"1", "Bezier"}, kPoints{"0", "Points"}, kData{"2", "Data"},
    kType{"0", "Type"}, kPathRange{"6", "TextOnPathTRange"}, kPathData{"11", "PathData"},
    kBaselineOffset{"5", nullptr};  // no named document here holds it
}  // namespace story_keys

// The frame of the text of `data.text_index` in a document's text engine data: where it is a path,
// data.on_path is made true and data.box false, and where that path reads whole (its segments, range and
// offset) data.path and its range are set; true then.
bool read_text_path(const DocumentText& txt2, TypeData& data);

// The texts of the stories of document-level engine data, in their order (a story without a text an empty
// one); false with the reason in `why` where the bytes do not parse.
bool story_texts(const std::vector<uint8_t>& txt2, std::vector<std::u16string>& out, std::string& why);

// The document's text engine data `txt2` with the story of `now.text_index` given `now`'s text (its
// closing return kept) and runs: each run of the story the entry of the run the span came from, its length
// the span's; the story's other run lists one run over the text; its other keys and its frame as they are.
// Changed by splices of the bytes: what the change does not touch and the block's form (brackets of its top
// dictionary or none, numbered or named keys) stay as read. False (`out` untouched) where the data do not
// parse, hold no such story, or hold that text and those runs already.
bool write_text_story(const std::vector<uint8_t>& txt2, const TypeData& now, std::vector<uint8_t>& out);

// The engine data `txt2` with a story of `text` (its closing return kept) added after its last: a copy of
// the last one with its text replaced and each run list one run over the text, or a story of the text alone
// where there is none; in the form the bytes were read in. Its index in `added`; false with the reason in
// `why` where the bytes do not parse.
bool add_story(const std::vector<uint8_t>& txt2, const std::u16string& text, std::vector<uint8_t>& out, int32_t& added,
               std::string& why);

// The block with `now` in place of `was` (what read_type_data() read from it): the texts, the runs, the
// fonts the runs name that the font set lacks, and the transform. False with the reason in `why`.
bool write_type_data(const std::vector<uint8_t>& block, const TypeData& was, const TypeData& now,
                     std::vector<uint8_t>& out, std::string& why);

// Whether two type data hold the same text, runs, values, fonts and transform.
bool same_type_data(const TypeData& a, const TypeData& b);

// The font set index of a PostScript name in `data`, added to its font set when it has none.
int32_t font_index(TypeData& data, const std::u16string& name);

}  // namespace psdfile
