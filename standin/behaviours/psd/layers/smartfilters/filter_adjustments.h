// The adjustments a smart filter can hold (curves, levels, hue/saturation, brightness/contrast, invert,
// posterize, threshold): the filter's settings descriptor made into the adjustment block an adjustment layer
// holds, so that both are drawn by the same code (standin/psdfile/adjustments.h).
#pragma once

#include <memory>

#include "standin/psdfile/adjustments.h"
#include "standin/imaging/deep.h"
#include "standin/psdfile/descriptor.h"

namespace standin::filter_adjustments {

// Whether a filter of `kind` (its settings' class id) is an adjustment drawn here.
bool is_adjustment(const std::string& kind);
// The adjustment of a filter's settings; null for none, or for settings that do not read.
std::unique_ptr<psdfile::Adjustment> adjustment_of(const psdfile::DValue& settings);
// Applies the adjustment to 8-bit RGB planes (straight colour), a row at a time through its tables, their
// alpha kept.
void apply(const psdfile::Adjustment& a, imaging::DeepImage& img);

}  // namespace standin::filter_adjustments
