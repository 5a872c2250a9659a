// Value semantics of the stand-in's geometry and colour types: points, sizes and rectangles that
// compute, ARGB colours with their named table, CMYK conversions of single values and of managed
// arrays, the colour translator's notations and the integer range's items.
//
// Every value keeps a fixed set of property slots (the canonical state), always all of them, so that
// the value comparison and hash of the struct objects see equal values as equal:
//   Point, PointF: X, Y            Size, SizeF: Width, Height
//   Rectangle, RectangleF: X, Y, Width, Height (Left, Top, Right, Bottom, Location, Size derive from them)
//   Color: Argb, State (0 empty, 1 from components, 2 known colour, 3 named but unknown), Known, Name
//   CmykColor: C, M, Y, K
// Integer results wrap to 32 bits; float results are computed in float32.
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>

#include "colour_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

using namespace standin;

namespace {

// An argument that is missing altogether is treated like one that carries a null pointer, so the
// readers below need a single path for both.
void* handle_of(const VariantArg* v) { return v != nullptr ? v->ptr : nullptr; }

// Integers are handed out as int64 so that the sums and differences made from two of them cannot
// overflow. A slot that is not there reads as 0.
int64_t get_int(void* h, const char* name) {
    py::Value* slot = gen::property(h, name);
    return slot != nullptr ? gen::int_of(*slot) : 0;
}
// Narrowed to float on reading, so that the arithmetic that follows is done in single precision.
float get_float(void* h, const char* name) {
    py::Value* slot = gen::property(h, name);
    return slot != nullptr ? static_cast<float>(gen::double_of(*slot)) : 0.0f;
}
// This is where integer results wrap: the value is cut to its low 32 bits on storing. 2147483647 +
// 1 is 2147483648 in the int64 arithmetic and is stored as -2147483648. New code should compute in
// int64 and leave the wrapping to this function.
void put_int(void* h, const char* name, int64_t v) {
    if (py::Value* slot = gen::property(h, name)) *slot = gen::of_int(static_cast<int32_t>(v));
}
// The slot holds a double, which represents every float exactly, so a value written here comes
// back from get_float unchanged.
void put_float(void* h, const char* name, float v) {
    if (py::Value* slot = gen::property(h, name)) *slot = gen::of_double(v);
}
py::Value text_value(const std::u16string& text) {
    py::Value v;
    v.tag = py::Value::Tag::String;
    v.text = text;
    return v;
}

// ---- the value shapes -------------------------------------------------------------------------------

struct Pair {  // integer pairs (points, sizes); int64 so that sums and differences wrap on store only
    // The meaning of a and b comes from the reader or writer used: X and Y for points, Width and
    // Height for sizes. This is what lets a point be built from a size and the reverse without a
    // conversion step.
    int64_t a = 0, b = 0;
};
// The single-precision counterpart, kept apart from Pair so that mixed operations have to convert
// visibly.
struct PairF {
    float a = 0, b = 0;
};
// Position and size, not two corners. Width and height may be negative; nothing normalizes them
// unless normalized is called.
struct Rect {
    int64_t x = 0, y = 0, w = 0, h = 0;
};
// Has the same member names as Rect, which is what allows the rectangle templates below to serve
// both.
struct RectF {
    float x = 0, y = 0, w = 0, h = 0;
};

Pair read_point(void* h) { return {get_int(h, "X"), get_int(h, "Y")}; }
Pair read_size(void* h) { return {get_int(h, "Width"), get_int(h, "Height")}; }
PairF read_point_f(void* h) { return {get_float(h, "X"), get_float(h, "Y")}; }
PairF read_size_f(void* h) { return {get_float(h, "Width"), get_float(h, "Height")}; }
Rect read_rect(void* h) { return {get_int(h, "X"), get_int(h, "Y"), get_int(h, "Width"), get_int(h, "Height")}; }
RectF read_rect_f(void* h) {
    return {get_float(h, "X"), get_float(h, "Y"), get_float(h, "Width"), get_float(h, "Height")};
}

// The comma makes both stores one statement; both slots are written, including zeros, because
// comparison and hashing look at the slots.
void write_point(void* h, Pair p) { put_int(h, "X", p.a), put_int(h, "Y", p.b); }
void write_size(void* h, Pair s) { put_int(h, "Width", s.a), put_int(h, "Height", s.b); }
void write_point_f(void* h, PairF p) { put_float(h, "X", p.a), put_float(h, "Y", p.b); }
void write_size_f(void* h, PairF s) { put_float(h, "Width", s.a), put_float(h, "Height", s.b); }
void write_rect(void* h, Rect r) {
    put_int(h, "X", r.x), put_int(h, "Y", r.y), put_int(h, "Width", r.w), put_int(h, "Height", r.h);
}
void write_rect_f(void* h, RectF r) {
    put_float(h, "X", r.x), put_float(h, "Y", r.y), put_float(h, "Width", r.w), put_float(h, "Height", r.h);
}

// Creates the object and fills its slots in one step. The write function is a template argument,
// so a wrong pairing of value shape and writer does not compile, though the type name is still the
// caller's to match. When the object cannot be made, null is passed on and nothing is written.
template <class T, void (*Write)(void*, T)>
void* make(const char* type, T value) {
    void* made = gen::new_instance(type);
    if (made != nullptr) Write(made, value);
    return made;
}
// The new_ functions below are the way results leave this code: each call makes a fresh object, so
// a result never shares state with the arguments it was computed from.
void* new_point(Pair p) { return make<Pair, write_point>(runtime_name::Point, p); }
void* new_size(Pair s) { return make<Pair, write_size>(runtime_name::Size, s); }
void* new_point_f(PairF p) { return make<PairF, write_point_f>(runtime_name::PointF, p); }
void* new_size_f(PairF s) { return make<PairF, write_size_f>(runtime_name::SizeF, s); }
void* new_rect(Rect r) { return make<Rect, write_rect>(runtime_name::Rectangle, r); }
void* new_rect_f(RectF r) { return make<RectF, write_rect_f>(runtime_name::RectangleF, r); }

// Rounding of float coordinates to integers: up, toward zero, and to nearest with halves to even. A
// value beyond the int32 range gives the nearest int32, NaN gives 0.
int64_t to_int32(double v) {
    // NaN has to go first: comparisons with NaN are false, so clamp would hand it through, and
    // converting NaN to an integer is undefined in C++.
    if (std::isnan(v)) return 0;
    // Clamping happens before the cast because converting an out-of-range double is undefined.
    // Both int32 limits are exact in a double, so 3e9 gives 2147483647 rather than something near
    // it.
    return static_cast<int64_t>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}
// Upward means toward positive infinity, so 1.2 gives 2 and -1.2 gives -1.
int64_t ceil_of(float v) { return to_int32(std::ceil(static_cast<double>(v))); }
int64_t trunc_of(float v) { return to_int32(std::trunc(static_cast<double>(v))); }
// nearbyint follows the floating-point rounding mode, whose default is to nearest with ties to
// even: 2.5 gives 2 and 3.5 gives 4. Code that changes the mode would change these results.
int64_t round_of(float v) { return to_int32(std::nearbyint(static_cast<double>(v))); }

// ---- rectangle geometry (shared by both element types) ------------------------------------------------

template <class R>
R intersection(const R& a, const R& b) {
    // The overlap runs from the larger of the two starts to the smaller of the two ends, on each
    // axis by itself.
    auto x1 = std::max(a.x, b.x), x2 = std::min(a.x + a.w, b.x + b.w);
    auto y1 = std::max(a.y, b.y), y2 = std::min(a.y + a.h, b.y + b.h);
    // Only a gap gives the all-zero rectangle. Rectangles that merely touch keep a result of zero
    // width or height: {0,0,10,10} and {10,0,5,5} give x1 = x2 = 10 and so {10,0,0,5}, although
    // intersects says false for the same pair.
    if (x2 < x1 || y2 < y1) return R{};
    return R{x1, y1, x2 - x1, y2 - y1};
}
// The smallest rectangle that covers both. An empty rectangle is not skipped but counts with its
// position: the union of {0,0,0,0} and {5,5,2,2} is {0,0,7,7}, not {5,5,2,2}.
template <class R>
R union_of(const R& a, const R& b) {
    auto x1 = std::min(a.x, b.x), x2 = std::max(a.x + a.w, b.x + b.w);
    auto y1 = std::min(a.y, b.y), y2 = std::max(a.y + a.h, b.y + b.h);
    return R{x1, y1, x2 - x1, y2 - y1};
}
// Grows on both sides, so the size changes by twice the amount: {10,10,20,20} by 5 and 3 becomes
// {5,7,30,26}. Negative amounts shrink, and may push the size below zero: -15 on a width of 20
// gives -10. The argument is taken by value, so the caller's rectangle is untouched.
template <class R, class V>
R inflated(R r, V dx, V dy) {
    r.x -= dx, r.y -= dy, r.w += dx + dx, r.h += dy + dy;
    return r;
}
// Left and top edges belong to the rectangle, right and bottom do not. A rectangle of width 10 at
// x = 0 contains x = 0 to 9 in integers. With a zero or negative size no point satisfies both
// comparisons of that axis.
template <class R, class V>
bool contains_point(const R& r, V x, V y) {
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}
// Edges may coincide here, so a rectangle contains itself. It is not a test of corner points:
// {10,0,0,0} is contained in {0,0,10,10} because 10 <= 10 holds, while contains_point refuses
// (10,0).
template <class R>
bool contains_rect(const R& r, const R& o) {
    return r.x <= o.x && o.x + o.w <= r.x + r.w && r.y <= o.y && o.y + o.h <= r.y + r.h;
}
// All four comparisons are strict, so sharing an edge is not enough: for {0,0,10,10} and
// {10,0,5,5} the first test is 10 < 10. A rectangle of no size strictly inside another does count,
// since its single position lies between the edges.
template <class R>
bool intersects(const R& a, const R& b) {
    return b.x < a.x + a.w && a.x < b.x + b.w && b.y < a.y + a.h && a.y < b.y + b.h;
}
// Width and height made non-negative, keeping the covered area.
template <class R>
R normalized(R r) {
    // The position must move before the sign is flipped, as the move uses the negative width.
    // {10,0,-4,5} becomes x = 10 - 4 = 6 and width 4, which covers the same span. The comma keeps
    // both steps under the condition.
    if (r.w < 0) r.x += r.w, r.w = -r.w;
    if (r.h < 0) r.y += r.h, r.h = -r.h;
    return r;
}
// The rectangle spanned by two corner points, whatever their order.
template <class R, class P>
R spanned(const P& p, const P& q) {
    // The size is the second point minus the first and may be negative, which normalized puts
    // right: (5,1) and (2,8) give {5,1,-3,7}, then {2,1,3,7}.
    return normalized(R{p.a, p.b, q.a - p.a, q.b - p.b});
}

}  // namespace

// ==== Point ===========================================================================================

