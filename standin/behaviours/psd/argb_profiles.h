// The profile whose samples an object's 8-bit ARGB pixels hold, where the ARGB members convert them.
#pragma once

#include "standin/imaging/icc_profiles.h"

namespace standin::psd_files {

// The profile the 8-bit ARGB pixels of `self` (a document read from a file, or a layer of one) hold the
// samples of, where the ARGB members show and take them in sRGB through it (psdfile::rgb_profile_of_samples);
// null where they are their own sRGB colours.
imaging::icc::ProfileRef argb_profile(void* self);
// The profile of the samples of an RGB document of 16 bits read from a file (or a layer of one) whose colours
// are not sRGB's: its ARGB pixels are their view in sRGB through it. Null otherwise.
imaging::icc::ProfileRef argb_view_profile(void* self);
// The profile of the RGB samples of an object of either (argb_profile at 8 bits, argb_view_profile at 16), where
// the colours a colour operation is given in sRGB go in through it; null otherwise.
imaging::icc::ProfileRef rgb_samples_profile(void* self);

}  // namespace standin::psd_files
