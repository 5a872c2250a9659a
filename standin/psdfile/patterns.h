// Patterns of the document's pattern blocks ('Patt', 'Pat2', 'Pat3') decoded into RGBA tiles, and drawn
// tiled over the canvas.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "document.h"

namespace psdfile {

struct PatternTile {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// The pattern of identifier `id` decoded from the document's pattern blocks; false when it has none of that
// identifier or its record is not one the format allows (sizes that lie, unknown depths or modes). A tile
// decodes into no more than 4,096 x 4,096 pixels and no more than its compressed bytes can stand for.
bool find_pattern(const Document& doc, const std::string& id, PatternTile& out);

// Gives each pattern record of a pattern block's payload (`block`) to `change` as its tile, and writes anew
// those whose pixels it changed (8-bit samples, gray where every pixel is gray, else RGB; the name, identifier
// and transparency kept); records that do not read stay as they are. False where no record changed.
bool change_patterns(std::vector<uint8_t>& block, const std::function<bool(PatternTile&)>& change);

// A pattern placed on the canvas: its tile repeated from `origin` (a canvas point) at `scale`.
struct PatternPlace {
    double origin_x = 0, origin_y = 0, scale = 1;
};
// `count` RGBA pixels of canvas row `y` from column `x` into `out`.
void pattern_row(const PatternTile& tile, const PatternPlace& at, int32_t y, int32_t x, int32_t count, uint8_t* out);

}  // namespace psdfile
