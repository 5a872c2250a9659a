// What the stand-in's smart filters do beyond keeping their properties: a new filter carries its kind's
// name and filter id (the filter-type number of its class) and `clone` copies a filter with its settings (a
// smart-object layer's stack: filter_objects.cpp).
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers_smartfilters.h>
#include <behaviour/fileformats_psd_layers_smartobjects.h>
#include <standin/python_side.h>

#include <cmath>
#include <cstring>
#include <string>

#include "interop.h"

using namespace standin;
using standin::py::Value;

namespace {

struct FilterKind {
    const char* cls;
    const char* name;
    int32_t type;
};
// The filter-type numbers are the four-character codes of the filters' descriptors.
const FilterKind kKinds[] = {
    {"AddNoiseSmartFilter", "Add Noise", 0x41644e73},        // "AdNs"
    {"GaussianBlurSmartFilter", "Gaussian Blur", 0x47736e42}, // "GsnB"
    {"SharpenSmartFilter", "Sharpen", 0x53687270},           // "Shrp"
};

const FilterKind* kind_of(const char* runtime) {
    std::string name(runtime);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(dot + 1);
    for (const auto& k : kKinds)
        if (name == k.cls) return &k;
    return nullptr;
}

const char* const kSettings[] = {"Name", "FilterId", "IsEnabled", "Opacity", "BlendMode", "Distribution",
                                 "AmountNoise", "IsMonochromatic", "Radius", "SourceDescriptor",
                                 "(filter settings)"};  // a stack filter's settings (filter_apply.cpp)

}  // namespace

void behaviour::SmartFilter__shape_made(const char* runtime, void* made) {
    const FilterKind* k = kind_of(runtime);
    if (k == nullptr) return;
    std::u16string name(k->name, k->name + std::strlen(k->name));
    Value text;
    text.tag = Value::Tag::String;
    text.text = name;
    if (Value* slot = gen::property(made, "Name")) *slot = text;
    if (Value* slot = gen::property(made, "FilterId")) *slot = gen::of_int(k->type);
    if (Value* slot = gen::property(made, "IsEnabled")) *slot = gen::of_int(1);
    if (Value* slot = gen::property(made, "Opacity")) *slot = gen::of_double(100.0);
}

int32_t behaviour::SmartFilter__shape_getsa_FilterType(const char* runtime) {
    const FilterKind* k = kind_of(runtime);
    return k != nullptr ? k->type : 0;
}

void* behaviour::SmartFilter__Clone(void* self) {
    Object* obj = object_of(self);
    if (obj == nullptr) return nullptr;
    void* copy = gen::new_instance(obj->type()->full_name.c_str());
    if (copy == nullptr) return nullptr;
    for (const char* setting : kSettings) {
        Value* from = gen::property(self, setting);
        Value* to = gen::property(copy, setting);
        if (from != nullptr && to != nullptr) *to = *from;
    }
    return copy;
}

// A filter's number is kept only when it is finite: NaN or an infinity is refused (ArgumentException), the
// value it had kept.
static void set_finite(void* self, const char* name, const char* what, double v) {
    if (!std::isfinite(v)) {
        raise("System.ArgumentException", ("The smart filter's " + std::string(what) +
                                           " must be a finite number. (Parameter 'value')").c_str());
        return;
    }
    if (Value* slot = gen::property(self, name)) *slot = gen::of_double(v);
}
void behaviour::GaussianBlurSmartFilter__set_Radius(void* self, double p1) { set_finite(self, "Radius", "radius", p1); }
void behaviour::AddNoiseSmartFilter__set_AmountNoise(void* self, double p1) {
    set_finite(self, "AmountNoise", "amount of noise", p1);
}
void behaviour::SmartFilter__set_Opacity(void* self, double p1) { set_finite(self, "Opacity", "opacity", p1); }
