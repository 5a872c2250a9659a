// The settings of adjustment layers between their objects and their blocks: which class writes which block,
// and the classes of plain values (brightness/contrast, exposure, posterize, threshold, vibrance, colour
// balance, black and white, photo filter, invert) read from and written into their blocks.
#include "psd/layers/adjustmentlayers/adjustment_settings.h"

#include <behaviour/fileformats_psd_layers_adjustmentlayers.h>

#include <cmath>
#include <cstring>

#include "psd/layers/adjustmentlayers/adjustment_parts.h"
#include "common/colour_values.h"
#include "common/properties.h"
#include "standin/psdfile/adjustments.h"
#include "standin/psdfile/layer_kinds.h"

using namespace standin;
using namespace standin::adjustment_parts;
using psdfile::Bytes;

namespace standin::adjustment_parts {

void* held_object(void* owner, const char* name, const char* type) {
    void* made = gen::new_instance(type);
    if (made != nullptr) put(owner, name, gen::of_handle(made));
    return made;
}

void* object_in(void* owner, const char* name) {
    py::Value* v = owner != nullptr ? gen::property(owner, name) : nullptr;
    return v != nullptr && v->tag == py::Value::Tag::Object ? gen::handle_result(*v) : nullptr;
}

int channel_count(psdfile::ColorMode mode) {
    switch (mode) {
    case psdfile::ColorMode::CMYK: return 4;
    case psdfile::ColorMode::Grayscale: case psdfile::ColorMode::Duotone: case psdfile::ColorMode::Bitmap:
    case psdfile::ColorMode::Indexed: return 1;
    default: return 3;
    }
}

}  // namespace standin::adjustment_parts

