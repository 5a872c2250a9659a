// A document converted to another colour mode and depth: its layers' channels, masks and merged image
// written anew from what they show.
#pragma once

#include <cstdint>

#include "document.h"

namespace psdfile {

// Whether a document can be converted to the mode (RGB, grayscale, CMYK or Lab) and depth (8, 16 or 32).
bool convertible(ColorMode mode, uint16_t depth);
// `from` in `mode` at `depth`: every layer's colour channels and transparency made from its pixels as the
// layer shows them (converted as the mode keeps colour), its masks' samples at the new depth, the merged
// image made likewise from the one `from` holds (and its transparency kept), the saved selections left out.
// Channels and the merged image `from` left encoded are read from its source bytes, which must outlive the
// result only while it is made. LoadError where they do not decode.
Document converted(const Document& from, ColorMode mode, uint16_t depth);

// The merged image made from `count` ARGB pixels over the canvas (zeros past them): the colour channels in the
// document's mode and its transparency at its depth (partly transparent pixels over white); saved selections
// stay as `doc.merged` holds them (decoded first by the caller where it keeps them).
void set_merged(Document& doc, const uint32_t* argb, size_t count);

}  // namespace psdfile
