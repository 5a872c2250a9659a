// What of a layer enters the composite of its document: whether an edited layer tree can show another
// picture than the layers of the document it was read from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "document.h"
#include "edit.h"

namespace psdfile {

// Whether a layer's tagged block of `key` can change what the composite shows. Every block can but those
// that name, lock, label or describe a layer, keep its id or its text as data (its pixels stay its channels),
// or say whether a group shows open: a block the compositor learns to draw from enters by itself.
bool block_enters_composite(const std::string& key);
// Whether the composite of `tree` can differ from that of `original`'s own layers: a layer added, removed
// or moved in the order, a group made or unmade, or a layer's pixels, bounds, visibility, opacity, blend
// mode, clipping, mask or a block that enters the composite changed. Names, display names, the other flags
// and the filler byte, and a group's end marker, do not enter it.
bool composite_changed(const Document& original, const std::vector<LayerState>& tree);
// The same against `as_read`, the states_of(original) the caller holds.
bool composite_changed(const Document& original, const std::vector<LayerState>& tree,
                       const std::vector<LayerState>& as_read);
// A digest of what of `tree` enters its composite (the values composite_changed() compares, and the pixels,
// masks and drawn blocks the states carry): trees of one digest over one original show the same picture.
uint64_t picture_digest(const std::vector<LayerState>& tree);

}  // namespace psdfile
