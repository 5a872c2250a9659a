// What the filter files share: indexes clamped to the image (its edge pixels repeated past its sides), the
// premultiplied colour filters read, and storing a filtered area back with the output scale.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "filters.h"

namespace imaging {

inline int32_t clamp_index(int64_t i, int32_t n) { return int32_t(std::clamp<int64_t>(i, 0, n - 1)); }

// A sample of any real value: rounded and clamped to 0..255 (not a number is 0), never converted out of range.
inline uint32_t byte_of(double v) {
    if (!(v > 0)) return 0;
    return v >= 255 ? 255u : uint32_t(v + 0.5);
}

// The weight exp(-power d2 / (2 factor^2)) of a squared distance d2, 1 at no distance whatever the factor: no
// squared factor is formed (one of 1e-170 would be 0, and the weight of no distance not a number).
inline double falloff(double d2, double power, double factor) {
    if (d2 == 0 || power == 0) return 1;
    return std::exp(-power * 0.5 * (d2 / factor / factor));
}

// The filtered pixels of an area (w x h, rows w apart), to be stored by store_area: not cleared (every
// filter writes each of them), so that a large area costs no pass before the filter's own threads touch it.
class AreaSamples {
public:
    explicit AreaSamples(const FilterTarget& t);
    uint32_t* data() { return px_.get(); }
    uint32_t& operator[](size_t i) { return px_[i]; }

private:
    std::unique_ptr<uint32_t[]> px_;
};

// Whether every pixel of the image is opaque.
bool all_opaque(const FilterTarget& t);

// The pixels a filter reads: the image itself when every pixel is opaque (straight and premultiplied colour
// are then the same), else a premultiplied copy of it in `copy`, the same area marked.
FilterTarget premultiplied_source(const FilterTarget& t, Pixels& copy);

// The area's filtered pixels `out` (w x h, rows w apart) into the image: unpremultiplied first when they
// were filtered as premultiplied colour (a colour above its alpha counts as its alpha; a pixel of alpha 0
// becomes transparent black), then the colour channels scaled.
void store_area(const FilterTarget& t, uint32_t* out, Scale scale, bool premultiplied);
// One row of them, `n` pixels from `src` into `dst` (which may be `src`).
void store_row(const uint32_t* src, uint32_t* dst, int32_t n, Scale scale, bool premultiplied);

}  // namespace imaging
