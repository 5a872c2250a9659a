// Type data read from a type tool block and written back into it. The block: version (2 bytes), transform
// (six doubles), text version (2), descriptor version (4), the text descriptor ("Txt ", "AntA", "Ornt",
// "EngineData" among its items), then the warp descriptor and the bounds, kept as they are.
#include "text_data.h"
#include "standin/psdfile/bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "descriptor_tree.h"
#include "engine_data.h"

namespace psdfile {

namespace {

using engine::Value;
// 56 bytes: the head of fixed length. read_parts starts the text descriptor here, and
// write_type_data copies the block up to here before it writes the new descriptor.
constexpr size_t kDescriptorAt = 2 + 48 + 2 + 4;

// ---- the values of a run and where the engine data keeps them ----

enum class Kind : uint8_t { Real, Integer, Flag, Colour };
// Ties an engine data key to a member of T, so that one loop reads or writes a whole struct of
// values. The kind must agree with the member's type: read_fields and write_fields cast the
// address by kind alone (Real double, Integer int32_t, Flag bool, Colour uint32_t), and the
// compiler cannot catch a mismatch.
template <class T>
struct Field {
    const char* key;
    Kind kind;
    size_t offset;  // of the member in T
};

#define STYLE(key, kind, member) Field<StyleValues>{key, Kind::kind, offsetof(StyleValues, member)}
// A value left out of this table is neither read nor written back by the loops over it; a new one
// needs its member in StyleValues and a line here with the matching kind.
const Field<StyleValues> kStyleFields[] = {
    STYLE("Font", Integer, font), STYLE("FontSize", Real, size), STYLE("AutoLeading", Flag, auto_leading),
    STYLE("Leading", Real, leading), STYLE("Tracking", Integer, tracking), STYLE("Kerning", Integer, kerning),
    STYLE("AutoKerning", Flag, auto_kerning), STYLE("BaselineShift", Real, baseline_shift),
    STYLE("HorizontalScale", Real, horizontal_scale), STYLE("VerticalScale", Real, vertical_scale),
    STYLE("FauxBold", Flag, faux_bold), STYLE("FauxItalic", Flag, faux_italic), STYLE("FontCaps", Integer, font_caps),
    STYLE("FontBaseline", Integer, font_baseline), STYLE("Underline", Flag, underline),
    STYLE("Strikethrough", Flag, strikethrough), STYLE("FillFlag", Flag, fill), STYLE("StrokeFlag", Flag, stroke),
    STYLE("FillColor", Colour, fill_color), STYLE("StrokeColor", Colour, stroke_color),
    STYLE("OutlineWidth", Real, stroke_width), STYLE("Ligatures", Flag, ligatures),
    STYLE("DLigatures", Flag, discretionary_ligatures), STYLE("NoBreak", Flag, no_break),
    STYLE("HindiNumbers", Flag, hindi_numbers), STYLE("Language", Integer, language),
};
#undef STYLE
#define PARAGRAPH(key, kind, member) Field<ParagraphValues>{key, Kind::kind, offsetof(ParagraphValues, member)}
// AutoLeading is a Real here but a Flag among the style fields: the same key holds different
// things in the two dictionaries, so the tables cannot share entries.
const Field<ParagraphValues> kParagraphFields[] = {
    PARAGRAPH("Justification", Integer, justification), PARAGRAPH("FirstLineIndent", Real, first_line_indent),
    PARAGRAPH("StartIndent", Real, start_indent), PARAGRAPH("EndIndent", Real, end_indent),
    PARAGRAPH("SpaceBefore", Real, space_before), PARAGRAPH("SpaceAfter", Real, space_after),
    PARAGRAPH("AutoHyphenate", Flag, auto_hyphenate), PARAGRAPH("HyphenatedWordSize", Integer, hyphenated_word_size),
    PARAGRAPH("PreHyphen", Integer, pre_hyphen), PARAGRAPH("PostHyphen", Integer, post_hyphen),
    PARAGRAPH("ConsecutiveHyphens", Integer, consecutive_hyphens), PARAGRAPH("Zone", Real, zone),
    PARAGRAPH("AutoLeading", Real, auto_leading), PARAGRAPH("LeadingType", Integer, leading_type),
    PARAGRAPH("Hanging", Flag, hanging), PARAGRAPH("Burasagari", Flag, burasagari),
    PARAGRAPH("KinsokuOrder", Integer, kinsoku_order), PARAGRAPH("EveryLineComposer", Flag, every_line_composer),
};
#undef PARAGRAPH
// The three-number spacings of a paragraph (minimum, desired, maximum).
struct Spacing {
    // The offset is that of the first of three doubles in a row; read_spacings and write_spacings
    // step through them as an array.
    const char* key;
    size_t offset;
};
const Spacing kSpacings[] = {{"WordSpacing", offsetof(ParagraphValues, word_spacing)},
                             {"LetterSpacing", offsetof(ParagraphValues, letter_spacing)},
                             {"GlyphSpacing", offsetof(ParagraphValues, glyph_spacing)}};

// Rounds to the nearest byte: 0.5 gives 128 (127.5 + 0.5), 1 gives 255 (255.5 cut down), and
// values outside 0..1 are held to the ends.
uint8_t channel(double v) { return uint8_t(std::clamp(v, 0.0, 1.0) * 255 + 0.5); }

// A colour dictionary (<< /Type 1 /Values [ a r g b ] >>) as ARGB; false for another.
bool colour_of(const Value& v, uint32_t& out) {
    // `out` is touched only once the array is known to have four items, so a caller that ignores a
    // false result keeps the colour it had. The first value ends in the top byte: [ 1 1 0.5 0 ]
    // becomes 0xFFFF8000.
    const Value* values = v.get("Values");
    if (values == nullptr || values->kind != Value::Kind::Array || values->array.size() != 4) return false;
    out = 0;
    for (const Value& c : values->array) out = out << 8 | channel(c.number_or(0));
    return true;
}

// The inverse of colour_of: a byte divided by 255 comes back as the same byte through the rounding
// in channel().
Value colour_value(uint32_t argb) {
    Value v;
    v.put("Type") = Value::of_integer(1);
    std::vector<Value> values;
    for (int shift : {24, 16, 8, 0}) values.push_back(Value::of_real(double(argb >> shift & 0xFF) / 255.0));
    v.put("Values") = Value::of_array(std::move(values));
    return v;
}

// Lays the values found in `from` over those already in `into`; a key that is absent leaves its
// member alone. Inheritance rests on this: read_engine calls it first with the sheet's dictionary
// and then with the run's own, so the later call wins. A null or non-dictionary `from` changes
// nothing.
template <class T>
void read_fields(const Value* from, T& into, const Field<T>* fields, size_t n) {
    if (from == nullptr || from->kind != Value::Kind::Dict) return;
    auto* base = reinterpret_cast<unsigned char*>(&into);
    for (size_t k = 0; k < n; ++k) {
        const Value* v = from->get(fields[k].key);
        if (v == nullptr) continue;
        void* at = base + fields[k].offset;
        switch (fields[k].kind) {
            // A real that is no number keeps the inherited value, whereas an integer or a flag
            // that is no number becomes 0 or false.
            case Kind::Real: *static_cast<double*>(at) = v->number_or(*static_cast<double*>(at)); break;
            // Clamped while still a double, because converting a double outside the range of
            // int32_t is undefined.
            case Kind::Integer: *static_cast<int32_t*>(at) = int32_t(std::clamp(v->number_or(0), -2147483648.0, 2147483647.0)); break;
            case Kind::Flag: *static_cast<bool*>(at) = v->number_or(0) != 0; break;
            // The result is ignored on purpose of inheritance: a colour in another form leaves the
            // member as it was.
            case Kind::Colour: colour_of(*v, *static_cast<uint32_t*>(at)); break;
        }
    }
}

// Works in layers as read_fields does. A spacing counts only as an array of exactly three; within
// it, an item that is no number keeps the value inherited for that position.
void read_spacings(const Value* from, ParagraphValues& into) {
    if (from == nullptr) return;
    for (const Spacing& s : kSpacings) {
        const Value* v = from->get(s.key);
        if (v == nullptr || v->kind != Value::Kind::Array || v->array.size() != 3) continue;
        auto* at = reinterpret_cast<double*>(reinterpret_cast<unsigned char*>(&into) + s.offset);
        for (size_t k = 0; k < 3; ++k) at[k] = v->array[k].number_or(at[k]);
    }
}

// Sets in `to` the values of `now` that differ from `was` (a number keeps its kind: an integer is
// written as one, a real with its decimal point).
template <class T>
void write_fields(Value& to, const T& was, const T& now, const Field<T>* fields, size_t n) {
    // `was` and `now` hold effective values, sheet and run combined, so an item is set only where
    // an edit changed it. What is unchanged stays inherited from the sheet, or stays in the run
    // just as it was written.
    auto* a = reinterpret_cast<const unsigned char*>(&was);
    auto* b = reinterpret_cast<const unsigned char*>(&now);
    for (size_t k = 0; k < n; ++k) {
        const Field<T>& f = fields[k];
        switch (f.kind) {
            case Kind::Real: {
                double x = *reinterpret_cast<const double*>(a + f.offset), y = *reinterpret_cast<const double*>(b + f.offset);
                if (x != y) to.put(f.key) = Value::of_real(y);
                break;
            }
            case Kind::Integer: {
                int32_t x = *reinterpret_cast<const int32_t*>(a + f.offset), y = *reinterpret_cast<const int32_t*>(b + f.offset);
                if (x != y) to.put(f.key) = Value::of_integer(y);
                break;
            }
            case Kind::Flag: {
                bool x = *reinterpret_cast<const bool*>(a + f.offset), y = *reinterpret_cast<const bool*>(b + f.offset);
                if (x != y) to.put(f.key) = Value::of_bool(y);
                break;
            }
            case Kind::Colour: {
                // Compared as 8-bit ARGB: a colour that was not edited keeps the original reals in
                // the file, which may be finer than a byte can hold.
                uint32_t x = *reinterpret_cast<const uint32_t*>(a + f.offset), y = *reinterpret_cast<const uint32_t*>(b + f.offset);
                if (x != y) to.put(f.key) = colour_value(y);
                break;
            }
        }
    }
}

// The three numbers form one item, so a change to any of them writes all three: 0.8, 1, 1.33 with
// the middle one changed to 1.1 is written as 0.8, 1.1, 1.33.
void write_spacings(Value& to, const ParagraphValues& was, const ParagraphValues& now) {
    for (const Spacing& s : kSpacings) {
        auto* x = reinterpret_cast<const double*>(reinterpret_cast<const unsigned char*>(&was) + s.offset);
        auto* y = reinterpret_cast<const double*>(reinterpret_cast<const unsigned char*>(&now) + s.offset);
        if (std::equal(x, x + 3, y)) continue;
        to.put(s.key) = Value::of_array({Value::of_real(y[0]), Value::of_real(y[1]), Value::of_real(y[2])});
    }
}

// Null for a null or non-array value and for an index past the end, so that lookups can be chained
// with one check at the end. The pointer leads into the tree and holds only while that array is
// unchanged.
const Value* array_item(const Value* array, size_t k) {
    return array != nullptr && array->kind == Value::Kind::Array && k < array->array.size() ? &array->array[k] : nullptr;
}

// The fallback serves for a missing, unreadable or negative index. The upper bound keeps the
// conversion to size_t in range; whether the index lies within its set is left to array_item. A
// fraction is cut off.
size_t index_of(const Value* v, size_t fallback) {
    double n = v != nullptr ? v->number_or(-1) : -1;
    return n >= 0 && n < 1e9 ? size_t(n) : fallback;
}

// The engine data's resources: the style and paragraph sheets and the fonts.
const Value* resources_of(const Value& top) {
    // ResourceDict is preferred where both are present. write_type_data makes the same choice, so
    // that new fonts go into the set that was read.
    const Value* r = top.get("ResourceDict");
    return r != nullptr ? r : top.get("DocumentResources");
}

// A run array's lengths over a text of `text_length` characters: each clipped to what is left of the text (a
// negative or unreadable one is 0), and the last one extended over what they leave uncovered, so that the runs
// cover the whole text.
std::vector<size_t> lengths_of(const Value* run, size_t text_length) {
    // With a text of 10, lengths [4, 3] become [4, 6] and [4, 20, 5] become [4, 6, 0]. Runs of
    // length 0 are kept, because position k here must still match entry k of the RunArray.
    std::vector<size_t> out;
    const Value* lengths = run != nullptr ? run->get("RunLengthArray") : nullptr;
    if (lengths == nullptr || lengths->kind != Value::Kind::Array) return out;
    size_t at = 0;
    for (const Value& v : lengths->array) {
        const double given = v.number_or(0);
        const size_t left = text_length - at;
        // Both comparisons come before the conversion, so only a number from 1 up to what is left
        // is ever converted; a NaN fails the first one and gives 0.
        const size_t n = given >= 1 ? (given >= double(left) ? left : size_t(given)) : 0;
        out.push_back(n);
        at += n;
    }
    // Without any run there is nothing to extend: the result stays empty even where the text is
    // not.
    if (!out.empty()) out.back() += text_length - at;
    return out;
}

// Needs `out.text` set already, as the run lengths are fitted to its size. Paragraph runs are read
// before style runs, because a style run starts from the default style sheet of the paragraph it
// begins in.
void read_engine(const Value& top, TypeData& out) {
    const Value* dict = top.get("EngineDict");
    const Value* resources = resources_of(top);
    if (const Value* set = resources != nullptr ? resources->get("FontSet") : nullptr; set != nullptr && set->kind == Value::Kind::Array)
        for (const Value& f : set->array) {
            // An entry is added for each item of the set, even one without a name: a style refers
            // to its font by index, so skipping one would shift all fonts after it.
            FontFacts facts;
            if (const Value* name = f.get("Name"); name != nullptr && name->kind == Value::Kind::String) facts.name = name->text;
            facts.script = int32_t(f.get("Script") != nullptr ? f.get("Script")->number_or(0) : 0);
            facts.font_type = int32_t(f.get("FontType") != nullptr ? f.get("FontType")->number_or(0) : 0);
            facts.synthetic = f.get("Synthetic") != nullptr && f.get("Synthetic")->number_or(0) != 0;
            out.fonts.push_back(std::move(facts));
        }
    // Only the first set of the array is read; its two strings stay as they were where they are
    // missing or of another kind.
    if (const Value* set = array_item(resources != nullptr ? resources->get("KinsokuSet") : nullptr, 0))
        for (auto [key, into] : {std::pair{"NoStart", &out.kinsoku_no_start}, std::pair{"NoEnd", &out.kinsoku_no_end}})
            if (const Value* chars = set->get(key); chars != nullptr && chars->kind == Value::Kind::String) *into = chars->text;
    const Value* style_sheets = resources != nullptr ? resources->get("StyleSheetSet") : nullptr;
    const Value* paragraph_sheets = resources != nullptr ? resources->get("ParagraphSheetSet") : nullptr;
    size_t normal_style = index_of(resources != nullptr ? resources->get("TheNormalStyleSheet") : nullptr, 0);
    size_t normal_paragraph = index_of(resources != nullptr ? resources->get("TheNormalParagraphSheet") : nullptr, 0);
    const size_t length = out.text.size();
    // Paragraphs: the run's own properties over its sheet's (the normal one's where it names none).
    const Value* prun = dict != nullptr ? dict->get("ParagraphRun") : nullptr;
    std::vector<size_t> plengths = lengths_of(prun, length);
    // Holds one element per character, not per run, so that a style run can look up its sheet by
    // the position of its first character.
    std::vector<size_t> paragraph_styles;  // the default style sheet of each paragraph run
    for (size_t k = 0; k < plengths.size(); ++k) {
        ParagraphSpan span;
        // `source` records which entry of the RunArray the span came from; write_type_data starts
        // from a copy of that entry, also after runs were split or reordered.
        span.length = plengths[k], span.source = int32_t(k);
        const Value* sheet = array_item(prun->get("RunArray"), k);
        sheet = sheet != nullptr ? sheet->get("ParagraphSheet") : nullptr;
        // The run's Parent names the paragraph sheet beneath it; where that index lies outside the
        // set, `base` is null and only the run's own properties are laid over the defaults.
        size_t normal = index_of(sheet != nullptr ? sheet->get("Parent") : nullptr, normal_paragraph);
        const Value* base = array_item(paragraph_sheets, normal);
        read_fields(base != nullptr ? base->get("Properties") : nullptr, span.paragraph, kParagraphFields, std::size(kParagraphFields));
        read_spacings(base != nullptr ? base->get("Properties") : nullptr, span.paragraph);
        const Value* own = sheet != nullptr ? sheet->get("Properties") : nullptr;
        read_fields(own, span.paragraph, kParagraphFields, std::size(kParagraphFields));
        read_spacings(own, span.paragraph);
        // The default style sheet is the one the run names, else the one its parent sheet names,
        // else the normal one. The parent is asked only where the run has a sheet that lacks the
        // key.
        size_t default_style = index_of(sheet != nullptr ? sheet->get("DefaultStyleSheet") : nullptr, normal_style);
        if (base != nullptr && sheet != nullptr && sheet->get("DefaultStyleSheet") == nullptr)
            default_style = index_of(base->get("DefaultStyleSheet"), normal_style);
        paragraph_styles.insert(paragraph_styles.end(), span.length, default_style);
        out.paragraphs.push_back(span);
    }
    // Styles: the run's own values over its paragraph's default style sheet.
    const Value* srun = dict != nullptr ? dict->get("StyleRun") : nullptr;
    std::vector<size_t> slengths = lengths_of(srun, length);
    size_t at = 0;
    for (size_t k = 0; k < slengths.size(); ++k) {
        StyleSpan span;
        span.length = slengths[k], span.source = int32_t(k);
        // A run that crosses paragraphs takes the sheet of the one it starts in: with paragraphs
        // of 5 and 5 characters, a run from 3 to 9 uses the first one's. An empty run at the very
        // end of the text has no character to look up and takes the normal sheet.
        size_t sheet_index = at < paragraph_styles.size() ? paragraph_styles[at] : normal_style;
        if (const Value* base = array_item(style_sheets, sheet_index))
            read_fields(base->get("StyleSheetData"), span.style, kStyleFields, std::size(kStyleFields));
        const Value* entry = array_item(srun->get("RunArray"), k);
        read_fields(entry != nullptr ? entry->at({"StyleSheet", "StyleSheetData"}) : nullptr, span.style, kStyleFields,
                    std::size(kStyleFields));
        at += span.length;
        out.styles.push_back(span);
    }
    // Point or box text, and the box.
    const Value* shape = dict != nullptr ? array_item(dict->at({"Rendered", "Shapes", "Children"}), 0) : nullptr;
    if (shape != nullptr && shape->get("ShapeType") != nullptr) {
        // 0 is point text, 1 box text, and any other number text on a path. Where the shape names
        // no type, both flags keep their defaults.
        const double kind = shape->get("ShapeType")->number_or(0);
        out.box = kind == 1;
        out.on_path = kind != 0 && kind != 1;
    }
    if (const Value* b = shape != nullptr ? shape->at({"Cookie", "Photoshop", "BoxBounds"}) : nullptr;
        b != nullptr && b->kind == Value::Kind::Array && b->array.size() == 4)
        for (size_t k = 0; k < 4; ++k) out.box_bounds[k] = b->array[k].number_or(0);
}

// Takes both the four-letter and the long names. A missing or unknown name also ends at 1.
int32_t anti_alias_of(const std::string& v) {
    if (v == "Anno" || v == "antiAliasNone") return 0;
    if (v == "AnCr" || v == "antiAliasCrisp") return 2;
    if (v == "AnSt" || v == "antiAliasStrong") return 3;
    if (v == "AnSm" || v == "antiAliasSmooth") return 4;
    return 1;  // sharp, and the platform kinds
}

// The text descriptor and the engine data's tree; false with the reason.
bool read_parts(const std::vector<uint8_t>& block, DNode& descriptor, size_t& used, Value& top, std::string& why) {
    // Also guards the head: once this passes, the transform at bytes 2 to 49 can be read without
    // another check.
    if (block.size() < kDescriptorAt + 4) {
        why = "the block is cut short";
        return false;
    }
    // `used` receives the length of the descriptor in this block; the warp is found from it on
    // reading, and the bytes to keep from it on writing.
    if (!read_tree(block.data() + kDescriptorAt, block.size() - kDescriptorAt, descriptor, &used)) {
        why = "its text descriptor does not read";
        return false;
    }
    const DNode* data = descriptor.find("EngineData");
    // The first four bytes of the raw data hold its length, as write_type_data puts it; they are
    // skipped below and the size of the item itself is used.
    if (data == nullptr || data->type != "tdta" || data->raw.size() < 4) {
        why = "it holds no engine data";
        return false;
    }
    if (!engine::parse(data->raw.data() + 4, data->raw.size() - 4, top, why)) {
        why = "its engine data does not parse: " + why;
        return false;
    }
    // Checked here so that both callers can use the EngineDict, the text and the EngineData item
    // without testing for null again.
    const Value* text = top.at({"EngineDict", "Editor", "Text"});
    if (text == nullptr || text->kind != Value::Kind::String) {
        why = "its engine data holds no text";
        return false;
    }
    return true;
}

// One axis of a custom warp's mesh: 16 numbers, a list of them or a unit float array (unit, count, values).
bool mesh_axis(const DNode* n, double out[16]) {
    // Fills all 16 numbers or, when it returns false, none of them. The unit array takes 136
    // bytes: 4 for the unit, 4 for the count and 16 doubles of 8.
    if (n == nullptr) return false;
    if (n->type == "VlLs" && n->items.size() == 16) {
        for (size_t k = 0; k < 16; ++k) out[k] = n->items[k].number(0);
        return true;
    }
    if (n->type != "UnFl" || n->raw.size() < 8 + 16 * 8) return false;
    const uint32_t count = uint32_t(n->raw[4]) << 24 | uint32_t(n->raw[5]) << 16 | uint32_t(n->raw[6]) << 8 | n->raw[7];
    if (count != 16) return false;
    for (size_t k = 0; k < 16; ++k) out[k] = be_double(n->raw.data() + 8 + 8 * k);
    return true;
}

}  // namespace

// On failure `out` holds only defaults and `why` the reason. A warp that is missing or does not
// read is no failure: the text is returned without one.
bool read_type_data(const std::vector<uint8_t>& block, TypeData& out, std::string& why) {
    out = TypeData{};
    DNode descriptor;
    size_t used = 0;
    Value top;
    if (!read_parts(block, descriptor, used, top, why)) return false;
    for (int k = 0; k < 6; ++k) out.transform[k] = be_double(block.data() + 2 + 8 * k);
    // Must come before read_engine, which measures the runs against this text.
    out.text = top.at({"EngineDict", "Editor", "Text"})->text;
    out.anti_alias = anti_alias_of(descriptor.enum_of("AntA"));
    out.vertical = descriptor.enum_of("Ornt") == "Vrtc";
    // The range is tested on the double, which keeps the conversion defined and lets a missing
    // index (-1) leave the default.
    if (const double index = descriptor.num("TextIndex", -1); index >= 0 && index < 1e6) out.text_index = int32_t(index);
    if (const DNode* b = descriptor.find("bounds"); b != nullptr && b->is_object()) {
        out.text_bounds[0] = b->num("Left", 0), out.text_bounds[1] = b->num("Top ", 0);
        out.text_bounds[2] = b->num("Rght", 0), out.text_bounds[3] = b->num("Btom", 0);
    }
    read_engine(top, out);
    // The warp: its descriptor follows the text descriptor after its two version fields.
    size_t warp_at = kDescriptorAt + used + 2 + 4;
    DNode warp;
    size_t warp_used = 0;
    if (warp_at < block.size() && read_tree(block.data() + warp_at, block.size() - warp_at, warp, &warp_used)) {
        // The block closes with the bounds the warp spans: four big-endian 32-bit floats (left, top, right,
        // bottom); all zero where the writer gives none.
        if (const size_t at = warp_at + warp_used; at + 16 <= block.size()) {
            float f[4];
            for (int k = 0; k < 4; ++k) {
                const uint8_t* p = block.data() + at + 4 * k;
                const uint32_t bits = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
                // Copies the bits assembled from big-endian bytes into the float, which avoids
                // reading through a pointer of the wrong type.
                std::memcpy(&f[k], &bits, 4);
            }
            auto real = [](float v) { return v == 0 || std::isnormal(v); };  // tiny denormals are integers misread
            // Infinities and NaN fail the test as well, since they are not normal numbers. An
            // empty or all-zero rectangle fails the last two comparisons, so warp_bounds then
            // keeps its defaults.
            if (real(f[0]) && real(f[1]) && real(f[2]) && real(f[3]) && f[2] > f[0] && f[3] > f[1])
                for (int k = 0; k < 4; ++k) out.warp_bounds[k] = f[k];
        }
        std::string style = warp.enum_of("warpStyle");
        out.warped = !style.empty() && style != "warpNone";
        if (out.warped) {
            out.warp.style = style;
            out.warp.bend = warp.num("warpValue", 0);
            out.warp.horizontal = warp.num("warpPerspective", 0), out.warp.vertical = warp.num("warpPerspectiveOther", 0);
            out.warp.rotated = warp.enum_of("warpRotate") == "Vrtc";
            // The warp works on the text descriptor's bounds, not on the closing ones of the
            // block, so `text_bounds` has to be read before this.
            std::copy(out.text_bounds, out.text_bounds + 4, out.warp.bounds);
            const DNode* custom = warp.find("customEnvelopeWarp");
            const DNode* mesh = custom != nullptr ? custom->find("meshPoints") : nullptr;
            // The mesh holds the 16 horizontal values and then the 16 vertical ones. It may be
            // half filled where only the first axis reads, so it means something only while
            // `custom` is true.
            out.warp.custom = mesh != nullptr && mesh_axis(mesh->find("Hrzn"), out.warp.mesh) &&
                              mesh_axis(mesh->find("Vrtc"), out.warp.mesh + 16);
        }
    }
    return true;
}

// Compares what write_type_data can change: text, runs, fonts, transform, box and orientation.
// Anti-aliasing, the warp and the text bounds do not count. The sizes are compared first, so that
// the loops can index both sides alike.
bool same_type_data(const TypeData& a, const TypeData& b) {
    if (a.text != b.text || a.styles.size() != b.styles.size() || a.paragraphs.size() != b.paragraphs.size() ||
        a.fonts.size() != b.fonts.size() || !std::equal(a.transform, a.transform + 6, b.transform) ||
        !std::equal(a.box_bounds, a.box_bounds + 4, b.box_bounds) || a.vertical != b.vertical)
        return false;
    for (size_t k = 0; k < a.fonts.size(); ++k)
        if (a.fonts[k].name != b.fonts[k].name) return false;  // a style's font is its index in the set
    for (size_t k = 0; k < a.styles.size(); ++k)
        if (a.styles[k].length != b.styles[k].length || !(a.styles[k].style == b.styles[k].style)) return false;
    for (size_t k = 0; k < a.paragraphs.size(); ++k)
        if (a.paragraphs[k].length != b.paragraphs[k].length || !(a.paragraphs[k].paragraph == b.paragraphs[k].paragraph))
            return false;
    return true;
}

// The index of the font, added at the end where the set lacks it. Appending keeps the indices that
// styles already hold valid, and lets write_type_data find the new fonts as those beyond the old
// count. Where names repeat, the first one is taken.
int32_t font_index(TypeData& data, const std::u16string& name) {
    for (size_t k = 0; k < data.fonts.size(); ++k)
        if (data.fonts[k].name == name) return int32_t(k);
    data.fonts.push_back({name, 0, 1, false});
    return int32_t(data.fonts.size() - 1);
}

// `was` is meant to be what read_type_data gave for this same block: the spans' `source` and every
// comparison of old and new refer to it. The trees are parsed anew and edited in place, and what
// no edit touches goes back as it was read. `out` is not changed when this fails.
bool write_type_data(const std::vector<uint8_t>& block, const TypeData& was, const TypeData& now,
                     std::vector<uint8_t>& out, std::string& why) {
    DNode descriptor;
    size_t used = 0;
    Value top;
    if (!read_parts(block, descriptor, used, top, why)) return false;
    Value* dict = top.get("EngineDict");
    // The text, in the engine data (its closing return kept) and in the descriptor (without it).
    top.at({"EngineDict", "Editor", "Text"})->text = now.text;
    std::u16string plain = now.text;
    // Only one return is removed; a text that ends in an empty paragraph keeps the return before
    // it.
    if (!plain.empty() && plain.back() == u'\r') plain.pop_back();
    if (DNode* txt = descriptor.find("Txt ")) {
        // Written as it was: with a closing zero character where it had one.
        bool zero = txt->raw.size() >= 6 && txt->raw[txt->raw.size() - 1] == 0 && txt->raw[txt->raw.size() - 2] == 0;
        // Replaces the raw bytes, so the closing zero has to be looked for before this call.
        txt->set_text(plain);
        if (!zero) {
            // Drops the closing zero character (2 bytes) and sets the count, four big-endian bytes
            // at the front, to match: "Hi" is then 8 bytes with count 2 instead of 10 with count
            // 3.
            txt->raw.resize(txt->raw.size() - 2);
            uint32_t count = uint32_t(plain.size());
            for (int k = 0; k < 4; ++k) txt->raw[size_t(k)] = uint8_t(count >> (8 * (3 - k)));
        }
    }
    // The font set: fonts the runs name that it lacks, at its end.
    Value* resources = top.get("ResourceDict") != nullptr ? top.get("ResourceDict") : top.get("DocumentResources");
    // Relies on fonts only being appended: those below the old count are taken to be in the file's
    // set already, and their entries are not rewritten.
    if (now.fonts.size() > was.fonts.size() && resources != nullptr) {
        Value& set = resources->put("FontSet");
        set.kind = Value::Kind::Array;
        for (size_t k = was.fonts.size(); k < now.fonts.size(); ++k) {
            Value f;
            f.put("Name") = Value::of_string(now.fonts[k].name);
            f.put("Script") = Value::of_integer(now.fonts[k].script);
            f.put("FontType") = Value::of_integer(now.fonts[k].font_type);
            f.put("Synthetic") = Value::of_integer(now.fonts[k].synthetic ? 1 : 0);
            set.array.push_back(std::move(f));
        }
    }
    // The runs: each new one the entry of its source run with the values that differ from it set.
    auto runs = [&](const char* section, auto& spans, const auto& old, auto&& fill) {
        // Where the section or its entries are missing or empty there is nothing to copy a run
        // from, and both arrays are left as they are.
        Value* run = dict != nullptr ? dict->get(section) : nullptr;
        if (run == nullptr) return;
        Value* array = run->get("RunArray");
        if (array == nullptr || array->kind != Value::Kind::Array || array->array.empty()) return;
        std::vector<Value> entries, lengths;
        for (const auto& span : spans) {
            // A span whose source names no existing run, such as a negative one, falls back to the
            // first entry.
            size_t source = span.source >= 0 && size_t(span.source) < old.size() && size_t(span.source) < array->array.size()
                                ? size_t(span.source) : 0;
            // A copy, not a move: when one run was split in two, both spans name the same source
            // and each needs the entry whole. For the same reason the new entries gather apart and
            // replace the array only after the loop.
            Value entry = array->array[source];
            // The difference is taken against the old span of the source run, since the copied
            // entry already expresses those values. With no old spans, the span is compared with
            // itself and nothing is set.
            fill(entry, old.empty() ? span : old[std::min(source, old.size() - 1)], span);
            entries.push_back(std::move(entry));
            lengths.push_back(Value::of_integer(int64_t(span.length)));
        }
        array->array = std::move(entries);
        // Entries and lengths are replaced together, as item k of one belongs to item k of the
        // other.
        run->put("RunLengthArray") = Value::of_array(std::move(lengths));
    };
    runs("StyleRun", now.styles, was.styles, [](Value& entry, const StyleSpan& a, const StyleSpan& b) {
        Value& data = entry.put("StyleSheet").put("StyleSheetData");
        write_fields(data, a.style, b.style, kStyleFields, std::size(kStyleFields));
    });
    runs("ParagraphRun", now.paragraphs, was.paragraphs, [](Value& entry, const ParagraphSpan& a, const ParagraphSpan& b) {
        // Only the properties are edited; the copied entry keeps its Parent and DefaultStyleSheet,
        // so values that did not change go on being inherited from the same sheets.
        Value& props = entry.put("ParagraphSheet").put("Properties");
        write_fields(props, a.paragraph, b.paragraph, kParagraphFields, std::size(kParagraphFields));
        write_spacings(props, a.paragraph, b.paragraph);
    });
    // The orientation: the descriptor's, and the engine data's writing direction of the text's shapes and
    // their lines (0 horizontal, 2 vertical).
    if (now.vertical != was.vertical) {
        descriptor.item("Ornt").set_enum("Ornt", now.vertical ? "Vrtc" : "Hrzn");
        Value* shapes = dict != nullptr ? dict->at({"Rendered", "Shapes"}) : nullptr;
        const Value direction = Value::of_integer(now.vertical ? 2 : 0);
        // The direction is replaced only where the tree already holds one, here and for the lines
        // below.
        if (shapes != nullptr && shapes->get("WritingDirection") != nullptr) shapes->put("WritingDirection") = direction;
        if (Value* children = shapes != nullptr ? shapes->get("Children") : nullptr; children != nullptr && children->kind == Value::Kind::Array)
            for (Value& child : children->array)
                if (Value* lines = child.get("Lines"); lines != nullptr && lines->get("WritingDirection") != nullptr)
                    lines->put("WritingDirection") = direction;
    }
    // The box of paragraph text.
    if (now.box && !std::equal(now.box_bounds, now.box_bounds + 4, was.box_bounds)) {
        Value* children = dict != nullptr ? dict->at({"Rendered", "Shapes", "Children"}) : nullptr;
        if (children != nullptr && children->kind == Value::Kind::Array && !children->array.empty()) {
            std::vector<Value> b;
            for (double v : now.box_bounds) b.push_back(Value::of_real(v));
            children->array[0].put("Cookie").put("Photoshop").put("BoxBounds") = Value::of_array(std::move(b));
        }
    }
    // Has to follow every edit of `top`, since from here on only these bytes are used.
    std::vector<uint8_t> engine_bytes = engine::write(top);
    DNode* data = descriptor.find("EngineData");
    data->raw.clear();
    // The new length goes first, in four big-endian bytes, the ones read_parts skips.
    uint32_t n = uint32_t(engine_bytes.size());
    for (int k = 3; k >= 0; --k) data->raw.push_back(uint8_t(n >> (8 * k)));
    data->raw.insert(data->raw.end(), engine_bytes.begin(), engine_bytes.end());
    out.assign(block.begin(), block.begin() + std::ptrdiff_t(kDescriptorAt));
    // Only the numbers that changed are overwritten, so the others keep their exact bytes. Number
    // k lies at 2 + 8k, the last one at 42, all within the head just copied.
    for (int k = 0; k < 6; ++k)
        if (now.transform[k] != was.transform[k]) put_be_double(&out[2 + 8 * size_t(k)], now.transform[k]);
    write_tree(descriptor, out);
    // The tail starts where the old descriptor ended, whatever the length of the new one: with
    // `used` at 1000, everything from byte 1056 on is carried over unchanged.
    out.insert(out.end(), block.begin() + std::ptrdiff_t(kDescriptorAt + used), block.end());
    return true;
}

}  // namespace psdfile
