// Reading and rewriting the text of a type tool block. The block: version (2 bytes), transform (six
// doubles), text version (2), descriptor version (4), the text descriptor, then the warp and the bounds,
// which stay as they are. A descriptor item is skipped by its type; the two items the text lies in are
// noted where they stand.
#include "type_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "engine_data.h"

namespace psdfile {

namespace {

constexpr int kDepth = 64;  // nesting beyond this is refused

// Reads a key in either of its two stored forms: a length of 0 means a bare four-character code
// follows, any other length is that of the characters after it. skip_key steps over the same two
// forms and has to stay in agreement.
std::string key_of(Reader& r) {
    uint32_t n = r.u32("descriptor key");
    if (n == 0) return r.tag("descriptor key");
    r.need(n, "descriptor key");
    std::vector<uint8_t> b = r.bytes(n, "descriptor key");
    return std::string(b.begin(), b.end());
}

// The count is widened to 64 bits before it is doubled: a count of 0x80000000 would wrap to 0 in
// 32 bits and nothing would be skipped.
void skip_unicode(Reader& r) { r.skip(uint64_t(r.u32("descriptor string")) * 2, "descriptor string"); }
void skip_key(Reader& r) {
    uint32_t n = r.u32("descriptor key");
    r.skip(n == 0 ? 4 : n, "descriptor key");
}

// A reference is a count and then that many items, each with a layout fixed by its four-character
// tag. No item carries its size, so an unknown tag has to be an error: there is no telling where
// the next item starts.
void skip_reference(Reader& r) {
    for (uint32_t n = r.u32("reference"); n > 0; --n) {
        std::string type = r.tag("reference item");
        if (type == "prop") {
            skip_unicode(r), skip_key(r), skip_key(r);
        } else if (type == "Clss") {
            skip_unicode(r), skip_key(r);
        } else if (type == "Enmr") {
            skip_unicode(r), skip_key(r), skip_key(r), skip_key(r);
        } else if (type == "rele") {
            skip_unicode(r), skip_key(r), r.skip(4, "reference");
        } else if (type == "Idnt" || type == "indx") {
            r.skip(4, "reference");
        } else if (type == "name") {
            skip_unicode(r), skip_key(r), skip_unicode(r);
        } else {
            throw LoadError("reference item of no known type");
        }
    }
}

// A value that holds no other (all but objects and lists).
void skip_leaf(Reader& r, const std::string& type) {
    if (type == "obj ") {
        skip_reference(r);
    } else if (type == "doub" || type == "comp") {
        r.skip(8, "descriptor number");
    } else if (type == "UntF") {
        // Four bytes of unit and an 8-byte double.
        r.skip(12, "descriptor unit value");
    } else if (type == "UnFl") {
        r.skip(4, "descriptor unit values");
        // The unit was skipped above; the count and its doubles follow. Three values take 4 + 4 +
        // 24 = 32 bytes in all.
        r.skip(uint64_t(r.u32("descriptor unit values")) * 8, "descriptor unit values");
    } else if (type == "TEXT") {
        skip_unicode(r);
    } else if (type == "enum") {
        skip_key(r), skip_key(r);
    } else if (type == "long") {
        r.skip(4, "descriptor integer");
    } else if (type == "bool") {
        r.skip(1, "descriptor boolean");
    } else if (type == "type" || type == "GlbC") {
        skip_unicode(r), skip_key(r);
    } else if (type == "alis" || type == "tdta" || type == "Pth ") {
        // The stored length does not include its own four bytes, which u32 has consumed by the
        // time skip moves on.
        r.skip(r.u32("descriptor data"), "descriptor data");
    } else {
        throw LoadError("descriptor item of no known type");
    }
}

// A value of `type` at depth `at` and every value within it (a body's items one deeper than it, a list's
// items one deeper than the list), the bodies and lists open kept in a stack of their own; a value deeper
// than kDepth is refused.
void skip_value(Reader& r, const std::string& type, int at) {
    struct Open {
        uint32_t left;  // items still to skip
        bool list;
    };
    // value() throws before it opens a group once at + n exceeds kDepth, so with `at` 0 the
    // highest entry written is open[64] and n reaches at most 65. A change to the depth test has
    // to keep this array large enough.
    Open open[kDepth + 2];
    size_t n = 0;  // the open ones: their innermost's items lie at depth at + n
    // Reads one value after its type tag: a group has its header read and is left open for the
    // loop below, a leaf is skipped whole.
    auto value = [&](const std::string& t) {
        if (at + int(n) > kDepth) throw LoadError("descriptor nested too deep");
        if (t == "Objc" || t == "GlbO" || t == "ObAr") {
            // An object array has four extra bytes and then goes on like an object: name, class
            // key, item count.
            if (t == "ObAr") r.skip(4, "object array");
            skip_unicode(r);
            skip_key(r);
            open[n++] = Open{r.u32("descriptor"), false};
        } else if (t == "VlLs") {
            open[n++] = Open{r.u32("list"), true};
        } else {
            skip_leaf(r, t);
        }
    };
    value(type);
    // Each turn either closes the innermost group or takes one item of it, so the loop ends when
    // the group opened by the first call has run out. If that first value was a leaf, n is 0 and
    // the loop does not run.
    while (n > 0) {
        Open& o = open[n - 1];
        if (o.left == 0) {
            --n;
            continue;
        }
        // Counted off before value() runs, since that may open a group on top of this one; when
        // the inner group closes, this one goes on with its next item.
        --o.left;
        // Items of an object have a key before their type; items of a list start with the type.
        if (!o.list) skip_key(r);
        value(r.tag(o.list ? "list item" : "descriptor item"));
    }
}

// ---- engine data: a PostScript-like text of dictionaries, arrays, names, numbers and strings ----

using Bytes = std::vector<uint8_t>;

// A plain byte search for a match lying wholly before `to`. `from` must be a real offset: npos
// plus n would wrap to a small number and pass the loop's bound, which is why the callers carry an
// npos forward instead of searching from it.
size_t find(const Bytes& b, const char* what, size_t from, size_t to) {
    size_t n = std::strlen(what);
    if (to > b.size()) to = b.size();
    for (size_t k = from; k + n <= to; ++k)
        if (std::memcmp(&b[k], what, n) == 0) return k;
    return std::string::npos;
}

// The end (one past the closing parenthesis) of the string whose opening parenthesis stands at `at`.
size_t string_end(const Bytes& b, size_t at) {
    for (size_t k = at + 1; k < b.size(); ++k) {
        // The byte after a backslash is passed over whatever it is, so an escaped parenthesis does
        // not close the string. For "(a\)b)" at 0 the answer is 6.
        if (b[k] == '\\') {
            ++k;
        } else if (b[k] == ')') {
            return k + 1;
        }
    }
    return std::string::npos;
}

// The text of the string at `at` (UTF-16 after its byte order mark, else one byte a character).
std::u16string string_text(const Bytes& b, size_t at, size_t end) {
    Bytes raw;
    // The bound leaves out the closing parenthesis at end - 1. Escapes are undone before the bytes
    // are paired into UTF-16, as a leftover backslash would shift the pairs after it. "(a\)b)"
    // gives the bytes a, ) and b.
    for (size_t k = at + 1; k + 1 < end; ++k) {
        if (b[k] == '\\' && k + 2 < end) ++k;
        raw.push_back(b[k]);
    }
    std::u16string out;
    if (raw.size() >= 2 && raw[0] == 0xFE && raw[1] == 0xFF) {
        // High byte first, starting past the byte order mark; an odd byte at the end is dropped.
        for (size_t k = 2; k + 1 < raw.size(); k += 2) out.push_back(char16_t(raw[k] << 8 | raw[k + 1]));
    } else {
        for (uint8_t c : raw) out.push_back(c);
    }
    return out;
}

using engine::string_bytes;

// The end of the array or dictionary whose opening mark ("[" or "<<") stands at `at`, strings skipped.
size_t group_end(const Bytes& b, size_t at) {
    // Arrays and dictionaries share one depth count, so the result is the position after the mark
    // that brings it back to 0. In "[ << >> ]" the depth goes 1, 2, 1, 0 and the answer lies just
    // past the "]".
    int depth = 0;
    for (size_t k = at; k < b.size(); ++k) {
        if (b[k] == '(') {
            // Text may contain bracket bytes that open or close nothing, so a string is jumped
            // over as a whole; the step back by one makes up for the loop's own ++k.
            k = string_end(b, k);
            if (k == std::string::npos) return k;
            --k;
        } else if (b[k] == '[' || (b[k] == '<' && k + 1 < b.size() && b[k + 1] == '<')) {
            ++depth;
            if (b[k] == '<') ++k;
        } else if (b[k] == ']' || (b[k] == '>' && k + 1 < b.size() && b[k + 1] == '>')) {
            // Both characters of the mark are consumed, so that ">>>>" counts as two closings and
            // not three.
            if (b[k] == '>') ++k;
            if (--depth == 0) return k + 1;
        }
    }
    return std::string::npos;
}

// The number after the name `key` in [from, to); `fallback` without one.
double number_after(const Bytes& b, const char* key, size_t from, size_t to, double fallback) {
    size_t k = from;
    while ((k = find(b, key, k, to)) != std::string::npos) {
        size_t p = k + std::strlen(key);
        // A key counts only with white space after it, because the search also finds it at the
        // start of longer names: looking for "/Font" in "/FontSize 12 /Font 3" passes over the
        // first and gives 3. The first match with a number wins, at whatever nesting depth it lies
        // in the range.
        if (p < to && (b[p] == ' ' || b[p] == '\t' || b[p] == '\n')) {
            std::string digits;
            while (p < to && (b[p] == ' ' || b[p] == '\t')) ++p;
            while (p < to && (std::isdigit(b[p]) || b[p] == '.' || b[p] == '-')) digits.push_back(char(b[p++]));
            if (!digits.empty()) return std::atof(digits.c_str());
        }
        // Moves past the rejected match, without which the same one would be found again forever.
        k = p;
    }
    return fallback;
}

// The numbers of the run length array that follows `section`: where its "[" and "]" stand, and its numbers.
struct Lengths {
    size_t open = std::string::npos, close = std::string::npos;
    std::vector<int64_t> values;
};
// A missing section, array or bracket gives an empty `values` and npos for both brackets, so
// callers can test or loop over `values` alone. Unlike group_end's result, `close` is the position
// of the "]" itself.
Lengths run_lengths(const Bytes& b, const char* section) {
    Lengths out;
    size_t s = find(b, section, 0, b.size());
    if (s == std::string::npos) return out;
    size_t k = find(b, "/RunLengthArray", s, b.size());
    size_t open = k != std::string::npos ? find(b, "[", k, b.size()) : k;
    size_t close = open != std::string::npos ? find(b, "]", open, b.size()) : open;
    if (close == std::string::npos) return out;
    std::string number;
    // The closing bracket is visited too, as it ends a number standing directly before it: "[ 3
    // 4]" gives 3 and 4.
    for (size_t p = open + 1; p <= close; ++p) {
        if (p < close && std::isdigit(b[p])) {
            number.push_back(char(b[p]));
        } else if (!number.empty()) {
            out.values.push_back(std::atoll(number.c_str()));
            number.clear();
        }
    }
    out.open = open, out.close = close;
    return out;
}

// A number read as an index: -1 for one that is none (negative, a fraction's whole part beyond 2^31).
int64_t index_of(double v) { return v >= 0 && v < 2147483648.0 ? int64_t(v) : -1; }

// A style sheet's font (empty for none) and size (0 for none).
struct Sheet {
    std::u16string font;
    double size = 0;
};

// What a style run that names no font or size inherits: the style sheet of the paragraph it starts in (its
// paragraph sheet's default style sheet, else the document's normal style sheet) among the style sheets
// of the engine data's resources.
struct Inherited {
    std::vector<Sheet> sheets;
    std::vector<std::pair<int64_t, int64_t>> paragraphs;  // (end of its text, its style sheet), in order
    int64_t normal = 0;
    // Ends are exclusive. Paragraphs of 5 and 3 characters have the ends 5 and 8, so position 5
    // belongs to the second; a position at or past the last end takes the normal sheet. An index
    // outside the sheets gives an empty sheet.
    const Sheet& of(int64_t at) const {
        // Static because a reference to it is returned and has to outlive the call.
        static const Sheet kNone;
        int64_t index = normal;
        for (const auto& [end, sheet] : paragraphs)
            if (at < end) {
                index = sheet;
                break;
            }
        return index >= 0 && size_t(index) < sheets.size() ? sheets[size_t(index)] : kNone;
    }
};

// Gathers the style sheets and each paragraph's choice among them. `fonts` must already hold the
// font set's names, since a sheet names its font by index into it. Parts that cannot be found
// leave their lists short or empty, and of() then falls back.
Inherited inherited_styles(const Bytes& e, const std::vector<std::u16string>& fonts) {
    Inherited out;
    size_t resources = find(e, "/ResourceDict", 0, e.size());
    if (resources == std::string::npos) resources = find(e, "/DocumentResources", 0, e.size());
    if (resources == std::string::npos) return out;
    size_t set = find(e, "/StyleSheetSet", resources, e.size());
    size_t open = set != std::string::npos ? find(e, "[", set, e.size()) : set;
    size_t close = open != std::string::npos ? group_end(e, open) : open;
    // Walks the top-level dictionaries of the array: `at` moves to the end of each entry, so
    // dictionaries nested within one are not taken for sheets. The loop leaves through the break
    // when no further entry fits before `close`.
    for (size_t at = open; close != std::string::npos;) {
        size_t from = find(e, "<<", at, close);
        size_t to = from != std::string::npos ? group_end(e, from) : from;
        if (to == std::string::npos || to > close) break;
        Sheet sheet;
        double font = number_after(e, "/Font", from, to, -1);
        if (font >= 0 && size_t(font) < fonts.size()) sheet.font = fonts[size_t(font)];
        sheet.size = number_after(e, "/FontSize", from, to, 0);
        // Added even with neither font nor size, because sheets are referred to by their position
        // in this list.
        out.sheets.push_back(std::move(sheet));
        at = to;
    }
    out.normal = index_of(number_after(e, "/TheNormalStyleSheet", resources, e.size(), 0));
    size_t paragraph = find(e, "/ParagraphRun", 0, e.size());
    size_t array = paragraph != std::string::npos ? find(e, "/RunArray", paragraph, e.size()) : paragraph;
    size_t a_open = array != std::string::npos ? find(e, "[", array, e.size()) : array;
    size_t a_close = a_open != std::string::npos ? group_end(e, a_open) : a_open;
    int64_t end = 0;
    size_t entry = a_open;
    // Lengths and run array entries are paired by position, and the walk stops when either runs
    // out.
    for (int64_t length : run_lengths(e, "/ParagraphRun").values) {
        if (a_close == std::string::npos) break;
        size_t from = find(e, "<<", entry, a_close);
        size_t to = from != std::string::npos ? group_end(e, from) : from;
        if (to == std::string::npos || to > a_close) break;
        // The clamp keeps the ends from going backwards or overflowing on an absurd length; of()
        // relies on their rising order to find the right paragraph.
        end += std::clamp<int64_t>(length, 0, INT32_MAX);
        // A paragraph without a default style sheet of its own is given the normal one here.
        out.paragraphs.emplace_back(end, index_of(number_after(e, "/DefaultStyleSheet", from, to, double(out.normal))));
        entry = to;
    }
    return out;
}

// Fills the text, the fonts and the style runs, in that order: runs are cut from the text, and
// their fonts are indexes into the font list. Without a readable text nothing is filled in.
void engine_facts(const Bytes& e, TypeToolText& out) {
    size_t t = find(e, "/Text (", 0, e.size());
    if (t == std::string::npos) return;
    // "/Text " is six characters, so t + 6 is the opening parenthesis that string_end and
    // string_text expect. The "/Name (" search below uses the same offset.
    size_t end = string_end(e, t + 6);
    if (end == std::string::npos) return;
    out.engine_text = string_text(e, t + 6, end);
    size_t fonts = find(e, "/FontSet", 0, e.size());
    size_t open = fonts != std::string::npos ? find(e, "[", fonts, e.size()) : fonts;
    size_t close = open != std::string::npos ? group_end(e, open) : open;
    for (size_t k = open; close != std::string::npos && (k = find(e, "/Name (", k, close)) != std::string::npos;) {
        size_t s = string_end(e, k + 6);
        if (s == std::string::npos) break;
        out.fonts.push_back(string_text(e, k + 6, s));
        // The facts are looked for between the name and the end of its dictionary, so that a font
        // lacking one does not pick up the next font's.
        size_t entry_end = find(e, ">>", s, close);
        if (entry_end == std::string::npos) entry_end = close;
        FontFacts facts;
        facts.name = out.fonts.back();
        facts.script = int32_t(number_after(e, "/Script", s, entry_end, 0));
        facts.font_type = int32_t(number_after(e, "/FontType", s, entry_end, 0));
        facts.synthetic = number_after(e, "/Synthetic", s, entry_end, 0) != 0;
        // Added once for each name, so fonts and font_facts stay parallel.
        out.font_facts.push_back(std::move(facts));
        k = s;
    }
    // Has to come after the font loop, as the sheets resolve their font indexes against out.fonts.
    Inherited inherited = inherited_styles(e, out.fonts);
    // The style runs: each entry of the run array with the length the run length array gives it; a run
    // that names no font or size takes its paragraph's style sheet's.
    size_t style = find(e, "/StyleRun", 0, e.size());
    size_t array = style != std::string::npos ? find(e, "/RunArray", style, e.size()) : style;
    size_t a_open = array != std::string::npos ? find(e, "[", array, e.size()) : array;
    size_t a_close = a_open != std::string::npos ? group_end(e, a_open) : a_open;
    Lengths lengths = run_lengths(e, "/StyleRun");
    size_t at = 0, entry = a_open;
    for (int64_t length : lengths.values) {
        if (a_close == std::string::npos) break;
        size_t from = find(e, "<<", entry, a_close);
        size_t to = from != std::string::npos ? group_end(e, from) : from;
        if (to == std::string::npos || to > a_close) break;
        TextRun run;
        // A run gets no more than the text that is left, and nothing for a negative length:
        // lengths 6 and 9 over 10 characters give runs of 6 and 4. This keeps `at` within the
        // text, so the subtraction and substr stay in range.
        size_t n = size_t(std::max<int64_t>(0, std::min<int64_t>(length, int64_t(out.engine_text.size() - at))));
        run.text = out.engine_text.substr(at, n);
        at += n;
        // `at` has already moved past this run, so at - n is its start, which decides whose
        // paragraph it inherits from.
        const Sheet& sheet = inherited.of(int64_t(at - n));
        double font = number_after(e, "/Font", from, to, -1);
        // A font index outside the font set is treated like a missing one and falls back to the
        // inherited font.
        if (font >= 0 && size_t(font) < out.fonts.size()) run.font = out.fonts[size_t(font)];
        else run.font = sheet.font;
        run.size = number_after(e, "/FontSize", from, to, sheet.size);
        out.runs.push_back(std::move(run));
        entry = to;
    }
}

void put_u32(Bytes& out, uint32_t v) {
    for (int k = 3; k >= 0; --k) out.push_back(uint8_t(v >> (8 * k)));
}

}  // namespace

// Takes a reader standing at the descriptor's class name, with no type tag before it, and leaves
// it just past the last item.
void skip_descriptor(Reader& r) { skip_value(r, "Objc", 0); }

// Looks among the descriptor's own items, not in nested ones, and takes the first text under
// `key`. It still goes through the remaining items, so the reader ends up after the descriptor
// whether or not the key was found. `out` is left alone when it was not.
bool descriptor_text(Reader& r, const char* key, std::u16string& out) {
    bool found = false;
    skip_unicode(r);
    skip_key(r);
    for (uint32_t n = r.u32("descriptor"); n > 0; --n) {
        std::string name = key_of(r);
        std::string type = r.tag("descriptor item");
        if (!found && type == "TEXT" && name == key) {
            uint32_t count = r.u32("descriptor string");
            // Checked before the loop below, which reads through a raw pointer with no bounds test
            // of its own.
            r.need(uint64_t(count) * 2, "descriptor string");
            const uint8_t* p = r.here();
            out.clear();
            for (uint32_t k = 0; k < count; ++k) out.push_back(char16_t(p[2 * k] << 8 | p[2 * k + 1]));
            r.skip(uint64_t(count) * 2, "descriptor string");
            while (!out.empty() && out.back() == 0) out.pop_back();
            found = true;
            continue;
        }
        skip_value(r, type, 1);
    }
    return found;
}

// Records where the two values lie as well as what they hold; write_type_tool replaces exactly
// those spans. A malformed block gives false, and `out` may then hold what was read up to that
// point.
bool read_type_tool(const std::vector<uint8_t>& block, TypeToolText& out) {
    out = TypeToolText{};
    bool found = false;
    try {
        Reader r(block.data(), block.size());
        // Version, six doubles, text version and descriptor version: 56 bytes up to the
        // descriptor's name.
        r.skip(2 + 48 + 2 + 4, "type tool block");
        skip_unicode(r);
        skip_key(r);
        for (uint32_t n = r.u32("text descriptor"); n > 0; --n) {
            std::string key = key_of(r);
            std::string type = r.tag("descriptor item");
            // The position after the type tag, so each recorded span starts with the value's own
            // count or length.
            size_t at = r.position();
            if (key == "Txt " && type == "TEXT") {
                uint32_t count = r.u32("text");
                r.need(uint64_t(count) * 2, "text");
                const uint8_t* p = r.here();
                for (uint32_t k = 0; k < count; ++k) out.text.push_back(char16_t(p[2 * k] << 8 | p[2 * k + 1]));
                r.skip(uint64_t(count) * 2, "text");
                // One closing zero is taken off and remembered, so that write_type_tool can put it
                // back and count it.
                out.text_has_zero = !out.text.empty() && out.text.back() == 0;
                if (out.text_has_zero) out.text.pop_back();
                // The span covers the count and the characters: three characters and a zero make 4
                // + 8 = 12 bytes.
                out.text_at = at, out.text_length = r.position() - at;
                found = true;
                continue;
            }
            skip_value(r, type, 1);
            if (key == "EngineData" && type == "tdta") {
                // An engine_at of 0 can stand for a block without engine data, since any value
                // lies beyond the fixed 56 bytes at the front.
                out.engine_at = at, out.engine_length = r.position() - at;
                engine_facts(Bytes(block.begin() + std::ptrdiff_t(at + 4), block.begin() + std::ptrdiff_t(r.position())), out);
            }
        }
    } catch (const LoadError&) {
        return false;
    }
    return found;
}

// Builds new bytes for the text value and the engine data, then copies the block with those two
// spans replaced. Descriptors store item counts and not byte sizes, so no enclosing length needs
// changing. `read` must come from this same block, as its offsets are used unchecked, and `out`
// must not be the block itself. On false, `why` is set and `out` is untouched.
bool write_type_tool(const std::vector<uint8_t>& block, const TypeToolText& read, const std::u16string& text,
                     std::vector<uint8_t>& out, std::string& why) {
    // The descriptor's text value.
    Bytes value;
    put_u32(value, uint32_t(text.size() + (read.text_has_zero ? 1 : 0)));
    for (char16_t c : text) value.push_back(uint8_t(c >> 8)), value.push_back(uint8_t(c));
    if (read.text_has_zero) value.push_back(0), value.push_back(0);
    // The engine data's text and runs.
    Bytes engine;
    if (read.engine_at != 0) {
        Bytes e(block.begin() + std::ptrdiff_t(read.engine_at + 4),
                block.begin() + std::ptrdiff_t(read.engine_at + read.engine_length));
        size_t t = find(e, "/Text (", 0, e.size());
        size_t end = t != std::string::npos ? string_end(e, t + 6) : t;
        if (end == std::string::npos) {
            why = "its engine data holds no text";
            return false;
        }
        // The closing return belongs to the engine's text and not to the caller's, so it is
        // carried over if the old text had one.
        bool ends_in_return = !read.engine_text.empty() && read.engine_text.back() == u'\r';
        std::u16string engine_text = text + (ends_in_return ? u"\r" : u"");
        // Counted with the return: "Hello\r" replaced by "Hi\r" gives 3 - 6 = -3.
        int64_t delta = int64_t(engine_text.size()) - int64_t(read.engine_text.size());
        struct Edit {
            size_t from, to;
            Bytes with;
        };
        // All edits are given as offsets into the engine data as it was read; nothing is changed
        // until they have been collected.
        std::vector<Edit> edits = {{t + 6, end, string_bytes(engine_text)}};
        for (const char* section : {"/ParagraphRun", "/StyleRun"}) {
            Lengths l = run_lengths(e, section);
            if (l.values.empty()) continue;
            // The last run absorbs the whole change in length. Runs of 4 and 2 become 4 and 4 for
            // two more characters; for three fewer the last would be -1, and the branch below
            // takes over.
            int64_t last = l.values.back() + delta;
            if (last <= 0) {
                // The text lost more than the last run held: the first run takes the whole text.
                size_t s = find(e, section, 0, e.size());
                size_t array = find(e, "/RunArray", s, l.open);
                size_t open = array != std::string::npos ? find(e, "[", array, l.open) : array;
                size_t close = open != std::string::npos ? group_end(e, open) : open;
                size_t first = close != std::string::npos ? find(e, "<<", open, close) : close;
                size_t first_end = first != std::string::npos ? group_end(e, first) : first;
                // The run array has to end before the length array starts, otherwise the two edits
                // would overlap.
                if (first_end == std::string::npos || close > l.open) {
                    why = std::string("its ") + (section + 1) + " runs do not fit the new text";
                    return false;
                }
                Bytes only = {' '};
                only.insert(only.end(), e.begin() + std::ptrdiff_t(first), e.begin() + std::ptrdiff_t(first_end));
                only.push_back(' ');
                // group_end answers one past the "]", so close - 1 is the bracket itself; both
                // brackets stay and what lies between them is replaced by the first entry alone.
                edits.push_back({open + 1, close - 1, only});
                // One run is left, so one length is written, that of the whole new text.
                l.values.assign(1, int64_t(engine_text.size()));
                last = l.values.back();
            }
            l.values.back() = last;
            std::string numbers = " ";
            for (int64_t v : l.values) numbers += std::to_string(v) + " ";
            edits.push_back({l.open + 1, l.close, Bytes(numbers.begin(), numbers.end())});
        }
        // From the back to the front, so that an edit does not shift the offsets of those still to
        // come.
        std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.from > b.from; });
        for (const Edit& x : edits) {
            e.erase(e.begin() + std::ptrdiff_t(x.from), e.begin() + std::ptrdiff_t(x.to));
            e.insert(e.begin() + std::ptrdiff_t(x.from), x.with.begin(), x.with.end());
        }
        // The length is taken after the edits, as they may have changed the size.
        put_u32(engine, uint32_t(e.size()));
        engine.insert(engine.end(), e.begin(), e.end());
    }
    struct Splice {
        size_t at, length;
        const Bytes* with;
    };
    std::vector<Splice> splices = {{read.text_at, read.text_length, &value}};
    if (read.engine_at != 0) splices.push_back({read.engine_at, read.engine_length, &engine});
    // The two values may stand in either order in the descriptor, while the copy below runs
    // through the block once from front to back.
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.at < b.at; });
    out.clear();
    size_t at = 0;
    for (const Splice& s : splices) {
        out.insert(out.end(), block.begin() + std::ptrdiff_t(at), block.begin() + std::ptrdiff_t(s.at));
        out.insert(out.end(), s.with->begin(), s.with->end());
        at = s.at + s.length;
    }
    // What follows the last replaced value is copied as it was, the warp and bounds included.
    out.insert(out.end(), block.begin() + std::ptrdiff_t(at), block.end());
    return true;
}

