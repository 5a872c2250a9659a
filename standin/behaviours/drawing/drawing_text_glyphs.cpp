// The glyphs drawn text is laid out with: the font fontconfig matches for the face, each character's glyph in
// it (or, where it has none, in the first installed font fontconfig ranks for the face that has one), measured
// once per drawing, the format control characters hidden or shown, and each font's face for shaping.
#include "drawing/drawing_text.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>

namespace standin::drawing::text {

namespace {

// The font's options (hinting, anti-aliasing) in a new options object the caller destroys.
cairo_font_options_t* options_of(cairo_scaled_font_t* font) {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_scaled_font_get_font_options(font, o);
    return o;
}

// Gives `g` the glyph `index` of the font: its advance and its ink's extent.
void measure(cairo_scaled_font_t* font, unsigned long index, Glyphs::Glyph& g) {
    const cairo_glyph_t glyph{index, 0, 0};
    cairo_text_extents_t e;
    cairo_scaled_font_glyph_extents(font, &glyph, 1, &e);
    const bool ink = e.width > 0 && e.height > 0 && std::isfinite(e.x_bearing + e.width);
    g.index = index;
    g.advance = std::isfinite(e.x_advance) ? e.x_advance : 0;
    g.ink_left = ink ? e.x_bearing : 0, g.ink_right = ink ? e.x_bearing + e.width : 0;
}

// The font file and index a fontconfig pattern names, and the text engine's face of it.
const imaging::text::Face* shaping_of(FcPattern* p) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) return nullptr;
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    return imaging::text::face_of_file(reinterpret_cast<const char*>(file), index);
}

// A scaled font of `face` with the matrices and options of `like`; null where cairo cannot make it.
cairo_scaled_font_t* scaled_like(cairo_font_face_t* face, cairo_scaled_font_t* like) {
    cairo_matrix_t size, ctm;
    cairo_scaled_font_get_font_matrix(like, &size);
    cairo_scaled_font_get_ctm(like, &ctm);
    cairo_font_options_t* o = options_of(like);
    cairo_scaled_font_t* made = cairo_scaled_font_create(face, &size, &ctm, o);
    cairo_font_options_destroy(o);
    if (cairo_scaled_font_status(made) == CAIRO_STATUS_SUCCESS) return made;
    cairo_scaled_font_destroy(made);
    return nullptr;
}

}  // namespace

Glyphs::Glyphs(cairo_scaled_font_t* font, Face face, double em, bool fallback, bool show_controls)
    : font_(cairo_scaled_font_reference(font)), face_(std::move(face)), em_(em), fallback_(fallback),
      show_controls_(show_controls) {
    // The font fontconfig matches for the face, made from its file: what draws is what is shaped. Matched
    // once for the process for each face and font options (and cairo's scaled fonts of one font face kept
    // with their glyphs), the drawings after the first find it.
    struct Matched {
        cairo_font_face_t* face;
        const imaging::text::Face* shaping;
    };
    static std::mutex guard;
    static std::map<std::string, Matched> matched;
    cairo_font_options_t* o = options_of(font_);
    const std::string key = face_.family + '\0' + char('0' + face_.bold) + char('0' + face_.italic) +
                            std::to_string(cairo_font_options_hash(o));
    cairo_font_options_destroy(o);
    Matched m{nullptr, nullptr};
    bool kept = true;
    {
        std::lock_guard<std::mutex> lock(guard);
        if (auto at = matched.find(key); at != matched.end()) {
            m = at->second;
        } else {
            auto* p = static_cast<FcPattern*>(prepared());
            FcResult result;
            FcPattern* match = p != nullptr ? FcFontMatch(nullptr, p, &result) : nullptr;
            if (match != nullptr) {
                if ((m.shaping = shaping_of(match)) != nullptr) m.face = cairo_ft_font_face_create_for_pattern(match);
                FcPatternDestroy(match);
            }
            kept = matched.size() < 1024;  // a face kept is held for the process
            if (kept) matched[key] = m;
        }
    }
    if (m.face == nullptr) return;
    if (cairo_scaled_font_t* made = scaled_like(m.face, font_)) {
        cairo_scaled_font_destroy(font_);
        font_ = made, shaping_ = m.shaping, lasting_ = kept;
    }
    if (!kept) cairo_font_face_destroy(m.face);  // past the bound: it goes with this drawing's scaled font
}

std::pair<double, double> Glyphs::ink(uint8_t k, unsigned long index) {
    const uint64_t key = uint64_t(k) << 32 | uint64_t(index & 0xFFFFFFFFu);
    auto [at, fresh] = inks_.try_emplace(key);
    if (fresh) {
        Glyph g;
        measure(font(k), index, g);
        at->second = {g.ink_left, g.ink_right};
    }
    return at->second;
}

