// Colour lookups: the 3D table of a colour lookup adjustment block ('clrL'), read from the lookup file the
// block holds (.cube or .3dl text) or, where that does not read, sampled from the ICC profile it holds through
// LittleCMS; and a colour through the table by trilinear interpolation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace psdfile {

struct ColourLookup {
    int32_t size = 0;                            // points along each axis, 2..256
    double low[3] = {0, 0, 0}, high[3] = {1, 1, 1};  // the input each axis's first and last points stand for
    std::vector<float> table;                    // size^3 RGB outputs (0..1 the range), red the fastest axis
    // One colour's RGB on the 8-bit scale (0..255, any real values) through the table in place: each input
    // held to the table's domain, the outputs between the eight points around it weighed by its distance to
    // them along each axis (trilinear), unclamped.
    void apply(double rgb[3]) const;
};

// The lookup of a colour lookup block's payload (its version, the descriptor version and the descriptor);
// null where neither its lookup file nor its profile gives a table (an empty block, a kind of file or profile
// not read, bytes that do not parse).
std::shared_ptr<const ColourLookup> read_colour_lookup(const std::vector<uint8_t>& block);

// A .cube file's text: TITLE, DOMAIN_MIN, DOMAIN_MAX (or LUT_3D_INPUT_RANGE) and LUT_3D_SIZE lines, '#' comments, then size^3 lines of
// three numbers, red the fastest. False for a text that is not one such table (a 1D table among them).
bool parse_cube(const char* text, size_t size, ColourLookup& out);
// A .3dl file's text: '#' comments, an optional "Mesh <input bits> <output bits>" line, the line of the input
// grid's size values (its last value the input scale's top), then size^3 lines of three integers, blue the
// fastest, on the output scale the Mesh line names or else the smallest of 10, 12, 14 or 16 bits that holds
// every value.
bool parse_3dl(const char* text, size_t size, ColourLookup& out);

}  // namespace psdfile