void* behaviour::Point__ctor(int32_t p0, int32_t p1) { return new_point({p0, p1}); }
// Width becomes X and height becomes Y.
void* behaviour::Point__ctor(const VariantArg* p0) { return new_point(read_size(handle_of(p0))); }
// A packed double word: x in the low 16 bits, y in the high 16 bits, each signed.
void* behaviour::Point__ctor(int32_t p0) {
    // Each half goes through int16_t to recover its sign before being widened. 0xFFFF0005, which
    // is -65531 as an int, gives x = 5 and y = -1; without the cast y would be 65535.
    auto bits = static_cast<uint32_t>(p0);
    return new_point({static_cast<int16_t>(bits & 0xFFFFu), static_cast<int16_t>(bits >> 16)});
}
void* behaviour::Point__ctor() { return new_point({}); }
// Changes the point in place. Both operands are read before anything is written, so a point offset
// by itself comes out doubled: (3,4) becomes (6,8).
void behaviour::Point__Offset(void* self, const VariantArg* p1) {
    Pair p = read_point(self), d = read_point(handle_of(p1));
    write_point(self, {p.a + d.a, p.b + d.b});
}
void behaviour::Point__Offset(void* self, int32_t p1, int32_t p2) {
    Pair p = read_point(self);
    write_point(self, {p.a + p1, p.b + p2});
}
// A point is moved by a size, so the second operand is read through Width and Height. Reading it
// as a point would look for slots a size does not have and add zeros.
void* behaviour::Point__Add(const VariantArg* p0, const VariantArg* p1) {
    Pair p = read_point(handle_of(p0)), s = read_size(handle_of(p1));
    return new_point({p.a + s.a, p.b + s.b});
}
void* behaviour::Point__Subtract(const VariantArg* p0, const VariantArg* p1) {
    Pair p = read_point(handle_of(p0)), s = read_size(handle_of(p1));
    return new_point({p.a - s.a, p.b - s.b});
}
// Components are rounded one by one and clamped to the int32 range by ceil_of, so (1.2, -1.2)
// gives (2, -1).
void* behaviour::Point__Ceiling(const VariantArg* p0) {
    PairF p = read_point_f(handle_of(p0));
    return new_point({ceil_of(p.a), ceil_of(p.b)});
}
// Halves go to the even neighbour: (2.5, 3.5) gives (2, 4).
void* behaviour::Point__Round(const VariantArg* p0) {
    PairF p = read_point_f(handle_of(p0));
    return new_point({round_of(p.a), round_of(p.b)});
}
// Cuts toward zero, so (1.9, -1.9) gives (1, -1), where Ceiling would give (2, -1).
void* behaviour::Point__Truncate(const VariantArg* p0) {
    PairF p = read_point_f(handle_of(p0));
    return new_point({trunc_of(p.a), trunc_of(p.b)});
}
// There is no separate empty state: a point made as (0, 0) is as empty as the one from the Empty
// field.
uint8_t behaviour::Point__get_IsEmpty(void* self) {
    Pair p = read_point(self);
    return p.a == 0 && p.b == 0;
}
// Each read makes a new object, so a caller that offsets the result does not change what the next
// reader sees.
void* behaviour::Point__getsa_Empty() { return new_point({}); }

// ==== PointF ==========================================================================================

void* behaviour::PointF__ctor(float p0, float p1) { return new_point_f({p0, p1}); }
void* behaviour::PointF__ctor() { return new_point_f({}); }
// The integer size is converted to float before adding. Integers above 16777216 are not all exact
// in a float, so a width of 16777217 takes part as 16777216.
void* behaviour::PointF__Add__PointF_Size(const VariantArg* p0, const VariantArg* p1) {
    PairF p = read_point_f(handle_of(p0));
    Pair s = read_size(handle_of(p1));
    return new_point_f({p.a + static_cast<float>(s.a), p.b + static_cast<float>(s.b)});
}
void* behaviour::PointF__Add__PointF_SizeF(const VariantArg* p0, const VariantArg* p1) {
    PairF p = read_point_f(handle_of(p0)), s = read_size_f(handle_of(p1));
    return new_point_f({p.a + s.a, p.b + s.b});
}
void* behaviour::PointF__Subtract__PointF_Size(const VariantArg* p0, const VariantArg* p1) {
    PairF p = read_point_f(handle_of(p0));
    Pair s = read_size(handle_of(p1));
    return new_point_f({p.a - static_cast<float>(s.a), p.b - static_cast<float>(s.b)});
}
void* behaviour::PointF__Subtract__PointF_SizeF(const VariantArg* p0, const VariantArg* p1) {
    PairF p = read_point_f(handle_of(p0)), s = read_size_f(handle_of(p1));
    return new_point_f({p.a - s.a, p.b - s.b});
}
// The comparison treats -0.0 as zero, and a NaN component makes the point not empty.
uint8_t behaviour::PointF__get_IsEmpty(void* self) {
    PairF p = read_point_f(self);
    return p.a == 0.0f && p.b == 0.0f;
}
void* behaviour::PointF__getsa_Empty() { return new_point_f({}); }

// ==== Size ============================================================================================

void* behaviour::Size__ctor(const VariantArg* p0) { return new_size(read_point(handle_of(p0))); }
void* behaviour::Size__ctor(int32_t p0, int32_t p1) { return new_size({p0, p1}); }
void* behaviour::Size__ctor() { return new_size({}); }
void* behaviour::Size__Add(const VariantArg* p0, const VariantArg* p1) {
    Pair a = read_size(handle_of(p0)), b = read_size(handle_of(p1));
    return new_size({a.a + b.a, a.b + b.b});
}
// No lower bound is applied, so taking (5,1) from (3,4) leaves a width of -2.
void* behaviour::Size__Subtract(const VariantArg* p0, const VariantArg* p1) {
    Pair a = read_size(handle_of(p0)), b = read_size(handle_of(p1));
    return new_size({a.a - b.a, a.b - b.b});
}
// Same rounding helpers as for points, so the three integer forms of a SizeF differ only in
// direction: 2.5 becomes 3 here, 2 with Truncate and 2 with Round.
void* behaviour::Size__Ceiling(const VariantArg* p0) {
    PairF s = read_size_f(handle_of(p0));
    return new_size({ceil_of(s.a), ceil_of(s.b)});
}
void* behaviour::Size__Truncate(const VariantArg* p0) {
    PairF s = read_size_f(handle_of(p0));
    return new_size({trunc_of(s.a), trunc_of(s.b)});
}
void* behaviour::Size__Round(const VariantArg* p0) {
    PairF s = read_size_f(handle_of(p0));
    return new_size({round_of(s.a), round_of(s.b)});
}
// Both dimensions must be zero. A size of 0 by 5 is not empty, even though it covers no area.
uint8_t behaviour::Size__get_IsEmpty(void* self) {
    Pair s = read_size(self);
    return s.a == 0 && s.b == 0;
}
void* behaviour::Size__getsa_Empty() { return new_size({}); }

// ==== SizeF ===========================================================================================

void* behaviour::SizeF__ctor__SizeF(const VariantArg* p0) { return new_size_f(read_size_f(handle_of(p0))); }
void* behaviour::SizeF__ctor__PointF(const VariantArg* p0) { return new_size_f(read_point_f(handle_of(p0))); }
void* behaviour::SizeF__ctor(float p0, float p1) { return new_size_f({p0, p1}); }
void* behaviour::SizeF__ctor() { return new_size_f({}); }
void* behaviour::SizeF__Add(const VariantArg* p0, const VariantArg* p1) {
    PairF a = read_size_f(handle_of(p0)), b = read_size_f(handle_of(p1));
    return new_size_f({a.a + b.a, a.b + b.b});
}
void* behaviour::SizeF__Subtract(const VariantArg* p0, const VariantArg* p1) {
    PairF a = read_size_f(handle_of(p0)), b = read_size_f(handle_of(p1));
    return new_size_f({a.a - b.a, a.b - b.b});
}
// Width turns into X and height into Y, with no rounding because both sides hold floats.
void* behaviour::SizeF__ToPointF(void* self) { return new_point_f(read_size_f(self)); }
// Toward zero, as a cast of each dimension.
void* behaviour::SizeF__ToSize(void* self) {
    PairF s = read_size_f(self);
    return new_size({trunc_of(s.a), trunc_of(s.b)});
}
uint8_t behaviour::SizeF__get_IsEmpty(void* self) {
    PairF s = read_size_f(self);
    return s.a == 0.0f && s.b == 0.0f;
}
void* behaviour::SizeF__getsa_Empty() { return new_size_f({}); }

// ==== Rectangle =======================================================================================
// An empty intersection is the empty rectangle. Right and bottom are exclusive edges (x + width,
// y + height); setting an edge moves that edge and keeps the opposite one.

void* behaviour::Rectangle__ctor(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    return new_rect({p0, p1, p2, p3});
}
// The second argument supplies width and height, not a second corner; FromPoints is the form that
// takes two corners.
void* behaviour::Rectangle__ctor(const VariantArg* p0, const VariantArg* p1) {
    Pair l = read_point(handle_of(p0)), s = read_size(handle_of(p1));
    return new_rect({l.a, l.b, s.a, s.b});
}
void* behaviour::Rectangle__ctor() { return new_rect({}); }
// The static form leaves its argument alone and returns a new rectangle, while the two forms below
// change self. The amounts are widened to int64 first, so doubling them in inflated cannot
// overflow.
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
// The static and the in-place form share the same computation; the in-place one overwrites self,
// so a rectangle with no overlap loses its position too and becomes all zeros.
void* behaviour::Rectangle__Intersect(const VariantArg* p0, const VariantArg* p1) {
    return new_rect(intersection(read_rect(handle_of(p0)), read_rect(handle_of(p1))));
}
void behaviour::Rectangle__Intersect(void* self, const VariantArg* p1) {
    write_rect(self, intersection(read_rect(self), read_rect(handle_of(p1))));
}
uint8_t behaviour::Rectangle__Contains(void* self, int32_t p1, int32_t p2) {
    return contains_point(read_rect(self), int64_t{p1}, int64_t{p2});
}
// Point and rectangle arguments have differently named entry points because both arrive as a
// VariantArg, which says nothing to overload resolution about what it holds.
uint8_t behaviour::Rectangle__Contains__Point(void* self, const VariantArg* p1) {
    Pair p = read_point(handle_of(p1));
    return contains_point(read_rect(self), p.a, p.b);
}
uint8_t behaviour::Rectangle__Contains__Rectangle(void* self, const VariantArg* p1) {
    return contains_rect(read_rect(self), read_rect(handle_of(p1)));
}
// Moves the position and keeps the size. All four slots are written back, the unchanged two with
// the values just read.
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
// The differences are formed in int64 from the first operand on, so extreme edges do not overflow
// before they are stored. The order of the edges is not corrected: left 10 and right 4 give a
// width of -6.
void* behaviour::Rectangle__FromLeftTopRightBottom(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    return new_rect({p0, p1, int64_t{p2} - p0, int64_t{p3} - p1});
}
uint8_t behaviour::Rectangle__IntersectsWith(void* self, const VariantArg* p1) {
    return intersects(read_rect(self), read_rect(handle_of(p1)));
}
void behaviour::Rectangle__Normalize(void* self) { write_rect(self, normalized(read_rect(self))); }
// Gives a new point, not a view: changing it does not move the rectangle. To move it, assign the
// point through set_Location.
void* behaviour::Rectangle__get_Location(void* self) {
    Rect r = read_rect(self);
    return new_point({r.x, r.y});
}
// Only the two position slots are written, so width and height stay and the right and bottom edges
// move along.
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
// The sum is made in int64 and then cut to 32 bits, so an edge beyond the int32 range wraps just
// as a stored value would.
int32_t behaviour::Rectangle__get_Right(void* self) {
    Rect r = read_rect(self);
    return static_cast<int32_t>(r.x + r.w);
}
int32_t behaviour::Rectangle__get_Bottom(void* self) {
    Rect r = read_rect(self);
    return static_cast<int32_t>(r.y + r.h);
}
// The width takes up the change: for {10,0,20,5} a left of 15 gives a width of 10 + 20 - 15 = 15,
// and the right edge stays 30. A left beyond the right edge gives a negative width; 40 leaves -10.
void behaviour::Rectangle__set_Left(void* self, int32_t p1) {
    Rect r = read_rect(self);
    write_rect(self, {p1, r.y, r.x + r.w - p1, r.h});
}
void behaviour::Rectangle__set_Top(void* self, int32_t p1) {
    Rect r = read_rect(self);
    write_rect(self, {r.x, p1, r.w, r.y + r.h - p1});
}
// Here the position stays and the width alone changes: for {10,0,20,5} a right edge of 25 gives a
// width of 15.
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
    // A rectangle without area may still be non-empty, for example {0,0,0,5}. RectangleF judges by
    // area instead, so the two tests are not interchangeable.
    Rect r = read_rect(self);
    return r.x == 0 && r.y == 0 && r.w == 0 && r.h == 0;
}
void* behaviour::Rectangle__getsa_Empty() { return new_rect({}); }

