// Text drawn on the drawing surface: the font's family found through cairo's FreeType and fontconfig fonts
// (a family that is not installed takes the one fontconfig puts in its place), its size in pixels from its
// unit, the lines the layout makes (drawing_text_layout.cpp) with the glyphs their shaping gives
// (drawing_text_shaping.cpp), aligned by the string format in the reading direction, horizontal or vertical,
// underlined and struck out as the style says, hotkeys underlined, and filled with the brush.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <standin/python_side.h>

#include "drawing/drawing_surface.h"
#include "drawing/drawing_text.h"
#include "standin/imaging/text_shape.h"

using namespace standin;
using namespace standin::drawing;

namespace {

constexpr double kLargestFont = double(1 << 20);  // pixels: its glyphs' outlines stay within cairo's reach
constexpr size_t kMostText = size_t(1) << 20;     // characters a drawing lays out

// The font's em size in pixels at the surface's 96 pixels per inch.
double pixels_of(void* font) {
    double size = num(font, "Size");
    switch (get_int(font, "Unit")) {
        case 3: return size * 96 / 72;
        case 4: return size * 96;
        case 5: return size * 96 / 300;
        case 6: return size * 96 / 25.4;
        default: return size;
    }
}

std::string text_of(const py::Value& v) { return v.tag == py::Value::Tag::String ? to_utf8(v.text) : std::string(); }

// The settings of the string format that the layout follows (a format of every default for none).
text::Format format_of(void* format) {
    text::Format f;
    if (format == nullptr) return f;
    f.flags = get_int(format, "FormatFlags");
    f.align = get_int(format, "Alignment");
    f.line_align = get_int(format, "LineAlignment");
    f.hotkey = get_int(format, "HotkeyPrefix");
    f.trimming = get_int(format, "Trimming");
    f.digits = get_int(format, "DigitSubstitutionMethod");
    f.language = get_int(format, "DigitSubstitutionLanguage");
    f.first_tab = num(format, "FirstTabOffset");
    if (py::Value* stops = gen::property(format, "TabStops"))
        if (const coll::Values* items = gen::array_values(*stops))
            for (const py::Value& v : *items) f.tabs.push_back(number_of(v));
    return f;
}

// Where a line of `width` starts along the layout (from `at`, `room` long; 0 for a point): near is the
// start of the reading direction, far its end.
double line_start(int64_t align, bool rtl, double at, double room, bool boxed, double width) {
    if (align == 1) return boxed ? at + (room - width) / 2 : at - width / 2;
    const bool left = (align == 2) == rtl;
    if (boxed) return left ? at : at + room - width;
    return left ? at : at - width;
}

// How far a line drawn from `x` must move along the layout so that no glyph's ink overhangs the layout's near
// or far edge (the near edge kept where the ink is wider than the layout).
double into_layout(const text::Line& line, text::Glyphs& glyphs, double x, Box layout, bool rtl) {
    double left = INFINITY, right = -INFINITY;
    for (const text::Placed& p : line.glyphs) {
        const auto [ink_left, ink_right] = glyphs.ink(p.font, p.index);
        if (!(ink_right > ink_left)) continue;
        left = std::min(left, x + p.x + ink_left), right = std::max(right, x + p.x + ink_right);
    }
    if (!(left <= right)) return 0;
    const double over_left = layout.x - left, over_right = right - (layout.x + layout.w);
    // Away from the far edge no further than the near one allows, then off the near edge.
    double shift = 0;
    if (rtl) {
        if (over_left > 0) shift = std::min(over_left, std::max(-over_right, 0.0));
        if (over_right + shift > 0) shift = -over_right;
    } else {
        if (over_right > 0) shift = std::max(-over_right, std::min(over_left, 0.0));
        if (over_left - shift > 0) shift = over_left;
    }
    return shift;
}

// Adds the outlines of the lines' glyphs and their rules (underline, strikeout, hotkey marks) to the path,
// the lines laid within `layout` in the context's coordinates; with `placed`, the glyphs are given there
// with their fonts instead.
void trace(cairo_t* cr, const std::vector<text::Line>& lines, text::Glyphs& glyphs, const text::Format& f, Box layout,
           bool boxed, const cairo_font_extents_t& fe, double size, int64_t style,
           std::vector<std::pair<uint8_t, cairo_glyph_t>>* placed = nullptr) {
    const double height = fe.height * double(lines.size());
    double top = layout.y;  // a point: the lines stand below, beside or above it as the alignments say
    if (f.line_align == 1) top = boxed ? layout.y + (layout.h - height) / 2 : layout.y - height / 2;
    if (f.line_align == 2) top = boxed ? layout.y + layout.h - height : layout.y - height;
    const double thick = std::max(1.0, size / 14);
    std::vector<cairo_glyph_t> run;
    std::vector<std::pair<uint8_t, cairo_glyph_t>> fallen;  // glyphs of fallback fonts, with their font
    for (size_t k = 0; k < lines.size(); ++k) {
        const text::Line& line = lines[k];
        double x0 = line_start(f.align, f.rtl(), layout.x, layout.w, boxed, line.width);
        if (boxed && !(f.flags & text::Format::kFitBlackBox))
            x0 += into_layout(line, glyphs, x0 - line.lead, layout, f.rtl());
        const double baseline = top + fe.ascent + fe.height * double(k);
        const double under = baseline + fe.descent / 2;
        const double x = x0 - line.lead;
        run.clear();
        for (const text::Placed& g : line.glyphs) {
            const cairo_glyph_t at{g.index, x + g.x, baseline + g.y};
            if (placed != nullptr)
                placed->emplace_back(g.font, at);
            else if (g.font == 0)
                run.push_back(at);
            else
                fallen.emplace_back(g.font, at);
        }
        for (const auto& [from, width] : line.marks) cairo_rectangle(cr, x + from, under - thick / 2, width, thick);
        if (!run.empty()) cairo_glyph_path(cr, run.data(), int(run.size()));
        for (auto [on, at] : {std::pair<bool, double>{(style & 4) != 0, under}, {(style & 8) != 0, baseline - fe.ascent / 3}})
            if (on && line.width > 0) cairo_rectangle(cr, x0, at - thick / 2, line.width, thick);
    }
    if (fallen.empty()) return;
    std::stable_sort(fallen.begin(), fallen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < fallen.size();) {
        const uint8_t font = fallen[i].first;
        run.clear();
        for (; i < fallen.size() && fallen[i].first == font; ++i) run.push_back(fallen[i].second);
        cairo_set_scaled_font(cr, glyphs.font(font));
        cairo_glyph_path(cr, run.data(), int(run.size()));
    }
    cairo_set_scaled_font(cr, glyphs.font(0));
}

// Draws `s` with the font and brush: from the point (x, y), or within `layout` when it has a size.
void draw_text(void* self, const PyStringArg* s, void* font, void* brush, Box layout, void* format) {
    if (null_argument(font, "font") || null_argument(brush, "brush")) return;
    py::Value sv = gen::of_string(s);
    if (sv.tag != py::Value::Tag::String) {
        null_argument(nullptr, "s");
        return;
    }
    const py::Value name = get_value(font, "Name");
    if (name.tag == py::Value::Tag::String && imaging::text::lone_surrogate(name.text) != std::u16string::npos) {
        // No font is named so; cairo would take the name as a string it cannot read and refuse every later
        // drawing of the Graphics.
        raise("System.ArgumentException", "The font name holds a lone surrogate: no font is named so. (Parameter 'font')");
        return;
    }
    std::string family = text_of(name);
    if (sv.text.size() > kMostText) {
        raise("System.ArgumentException", "The text is too long to be drawn. (Parameter 's')");
        return;
    }
    double size = pixels_of(font);
    if (!(size > 0) || size > kLargestFont || !std::isfinite(layout.x + layout.y + layout.w + layout.h)) {
        raise("System.ArgumentException", ("The font '" + family + "' of " + std::to_string(size) +
                                           " pixels cannot be drawn: its size must be above 0 and at most 1048576 pixels.").c_str());
        return;
    }
    if (sv.text.empty()) return;
    const text::Format f = format_of(format);
    Painting p;
    if (!begin(self, p)) return;
    cairo_t* cr = p.canvas->cr;
    int64_t style = get_int(font, "Style");
    cairo_select_font_face(cr, family.c_str(), style & 2 ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           style & 1 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    Affine d = p.device;
    cairo_matrix_t m{d.m[0], d.m[1], d.m[2], d.m[3], d.m[4] - 0.5, d.m[5] - 0.5};
    cairo_set_matrix(cr, &m);
    const bool boxed = layout.w > 0 && layout.h > 0;
    if (f.flags & text::Format::kVertical) {
        // Vertical lines: laid out as horizontal ones in the rectangle turned a quarter clockwise, the first
        // line at its right edge, read downwards.
        cairo_matrix_t turn{0, 1, -1, 0, boxed ? layout.x + layout.w : layout.x, layout.y};
        cairo_transform(cr, &turn);
        layout = box_of(0, 0, boxed ? layout.h : 0, boxed ? layout.w : 0);
    }
    cairo_set_font_size(cr, size);
    text::Glyphs glyphs(cairo_get_scaled_font(cr), {family, (style & 1) != 0, (style & 2) != 0}, size,
                        !(f.flags & text::Format::kNoFontFallback), (f.flags & text::Format::kDisplayFormatControl) != 0);
    cairo_set_scaled_font(cr, glyphs.font(0));
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    bool visible = false, drawn = false;  // a character to draw, and one the font gives a glyph of some width
    for (size_t i = 0; i < sv.text.size() && !drawn; ++i) {
        const char16_t c = sv.text[i];
        if (c == ' ' || glyphs.hidden(c) || (c >= 0xD800 && c < 0xE000)) continue;
        visible = true, drawn = glyphs.of(c).advance > 0;
    }
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS || !(fe.height > 0) || (visible && !drawn)) {
        raise("System.ArgumentException", ("The font '" + family + "' has no glyphs to draw the text with: no font is installed.").c_str());
        return finish(p, nullptr, false);
    }
    std::vector<text::Line> lines;
    try {
        lines = text::lay_out(sv.text, f, glyphs, boxed ? layout.w : 0, boxed ? layout.h : 0, fe.height, size);
    } catch (...) {  // the line breaker's library does not load: the member's guard raises it
        finish(p, nullptr, false);
        throw;
    }
    int64_t antialias = get_int(self, "TextRenderingHint");
    const cairo_antialias_t smoothing = antialias == 1 || antialias == 2 ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GOOD;
    cairo_set_antialias(cr, smoothing);
    cairo_new_path(cr);
    // Upright text scaled alike both ways: its glyphs drawn from the cache of glyph masks, its rules and clip
    // laid into their mask.
    cairo_matrix_t at;
    cairo_get_matrix(cr, &at);
    if (!(f.flags & text::Format::kVertical) && at.xy == 0 && at.yx == 0 && at.xx == at.yy && at.xx > 0) {
        std::vector<std::pair<uint8_t, cairo_glyph_t>> placed;
        trace(cr, lines, glyphs, f, layout, boxed, fe, size, style, &placed);
        text::Extras extras;
        cairo_path_t* rules = cairo_copy_path(cr);
        extras.rules = rules;
        if (rules->num_data > 0) {
            double* r = extras.rules_extent;
            cairo_fill_extents(cr, &r[0], &r[1], &r[2], &r[3]);
            cairo_user_to_device(cr, &r[0], &r[1]);
            cairo_user_to_device(cr, &r[2], &r[3]);
        }
        if (boxed && !(f.flags & text::Format::kNoClip))
            extras.clipped = true, extras.clip[0] = layout.x, extras.clip[1] = layout.y, extras.clip[2] = layout.w,
            extras.clip[3] = layout.h;
        cairo_new_path(cr);
        int32_t box[4] = {0, 0, 0, 0};
        cairo_surface_t* mask =
            text::glyph_coverage(placed, glyphs, at, smoothing, p.canvas->width, p.canvas->height, extras, box);
        cairo_path_destroy(rules);
        if (mask == nullptr) return finish(p, nullptr, false);
        const double extent[4] = {double(box[0]), double(box[1]), double(box[2]), double(box[3])};
        cairo_identity_matrix(cr);
        const bool painted = set_brush(cr, brush, p.device);
        if (painted) paint_mask(p, mask, box);
        cairo_surface_destroy(mask);
        return finish(p, extent, painted);
    }
    trace(cr, lines, glyphs, f, layout, boxed, fe, size, style);
    if (boxed && !(f.flags & text::Format::kNoClip)) {  // clipped to the layout rectangle
        cairo_path_t* outline = cairo_copy_path(cr);
        cairo_new_path(cr);
        cairo_rectangle(cr, layout.x, layout.y, layout.w, layout.h);
        cairo_clip(cr);
        cairo_append_path(cr, outline);
        cairo_path_destroy(outline);
    }
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    double e[4];
    cairo_fill_extents(cr, &e[0], &e[1], &e[2], &e[3]);
    double xs[4] = {e[0], e[2], e[0], e[2]}, ys[4] = {e[1], e[1], e[3], e[3]};
    for (int k = 0; k < 4; ++k) cairo_user_to_device(cr, &xs[k], &ys[k]);
    const double extent[4] = {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
                              *std::max_element(ys, ys + 4)};
    // The brush is laid out in surface pixels: its source set with the plain matrix, the glyphs kept.
    cairo_identity_matrix(cr);
    cairo_path_t* outline = cairo_copy_path(cr);  // in surface pixels
    cairo_new_path(cr);
    bool painted = set_brush(cr, brush, p.device);
    if (painted) {
        cairo_append_path(cr, outline);
        paint_path(p, false);
    }
    cairo_path_destroy(outline);
    finish(p, extent, painted);
}

Box at_point(float x, float y) { return box_of(x, y, 0, 0); }
Box point_box(const VariantArg* p) { return box_of(num(handle_of(p), "X"), num(handle_of(p), "Y"), 0, 0); }

}  // namespace

