// The CMYK colour profile that separates colours into inks for an image attributes' output channel: read
// from the file its caller names and checked, and the inks of pixels through it (drawing_profiles.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/imaging/plane.h"

namespace standin::drawing {

// The bytes of the ICC profile file at `path`, once they are a CMYK profile that colours convert to; false
// with a managed exception (the file's own failures, or ArgumentException for one too large to be a
// profile, no ICC profile, or a profile of other colours).
bool read_cmyk_profile(const std::string& path, std::vector<uint8_t>& out);
// The inks of straight ARGB pixels through the profile: c, m, y, k bytes a pixel (0 no ink, 255 full);
// false with a managed exception.
bool inks_of(const std::vector<uint8_t>& profile, const imaging::Pixels& argb, std::vector<uint8_t>& cmyk);

}  // namespace standin::drawing
