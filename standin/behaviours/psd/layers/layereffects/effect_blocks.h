// A layer's effects between its blending options and its 'lfx2' block (effect_blocks.cpp).
#pragma once

#include <string>
#include <vector>

#include "standin/psdfile/document.h"

namespace standin::effect_blocks {

// The block among a layer's blocks that holds its effects: 'lfx2', or as other writers keep them, 'lmfx'
// (several of a kind) or 'lfxs' (a group's); null for none.
const psdfile::TaggedBlock* effects_block(const std::vector<psdfile::TaggedBlock>& blocks);
// A layer's effects block now: its resources' where they were made, else its record's; false for none.
bool current_block(void* layer, psdfile::TaggedBlock& out);
// Gives a layer's new blending options the effects of its effects block and its master switch (nothing for
// none, or one that does not read).
void load(void* options, const psdfile::TaggedBlock* block);
// The effects block of a layer's blending options as they are now, written over `base` (the layer's effects
// block now), into `out` where it differs from it (a layer without one gets one when its options hold an
// effect); false with the managed ImageSaveException for an effect the block cannot hold.
bool store(void* options, const psdfile::TaggedBlock* base, const std::string& layer_name, std::vector<psdfile::TaggedBlock>& out);
// The values of the options' effects made again from an effects block (each kind's effects in their order),
// the objects kept: what an edit of the block (a geometric or colour operation) changed, the options show.
void reload(void* options, const psdfile::TaggedBlock& block);

}  // namespace standin::effect_blocks