// ==== RectangleF ======================================================================================

void* behaviour::RectangleF__ctor(float p0, float p1, float p2, float p3) { return new_rect_f({p0, p1, p2, p3}); }
// Uses the float readers, so it needs a PointF and a SizeF. Their slot names are those of Point
// and Size; it is the narrowing to float in get_float that differs.
void* behaviour::RectangleF__ctor(const VariantArg* p0, const VariantArg* p1) {
    PairF l = read_point_f(handle_of(p0)), s = read_size_f(handle_of(p1));
    return new_rect_f({l.a, l.b, s.a, s.b});
}
void* behaviour::RectangleF__ctor() { return new_rect_f({}); }
// p1 and p2 are already floats, so no widening is needed; the template then computes in single
// precision.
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
// Shares the rule of the integer version: touching rectangles give a result of zero width or
// height at the common edge, and a gap gives all zeros.
void* behaviour::RectangleF__Intersect(const VariantArg* p0, const VariantArg* p1) {
    return new_rect_f(intersection(read_rect_f(handle_of(p0)), read_rect_f(handle_of(p1))));
}
void behaviour::RectangleF__Intersect(void* self, const VariantArg* p1) {
    write_rect_f(self, intersection(read_rect_f(self), read_rect_f(handle_of(p1))));
}
// The right and bottom edges are exclusive for floats as well: with x = 0 and width 10, 9.5 is
// inside and 10 is not.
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
// The corners may come in any order, since spanned moves the position to the smaller coordinate on
// each axis.
void* behaviour::RectangleF__FromPoints(const VariantArg* p0, const VariantArg* p1) {
    return new_rect_f(spanned<RectF>(read_point_f(handle_of(p0)), read_point_f(handle_of(p1))));
}
void* behaviour::RectangleF__Union(const VariantArg* p0, const VariantArg* p1) {
    return new_rect_f(union_of(read_rect_f(handle_of(p0)), read_rect_f(handle_of(p1))));
}
// Right minus left in float; as in the integer form, edges given in reverse order leave a negative
// size that Normalize can turn round.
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
// The opposite edge is kept by adjusting the width, within what float rounding allows: the sum and
// the difference are each rounded, so the right edge read back may differ in its last digit.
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
    // Written as a negated comparison so that a NaN width or height also counts as empty; a plain
    // <= 0 would be false for NaN. {5,5,0,3} is empty here though its position is not zero.
    return !(r.w > 0.0f) || !(r.h > 0.0f);
}
void* behaviour::RectangleF__getsa_Empty() { return new_rect_f({}); }

// ==== Color ===========================================================================================

namespace {

// One row of the table below: the name in its official spelling and its colour with alpha in the
// high byte.
struct Named {
    const char16_t* name;
    uint32_t argb;
};
// The named colours by their KnownColor value, from Transparent (27) to YellowGreen (167).
constexpr int kFirstKnown = 27;
// The row number plus kFirstKnown is the KnownColor value, so the order of the rows matters: the
// lookups and the numbers in the static fields further down depend on it. Two pairs share a value,
// Aqua with Cyan and Fuchsia with Magenta; a search by value finds the earlier row, a search by
// name finds either.
constexpr Named kNamed[] = {
    {u"Transparent", 0x00FFFFFFU},  // 27
    {u"AliceBlue", 0xFFF0F8FFU},  // 28
    {u"AntiqueWhite", 0xFFFAEBD7U},  // 29
    {u"Aqua", 0xFF00FFFFU},  // 30
    {u"Aquamarine", 0xFF7FFFD4U},  // 31
    {u"Azure", 0xFFF0FFFFU},  // 32
    {u"Beige", 0xFFF5F5DCU},  // 33
    {u"Bisque", 0xFFFFE4C4U},  // 34
    {u"Black", 0xFF000000U},  // 35
    {u"BlanchedAlmond", 0xFFFFEBCDU},  // 36
    {u"Blue", 0xFF0000FFU},  // 37
    {u"BlueViolet", 0xFF8A2BE2U},  // 38
    {u"Brown", 0xFFA52A2AU},  // 39
    {u"BurlyWood", 0xFFDEB887U},  // 40
    {u"CadetBlue", 0xFF5F9EA0U},  // 41
    {u"Chartreuse", 0xFF7FFF00U},  // 42
    {u"Chocolate", 0xFFD2691EU},  // 43
    {u"Coral", 0xFFFF7F50U},  // 44
    {u"CornflowerBlue", 0xFF6495EDU},  // 45
    {u"Cornsilk", 0xFFFFF8DCU},  // 46
    {u"Crimson", 0xFFDC143CU},  // 47
    {u"Cyan", 0xFF00FFFFU},  // 48
    {u"DarkBlue", 0xFF00008BU},  // 49
    {u"DarkCyan", 0xFF008B8BU},  // 50
    {u"DarkGoldenrod", 0xFFB8860BU},  // 51
    {u"DarkGray", 0xFFA9A9A9U},  // 52
    {u"DarkGreen", 0xFF006400U},  // 53
    {u"DarkKhaki", 0xFFBDB76BU},  // 54
    {u"DarkMagenta", 0xFF8B008BU},  // 55
    {u"DarkOliveGreen", 0xFF556B2FU},  // 56
    {u"DarkOrange", 0xFFFF8C00U},  // 57
    {u"DarkOrchid", 0xFF9932CCU},  // 58
    {u"DarkRed", 0xFF8B0000U},  // 59
    {u"DarkSalmon", 0xFFE9967AU},  // 60
    {u"DarkSeaGreen", 0xFF8FBC8BU},  // 61
    {u"DarkSlateBlue", 0xFF483D8BU},  // 62
    {u"DarkSlateGray", 0xFF2F4F4FU},  // 63
    {u"DarkTurquoise", 0xFF00CED1U},  // 64
    {u"DarkViolet", 0xFF9400D3U},  // 65
    {u"DeepPink", 0xFFFF1493U},  // 66
    {u"DeepSkyBlue", 0xFF00BFFFU},  // 67
    {u"DimGray", 0xFF696969U},  // 68
    {u"DodgerBlue", 0xFF1E90FFU},  // 69
    {u"Firebrick", 0xFFB22222U},  // 70
    {u"FloralWhite", 0xFFFFFAF0U},  // 71
    {u"ForestGreen", 0xFF228B22U},  // 72
    {u"Fuchsia", 0xFFFF00FFU},  // 73
    {u"Gainsboro", 0xFFDCDCDCU},  // 74
    {u"GhostWhite", 0xFFF8F8FFU},  // 75
    {u"Gold", 0xFFFFD700U},  // 76
    {u"Goldenrod", 0xFFDAA520U},  // 77
    {u"Gray", 0xFF808080U},  // 78
    {u"Green", 0xFF008000U},  // 79
    {u"GreenYellow", 0xFFADFF2FU},  // 80
    {u"Honeydew", 0xFFF0FFF0U},  // 81
    {u"HotPink", 0xFFFF69B4U},  // 82
    {u"IndianRed", 0xFFCD5C5CU},  // 83
    {u"Indigo", 0xFF4B0082U},  // 84
    {u"Ivory", 0xFFFFFFF0U},  // 85
    {u"Khaki", 0xFFF0E68CU},  // 86
    {u"Lavender", 0xFFE6E6FAU},  // 87
    {u"LavenderBlush", 0xFFFFF0F5U},  // 88
    {u"LawnGreen", 0xFF7CFC00U},  // 89
    {u"LemonChiffon", 0xFFFFFACDU},  // 90
    {u"LightBlue", 0xFFADD8E6U},  // 91
    {u"LightCoral", 0xFFF08080U},  // 92
    {u"LightCyan", 0xFFE0FFFFU},  // 93
    {u"LightGoldenrodYellow", 0xFFFAFAD2U},  // 94
    {u"LightGray", 0xFFD3D3D3U},  // 95
    {u"LightGreen", 0xFF90EE90U},  // 96
    {u"LightPink", 0xFFFFB6C1U},  // 97
    {u"LightSalmon", 0xFFFFA07AU},  // 98
    {u"LightSeaGreen", 0xFF20B2AAU},  // 99
    {u"LightSkyBlue", 0xFF87CEFAU},  // 100
    {u"LightSlateGray", 0xFF778899U},  // 101
    {u"LightSteelBlue", 0xFFB0C4DEU},  // 102
    {u"LightYellow", 0xFFFFFFE0U},  // 103
    {u"Lime", 0xFF00FF00U},  // 104
    {u"LimeGreen", 0xFF32CD32U},  // 105
    {u"Linen", 0xFFFAF0E6U},  // 106
    {u"Magenta", 0xFFFF00FFU},  // 107
    {u"Maroon", 0xFF800000U},  // 108
    {u"MediumAquamarine", 0xFF66CDAAU},  // 109
    {u"MediumBlue", 0xFF0000CDU},  // 110
    {u"MediumOrchid", 0xFFBA55D3U},  // 111
    {u"MediumPurple", 0xFF9370DBU},  // 112
    {u"MediumSeaGreen", 0xFF3CB371U},  // 113
    {u"MediumSlateBlue", 0xFF7B68EEU},  // 114
    {u"MediumSpringGreen", 0xFF00FA9AU},  // 115
    {u"MediumTurquoise", 0xFF48D1CCU},  // 116
    {u"MediumVioletRed", 0xFFC71585U},  // 117
    {u"MidnightBlue", 0xFF191970U},  // 118
    {u"MintCream", 0xFFF5FFFAU},  // 119
    {u"MistyRose", 0xFFFFE4E1U},  // 120
    {u"Moccasin", 0xFFFFE4B5U},  // 121
    {u"NavajoWhite", 0xFFFFDEADU},  // 122
    {u"Navy", 0xFF000080U},  // 123
    {u"OldLace", 0xFFFDF5E6U},  // 124
    {u"Olive", 0xFF808000U},  // 125
    {u"OliveDrab", 0xFF6B8E23U},  // 126
    {u"Orange", 0xFFFFA500U},  // 127
    {u"OrangeRed", 0xFFFF4500U},  // 128
    {u"Orchid", 0xFFDA70D6U},  // 129
    {u"PaleGoldenrod", 0xFFEEE8AAU},  // 130
    {u"PaleGreen", 0xFF98FB98U},  // 131
    {u"PaleTurquoise", 0xFFAFEEEEU},  // 132
    {u"PaleVioletRed", 0xFFDB7093U},  // 133
    {u"PapayaWhip", 0xFFFFEFD5U},  // 134
    {u"PeachPuff", 0xFFFFDAB9U},  // 135
    {u"Peru", 0xFFCD853FU},  // 136
    {u"Pink", 0xFFFFC0CBU},  // 137
    {u"Plum", 0xFFDDA0DDU},  // 138
    {u"PowderBlue", 0xFFB0E0E6U},  // 139
    {u"Purple", 0xFF800080U},  // 140
    {u"Red", 0xFFFF0000U},  // 141
    {u"RosyBrown", 0xFFBC8F8FU},  // 142
    {u"RoyalBlue", 0xFF4169E1U},  // 143
    {u"SaddleBrown", 0xFF8B4513U},  // 144
    {u"Salmon", 0xFFFA8072U},  // 145
    {u"SandyBrown", 0xFFF4A460U},  // 146
    {u"SeaGreen", 0xFF2E8B57U},  // 147
    {u"SeaShell", 0xFFFFF5EEU},  // 148
    {u"Sienna", 0xFFA0522DU},  // 149
    {u"Silver", 0xFFC0C0C0U},  // 150
    {u"SkyBlue", 0xFF87CEEBU},  // 151
    {u"SlateBlue", 0xFF6A5ACDU},  // 152
    {u"SlateGray", 0xFF708090U},  // 153
    {u"Snow", 0xFFFFFAFAU},  // 154
    {u"SpringGreen", 0xFF00FF7FU},  // 155
    {u"SteelBlue", 0xFF4682B4U},  // 156
    {u"Tan", 0xFFD2B48CU},  // 157
    {u"Teal", 0xFF008080U},  // 158
    {u"Thistle", 0xFFD8BFD8U},  // 159
    {u"Tomato", 0xFFFF6347U},  // 160
    {u"Turquoise", 0xFF40E0D0U},  // 161
    {u"Violet", 0xFFEE82EEU},  // 162
    {u"Wheat", 0xFFF5DEB3U},  // 163
    {u"White", 0xFFFFFFFFU},  // 164
    {u"WhiteSmoke", 0xFFF5F5F5U},  // 165
    {u"Yellow", 0xFFFFFF00U},  // 166
    {u"YellowGreen", 0xFF9ACD32U},  // 167
};
constexpr int kKnownCount = static_cast<int>(sizeof kNamed / sizeof kNamed[0]);
// Catches a row lost or added by mistake at compile time. It cannot notice two rows that have
// changed places.
static_assert(kKnownCount == 141, "Transparent and the 140 named colours");

// The state is kept next to the ARGB value because the value alone does not say how a colour was
// made. Black from the table and FromArgb(0, 0, 0) have the same ARGB but different states, so
// they differ in name and in slot comparison. The numbers are stored in the State slot.
enum State : int64_t { kEmpty = 0, kArgb = 1, kKnown = 2, kNamedOnly = 3 };

// A plain copy of a colour's four slots, so that the code below can work without going back to the
// managed object. The default value is the empty colour.
struct ColorValue {
    uint32_t argb = 0;
    int64_t state = kEmpty;
    int64_t known = 0;  // the KnownColor value of a known colour, else 0
    std::u16string name;  // the name of a named colour that is not a known one
};

// The Argb slot holds a signed int, and the cast brings back the bits: opaque black is stored as
// -16777216 and read as 0xFF000000.
ColorValue read_color(void* h) {
    ColorValue c;
    c.argb = static_cast<uint32_t>(get_int(h, "Argb"));
    c.state = get_int(h, "State");
    c.known = get_int(h, "Known");
    // The tag is tested because new_color leaves this slot as a default value, not a string,
    // unless the colour has a name that is not in the table.
    if (py::Value* slot = gen::property(h, "Name"); slot != nullptr && slot->tag == py::Value::Tag::String)
        c.name = slot->text;
    return c;
}
void* new_color(const ColorValue& c) {
    void* made = gen::new_instance(runtime_name::Color);
    if (made == nullptr) return nullptr;
    put_int(made, "Argb", static_cast<int32_t>(c.argb));
    put_int(made, "State", c.state);
    put_int(made, "Known", c.known);
    // The name is stored for state kNamedOnly alone. A leftover name on another colour would make
    // two equal colours compare and hash as different.
    if (py::Value* slot = gen::property(made, "Name"))
        *slot = c.state == kNamedOnly ? text_value(c.name) : py::Value();
    return made;
}
// Marks the value as made from components even when it is 0, so FromArgb(0) is not the empty
// colour although both have the same ARGB value.
void* argb_color(uint32_t argb) { return new_color({argb, kArgb, 0, {}}); }
// Nothing is masked, so each part must already lie in 0..255; a green of 256 would spill into red.
// The callers check, mask or compute their parts into that range.
uint32_t pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }
uint32_t channel(uint32_t argb, int shift) { return argb >> shift & 0xFFu; }

