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
    uint32_t operator()(const int rgb[3]) {
        const int c[3] = {std::clamp(rgb[0], 0, 255), std::clamp(rgb[1], 0, 255), std::clamp(rgb[2], 0, 255)};
        if (scan_) return uint32_t(search_(c));  // a scan beats the cache
        const uint32_t key = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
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

// The arithmetic of Floyd-Steinberg's diffusion. Whole levels: errors kept in sixteenths (integers), each
// rounded half away from zero as a pixel takes it, the result clamped to 0..255.
struct WholeLevels {
    using Level = int;
    using Error = int32_t;
    static Level take(Level v, Error above, Error left, bool) { return std::clamp(v + sixteenths(above + left), 0, 255); }
    static Error share(Level err, int sixteenths) { return err * sixteenths; }
};
// Doubles in 0..1 of full scale: errors as fractions, what the row above left first, then the left pixel's
// share (the first pixel of a row has none), clamped to 0..1 (NaN to 0).
struct UnitLevels {
    using Level = double;
    using Error = double;
    static Level take(Level v, Error above, Error left, bool first) {
        const double t = v + (first ? above : above + left);
        return t >= 0.0 ? (t <= 1.0 ? t : 1.0) : 0.0;
    }
    static Error share(Level err, int sixteenths) { return err * (sixteenths / 16.0); }
};

// Dithers `height` rows of `width` pixels to palette `entries` (their colours in the arithmetic A's levels),
// `nearest` a search for each thread (their count the threads the rows run on). `row_of(y)` gives row y as
// a small value with `read(x, c)`, pixel x's red, green and blue in c[3], and `put(x, e)`, pixel x given
// entry e; a row is a local of the loops, so that its pointers stay in registers across the byte stores of
// planes. Threshold dithering in pieces of rows; Floyd-Steinberg as a wavefront (wavefront.h), so that the
// result is the rows' one by one on any number of threads.
template <class A, class Search, class RowOf>
void dither_rows(size_t width, size_t height, DitherMethod method,
                 const std::vector<std::array<typename A::Level, 3>>& entries, std::vector<Search>& nearest,
                 RowOf row_of) {
    using Level = typename A::Level;
    using Error = typename A::Error;
    if (width == 0 || height == 0 || entries.empty() || nearest.empty()) return;
    const unsigned threads = unsigned(nearest.size());
    if (method == DitherMethod::Threshold) {
        const size_t pieces = std::min(height, size_t(threads) * 4);
        parallel_indexes(pieces, threads, [&](unsigned th, size_t k) {
            Search& near = nearest[th];
            const size_t w = width;
            Level c[3];
            for (size_t y = height * k / pieces, end = height * (k + 1) / pieces; y < end; ++y) {
                auto row = row_of(y);
                for (size_t x = 0; x < w; ++x) {
                    row.read(x, c);
                    row.put(x, near(c));
                }
            }
        });
        return;
    }
    // Errors a row hands down, one pixel of margin on either side.
    Wavefront rows(width, height, threads);
    const size_t errors_stride = (width + 2) * 3;
    std::vector<Error> errors(errors_stride * rows.ring(), Error(0));
    rows.run([&](unsigned th, size_t y, Wavefront::Cursor& cursor) {
        const Error* here = errors.data() + y % rows.ring() * errors_stride;
        Error* next = errors.data() + (y + 1) % rows.ring() * errors_stride;
        std::fill(next, next + errors_stride, Error(0));
        Search& near = nearest[th];
        const std::array<Level, 3>* levels = entries.data();
        const size_t w = width;
        auto row = row_of(y);
        Error carry[3] = {};  // the error the pixel on the left hands on
        for (size_t x = 0; x < w; ++x) {
            cursor.before(x);
            Level want[3];
            row.read(x, want);
            const Error* e = &here[(x + 1) * 3];
            for (int c = 0; c < 3; ++c) want[c] = A::take(want[c], e[c], carry[c], x == 0);
            const auto got = near(want);
            row.put(x, got);
            const std::array<Level, 3>& have = levels[got];
            for (size_t c = 0; c < 3; ++c) {
                const Level err = want[c] - have[c];
                carry[c] = A::share(err, 7);
                next[x * 3 + c] += A::share(err, 3);
                next[(x + 1) * 3 + c] += A::share(err, 5);
                next[(x + 2) * 3 + c] += A::share(err, 1);
            }
            cursor.after(x);
        }
    });
}

// The same over 8-bit levels to a palette of ARGB colours (not empty) on the row threads (`work`: the bytes
// the pixels span, for threads_for).
template <class RowOf>
void dither_rows(size_t width, size_t height, DitherMethod method, const std::vector<uint32_t>& palette, uint64_t work,
                 RowOf row_of) {
    if (width == 0 || height == 0 || palette.empty()) return;
    const std::vector<std::array<int, 3>> entries = rgb_of(palette);
    std::vector<Nearest> nearest(threads_for(work * 8), Nearest(entries));
    dither_rows<WholeLevels>(width, height, method, entries, nearest, row_of);
}

}  // namespace imaging::levels
