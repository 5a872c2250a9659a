// What the stand-in's layer styles, fill settings and gradients do beyond keeping their properties: a layer
// keeps its blending options, which add effects of their kind to the layer's effect list (so does an animation
// frame's layer state, which also removes them); an effect tells the bounds it reaches; the fill settings and gradients
// report their kind; a solid gradient adds and removes its points; both generators of effect resource
// nodes answer a list of descriptor structures (the solid gradient's in the record form a test chooses).
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_animation.h>
#include <behaviour/fileformats_psd_layers_fillsettings.h>
#include <behaviour/fileformats_psd_layers_gradient.h>
#include <behaviour/fileformats_psd_layers_layereffects.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/colour_values.h"
#include "psd/layers/layereffects/effect_blocks.h"
#include "common/geometry_values.h"
#include "common/properties.h"
#include "interop.h"
#include "psd/psd_documents.h"

using namespace standin;

namespace {

constexpr char kEffects[] = "Brimle.PSD.FileFormats.Psd.Layers.LayerEffects.";
constexpr char kFills[] = "Brimle.PSD.FileFormats.Psd.Layers.FillSettings.";

// The values of LayerEffectsTypes and FillType the stand-in's objects report.
enum EffectKind : int64_t { DropShadow = 0, OuterGlow = 1, PatternOverlay = 2, GradientOverlay = 3, ColorOverlay = 4,
                            InnerShadow = 7, Stroke = 8 };
constexpr const char* kFillClasses[] = {"ColorFillSettings", "GradientFillSettings", "PatternFillSettings"};

void set_int(void* handle, const char* name, int64_t value) {
    if (py::Value* slot = gen::property(handle, name)) *slot = gen::of_int(value);
}

// A new object of the class `name` of a namespace (a handle), with the property `kind` set to `value`.
void* made(const char* ns, const char* name, const char* kind, int64_t value) {
    void* handle = gen::new_instance((std::string(ns) + name).c_str());
    if (handle != nullptr) set_int(handle, kind, value);
    return handle;
}

// The object behind `handle` as a value held by a property; the handle stays the caller's.
void hold(void* self, const char* property, void* handle) {
    if (py::Value* slot = gen::property(self, property)) *slot = gen::of_handle(handle);
}

// A new fill settings object of a FillType value (null and a managed exception for another value).
void* fill_of(int64_t fill_type) {
    if (fill_type < 0 || fill_type > 2) {
        raise("System.ArgumentOutOfRangeException", "Unknown fill type. (Parameter 'fillType')");
        return nullptr;
    }
    return made(kFills, kFillClasses[fill_type], "FillType", fill_type);
}

// The array held by `property` with one value more: a new managed array of `type` in its place.
void append(void* self, const char* property, const char* type, void* item) {
    py::Value* slot = gen::property(self, property);
    if (slot == nullptr || item == nullptr || find_type(type) == nullptr) return;
    coll::Values values;
    if (const coll::Values* old = gen::array_values(*slot)) values = *old;
    values.push_back(gen::of_handle(item));
    void* array = coll::new_items(type, true, std::move(values));
    *slot = gen::of_handle(array);
    free_handle(array);
}

// The array held by `property` without the object of the point record (unchanged when it holds none).
void remove(void* self, const char* property, const char* type, const VariantArg* point) {
    py::Value* slot = gen::property(self, property);
    const coll::Values* old = slot != nullptr ? gen::array_values(*slot) : nullptr;
    if (old == nullptr || point == nullptr || point->ptr == nullptr) return;
    py::Value target = gen::of_variant(point);
    coll::Values values;
    for (const py::Value& v : *old)
        if (v.obj != target.obj) values.push_back(v);
    if (values.size() == old->size()) return;
    void* array = coll::new_items(type, true, std::move(values));
    *slot = gen::of_handle(array);
    free_handle(array);
}

void set_color(void* effect, const char* name, uint32_t argb) {
    void* color = colours::new_argb_color(argb);
    if (py::Value* slot = gen::property(effect, name)) *slot = gen::of_handle(color);
    free_handle(color);
}

// A new effect's settings as a writer makes them: shown, at full opacity and normal blending, shadows
// black, multiplied, at three quarters, 5 pixels off at 120 degrees of the global light and 5 wide, a glow
// screened, a stroke 3 pixels outside.
void defaults(void* effect, EffectKind kind) {
    set_int(effect, "IsVisible", 1), set_int(effect, "Opacity", 255);
    set_int(effect, "BlendMode", 0x6e6f726d);  // 'norm'
    if (kind == DropShadow || kind == InnerShadow) {
        set_int(effect, "BlendMode", 0x6d756c20), set_int(effect, "Opacity", 191);  // 'mul '
        set_color(effect, "Color", 0xFF000000u);
        set_int(effect, "Angle", 120), set_int(effect, "UseGlobalLight", 1), set_int(effect, "Distance", 5);
        set_int(effect, "Size", 5);
        if (kind == DropShadow) set_int(effect, "KnocksOut", 1);
    } else if (kind == OuterGlow) {
        set_int(effect, "BlendMode", 0x7363726e), set_int(effect, "Opacity", 191);  // 'scrn'
        set_int(effect, "Size", 5), set_int(effect, "Range", 50), set_int(effect, "IsSoftBlend", 1);
    } else if (kind == ColorOverlay) {
        set_color(effect, "Color", 0xFFFF0000u);
    } else if (kind == Stroke) {
        set_int(effect, "Size", 3), set_int(effect, "Position", 2);
    }
}

// A new effect of its class and kind, added to the effect list `list` of `self`; the handle is the caller's.
void* add_effect(void* self, const char* name, EffectKind kind, const char* list = "Effects") {
    void* effect = made(kEffects, name, "EffectType", kind);
    if (effect != nullptr) defaults(effect, kind);
    append(self, list, runtime_name::ILayerEffect_array, effect);
    return effect;
}

}  // namespace

