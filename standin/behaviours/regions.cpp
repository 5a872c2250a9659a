// The stand-in's regions: point and rectangle tests over their combination steps (a path or another region
// counts by its outer rectangle).
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <behaviour/shapes.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "drawing_surface.h"

using namespace standin;
using namespace standin::drawing;

namespace {

// ---- regions --------------------------------------------------------------------------------------------
// A region is its start (empty or infinite) and the steps that combined rectangles into it, in order;
// a point is inside when the steps, replayed, leave it inside. Paths and regions combine by their bounds.

enum Step : int32_t { kUnion = 0, kIntersect = 1, kXor = 2, kExclude = 3, kComplement = 4 };
struct Op {
    int32_t step;
    float x, y, w, h;
};
struct Area {
    bool infinite = false;
    std::vector<Op> ops;

    bool contains(double px, double py) const {
        bool in = infinite;
        for (const Op& o : ops) {
            bool r = o.x <= px && px < o.x + o.w && o.y <= py && py < o.y + o.h;
            switch (o.step) {
                case kUnion: in = in || r; break;
                case kIntersect: in = in && r; break;
                case kXor: in = in != r; break;
                case kExclude: in = in && !r; break;
                default: in = !in && r; break;
            }
        }
        return in;
    }
    // A rectangle is visible when one of its sample points (corners moved inside, centre) is inside.
    bool touches(const Box& b) const {
        const double e = 1e-4;
        const Pt samples[] = {{b.x + e, b.y + e}, {b.x + b.w - e, b.y + e}, {b.x + e, b.y + b.h - e},
                              {b.x + b.w - e, b.y + b.h - e}, {b.x + b.w / 2, b.y + b.h / 2}};
        for (const Pt& p : samples)
            if (contains(p.x, p.y)) return true;
        return false;
    }
};

Area read_area(void* h) {
    Area a;
    py::Value v = get_value(h, "Ops");
    if (v.tag != py::Value::Tag::Bytes || v.bytes.empty()) return a;
    a.infinite = v.bytes[0] != 0;
    size_t n = (v.bytes.size() - 1) / sizeof(Op);
    a.ops.resize(n);
    if (n != 0) std::memcpy(a.ops.data(), v.bytes.data() + 1, n * sizeof(Op));
    return a;
}
void write_area(void* h, const Area& a) {
    py::Value v;
    v.tag = py::Value::Tag::Bytes;
    v.bytes.resize(1 + a.ops.size() * sizeof(Op));
    v.bytes[0] = a.infinite ? 1 : 0;
    if (!a.ops.empty()) std::memcpy(v.bytes.data() + 1, a.ops.data(), a.ops.size() * sizeof(Op));
    put_value(h, "Ops", v);
}
void* new_region(const Area& a) {
    void* made = gen::new_instance(runtime_name::Region);
    if (made != nullptr) write_area(made, a);
    return made;
}
Area area_of_box(const Box& b) {
    Area a;
    if (!b.empty) a.ops.push_back({kUnion, float(b.x), float(b.y), float(b.w), float(b.h)});
    return a;
}
void apply_step(void* self, int32_t step, const Box& b) {
    Area a = read_area(self);
    a.ops.push_back({step, float(b.x), float(b.y), float(b.w), float(b.h)});
    write_area(self, a);
}
// A region combined with another: the other's steps replayed are not a rectangle, so the other counts by
// its outer rectangle (its union steps' bounds; an infinite region by the largest float box).
Box outer_box(void* other) {
    Area a = read_area(other);
    if (a.infinite) {
        const double big = 4.0e6;
        return box_of(-big, -big, 2 * big, 2 * big);
    }
    Box b;
    for (const Op& o : a.ops)
        if (o.step != kIntersect && o.step != kExclude) b = united(b, box_of(o.x, o.y, o.w, o.h));
    return b;
}

}  // namespace

// ==== Region ===========================================================================================

namespace {
void combine_path(void* self, int32_t step, void* path) {
    if (!null_argument(path, "path")) apply_step(self, step, bounds_of(path, Affine()));
}
void combine_region(void* self, int32_t step, void* region) {
    if (!null_argument(region, "region")) apply_step(self, step, outer_box(region));
}
}  // namespace

void* behaviour::Region__ctor() {
    Area a;
    a.infinite = true;  // a new region covers everything
    return new_region(a);
}
void* behaviour::Region__ctor__RectangleF(const VariantArg* r) {
    return new_region(area_of_box(box_of_handle(handle_of(r))));
}
void* behaviour::Region__ctor__Rectangle(const VariantArg* r) {
    return new_region(area_of_box(box_of_handle(handle_of(r))));
}
void* behaviour::Region__ctor(void* path) {
    if (null_argument(path, "path")) return nullptr;
    return new_region(area_of_box(bounds_of(path, Affine())));
}

