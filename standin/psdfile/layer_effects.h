// The layer effects the compositor draws (drop and inner shadows, outer and inner glows, colour, gradient
// and pattern overlays, satin, strokes outside, inside or centred, bevel and emboss) read from a layer's
// effects block, each effect's coverage beyond the layer's own made once from the layer's coverage.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document.h"
#include "effect_planes.h"
#include "fills.h"

namespace psdfile {

enum class StrokePosition : uint8_t { Outside, Inside, Centre };

// What an effect is: the order of the members is the order they are drawn in, bottom first (the layer
// itself between the outer glow and the overlays).
enum class EffectKind : uint8_t {
    DropShadow, OuterGlow, PatternOverlay, GradientOverlay, ColourOverlay, Satin, InnerGlow, InnerShadow, Stroke,
    BevelShadow, BevelHighlight,
};

enum class BevelStyle : uint8_t { Inner, Outer, Emboss, Pillow };
enum class BevelTechnique : uint8_t { Smooth, ChiselHard, ChiselSoft };

// The settings that shape a shadow, glow, satin or bevel out of the layer's coverage.
struct EffectShape {
    double size = 0;          // its blur (a bevel's slope), in pixels, 0..250
    double spread = 0;        // spread or choke, percent of the size
    int32_t dx = 0, dy = 0;   // its offset (shadows, satin)
    bool precise = false;     // a glow of the precise technique (else softer)
    bool centre = false;      // an inner glow from the centre (else from the edge)
    double range = 100;       // the share of an inner glow its contour spans, percent (1..100)
    bool invert = false;      // satin inverted
    bool knockout = true;     // the layer knocks out its drop shadow
    BevelStyle style = BevelStyle::Inner;
    BevelTechnique technique = BevelTechnique::Smooth;
    bool down = false;        // a bevel's direction
    double depth = 100, soften = 0;  // percent, pixels
    double angle = 120, altitude = 30;  // the light's, degrees
};

// One effect drawn with the layer: its fill at its blend mode and opacity, over the layer's coverage (an
// overlay) or over a coverage of its own (the rest).
struct EffectPass {
    EffectKind kind = EffectKind::ColourOverlay;
    StrokePosition position = StrokePosition::Outside;
    double size = 0;                  // a stroke's width in pixels
    EffectShape shape;
    std::string blend_key = "norm";
    uint8_t opacity = 255;
    Fill fill;
    bool by_coverage = false;  // a glow of a gradient: its colour and alpha along the ramp at 1 - coverage
    // The coverage of an effect that is not an overlay over [left, right) x [top, bottom) in canvas
    // coordinates (a stroke's reaching beyond the canvas where the layer does), one byte a pixel, made once.
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<uint8_t> coverage;

    bool overlay() const {
        return kind == EffectKind::PatternOverlay || kind == EffectKind::GradientOverlay || kind == EffectKind::ColourOverlay;
    }
    bool below() const { return kind == EffectKind::DropShadow || kind == EffectKind::OuterGlow; }
    // The coverage of canvas row `y` of one that is not an overlay, from column x0, and the canvas columns
    // [x0, x1) of a canvas `width` wide it has there; null for a row it has none of.
    const uint8_t* coverage_row(int32_t y, int32_t width, int32_t& x0, int32_t& x1) const {
        if (y < top || y >= bottom || coverage.empty()) return nullptr;
        x0 = left > 0 ? left : 0, x1 = right < width ? right : width;
        return coverage.data() + size_t(int64_t(y) - top) * size_t(int64_t(right) - left) + size_t(int64_t(x0) - left);
    }
};

// The effects of a layer that the compositor draws, in the order they are drawn, and the rectangle of the
// canvas they may reach.
struct LayerEffects {
    std::vector<EffectPass> passes;
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    bool planes = false;  // some effect has a coverage of its own
    bool below = false;   // some effect is drawn beneath the layer
    std::once_flag made;  // those coverages, made by the first row that needs them
};

// The drawn effects of a layer's effects block ('lfx2', else 'lmfx', else 'lfxs'), over the layer's
// rectangle `rect` ({left, top, right, bottom}) on the canvas; null where it has none that are on (the
// block's master switch and each effect's own), and for a block that does not read. A stroke's width is
// held to the canvas's, shadows', glows', satin's and bevels' sizes and distances to what the program that
// writes them offers (250 and 30,000 pixels); an effect whose coverage would take more than the canvas, its
// merged image and the layer may take decoded (or 16 MiB), or more than `byte_limit` bytes (and 16 MiB)
// with the effects before it, is left out.
std::unique_ptr<LayerEffects> read_effects(const Document& doc, const Layer& layer, const int32_t rect[4],
                                           PatternCache& patterns, uint64_t byte_limit);

// Makes the coverage of every effect of `fx` that has one from the layer's coverage: `shape_row(y, x, count,
// out)` writes the layer's coverage (its alpha under its masks) of `count` canvas pixels of row `y` from
// column `x`.
template <class F>
void make_planes(LayerEffects& fx, F shape_row);
// The same through a plain function (what make_planes() calls).
void make_planes(LayerEffects& fx, ShapeRowFn fn, void* ctx);

// The fill of `count` pixels of row `y` from column `x` of an effect into `out` (RGBA): its fill, or for a
// glow of a gradient the ramp at each pixel's coverage `cover`.
void effect_fill(const EffectPass& e, const uint8_t* cover, int32_t y, int32_t x, int32_t count, uint8_t* out);
// The same as floats from 0 to 1 (a gradient's unrounded).
void effect_fill(const EffectPass& e, const uint8_t* cover, int32_t y, int32_t x, int32_t count, float* out);

template <class F>
void make_planes(LayerEffects& fx, F shape_row) {
    make_planes(fx, [](void* c, int32_t y, int32_t x, int32_t n, uint8_t* out) { (*static_cast<F*>(c))(y, x, n, out); },
                &shape_row);
}

}  // namespace psdfile