// ---- blending options and a layer state's effects: both add effects to their effect list ------------------

namespace {

// A new effect of a kind added to the effect list of `self` (the handle is the caller's): overlays with their
// fill settings, a glow in a light yellow colour fill, a stroke filled with the kind of fill asked for (an
// unknown kind adds nothing).
void* add_of(void* self, EffectKind kind, int32_t fill_type = 0) {
    static const struct { EffectKind kind; const char* cls; const char* fill; int fill_type; } kAdded[] = {
        {DropShadow, "DropShadowEffect", nullptr, 0},        {InnerShadow, "InnerShadowEffect", nullptr, 0},
        {ColorOverlay, "ColorOverlayEffect", nullptr, 0},    {GradientOverlay, "GradientOverlayEffect", "Settings", 1},
        {PatternOverlay, "PatternOverlayEffect", "Settings", 2}, {OuterGlow, "OuterGlowEffect", "FillColor", 0},
        {Stroke, "StrokeEffect", "FillSettings", -1},
    };
    for (const auto& a : kAdded) {
        if (a.kind != kind) continue;
        void* fill = a.fill != nullptr ? fill_of(a.fill_type >= 0 ? a.fill_type : fill_type) : nullptr;
        if (a.fill != nullptr && fill == nullptr) return nullptr;
        if (kind == OuterGlow) set_color(fill, "Color", 0xFFFFFFBEu);
        void* effect = add_effect(self, a.cls, kind);
        if (effect != nullptr && fill != nullptr) hold(effect, a.fill, fill);
        if (fill != nullptr) free_handle(fill);
        return effect;
    }
    return nullptr;
}

}  // namespace

