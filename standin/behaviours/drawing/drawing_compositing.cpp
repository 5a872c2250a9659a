// The compositing of the drawing surface (drawing_surface.h): a painting laid over the surface's pixels in
// their stored values by cairo, or, with gamma-corrected compositing, drawn apart and laid over them in
// linear light (sRGB decoded, blended, encoded again), through the clip either way.
#include "drawing/drawing_surface.h"

namespace standin::drawing {

// The surface rectangle the context's path covers, filled or stroked.
void path_extent(cairo_t* cr, bool stroke, double e[4]) {
    double x0, y0, x1, y1;
    if (stroke) {
        cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
        double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
        e[0] = e[1] = INFINITY, e[2] = e[3] = -INFINITY;
        for (int k = 0; k < 4; ++k) {
            cairo_user_to_device(cr, &xs[k], &ys[k]);
            e[0] = std::min(e[0], xs[k]), e[1] = std::min(e[1], ys[k]);
            e[2] = std::max(e[2], xs[k]), e[3] = std::max(e[3], ys[k]);
        }
    } else {
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        cairo_identity_matrix(cr);
        cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
        cairo_set_matrix(cr, &m);
        e[0] = x0, e[1] = y0, e[2] = x1, e[3] = y1;
    }
}

namespace {

// How a painting covers the surface: the context's path filled or stroked, or its source through a mask.
struct Cover {
    bool stroke = false;
    cairo_surface_t* mask = nullptr;
};
void cover(cairo_t* cr, const Cover& how) {
    if (how.mask != nullptr) {
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        cairo_identity_matrix(cr);
        cairo_mask_surface(cr, how.mask, 0, 0);
        cairo_set_matrix(cr, &m);
    } else {
        how.stroke ? cairo_stroke(cr) : cairo_fill(cr);
    }
}

// The sRGB transfer: a stored byte's light, and the byte of a light in 1/65535 steps.
struct Transfer {
    float light[256];
    uint8_t stored[65536];
    Transfer() {
        for (int v = 0; v < 256; ++v) {
            double c = v / 255.0;
            light[v] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        for (int v = 0; v < 65536; ++v) {
            double l = v / 65535.0;
            double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            stored[v] = uint8_t(std::lround(std::clamp(c, 0.0, 1.0) * 255));
        }
    }
};
const Transfer& transfer() {
    static const Transfer t;
    return t;
}

// Paints in linear light: what the painting covers is drawn apart, then laid over the surface's pixels with
// both decoded to light, blended, and encoded again, within the rectangle it can reach.
void paint_linear(Painting& p, const Cover& how) {
    Canvas& c = *p.canvas;
    cairo_t* cr = c.cr;
    double e[4] = {0, 0, double(c.width), double(c.height)};
    if (how.mask == nullptr) path_extent(cr, how.stroke, e);
    const int32_t x0 = int32_t(std::clamp(std::floor(e[0]) - 1, 0.0, double(c.width)));
    const int32_t y0 = int32_t(std::clamp(std::floor(e[1]) - 1, 0.0, double(c.height)));
    const int32_t x1 = int32_t(std::clamp(std::ceil(e[2]) + 1, double(x0), double(c.width)));
    const int32_t y1 = int32_t(std::clamp(std::ceil(e[3]) + 1, double(y0), double(c.height)));
    if (x1 <= x0 || y1 <= y0) return (void)cairo_new_path(cr);  // it reaches no pixel of the surface
    // The drawing apart, on a group no larger than that rectangle (cairo makes a group the clip's size).
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_identity_matrix(cr);
    cairo_path_t* path = how.mask == nullptr ? cairo_copy_path(cr) : nullptr;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
    if (path != nullptr) cairo_append_path(cr, path), cairo_path_destroy(path);
    cairo_set_matrix(cr, &m);
    cairo_push_group(cr);
    cover(cr, how);
    cairo_pattern_t* group = cairo_pop_group(cr);
    cairo_restore(cr);
    cairo_set_matrix(cr, &m);
    cairo_surface_t* drawn = nullptr;
    if (cairo_pattern_get_surface(group, &drawn) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(drawn) != CAIRO_SURFACE_TYPE_IMAGE) {
        // not an image (never so over an image surface): laid over as stored
        cairo_identity_matrix(cr);
        cairo_set_source(cr, group);
        p.clipped ? cairo_mask_surface(cr, c.clip, 0, 0) : cairo_paint(cr);
        cairo_pattern_destroy(group);
        return;
    }
    cairo_surface_flush(drawn);
    cairo_surface_flush(c.surface);
    double ox = 0, oy = 0;
    cairo_surface_get_device_offset(drawn, &ox, &oy);
    const uint32_t* src = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(drawn));
    const int32_t sw = cairo_image_surface_get_width(drawn), sh = cairo_image_surface_get_height(drawn);
    const size_t ss = size_t(cairo_image_surface_get_stride(drawn)) / 4;
    const uint8_t* clip = p.clipped ? cairo_image_surface_get_data(c.clip) : nullptr;
    const size_t cs = p.clipped ? size_t(cairo_image_surface_get_stride(c.clip)) : 0;
    const Transfer& t = transfer();
    for (int32_t y = y0; y < y1; ++y) {
        const int32_t gy = y + int32_t(oy);
        if (gy < 0 || gy >= sh) continue;
        uint32_t* row = c.px.data() + size_t(y) * size_t(c.stride);
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t gx = x + int32_t(ox);
            if (gx < 0 || gx >= sw) continue;
            const uint32_t s = src[size_t(gy) * ss + size_t(gx)];
            const float coverage = clip != nullptr ? clip[size_t(y) * cs + size_t(x)] / 255.0f : 1.0f;
            const uint32_t sa8 = s >> 24;
            if (sa8 == 0 || coverage == 0) continue;
            const uint32_t d = straight(row[x]);
            const float sa = sa8 / 255.0f * coverage, da = (d >> 24) / 255.0f;
            const float oa = sa + da * (1 - sa);
            uint32_t out = uint32_t(std::lround(oa * 255)) << 24;
            for (int shift : {16, 8, 0}) {
                const uint32_t sc = std::min<uint32_t>(255, ((s >> shift & 0xFF) * 255 + sa8 / 2) / sa8);
                const float light = (t.light[sc] * sa + t.light[d >> shift & 0xFF] * da * (1 - sa)) / oa;
                out |= uint32_t(t.stored[size_t(std::lround(std::clamp(light, 0.0f, 1.0f) * 65535))]) << shift;
            }
            row[x] = premultiplied(out);
        }
    }
    cairo_surface_mark_dirty_rectangle(c.surface, x0, y0, x1 - x0, y1 - y0);
    cairo_pattern_destroy(group);
    cairo_new_path(cr);
}

void paint(Painting& p, const Cover& how) {
    cairo_t* cr = p.canvas->cr;
    if (p.linear_light && cairo_get_operator(cr) == CAIRO_OPERATOR_OVER) return paint_linear(p, how);
    if (p.clipped) {
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        cairo_identity_matrix(cr);
        cairo_push_group(cr);
        cairo_set_matrix(cr, &m);
        cover(cr, how);
        cairo_identity_matrix(cr);
        cairo_pop_group_to_source(cr);
        cairo_mask_surface(cr, p.canvas->clip, 0, 0);
    } else {
        cover(cr, how);
    }
}

}  // namespace

void paint_path(Painting& p, bool stroke) { paint(p, Cover{stroke, nullptr}); }
void paint_mask(Painting& p, cairo_surface_t* mask) { paint(p, Cover{false, mask}); }

}  // namespace standin::drawing
