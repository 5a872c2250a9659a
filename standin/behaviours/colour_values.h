// The stand-in's colour values as the behaviours share them: a new colour from a packed ARGB value, and
// the packed ARGB value of the colour behind a handle.
#pragma once

#include <cstdint>

namespace standin::colours {

// A new handle to a colour made from components (not a known or named colour); null when the runtime
// type is missing (a managed exception is then pending).
void* new_argb_color(uint32_t argb);
// The ARGB value of the colour behind `handle` (0 for a colour never given one).
uint32_t argb_of(void* handle);

}  // namespace standin::colours
