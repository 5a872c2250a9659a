// The composite of a document's visible layers as 8-bit RGBA: layer pixels with their masks, opacity and
// fill opacity, clipping to the layer below, groups (isolated unless they pass through) and the separable
// blend modes. Adjustment layers, layer effects and the non-separable modes (hue, saturation, colour,
// luminosity and the light and mix modes beyond hard and soft light) are composited as normal pixels or left
// out, as layer_is_composited() says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "document.h"

namespace psdfile {

// A layer's own pixels over its rectangle as interleaved 8-bit RGBA (its transparency channel as alpha,
// opaque without one), before mask and opacity.
std::vector<uint8_t> layer_rgba(const Document& doc, const Layer& layer);
std::vector<uint8_t> composite(const Document& doc);
// Whether a blend mode key is composited by its own formula (else as normal).
bool blend_mode_supported(const std::string& key);

}  // namespace psdfile
