// The colour operations' loops, written once over the sample type (8-bit and 16-bit integers, 32-bit
// floats) and over how a run of pixels lies in memory: three planes of samples (a deep image's), or the red,
// green and blue bytes of packed 8-bit ARGB pixels (an 8-bit raster's), which is the 8-bit instance of the
// same loops. Gray, brightness, the contrast stretch and the power curve run on vectors (colour_rows.cpp);
// table curves look each sample up; colour replacement picks its pixels and writes them on vectors too.
//
// Float samples are read as deep.h's finite() reads them (NaN 0, infinities the largest finite floats), so
// that no operation makes a non-finite value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "threads.h"

namespace imaging::rows {

// A run of pixels' colour: up to four planes (gray() takes the first three as red, green and blue).
template <class T>
struct Channels {
    T* c[4] = {};
    int count = 3;
};

// Each of `n` pixels' colour the gray of its ITU-R BT.601 luma (0.299 R + 0.587 G + 0.114 B): for integer
// samples in 16-bit fixed point, rounded (exact in 32 bits at 8 and 16 bits, so that 8-bit pixels keep the
// lumas colour_tables.h gives), for floats in single precision.
template <class T>
void gray(const Channels<T>& ch, size_t n);

// `n` samples from `s` moved by `levels` 8-bit levels scaled to the type (levels times 257 at 16 bits, levels / 255
// for floats), integers saturating at their ends.
template <class T>
void add_levels(T* s, size_t n, int32_t levels);

// Each of `n` pixels of 8- or 16-bit planes white (full scale) where its gray() luma, or for one channel its
// sample, is above `cut`, else black; `ch.count` 3 (red, green, blue) or 1.
template <class T>
void threshold(const Channels<T>& ch, size_t n, uint32_t cut);

// Each of `n` pixels of float planes (`ch.count` 3: red, green, blue; or 1: a gray, its colour the sample
// three times) white where its luma in double precision, of the samples made finite, is above `cut`
// (0..1), else black; a pixel already within 1e-9 of that colour in every channel keeps its samples' bits
// (NaN included). A gray plane's white is the luma of full scale as a float.
void threshold(const Channels<float>& ch, size_t n, double cut);

// Adds each of `n` pixels of 8- or 16-bit planes to a histogram of 256 8-bit levels: its gray() luma, or
// for one channel its sample, rounded to the nearest 8-bit level.
template <class T>
void add_luma_levels(const Channels<T>& ch, size_t n, uint64_t hist[256]);

// The same for float planes: each pixel's luma as threshold() takes it, times 255, rounded as
// Sample<uint8_t>::of() rounds.
void add_luma_levels(const Channels<float>& ch, size_t n, uint64_t hist[256]);

// `n` 16-bit or float samples of a plane through the contrast stretch about the middle of the scale,
// u' = (u - 0.5) f + 0.5 of their value u in 0..1 of full scale, in double precision: 16-bit ones rounded
// and saturated, floats made finite. (8-bit samples take a table of their 256 values, look_up().)
template <class T>
void stretch(T* s, size_t n, double f);

// `n` 16-bit or float samples of a plane through the power curve u' = u^k (k > 0) of their value u in 0..1
// of full scale, floats of either sign as -(-u)^k: 16-bit ones in single precision for k in 0.1..10 (within
// a level of the double curve) unless `precise`, in double precision beyond, floats in double precision and
// made finite.
template <class T>
void power(T* s, size_t n, double k, bool precise = false);

// Every sample of the run's channels looked up in its channel's table (`tables[k]` for channel k, entries
// for every value of the type): integer samples only.
template <class T>
void look_up(const Channels<T>& ch, size_t n, const T* const tables[4]);

// Which pixels a colour replacement takes: those each of whose `count` tested samples passes its plane's
// test. Integer samples pass within [lo, hi]; floats, made finite, where |255 v - want| <= tolerance in double
// precision (the unrounded 8-bit level), or where `nonzero`, where they are not 0.
template <class T>
struct Pick {
    int count = 0;
    const T* plane[4] = {};
    T lo[4] = {}, hi[4] = {};
    double want[4] = {};
    double tolerance = 0.0;
    bool nonzero = false;
    // Floats: with `bounds`, a sample is picked within [lo_f, hi_f] (light whose 8-bit view is within the
    // tolerance of `want`), else where 255 v lies within the tolerance of `want`.
    bool bounds = false;
    double lo_f[4] = {}, hi_f[4] = {};
};
// The samples the picked pixels take: `value[k]` into `plane[k]`.
template <class T>
struct Put {
    int count = 0;
    T* plane[5] = {};
    T value[5] = {};
};

// Each of `n` pixels that `pick` picks takes `put`'s samples (the planes' pointers at the run's first pixel;
// colour_replace_rows.cpp).
template <class T>
void replace(const Pick<T>& pick, const Put<T>& put, size_t n);

// Runs `fn(begin, end)` over [0, count) in pieces on the row threads, for work over `bytes` bytes. The
// pieces are small (a quarter of a megabyte), so that the threads end together: a pass over memory ends
// when its last piece does, and a thread woken late takes fewer.
template <class F>
void in_pieces(size_t count, uint64_t bytes, F fn) {
    if (count == 0) return;  // nothing to run over (an empty image's pixels may be a null pointer)
    const unsigned threads = threads_for(bytes);
    if (threads <= 1) return fn(size_t(0), count);
    const uint64_t per = std::max<uint64_t>(1, bytes / count);
    const size_t step_items = std::max<size_t>(64, size_t((uint64_t(1) << 18) / per));
    const size_t pieces = std::max<size_t>(size_t(threads) * 4, (count + step_items - 1) / step_items);
    const size_t step = (count + pieces - 1) / pieces;
    imaging::parallel_indexes(pieces, threads, [&](unsigned, size_t k) {
        const size_t begin = std::min(count, k * step), end = std::min(count, begin + step);
        if (begin < end) fn(begin, end);
    });
}

}  // namespace imaging::rows
