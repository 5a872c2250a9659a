// A smart object's filter stack as its placed block's descriptor holds it ('filterFX'), and the stack applied
// in order to the layer's drawn pixels, each filter through its blending options (mode and opacity), with the
// library's image operations.
#pragma once

#include <string>
#include <vector>

#include "psd/layers/smartfilters/filter_mask.h"
#include "standin/imaging/deep.h"
#include "standin/psdfile/descriptor.h"

namespace standin::filter_stack {

// One filter of the stack.
struct Filter {
    std::string kind;            // the class id of its settings ("GsnB", "Shrp", ...)
    std::string name;            // its name as shown
    bool enabled = true;
    double opacity = 100;        // percent
    std::string blend = "norm";  // its blend mode's record key
    psdfile::DValue settings;    // the filter's own descriptor
};

struct Stack {
    bool enabled = true;
    std::vector<Filter> filters;
    bool valid_at_position = true;
    // The filter mask: whether it applies, moves with the layer, and is white beyond its rectangle; its
    // pixels, where the document holds them (filter_mask.h).
    bool mask_enabled = true, mask_linked = true, mask_extend_with_white = true;
    filter_mask::Mask mask;
};

// The stack of a 'filterFX' descriptor.
Stack read_stack(const psdfile::DValue& filter_fx);
// The display name of a filter kind the library draws ("Gaussian Blur"), empty for one it cannot draw.
std::string drawn_kind(const std::string& kind);
// The first enabled filter of the stack that the library cannot draw, null for none.
const Filter* undrawable(const Stack& stack);
// The key of the filter's first setting (or "Opct", its opacity) that is not a finite number, null where
// all are: such a filter is not drawn.
const char* non_finite(const Filter& f);
// The first enabled filter of the stack with a setting that is not a finite number (its key in `key`), null
// for none.
const Filter* unsound(const Stack& stack, const char** key = nullptr);
// How far the stack's filters reach from a pixel (the margin drawn round the layer before filtering).
int32_t reach(const Stack& stack);
// Whether the stack fills the whole drawn rectangle, transparent pixels included (an enabled Average filter):
// the layer then keeps that rectangle instead of the bounds of its ink.
bool fills_whole(const Stack& stack);
// Applies one filter to the planes (of any model and depth) and blends the result over what they were by the
// filter's mode and opacity; planes of another model than RGB are made RGB first where the filter or its mode
// works on colour, but for multichannel planes, each of whose channels is then filtered as a gray plane is. 8-bit RGB or gray planes are filtered and mixed in whole levels, as 8-bit pixels are; deeper
// ones in floats at their depth. Throws std::bad_alloc.
void apply_filter(const Filter& f, imaging::DeepImage& img);
// Applies the stack's enabled filters in order to the planes (the canvas area at (x0, y0)) as apply_filter()
// does, then keeps the unfiltered samples where the stack's enabled mask says so. Throws std::bad_alloc.
void apply(const Stack& stack, imaging::DeepImage& img, int32_t x0 = 0, int32_t y0 = 0);

}  // namespace standin::filter_stack
