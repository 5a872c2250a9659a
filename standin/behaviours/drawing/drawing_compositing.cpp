// The compositing of the drawing surface (drawing_surface.h): a painting laid over the surface's pixels in
// their stored values by cairo, or, with gamma-corrected compositing, drawn apart and laid over them in
// linear light (sRGB decoded, blended, encoded again), through the clip either way; on a target kept at
// depth, drawn apart and mixed into its planes by its coverage.
#include "drawing/drawing_surface.h"

#include <cstring>
#include <span>
#include <type_traits>

#include "standin/imaging/colour.h"
#include "standin/imaging/thread_scratch.h"
#include "standin/psdfile/channel_planes.h"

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
    const int32_t* box = nullptr;  // the surface rectangle a mask covers, where it covers less than the surface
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

// The surface rectangle [x0, x1) x [y0, y1) a painting can reach, a pixel wider than its extent on each side;
// false when it reaches none of the surface.
bool reach(Painting& p, const Cover& how, int32_t r[4]) {
    const Canvas& c = *p.canvas;
    double e[4] = {0, 0, double(c.width), double(c.height)};
    if (how.mask == nullptr) path_extent(c.cr, how.stroke, e);
    else if (how.box != nullptr) e[0] = how.box[0], e[1] = how.box[1], e[2] = how.box[2], e[3] = how.box[3];
    r[0] = int32_t(std::clamp(std::floor(e[0]) - 1, 0.0, double(c.width)));
    r[1] = int32_t(std::clamp(std::floor(e[1]) - 1, 0.0, double(c.height)));
    r[2] = int32_t(std::clamp(std::ceil(e[2]) + 1, double(r[0]), double(c.width)));
    r[3] = int32_t(std::clamp(std::ceil(e[3]) + 1, double(r[1]), double(c.height)));
    return r[2] > r[0] && r[3] > r[1];
}

// What a painting covers drawn apart on a group no larger than the rectangle it reaches (cairo makes a group
// the clip's size): a pattern of its premultiplied pixels.
cairo_pattern_t* drawn_apart(cairo_t* cr, const Cover& how, const int32_t r[4]) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_identity_matrix(cr);
    cairo_path_t* path = how.mask == nullptr ? cairo_copy_path(cr) : nullptr;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, r[0], r[1], r[2] - r[0], r[3] - r[1]);
    cairo_clip(cr);
    if (path != nullptr) cairo_append_path(cr, path), cairo_path_destroy(path);
    cairo_set_matrix(cr, &m);
    cairo_push_group(cr);
    cover(cr, how);
    cairo_pattern_t* group = cairo_pop_group(cr);
    cairo_restore(cr);
    cairo_set_matrix(cr, &m);
    return group;
}

// The one colour of the context's source, straight, where it is one colour.
DeepSource source_of(cairo_t* cr) {
    double r = 0, g = 0, b = 0, a = 0;
    cairo_pattern_t* source = cairo_get_source(cr);
    if (cairo_pattern_get_type(source) != CAIRO_PATTERN_TYPE_SOLID ||
        cairo_pattern_get_rgba(source, &r, &g, &b, &a) != CAIRO_STATUS_SUCCESS)
        return {};
    auto byte = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return {true, byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b)};
}

// The straight colour a drawn pixel `s` (premultiplied, on a clear surface) is of: the source's where the
// drawn pixel is it at its coverage, else the drawn pixel's own made straight.
uint32_t drawn_colour(const DeepSource& source, uint32_t s) {
    return imaging::mixing::drawn_colour(source.one_colour, source.argb, s);
}

