// Value semantics of the stand-in's points and sizes (integer and float): they compute, round and
// show their values ("{X=1,Y=2}", "{Width=3, Height=4}").
#include <standin/generated.h>
#include <behaviour/root.h>
#include "common/geometry_values.h"

#include <functional>

using namespace standin;
using namespace standin::geometry;

// ==== Point ===========================================================================================

void* behaviour::Point__ctor(int32_t p0, int32_t p1) { return new_point({p0, p1}); }
// Builds a point from a size: the width becomes x and the height becomes y.
void* behaviour::Point__ctor(const VariantArg* p0) { return new_point(read_size(handle_of(p0))); }
// A packed double word: x in the low 16 bits, y in the high 16 bits, each signed.
void* behaviour::Point__ctor(int32_t p0) {
    // The word is made unsigned so that the shift brings in zero bits, and the int16_t casts then
    // give each half its sign back. For p0 = -65534, which is 0xFFFF0002, the low half gives x = 2
    // and the high half 0xFFFF gives y = -1.
    auto bits = static_cast<uint32_t>(p0);
    return new_point({static_cast<int16_t>(bits & 0xFFFFu), static_cast<int16_t>(bits >> 16)});
}
void behaviour::Point__Offset(void* self, const VariantArg* p1) {
    // Both points are read before anything is written, so a point offset by itself doubles: {3,4}
    // becomes {6,8}.
    Pair p = read_point(self), d = read_point(handle_of(p1));
    write_point(self, {p.a + d.a, p.b + d.b});
}
void behaviour::Point__Offset(void* self, int32_t p1, int32_t p2) {
    Pair p = read_point(self);
    write_point(self, {p.a + p1, p.b + p2});
}
// Static form: neither argument is written, and the sum goes into a new point. The second argument
// must be a size, since it is read through its width and height.
void* behaviour::Point__Add(const VariantArg* p0, const VariantArg* p1) {
    Pair p = read_point(handle_of(p0)), s = read_size(handle_of(p1));
    return new_point({p.a + s.a, p.b + s.b});
}
void* behaviour::Point__Subtract(const VariantArg* p0, const VariantArg* p1) {
    Pair p = read_point(handle_of(p0)), s = read_size(handle_of(p1));
    return new_point({p.a - s.a, p.b - s.b});
}
// The three conversions from a float point differ only in the helper applied to each coordinate,
// and they share those helpers with the Size and Rectangle conversions. A change to the rule in a
// helper therefore shows in all three classes.
void* behaviour::Point__Ceiling(const VariantArg* p0) {
    PairF p = read_point_f(handle_of(p0));
    return new_point({ceil_of(p.a), ceil_of(p.b)});
}
void* behaviour::Point__Round(const VariantArg* p0) {
    PairF p = read_point_f(handle_of(p0));
    return new_point({round_of(p.a), round_of(p.b)});
}
void* behaviour::Point__Truncate(const VariantArg* p0) {
    PairF p = read_point_f(handle_of(p0));
    return new_point({trunc_of(p.a), trunc_of(p.b)});
}

// ==== PointF ==========================================================================================

