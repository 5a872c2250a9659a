// Value semantics of the stand-in's rectangles (integer and float): they intersect, unite, inflate,
// contain, offset and round, derive their edges, location and size, and show their values
// ("{X=1,Y=2,Width=3,Height=4}").
#include <standin/generated.h>
#include <behaviour/root.h>
#include "common/geometry_values.h"

using namespace standin;
using namespace standin::geometry;

// ==== Rectangle =======================================================================================
// An empty intersection is the empty rectangle. Right and bottom are exclusive edges (x + width,
// y + height); setting an edge moves that edge and keeps the opposite one.

void* behaviour::Rectangle__ctor(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    // The last two values are width and height, not edges; FromLeftTopRightBottom is the form that
    // takes edges. Nothing here rejects a negative width or height.
    return new_rect({p0, p1, p2, p3});
}
void* behaviour::Rectangle__Inflate(const VariantArg* p0, int32_t p1, int32_t p2) {
    // The amounts are widened so that they have the 64-bit type of the rectangle's values and the
    // arithmetic runs in that width. This static form leaves its argument alone and returns a new
    // rectangle, while the member form below writes the result back.
    return new_rect(inflated(read_rect(handle_of(p0)), int64_t{p1}, int64_t{p2}));
}
void behaviour::Rectangle__Inflate(void* self, int32_t p1, int32_t p2) {
    write_rect(self, inflated(read_rect(self), int64_t{p1}, int64_t{p2}));
}
uint8_t behaviour::Rectangle__Contains(void* self, int32_t p1, int32_t p2) {
    return contains_point(read_rect(self), int64_t{p1}, int64_t{p2});
}
uint8_t behaviour::Rectangle__Contains__Point(void* self, const VariantArg* p1) {
    Pair p = read_point(handle_of(p1));
    return contains_point(read_rect(self), p.a, p.b);
}
uint8_t behaviour::Rectangle__Contains__Rectangle(void* self, const VariantArg* p1) {
    // The order of the arguments decides the question: self is the outer rectangle and p1 the one
    // looked for inside it.
    return contains_rect(read_rect(self), read_rect(handle_of(p1)));
}
void behaviour::Rectangle__Offset(void* self, int32_t p1, int32_t p2) {
    Rect r = read_rect(self);
    // Moves the position only; width and height go back as they were read. Right and bottom follow
    // by themselves, since they are computed from the position.
    r.x += p1, r.y += p2;
    write_rect(self, r);
}
// The four values are converted one by one, so the new right edge need not be the old one rounded
// up. With x = 0.5 and width = 0.5 the edge lies at 1, but the result has x = 1 and width = 1 and
// so ends at 2.
void* behaviour::Rectangle__Ceiling(const VariantArg* p0) {
    RectF r = read_rect_f(handle_of(p0));
    return new_rect({ceil_of(r.x), ceil_of(r.y), ceil_of(r.w), ceil_of(r.h)});
}
void* behaviour::Rectangle__Truncate(const VariantArg* p0) {
    RectF r = read_rect_f(handle_of(p0));
    // Position and size lose their fractions separately: x = 0.9 with width = 1.9 ends at 2.8, but
    // becomes x = 0 and width = 1, which ends at 1.
    return new_rect({trunc_of(r.x), trunc_of(r.y), trunc_of(r.w), trunc_of(r.h)});
}
void* behaviour::Rectangle__Round(const VariantArg* p0) {
    RectF r = read_rect_f(handle_of(p0));
    return new_rect({round_of(r.x), round_of(r.y), round_of(r.w), round_of(r.h)});
}
void* behaviour::Rectangle__FromLeftTopRightBottom(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    // Turns edges into a size: 1, 2, 4, 6 gives {1,2,3,4}. The subtraction runs in 64 bits because
    // the distance between two 32-bit edges may not fit in 32: from -2147483648 to 2147483647 it
    // is 4294967295.
    return new_rect({p0, p1, int64_t{p2} - p0, int64_t{p3} - p1});
}
int32_t behaviour::Rectangle__get_Left(void* self) { return static_cast<int32_t>(read_rect(self).x); }
int32_t behaviour::Rectangle__get_Top(void* self) { return static_cast<int32_t>(read_rect(self).y); }
int32_t behaviour::Rectangle__get_Right(void* self) {
    Rect r = read_rect(self);
    // The sum is formed in 64 bits and narrowed at the end, so adding the two parts does not
    // overflow on the way. A right edge beyond the 32-bit range loses its upper bits in the cast.
    return static_cast<int32_t>(r.x + r.w);
}
int32_t behaviour::Rectangle__get_Bottom(void* self) {
    Rect r = read_rect(self);
    return static_cast<int32_t>(r.y + r.h);
}
void behaviour::Rectangle__set_Left(void* self, int32_t p1) {
    Rect r = read_rect(self);
    // The new width is the old right edge minus the new left one. For {1,2,3,4} the right edge is
    // 4, so setting left to 2 gives width 2 and keeps the edge at 4. A left edge past the right
    // one, such as 10, gives a negative width of -6.
    write_rect(self, {p1, r.y, r.x + r.w - p1, r.h});
}
void behaviour::Rectangle__set_Top(void* self, int32_t p1) {
    Rect r = read_rect(self);
    // The same for the vertical edges: {1,2,3,4} has its bottom at 6, so setting top to 5 gives
    // height 1.
    write_rect(self, {r.x, p1, r.w, r.y + r.h - p1});
}
void behaviour::Rectangle__set_Right(void* self, int32_t p1) {
    Rect r = read_rect(self);
    // Here x stays and only the width follows: {1,2,3,4} with right set to 10 gets width 9. A
    // value left of x gives a negative width.
    write_rect(self, {r.x, r.y, p1 - r.x, r.h});
}
void behaviour::Rectangle__set_Bottom(void* self, int32_t p1) {
    Rect r = read_rect(self);
    write_rect(self, {r.x, r.y, r.w, p1 - r.y});
}
// Empty: all four values zero.
uint8_t behaviour::Rectangle__get_IsEmpty(void* self) {
    // The position counts too, so {5,5,0,0} is not empty although it has no area. RectangleF uses
    // a different rule, under which a rectangle like that is empty.
    Rect r = read_rect(self);
    return r.x == 0 && r.y == 0 && r.w == 0 && r.h == 0;
}