namespace {

// ---- brightness/contrast: the 'CgEd' descriptor where the record has one, the older 'brit' block beside it --

bool load_brightness(void* layer, const std::string& key, const Bytes& data) {
    psdfile::BrightnessContrastBlock b;
    if (!(key == "CgEd" ? b.parse_cged(data) : b.parse_brit(data))) return false;
    put_int(layer, "Brightness", b.brightness), put_int(layer, "Contrast", b.contrast);
    return true;
}
// A record holds both blocks, and they may disagree (a 'brit' of 0/0 beside a 'CgEd' of 22/-7): each block
// keeps its own value where the user left the value read (`loaded`, the block the layer was read from).
bool store_brightness(void* layer, const std::string& key, const Bytes& from, const Bytes* loaded, Bytes& out) {
    psdfile::BrightnessContrastBlock b, read;
    bool cged = key == "CgEd";
    if (!from.empty() && !(cged ? b.parse_cged(from) : b.parse_brit(from))) return false;
    bool other = loaded != nullptr && loaded != &from;
    if (other && !(cged ? read.parse_brit(*loaded) : read.parse_cged(*loaded))) other = false;
    int brightness = int(int_of(layer, "Brightness")), contrast = int(int_of(layer, "Contrast"));
    if (!other || brightness != read.brightness) b.brightness = brightness;
    if (!other || contrast != read.contrast) b.contrast = contrast;
    out = cged ? b.encode_cged(from) : b.encode_brit(from);
    return true;
}

// ---- exposure -----------------------------------------------------------------------------------------------

bool load_exposure(void* layer, const std::string&, const Bytes& data) {
    psdfile::ExposureBlock e;
    if (!e.parse(data)) return false;
    put_double(layer, "Exposure", e.exposure), put_double(layer, "Offset", e.offset);
    put_double(layer, "GammaCorrection", e.gamma);
    return true;
}
bool store_exposure(void* layer, const std::string&, const Bytes& from, const Bytes*, Bytes& out) {
    psdfile::ExposureBlock e;
    if (!from.empty() && !e.parse(from)) return false;
    e.exposure = float(double_of(layer, "Exposure", e.exposure)), e.offset = float(double_of(layer, "Offset", e.offset));
    e.gamma = float(double_of(layer, "GammaCorrection", e.gamma));
    out = e.encode(from);
    return true;
}

// ---- posterize and threshold: one level each ------------------------------------------------------------------

template <const char* Property>
bool load_level(void* layer, const std::string&, const Bytes& data) {
    psdfile::LevelBlock l;
    if (!l.parse(data)) return false;
    put_int(layer, Property, int16_t(l.value));
    return true;
}
template <const char* Property>
bool store_level(void* layer, const std::string&, const Bytes& from, const Bytes*, Bytes& out) {
    psdfile::LevelBlock l;
    if (!from.empty() && !l.parse(from)) return false;
    l.value = int(uint16_t(int_of(layer, Property)));
    out = l.encode(from);
    return true;
}
constexpr char kLevels[] = "Levels", kLevel[] = "Level";

// ---- vibrance -----------------------------------------------------------------------------------------------

bool load_vibrance(void* layer, const std::string&, const Bytes& data) {
    psdfile::VibranceBlock v;
    if (!v.parse(data)) return false;
    put_int(layer, "Vibrance", v.vibrance), put_int(layer, "Saturation", v.saturation);
    return true;
}
bool store_vibrance(void* layer, const std::string&, const Bytes& from, const Bytes*, Bytes& out) {
    psdfile::VibranceBlock v;
    if (!from.empty() && !v.parse(from)) return false;
    v.vibrance = int(int_of(layer, "Vibrance")), v.saturation = int(int_of(layer, "Saturation"));
    out = v.encode(from);
    return true;
}

// ---- colour balance -------------------------------------------------------------------------------------------

constexpr const char* kBalances[3][3] = {
    {"ShadowsCyanRedBalance", "ShadowsMagentaGreenBalance", "ShadowsYellowBlueBalance"},
    {"MidtonesCyanRedBalance", "MidtonesMagentaGreenBalance", "MidtonesYellowBlueBalance"},
    {"HighlightsCyanRedBalance", "HighlightsMagentaGreenBalance", "HighlightsYellowBlueBalance"},
};
bool load_balance(void* layer, const std::string&, const Bytes& data) {
    psdfile::ColorBalanceBlock c;
    if (!c.parse(data)) return false;
    const std::array<int, 3>* parts[3] = {&c.shadows, &c.midtones, &c.highlights};
    for (int p = 0; p < 3; ++p)
        for (int k = 0; k < 3; ++k) put_int(layer, kBalances[p][k], (*parts[p])[size_t(k)]);
    put_int(layer, "PreserveLuminosity", c.preserve_luminosity);
    return true;
}
bool store_balance(void* layer, const std::string&, const Bytes& from, const Bytes*, Bytes& out) {
    psdfile::ColorBalanceBlock c;
    if (!from.empty() && !c.parse(from)) return false;
    std::array<int, 3>* parts[3] = {&c.shadows, &c.midtones, &c.highlights};
    for (int p = 0; p < 3; ++p)
        for (int k = 0; k < 3; ++k) (*parts[p])[size_t(k)] = int(int16_t(int_of(layer, kBalances[p][k])));
    c.preserve_luminosity = int_of(layer, "PreserveLuminosity", 1) != 0;
    out = c.encode(from);
    return true;
}

// ---- black and white: the tint as three channels and as a packed RGB colour ---------------------------------------

constexpr const char* kMixes[6] = {"Reds", "Yellows", "Greens", "Cyans", "Blues", "Magentas"};
int32_t packed_tint(double r, double g, double b) {
    auto c = [](double v) { return uint32_t(std::lround(std::fmin(std::fmax(v, 0.0), 255.0))); };
    return int32_t(colours::pack(255, c(r), c(g), c(b)));
}
bool load_black_white(void* layer, const std::string&, const Bytes& data) {
    psdfile::BlackWhiteBlock w;
    if (!w.parse(data)) return false;
    const int values[6] = {w.reds, w.yellows, w.greens, w.cyans, w.blues, w.magentas};
    for (int k = 0; k < 6; ++k) put_int(layer, kMixes[k], values[k]);
    put_int(layer, "UseTint", w.use_tint), put_int(layer, "BwPresetKind", w.preset_kind);
    put_double(layer, "TintColorRed", w.tint_red), put_double(layer, "TintColorGreen", w.tint_green);
    put_double(layer, "TintColorBlue", w.tint_blue);
    put_int(layer, "TintColor", packed_tint(w.tint_red, w.tint_green, w.tint_blue));
    put(layer, "BlackAndWhitePresetFileName", props::text_value(w.preset_file_name));
    return true;
}
bool store_black_white(void* layer, const std::string&, const Bytes& from, const Bytes*, Bytes& out) {
    psdfile::BlackWhiteBlock w;
    if (!from.empty() && !w.parse(from)) return false;
    int* values[6] = {&w.reds, &w.yellows, &w.greens, &w.cyans, &w.blues, &w.magentas};
    for (int k = 0; k < 6; ++k) *values[k] = int(int_of(layer, kMixes[k], *values[k]));
    w.use_tint = int_of(layer, "UseTint", w.use_tint) != 0, w.preset_kind = int(int_of(layer, "BwPresetKind", w.preset_kind));
    double r = double_of(layer, "TintColorRed", w.tint_red), g = double_of(layer, "TintColorGreen", w.tint_green);
    double b = double_of(layer, "TintColorBlue", w.tint_blue);
    // The packed colour, where it was changed apart from the three channels, gives them.
    uint32_t packed = uint32_t(int_of(layer, "TintColor", packed_tint(r, g, b)));
    if (int32_t(packed) != packed_tint(r, g, b) && int32_t(packed) != packed_tint(w.tint_red, w.tint_green, w.tint_blue))
        r = colours::channel(packed, 16), g = colours::channel(packed, 8), b = colours::channel(packed, 0);
    w.tint_red = r, w.tint_green = g, w.tint_blue = b;
    if (py::Value* name = gen::property(layer, "BlackAndWhitePresetFileName"); name != nullptr && name->tag == py::Value::Tag::String)
        w.preset_file_name = name->text;
    else if (name != nullptr && name->tag == py::Value::Tag::Null)
        w.preset_file_name.clear();
    out = w.encode(from);
    return true;
}

// ---- photo filter: its colour as RGB, from and into the block's own form (RGB, Lab or XYZ) ------------------------

// The 8-bit colour of a block's colour (opaque black for one of a form not read).
uint32_t photo_colour(const psdfile::PhotoFilterBlock& p) {
    double rgb[3] = {0, 0, 0};
    if (psdfile::photo_filter_readable(p)) psdfile::photo_filter_colour(p, rgb);
    auto c = [](double v) { return uint32_t(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255)); };
    return colours::pack(255, c(rgb[0]), c(rgb[1]), c(rgb[2]));
}
bool load_photo(void* layer, const std::string&, const Bytes& data) {
    psdfile::PhotoFilterBlock p;
    if (!p.parse(data)) return false;
    put_int(layer, "Density", p.density), put_int(layer, "PreserveLuminosity", p.preserve_luminosity);
    if (psdfile::photo_filter_readable(p)) {
        void* color = colours::new_argb_color(photo_colour(p));
        put(layer, "Color", gen::of_handle(color));
        free_handle(color);
    }
    return true;
}
uint32_t color_of(void* layer, const char* name, uint32_t fallback) {
    void* color = object_in(layer, name);
    if (color == nullptr) return fallback;
    uint32_t argb = colours::argb_of(color);
    free_handle(color);
    return argb;
}
bool store_photo(void* layer, const std::string&, const Bytes& from, const Bytes*, Bytes& out) {
    psdfile::PhotoFilterBlock p;
    if (from.empty()) {  // a new filter: an RGB colour (warm orange where none is given)
        p.version = 2, p.components = {colours::to16(236), colours::to16(138), 0, 0};
    } else if (!p.parse(from)) {
        return false;
    }
    p.density = int(int_of(layer, "Density", p.density));
    p.preserve_luminosity = int_of(layer, "PreserveLuminosity", p.preserve_luminosity) != 0;
    // The colour is written only where it differs from the block's (a block of a form not read keeps its own
    // unless a colour is given).
    uint32_t was = photo_colour(p), now = color_of(layer, "Color", was);
    if ((now & 0xFFFFFFu) != (was & 0xFFFFFFu)) {
        const double rgb[3] = {colours::channel(now, 16) / 255.0, colours::channel(now, 8) / 255.0, colours::channel(now, 0) / 255.0};
        psdfile::put_photo_filter_colour(p, rgb);
    }
    out = p.encode(from);
    return true;
}

