// A text layout drawn with cairo: each run's glyphs in its face, size, scales and slant, filled and stroked
// in its colours (faux bold as a fill widened by a stroke of its own colour), underlines and strike-throughs
// as rules, through the block's transform onto a surface over the ink's reach; then cropped to the ink.
#include "text_layout.h"

#include <algorithm>
#include <cmath>

namespace imaging::text {

namespace {

void transform_point(const double (&m)[6], double x, double y, double& ox, double& oy) {
    ox = m[0] * x + m[2] * y + m[4];
    oy = m[1] * x + m[3] * y + m[5];
}

void set_colour(cairo_t* cr, uint32_t argb) {
    cairo_set_source_rgba(cr, double(argb >> 16 & 0xFF) / 255, double(argb >> 8 & 0xFF) / 255, double(argb & 0xFF) / 255,
                          double(argb >> 24) / 255);
}

}  // namespace

void reach(const Block& b, const Layout& l, double out[4]) {
    const double m[6] = {b.transform[0], b.transform[1], b.transform[2], b.transform[3], b.transform[4], b.transform[5]};
    out[0] = out[1] = INFINITY, out[2] = out[3] = -INFINITY;
    if (l.empty) return;
    for (double x : {l.ink[0], l.ink[2]})
        for (double y : {l.ink[1], l.ink[3]}) {
            double px, py;
            transform_point(m, x, y, px, py);
            out[0] = std::min(out[0], px), out[1] = std::min(out[1], py);
            out[2] = std::max(out[2], px), out[3] = std::max(out[3], py);
        }
}

bool draw(const Block& b, const Layout& l, uint64_t most_pixels, Drawn& out, uint64_t& needed) {
    out = Drawn{};
    needed = 0;
    if (l.empty) return true;
    double r[4];
    reach(b, l, r);
    if (!(std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]) && std::isfinite(r[3]))) return true;
    const double left = std::floor(r[0]), top = std::floor(r[1]);
    const double w = std::ceil(r[2]) - left + 1, h = std::ceil(r[3]) - top + 1;
    needed = uint64_t(std::max(1.0, w)) * uint64_t(std::max(1.0, h));
    if (w > 32767 || h > 32767 || needed > most_pixels) return false;
    const int width = int(w), height = int(h);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, -left, -top);
    cairo_matrix_t m;
    cairo_matrix_init(&m, b.transform[0], b.transform[1], b.transform[2], b.transform[3], b.transform[4], b.transform[5]);
    cairo_transform(cr, &m);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, b.anti_alias == 0 ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_set_antialias(cr, b.anti_alias == 0 ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    std::vector<cairo_glyph_t> run;
    for (size_t k = 0; k < l.glyphs.size();) {
        // A run of glyphs of one style and em.
        size_t e = k;
        while (e < l.glyphs.size() && l.glyphs[e].style == l.glyphs[k].style && l.glyphs[e].size == l.glyphs[k].size) ++e;
        const Style& s = b.styles[l.glyphs[k].style].second;
        const Face* face = l.faces[l.glyphs[k].style];
        if (face != nullptr && face->cairo != nullptr) {
            cairo_set_font_face(cr, face->cairo);
            const double em = l.glyphs[k].size;
            cairo_matrix_t fm;
            cairo_matrix_init(&fm, em * s.horizontal_scale, 0, s.faux_italic ? -0.25 * em * s.vertical_scale : 0,
                              em * s.vertical_scale, 0, 0);
            cairo_set_font_matrix(cr, &fm);
            run.clear();
            for (size_t i = k; i < e; ++i) run.push_back({l.glyphs[i].index, l.glyphs[i].x, l.glyphs[i].y});
            cairo_new_path(cr);
            cairo_glyph_path(cr, run.data(), int(run.size()));
            if (s.fill) {
                // Faux bold widens the glyphs by a stroke of their colour; strong and crisp smoothing by a
                // thinner one.
                set_colour(cr, s.fill_color);
                cairo_fill_preserve(cr);
                double widen = (s.faux_bold ? 0.04 : 0) + (b.anti_alias == 3 ? 0.025 : b.anti_alias == 2 ? 0.01 : 0);
                if (widen > 0) {
                    cairo_set_line_width(cr, em * widen);
                    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                    cairo_stroke_preserve(cr);
                }
            }
            if (s.stroke && s.stroke_width > 0) {
                set_colour(cr, s.stroke_color);
                cairo_set_line_width(cr, s.stroke_width);
                cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                cairo_stroke_preserve(cr);
            }
            cairo_new_path(cr);
        }
        k = e;
    }
    for (const Rule& rule : l.rules) {
        const Style& s = b.styles[rule.style].second;
        set_colour(cr, s.fill_color);
        cairo_rectangle(cr, rule.x0, rule.y - rule.thickness / 2, rule.x1 - rule.x0, rule.thickness);
        cairo_fill(cr);
    }
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // Cropped to the ink, straight alpha.
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int yy = 0; yy < height; ++yy) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(yy) * size_t(stride));
        for (int xx = 0; xx < width; ++xx)
            if (row[xx] >> 24) x0 = std::min(x0, xx), x1 = std::max(x1, xx), y0 = std::min(y0, yy), y1 = std::max(y1, yy);
    }
    if (x1 >= x0) {
        out.left = int32_t(left) + x0, out.top = int32_t(top) + y0;
        out.width = x1 - x0 + 1, out.height = y1 - y0 + 1;
        out.argb.resize(size_t(out.width) * size_t(out.height));
        for (int yy = 0; yy < out.height; ++yy) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(yy + y0) * size_t(stride)) + x0;
            uint32_t* to = out.argb.data() + size_t(yy) * size_t(out.width);
            for (int xx = 0; xx < out.width; ++xx) {
                uint32_t p = row[xx], a = p >> 24;
                if (a == 0) {
                    to[xx] = 0;
                    continue;
                }
                auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
                to[xx] = a << 24 | un(p >> 16 & 0xFF) << 16 | un(p >> 8 & 0xFF) << 8 | un(p & 0xFF);
            }
        }
    }
    cairo_surface_destroy(surface);
    return true;
}

}  // namespace imaging::text
