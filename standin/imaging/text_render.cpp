// A text layout drawn with cairo: each run's glyphs in its face, size, scales and slant, filled and stroked
// in its colours (faux bold as a fill widened by a stroke of its own colour), underlines and strike-throughs
// as rules, through the block's transform onto a surface over the ink's reach (in bands of rows, and in pieces of
// columns where the reach is wider or higher than a surface can be); then cropped to the ink.
#include "text_layout.h"

#include "argb_planes.h"
#include "deep.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace imaging::text {

namespace {

void transform_point(const double (&m)[6], double x, double y, double& ox, double& oy) {
    ox = m[0] * x + m[2] * y + m[4];
    oy = m[1] * x + m[3] * y + m[5];
}

// The pixels of a surface of w x h (each at least one), saturated far above any budget rather than converted
// beyond the integer range.
uint64_t pixels_of(double w, double h) {
    const double p = std::max(1.0, w) * std::max(1.0, h);
    return p < 0x1p60 ? uint64_t(p) : uint64_t(1) << 60;
}

// Whether a surface at (left, top) of w x h lies within the coordinates a layer can have.
bool placeable(double left, double top, double w, double h) {
    return left >= INT32_MIN && top >= INT32_MIN && left + w <= INT32_MAX && top + h <= INT32_MAX;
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

namespace {

// Premultiplied pixels made straight: each channel `c` under alpha `a` (1 to 254) rounded, at most 255.
struct Straight {
    uint8_t value[256][256];
    Straight() {
        for (uint32_t a = 1; a < 256; ++a)
            for (uint32_t c = 0; c < 256; ++c) value[a][c] = uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
    }
    uint32_t of(uint32_t p) const {
        const uint32_t a = p >> 24;
        if (a == 0xFF || a == 0) return a == 0 ? 0 : p;  // opaque pixels are their own straight colour
        const uint8_t* un = value[a];
        return a << 24 | uint32_t(un[p >> 16 & 0xFF]) << 16 | uint32_t(un[p >> 8 & 0xFF]) << 8 | un[p & 0xFF];
    }
};

// Whether a glyph drawn through `t` can reach the surface of w x h whose top left is (left, top) of the
// canvas: its origin within four of its ems (scaled as the transform scales at most, with its stroke and a
// pixel) of the surface.
bool may_reach(const Glyph& g, const Style& s, const double (&t)[6], double left, double top, int w, int h) {
    const double stretch = std::max(std::fabs(t[0]) + std::fabs(t[2]), std::fabs(t[1]) + std::fabs(t[3]));
    const double reach = (4 * g.size * std::max({1.0, s.horizontal_scale, s.vertical_scale}) + g.advance +
                          (s.stroke ? s.stroke_width : 0)) * stretch + 2;
    const double x = t[0] * g.x + t[2] * g.y + t[4] - left, y = t[1] * g.x + t[3] * g.y + t[5] - top;
    return x > -reach && y > -reach && x < w + reach && y < h + reach;
}

// Paints the layout through the matrix `t` (text coordinates to pixels) onto `surface`, whose top left is
// (left, top) of the canvas; where `cull`, only the glyphs that may reach the surface (a piece of a wide
// drawing: its other glyphs lie far beyond its edges).
void paint(cairo_surface_t* surface, const Block& b, const Layout& l, const double (&t)[6], double left, double top,
           bool cull = false) {
    const int surface_w = cairo_image_surface_get_width(surface), surface_h = cairo_image_surface_get_height(surface);
    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, -left, -top);
    cairo_matrix_t m;
    cairo_matrix_init(&m, t[0], t[1], t[2], t[3], t[4], t[5]);
    cairo_transform(cr, &m);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, b.anti_alias == 0 ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_set_antialias(cr, b.anti_alias == 0 ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    cairo_set_tolerance(cr, 0.3);  // outlines flattened to within 0.3 pixels: finer changes no coverage byte much
    std::vector<cairo_glyph_t> run;
    for (size_t k = 0; k < l.glyphs.size();) {
        // A run of glyphs of one style and em.
        size_t e = k;
        while (e < l.glyphs.size() && l.glyphs[e].style == l.glyphs[k].style && l.glyphs[e].size == l.glyphs[k].size &&
               l.glyphs[e].turned == l.glyphs[k].turned && l.glyphs[e].face == l.glyphs[k].face)
            ++e;
        const Style& s = b.styles[l.glyphs[k].style].second;
        const Face* face = l.glyphs[k].face != nullptr ? l.glyphs[k].face : l.faces[l.glyphs[k].style];
        if (face != nullptr && face->cairo != nullptr) {
            cairo_set_font_face(cr, face->cairo);
            const double em = l.glyphs[k].size;
            cairo_matrix_t fm;
            cairo_matrix_init(&fm, em * s.horizontal_scale, 0, s.faux_italic ? -0.25 * em * s.vertical_scale : 0,
                              em * s.vertical_scale, 0, 0);
            if (l.glyphs[k].turned) {  // a quarter clockwise: the glyph's x along y, its y against x
                cairo_matrix_t quarter;
                cairo_matrix_init(&quarter, 0, 1, -1, 0, 0, 0);
                cairo_matrix_multiply(&fm, &fm, &quarter);
            }
            cairo_set_font_matrix(cr, &fm);
            run.clear();
            for (size_t i = k; i < e; ++i)
                if (!cull || may_reach(l.glyphs[i], s, t, left, top, surface_w, surface_h))
                    run.push_back({l.glyphs[i].index, l.glyphs[i].x, l.glyphs[i].y});
            if (run.empty()) {
                k = e;
                continue;
            }
            double widen = (s.faux_bold ? 0.04 : 0) + (b.anti_alias == 3 ? 0.025 : b.anti_alias == 2 ? 0.01 : 0);
            cairo_new_path(cr);
            if (std::any_of(l.glyphs.begin() + std::ptrdiff_t(k), l.glyphs.begin() + std::ptrdiff_t(e), [](const Glyph& g) { return g.angle != 0; })) {
                // Glyphs turned each about its origin (text on a path): the outlines appended one by one.
                for (size_t i = k; i < e; ++i) {
                    if (cull && !may_reach(l.glyphs[i], s, t, left, top, surface_w, surface_h)) continue;
                    cairo_save(cr);
                    cairo_translate(cr, l.glyphs[i].x, l.glyphs[i].y);
                    cairo_rotate(cr, l.glyphs[i].angle);
                    cairo_glyph_t one{l.glyphs[i].index, 0, 0};
                    cairo_glyph_path(cr, &one, 1);
                    cairo_restore(cr);
                }
            } else {
                cairo_glyph_path(cr, run.data(), int(run.size()));
            }
            if (s.fill) {
                // Faux bold, and strong and crisp smoothing, widen the glyphs: the outlines filled again
                // shifted by half the width to either side (a stroke of the outlines costs many times more).
                set_colour(cr, s.fill_color);
                if (widen > 0) {
                    cairo_path_t* outline = cairo_copy_path(cr);
                    const double d = em * widen / 2;
                    const double shifts[][2] = {{-d, -d / 2}, {d, d / 2}};
                    cairo_new_path(cr);
                    for (const auto& shift : shifts) {
                        cairo_save(cr);
                        cairo_translate(cr, shift[0], shift[1]);
                        cairo_append_path(cr, outline);
                        cairo_restore(cr);
                    }
                    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                    cairo_fill(cr);
                    cairo_append_path(cr, outline);
                    cairo_path_destroy(outline);
                }
                cairo_fill_preserve(cr);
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
        if (rule.vertical)
            cairo_rectangle(cr, rule.y - rule.thickness / 2, rule.x0, rule.thickness, rule.x1 - rule.x0);
        else
            cairo_rectangle(cr, rule.x0, rule.y - rule.thickness / 2, rule.x1 - rule.x0, rule.thickness);
        cairo_fill(cr);
    }
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
}

// The first and last pixels of a row with alpha; false for a row of none.
bool ink_of(const uint32_t* row, int width, int& first, int& last) {
    first = 0;
#ifdef __SSE2__
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    while (first + 4 <= width &&
           _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + first)), alpha),
                                             _mm_setzero_si128())) == 0xFFFF)
        first += 4;
#endif
    while (first < width && (row[first] >> 24) == 0) ++first;
    if (first == width) return false;
    last = width - 1;
    while ((row[last] >> 24) == 0) --last;
    return true;
}

