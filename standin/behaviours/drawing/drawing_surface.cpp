// The drawing surface of a Graphics (drawing_surface.h): what it draws on, the cairo surface over those
// pixels kept in step with them, and the painting of outlines, through the clip, onto it.
#include "drawing/drawing_surface.h"

#include "drawing/drawing_stroke.h"

#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>

#include "images/document_hook.h"
#include "psd/layers/layer_tree.h"
#include "standin/imaging/thread_scratch.h"
#include "standin/psdfile/colour_profiles.h"

using namespace standin;

namespace standin::drawing {

namespace {

constexpr int32_t kSide = 32767;  // cairo's largest image surface side
const char kTarget[] = "DrawingTarget";    // the object a Graphics draws on, chosen on its first drawing
const char kCanvas[] = "DrawingSurface";   // its Canvas

bool of_kind(void* h, const char* name) {
    Object* o = object_of(h);
    const Type* t = o != nullptr ? find_type(name) : nullptr;
    return t != nullptr && o->type()->is_assignable_to(t);
}

// The object a Graphics made on `image` draws on: the image itself, or for a document with layers its
// active layer, else its top raster layer. A new handle; null with a managed exception.
void* choose_target(void* image) {
    if (!of_kind(image, runtime_name::PsdImage)) return new_handle(object_of(image));
    coll::Values flat;
    if (!layer_tree::flat_list(image, flat)) return nullptr;
    if (flat.empty()) return new_handle(object_of(image));
    py::Value active = get_value(image, "ActiveLayer");
    if (active.tag == py::Value::Tag::Object && active.obj != nullptr) return new_handle(active.obj);
    const Type* raster = find_type(runtime_name::Layer);
    for (size_t k = flat.size(); k-- > 0;)
        if (flat[k].tag == py::Value::Tag::Object && flat[k].obj != nullptr && flat[k].obj->type() == raster)
            return new_handle(flat[k].obj);
    raise("System.InvalidOperationException", "The document has no raster layer to draw on: set its active layer.");
    return nullptr;
}

// The rectangle of the target's pixels in the drawing's coordinates: a layer's bounds, an image's size.
void own_rect(void* target, bool layer, int32_t r[4]) {
    rasters::size_of(target, r[2], r[3]);
    r[0] = layer ? int32_t(get_int(target, "Left")) : 0;
    r[1] = layer ? int32_t(get_int(target, "Top")) : 0;
}


// Brings the canvas in step with the target's pixels (made anew when they changed since it last gave
// them); false with a managed exception.
bool bring_up(Canvas& c, void* target, bool layer) {
    int32_t own[4];
    own_rect(target, layer, own);
    if (rasters::origin(target) == &c && own[0] == c.own_left && own[1] == c.own_top && own[2] == c.own_width &&
        own[3] == c.own_height && c.cr != nullptr)
        return true;
    int64_t l = own[0], t = own[1], r = int64_t(own[0]) + own[2], b = int64_t(own[1]) + own[3];
    bool grows = false;
    if (layer) {
        if (Object* doc = layer_tree::document_of(object_of(target))) {
            void* d = new_handle(doc);
            int64_t dw = get_int(d, "Width"), dh = get_int(d, "Height");
            free_handle(d);
            int64_t ul = std::min<int64_t>(l, 0), ut = std::min<int64_t>(t, 0);
            int64_t ur = std::max<int64_t>(r, dw), ub = std::max<int64_t>(b, dh);
            if (ur - ul <= kSide && ub - ut <= kSide && (ur - ul) * (ub - ut) <= rasters::kMaxPixels)
                l = ul, t = ut, r = ur, b = ub, grows = true;
        }
    }
    if (r - l > kSide || b - t > kSide) {
        raise("System.NotSupportedException", "A drawing surface is at most 32767 pixels a side.");
        return false;
    }
    const uint32_t* src = nullptr;
    int32_t w = 0, h = 0;
    if (!rasters::view(target, src, w, h)) return false;
    // Rows a multiple of a kilobyte apart would fall into a few of the caches' sets, and a line down the
    // surface would push its own pixels out of them: such rows lie a cache line further apart.
    const int64_t stride = (r - l) % 256 == 0 && r > l ? r - l + 16 : r - l;
    if (!rasters::fits_in_memory(uint64_t(stride) * uint64_t(b - t) * 4, "a drawing surface")) return false;
    c.px.assign(size_t(stride) * size_t(b - t), 0);
    c.left = int32_t(l), c.top = int32_t(t), c.width = int32_t(r - l), c.height = int32_t(b - t), c.stride = int32_t(stride);
    c.own_left = own[0], c.own_top = own[1], c.own_width = w, c.own_height = h;
    c.grows = grows;
    // Samples of another profile than sRGB: the surface is made from their sRGB view, they are what it gives back.
    c.samples_profile = images::argb_profile(target);
    const uint32_t* samples = nullptr;
    std::vector<uint32_t> view;
    if (c.samples_profile != nullptr) {
        view.assign(src, src + size_t(w) * size_t(h));
        psdfile::argb_to_srgb(c.samples_profile, view.data(), view.size());
        samples = src, src = view.data();
    }
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* to = c.px.data() + size_t(y + c.own_top - c.top) * size_t(c.stride) + size_t(c.own_left - c.left);
        const uint32_t* from = src + size_t(y) * w;
        for (int32_t x = 0; x < w; ++x) to[x] = premultiplied(from[x]);
    }
    if (c.cr != nullptr) cairo_destroy(c.cr), c.cr = nullptr;
    if (c.surface != nullptr) cairo_surface_destroy(c.surface), c.surface = nullptr;
    c.clip_key.clear();
    if (c.clip != nullptr) cairo_surface_destroy(c.clip), c.clip = nullptr;
    if (!c.hold(src, samples)) return false;  // made anew on the next drawing: no context stands
    c.surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(c.px.data()), CAIRO_FORMAT_ARGB32,
                                                    std::max(c.width, 1), std::max(c.height, 1), std::max(c.stride, 1) * 4);
    if (c.width == 0 || c.height == 0) c.px.assign(1, 0);  // a surface of no pixels draws on a pixel never read
    c.touch_all();
    c.forget();
    c.cr = cairo_create(c.surface);
    if (cairo_status(c.cr) != CAIRO_STATUS_SUCCESS) {
        raise("System.OutOfMemoryException", "The drawing surface could not be made.");
        return false;
    }
    return true;
}

