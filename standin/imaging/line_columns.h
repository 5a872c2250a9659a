// The whole columns of an anti-aliased straight line blended into premultiplied pixels: the columns along
// its major axis that neither end cuts, each taking the colour over its pixels by their shares of the band
// across. Thin lines (a band under three pixels across) run on vectors (Highway, the widest unit the
// processor has) beside the plain scalar loop they equal exactly; BRIMLE_STANDIN_SCALAR_IMAGING=1 runs the
// scalar loop alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging::lines {

// What a premultiplied colour adds at a coverage of n/256 and keeps (of 256) of the pixel beneath, its
// channels 16 bits apart (blue, red, green, alpha from the low end).
struct CoverBlend {
    uint64_t add, keep;
};

// The channels of a pixel 16 bits apart, so that one multiply scales all four (no channel's product reaches
// the next), and back; and the pixel beneath with the colour of `b` over it.
constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
inline uint64_t spread(uint32_t p) { return (p | uint64_t(p) << 24) & kLanes; }
inline uint32_t packed(uint64_t lanes) { return uint32_t(lanes | lanes >> 24); }
inline uint32_t blended(uint32_t dst, const CoverBlend& b) { return packed(b.add + ((spread(dst) * b.keep >> 8) & kLanes)); }

// The columns [u0, u1) of a line along its major axis u: column u's band across runs from
// lo + (u - u0) slope to that plus thick (32.32 fixed point, 0 <= lo and lo + thick < across pixels),
// and pixel v of it takes blend[(share + 2^23) >> 24] for its share of the band, min(hi, v + 1) - max(lo, v).
// A steep line's columns lie a row (`stride` pixels) apart and its pixels across one after the other; a
// shallow line's the other way round.
// With `made`, the pixels' straight values (the layout of `px`), a pixel that is not opaque, under a coverage
// at which the colour is not all there is, takes the coverage mix of the colour (`straight`) over its
// straight value instead (coverage_mix.h): both its values are set. With `implied` in place of `made`, the
// pixels' straight values are those their alphas imply with the colour's own (mixing::implied_kept()): its
// mix over them is the colour again, at the mix's alpha. With `keeps_own` as well (keeps_own()), the blend
// of the colour over an opaque pixel of the straight colour is that pixel again at every coverage, as the
// mix makes it.
struct Columns {
    uint32_t* px;
    size_t stride;
    int64_t lo, thick, slope;
    int32_t across;
    const CoverBlend* blend;  // for coverages 0 to 256
    uint32_t* made = nullptr;
    uint32_t straight = 0;
    bool implied = false, keeps_own = false;
};
// Whether `blend` (for coverages 0 to 256) over the opaque pixel of straight colour `straight` gives that
// pixel at every coverage.
bool keeps_own(const CoverBlend* blend, uint32_t straight);
void whole_columns(const Columns& c, bool steep, int32_t u0, int32_t u1);
// The same through the plain scalar loop alone, whatever the processor.
void scalar_whole_columns(const Columns& c, bool steep, int32_t u0, int32_t u1);

}  // namespace imaging::lines