// ---- the classes -------------------------------------------------------------------------------------------------

bool load_invert(void*, const std::string&, const Bytes&) { return true; }
bool store_invert(void*, const std::string&, const Bytes& from, const Bytes*, Bytes& out) {
    out = from;
    return true;
}

// The classes of objects around their blocks (parts' signatures adapted).
bool load_levels_of(void* l, const std::string&, const Bytes& d) { return load_levels(l, &d); }
bool store_levels_of(void* l, const std::string&, const Bytes& f, const Bytes*, Bytes& o) { return store_levels(l, f, o); }
bool store_curves_of(void* l, const std::string&, const Bytes& f, const Bytes*, Bytes& o) { return store_curves(l, f, o); }
bool load_hue_of(void* l, const std::string&, const Bytes& d) { return load_hue(l, &d); }
bool store_hue_of(void* l, const std::string&, const Bytes& f, const Bytes*, Bytes& o) { return store_hue(l, f, o); }
bool store_mixer_of(void* l, const std::string&, const Bytes& f, const Bytes*, Bytes& o) { return store_mixer(l, f, o); }
bool load_selective_of(void* l, const std::string&, const Bytes& d) { return load_selective(l, &d); }
bool store_selective_of(void* l, const std::string&, const Bytes& f, const Bytes*, Bytes& o) { return store_selective(l, f, o); }

