// Lines of shaped glyphs from a text layer's runs and paragraphs.
#include "text_layout.h"
#include "text_shape.h"

#include <fribidi.h>

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace imaging::text {

namespace {

constexpr double kSuperSize = 0.583, kSuperRise = 0.333, kSmallCaps = 0.7;
constexpr double kTabInterval = 36;        // the default tab stops: every half inch of 72 points
constexpr uint32_t kHidden = UINT32_MAX;   // a shaped glyph that is not drawn (a control character's)

// The characters that end a line within a paragraph: the writer's forced line break (U+0003), line feed
// and the line and paragraph separators. A return ends the paragraph itself.
bool forced_break(char32_t c) { return c == 0x03 || c == 0x0A || c == 0x2028 || c == 0x2029; }
// The characters that draw no glyph: the C0 and C1 controls (the tab among them, which moves the pen to the
// next tab stop) and the separators.
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029; }
// The soft hyphen: a break opportunity that draws a hyphen where a line breaks at it, and nothing elsewhere.
constexpr char32_t kSoftHyphen = 0xAD;

// The hyphen a line broken at a soft hyphen ends in: the font's hyphen-minus (else its hyphen) at the run's
// em, its advance scaled as the run's advances are; false where the font has neither.
struct Hyphen {
    uint32_t glyph = 0;
    double advance = 0;
};
bool hyphen_of(const Face* face, const Style& s, double em, Hyphen& out) {
    hb_codepoint_t glyph = 0;
    if (face == nullptr || face->hb == nullptr ||
        !(hb_font_get_nominal_glyph(face->hb, U'-', &glyph) || hb_font_get_nominal_glyph(face->hb, 0x2010, &glyph)))
        return false;
    out.glyph = glyph;
    out.advance = double(hb_font_get_glyph_h_advance(face->hb, glyph)) / face->upem * em * s.horizontal_scale * s.advance_scale;
    return true;
}

struct Char {
    char32_t c;
    uint32_t style;
    bool small = false;  // a small capital
    double advance = 0;  // of the glyphs of the cluster it starts, with tracking
};

struct Shaped {
    uint32_t glyph, cluster;
    double advance, x_offset, y_offset, size;
    uint32_t style;
    bool upright = false;  // shaped top to bottom (vertical text's CJK)
    const Face* face = nullptr;  // a fallback font's (text_shape.h), null for the run's own
};

// An item: characters [from, to) of one style, capitals kind and direction, shaped in visual order.
struct Item {
    size_t from, to;
    FriBidiLevel level;
    std::vector<Shaped> glyphs;
    bool upright = false;
};

double em_of(const Style& s, bool small) {
    double size = s.size * (s.position != 0 ? kSuperSize : 1);
    return small ? size * kSmallCaps : size;
}

// Shapes an item. Vertical text is laid out as horizontal text turned a quarter clockwise afterwards: its
// upright items are shaped top to bottom, each glyph placed so that the turn leaves it upright on the line's
// centre (across the line, the turned glyphs' ink spans the ascent above the baseline and the descent below).
void shape(Item& item, const std::u32string& chars, const std::vector<Char>& info, const Block& b, const Layout& out) {
    const Char& first = info[item.from];
    const Style& s = b.styles[first.style].second;
    const Face* face = out.faces[first.style];
    if (face == nullptr) return;
    const double em = em_of(s, first.small);
    std::vector<ShapedGlyph> glyphs;
    const Direction direction = item.upright ? Direction::TopToBottom : item.level % 2 ? Direction::RightToLeft : Direction::LeftToRight;
    ShapeFeatures features{s.kern, s.ligatures, s.discretionary_ligatures, true, cjk_region_of(std::string(s.font.begin(), s.font.end()))};
    text::shape(*face, chars, item.from, item.to, direction, em, features, glyphs);
    item.glyphs.reserve(glyphs.size());
    const double centre = (face->ascent - face->descent) / 2 * em;
    for (const ShapedGlyph& g : glyphs) {
        if (g.cluster < chars.size() && control(chars[g.cluster])) {
            item.glyphs.push_back({kHidden, g.cluster, 0, 0, 0, em, first.style, item.upright});
            continue;
        }
        if (item.upright)
            item.glyphs.push_back({g.glyph, g.cluster, g.y_advance * s.vertical_scale, g.y_offset * s.vertical_scale,
                                   (g.x_offset * s.horizontal_scale + centre), em, first.style, true, g.face});
        else
            item.glyphs.push_back({g.glyph, g.cluster, g.x_advance * s.horizontal_scale * s.advance_scale, g.x_offset * s.horizontal_scale,
                                   -g.y_offset * s.vertical_scale, em, first.style, false, g.face});
    }
}

// A horizontal line's baseline at `y` moved onto the nearest whole pixel of the canvas the transform `t` maps
// the text onto, where the line lies along a pixel row (or column, turned a quarter); as it is elsewhere.
double on_whole_pixel(const double (&t)[6], double y) {
    constexpr double kFlat = 1e-9;
    if (std::fabs(t[1]) < kFlat && std::fabs(t[2]) < kFlat && std::fabs(t[3]) > kFlat)
        return (std::round(t[3] * y + t[5]) - t[5]) / t[3];  // the line along a row: y' = t3 y + t5
    if (std::fabs(t[0]) < kFlat && std::fabs(t[3]) < kFlat && std::fabs(t[2]) > kFlat)
        return (std::round(t[2] * y + t[4]) - t[4]) / t[2];  // along a column: x' = t2 y + t4
    return y;
}

// Vertical text's layout, laid out horizontally: turned a quarter clockwise, (x, y) to (-y, x).
void turn(Layout& l) {
    for (Glyph& g : l.glyphs) {
        const double x = g.x;
        g.x = -g.y, g.y = x;
    }
    for (Rule& r : l.rules) r.y = -r.y, r.vertical = true;
    const double ink[4] = {-l.ink[3], l.ink[0], -l.ink[1], l.ink[2]};
    std::copy(ink, ink + 4, l.ink);
    const double bounds[4] = {-l.bounds[3], l.bounds[0], -l.bounds[1], l.bounds[2]};
    std::copy(bounds, bounds + 4, l.bounds);
}

// A point of a cubic segment (its 8 numbers) at t, and its direction there.
Point2 cubic_at(const double* c, double t, Point2& d) {
    const double u = 1 - t;
    d = {3 * (u * u * (c[2] - c[0]) + 2 * u * t * (c[4] - c[2]) + t * t * (c[6] - c[4])),
         3 * (u * u * (c[3] - c[1]) + 2 * u * t * (c[5] - c[3]) + t * t * (c[7] - c[5]))};
    return {u * u * u * c[0] + 3 * u * u * t * c[2] + 3 * u * t * t * c[4] + t * t * t * c[6],
            u * u * u * c[1] + 3 * u * u * t * c[3] + 3 * u * t * t * c[5] + t * t * t * c[7]};
}

// The first line of a point layout set on the block's path: each glyph's advance centre at its distance
// along the range, its baseline on the curve (less the offset) and turned to the tangent there; the glyphs
// of later lines and those past the range's end are left out, and so are rules.
void set_on_path(const Block& b, Layout& l) {
    constexpr int kSteps = 64;  // points a segment's range is measured at
    struct Stop { double length; Point2 at, direction; };
    std::vector<Stop> stops;
    const size_t segments = b.path.size() / 8;
    double length = 0;
    for (size_t k = size_t(b.path_range[0]); k < segments && double(k) < b.path_range[1]; ++k) {
        const double t0 = std::max(0.0, b.path_range[0] - double(k)), t1 = std::min(1.0, b.path_range[1] - double(k));
        for (int i = 0; i <= kSteps; ++i) {
            Point2 d;
            const Point2 p = cubic_at(b.path.data() + 8 * k, t0 + (t1 - t0) * i / kSteps, d);
            if (!stops.empty()) length += std::hypot(p.x - stops.back().at.x, p.y - stops.back().at.y);
            stops.push_back({length, p, d});
        }
    }
    const double first_baseline = l.glyphs.empty() ? 0 : l.glyphs.front().y;
    std::vector<Glyph> placed;
    double ink[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const Glyph& g : l.glyphs) {
        const double along = g.x + g.advance / 2;
        if (stops.size() < 2 || std::fabs(g.y - first_baseline) > g.size * 0.9 || along < 0 || along > length) continue;
        const auto it = std::lower_bound(stops.begin(), stops.end(), along, [](const Stop& s, double v) { return s.length < v; });
        const Stop& hi = it == stops.end() ? stops.back() : *it;
        const Stop& lo = it == stops.begin() ? hi : *(it - 1);
        const double f = hi.length > lo.length ? (along - lo.length) / (hi.length - lo.length) : 0;
        const Point2 p{lo.at.x + (hi.at.x - lo.at.x) * f, lo.at.y + (hi.at.y - lo.at.y) * f};
        Point2 d{lo.direction.x + (hi.direction.x - lo.direction.x) * f, lo.direction.y + (hi.direction.y - lo.direction.y) * f};
        if (std::hypot(d.x, d.y) < 1e-12) d = {hi.at.x - lo.at.x, hi.at.y - lo.at.y};
        const double a = std::atan2(d.y, d.x), c = std::cos(a), s = std::sin(a);
        const double rise = g.y - first_baseline - b.path_offset;  // below the curve, along its normal
        Glyph q = g;
        q.x = p.x - g.advance / 2 * c - rise * s, q.y = p.y - g.advance / 2 * s + rise * c;
        q.angle = a;
        placed.push_back(q);
        const double reach = 1.5 * g.size + g.advance + 2;
        ink[0] = std::min(ink[0], q.x - reach), ink[1] = std::min(ink[1], q.y - reach);
        ink[2] = std::max(ink[2], q.x + reach), ink[3] = std::max(ink[3], q.y + reach);
    }
    l.glyphs = std::move(placed);
    l.rules.clear();
    l.empty = l.glyphs.empty();
    if (!l.empty) {
        std::copy(ink, ink + 4, l.ink);
        std::copy(ink, ink + 4, l.bounds);
    }
}

}  // namespace

