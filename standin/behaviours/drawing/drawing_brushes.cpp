// The patterned brushes as cairo sources (drawing_surface.h): hatch patterns of eight by eight pixels in
// the surface's pixels, linear gradients along their axis with their blends, interpolation colours, gamma
// correction and wrap modes, path gradients as meshes from their centre colour to their surround colours
// within their focus scales, and textures with their wrap modes; each laid out by its own transform.
#include <behaviour/brushes.h>

#include <memory>

#include "common/colour_values.h"
#include "drawing/drawing_surface.h"
#include "drawing/gradient_blends.h"
#include "images/rasters.h"

using namespace standin;

namespace standin::drawing {

namespace {

// The brush's own transform, then the drawing's: the matrix from brush space to surface pixels, inverted as
// cairo's pattern matrix; false when it is singular (the brush then covers nothing).
// A pattern whose (0, 0) lies at `origin` of brush space is moved there first.
// The brush's own transform, then the drawing's.
Affine brush_space(void* brush, const Affine& device) {
    Affine own;
    py::Value t = get_value(brush, "Transform");
    if (t.obj != nullptr) {
        void* h = new_handle(t.obj);
        own = read_matrix(h);
        free_handle(h);
    }
    return Affine::product(own, device);
}
bool pattern_matrix(cairo_pattern_t* pattern, void* brush, const Affine& device, Pt origin = {}) {
    // Brush space's pixel (0, 0) covers the drawing's: its corner, not its centre, lies at the origin.
    Affine inverse;
    Affine placed = Affine::product(translation(origin.x, origin.y), brush_space(brush, device));
    if (!Affine::product(placed, translation(-0.5, -0.5)).invert(inverse)) return false;
    cairo_matrix_t m{inverse.m[0], inverse.m[1], inverse.m[2], inverse.m[3], inverse.m[4], inverse.m[5]};
    cairo_pattern_set_matrix(pattern, &m);
    return true;
}

void add_stop(cairo_pattern_t* p, double at, uint32_t argb, double opacity) {
    cairo_pattern_add_color_stop_rgba(p, std::clamp(at, 0.0, 1.0), (argb >> 16 & 0xFF) / 255.0, (argb >> 8 & 0xFF) / 255.0,
                                      (argb & 0xFF) / 255.0, (argb >> 24) / 255.0 * opacity);
}
uint32_t mix(uint32_t a, uint32_t b, double t, bool linear_light) {
    auto ch = [&](int shift) {
        double x = (a >> shift & 0xFF) / 255.0, y = (b >> shift & 0xFF) / 255.0;
        double v = shift == 24 || !linear_light ? x + (y - x) * t
                                                : std::pow(std::pow(x, 2.2) + (std::pow(y, 2.2) - std::pow(x, 2.2)) * t, 1 / 2.2);
        return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)) << shift;
    };
    return ch(24) | ch(16) | ch(8) | ch(0);
}

cairo_extend_t extend_of(int64_t wrap) {
    switch (wrap) {
        case 4: return CAIRO_EXTEND_PAD;
        case 1: case 2: case 3: return CAIRO_EXTEND_REFLECT;
        default: return CAIRO_EXTEND_REPEAT;
    }
}

// ---- linear gradients ----

bool linear_source(cairo_t* cr, void* brush, const Affine& device, double opacity) {
    std::vector<Pt> axis = points_of(get_value(brush, "Axis"));
    if (axis.size() != 2 || (axis[0].x == axis[1].x && axis[0].y == axis[1].y)) return false;
    // The colours along the axis: interpolation colours where set, else the two colours shaped by the blend.
    std::vector<uint32_t> two = colours_of(get_value(brush, "LinearColors"));
    if (two.size() < 2) two = {colour_of(get_value(brush, "StartColor")), colour_of(get_value(brush, "EndColor"))};
    Stops shaped = gradient_stops(brush);
    std::vector<std::pair<double, uint32_t>> stops;
    for (const Stop& s : shaped.list)
        stops.push_back({s.at, shaped.colours ? s.argb : mix(two[0], two[1], s.factor, false)});
    if (stops.empty()) stops = {{0, two[0]}, {1, two[1]}};
    const bool gamma = get_int(brush, "GammaCorrection") != 0;
    cairo_pattern_t* p = cairo_pattern_create_linear(axis[0].x, axis[0].y, axis[1].x, axis[1].y);
    for (size_t k = 0; k < stops.size(); ++k) {
        add_stop(p, stops[k].first, stops[k].second, opacity);
        if (gamma && k + 1 < stops.size())  // light mixed linearly between two stops: eight steps between them
            for (int s = 1; s < 8; ++s)
                add_stop(p, stops[k].first + (stops[k + 1].first - stops[k].first) * s / 8.0,
                         mix(stops[k].second, stops[k + 1].second, s / 8.0, true), opacity);
    }
    cairo_pattern_set_extend(p, extend_of(get_int(brush, "WrapMode")));
    bool ok = pattern_matrix(p, brush, device);
    if (ok) cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
    return ok;
}