void behaviour::Region__Union__RectangleF(void* self, const VariantArg* r) {
    apply_step(self, kUnion, box_of_handle(handle_of(r)));
}
void behaviour::Region__Union__Rectangle(void* self, const VariantArg* r) {
    apply_step(self, kUnion, box_of_handle(handle_of(r)));
}
void behaviour::Region__Union__GraphicsPath(void* self, void* path) { combine_path(self, kUnion, path); }
void behaviour::Region__Union__Region(void* self, void* region) { combine_region(self, kUnion, region); }
void behaviour::Region__Intersect__RectangleF(void* self, const VariantArg* r) {
    apply_step(self, kIntersect, box_of_handle(handle_of(r)));
}
void behaviour::Region__Intersect__Rectangle(void* self, const VariantArg* r) {
    apply_step(self, kIntersect, box_of_handle(handle_of(r)));
}
void behaviour::Region__Intersect__GraphicsPath(void* self, void* path) { combine_path(self, kIntersect, path); }
void behaviour::Region__Intersect__Region(void* self, void* region) { combine_region(self, kIntersect, region); }
void behaviour::Region__Xor__RectangleF(void* self, const VariantArg* r) {
    apply_step(self, kXor, box_of_handle(handle_of(r)));
}
void behaviour::Region__Xor__Rectangle(void* self, const VariantArg* r) {
    apply_step(self, kXor, box_of_handle(handle_of(r)));
}
void behaviour::Region__Xor__GraphicsPath(void* self, void* path) { combine_path(self, kXor, path); }
void behaviour::Region__Xor__Region(void* self, void* region) { combine_region(self, kXor, region); }
void behaviour::Region__Exclude__RectangleF(void* self, const VariantArg* r) {
    apply_step(self, kExclude, box_of_handle(handle_of(r)));
}
void behaviour::Region__Exclude__Rectangle(void* self, const VariantArg* r) {
    apply_step(self, kExclude, box_of_handle(handle_of(r)));
}
void behaviour::Region__Exclude__GraphicsPath(void* self, void* path) { combine_path(self, kExclude, path); }
void behaviour::Region__Exclude__Region(void* self, void* region) { combine_region(self, kExclude, region); }
void behaviour::Region__Complement__RectangleF(void* self, const VariantArg* r) {
    apply_step(self, kComplement, box_of_handle(handle_of(r)));
}
void behaviour::Region__Complement__Rectangle(void* self, const VariantArg* r) {
    apply_step(self, kComplement, box_of_handle(handle_of(r)));
}
void behaviour::Region__Complement__GraphicsPath(void* self, void* path) { combine_path(self, kComplement, path); }
void behaviour::Region__Complement__Region(void* self, void* region) { combine_region(self, kComplement, region); }

namespace {
void translate_area(void* self, double dx, double dy) {
    Area a = read_area(self);
    for (Op& o : a.ops) o.x += static_cast<float>(dx), o.y += static_cast<float>(dy);
    write_area(self, a);
}
uint8_t visible(void* self, double x, double y) { return read_area(self).contains(x, y); }
uint8_t visible_box(void* self, const Box& b) { return read_area(self).touches(b); }
Box box_arg(const VariantArg* r) { return box_of_handle(handle_of(r)); }
Pt point_arg(const VariantArg* p) { return {num(handle_of(p), "X"), num(handle_of(p), "Y")}; }
}  // namespace

