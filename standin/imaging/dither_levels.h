// Dithering over 8-bit levels, written once for every store of 8-bit pixels (ARGB words, RGB or gray
// planes): the nearest palette entry of a colour of integer levels, and threshold and Floyd-Steinberg
// dithering over rows read and written through the caller's accessors, the errors in sixteenths.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dither.h"
#include "palette_search.h"
#include "parallel.h"
#include "threads.h"
#include "wavefront.h"

namespace imaging::levels {

// The red, green and blue levels of a palette's ARGB entries.
inline std::vector<std::array<int, 3>> rgb_of(const std::vector<uint32_t>& palette) {
    std::vector<std::array<int, 3>> out;
    out.reserve(palette.size());
    for (uint32_t e : palette) out.push_back({int(e >> 16 & 0xFFu), int(e >> 8 & 0xFFu), int(e & 0xFFu)});
    return out;
}

// The index of the nearest palette entry to a colour of levels (palette_search.h), with a small cache of the
// colours looked up last. One a thread.
class Nearest {
public:
    explicit Nearest(const std::vector<std::array<int, 3>>& entries) : search_(entries), scan_(entries.size() <= 8) {
        keys_.fill(0xFFFFFFFFu);
    }
    uint32_t operator()(int r, int g, int b) {
        r = std::clamp(r, 0, 255), g = std::clamp(g, 0, 255), b = std::clamp(b, 0, 255);
        const int c[3] = {r, g, b};
        if (scan_) return uint32_t(search_(c));  // a scan beats the cache
        const uint32_t key = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        const size_t slot = (key * 2654435761u) >> 20;  // 12 bits
        if (keys_[slot] == key) return values_[slot];
        keys_[slot] = key, values_[slot] = uint32_t(search_(c));
        return values_[slot];
    }

private:
    PaletteSearch<int> search_;
    bool scan_;
    std::array<uint32_t, 4096> keys_{}, values_{};
};

// An error in sixteenths, rounded half away from zero.
inline int sixteenths(int32_t e) { return e >= 0 ? (e + 8) / 16 : -((-e + 8) / 16); }

// Dithers `height` rows of `width` pixels to `palette` (not empty) on the row threads (`work`: the bytes the
// pixels span, for threads_for). `row_of(y)` gives row y as a small value with `read(x, c)`, pixel x's red,
// green and blue levels in c[3], and `put(x, e)`, pixel x given palette entry e; a row is a local of the
// loops, so that its pointers stay in registers across the byte stores of planes. Threshold dithering in
// pieces of rows; Floyd-Steinberg as a wavefront (wavefront.h), so that the result is the rows' one by one on
// any number of threads.
template <class RowOf>
void dither_rows(size_t width, size_t height, DitherMethod method, const std::vector<uint32_t>& palette, uint64_t work,
                 RowOf row_of) {
    if (width == 0 || height == 0 || palette.empty()) return;
    const std::vector<std::array<int, 3>> entries = rgb_of(palette);
    const unsigned threads = threads_for(work * 8);
    std::vector<Nearest> nearest(threads, Nearest(entries));
    if (method == DitherMethod::Threshold) {
        const size_t pieces = std::min(height, size_t(threads) * 4);
        parallel_indexes(pieces, threads, [&](unsigned th, size_t k) {
            Nearest& near = nearest[th];
            const size_t w = width;
            int c[3];
            for (size_t y = height * k / pieces, end = height * (k + 1) / pieces; y < end; ++y) {
                auto row = row_of(y);
                for (size_t x = 0; x < w; ++x) {
                    row.read(x, c);
                    row.put(x, near(c[0], c[1], c[2]));
                }
            }
        });
        return;
    }
    // Errors in sixteenths a row hands down, one pixel of margin on either side.
    Wavefront rows(width, height, threads);
    const size_t errors_stride = (width + 2) * 3;
    std::vector<int32_t> errors(errors_stride * rows.ring(), 0);
    rows.run([&](unsigned th, size_t y, Wavefront::Cursor& cursor) {
        const int32_t* here = errors.data() + y % rows.ring() * errors_stride;
        int32_t* next = errors.data() + (y + 1) % rows.ring() * errors_stride;
        std::fill(next, next + errors_stride, 0);
        Nearest& near = nearest[th];
        const std::array<int, 3>* levels = entries.data();
        const size_t w = width;
        auto row = row_of(y);
        int32_t carry[3] = {};  // the error the pixel on the left hands on
        for (size_t x = 0; x < w; ++x) {
            cursor.before(x);
            int want[3];
            row.read(x, want);
            const int32_t* e = &here[(x + 1) * 3];
            for (int c = 0; c < 3; ++c) want[c] = std::clamp(want[c] + sixteenths(e[c] + carry[c]), 0, 255);
            const uint32_t got = near(want[0], want[1], want[2]);
            row.put(x, got);
            const std::array<int, 3>& have = levels[got];
            for (size_t c = 0; c < 3; ++c) {
                const int err = want[c] - have[c];
                carry[c] = err * 7;
                next[x * 3 + c] += err * 3;
                next[(x + 1) * 3 + c] += err * 5;
                next[(x + 2) * 3 + c] += err * 1;
            }
            cursor.after(x);
        }
    });
}

}  // namespace imaging::levels
