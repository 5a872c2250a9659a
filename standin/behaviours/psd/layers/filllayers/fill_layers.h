// Fill layers' and gradient map layers' settings between their objects and their blocks (fill_layers.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/psdfile/document.h"
#include "standin/psdfile/edit.h"

namespace standin::fill_layers {

// Gives a loaded fill layer its fill settings (a gradient map layer its gradient settings) from its
// record's block; false where the record holds none that parses (the caller keeps them as read).
bool load(void* layer, const psdfile::Layer& record);
// Gives a new gradient map layer its default settings (black to white).
void made(void* layer);
// The layer's fill or gradient map block as its settings are now, in the state's blocks where it differs
// from the record's (a fill of another kind replaces the record's); false with the managed
// ImageSaveException for a setting no block item holds.
bool store(void* layer, const psdfile::Layer* record, psdfile::LayerState& s);
// Around a colour operation's change of a layer block `key` (its bytes in `data`): a fill layer's settings of
// that block's kind written into it before (a change a user made to them since is what the operation then
// recolours), and the colours of the changed block given back to its settings after, so that they read what a
// save writes and `update` draws. Nothing for other layers and blocks.
void fold_settings(void* layer, const std::string& key, std::vector<uint8_t>& data);
void take_colours(void* layer, const std::string& key, const std::vector<uint8_t>& data);

}  // namespace standin::fill_layers
