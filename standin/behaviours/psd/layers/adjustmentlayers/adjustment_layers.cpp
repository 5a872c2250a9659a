// What the stand-in's adjustment layers do beyond keeping their properties: a PSD image's add methods add
// a layer of their class on top of the document, with the settings they are given and the others at their
// defaults (a channel mixer is a mixer of the document's colour model, with its channels); a selective colour
// layer keeps one CMYK correction per colour range; a mixer channel made of bytes keeps a copy of them.
#include <standin/generated.h>
#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers_adjustmentlayers.h>

#include <algorithm>
#include <string>

#include "psd/layers/adjustmentlayers/adjustment_settings.h"
#include "psd/layers/filllayers/fill_layers.h"
#include "interop.h"
#include "psd/documents.h"
#include "psd/psd_documents.h"
#include "standin/psdfile/adjustments.h"

using namespace standin;

// The document's own add method (psd/layers/layers.cpp): appends a layer to its layers.
namespace {

constexpr char kLayers[] = "Brimle.PSD.FileFormats.Psd.Layers.AdjustmentLayers.";

// A new adjustment layer of the class `name` (a handle, the caller's).
void* new_layer(const char* name) { return gen::new_instance((std::string(kLayers) + name).c_str()); }

void set(void* handle, const char* property, py::Value value) {
    if (py::Value* slot = handle != nullptr ? gen::property(handle, property) : nullptr) *slot = std::move(value);
}

psdfile::ColorMode mode_of(void* self) {
    py::Value* mode = gen::property(self, "ColorMode");
    return mode != nullptr && mode->tag != py::Value::Tag::Null ? psdfile::ColorMode(gen::int_of(*mode)) : psdfile::ColorMode::RGB;
}

// The name the writing program gives a new layer of each class: its kind and a number.
constexpr const char* kNames[][2] = {
    {"BrightnessContrastLayer", "Brightness/Contrast"}, {"LevelsLayer", "Levels"}, {"CurvesLayer", "Curves"},
    {"ExposureLayer", "Exposure"}, {"VibranceLayer", "Vibrance"}, {"HueSaturationLayer", "Hue/Saturation"},
    {"ColorBalanceAdjustmentLayer", "Color Balance"}, {"BlackWhiteAdjustmentLayer", "Black & White"},
    {"PhotoFilterLayer", "Photo Filter"}, {"RgbChannelMixerLayer", "Channel Mixer"},
    {"CmykChannelMixerLayer", "Channel Mixer"}, {"InvertAdjustmentLayer", "Invert"}, {"PosterizeLayer", "Posterize"},
    {"ThresholdLayer", "Threshold"}, {"GradientMapLayer", "Gradient Map"}, {"SelectiveColorLayer", "Selective Color"},
};

// "Levels 1", or the number after the highest that a layer of the document named so holds ("Levels 3").
std::u16string new_name(void* self, const char* name) {
    std::u16string kind;
    for (const auto& n : kNames)
        if (std::string(n[0]) == name) kind = to_u16(n[1]) + u" ";
    if (kind.empty()) return {};
    int64_t last = 0;
    coll::Values layers;
    if (documents::layers_of(self, layers))
        for (const py::Value& v : layers) {
            if (v.tag != py::Value::Tag::Object) continue;
            void* h = gen::handle_result(v);
            const py::Value* text = h != nullptr ? gen::property(h, "Name") : nullptr;
            if (text != nullptr && text->tag == py::Value::Tag::String && text->text.size() > kind.size() &&
                text->text.size() <= kind.size() + 9 && text->text.compare(0, kind.size(), kind) == 0) {
                int64_t n = 0;
                bool digits = true;
                for (size_t k = kind.size(); k < text->text.size(); ++k) {
                    char16_t c = text->text[k];
                    digits = digits && c >= u'0' && c <= u'9';
                    n = n * 10 + (c - u'0');
                }
                if (digits) last = std::max(last, n);
            }
            if (h != nullptr) free_handle(h);
        }
    return kind + to_u16(std::to_string(last + 1));
}

// A new layer of the class `name` added on top of the image behind `self`, its settings at their defaults
// and named as the writing program names it (the handle is the caller's).
void* added(void* self, const char* name) {
    if (object_of(self) == nullptr) return nullptr;
    void* layer = new_layer(name);
    if (layer == nullptr) return nullptr;
    py::Value text;
    text.tag = py::Value::Tag::String;
    text.text = new_name(self, name);
    set(layer, "Name", text);
    set(layer, "DisplayName", text);
    set(layer, documents::kDisplayNameAsMade, text);
    adjustment_settings::made(layer, mode_of(self));
    fill_layers::made(layer);
    behaviour::PsdImage__AddLayer(self, layer);
    return layer;
}

std::string correction_slot(int32_t range) { return "CmykCorrection." + std::to_string(range); }

}  // namespace