// Paints in linear light: what the painting covers is drawn apart, then laid over the surface's pixels with
// both decoded to light, blended, and encoded again, within the rectangle it can reach: the drawn colour the
// source's own where it paints one colour, the pixel beneath its straight value where the surface keeps it.
void paint_linear(Painting& p, const Cover& how) {
    Canvas& c = *p.canvas;
    cairo_t* cr = c.cr;
    int32_t r[4];
    if (!reach(p, how, r)) return (void)cairo_new_path(cr);  // it reaches no pixel of the surface
    const int32_t x0 = r[0], y0 = r[1], x1 = r[2], y1 = r[3];
    const DeepSource source = source_of(cr);
    cairo_pattern_t* group = drawn_apart(cr, how, r);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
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
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t gx = x + int32_t(ox);
            if (gx < 0 || gx >= sw) continue;
            const uint32_t s = src[size_t(gy) * ss + size_t(gx)];
            const float coverage = clip != nullptr ? clip[size_t(y) * cs + size_t(x)] / 255.0f : 1.0f;
            const uint32_t sa8 = s >> 24;
            if (sa8 == 0 || coverage == 0) continue;
            const uint32_t colour = drawn_colour(source, s);
            const uint32_t d = c.straight_at(size_t(y) * size_t(c.stride) + size_t(x));
            const float sa = sa8 / 255.0f * coverage, da = (d >> 24) / 255.0f;
            const float oa = sa + da * (1 - sa);
            uint32_t out = uint32_t(std::lround(oa * 255)) << 24;
            for (int shift : {16, 8, 0}) {
                const uint32_t sc = colour >> shift & 0xFF;
                const float light = (t.light[sc] * sa + t.light[d >> shift & 0xFF] * da * (1 - sa)) / oa;
                out |= uint32_t(t.stored[size_t(std::lround(std::clamp(light, 0.0f, 1.0f) * 65535))]) << shift;
            }
            c.set_straight(size_t(y) * size_t(c.stride) + size_t(x), out);
        }
    }
    cairo_surface_mark_dirty_rectangle(c.surface, x0, y0, x1 - x0, y1 - y0);
    cairo_pattern_destroy(group);
    cairo_new_path(cr);
}

// The surface rectangle `r` cut to the target's own pixels ({x0, y0, x1, y1}); false when none is left.
bool own_part(const Canvas& c, const int32_t r[4], int32_t o[4]) {
    const int32_t dx = c.own_left - c.left, dy = c.own_top - c.top;
    o[0] = std::max(r[0], dx), o[1] = std::max(r[1], dy);
    o[2] = std::min(r[2], dx + c.own_width), o[3] = std::min(r[3], dy + c.own_height);
    return o[2] > o[0] && o[3] > o[1];
}

// The planes' pixels within surface rectangle [x0, x1) x [y0, y1) (of the target's own) shown on the surface:
// their view, premultiplied.
template <class T>
void show_planes(Painting& p, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Canvas& c = *p.canvas;
    const imaging::DeepImage& planes = *p.deep;
    const int32_t dx = c.own_left - c.left, dy = c.own_top - c.top, w = x1 - x0;
    imaging::DeepImage band(w, y1 - y0, planes.bytes, planes.model, planes.colours);
    for (int k = 0; k <= planes.colours; ++k) {
        const T* from = planes.plane<T>(k).px;
        T* to = band.plane<T>(k).px;
        for (int32_t y = y0; y < y1; ++y)
            std::copy_n(from + size_t(y - dy) * size_t(planes.width) + size_t(x0 - dx), w, to + size_t(y - y0) * size_t(w));
    }
    std::vector<uint32_t> view(band.count());
    psdfile::argb_view(psdfile::Document{}, band, view.data());
    for (int32_t y = y0; y < y1; ++y) {
        uint32_t* row = c.px.data() + size_t(y) * size_t(c.stride);
        const uint32_t* from = view.data() + size_t(y - y0) * size_t(w) - x0;
        for (int32_t x = x0; x < x1; ++x) row[x] = imaging::premultiply(from[x]);
        if (uint32_t* made = c.made_row(y)) std::copy(from + x0, from + x1, made + x0);
    }
    cairo_surface_mark_dirty_rectangle(c.surface, x0, y0, x1 - x0, y1 - y0);
}

