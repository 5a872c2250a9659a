// Quarter turns, flips and area copies of planes, tile by tile on the row threads.
#include "geometry.h"

#include <algorithm>
#include <cstring>

#include "kernels.h"
#include "parallel.h"
#include "turn_kernels.h"

namespace imaging {

namespace {

// The quarter turn and flip as an integer affine map from source to destination coordinates:
// d = A s + t, A orthogonal with entries -1, 0 and 1.
struct QuarterMap {
    int a00 = 1, a01 = 0, a10 = 0, a11 = 1;
    int64_t t0 = 0, t1 = 0;
    int32_t width = 0, height = 0;  // the destination's size
};

QuarterMap quarter_map(int kind, int32_t width, int32_t height) {
    QuarterMap m;
    m.width = width;
    m.height = height;
    for (int turn = 0; turn < (kind & 3); ++turn) {  // (x, y) -> (H - 1 - y, x), the sides swapped
        const QuarterMap p = m;
        m.a00 = -p.a10, m.a01 = -p.a11, m.t0 = -p.t1 + (p.height - 1);
        m.a10 = p.a00, m.a11 = p.a01, m.t1 = p.t0;
        m.width = p.height, m.height = p.width;
    }
    if (kind & 4) m.a00 = -m.a00, m.a01 = -m.a01, m.t0 = -m.t0 + (m.width - 1);
    if (kind & 8) m.a10 = -m.a10, m.a11 = -m.a11, m.t1 = -m.t1 + (m.height - 1);
    return m;
}

constexpr int32_t kTile = 64;

// The 8 x 8 bytes of the destination at (x, y) whose sample (x + i, y + j) is at `at` + i `step_x` + j `step_y`,
// `step_y` one byte either way: eight source words read, transposed by swapping ever smaller blocks, stored
// as eight destination rows (the edges of a tile that blocks of 16 do not fill).
template <class P>
void transposed_block(const uint8_t* at, ptrdiff_t step_x, ptrdiff_t step_y, P dst, int32_t x, int32_t y) {
    uint64_t w[8];
    for (int i = 0; i < 8; ++i) {
        const uint8_t* from = at + i * step_x;
        if (step_y == 1) {
            std::memcpy(&w[i], from, 8);
        } else {
            std::memcpy(&w[i], from - 7, 8);
            w[i] = __builtin_bswap64(w[i]);
        }
    }
    // Word i's byte j is the sample (x + i, y + j); after the swaps word j's byte i is.
    for (int i = 0; i < 4; ++i) {
        const uint64_t a = w[i], b = w[i + 4];
        w[i] = (a & 0x00000000FFFFFFFFull) | (b << 32);
        w[i + 4] = (a >> 32) | (b & 0xFFFFFFFF00000000ull);
    }
    for (int i : {0, 1, 4, 5}) {
        const uint64_t a = w[i], b = w[i + 2];
        w[i] = (a & 0x0000FFFF0000FFFFull) | ((b & 0x0000FFFF0000FFFFull) << 16);
        w[i + 2] = ((a >> 16) & 0x0000FFFF0000FFFFull) | (b & 0xFFFF0000FFFF0000ull);
    }
    for (int i : {0, 2, 4, 6}) {
        const uint64_t a = w[i], b = w[i + 1];
        w[i] = (a & 0x00FF00FF00FF00FFull) | ((b & 0x00FF00FF00FF00FFull) << 8);
        w[i + 1] = ((a >> 8) & 0x00FF00FF00FF00FFull) | (b & 0xFF00FF00FF00FF00ull);
    }
    for (int j = 0; j < 8; ++j) std::memcpy(dst.row(y + j) + x, &w[j], 8);
}

// The rows [y0, y1) and columns [x0, x1) of a turn of bytes whose rows become columns: blocks of 16 x 16
// transposed in vectors, then of 8 x 8 in words, the rest sample by sample.
template <class P>
void transposed_tile(const uint8_t* origin, ptrdiff_t step_x, ptrdiff_t step_y, P dst, int32_t x0, int32_t x1,
                     int32_t y0, int32_t y1) {
    auto source = [&](int32_t x, int32_t y) { return origin + y * step_y + x * step_x; };
    // Rows [a, b) from column x to the tile's end, sample by sample.
    auto rest = [&](int32_t a, int32_t b, int32_t x) {
        for (int32_t k = a; k < b; ++k) {
            const uint8_t* in = source(x, k);
            for (int32_t c = x; c < x1; ++c, in += step_x) dst.row(k)[c] = *in;
        }
    };
    int32_t y = y0;
    for (; y + 16 <= y1; y += 16) {
        int32_t x = x0;
        for (; x + 16 <= x1; x += 16) turns::transpose16(source(x, y), step_x, step_y, dst.row(y) + x, dst.stride);
        for (; x + 8 <= x1; x += 8) {
            transposed_block(source(x, y), step_x, step_y, dst, x, y);
            transposed_block(source(x, y + 8), step_x, step_y, dst, x, y + 8);
        }
        rest(y, y + 16, x);
    }
    for (; y + 8 <= y1; y += 8) {
        int32_t x = x0;
        for (; x + 8 <= x1; x += 8) transposed_block(source(x, y), step_x, step_y, dst, x, y);
        rest(y, y + 8, x);
    }
    rest(y, y1, x0);
}

template <class T>
void rotate_flip_plane(PlaneOf<const T> src, PlaneOf<T> dst, int kind) {
    const QuarterMap m = quarter_map(kind, src.width, src.height);
    // s = A^T (d - t): each step along a destination row or column is a fixed step in the source.
    const ptrdiff_t step_x = m.a00 + m.a01 * src.stride, step_y = m.a10 + m.a11 * src.stride;
    const int64_t s0 = -(m.a00 * m.t0 + m.a10 * m.t1), s1 = -(m.a01 * m.t0 + m.a11 * m.t1);
    const T* origin = src.px + s1 * src.stride + s0;  // the source sample of destination (0, 0)
    const uint64_t bytes = uint64_t(dst.count()) * sizeof(T);
    const unsigned threads = imaging::work_threads(bytes);
    if (step_x == 1 || step_x == -1) {
        // Rows stay rows: each destination row a source row, copied or reversed a vector at a time, in bands
        // of rows about a huge page each (the pages of a fresh plane faulted in by the thread that writes them).
        const size_t row_bytes = sizeof(T) * size_t(dst.width);
        const int32_t band = int32_t(std::clamp<size_t>(storage::kHuge / std::max<size_t>(1, row_bytes), 16, 4096));
        imaging::parallel_indexes(size_t((dst.height + band - 1) / band), threads, [&](unsigned, size_t k) {
            const int32_t y0 = int32_t(k) * band, y1 = std::min(dst.height, y0 + band);
            for (int32_t y = y0; y < y1; ++y) {
                const T* in = origin + y * step_y;
                if (step_x == 1) std::memcpy(dst.row(y), in, row_bytes);
                else turns::reverse_row(in - (dst.width - 1), dst.row(y), size_t(dst.width), int(sizeof(T)));
            }
        });
        return;
    }
    // A turn of bytes in a mapped block whose rows start on lines of their own is written past the caches: its
    // lines are not read from memory before they are written, and do not push out the source's.
    const bool streamed = sizeof(T) == 1 && (step_y == 1 || step_y == -1) && bytes >= storage::kMapped &&
                          reinterpret_cast<uintptr_t>(dst.px) % 64 == 0 && dst.stride % 64 == 0;
    const size_t bands = static_cast<size_t>((dst.height + kTile - 1) / kTile);
    imaging::parallel_indexes(bands, threads, [&](unsigned, size_t band) {
        const int32_t y0 = static_cast<int32_t>(band) * kTile, y1 = std::min(dst.height, y0 + kTile);
        for (int32_t x0 = 0; x0 < dst.width; x0 += kTile) {
            const int32_t x1 = std::min(dst.width, x0 + kTile);
            if constexpr (sizeof(T) == 1) {
                if (step_y == 1 || step_y == -1) {
                    if (streamed && x1 - x0 == kTile) {
                        // Into a tile of the core's own, then out past the caches a whole line at a time.
                        alignas(64) uint8_t tile[kTile * kTile];
                        transposed_tile(origin + y0 * step_y + x0 * step_x, step_x, step_y,
                                        PlaneOf<uint8_t>{tile, kTile, kTile, kTile}, 0, kTile, 0, y1 - y0);
                        turns::stream_rows(tile, kTile, dst.row(y0) + x0, dst.stride, y1 - y0, kTile);
                    } else {
                        transposed_tile(origin, step_x, step_y, dst, x0, x1, y0, y1);
                    }
                    continue;
                }
            }
            for (int32_t y = y0; y < y1; ++y) {
                T* out = dst.row(y);
                const T* in = origin + y * step_y + x0 * step_x;
                for (int32_t x = x0; x < x1; ++x, in += step_x) out[x] = *in;
            }
        }
        if (streamed) kernels::streams_done();
    });
}

template <class T>
void place_plane(PlaneOf<const T> src, PlaneOf<T> dst, int32_t dx, int32_t dy) {
    const int64_t x0 = std::max<int64_t>(0, dx), y0 = std::max<int64_t>(0, dy);
    const int64_t x1 = std::min<int64_t>(dst.width, int64_t(dx) + src.width);
    const int64_t y1 = std::min<int64_t>(dst.height, int64_t(dy) + src.height);
    if (x0 >= x1 || y0 >= y1) return;
    // Bands of rows about a huge page each on the row threads.
    const size_t row_bytes = sizeof(T) * static_cast<size_t>(x1 - x0);
    const int64_t band = int64_t(std::clamp<size_t>(storage::kHuge / row_bytes, 16, 4096));
    const unsigned threads = imaging::work_threads(uint64_t(row_bytes) * uint64_t(y1 - y0));
    imaging::parallel_indexes(size_t((y1 - y0 + band - 1) / band), threads, [&](unsigned, size_t k) {
        for (int64_t y = y0 + int64_t(k) * band, end = std::min(y1, y + band); y < end; ++y)
            std::memcpy(dst.row(int32_t(y)) + x0, src.row(int32_t(y - dy)) + (x0 - dx), row_bytes);
    });
}

}  // namespace

void rotate_flip_size(int kind, int32_t width, int32_t height, int32_t& out_width, int32_t& out_height) {
    out_width = swaps_sides(kind) ? height : width;
    out_height = swaps_sides(kind) ? width : height;
}

void rotate_flip(ConstPlane src, Plane dst, int kind) { rotate_flip_plane(src, dst, kind); }
void rotate_flip(ConstMask src, Mask dst, int kind) { rotate_flip_plane(src, dst, kind); }
void rotate_flip(PlaneOf<const uint16_t> src, PlaneOf<uint16_t> dst, int kind) { rotate_flip_plane(src, dst, kind); }

Rect rotate_flip_rect(int kind, int32_t width, int32_t height, Rect rect) {
    const QuarterMap m = quarter_map(kind, width, height);
    // In continuous coordinates (pixel p covers [p, p + 1)) the map is D = A S + t + (1 - A (1, 1)) / 2;
    // the rectangle's corners map, in doubled units, to the corners of the result (empty ones too).
    const int64_t c0 = 1 - (m.a00 + m.a01), c1 = 1 - (m.a10 + m.a11);
    const int64_t xs[2] = {int64_t(rect.x) * 2, rect.right() * 2}, ys[2] = {int64_t(rect.y) * 2, rect.bottom() * 2};
    int64_t lo0 = INT64_MAX, lo1 = INT64_MAX, hi0 = INT64_MIN, hi1 = INT64_MIN;
    for (int64_t x : xs)
        for (int64_t y : ys) {
            const int64_t d0 = m.a00 * x + m.a01 * y + 2 * m.t0 + c0, d1 = m.a10 * x + m.a11 * y + 2 * m.t1 + c1;
            lo0 = std::min(lo0, d0), hi0 = std::max(hi0, d0), lo1 = std::min(lo1, d1), hi1 = std::max(hi1, d1);
        }
    return {int32_t(lo0 / 2), int32_t(lo1 / 2), int32_t((hi0 - lo0) / 2), int32_t((hi1 - lo1) / 2)};
}

void place(ConstPlane src, Plane dst, int32_t dx, int32_t dy) { place_plane(src, dst, dx, dy); }
void place(ConstMask src, Mask dst, int32_t dx, int32_t dy) { place_plane(src, dst, dx, dy); }
void place(PlaneOf<const uint16_t> src, PlaneOf<uint16_t> dst, int32_t dx, int32_t dy) { place_plane(src, dst, dx, dy); }

}  // namespace imaging
