// The value shapes the stand-in's points, sizes and rectangles share: their property slots read and
// written as integer or float pairs and rectangles, the rounding of float coordinates, the rectangle
// geometry of both element types and the texts of their numbers. Every value keeps a fixed set of property
// slots (the canonical state), always all of them, so that the value comparison and hash of the struct
// objects see equal values as equal:
//   Point, PointF: X, Y            Size, SizeF: Width, Height
//   Rectangle, RectangleF: X, Y, Width, Height (Left, Top, Right, Bottom, Location, Size derive from them)
// Integer results wrap to 32 bits; float results are computed in float32.
#pragma once

#include <standin/generated.h>
#include <behaviour/root.h>

#include "common/properties.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace standin::geometry {

using namespace standin::props;

// ---- the value shapes -------------------------------------------------------------------------------

struct Pair {  // integer pairs (points, sizes); int64 so that sums and differences wrap on store only
    int64_t a = 0, b = 0;
};
struct PairF {
    float a = 0, b = 0;
};
struct Rect {
    int64_t x = 0, y = 0, w = 0, h = 0;
};
struct RectF {
    float x = 0, y = 0, w = 0, h = 0;
};

inline Pair read_point(void* h) { return {get_int(h, "X"), get_int(h, "Y")}; }
inline Pair read_size(void* h) { return {get_int(h, "Width"), get_int(h, "Height")}; }
inline PairF read_point_f(void* h) { return {get_float(h, "X"), get_float(h, "Y")}; }
inline PairF read_size_f(void* h) { return {get_float(h, "Width"), get_float(h, "Height")}; }
inline Rect read_rect(void* h) { return {get_int(h, "X"), get_int(h, "Y"), get_int(h, "Width"), get_int(h, "Height")}; }
inline RectF read_rect_f(void* h) {
    return {get_float(h, "X"), get_float(h, "Y"), get_float(h, "Width"), get_float(h, "Height")};
}

inline void write_point(void* h, Pair p) { put_int(h, "X", p.a), put_int(h, "Y", p.b); }
inline void write_size(void* h, Pair s) { put_int(h, "Width", s.a), put_int(h, "Height", s.b); }
inline void write_point_f(void* h, PairF p) { put_float(h, "X", p.a), put_float(h, "Y", p.b); }
inline void write_size_f(void* h, PairF s) { put_float(h, "Width", s.a), put_float(h, "Height", s.b); }
inline void write_rect(void* h, Rect r) {
    put_int(h, "X", r.x), put_int(h, "Y", r.y), put_int(h, "Width", r.w), put_int(h, "Height", r.h);
}
inline void write_rect_f(void* h, RectF r) {
    put_float(h, "X", r.x), put_float(h, "Y", r.y), put_float(h, "Width", r.w), put_float(h, "Height", r.h);
}

template <class T, void (*Write)(void*, T)>
void* make(const char* type, T value) {
    void* made = gen::new_instance(type);
    if (made != nullptr) Write(made, value);
    return made;
}
inline void* new_point(Pair p) { return make<Pair, write_point>(runtime_name::Point, p); }
inline void* new_size(Pair s) { return make<Pair, write_size>(runtime_name::Size, s); }
inline void* new_point_f(PairF p) { return make<PairF, write_point_f>(runtime_name::PointF, p); }
inline void* new_size_f(PairF s) { return make<PairF, write_size_f>(runtime_name::SizeF, s); }
inline void* new_rect(Rect r) { return make<Rect, write_rect>(runtime_name::Rectangle, r); }
inline void* new_rect_f(RectF r) { return make<RectF, write_rect_f>(runtime_name::RectangleF, r); }

// Rounding of float coordinates to integers: up, toward zero, and to nearest with halves to even. A
// value beyond the int32 range gives the nearest int32, NaN gives 0.
inline int64_t to_int32(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}
inline int64_t ceil_of(float v) { return to_int32(std::ceil(static_cast<double>(v))); }
inline int64_t trunc_of(float v) { return to_int32(std::trunc(static_cast<double>(v))); }
inline int64_t round_of(float v) { return to_int32(std::nearbyint(static_cast<double>(v))); }

// One behaviour for both element types of a family: f(Float{}) when `runtime` (the runtime type the member
// passes) names `float_type`, f(Int{}) otherwise.
template <class Int, class Float, class F>
auto by_element_type(const char* runtime, const char* float_type, F f) {
    return std::strcmp(runtime, float_type) == 0 ? f(Float{}) : f(Int{});
}

// ---- rectangle geometry (shared by both element types) ------------------------------------------------

template <class R>
R intersection(const R& a, const R& b) {
    auto x1 = std::max(a.x, b.x), x2 = std::min(a.x + a.w, b.x + b.w);
    auto y1 = std::max(a.y, b.y), y2 = std::min(a.y + a.h, b.y + b.h);
    if (x2 < x1 || y2 < y1) return R{};
    return R{x1, y1, x2 - x1, y2 - y1};
}
template <class R>
R union_of(const R& a, const R& b) {
    auto x1 = std::min(a.x, b.x), x2 = std::max(a.x + a.w, b.x + b.w);
    auto y1 = std::min(a.y, b.y), y2 = std::max(a.y + a.h, b.y + b.h);
    return R{x1, y1, x2 - x1, y2 - y1};
}
template <class R, class V>
R inflated(R r, V dx, V dy) {
    r.x -= dx, r.y -= dy, r.w += dx + dx, r.h += dy + dy;
    return r;
}
template <class R, class V>
bool contains_point(const R& r, V x, V y) {
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}
template <class R>
bool contains_rect(const R& r, const R& o) {
    return r.x <= o.x && o.x + o.w <= r.x + r.w && r.y <= o.y && o.y + o.h <= r.y + r.h;
}
template <class R>
bool intersects(const R& a, const R& b) {
    return b.x < a.x + a.w && a.x < b.x + b.w && b.y < a.y + a.h && a.y < b.y + b.h;
}
// Width and height made non-negative, keeping the covered area.
template <class R>
R normalized(R r) {
    if (r.w < 0) r.x += r.w, r.w = -r.w;
    if (r.h < 0) r.y += r.h, r.h = -r.h;
    return r;
}
// The rectangle spanned by two corner points, whatever their order.
template <class R, class P>
R spanned(const P& p, const P& q) {
    return normalized(R{p.a, p.b, q.a - p.a, q.b - p.b});
}

// ---- the texts of the numbers -------------------------------------------------------------------------

inline std::string float_text(float v) {
    char buf[32];
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    return buf;
}
inline std::string int_text(void* h, const char* name) {
    return std::to_string(static_cast<int32_t>(get_int(h, name)));
}
inline std::string float_prop(void* h, const char* name) { return float_text(get_float(h, name)); }
inline std::u16string text(const std::string& s) { return to_u16(s); }

}  // namespace standin::geometry
