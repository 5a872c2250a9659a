// The adjustment layer resources as values: a curves resource's manager over its curves and each channel's
// curve as bytes, a levels resource's channel records, a channel mixer resource's rows as the block holds
// them, and a photo filter resource's colour in its own form (RGB or Lab components for version 2, XYZ for
// version 3) and as an RGB colour. A resource read from a layer's block writes its values into that block
// at save (psd/layers/layer_resources.cpp), so a layer whose resource changed is saved and drawn with it.
#include "psd/layers/adjustmentlayers/adjustment_resources.h"

#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <behaviour/root.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "psd/layers/adjustmentlayers/adjustment_parts.h"
#include "common/colour_values.h"
#include "interop.h"
#include "images/rasters.h"
#include "standin/psdfile/adjustments.h"

using namespace standin;
using namespace standin::adjustment_parts;

namespace {

// The payload a resource was read from (empty for one made).
Bytes read_payload(void* self) {
    py::Value* v = gen::property(self, "Data");
    return v != nullptr && v->tag == py::Value::Tag::Bytes ? v->bytes : Bytes();
}

void* result_of(void* owner, const char* name) {
    py::Value* v = gen::property(owner, name);
    return v != nullptr && v->tag == py::Value::Tag::Object ? gen::handle_result(*v) : nullptr;
}

// A new resource of `runtime` as its constructors make it (its key and signature), null with the exception.
void* new_resource(const char* runtime) {
    void* made = gen::new_instance(runtime);
    if (made != nullptr) behaviour::LayerResource__shape_made(runtime, made);
    return made;
}

bool is_class(void* self, const char* runtime) {
    Object* obj = object_of(self);
    return obj != nullptr && std::string(obj->type()->full_name) == runtime;
}

// ---- curves -------------------------------------------------------------------------------------------------

constexpr char kManager[] = "CurvesManager";

// The channels a block's curves name, the composite apart (three at the least, for an RGB document).
int channels_of(const psdfile::CurvesBlock& b) {
    int most = 3;
    for (const auto* list : {&b.curves, &b.extra})
        for (const psdfile::CurveChannel& c : *list) most = std::max(most, c.channel);
    return most;
}

// ---- channel mixer: the block kept whole, its rows edited in place --------------------------------------------

class MixerData final : public Object {
public:
    explicit MixerData(psdfile::ChannelMixerBlock b) : Object(rasters::kept_type()), block(std::move(b)) {}
    psdfile::ChannelMixerBlock block;
};
constexpr char kMixer[] = "(mixer)";
constexpr size_t kRowBytes = 10;  // four inputs and the constant, int16 each

MixerData* mixer_of(void* self) {
    py::Value* v = gen::property(self, kMixer);
    return v != nullptr && v->tag == py::Value::Tag::Object ? dynamic_cast<MixerData*>(v->obj) : nullptr;
}

void keep_mixer(void* self, psdfile::ChannelMixerBlock b) {
    put_int(self, "Version", int16_t(b.version)), put_int(self, "Monochrome", b.monochrome);
    put(self, kMixer, py::Value::of_object(new MixerData(std::move(b))));
}

// ---- photo filter: the block's form as the resource's values ---------------------------------------------------

void put_photo(void* self, const psdfile::PhotoFilterBlock& b) {
    put_int(self, "Version", int16_t(b.version));
    put_int(self, "Density", b.density), put_int(self, "PreserveLuminosity", b.preserve_luminosity);
    put_int(self, "ColorSpace", int16_t(b.color_space));
    if (b.version == 3) {
        const char* names[3] = {"ColorX", "ColorY", "ColorZ"};
        for (size_t k = 0; k < 3; ++k) put_double(self, names[k], float(b.xyz[k] / 65536.0));
    } else {
        const char* names[3] = {"ComponentL", "ComponentA", "ComponentB"};
        for (size_t k = 0; k < 3; ++k) put_int(self, names[k], int16_t(b.components[k]));
    }
}

// The block of the resource's values over the one it was read from (a new resource's own form: version 3
// for PhflResourceVersion3, else version 2 RGB).
psdfile::PhotoFilterBlock photo_of(void* self) {
    psdfile::PhotoFilterBlock b;
    const Bytes from = read_payload(self);
    if (from.empty() || !b.parse(from)) {
        b = psdfile::PhotoFilterBlock{};
        b.version = is_class(self, runtime_name::PhflResourceVersion3) ? 3 : 2;
    }
    b.color_space = int(uint16_t(int_of(self, "ColorSpace", b.color_space)));
    b.density = int(int_of(self, "Density", b.density));
    b.preserve_luminosity = int_of(self, "PreserveLuminosity", b.preserve_luminosity) != 0;
    if (b.version == 3) {
        const char* names[3] = {"ColorX", "ColorY", "ColorZ"};
        for (size_t k = 0; k < 3; ++k) {
            const double v = double_of(self, names[k], b.xyz[k] / 65536.0) * 65536.0;
            // A value as the float holds it stands for the file's own.
            if (float(v / 65536.0) != float(b.xyz[k] / 65536.0))
                b.xyz[k] = int32_t(std::isfinite(v) ? std::clamp(std::round(v), -2147483648.0, 2147483647.0) : 0);
        }
    } else {
        const char* names[3] = {"ComponentL", "ComponentA", "ComponentB"};
        for (size_t k = 0; k < 3; ++k) b.components[k] = uint16_t(int_of(self, names[k], int16_t(b.components[k])));
    }
    return b;
}

}  // namespace

