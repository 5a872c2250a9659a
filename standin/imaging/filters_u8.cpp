// The vector paths of the filters (filters_u8.h). The loops are written once over
// Highway's vectors and compiled for each unit its targets name; the widest the processor has runs. The
// filters work over tiles of columns and bands of rows that fit a core's cache, spread over every core: a
// tile's rows are gathered once with their edge pixels repeated, filtered across into a ring of the rows the
// window needs, and the ring down into the area's rows.
//
// The units compiled are the baseline, SSE4 and AVX2 on x86 (the others add code, not speed, here); the
// choice among them is made here from the processor's own report, so that no Highway library is linked.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/imaging/filters_u8.cpp"
#include <hwy/foreach_target.h>  // includes this file again for each target
#include <hwy/highway.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>

#include "standin/imaging/filters_u8.h"
#include "standin/imaging/median_networks.h"

HWY_BEFORE_NAMESPACE();
namespace imaging {
namespace simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// out[i] = the sum over j of the high half of rows[j][i] * w[j], for i below `lanes` (buffers padded to a
// whole vector): a row of Q8 samples weighed by Q16 weights, a Q8 row.
void SumRows(const uint16_t* const* rows, const uint16_t* w, int taps, size_t lanes, uint16_t* out) {
    const hn::ScalableTag<uint16_t> d;
    const size_t n = hn::Lanes(d);
    for (size_t i = 0; i < lanes; i += n) {
        auto acc = hn::MulHigh(hn::LoadU(d, rows[0] + i), hn::Set(d, w[0]));
        for (int j = 1; j < taps; ++j) acc = hn::Add(acc, hn::MulHigh(hn::LoadU(d, rows[j] + i), hn::Set(d, w[j])));
        hn::StoreU(acc, d, out + i);
    }
}

// The same for a symmetric kernel (taps odd, rows[j] and rows[taps - 1 - j] weighing alike): each pair's
// rounded mean weighed by `twice` its weight (below 2^16), the centre by its own.
void SumRowsSymmetric(const uint16_t* const* rows, const uint16_t* w, const uint16_t* twice, int taps, size_t lanes,
                      uint16_t* out) {
    const hn::ScalableTag<uint16_t> d;
    const size_t n = hn::Lanes(d);
    const int r = taps / 2;
    for (size_t i = 0; i < lanes; i += n) {
        auto acc = hn::MulHigh(hn::LoadU(d, rows[r] + i), hn::Set(d, w[r]));
        for (int j = 0; j < r; ++j) {
            const auto pair = hn::AverageRound(hn::LoadU(d, rows[j] + i), hn::LoadU(d, rows[taps - 1 - j] + i));
            acc = hn::Add(acc, hn::MulHigh(pair, hn::Set(d, twice[j])));
        }
        hn::StoreU(acc, d, out + i);
    }
}

// Bytes into Q8 samples, and Q8 samples rounded back to bytes (`count` of them, buffers padded).
void Widen(const uint8_t* in, uint16_t* out, size_t count) {
    const hn::ScalableTag<uint16_t> d;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const size_t n = hn::Lanes(d);
    for (size_t i = 0; i < count; i += n) hn::StoreU(hn::ShiftLeft<8>(hn::PromoteTo(d, hn::LoadU(d8, in + i))), d, out + i);
}
void Narrow(const uint16_t* in, uint8_t* out, size_t count) {
    const hn::ScalableTag<uint16_t> d;
    const hn::RebindToSigned<decltype(d)> di;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const size_t n = hn::Lanes(d);
    const auto half = hn::Set(d, 128);
    for (size_t i = 0; i < count; i += n) {
        const auto v = hn::ShiftRight<8>(hn::Add(hn::LoadU(d, in + i), half));
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, v)), d8, out + i);
    }
}