// ---- the PSD image's add methods -------------------------------------------------------------------------

void* behaviour::PsdImage__AddBrightnessContrastAdjustmentLayer(void* self, int32_t brightness, int32_t contrast) {
    void* layer = added(self, "BrightnessContrastLayer");
    set(layer, "Brightness", gen::of_int(brightness));
    set(layer, "Contrast", gen::of_int(contrast));
    return layer;
}

void* behaviour::PsdImage__AddExposureAdjustmentLayer(void* self, float exposure, float offset, float gamma) {
    void* layer = added(self, "ExposureLayer");
    set(layer, "Exposure", gen::of_double(exposure));
    set(layer, "Offset", gen::of_double(offset));
    set(layer, "GammaCorrection", gen::of_double(gamma));
    return layer;
}

void* behaviour::PsdImage__AddPhotoFilterLayer(void* self, const VariantArg* color) {
    void* layer = added(self, "PhotoFilterLayer");
    set(layer, "Color", gen::of_variant(color));
    return layer;
}

// A mixer of the document's colour model: a CMYK document's has four channels, another's three.
void* behaviour::PsdImage__AddChannelMixerAdjustmentLayer(void* self) {
    return added(self, mode_of(self) == psdfile::ColorMode::CMYK ? "CmykChannelMixerLayer" : "RgbChannelMixerLayer");
}

// The layers without settings of their own at creation (the generator finds hooks by their names).
void* behaviour::PsdImage__AddCurvesAdjustmentLayer(void* self) { return added(self, "CurvesLayer"); }
void* behaviour::PsdImage__AddHueSaturationAdjustmentLayer(void* self) { return added(self, "HueSaturationLayer"); }
void* behaviour::PsdImage__AddVibranceAdjustmentLayer(void* self) { return added(self, "VibranceLayer"); }
void* behaviour::PsdImage__AddColorBalanceAdjustmentLayer(void* self) {
    return added(self, "ColorBalanceAdjustmentLayer");
}
void* behaviour::PsdImage__AddLevelsAdjustmentLayer(void* self) { return added(self, "LevelsLayer"); }
void* behaviour::PsdImage__AddInvertAdjustmentLayer(void* self) { return added(self, "InvertAdjustmentLayer"); }
void* behaviour::PsdImage__AddBlackWhiteAdjustmentLayer(void* self) { return added(self, "BlackWhiteAdjustmentLayer"); }
void* behaviour::PsdImage__AddSelectiveColorAdjustmentLayer(void* self) { return added(self, "SelectiveColorLayer"); }
void* behaviour::PsdImage__AddThresholdAdjustmentLayer(void* self) { return added(self, "ThresholdLayer"); }
void* behaviour::PsdImage__AddPosterizeAdjustmentLayer(void* self) { return added(self, "PosterizeLayer"); }
void* behaviour::PsdImage__AddGradientMapAdjustmentLayer(void* self) { return added(self, "GradientMapLayer"); }

// ---- the layers' values ------------------------------------------------------------------------------------

void* behaviour::SelectiveColorLayer__GetCmykCorrection(void* self, int32_t range) {
    py::Value* slot = gen::property(self, correction_slot(range).c_str());
    return slot != nullptr ? gen::handle_result(*slot) : nullptr;
}

void behaviour::SelectiveColorLayer__SetCmykCorrection(void* self, int32_t range, void* correction) {
    set(self, correction_slot(range).c_str(), gen::of_handle(correction));
}

// The channels of a mixer by index, in their order of output colours (whichever class's member is called).
void* behaviour::RgbChannelMixerLayer__GetChannelByIndex(void* self, int32_t index) {
    static const char* const channels[] = {"RedChannel", "GreenChannel", "BlueChannel"};
    if (index < 0 || index > 2) {
        raise("System.ArgumentOutOfRangeException", "Index was out of range. (Parameter 'index')");
        return nullptr;
    }
    py::Value* slot = gen::property(self, channels[index]);
    return slot != nullptr ? gen::handle_result(*slot) : nullptr;
}