// Values outside 27..167 give the empty colour without an exception. Value 35 selects row 35 - 27
// = 8, Black. The Known slot keeps the number itself, from which the name is later found.
void* known_result(int value) {
    if (value < kFirstKnown || value >= kFirstKnown + kKnownCount) return new_color({});
    return new_color({kNamed[value - kFirstKnown].argb, kKnown, value, {}});
}

// An ARGB component must be a byte; otherwise a managed ArgumentException and no result.
bool component_ok(int32_t v, const char* what) {
    if (v >= 0 && v <= 255) return true;
    std::string msg = "Value of '" + std::to_string(v) + "' is not valid for '" + what + "'. '" + what +
                      "' should be greater than or equal to 0 and less than or equal to 255.";
    raise("System.ArgumentException", msg.c_str());
    return false;
}

// Folds A to Z only. That is enough because the names in the table consist of such letters, and it
// keeps the result independent of the locale.
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }
bool same_name(const std::u16string& a, const char16_t* b) {
    size_t k = 0;
    for (; k < a.size() && b[k] != 0; ++k)
        if (lower(a[k]) != lower(b[k])) return false;
    // Both texts must end together. Comparing "Blue" with "BlueViolet" leaves the loop after four
    // equal letters, and only this test tells them apart.
    return k == a.size() && b[k] == 0;
}
// The KnownColor value of a colour name (any letter case), or 0.
int known_by_name(const std::u16string& name) {
    // A search through all rows. The result 0 can mean "not found" because the lowest value in the
    // table is 27.
    for (int k = 0; k < kKnownCount; ++k)
        if (same_name(name, kNamed[k].name)) return kFirstKnown + k;
    return 0;
}

std::u16string hex_text(uint32_t v, int digits, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string out;
    // Takes the digits from the highest place down, 4 bits each, so the text has a fixed width
    // with leading zeros: 0x0A with 2 digits is "0A". Bits above the requested digits are left
    // out.
    for (int k = digits - 1; k >= 0; --k) out += static_cast<char16_t>(set[v >> (4 * k) & 0xFu]);
    return out;
}
// The name: a known colour's table name, a named colour's own name, otherwise the ARGB value in
// lower-case hex without leading zeros ("0" for the empty colour).
std::u16string name_of(const ColorValue& c) {
    // The range is tested although new colours carry valid numbers, since the number is read back
    // from a property slot and is used here as an array index.
    if (c.state == kKnown && c.known >= kFirstKnown && c.known < kFirstKnown + kKnownCount)
        return kNamed[c.known - kFirstKnown].name;
    if (c.state == kNamedOnly) return c.name;
    std::u16string text = hex_text(c.argb, 8, false);
    // Strips leading zeros, so the length shows whether alpha is there: 0xFF000000 gives
    // "ff000000" and 0x00FF0000 gives "ff0000". A value of all zeros has no other digit to find
    // and becomes "0".
    size_t first = text.find_first_not_of(u'0');
    return first == std::u16string::npos ? u"0" : text.substr(first);
}

// Hue is in degrees from 0 up to 360, saturation and brightness in 0..1.
struct Hsl {
    float hue = 0, saturation = 0, brightness = 0;
};
// Works from the largest and smallest channel; alpha plays no part. For 0xFFFF8000 the channels
// are 1, 0.502 and 0, so brightness is 0.5, saturation 1 / 1 = 1, and hue 0.502 * 60, about 30
// degrees.
Hsl hsl_of(uint32_t argb) {
    float r = static_cast<float>(channel(argb, 16)) / 255.0f;
    float g = static_cast<float>(channel(argb, 8)) / 255.0f;
    float b = static_cast<float>(channel(argb, 0)) / 255.0f;
    float max = std::max({r, g, b}), min = std::min({r, g, b});
    Hsl out;
    out.brightness = (max + min) / 2.0f;
    // Greys leave here with hue and saturation 0. The return is also needed for the divisions
    // below, which would have a delta of 0.
    if (max == min) return out;
    float delta = max - min;
    // The divisor is the largest spread possible at this brightness, so a fully saturated colour
    // gives 1 on either side of the middle. For 0xFFFF8080 the brightness is about 0.75 and the
    // result 0.498 / (2 - 1.502) = 1.
    out.saturation = out.brightness <= 0.5f ? delta / (max + min) : delta / (2.0f - max - min);
    // The largest channel picks the third of the colour circle, with offsets 0, 2 and 4 in units
    // of 60 degrees. Comparing floats for equality is sound here because max is a copy of one of
    // the three.
    float h = r == max ? (g - b) / delta : g == max ? 2.0f + (b - r) / delta : 4.0f + (r - g) / delta;
    h *= 60.0f;
    // A colour between red and blue gives a negative angle: 0xFFFF0080 comes to about -30 and is
    // moved to 330.
    if (h < 0.0f) h += 360.0f;
    out.hue = h;
    return out;
}

// ---- CMYK -------------------------------------------------------------------------------------------
// Components are bytes (0..255 for 0..100 %). From RGB: k = 255 - max(r, g, b), and each of c, m, y is
// (max - channel) / max scaled to a byte, rounded to nearest; black gives (0, 0, 0, 255). Back to RGB:
// channel = (255 - component) * (255 - k) / 255, rounded to nearest, opaque. Alpha is not kept.
// The packed CMYK int holds c, m, y, k from the high byte to the low byte.

struct Cmyk {
    // Held as uint32_t so that the products and shifts below need no casts, but each value is
    // meant to stay within 0..255; argb_of subtracts it from 255.
    uint32_t c = 0, m = 0, y = 0, k = 0;
};
// Adding half the divisor before dividing rounds to the nearest integer. The divisor must not be
// 0, and the numerator must not exceed it if the result is to fit a byte.
uint32_t scaled(uint32_t num, uint32_t den) { return (num * 255u + den / 2u) / den; }
// For 0xFF804020 the channels are 128, 64 and 32, so max is 128: c = 0, m = (64 * 255 + 64) / 128
// = 128, y = (96 * 255 + 64) / 128 = 191 and k = 255 - 128 = 127. argb_of turns these back into
// 128, 64, 32.
Cmyk cmyk_of(uint32_t argb) {
    uint32_t r = channel(argb, 16), g = channel(argb, 8), b = channel(argb, 0);
    uint32_t max = std::max({r, g, b});
    // Black is handled apart because scaled would divide by max, which is 0.
    if (max == 0) return {0, 0, 0, 255};
    return {scaled(max - r, max), scaled(max - g, max), scaled(max - b, max), 255u - max};
}
uint32_t argb_of(const Cmyk& v) {
    // The 127 is half of 255 and rounds to nearest. For m = 128 and k = 127 the sum is 127 * 128 +
    // 127 = 16383, and divided by 255 it gives 64.
    auto ch = [&](uint32_t comp) { return ((255u - comp) * (255u - v.k) + 127u) / 255u; };
    return pack(255u, ch(v.c), ch(v.m), ch(v.y));
}
// The inverse of unpacked as long as the parts are bytes. The components 0, 128, 191, 127 become
// 0x0080BF7F.
uint32_t packed(const Cmyk& v) { return v.c << 24 | v.m << 16 | v.y << 8 | v.k; }
Cmyk unpacked(uint32_t v) { return {v >> 24 & 0xFFu, v >> 16 & 0xFFu, v >> 8 & 0xFFu, v & 0xFFu}; }

Cmyk read_cmyk(void* h) {
    // The mask keeps whatever the slot holds within a byte, so that 255 minus the component in
    // argb_of cannot wrap below zero.
    auto byte = [&](const char* n) { return static_cast<uint32_t>(get_int(h, n)) & 0xFFu; };
    return {byte("C"), byte("M"), byte("Y"), byte("K")};
}
// Does not check its components; values from outside pass components_ok first, and computed ones
// are bytes already.
void* new_cmyk(const Cmyk& v) {
    void* made = gen::new_instance(runtime_name::CmykColor);
    if (made == nullptr) return nullptr;
    put_int(made, "C", v.c), put_int(made, "M", v.m), put_int(made, "Y", v.y), put_int(made, "K", v.k);
    return made;
}
// CMYK components must be bytes; otherwise a managed ArgumentOutOfRangeException.
bool components_ok(int32_t c, int32_t m, int32_t y, int32_t k) {
    for (int32_t v : {c, m, y, k})
        if (v < 0 || v > 255) {
            // Returns after the first bad component, so one exception is raised however many are
            // out of range.
            raise("System.ArgumentOutOfRangeException", "A CMYK component must lie in 0..255.");
            return false;
        }
    return true;
}

}  // namespace