void* behaviour::BlendingOptions__AddColorOverlay(void* self) { return add_of(self, ColorOverlay); }
void* behaviour::BlendingOptions__AddDropShadow(void* self) { return add_of(self, DropShadow); }
void* behaviour::BlendingOptions__AddInnerShadow(void* self) { return add_of(self, InnerShadow); }
void* behaviour::BlendingOptions__AddGradientOverlay(void* self) { return add_of(self, GradientOverlay); }
void* behaviour::BlendingOptions__AddPatternOverlay(void* self) { return add_of(self, PatternOverlay); }
void* behaviour::BlendingOptions__AddOuterGlow(void* self) { return add_of(self, OuterGlow); }
void* behaviour::BlendingOptions__AddStroke(void* self, int32_t fill_type) { return add_of(self, Stroke, fill_type); }

void* behaviour::LayerStateEffects__AddColorOverlay(void* self) { return add_of(self, ColorOverlay); }
void* behaviour::LayerStateEffects__AddDropShadow(void* self) { return add_of(self, DropShadow); }
void* behaviour::LayerStateEffects__AddInnerShadow(void* self) { return add_of(self, InnerShadow); }
void* behaviour::LayerStateEffects__AddGradientOverlay(void* self) { return add_of(self, GradientOverlay); }
void* behaviour::LayerStateEffects__AddPatternOverlay(void* self) { return add_of(self, PatternOverlay); }
void* behaviour::LayerStateEffects__AddOuterGlow(void* self) { return add_of(self, OuterGlow); }
void* behaviour::LayerStateEffects__AddStroke(void* self, int32_t fill_type) { return add_of(self, Stroke, fill_type); }

// Removes the effect at `index` of the state's list; an index beyond it changes nothing and is refused.
void behaviour::LayerStateEffects__RemoveEffectAt(void* self, int32_t index) {
    py::Value* slot = gen::property(self, "Effects");
    const coll::Values* old = slot != nullptr ? gen::array_values(*slot) : nullptr;
    size_t count = old != nullptr ? old->size() : 0;
    if (index < 0 || size_t(index) >= count) {
        raise("System.ArgumentOutOfRangeException",
              ("Index was out of range. Must be non-negative and less than " + std::to_string(count) +
               ". (Parameter 'index')").c_str());
        return;
    }
    coll::Values values = *old;
    values.erase(values.begin() + index);
    void* array = coll::new_items(runtime_name::ILayerEffect_array, true, std::move(values));
    if (array != nullptr) *gen::property(self, "Effects") = gen::of_handle(array), free_handle(array);
}

// A layer state's effects: made (with none) on the first read and kept by the state.
void* behaviour::LayerState__get_StateEffects(void* self) {
    py::Value* slot = gen::property(self, "StateEffects");
    if (slot == nullptr) return nullptr;
    if (slot->tag == py::Value::Tag::Null) {
        void* effects = gen::new_instance("Brimle.PSD.FileFormats.Psd.Layers.Animation.LayerStateEffects");
        if (effects == nullptr) return nullptr;
        behaviour::LayerStateEffects__ClearLayerStyle(effects);
        slot = gen::property(self, "StateEffects");
        *slot = gen::of_handle(effects);
        free_handle(effects);
    }
    return gen::handle_result(*slot);
}

// Takes every effect off the state.
void behaviour::LayerStateEffects__ClearLayerStyle(void* self) {
    void* array = coll::new_items(runtime_name::ILayerEffect_array, true, {});
    if (py::Value* slot = array != nullptr ? gen::property(self, "Effects") : nullptr) *slot = gen::of_handle(array);
    if (array != nullptr) free_handle(array);
}

// ---- effect bounds: the rectangle of the canvas an effect of a layer of `bounds` reaches -----------------------