// Each class: its runtime type, the block a new layer writes, the blocks a loaded record carries its settings
// in, and its read and write (curves and mixers are read with the document's channel count, apart).
using Load = bool (*)(void*, const std::string&, const Bytes&);
using Store = bool (*)(void*, const std::string&, const Bytes&, const Bytes*, Bytes&);
struct Class {
    const char* type;
    const char* key;
    const char* keys[3];
    Load load;
    Store store;
};
const Class kClasses[] = {
    {runtime_name::BrightnessContrastLayer, "CgEd", {"CgEd", "brit"}, load_brightness, store_brightness},
    {runtime_name::ExposureLayer, "expA", {"expA"}, load_exposure, store_exposure},
    {runtime_name::PosterizeLayer, "post", {"post"}, load_level<kLevels>, store_level<kLevels>},
    {runtime_name::ThresholdLayer, "thrs", {"thrs"}, load_level<kLevel>, store_level<kLevel>},
    {runtime_name::VibranceLayer, "vibA", {"vibA"}, load_vibrance, store_vibrance},
    {runtime_name::ColorBalanceAdjustmentLayer, "blnc", {"blnc"}, load_balance, store_balance},
    {runtime_name::BlackWhiteAdjustmentLayer, "blwh", {"blwh"}, load_black_white, store_black_white},
    {runtime_name::PhotoFilterLayer, "phfl", {"phfl"}, load_photo, store_photo},
    {runtime_name::InvertAdjustmentLayer, "nvrt", {"nvrt"}, load_invert, store_invert},
    {runtime_name::LevelsLayer, "levl", {"levl"}, load_levels_of, store_levels_of},
    {runtime_name::CurvesLayer, "curv", {"curv"}, nullptr, store_curves_of},
    {runtime_name::HueSaturationLayer, "hue2", {"hue2", "hue "}, load_hue_of, store_hue_of},
    {runtime_name::RgbChannelMixerLayer, "mixr", {"mixr"}, nullptr, store_mixer_of},
    {runtime_name::CmykChannelMixerLayer, "mixr", {"mixr"}, nullptr, store_mixer_of},
    {runtime_name::SelectiveColorLayer, "selc", {"selc"}, load_selective_of, store_selective_of},
};

