// A line of drawn text shaped: its directions found by fribidi where it holds right-to-left text or runs right
// to left, cut into runs of one direction and one font (tabs, controls and shown format controls standing
// alone), each run shaped by the text engine's shaper (HarfBuzz: kerning, ligatures, joining, marks and the
// complex scripts) in the font that draws it, and the runs put in the order they are drawn.
#include "drawing/drawing_text.h"

#include <fribidi.h>

#include <algorithm>
#include <cmath>

#include "standin/imaging/text_shape.h"

namespace standin::drawing::text {

Stops::Stops(const Format& f, double every) : every_(every) {
    double at = f.first_tab;
    stops_.reserve(f.tabs.size());
    for (double t : f.tabs) stops_.push_back(at += t);
    last_ = f.tabs.empty() ? 0 : f.tabs.back();
}

double Stops::next(double d) const {
    if (stops_.empty()) return every_ > 0 ? (std::floor(d / every_ + 1e-9) + 1) * every_ : d;
    auto at = std::upper_bound(stops_.begin(), stops_.end(), d + 1e-9);
    if (at != stops_.end()) return *at;
    if (!(last_ > 0)) return d;
    const double end = stops_.back();
    return end + (std::floor((d - end) / last_ + 1e-9) + 1) * last_;
}

namespace {

bool needs_bidi(const std::u32string& chars, bool rtl) {
    return rtl || std::any_of(chars.begin(), chars.end(), [](char32_t c) { return c >= 0x0590; });
}

// Each character's embedding level, the line running left to right or right to left (all of the paragraph's
// level where fribidi cannot tell them).
std::vector<FriBidiLevel> levels_of(const std::u32string& chars, bool rtl) {
    const auto n = FriBidiStrIndex(chars.size());
    std::vector<FriBidiLevel> levels(chars.size(), rtl ? 1 : 0);
    if (n == 0 || !needs_bidi(chars, rtl)) return levels;
    std::vector<FriBidiChar> str(chars.begin(), chars.end());
    std::vector<FriBidiCharType> types(chars.size());
    std::vector<FriBidiBracketType> brackets(chars.size());
    fribidi_get_bidi_types(str.data(), n, types.data());
    fribidi_get_bracket_types(str.data(), n, types.data(), brackets.data());
    FriBidiParType base = rtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data()) == 0)
        std::fill(levels.begin(), levels.end(), rtl ? 1 : 0);
    return levels;
}

// How a character is laid out: shaped in a font (its number), a tab, nothing at all, or shown alone (a format
// control displayed). A hidden format control goes in the run around it, whose shaping hides it.
constexpr int kTab = -1, kNothing = -2, kShown = -3, kAlong = -4;

struct Piece {
    size_t from, to;
    FriBidiLevel level;
    int kind;
};

}  // namespace

