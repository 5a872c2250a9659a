// What a hue/saturation colour range does with a hue (degrees): it lies in the big range between the two
// outer borders, in the small range between the two inner ones; its coefficient is 1 in the small range,
// falls linearly to 0 at the outer borders and is 0 outside. A range may wrap round 360 degrees. A range
// is read from and saved as the 14 bytes a hue/saturation block holds it in: its four borders, then its
// hue, saturation and lightness, big-endian int16 each.
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>

#include "streams/containers.h"

#include <cmath>
#include <string>
#include <vector>

using namespace standin;

namespace {

struct Borders {
    double most_left, left, right, most_right;
};

double border(void* self, const char* name) {
    py::Value* slot = gen::property(self, name);
    return slot != nullptr ? static_cast<double>(gen::int_of(*slot)) : 0.0;
}

// Each border at or after the one before it (a range of reds reads 315, 345, 15, 45 as 315 to 405).
Borders borders(void* self) {
    Borders b{border(self, "MostLeftBorder"), border(self, "LeftBorder"), border(self, "RightBorder"),
              border(self, "MostRightBorder")};
    double* order[] = {&b.most_left, &b.left, &b.right, &b.most_right};
    for (int k = 1; k < 4; ++k) {
        while (*order[k] < *order[k - 1]) *order[k] += 360.0;
    }
    return b;
}

// The hue moved by whole turns into [most_left, most_left + 360).
double unwrapped(const Borders& b, double hue) {
    double h = std::fmod(hue - b.most_left, 360.0);
    if (h < 0) h += 360.0;
    return b.most_left + h;
}

}  // namespace

uint8_t behaviour::ColorRangeHsl__IsHueInBigRange(void* self, double hue) {
    const Borders b = borders(self);
    const double h = unwrapped(b, hue);
    return h >= b.most_left && h <= b.most_right ? 1 : 0;
}

uint8_t behaviour::ColorRangeHsl__IsHueInSmallRange(void* self, double hue) {
    const Borders b = borders(self);
    const double h = unwrapped(b, hue);
    return h >= b.left && h <= b.right ? 1 : 0;
}

double behaviour::ColorRangeHsl__GetRangeCoefficient(void* self, double hue) {
    const Borders b = borders(self);
    const double h = unwrapped(b, hue);
    if (h < b.most_left || h > b.most_right) return 0.0;
    if (h >= b.left && h <= b.right) return 1.0;
    if (h < b.left) return b.left > b.most_left ? (h - b.most_left) / (b.left - b.most_left) : 1.0;
    return b.most_right > b.right ? (b.most_right - h) / (b.most_right - b.right) : 1.0;
}

namespace {

const char* const kRangeFields[] = {"MostLeftBorder", "LeftBorder", "RightBorder", "MostRightBorder", "Hue", "Saturation",
                                    "Lightness"};
constexpr size_t kRangeBytes = 14;

}  // namespace

void* behaviour::ColorRangeHsl__ctor(const PyBytesArg* data) {
    if (data == nullptr || data->length < 0 || data->data == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'data')");
        return nullptr;
    }
    if (size_t(data->length) < kRangeBytes) {
        raise("System.ArgumentException", ("A colour range is 14 bytes, not " + std::to_string(data->length) +
                                           ". (Parameter 'data')").c_str());
        return nullptr;
    }
    void* made = gen::new_instance(runtime_name::ColorRangeHsl);
    if (made == nullptr) return nullptr;
    const auto* p = static_cast<const uint8_t*>(data->data);
    for (size_t k = 0; k < 7; ++k)
        if (py::Value* slot = gen::property(made, kRangeFields[k]))
            *slot = gen::of_int(int16_t(uint16_t(p[2 * k] << 8 | p[2 * k + 1])));
    return made;
}

void behaviour::ColorRangeHsl__Save(void* self, void* stream_container) {
    if (object_of(self) == nullptr) return;
    if (stream_container == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'streamContainer')");
        return;
    }
    std::vector<uint8_t> out;
    for (const char* name : kRangeFields) {
        py::Value* slot = gen::property(self, name);
        const uint16_t v = uint16_t(slot != nullptr ? gen::int_of(*slot) : 0);
        out.push_back(uint8_t(v >> 8)), out.push_back(uint8_t(v));
    }
    containers::write_to_container(stream_container, out.data(), out.size());
}
