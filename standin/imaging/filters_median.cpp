// The median filter of ARGB pixels over an area by running column histograms (Perreault and Hebert,
// "Median Filtering in Constant Time"): each column's histogram over the window's rows moves down a row
// at a time, the window's histogram across a column at a time.
#include <algorithm>
#include <cstring>
#include <vector>

#include "filters_common.h"
#include "standin/psdfile/parallel.h"

namespace imaging {

void median(const FilterTarget& t, int64_t size) {
    if (t.w <= 0 || t.h <= 0) return;
    size = std::min<int64_t>(size, 2 * int64_t(std::max(t.width, t.height)) + 1);
    const int32_t before = int32_t((size - 1) / 2), after = int32_t(size / 2);
    const uint64_t rank = (uint64_t(size) * uint64_t(size) - 1) / 2;  // the lower middle of the window's count
    // The columns the window reaches (the image's, clamped), and each one's histogram of its four channels.
    const int32_t c0 = std::max(0, t.x - before), c1 = std::min(t.width - 1, t.x + t.w - 1 + after);
    const size_t columns = size_t(c1 - c0 + 1);
    std::vector<uint32_t> out(size_t(t.w) * size_t(t.h));
    // Each channel on its own thread: its column histograms and window run over the whole area.
    psdfile::parallel_indexes(4, psdfile::work_threads(uint64_t(t.w) * uint64_t(t.h) * 64), [&](unsigned, size_t chs) {
        const int shift = int(chs) * 8;
        std::vector<uint32_t> col(columns * 256, 0);
        auto sample = [&](int64_t x, int64_t y) {
            return t.px[ptrdiff_t(clamp_index(y, t.height)) * t.stride + clamp_index(x, t.width)] >> shift & 0xFFu;
        };
        for (size_t c = 0; c < columns; ++c)
            for (int64_t y = int64_t(t.y) - before; y <= int64_t(t.y) + after; ++y) ++col[c * 256 + sample(c0 + int64_t(c), y)];
        uint32_t window[256];
        for (int32_t y = 0; y < t.h; ++y) {
            if (y > 0) {  // each column down a row
                const int64_t gone = int64_t(t.y) + y - 1 - before, come = int64_t(t.y) + y + after;
                for (size_t c = 0; c < columns; ++c) {
                    --col[c * 256 + sample(c0 + int64_t(c), gone)];
                    ++col[c * 256 + sample(c0 + int64_t(c), come)];
                }
            }
            std::memset(window, 0, sizeof window);
            auto column = [&](int64_t x) { return &col[size_t(clamp_index(x, t.width) - c0) * 256]; };
            for (int64_t x = int64_t(t.x) - before; x <= int64_t(t.x) + after; ++x) {
                const uint32_t* h = column(x);
                for (int v = 0; v < 256; ++v) window[v] += h[v];
            }
            for (int32_t x = 0; x < t.w; ++x) {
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
                uint32_t& o = out[size_t(y) * size_t(t.w) + size_t(x)];
                // The channels are written by different threads: each owns its own byte of the value.
                reinterpret_cast<uint8_t*>(&o)[chs] = uint8_t(v);
            }
        }
    });
    store_area(t, out.data(), {});
}

}  // namespace imaging