// ==== RectangleF ======================================================================================

void* behaviour::RectangleF__ctor(float p0, float p1, float p2, float p3) { return new_rect_f({p0, p1, p2, p3}); }
// No widening is needed here, unlike in the integer form, because the amounts already have the
// element type of the rectangle.
void* behaviour::RectangleF__Inflate(const VariantArg* p0, float p1, float p2) {
    return new_rect_f(inflated(read_rect_f(handle_of(p0)), p1, p2));
}
void behaviour::RectangleF__Inflate(void* self, float p1, float p2) {
    write_rect_f(self, inflated(read_rect_f(self), p1, p2));
}
uint8_t behaviour::RectangleF__Contains(void* self, float p1, float p2) {
    return contains_point(read_rect_f(self), p1, p2);
}
// The argument type is part of the name because the rectangle overload takes the same C++
// parameters.
uint8_t behaviour::RectangleF__Contains__PointF(void* self, const VariantArg* p1) {
    PairF p = read_point_f(handle_of(p1));
    return contains_point(read_rect_f(self), p.a, p.b);
}
uint8_t behaviour::RectangleF__Contains__RectangleF(void* self, const VariantArg* p1) {
    return contains_rect(read_rect_f(self), read_rect_f(handle_of(p1)));
}
void behaviour::RectangleF__Offset(void* self, float p1, float p2) {
    RectF r = read_rect_f(self);
    r.x += p1, r.y += p2;
    write_rect_f(self, r);
}
void* behaviour::RectangleF__FromLeftTopRightBottom(float p0, float p1, float p2, float p3) {
    // Width and height are float differences and may be rounded, so with edges of very different
    // size x + width need not give back exactly the right edge that was passed in.
    return new_rect_f({p0, p1, p2 - p0, p3 - p1});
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
    // The right edge is computed first and the new left one taken from it, both in float, so the
    // edge is kept only as closely as float allows.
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
    // Written as "not greater than zero" so that a NaN width or height counts as empty; a test for
    // "at most zero" would be false for NaN. The position plays no part: {5,5,0,3} is empty.
    return !(r.w > 0.0f) || !(r.h > 0.0f);
}

