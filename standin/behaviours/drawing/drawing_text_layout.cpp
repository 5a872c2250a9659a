// Text laid out in lines: hotkey prefixes taken out, digits substituted, paragraphs measured as shaped
// (drawing_text_shaping.cpp), tabs advanced to their stops, lines wrapped within the layout width where the
// Unicode line breaking rules allow, the lines beyond the layout height left out and the last one shown (or
// any too wide) trimmed as the string format says, and each line shaped and ordered as it is drawn.
#include "drawing/drawing_text.h"
#include "standin/imaging/text_breaks.h"

#include <algorithm>
#include <cmath>

namespace standin::drawing::text {

char32_t native_zero(int64_t language) {
    // Primary language (the LANGID's low ten bits) and the zero of its digits.
    static constexpr struct {
        int primary;
        char32_t zero;
    } kDigits[] = {
        {0x01, 0x0660},  // Arabic: Arabic-Indic
        {0x20, 0x06F0}, {0x29, 0x06F0}, {0x63, 0x06F0}, {0x8C, 0x06F0},  // Urdu, Persian, Pashto, Dari
        {0x39, 0x0966}, {0x4E, 0x0966}, {0x4F, 0x0966}, {0x57, 0x0966}, {0x61, 0x0966},  // Devanagari
        {0x45, 0x09E6}, {0x4D, 0x09E6},  // Bengali, Assamese
        {0x46, 0x0A66},                  // Punjabi: Gurmukhi
        {0x47, 0x0AE6},                  // Gujarati
        {0x48, 0x0B66},                  // Odia
        {0x49, 0x0BE6},                  // Tamil
        {0x4A, 0x0C66},                  // Telugu
        {0x4B, 0x0CE6},                  // Kannada
        {0x4C, 0x0D66},                  // Malayalam
        {0x1E, 0x0E50},                  // Thai
        {0x54, 0x0ED0},                  // Lao
        {0x51, 0x0F20},                  // Tibetan
        {0x55, 0x1040},                  // Burmese
        {0x53, 0x17E0},                  // Khmer
        {0x50, 0x1810},                  // Mongolian
    };
    const int primary = int(language & 0x3FF);
    for (const auto& d : kDigits)
        if (d.primary == primary) return d.zero;
    return 0;
}

namespace {

constexpr char32_t kEllipsis = 0x2026;

// A paragraph's characters with the hotkey prefix's underline marks, and lines cut from it.
struct Run {
    std::u32string chars;
    std::vector<uint8_t> hot;
    size_t para = 0, begin = 0;  // the paragraph and where in it the line starts
};

// The text's paragraphs: broken at line feeds (a carriage return before one dropped), UTF-16 pairs joined,
// the hotkey prefixes taken out ('&&' stands for one '&') and the digits substituted.
std::vector<Run> paragraphs(const std::u16string& s, const Format& f) {
    const char32_t zero = f.digits == 2 || f.digits == 3 ? native_zero(f.language) : 0;
    std::vector<Run> out(1);
    bool prefix = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        Run& r = out.back();
        if (c == '\n') {
            if (!r.chars.empty() && r.chars.back() == '\r') r.chars.pop_back(), r.hot.pop_back();
            out.emplace_back();
            out.back().para = out.size() - 1;
            prefix = false;
            continue;
        }
        if (f.hotkey != 0 && c == '&' && !prefix) {
            prefix = true;
            continue;
        }
        const bool hot = prefix && f.hotkey == 1 && c != '&';
        prefix = false;
        if (zero != 0 && c >= '0' && c <= '9') c = zero + (c - '0');
        r.chars.push_back(c);
        r.hot.push_back(hot);
    }
    return out;
}

// The advance of each character of `chars` laid from the line's start, as shaped.
void measure(const std::u32string& chars, bool rtl, Glyphs& g, const Stops& stops, std::vector<double>& out) {
    shape(chars, rtl, g, stops, out, nullptr);
}

double sum(const std::vector<double>& v, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += v[i];
    return s;
}

// The characters that end a line by themselves: none within a paragraph, which ends at a line feed.
bool no_forced_break(char32_t) { return false; }

// The lines of a paragraph: with a width to wrap within, broken at the last place the Unicode line breaking
// rules allow (ICU's line break iterator, standin/imaging/text_breaks.h) that keeps a line within it; a line
// broken after spaces leaves the last of them out (those before it end the line, out of its width), and a
// place that would leave the line empty is none. A word longer than the width stands on a line of its own.
void wrap(const Run& para, double width, bool rtl, Glyphs& g, const Stops& stops, std::vector<Run>& lines) {
    size_t start = 0;
    const size_t n = para.chars.size();
    std::vector<double> shaped;
    std::vector<uint8_t> breaks;
    if (width > 0) {
        measure(para.chars, rtl, g, stops, shaped);
        imaging::text::break_opportunities(para.chars, no_forced_break, {}, breaks);
    }
    do {
        size_t end = n, next = n, last = std::string::npos;
        double d = 0;
        for (size_t i = start; i < n; ++i) {
            const char32_t c = para.chars[i];
            if (width > 0 && breaks[i] && i - (para.chars[i - 1] == ' ') > start) last = i;
            const double a = c == '\t' ? stops.next(d) - d : width > 0 ? shaped[i] : 0;
            if (width > 0 && c != ' ' && d + a > width && last != std::string::npos) {
                next = last, end = last - (para.chars[last - 1] == ' ');
                break;
            }
            d += a;
        }
        Run line;
        line.chars = para.chars.substr(start, end - start);
        line.hot.assign(para.hot.begin() + long(start), para.hot.begin() + long(end));
        line.para = para.para, line.begin = start;
        lines.push_back(std::move(line));
        start = next;
    } while (start < n);
}

// The length of the longest start of `chars` (advances `adv`) that fits `width`: ending at any character,
// or with `words` at the end of a word (at a character when not even one word fits); spaces it ends in
// left out.
size_t fitting(const std::u32string& chars, const std::vector<double>& adv, double width, bool words) {
    size_t k = 0, word = 0;
    double d = 0;
    for (; k < chars.size(); ++k) {
        if (d + adv[k] > width + 1e-9) break;
        d += adv[k];
        if (k + 1 == chars.size() || chars[k + 1] == ' ') word = k + 1;
    }
    if (words && word > 0 && k < chars.size()) k = word;
    while (k > 0 && chars[k - 1] == ' ') --k;
    return k;
}

// Trims a line to `width`: `rest` is what the line would hold were nothing trimmed (the line and what of
// its paragraph follows when lines below are left out), `cut` whether text is left out after it anyway.
void trim(Run& line, const Run& rest, int64_t how, double width, bool cut, bool rtl, Glyphs& g, const Stops& stops) {
    std::vector<double> adv, dots_adv;
    measure(rest.chars, rtl, g, stops, adv);
    if (!cut && sum(adv, 0, adv.size()) <= width + 1e-9) return;
    const bool ellipsis = how >= 3;
    if (ellipsis) measure(std::u32string(1, kEllipsis), rtl, g, stops, dots_adv);
    const double dots = ellipsis ? dots_adv[0] : 0;
    Run out;
    out.para = line.para, out.begin = line.begin;
    auto take = [&](size_t from, size_t to) {
        out.chars.append(rest.chars, from, to - from);
        out.hot.insert(out.hot.end(), rest.hot.begin() + long(from), rest.hot.begin() + long(to));
    };
    auto mark = [&] { out.chars.push_back(kEllipsis), out.hot.push_back(0); };
    const size_t n = rest.chars.size();
    size_t sep = how == 5 ? rest.chars.find_last_of(U"\\/") : std::u32string::npos;
    if (how == 5 && sep != std::u32string::npos && sep > 0) {
        // The path form: as much of the start as fits, the ellipsis, and the last segment whole.
        const double tail = sum(adv, sep, n);
        if (tail + dots <= width + 1e-9) {
            std::vector<double> head(adv.begin(), adv.begin() + long(sep));
            take(0, fitting(rest.chars.substr(0, sep), head, width - tail - dots, false));
            mark();
            take(sep, n);
        } else {  // not even the last segment fits: the ellipsis and as much of its end as fits
            size_t from = n;
            double d = dots;
            while (from > sep && d + adv[from - 1] <= width + 1e-9) d += adv[--from];
            mark();
            take(from, n);
        }
    } else {
        take(0, fitting(rest.chars, adv, width - dots, how == 2 || how == 4));
        if (ellipsis) mark();
    }
    line = std::move(out);
}

}  // namespace

