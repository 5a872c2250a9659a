// A layer's effects between its blending options and its 'lfx2' block (effect_blocks.cpp).
#pragma once

#include <string>
#include <vector>

#include "standin/psdfile/document.h"

namespace standin::effect_blocks {

// Gives a loaded layer's new blending options the effects of its record's 'lfx2' block and its master switch
// (nothing for a record without one, or one that does not read).
void load(void* options, const psdfile::Layer& record);
// The 'lfx2' block of a layer's blending options as they are now, into `out` where it differs from the
// record's (a layer without one gets one when its options hold an effect); false with the managed
// ImageSaveException for an effect the block cannot hold.
bool store(void* options, const psdfile::Layer* record, const std::string& layer_name, std::vector<psdfile::TaggedBlock>& out);

}  // namespace standin::effect_blocks