const Class* class_of(void* layer) {
    Object* obj = layer != nullptr ? object_of(layer) : nullptr;
    if (obj == nullptr) return nullptr;
    for (const Class& c : kClasses)
        if (obj->type()->full_name == c.type) return &c;
    return nullptr;
}

}  // namespace

namespace standin::adjustment_settings {

const char* block_key(void* layer) {
    const Class* c = class_of(layer);
    return c != nullptr ? c->key : nullptr;
}

bool load(void* layer, const psdfile::Layer& record, const psdfile::Document& doc) {
    const Class* c = class_of(layer);
    if (c == nullptr) return false;
    int channels = channel_count(doc.mode);
    for (const char* key : c->keys) {  // the first block the record carries gives the values
        if (key == nullptr) break;
        const psdfile::TaggedBlock* b = record.block(key);
        if (b == nullptr) continue;
        if (c->load == nullptr)
            return std::strcmp(key, "curv") == 0 ? load_curves(layer, &b->data, channels) : load_mixer(layer, &b->data, channels);
        return c->load(layer, key, b->data);
    }
    return false;
}

void made(void* layer, psdfile::ColorMode mode) {
    const Class* c = class_of(layer);
    if (c == nullptr) return;
    // A new threshold splits at the middle level and a new posterize keeps four levels, as the writing
    // program's new layers do (0 is outside either's range).
    if (c->load == load_level<kLevel>) put_int(layer, kLevel, 128);
    else if (c->load == load_level<kLevels>) put_int(layer, kLevels, 4);
    else if (c->load == load_levels_of) load_levels(layer, nullptr);
    else if (c->load == load_hue_of) load_hue(layer, nullptr);
    else if (c->load == load_selective_of) load_selective(layer, nullptr);
    else if (std::strcmp(c->key, "curv") == 0) load_curves(layer, nullptr, channel_count(mode));
    else if (std::strcmp(c->key, "mixr") == 0) load_mixer(layer, nullptr, channel_count(mode));
}

bool store(void* layer, const psdfile::Layer* record, std::vector<psdfile::TaggedBlock>& out) {
    const Class* c = class_of(layer);
    if (c == nullptr) return false;
    // The values were read from the first block the record carries; a block beside it (an older one of the
    // same settings) takes a value only where the user changed it from the one read.
    const Bytes* loaded = nullptr;
    bool changed = false;
    for (const char* key : c->keys) {
        if (key == nullptr || record == nullptr) break;
        const psdfile::TaggedBlock* b = record->block(key);
        if (b == nullptr) continue;
        Bytes bytes;
        bool ok = c->store(layer, key, b->data, loaded != nullptr ? loaded : &b->data, bytes);
        if (loaded == nullptr) loaded = &b->data, changed = ok && bytes != b->data;
        else if (!changed && c->store != store_brightness) continue;
        if (ok && bytes != b->data) out.push_back({b->signature, key, std::move(bytes)});
    }
    if (loaded == nullptr) {  // a new layer, or a record without its block: the block anew
        Bytes bytes;
        if (c->store(layer, c->key, Bytes(), nullptr, bytes)) out.push_back({"8BIM", c->key, std::move(bytes)});
    }
    return true;
}

}  // namespace standin::adjustment_settings
