// A smart filter applied by itself (`SmartFilter.apply`, `apply_to_mask`): the filter a filter object stands
// for, from its class's settings, or for a filter of a layer's stack from the settings its block held.
#pragma once

#include "psd/layers/smartfilters/filter_stack.h"

namespace standin::filter_apply {

// Keeps the settings of a stack's filter `f` on its filter object (and on the filter's clones).
void keep(void* filter, const filter_stack::Filter& f);
// The filter a filter object stands for, with its enabled flag, opacity and blend mode; false with
// NotSupportedException for a kind the library does not draw.
bool filter_of(void* filter, filter_stack::Filter& out);

}  // namespace standin::filter_apply
