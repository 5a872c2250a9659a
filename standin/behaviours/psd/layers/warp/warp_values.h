// Warp settings made from a warp the engine draws (imaging/warp.h): what a smart object's placed block and a
// text layer's type tool block hold, read as `warp_settings`.
#pragma once

#include <standin/python_side.h>

#include "standin/imaging/warp.h"

namespace standin::warp_values {

// Marks settings whose style was given (a slot of the settings object).
inline constexpr char kStyleGiven[] = "(warp style given)";

// New warp settings of `w` (a new handle; null with a managed exception): its style as the settings'
// enumeration numbers it (none for a style it has no member for), orientation, bend, the rectangle it spans
// (rounded to whole pixels) and its 16 mesh points.
void* new_settings(const imaging::WarpSpec& w);

// The settings' enumeration number of a style (none for a style it has no member for), and the style of a
// number (none for a number beyond the members).
int32_t style_number(imaging::WarpStyle style);
imaging::WarpStyle style_of_number(int32_t number);

// Sets an object's property `name` (a property it has) to `v`.
void put(void* obj, const char* name, const py::Value& v);
// The value of a new handle, the handle released.
py::Value held(void* handle);

}  // namespace standin::warp_values