// The colours functions open this file's colour handling to other code, which can work with plain
// 32-bit values and need not know the slots.
void* colours::new_argb_color(uint32_t argb) { return argb_color(argb); }
uint32_t colours::argb_of(void* handle) { return read_color(handle).argb; }

// ---- managed arrays ---------------------------------------------------------------------------------
// The array conversions convert element by element as the single-value members do. An array argument is
// read whole before anything is converted; a null array is refused with an ArgumentNullException naming
// the parameter, as a managed array parameter is. Array results are new managed arrays of new values.

namespace {

// One element type of the managed arrays the colour members take and return: its array type, the
// position of its read-back callbacks, and its elements as 32-bit codes (an int as its bits, a colour
// as its ARGB value, a CMYK colour as its packed value).
struct ArrayOf {
    const char* runtime;
    int position;
    // The two function pointers also serve as a mark of the element type: read_array and new_array
    // compare them with int_item and write_int to choose the compact path for ints.
    uint32_t (*read)(const py::Value& item);
    bool (*write)(uint32_t code, py::Value& item);  // false with a managed exception pending
};

// Signed to unsigned keeps the bits, so -1 travels as 0xFFFFFFFF and write_int turns it back into
// -1.
uint32_t int_item(const py::Value& v) { return static_cast<uint32_t>(gen::int_of(v)); }
bool write_int(uint32_t code, py::Value& item) {
    item = gen::of_int(static_cast<int32_t>(code));
    return true;
}
// A value item read through a handle of its own; a missing item reads as the default value.
template <uint32_t (*Read)(void*)>
uint32_t value_item(const py::Value& v) {
    // The code 0 is what the defaults have: the empty colour's ARGB and a CMYK value with all
    // components 0. No exception is raised for a missing element.
    if (v.tag != py::Value::Tag::Object) return 0;
    void* h = gen::handle_result(v);
    uint32_t code = Read(h);
    // The handle was made for this one reading and has to be released here, or each array element
    // would leave one behind.
    free_handle(h);
    return code;
}
// The object of a new handle as an item; the handle itself is released.
bool item_of(void* handle, py::Value& item) {
    if (handle == nullptr) return false;
    // The item takes the object from the handle before the handle is freed; the other order would
    // use a released handle.
    item = gen::of_handle(handle);
    free_handle(handle);
    return true;
}
// Bundles reading and packing into the one-argument form that value_item expects as its template
// argument.
uint32_t packed_behind(void* h) { return packed(read_cmyk(h)); }
bool write_color(uint32_t argb, py::Value& item) { return item_of(argb_color(argb), item); }
bool write_cmyk(uint32_t code, py::Value& item) { return item_of(new_cmyk(unpacked(code)), item); }

// These three constants are the only descriptions of array types; conversions pick one for the
// source and one for the target. The position must belong to the element type of the same line, as
// of_array uses both together.
const ArrayOf kInts{runtime_name::int32_array, 41, int_item, write_int};
const ArrayOf kColors{runtime_name::Color_array, 1, value_item<colours::argb_of>, write_color};
const ArrayOf kCmyks{runtime_name::CmykColor_array, 0, value_item<packed_behind>, write_cmyk};

// The managed array of an array argument (a list or sequence read into a new one); false with a managed
// exception or a Python error (an item the module could not convert) pending.
bool array_arg(const VariantArg* arg, const ArrayOf& of, const char* param, py::Value& array) {
    // Refused here so that the message can name the parameter of the calling member.
    if (arg == nullptr || arg->ptr == nullptr) {
        std::string msg = std::string("Value cannot be null. (Parameter '") + param + "')";
        raise("System.ArgumentNullException", msg.c_str());
        return false;
    }
    array = gen::of_array(arg, of.position, of.runtime);
    // A Null result means the conversion has failed and already left its error, so nothing further
    // is raised.
    if (array.tag == py::Value::Tag::Null) return false;
    // The exact type name is compared, not just whether it is an array: the readers interpret
    // items by the descriptor, and a colour array read as ints would give meaningless codes. The
    // first test must stand first, as the second relies on there being an object.
    if (gen::array_items(array) == nullptr || array.obj->type()->full_name != of.runtime) {
        raise("System.InvalidCastException", "The object is not an array of the expected element type.");
        return false;
    }
    return true;
}
// The codes of the elements of an array argument.
bool read_array(const VariantArg* arg, const ArrayOf& of, const char* param, std::vector<uint32_t>& out) {
    py::Value array;
    if (!array_arg(arg, of, param, array)) return false;
    // The reference points into the array, so the local value above has to stay alive until the
    // loop is done.
    const coll::Items& items = *gen::array_items(array);
    out.clear();
    out.reserve(items.size());
    // Int elements are read in the array's compact form.
    for (size_t k = 0; k < items.size(); ++k)
        out.push_back(of.read == int_item ? static_cast<uint32_t>(items.number_at<int64_t>(k)) : items.with_item(k, of.read));
    return true;
}
void* new_array(const ArrayOf& of, const std::vector<uint32_t>& codes) {
    // Ints are pushed straight into the new array and need no item object each, which matters for
    // pixel arrays.
    if (of.write == write_int) {  // into the array's compact form
        void* made = coll::new_items(of.runtime, true);
        coll::Items* items = made != nullptr ? coll::items_of(made) : nullptr;
        if (items != nullptr) items->reserve(codes.size());
        // The loop condition also covers a failed creation: items is null then, nothing is pushed,
        // and the null handle is returned.
        for (size_t k = 0; items != nullptr && k < codes.size(); ++k) items->push_int(static_cast<int32_t>(codes[k]));
        return made;
    }
    // Sized up front so that each item can be written in place; if one cannot be made, the whole
    // array is given up and null returned, with no partly filled result.
    coll::Values items(codes.size());
    for (size_t k = 0; k < codes.size(); ++k)
        if (!of.write(codes[k], items[k])) return nullptr;
    return coll::new_items(of.runtime, true, std::move(items));
}
// A new array of `to` whose elements are the converted elements of the array argument.
void* convert_array(const VariantArg* arg, const ArrayOf& from, const char* param, uint32_t (*convert)(uint32_t),
                    const ArrayOf& to) {
    std::vector<uint32_t> codes;
    if (!read_array(arg, from, param, codes)) return nullptr;
    // Converted in place in the list of codes, which is separate from the caller's array; the
    // source elements are never changed.
    for (uint32_t& code : codes) code = convert(code);
    return new_array(to, codes);
}

// The element conversions of the single-value members: ARGB to packed CMYK and back (opaque).
uint32_t cmyk_code(uint32_t argb) { return packed(cmyk_of(argb)); }
// Since argb_of sets alpha to 255, going from ARGB to CMYK and back makes a translucent colour
// opaque.
uint32_t argb_code(uint32_t cmyk) { return argb_of(unpacked(cmyk)); }

// The CMYK bytes (c, m, y, k for each pixel) of `length` ARGB pixels of an int array from `start`.
void* cmyk_bytes(const VariantArg* arg, const char* param, int32_t start, int32_t length) {
    std::vector<uint32_t> argb;
    // The array is read before the range is looked at, so a null array is reported ahead of a bad
    // start or length.
    if (!read_array(arg, kInts, param, argb)) return nullptr;
    if (start < 0 || length < 0) {
        raise("System.ArgumentOutOfRangeException", start < 0
                  ? "Non-negative number required. (Parameter 'startIndex')"
                  : "Non-negative number required. (Parameter 'length')");
        return nullptr;
    }
    // Both numbers are known to be non-negative here, and adding them as size_t keeps a start of
    // 2147483647 with a length of 1 from wrapping. A start equal to the array's size with length 0
    // passes and gives empty bytes.
    if (static_cast<size_t>(start) + static_cast<size_t>(length) > argb.size()) {
        raise("System.ArgumentException",
              "Offset and length were out of bounds for the array or count is greater than the number of elements "
              "from index to the end of the source collection.");
        return nullptr;
    }
    py::Value out;
    out.tag = py::Value::Tag::Bytes;
    for (int32_t k = 0; k < length; ++k) {
        Cmyk c = cmyk_of(argb[static_cast<size_t>(start + k)]);
        // Four bytes per pixel in the order c, m, y, k, so the result has 4 * length bytes; pixel
        // start + k lands at offset 4 * k.
        out.bytes.insert(out.bytes.end(), {static_cast<uint8_t>(c.c), static_cast<uint8_t>(c.m),
                                           static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.k)});
    }
    return gen::bytes_result(out);
}

}  // namespace

// Gives callers the pixels as ARGB codes. On false an error is pending and the contents of out are
// not to be used.
bool colours::read_argb_ints(const VariantArg* arg, const char* param, std::vector<uint32_t>& out) {
    return read_array(arg, kInts, param, out);
}
bool colours::read_argb_colors(const VariantArg* arg, const char* param, std::vector<uint32_t>& out) {
    return read_array(arg, kColors, param, out);
}
// Expects the values as raw 32-bit codes; those from 0x80000000 up come out as negative ints, as
// ToArgb gives them.
void* colours::new_int_array(const std::vector<uint32_t>& values) { return new_array(kInts, values); }
void* colours::new_color_array(const std::vector<uint32_t>& argb) { return new_array(kColors, argb); }

void* behaviour::Color__ctor() { return new_color({}); }
// Takes any int, as all 32 bits have a meaning: -16777216 is 0xFF000000, opaque black. The result
// is a colour from components even if a known colour has the same value.
void* behaviour::Color__FromArgb(int32_t p0) { return argb_color(static_cast<uint32_t>(p0)); }
void* behaviour::Color__FromArgb(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    // The tests run in the order alpha, red, green, blue and stop at the first failure, so one
    // exception names one component.
    if (!component_ok(p0, "alpha") || !component_ok(p1, "red") || !component_ok(p2, "green") ||
        !component_ok(p3, "blue"))
        return nullptr;
    return argb_color(pack(p0, p1, p2, p3));
}
void* behaviour::Color__FromArgb(int32_t p0, const VariantArg* p1) {
    if (!component_ok(p0, "alpha")) return nullptr;
    // Replaces the alpha and keeps the lower 24 bits: alpha 128 with Red gives 0x80FF0000. The
    // result no longer carries the name of the base colour.
    return argb_color(pack(p0, 0, 0, 0) | (read_color(handle_of(p1)).argb & 0xFFFFFFu));
}
void* behaviour::Color__FromArgb(int32_t p0, int32_t p1, int32_t p2) {
    if (!component_ok(p0, "red") || !component_ok(p1, "green") || !component_ok(p2, "blue")) return nullptr;
    // Three components mean an opaque colour, so alpha is fixed at 255.
    return argb_color(pack(255, p0, p1, p2));
}
void* behaviour::Color__ToCmyk__ColorArray(const VariantArg* p0) {
    return convert_array(p0, kColors, "pixels", cmyk_code, kCmyks);
}
void* behaviour::Color__ToCmyk__Color(const VariantArg* p0) {
    // Alpha is dropped without blending: Transparent, 0x00FFFFFF, converts like white to four
    // zeros.
    return new_cmyk(cmyk_of(read_color(handle_of(p0)).argb));
}
// Without profiles the ICC conversions use the plain formula.
void* behaviour::Color__ToCmykIcc__Color(const VariantArg* p0) {
    return new_cmyk(cmyk_of(read_color(handle_of(p0)).argb));
}
void* behaviour::Color__ToCmykIcc__ColorArray(const VariantArg* p0) { return behaviour::Color__ToCmyk__ColorArray(p0); }
// The two stream arguments are accepted and left unnamed because they have no influence on the
// result; they are not read either.
void* behaviour::Color__ToCmykIcc__ColorArray_stream_stream(const VariantArg* p0, const VariantArg*,
                                                            const VariantArg*) {
    return behaviour::Color__ToCmyk__ColorArray(p0);
}
void* behaviour::Color__ToCmykIcc__Color_stream_stream(const VariantArg* p0, const VariantArg*, const VariantArg*) {
    return behaviour::Color__ToCmykIcc__Color(p0);
}
void* behaviour::Color__FromKnownColor(int32_t p0) { return known_result(p0); }
// A known name (any letter case) gives that known colour; another name a named colour with ARGB 0.
void* behaviour::Color__FromName(const PyStringArg* p0) {
    if (p0 == nullptr || p0->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'name')");
        return nullptr;
    }
    std::u16string name = py::text_of(*p0);
    // A known colour takes its spelling from the table, so "red" yields a colour named "Red". Zero
    // from the lookup means no match and falls through to the line below.
    if (int known = known_by_name(name)) return known_result(known);
    // The text is kept as given, including its case. Such a colour counts as named but not as
    // known, and its channels are all 0.
    return new_color({0, kNamedOnly, 0, name});
}
// Hue, saturation and brightness are each worked out afresh from the ARGB value on every call;
// none of them is stored.
float behaviour::Color__GetBrightness(void* self) { return hsl_of(read_color(self).argb).brightness; }
float behaviour::Color__GetHue(void* self) { return hsl_of(read_color(self).argb).hue; }
float behaviour::Color__GetSaturation(void* self) { return hsl_of(read_color(self).argb).saturation; }
// An alpha of 128 or more sets the sign bit, so opaque colours come out negative: Red is -65536.
int32_t behaviour::Color__ToArgb(void* self) { return static_cast<int32_t>(read_color(self).argb); }
int32_t behaviour::Color__ToKnownColor(void* self) {
    ColorValue c = read_color(self);
    // Goes by how the colour was made, not by its value: FromArgb(255, 0, 0) gives 0 here although
    // Red has the same ARGB.
    return c.state == kKnown ? static_cast<int32_t>(c.known) : 0;
}
uint8_t behaviour::Color__get_A(void* self) { return static_cast<uint8_t>(channel(read_color(self).argb, 24)); }
uint8_t behaviour::Color__get_R(void* self) { return static_cast<uint8_t>(channel(read_color(self).argb, 16)); }
uint8_t behaviour::Color__get_G(void* self) { return static_cast<uint8_t>(channel(read_color(self).argb, 8)); }
uint8_t behaviour::Color__get_B(void* self) { return static_cast<uint8_t>(channel(read_color(self).argb, 0)); }
uint8_t behaviour::Color__get_IsKnownColor(void* self) { return read_color(self).state == kKnown; }
// Only the state decides. FromArgb(0) and a colour with an unknown name both have ARGB 0 and are
// not empty.
uint8_t behaviour::Color__get_IsEmpty(void* self) { return read_color(self).state == kEmpty; }
uint8_t behaviour::Color__get_IsNamedColor(void* self) {
    int64_t s = read_color(self).state;
    // Covers names outside the table too, which is the difference from IsKnownColor.
    return s == kKnown || s == kNamedOnly;
}
void* behaviour::Color__get_Name(void* self) { return gen::string_result(text_value(name_of(read_color(self)))); }