void* Glyphs::prepared() {
    if (pattern_done_) return pattern_;
    // The face as cairo's own fonts resolve it (family, slant, weight and the font's options).
    pattern_done_ = true;
    FcPattern* p = FcPatternCreate();
    if (p == nullptr) return nullptr;
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(face_.family.c_str()));
    FcPatternAddInteger(p, FC_SLANT, face_.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddInteger(p, FC_WEIGHT, face_.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_MEDIUM);
    cairo_font_options_t* o = options_of(font_);
    cairo_ft_font_options_substitute(o, p);
    cairo_font_options_destroy(o);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    pattern_ = p;
    return p;
}

Glyphs::~Glyphs() {
    for (const Fallback& f : fallbacks_) cairo_scaled_font_destroy(f.font);
    if (pattern_ != nullptr) FcPatternDestroy(static_cast<FcPattern*>(pattern_));
    if (font_ != nullptr) cairo_scaled_font_destroy(font_);
}

bool Glyphs::invisible(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

bool Glyphs::format_control(char32_t c) {
    return c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

void Glyphs::look_up(cairo_scaled_font_t* font, char32_t c, Glyph& g) const {
    char utf8[4];
    int n = 0;
    if (c < 0x80) {
        utf8[n++] = char(c);
    } else if (c < 0x800) {
        utf8[n++] = char(0xC0 | c >> 6), utf8[n++] = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        utf8[n++] = char(0xE0 | c >> 12), utf8[n++] = char(0x80 | (c >> 6 & 0x3F)), utf8[n++] = char(0x80 | (c & 0x3F));
    } else {
        utf8[n++] = char(0xF0 | c >> 18), utf8[n++] = char(0x80 | (c >> 12 & 0x3F));
        utf8[n++] = char(0x80 | (c >> 6 & 0x3F)), utf8[n++] = char(0x80 | (c & 0x3F));
    }
    cairo_glyph_t* found = nullptr;
    int count = 0;
    if (cairo_scaled_font_text_to_glyphs(font, 0, 0, utf8, n, &found, &count, nullptr, nullptr, nullptr) ==
            CAIRO_STATUS_SUCCESS &&
        count == 1) {
        measure(font, found[0].index, g);
        g.known = found[0].index != 0;
    }
    cairo_glyph_free(found);
}

bool Glyphs::fall_back(char32_t c, Glyph& g) {
    if (!ranked_done_) {
        ranked_done_ = true;
        if (auto* p = static_cast<FcPattern*>(prepared())) ranked_ = imaging::text::ranked_for(p);
    }
    FcFontSet* set = ranked_.get();
    if (set == nullptr) return false;
    for (int rank = imaging::text::first_having(set, c); rank >= 0; rank = imaging::text::first_having(set, c, rank + 1)) {
        size_t k = 0;
        while (k < fallbacks_.size() && fallbacks_[k].rank != rank) ++k;
        if (k == fallbacks_.size()) {
            if (k >= 255) return false;  // a glyph names its font in a byte
            FcPattern* ready = FcFontRenderPrepare(nullptr, static_cast<FcPattern*>(prepared()), set->fonts[rank]);
            if (ready == nullptr) continue;
            cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(ready);
            cairo_scaled_font_t* made = scaled_like(face, font_);
            cairo_font_face_destroy(face);
            const imaging::text::Face* shaping = shaping_of(ready);
            FcPatternDestroy(ready);
            if (made == nullptr) continue;
            fallbacks_.push_back({rank, made, shaping});
        }
        Glyph found;
        look_up(fallbacks_[k].font, c, found);
        if (!found.known) continue;
        found.font = uint8_t(k + 1);
        found.drawn = true;
        g = found;
        return true;
    }
    return false;
}

const Glyphs::Glyph& Glyphs::of(char32_t c) {
    Glyph* g;
    if (c < 128) {
        g = &ascii_[c];
        if (ascii_done_[c]) return *g;
        ascii_done_[c] = true;
    } else {
        auto [at, fresh] = others_.try_emplace(c);
        g = &at->second;
        if (!fresh) return *g;
    }
    if (hidden(c) || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return *g;
    look_up(font_, c, *g);
    g->drawn = true;
    if (format_control(c)) {
        // Shown by the font's glyph for it where that has ink, else by the font's missing glyph.
        if (g->ink_right > g->ink_left) return *g;
        measure(font_, 0, *g);
        return *g;
    }
    if (!g->known && fallback_) fall_back(c, *g);
    return *g;
}

}  // namespace standin::drawing::text
