// Fill layers' and gradient map layers' settings between their objects and their blocks (fill_layers.cpp).
#pragma once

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

}  // namespace standin::fill_layers