template <class T>
void mix_into(Painting& p, const DeepSource& source, const uint32_t* drawn, size_t stride, int32_t gx0, int32_t gy0,
              int32_t gw, int32_t gh, const int32_t r[4]) {
    Canvas& c = *p.canvas;
    imaging::DeepImage& planes = *p.deep;
    const int32_t dx = c.own_left - c.left, dy = c.own_top - c.top;
    int32_t o[4];
    if (!own_part(c, r, o)) return;
    const int32_t x0 = o[0], y0 = o[1], x1 = o[2], y1 = o[3];
    const uint8_t* clip = p.clipped ? cairo_image_surface_get_data(c.clip) : nullptr;
    const size_t cs = p.clipped ? size_t(cairo_image_surface_get_stride(c.clip)) : 0;
    const imaging::deep::Colour solid = imaging::deep::colour_of(source.argb | 0xFF000000u, planes.model, planes.bytes);
    const int colours = planes.colours;
    // A linear or path gradient's colours evaluated at the planes' depth (at 8 bits, cairo's drawn colours serve)
    DeepGradient gradient;
    const bool graded = !source.one_colour && planes.bytes > 1 && planes.model != imaging::Model::Multi &&
                        colours == imaging::model_colours(planes.model) &&
                        gradient.make(cairo_get_source(c.cr), planes.model, planes.bytes);
    constexpr double one = imaging::Sample<T>::one;
    T* plane[5];
    for (int k = 0; k <= colours; ++k) plane[k] = planes.plane<T>(k).px;
    const psdfile::ArgbRuns view(psdfile::Document{}, planes);
    int32_t shown_x0 = INT32_MAX, shown_x1 = INT32_MIN, shown_y0 = INT32_MAX, shown_y1 = INT32_MIN;
    for (int32_t y = y0; y < y1; ++y) {
        const int32_t gy = y - gy0;
        int32_t lo = INT32_MAX, hi = INT32_MIN;  // the row's pixels mixed
        if (y + 2 < y1)  // the planes' samples two rows on fetched while this one mixes
            for (int k = 0; k <= colours; ++k)
                for (int32_t x = x0; x < x1; x += int32_t(64 / sizeof(T)))
                    __builtin_prefetch(plane[k] + size_t(y + 2 - dy) * size_t(planes.width) + size_t(x - dx), 1);
        for (int32_t x = x0; x < x1; ++x) {
            const size_t at = size_t(y - dy) * size_t(planes.width) + size_t(x - dx);
            const int32_t gx = x - gx0;
            const uint32_t s = gy >= 0 && gy < gh && gx >= 0 && gx < gw ? drawn[size_t(gy) * stride + size_t(gx)] : 0;
            const double w = (s >> 24) / 255.0 * (clip != nullptr ? clip[size_t(y) * cs + size_t(x)] / 255.0 : 1.0);
            if (w > 0) {
                imaging::deep::Colour colour;
                if (!graded || !gradient.colour(x, y, colour.v)) {
                    const uint32_t drawn_as = drawn_colour(source, s);
                    colour = source.one_colour && drawn_as == source.argb
                                 ? solid
                                 : imaging::deep::colour_of(drawn_as | 0xFF000000u, planes.model, planes.bytes);
                }
                if (plane[colours][at] == imaging::Sample<T>::full) {  // over an opaque pixel: no division
                    for (int k = 0; k < colours; ++k) plane[k][at] = imaging::Sample<T>::of(colour.v[k] * w + double(plane[k][at]) * (1 - w));
                } else {
                    const CoverageMix<double> mix(w, std::clamp(double(plane[colours][at]) / one, 0.0, 1.0));
                    for (int k = 0; k < colours; ++k) plane[k][at] = imaging::Sample<T>::of(mix(colour.v[k], double(plane[k][at])));
                    plane[colours][at] = imaging::Sample<T>::of(mix.alpha * one);
                }
                p.deep_drawn = true;
                lo = std::min(lo, x), hi = x + 1;
            }
        }
        if (lo >= hi) continue;
        // the surface's pixels mixed become the planes' view
        show_run(view, size_t(y - dy) * size_t(planes.width) + size_t(lo - dx), y, lo, hi, c);
        shown_x0 = std::min(shown_x0, lo), shown_x1 = std::max(shown_x1, hi);
        shown_y0 = std::min(shown_y0, y), shown_y1 = y + 1;
    }
    if (shown_x0 < shown_x1)
        cairo_surface_mark_dirty_rectangle(c.surface, shown_x0, shown_y0, shown_x1 - shown_x0, shown_y1 - shown_y0);
}

// Every pixel of the target's own within surface rectangle `r` made `argb` (straight) at the planes' depth,
// the surface's pixels there their view.
template <class T>
void fill_into(Painting& p, uint32_t argb, const int32_t r[4]) {
    imaging::DeepImage& planes = *p.deep;
    int32_t o[4];
    if (!own_part(*p.canvas, r, o)) return;
    const int32_t dx = p.canvas->own_left - p.canvas->left, dy = p.canvas->own_top - p.canvas->top;
    if ((argb >> 24) == 0) argb = 0;  // clear: no colour, as the surface keeps it
    if ((argb >> 24) != 255) p.canvas->soften();
    const imaging::deep::Colour colour = imaging::deep::colour_of(argb | 0xFF000000u, planes.model, planes.bytes);
    for (int k = 0; k <= planes.colours; ++k) {
        const T value = k < planes.colours ? imaging::Sample<T>::of(colour.v[k])
                                           : imaging::Sample<T>::of((argb >> 24) / 255.0 * imaging::Sample<T>::one);
        T* px = planes.plane<T>(k).px;
        for (int32_t y = o[1]; y < o[3]; ++y) {
            T* row = px + size_t(y - dy) * size_t(planes.width);
            std::fill(row + (o[0] - dx), row + (o[2] - dx), value);
        }
    }
    p.deep_drawn = true;
    show_planes<T>(p, o[0], o[1], o[2], o[3]);
}