void behaviour::Region__Translate(void* self, float dx, float dy) { translate_area(self, dx, dy); }
void behaviour::Region__Translate(void* self, int32_t dx, int32_t dy) { translate_area(self, dx, dy); }
uint8_t behaviour::Region__IsVisible(void* self, float x, float y) { return visible(self, x, y); }
uint8_t behaviour::Region__IsVisible__PointF(void* self, const VariantArg* p) {
    return visible(self, point_arg(p).x, point_arg(p).y);
}
uint8_t behaviour::Region__IsVisible(void* self, float x, float y, void*) { return visible(self, x, y); }
uint8_t behaviour::Region__IsVisible__PointF_Graphics(void* self, const VariantArg* p, void*) {
    return visible(self, point_arg(p).x, point_arg(p).y);
}
uint8_t behaviour::Region__IsVisible(void* self, float x, float y, float w, float h) {
    return visible_box(self, box_of(x, y, w, h));
}
uint8_t behaviour::Region__IsVisible__RectangleF(void* self, const VariantArg* r) {
    return visible_box(self, box_arg(r));
}
uint8_t behaviour::Region__IsVisible(void* self, float x, float y, float w, float h, void*) {
    return visible_box(self, box_of(x, y, w, h));
}
uint8_t behaviour::Region__IsVisible__RectangleF_Graphics(void* self, const VariantArg* r, void*) {
    return visible_box(self, box_arg(r));
}
uint8_t behaviour::Region__IsVisible(void* self, int32_t x, int32_t y, void*) { return visible(self, x, y); }
uint8_t behaviour::Region__IsVisible__Point(void* self, const VariantArg* p) {
    return visible(self, point_arg(p).x, point_arg(p).y);
}
uint8_t behaviour::Region__IsVisible__Point_Graphics(void* self, const VariantArg* p, void*) {
    return visible(self, point_arg(p).x, point_arg(p).y);
}
uint8_t behaviour::Region__IsVisible(void* self, int32_t x, int32_t y, int32_t w, int32_t h) {
    return visible_box(self, box_of(x, y, w, h));
}
uint8_t behaviour::Region__IsVisible__Rectangle(void* self, const VariantArg* r) {
    return visible_box(self, box_arg(r));
}
uint8_t behaviour::Region__IsVisible(void* self, int32_t x, int32_t y, int32_t w, int32_t h, void*) {
    return visible_box(self, box_of(x, y, w, h));
}
uint8_t behaviour::Region__IsVisible__Rectangle_Graphics(void* self, const VariantArg* r, void*) {
    return visible_box(self, box_arg(r));
}
void* behaviour::Region__DeepClone(void* self) { return new_region(read_area(self)); }
void behaviour::Region__MakeInfinite(void* self) {
    Area a;
    a.infinite = true;
    write_area(self, a);
}
void behaviour::Region__MakeEmpty(void* self) { write_area(self, Area()); }
uint8_t behaviour::Region__IsEmpty(void* self, void* g) {
    if (null_argument(g, "g")) return 0;
    Area a = read_area(self);
    return !a.infinite && outer_box(self).empty;
}
uint8_t behaviour::Region__IsInfinite(void* self, void* g) {
    if (null_argument(g, "g")) return 0;
    Area a = read_area(self);
    return a.infinite && a.ops.empty();
}
uint8_t behaviour::Region__Equals(void* self, void* other, void* g) {
    if (null_argument(other, "region") || null_argument(g, "g")) return 0;
    Area a = read_area(self), b = read_area(other);
    return a.infinite == b.infinite && a.ops.size() == b.ops.size() &&
           std::memcmp(a.ops.data(), b.ops.data(), a.ops.size() * sizeof(Op)) == 0;
}

// ==== the region as the drawing surface's clip ==========================================================

std::vector<uint8_t> drawing::region_key(void* region) {
    py::Value v = get_value(region, "Ops");
    if (v.tag != py::Value::Tag::Bytes) return {1};  // never stepped: a new region is infinite
    return std::vector<uint8_t>(v.bytes.begin(), v.bytes.end());
}

cairo_surface_t* drawing::region_mask(void* region, const Canvas& c, const Affine& device) {
    Area a = read_area(region);
    const int32_t w = std::max(c.width, 1), h = std::max(c.height, 1);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS || cairo_surface_status(part) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(mask), cairo_surface_destroy(part);
        return nullptr;
    }
    const int stride = cairo_image_surface_get_stride(mask);
    uint8_t* m = cairo_image_surface_get_data(mask);
    uint8_t* q = cairo_image_surface_get_data(part);
    std::memset(m, a.infinite ? 255 : 0, size_t(stride) * h);
    for (const Op& o : a.ops) {
        std::memset(q, 0, size_t(stride) * h);
        cairo_surface_mark_dirty(part);
        cairo_t* cr = cairo_create(part);
        Outline rect;
        add_rectangle(rect, box_of(o.x, o.y, o.w, o.h));
        rect.transform(device);
        trace(cr, rect);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(part);
        for (size_t k = 0; k < size_t(stride) * h; ++k) {
            uint32_t in = m[k], r = q[k];
            switch (o.step) {
                case kUnion: in = std::max(in, r); break;
                case kIntersect: in = std::min(in, r); break;
                case kXor: in = in > r ? in - r : r - in; break;
                case kExclude: in = std::min(in, 255 - r); break;
                default: in = std::min(255 - in, r); break;
            }
            m[k] = uint8_t(in);
        }
    }
    cairo_surface_destroy(part);
    cairo_surface_mark_dirty(mask);
    return mask;
}