namespace {

void* effect_bounds(void* self, const VariantArg* bounds, int32_t global_angle) {
    void* r = props::handle_of(bounds);
    if (r == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'layerBounds')");
        return nullptr;
    }
    geometry::Rect rect = geometry::read_rect(r);
    int64_t x0 = rect.x, y0 = rect.y, x1 = rect.x + rect.w, y1 = rect.y + rect.h;
    const int64_t kind = props::get_int(self, "EffectType");
    const int64_t size = std::clamp<int64_t>(props::get_int(self, "Size"), 0, 1 << 20);
    if (kind == DropShadow) {
        // the shadow falls away from the light: at the angle's opposite, `distance` pixels off, blurred by its size
        double angle = (props::get_int(self, "UseGlobalLight") != 0 ? global_angle : props::get_int(self, "Angle")) * M_PI / 180;
        double distance = double(std::clamp<int64_t>(props::get_int(self, "Distance"), 0, 1 << 20));
        int64_t dx = std::llround(-std::cos(angle) * distance), dy = std::llround(std::sin(angle) * distance);
        x0 = std::min(x0, x0 + dx - size), y0 = std::min(y0, y0 + dy - size);
        x1 = std::max(x1, x1 + dx + size), y1 = std::max(y1, y1 + dy + size);
    } else if (kind == OuterGlow) {
        x0 -= size, y0 -= size, x1 += size, y1 += size;
    } else if (kind == Stroke) {
        int64_t position = props::get_int(self, "Position");  // INSIDE, CENTER, OUTSIDE
        int64_t out = position == 2 ? size : position == 1 ? (size + 1) / 2 : 0;
        x0 -= out, y0 -= out, x1 += out, y1 += out;
    }  // overlays and inner shadows stay within the layer
    auto held = [](int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
    return geometry::new_rect({held(x0), held(y0), held(x1 - x0), held(y1 - y0)});
}

}  // namespace

void* behaviour::ILayerEffect__GetEffectBounds(void* self, const VariantArg* b, int32_t a) { return effect_bounds(self, b, a); }
void* behaviour::ColorOverlayEffect__GetEffectBounds(void* self, const VariantArg* b, int32_t a) { return effect_bounds(self, b, a); }
void* behaviour::DropShadowEffect__GetEffectBounds(void* self, const VariantArg* b, int32_t a) { return effect_bounds(self, b, a); }
void* behaviour::GradientOverlayEffect__GetEffectBounds(void* self, const VariantArg* b, int32_t a) { return effect_bounds(self, b, a); }
void* behaviour::InnerShadowEffect__GetEffectBounds(void* self, const VariantArg* b, int32_t a) { return effect_bounds(self, b, a); }
void* behaviour::OuterGlowEffect__GetEffectBounds(void* self, const VariantArg* b, int32_t a) { return effect_bounds(self, b, a); }
void* behaviour::PatternOverlayEffect__GetEffectBounds(void* self, const VariantArg* b, int32_t a) { return effect_bounds(self, b, a); }
void* behaviour::StrokeEffect__GetEffectBounds(void* self, const VariantArg* b, int32_t a) { return effect_bounds(self, b, a); }

// ---- fill settings and gradients: each reports its kind ----------------------------------------------------

void* behaviour::GradientFillSettings__ctor() {
    void* fill = fill_of(1);
    if (fill == nullptr) return nullptr;
    void* gradient = gen::new_instance(runtime_name::SolidGradient);
    hold(fill, "Gradient", gradient);
    free_handle(gradient);
    return fill;
}

void* behaviour::PatternFillSettings__ctor() { return fill_of(2); }

void* behaviour::NoiseGradient__ctor() {
    return made("Brimle.PSD.FileFormats.Psd.Layers.Gradient.", "NoiseGradient", "GradientMode", 1);
}

void* behaviour::SolidGradient__AddColorPoint(void* self) {
    void* point = gen::new_instance((std::string(kFills) + "GradientColorPoint").c_str());
    append(self, "ColorPoints", runtime_name::IGradientColorPoint_array, point);
    return point;
}