// ---- a new block ----

namespace {

void put_u16(Bytes& out, uint16_t v) { out.push_back(uint8_t(v >> 8)), out.push_back(uint8_t(v)); }
void put_double(Bytes& out, double v) {
    uint64_t bits;
    // The bit pattern is copied out and then written high byte first, whatever the machine's own
    // byte order: 1.0 becomes 3F F0 and six zero bytes.
    std::memcpy(&bits, &v, 8);
    for (int k = 7; k >= 0; --k) out.push_back(uint8_t(bits >> (8 * k)));
}
// A descriptor's Unicode string: its character count (the closing zero included), the characters, a zero.
void put_unicode(Bytes& out, const std::u16string& text) {
    // "Hi" is written as the count 3, two characters and a zero, 10 bytes in all; an empty string
    // still takes 6.
    put_u32(out, uint32_t(text.size() + 1));
    for (char16_t c : text) put_u16(out, c);
    put_u16(out, 0);
}
// A descriptor key or class id: a four-character one as 0 and its characters, others with their length.
void put_key(Bytes& out, const std::string& key) {
    // The mirror of key_of: "TxLr" is written after a 0, "bounds" after a 6.
    put_u32(out, key.size() == 4 ? 0 : uint32_t(key.size()));
    out.insert(out.end(), key.begin(), key.end());
}
// Copies exactly four characters, so a shorter tag would be read past its end.
void put_tag(Bytes& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
void put_enum(Bytes& out, const char* key, const char* type, const char* value) {
    put_key(out, key), put_tag(out, "enum"), put_key(out, type), put_key(out, value);
}
void put_doub(Bytes& out, const char* key, double v) { put_key(out, key), put_tag(out, "doub"), put_double(out, v); }
// A rectangle descriptor in points (left, top, right, bottom).
void put_rect(Bytes& out, const char* key, const double (&r)[4]) {
    // The rectangle's class id is the same word as its key, and the 4 is the number of sides
    // written below.
    put_key(out, key), put_tag(out, "Objc"), put_unicode(out, u""), put_key(out, key), put_u32(out, 4);
    const char* const sides[] = {"Left", "Top ", "Rght", "Btom"};
    for (int k = 0; k < 4; ++k) put_key(out, sides[k]), put_tag(out, "UntF"), put_tag(out, "#Pnt"), put_double(out, r[k]);
}
void put_text(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
// Four decimals with the closing zeros dropped, except one right after the point: 12 gives "12.0"
// and 10.25 gives "10.25".
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s = buf;
    while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
    return s;
}

// The engine data of a new block: the text (a return closes it), one paragraph run, a style run each.
Bytes new_engine(const NewTypeTool& t) {
    std::u16string text = t.text + u"\r";
    std::vector<std::u16string> fonts;
    std::vector<TextRun> runs = t.runs;
    // A text given without runs becomes one run with an empty font name at 12 points.
    if (runs.empty()) runs.push_back({t.text, u"", 12});
    Bytes e;
    // The single space after "/Text", and after "/Name" further down, matters: engine_facts
    // searches for these names with exactly one space before the parenthesis.
    put_text(e, "\n\n<<\n\t/EngineDict\n\t<<\n\t\t/Editor\n\t\t<<\n\t\t\t/Text ");
    Bytes s = string_bytes(text);
    e.insert(e.end(), s.begin(), s.end());
    put_text(e, "\n\t\t>>\n\t\t/ParagraphRun\n\t\t<<\n\t\t\t/RunArray [ << /ParagraphSheet << /DefaultStyleSheet 0 "
                "/Properties << >> >> /Adjustments << /Axis [ 1.0 0.0 1.0 ] /XY [ 0.0 0.0 ] >> >> ]\n"
                "\t\t\t/RunLengthArray [ " + std::to_string(text.size()) + " ]\n\t\t\t/IsJoinable 1\n\t\t>>\n"
                "\t\t/StyleRun\n\t\t<<\n\t\t\t/RunArray [");
    std::string lengths;
    for (const TextRun& r : runs) {
        // For a font not seen before, find stops at the end, and that distance is the index
        // push_back then gives it. Runs with the same font share one entry.
        size_t font = std::find(fonts.begin(), fonts.end(), r.font) - fonts.begin();
        if (font == fonts.size()) fonts.push_back(r.font);
        put_text(e, " << /StyleSheet << /StyleSheetData << /Font " + std::to_string(font) + " /FontSize " +
                        number(r.size > 0 ? r.size : 12) + " >> >> >>");
        // Runs "Hello " and "you" get the lengths 6 and 4, which add up to the nine characters and
        // the return. The sum fits the text only if the runs' texts together make up t.text.
        lengths += " " + std::to_string(r.text.size() + (&r == &runs.back() ? 1 : 0));  // the last takes the return
    }
    put_text(e, " ]\n\t\t\t/RunLengthArray [" + lengths + " ]\n\t\t\t/IsJoinable 2\n\t\t>>\n\t>>\n\t/ResourceDict\n"
                "\t<<\n\t\t/FontSet [");
    // Written after the style runs because the loop over them is what fills the list.
    for (const std::u16string& f : fonts) {
        put_text(e, " << /Name ");
        Bytes name = string_bytes(f);
        e.insert(e.end(), name.begin(), name.end());
        put_text(e, " /Script 0 /FontType 0 /Synthetic 0 >>");
    }
    put_text(e, " ]\n\t>>\n>>");
    return e;
}

}  // namespace

// Writes the parts in the order read_type_tool goes through them, so a block made here can be read
// back and rewritten by the functions above. The item counts are written ahead of the items as
// plain numbers and must be changed together with them.
std::vector<uint8_t> new_type_tool(const NewTypeTool& t) {
    Bytes out;
    put_u16(out, 1);
    for (double v : t.transform) put_double(out, v);
    // The text descriptor.
    put_u16(out, 50), put_u32(out, 16);
    // The 8 counts the items from "Txt " to "EngineData"; a wrong count would make a reader stop
    // early or take the warp for further items.
    put_unicode(out, u""), put_key(out, "TxLr"), put_u32(out, 8);
    put_key(out, "Txt "), put_tag(out, "TEXT"), put_unicode(out, t.text);
    put_enum(out, "textGridding", "textGridding", "None");
    put_enum(out, "Ornt", "Ornt", "Hrzn");
    put_enum(out, "AntA", "Annt", "antiAliasSharp");
    put_rect(out, "bounds", t.bounds);
    put_rect(out, "boundingBox", t.bounds);
    put_key(out, "TextIndex"), put_tag(out, "long"), put_u32(out, 0);
    // Built before its key is written, as its length has to stand in front of it.
    Bytes engine = new_engine(t);
    put_key(out, "EngineData"), put_tag(out, "tdta"), put_u32(out, uint32_t(engine.size()));
    out.insert(out.end(), engine.begin(), engine.end());
    // No warp.
    put_u16(out, 1), put_u32(out, 16);
    // Five items follow: the style, three numbers and the rotation.
    put_unicode(out, u""), put_key(out, "warp"), put_u32(out, 5);
    put_enum(out, "warpStyle", "warpStyle", "warpNone");
    put_doub(out, "warpValue", 0), put_doub(out, "warpPerspective", 0), put_doub(out, "warpPerspectiveOther", 0);
    put_enum(out, "warpRotate", "Ornt", "Hrzn");
    for (double v : t.bounds) {  // as big-endian 32-bit floats
        const float f = float(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put_u32(out, bits);
    }
    return out;
}

}  // namespace psdfile
