// Value semantics of the stand-in's rectangles (integer and float): they intersect, unite, inflate,
// contain, offset and round, derive their edges, location and size, and show their values
// ("{X=1,Y=2,Width=3,Height=4}").
#include <standin/generated.h>
#include <behaviour/root.h>
#include "geometry_values.h"

using namespace standin;
using namespace standin::geometry;

// ==== Rectangle =======================================================================================
// An empty intersection is the empty rectangle. Right and bottom are exclusive edges (x + width,
// y + height); setting an edge moves that edge and keeps the opposite one.

void* behaviour::Rectangle__ctor(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    return new_rect({p0, p1, p2, p3});
}
void* behaviour::Rectangle__ctor(const VariantArg* p0, const VariantArg* p1) {
    Pair l = read_point(handle_of(p0)), s = read_size(handle_of(p1));
    return new_rect({l.a, l.b, s.a, s.b});
}
void* behaviour::Rectangle__ctor() { return new_rect({}); }
void* behaviour::Rectangle__Inflate(const VariantArg* p0, int32_t p1, int32_t p2) {
    return new_rect(inflated(read_rect(handle_of(p0)), int64_t{p1}, int64_t{p2}));
}
void behaviour::Rectangle__Inflate(void* self, int32_t p1, int32_t p2) {
    write_rect(self, inflated(read_rect(self), int64_t{p1}, int64_t{p2}));
}
void behaviour::Rectangle__Inflate(void* self, const VariantArg* p1) {
    Pair s = read_size(handle_of(p1));
    write_rect(self, inflated(read_rect(self), s.a, s.b));
}
void* behaviour::Rectangle__Intersect(const VariantArg* p0, const VariantArg* p1) {
    return new_rect(intersection(read_rect(handle_of(p0)), read_rect(handle_of(p1))));
}
void behaviour::Rectangle__Intersect(void* self, const VariantArg* p1) {
    write_rect(self, intersection(read_rect(self), read_rect(handle_of(p1))));
}
uint8_t behaviour::Rectangle__Contains(void* self, int32_t p1, int32_t p2) {
    return contains_point(read_rect(self), int64_t{p1}, int64_t{p2});
}
uint8_t behaviour::Rectangle__Contains__Point(void* self, const VariantArg* p1) {
    Pair p = read_point(handle_of(p1));
    return contains_point(read_rect(self), p.a, p.b);
}
uint8_t behaviour::Rectangle__Contains__Rectangle(void* self, const VariantArg* p1) {
    return contains_rect(read_rect(self), read_rect(handle_of(p1)));
}
void behaviour::Rectangle__Offset(void* self, const VariantArg* p1) {
    Rect r = read_rect(self);
    Pair d = read_point(handle_of(p1));
    r.x += d.a, r.y += d.b;
    write_rect(self, r);
}
void behaviour::Rectangle__Offset(void* self, int32_t p1, int32_t p2) {
    Rect r = read_rect(self);
    r.x += p1, r.y += p2;
    write_rect(self, r);
}
void* behaviour::Rectangle__FromPoints(const VariantArg* p0, const VariantArg* p1) {
    return new_rect(spanned<Rect>(read_point(handle_of(p0)), read_point(handle_of(p1))));
}
void* behaviour::Rectangle__Ceiling(const VariantArg* p0) {
    RectF r = read_rect_f(handle_of(p0));
    return new_rect({ceil_of(r.x), ceil_of(r.y), ceil_of(r.w), ceil_of(r.h)});
}
void* behaviour::Rectangle__Truncate(const VariantArg* p0) {
    RectF r = read_rect_f(handle_of(p0));
    return new_rect({trunc_of(r.x), trunc_of(r.y), trunc_of(r.w), trunc_of(r.h)});
}
void* behaviour::Rectangle__Round(const VariantArg* p0) {
    RectF r = read_rect_f(handle_of(p0));
    return new_rect({round_of(r.x), round_of(r.y), round_of(r.w), round_of(r.h)});
}
void* behaviour::Rectangle__Union(const VariantArg* p0, const VariantArg* p1) {
    return new_rect(union_of(read_rect(handle_of(p0)), read_rect(handle_of(p1))));
}
void* behaviour::Rectangle__FromLeftTopRightBottom(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    return new_rect({p0, p1, int64_t{p2} - p0, int64_t{p3} - p1});
}
uint8_t behaviour::Rectangle__IntersectsWith(void* self, const VariantArg* p1) {
    return intersects(read_rect(self), read_rect(handle_of(p1)));
}
void behaviour::Rectangle__Normalize(void* self) { write_rect(self, normalized(read_rect(self))); }
void* behaviour::Rectangle__get_Location(void* self) {
    Rect r = read_rect(self);
    return new_point({r.x, r.y});
}
void behaviour::Rectangle__set_Location(void* self, const VariantArg* p1) {
    Pair p = read_point(handle_of(p1));
    put_int(self, "X", p.a), put_int(self, "Y", p.b);
}
void* behaviour::Rectangle__get_Size(void* self) {
    Rect r = read_rect(self);
    return new_size({r.w, r.h});
}
void behaviour::Rectangle__set_Size(void* self, const VariantArg* p1) {
    Pair s = read_size(handle_of(p1));
    put_int(self, "Width", s.a), put_int(self, "Height", s.b);
}
int32_t behaviour::Rectangle__get_Left(void* self) { return static_cast<int32_t>(read_rect(self).x); }
int32_t behaviour::Rectangle__get_Top(void* self) { return static_cast<int32_t>(read_rect(self).y); }
int32_t behaviour::Rectangle__get_Right(void* self) {
    Rect r = read_rect(self);
    return static_cast<int32_t>(r.x + r.w);
}
int32_t behaviour::Rectangle__get_Bottom(void* self) {
    Rect r = read_rect(self);
    return static_cast<int32_t>(r.y + r.h);
}
void behaviour::Rectangle__set_Left(void* self, int32_t p1) {
    Rect r = read_rect(self);
    write_rect(self, {p1, r.y, r.x + r.w - p1, r.h});
}
void behaviour::Rectangle__set_Top(void* self, int32_t p1) {
    Rect r = read_rect(self);
    write_rect(self, {r.x, p1, r.w, r.y + r.h - p1});
}
void behaviour::Rectangle__set_Right(void* self, int32_t p1) {
    Rect r = read_rect(self);
    write_rect(self, {r.x, r.y, p1 - r.x, r.h});
}
void behaviour::Rectangle__set_Bottom(void* self, int32_t p1) {
    Rect r = read_rect(self);
    write_rect(self, {r.x, r.y, r.w, p1 - r.y});
}
// Empty: all four values zero.
uint8_t behaviour::Rectangle__get_IsEmpty(void* self) {
    Rect r = read_rect(self);
    return r.x == 0 && r.y == 0 && r.w == 0 && r.h == 0;
}
void* behaviour::Rectangle__getsa_Empty() { return new_rect({}); }