// ==== both (the family Rectangles) ===================================================================
// The members whose rule is one for both element types, written once over the element type of the
// runtime type they are called for.

namespace {

// The integer side of the shared members. IntRects and FloatRects must offer the same names with
// matching meanings, because the members below are compiled once for each and call through k
// without knowing which one they have.
struct IntRects {
    using R = Rect;
    static R read(void* h) { return read_rect(h); }
    static void write(void* h, const R& r) { write_rect(h, r); }
    static void* make(const R& r) { return new_rect(r); }
    static Pair point(void* h) { return read_point(h); }
    static Pair size(void* h) { return read_size(h); }
    static void* make_point(Pair p) { return new_point(p); }
    static void* make_size(Pair s) { return new_size(s); }
};
// The float side, with the names of IntRects. Points and sizes share one pair type here as well,
// which the shared members rely on.
struct FloatRects {
    using R = RectF;
    static R read(void* h) { return read_rect_f(h); }
    static void write(void* h, const R& r) { write_rect_f(h, r); }
    static void* make(const R& r) { return new_rect_f(r); }
    static PairF point(void* h) { return read_point_f(h); }
    static PairF size(void* h) { return read_size_f(h); }
    static void* make_point(PairF p) { return new_point_f(p); }
    static void* make_size(PairF s) { return new_size_f(s); }
};
// f(IntRects{}) for a Rectangle, f(FloatRects{}) for a RectangleF.
template <class F>
auto by_element(const char* runtime, F f) {
    return by_element_type<IntRects, FloatRects>(runtime, runtime_name::RectangleF, f);
}

}  // namespace