void* behaviour::PointF__ctor(float p0, float p1) { return new_point_f({p0, p1}); }
// The argument types are spelled out in the name because the overload for a float size has the
// same C++ parameter list, so the compiler could not tell the two apart.
void* behaviour::PointF__Add__PointF_Size(const VariantArg* p0, const VariantArg* p1) {
    PairF p = read_point_f(handle_of(p0));
    Pair s = read_size(handle_of(p1));
    // The integer dimensions are turned to float before adding. Float holds whole numbers exactly
    // up to 16777216, so a width of 16777217 is added as 16777216.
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

// ==== Size ============================================================================================

void* behaviour::Size__ctor(const VariantArg* p0) { return new_size(read_point(handle_of(p0))); }
void* behaviour::Size__ctor(int32_t p0, int32_t p1) { return new_size({p0, p1}); }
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

// ==== SizeF ===========================================================================================

void* behaviour::SizeF__ctor__SizeF(const VariantArg* p0) { return new_size_f(read_size_f(handle_of(p0))); }
void* behaviour::SizeF__ctor__PointF(const VariantArg* p0) { return new_size_f(read_point_f(handle_of(p0))); }
void* behaviour::SizeF__ctor(float p0, float p1) { return new_size_f({p0, p1}); }
// The width becomes x and the height becomes y in a new point; the size itself is not changed.
void* behaviour::SizeF__ToPointF(void* self) { return new_point_f(read_size_f(self)); }
// Toward zero, as a cast of each dimension.
void* behaviour::SizeF__ToSize(void* self) {
    // For example {2.9,-2.9} gives {2,-2}. This is the rule of Size__Truncate, reached from the
    // object itself instead of from an argument.
    PairF s = read_size_f(self);
    return new_size({trunc_of(s.a), trunc_of(s.b)});
}

// ==== what the integer and float types share ============================================================
// One behaviour for both element types: the runtime type a member passes chooses integer pairs (wrapping
// to 32 bits on store) or float32 pairs, and the type of the value made.

namespace {

// A pair type's values as the shared behaviours read and make them.
template <class P, P (*Read)(void*), void* (*Make)(P)>
struct Values {
    // The reader and maker are template arguments, so each alias below is a type of its own
    // without data. A shared behaviour receives an empty object of that type as k, and its type
    // alone decides which functions are called.
    static P read(void* h) { return Read(h); }
    static void* make(P v) { return Make(v); }
};
using IntPoints = Values<Pair, read_point, new_point>;
using FloatPoints = Values<PairF, read_point_f, new_point_f>;
using IntSizes = Values<Pair, read_size, new_size>;
using FloatSizes = Values<PairF, read_size_f, new_size_f>;

// Calls f with FloatPoints when the runtime name is that of PointF, and with IntPoints for Point.
// The choice falls at run time, so f has to compile for both kinds and give one result type for
// both.
template <class F>
auto points_of(const char* runtime, F f) {
    return by_element_type<IntPoints, FloatPoints>(runtime, runtime_name::PointF, f);
}
template <class F>
auto sizes_of(const char* runtime, F f) {
    return by_element_type<IntSizes, FloatSizes>(runtime, runtime_name::SizeF, f);
}

// The behaviours, for either element type.
const auto kZero = [](auto k) { return k.make({}); };
// Returns a function for points_of or sizes_of to call. It captures the handle by value because it
// outlives this call, and it names uint8_t as its result because the comparison alone would give
// bool.
auto is_zero(void* self) {
    return [self](auto k) -> uint8_t {
        auto v = k.read(self);
        // An exact comparison without tolerance: {0,5} is not empty, negative zero counts as zero,
        // and a NaN coordinate makes the value not empty.
        return v.a == 0 && v.b == 0;
    };
}
// Returns a function that reads both arguments with the same reader and applies op to the first
// parts and then to the second parts. The captures are copies, but p0 and p1 are still the
// caller's pointers, so the function must be called before those arguments go away, as the Sizes
// members do at once.
template <class Op>
auto combined(const VariantArg* p0, const VariantArg* p1, Op op) {
    return [=](auto k) {
        auto a = k.read(handle_of(p0)), b = k.read(handle_of(p1));
        return k.make({op(a.a, b.a), op(a.b, b.b)});
    };
}

}  // namespace

void* behaviour::Points__shape_ctor(const char* runtime) { return points_of(runtime, kZero); }
uint8_t behaviour::Points__shape_get_IsEmpty(const char* runtime, void* self) { return points_of(runtime, is_zero(self)); }
// Makes a new point on every call, so a caller that changes the result does not change what the
// next caller gets as Empty.
void* behaviour::Points__shape_getsa_Empty(const char* runtime) { return points_of(runtime, kZero); }

void* behaviour::Sizes__shape_ctor(const char* runtime) { return sizes_of(runtime, kZero); }
void* behaviour::Sizes__shape_Add(const char* runtime, const VariantArg* p0, const VariantArg* p1) {
    return sizes_of(runtime, combined(p0, p1, std::plus<>{}));
}
// The order matters: p1 is taken from p0, so {3,4} and {1,2} give {2,2}.
void* behaviour::Sizes__shape_Subtract(const char* runtime, const VariantArg* p0, const VariantArg* p1) {
    return sizes_of(runtime, combined(p0, p1, std::minus<>{}));
}
uint8_t behaviour::Sizes__shape_get_IsEmpty(const char* runtime, void* self) { return sizes_of(runtime, is_zero(self)); }
void* behaviour::Sizes__shape_getsa_Empty(const char* runtime) { return sizes_of(runtime, kZero); }

namespace {

// The separators differ between the types: the integer point has a bare comma, while the float
// point and both sizes put a space after it. Code that compares these texts depends on that.
std::u16string point_text(void* h) { return text("{X=" + int_text(h, "X") + ",Y=" + int_text(h, "Y") + "}"); }
std::u16string point_f_text(void* h) { return text("{X=" + float_prop(h, "X") + ", Y=" + float_prop(h, "Y") + "}"); }
std::u16string size_text(void* h) {
    return text("{Width=" + int_text(h, "Width") + ", Height=" + int_text(h, "Height") + "}");
}
std::u16string size_f_text(void* h) {
    return text("{Width=" + float_prop(h, "Width") + ", Height=" + float_prop(h, "Height") + "}");
}

// The flag exists so that its initialiser runs when the program or library is loaded, which
// registers the four texts without a call from elsewhere. The unnamed namespace lets
// rectangles.cpp use the same name for its own flag.
const bool kTextsRegistered = [] {
    gen::register_formatter(runtime_name::Point, point_text);
    gen::register_formatter(runtime_name::PointF, point_f_text);
    gen::register_formatter(runtime_name::Size, size_text);
    gen::register_formatter(runtime_name::SizeF, size_f_text);
    return true;
}();

}  // namespace