// The static fields: the empty colour, then each read a new known colour.
void* behaviour::Color__getsa_Empty() { return new_color({}); }
// The numbers in these functions are KnownColor values and must agree with the rows of kNamed.
// Neither side checks the other: if a row were moved, a field would quietly return its neighbour's
// colour.
void* behaviour::Color__getsa_Transparent() { return known_result(27); }
void* behaviour::Color__getsa_AliceBlue() { return known_result(28); }
void* behaviour::Color__getsa_AntiqueWhite() { return known_result(29); }
void* behaviour::Color__getsa_Aqua() { return known_result(30); }
void* behaviour::Color__getsa_Aquamarine() { return known_result(31); }
void* behaviour::Color__getsa_Azure() { return known_result(32); }
void* behaviour::Color__getsa_Beige() { return known_result(33); }
void* behaviour::Color__getsa_Bisque() { return known_result(34); }
void* behaviour::Color__getsa_Black() { return known_result(35); }
void* behaviour::Color__getsa_BlanchedAlmond() { return known_result(36); }
void* behaviour::Color__getsa_Blue() { return known_result(37); }
void* behaviour::Color__getsa_BlueViolet() { return known_result(38); }
void* behaviour::Color__getsa_Brown() { return known_result(39); }
void* behaviour::Color__getsa_BurlyWood() { return known_result(40); }
void* behaviour::Color__getsa_CadetBlue() { return known_result(41); }
void* behaviour::Color__getsa_Chartreuse() { return known_result(42); }
void* behaviour::Color__getsa_Chocolate() { return known_result(43); }
void* behaviour::Color__getsa_Coral() { return known_result(44); }
void* behaviour::Color__getsa_CornflowerBlue() { return known_result(45); }
void* behaviour::Color__getsa_Cornsilk() { return known_result(46); }
void* behaviour::Color__getsa_Crimson() { return known_result(47); }
// Has the same ARGB value as Aqua but its own number, so the two differ in name and slots even
// though their channels agree.
void* behaviour::Color__getsa_Cyan() { return known_result(48); }
void* behaviour::Color__getsa_DarkBlue() { return known_result(49); }
void* behaviour::Color__getsa_DarkCyan() { return known_result(50); }
void* behaviour::Color__getsa_DarkGoldenrod() { return known_result(51); }
void* behaviour::Color__getsa_DarkGray() { return known_result(52); }
void* behaviour::Color__getsa_DarkGreen() { return known_result(53); }
void* behaviour::Color__getsa_DarkKhaki() { return known_result(54); }
void* behaviour::Color__getsa_DarkMagenta() { return known_result(55); }
void* behaviour::Color__getsa_DarkOliveGreen() { return known_result(56); }
void* behaviour::Color__getsa_DarkOrange() { return known_result(57); }
void* behaviour::Color__getsa_DarkOrchid() { return known_result(58); }
void* behaviour::Color__getsa_DarkRed() { return known_result(59); }
void* behaviour::Color__getsa_DarkSalmon() { return known_result(60); }
void* behaviour::Color__getsa_DarkSeaGreen() { return known_result(61); }
void* behaviour::Color__getsa_DarkSlateBlue() { return known_result(62); }
void* behaviour::Color__getsa_DarkSlateGray() { return known_result(63); }
void* behaviour::Color__getsa_DarkTurquoise() { return known_result(64); }
void* behaviour::Color__getsa_DarkViolet() { return known_result(65); }
void* behaviour::Color__getsa_DeepPink() { return known_result(66); }
void* behaviour::Color__getsa_DeepSkyBlue() { return known_result(67); }
void* behaviour::Color__getsa_DimGray() { return known_result(68); }
void* behaviour::Color__getsa_DodgerBlue() { return known_result(69); }
void* behaviour::Color__getsa_Firebrick() { return known_result(70); }
void* behaviour::Color__getsa_FloralWhite() { return known_result(71); }
void* behaviour::Color__getsa_ForestGreen() { return known_result(72); }
void* behaviour::Color__getsa_Fuchsia() { return known_result(73); }
void* behaviour::Color__getsa_Gainsboro() { return known_result(74); }
void* behaviour::Color__getsa_GhostWhite() { return known_result(75); }
void* behaviour::Color__getsa_Gold() { return known_result(76); }
void* behaviour::Color__getsa_Goldenrod() { return known_result(77); }
void* behaviour::Color__getsa_Gray() { return known_result(78); }
void* behaviour::Color__getsa_Green() { return known_result(79); }
void* behaviour::Color__getsa_GreenYellow() { return known_result(80); }
void* behaviour::Color__getsa_Honeydew() { return known_result(81); }
void* behaviour::Color__getsa_HotPink() { return known_result(82); }
void* behaviour::Color__getsa_IndianRed() { return known_result(83); }
void* behaviour::Color__getsa_Indigo() { return known_result(84); }
void* behaviour::Color__getsa_Ivory() { return known_result(85); }
void* behaviour::Color__getsa_Khaki() { return known_result(86); }
void* behaviour::Color__getsa_Lavender() { return known_result(87); }
void* behaviour::Color__getsa_LavenderBlush() { return known_result(88); }
void* behaviour::Color__getsa_LawnGreen() { return known_result(89); }
void* behaviour::Color__getsa_LemonChiffon() { return known_result(90); }
void* behaviour::Color__getsa_LightBlue() { return known_result(91); }
void* behaviour::Color__getsa_LightCoral() { return known_result(92); }
void* behaviour::Color__getsa_LightCyan() { return known_result(93); }
void* behaviour::Color__getsa_LightGoldenrodYellow() { return known_result(94); }
// This number is also kLightGray, by which the HTML conversion recognises the colour whose
// spelling it changes.
void* behaviour::Color__getsa_LightGray() { return known_result(95); }
void* behaviour::Color__getsa_LightGreen() { return known_result(96); }
void* behaviour::Color__getsa_LightPink() { return known_result(97); }
void* behaviour::Color__getsa_LightSalmon() { return known_result(98); }
void* behaviour::Color__getsa_LightSeaGreen() { return known_result(99); }
void* behaviour::Color__getsa_LightSkyBlue() { return known_result(100); }
void* behaviour::Color__getsa_LightSlateGray() { return known_result(101); }
void* behaviour::Color__getsa_LightSteelBlue() { return known_result(102); }
void* behaviour::Color__getsa_LightYellow() { return known_result(103); }
void* behaviour::Color__getsa_Lime() { return known_result(104); }
void* behaviour::Color__getsa_LimeGreen() { return known_result(105); }
void* behaviour::Color__getsa_Linen() { return known_result(106); }
// The second shared value: Fuchsia has the same channels and stands earlier in the table, so a
// colour read back from Win32 form is named Fuchsia.
void* behaviour::Color__getsa_Magenta() { return known_result(107); }
void* behaviour::Color__getsa_Maroon() { return known_result(108); }
void* behaviour::Color__getsa_MediumAquamarine() { return known_result(109); }
void* behaviour::Color__getsa_MediumBlue() { return known_result(110); }
void* behaviour::Color__getsa_MediumOrchid() { return known_result(111); }
void* behaviour::Color__getsa_MediumPurple() { return known_result(112); }
void* behaviour::Color__getsa_MediumSeaGreen() { return known_result(113); }
void* behaviour::Color__getsa_MediumSlateBlue() { return known_result(114); }
void* behaviour::Color__getsa_MediumSpringGreen() { return known_result(115); }
void* behaviour::Color__getsa_MediumTurquoise() { return known_result(116); }
void* behaviour::Color__getsa_MediumVioletRed() { return known_result(117); }
void* behaviour::Color__getsa_MidnightBlue() { return known_result(118); }
void* behaviour::Color__getsa_MintCream() { return known_result(119); }
void* behaviour::Color__getsa_MistyRose() { return known_result(120); }
void* behaviour::Color__getsa_Moccasin() { return known_result(121); }
void* behaviour::Color__getsa_NavajoWhite() { return known_result(122); }
void* behaviour::Color__getsa_Navy() { return known_result(123); }
void* behaviour::Color__getsa_OldLace() { return known_result(124); }
void* behaviour::Color__getsa_Olive() { return known_result(125); }
void* behaviour::Color__getsa_OliveDrab() { return known_result(126); }
void* behaviour::Color__getsa_Orange() { return known_result(127); }
void* behaviour::Color__getsa_OrangeRed() { return known_result(128); }
void* behaviour::Color__getsa_Orchid() { return known_result(129); }
void* behaviour::Color__getsa_PaleGoldenrod() { return known_result(130); }
void* behaviour::Color__getsa_PaleGreen() { return known_result(131); }
void* behaviour::Color__getsa_PaleTurquoise() { return known_result(132); }
void* behaviour::Color__getsa_PaleVioletRed() { return known_result(133); }
void* behaviour::Color__getsa_PapayaWhip() { return known_result(134); }
void* behaviour::Color__getsa_PeachPuff() { return known_result(135); }
void* behaviour::Color__getsa_Peru() { return known_result(136); }
void* behaviour::Color__getsa_Pink() { return known_result(137); }
void* behaviour::Color__getsa_Plum() { return known_result(138); }
void* behaviour::Color__getsa_PowderBlue() { return known_result(139); }
void* behaviour::Color__getsa_Purple() { return known_result(140); }
void* behaviour::Color__getsa_Red() { return known_result(141); }
void* behaviour::Color__getsa_RosyBrown() { return known_result(142); }
void* behaviour::Color__getsa_RoyalBlue() { return known_result(143); }
void* behaviour::Color__getsa_SaddleBrown() { return known_result(144); }
void* behaviour::Color__getsa_Salmon() { return known_result(145); }
void* behaviour::Color__getsa_SandyBrown() { return known_result(146); }
void* behaviour::Color__getsa_SeaGreen() { return known_result(147); }
void* behaviour::Color__getsa_SeaShell() { return known_result(148); }
void* behaviour::Color__getsa_Sienna() { return known_result(149); }
void* behaviour::Color__getsa_Silver() { return known_result(150); }
void* behaviour::Color__getsa_SkyBlue() { return known_result(151); }
void* behaviour::Color__getsa_SlateBlue() { return known_result(152); }
void* behaviour::Color__getsa_SlateGray() { return known_result(153); }
void* behaviour::Color__getsa_Snow() { return known_result(154); }
void* behaviour::Color__getsa_SpringGreen() { return known_result(155); }
void* behaviour::Color__getsa_SteelBlue() { return known_result(156); }
void* behaviour::Color__getsa_Tan() { return known_result(157); }
void* behaviour::Color__getsa_Teal() { return known_result(158); }
void* behaviour::Color__getsa_Thistle() { return known_result(159); }
void* behaviour::Color__getsa_Tomato() { return known_result(160); }
void* behaviour::Color__getsa_Turquoise() { return known_result(161); }
void* behaviour::Color__getsa_Violet() { return known_result(162); }
void* behaviour::Color__getsa_Wheat() { return known_result(163); }
void* behaviour::Color__getsa_White() { return known_result(164); }
void* behaviour::Color__getsa_WhiteSmoke() { return known_result(165); }
void* behaviour::Color__getsa_Yellow() { return known_result(166); }
// The last row: 27 + 141 - 1 = 167. Any higher number gives the empty colour in known_result.
void* behaviour::Color__getsa_YellowGreen() { return known_result(167); }