// ---- tiles ----

// A pattern repeating the w x h premultiplied pixels `px` (rows `stride` pixels apart) as a wrap mode says:
// tiled, flipped along one axis (a tile twice as long that way, mirrored in its second half) or both, or
// once (clamped: nothing beyond it). Null when cairo cannot make the tile.
cairo_pattern_t* tile_pattern(const uint32_t* px, int32_t stride, int32_t w0, int32_t h0, int64_t wrap) {
    const bool twice_x = wrap == 1, twice_y = wrap == 2;
    const int32_t w = w0 * (twice_x ? 2 : 1), h = h0 * (twice_y ? 2 : 1);
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(tile);
        return nullptr;
    }
    uint32_t* to = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(tile));
    const int32_t to_stride = cairo_image_surface_get_stride(tile) / 4;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int32_t sx = x % w0, sy = y % h0;
            if (twice_x && x >= w0) sx = w0 - 1 - sx;
            if (twice_y && y >= h0) sy = h0 - 1 - sy;
            to[size_t(y) * size_t(to_stride) + size_t(x)] = px[size_t(sy) * size_t(stride) + size_t(sx)];
        }
    cairo_surface_mark_dirty(tile);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
    cairo_surface_destroy(tile);
    cairo_pattern_set_extend(p, wrap == 4 ? CAIRO_EXTEND_NONE : wrap == 3 ? CAIRO_EXTEND_REFLECT : CAIRO_EXTEND_REPEAT);
    return p;
}

// ---- path gradients ----

void corner(cairo_pattern_t* p, int k, uint32_t argb, double opacity) {
    cairo_mesh_pattern_set_corner_color_rgba(p, unsigned(k), (argb >> 16 & 0xFF) / 255.0, (argb >> 8 & 0xFF) / 255.0,
                                             (argb & 0xFF) / 255.0, (argb >> 24) / 255.0 * opacity);
}

// A patch of a path gradient's mesh: four corners in order round it and their colours (a triangle repeats
// its first corner). Its sides are straight, so it is the bilinear map of its corners, and so are its colours.
struct Patch {
    Pt p[4];
    uint32_t c[4];
};

// Where a path gradient is drawn: the part of brush space the surface shows (with a margin), and how many
// patches a mesh may be cut into to keep to it.
struct Window {
    Box box;
    bool all = true;  // no window: every patch whole
};

uint32_t mixed(uint32_t a, uint32_t b) {
    auto ch = [&](int shift) { return (((a >> shift & 0xFF) + (b >> shift & 0xFF) + 1) / 2) << shift; };
    return ch(24) | ch(16) | ch(8) | ch(0);
}

void emit(cairo_pattern_t* m, const Patch& q, double opacity) {
    cairo_mesh_pattern_begin_patch(m);
    cairo_mesh_pattern_move_to(m, q.p[0].x, q.p[0].y);
    for (int k = 1; k < 4; ++k) cairo_mesh_pattern_line_to(m, q.p[k].x, q.p[k].y);
    for (int k = 0; k < 4; ++k) corner(m, k, q.c[k], opacity);
    cairo_mesh_pattern_end_patch(m);
}

