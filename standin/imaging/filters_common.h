// What the filter files share: indexes clamped to the image (its edge pixels repeated past its sides) and
// storing a filtered area back with the output scale.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "filters.h"

namespace imaging {

inline int32_t clamp_index(int64_t i, int32_t n) { return int32_t(std::clamp<int64_t>(i, 0, n - 1)); }

// The area's filtered pixels `out` (w x h, rows w apart) into the image, the colour channels scaled.
inline void store_area(const FilterTarget& t, const uint32_t* out, Scale scale) {
    const bool plain = scale.factor == 1.0 && scale.bias == 0;
    for (int32_t y = 0; y < t.h; ++y) {
        uint32_t* dst = t.px + ptrdiff_t(t.y + y) * t.stride + t.x;
        const uint32_t* src = out + size_t(y) * size_t(t.w);
        if (plain) {
            std::copy(src, src + t.w, dst);
            continue;
        }
        for (int32_t x = 0; x < t.w; ++x) {
            uint32_t v = src[x] & 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                double c = scale.factor * double(src[x] >> shift & 0xFFu) + scale.bias;
                v |= uint32_t(std::clamp(std::lround(c), 0L, 255L)) << shift;
            }
            dst[x] = v;
        }
    }
}

}  // namespace imaging
