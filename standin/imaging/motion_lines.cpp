// The motion blur's line sums on vectors (motion_lines.h): a block of neighbouring lines of one family walked
// at once, one line a lane, over a source whose samples across the lines are contiguous. Each lane keeps its
// line's running totals in a ring as long as its window and a batch of columns, in doubles: the terms and the
// totals are those of the scalar walk (a window's end columns taken by their share as it takes them), added in
// its order with no fused multiply-add (this file is compiled
// without contraction), so every mean is the scalar walk's to the bit. Compiled for each unit Highway's
// targets name; the widest the processor has runs.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/imaging/motion_lines.cpp"
#include <hwy/foreach_target.h>  // includes this file again for each target
#include <hwy/highway.h>
#include <hwy/cache_control.h>

#include <algorithm>
#include <type_traits>

#include "standin/imaging/motion_lines.h"

#ifndef IMAGING_MOTION_LINES_ONCE
#define IMAGING_MOTION_LINES_ONCE
namespace imaging::deep::motion {
namespace {

constexpr size_t kLanes = size_t(kBlock);
// The means of this many pixel columns are taken at once, from totals the ring still holds.
constexpr int64_t kBatch = 16;
// A ring row: the block's running totals and room for a vector read one lane on.
constexpr size_t kRow = kLanes + 8;
// The ring's rows for windows of 2 h + 1 columns: every total a batch's windows take.
inline size_t ring_rows(int64_t h) { return size_t(2 * h + 2 + kBatch); }
// How many walk columns ahead the source is fetched.
constexpr int64_t kAhead = 20;

}  // namespace
}  // namespace imaging::deep::motion
#endif