// The layout of horizontal text (and of vertical text before it is turned).
static Layout lay_out_lines(const Block& b);

Layout lay_out(const Block& b) {
    if (!b.path.empty() && !b.vertical) {
        Block point = b;
        point.box = false, point.top_anchored = false;
        Layout out = lay_out_lines(point);
        set_on_path(b, out);
        return out;
    }
    if (!b.vertical) return lay_out_lines(b);
    // The box turned back a quarter: its top the horizontal layout's left, its right edge that layout's top.
    Block h = b;
    const double box[4] = {b.box_bounds[1], -b.box_bounds[2], b.box_bounds[3], -b.box_bounds[0]};
    std::copy(box, box + 4, h.box_bounds);
    Layout out = lay_out_lines(h);
    turn(out);
    return out;
}

static Layout lay_out_lines(const Block& b) {
    Layout out;
    for (const auto& [length, style] : b.styles) out.faces.push_back(resolve(style.font));
    if (b.styles.empty()) return out;
    // Each UTF-16 unit's style run and paragraph run.
    const size_t n16 = b.text.size();
    std::vector<uint32_t> style_at(n16, uint32_t(b.styles.size() - 1)), paragraph_at(n16, 0);
    for (size_t k = 0, at = 0; k < b.styles.size(); at += b.styles[k].first, ++k)
        for (size_t i = at; i < std::min(n16, at + b.styles[k].first); ++i) style_at[i] = uint32_t(k);
    for (size_t k = 0, at = 0; k < b.paragraphs.size(); at += b.paragraphs[k].first, ++k)
        for (size_t i = at; i < std::min(n16, at + b.paragraphs[k].first); ++i) paragraph_at[i] = uint32_t(k);
    const double box_w = b.box_bounds[2] - b.box_bounds[0];
    double y = 0;
    bool first_line = true, overflow = false;
    std::vector<const Item*> order;
    double ink[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    double bounds[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    std::vector<uint8_t> breaks;    // a paragraph's break opportunities (box text)
    std::vector<size_t> unit_of;    // a paragraph's characters' first UTF-16 units, and its end
    size_t from16 = 0;
    while (from16 < n16 || (from16 == 0 && n16 == 0)) {
        size_t end16 = b.text.find(u'\r', from16);
        if (end16 == std::u16string::npos) end16 = n16;
        Paragraph para = b.paragraphs.empty() ? Paragraph() : b.paragraphs[paragraph_at[std::min(from16, n16 ? n16 - 1 : 0)]].second;
        // The paragraph's characters, capitals applied.
        std::u32string chars;
        std::vector<Char> info;
        unit_of.clear();
        for (size_t i = from16; i < end16; ++i) {
            unit_of.push_back(i);
            char32_t c = b.text[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < end16 && b.text[i + 1] >= 0xDC00 && b.text[i + 1] < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (b.text[i + 1] - 0xDC00), ++i;
            Char ch{c, style_at[i]};
            const Style& s = b.styles[ch.style].second;
            if (s.caps != 0 && std::iswlower(wint_t(c))) {
                ch.small = s.caps == 1;
                ch.c = char32_t(std::towupper(wint_t(c)));
            }
            chars.push_back(ch.c);
            info.push_back(ch);
        }
        const size_t n = chars.size();
        unit_of.push_back(end16);
        // Directions.
        std::vector<FriBidiLevel> levels(n, 0);
        if (n > 0) {
            std::vector<FriBidiCharType> types(n);
            std::vector<FriBidiBracketType> brackets(n);
            fribidi_get_bidi_types(reinterpret_cast<const FriBidiChar*>(chars.data()), FriBidiStrIndex(n), types.data());
            fribidi_get_bracket_types(reinterpret_cast<const FriBidiChar*>(chars.data()), FriBidiStrIndex(n), types.data(),
                                      brackets.data());
            FriBidiParType base = FRIBIDI_PAR_ON;
            if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), FriBidiStrIndex(n), &base, levels.data()))
                std::fill(levels.begin(), levels.end(), 0);
        }
        // Items, shaped; each character's advance (its cluster's glyphs and its tracking).
        std::vector<Item> items;
        for (size_t i = 0; i < n;) {
            size_t j = i + 1;
            const bool upright = b.vertical && upright_in_vertical(chars[i]);
            while (j < n && info[j].style == info[i].style && info[j].small == info[i].small && levels[j] == levels[i] &&
                   (b.vertical && upright_in_vertical(chars[j])) == upright)
                ++j;
            items.push_back({i, j, levels[i], {}, upright});
            shape(items.back(), chars, info, b, out);
            i = j;
        }
        for (const Item& item : items)
            for (const Shaped& g : item.glyphs)
                if (g.cluster < n) info[g.cluster].advance += g.advance;
        std::vector<double> glyphs_advance(n);  // each character's cluster's glyphs' advance, without tracking
        for (size_t i = 0; i < n; ++i) glyphs_advance[i] = info[i].advance;
        for (size_t i = 0; i < n; ++i) {
            if (control(chars[i]) || chars[i] == kSoftHyphen) continue;
            const Style& s = b.styles[info[i].style].second;
            info[i].advance += s.tracking / 1000.0 * em_of(s, info[i].small);
            if (i > 0 && info[i].style != info[i - 1].style && s.kerning != 0) info[i - 1].advance += s.kerning / 1000.0 * s.size;
        }
        // Lines: at the paragraph's end and its forced breaks, and in a box where the next word does not fit.
        // A tab's advance takes the pen from where it stands, measured from the paragraph's left edge, to the
        // next tab stop.
        auto tab_stop_after = [&para](double at) {
            for (double stop : para.tab_stops)
                if (stop > at + 1e-9) return stop;
            const double last = para.tab_stops.empty() ? 0 : std::max(0.0, para.tab_stops.back());
            return last + (std::floor(std::max(0.0, at - last) / kTabInterval + 1e-9) + 1) * kTabInterval;
        };
        // Only box text wraps: point text breaks at its forced breaks alone.
        if (b.box) break_opportunities(chars, forced_break, b.kinsoku, breaks);
        // The hyphen a line broken at the soft hyphen chars[k] ends in (none: the font has no hyphen).
        auto hyphen_at = [&](size_t k, Hyphen& h) {
            const Style& s = b.styles[info[k].style].second;
            return hyphen_of(out.faces[info[k].style], s, em_of(s, info[k].small), h);
        };
        std::vector<std::pair<size_t, size_t>> lines;
        for (size_t start = 0;;) {
            const double indent = para.start_indent + (lines.empty() ? para.first_line_indent : 0);
            const double room = box_w - indent - para.end_indent;
            double width = 0;
            size_t last_break = std::string::npos, k = start;
            bool forced = false;
            for (; k < n; ++k) {
                const char32_t c = chars[k];
                if (forced_break(c)) {
                    forced = true, ++k;  // the break ends its line
                    break;
                }
                if (c == U'\t') info[k].advance = tab_stop_after(indent + width) - (indent + width);
                if (b.box && c != U' ' && width + info[k].advance > room && k > start) break;
                width += info[k].advance;
                // A break at a soft hyphen is taken only where the hyphen it draws fits too.
                if (Hyphen h; b.box && breaks[k + 1] && (c != kSoftHyphen || !hyphen_at(k, h) || width + h.advance <= room))
                    last_break = k + 1;
            }
            size_t end = forced || k >= n ? k : last_break != std::string::npos && last_break > start ? last_break : std::max(k, start + 1);
            // A word wider than the box breaks where it overflows, or before that where the kinsoku set keeps
            // the characters there off a line's start or end (where it allows no place, where it overflows).
            if (!forced && k < n && end == k && (last_break == std::string::npos || last_break <= start)) {
                while (end > start + 1 && !kinsoku_allows(b.kinsoku, chars, end)) --end;
                if (!kinsoku_allows(b.kinsoku, chars, end)) end = k;
            }
            lines.push_back({start, end});
            start = end;
            if (start >= n) {
                if (forced && n > 0 && forced_break(chars[n - 1])) lines.push_back({n, n});  // the empty line after a closing break
                break;
            }
        }
        // Lines placed; in a box, those whose baseline falls below it are left out with all that follows.
        y += first_line ? 0 : para.space_before;
        for (size_t li = 0; li < lines.size() && !overflow; ++li) {
            const size_t ls = lines[li].first, le = lines[li].second;
            double leading = 0, ascent = 0, descent = 0, line_ascent = 0;
            for (size_t k = ls; k < std::max(le, ls + 1) && k <= n; ++k) {
                uint32_t si = k < n ? info[k].style : style_at[std::min(end16, n16 ? n16 - 1 : 0)];
                const Style& s = b.styles[si].second;
                leading = std::max(leading, s.auto_leading ? s.size * para.auto_leading : s.leading);
                if (const Face* f = out.faces[si]) {
                    ascent = std::max(ascent, (b.box ? box_ascent_of(s.font, *f) : f->ascent) * s.size);
                    line_ascent = std::max(line_ascent, f->ascent * s.size);
                    descent = std::max(descent, f->descent * s.size);
                }
                if (k >= n) break;
            }
            if (first_line) {
                y = b.box ? b.box_bounds[1] + ascent : b.top_anchored ? ascent : b.vertical ? (ascent - descent) / 2 : 0;
                if (b.box && b.whole_pixel_baseline && !b.vertical) y = on_whole_pixel(b.transform, y);
            } else {
                y += leading;
            }
            first_line = false;
            if (b.box && y > b.box_bounds[3] + 1e-6) {
                overflow = true;
                break;
            }
            out.lines.push_back({unit_of[std::min(ls, n)], unit_of[std::min(le, n)], y});
            size_t trimmed = le;
            while (trimmed > ls && (chars[trimmed - 1] == U' ' || forced_break(chars[trimmed - 1]))) --trimmed;
            double width = 0;
            for (size_t k = ls; k < trimmed; ++k) width += info[k].advance;
            // A line broken at a soft hyphen ends in a hyphen.
            Hyphen hyphen;
            const bool hyphenated = le < n && le > ls && chars[le - 1] == kSoftHyphen && hyphen_at(le - 1, hyphen);
            if (hyphenated) width += hyphen.advance;
            double indent = para.start_indent + (li == 0 ? para.first_line_indent : 0);
            double left = b.box ? b.box_bounds[0] + indent : indent;
            double room = b.box ? box_w - indent - para.end_indent : 0;
            bool last = li + 1 == lines.size();
            int32_t j = para.justification;
            int32_t side = j <= 2 ? j : j == 6 ? 0 : j - 3;
            double extra_per_space = 0;
            if (b.box && j >= 3 && (!last || j == 6)) {
                size_t spaces = 0;
                for (size_t k = ls; k < trimmed; ++k) spaces += chars[k] == U' ';
                if (spaces > 0 && room > width) extra_per_space = (room - width) / double(spaces);
                side = 0;
            }
            double x = left;
            if (side == 1) x = b.box ? left + room - width : -width - para.end_indent;
            if (side == 2) x = b.box ? left + (room - width) / 2 : (indent - para.end_indent - width) / 2;
            // The line's items in visual order (levels reversed from the highest to the lowest odd one); the
            // items are in the text's order.
            order.clear();
            for (auto it = std::partition_point(items.begin(), items.end(), [ls](const Item& item) { return item.to <= ls; });
                 it != items.end() && it->from < le; ++it)
                order.push_back(&*it);
            int top = 0, lowest_odd = 256;
            for (const Item* item : order) {
                top = std::max(top, int(item->level));
                if (item->level % 2) lowest_odd = std::min(lowest_odd, int(item->level));
            }
            for (int level = top; level >= lowest_odd && level > 0; --level)
                for (size_t k = 0; k < order.size();) {
                    if (order[k]->level < level) { ++k; continue; }
                    size_t e = k;
                    while (e < order.size() && order[e]->level >= level) ++e;
                    std::reverse(order.begin() + std::ptrdiff_t(k), order.begin() + std::ptrdiff_t(e));
                    k = e;
                }
            double rule_from = x;
            const double line_from = x;
            int64_t rule_style = -1;
            auto close_rule = [&](double at) {
                if (rule_style < 0) return;
                const Style& s = b.styles[size_t(rule_style)].second;
                const Face* f = out.faces[size_t(rule_style)];
                double thick = (f != nullptr ? f->underline_thickness : 0.05) * s.size;
                if (s.underline)
                    out.rules.push_back({rule_from, at, y - (f != nullptr ? f->underline_position : -0.1) * s.size, thick, uint32_t(rule_style)});
                if (s.strikethrough) out.rules.push_back({rule_from, at, y - 0.3 * s.size, thick, uint32_t(rule_style)});
            };
            for (const Item* item : order) {
                uint32_t last_cluster = UINT32_MAX;
                // The item's glyphs of the line's characters: its clusters rise through its glyphs, or fall
                // where it runs right to left.
                const std::vector<Shaped>& gs = item->glyphs;
                const bool rtl = item->level % 2 && !item->upright;
                auto glyph_from = rtl ? std::partition_point(gs.begin(), gs.end(), [trimmed](const Shaped& g) { return g.cluster >= trimmed; })
                                      : std::partition_point(gs.begin(), gs.end(), [ls](const Shaped& g) { return g.cluster < ls; });
                auto glyph_to = rtl ? std::partition_point(glyph_from, gs.end(), [ls](const Shaped& g) { return g.cluster >= ls; })
                                    : std::partition_point(glyph_from, gs.end(), [trimmed](const Shaped& g) { return g.cluster < trimmed; });
                for (auto git = glyph_from; git != glyph_to; ++git) {
                    const Shaped& g = *git;
                    if (g.cluster < ls || g.cluster >= trimmed) continue;
                    const Style& s = b.styles[g.style].second;
                    if (int64_t(g.style) != rule_style) close_rule(x), rule_style = g.style, rule_from = x;
                    double rise = s.baseline_shift + (s.position == 1 ? s.size * kSuperRise : s.position == 2 ? -s.size * kSuperRise : 0);
                    double gx = x + g.x_offset, gy = y - rise - g.y_offset;
                    if (g.glyph == kHidden) {
                        x += info[g.cluster].advance;  // a control character: a tab's advance, else none
                        if (chars[g.cluster] == U' ') x += extra_per_space;
                        last_cluster = g.cluster;
                        continue;
                    }
                    // A soft hyphen draws the hyphen where its line breaks at it, else nothing.
                    uint32_t glyph = g.glyph;
                    double advance = g.advance;
                    const Face* own_face = g.face;
                    if (chars[g.cluster] == kSoftHyphen) {
                        last_cluster = g.cluster;
                        if (!hyphenated || g.cluster + 1 != le || g.upright) {
                            x += g.advance;
                            continue;
                        }
                        glyph = hyphen.glyph, advance = hyphen.advance, own_face = nullptr;
                    }
                    out.glyphs.push_back({glyph, gx, gy, g.style, g.size, b.vertical && !g.upright, own_face, advance});
                    const Face* f = out.faces[g.style];
                    const Face* drawn_in = own_face != nullptr ? own_face : f;
                    // Widened as drawn (text_render.cpp): faux bold, strong and crisp smoothing; a pixel more for
                    // the smoothing's edge.
                    const double widen = (s.faux_bold ? 0.04 : 0) + (b.anti_alias == 3 ? 0.025 : b.anti_alias == 2 ? 0.01 : 0);
                    const double pad = (s.stroke ? s.stroke_width : 0) + widen * g.size + 1;
                    hb_glyph_extents_t e;
                    if (!g.upright && drawn_in != nullptr && drawn_in->hb != nullptr && hb_font_get_glyph_extents(drawn_in->hb, glyph, &e)) {
                        // The glyph's own outline box, scaled as it is drawn; faux italic leans it by a
                        // quarter of its height each way of the baseline.
                        const double to_x = g.size * s.horizontal_scale / drawn_in->upem, to_y = g.size * s.vertical_scale / drawn_in->upem;
                        const double up = std::max(0.0, double(e.y_bearing)) * to_y, down = std::max(0.0, -double(e.y_bearing + e.height)) * to_y;
                        const double x0 = std::min(0.0, double(e.x_bearing)) * to_x, x1 = std::max(0.0, double(e.x_bearing + e.width)) * to_x;
                        const double lean = s.faux_italic ? 0.25 : 0;
                        ink[0] = std::min(ink[0], gx + x0 - lean * down - pad), ink[2] = std::max(ink[2], gx + x1 + lean * up + pad);
                        ink[1] = std::min(ink[1], gy - up - pad), ink[3] = std::max(ink[3], gy + down + pad);
                    } else if (g.upright) {
                        // Its origin stands an ascent along the line and half its width across it from where
                        // it is drawn: its ink within an em and a fifth of it every way.
                        ink[0] = std::min(ink[0], gx - 1.2 * g.size - pad), ink[2] = std::max(ink[2], gx + advance + pad);
                        ink[1] = std::min(ink[1], gy - 1.2 * g.size - pad), ink[3] = std::max(ink[3], gy + 1.2 * g.size + pad);
                    } else {
                        double up = (f != nullptr ? f->ascent : 0.8) * g.size * s.vertical_scale, down = (f != nullptr ? f->descent : 0.2) * g.size * s.vertical_scale;
                        double slant = s.faux_italic ? up * 0.25 : 0;
                        ink[0] = std::min(ink[0], gx - pad - g.size * 0.2), ink[2] = std::max(ink[2], gx + advance + slant + pad + g.size * 0.2);
                        ink[1] = std::min(ink[1], gy - up - pad), ink[3] = std::max(ink[3], gy + down + pad);
                    }
                    x += advance;
                    if (g.cluster != last_cluster) {
                        // The cluster's tracking and any justification space, once.
                        x += info[g.cluster].advance - glyphs_advance[g.cluster];
                        if (chars[g.cluster] == U' ') x += extra_per_space;
                        last_cluster = g.cluster;
                    }
                }
            }
            close_rule(x);
            // The line's box in the text's bounds.
            bounds[0] = std::min(bounds[0], b.box ? b.box_bounds[0] : std::min(line_from, x));
            bounds[2] = std::max(bounds[2], b.box ? b.box_bounds[2] : std::max(line_from, x));
            bounds[1] = std::min(bounds[1], y - line_ascent), bounds[3] = std::max(bounds[3], y + descent);
        }
        y += para.space_after;
        if (end16 >= n16 || overflow) break;
        from16 = end16 + 1;
        if (from16 >= n16) break;
    }
    for (const Rule& r : out.rules) {
        ink[0] = std::min(ink[0], r.x0 - 1), ink[2] = std::max(ink[2], r.x1 + 1);
        ink[1] = std::min(ink[1], r.y - r.thickness - 1), ink[3] = std::max(ink[3], r.y + r.thickness + 1);
    }
    out.empty = out.glyphs.empty() && out.rules.empty();
    if (!out.empty) std::copy(ink, ink + 4, out.ink);
    if (bounds[2] >= bounds[0] && bounds[3] >= bounds[1]) std::copy(bounds, bounds + 4, out.bounds);
    return out;
}

}  // namespace imaging::text