// ==== CmykColor =======================================================================================

void* behaviour::CmykColor__ctor() { return new_cmyk({}); }
// The source elements are ARGB ints, and the result holds CmykColor objects. The CmykColorHelper
// function of the same name keeps the packed ints instead.
void* behaviour::CmykColor__ToCmyk(const VariantArg* p0) {
    return convert_array(p0, kInts, "argbPixels", cmyk_code, kCmyks);
}
void* behaviour::CmykColor__ToCmyk(int32_t p0) { return new_cmyk(cmyk_of(static_cast<uint32_t>(p0))); }
void* behaviour::CmykColor__ToColor__CmykColorArray(const VariantArg* p0) {
    return convert_array(p0, kCmyks, "cmykPixels", argb_code, kColors);
}
// Converts through argb_of, so the result is opaque and counts as made from components, even where
// it equals a known colour.
void* behaviour::CmykColor__ToColor__CmykColor(const VariantArg* p0) {
    return argb_color(argb_of(read_cmyk(handle_of(p0))));
}
void* behaviour::CmykColor__ToColorIcc__CmykColorArray(const VariantArg* p0) {
    return behaviour::CmykColor__ToColor__CmykColorArray(p0);
}
// Without profiles this is the same computation as ToColor; the variant with streams ends here as
// well.
void* behaviour::CmykColor__ToColorIcc__CmykColor(const VariantArg* p0) {
    return argb_color(argb_of(read_cmyk(handle_of(p0))));
}
void* behaviour::CmykColor__ToColorIcc__CmykColorArray_stream_stream(const VariantArg* p0, const VariantArg*,
                                                                     const VariantArg*) {
    return behaviour::CmykColor__ToColor__CmykColorArray(p0);
}
void* behaviour::CmykColor__ToColorIcc__CmykColor_stream_stream(const VariantArg* p0, const VariantArg*,
                                                                const VariantArg*) {
    return behaviour::CmykColor__ToColorIcc__CmykColor(p0);
}
void* behaviour::CmykColor__FromParams(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    // The check has to come before the casts: -1 would turn into 4294967295 and lose its sign.
    if (!components_ok(p0, p1, p2, p3)) return nullptr;
    return new_cmyk({static_cast<uint32_t>(p0), static_cast<uint32_t>(p1), static_cast<uint32_t>(p2),
                     static_cast<uint32_t>(p3)});
}
// Gives plain ints where ToColor gives Color objects; only the target descriptor differs.
void* behaviour::CmykColor__ToArgb32(const VariantArg* p0) {
    return convert_array(p0, kCmyks, "cmykPixels", argb_code, kInts);
}
// The packed CMYK value, unsigned.
int64_t behaviour::CmykColor__ToValue(void* self) { return packed(read_cmyk(self)); }
// True when all components are 0, which is also what white converts to: a CMYK value made from
// white counts as empty.
uint8_t behaviour::CmykColor__get_IsEmpty(void* self) { return packed(read_cmyk(self)) == 0; }
void* behaviour::CmykColor__getsa_Empty() { return new_cmyk({}); }

// ==== CmykColorHelper =================================================================================

void* behaviour::CmykColorHelper__ToCmyk__int32Array(const VariantArg* p0) {
    return convert_array(p0, kInts, "argbPixels", cmyk_code, kInts);
}
// The packed value is returned as a signed int, so it is negative once c reaches 128: 0xFF00FFFF
// gives c = 255 and the rest 0, that is 0xFF000000 or -16777216. CmykColor's ToValue returns the
// same bits unsigned.
int32_t behaviour::CmykColorHelper__ToCmyk(int32_t p0) {
    return static_cast<int32_t>(cmyk_code(static_cast<uint32_t>(p0)));
}
int32_t behaviour::CmykColorHelper__ToCmyk__Color(const VariantArg* p0) {
    return static_cast<int32_t>(cmyk_code(read_color(handle_of(p0)).argb));
}
void* behaviour::CmykColorHelper__ToCmyk__ColorArray(const VariantArg* p0) {
    return convert_array(p0, kColors, "pixels", cmyk_code, kInts);
}
// Despite the similar name this returns Color objects; ToArgb32 below is the one that returns
// ints.
void* behaviour::CmykColorHelper__ToArgb(const VariantArg* p0) {
    return convert_array(p0, kInts, "cmykPixels", argb_code, kColors);
}
// Takes any int, because each of its four bytes is a valid component.
void* behaviour::CmykColorHelper__ToArgb(int32_t p0) { return argb_color(argb_code(static_cast<uint32_t>(p0))); }
void* behaviour::CmykColorHelper__ToArgbIcc(const VariantArg* p0) { return behaviour::CmykColorHelper__ToArgb(p0); }
void* behaviour::CmykColorHelper__ToArgbIcc(const VariantArg* p0, const VariantArg*, const VariantArg*) {
    return behaviour::CmykColorHelper__ToArgb(p0);
}
void* behaviour::CmykColorHelper__ToArgbIcc(int32_t p0) { return behaviour::CmykColorHelper__ToArgb(p0); }
void* behaviour::CmykColorHelper__ToArgbIcc(int32_t p0, const VariantArg*, const VariantArg*) {
    return behaviour::CmykColorHelper__ToArgb(p0);
}
void* behaviour::CmykColorHelper__ToCmykIcc__ColorArray_stream_stream(const VariantArg* p0, const VariantArg*,
                                                                      const VariantArg*) {
    return behaviour::CmykColorHelper__ToCmyk__ColorArray(p0);
}
void* behaviour::CmykColorHelper__ToCmykIcc__ColorArray(const VariantArg* p0) {
    return behaviour::CmykColorHelper__ToCmyk__ColorArray(p0);
}
int32_t behaviour::CmykColorHelper__ToCmykIcc__Color(const VariantArg* p0) {
    return behaviour::CmykColorHelper__ToCmyk__Color(p0);
}
int32_t behaviour::CmykColorHelper__ToCmykIcc__Color_stream_stream(const VariantArg* p0, const VariantArg*,
                                                                   const VariantArg*) {
    return behaviour::CmykColorHelper__ToCmykIcc__Color(p0);
}
// The cast to unsigned comes before the shift, so a packed value with a high c, which is negative
// as an int, still gives 0..255.
int32_t behaviour::CmykColorHelper__GetC(int32_t p0) {
    return static_cast<int32_t>(unpacked(static_cast<uint32_t>(p0)).c);
}
int32_t behaviour::CmykColorHelper__GetM(int32_t p0) {
    return static_cast<int32_t>(unpacked(static_cast<uint32_t>(p0)).m);
}
int32_t behaviour::CmykColorHelper__GetY(int32_t p0) {
    return static_cast<int32_t>(unpacked(static_cast<uint32_t>(p0)).y);
}
int32_t behaviour::CmykColorHelper__GetK(int32_t p0) {
    return static_cast<int32_t>(unpacked(static_cast<uint32_t>(p0)).k);
}
int32_t behaviour::CmykColorHelper__FromComponents(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    // The 0 returned on failure is also the packed form of four zero components, so a caller must
    // look at the pending exception to tell them apart.
    if (!components_ok(p0, p1, p2, p3)) return 0;
    return static_cast<int32_t>(packed({static_cast<uint32_t>(p0), static_cast<uint32_t>(p1),
                                        static_cast<uint32_t>(p2), static_cast<uint32_t>(p3)}));
}
void* behaviour::CmykColorHelper__ToCmykBytes(const VariantArg* p0, int32_t p1, int32_t p2) {
    return cmyk_bytes(p0, "argbPixels", p1, p2);
}
void* behaviour::CmykColorHelper__ToArgb32(const VariantArg* p0) {
    return convert_array(p0, kInts, "cmykPixels", argb_code, kInts);
}
// The stream arguments are ignored. The result equals that of ToCmykBytes; only the parameter name
// in the null-array message differs.
void* behaviour::CmykColorHelper__ToCmykIccBytes(const VariantArg* p0, int32_t p1, int32_t p2, const VariantArg*,
                                               const VariantArg*) {
    return cmyk_bytes(p0, "pixels", p1, p2);
}

// ==== ColorTranslator =================================================================================
// HTML: "" for the empty colour, the name of a named colour, otherwise "#RRGGBB"; read back from
// "#RRGGBB", "#RGB" (each digit doubled) or a colour name, opaque; a null or empty text gives the empty
// colour. HTML spells light gray "LightGrey", both ways. OLE and Win32: 0x00BBGGRR; on the way back an
// opaque colour, the known colour of that value when there is one (the first in table order).

namespace {

// The -1 marks a character that is no hex digit, which parse_hex needs because 0 is a valid digit.
int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}
// out is overwritten even when the text turns out to be bad, so it counts only on true. An empty
// text would pass as 0 and more than 8 digits would push the first ones out; the callers prevent
// both by testing the length.
bool parse_hex(const std::u16string& text, uint32_t& out) {
    out = 0;
    for (char16_t c : text) {
        int d = hex_digit(c);
        if (d < 0) return false;
        out = out << 4 | static_cast<uint32_t>(d);
    }
    return true;
}
// Swaps red and blue and drops alpha: Orange, 0xFFFFA500, becomes 0x0000A5FF.
uint32_t win32_of(uint32_t argb) { return channel(argb, 16) | channel(argb, 8) << 8 | channel(argb, 0) << 16; }
void* from_win32(int32_t v) {
    auto bits = static_cast<uint32_t>(v);
    // The top byte of the input is ignored and alpha set to 255. For the input 255 red is 255 and
    // the rest 0, which makes 0xFFFF0000 and finds Red in the table.
    uint32_t argb = pack(255, bits & 0xFFu, bits >> 8 & 0xFFu, bits >> 16 & 0xFFu);
    // The first match wins, so 0x00FFFF00 gives Aqua and not Cyan. Transparent can never match,
    // since its alpha is 0 and the value sought is opaque.
    for (int k = 0; k < kKnownCount; ++k)
        if (kNamed[k].argb == argb) return known_result(kFirstKnown + k);
    return argb_color(argb);
}
// The KnownColor value of LightGray; it must follow the row if the table ever changes.
constexpr int kLightGray = 95;
constexpr char16_t kHtmlLightGray[] = u"LightGrey";

}  // namespace

