// The settings of adjustment layers between their objects and their blocks: a loaded layer's values read
// from its record's adjustment block, and the block a save writes from the values a layer holds now.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/psdfile/document.h"

namespace standin::adjustment_settings {

// Gives a loaded adjustment layer the values of its record's adjustment block (and the objects that hold
// its channels, ranges, corrections and curves). A block that does not parse leaves the layer's values as
// made; false then, and the caller keeps them as read (a change fails the save naming the block).
bool load(void* layer, const psdfile::Layer& record, const psdfile::Document& doc);

// Gives a new adjustment layer of a document of `mode` the objects of its settings at their defaults.
void made(void* layer, psdfile::ColorMode mode);

// The adjustment blocks a save writes for a layer as its values are now: each block of its record that
// carries its settings, rewritten (its bytes kept where no value changed), or for a new layer its block
// anew. `out` gets only the blocks whose bytes differ from the record's. False (nothing in `out`) for a layer
// of no adjustment class with a block of its own.
bool store(void* layer, const psdfile::Layer* record, std::vector<psdfile::TaggedBlock>& out);

// The block key a layer object of its class writes ("levl" ...), null for a layer of no adjustment class.
const char* block_key(void* layer);

}  // namespace standin::adjustment_settings