namespace standin::adjustment_resources {

void decode_curves(void* resource, const uint8_t* p, size_t n) {
    psdfile::CurvesBlock b;
    Bytes data(p, p + n);
    if (!b.parse(data) || !load_curves(resource, &data, channels_of(b))) return;
    put_int(resource, "IsDataStoredDiscretely", b.is_map);
}

void encode_curves(void* resource, std::vector<uint8_t>& out) {
    if (!store_curves(resource, read_payload(resource), out)) out = read_payload(resource);
}

void decode_levels(void* resource, const uint8_t* p, size_t n) {
    psdfile::LevelsBlock b;
    Bytes data(p, p + n);
    if (b.parse(data) && load_levels(resource, &data)) put_int(resource, "Version", int16_t(b.version));
}

void encode_levels(void* resource, std::vector<uint8_t>& out) {
    if (!store_levels(resource, read_payload(resource), out)) out = read_payload(resource);
}

void decode_mixer(void* resource, const uint8_t* p, size_t n) {
    psdfile::ChannelMixerBlock b;
    if (b.parse(Bytes(p, p + n))) keep_mixer(resource, std::move(b));
}

void encode_mixer(void* resource, std::vector<uint8_t>& out) {
    MixerData* d = mixer_of(resource);
    if (d == nullptr) {
        out = read_payload(resource);
        return;
    }
    psdfile::ChannelMixerBlock b = d->block;
    b.version = int(uint16_t(int_of(resource, "Version", b.version)));
    b.monochrome = int_of(resource, "Monochrome", b.monochrome) != 0;
    out = b.encode(read_payload(resource));
}

void decode_photo(void* resource, const uint8_t* p, size_t n) {
    psdfile::PhotoFilterBlock b;
    if (b.parse(Bytes(p, p + n))) put_photo(resource, b);
}

void encode_photo(void* resource, std::vector<uint8_t>& out) {
    psdfile::PhotoFilterBlock b;
    const Bytes from = read_payload(resource);
    if (!from.empty() && !b.parse(from)) {
        out = from;  // a block of a form not read is written as read
        return;
    }
    out = photo_of(resource).encode(from);
}

}  // namespace standin::adjustment_resources

// ---- the members ------------------------------------------------------------------------------------------------

// A curves resource made for `max_channel_count` channels, the composite first: the identity composite curve.
void* behaviour::CurvResource__ctor(int32_t max_channel_count) {
    if (max_channel_count < 1) {
        raise("System.ArgumentOutOfRangeException", "A curves resource has one channel at least. (Parameter 'maxChannelCount')");
        return nullptr;
    }
    void* made = new_resource(runtime_name::CurvResource);
    if (made == nullptr) return nullptr;
    if (!load_curves(made, nullptr, max_channel_count - 1)) {
        free_handle(made);
        return nullptr;
    }
    put_int(made, "IsDataStoredDiscretely", 0);
    return made;
}

// The curves stored the other way: points as the map of the values their curve draws, a map as the fewest
// points found that draw its values (refused, nothing changed, where none are found).
void behaviour::CurvResource__set_IsDataStoredDiscretely(void* self, uint8_t discrete) {
    if (object_of(self) == nullptr) return;
    if ((discrete != 0) == (int_of(self, "IsDataStoredDiscretely") != 0)) return;
    if (set_curves_form(self, discrete != 0)) put_int(self, "IsDataStoredDiscretely", discrete != 0);
}

void* behaviour::CurvResource__GetCurveManager(void* self) { return result_of(self, kManager); }
void* behaviour::CurvResource__GetActiveManager(void* self) { return result_of(self, kManager); }

// Channel `channel_index`'s curve as the block holds it: its points as output, input pairs (a byte each, in
// order of input), or a map's 256 output values.
void* behaviour::CurvResource__GetChannelData(void* self, int32_t channel_index) {
    void* manager = result_of(self, kManager);
    if (manager == nullptr) {
        out_of_range(channel_index, 0, "channelIndex");
        return nullptr;
    }
    Bytes values;
    const bool ok = curve_values(manager, channel_index, values);
    free_handle(manager);
    if (!ok) return nullptr;
    py::Value v;
    v.tag = py::Value::Tag::Bytes;
    v.bytes = std::move(values);
    return gen::bytes_result(v);
}

// A levels resource made empty holds the identity records of the block's first part.
void* behaviour::LevlResource__ctor() {
    void* made = new_resource(runtime_name::LevlResource);
    if (made != nullptr && load_levels(made, nullptr)) put_int(made, "Version", 2);
    return made;
}

