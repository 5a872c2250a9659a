// Threshold and Floyd-Steinberg dithering of ARGB pixels to a palette, rows on the row threads (Floyd-Steinberg's
// as a wavefront).
#include "dither.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "palette_search.h"
#include "parallel.h"
#include "threads.h"
#include "wavefront.h"

namespace imaging {

namespace {

// The nearest palette entry of a colour (palette_search.h), with a small cache of the colours looked up
// last. One a thread.
class Nearest {
public:
    explicit Nearest(const std::vector<uint32_t>& palette) : palette_(palette), search_(levels_of(palette)) {
        keys_.fill(0xFFFFFFFFu);
    }
    uint32_t operator()(int r, int g, int b) {
        r = std::clamp(r, 0, 255), g = std::clamp(g, 0, 255), b = std::clamp(b, 0, 255);
        const int c[3] = {r, g, b};
        if (palette_.size() <= 8) return palette_[search_(c)] & 0xFFFFFFu;  // a scan beats the cache
        const uint32_t key = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        const size_t slot = (key * 2654435761u) >> 20;  // 12 bits
        if (keys_[slot] == key) return values_[slot];
        keys_[slot] = key, values_[slot] = palette_[search_(c)] & 0xFFFFFFu;
        return values_[slot];
    }

private:
    static std::vector<std::array<int, 3>> levels_of(const std::vector<uint32_t>& palette) {
        std::vector<std::array<int, 3>> out;
        for (uint32_t e : palette) out.push_back({int(e >> 16 & 0xFFu), int(e >> 8 & 0xFFu), int(e & 0xFFu)});
        return out;
    }
    const std::vector<uint32_t>& palette_;
    PaletteSearch<int> search_;
    std::array<uint32_t, 4096> keys_{}, values_{};
};

// An error in sixteenths, rounded half away from zero.
int sixteenths(int32_t e) { return e >= 0 ? (e + 8) / 16 : -((-e + 8) / 16); }

uint32_t level(int k, int levels) { return uint32_t((k * 255 + (levels - 1) / 2) / (levels - 1)); }

}  // namespace

std::vector<uint32_t> default_palette(int bits) {
    std::vector<uint32_t> out;
    if (bits <= 2) {
        const int n = 1 << bits;
        for (int k = 0; k < n; ++k) {
            uint32_t v = level(k, n);
            out.push_back(0xFF000000u | v << 16 | v << 8 | v);
        }
        return out;
    }
    const int gbits = (bits + 2) / 3, rbits = (bits + 1) / 3, bbits = bits / 3;
    const int rn = 1 << rbits, gn = 1 << gbits, bn = 1 << bbits;
    for (int r = 0; r < rn; ++r)
        for (int g = 0; g < gn; ++g)
            for (int b = 0; b < bn; ++b) out.push_back(0xFF000000u | level(r, rn) << 16 | level(g, gn) << 8 | level(b, bn));
    return out;
}

void dither(Plane pixels, DitherMethod method, const std::vector<uint32_t>& palette) {
    uint32_t* px = pixels.px;
    const int32_t width = pixels.width, height = pixels.height;
    const ptrdiff_t stride = pixels.stride;
    if (pixels.empty() || palette.empty()) return;
    const unsigned threads = threads_for(uint64_t(width) * uint64_t(height) * 4 * 8);
    std::vector<Nearest> nearest(threads, Nearest(palette));
    if (method == DitherMethod::Threshold) {
        const size_t pieces = std::min(size_t(height), size_t(threads) * 4);
        parallel_indexes(pieces, threads, [&](unsigned th, size_t k) {
            for (int32_t y = int32_t(size_t(height) * k / pieces); y < int32_t(size_t(height) * (k + 1) / pieces); ++y) {
                uint32_t* row = px + y * stride;
                for (int32_t x = 0; x < width; ++x) {
                    const uint32_t v = row[x];
                    row[x] = (v & 0xFF000000u) | nearest[th](int(v >> 16 & 0xFFu), int(v >> 8 & 0xFFu), int(v & 0xFFu));
                }
            }
        });
        return;
    }
    // Errors in sixteenths a row hands down, one pixel of margin on either side, rows as a wavefront
    // (wavefront.h).
    Wavefront rows(size_t(width), size_t(height), threads);
    const size_t errors_stride = size_t(width + 2) * 3;
    std::vector<int32_t> errors(errors_stride * rows.ring(), 0);
    rows.run([&](unsigned th, size_t y, Wavefront::Cursor& cursor) {
        const int32_t* here = errors.data() + y % rows.ring() * errors_stride;
        int32_t* next = errors.data() + (y + 1) % rows.ring() * errors_stride;
        std::fill(next, next + errors_stride, 0);
        uint32_t* row = px + ptrdiff_t(y) * stride;
        int32_t carry[3] = {};  // the error the pixel on the left hands on
        for (int32_t x = 0; x < width; ++x) {
            cursor.before(size_t(x));
            const uint32_t v = row[x];
            const int32_t* e = &here[size_t(x + 1) * 3];
            int want[3] = {int(v >> 16 & 0xFFu) + sixteenths(e[0] + carry[0]), int(v >> 8 & 0xFFu) + sixteenths(e[1] + carry[1]),
                           int(v & 0xFFu) + sixteenths(e[2] + carry[2])};
            for (int& c : want) c = std::clamp(c, 0, 255);
            const uint32_t got = nearest[th](want[0], want[1], want[2]);
            row[x] = (v & 0xFF000000u) | got;
            const int have[3] = {int(got >> 16 & 0xFFu), int(got >> 8 & 0xFFu), int(got & 0xFFu)};
            for (int c = 0; c < 3; ++c) {
                const int err = want[c] - have[c];
                carry[c] = err * 7;
                next[size_t(x) * 3 + size_t(c)] += err * 3;
                next[size_t(x + 1) * 3 + size_t(c)] += err * 5;
                next[size_t(x + 2) * 3 + size_t(c)] += err * 1;
            }
            cursor.after(size_t(x));
        }
    });
}

}  // namespace imaging