void behaviour::Graphics__DrawString(void* self, const PyStringArg* s, void* font, void* brush, float x, float y) {
    draw_text(self, s, font, brush, at_point(x, y), nullptr);
}
void behaviour::Graphics__DrawString__str_Font_Brush_PointF(void* self, const PyStringArg* s, void* font, void* brush,
                                                             const VariantArg* p) {
    draw_text(self, s, font, brush, point_box(p), nullptr);
}
void behaviour::Graphics__DrawString__str_Font_Brush_RectangleF(void* self, const PyStringArg* s, void* font, void* brush,
                                                                 const VariantArg* r) {
    draw_text(self, s, font, brush, box_of_handle(handle_of(r)), nullptr);
}
void behaviour::Graphics__DrawString(void* self, const PyStringArg* s, void* font, void* brush, float x, float y, void* format) {
    draw_text(self, s, font, brush, at_point(x, y), format);
}
void behaviour::Graphics__DrawString__str_Font_Brush_PointF_StringFormat(void* self, const PyStringArg* s, void* font,
                                                                          void* brush, const VariantArg* p, void* format) {
    draw_text(self, s, font, brush, point_box(p), format);
}
void behaviour::Graphics__DrawString__str_Font_Brush_RectangleF_StringFormat(void* self, const PyStringArg* s, void* font,
                                                                              void* brush, const VariantArg* r, void* format) {
    draw_text(self, s, font, brush, box_of_handle(handle_of(r)), format);
}
