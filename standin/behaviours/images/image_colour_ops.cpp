// The colour, threshold and dithering members of the stand-in's raster images, documents and layers: the
// arguments checked before any pixel changes, then the operation of standin/imaging applied to the pixels
// the object holds (image_ops.h).
#include "images/image_ops.h"
#include "common/properties.h"
#include "images/document_hook.h"

#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers_filllayers.h>

#include <cmath>
#include <functional>

#include "standin/imaging/colour_tables.h"
#include "standin/imaging/colour.h"
#include "standin/imaging/dither.h"
#include "standin/imaging/threshold.h"

using namespace standin;
using images::out_of_range;
using rasters::Raster;

namespace {

using imaging::DeepImage;

// A change of the planes of the pixels the object holds, and of its settings' colours
// (standin/imaging/colour.h).
template <class Deep>
void change(void* self, Deep deep) {
    image_ops::apply_colours(self, [&](DeepImage& d, int32_t, int32_t) {
        deep(d);
        return true;
    });
}

void grayscale(void* self) {
    change(self, [](DeepImage& d) { imaging::deep::grayscale(d); });
}

void brightness(void* self, int32_t amount) {
    change(self, [&](DeepImage& d) { imaging::deep::brightness(d, amount); });
}

void contrast(void* self, float value) {
    imaging::ChannelTables t;
    if (!imaging::contrast_tables(value, t)) return void(out_of_range("contrast"));
    change(self, [&](DeepImage& d) { imaging::deep::contrast(d, value); });
}

void gamma(void* self, float red, float green, float blue, const char* parameter) {
    imaging::ChannelTables t;
    if (!imaging::gamma_tables(red, green, blue, t)) return void(out_of_range(parameter));
    change(self, [&](DeepImage& d) { imaging::deep::gamma(d, red, green, blue); });
}

void binarize_fixed(void* self, uint8_t threshold) {
    change(self, [&](DeepImage& d) { imaging::deep::binarize_fixed(d, threshold); });
}

// Otsu's threshold of the histogram of every raster the object holds (a document's raster layers together,
// those at depth by their lumas in 8-bit levels), applied to them all.
void binarize_otsu(void* self) {
    uint64_t hist[256] = {};
    if (!image_ops::visit(self, [&](const DeepImage& d) { imaging::deep::add_luma_histogram(d, hist); })) return;
    binarize_fixed(self, imaging::otsu_threshold(hist));
}

// Bradley's threshold; without a window, the eighth of each raster's width its authors chose.
void binarize_bradley(void* self, double difference, int64_t window) {
    if (!(difference >= 0.0 && difference <= 1.0)) return void(out_of_range("brightnessDifference"));
    if (window == 0 || window < -1) return void(out_of_range("windowSize"));
    auto side = [&](int32_t width) { return window > 0 ? window : std::max<int64_t>(1, width / 8); };
    change(self, [&](DeepImage& d) { imaging::deep::binarize_bradley(d, difference, side(d.width)); });
}

// The profile of the RGB samples the object's planes hold where their colours are not sRGB's: the colours
// replacement and dithering are given are sRGB, as the ARGB members show the pixels, which they pick by that
// view and write through the profile. A fill layer's pixels take the colour as its setting does, as the
// document's RGB (its settings hold the colours the document's descriptors do).
imaging::icc::ProfileRef samples_profile(void* self) {
    return image_ops::is_fill_layer(self) ? nullptr : images::rgb_samples_profile(self);
}

void dither(void* self, int32_t method, int32_t bits, const VariantArg* custom) {
    if (method != int32_t(imaging::DitherMethod::Threshold) && method != int32_t(imaging::DitherMethod::FloydSteinberg))
        return void(out_of_range("ditheringMethod"));
    if (bits < 1 || bits > 8) return void(out_of_range("bitsCount"));
    std::vector<uint32_t> palette;
    if (!colours::palette_entries(custom, palette)) return;
    if (custom != nullptr && custom->ptr != nullptr) {
        if (palette.empty()) return void(image_ops::argument("The palette has no entries. (Parameter 'customPalette')"));
        if (palette.size() > (size_t(1) << bits)) palette.resize(size_t(1) << bits);  // the entries the bits index
    } else {
        palette = imaging::default_palette(bits);
    }
    const auto how = imaging::DitherMethod(method);
    const imaging::icc::ProfileRef samples = samples_profile(self);
    change(self, [&](DeepImage& d) { imaging::deep::dither(d, how, palette, samples); });
}

void replace_color(void* self, uint32_t from, uint8_t tolerance, uint32_t to) {
    const imaging::icc::ProfileRef samples = samples_profile(self);
    change(self, [&](DeepImage& d) { imaging::deep::replace_color(d, from, tolerance, to, samples); });
}

void replace_non_transparent(void* self, uint32_t to) {
    const imaging::icc::ProfileRef samples = samples_profile(self);
    change(self, [&](DeepImage& d) { imaging::deep::replace_non_transparent(d, to, samples); });
}

uint32_t colour_of(const VariantArg* c) { return colours::argb_of(props::handle_of(c)); }

}  // namespace

