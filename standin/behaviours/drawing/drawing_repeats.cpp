// Fills and lines of one colour drawn again with the same pen or brush (drawing_surface.h): what a drawing keeps
// of its painting's set-up for the next, and the spans of ellipses, lines, polygons and outlines given straight to
// the pixels through it, or into the planes of a target kept at depth.
#include "drawing/drawing_surface.h"

#include "standin/imaging/thread_scratch.h"

namespace standin::drawing {

namespace {
// Whether the matrix keeps the pixel axes (no rotation or shear): an ellipse stays one along them.
bool axis_aligned(const Affine& m) { return m.m[1] == 0 && m.m[2] == 0; }
// Whether it keeps shapes (a rotation and a uniform scale): a pen's width scales by one factor.
bool similar(const Affine& m) { return std::fabs(m.m[0] - m.m[3]) < 1e-9 && std::fabs(m.m[1] + m.m[2]) < 1e-9; }
}  // namespace

namespace {
enum Kind { kEllipse = 1, kLine = 2, kPolygon = 3, kOutline = 4, kRegion = 5 };

// Whether the extent (surface pixels) lies within the object's pixels, or the surface does not grow.
bool within(const Canvas& c, const double e[4]) {
    return !c.grows || (e[0] >= c.own_left - c.left && e[1] >= c.own_top - c.top &&
                        e[2] <= c.own_left - c.left + c.own_width && e[3] <= c.own_top - c.top + c.own_height);
}

// Keeps a painting's settings for the same tool's next drawing; at depth only while the canvas keeps the
// planes it mixed into.
void keep_painting(Painting& p, void* tool, Kind kind, const Canvas::Repeat& settings) {
    if (p.deep == nullptr || p.canvas->deep_kept.get() == p.deep) p.canvas->keep(tool, kind, settings);
}

// The ellipse or line through the spans with the settings of a painting, its extent in `e` (without `paint`,
// that alone); for a drawing `again`, false with nothing drawn when it reaches beyond the pixels of a layer
// that would grow for it.
bool ellipse_spans(Canvas& c, const Canvas::Repeat& s, const Box& b, double e[4], bool again, bool paint = true,
                   DeepCover* deep = nullptr) {
    Pt m = s.device.apply({b.x + b.w / 2, b.y + b.h / 2});
    double rx = std::fabs(b.w / 2 * s.device.m[0]), ry = std::fabs(b.h / 2 * s.device.m[3]);
    e[0] = m.x - rx, e[1] = m.y - ry, e[2] = m.x + rx, e[3] = m.y + ry;
    if (!std::isfinite(e[0] + e[1] + e[2] + e[3])) {  // a transform of no finite numbers draws nothing
        e[0] = e[1] = e[2] = e[3] = 0;
        return !again;
    }
    if (again && !within(c, e)) return false;
    if (paint) span_ellipse(c, m.x, m.y, rx, ry, s.colour, s.straight, s.mixes, s.antialias, deep);
    return true;
}
bool line_spans(Canvas& c, const Canvas::Repeat& s, Pt a, Pt b, double e[4], bool again, bool paint = true,
                DeepCover* deep = nullptr) {
    const double w = s.width;
    Pt da = s.device.apply(a), db = s.device.apply(b);
    da = {held(da.x), held(da.y)}, db = {held(db.x), held(db.y)};
    e[0] = std::min(da.x, db.x) - w, e[1] = std::min(da.y, db.y) - w, e[2] = std::max(da.x, db.x) + w, e[3] = std::max(da.y, db.y) + w;
    if (again && !within(c, e)) return false;
    if (paint) span_line(c, da, db, w, s.colour, s.straight, s.mixes, s.antialias, deep);
    return true;
}

// The polygon's points in surface pixels through `m` (the outline's matrix), held as cairo holds them, into
// the thread's buffer, and their extent in `e`; null (e all 0) where a transform made one no finite number.
const std::vector<Pt>* device_points(const Affine& m, const std::vector<Pt>& pts, double e[4]) {
    static imaging::ThreadScratch<std::vector<Pt>> kept;
    std::vector<Pt>& d = kept.get();
    d.resize(pts.size());
    e[0] = e[1] = INFINITY, e[2] = e[3] = -INFINITY;
    for (size_t k = 0; k < pts.size(); ++k) {
        d[k] = m.apply(pts[k]);
        e[0] = std::min(e[0], d[k].x), e[1] = std::min(e[1], d[k].y), e[2] = std::max(e[2], d[k].x), e[3] = std::max(e[3], d[k].y);
    }
    if (!std::isfinite(e[0] + e[1] + e[2] + e[3])) {
        e[0] = e[1] = e[2] = e[3] = 0;
        return nullptr;
    }
    for (Pt& q : d) q = {held(q.x), held(q.y)};
    return &d;
}

// The polygon through its own coverage (span_polygon()) with the settings of a painting (`device` the outline's
// matrix), its extent in `e`: 1 drawn; 0 nothing drawn (no finite point, or for a drawing `again` one that
// reaches beyond the pixels of a layer that would grow for it or that takes the general way: points whose
// crossings are counted first); -1 refused with ArgumentException (within_work()).
int polygon_spans(Canvas& c, const Canvas::Repeat& s, const std::vector<Pt>& pts, bool winding, double e[4], bool again,
                  DeepCover* deep = nullptr) {
    if (again && pts.size() >= 4096) return 0;
    const std::vector<Pt>* d = device_points(s.device, pts, e);
    if (d == nullptr || (again && !within(c, e))) return 0;
    if (!within_work(*d, c, 1)) return -1;
    const size_t ends[1] = {d->size()};
    span_polygon(c, d->data(), ends, 1, winding, s.colour, s.straight, s.mixes, s.antialias, deep);
    return 1;
}

// The polygon's coverage as a mask the brush is painted through, where it is not given to the pixels straight
// (a brush of more than one colour, a clip, linear light), so that every fill of a polygon covers alike.
void masked_polygon(Painting& p, void* brush, const std::vector<Pt>& pts, bool winding) {
    double e[4];
    const std::vector<Pt>* d = device_points(p.outline, pts, e);
    if (d == nullptr || !within_work(*d, *p.canvas, 1)) return finish(p, e, false);
    const size_t ends[1] = {d->size()};
    int32_t box[4];
    cairo_surface_t* mask = polygon_mask(*p.canvas, d->data(), ends, 1, winding, p.antialias, box);
    cairo_t* cr = p.canvas->cr;
    cairo_identity_matrix(cr);
    const bool painted = set_brush(cr, brush, p.device);
    if (painted && mask != nullptr) paint_mask(p, mask, box);
    if (mask != nullptr) cairo_surface_destroy(mask);
    finish(p, e, painted && mask != nullptr);
}

// The canvas of a Graphics drawing again as it last did, with the same pen or brush: nothing else was
// called since (every call that may change something counts one), so its target, settings and pixels are
// as they were (its planes too, where it is kept at depth), and the object drawn on still holds the canvas
// as its pixels.
Canvas* repeated(void* self, void* tool, int kind, const Canvas::Repeat*& s) {
    Canvas* c = canvas_of(self);
    s = c != nullptr ? c->repeat(tool, kind) : nullptr;
    return s != nullptr ? c : nullptr;
}

// The spans of a drawing again (`paint` drawing them on the canvas with a DeepCover or none), mixed into the
// planes where the target is kept at depth; false as `paint` is, with nothing drawn.
template <class F>
bool again_spans(Canvas& c, const Canvas::Repeat& s, F paint) {
    if (s.deep == nullptr) return paint(nullptr);
    Painting p;
    p.canvas = &c, p.deep = s.deep;
    DeepCover deep(p, s.colour, s.straight, true);
    const bool drawn = paint(&deep);
    deep.done();
    return drawn;
}

}  // namespace

bool outline_again(void* self, void* brush, const Outline& o, bool winding) {
    const Canvas::Repeat* s = nullptr;
    Canvas* c = o.pts.size() < 4096 ? repeated(self, brush, kOutline, s) : nullptr;
    if (c == nullptr) return false;
    const bool drawn = again_spans(*c, *s, [&](DeepCover* deep) {
        double e[4];
        if (const std::vector<Pt>* boxes = boxes_of(o, s->device, e)) {  // no edges to scan
            if (!within(*c, e)) return false;
            if (span_boxes(*c, *boxes, winding, s->colour, s->straight, true, s->antialias, deep)) return true;
        }
        const FlatLines* f = fill_lines(c->cr, o, s->device, e);
        if (f == nullptr || !within(*c, e)) return false;
        span_lines(*c, *f, winding, s->colour, s->straight, s->antialias, deep);
        return true;
    });
    if (drawn) c->keep(brush, kOutline, *s);
    return drawn;
}

bool region_again(void* self, void* brush, void* region) {
    const Canvas::Repeat* s = nullptr;
    Canvas* c = repeated(self, brush, kRegion, s);
    if (c == nullptr) return false;
    static imaging::ThreadScratch<Outline> kept;
    Outline& o = kept.get();
    if (!region_rectangles(region, o, kMostBoxes)) return false;
    const bool drawn = again_spans(*c, *s, [&](DeepCover* deep) {
        double e[4];
        const std::vector<Pt>* boxes = boxes_of(o, s->device, e);
        // as a fill of a region grows a layer: to the whole surface
        const double all[4] = {0, 0, double(c->width), double(c->height)};
        // a region is aliased, its rectangles as cairo fills them: the pixels whose centres lie inside
        return boxes != nullptr && within(*c, all) && span_boxes(*c, *boxes, true, s->colour, s->straight, true, false, deep);
    });
    if (drawn) c->keep(brush, kRegion, *s);
    return drawn;
}

void keep_region(Painting& p, void* brush) {
    uint32_t colour = 0, straight_colour = 0;
    if (!solid_colour(brush, colour, &straight_colour)) return;
    keep_painting(p, brush, kRegion, {p.device, 0, colour, straight_colour, false, p.deep == nullptr, p.deep});
}

void keep_outline(Painting& p, void* brush) {
    uint32_t colour = 0, straight_colour = 0;
    if (!solid_colour(brush, colour, &straight_colour)) return;
    keep_painting(p, brush, kOutline, {p.outline, 0, colour, straight_colour, p.antialias, p.deep == nullptr, p.deep});
}

void fill_ellipse(void* self, void* brush, const Box& b) {
    if (null_argument(brush, "brush")) return;
    const bool finite = std::isfinite(b.x + b.y + b.w + b.h);
    const Canvas::Repeat* s = nullptr;
    double e[4];
    if (Canvas* c = finite ? repeated(self, brush, kEllipse, s) : nullptr;
        c != nullptr && again_spans(*c, *s, [&](DeepCover* deep) { return ellipse_spans(*c, *s, b, e, true, true, deep); })) {
        c->keep(brush, kEllipse, *s);
        return;
    }
    // an ellipse the transform turns, again as the last fill of an outline that turned
    if (finite && repeated(self, brush, kOutline, s) != nullptr && !axis_aligned(s->device)) {
        static imaging::ThreadScratch<Outline> kept;
        Outline& o = kept.get();
        o.steps.clear(), o.pts.clear();
        add_ellipse(o, b);
        if (outline_again(self, brush, o, false)) return;
    }
    uint32_t colour = 0, straight_colour = 0;
    if (!solid_colour(brush, colour, &straight_colour) || !finite) {
        Outline o;
        add_ellipse(o, b);
        return fill_outline(self, brush, o, false);
    }
    Painting p;
    if (!begin(self, p)) return;
    if (p.clipped || p.linear_light || !axis_aligned(p.device)) {
        finish(p, nullptr, false);
        Outline o;
        add_ellipse(o, b);
        return fill_outline(self, brush, o, false);
    }
    // at depth the spans' coverage is mixed into the planes (DeepCover)
    const Canvas::Repeat settings{p.device, 0, colour, straight_colour, p.antialias, p.deep == nullptr, p.deep};
    if (p.deep != nullptr) {
        DeepCover deep(p, colour, straight_colour);
        ellipse_spans(*p.canvas, settings, b, e, false, true, &deep);
        deep.done();
    } else {
        ellipse_spans(*p.canvas, settings, b, e, false);
    }
    p.spans = true;
    finish(p, e, true);
    keep_painting(p, brush, kEllipse, settings);
}

void draw_line(void* self, void* pen, Pt a, Pt b) {
    if (null_argument(pen, "pen")) return;
    const bool finite = std::isfinite(a.x + a.y + b.x + b.y);
    const Canvas::Repeat* s = nullptr;
    double e[4];
    if (Canvas* c = finite ? repeated(self, pen, kLine, s) : nullptr;
        c != nullptr && again_spans(*c, *s, [&](DeepCover* deep) { return line_spans(*c, *s, a, b, e, true, true, deep); })) {
        c->keep(pen, kLine, *s);
        return;
    }
    uint32_t colour = 0, straight_colour = 0;
    double width = 0;
    Outline o;
    add_lines(o, {a, b}, false);
    if (!plain_pen(pen, colour, width, &straight_colour) || !finite) return stroke_outline(self, pen, o);
    Painting p;
    if (!begin(self, p)) return;
    if (p.clipped || p.linear_light || !similar(p.device)) {
        finish(p, nullptr, false);
        return stroke_outline(self, pen, o);
    }
    double scale = std::hypot(p.device.m[0], p.device.m[1]);
    // a line thinner than a pixel is a pixel wide
    const Canvas::Repeat settings{p.device, std::min(std::max(width * scale, 1.0), kReach), colour, straight_colour,
                                  p.antialias, p.deep == nullptr, p.deep};
    if (p.deep != nullptr) {
        DeepCover deep(p, colour, straight_colour);
        line_spans(*p.canvas, settings, a, b, e, false, true, &deep);
        deep.done();
    } else {
        line_spans(*p.canvas, settings, a, b, e, false);
    }
    p.spans = true;
    finish(p, e, true);
    keep_painting(p, pen, kLine, settings);
}

void fill_polygon(void* self, void* brush, const std::vector<Pt>& pts, bool winding) {
    if (null_argument(brush, "brush")) return;
    bool finite = true;
    for (const Pt& q : pts) finite = finite && std::isfinite(q.x + q.y);
    const Canvas::Repeat* s = nullptr;
    double e[4];
    if (Canvas* c = finite ? repeated(self, brush, kPolygon, s) : nullptr;
        c != nullptr && again_spans(*c, *s, [&](DeepCover* deep) { return polygon_spans(*c, *s, pts, winding, e, true, deep) == 1; })) {
        c->keep(brush, kPolygon, *s);
        return;
    }
    if (!finite) {  // draws nothing, as any outline of a coordinate that is no number
        Outline o;
        add_lines(o, pts, true);
        return fill_outline(self, brush, o, winding);
    }
    uint32_t colour = 0, straight_colour = 0;
    const bool solid = solid_colour(brush, colour, &straight_colour);
    Painting p;
    if (!begin(self, p)) return;
    if (!solid || p.clipped || p.linear_light) return masked_polygon(p, brush, pts, winding);
    // the outline's matrix: aliased, moved a fraction of a pixel as cairo's outlines are (begin())
    const Canvas::Repeat settings{p.outline, 0, colour, straight_colour, p.antialias, p.deep == nullptr, p.deep};
    int drawn = 0;
    if (p.deep != nullptr) {
        DeepCover deep(p, colour, straight_colour);
        drawn = polygon_spans(*p.canvas, settings, pts, winding, e, false, &deep);
        deep.done();
    } else {
        drawn = polygon_spans(*p.canvas, settings, pts, winding, e, false);
    }
    if (drawn != 1) return finish(p, e, false);
    p.spans = true;
    finish(p, e, true);
    keep_painting(p, brush, kPolygon, settings);
}

}  // namespace standin::drawing