// The surface's pixels within surface rectangle `r`, laid on it by a painting not mixed into the planes, taken
// into the planes: a pixel whose view they changed becomes theirs, widened to the planes' depth.
template <class T>
void take_surface(Painting& p, const int32_t r[4]) {
    Canvas& c = *p.canvas;
    imaging::DeepImage& planes = *p.deep;
    int32_t o[4];
    if (!own_part(c, r, o)) return;
    const int32_t dx = c.own_left - c.left, dy = c.own_top - c.top, w = o[2] - o[0], h = o[3] - o[1];
    cairo_surface_flush(c.surface);
    imaging::DeepImage band(w, h, planes.bytes, planes.model, planes.colours);
    std::vector<uint32_t> argb(band.count());
    for (int32_t y = o[1]; y < o[3]; ++y) {
        uint32_t* to = argb.data() + size_t(y - o[1]) * size_t(w);
        for (int32_t x = o[0]; x < o[2]; ++x) to[x - o[0]] = c.straight_at(size_t(y) * size_t(c.stride) + size_t(x));
    }
    // The planes' samples there as planes of their own, folded, and put back where the fold changed any.
    auto rows = [&](bool out) {
        for (int k = 0; k <= planes.colours; ++k) {
            T* px = planes.plane<T>(k).px;
            T* part = band.plane<T>(k).px;
            for (int32_t y = 0; y < h; ++y) {
                T* row = px + size_t(y + o[1] - dy) * size_t(planes.width) + size_t(o[0] - dx);
                T* kept = part + size_t(y) * size_t(w);
                out ? std::copy_n(kept, w, row) : std::copy_n(row, w, kept);
            }
        }
    };
    rows(false);
    if (!psdfile::fold_argb(rasters::layout_of(planes), argb.data(), band)) return;
    rows(true);
    p.deep_drawn = true;
}

}  // namespace

void mix_drawn(Painting& p, const DeepSource& source, const uint32_t* drawn, size_t stride, int32_t x0, int32_t y0,
               int32_t w, int32_t h, const int32_t r[4]) {
    imaging::with_sample_type(p.deep->bytes, [&](auto t) { mix_into<decltype(t)>(p, source, drawn, stride, x0, y0, w, h, r); });
}

void fill_deep(Painting& p, uint32_t argb, const int32_t r[4]) {
    imaging::with_sample_type(p.deep->bytes, [&](auto t) { fill_into<decltype(t)>(p, argb, r); });
}

namespace {

// The pixels a painting drew apart (drawn_apart()), premultiplied: surface pixel (x, y) at px[(y - y0) * stride
// + x - x0] within the width x height from (x0, y0). false where the group is not an image (never so over an
// image surface).
struct Drawn {
    const uint32_t* px = nullptr;
    size_t stride = 0;
    int32_t x0 = 0, y0 = 0, width = 0, height = 0;
};
bool drawn_pixels(Painting& p, cairo_pattern_t* group, Drawn& d) {
    cairo_surface_t* drawn = nullptr;
    if (cairo_pattern_get_surface(group, &drawn) != CAIRO_STATUS_SUCCESS || cairo_surface_get_type(drawn) != CAIRO_SURFACE_TYPE_IMAGE)
        return false;
    cairo_surface_flush(drawn);
    cairo_surface_flush(p.canvas->surface);
    double ox = 0, oy = 0;
    cairo_surface_get_device_offset(drawn, &ox, &oy);
    d.px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(drawn));
    d.stride = size_t(cairo_image_surface_get_stride(drawn)) / 4;
    d.x0 = -int32_t(ox), d.y0 = -int32_t(oy);
    d.width = cairo_image_surface_get_width(drawn), d.height = cairo_image_surface_get_height(drawn);
    return true;
}

// Lays what a painting drew apart (drawn_apart()) over the surface as it was drawn: the group's pattern holds
// the matrix the painting was made under (a pen's own, the world's), and the group was drawn through the
// context's clip (an inset pen's inside, an image's box), so it is laid under the identity with no clip but
// the Graphics's. The context's matrix, clip and source are the next painting's again after.
void lay_group(Painting& p, cairo_pattern_t* group) {
    cairo_t* cr = p.canvas->cr;
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_pattern_set_matrix(group, &identity);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_reset_clip(cr);
    cairo_set_source(cr, group);
    p.clipped ? cairo_mask_surface(cr, p.canvas->clip, 0, 0) : cairo_paint(cr);
    cairo_restore(cr);
}

