// Raster files' ink and gray samples to sRGB through their ICC profile (raster_profiles.h).
#include "raster_profiles.h"

#include <algorithm>

namespace psdfile {

namespace icc = imaging::icc;

// A width of 0 still gets one sample per plane, because convert() steps by this width and a step
// of 0 would never end.
ProfileRows::ProfileRows(int colours, const uint8_t* data, size_t size, bool inverted, size_t width)
    : colours_(colours), inverted_(inverted), planes_(size_t(colours) * std::max<size_t>(width, 1)) {
    const icc::Space space = colours == 4 ? icc::Space::CMYK : icc::Space::Gray;
    icc::ProfileRef profile = data != nullptr && size > 0 ? icc::read(data, size, space) : nullptr;
    // Reached without profile bytes and also when read() returns null for those given.
    if (profile == nullptr) profile = icc::default_for(space, 1);
    transform_ = icc::transform(profile, 1, icc::srgb(), 1);
}

void ProfileRows::convert(uint8_t* rgba, size_t count) {
    const size_t width = planes_.size() / size_t(colours_);
    const void* in[4] = {};
    for (int c = 0; c < colours_; ++c) in[c] = planes_.data() + size_t(c) * width;
    // With width 100, 250 pixels go as runs of 100, 100 and 50, each refilling the planes from
    // their start.
    for (size_t at = 0; at < count; at += width) {
        const size_t n = std::min(width, count - at);
        uint8_t* px = rgba + at * 4;
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < colours_; ++c) {
                const uint8_t v = px[i * 4 + size_t(c)];
                // Ink amounts are flipped, so 0 becomes 255 and 200 becomes 55; gray passes
                // unchanged whatever inverted_ says.
                planes_[size_t(c) * width + i] = colours_ == 4 && !inverted_ ? uint8_t(255 - v) : v;
            }
        // Has to follow the copy above, or the black samples would be overwritten.
        if (colours_ == 4)
            for (size_t i = 0; i < n; ++i) px[i * 4 + 3] = 255;
        transform_->rgba(in, px, n);
    }
}

}  // namespace psdfile
