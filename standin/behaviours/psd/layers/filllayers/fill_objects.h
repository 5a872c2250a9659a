// Fill settings, gradients and colours between their objects and the descriptors that hold them (fill layers'
// 'SoCo', 'GdFl' and 'PtFl' blocks, gradient maps, layer effects): objects made from a descriptor's values,
// and a descriptor tree given the values an object holds now, its bytes kept where no value changed.
#pragma once

#include <cstdint>
#include <string>

#include "standin/psdfile/adjustment_blocks.h"
#include "standin/psdfile/descriptor_tree.h"

namespace standin::fill_objects {

// The ARGB colour a descriptor colour object ('Clr ': RGB, gray, HSB, CMYK, Lab) stands for; false for none.
bool color_of(const psdfile::DNode* color, uint32_t& argb);
// Sets the colour item `key` of `owner` to `argb` where it stands for another colour (an RGB colour object).
void put_color(psdfile::DNode& owner, const char* key, uint32_t argb);
// A new handle to a colour object of `argb`.
void* new_color(uint32_t argb);
// The ARGB value of the colour a property holds (`fallback` where it holds none).
uint32_t color_property(void* obj, const char* name, uint32_t fallback);

// A new fill settings object (ColorFillSettings, GradientFillSettings, PatternFillSettings by FillType 0, 1,
// 2) with the values of a fill descriptor; null with a managed exception.
void* new_fill_settings(int fill_type, const psdfile::DNode& fill);
// The fill type of a fill settings object (-1 for another object).
int fill_type_of(void* settings);
// Writes the values of a fill settings object into a fill descriptor (made anew for its type where `fill`
// is empty); false with the managed ImageSaveException naming `what` for a value no descriptor item holds.
bool put_fill_settings(void* settings, psdfile::DNode& fill, const std::string& what);
// Gives a fill settings object the colours of a fill descriptor of its kind, in place (a colour fill's colour,
// a solid gradient's colour points; a gradient whose points the descriptor does not match point for point
// takes a gradient object of its own), so that objects a user holds read them.
void take_colours(void* settings, const psdfile::DNode& fill);
// A fill descriptor of its type's defaults (a black colour, a black-to-white linear gradient, no pattern).
psdfile::DNode default_fill(int fill_type);

// A new gradient object (SolidGradient, or NoiseGradient for a noise gradient) of a 'Grad' descriptor.
void* new_gradient(const psdfile::DNode& grad);
// Writes a gradient object's values into a 'Grad' descriptor.
void put_gradient(void* gradient, psdfile::DNode& grad);
// The same for a gradient map block's gradient (its stops, name and smoothness).
void* new_map_gradient(const psdfile::GradientMapBlock& block);
void put_map_gradient(void* gradient, psdfile::GradientMapBlock& block);

// A fill block's descriptor (after its version of 16); false for one that does not parse.
bool read_fill_block(const psdfile::Bytes& data, psdfile::DNode& out);
// The block of a fill descriptor, with what followed the descriptor in the block `from` it was read from.
psdfile::Bytes fill_block(const psdfile::DNode& fill, const psdfile::Bytes& from = {});

}  // namespace standin::fill_objects