void* behaviour::ColorTranslator__FromHtml(const PyStringArg* p0) {
    if (p0 == nullptr || p0->length <= 0) return new_color({});
    std::u16string text = py::text_of(*p0);
    uint32_t v = 0;
    // The length is tested before parsing. A text of this shape with a bad digit does not fail
    // here but goes on to the name lookups, matches none, and ends in the exception.
    if (text[0] == u'#' && text.size() == 7 && parse_hex(text.substr(1), v)) return argb_color(0xFF000000u | v);
    if (text[0] == u'#' && text.size() == 4 && parse_hex(text.substr(1), v)) {
        uint32_t r = v >> 8 & 0xFu, g = v >> 4 & 0xFu, b = v & 0xFu;
        // Multiplying by 17 doubles a hex digit: 8 * 17 = 136 = 0x88. "#F80" has the digits 15, 8
        // and 0 and gives 0xFFFF8800.
        return argb_color(pack(255, r * 17u, g * 17u, b * 17u));
    }
    // The table has only the spelling "LightGray", so the HTML spelling needs its own test. Both
    // are accepted, in any letter case, and give the same known colour.
    if (same_name(text, kHtmlLightGray)) return known_result(kLightGray);
    if (int known = known_by_name(text)) return known_result(known);
    std::string msg = "'" + to_utf8(text) + "' is not a valid HTML colour.";
    raise("System.ArgumentException", msg.c_str());
    return nullptr;
}
void* behaviour::ColorTranslator__FromOle(int32_t p0) { return from_win32(p0); }
void* behaviour::ColorTranslator__FromWin32(int32_t p0) { return from_win32(p0); }
void* behaviour::ColorTranslator__ToHtml(const VariantArg* p0) {
    ColorValue c = read_color(handle_of(p0));
    std::u16string text;
    // Comes before the general case, which would give the table's spelling. An empty colour
    // matches none of the branches and leaves the text empty.
    if (c.state == kKnown && c.known == kLightGray) text = kHtmlLightGray;
    else if (c.state == kKnown || c.state == kNamedOnly) text = name_of(c);
    else if (c.state != kEmpty) text = u"#" + hex_text(c.argb & 0xFFFFFFu, 6, true);
    // Alpha is lost for colours without a name: 0x80FF0000 is written as "#FF0000" and reads back
    // opaque.
    return gen::string_result(text_value(text));
}
int32_t behaviour::ColorTranslator__ToOle(const VariantArg* p0) {
    // Alpha has no place in this form, so the top byte is 0 and the result is never negative.
    return static_cast<int32_t>(win32_of(read_color(handle_of(p0)).argb));
}
int32_t behaviour::ColorTranslator__ToWin32(const VariantArg* p0) {
    return static_cast<int32_t>(win32_of(read_color(handle_of(p0)).argb));
}

// ==== IntRange ========================================================================================
// The items of a range: start, start + step, ... (wrapping to 32 bits) for a count, a negative count
// being refused, or the int array given. The counted form is kept as start, count and step until its
// items are first needed; the items then live in an int array which the range property returns itself,
// so that writes to it are writes to the range.

namespace {

void* new_range(int32_t start, int32_t count, int32_t delta) {
    if (count < 0) {
        raise("System.ArgumentOutOfRangeException", "The count of a range cannot be negative.");
        return nullptr;
    }
    void* made = gen::new_instance(runtime_name::IntRange);
    // The Range slot is not filled here; its Null tag is what later tells range_slot that the
    // items have not been made yet.
    if (made != nullptr) put_int(made, "Start", start), put_int(made, "Count", count), put_int(made, "Delta", delta);
    return made;
}

// The slot of the range's item array, made from the counted form on first use; null with a managed
// exception pending.
py::Value* range_slot(void* self) {
    py::Value* slot = gen::property(self, "Range");
    // An array that is already there is returned as it is. After the first use the start, count
    // and step slots are no longer consulted, so writes to the array are not undone by a rebuild.
    if (slot == nullptr || slot->tag != py::Value::Tag::Null) return slot;
    int64_t start = get_int(self, "Start"), count = get_int(self, "Count"), delta = get_int(self, "Delta");
    try {
        std::vector<uint32_t> items;
        // Computed in int64, where a 31-bit k times a 32-bit step cannot overflow, and cut to 32
        // bits afterwards. From 2147483646 with step 1 the items are 2147483646, 2147483647,
        // -2147483648.
        for (int64_t k = 0; k < count; ++k) items.push_back(static_cast<uint32_t>(start + k * delta));
        return item_of(new_array(kInts, items), *slot) ? slot : nullptr;
    } catch (const std::bad_alloc&) {
        raise("System.OutOfMemoryException", "The items of the range do not fit in memory.");
        return nullptr;
    }
}

}  // namespace

void* behaviour::IntRange__ctor(int32_t p0, int32_t p1) { return new_range(p0, p1, 1); }
void* behaviour::IntRange__ctor(int32_t p0, int32_t p1, int32_t p2) { return new_range(p0, p1, p2); }
void* behaviour::IntRange__ctor(const VariantArg* p0) {
    py::Value array;
    if (!array_arg(p0, kInts, "range", array)) return nullptr;
    void* made = gen::new_instance(runtime_name::IntRange);
    // With the slot filled from the start, range_slot never turns to the counted form, so the
    // start, count and step of such a range are not needed.
    if (py::Value* slot = made != nullptr ? gen::property(made, "Range") : nullptr) *slot = array;
    return made;
}
// A new int array holding the item at `index`.
void* behaviour::IntRange__GetArrayOneItemFromIndex(void* self, int32_t p1) {
    py::Value* slot = range_slot(self);
    if (slot == nullptr) return nullptr;
    const coll::Values& items = *gen::array_values(*slot);
    // The index is checked against the items and not the Count slot, because a range made from an
    // array has its length there only.
    if (!coll::in_range(items, p1)) {
        coll::raise_out_of_range();
        return nullptr;
    }
    // The result is a separate array of length 1; writing to it does not alter the range. For
    // start 10, step 2 and count 5, index 3 gives an array holding 16.
    return new_array(kInts, {int_item(items[static_cast<size_t>(p1)])});
}
void* behaviour::IntRange__get_Range(void* self) {
    py::Value* slot = range_slot(self);
    return slot != nullptr ? gen::handle_result(*slot) : nullptr;
}
void behaviour::IntRange__set_Range(void* self, const VariantArg* p1) {
    py::Value array;
    if (!array_arg(p1, kInts, "value", array)) return;
    // Reached only with a valid int array, so a refused value leaves the old items in place. From
    // here on the range is defined by this array, whatever its counted form was.
    if (py::Value* slot = gen::property(self, "Range")) *slot = array;
}
// The items start, start + delta, ... (count of them, wrapping to 32 bits) as a managed enumerable of int.
void behaviour::IntRange__GetRange(int32_t start, int32_t count, int32_t delta, PyCollectionArg* out) {
    if (count < 0) return raise("System.ArgumentOutOfRangeException", "The count of a range cannot be negative.");
    // The type is looked up before any item is made, so a missing type costs nothing and leaves
    // out unfilled.
    const Type* type = find_type("Brimle.Kovrin.Generic.Enumerable_A4A29720");
    if (type == nullptr) return raise("System.InvalidOperationException", "No enumerable of int.");
    std::vector<py::Value> items;
    // All items are made at once with the same wrapping arithmetic as in range_slot. No range
    // object is involved, so nothing is kept for a later call.
    for (int64_t k = 0; k < count; ++k)
        items.push_back(gen::of_int(static_cast<int32_t>(static_cast<uint32_t>(start + k * static_cast<int64_t>(delta)))));
    gen::fill_out(out, py::Value::of_object(new gen::Sequence(type, std::move(items))));
}

// ==== texts ===========================================================================================
// The managed texts of the value types show their values: "{X=1,Y=2}", "{Width=3, Height=4}",
// "{X=1,Y=2,Width=3,Height=4}", "Color [A=255, R=1, G=2, B=3]" (a known or named colour by its name,
// the empty colour as "Color [Empty]"), "CmykColor [C=1, M=2, Y=3, K=4]". Floats in their shortest
// round-trip form.

namespace {

std::string float_text(float v) {
    char buf[32];
    // Tries one more significant digit at a time and stops when the text reads back as the same
    // float: 0.1f is done at one digit as "0.1". Nine digits identify any float, so the loop ends
    // with an exact text at the latest there; NaN never equals itself and leaves with the text of
    // the last round.
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    return buf;
}
// Cut to 32 bits like the stored values, so the text shows a plain signed int.
std::string int_text(void* h, const char* name) { return std::to_string(static_cast<int32_t>(get_int(h, name))); }
std::string float_prop(void* h, const char* name) { return float_text(get_float(h, name)); }
std::u16string text(const std::string& s) { return to_u16(s); }

std::u16string point_text(void* h) { return text("{X=" + int_text(h, "X") + ",Y=" + int_text(h, "Y") + "}"); }
// Differs from the Point form by the blank after the comma, which is part of the expected text.
std::u16string point_f_text(void* h) { return text("{X=" + float_prop(h, "X") + ", Y=" + float_prop(h, "Y") + "}"); }
std::u16string size_text(void* h) {
    return text("{Width=" + int_text(h, "Width") + ", Height=" + int_text(h, "Height") + "}");
}
std::u16string size_f_text(void* h) {
    return text("{Width=" + float_prop(h, "Width") + ", Height=" + float_prop(h, "Height") + "}");
}
std::u16string rect_text(void* h) {
    return text("{X=" + int_text(h, "X") + ",Y=" + int_text(h, "Y") + ",Width=" + int_text(h, "Width") +
                ",Height=" + int_text(h, "Height") + "}");
}
std::u16string rect_f_text(void* h) {
    return text("{X=" + float_prop(h, "X") + ",Y=" + float_prop(h, "Y") + ",Width=" + float_prop(h, "Width") +
                ",Height=" + float_prop(h, "Height") + "}");
}
// The state is tested before the channels: a known Red shows as "Color [Red]", while the same
// value from components shows as "Color [A=255, R=255, G=0, B=0]".
std::u16string color_text(void* h) {
    ColorValue c = read_color(h);
    if (c.state == kEmpty) return text("Color [Empty]");
    if (c.state == kKnown || c.state == kNamedOnly) return text("Color [") + name_of(c) + text("]");
    auto part = [&](int shift) { return std::to_string(channel(c.argb, shift)); };
    return text("Color [A=" + part(24) + ", R=" + part(16) + ", G=" + part(8) + ", B=" + part(0) + "]");
}
std::u16string cmyk_text(void* h) {
    return text("CmykColor [C=" + int_text(h, "C") + ", M=" + int_text(h, "M") + ", Y=" + int_text(h, "Y") +
                ", K=" + int_text(h, "K") + "]");
}

// The value itself is of no interest: initializing it runs the lambda while the program or library
// is being loaded, which registers the formatters without any explicit call. A new value type with
// its own text needs a line here, under the same runtime name its objects are created with.
const bool kTextsRegistered = [] {
    gen::register_formatter(runtime_name::Point, point_text);
    gen::register_formatter(runtime_name::PointF, point_f_text);
    gen::register_formatter(runtime_name::Size, size_text);
    gen::register_formatter(runtime_name::SizeF, size_f_text);
    gen::register_formatter(runtime_name::Rectangle, rect_text);
    gen::register_formatter(runtime_name::RectangleF, rect_f_text);
    gen::register_formatter(runtime_name::Color, color_text);
    gen::register_formatter(runtime_name::CmykColor, cmyk_text);
    return true;
}();

}  // namespace
