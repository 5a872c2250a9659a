// What pens and brushes paint with on the drawing surface (drawing_surface.h): a brush as cairo's source
// (solid colours; hatch patterns; linear and path gradients with their blends; textures with their wrap
// modes and transforms), and a pen's width, caps, joins and dashes as cairo's line settings.
#include <behaviour/brushes.h>

#include "common/colour_values.h"
#include "drawing/drawing_stroke.h"
#include "drawing/drawing_surface.h"

using namespace standin;

namespace standin::drawing {

namespace {

bool of_kind(void* h, const char* name) {
    Object* o = object_of(h);
    const Type* t = o != nullptr ? find_type(name) : nullptr;
    return t != nullptr && o->type()->is_assignable_to(t);
}

// The colour a property holds; false when it holds none.
bool colour_in(void* h, const char* name, uint32_t& argb) {
    py::Value* c = gen::property(h, name);
    auto* inst = c != nullptr ? dynamic_cast<gen::Instance*>(c->obj) : nullptr;
    if (inst == nullptr) return false;
    auto found = inst->props.find("Argb");
    argb = found != inst->props.end() ? static_cast<uint32_t>(gen::int_of(found->second)) : 0;
    return true;
}

// The brush's opacity: 1 where it was never set.
double opacity_of(void* brush) {
    py::Value v = get_value(brush, "Opacity");
    if (v.tag == py::Value::Tag::Null) return 1.0;
    double o = number_of(v);
    return std::isfinite(o) ? std::clamp(o, 0.0, 1.0) : 1.0;
}

void set_colour(cairo_t* cr, uint32_t argb, double opacity) {
    cairo_set_source_rgba(cr, (argb >> 16 & 0xFF) / 255.0, (argb >> 8 & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          (argb >> 24) / 255.0 * opacity);
}

cairo_line_cap_t cap_of(int64_t cap) {
    switch (cap) {
        case 1: case 17: return CAIRO_LINE_CAP_SQUARE;   // square, square anchor
        case 2: case 3: case 18: return CAIRO_LINE_CAP_ROUND;  // round, triangle, round anchor
        default: return CAIRO_LINE_CAP_BUTT;
    }
}

// The dash lengths of a pen (in widths of the pen); none for a solid line.
std::vector<double> dashes_of(void* pen) {
    switch (get_int(pen, "DashStyle")) {
        case 1: return {3, 1};
        case 2: return {1, 1};
        case 3: return {3, 1, 1, 1};
        case 4: return {3, 1, 1, 1, 1, 1};
        case 5: {
            std::vector<double> d;
            if (const coll::Values* items = gen::array_values(get_value(pen, "DashPattern")))
                for (const py::Value& v : *items) d.push_back(number_of(v));
            return d;
        }
        default: return {};
    }
}

bool identity_transform(void* h) {
    py::Value t = get_value(h, "Transform");
    if (t.obj == nullptr) return true;
    Affine m = matrix_or_identity(nullptr);
    void* th = new_handle(t.obj);
    Affine own = read_matrix(th);
    free_handle(th);
    return std::equal(own.m, own.m + 6, m.m);
}

}  // namespace

bool solid_colour(void* brush, uint32_t& colour, uint32_t* straight) {
    uint32_t argb = 0;
    if (!colour_in(brush, "Color", argb)) return false;
    const double opacity = opacity_of(brush);
    colour = premultiplied(argb, opacity);
    if (straight != nullptr)
        *straight = (opacity == 1.0 ? argb >> 24 : uint32_t(std::lround((argb >> 24) * opacity))) << 24 | (argb & 0xFFFFFFu);
    return true;
}

bool plain_pen(void* pen, uint32_t& colour, double& width, uint32_t* straight) {
    if (get_int(pen, "DashStyle") != 0 || get_int(pen, "StartCap") != 0 || get_int(pen, "EndCap") != 0 ||
        get_int(pen, "Alignment") != 0 || get_value(pen, "CustomStartCap").obj != nullptr ||
        get_value(pen, "CustomEndCap").obj != nullptr || gen::array_values(get_value(pen, "CompoundArray")) != nullptr)
        return false;
    py::Value brush = get_value(pen, "Brush");
    if (brush.obj == nullptr) return false;
    void* b = new_handle(brush.obj);
    bool solid = solid_colour(b, colour, straight);
    free_handle(b);
    width = num(pen, "Width");
    return solid && std::isfinite(width) && width >= 0 && identity_transform(pen);
}

bool set_brush(cairo_t* cr, void* brush, const Affine& world) {
    (void)world;
    double opacity = opacity_of(brush);
    uint32_t argb = 0;
    if (colour_in(brush, "Color", argb)) {  // a solid brush, or the plain brush of a pen's colour
        set_colour(cr, argb, opacity);
        return true;
    }
    if (of_kind(brush, runtime_name::SolidBrush)) return false;  // a solid brush of no colour paints nothing
    bool known = false;
    bool painted = patterned_source(cr, brush, world, opacity, known);
    if (!known) {
        Object* o = object_of(brush);
        std::string name = o != nullptr ? o->type()->full_name : "Brush";
        not_implemented(("Drawing with a " + name.substr(name.rfind('.') + 1)).c_str());
    }
    return painted;
}

namespace {

// The cap at an end point `e` whose line leaves along the unit vector `t` (outwards), for a pen `w` wide.
void add_cap(Outline& out, int64_t kind, void* custom, Pt e, Pt t, double w) {
    const Pt n{-t.y, t.x};
    auto at = [&](double along, double across) { return Pt{e.x + t.x * along + n.x * across, e.y + t.y * along + n.y * across}; };
    const double h = w / 2;
    if (custom != nullptr) {  // the cap's own path: x across the line, y along it outwards, in pen widths
        py::Value fill = get_value(custom, "FillPath");
        if (fill.obj == nullptr) fill = get_value(custom, "StrokePath");
        if (fill.obj == nullptr) return;
        void* path = new_handle(fill.obj);
        Outline shape = outline_of(path);
        free_handle(path);
        py::Value scale_v = get_value(custom, "WidthScale");
        double k = w * (scale_v.tag == py::Value::Tag::Null || number_of(scale_v) <= 0 ? 1.0 : number_of(scale_v));
        for (Pt& p : shape.pts) p = at(p.y * k, p.x * k);
        if (!shape.empty() && shape.steps.back() != Step::Close) shape.close();
        out.append(shape);
        return;
    }
    switch (kind) {
        case 1: add_lines(out, {at(0, -h), at(h, -h), at(h, h), at(0, h)}, true); break;
        case 2: add_ellipse(out, box_of(e.x - h, e.y - h, w, w)); break;
        case 3: add_lines(out, {at(0, -h), at(h, 0), at(0, h)}, true); break;
        case 17: add_lines(out, {at(-w, -w), at(w, -w), at(w, w), at(-w, w)}, true); break;
        case 18: add_ellipse(out, box_of(e.x - w, e.y - w, 2 * w, 2 * w)); break;
        case 19: add_lines(out, {at(-w, 0), at(0, -w), at(w, 0), at(0, w)}, true); break;
        case 20: add_lines(out, {at(0, 0), at(-2 * w, -w), at(-2 * w, w)}, true); break;
        default: break;
    }
}

Pt unit(Pt a, Pt b) {
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    return len > 0 ? Pt{dx / len, dy / len} : Pt{1, 0};
}

}  // namespace

Outline pen_caps(void* pen, const Outline& o, bool every) {
    Outline caps;
    int64_t start = get_int(pen, "StartCap"), end = get_int(pen, "EndCap");
    py::Value cs = get_value(pen, "CustomStartCap"), ce = get_value(pen, "CustomEndCap");
    if (!every && start == end && start <= 2 && cs.obj == nullptr && ce.obj == nullptr && get_int(pen, "DashStyle") == 0)
        return caps;
    double w = std::max(2 * pen_reach(pen), 1.0);
    void* custom_start = cs.obj != nullptr ? new_handle(cs.obj) : nullptr;
    void* custom_end = ce.obj != nullptr ? new_handle(ce.obj) : nullptr;
    // Each open subpath's ends, with the direction the line leaves them.
    size_t first = 0, at = 0;
    for (size_t k = 0; k <= o.steps.size(); ++k) {
        bool ends = k == o.steps.size() || o.steps[k] == Step::Move || o.steps[k] == Step::Close;
        if (ends && at > first + 1 && (k == o.steps.size() || o.steps[k] != Step::Close)) {
            size_t a = first + 1, b = at - 2;
            while (a + 1 < at && o.pts[a].x == o.pts[first].x && o.pts[a].y == o.pts[first].y) ++a;
            while (b > first && o.pts[b].x == o.pts[at - 1].x && o.pts[b].y == o.pts[at - 1].y) --b;
            add_cap(caps, start, custom_start, o.pts[first], unit(o.pts[a], o.pts[first]), w);
            add_cap(caps, end, custom_end, o.pts[at - 1], unit(o.pts[b], o.pts[at - 1]), w);
        }
        if (k < o.steps.size() && o.steps[k] == Step::Move) first = at;
        if (k < o.steps.size()) at += o.steps[k] == Step::Curve ? 3 : o.steps[k] == Step::Close ? 0 : 1;
        if (k < o.steps.size() && o.steps[k] == Step::Close) first = at;
    }
    if (custom_start != nullptr) free_handle(custom_start);
    if (custom_end != nullptr) free_handle(custom_end);
    return caps;
}

double pen_reach(void* pen) {
    double w = num(pen, "Width");
    return std::isfinite(w) ? std::max(w, 0.0) / 2 : 0.0;
}

bool line_style(void* pen, const Affine& world, LineStyle& s) {
    double width = num(pen, "Width");
    if (!std::isfinite(width) || width < 0) return false;
    // The width is measured in the pen's own transform and the surface's.
    Affine m = world;
    py::Value pt = get_value(pen, "Transform");
    if (pt.obj != nullptr) {
        void* t = new_handle(pt.obj);
        m = Affine::product(read_matrix(t), world);
        free_handle(t);
    }
    m.m[4] = m.m[5] = 0;
    double det = m.m[0] * m.m[3] - m.m[1] * m.m[2];
    double scale = std::sqrt(std::fabs(det));
    if (!std::isfinite(det) || scale * width < 1.0 || std::fabs(det) < 1e-12) {
        // a line thinner than a pixel (or under a matrix that flattens it) is drawn one pixel wide
        s.space = Affine();
        width = 1.0;
    } else {
        s.space = m;
        width = std::min(width, kReach / std::max(scale, 1.0));
    }
    s.width = width;
    int64_t join = get_int(pen, "LineJoin");
    s.join = join == 1 ? 1 : join == 2 ? 2 : 0;
    double miter = num(pen, "MiterLimit");
    s.miter_limit = std::isfinite(miter) && miter >= 1 ? std::min(miter, 1e4) : 10.0;
    s.dashes.clear();
    std::vector<double> dashes = dashes_of(pen);
    if (!dashes.empty()) {
        double period = 0;
        bool ok = true;
        for (double& d : dashes) {
            ok = ok && std::isfinite(d) && d >= 0;
            d *= width;
            period += d;
        }
        // A dash pattern of no length, or one that would cut the line into more pieces than it has
        // pixels, draws the line solid.
        if (ok && period > 0 && period >= 0.25 * double(dashes.size())) {
            double offset = num(pen, "DashOffset");
            s.dashes = std::move(dashes);
            s.dash_offset = std::isfinite(offset) ? offset * width : 0.0;
        }
        const int64_t dash_cap = get_int(pen, "DashCap");
        s.cap = dash_cap == 0 ? 0 : dash_cap == 3 ? 3 : 2;
    } else {
        // One cap for both ends where cairo can draw it; any other pair is drawn as shapes (pen_caps).
        int64_t start = get_int(pen, "StartCap"), end = get_int(pen, "EndCap");
        bool own = start == end && start <= 2 && get_value(pen, "CustomStartCap").obj == nullptr &&
                   get_value(pen, "CustomEndCap").obj == nullptr;
        cairo_line_cap_t cap = own ? cap_of(start) : CAIRO_LINE_CAP_BUTT;
        s.cap = cap == CAIRO_LINE_CAP_SQUARE ? 1 : cap == CAIRO_LINE_CAP_ROUND ? 2 : 0;
    }
    s.bands.clear();
    if (const coll::Values* items = gen::array_values(get_value(pen, "CompoundArray")))
        for (const py::Value& v : *items) s.bands.push_back(number_of(v));
    s.inset = get_int(pen, "Alignment") == 1;
    return true;
}

bool set_pen(cairo_t* cr, void* pen, const Affine& world) {
    // The source: the pen's brush, else its colour.
    py::Value brush = get_value(pen, "Brush");
    bool source = false;
    if (brush.obj != nullptr) {
        void* b = new_handle(brush.obj);
        source = set_brush(cr, b, world);
        free_handle(b);
    } else {
        uint32_t argb = 0;
        if (colour_in(pen, "Color", argb)) set_colour(cr, argb, 1.0), source = true;
    }
    LineStyle s;
    if (!source || !line_style(pen, world, s)) return false;
    const Affine& m = s.space;
    cairo_matrix_t cm{m.m[0], m.m[1], m.m[2], m.m[3], 0, 0};
    cairo_set_matrix(cr, &cm);
    cairo_set_line_width(cr, s.width);
    cairo_set_line_join(cr, s.join == 1 ? CAIRO_LINE_JOIN_BEVEL : s.join == 2 ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, s.miter_limit);
    if (!s.dashes.empty()) cairo_set_dash(cr, s.dashes.data(), int(s.dashes.size()), s.dash_offset);
    cairo_set_line_cap(cr, s.cap == 1 ? CAIRO_LINE_CAP_SQUARE : s.cap == 2 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    return true;
}

}  // namespace standin::drawing