// `n` premultiplied pixels made straight into `to`.
void straighten(const uint32_t* row, int n, uint32_t* to) {
    static const Straight straight;
    int xx = 0;
#ifdef __SSE2__
    // Four pixels at a time where each is clear (made 0) or opaque (its own straight colour).
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi32(0xFF);
    for (; xx + 4 <= n; xx += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + xx));
        const __m128i a = _mm_srli_epi32(p, 24), clear = _mm_cmpeq_epi32(a, zero);
        if (_mm_movemask_epi8(_mm_or_si128(clear, _mm_cmpeq_epi32(a, opaque))) == 0xFFFF)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + xx), _mm_andnot_si128(clear, p));
        else
            for (int k = xx; k < xx + 4; ++k) to[k] = straight.of(row[k]);
    }
#endif
    for (; xx < n; ++xx) to[xx] = straight.of(row[xx]);
}

// A drawing whose surface would hold more bytes than this is drawn a band of rows at a time, each band at most
// an eighth of it and no less than this many bytes: it then never holds its whole surface beside its rows.
constexpr uint64_t kBandBytes = uint64_t(8) << 20;

// The rows of a drawing handed over a band at a time: the ink's rectangle found as they go, each row made
// straight for `rows` (where not null), which is cropped to the ink at the end.
struct BandedRows {
    explicit BandedRows(int width) : width(width), x0(width), straightened(size_t(width)) {}
    int width, x0, y0 = INT32_MAX, x1 = -1, y1 = -1;
    Pixels straightened;  // a row at a time
    void give(const uint32_t* row, int y, Rows* rows) {
        if (int first = 0, last = 0; ink_of(row, width, first, last))
            x0 = std::min(x0, first), x1 = std::max(x1, last), y0 = std::min(y0, y), y1 = y;
        if (rows == nullptr) return;
        straighten(row, width, straightened.data());
        rows->row(y, straightened.data());
    }
    // The ink's rectangle into `out` (the rows' first at (left, top) of the canvas), and `rows` cropped to it.
    void finish(double left, double top, Drawn& out, Rows* rows) const {
        if (x1 >= x0) {
            out.left = int32_t(left) + x0, out.top = int32_t(top) + y0;
            out.width = x1 - x0 + 1, out.height = y1 - y0 + 1;
        }
        if (rows != nullptr) x1 >= x0 ? rows->crop(x0, y0, out.width, out.height) : rows->crop(0, 0, 0, 0);
    }
};

