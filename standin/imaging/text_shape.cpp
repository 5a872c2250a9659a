// Runs shaped by HarfBuzz, split at script changes.
#include "text_shape.h"
#include "thread_scratch.h"

#include <algorithm>

namespace imaging::text {

namespace {

// A script of its own (not common to scripts, nor inherited from the character before).
bool own_script(hb_script_t s) { return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN; }

void shape_piece(const Face& face, const std::u32string& text, size_t from, size_t to, hb_script_t script,
                 Direction direction, double em, const ShapeFeatures& f, hb_buffer_t* buffer, std::vector<ShapedGlyph>& out,
                 const Face* fallback_face = nullptr) {
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()), int(text.size()), unsigned(from), int(to - from));
    hb_buffer_set_direction(buffer, direction == Direction::RightToLeft ? HB_DIRECTION_RTL
                                    : direction == Direction::TopToBottom ? HB_DIRECTION_TTB
                                                                          : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, script);
    hb_buffer_guess_segment_properties(buffer);  // the language
    hb_feature_t features[4];
    unsigned n = 0;
    auto feature = [&](const char* text) { hb_feature_from_string(text, -1, &features[n++]); };
    if (!f.kern) feature("kern=0");
    if (!f.ligatures) feature("liga=0"), feature("clig=0");
    if (f.discretionary_ligatures) feature("dlig=1");
    hb_shape(face.hb, buffer, features, n);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    const double scale = em / face.upem;
    for (unsigned k = 0; k < count; ++k)
        out.push_back({infos[k].codepoint, infos[k].cluster, pos[k].x_advance * scale, -pos[k].y_advance * scale,
                       pos[k].x_offset * scale, -pos[k].y_offset * scale, fallback_face});
}

// Characters no font draws from a fallback: controls and format controls, which their run's font handles.
bool drawn_by_run(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

// The region Han characters of a text are read in where its font tells none: Japanese with kana in it,
// Korean with Hangul, else none.
std::string region_of_text(const std::u32string& text) {
    for (char32_t c : text) {
        if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9D)) return "ja";
        if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F)) return "ko";
    }
    return "";
}

}  // namespace

void shape(const Face& face, const std::u32string& text, size_t from, size_t to, Direction direction, double em,
           const ShapeFeatures& features, std::vector<ShapedGlyph>& out) {
    if (face.hb == nullptr || from >= to) return;
    // One buffer a thread, used again for every piece.
    struct Buffer {
        hb_buffer_t* b = hb_buffer_create();
        ~Buffer() { hb_buffer_destroy(b); }
    };
    static ThreadScratch<Buffer> buffers;
    hb_buffer_t* buffer = buffers.get().b;
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    // The pieces: a character of a script of its own starts a piece where it differs from the piece's; the
    // common and inherited ones stay with the piece they stand in (those that start the run, with its first).
    struct Piece {
        size_t from, to;
        hb_script_t script;
    };
    std::vector<Piece> pieces;
    size_t start = from;
    hb_script_t current = HB_SCRIPT_COMMON;
    for (size_t i = from; i < to; ++i) {
        hb_script_t s = hb_unicode_script(unicode, hb_codepoint_t(text[i]));
        if (!own_script(s) || s == current) continue;
        if (own_script(current)) {
            pieces.push_back({start, i, current});
            start = i;
        }
        current = s;
    }
    pieces.push_back({start, to, own_script(current) ? current : HB_SCRIPT_COMMON});
    if (direction == Direction::RightToLeft) std::reverse(pieces.begin(), pieces.end());
    if (!features.fallback) {
        for (const Piece& p : pieces) shape_piece(face, text, p.from, p.to, p.script, direction, em, features, buffer, out);
        return;
    }
    // Each piece cut where the font that draws its characters changes: the face where it has the character,
    // else the character's fallback font.
    bool region_known = !features.han_region.empty();
    std::string han = features.han_region;
    auto font_of = [&](size_t i, const Face* before) -> const Face* {
        const char32_t c = text[i];
        if (drawn_by_run(c) || has_glyph(face, c)) return &face;
        hb_script_t s = hb_unicode_script(unicode, hb_codepoint_t(c));
        if (!own_script(s) && before != nullptr && has_glyph(*before, c)) return before;  // a mark stays with its base
        if (s == HB_SCRIPT_HAN && !region_known) han = region_of_text(text), region_known = true;
        const Face* other = fallback(face, c, language_of(c, han));
        return other != nullptr ? other : &face;
    };
    std::vector<std::pair<size_t, const Face*>> cuts;  // where a run of one font starts, and its font
    for (const Piece& p : pieces) {
        cuts.clear();
        const Face* before = nullptr;
        for (size_t i = p.from; i < p.to; ++i) {
            const Face* f = font_of(i, before);
            if (cuts.empty() || cuts.back().second != f) cuts.emplace_back(i, f);
            before = f;
        }
        if (direction == Direction::RightToLeft) {
            for (size_t k = cuts.size(); k-- > 0;) {
                size_t end = k + 1 < cuts.size() ? cuts[k + 1].first : p.to;
                const Face* f = cuts[k].second;
                shape_piece(*f, text, cuts[k].first, end, p.script, direction, em, features, buffer, out, f == &face ? nullptr : f);
            }
        } else {
            for (size_t k = 0; k < cuts.size(); ++k) {
                size_t end = k + 1 < cuts.size() ? cuts[k + 1].first : p.to;
                const Face* f = cuts[k].second;
                shape_piece(*f, text, cuts[k].first, end, p.script, direction, em, features, buffer, out, f == &face ? nullptr : f);
            }
        }
    }
}

double glyph_advance(const Face& face, uint32_t glyph, double em) {
    return face.hb != nullptr ? hb_font_get_glyph_h_advance(face.hb, glyph) * em / face.upem : 0;
}

bool upright_in_vertical(char32_t c) {
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x2FFF) || (c >= 0x3000 && c <= 0x9FFF) ||
           (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE10 && c <= 0xFE1F) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace imaging::text