std::vector<Line> lay_out(const std::u16string& text, const Format& f, Glyphs& g, double box_w, double box_h,
                          double line_height, double em) {
    const Stops stops(f, 4 * em);
    std::vector<Run> paras = paragraphs(text, f);
    const bool boxed = box_w > 0 && box_h > 0;
    std::vector<Run> lines;
    for (const Run& p : paras) wrap(p, boxed && !(f.flags & Format::kNoWrap) ? box_w : 0, f.rtl(), g, stops, lines);
    if (boxed && (f.trimming != 0 || (f.flags & Format::kLineLimit))) {
        // Whole lines only, and with trimming at least the first.
        size_t fit = size_t(std::max(0.0, std::floor(box_h / line_height + 1e-9)));
        if (f.trimming != 0 && !(f.flags & Format::kLineLimit)) fit = std::max<size_t>(fit, 1);
        const bool more = fit < lines.size();
        if (more) lines.resize(fit);
        // A line too wide is trimmed, and the last one shown when lines are left out below it, to what its
        // paragraph holds from its start on.
        for (size_t k = 0; k < lines.size() && f.trimming != 0; ++k) {
            const bool last = more && k + 1 == lines.size();
            Run rest = lines[k];
            if (last && !(f.flags & Format::kNoWrap)) {
                const Run& para = paras[lines[k].para];
                rest.chars = para.chars.substr(lines[k].begin);
                rest.hot.assign(para.hot.begin() + long(lines[k].begin), para.hot.end());
            }
            trim(lines[k], rest, f.trimming, box_w, last, f.rtl(), g, stops);
        }
    }
    std::vector<Line> out(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        Line& l = out[k];
        l.chars = std::move(lines[k].chars);
        l.hot = std::move(lines[k].hot);
        shape(l.chars, f.rtl(), g, stops, l.advances, &l);
        // The spaces that end a line (among hidden format controls) are left out of its width unless they
        // are measured; reading right to left they stand left of its start.
        double trailing = 0;
        if (!(f.flags & Format::kMeasureTrailingSpaces))
            for (size_t i = l.chars.size(); i > 0 && (l.chars[i - 1] == ' ' || g.hidden(l.chars[i - 1])); --i)
                if (l.chars[i - 1] == ' ') trailing += l.advances[i - 1];
        l.width = sum(l.advances, 0, l.advances.size()) - trailing;
        if (f.rtl()) l.lead = trailing;
    }
    return out;
}

}  // namespace standin::drawing::text