// ---- the same members whichever class's binding is called ----

void behaviour::RasterImage__Grayscale(void* self) { grayscale(self); }
void behaviour::RasterCachedImage__Grayscale(void* self) { grayscale(self); }
void behaviour::PsdImage__Grayscale(void* self) { grayscale(self); }

void behaviour::RasterImage__AdjustBrightness(void* self, int32_t v) { brightness(self, v); }
void behaviour::RasterCachedImage__AdjustBrightness(void* self, int32_t v) { brightness(self, v); }
void behaviour::PsdImage__AdjustBrightness(void* self, int32_t v) { brightness(self, v); }

void behaviour::RasterImage__AdjustContrast(void* self, float v) { contrast(self, v); }
void behaviour::RasterCachedImage__AdjustContrast(void* self, float v) { contrast(self, v); }
void behaviour::PsdImage__AdjustContrast(void* self, float v) { contrast(self, v); }

void behaviour::RasterImage__AdjustGamma(void* self, float r, float g, float b) { gamma(self, r, g, b, "gammaRed"); }
void behaviour::RasterImage__AdjustGamma(void* self, float v) { gamma(self, v, v, v, "gamma"); }
void behaviour::RasterCachedImage__AdjustGamma(void* self, float r, float g, float b) { gamma(self, r, g, b, "gammaRed"); }
void behaviour::RasterCachedImage__AdjustGamma(void* self, float v) { gamma(self, v, v, v, "gamma"); }
void behaviour::PsdImage__AdjustGamma(void* self, float r, float g, float b) { gamma(self, r, g, b, "gammaRed"); }
void behaviour::PsdImage__AdjustGamma(void* self, float v) { gamma(self, v, v, v, "gamma"); }

void behaviour::RasterImage__BinarizeFixed(void* self, uint8_t t) { binarize_fixed(self, t); }
void behaviour::RasterCachedImage__BinarizeFixed(void* self, uint8_t t) { binarize_fixed(self, t); }
void behaviour::PsdImage__BinarizeFixed(void* self, uint8_t t) { binarize_fixed(self, t); }

void behaviour::RasterImage__BinarizeOtsu(void* self) { binarize_otsu(self); }
void behaviour::RasterCachedImage__BinarizeOtsu(void* self) { binarize_otsu(self); }
void behaviour::PsdImage__BinarizeOtsu(void* self) { binarize_otsu(self); }

void behaviour::RasterImage__BinarizeBradley(void* self, double d) { binarize_bradley(self, d, -1); }
void behaviour::RasterImage__BinarizeBradley(void* self, double d, int32_t w) { binarize_bradley(self, d, w <= 0 ? 0 : w); }
void behaviour::RasterCachedImage__BinarizeBradley(void* self, double d) { binarize_bradley(self, d, -1); }
void behaviour::RasterCachedImage__BinarizeBradley(void* self, double d, int32_t w) { binarize_bradley(self, d, w <= 0 ? 0 : w); }
void behaviour::PsdImage__BinarizeBradley(void* self, double d) { binarize_bradley(self, d, -1); }
void behaviour::PsdImage__BinarizeBradley(void* self, double d, int32_t w) { binarize_bradley(self, d, w <= 0 ? 0 : w); }

void behaviour::RasterImage__Dither(void* self, int32_t m, int32_t b) { dither(self, m, b, nullptr); }
void behaviour::RasterImage__Dither(void* self, int32_t m, int32_t b, const VariantArg* p) { dither(self, m, b, p); }
void behaviour::RasterCachedImage__Dither(void* self, int32_t m, int32_t b, const VariantArg* p) { dither(self, m, b, p); }
void behaviour::PsdImage__Dither(void* self, int32_t m, int32_t b, const VariantArg* p) { dither(self, m, b, p); }

void behaviour::RasterImage__ReplaceColor(void* self, const VariantArg* from, uint8_t d, const VariantArg* to) {
    replace_color(self, colour_of(from), d, colour_of(to));
}
void behaviour::RasterImage__ReplaceColor(void* self, int32_t from, uint8_t d, int32_t to) {
    replace_color(self, uint32_t(from), d, uint32_t(to));
}
void behaviour::PsdImage__ReplaceColor(void* self, int32_t from, uint8_t d, int32_t to) {
    replace_color(self, uint32_t(from), d, uint32_t(to));
}

// A fill layer recolours its settings object too, as its ARGB overload does.
void behaviour::RasterImage__ReplaceNonTransparentColors(void* self, const VariantArg* to) {
    const uint32_t argb = colour_of(to);
    if (py::py_error_pending()) return;
    if (image_ops::is_fill_layer(self)) return behaviour::FillLayer__ReplaceNonTransparentColors(self, int32_t(argb));
    replace_non_transparent(self, argb);
}
void behaviour::RasterImage__ReplaceNonTransparentColors(void* self, int32_t to) { replace_non_transparent(self, uint32_t(to)); }
void behaviour::PsdImage__ReplaceNonTransparentColors(void* self, int32_t to) { replace_non_transparent(self, uint32_t(to)); }
