// The stand-in's colour values as the behaviours share them: ARGB channels, a new colour from a packed ARGB
// value, the packed ARGB value of the colour behind a handle, and managed arrays of ARGB ints and of colours.
#pragma once

#include <standin/generated.h>

#include <cstdint>
#include <vector>

namespace standin::colours {

// An ARGB value from its channels, and one channel (the byte at `shift`) of an ARGB value.
inline uint32_t pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }
inline uint32_t channel(uint32_t argb, int shift) { return argb >> shift & 0xFFu; }
// A 16-bit sample (0..65535) as the nearest 8-bit one, and an 8-bit sample as the 16-bit one of its value.
inline uint32_t from16(uint32_t v) { return (v * 255 + 32767) / 65535; }
inline uint16_t to16(uint32_t v) { return uint16_t(v * 257); }

// A new handle to a colour made from components (not a known or named colour); null when the runtime
// type is missing (a managed exception is then pending).
void* new_argb_color(uint32_t argb);
// The ARGB value of the colour behind `handle` (0 for a colour never given one).
uint32_t argb_of(void* handle);
// The codec of colour arrays kept as ARGB codes (coll::Form::Codes): a code makes the colour new_argb_color
// makes of it, and such a colour (made from its ARGB value alone) reads back as its code.
extern const coll::Codec kArgbCodec;

// The ARGB values of an int array or a colour array argument; false with a managed exception (a null
// array: ArgumentNullException naming `param`) or a Python error pending.
bool read_argb_ints(const VariantArg* arg, const char* param, std::vector<uint32_t>& out);
bool read_argb_colors(const VariantArg* arg, const char* param, std::vector<uint32_t>& out);
// The ARGB values of the elements of a managed int array or colour array, read in its compact form.
void argb_values(const coll::Items& items, bool colours, std::vector<uint32_t>& out);
// A new managed int array, or colour array of new colours, as a handle (null with a managed exception).
void* new_int_array(const std::vector<uint32_t>& values);
void* new_color_array(const std::vector<uint32_t>& argb);
// The managed int array of an int array argument (a list or sequence read into a new one) as a value; false
// with a managed exception or a Python error pending.
bool int_array_arg(const VariantArg* arg, const char* param, py::Value& array);

// CMYK ink values packed c, m, y, k from the high byte down (0..255 for 0..100 %), as CmykColorHelper packs
// them: of an ARGB colour, and the opaque colour of such a value; the packed values of a CMYK colour array
// argument (false with a managed exception), and a new CMYK colour array of packed values.
uint32_t cmyk_of_argb(uint32_t argb);
uint32_t argb_of_cmyk(uint32_t cmyk);
bool read_cmyk_colors(const VariantArg* arg, const char* param, std::vector<uint32_t>& out);
void* new_cmyk_array(const std::vector<uint32_t>& cmyk);

// The entries of the colour palette an IColorPalette argument names (empty for a null one); false with a
// managed exception for an object that is no palette.
bool palette_entries(const VariantArg* palette, std::vector<uint32_t>& out);
// The index of the entry nearest an ARGB value: the smallest squared distance over alpha, red, green and
// blue, the first of equals; -1 for no entries.
int32_t nearest_entry(const std::vector<uint32_t>& entries, uint32_t argb);
// A new colour palette of the entries, as a value (Null when its runtime type is missing).
py::Value palette_value(std::vector<uint32_t> entries);

}  // namespace standin::colours