template <uint8_t kI, uint8_t kJ, bool kMin, bool kMax, class V>
HWY_INLINE void Step(V* v) {
    const V a = v[kI], b = v[kJ];
    if constexpr (kMin) v[kI] = hn::Min(a, b);
    if constexpr (kMax) v[kJ] = hn::Max(a, b);
}
// The steps of a network on vectors held in registers (every wire index a constant).
template <const MedianStep* kNet, class V, size_t... K>
HWY_INLINE void Steps(V* v, std::index_sequence<K...>) {
    (Step<kNet[K].i, kNet[K].j, kNet[K].min, kNet[K].max>(v), ...);
}

// sorted[k][i] = the k-th smallest of rows[0 .. side)[i], for i below `count` bytes.
template <int kSide>
void SortColumns(const uint8_t* const* rows, size_t count, uint8_t* const* sorted) {
    const hn::ScalableTag<uint8_t> d;
    using V = hn::Vec<decltype(d)>;
    constexpr const MedianStep* net = kSide == 3 ? kSort3 : kSort5;
    constexpr size_t steps = kSide == 3 ? std::size(kSort3) : std::size(kSort5);
    const size_t n = hn::Lanes(d);
    for (size_t i = 0; i < count; i += n) {
        V v[kSide];
        for (int k = 0; k < kSide; ++k) v[k] = hn::LoadU(d, rows[k] + i);
        Steps<net>(v, std::make_index_sequence<steps>());
        for (int k = 0; k < kSide; ++k) hn::StoreU(v[k], d, sorted[k] + i);
    }
}

// The median of each byte's window from the sorted columns: column c of output byte i is byte i + kUnit c
// of each sorted row (the pixel c to the right, kUnit bytes a pixel), for i below `count`.
template <int kSide, size_t kUnit>
void MedianOfColumns(const uint8_t* const* sorted, size_t count, uint8_t* out) {
    const hn::ScalableTag<uint8_t> d;
    using V = hn::Vec<decltype(d)>;
    constexpr const MedianStep* net = kSide == 3 ? kMedian3 : kMedian5;
    constexpr size_t steps = kSide == 3 ? std::size(kMedian3) : std::size(kMedian5);
    const size_t n = hn::Lanes(d);
    for (size_t i = 0; i < count; i += n) {
        V v[kSide * kSide];
        for (int c = 0; c < kSide; ++c)
            for (int k = 0; k < kSide; ++k) v[c * kSide + k] = hn::LoadU(d, sorted[k] + i + kUnit * size_t(c));
        Steps<net>(v, std::make_index_sequence<steps>());
        hn::StoreU(v[kSide * kSide / 2], d, out + i);
    }
}

void SortColumns3(const uint8_t* const* rows, size_t count, uint8_t* const* sorted) { SortColumns<3>(rows, count, sorted); }
void SortColumns5(const uint8_t* const* rows, size_t count, uint8_t* const* sorted) { SortColumns<5>(rows, count, sorted); }
void MedianOfColumns3(const uint8_t* const* sorted, size_t count, uint8_t* out) { MedianOfColumns<3, 1>(sorted, count, out); }
void MedianOfColumns5(const uint8_t* const* sorted, size_t count, uint8_t* out) { MedianOfColumns<5, 1>(sorted, count, out); }

}  // namespace HWY_NAMESPACE
}  // namespace simd
}  // namespace imaging
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <algorithm>
#include <cmath>

#include "standin/imaging/filters_common.h"
#include "standin/imaging/threads.h"
#include "standin/imaging/vector_unit.h"

