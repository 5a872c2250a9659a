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
    std::vector<float> fine;  // RGBA from 0 to 1 where a deep document's are not 8-bit levels (else empty)
    bool gray = false;        // a gray record's: its levels are samples of a gray document's own
};

// The pattern of identifier `id` decoded from the document's pattern blocks; false when it has none of that
// identifier or its record is not one the format allows (sizes that lie, unknown depths or modes). A tile
// decodes into no more than 4,096 x 4,096 pixels and no more than its compressed bytes can stand for.
bool find_pattern(const Document& doc, const std::string& id, PatternTile& out);

// Gives each pattern record of a pattern block's payload (`block`) to `change` as its tile, and writes anew
// those whose pixels it changed (8-bit samples, gray where every pixel is gray, else RGB; the name, identifier
// and transparency kept); records that do not read stay as they are. False where no record changed.
bool change_patterns(std::vector<uint8_t>& block, const std::function<bool(PatternTile&)>& change);

// One record of a pattern block as it reads: its bytes (without the length before it and the padding after
// it), its version, mode, size, name (UTF-16 code units), identifier, and its pixels where they read.
struct PatternRecord {
    std::vector<uint8_t> bytes;
    uint32_t version = 0, mode = 0;
    int32_t width = 0, height = 0;
    std::u16string name;
    std::string id;
    bool readable = false;
    PatternTile tile;
};
// The records of a pattern block's payload, in order, as far as their lengths hold (a record whose pixels do
// not read keeps its bytes and what its head tells).
std::vector<PatternRecord> pattern_records(const std::vector<uint8_t>& block);
// A pattern block's payload of records (each after its length, padded to four bytes).
std::vector<uint8_t> pattern_block(const std::vector<std::vector<uint8_t>>& records);
// A record of version 1 named `name` with identifier `id` holding `tile` (8-bit samples, gray where every
// pixel is, else RGB, its transparency where a pixel is not opaque).
std::vector<uint8_t> pattern_record(const std::u16string& name, const std::string& id, const PatternTile& tile);

// A pattern placed on the canvas: its tile repeated from `origin` (a canvas point) at `scale`.
struct PatternPlace {
    double origin_x = 0, origin_y = 0, scale = 1;
};
// `count` RGBA pixels of canvas row `y` from column `x` into `out`.
void pattern_row(const PatternTile& tile, const PatternPlace& at, int32_t y, int32_t x, int32_t count, uint8_t* out);
// The same from the tile's `fine` floats (which it holds).
void pattern_row(const PatternTile& tile, const PatternPlace& at, int32_t y, int32_t x, int32_t count, float* out);

}  // namespace psdfile