// The widest and highest surface cairo draws on (its coordinates are 16-bit integers there).
constexpr int kMostSide = 32767;

// Draws the layout as render() does onto a reach wider or higher than a surface can be: a band of rows at a
// time, each band in pieces of at most kMostSide columns drawn one after the other into the band's rows, of
// the glyphs that reach each piece. Every row of the reach goes into `rows` (where not null), then the ink's
// rectangle within it; false where a piece's surface or the band's rows cannot be had.
bool render_in_pieces(const Block& b, const Layout& l, const double (&t)[6], double left, double top, int width, int height,
                      Drawn& out, Rows* rows) {
    const uint64_t row_bytes = uint64_t(width) * 4;
    const int band = int(std::clamp<uint64_t>(std::max(kBandBytes, row_bytes * uint64_t(height) / 8) / row_bytes, 1, kMostSide));
    const int piece = std::min(width, kMostSide), band_rows = std::min(band, height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, piece, band_rows);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    Pixels wide;
    std::unique_ptr<BandedRows> banded;
    try {
        wide.resize(size_t(width) * size_t(band_rows));
        banded = std::make_unique<BandedRows>(width);
    } catch (const std::bad_alloc&) {
        cairo_surface_destroy(surface);
        return false;
    }
    const Drawn reach{int32_t(left), int32_t(top), width, height, false};
    if (rows != nullptr && !rows->begin(reach)) {
        cairo_surface_destroy(surface);
        return true;
    }
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int from = 0; from < height; from += band) {
        const int rows_here = std::min(band, height - from);
        for (int across = 0; across < width; across += piece) {
            const int columns = std::min(piece, width - across);
            std::memset(data, 0, size_t(stride) * size_t(band_rows));
            cairo_surface_mark_dirty(surface);
            paint(surface, b, l, t, left + across, top + from, true);
            for (int yy = 0; yy < rows_here; ++yy)
                std::memcpy(wide.data() + size_t(yy) * size_t(width) + size_t(across), data + size_t(yy) * size_t(stride),
                            size_t(columns) * 4);
        }
        for (int yy = 0; yy < rows_here; ++yy) banded->give(wide.data() + size_t(yy) * size_t(width), from + yy, rows);
    }
    cairo_surface_destroy(surface);
    banded->finish(left, top, out, rows);
    return true;
}