// Adds the patch to the mesh, cut into quarters where it reaches far beyond the window (cairo's mesh
// drawing costs with a patch's size, whatever part of it shows) and left out where it misses the window;
// `budget` bounds the pieces.
void add_patch(cairo_pattern_t* m, const Patch& q, const Window& w, double opacity, int depth, int& budget) {
    if (w.all) return emit(m, q, opacity);
    if (--budget < 0) return;
    double x0 = q.p[0].x, y0 = q.p[0].y, x1 = x0, y1 = y0;
    for (const Pt& v : q.p) x0 = std::min(x0, v.x), y0 = std::min(y0, v.y), x1 = std::max(x1, v.x), y1 = std::max(y1, v.y);
    if (x1 < w.box.x || y1 < w.box.y || x0 > w.box.x + w.box.w || y0 > w.box.y + w.box.h) return;
    const double reach = 4 * std::max(w.box.w, w.box.h);
    if (x1 - x0 <= reach && y1 - y0 <= reach) return emit(m, q, opacity);
    // cut as far as the numbers hold: beyond, the patch's points are too far out to place it on the surface
    if (depth >= 64) return;
    auto mid = [](Pt a, Pt b) { return Pt{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    const Pt e01 = mid(q.p[0], q.p[1]), e12 = mid(q.p[1], q.p[2]), e23 = mid(q.p[2], q.p[3]), e30 = mid(q.p[3], q.p[0]);
    const Pt ce = mid(e01, e23);
    const uint32_t c01 = mixed(q.c[0], q.c[1]), c12 = mixed(q.c[1], q.c[2]), c23 = mixed(q.c[2], q.c[3]), c30 = mixed(q.c[3], q.c[0]);
    const uint32_t cc = mixed(c01, c23);
    const Patch parts[4] = {{{q.p[0], e01, ce, e30}, {q.c[0], c01, cc, c30}},
                            {{e01, q.p[1], e12, ce}, {c01, q.c[1], c12, cc}},
                            {{ce, e12, q.p[2], e23}, {cc, c12, q.c[2], c23}},
                            {{e30, ce, e23, q.p[3]}, {c30, cc, c23, q.c[3]}}};
    for (const Patch& part : parts) add_patch(m, part, w, opacity, depth + 1, budget);
}

// The mesh of a path gradient in brush space: from each edge of its path (position 0) in to the edge of its
// focus (position 1) in rings at its stops, the colour at each corner its surround colour mixed with the
// centre colour by the blend's factor, or the colour blend's colour; the centre colour within the focus.
// Beyond the path's edges a band `margin` wide (under a pixel's half diagonal) keeps their colour, so that
// the pixels an anti-aliased fill of the path covers in part, whose centres lie outside it, are painted too.
// The patches as made, their colours unrounded, go into `kept` too.
cairo_pattern_t* path_mesh(void* brush, const std::vector<Pt>& pts, double opacity, double margin, const Window& window,
                           PathMesh& kept) {
    py::Value cv = get_value(brush, "CenterPoint");
    Pt c = cv.obj != nullptr ? Pt{field(cv, "X"), field(cv, "Y")} : Pt{};
    py::Value fv = get_value(brush, "FocusScales");
    double fx = std::clamp(fv.obj != nullptr ? field(fv, "X") : 0.0, 0.0, 1.0);
    double fy = std::clamp(fv.obj != nullptr ? field(fv, "Y") : 0.0, 0.0, 1.0);
    uint32_t centre = colour_of(get_value(brush, "CenterColor"));
    std::vector<uint32_t> around = colours_of(get_value(brush, "SurroundColors"));
    if (around.empty()) around = {centre};
    auto surround = [&](size_t k) { return around[std::min(k, around.size() - 1)]; };
    Stops stops = gradient_stops(brush);
    if (stops.list.empty()) stops.list = {{0, 0, 0}, {1, 1, 0}};
    // The colour of corner `k` of the path at stop `j`.
    auto colour = [&](size_t k, size_t j) {
        const Stop& s = stops.list[j];
        return stops.colours ? s.argb : mix(surround(k), centre, s.factor, false);
    };
    // The same unrounded: straight red, green, blue and alpha (0..1), the opacity in the alpha.
    using Exact = std::array<double, 4>;
    auto exact_mix = [&](const Exact& a, uint32_t b, double t) {
        Exact out;
        for (int c = 0; c < 4; ++c)
            out[size_t(c)] = a[size_t(c)] + ((b >> (c == 3 ? 24 : 16 - 8 * c) & 0xFF) / 255.0 * (c == 3 ? opacity : 1) - a[size_t(c)]) * t;
        return out;
    };
    auto exact = [&](uint32_t argb) { return exact_mix(Exact{}, argb, 1); };
    auto exact_colour = [&](size_t k, size_t j) {
        const Stop& s = stops.list[j];
        return stops.colours ? exact(s.argb) : exact_mix(exact(surround(k)), centre, s.factor);
    };
    // At the centre itself: the last stop's colour, or for a blend all the surround colours' mean mixed as the
    // last factor says (the centre colour for a blend that ends at 1).
    uint32_t mean = 0;
    for (int shift : {24, 16, 8, 0}) {
        double sum = 0;
        for (size_t k = 0; k < pts.size(); ++k) sum += surround(k) >> shift & 0xFF;
        mean |= uint32_t(std::lround(sum / double(pts.size()))) << shift;
    }
    const uint32_t at_centre = stops.colours ? stops.list.back().argb : mix(mean, centre, stops.list.back().factor, false);
    Exact exact_mean{};
    for (size_t k = 0; k < pts.size(); ++k)
        for (size_t c = 0; c < 4; ++c) exact_mean[c] += exact(surround(k))[c] / double(pts.size());
    const Exact exact_centre = stops.colours ? exact(stops.list.back().argb) : exact_mix(exact_mean, centre, stops.list.back().factor);
    auto ring = [&](const Pt& q, double t) {  // the point a share t of the way from q in to the focus's edge
        Pt in{c.x + (q.x - c.x) * fx, c.y + (q.y - c.y) * fy};
        return Pt{q.x + (in.x - q.x) * t, q.y + (in.y - q.y) * t};
    };
    // The band's outer corners: each vertex moved out from both its edges by the margin (a sharp corner's
    // by at most four margins).
    const size_t n = pts.size();
    double twice_area = 0;
    for (size_t k = 0; k < n; ++k) twice_area += pts[k].x * pts[(k + 1) % n].y - pts[(k + 1) % n].x * pts[k].y;
    const double out_sign = twice_area >= 0 ? 1 : -1;  // the outward normal's side of each edge
    auto normal = [&](Pt a, Pt b) {
        double len = std::hypot(b.x - a.x, b.y - a.y);
        return len > 0 ? Pt{out_sign * (b.y - a.y) / len, -out_sign * (b.x - a.x) / len} : Pt{};
    };
    std::vector<Pt> outer(n);
    for (size_t k = 0; k < n; ++k) {
        Pt n1 = normal(pts[(k + n - 1) % n], pts[k]), n2 = normal(pts[k], pts[(k + 1) % n]);
        Pt sum{n1.x + n2.x, n1.y + n2.y};
        double d = 1 + n1.x * n2.x + n1.y * n2.y, f = d > 1.0 / 8 ? margin / d : 4 * margin / std::max(std::hypot(sum.x, sum.y), 1e-9);
        outer[k] = {pts[k].x + sum.x * f, pts[k].y + sum.y * f};
    }
    cairo_pattern_t* p = cairo_pattern_create_mesh();
    int budget = 1 << 16;  // pieces looked at
    // Each patch added to the mesh and kept with its colours unrounded.
    auto add = [&](const Patch& q, const Exact (&c)[4]) {
        add_patch(p, q, window, opacity, 0, budget);
        PathMesh::Patch& kept_patch = kept.patches.emplace_back();
        for (int v = 0; v < 4; ++v) kept_patch.p[v] = q.p[v], std::copy(c[v].begin(), c[v].end(), kept_patch.c[v]);
    };
    if (margin > 0)
        for (size_t k = 0; k < n; ++k) {
            const size_t next = (k + 1) % n;
            add({{outer[k], pts[k], pts[next], outer[next]}, {colour(k, 0), colour(k, 0), colour(next, 0), colour(next, 0)}},
                {exact_colour(k, 0), exact_colour(k, 0), exact_colour(next, 0), exact_colour(next, 0)});
        }
    for (size_t k = 0; k < n; ++k) {
        const size_t next = (k + 1) % n;
        const Pt& a = pts[k];
        const Pt& b = pts[next];
        for (size_t j = 0; j + 1 < stops.list.size(); ++j) {
            double t0 = stops.list[j].at, t1 = stops.list[j + 1].at;
            if (t1 <= t0) continue;
            add({{ring(a, t1), ring(a, t0), ring(b, t0), ring(b, t1)}, {colour(k, j + 1), colour(k, j), colour(next, j), colour(next, j + 1)}},
                {exact_colour(k, j + 1), exact_colour(k, j), exact_colour(next, j), exact_colour(next, j + 1)});
        }
        if (fx > 0 || fy > 0) {  // within the focus: the colour at position 1
            const size_t last = stops.list.size() - 1;
            add({{c, ring(a, 1), ring(b, 1), c}, {at_centre, colour(k, last), colour(next, last), at_centre}},
                {exact_centre, exact_colour(k, last), exact_colour(next, last), exact_centre});
        }
    }
    return p;
}

// The mesh drawn once into a tile of the path's bounds (in brush space), repeated as the wrap mode says; the
// tile's place and size go into `kept`.
cairo_pattern_t* path_tiles(cairo_pattern_t* mesh, const std::vector<Pt>& pts, int64_t wrap, Pt& origin, PathMesh& kept) {
    Box bounds = around(pts);
    origin = {std::floor(bounds.x), std::floor(bounds.y)};
    const double w = std::ceil(bounds.x + bounds.w) - origin.x, h = std::ceil(bounds.y + bounds.h) - origin.y;
    kept.tiled = true, kept.wrap = wrap, kept.origin = origin, kept.w = w, kept.h = h;
    if (!(w >= 1 && h >= 1)) return nullptr;  // a path of no area paints nothing
    if (!(w <= 32767 && h <= 32767 && w * h <= double(rasters::kMaxPixels))) {
        raise("System.ArgumentException", "The path gradient's bounds are too large to be repeated: at most 32767 "
                                          "pixels a side and 2^26 pixels in all.");
        return nullptr;
    }
    if (!rasters::fits_in_memory(uint64_t(w * h) * 8, "a path gradient's tile")) return nullptr;
    cairo_surface_t* once = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    cairo_t* cr = cairo_create(once);
    cairo_translate(cr, -origin.x, -origin.y);
    cairo_set_source(cr, mesh);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(once);
    cairo_pattern_t* p = nullptr;
    if (cairo_surface_status(once) == CAIRO_STATUS_SUCCESS)
        p = tile_pattern(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(once)),
                         cairo_image_surface_get_stride(once) / 4, int32_t(w), int32_t(h), wrap);
    cairo_surface_destroy(once);
    return p;
}

bool path_source(cairo_t* cr, void* brush, const Affine& device, double opacity) {
    std::vector<Pt> pts = points_of(get_value(brush, "PathPoints"));
    if (pts.size() < 2 || pts.size() > 65536) return false;
    for (const Pt& q : pts)
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;  // a point of no number: nothing drawn
    for (const char* name : {"CenterPoint", "FocusScales"}) {
        py::Value v = get_value(brush, name);
        if (v.obj != nullptr && !std::isfinite(field(v, "X") + field(v, "Y"))) return false;
    }
    if (double(pts.size()) * double(std::max<size_t>(gradient_stops(brush).list.size(), 2) - 1) > double(1 << 18)) {
        raise("System.ArgumentException", "The path gradient has too many points and blend positions to be drawn.");
        return false;
    }
    Pt origin;
    const int64_t wrap = get_int(brush, "WrapMode");
    // Brush space to the surface's pixels: a pixel's size there, and the part of it the surface shows.
    Affine placed = brush_space(brush, device), inverse;
    if (!placed.invert(inverse)) return false;
    const double pixel = 1 / std::sqrt(std::fabs(placed.m[0] * placed.m[3] - placed.m[1] * placed.m[2]));
    Window window;
    if (wrap < 0 || wrap > 3) {  // clamped: drawn where the surface shows it, with four pixels about it
        cairo_surface_t* target = cairo_get_target(cr);
        const double sw = cairo_image_surface_get_width(target) + 4.0, sh = cairo_image_surface_get_height(target) + 4.0;
        Pt q[4] = {inverse.apply({-4, -4}), inverse.apply({sw, -4}), inverse.apply({sw, sh}), inverse.apply({-4, sh})};
        window.box = around(std::vector<Pt>(q, q + 4));
        window.all = false;
    }
    auto kept = std::make_unique<PathMesh>();  // for painting at depth
    cairo_pattern_t* p = path_mesh(brush, pts, opacity, 0.75 * pixel, window, *kept);
    if (wrap >= 0 && wrap <= 3) {  // tiled: the path's bounds repeat; clamped: nothing is painted outside the path
        cairo_pattern_t* tiles = path_tiles(p, pts, wrap, origin, *kept);
        cairo_pattern_destroy(p);
        if (tiles == nullptr) return false;
        p = tiles;
    }
    bool ok = pattern_matrix(p, brush, device, origin);
    if (ok) PathMesh::keep(p, kept.release()), cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
    return ok;
}

// ---- hatches ----

// Whether pixel (x, y) of the 8 x 8 cell of a hatch style is the foreground's.
bool hatched(int64_t style, int x, int y) {
    static const uint8_t kCells[][8] = {
        {0x18, 0x24, 0x42, 0x81, 0x00, 0x00, 0x00, 0x00},  // 36 zig zag
        {0x00, 0x18, 0x24, 0xC3, 0x00, 0x18, 0x24, 0xC3},  // 37 wave
        {0x01, 0x02, 0x04, 0x08, 0x18, 0x24, 0x42, 0x81},  // 38 diagonal brick
        {0xFF, 0x80, 0x80, 0x80, 0xFF, 0x08, 0x08, 0x08},  // 39 horizontal brick
        {0x88, 0x54, 0x22, 0x45, 0x88, 0x14, 0x22, 0x51},  // 40 weave
        {0xAA, 0x55, 0xAA, 0x55, 0xF0, 0xF0, 0xF0, 0xF0},  // 41 plaid
        {0x00, 0x10, 0x08, 0x10, 0x00, 0x01, 0x80, 0x01},  // 42 divot
        {0xAA, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00},  // 43 dotted grid
        {0x80, 0x00, 0x22, 0x00, 0x08, 0x00, 0x22, 0x00},  // 44 dotted diamond
        {0x03, 0x84, 0x48, 0x30, 0x0C, 0x02, 0x01, 0x01},  // 45 shingle
        {0xFF, 0x66, 0xFF, 0x99, 0xFF, 0x66, 0xFF, 0x99},  // 46 trellis
        {0x3C, 0x42, 0x99, 0xBD, 0xBD, 0x99, 0x42, 0x3C},  // 47 sphere
    };
    static const uint8_t kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42}, {48, 16, 56, 24, 50, 18, 58, 26},
                                         {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                         {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                         {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    static const int kPercent[] = {5, 10, 20, 25, 30, 40, 50, 60, 70, 75, 80, 90};
    const int d = ((x - y) % 8 + 8) % 8, u = (x + y) % 8;
    switch (style) {
        case 0: return y == 0;
        case 1: return x == 0;
        case 2: return d == 0;
        case 3: return u == 7;
        case 4: return x == 0 || y == 0;
        case 5: return d == 0 || u == 7;
        case 18: return d % 4 == 0;
        case 19: return u % 4 == 3;
        case 20: return d % 4 < 2;
        case 21: return u % 4 >= 2;
        case 22: return d < 3;
        case 23: return u >= 5;
        case 24: return x % 4 == 0;
        case 25: return y % 4 == 0;
        case 26: return x % 2 == 0;
        case 27: return y % 2 == 0;
        case 28: return x % 4 < 2;
        case 29: return y % 4 < 2;
        case 30: return d % 4 == 0 && y < 4;
        case 31: return u % 4 == 3 && y < 4;
        case 32: return (y == 0 && x < 4) || (y == 4 && x >= 4);
        case 33: return (x == 0 && y < 4) || (x == 4 && y >= 4);
        case 34: return kBayer[y][x] % 16 == 3;
        case 35: return (kBayer[y / 2 * 2][x / 2 * 2] % 16) == 0;
        case 48: return x % 4 == 0 || y % 4 == 0;
        case 49: return (x / 2 + y / 2) % 2 == 0;
        case 50: return (x / 4 + y / 4) % 2 == 0;
        case 51: return std::abs(2 * x - 7) + std::abs(2 * y - 7) == 8;
        case 52: return std::abs(2 * x - 7) + std::abs(2 * y - 7) <= 8;
        default: break;
    }
    if (style >= 6 && style <= 17) return kBayer[y][x] < kPercent[style - 6] * 64 / 100;
    if (style >= 36 && style <= 47) return (kCells[style - 36][y] >> (7 - x) & 1) != 0;
    return false;
}

bool hatch_source(cairo_t* cr, void* brush, Pt origin, double opacity) {
    int64_t style = get_int(brush, "HatchStyle");
    if (style < 0 || style > 52) {
        raise("System.ArgumentException", "The hatch style is not valid.");
        return false;
    }
    uint32_t fg = colour_of(get_value(brush, "ForegroundColor")), bg = colour_of(get_value(brush, "BackgroundColor"));
    cairo_surface_t* cell = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    uint32_t* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(cell));
    const int stride = cairo_image_surface_get_stride(cell) / 4;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            px[y * stride + x] = premultiplied(hatched(style, x, y) ? fg : bg, opacity);
        }
    cairo_surface_mark_dirty(cell);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(cell);
    cairo_surface_destroy(cell);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, -std::floor(origin.x), -std::floor(origin.y));  // cells from the drawing's origin
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
    return true;
}

