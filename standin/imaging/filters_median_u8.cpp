// The median of a channel of 8-bit levels over an area by running column histograms (median_levels): the
// 8-bit planes' median for windows the vector selection networks (filters_u8.h) do not take.
#include <algorithm>
#include <cstring>
#include <vector>

#include "filters_common.h"
#include "threads.h"

namespace imaging {

void median_levels(const LevelChannel& in, Rect t, int64_t size, uint8_t* out, ptrdiff_t out_step) {
    const int32_t before = int32_t((size - 1) / 2), after = int32_t(size / 2);
    const uint64_t rank = (uint64_t(size) * uint64_t(size) - 1) / 2;  // the lower middle of the window's count
    // The columns the window reaches (the image's, clamped), and each one's histogram.
    const int32_t c0 = std::max(0, t.x - before), c1 = std::min(in.width - 1, t.x + t.width - 1 + after);
    const size_t columns = size_t(c1 - c0 + 1);
    const unsigned threads = threads_for(uint64_t(t.width) * uint64_t(t.height) * 16);
    // Bands tall enough that starting their histograms (size rows) costs little beside running them.
    const int32_t band = std::max<int32_t>(int32_t(std::min<int64_t>(4 * size, t.height)),
                                           (t.height + int32_t(threads) - 1) / int32_t(threads));
    const size_t bands = size_t((t.height + band - 1) / band);
    imaging::parallel_indexes(bands, threads, [&](unsigned, size_t item) {
        const int32_t y0 = int32_t(item) * band, y1 = std::min(t.height, y0 + band);
        std::vector<uint32_t> col(columns * 256, 0);
        auto sample = [&](int64_t x, int64_t y) {
            return in.px[ptrdiff_t(clamp_index(y, in.height)) * in.stride + ptrdiff_t(clamp_index(x, in.width)) * in.step];
        };
        for (size_t c = 0; c < columns; ++c)
            for (int64_t y = int64_t(t.y) + y0 - before; y <= int64_t(t.y) + y0 + after; ++y) ++col[c * 256 + sample(c0 + int64_t(c), y)];
        uint32_t window[256];
        for (int32_t y = y0; y < y1; ++y) {
            if (y > y0) {  // each column down a row
                const int64_t gone = int64_t(t.y) + y - 1 - before, come = int64_t(t.y) + y + after;
                for (size_t c = 0; c < columns; ++c) {
                    --col[c * 256 + sample(c0 + int64_t(c), gone)];
                    ++col[c * 256 + sample(c0 + int64_t(c), come)];
                }
            }
            std::memset(window, 0, sizeof window);
            auto column = [&](int64_t x) { return &col[size_t(clamp_index(x, in.width) - c0) * 256]; };
            for (int64_t x = int64_t(t.x) - before; x <= int64_t(t.x) + after; ++x) {
                const uint32_t* h = column(x);
                for (int v = 0; v < 256; ++v) window[v] += h[v];
            }
            for (int32_t x = 0; x < t.width; ++x) {
                if (x > 0) {
                    const uint32_t* gone = column(int64_t(t.x) + x - 1 - before);
                    const uint32_t* come = column(int64_t(t.x) + x + after);
                    for (int v = 0; v < 256; ++v) window[v] += come[v] - gone[v];
                }
                uint64_t seen = 0;
                int v = 0;
                for (; v < 255; ++v) {
                    seen += window[v];
                    if (seen > rank) break;
                }
                // Channels of one pixel are written by different calls: each owns its own byte of the value.
                out[(size_t(y) * size_t(t.width) + size_t(x)) * size_t(out_step)] = uint8_t(v);
            }
        }
    });
}

}  // namespace imaging