// Draws the layout through the matrix `t` (text coordinates to pixels) onto a surface of `width` x `height`
// pixels whose top left is (left, top): its rectangle into `out` and its rows into `rows` (where not null),
// straight alpha, cropped to the ink unless `whole`. false where the surface cannot be had.
bool render(const Block& b, const Layout& l, const double (&t)[6], double left, double top, int width, int height,
            bool whole, Drawn& out, Rows* rows) {
    if (!whole && (width > kMostSide || height > kMostSide)) return render_in_pieces(b, l, t, left, top, width, height, out, rows);
    const uint64_t row_bytes = uint64_t(width) * 4;
    int band = height;
    if (!whole && rows != nullptr && row_bytes * uint64_t(height) > kBandBytes)
        band = int(std::max<uint64_t>(1, std::max(kBandBytes, row_bytes * uint64_t(height) / 8) / row_bytes));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, std::min(band, height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {  // its pixels not to be had
        cairo_surface_destroy(surface);
        return false;
    }
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    if (band < height) {
        // In bands: every row of the surface's reach given as it is drawn, then the ink's rectangle within it.
        const Drawn reach{int32_t(left), int32_t(top), width, height, false};
        if (!rows->begin(reach)) {
            cairo_surface_destroy(surface);
            return true;
        }
        BandedRows banded(width);
        for (int from = 0; from < height; from += band) {
            const int rows_here = std::min(band, height - from);
            if (from > 0) {
                std::memset(data, 0, size_t(stride) * size_t(rows_here));
                cairo_surface_mark_dirty(surface);
            }
            paint(surface, b, l, t, left, top + from);
            for (int yy = 0; yy < rows_here; ++yy)
                banded.give(reinterpret_cast<const uint32_t*>(data + size_t(yy) * size_t(stride)), from + yy, rows);
        }
        cairo_surface_destroy(surface);
        banded.finish(left, top, out, rows);
        return true;
    }
    paint(surface, b, l, t, left, top);
    // Cropped to the ink, straight alpha.
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    if (whole) x0 = 0, y0 = 0, x1 = width - 1, y1 = height - 1;
    for (int yy = 0; yy < height && !whole; ++yy) {
        // A row's ink from its first pixel with alpha to its last: the columns between need no look.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(yy) * size_t(stride));
        if (int first = 0, last = 0; ink_of(row, width, first, last))
            x0 = std::min(x0, first), x1 = std::max(x1, last), y0 = std::min(y0, yy), y1 = yy;
    }
    if (x1 >= x0) {
        out.left = int32_t(left) + x0, out.top = int32_t(top) + y0;
        out.width = x1 - x0 + 1, out.height = y1 - y0 + 1;
    }
    if (x1 >= x0 && rows != nullptr && rows->begin(out)) {
        Pixels straightened(size_t(out.width));  // a row at a time
        for (int yy = 0; yy < out.height; ++yy) {
            straighten(reinterpret_cast<const uint32_t*>(data + size_t(yy + y0) * size_t(stride)) + x0, out.width,
                       straightened.data());
            rows->row(yy, straightened.data());
        }
    }
    cairo_surface_destroy(surface);
    return true;
}

// The rows of a whole drawing kept as they come, as the 8-bit RGB planes a warp samples.
struct Whole final : Rows {
    DeepImage planes;
    bool begin(const Drawn& drawn) override {
        planes = DeepImage(drawn.width, drawn.height, 1, Model::RGB);
        return true;
    }
    void row(int32_t y, const uint32_t* row) override {
        const size_t at = size_t(y) * size_t(planes.width);
        split_argb(row, size_t(planes.width), planes.planes[0].data() + at, planes.planes[1].data() + at,
                   planes.planes[2].data() + at, planes.planes[3].data() + at);
    }
    void crop(int32_t, int32_t, int32_t, int32_t) override {}  // drawn whole: never cropped
};

// The 8-bit RGB planes cropped to their ink (alpha above zero), at (left, top) of the canvas: the rectangle
// into `out`, its rows into `rows` where not null, each made straight ARGB as it is handed over.
void crop(const DeepImage& px, int32_t left, int32_t top, Drawn& out, Rows* rows) {
    int32_t x0 = px.width, y0 = px.height, x1 = -1, y1 = -1;
    const uint8_t* alpha = px.planes[3].data();
    for (int32_t y = 0; y < px.height; ++y)
        for (int32_t x = 0; x < px.width; ++x)
            if (alpha[size_t(y) * size_t(px.width) + size_t(x)] != 0)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    if (x1 < x0) return;
    out.left = left + x0, out.top = top + y0, out.width = x1 - x0 + 1, out.height = y1 - y0 + 1;
    if (rows == nullptr || !rows->begin(out)) return;
    Pixels row(static_cast<size_t>(out.width));
    for (int32_t y = 0; y < out.height; ++y) {
        const size_t at = size_t(y + y0) * size_t(px.width) + size_t(x0);
        for (int32_t x = 0; x < out.width; ++x)
            row[size_t(x)] = uint32_t(px.planes[3].data()[at + size_t(x)]) << 24 | uint32_t(px.planes[0].data()[at + size_t(x)]) << 16 |
                             uint32_t(px.planes[1].data()[at + size_t(x)]) << 8 | px.planes[2].data()[at + size_t(x)];
        rows->row(y, row.data());
    }
}

// The 8-bit planes as floats (0..1), for a warp sampled at depth.
DeepImage widened(const DeepImage& px) {
    DeepImage out(px.width, px.height, 4, px.model, px.colours);
    for (int k = 0; k < px.plane_count(); ++k) {
        const uint8_t* from = px.planes[size_t(k)].data();
        float* to = out.plane<float>(k).px;
        for (size_t i = 0, n = px.count(); i < n; ++i) to[i] = float(from[i]) * (1.0f / 255);
    }
    return out;
}

// The float planes of a warp sampled at depth cropped to their ink (alpha that `bytes` a sample hold above
// 0), at (left, top) of the canvas: the rectangle into `out`, its rows into `rows` as straight ARGB, their
// rounded view, each followed by its coverage.
void crop_deep(const DeepImage& px, int32_t left, int32_t top, int bytes, Drawn& out, Rows& rows) {
    const float least = bytes == 2 ? 0.5f / 65535 : 0.0f;
    const float* alpha = px.plane<float>(3).px;
    int32_t x0 = px.width, y0 = px.height, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < px.height; ++y)
        for (int32_t x = 0; x < px.width; ++x)
            if (alpha[size_t(y) * size_t(px.width) + size_t(x)] > least)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    if (x1 < x0) return;
    out.left = left + x0, out.top = top + y0, out.width = x1 - x0 + 1, out.height = y1 - y0 + 1;
    if (!rows.begin(out)) return;
    Pixels row(size_t(out.width));
    std::vector<float> cover(size_t(out.width));
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    for (int32_t y = 0; y < out.height; ++y) {
        const size_t at = size_t(y + y0) * size_t(px.width) + size_t(x0);
        for (int32_t x = 0; x < out.width; ++x) {
            const size_t i = at + size_t(x);
            const float a = std::clamp(alpha[i], 0.0f, 1.0f);
            cover[size_t(x)] = a > least ? a : 0.0f;
            row[size_t(x)] = a > least ? std::max(1u, byte(a)) << 24 | byte(px.plane<float>(0).px[i]) << 16 |
                                             byte(px.plane<float>(1).px[i]) << 8 | byte(px.plane<float>(2).px[i])
                                       : 0;
        }
        rows.row(y, row.data());
        rows.coverage(y, cover.data());
    }
}

