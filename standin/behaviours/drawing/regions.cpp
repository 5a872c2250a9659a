// The stand-in's regions: their combination steps of rectangles, paths (their outlines flattened) and other
// regions (a copy of each), replayed exactly for point and rectangle tests and as the drawing surface's masks.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <behaviour/shapes.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "drawing/drawing_surface.h"

using namespace standin;
using namespace standin::drawing;

namespace {

// ---- regions --------------------------------------------------------------------------------------------
// A region is its start (empty or infinite) and the steps that combined areas into it, in order; a point
// is inside when the steps, replayed, leave it inside. A step's area is a rectangle, a polygon (a path's
// outline flattened, kept as the property Poly<k>: its subpaths' point counts, then its points) filled by
// its fill mode, or another region (a copy kept as the property Sub<k>).

enum Combine : int32_t { kUnion = 0, kIntersect = 1, kXor = 2, kExclude = 3, kComplement = 4 };
// Says how the rest of an Op is to be read: x, y, w and h for a rectangle, `index` for the other
// two, and `winding` for a polygon.
enum Kind : int32_t { kRect = 0, kPoly = 1, kSub = 2 };
// Ops are copied to and from the region's bytes with memcpy and compared with memcmp, so the
// struct must stay trivially copyable and free of padding. Its eight 4-byte fields make 32 bytes.
// Adding, widening or reordering fields changes what read_area, write_area and
// drawing::region_rectangles take the bytes to mean.
struct Op {
    int32_t step;
    int32_t kind = kRect;
    int32_t index = 0;    // of its Poly or Sub property
    int32_t winding = 0;  // a polygon's fill mode
    float x = 0, y = 0, w = 0, h = 0;
};
// Limits the recursion of the walks below. A region nested deeper than this counts as covering
// nothing in the point test, the bounds and the mask alike, so the three agree.
constexpr int kDeepest = 64;  // regions within regions

// The default is a finite region with no steps, that is, an empty one.
struct Area {
    bool infinite = false;
    std::vector<Op> ops;
};

// Decodes the "Ops" bytes: one byte for an infinite start, then the steps packed one after
// another. 65 bytes give (65 - 1) / 32 = 2 steps. A value that is not bytes, or has none, reads as
// an empty region.
Area read_area(void* h) {
    Area a;
    py::Value v = get_value(h, "Ops");
    if (v.tag != py::Value::Tag::Bytes || v.bytes.empty()) return a;
    a.infinite = v.bytes[0] != 0;
    size_t n = (v.bytes.size() - 1) / sizeof(Op);
    a.ops.resize(n);
    // The steps begin at offset 1, which is not aligned for an Op, so they are copied out rather
    // than read through a cast pointer.
    if (n != 0) std::memcpy(a.ops.data(), v.bytes.data() + 1, n * sizeof(Op));
    return a;
}
// Replaces the whole list, so a caller that adds a step has to read the area, change it and write
// it back. An infinite region with no steps is the single byte 1.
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
std::string slot(const char* kind, int32_t index) { return kind + std::to_string(index); }

// A polygon's outline kept as bytes: the count of subpaths, each one's point count, then the points.
py::Value poly_value(const Outline& flat) {
    std::vector<uint32_t> counts;
    std::vector<float> xy;
    // Steps and points are walked by separate counters because a Close has no point of its own.
    // Other steps are taken to use exactly one point, so the outline must already be flattened. A
    // triangle of Move, Line, Line, Close gives counts {3} and six floats.
    for (size_t k = 0, at = 0; k < flat.steps.size(); ++k) {
        if (flat.steps[k] == drawing::Step::Close) continue;
        if (flat.steps[k] == drawing::Step::Move) counts.push_back(0);
        // An outline that starts without a Move still gets a subpath for its points to be counted
        // in.
        if (counts.empty()) counts.push_back(0);
        counts.back() += 1;
        xy.push_back(float(flat.pts[at].x)), xy.push_back(float(flat.pts[at].y));
        ++at;
    }
    py::Value v;
    v.tag = py::Value::Tag::Bytes;
    uint32_t n = uint32_t(counts.size());
    // For that triangle the size is 4 for the number of subpaths, 4 for its one count and 24 for
    // the coordinates, 32 bytes in all.
    v.bytes.resize(4 + counts.size() * 4 + xy.size() * 4);
    std::memcpy(v.bytes.data(), &n, 4);
    if (n != 0) std::memcpy(v.bytes.data() + 4, counts.data(), counts.size() * 4);
    if (!xy.empty()) std::memcpy(v.bytes.data() + 4 + counts.size() * 4, xy.data(), xy.size() * 4);
    return v;
}
// Reads back what poly_value wrote. Bytes that are missing or too short for their own counts give
// an empty outline, which covers nothing.
Outline poly_outline(void* region, int32_t index) {
    Outline o;
    py::Value v = get_value(region, slot("Poly", index).c_str());
    if (v.tag != py::Value::Tag::Bytes || v.bytes.size() < 4) return o;
    uint32_t n = 0;
    std::memcpy(&n, v.bytes.data(), 4);
    // The count is checked against the bytes present before a vector of that size is made.
    if (v.bytes.size() < 4 + size_t(n) * 4) return o;
    std::vector<uint32_t> counts(n);
    if (n != 0) std::memcpy(counts.data(), v.bytes.data() + 4, size_t(n) * 4);
    const uint8_t* xy = v.bytes.data() + 4 + size_t(n) * 4;
    // The number of points comes from the bytes left over, 8 for each, and stops the loop below
    // even if the counts add up to more.
    size_t points = (v.bytes.size() - 4 - size_t(n) * 4) / 8, at = 0;
    for (uint32_t c : counts) {
        for (uint32_t k = 0; k < c && at < points; ++k, ++at) {
            float p[2];
            std::memcpy(p, xy + at * 8, 8);
            k == 0 ? o.move({p[0], p[1]}) : o.line({p[0], p[1]});
        }
        // Each subpath is closed on reading, which loses nothing for an area since a fill joins
        // the ends anyway.
        o.close();
    }
    return o;
}
// Gives a new handle that the caller has to free, or null when the slot holds no object.
void* sub_region(void* region, int32_t index) {
    py::Value v = get_value(region, slot("Sub", index).c_str());
    return v.obj != nullptr ? new_handle(v.obj) : nullptr;
}

// Poly and Sub slots draw on one counter, so a region may hold Poly0, Sub1 and Poly2. The count is
// not set back by MakeEmpty or MakeInfinite, so a later step does not take the name of an earlier
// one.
int32_t next_index(void* h) {
    int32_t n = int32_t(get_int(h, "OpCount"));
    put_int(h, "OpCount", n + 1);
    return n;
}

Area area_of_box(const Box& b) {
    Area a;
    // An empty box gives a region with no steps at all, rather than one with a rectangle of no
    // size.
    if (!b.empty) a.ops.push_back({kUnion, kRect, 0, 0, float(b.x), float(b.y), float(b.w), float(b.h)});
    return a;
}
void apply_step(void* self, int32_t step, const Box& b) {
    Area a = read_area(self);
    // Added even when the rectangle is empty, because the step may still matter: intersecting with
    // nothing empties the region.
    a.ops.push_back({step, kRect, 0, 0, float(b.x), float(b.y), float(b.w), float(b.h)});
    write_area(self, a);
}
// Combines a path by its outline, flattened, and filled by its fill mode.
void apply_poly(void* self, int32_t step, const Outline& flat, bool winding) {
    int32_t k = next_index(self);
    // The outline is stored before the step that names it, so the list does not point at a slot
    // still to be filled. OpCount and Poly are separate properties from Ops, so the list can be
    // read after both writes.
    put_value(self, slot("Poly", k).c_str(), poly_value(flat));
    Area a = read_area(self);
    a.ops.push_back({step, kPoly, k, winding ? 1 : 0});
    write_area(self, a);
}
void apply_path(void* self, int32_t step, void* path) {
    Outline o = outline_of(path);
    // An outline with a coordinate that is not finite is replaced by an empty one. A union with it
    // changes nothing, while an intersection leaves nothing. A FillMode of 1 selects the winding
    // rule; other values use even-odd.
    apply_poly(self, step, o.finite() ? flattened(o) : Outline(), get_int(path, "FillMode") == 1);
}

// Starts from inside or outside by the infinite flag and replays the steps in order, each one
// seeing only the result so far. Order matters: union A then exclude B differs from exclude B then
// union A wherever the two overlap.
bool contains(void* region, double px, double py, int depth = 0) {
    Area a = read_area(region);
    bool in = a.infinite;
    for (const Op& o : a.ops) {
        bool r = false;
        if (o.kind == kRect) {
            // The left and top edges belong to the rectangle, the right and bottom ones do not.
            // With x = 0 and w = 10, the point 0 is inside and 10 is not, so rectangles that touch
            // share no point.
            r = o.x <= px && px < o.x + o.w && o.y <= py && py < o.y + o.h;
        } else if (o.kind == kPoly) {
            r = fill_contains(poly_outline(region, o.index), {px, py}, o.winding != 0);
        } else if (void* sub = depth < kDeepest ? sub_region(region, o.index) : nullptr) {
            // The region inside is asked by its own replay; its single answer then takes part in
            // this step as a rectangle's would.
            r = contains(sub, px, py, depth + 1);
            free_handle(sub);
        }
        switch (o.step) {
            case kUnion: in = in || r; break;
            case kIntersect: in = in && r; break;
            case kXor: in = in != r; break;
            case kExclude: in = in && !r; break;
            // Complement keeps what lies in the new area and not in the region so far. After an
            // infinite start it leaves nothing.
            default: in = !in && r; break;
        }
    }
    return in;
}
// A rectangle is visible when one of its sample points (corners moved inside, centre) is inside.
bool touches(void* region, const Box& b) {
    // The right and bottom edges are outside a rectangle, so samples exactly on them would miss a
    // region of the same size. For a box from 0 to 10 the far samples lie at 9.9999.
    const double e = 1e-4;
    const Pt samples[] = {{b.x + e, b.y + e}, {b.x + b.w - e, b.y + e}, {b.x + e, b.y + b.h - e},
                          {b.x + b.w - e, b.y + b.h - e}, {b.x + b.w / 2, b.y + b.h / 2}};
    for (const Pt& p : samples)
        if (contains(region, p.x, p.y)) return true;
    return false;
}

// The bounds of what the region may cover: of its union, xor and complement steps' areas (an infinite
// region or one complemented by an infinite one by the largest float box).
Box outer_box(void* region, int depth = 0) {
    Area a = read_area(region);
    const double big = 4.0e6;
    if (a.infinite) return box_of(-big, -big, 2 * big, 2 * big);
    Box b;
    for (const Op& o : a.ops) {
        // These two steps can only take away, so leaving them out may make the box larger than the
        // region but not smaller.
        if (o.step == kIntersect || o.step == kExclude) continue;
        if (o.kind == kRect) {
            // a rectangle of a negative width or height reaches back from its corner, and covers as it is drawn
            const double x0 = std::min(double(o.x), double(o.x) + o.w), y0 = std::min(double(o.y), double(o.y) + o.h);
            b = united(b, box_of(x0, y0, std::fabs(double(o.w)), std::fabs(double(o.h))));
        } else if (o.kind == kPoly) {
            b = united(b, fill_bounds(poly_outline(region, o.index)));
        } else if (void* sub = depth < kDeepest ? sub_region(region, o.index) : nullptr) {
            // An infinite region inside returns the largest box, which then swallows the union.
            b = united(b, outer_box(sub, depth + 1));
            free_handle(sub);
        }
    }
    return b;
}

// The region with every step's area mapped by the matrix (rectangles become polygons), in place.
void transform_area(void* region, const Affine& m, int depth = 0) {
    // Maps the areas one by one and leaves the steps and the infinite flag alone, which for an
    // invertible matrix is the same as mapping the combined region.
    Area a = read_area(region);
    for (Op& o : a.ops) {
        if (o.kind == kRect) {
            Outline r;
            add_rectangle(r, box_of(o.x, o.y, o.w, o.h));
            // A turned or skewed rectangle no longer fits x, y, w and h, so the step becomes a
            // polygon with a slot of its own. The index has to be taken before the outline is
            // stored under it. Even-odd suits a single outline that does not cross itself.
            o.kind = kPoly, o.index = next_index(region), o.winding = 0;
            r.transform(m);
            put_value(region, slot("Poly", o.index).c_str(), poly_value(r));
        } else if (o.kind == kPoly) {
            Outline p = poly_outline(region, o.index);
            p.transform(m);
            put_value(region, slot("Poly", o.index).c_str(), poly_value(p));
        } else if (void* sub = depth < kDeepest ? sub_region(region, o.index) : nullptr) {
            void* own = copy_of(sub);  // copies share their steps' regions: this one changes its own
            free_handle(sub);
            transform_area(own, m, depth + 1);
            put_value(region, slot("Sub", o.index).c_str(), held(own));
        }
    }
    // The loop changed kinds and indexes in the copy read at the start; until this write the
    // stored list still shows the rectangles.
    write_area(region, a);
}

}  // namespace

