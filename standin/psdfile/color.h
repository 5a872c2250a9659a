// Samples of every depth and colour mode as 8-bit RGBA: the merged image of a document, or a layer's
// channels over its rectangle.
#pragma once

#include <cstdint>
#include <vector>

#include "document.h"

namespace psdfile {

// The merged image as interleaved RGBA, width * height * 4 bytes (alpha 255 where the document has none).
std::vector<uint8_t> merged_rgba(const Document& doc);
// One sample of a channel at `index`, scaled to 8 bits.
uint8_t sample8(const std::vector<uint8_t>& channel, size_t index, uint16_t depth);
// RGBA of the colour channels `c` (in the document's mode, 8-bit samples) and alpha `a`.
void to_rgba(const Document& doc, const uint8_t* c, uint8_t a, uint8_t* out);

}  // namespace psdfile