// Draws the text through its warp: the text unwarped onto planes over its ink in its own coordinates (at the
// transform's scale), then those planes sampled through the warp engine's map and the transform (in floats
// where the rows hold their samples at depth).
bool draw_warped(const Block& b, const Layout& l, uint64_t most_pixels, Drawn& out, uint64_t& needed, Rows* rows) {
    const double* t = b.transform;
    const double scale = std::clamp(std::sqrt(std::fabs(t[0] * t[3] - t[1] * t[2])), 1.0, 16.0);
    // The plane's pixels on whole units of the scaled text, as the unwarped text's are drawn, a pixel's
    // margin round the ink.
    const double x0 = std::floor(l.ink[0] * scale) - 1, y0 = std::floor(l.ink[1] * scale) - 1;
    const double w = std::ceil(l.ink[2] * scale) + 1 - x0, h = std::ceil(l.ink[3] * scale) + 1 - y0;
    needed = pixels_of(w, h);
    if (w > 32767 || h > 32767 || needed > most_pixels) return false;
    Drawn flat;
    Whole drawn;
    const double unwarped[6] = {scale, 0, 0, scale, -x0, -y0};
    if (!render(b, l, unwarped, 0, 0, int(w), int(h), true, flat, &drawn)) return false;
    if (drawn.planes.empty()) return true;  // no ink
    const imaging::WarpMap warp(b.warp);
    const imaging::Box frame{x0 / scale, y0 / scale, (x0 + w) / scale, (y0 + h) / scale};
    const imaging::WarpedSource source{{nullptr, flat.width, flat.height, flat.width}, frame.x0, frame.y0, frame.x1, frame.y1};
    imaging::Homography place;
    const double m[9] = {t[0], t[2], t[4], t[1], t[3], t[5], 0, 0, 1};
    std::copy(m, m + 9, place.m);
    const imaging::Rect r = imaging::warped_bounds(source, warp, place);
    needed = uint64_t(std::max(0, r.width)) * uint64_t(std::max(0, r.height));
    if (r.width <= 0 || r.height <= 0) return true;
    if (r.width > 32767 || r.height > 32767 || needed > most_pixels) return false;
    if (rows != nullptr && rows->deep_bytes() > 1) {
        DeepImage deep(r.width, r.height, 4, Model::RGB);
        imaging::sample_warped(widened(drawn.planes), frame, warp, place, deep, r.x, r.y, imaging::Interpolation::Bilinear);
        crop_deep(deep, r.x, r.y, rows->deep_bytes(), out, *rows);
        return true;
    }
    DeepImage px(r.width, r.height, 1, Model::RGB);
    imaging::sample_warped(drawn.planes, frame, warp, place, px, r.x, r.y, imaging::Interpolation::Bilinear);
    crop(px, r.x, r.y, out, rows);
    return true;
}

}  // namespace