// The planes of a target kept at depth that a painting on the canvas mixes into: the canvas's own while the
// target's pixels are still the canvas (pending), else the target's store's; null for a target of 8-bit
// pixels, or planes of another size than the canvas's own pixels (a drawing then goes through the 8-bit
// view). false with a managed exception.
bool deep_planes(Canvas& c, void* target, imaging::DeepImage*& planes) {
    planes = nullptr;
    if (rasters::pending(target) == &c) planes = c.deep_kept.get();
    else if (!rasters::deep_held(target, planes)) return false;
    if (psdfile::Document header; planes != nullptr && !rasters::at_depth(target, header)) planes = nullptr;
    if (planes != nullptr && (planes->width != c.own_width || planes->height != c.own_height ||
                              planes->model == imaging::Model::Multi))
        planes = nullptr;
    return true;
}

}  // namespace

// Read without touching the properties' stamp: a drawing's every call asks.
Canvas* canvas_of(void* self) {
    const py::Value* v = props::find(self, kCanvas);
    return v != nullptr && v->tag == py::Value::Tag::Object ? dynamic_cast<Canvas*>(v->obj) : nullptr;
}

Canvas::~Canvas() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
    if (clip != nullptr) cairo_surface_destroy(clip);
    if (tool_ != nullptr) tool_->release();
}

void not_implemented(const char* member) {
    raise("System.NotImplementedException", (std::string(member) + " is not implemented by this library.").c_str());
}