// ==== RectangleF ======================================================================================

void* behaviour::RectangleF__ctor(float p0, float p1, float p2, float p3) { return new_rect_f({p0, p1, p2, p3}); }
void* behaviour::RectangleF__ctor(const VariantArg* p0, const VariantArg* p1) {
    PairF l = read_point_f(handle_of(p0)), s = read_size_f(handle_of(p1));
    return new_rect_f({l.a, l.b, s.a, s.b});
}
void* behaviour::RectangleF__ctor() { return new_rect_f({}); }
void* behaviour::RectangleF__Inflate(const VariantArg* p0, float p1, float p2) {
    return new_rect_f(inflated(read_rect_f(handle_of(p0)), p1, p2));
}
void behaviour::RectangleF__Inflate(void* self, float p1, float p2) {
    write_rect_f(self, inflated(read_rect_f(self), p1, p2));
}
void behaviour::RectangleF__Inflate(void* self, const VariantArg* p1) {
    PairF s = read_size_f(handle_of(p1));
    write_rect_f(self, inflated(read_rect_f(self), s.a, s.b));
}
void* behaviour::RectangleF__Intersect(const VariantArg* p0, const VariantArg* p1) {
    return new_rect_f(intersection(read_rect_f(handle_of(p0)), read_rect_f(handle_of(p1))));
}
void behaviour::RectangleF__Intersect(void* self, const VariantArg* p1) {
    write_rect_f(self, intersection(read_rect_f(self), read_rect_f(handle_of(p1))));
}
uint8_t behaviour::RectangleF__Contains(void* self, float p1, float p2) {
    return contains_point(read_rect_f(self), p1, p2);
}
uint8_t behaviour::RectangleF__Contains__PointF(void* self, const VariantArg* p1) {
    PairF p = read_point_f(handle_of(p1));
    return contains_point(read_rect_f(self), p.a, p.b);
}
uint8_t behaviour::RectangleF__Contains__RectangleF(void* self, const VariantArg* p1) {
    return contains_rect(read_rect_f(self), read_rect_f(handle_of(p1)));
}
void behaviour::RectangleF__Offset(void* self, const VariantArg* p1) {
    RectF r = read_rect_f(self);
    PairF d = read_point_f(handle_of(p1));
    r.x += d.a, r.y += d.b;
    write_rect_f(self, r);
}
void behaviour::RectangleF__Offset(void* self, float p1, float p2) {
    RectF r = read_rect_f(self);
    r.x += p1, r.y += p2;
    write_rect_f(self, r);
}
void* behaviour::RectangleF__FromPoints(const VariantArg* p0, const VariantArg* p1) {
    return new_rect_f(spanned<RectF>(read_point_f(handle_of(p0)), read_point_f(handle_of(p1))));
}
void* behaviour::RectangleF__Union(const VariantArg* p0, const VariantArg* p1) {
    return new_rect_f(union_of(read_rect_f(handle_of(p0)), read_rect_f(handle_of(p1))));
}
void* behaviour::RectangleF__FromLeftTopRightBottom(float p0, float p1, float p2, float p3) {
    return new_rect_f({p0, p1, p2 - p0, p3 - p1});
}
void behaviour::RectangleF__Normalize(void* self) { write_rect_f(self, normalized(read_rect_f(self))); }
uint8_t behaviour::RectangleF__IntersectsWith(void* self, const VariantArg* p1) {
    return intersects(read_rect_f(self), read_rect_f(handle_of(p1)));
}
void* behaviour::RectangleF__get_Location(void* self) {
    RectF r = read_rect_f(self);
    return new_point_f({r.x, r.y});
}
void behaviour::RectangleF__set_Location(void* self, const VariantArg* p1) {
    PairF p = read_point_f(handle_of(p1));
    put_float(self, "X", p.a), put_float(self, "Y", p.b);
}
void* behaviour::RectangleF__get_Size(void* self) {
    RectF r = read_rect_f(self);
    return new_size_f({r.w, r.h});
}
void behaviour::RectangleF__set_Size(void* self, const VariantArg* p1) {
    PairF s = read_size_f(handle_of(p1));
    put_float(self, "Width", s.a), put_float(self, "Height", s.b);
}
float behaviour::RectangleF__get_Left(void* self) { return read_rect_f(self).x; }
float behaviour::RectangleF__get_Top(void* self) { return read_rect_f(self).y; }
float behaviour::RectangleF__get_Right(void* self) {
    RectF r = read_rect_f(self);
    return r.x + r.w;
}
float behaviour::RectangleF__get_Bottom(void* self) {
    RectF r = read_rect_f(self);
    return r.y + r.h;
}
void behaviour::RectangleF__set_Left(void* self, float p1) {
    RectF r = read_rect_f(self);
    write_rect_f(self, {p1, r.y, r.x + r.w - p1, r.h});
}
void behaviour::RectangleF__set_Top(void* self, float p1) {
    RectF r = read_rect_f(self);
    write_rect_f(self, {r.x, p1, r.w, r.y + r.h - p1});
}
void behaviour::RectangleF__set_Right(void* self, float p1) {
    RectF r = read_rect_f(self);
    write_rect_f(self, {r.x, r.y, p1 - r.x, r.h});
}
void behaviour::RectangleF__set_Bottom(void* self, float p1) {
    RectF r = read_rect_f(self);
    write_rect_f(self, {r.x, r.y, r.w, p1 - r.y});
}
// Empty: no area (width or height not positive).
uint8_t behaviour::RectangleF__get_IsEmpty(void* self) {
    RectF r = read_rect_f(self);
    return !(r.w > 0.0f) || !(r.h > 0.0f);
}
void* behaviour::RectangleF__getsa_Empty() { return new_rect_f({}); }

namespace {

std::u16string rect_text(void* h) {
    return text("{X=" + int_text(h, "X") + ",Y=" + int_text(h, "Y") + ",Width=" + int_text(h, "Width") +
                ",Height=" + int_text(h, "Height") + "}");
}
std::u16string rect_f_text(void* h) {
    return text("{X=" + float_prop(h, "X") + ",Y=" + float_prop(h, "Y") + ",Width=" + float_prop(h, "Width") +
                ",Height=" + float_prop(h, "Height") + "}");
}

const bool kTextsRegistered = [] {
    gen::register_formatter(runtime_name::Rectangle, rect_text);
    gen::register_formatter(runtime_name::RectangleF, rect_f_text);
    return true;
}();

}  // namespace
