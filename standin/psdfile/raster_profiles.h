// The colours of raster files' ink and gray samples taken to sRGB through an ICC profile as they load, for
// loads that ask for profile conversion: the profile a file embeds, else its colour space's default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "standin/imaging/icc_transforms.h"

namespace psdfile {

// Rows of 8-bit RGBA pixels whose first bytes hold a file's CMYK (4) or gray (1) samples, converted to sRGB in
// place through the profile `icc` holds where it is a sound profile of that space, else the space's default.
class ProfileRows {
public:
    // `inverted`: the file stores ink as the profile's samples are (full scale for no ink), else as ink
    // amounts (0 for none). `width`: the longest run converted at once.
    ProfileRows(int colours, const uint8_t* icc, size_t icc_size, bool inverted, size_t width);
    // `count` pixels of `rgba`: their colour bytes become sRGB, the fourth byte of a CMYK pixel opaque (it
    // held the black), a gray pixel's alpha kept.
    void convert(uint8_t* rgba, size_t count);

private:
    imaging::icc::TransformRef transform_;
    int colours_;
    bool inverted_;
    std::vector<uint8_t> planes_;  // the samples of a run, one plane after the other
};

}  // namespace psdfile