// A channel made of bytes keeps a copy of them (the buffer is lent for the call only).
void* behaviour::CmykMixerChannel__ctor(const PyBytesArg* data) {
    void* channel = new_layer("CmykMixerChannel");
    set(channel, "RawData", gen::of_bytes(data));
    return channel;
}

void* behaviour::MixerChannel__GetRawData(void* self) {
    py::Value* slot = gen::property(self, "RawData");
    return slot != nullptr ? gen::bytes_result(*slot) : nullptr;
}

// A CMYK mixer's channels: cyan, magenta, yellow, black.
void* behaviour::CmykChannelMixerLayer__GetChannelByIndex(void* self, int32_t index) {
    static const char* const channels[] = {"CyanChannel", "MagentaChannel", "YellowChannel", "BlackChannel"};
    if (index < 0 || index > 3) {
        raise("System.ArgumentOutOfRangeException", "Index was out of range. (Parameter 'index')");
        return nullptr;
    }
    py::Value* slot = gen::property(self, channels[index]);
    return slot != nullptr ? gen::handle_result(*slot) : nullptr;
}

void* behaviour::ChannelMixerLayer__GetChannelByIndex(void* self, int32_t index) {
    Object* obj = object_of(self);
    if (obj != nullptr && obj->type()->full_name == runtime_name::CmykChannelMixerLayer)
        return behaviour::CmykChannelMixerLayer__GetChannelByIndex(self, index);
    return behaviour::RgbChannelMixerLayer__GetChannelByIndex(self, index);
}

// ---- merging an adjustment into a layer ----------------------------------------------------------------------

// Applies the adjustment, with its settings as they are now and at its opacity, to the pixels of the layer
// given (their transparency kept); the adjustment layer itself stays as it is.
void behaviour::AdjustmentLayer__MergeLayerTo(void* self, void* target) {
    if (target == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'layerToMergeInto')");
        return;
    }
    const psd_files::Record* record = psd_files::kept_record(self);
    const psdfile::Layer* was = record != nullptr ? &record->file()->doc.layers[record->index()] : nullptr;
    psdfile::LayerState state;
    if (was != nullptr) state.blocks = was->blocks;
    state.blocks_set = true;
    std::vector<psdfile::TaggedBlock> changed;
    adjustment_settings::store(self, was, changed);
    for (psdfile::TaggedBlock& b : changed) {
        auto at = std::find_if(state.blocks.begin(), state.blocks.end(), [&](const psdfile::TaggedBlock& t) { return t.key == b.key; });
        if (at != state.blocks.end()) at->data = std::move(b.data);
        else state.blocks.push_back(std::move(b));
    }
    if (!fill_layers::store(self, was, state)) return;
    psdfile::Document doc;
    doc.mode = record != nullptr ? record->file()->doc.mode : psdfile::ColorMode::RGB;
    psdfile::Layer adjusted;
    adjusted.blocks = std::move(state.blocks);
    std::unique_ptr<psdfile::Adjustment> adjustment = psdfile::read_adjustment(doc, adjusted);
    if (adjustment == nullptr) return;  // an adjustment of no settings that read changes nothing
    rasters::Raster r;
    if (!rasters::read(target, r)) return;
    const uint32_t opacity = uint32_t(psd_files::get_int(self, "Opacity", 255) & 0xFF);
    std::vector<uint8_t> in(size_t(r.width) * 4), out(in.size());
    for (int32_t y = 0; y < r.height; ++y) {
        uint32_t* row = r.px.data() + size_t(y) * size_t(r.width);
        for (int32_t x = 0; x < r.width; ++x)
            for (int c = 0; c < 4; ++c) in[size_t(x) * 4 + size_t(c)] = uint8_t(row[x] >> (c < 3 ? 16 - 8 * c : 24));
        psdfile::adjust_pixels(*adjustment, in.data(), out.data(), r.width);
        for (int32_t x = 0; x < r.width; ++x) {
            uint32_t argb = row[x] & 0xFF000000u;
            for (int c = 0; c < 3; ++c) {
                uint32_t a = in[size_t(x) * 4 + size_t(c)], b = out[size_t(x) * 4 + size_t(c)];
                uint32_t v = (a * (255 - opacity) + b * opacity + 127) / 255;
                argb |= v << (16 - 8 * c);
            }
            row[x] = argb;
        }
    }
    rasters::write(target, std::move(r));
}