// Lays pixels drawn apart over an 8-bit surface whose pixels may be soft (Canvas::soft) pixel by pixel: as
// cairo lays them where the pixel beneath is opaque, else as the coverage mix of the drawn colour and the
// straight pixel beneath, as mix_drawn() mixes into planes.
void lay_mixed(Painting& p, const DeepSource& source, const Drawn& d, const int32_t r[4]) {
    Canvas& c = *p.canvas;
    const uint8_t* clip = p.clipped ? cairo_image_surface_get_data(c.clip) : nullptr;
    const size_t cs = p.clipped ? size_t(cairo_image_surface_get_stride(c.clip)) : 0;
    // the rectangle's columns the drawn pixels hold
    const int32_t x0 = std::max(r[0], d.x0), x1 = std::min(r[2], d.x0 + d.width);
    for (int32_t y = std::max(r[1], d.y0); y < std::min(r[3], d.y0 + d.height) && x0 < x1; ++y) {
        const size_t at = size_t(y) * size_t(c.stride) + size_t(x0);
        uint32_t* made = c.made_row(y);
        imaging::mixing::lay_row({c.px.data() + at, made != nullptr ? made + x0 : nullptr,
                                  d.px + size_t(y - d.y0) * d.stride + size_t(x0 - d.x0),
                                  clip != nullptr ? clip + size_t(y) * cs + size_t(x0) : nullptr, size_t(x1 - x0),
                                  source.one_colour, source.argb});
    }
    cairo_surface_mark_dirty_rectangle(c.surface, r[0], r[1], r[2] - r[0], r[3] - r[1]);
}

// Paints drawn apart: onto a target kept at depth laid over the surface as cairo lays it (for the part of
// the surface beyond the target's own pixels, where a layer grows) and mixed into the planes; onto an 8-bit
// one whose pixels may be soft, laid pixel by pixel (lay_mixed()).
void paint_apart(Painting& p, const Cover& how) {
    cairo_t* cr = p.canvas->cr;
    int32_t r[4];
    if (!reach(p, how, r)) return (void)cairo_new_path(cr);
    const DeepSource source = source_of(cr);
    cairo_pattern_t* group = drawn_apart(cr, how, r);
    // the part beyond the target's own pixels (where a layer grows) laid as cairo lays it
    if (int32_t o[4]; p.deep != nullptr && !(own_part(*p.canvas, r, o) && o[0] == r[0] && o[1] == r[1] && o[2] == r[2] && o[3] == r[3]))
        lay_group(p, group);
    if (Drawn d; !drawn_pixels(p, group, d)) {
        if (p.deep == nullptr) lay_group(p, group);  // laid over as stored
    } else if (p.deep != nullptr) {
        mix_drawn(p, source, d.px, d.stride, d.x0, d.y0, d.width, d.height, r);
    } else {
        lay_mixed(p, source, d, r);
    }
    cairo_pattern_destroy(group);
    cairo_new_path(cr);
}

// Lays the painting over the surface's pixels as cairo lays it, through the clip.
void paint_surface(Painting& p, const Cover& how) {
    cairo_t* cr = p.canvas->cr;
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

void paint(Painting& p, const Cover& how) {
    p.canvas->view_up();  // laid over the surface's pixels, or taken from them
    cairo_t* cr = p.canvas->cr;
    const bool over = cairo_get_operator(cr) == CAIRO_OPERATOR_OVER;
    if (!over) p.canvas->soften();  // what it lays may be soft
    // What cairo lays, or what is laid from what it drew, may be of any colour: the straight values are held.
    p.canvas->keep_straight();
    if (p.deep != nullptr && over && !p.linear_light) return paint_apart(p, how);
    if (p.deep == nullptr) {
        if (over && !p.linear_light) return p.canvas->soft ? paint_apart(p, how) : paint_surface(p, how);
        return over ? paint_linear(p, how) : paint_surface(p, how);
    }
    // Laid on the surface alone (in linear light, or replacing what is there): the planes take what it changed.
    int32_t r[4];
    if (!reach(p, how, r)) return (void)cairo_new_path(cr);
    over ? paint_linear(p, how) : paint_surface(p, how);
    imaging::with_sample_type(p.deep->bytes, [&](auto t) { take_surface<decltype(t)>(p, r); });
}

}  // namespace

void paint_path(Painting& p, bool stroke) { paint(p, Cover{stroke, nullptr}); }
void paint_mask(Painting& p, cairo_surface_t* mask, const int32_t* box) { paint(p, Cover{false, mask, box}); }

}  // namespace standin::drawing