namespace imaging::simd {

namespace {

bool scalar_only() { return scalar_imaging(); }

// Room past every buffer's end for a whole vector of the widest unit.
constexpr size_t kPad = 64;
template <class T>
std::vector<T> padded(size_t count) { return std::vector<T>(count + kPad); }

// Tiles of about 1024 columns and bands of rows, enough of them for every thread to have several.
struct Tiling {
    int32_t tile, band;
    size_t tiles, bands;
    Tiling(int32_t w, int32_t h, unsigned threads) {
        tile = w <= 1280 ? w : 1024;
        tiles = size_t((w + tile - 1) / tile);
        const size_t per_band = std::max<size_t>(1, size_t(threads) * 3 / tiles + 1);
        band = std::max<int32_t>(32, int32_t((size_t(h) + per_band - 1) / per_band));
        bands = size_t((h + band - 1) / band);
    }
};

// The samples a filter reads and the area of them it changes: one plane's bytes (P uint8_t).
template <class P>
struct Area {
    P* px;
    int32_t width, height;
    ptrdiff_t stride;
    int32_t x, y, w, h;
};
Area<uint8_t> area_of(const BytePlane& t) { return {t.px, t.width, t.height, t.stride, t.x, t.y, t.w, t.h}; }

// Row `y` (clamped to the image) of the image, columns [x, x + n) with the edge pixels repeated, into `out`.
template <class P>
void gather(const Area<P>& t, int64_t x, int64_t y, int32_t n, P* out) {
    const P* row = t.px + ptrdiff_t(clamp_index(y, t.height)) * t.stride;
    const int64_t from = std::clamp<int64_t>(x, 0, t.width), to = std::clamp<int64_t>(x + n, 0, t.width);
    int32_t i = 0;
    for (; i < n && x + i < from; ++i) out[i] = row[0];
    if (to > from) std::memcpy(out + i, row + from, size_t(to - from) * sizeof(P)), i += int32_t(to - from);
    for (; i < n; ++i) out[i] = row[t.width - 1];
}

}  // namespace

namespace {

// What a convolution reads of the image it writes into: the pixels of the other tiles and bands that its
// window reaches, as they were before any was written. For each boundary between bands the rows within
// `r` of it (all the area's columns), for each boundary between tiles the columns within `r` of it (all
// its rows).
template <class P>
class KeptAside {
public:
    KeptAside(const Area<P>& t, const Tiling& tiling, int32_t r, unsigned threads) : t_(t), tiling_(tiling), r_(r) {
        const size_t cuts = (tiling.bands - 1) + (tiling.tiles - 1);
        rows_.resize(tiling.bands), columns_.resize(tiling.tiles);
        imaging::parallel_indexes(cuts, threads, [&](unsigned, size_t k) {
            if (k < tiling.bands - 1) {
                const int32_t from = std::max(0, int32_t(k + 1) * tiling.band - r), to = std::min(t.h, int32_t(k + 1) * tiling.band + r);
                std::vector<P>& kept = rows_[k + 1];
                kept.resize(size_t(to - from) * size_t(t.w));
                for (int32_t y = from; y < to; ++y)
                    std::memcpy(kept.data() + size_t(y - from) * size_t(t.w), t.px + ptrdiff_t(t.y + y) * t.stride + t.x,
                                size_t(t.w) * sizeof(P));
            } else {
                const size_t j = k - (tiling.bands - 1) + 1;
                const int32_t from = std::max(0, int32_t(j) * tiling.tile - r), to = std::min(t.w, int32_t(j) * tiling.tile + r);
                std::vector<P>& kept = columns_[j];
                kept.resize(size_t(to - from) * size_t(t.h));
                for (int32_t y = 0; y < t.h; ++y)
                    std::memcpy(kept.data() + size_t(y) * size_t(to - from), t.px + ptrdiff_t(t.y + y) * t.stride + t.x + from,
                                size_t(to - from) * sizeof(P));
            }
        });
    }