HWY_BEFORE_NAMESPACE();
namespace imaging::deep::motion {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The lanes of `d` from samples at p, exactly as doubles.
template <class D>
HWY_INLINE hn::Vec<D> Widened(D d, const uint8_t* p) {
    const hn::Rebind<int32_t, D> di;
    const hn::Rebind<uint8_t, D> d8;
    return hn::PromoteTo(d, hn::PromoteTo(di, hn::LoadU(d8, p)));
}
template <class D>
HWY_INLINE hn::Vec<D> Widened(D d, const uint16_t* p) {
    const hn::Rebind<int32_t, D> di;
    const hn::Rebind<uint16_t, D> d16;
    return hn::PromoteTo(d, hn::PromoteTo(di, hn::LoadU(d16, p)));
}
template <class D>
HWY_INLINE hn::Vec<D> Widened(D d, const float* p) {
    const hn::Rebind<float, D> df;
    return hn::PromoteTo(d, hn::LoadU(df, p));
}
template <class D>
HWY_INLINE hn::Vec<D> Widened(D d, const double* p) {
    return hn::LoadU(d, p);
}

// The running totals at the next walk column: `cur` = `prev` + x + f (y - x), x the samples at p and y those
// one on, lane by lane.
template <class D, class S>
HWY_INLINE void Step(D d, const S* p, hn::Vec<D> f, const double* prev, double* cur) {
    const size_t n = hn::Lanes(d);
    for (size_t m = 0; m < kLanes; m += n) {
        const auto x = Widened(d, p + m), y = Widened(d, p + m + 1);
        hn::StoreU(hn::Add(hn::LoadU(d, prev + m), hn::Add(x, hn::Mul(f, hn::Sub(y, x)))), d, cur + m);
    }
}

// The same where the column's fraction is 0 and the samples are whole numbers: f (y - x) is then a zero and
// x + f (y - x) is x itself, exactly.
template <class D, class S>
HWY_INLINE void StepWhole(D d, const S* p, const double* prev, double* cur) {
    const size_t n = hn::Lanes(d);
    for (size_t m = 0; m < kLanes; m += n) hn::StoreU(hn::Add(hn::LoadU(d, prev + m), Widened(d, p + m)), d, cur + m);
}

// Lanes of floats within the range of int32 truncated towards 0.
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
template <size_t N>
HWY_INLINE hn::Vec128<int32_t, N> Truncated(hn::Vec128<float, N> v) {
    return hn::Vec128<int32_t, N>{_mm_cvttps_epi32(v.raw)};  // in range: no fix-up for overflow needed
}
#if HWY_TARGET == HWY_AVX2
HWY_INLINE hn::Vec256<int32_t> Truncated(hn::Vec256<float> v) { return hn::Vec256<int32_t>{_mm256_cvttps_epi32(v.raw)}; }
#endif
#else
template <class V>
HWY_INLINE auto Truncated(V v) {
    return hn::ConvertTo(hn::RebindToSigned<hn::DFromV<V>>(), v);
}
#endif

// The means as samples of type O: floats as they are; integer samples rounded to the nearest level and
// clamped to 0 .. `one` as Sample<O>::of rounds a float (not a number is 0).
template <class DF>
HWY_INLINE void Put(DF df, hn::Vec<DF> v, float* p) {
    hn::StoreU(v, df, p);
}
template <class DF, class O>
HWY_INLINE void Put(DF, hn::Vec<DF> v, O* p) {
    const DF df;
    const hn::Rebind<O, DF> dout;
    constexpr float one = sizeof(O) == 1 ? 255.0f : 65535.0f;
    // 0 .. one (not a number 0: Max gives its second operand then), then the level below it + 0.5.
    const auto up = hn::Add(hn::Min(hn::Max(v, hn::Zero(df)), hn::Set(df, one)), hn::Set(df, 0.5f));
    hn::StoreU(hn::DemoteTo(dout, Truncated(up)), dout, p);
}

// The mean of lanes m .. m + n - 1 as floats, from the windows between the running totals at `lo` and `hi`
// (each lane's window and the next lane's).
template <class D>
HWY_INLINE hn::Vec<hn::Rebind<float, D>> Mean(D d, const double* lo, const double* hi, size_t m, hn::Vec<D> towards,
                                              hn::Vec<D> norm) {
    const hn::Rebind<float, D> df;
    const auto here = hn::Sub(hn::LoadU(d, hi + m), hn::LoadU(d, lo + m));
    const auto there = hn::Sub(hn::LoadU(d, hi + m + 1), hn::LoadU(d, lo + m + 1));
    return hn::DemoteTo(df, hn::Mul(hn::Add(here, hn::Mul(towards, hn::Sub(there, here))), norm));
}

// The window whose end columns count by a share: whole - cut ((R(q + 1) - R(q)) + (R(q + 2 h + 1) - R(q + 2 h))),
// as the scalar walk takes it (window_sum); `rows` are those four totals' rows.
template <class D>
HWY_INLINE hn::Vec<D> Cut(D d, const double* const* rows, size_t m, hn::Vec<D> cut) {
    const auto l = hn::LoadU(d, rows[0] + m), h = hn::LoadU(d, rows[3] + m);
    const auto ends = hn::Add(hn::Sub(hn::LoadU(d, rows[1] + m), l), hn::Sub(h, hn::LoadU(d, rows[2] + m)));
    return hn::Sub(hn::Sub(h, l), hn::Mul(cut, ends));
}
template <class D>
HWY_INLINE hn::Vec<hn::Rebind<float, D>> CutMean(D d, const double* const* rows, size_t m, hn::Vec<D> cut,
                                                 hn::Vec<D> towards, hn::Vec<D> norm) {
    const hn::Rebind<float, D> df;
    const auto here = Cut(d, rows, m, cut), there = Cut(d, rows, m + 1, cut);
    return hn::DemoteTo(df, hn::Mul(hn::Add(here, hn::Mul(towards, hn::Sub(there, here))), norm));
}

// The pixels of block k in column q that lie in the area: lanes jlo .. jhi.
struct Inside {
    int64_t low, jlo, jhi;
    Inside(const Family& f, int64_t k, int64_t q)
        : low(k + f.lift[q]), jlo(std::max<int64_t>(0, f.first - low)),
          jhi(std::min<int64_t>(kBlock - 2, f.first + f.count - 1 - low)) {}
    bool none() const { return jlo > jhi; }
};

// The means of block k's pixels in columns q0 .. q1 - 1 from the running totals in `ring`: column q's
// windows are R(q + 2 h + 1) - R(q), R(i) in row i of the ring's `rows`.
template <class D, class O>
HWY_INLINE void Means(D d, const Family& f, int64_t k, const double* ring, size_t rows, int64_t q0, int64_t q1, O* out,
                      size_t stride) {
    const hn::Rebind<float, D> df;
    const size_t n = hn::Lanes(d);
    const auto norm = hn::Set(d, f.norm), cut = hn::Set(d, f.cut);
    HWY_ALIGN O part[HWY_MAX_BYTES / sizeof(float)];
    for (int64_t q = q0; q < q1; ++q) {
        const Inside l(f, k, q);
        if (l.none()) continue;
        const double* lo = ring + size_t(q) % rows * kRow;
        const double* hi = ring + size_t(q + 2 * f.h + 1) % rows * kRow;
        const int64_t base = q * int64_t(stride) + (l.low - f.first);  // out[base + j]: lane j's pixel
        const auto towards = hn::Set(d, f.towards[q]);
        const double* totals[4] = {lo, ring + size_t(q + 1) % rows * kRow, ring + size_t(q + 2 * f.h) % rows * kRow, hi};
        auto mean_at = [&](size_t at) {
            return f.cut == 0 ? Mean(d, lo, hi, at, towards, norm) : CutMean(d, totals, at, cut, towards, norm);
        };
        size_t m = size_t(l.jlo) / n * n;
#if HWY_TARGET != HWY_SCALAR
        // Whole pairs of vectors: rounded as one vector of floats.
        if (!std::is_same_v<O, float>) {
            const hn::Twice<decltype(df)> df2;
            if (int64_t(m) < l.jlo) {
                Put(df, mean_at(m), part);
                for (int64_t j = l.jlo; j <= std::min<int64_t>(int64_t(m + n) - 1, l.jhi); ++j) out[base + j] = part[j - int64_t(m)];
                m += n;
            }
            for (; int64_t(m + 2 * n) - 1 <= l.jhi; m += 2 * n) {
                const auto pair = hn::Combine(df2, mean_at(m + n), mean_at(m));
                Put(df2, pair, out + (base + int64_t(m)));
            }
        }
#endif
        for (; int64_t(m) <= l.jhi; m += n) {
            const auto mean = mean_at(m);
            if (int64_t(m) >= l.jlo && int64_t(m + n) - 1 <= l.jhi) {
                Put(df, mean, out + (base + int64_t(m)));
                continue;
            }
            Put(df, mean, part);
            for (int64_t j = std::max<int64_t>(int64_t(m), l.jlo); j <= std::min<int64_t>(int64_t(m + n) - 1, l.jhi); ++j)
                out[base + j] = part[j - int64_t(m)];
        }
    }
}

template <class S>
void Block(const Family& f, const S* src, int64_t k, double* scratch, S* out, size_t stride) {
    const hn::ScalableTag<double> d;
    const size_t n = hn::Lanes(d);
    const size_t rows = ring_rows(f.h);
    double* ring = scratch;
    double* fill = ring + rows * kRow;  // a clamped column's samples, kLanes + 1 of them
    for (size_t m = 0; m < kLanes; m += n) hn::StoreU(hn::Zero(d), d, ring + m);
    for (size_t r = 0; r < rows; ++r) std::fill(ring + r * kRow + kLanes, ring + (r + 1) * kRow, 0.0);
    const int64_t last = f.across - 1;
    // The walk ends with the block's last pixel column in the area (its pixel columns are one run, as the
    // lines' lift moves one way): the totals beyond it are of no mean.
    int64_t columns = f.columns;
    while (columns > 0 && Inside(f, k, columns - 1).none()) --columns;
    if (columns == 0) return;
    const int64_t span = columns + 2 * f.h;
    size_t prev_row = 0;
    for (int64_t i = 0; i < span; ++i) {
        const size_t cur_row = prev_row + 1 == rows ? 0 : prev_row + 1;
        const double* prev = ring + prev_row * kRow;
        double* cur = ring + cur_row * kRow;
        const auto frac = hn::Set(d, double(f.frac[i]));
        const S* row = src + f.along[i];
        const int64_t v = k + f.shift[i];
        if (i + kAhead < span) {
            // The samples of a column some way on, fetched while these are summed: the columns lie a row apart.
            const int64_t ahead = std::clamp<int64_t>(k + f.shift[i + kAhead], 0, last);
            const char* p = reinterpret_cast<const char*>(src + f.along[i + kAhead] + ahead);
            hwy::Prefetch(p);
            hwy::Prefetch(p + (kLanes + 1) * sizeof(S) - 1);
        }
        if (v >= 0 && v + kBlock <= last) {
            if (std::is_integral_v<S> && f.frac[i] == 0.0f) StepWhole(d, row + v, prev, cur);
            else Step(d, row + v, frac, prev, cur);
        } else if (v + kBlock <= 0 || v >= last) {
            // Every sample the block reads is the same edge sample.
            const auto x = hn::Set(d, double(row[v >= last ? last : 0]));
            const auto term = hn::Add(x, hn::Mul(frac, hn::Sub(x, x)));
            for (size_t m = 0; m < kLanes; m += n) hn::StoreU(hn::Add(hn::LoadU(d, prev + m), term), d, cur + m);
        } else {
            for (int64_t j = 0; j <= kBlock; ++j) fill[j] = double(row[std::clamp<int64_t>(v + j, 0, last)]);
            Step(d, static_cast<const double*>(fill), frac, prev, cur);
        }
        prev_row = cur_row;
        if (i < 2 * f.h) continue;
        // Pixel column q's windows are complete.
        const int64_t q = i - 2 * f.h;
        if ((q + 1) % kBatch == 0 || q + 1 == columns) Means(d, f, k, ring, rows, q - q % kBatch, q + 1, out, stride);
    }
}

void BlockU8(const Family& f, const uint8_t* src, int64_t k, double* scratch, uint8_t* out, size_t stride) {
    Block(f, src, k, scratch, out, stride);
}
void BlockU16(const Family& f, const uint16_t* src, int64_t k, double* scratch, uint16_t* out, size_t stride) {
    Block(f, src, k, scratch, out, stride);
}
void BlockF32(const Family& f, const float* src, int64_t k, double* scratch, float* out, size_t stride) {
    Block(f, src, k, scratch, out, stride);
}

}  // namespace HWY_NAMESPACE
}  // namespace imaging::deep::motion
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/vector_unit.h"

namespace imaging::deep::motion {

bool vectors() { return !scalar_imaging(); }

size_t scratch_doubles(int64_t h) { return ring_rows(h) * kRow + kLanes + 8; }

bool block(const Family& f, const uint8_t* src, int64_t k, double* scratch, uint8_t* out, size_t stride) {
    static const auto fn = IMAGING_VECTOR(BlockU8);
    if (!vectors()) return false;
    fn(f, src, k, scratch, out, stride);
    return true;
}

bool block(const Family& f, const uint16_t* src, int64_t k, double* scratch, uint16_t* out, size_t stride) {
    static const auto fn = IMAGING_VECTOR(BlockU16);
    if (!vectors()) return false;
    fn(f, src, k, scratch, out, stride);
    return true;
}

bool block(const Family& f, const float* src, int64_t k, double* scratch, float* out, size_t stride) {
    static const auto fn = IMAGING_VECTOR(BlockF32);
    if (!vectors()) return false;
    fn(f, src, k, scratch, out, stride);
    return true;
}

}  // namespace imaging::deep::motion

#endif  // HWY_ONCE