bool draw(const Block& b, const Layout& l, uint64_t most_pixels, Drawn& out, uint64_t& needed, Rows* rows) {
    out = Drawn{};
    needed = 0;
    if (l.empty) return true;
    if (b.warp.style != imaging::WarpStyle::None) {
        Block warped = b;
        imaging::WarpSpec& spec = warped.warp;
        // The bounds the file gives; else a style spans the text's own bounds (its lines' boxes, as it is laid
        // out now), a custom mesh the bounds its points were given over, else the text's own too.
        const bool given = spec.right > spec.left && spec.bottom > spec.top;
        const double* own = l.bounds[2] > l.bounds[0] && l.bounds[3] > l.bounds[1] ? l.bounds : l.ink;
        if (!(b.warp_bounds_given && given) && (spec.style != imaging::WarpStyle::Custom || !given))
            spec.left = own[0], spec.top = own[1], spec.right = own[2], spec.bottom = own[3];
        if (spec.style != imaging::WarpStyle::Custom) imaging::flat_mesh(spec.left, spec.top, spec.right, spec.bottom, spec.mesh);
        if (imaging::warp_fault(spec) == nullptr && !imaging::WarpMap(spec).identity())
            return draw_warped(warped, l, most_pixels, out, needed, rows);
    }
    double r[4];
    reach(b, l, r);
    if (!(std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]) && std::isfinite(r[3]))) return true;
    const double left = std::floor(r[0]), top = std::floor(r[1]);
    const double w = std::ceil(r[2]) - left + 1, h = std::ceil(r[3]) - top + 1;
    needed = pixels_of(w, h);
    if (needed > most_pixels) return false;  // a reach wider or higher than a surface is drawn in pieces
    if (!placeable(left, top, w, h)) {
        needed = 0, out.beyond = true;
        return false;
    }
    const double (&t)[6] = b.transform;
    return render(b, l, t, left, top, int(w), int(h), false, out, rows);
}

}  // namespace imaging::text