// ==== Region ===========================================================================================

namespace {
void combine_path(void* self, int32_t step, void* path) {
    // A null path adds no step and leaves the region as it was.
    if (!null_argument(path, "path")) apply_path(self, step, path);
}
void combine_region(void* self, int32_t step, void* region) {
    if (null_argument(region, "region")) return;
    int32_t k = next_index(self);
    // Keeping a copy means that steps later added to the argument do not reach this region. It is
    // in its slot before the step that refers to it is written.
    put_value(self, slot("Sub", k).c_str(), held(copy_of(region)));  // as it stands now
    Area a = read_area(self);
    a.ops.push_back({step, kSub, k, 0});
    write_area(self, a);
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
    void* made = new_region(Area());
    // The path is joined to an empty region by a union, so the result is the path's own area.
    if (made != nullptr) apply_path(made, kUnion, path);
    return made;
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
// Moves by a non-finite distance are ignored, since they would leave coordinates that no test can
// use.
void translate_area(void* self, double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    Area a = read_area(self);
    bool rects_only = std::all_of(a.ops.begin(), a.ops.end(), [](const Op& o) { return o.kind == kRect; });
    // A region made only of rectangles is shifted in place below and so stays one that
    // region_rectangles can give. With a polygon or a region among the steps the general route is
    // taken, which turns the rectangles into polygons as well.
    if (!rects_only) return transform_area(self, translation(dx, dy));
    for (Op& o : a.ops) o.x += static_cast<float>(dx), o.y += static_cast<float>(dy);
    write_area(self, a);
}
uint8_t visible(void* self, double x, double y) { return contains(self, x, y); }
uint8_t visible_box(void* self, const Box& b) { return touches(self, b); }
Box box_arg(const VariantArg* r) { return box_of_handle(handle_of(r)); }
Pt point_arg(const VariantArg* p) { return {num(handle_of(p), "X"), num(handle_of(p), "Y")}; }
}  // namespace

void behaviour::Region__Translate(void* self, float dx, float dy) { translate_area(self, dx, dy); }
void behaviour::Region__Translate(void* self, int32_t dx, int32_t dy) { translate_area(self, dx, dy); }
uint8_t behaviour::Region__IsVisible(void* self, float x, float y) { return visible(self, x, y); }
uint8_t behaviour::Region__IsVisible__PointF(void* self, const VariantArg* p) {
    return visible(self, point_arg(p).x, point_arg(p).y);
}
// The graphics argument has no name because the answer does not depend on it; the same holds for
// the other overloads that take one.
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
void behaviour::Region__Transform(void* self, void* matrix) {
    if (!null_argument(matrix, "matrix")) transform_area(self, read_matrix(matrix));
}
void* behaviour::Region__DeepClone(void* self) { return copy_of(self); }
void behaviour::Region__MakeInfinite(void* self) {
    Area a;
    // The steps are dropped along with the old start, so the region covers everything and
    // IsInfinite answers 1.
    a.infinite = true;
    write_area(self, a);
}
void behaviour::Region__MakeEmpty(void* self) { write_area(self, Area()); }
uint8_t behaviour::Region__IsEmpty(void* self, void* g) {
    // `g` must be given, but nothing is read from it. IsInfinite and Equals treat theirs the same
    // way.
    if (null_argument(g, "g")) return 0;
    Area a = read_area(self);
    return !a.infinite && outer_box(self).empty;  // a region whose steps cover nothing
}
uint8_t behaviour::Region__IsInfinite(void* self, void* g) {
    if (null_argument(g, "g")) return 0;
    Area a = read_area(self);
    // True only for an infinite start with no steps after it; even a union, which could not take
    // anything away, makes the answer 0.
    return a.infinite && a.ops.empty();
}
// Compares how the regions were built, not what they cover. One rectangle 20 wide and two of 10
// side by side cover the same points but have different step counts, so they are not equal.
uint8_t behaviour::Region__Equals(void* self, void* other, void* g) {
    if (null_argument(other, "region") || null_argument(g, "g")) return 0;
    Area a = read_area(self), b = read_area(other);
    return a.infinite == b.infinite && a.ops.size() == b.ops.size() &&
           std::memcmp(a.ops.data(), b.ops.data(), a.ops.size() * sizeof(Op)) == 0;
}

// ==== the region as the drawing surface's clip ==========================================================

namespace {

// Spells the region out as bytes, going into the outlines and the regions inside it. The step list
// alone would not do, since it holds only slot numbers: two regions whose first step is their
// Poly0 have equal lists even when the outlines differ.
void append_key(void* region, std::vector<uint8_t>& key, int depth) {
    py::Value v = get_value(region, "Ops");
    if (v.tag != py::Value::Tag::Bytes) return key.push_back(1);  // never stepped: a new region is infinite
    key.insert(key.end(), v.bytes.begin(), v.bytes.end());
    for (const Op& o : read_area(region).ops) {
        if (o.kind == kPoly) {
            py::Value poly = get_value(region, slot("Poly", o.index).c_str());
            key.insert(key.end(), poly.bytes.begin(), poly.bytes.end());
        } else if (void* sub = o.kind == kSub && depth < kDeepest ? sub_region(region, o.index) : nullptr) {
            append_key(sub, key, depth + 1);
            free_handle(sub);
        }
        key.push_back(0xFF);
    }
}

// Draws the region's coverage into `m` (the 8-bit plane of `mask`); false when cairo could not.
bool draw_mask(void* region, cairo_surface_t* mask, const Affine& device, int depth) {
    Area a = read_area(region);
    const int32_t w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    uint8_t* m = cairo_image_surface_get_data(mask);
    // Cairo requires a flush before the pixels are touched directly and a mark_dirty after, so
    // that its own view of the surface stays in step with the bytes.
    cairo_surface_flush(mask);
    std::memset(m, a.infinite ? 255 : 0, size_t(stride) * h);
    cairo_surface_mark_dirty(mask);
    if (a.ops.empty()) return true;
    // each later shape drawn apart and combined with what is drawn before it
    cairo_surface_t* part = nullptr;
    uint8_t* q = nullptr;
    bool ok = true;
    for (const Op& o : a.ops) {
        // Joined to nothing by union, xor or complement, a shape is simply itself, so the first
        // one can go straight into the mask. An intersect or exclude would leave nothing, an
        // infinite start has something to combine with, and a region inside needs its own replay.
        const bool direct = &o == &a.ops.front() && !a.infinite && o.kind != kSub &&
                            (o.step == kUnion || o.step == kXor || o.step == kComplement);
        if (!direct && part == nullptr) {
            // Made only once a step needs it, so a region of a single shape costs one surface. It
            // has the mask's size and format, and therefore its stride, which lets one index run
            // through both.
            part = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
            if (cairo_surface_status(part) != CAIRO_STATUS_SUCCESS) {
                ok = false;
                // Leaves the loop rather than the method, so that `part` is released below.
                break;
            }
            q = cairo_image_surface_get_data(part);
        }
        if (o.kind == kSub) {
            void* sub = depth < kDeepest ? sub_region(region, o.index) : nullptr;
            // A region nested too deep, or missing, counts as empty. Otherwise the recursion
            // clears `part` itself before drawing, which is why it is not cleared here.
            ok = sub == nullptr ? (std::memset(q, 0, size_t(stride) * h), true) : draw_mask(sub, part, device, depth + 1);
            if (sub != nullptr) free_handle(sub);
            if (!ok) break;
        } else {
            // the first shape of a finite region, joined to none, is drawn where it goes: nothing to combine
            if (!direct) std::memset(q, 0, size_t(stride) * h), cairo_surface_mark_dirty(part);
            cairo_t* cr = cairo_create(direct ? mask : part);
            Outline area;
            if (o.kind == kRect) add_rectangle(area, box_of(o.x, o.y, o.w, o.h));
            else area = poly_outline(region, o.index);
            area.transform(device);
            trace(cr, area);
            // Without antialiasing a pixel is either 0 or 255, so the steps combine as plain
            // inside and outside; partial coverage would leave faint seams where shapes meet.
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            // A rectangle's `winding` is 0 and takes even-odd, which for a single plain outline
            // gives the same area.
            cairo_set_fill_rule(cr, o.winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
            cairo_fill(cr);
            ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
            cairo_destroy(cr);
            // The loop below reads the bytes directly, so cairo has to finish its drawing first.
            cairo_surface_flush(direct ? mask : part);
            if (!ok) break;
            if (direct) continue;
        }
        // The replay of contains(), done for a whole plane: max stands for or, min for and, 255 -
        // v for not. Where both are 255, xor gives 0 and exclude gives min(255, 0) = 0; where the
        // mask is 0 and the shape 255, complement gives min(255, 255) = 255.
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
    if (part != nullptr) cairo_surface_destroy(part);
    cairo_surface_mark_dirty(mask);
    return ok;
}

}  // namespace

// Gives the region as an outline of its rectangles, and only when it has a finite start, between 1
// and `most` steps, and nothing but rectangles joined together. Overlapping rectangles are each
// added whole, so an even-odd fill of `o` could drop their overlap.
bool drawing::region_rectangles(void* region, Outline& o, size_t most) {
    o.steps.clear(), o.pts.clear();
    // read in place: a fill's every call asks
    const py::Value* v = props::find(region, "Ops");
    if (v == nullptr || v->tag != py::Value::Tag::Bytes || v->bytes.empty() || v->bytes[0] != 0) return false;
    const size_t n = (v->bytes.size() - 1) / sizeof(Op);
    if (n == 0 || n > most) return false;
    for (size_t k = 0; k < n; ++k) {
        Op op;
        // The same layout as in read_area, decoded one step at a time so that no list is
        // allocated.
        std::memcpy(&op, v->bytes.data() + 1 + k * sizeof(Op), sizeof(Op));
        // the first joined to nothing is itself by a union, an exclusive or or a complement
        const bool joined = op.step == kUnion || (k == 0 && (op.step == kXor || op.step == kComplement));
        // By now `o` may already hold the rectangles of earlier steps, so its contents mean
        // something only when the result is true.
        if (op.kind != kRect || !joined) return false;
        add_rectangle(o, box_of(op.x, op.y, op.w, op.h));
    }
    return true;
}

std::vector<uint8_t> drawing::region_key(void* region) {
    std::vector<uint8_t> key;
    append_key(region, key, 0);
    return key;
}

// Makes a mask of the whole canvas, at least one pixel each way. The caller owns the surface and
// has to destroy it; null means that it could not be made or drawn.
cairo_surface_t* drawing::region_mask(void* region, const Canvas& c, const Affine& device) {
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, std::max(c.width, 1), std::max(c.height, 1));
    if (cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS && draw_mask(region, mask, device, 0)) return mask;
    cairo_surface_destroy(mask);
    return nullptr;
}

cairo_surface_t* drawing::region_mask(void* region, const Canvas& c, const Affine& device, int32_t box[4]) {
    // what the region may cover, in surface pixels, with a pixel more each way
    const Box b = outer_box(region);
    // Starts inside out, so the first corner sets all four limits. All four corners are mapped
    // because a rotation can make any of them the outermost.
    double e[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const Pt q : {Pt{b.x, b.y}, Pt{b.x + b.w, b.y}, Pt{b.x, b.y + b.h}, Pt{b.x + b.w, b.y + b.h}}) {
        const Pt d = device.apply(q);
        e[0] = std::min(e[0], d.x), e[1] = std::min(e[1], d.y), e[2] = std::max(e[2], d.x), e[3] = std::max(e[3], d.y);
    }
    const double w = std::max(c.width, 1), h = std::max(c.height, 1);
    // A sum with an infinity or NaN among its terms is not finite, so one test covers the four
    // limits; the whole canvas is used instead.
    if (!std::isfinite(e[0] + e[1] + e[2] + e[3])) e[0] = e[1] = 0, e[2] = w, e[3] = h;
    // Clamped as doubles before the cast, since the box of an infinite region could, once scaled,
    // pass the range of int32_t. Limits of 10.3 and 20.2 become 9 and 22 on a canvas wide enough.
    box[0] = int32_t(std::clamp(std::floor(e[0]) - 1, 0.0, w)), box[1] = int32_t(std::clamp(std::floor(e[1]) - 1, 0.0, h));
    box[2] = int32_t(std::clamp(std::ceil(e[2]) + 1, double(box[0]), w)), box[3] = int32_t(std::clamp(std::ceil(e[3]) + 1, double(box[1]), h));
    // A region off the canvas clamps to a box of no width or height. One pixel is kept so that a
    // surface can still be made; for a region to the right of a canvas 100 wide it lies at x =
    // 100, just past the edge.
    if (box[2] == box[0] || box[3] == box[1]) box[2] = box[0] + 1, box[3] = box[1] + 1;  // a pixel of none
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, box[2] - box[0], box[3] - box[1]);
    // drawn where it lies in the box: whole pixels apart, cairo covers the same pixels
    if (cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS &&
        draw_mask(region, mask, Affine::product(device, translation(-box[0], -box[1])), 0)) {
        // With this offset the canvas position (box[0], box[1]) falls on the mask's pixel (0, 0),
        // so the mask can be used in canvas coordinates. It is set after the drawing, because the
        // matrix given to draw_mask already holds the same shift.
        cairo_surface_set_device_offset(mask, -box[0], -box[1]);
        return mask;
    }
    cairo_surface_destroy(mask);
    return nullptr;
}

namespace {

// The edges a region's scans may break at along one axis: its rectangles' edges exactly, and for a polygon
// or an infinite start every whole coordinate of their extent (at most kScanCells of them, spread evenly).
constexpr double kInfiniteReach = 4194304.0;
// Keeps a large polygon from giving an edge for each of its units, as region_scans tests every
// cell between the edges.
constexpr double kScanCells = 4096.0;
// Adds whole coordinates that enclose the span. From 0.4 to 3.2 it gives 0, 1, 2, 3 and 4. From 0
// to 10000 the step is ceil(10000 / 4096) = 3, so it gives 0, 3, 6 and on to 9999, then 10000
// itself.
void add_span(std::vector<double>& edges, double from, double to) {
    from = std::floor(std::max(from, -kInfiniteReach)), to = std::ceil(std::min(to, kInfiniteReach));
    // Also turns away NaN, for which the comparison is false.
    if (!(to > from)) return;
    double step = std::max(1.0, std::ceil((to - from) / kScanCells));
    for (double v = from; v < to; v += step) edges.push_back(v);
    edges.push_back(to);
}
// Gathers edges without replaying the steps. An excluded or intersected shape gives its edges too,
// since the region's border may run along them; edges that turn out to separate nothing are merged
// away in region_scans.
void scan_edges(void* region, std::vector<double>& xs, std::vector<double>& ys, int depth) {
    Area a = read_area(region);
    if (a.infinite) {
        xs.insert(xs.end(), {-kInfiniteReach, kInfiniteReach});
        ys.insert(ys.end(), {-kInfiniteReach, kInfiniteReach});
    }
    for (const Op& o : a.ops) {
        if (o.kind == kRect) {
            xs.insert(xs.end(), {double(o.x), double(o.x) + o.w});
            ys.insert(ys.end(), {double(o.y), double(o.y) + o.h});
        } else if (o.kind == kPoly) {
            Box b = fill_bounds(poly_outline(region, o.index));
            if (b.empty) continue;
            add_span(xs, b.x, b.x + b.w);
            add_span(ys, b.y, b.y + b.h);
        } else if (void* sub = depth < kDeepest ? sub_region(region, o.index) : nullptr) {
            scan_edges(sub, xs, ys, depth + 1);
            free_handle(sub);
        }
    }
}
void sorted_unique(std::vector<double>& v) {
    // Removed first because NaN has no place in an order and would break the sort.
    v.erase(std::remove_if(v.begin(), v.end(), [](double e) { return !std::isfinite(e); }), v.end());
    // Clamped before the duplicates go, so that edges beyond the reach fall together into one.
    for (double& e : v) e = std::clamp(e, -kInfiniteReach, kInfiniteReach);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

// Cuts the plane into cells at the gathered edges and asks contains() once for the middle of each.
// For rectangles that one answer holds for the whole cell, as no edge crosses it; for polygons it
// is an approximation to the spacing of the edges. The cost is a full replay for each cell, so it
// grows with the product of the two edge counts.
std::vector<Box> drawing::region_scans(void* region) {
    std::vector<double> xs, ys;
    scan_edges(region, xs, ys, 0);
    sorted_unique(xs), sorted_unique(ys);
    std::vector<Box> out;
    size_t band_start = 0;  // the rectangles of the band above, which a band of the same runs extends
    std::vector<std::pair<double, double>> above;
    for (size_t r = 0; r + 1 < ys.size(); ++r) {
        const double top = ys[r], bottom = ys[r + 1], cy = (top + bottom) / 2;
        std::vector<std::pair<double, double>> runs;
        for (size_t c = 0; c + 1 < xs.size(); ++c) {
            if (!contains(region, (xs[c] + xs[c + 1]) / 2, cy)) continue;
            // Neighbouring cells share the very same edge value, so exact comparison of the
            // doubles works. Rectangles from 0 to 10 and from 10 to 20 come out as one run from 0
            // to 20.
            if (!runs.empty() && runs.back().second == xs[c])
                runs.back().second = xs[c + 1];
            else
                runs.push_back({xs[c], xs[c + 1]});
        }
        // A band is folded into the one above only when its runs are identical and it starts where
        // that band ends. Two equal squares stacked on each other thus give one tall box.
        if (!runs.empty() && runs == above && out.size() > band_start && out.back().y + out.back().h == top) {
            // Stretches each box of the band above down to this one's bottom. band_start and
            // `above` stay as they are, so a third matching band can extend the same boxes.
            for (size_t k = band_start; k < out.size(); ++k) out[k].h = bottom - out[k].y;
            continue;
        }
        band_start = out.size();
        for (const auto& [left, right] : runs) out.push_back(box_of(left, top, right - left, bottom - top));
        // Done for a band with no runs too, which leaves `above` empty and so keeps boxes from
        // being stretched across the gap.
        above = std::move(runs);
    }
    return out;
}