void* behaviour::LevlResource__GetChannel(void* self, int32_t channel_index) {
    if (out_of_range(channel_index, size_t(int_of(self, "LevelChannel.count")), "channelIndex")) return nullptr;
    return result_of(self, ("LevelChannel." + std::to_string(channel_index)).c_str());
}

// A mixer resource made empty mixes an RGB document's three channels as they are.
void* behaviour::MixrResource__ctor() {
    void* made = new_resource(runtime_name::MixrResource);
    if (made != nullptr) keep_mixer(made, psdfile::ChannelMixerBlock::identity(3));
    return made;
}

// Output channel `channel_index`'s row as the block holds it: the percent of each of four inputs and the
// constant, big-endian int16 each (10 bytes).
void* behaviour::LayerResource__shape_GetChannelInfo(const char*, void* self, int32_t channel_index) {
    MixerData* d = mixer_of(self);
    if (out_of_range(channel_index, d != nullptr ? d->block.outputs.size() : 0, "channelIndex")) return nullptr;
    const psdfile::MixerRecord& r = d->block.outputs[size_t(channel_index)];
    py::Value v;
    v.tag = py::Value::Tag::Bytes;
    for (int value : {r.inputs[0], r.inputs[1], r.inputs[2], r.inputs[3], r.constant})
        v.bytes.push_back(uint8_t(uint16_t(value) >> 8)), v.bytes.push_back(uint8_t(value));
    return gen::bytes_result(v);
}

void behaviour::LayerResource__shape_SetChannelInfo(const char*, void* self, int32_t channel_index, const PyBytesArg* value) {
    MixerData* d = mixer_of(self);
    if (out_of_range(channel_index, d != nullptr ? d->block.outputs.size() : 0, "channelIndex")) return;
    if (value == nullptr || value->length < 0 || value->data == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'value')");
        return;
    }
    if (size_t(value->length) != kRowBytes) {
        raise("System.ArgumentException", ("A mixer row is 10 bytes (four inputs and the constant, int16 each), not " +
                                           std::to_string(value->length) + ". (Parameter 'value')").c_str());
        return;
    }
    const auto* b = static_cast<const uint8_t*>(value->data);
    int16_t numbers[5];
    for (size_t k = 0; k < 5; ++k) numbers[k] = int16_t(uint16_t(b[2 * k] << 8 | b[2 * k + 1]));
    for (size_t k = 0; k < 5; ++k)
        if (numbers[k] < -200 || numbers[k] > 200) {
            raise("System.ArgumentOutOfRangeException", "A mixer row's values lie in -200 to 200. (Parameter 'value')");
            return;
        }
    psdfile::MixerRecord& r = d->block.outputs[size_t(channel_index)];
    for (size_t k = 0; k < 4; ++k) r.inputs[k] = numbers[k];
    r.constant = numbers[4];
}

// A photo filter made empty: warm orange (version 2 in RGB, version 3 in XYZ), 25 % density, luminosity kept.
namespace {
void* new_photo(const char* runtime, int version) {
    void* made = new_resource(runtime);
    if (made == nullptr) return nullptr;
    psdfile::PhotoFilterBlock b;
    b.version = version;
    const double orange[3] = {236 / 255.0, 138 / 255.0, 0};
    if (version == 2) b.color_space = 0, b.components = {236 * 257, 138 * 257, 0, 0};
    else psdfile::put_photo_filter_colour(b, orange);
    put_photo(made, b);
    return made;
}
}  // namespace
void* behaviour::PhflResourceVersion2__ctor() { return new_photo(runtime_name::PhflResourceVersion2, 2); }
void* behaviour::PhflResourceVersion3__ctor() { return new_photo(runtime_name::PhflResourceVersion3, 3); }

// The filter's colour as an opaque RGB colour (black for a version 2 colour space other than RGB and Lab).
void* behaviour::LayerResource__shape_GetRgbColor(const char*, void* self) {
    if (object_of(self) == nullptr) return nullptr;
    const psdfile::PhotoFilterBlock b = photo_of(self);
    double rgb[3] = {0, 0, 0};
    if (psdfile::photo_filter_readable(b)) psdfile::photo_filter_colour(b, rgb);
    auto c = [](double v) { return uint32_t(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255)); };
    return colours::new_argb_color(0xFF000000u | c(rgb[0]) << 16 | c(rgb[1]) << 8 | c(rgb[2]));
}

// Sets the colour in the filter's own form (a version 2 filter of another colour space becomes RGB).
void behaviour::LayerResource__shape_SetRgbColor(const char*, void* self, const VariantArg* color) {
    if (object_of(self) == nullptr) return;
    if (color == nullptr || color->ptr == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'color')");
        return;
    }
    const uint32_t argb = colours::argb_of(color->ptr);
    psdfile::PhotoFilterBlock b = photo_of(self);
    const double rgb[3] = {(argb >> 16 & 0xFF) / 255.0, (argb >> 8 & 0xFF) / 255.0, (argb & 0xFF) / 255.0};
    psdfile::put_photo_filter_colour(b, rgb);
    put_photo(self, b);
}
