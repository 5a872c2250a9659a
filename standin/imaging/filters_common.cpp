// The premultiplied colour the filters read and the storing of their results (filters_common.h).
#include "filters_common.h"

#include <sys/mman.h>

#include <atomic>

#include "filters_simd.h"
#include "threads.h"

namespace imaging {

namespace {

// Runs `fn(y)` for every row below `rows`, on the row threads when there are many pixels.
template <class F>
void each_row(int32_t rows, uint64_t pixels, F fn) {
    imaging::parallel_indexes(size_t(rows), threads_for(pixels * 4), [&](unsigned, size_t y) { fn(int32_t(y)); });
}

}  // namespace

AreaSamples::AreaSamples(const FilterTarget& t) {
    const size_t count = size_t(t.w) * size_t(t.h);
    px_.reset(new uint32_t[count]);
    // The range is rounded inwards, its start up and its end down to 2 MiB, so the advice touches
    // whole huge pages inside the buffer and no neighbouring memory. It is asked for from 8 MiB
    // on, which is 2,097,152 pixels; a refusal changes nothing but speed.
    constexpr uintptr_t kHuge = uintptr_t(1) << 21;  // huge pages for large areas, as the planes' storage asks
    const uintptr_t start = reinterpret_cast<uintptr_t>(px_.get()), end = start + count * 4;
    const uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1), to = end & ~(kHuge - 1);
    if (count * 4 >= 4 * kHuge && to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

bool all_opaque(const FilterTarget& t) {
    // Bands of rows on the row threads, each stopping once any band has seen a pixel that is not opaque.
    constexpr int32_t kBand = 64;
    // Relaxed loads are enough in the bands: the flag guards no other data, and a late sight of it
    // costs only a few more rows.
    std::atomic<bool> seen{false};
    // The division rounds up: 130 rows make 3 bands, the last cut by the min to rows 128 and 129.
    each_row((t.height + kBand - 1) / kBand, uint64_t(t.width) * uint64_t(t.height), [&](int32_t band) {
        for (int32_t y = band * kBand; y < std::min(t.height, (band + 1) * kBand) && !seen.load(std::memory_order_relaxed); ++y) {
            const uint32_t* row = t.px + ptrdiff_t(y) * t.stride;
            bool all = true;
            if (!simd::opaque(row, size_t(t.width), all)) {
                // ANDing the row keeps the top byte at 0xFF only if every alpha is 0xFF; a single
                // 0xFE clears a bit.
                uint32_t v = 0xFFFFFFFFu;
                for (int32_t x = 0; x < t.width; ++x) v &= row[x];
                all = (v >> 24) == 0xFFu;
            }
            if (!all) seen = true;
        }
    });
    return !seen;
}

FilterTarget premultiplied_source(const FilterTarget& t, Pixels& copy) {
    copy.clear();
    // An opaque picture is returned as it is, with `copy` left empty, so the result still points
    // at the image's own pixels.
    if (all_opaque(t)) return t;
    copy = new_samples<uint32_t>(size_t(t.width) * size_t(t.height));
    each_row(t.height, uint64_t(t.width) * uint64_t(t.height), [&](int32_t y) {
        const uint32_t* src = t.px + ptrdiff_t(y) * t.stride;
        uint32_t* dst = copy.data() + size_t(y) * size_t(t.width);
        for (int32_t x = 0; x < t.width; ++x) dst[x] = premultiply(src[x]);
    });
    FilterTarget s = t;
    // The result borrows the storage of `copy`, which must outlive it. Rows are now packed, so the
    // stride becomes the width, while the area stays the same.
    s.px = copy.data(), s.stride = t.width;
    return s;
}

void store_row(const uint32_t* src, uint32_t* dst, int32_t n, Scale scale, bool premultiplied) {
    const bool plain = scale.factor == 1.0 && scale.bias == 0;
    for (int32_t x = 0; x < n; ++x) {
        uint32_t p = src[x];
        if (premultiplied) p = (p >> 24) == 0 ? 0u : unpremultiply(p);
        if (!plain) {
            uint32_t v = p & 0xFF000000u;
            // The scale acts on straight colour and leaves alpha alone: factor 2 and bias 10 take
            // a channel of 100 to 210. A bias also reaches the colour of fully transparent pixels.
            for (int shift = 0; shift < 24; shift += 8) v |= byte_of(scale.factor * double(p >> shift & 0xFFu) + scale.bias) << shift;
            p = v;
        }
        dst[x] = p;
    }
}

void store_area(const FilterTarget& t, uint32_t* out, Scale scale, bool premultiplied) {
    each_row(t.h, uint64_t(t.w) * uint64_t(t.h), [&](int32_t y) {
        uint32_t* dst = t.px + ptrdiff_t(t.y + y) * t.stride + t.x;
        const uint32_t* src = out + size_t(y) * size_t(t.w);
        if (!premultiplied && scale.factor == 1.0 && scale.bias == 0) return void(std::copy(src, src + t.w, dst));
        store_row(src, dst, t.w, scale, premultiplied);
    });
}

}  // namespace imaging
