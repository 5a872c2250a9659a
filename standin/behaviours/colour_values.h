// The stand-in's colour values as the behaviours share them: a new colour from a packed ARGB value, the
// packed ARGB value of the colour behind a handle, and managed arrays of ARGB ints and of colours.
#pragma once

#include <standin/generated.h>

#include <cstdint>
#include <vector>

namespace standin::colours {

// A new handle to a colour made from components (not a known or named colour); null when the runtime
// type is missing (a managed exception is then pending).
void* new_argb_color(uint32_t argb);
// The ARGB value of the colour behind `handle` (0 for a colour never given one).
uint32_t argb_of(void* handle);

// The ARGB values of an int array or a colour array argument; false with a managed exception (a null
// array: ArgumentNullException naming `param`) or a Python error pending.
bool read_argb_ints(const VariantArg* arg, const char* param, std::vector<uint32_t>& out);
bool read_argb_colors(const VariantArg* arg, const char* param, std::vector<uint32_t>& out);
// A new managed int array, or colour array of new colours, as a handle (null with a managed exception).
void* new_int_array(const std::vector<uint32_t>& values);
void* new_color_array(const std::vector<uint32_t>& argb);

}  // namespace standin::colours
