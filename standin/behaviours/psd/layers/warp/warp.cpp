// What the stand-in's warp settings do beyond keeping their properties: new settings render at the
// normal quality (the render qualities start at 4, so a kept zero would be no member); and the settings made
// from a warp a block holds (warp_values.h).
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers_warp.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "interop.h"
#include "psd/layers/warp/warp_values.h"
#include "psd/psd_documents.h"

using namespace standin;
using py::Value;

void behaviour::WarpSettings__shape_made(const char*, void* made) {
    if (standin::py::Value* slot = gen::property(made, "RenderQuality")) *slot = gen::of_int(60);  // NORMAL
}

// A style given is marked on the settings, so that none given is told from the none that a style the
// enumeration has no member for reads as.
void behaviour::WarpSettings__set_Style(void* self, int32_t style) {
    psd_files::set(self, "Style", gen::of_int(style));
    psd_files::set(self, warp_values::kStyleGiven, gen::of_uint(1));
}

namespace standin::warp_values {

void put(void* obj, const char* name, const Value& v) {
    if (Value* slot = gen::property(obj, name)) *slot = v;
}

Value held(void* handle) {
    Value v = gen::of_handle(handle);
    if (handle != nullptr) free_handle(handle);
    return v;
}

namespace {

// A double as a float holds it: beyond the float range the infinity of its sign, not a conversion out of range.
double as_float(double v) {
    if (std::isfinite(v) && std::fabs(v) > double(FLT_MAX)) return std::copysign(double(INFINITY), v);
    return double(float(v));
}

void* point(double x, double y) {
    void* p = gen::new_instance(runtime_name::PointF);
    if (p == nullptr) return nullptr;
    put(p, "X", gen::of_double(as_float(x)));
    put(p, "Y", gen::of_double(as_float(y)));
    return p;
}

// The settings' enumeration members in their order: none, custom, arc, arc upper, arc lower, arch, bulge, flag,
// fish, rise, wave, twist, squeeze, inflate.
constexpr imaging::WarpStyle kMembers[] = {
    imaging::WarpStyle::None,  imaging::WarpStyle::Custom,   imaging::WarpStyle::Arc,   imaging::WarpStyle::ArcUpper,
    imaging::WarpStyle::ArcLower, imaging::WarpStyle::Arch,  imaging::WarpStyle::Bulge, imaging::WarpStyle::Flag,
    imaging::WarpStyle::Fish,  imaging::WarpStyle::Rise,     imaging::WarpStyle::Wave,  imaging::WarpStyle::Twist,
    imaging::WarpStyle::Squeeze, imaging::WarpStyle::Inflate};

}  // namespace

int32_t style_number(imaging::WarpStyle style) {
    for (int32_t k = 0; k < int32_t(std::size(kMembers)); ++k)
        if (kMembers[k] == style) return k;
    return 0;
}

imaging::WarpStyle style_of_number(int32_t number) {
    return number >= 0 && number < int32_t(std::size(kMembers)) ? kMembers[number] : imaging::WarpStyle::None;
}

void* new_settings(const imaging::WarpSpec& w) {
    void* ws = gen::new_instance(runtime_name::WarpSettings);
    if (ws == nullptr) return nullptr;
    put(ws, "Style", gen::of_int(style_number(w.style)));
    put(ws, "Rotate", gen::of_int(w.vertical ? 1 : 0));
    put(ws, "Value", gen::of_double(w.bend));
    if (void* r = gen::new_instance(runtime_name::Rectangle)) {
        // Whole units within the 32-bit range a rectangle holds (a value beyond it, or not a number, at its end or 0).
        auto whole = [](double v) { return std::isnan(v) ? 0 : int64_t(std::llround(std::clamp(v, -2147483648.0, 2147483647.0))); };
        put(r, "X", gen::of_int(whole(w.left)));
        put(r, "Y", gen::of_int(whole(w.top)));
        put(r, "Width", gen::of_int(whole(w.right - w.left)));
        put(r, "Height", gen::of_int(whole(w.bottom - w.top)));
        put(ws, "Bounds", held(r));
    }
    coll::Values points;
    for (const imaging::Point2& q : w.mesh) points.push_back(held(point(q.x, q.y)));
    put(ws, "MeshPoints", held(coll::new_items(runtime_name::PointF_array, true, std::move(points))));
    return ws;
}

}  // namespace standin::warp_values