// ---- textures ----

bool texture_source(cairo_t* cr, void* brush, const Affine& device, double opacity) {
    py::Value image = get_value(brush, "Image");
    if (image.obj == nullptr) {
        raise("System.ArgumentException", "The texture brush has no image to paint with.");
        return false;
    }
    void* h = new_handle(image.obj);
    rasters::Raster r;
    bool read = read_shown(h, r);
    free_handle(h);
    if (!read) return false;
    py::Value attributes = get_value(brush, "ImageAttributes");
    if (attributes.obj != nullptr) {
        void* ah = new_handle(attributes.obj);
        bool adjusted = adjust_pixels(ah, r);
        free_handle(ah);
        if (!adjusted) return false;
    }
    Box part = box_of(0, 0, r.width, r.height);
    py::Value rect = get_value(brush, "ImageRectangle");
    if (rect.obj != nullptr) {
        Box b = box_of_value(rect);
        if (b.w > 0 && b.h > 0) part = b;
    }
    int32_t x0 = int32_t(std::clamp(std::floor(part.x), 0.0, double(r.width)));
    int32_t y0 = int32_t(std::clamp(std::floor(part.y), 0.0, double(r.height)));
    int32_t x1 = int32_t(std::clamp(std::ceil(part.x + part.w), double(x0), double(r.width)));
    int32_t y1 = int32_t(std::clamp(std::ceil(part.y + part.h), double(y0), double(r.height)));
    if (x1 <= x0 || y1 <= y0) return false;
    std::vector<uint32_t> part_px(size_t(x1 - x0) * size_t(y1 - y0));
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) part_px[size_t(y - y0) * size_t(x1 - x0) + size_t(x - x0)] = premultiplied(r.at(x, y), opacity);
    cairo_pattern_t* p = tile_pattern(part_px.data(), x1 - x0, x1 - x0, y1 - y0, get_int(brush, "WrapMode"));
    if (p == nullptr) return false;
    bool ok = pattern_matrix(p, brush, device);
    if (ok) cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
    return ok;
}

bool of_kind(void* h, const char* name) {
    Object* o = object_of(h);
    const Type* t = o != nullptr ? find_type(name) : nullptr;
    return t != nullptr && o->type()->is_assignable_to(t);
}

}  // namespace

bool patterned_source(cairo_t* cr, void* brush, const Affine& device, double opacity, bool& known) {
    known = true;
    if (of_kind(brush, runtime_name::HatchBrush)) return hatch_source(cr, brush, device.apply({0, 0}), opacity);
    if (of_kind(brush, runtime_name::LinearGradientBrushBase)) return linear_source(cr, brush, device, opacity);
    if (of_kind(brush, runtime_name::PathGradientBrushBase)) return path_source(cr, brush, device, opacity);
    if (of_kind(brush, runtime_name::TextureBrush)) return texture_source(cr, brush, device, opacity);
    known = false;
    return false;
}

}  // namespace standin::drawing
