// A smart-object layer's `warp_settings`: read from its placed block's warp (style, orientation, bend, bounds,
// mesh), and, given, written into that block through its placed resource (placed_values.h) and drawn: the
// layer is drawn anew from its contents through the warp given. A layer without a placed block keeps the
// settings it is given, as before.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_smartobjects.h>
#include <behaviour/fileformats_psd_layers_warp.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>

#include <cmath>
#include <string>
#include <vector>

#include "psd/layers/layer_tree.h"
#include "psd/layers/smartobjects/placed_values.h"
#include "psd/layers/smartobjects/smart_drawing.h"
#include "psd/layers/warp/warp_values.h"
#include "psd/psd_documents.h"

using namespace standin;
using py::Value;

namespace {

// The settings' number of a style the descriptor names.
int32_t style_number(const std::string& name) { return warp_values::style_number(imaging::warp_style_named(name)); }

using warp_values::held;
using warp_values::put;

double field(const Value& v, const char* name) {
    auto* inst = dynamic_cast<gen::Instance*>(v.obj);
    if (inst == nullptr) return 0;
    auto it = inst->props.find(name);
    if (it == inst->props.end()) return 0;
    return it->second.tag == Value::Tag::Double ? it->second.d : double(gen::int_of(it->second));
}

}  // namespace

// The settings given last; else, for a layer with a placed block, its warp as the block holds it.
void* behaviour::SmartObjectLayer__get_WarpSettings(void* self) {
    Value* kept = gen::property(self, "WarpSettings");
    if (kept == nullptr) return nullptr;
    if (kept->tag == Value::Tag::Null && psd_files::kept_record(self) != nullptr) {
        smart_drawing::Placement p;
        if (!smart_drawing::placement_of(self, p)) return nullptr;
        if (p.found) *kept = held(warp_values::new_settings(p.warp));
    }
    return gen::handle_result(*kept);
}

// Settings given are written into the placed block and drawn (a mesh point that is not finite is refused,
// the layer unchanged).
void behaviour::SmartObjectLayer__set_WarpSettings(void* self, void* settings) {
    Value given = settings != nullptr ? Value::of_object(object_of(settings)) : Value();
    void* resource = settings != nullptr ? placed_values::placed_resource(self) : nullptr;
    if (py::py_error_pending()) {
        if (resource != nullptr) free_handle(resource);
        return;
    }
    if (resource == nullptr) {
        if (Value* kept = gen::property(self, "WarpSettings")) *kept = given;
        return;
    }
    const int32_t style = int32_t(psd_files::get_int(settings, "Style", 0));
    std::vector<double> xs, ys;
    const Value* mesh = psd_files::find(settings, "MeshPoints");
    if (const coll::Values* items = mesh != nullptr ? gen::array_values(*mesh) : nullptr)
        for (const Value& item : *items) xs.push_back(field(item, "X")), ys.push_back(field(item, "Y"));
    bool finite = std::isfinite(psd_files::get_double(settings, "Value", 0));
    for (size_t k = 0; k < xs.size(); ++k) finite = finite && std::isfinite(xs[k]) && std::isfinite(ys[k]);
    if (!finite || (style == 1 && xs.size() != 16)) {
        free_handle(resource);
        raise("System.ArgumentException",
              finite ? "A custom warp's mesh must hold 16 points. (Parameter 'value')"
                     : "The warp's values and mesh points must be finite numbers. (Parameter 'value')");
        return;
    }
    // What the resource holds now, to put back should the layer not draw.
    auto now = [&](const char* name) {
        const Value* v = gen::property(resource, name);
        return v != nullptr ? *v : Value();
    };
    const Value before_value = now("Value"), before_xs = now("HorizontalMeshPoints"), before_ys = now("VerticalMeshPoints");
    const placed_values::WarpValues before = placed_values::warp_of(resource);
    placed_values::WarpValues w = before;
    if (const imaging::WarpStyle given_style = warp_values::style_of_number(style); given_style != imaging::WarpStyle::None)
        w.style = std::string(imaging::warp_style_name(given_style));
    else if (style == 0 && (style_number(before.style) != 0 || psd_files::find(settings, warp_values::kStyleGiven) != nullptr))
        w.style = "warpNone";  // a style the enumeration has no member for reads as none: kept unless none is given
    w.rotate = psd_files::get_int(settings, "Rotate", 0) == 1 ? "Vrtc" : "Hrzn";
    placed_values::set_warp(resource, w);
    put(resource, "Value", gen::of_double(psd_files::get_double(settings, "Value", 0)));
    if (xs.size() == 16) {
        auto doubles = [](const std::vector<double>& v) {
            coll::Values items;
            for (double d : v) items.push_back(gen::of_double(d));
            return held(coll::new_items(runtime_name::double_array, true, std::move(items)));
        };
        put(resource, "HorizontalMeshPoints", doubles(xs));
        put(resource, "VerticalMeshPoints", doubles(ys));
    }
    behaviour::SmartObjectLayer__UpdateModifiedContent(self);
    if (py::py_error_pending()) {
        placed_values::set_warp(resource, before);
        put(resource, "Value", before_value);
        put(resource, "HorizontalMeshPoints", before_xs);
        put(resource, "VerticalMeshPoints", before_ys);
    } else {
        placed_values::mirror(resource);  // the layer's other placed block holds the warp too
        if (Value* kept = gen::property(self, "WarpSettings")) *kept = given;
    }
    free_handle(resource);
}