void* behaviour::SolidGradient__AddTransparencyPoint(void* self) {
    void* point = gen::new_instance((std::string(kFills) + "GradientTransparencyPoint").c_str());
    append(self, "TransparencyPoints", runtime_name::IGradientTransparencyPoint_array, point);
    return point;
}

void behaviour::SolidGradient__RemoveColorPoint(void* self, const VariantArg* point) {
    remove(self, "ColorPoints", runtime_name::IGradientColorPoint_array, point);
}

void behaviour::SolidGradient__RemoveTransparencyPoint(void* self, const VariantArg* point) {
    remove(self, "TransparencyPoints", runtime_name::IGradientTransparencyPoint_array, point);
}

// ---- resource nodes -----------------------------------------------------------------------------------------

namespace {

// The descriptor structures of an effect resource: a new managed list of one structure, in `out`.
void node_list(PyCollectionArg* out) {
    void* node = gen::new_instance(runtime_name::OSTypeStructure);
    coll::Values values;
    if (node != nullptr) values.push_back(gen::of_handle(node));
    free_handle(node);
    void* list = coll::new_items("Brimle.Kovrin.Generic.List_BBEAD545", false, std::move(values));
    gen::fill_out(out, gen::of_handle(list));
    free_handle(list);
}

}  // namespace

// The form of the record the solid gradient's nodes come back in is a test control: the environment
// variable BRIMLE_STANDIN_LFX2_RECORD, read at each call, names it: "reference" (the default, a managed
// list), "value" (a value object), "python" (a Python object the stand-in holds) or "null".
void behaviour::SolidGradient__GenerateLfx2ResourceNodes(PyCollectionArg* out) {
    const char* form = std::getenv("BRIMLE_STANDIN_LFX2_RECORD");
    std::string kind = form != nullptr ? form : "reference";
    if (kind == "null") {
        gen::fill_out(out, py::Value());
    } else if (kind == "value") {
        void* value = gen::new_instance(runtime_name::Color);
        gen::fill_out(out, gen::of_handle(value));
        free_handle(value);
    } else if (kind == "python") {
        // Held for the process (never released at exit, when the interpreter may be gone).
        static py::Value* held = nullptr;
        if (held == nullptr) {
            held = new py::Value();
            held->tag = py::Value::Tag::PyObject;
            held->py = make_py_str("lfx2 nodes");
        }
        gen::fill_out(out, *held);
    } else {
        node_list(out);
    }
}

void behaviour::PatternFillSettings__GenerateLfx2ResourceNodes(const PyStringArg*, const VariantArg*,
                                                               const PyStringArg*, const PyStringArg*, double, uint8_t,
                                                               const VariantArg*, PyCollectionArg* out) {
    node_list(out);
}

// ---- a layer's style ---------------------------------------------------------------------------------------

// A layer's blending options: made on the first read and kept by the layer, so that its effects stay its own;
// a loaded layer's hold the effects of its effects block as it is then (an operation may have changed it).
void* behaviour::Layer__get_BlendingOptions(void* self) {
    py::Value* slot = gen::property(self, "BlendingOptions");
    if (slot == nullptr) return nullptr;
    if (slot->tag == py::Value::Tag::Null) {
        void* options = gen::new_instance((std::string(kEffects) + "BlendingOptions").c_str());
        if (options == nullptr) return nullptr;
        set_int(options, "AreEffectsEnabled", 1);
        if (psdfile::TaggedBlock now; effect_blocks::current_block(self, now)) effect_blocks::load(options, &now);
        if (py::Value* effects = gen::property(options, "Effects"); effects != nullptr && effects->tag == py::Value::Tag::Null) {
            void* none = coll::new_items(runtime_name::ILayerEffect_array, true, {});
            if (none != nullptr) *effects = gen::of_handle(none), free_handle(none);
        }
        slot = gen::property(self, "BlendingOptions");
        *slot = gen::of_handle(options);
        free_handle(options);
    }
    return gen::handle_result(*slot);
}
