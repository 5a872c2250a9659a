// The colours a document's settings hold, through a colour operation: the colours of its layers' fill, shape
// and effect blocks, and the pixels of the document's patterns (setting_colours.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "images/rasters.h"

namespace standin::setting_colours {

// A colour operation on a raster (false with a managed exception, the raster unchanged).
using RowChange = std::function<bool(rasters::Raster&, int32_t left, int32_t top)>;

// Whether a layer block of `key` holds colours: solid colour and gradient fills, a shape's stroke, effects.
bool holds_colours(const std::string& key);
// A layer block's colours through `change`, each a raster of one pixel, written back in its own form where it
// changed; false where none changed (the payload left as it is) or with a managed exception.
bool recolour(const std::string& key, std::vector<uint8_t>& data, const RowChange& change);
// The pixels of a loaded document's patterns through `change`, each pattern one raster; false with a managed
// exception.
bool recolour_patterns(void* document, const RowChange& change);

}  // namespace standin::setting_colours
