// What the stand-in's adjustment layers do beyond keeping their properties: a PSD image's add methods add
// a layer of their class on top of the document, with the settings they are given and the others at their
// defaults (a channel mixer is a mixer of the document's colour model, with its channels); a selective colour
// layer keeps one CMYK correction per colour range; a mixer channel made of bytes keeps a copy of them.
#include <standin/generated.h>
#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers_adjustmentlayers.h>

#include <string>

#include "adjustment_settings.h"
#include "fill_layers.h"
#include "interop.h"

using namespace standin;

// The document's own add method (standin/behaviours/layers.cpp): appends a layer to its layers.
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

// A new layer of the class `name` added on top of the image behind `self`, its settings at their defaults
// (the handle is the caller's).
void* added(void* self, const char* name) {
    if (object_of(self) == nullptr) return nullptr;
    void* layer = new_layer(name);
    if (layer == nullptr) return nullptr;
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

void* behaviour::ChannelMixerLayer__GetChannelByIndex(void* self, int32_t index) {
    return behaviour::RgbChannelMixerLayer__GetChannelByIndex(self, index);
}
