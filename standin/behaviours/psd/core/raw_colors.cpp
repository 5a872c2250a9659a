// What the stand-in's raw colours do: a colour is its components, each with a bit depth and a value;
// its bit depth is their sum, and it packs into (and unpacks from) one integer, the first component in
// the highest bits; a colour made for a pixel data format has one component per channel of it; its colour
// mode's name.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/fileformats_psd_core_rawcolor.h>
#include <standin/python_side.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace standin;
using standin::py::Value;

namespace {

struct Component {
    gen::Instance* inst;
    int depth;
};

std::vector<Component> components(void* self) {
    std::vector<Component> out;
    Value* slot = gen::property(self, "Components");
    auto* items = slot != nullptr && slot->tag == Value::Tag::Object ? dynamic_cast<coll::Items*>(slot->obj) : nullptr;
    if (items == nullptr) return out;
    for (size_t k = 0; k < items->size(); ++k) {
        const Value v = items->at(k);
        auto* inst = v.tag == Value::Tag::Object ? dynamic_cast<gen::Instance*>(v.obj) : nullptr;
        if (inst == nullptr) continue;
        auto it = inst->props.find("BitDepth");
        out.push_back({inst, it != inst->props.end() ? static_cast<int>(gen::int_of(it->second)) : 0});
    }
    return out;
}

uint64_t mask(int depth) { return depth >= 64 ? ~uint64_t(0) : (uint64_t(1) << depth) - 1; }

uint64_t value_of(const gen::Instance* inst) {
    auto it = inst->props.find("Value");
    if (it == inst->props.end()) return 0;
    return it->second.tag == Value::Tag::UInt64 ? it->second.u : static_cast<uint64_t>(it->second.i);
}

// Whether the components fit in `bits` bits; raises the managed exception when they do not.
bool fits(const std::vector<Component>& parts, int bits) {
    int total = 0;
    for (const Component& c : parts) total += c.depth;
    if (total <= bits) return true;
    const std::string text = "The colour's components take " + std::to_string(total) + " bits, more than the " +
                             std::to_string(bits) + " of the value.";
    raise("System.InvalidOperationException", text.c_str());
    return false;
}

// The components packed into `bits` bits, or false (with the managed exception raised) when they need more.
bool pack(void* self, int bits, uint64_t& out) {
    const std::vector<Component> parts = components(self);
    if (!fits(parts, bits)) return false;
    out = 0;
    for (const Component& c : parts) out = (c.depth >= 64 ? 0 : out << c.depth) | (value_of(c.inst) & mask(c.depth));
    return true;
}

void unpack(void* self, uint64_t value, int bits) {
    const std::vector<Component> parts = components(self);
    if (!fits(parts, bits)) return;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        it->inst->props["Value"] = gen::of_uint(value & mask(it->depth));
        value = it->depth >= 64 ? 0 : value >> it->depth;
    }
}

// The names of a pixel data format family's channels, in its channels' order (PixelFormat's values).
std::vector<std::string> channel_names(int64_t family, size_t count) {
    static const std::vector<std::string> kNames[] = {
        {"Gray", "Alpha"}, {"Blue", "Green", "Red", "Alpha"}, {"Red", "Green", "Blue", "Alpha"},
        {"Y", "Cb", "Cr", "Alpha"}, {"Cyan", "Magenta", "Yellow", "Black", "Alpha"}, {"Y", "Cb", "Cr", "Black", "Alpha"},
        {"L", "A", "B", "Alpha"}};
    std::vector<std::string> out;
    const std::vector<std::string>* names = family >= 0 && family < 7 ? &kNames[family] : nullptr;
    for (size_t k = 0; k < count; ++k) {
        if (count == 1 && family == 2) out.push_back("Index");  // an indexed format's one channel
        else if (names != nullptr && k < names->size()) out.push_back((*names)[k]);
        else out.push_back("Channel " + std::to_string(k + 1));
    }
    return out;
}

Value text(const std::string& s) {
    Value v;
    v.tag = Value::Tag::String;
    v.text = to_u16(s);
    return v;
}

}  // namespace

// A colour of one component for each channel of the format, each of its channel's bits, its values 0.
void* behaviour::RawColor__ctor(void* format, int16_t mode) {
    if (format == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'pixelDataFormat')");
        return nullptr;
    }
    std::vector<int64_t> bits;
    if (Value* slot = gen::property(format, "ChannelBits"); slot != nullptr && slot->tag == Value::Tag::Object)
        if (auto* items = dynamic_cast<coll::Items*>(slot->obj))
            for (size_t k = 0; k < items->size(); ++k) bits.push_back(gen::int_of(items->at(k)));
    Value* family = gen::property(format, "PixelFormat");
    const std::vector<std::string> names = channel_names(family != nullptr ? gen::int_of(*family) : -1, bits.size());
    coll::Values parts;
    for (size_t k = 0; k < bits.size(); ++k) {
        void* part = gen::new_instance(runtime_name::ColorComponent);
        if (part == nullptr) return nullptr;
        *gen::property(part, "BitDepth") = gen::of_uint(uint64_t(std::clamp<int64_t>(bits[k], 0, 255)));
        *gen::property(part, "Value") = gen::of_uint(0);
        *gen::property(part, "Name") = text(names[k]);
        *gen::property(part, "FullName") = text(names[k]);
        parts.push_back(gen::of_handle(part));
        free_handle(part);
    }
    void* made = gen::new_instance(runtime_name::RawColor);
    if (made == nullptr) return nullptr;
    void* array = coll::new_items(runtime_name::ColorComponent_array, true, std::move(parts));
    *gen::property(made, "Components") = py::Value::of_object(object_of(array));
    free_handle(array);
    *gen::property(made, "ColorMode") = gen::of_int(mode);
    return made;
}

int32_t behaviour::RawColor__GetBitDepth(void* self) {
    int32_t total = 0;
    for (const Component& c : components(self)) total += c.depth;
    return total;
}

int32_t behaviour::RawColor__GetAsInt(void* self) {
    uint64_t v = 0;
    return pack(self, 32, v) ? static_cast<int32_t>(static_cast<uint32_t>(v)) : 0;
}

int64_t behaviour::RawColor__GetAsLong(void* self) {
    uint64_t v = 0;
    return pack(self, 64, v) ? static_cast<int64_t>(v) : 0;
}

void behaviour::RawColor__SetAsInt(void* self, int32_t value) { unpack(self, static_cast<uint32_t>(value), 32); }
void behaviour::RawColor__SetAsLong(void* self, int64_t value) { unpack(self, static_cast<uint64_t>(value), 64); }

// The name of the colour mode the colour was made for (a number the modes do not name gives its digits).
void* behaviour::RawColor__GetColorModeName(void* self) {
    static const char* const kNames[] = {"Bitmap", "Grayscale", "Indexed", "Rgb", "Cmyk", nullptr,
                                         nullptr,  "Multichannel", "Duotone", "Lab"};
    Value* slot = gen::property(self, "ColorMode");
    const int64_t mode = slot != nullptr ? gen::int_of(*slot) : 0;
    if (mode >= 0 && mode < 10 && kNames[mode] != nullptr) return make_py_str(kNames[mode]);
    return make_py_str(std::to_string(mode));
}