void* behaviour::Rectangles__shape_ctor(const char* runtime) {
    return by_element(runtime, [](auto k) { return k.make({}); });
}
// The first argument is the location and the second the size. One auto declares both, which
// compiles because a point and a size of one element type are read as the same pair type.
void* behaviour::Rectangles__shape_ctor(const char* runtime, const VariantArg* p0, const VariantArg* p1) {
    return by_element(runtime, [&](auto k) {
        auto l = k.point(handle_of(p0)), s = k.size(handle_of(p1));
        return k.make({l.a, l.b, s.a, s.b});
    });
}
// Changes the rectangle in place by the width and height of p1. Both come from the reader for the
// same element type, so they need no conversion.
void behaviour::Rectangles__shape_Inflate(const char* runtime, void* self, const VariantArg* p1) {
    by_element(runtime, [&](auto k) {
        auto s = k.size(handle_of(p1));
        k.write(self, inflated(k.read(self), s.a, s.b));
    });
}
// Two forms share one rule: this one leaves both arguments alone and returns a new rectangle, and
// the next one replaces the contents of self. Rectangles that do not meet are not an error, but
// give the empty rectangle.
void* behaviour::Rectangles__shape_Intersect(const char* runtime, const VariantArg* p0, const VariantArg* p1) {
    return by_element(runtime, [&](auto k) {
        return k.make(intersection(k.read(handle_of(p0)), k.read(handle_of(p1))));
    });
}
void behaviour::Rectangles__shape_Intersect(const char* runtime, void* self, const VariantArg* p1) {
    by_element(runtime, [&](auto k) { k.write(self, intersection(k.read(self), k.read(handle_of(p1)))); });
}
void behaviour::Rectangles__shape_Offset(const char* runtime, void* self, const VariantArg* p1) {
    by_element(runtime, [&](auto k) {
        // Both reads come before the write, and the sums are made in the element type of k. Only
        // the position changes.
        auto r = k.read(self);
        auto d = k.point(handle_of(p1));
        r.x += d.a, r.y += d.b;
        k.write(self, r);
    });
}
// The rectangle type has to be named for spanned, since it cannot be deduced from two pairs. It is
// taken from k, so that two integer points give a Rectangle and two float points a RectangleF.
void* behaviour::Rectangles__shape_FromPoints(const char* runtime, const VariantArg* p0, const VariantArg* p1) {
    return by_element(runtime, [&](auto k) {
        using R = typename decltype(k)::R;
        return k.make(spanned<R>(k.point(handle_of(p0)), k.point(handle_of(p1))));
    });
}
void* behaviour::Rectangles__shape_Union(const char* runtime, const VariantArg* p0, const VariantArg* p1) {
    return by_element(runtime, [&](auto k) {
        return k.make(union_of(k.read(handle_of(p0)), k.read(handle_of(p1))));
    });
}
void behaviour::Rectangles__shape_Normalize(const char* runtime, void* self) {
    by_element(runtime, [&](auto k) { k.write(self, normalized(k.read(self))); });
}
uint8_t behaviour::Rectangles__shape_IntersectsWith(const char* runtime, void* self, const VariantArg* p1) {
    // The result type is written out because both element types must yield the uint8_t that the
    // member returns.
    return by_element(runtime, [&](auto k) -> uint8_t { return intersects(k.read(self), k.read(handle_of(p1))); });
}
// The point is a new object, so changing it does not move the rectangle; that takes a call to
// set_Location.
void* behaviour::Rectangles__shape_get_Location(const char* runtime, void* self) {
    return by_element(runtime, [&](auto k) {
        auto r = k.read(self);
        return k.make_point({r.x, r.y});
    });
}
void behaviour::Rectangles__shape_set_Location(const char* runtime, void* self, const VariantArg* p1) {
    by_element(runtime, [&](auto k) {
        // The whole rectangle is read, two values are replaced and all four are written back,
        // which is how the size survives a change of location.
        auto r = k.read(self);
        auto p = k.point(handle_of(p1));
        r.x = p.a, r.y = p.b;
        k.write(self, r);
    });
}
void* behaviour::Rectangles__shape_get_Size(const char* runtime, void* self) {
    return by_element(runtime, [&](auto k) {
        auto r = k.read(self);
        return k.make_size({r.w, r.h});
    });
}
void behaviour::Rectangles__shape_set_Size(const char* runtime, void* self, const VariantArg* p1) {
    by_element(runtime, [&](auto k) {
        auto r = k.read(self);
        auto s = k.size(handle_of(p1));
        // The location stays, so a new size moves the right and bottom edges.
        r.w = s.a, r.h = s.b;
        k.write(self, r);
    });
}
// Every call makes a new rectangle with zero values, the same result as the constructor without
// arguments. A caller may change it without affecting later callers.
void* behaviour::Rectangles__shape_getsa_Empty(const char* runtime) {
    return by_element(runtime, [](auto k) { return k.make({}); });
}

namespace {

// All separators are bare commas, in the integer and in the float form, unlike the size texts,
// which put a space after the comma.
std::u16string rect_text(void* h) {
    return text("{X=" + int_text(h, "X") + ",Y=" + int_text(h, "Y") + ",Width=" + int_text(h, "Width") +
                ",Height=" + int_text(h, "Height") + "}");
}
std::u16string rect_f_text(void* h) {
    return text("{X=" + float_prop(h, "X") + ",Y=" + float_prop(h, "Y") + ",Width=" + float_prop(h, "Width") +
                ",Height=" + float_prop(h, "Height") + "}");
}

// Runs while the program or library is loaded and registers both texts. The flag itself carries no
// information.
const bool kTextsRegistered = [] {
    gen::register_formatter(runtime_name::Rectangle, rect_text);
    gen::register_formatter(runtime_name::RectangleF, rect_f_text);
    return true;
}();

}  // namespace
