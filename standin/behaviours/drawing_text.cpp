// Text drawn on the drawing surface: the font's family found through cairo's FreeType and fontconfig fonts
// (a family that is not installed takes the one fontconfig puts in its place), its size in pixels from its
// unit, lines broken at line feeds and, in a layout rectangle, wrapped at spaces, aligned by the string
// format, underlined and struck out as the style says, and filled with the brush.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <standin/python_side.h>

#include "drawing_surface.h"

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

struct Line {
    std::string text;
    double width = 0;
};

double advance(cairo_t* cr, const std::string& s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    return e.x_advance;
}

// The lines of the text: broken at line feeds, and with a width to wrap within, at the last space that keeps
// a line within it (a word longer than the width stands on a line of its own).
std::vector<Line> lay_out(cairo_t* cr, const std::string& text, double wrap) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string para = text.substr(start, end - start);
        if (!para.empty() && para.back() == '\r') para.pop_back();
        if (wrap > 0 && advance(cr, para) > wrap) {
            std::string line;
            size_t at = 0;
            while (at < para.size()) {
                size_t next = para.find(' ', at);
                if (next == std::string::npos) next = para.size();
                std::string word = para.substr(at, next - at);
                std::string tried = line.empty() ? word : line + " " + word;
                if (!line.empty() && advance(cr, tried) > wrap) {
                    lines.push_back({line, advance(cr, line)});
                    line = word;
                } else {
                    line = tried;
                }
                at = next + 1;
            }
            lines.push_back({line, advance(cr, line)});
        } else {
            lines.push_back({para, advance(cr, para)});
        }
        start = end + 1;
    }
    return lines;
}

// Draws `s` with the font and brush: from the point (x, y), or within `layout` when it has a size.
void draw_text(void* self, const PyStringArg* s, void* font, void* brush, Box layout, void* format) {
    if (null_argument(font, "font") || null_argument(brush, "brush")) return;
    py::Value sv = gen::of_string(s);
    if (sv.tag != py::Value::Tag::String) {
        null_argument(nullptr, "s");
        return;
    }
    std::string text = text_of(sv), family = text_of(get_value(font, "Name"));
    if (text.size() > kMostText) {
        raise("System.ArgumentException", "The text is too long to be drawn. (Parameter 's')");
        return;
    }
    double size = pixels_of(font);
    if (!(size > 0) || size > kLargestFont || !std::isfinite(layout.x + layout.y + layout.w + layout.h)) {
        raise("System.ArgumentException", ("The font '" + family + "' of " + std::to_string(size) +
                                           " pixels cannot be drawn: its size must be above 0 and at most 1048576 pixels.").c_str());
        return;
    }
    if (text.empty()) return;
    Painting p;
    if (!begin(self, p)) return;
    cairo_t* cr = p.canvas->cr;
    int64_t style = get_int(font, "Style");
    cairo_select_font_face(cr, family.c_str(), style & 2 ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           style & 1 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    Affine d = p.device;
    cairo_matrix_t m{d.m[0], d.m[1], d.m[2], d.m[3], d.m[4] - 0.5, d.m[5] - 0.5};
    cairo_set_matrix(cr, &m);
    cairo_set_font_size(cr, size);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    cairo_text_extents_t probe;
    cairo_text_extents(cr, text.c_str(), &probe);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS || !(fe.height > 0) || (probe.width <= 0 && probe.height <= 0 &&
                                                                        text.find_first_not_of(" \t\r\n") != std::string::npos)) {
        raise("System.ArgumentException", ("The font '" + family + "' has no glyphs to draw the text with: no font is installed.").c_str());
        return finish(p, nullptr, false);
    }
    const int64_t flags = format != nullptr ? get_int(format, "FormatFlags") : 0;
    const int64_t align = format != nullptr ? get_int(format, "Alignment") : 0;
    const int64_t line_align = format != nullptr ? get_int(format, "LineAlignment") : 0;
    const bool boxed = layout.w > 0 && layout.h > 0;
    std::vector<Line> lines = lay_out(cr, text, boxed && !(flags & 4096) ? layout.w : 0);
    const double height = fe.height * double(lines.size());
    double top = layout.y;  // a point: the lines stand below, beside or above it as the alignments say
    if (line_align == 1) top = boxed ? layout.y + (layout.h - height) / 2 : layout.y - height / 2;
    if (line_align == 2) top = boxed ? layout.y + layout.h - height : layout.y - height;
    int64_t antialias = get_int(self, "TextRenderingHint");
    cairo_set_antialias(cr, antialias == 1 || antialias == 2 ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GOOD);
    cairo_new_path(cr);
    for (size_t k = 0; k < lines.size(); ++k) {
        const Line& line = lines[k];
        double x = layout.x;
        if (align == 1) x = boxed ? layout.x + (layout.w - line.width) / 2 : layout.x - line.width / 2;
        if (align == 2) x = boxed ? layout.x + layout.w - line.width : layout.x - line.width;
        double baseline = top + fe.ascent + fe.height * double(k);
        cairo_move_to(cr, x, baseline);
        cairo_text_path(cr, line.text.c_str());
        for (auto [on, at] : {std::pair<bool, double>{(style & 4) != 0, baseline + fe.descent / 2},
                              {(style & 8) != 0, baseline - fe.ascent / 3}}) {
            if (!on || line.width <= 0) continue;
            double thick = std::max(1.0, size / 14);
            cairo_rectangle(cr, x, at - thick / 2, line.width, thick);
        }
    }
    if (boxed && !(flags & 16384)) {  // clipped to the layout rectangle
        cairo_path_t* glyphs = cairo_copy_path(cr);
        cairo_new_path(cr);
        cairo_rectangle(cr, layout.x, layout.y, layout.w, layout.h);
        cairo_clip(cr);
        cairo_append_path(cr, glyphs);
        cairo_path_destroy(glyphs);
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
    cairo_path_t* glyphs = cairo_copy_path(cr);  // in surface pixels
    cairo_new_path(cr);
    bool painted = set_brush(cr, brush, p.device);
    if (painted) {
        cairo_append_path(cr, glyphs);
        paint_path(p, false);
    }
    cairo_path_destroy(glyphs);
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
