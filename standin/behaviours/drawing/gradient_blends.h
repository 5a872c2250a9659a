// The blends of the gradient brushes as their painting reads them: the colours and numbers of a blend's
// arrays, and a gradient's stops from position 0 to 1 (its interpolation colours, else its blend's factors).
#pragma once

#include <cstdint>
#include <vector>

#include "drawing/drawing_values.h"

namespace standin::drawing {

// The ARGB value of a colour held in a value, and the colours and the numbers of an array value.
uint32_t colour_of(const py::Value& v);
std::vector<uint32_t> colours_of(const py::Value& array);
std::vector<double> numbers_of(const py::Value& array);

// One stop of a gradient: its position, and either its colour (interpolation colours) or the share of the
// far colour (a blend's factor: 0 the first colour, 1 the second).
struct Stop {
    double at = 0, factor = 0;
    uint32_t argb = 0;
};
// The stops of a gradient brush in order of position: its interpolation colours when set (`colours`
// true), else its blend's factors; empty for a brush with neither (its two colours from 0 to 1).
struct Stops {
    std::vector<Stop> list;
    bool colours = false;
};
Stops gradient_stops(void* brush);

}  // namespace standin::drawing