bool begin(void* self, Painting& p) {
    py::Value* kept = gen::property(self, kTarget);
    if (kept == nullptr) return false;
    if (kept->tag != py::Value::Tag::Object || kept->obj == nullptr) {
        py::Value image = get_value(self, "Image");
        if (image.obj == nullptr) return false;
        void* h = new_handle(image.obj);
        void* target = choose_target(h);
        free_handle(h);
        if (target == nullptr) return false;
        *gen::property(self, kTarget) = gen::of_handle(target);
        free_handle(target);
    }
    Canvas* c = canvas_of(self);
    if (c == nullptr) {
        c = new Canvas;
        *gen::property(self, kCanvas) = py::Value::of_object(c);
    }
    p.target = new_handle(gen::property(self, kTarget)->obj);
    p.graphics = self;
    bool layer = of_kind(p.target, runtime_name::Layer);
    if (!bring_up(*c, p.target, layer)) {
        free_handle(p.target), p.target = nullptr;
        return false;
    }
    if (!deep_planes(*c, p.target, p.deep)) {
        free_handle(p.target), p.target = nullptr;
        return false;
    }
    p.canvas = c;
    py::Value transform = get_value(self, "Transform");
    p.world = Affine();
    if (transform.obj != nullptr) {
        void* t = new_handle(transform.obj);
        p.world = read_matrix(t);
        free_handle(t);
    }
    // The page: its unit in pixels at 96 per inch, times its scale, after the world transform.
    double page = num(self, "PageScale");
    switch (get_int(self, "PageUnit")) {
        case 3: page *= 96.0 / 72; break;
        case 4: page *= 96.0; break;
        case 5: page *= 96.0 / 300; break;
        case 6: page *= 96.0 / 25.4; break;
        default: break;
    }
    if (std::isfinite(page) && page > 0 && page != 1) p.world = Affine::product(p.world, scaling(page, page));
    // Pixel centres lie on whole coordinates: a one-pixel line along x = 0 covers the first column.
    p.device = Affine::product(p.world, translation(0.5 - c->left, 0.5 - c->top));
    int64_t smoothing = get_int(self, "SmoothingMode");
    p.antialias = smoothing == 2 || smoothing == 4;
    // An aliased outline paints the pixels whose centres lie inside, with those on its left and top edges and
    // without those on its right and bottom ones, as the spans of rectangles, ellipses and lines do. Centres
    // on whole coordinates put every corner at whole numbers on a sample exactly, where cairo's scan
    // conversion would paint a corner that juts out to the right or down (the tip of a turned triangle): the
    // outline moves left by one unit of its 24.8 fixed point and up by two (unequal, so that no slope of edge
    // keeps its samples on it), and such samples fall on the side the rule gives them.
    constexpr double kFixedUnit = 1.0 / 256;
    p.outline = p.antialias ? p.device : Affine::product(p.device, translation(-kFixedUnit, -2 * kFixedUnit));
    const int64_t quality = get_int(self, "CompositingQuality");
    p.linear_light = quality == 2 || quality == 3;  // high quality and gamma-corrected: in linear light
    cairo_t* cr = c->cr;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    cairo_set_antialias(cr, p.antialias ? CAIRO_ANTIALIAS_GOOD : CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // The clip: a region in the drawing's coordinates, as a mask over the surface made when it changes.
    py::Value clip = get_value(self, "Clip");
    if (clip.obj != nullptr) {
        void* region = new_handle(clip.obj);
        std::vector<uint8_t> key = region_key(region);
        if (c->clip == nullptr || key != c->clip_key) {
            if (c->clip != nullptr) cairo_surface_destroy(c->clip);
            c->clip = region_mask(region, *c, translation(-c->left, -c->top));
            c->clip_key = key;
        }
        free_handle(region);
        p.clipped = c->clip != nullptr;
    }
    return true;
}

void finish(Painting& p, const double extent[4], bool drawn) {
    Canvas& c = *p.canvas;
    cairo_restore(c.cr);
    if (!p.spans) c.touch_all();  // cairo's painting (or none): anywhere on the surface
    if (drawn) {
        c.take_back(p.target);
        if (c.grows && extent != nullptr &&
            (extent[0] < c.own_left - c.left || extent[1] < c.own_top - c.top ||
             extent[2] > c.own_left - c.left + c.own_width || extent[3] > c.own_top - c.top + c.own_height)) {
            // the layer grows to the canvas, its planes' view held back made first, while they are its own
            if (c.own_left != c.left || c.own_top != c.top || c.own_width != c.width || c.own_height != c.height) c.view_up();
            const int32_t was[4] = {c.own_left, c.own_top, c.own_width, c.own_height};
            c.own_left = c.left, c.own_top = c.top, c.own_width = c.width, c.own_height = c.height;
            c.regrow(was);
            layer_tree::set(p.target, "Left", gen::of_int(c.left));
            layer_tree::set(p.target, "Top", gen::of_int(c.top));
            layer_tree::set(p.target, "Right", gen::of_int(c.left + c.width));
            layer_tree::set(p.target, "Bottom", gen::of_int(c.top + c.height));
            c.touch_all();
        }
        rasters::defer(p.target, c.own_width, c.own_height, &c);
        if (p.deep_drawn) c.deep_as_read = nullptr;  // the planes are no longer the file's samples
    }
    free_handle(p.target);
    p.target = nullptr;
}

// Whether cairo's scan conversion of the outline (in surface pixels) stays within bounded work: it sorts
// the edges that cross each row, so an outline whose edges cross the rows many times over (a polygon of a
// million points zigzagging over the image) costs the square of those crossings; false with
// ArgumentException for one beyond kMostCrossings.
bool within_work(const std::vector<Pt>& pts, const Canvas& c, double weight) {
    constexpr double kMostCrossings = double(uint64_t(1) << 34);
    if (pts.size() < 4096) return true;
    std::vector<int64_t> starts(size_t(c.height) + 1, 0);
    auto span = [&](Pt a, Pt b) {
        double y0 = std::clamp(std::min(a.y, b.y), 0.0, double(c.height));
        double y1 = std::clamp(std::max(a.y, b.y), 0.0, double(c.height));
        if (y1 <= y0) return;
        starts[size_t(y0)] += 1, starts[std::min(size_t(std::ceil(y1)), size_t(c.height))] -= 1;
    };
    for (size_t k = 1; k < pts.size(); ++k) span(pts[k - 1], pts[k]);
    double work = 0, active = 0;
    for (int32_t y = 0; y < c.height; ++y) active += double(starts[size_t(y)]), work += active * active;
    if (work * weight <= kMostCrossings) return true;
    raise("System.ArgumentException", "The outline crosses itself too often to be drawn: its edges cross the rows "
                                      "of the surface more than a drawing can sort.");
    return false;
}

namespace {
// Whether the outline is of straight lines along the pixel axes alone (rectangles not turned).
bool rectilinear(const Outline& d) {
    size_t at = 0, first = 0;
    for (const Step step : d.steps) {
        if (step == Step::Curve) return false;
        if (step == Step::Move) first = at;
        if (step == Step::Line && at > 0 && d.pts[at].x != d.pts[at - 1].x && d.pts[at].y != d.pts[at - 1].y) return false;
        if (step == Step::Close && at > first && d.pts[at - 1].x != d.pts[first].x && d.pts[at - 1].y != d.pts[first].y) return false;
        if (step != Step::Close) ++at;
    }
    return true;
}

// Whether the pen's dashes end in triangles, which cairo's stroke cannot draw.
bool triangle_dashes(void* pen) {
    LineStyle s;
    return line_style(pen, Affine(), s) && !s.dashes.empty() && s.cap == 3;
}

// Paints the bands of a compound pen along the outline: the area of its stroke, filled with its source.
void stroke_bands(Painting& p, void* pen, const Outline& o) {
    cairo_t* cr = p.canvas->cr;
    double e[4] = {0, 0, 0, 0};
    Outline area;
    bool drawn = stroke_area(pen, o, p.outline, 0.1, area) && within_work(area.pts, *p.canvas, 1) && set_pen(cr, pen, p.device);
    if (drawn) {
        cairo_identity_matrix(cr);
        cairo_new_path(cr);
        trace(cr, area);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        if (p.canvas->grows) path_extent(cr, false, e);
        paint_path(p, false);
    }
    finish(p, e, drawn);
}

}  // namespace

void fill_outline(void* self, void* brush, const Outline& o, bool winding) {
    if (null_argument(brush, "brush")) return;
    if (outline_again(self, brush, o, winding)) return;
    Painting p;
    if (!begin(self, p)) return;
    cairo_t* cr = p.canvas->cr;
    bool drawn = false;
    double e[4] = {0, 0, 0, 0};
    if (set_brush(cr, brush, p.device) && o.finite()) {
        Outline d = o;
        d.transform(p.outline);
        // a transform of no finite numbers draws nothing, as a coordinate of none does
        if (!d.finite() || !within_work(d.pts, *p.canvas, 1)) return finish(p, e, false);
        // One pass through the polygons' coverage; a brush of more than one colour through it as a mask where
        // anti-aliased, but for rectangles, which cairo fills as boxes faster than a mask is made and laid
        // (aliased, cairo's coverage is the polygons' already)
        if (uint32_t colour; solid_colour(brush, colour) || (p.antialias && !rectilinear(d))) {
            finish(p, e, fill_in_one_pass(p, brush, d, winding, e));
            if (p.spans) keep_outline(p, brush);
            return;
        }
        trace(cr, d);
        cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        if (p.canvas->grows) path_extent(cr, false, e);
        paint_path(p, false);
        drawn = true;
    }
    finish(p, e, drawn);
}

void stroke_outline(void* self, void* pen, const Outline& o) {
    if (null_argument(pen, "pen")) return;
    Painting p;
    if (!begin(self, p)) return;
    cairo_t* cr = p.canvas->cr;
    bool drawn = false;
    double e[4] = {0, 0, 0, 0};
    if (o.finite()) {
        Outline d = o;
        d.transform(p.outline);
        if (!d.finite() || !within_work(d.pts, *p.canvas, 4)) return finish(p, e, false);
        if (gen::array_values(get_value(pen, "CompoundArray")) != nullptr || triangle_dashes(pen)) return stroke_bands(p, pen, o);
        // An inset pen draws within a closed outline: clipped to its inside, twice as wide.
        bool inset = get_int(pen, "Alignment") == 1 && !o.empty() && o.steps.back() == Step::Close;
        if (inset) {
            trace(cr, d);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_clip(cr);
        }
        trace(cr, d);
        if (set_pen(cr, pen, p.device)) {
            if (inset) cairo_set_line_width(cr, 2 * cairo_get_line_width(cr));
            if (p.canvas->grows) path_extent(cr, true, e);
            paint_path(p, true);
            Outline caps = pen_caps(pen, o);
            if (!caps.empty()) {
                caps.transform(p.outline);
                cairo_identity_matrix(cr);
                cairo_new_path(cr);
                trace(cr, caps);
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                if (p.canvas->grows) {
                    double c[4];
                    path_extent(cr, false, c);
                    e[0] = std::min(e[0], c[0]), e[1] = std::min(e[1], c[1]), e[2] = std::max(e[2], c[2]), e[3] = std::max(e[3], c[3]);
                }
                paint_path(p, false);
            }
            drawn = true;
        }
    }
    finish(p, e, drawn);
}

void clear_surface(void* self, uint32_t argb) {
    Painting p;
    if (!begin(self, p)) return;
    cairo_t* cr = p.canvas->cr;
    const Canvas& c = *p.canvas;
    if (p.deep != nullptr && !p.clipped) {  // the planes made the colour at their depth
        const int32_t own[4] = {c.own_left - c.left, c.own_top - c.top, c.own_left - c.left + c.own_width,
                                c.own_top - c.top + c.own_height};
        fill_deep(p, argb, own);
        return finish(p, nullptr, true);
    }
    if (!p.clipped) {
        // the colour as given, not as cairo's premultiplied value of it rounds back
        p.canvas->take_back(p.target);
        p.canvas->cleared(argb);
        return finish(p, nullptr, true);
    }
    cairo_set_source_rgba(cr, (argb >> 16 & 0xFF) / 255.0, (argb >> 8 & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          (argb >> 24) / 255.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, c.own_left - c.left, c.own_top - c.top, c.own_width, c.own_height);  // the object's own pixels
    paint_path(p, false);
    finish(p, nullptr, true);
}

}  // namespace standin::drawing
