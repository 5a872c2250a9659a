// The blends and colour blends of the gradient brushes: checked when a brush is given one (arrays of one
// length, at least two, positions from 0 to 1), kept as a copy of their arrays and handed out as copies, and
// read back as the stops the painting lays out (gradient_blends.h).
#include <behaviour/brushes.h>

#include <algorithm>

#include "common/colour_values.h"
#include "drawing/gradient_blends.h"

using namespace standin;
using namespace standin::drawing;

namespace standin::drawing {

uint32_t colour_of(const py::Value& v) {
    auto* inst = dynamic_cast<gen::Instance*>(v.obj);
    if (inst == nullptr) return 0;
    auto found = inst->props.find("Argb");
    return found != inst->props.end() ? static_cast<uint32_t>(gen::int_of(found->second)) : 0;
}
std::vector<uint32_t> colours_of(const py::Value& array) {
    std::vector<uint32_t> out;
    if (const coll::Values* items = gen::array_values(array))
        for (const py::Value& v : *items) out.push_back(colour_of(v));
    return out;
}
std::vector<double> numbers_of(const py::Value& array) {
    std::vector<double> out;
    if (const coll::Values* items = gen::array_values(array))
        for (const py::Value& v : *items) out.push_back(number_of(v));
    return out;
}

}  // namespace standin::drawing

namespace {

// A blend's arrays: its first (factors, or colours) and its positions.
struct Arrays {
    std::vector<double> factors, positions;
    std::vector<uint32_t> colours;
    bool first = false;  // the first array is there (not null)
};

Arrays arrays_of(void* blend, bool colour) {
    Arrays a;
    py::Value first = get_value(blend, colour ? "Colors" : "Factors");
    a.first = gen::array_values(first) != nullptr;
    if (colour)
        a.colours = colours_of(first);
    else
        a.factors = numbers_of(first);
    a.positions = numbers_of(get_value(blend, "Positions"));
    return a;
}

// Whether a blend may shape a gradient; false with ArgumentException naming what is wrong.
bool checked(const Arrays& a, bool colour) {
    const char* what = colour ? "colour blend's colours" : "blend's factors";
    const size_t n = colour ? a.colours.size() : a.factors.size();
    auto refuse = [](const std::string& text) {
        raise("System.ArgumentException", (text + " (Parameter 'value')").c_str());
        return false;
    };
    if (!a.first || n != a.positions.size())
        return refuse(std::string("The ") + what + " and its positions must be arrays of the same length.");
    if (n < 2) return refuse(std::string("The ") + what + " must be at least two.");
    for (double p : a.positions)
        if (!(p >= 0 && p <= 1)) return refuse("A position of a blend must lie between 0 and 1.");
    if (a.positions.front() != 0 || a.positions.back() != 1)
        return refuse("The positions of a blend must start at 0 and end at 1.");
    for (double f : a.factors)
        if (!std::isfinite(f)) return refuse("A factor of a blend must be a number.");
    return true;
}

void* copy_of_arrays(const Arrays& a, bool colour) {
    void* made = gen::new_instance(colour ? runtime_name::ColorBlend : runtime_name::Blend);
    if (made == nullptr) return nullptr;
    if (colour)
        put_value(made, "Colors", held(colours::new_color_array(a.colours)));
    else
        put_value(made, "Factors", held(float_array(a.factors)));
    put_value(made, "Positions", held(float_array(a.positions)));
    return made;
}

// Gives the brush a copy of the blend (null clears it) once it is checked: changing the blend afterwards
// changes nothing the brush paints.
// A brush paints by the one of its blend and its colour blend given last.
void set_blend(void* self, const char* property, void* blend, bool colour) {
    if (blend == nullptr) return put_value(self, property, py::Value());
    Arrays a = arrays_of(blend, colour);
    if (!checked(a, colour)) return;
    put_value(self, property, held(copy_of_arrays(a, colour)));
    put_value(self, colour ? "Blend" : "InterpolationColors", py::Value());
}
void* get_blend(void* self, const char* property, bool colour) {
    py::Value kept = get_value(self, property);
    if (kept.obj == nullptr) return nullptr;
    void* h = new_handle(kept.obj);
    void* copy = copy_of_arrays(arrays_of(h, colour), colour);
    free_handle(h);
    return copy;
}

}  // namespace

Stops drawing::gradient_stops(void* brush) {
    Stops s;
    for (bool colour : {true, false}) {
        py::Value kept = get_value(brush, colour ? "InterpolationColors" : "Blend");
        if (kept.obj == nullptr) continue;
        void* h = new_handle(kept.obj);
        Arrays a = arrays_of(h, colour);
        free_handle(h);
        const size_t n = std::min(colour ? a.colours.size() : a.factors.size(), a.positions.size());
        if (n < 2) continue;  // a blend the shaping members made is always whole; anything else shapes nothing
        for (size_t k = 0; k < n; ++k)
            s.list.push_back({std::clamp(a.positions[k], 0.0, 1.0), colour ? 0.0 : std::clamp(a.factors[k], 0.0, 1.0),
                              colour ? a.colours[k] : 0u});
        std::stable_sort(s.list.begin(), s.list.end(), [](const Stop& x, const Stop& y) { return x.at < y.at; });
        s.colours = colour;
        break;
    }
    return s;
}

#define STANDIN_BLEND_MEMBERS(T)                                                                                    \
    void behaviour::T##__set_Blend(void* self, void* blend) { set_blend(self, "Blend", blend, false); }             \
    void* behaviour::T##__get_Blend(void* self) { return get_blend(self, "Blend", false); }
#define STANDIN_COLOUR_BLEND_MEMBERS(T)                                                                             \
    void behaviour::T##__set_InterpolationColors(void* self, void* blend) {                                         \
        set_blend(self, "InterpolationColors", blend, true);                                                        \
    }                                                                                                               \
    void* behaviour::T##__get_InterpolationColors(void* self) { return get_blend(self, "InterpolationColors", true); }

STANDIN_BLEND_MEMBERS(LinearGradientBrush)
STANDIN_BLEND_MEMBERS(PathGradientBrush)
STANDIN_COLOUR_BLEND_MEMBERS(LinearGradientBrush)
STANDIN_COLOUR_BLEND_MEMBERS(LinearMulticolorGradientBrush)
STANDIN_COLOUR_BLEND_MEMBERS(PathGradientBrush)
STANDIN_COLOUR_BLEND_MEMBERS(PathMulticolorGradientBrush)