void shape(const std::u32string& chars, bool rtl, Glyphs& g, const Stops& stops, std::vector<double>& adv, Line* line) {
    const size_t n = chars.size();
    adv.assign(n, 0.0);
    if (line != nullptr) line->glyphs.clear(), line->marks.clear();
    if (n == 0) return;
    const std::vector<FriBidiLevel> levels = levels_of(chars, rtl);
    std::vector<int> kind(n);
    for (size_t i = 0; i < n; ++i) {
        const char32_t c = chars[i];
        kind[i] = c == '\t'                    ? kTab
                  : Glyphs::invisible(c)       ? kNothing
                  : Glyphs::format_control(c)  ? (g.hidden(c) ? kAlong : kShown)
                  : g.of(c).drawn              ? int(g.of(c).font)
                                               : kNothing;
    }
    // Hidden format controls take the font of the run they stand in.
    for (size_t i = 0; i < n; ++i)
        if (kind[i] == kAlong) {
            size_t k = i;
            while (k < n && kind[k] == kAlong) ++k;
            const int font = i > 0 && kind[i - 1] >= 0 ? kind[i - 1] : k < n && kind[k] >= 0 ? kind[k] : 0;
            for (; i < k; ++i) kind[i] = font;
            --i;
        }
    std::vector<Piece> pieces;
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        if (kind[i] >= 0)
            while (j < n && kind[j] == kind[i] && levels[j] == levels[i]) ++j;
        pieces.push_back({i, j, levels[i], kind[i]});
        i = j;
    }
    // Each run's glyphs (in the order they are drawn), and its characters' advances.
    std::vector<std::vector<imaging::text::ShapedGlyph>> shaped(pieces.size());
    for (size_t p = 0; p < pieces.size(); ++p) {
        const Piece& piece = pieces[p];
        std::vector<imaging::text::ShapedGlyph>& out = shaped[p];
        if (piece.kind == kShown || (piece.kind >= 0 && g.shaping_face(uint8_t(piece.kind)) == nullptr)) {
            // Shown alone, or in a font the shaper has no face of: each character's own glyph (advanced as the
            // shaper would where it has the font's face).
            for (size_t i = piece.from; i < piece.to; ++i) {
                const Glyphs::Glyph& glyph = g.of(chars[i]);
                const imaging::text::Face* face = g.shaping_face(glyph.font);
                const double advance = face != nullptr ? imaging::text::glyph_advance(*face, uint32_t(glyph.index), g.em()) : glyph.advance;
                out.push_back({uint32_t(glyph.index), uint32_t(i), advance, 0, 0, 0});
            }
            if (piece.level % 2) std::reverse(out.begin(), out.end());
        } else if (piece.kind >= 0) {
            imaging::text::shape(*g.shaping_face(uint8_t(piece.kind)), chars, piece.from, piece.to,
                                 piece.level % 2 ? imaging::text::Direction::RightToLeft : imaging::text::Direction::LeftToRight,
                                 g.em(), {}, out);
        }
        for (const imaging::text::ShapedGlyph& s : out)
            if (s.cluster < n) adv[s.cluster] += s.x_advance;
    }
    // Tabs to their stops, from the start in reading order.
    double d = 0;
    for (size_t i = 0; i < n; ++i) {
        if (chars[i] == '\t') adv[i] = stops.next(d) - d;
        d += adv[i];
    }
    if (line == nullptr) return;
    // The runs in the order they are drawn: from the highest level to the lowest odd one, each sequence of runs
    // at that level or above reversed.
    std::vector<size_t> order(pieces.size());
    for (size_t p = 0; p < order.size(); ++p) order[p] = p;
    int top = 0, lowest_odd = 256;
    for (const Piece& piece : pieces) {
        top = std::max(top, int(piece.level));
        if (piece.level % 2) lowest_odd = std::min(lowest_odd, int(piece.level));
    }
    for (int level = top; level >= lowest_odd && level > 0; --level)
        for (size_t k = 0; k < order.size();) {
            if (pieces[order[k]].level < level) {
                ++k;
                continue;
            }
            size_t e = k;
            while (e < order.size() && pieces[order[e]].level >= level) ++e;
            std::reverse(order.begin() + std::ptrdiff_t(k), order.begin() + std::ptrdiff_t(e));
            k = e;
        }
    double x = 0;
    std::vector<double> at(n, NAN);  // where each cluster's first glyph is drawn
    for (size_t p : order) {
        const Piece& piece = pieces[p];
        if (piece.kind == kTab || piece.kind == kNothing) {
            at[piece.from] = x;
            x += adv[piece.from];
            continue;
        }
        const uint8_t font = piece.kind == kShown ? g.of(chars[piece.from]).font : uint8_t(piece.kind);
        for (const imaging::text::ShapedGlyph& s : shaped[p]) {
            if (s.cluster < n) {
                if (std::isnan(at[s.cluster])) at[s.cluster] = x;
                if (!g.hidden(chars[s.cluster])) line->glyphs.push_back({s.glyph, font, x + s.x_offset, s.y_offset});
            }
            x += s.x_advance;
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (line->hot[i] && adv[i] > 0 && !std::isnan(at[i])) line->marks.emplace_back(at[i], adv[i]);
}

}  // namespace standin::drawing::text