    // Row `y` of the image (clamped to it) from column `x` (the area's x0 - r), n pixels with the edge pixels
    // repeated, for the item of tile `tile` and band `band`: its own pixels and those outside the area from
    // the image, the others from what was kept.
    void gather(size_t tile, size_t band, int64_t x, int64_t y, int32_t n, P* out) const {
        const int32_t iy = clamp_index(y, t_.height), ay = iy - t_.y;
        const int32_t x0 = int32_t(tile) * tiling_.tile, x1 = std::min(t_.w, x0 + tiling_.tile);
        const int32_t y0 = int32_t(band) * tiling_.band, y1 = std::min(t_.h, y0 + tiling_.band);
        const P* row = t_.px + ptrdiff_t(iy) * t_.stride;
        const bool in_rows = ay >= 0 && ay < t_.h, own_rows = ay >= y0 && ay < y1;
        auto pixel = [&](int64_t column) {
            const int32_t ix = clamp_index(column, t_.width), ax = ix - t_.x;
            if (!in_rows || ax < 0 || ax >= t_.w || (own_rows && ax >= x0 && ax < x1)) return row[ix];
            if (!own_rows) {  // a row of a band above or below: kept beside the boundary nearer it
                const size_t cut = ay < y0 ? band : band + 1;
                const int32_t from = std::max(0, int32_t(cut) * tiling_.band - r_);
                return rows_[cut][size_t(ay - from) * size_t(t_.w) + size_t(ax)];
            }
            const size_t cut = ax < x0 ? tile : tile + 1;  // a column of a tile beside
            const int32_t from = std::max(0, int32_t(cut) * tiling_.tile - r_), to = std::min(t_.w, int32_t(cut) * tiling_.tile + r_);
            return columns_[cut][size_t(ay) * size_t(to - from) + size_t(ax - from)];
        };
        if (!own_rows && in_rows) {
            // A row of a band above or below: the area's columns as they were kept, the reach beyond them
            // (the image's edge repeated) looked up.
            const size_t cut = ay < y0 ? band : band + 1;
            const P* kept = rows_[cut].data() + size_t(ay - std::max(0, int32_t(cut) * tiling_.band - r_)) * size_t(t_.w);
            const int32_t left = int32_t(std::clamp<int64_t>(int64_t(t_.x) - x, 0, n));
            const int32_t right = int32_t(std::clamp<int64_t>(int64_t(t_.x) + t_.w - x, left, n));
            for (int32_t i = 0; i < left; ++i) out[i] = pixel(x + i);
            if (right > left) std::memcpy(out + left, kept + (x + left - t_.x), size_t(right - left) * sizeof(P));
            for (int32_t i = right; i < n; ++i) out[i] = pixel(x + i);
            return;
        }
        if (!own_rows) {
            for (int32_t i = 0; i < n; ++i) out[i] = pixel(x + i);
            return;
        }
        // The tile's own columns lie inside the image: only the reach either side needs looking up.
        const int32_t left = int32_t(int64_t(t_.x) + x0 - x), right = left + (x1 - x0);
        for (int32_t i = 0; i < left; ++i) out[i] = pixel(x + i);
        std::memcpy(out + left, row + t_.x + x0, size_t(x1 - x0) * sizeof(P));
        for (int32_t i = right; i < n; ++i) out[i] = pixel(x + i);
    }

private:
    const Area<P>& t_;
    const Tiling& tiling_;
    int32_t r_;
    std::vector<std::vector<P>> rows_, columns_;  // by the boundary's index: the band or tile after it
};

// The separable convolution over tiles and bands, each output row handed to `put(x0, y, bytes, lanes)`; an
// item's rows come from `fetch(tile, band, x, y, n, out)`.
template <class P, class Fetch, class Put>
void convolve_tiles(const Area<P>& t, size_t images, const std::vector<double>& k, const Tiling& tiling, unsigned threads,
                    Fetch fetch, Put put) {
    constexpr size_t kUnit = sizeof(P);  // bytes a unit: each a sample, a unit's next neighbour kUnit on
    const int32_t r = int32_t(k.size() / 2), taps = int32_t(k.size());
    // Q16 weights that sum to 65535 (a Q8 sum then stays within 16 bits), the rounding left over on the centre.
    double total = 0;
    for (double v : k) total += v;
    std::vector<uint16_t> w(k.size());
    int64_t sum = 0;
    for (size_t j = 0; j < k.size(); ++j) sum += w[j] = uint16_t(std::lround(k[j] / total * 65535.0));
    w[size_t(r)] = uint16_t(int64_t(w[size_t(r)]) + 65535 - sum);
    // A symmetric kernel whose side weights double within 16 bits weighs pairs of rows at once.
    bool symmetric = true;
    std::vector<uint16_t> twice(size_t(r) + 1);
    for (int32_t j = 0; j < r; ++j) {
        symmetric = symmetric && w[size_t(j)] == w[size_t(taps - 1 - j)] && w[size_t(j)] < 32768;
        twice[size_t(j)] = uint16_t(2 * w[size_t(j)]);
    }
    const auto widen = IMAGING_VECTOR(Widen);
    const auto plain_rows = IMAGING_VECTOR(SumRows);
    const auto pair_rows = IMAGING_VECTOR(SumRowsSymmetric);
    auto sum_rows = [&](const uint16_t* const* rows, const uint16_t* weights, int n, size_t count, uint16_t* into) {
        if (symmetric) pair_rows(rows, weights, twice.data(), n, count, into);
        else plain_rows(rows, weights, n, count, into);
    };
    const auto narrow = IMAGING_VECTOR(Narrow);
    const size_t per_image = tiling.tiles * tiling.bands;
    imaging::parallel_indexes(images * per_image, threads, [&](unsigned, size_t item) {
        const size_t image = item / per_image, tile = item % per_image % tiling.tiles, band = item % per_image / tiling.tiles;
        const int32_t x0 = int32_t(tile) * tiling.tile, y0 = int32_t(band) * tiling.band;
        const int32_t cols = std::min(tiling.tile, t.w - x0), rows = std::min(tiling.band, t.h - y0);
        const size_t lanes = size_t(cols) * kUnit, wide = size_t(cols + 2 * r) * kUnit;
        std::vector<P> line = padded<P>(size_t(cols + 2 * r));
        std::vector<uint16_t> in = padded<uint16_t>(wide), ring = padded<uint16_t>((lanes + kPad) * size_t(taps)), down = padded<uint16_t>(lanes);
        std::vector<uint8_t> bytes = padded<uint8_t>(lanes);
        std::vector<const uint16_t*> across(static_cast<size_t>(taps)), window(static_cast<size_t>(taps));
        for (int32_t j = 0; j < taps; ++j) across[size_t(j)] = in.data() + kUnit * size_t(j);
        // Source row y - r + n (of the area's rows) filtered across into the ring's slot n mod taps.
        auto filter_row = [&](int64_t n) {
            fetch(image, tile, band, int64_t(t.x) + x0 - r, int64_t(t.y) + y0 - r + n, cols + 2 * r, line.data());
            widen(reinterpret_cast<const uint8_t*>(line.data()), in.data(), wide);
            sum_rows(across.data(), w.data(), taps, lanes, ring.data() + size_t(n % taps) * (lanes + kPad));
        };
        for (int64_t n = 0; n < taps - 1; ++n) filter_row(n);
        for (int32_t y = 0; y < rows; ++y) {
            filter_row(int64_t(y) + taps - 1);
            for (int32_t j = 0; j < taps; ++j) window[size_t(j)] = ring.data() + size_t((y + j) % taps) * (lanes + kPad);
            sum_rows(window.data(), w.data(), taps, lanes, down.data());
            narrow(down.data(), bytes.data(), lanes);
            put(image, x0, y0 + y, bytes.data(), cols);
        }
    });
}

}  // namespace

bool convolve_planes(const BytePlane* planes, int count, const std::vector<double>& k, const PlaneRows& put) {
    if (scalar_only()) return false;
    if (count <= 0) return true;
    const BytePlane& t = planes[0];
    const unsigned threads = threads_for(uint64_t(t.w) * uint64_t(t.h) * uint64_t(k.size()) * uint64_t(count) / 2);
    // Items enough for every thread to have several over all the planes together.
    const Tiling tiling(t.w, t.h, std::max(1u, threads / unsigned(count)));
    std::vector<Area<uint8_t>> areas;
    std::vector<KeptAside<uint8_t>> kept;
    areas.reserve(size_t(count)), kept.reserve(size_t(count));
    for (int p = 0; p < count; ++p) areas.push_back(area_of(planes[p]));
    for (int p = 0; p < count; ++p) kept.emplace_back(areas[size_t(p)], tiling, int32_t(k.size() / 2), threads);
    convolve_tiles(
        areas[0], size_t(count), k, tiling, threads,
        [&](size_t p, size_t tile, size_t band, int64_t x, int64_t y, int32_t n, uint8_t* line) {
            kept[p].gather(tile, band, x, y, n, line);
        },
        [&](size_t p, int32_t x0, int32_t y, const uint8_t* bytes, int32_t cols) { put(int(p), x0, y, bytes, cols); });
    return true;
}

namespace {

// The selection networks' median of `side` over the area of each of `count` images of one size and area
// (`areas`) into `outs` (w x h units each, rows w apart): a tile's rows gathered into a ring, each column of
// bytes sorted, the window's median picked from the sorted columns (kUnit bytes a unit); the images' tiles
// and bands share the row threads.
template <class P>
void median_tiles(const Area<P>* areas, int count, int side, P* const* outs) {
    constexpr size_t kUnit = sizeof(P);
    const int32_t r = side / 2;
    const Area<P>& first = areas[0];
    const unsigned threads = threads_for(uint64_t(first.w) * uint64_t(first.h) * uint64_t(count) * uint64_t(side) * 2 * kUnit);
    const Tiling tiling(first.w, first.h, threads);
    const size_t per_image = tiling.tiles * tiling.bands;
    const auto sort = side == 3 ? IMAGING_VECTOR(SortColumns3) : IMAGING_VECTOR(SortColumns5);
    const auto select = side == 3 ? IMAGING_VECTOR(MedianOfColumns3) : IMAGING_VECTOR(MedianOfColumns5);
    imaging::parallel_indexes(per_image * size_t(count), threads, [&](unsigned, size_t index) {
        const Area<P>& a = areas[index / per_image];
        P* out = outs[index / per_image];
        const size_t item = index % per_image;
        const int32_t x0 = int32_t(item % tiling.tiles) * tiling.tile, y0 = int32_t(item / tiling.tiles) * tiling.band;
        const int32_t cols = std::min(tiling.tile, a.w - x0), rows = std::min(tiling.band, a.h - y0);
        const size_t lanes = size_t(cols) * kUnit, wide = size_t(cols + 2 * r) * kUnit;
        std::vector<P> ring = padded<P>((size_t(cols + 2 * r) + kPad) * size_t(side));
        std::vector<uint8_t> sorted = padded<uint8_t>((wide + kPad) * size_t(side)), bytes = padded<uint8_t>(lanes);
        const uint8_t* window[5];
        uint8_t* ranks[5];
        for (int k = 0; k < side; ++k) ranks[k] = sorted.data() + size_t(k) * (wide + kPad);
        auto slot = [&](int64_t n) { return ring.data() + size_t(n % side) * (size_t(cols + 2 * r) + kPad); };
        for (int64_t n = 0; n < side - 1; ++n) gather(a, int64_t(a.x) + x0 - r, int64_t(a.y) + y0 - r + n, cols + 2 * r, slot(n));
        for (int32_t y = 0; y < rows; ++y) {
            const int64_t last = int64_t(y) + side - 1;
            gather(a, int64_t(a.x) + x0 - r, int64_t(a.y) + y0 - r + last, cols + 2 * r, slot(last));
            for (int k = 0; k < side; ++k) window[k] = reinterpret_cast<const uint8_t*>(slot(int64_t(y) + k));
            sort(window, wide, ranks);
            select(ranks, lanes, bytes.data());
            std::memcpy(out + size_t(y0 + y) * size_t(a.w) + size_t(x0), bytes.data(), lanes);
        }
    });
}

}  // namespace

bool median_planes(const BytePlane* planes, int count, int side, uint8_t* const* outs) {
    if (scalar_only() || (side != 3 && side != 5) || count <= 0) return false;
    Area<uint8_t> areas[64];
    if (count > 64) return false;
    for (int p = 0; p < count; ++p) areas[p] = area_of(planes[p]);
    median_tiles(areas, count, side, outs);
    return true;
}

}  // namespace imaging::simd

#endif  // HWY_ONCE
