// The vector loop of deep resampling (deep_kernels.h), written once over Highway's vectors, compiled for the
// baseline, SSE4 and AVX2 and picked at run time (vector_unit.h), beside the scalar loop the test control
// runs instead (the same sums, rounded in another order).
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the path given here again for each further target, so the string has
// to stay this file's own path below the include root. If the file moves, the string moves with
// it.
#define HWY_TARGET_INCLUDE "standin/imaging/deep_kernels.cpp"
#include <hwy/foreach_target.h>  // includes this file once per target
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "standin/imaging/deep_kernels.h"

// ---- the scalar loop (once, whatever the target) ----
#ifndef IMAGING_DEEP_KERNELS_SCALAR
#define IMAGING_DEEP_KERNELS_SCALAR
namespace imaging::deep_kernels::scalar {

// One term of the weighted sum: the sample itself, or its product with the sample of a at the same
// place. With Premultiplied false, a is never read and may be null; the comma expression only
// marks it as used.
template <class T, bool Premultiplied>
float value(const T* c, const T* a, size_t x) {
    if constexpr (Premultiplied) return float(c[x]) * float(a[x]);
    else return (void)a, float(c[x]);
}

// Columns [x0, len) of the sum.
template <class T, bool Premultiplied>
void down(const T* c, const T* a, ptrdiff_t stride, int32_t n, const float* w, size_t x0, size_t len, float* col) {
    // Column x is the sum over j of w[j] times the value in row j, rows lying stride samples (not
    // bytes) apart. With n of 0 the column becomes 0. Starting at x0 lets a vector loop hand over
    // the columns it has not done.
    for (size_t x = x0; x < len; ++x) {
        float sum = 0;
        for (int32_t j = 0; j < n; ++j)
            sum += w[j] * value<T, Premultiplied>(c + j * stride, Premultiplied ? a + j * stride : nullptr, x);
        col[x] = sum;
    }
}

// Pixels [i0, n) of a bilinear row.
template <class T>
void bilinear(const T* p, ptrdiff_t w, const int32_t* index, const float* fx, const float* fy, int32_t i0, int32_t n, T* out) {
    // Each output pixel blends four samples: q[0] and q[1] by fx, the two w samples further on by
    // fx, then both results by fy. So index[i] + w + 1 must still lie inside p, even where a
    // weight is 0.
    for (int32_t i = i0; i < n; ++i) {
        const T* q = p + index[i];
        const float top = float(q[0]) + fx[i] * (float(q[1]) - float(q[0]));
        const float bottom = float(q[w]) + fx[i] * (float(q[w + 1]) - float(q[w]));
        const float v = top + fy[i] * (bottom - top);
        // Only a NaN differs from itself, so a NaN result is written as 0. Integer samples get 0.5
        // added before the cast cuts off the fraction, which rounds to nearest: 151.5 becomes 152.
        if constexpr (std::is_same_v<T, float>) out[i] = v == v ? v : 0.0f;
        else out[i] = T(v + 0.5f);
    }
}

}  // namespace imaging::deep_kernels::scalar
#endif

// From here to HWY_AFTER_NAMESPACE the functions are compiled with the instruction set of the
// current pass. HWY_NAMESPACE has another name in each pass, so the repeated definitions don't
// collide.
HWY_BEFORE_NAMESPACE();
namespace imaging::deep_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A vector of samples from `p` as floats.
template <class D, class T>
HWY_INLINE hn::Vec<D> LoadAsFloat(D df, const T* HWY_RESTRICT p) {
    if constexpr (std::is_same_v<T, float>) {
        return hn::LoadU(df, p);
    } else {
        // Integers are widened to 32 bits and then converted. dt has as many lanes as df, so with
        // 8 float lanes just 8 samples are loaded, 8 bytes for uint8_t, and nothing past them is
        // touched.
        const hn::RebindToSigned<D> di;
        const hn::Rebind<T, decltype(di)> dt;
        return hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(dt, p)));
    }
}

template <class D, class T, bool Premultiplied>
HWY_INLINE hn::Vec<D> Value(D df, const T* HWY_RESTRICT c, const T* HWY_RESTRICT a, size_t x) {
    if constexpr (Premultiplied) return hn::Mul(LoadAsFloat(df, c + x), LoadAsFloat(df, a + x));
    else return (void)a, LoadAsFloat(df, c + x);
}

// Four vectors of columns at a time (their sums independent), then one, then the scalar rest.
template <class T, bool Premultiplied>
void DownOf(const T* c, const T* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col) {
    const hn::ScalableTag<float> df;
    const size_t lanes = hn::Lanes(df);
    size_t x = 0;
    // Each block of columns runs through all n rows with its sums held in vectors, and col is
    // written once at the end. With 8 lanes and len 45, this loop does columns 0 to 31, the next
    // one 32 to 39, and the scalar loop 40 to 44.
    for (; x + 4 * lanes <= len; x += 4 * lanes) {
        auto s0 = hn::Zero(df), s1 = hn::Zero(df), s2 = hn::Zero(df), s3 = hn::Zero(df);
        for (int32_t j = 0; j < n; ++j) {
            const T* r = c + j * stride;
            // The offset is added only when a is in use, as a is null in the other case.
            const T* ra = Premultiplied ? a + j * stride : nullptr;
            const auto wj = hn::Set(df, w[j]);
            s0 = hn::MulAdd(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x), s0);
            s1 = hn::MulAdd(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x + lanes), s1);
            s2 = hn::MulAdd(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x + 2 * lanes), s2);
            s3 = hn::MulAdd(wj, Value<decltype(df), T, Premultiplied>(df, r, ra, x + 3 * lanes), s3);
        }
        hn::StoreU(s0, df, col + x), hn::StoreU(s1, df, col + x + lanes);
        hn::StoreU(s2, df, col + x + 2 * lanes), hn::StoreU(s3, df, col + x + 3 * lanes);
    }
    for (; x + lanes <= len; x += lanes) {
        auto s = hn::Zero(df);
        for (int32_t j = 0; j < n; ++j)
            s = hn::MulAdd(hn::Set(df, w[j]),
                           Value<decltype(df), T, Premultiplied>(df, c + j * stride, Premultiplied ? a + j * stride : nullptr, x), s);
        hn::StoreU(s, df, col + x);
    }
    // Starts at the first column not yet written, and does nothing when the vectors came out even.
    scalar::down<T, Premultiplied>(c, a, stride, n, w, x, len, col);
}

// Whether a is null is settled once here, so the loops are compiled separately for each case and
// carry no test per sample.
void DownU8(const uint8_t* c, const uint8_t* a, ptrdiff_t s, int32_t n, const float* w, size_t len, float* col) {
    a ? DownOf<uint8_t, true>(c, a, s, n, w, len, col) : DownOf<uint8_t, false>(c, a, s, n, w, len, col);
}
void DownU16(const uint16_t* c, const uint16_t* a, ptrdiff_t s, int32_t n, const float* w, size_t len, float* col) {
    a ? DownOf<uint16_t, true>(c, a, s, n, w, len, col) : DownOf<uint16_t, false>(c, a, s, n, w, len, col);
}
void DownF32(const float* c, const float* a, ptrdiff_t s, int32_t n, const float* w, size_t len, float* col) {
    a ? DownOf<float, true>(c, a, s, n, w, len, col) : DownOf<float, false>(c, a, s, n, w, len, col);
}

// The pairs of 16-bit samples side by side gathered as one 32-bit value each.
void BilinearU16(const uint16_t* p, ptrdiff_t w, const int32_t* index, const float* fx, const float* fy, int32_t n,
                 uint16_t* out) {
    const hn::ScalableTag<int32_t> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    const hn::Rebind<float, decltype(di)> df;
    const hn::Rebind<uint16_t, decltype(di)> d16;
    const int32_t lanes = int32_t(hn::Lanes(di));
    // Each gather fetches 32 bits at a byte offset, hence index and w are doubled for 2-byte
    // samples. Both doubled values and their sum must fit in int32_t.
    const int32_t* base = reinterpret_cast<const int32_t*>(p);
    const auto low = hn::Set(di, 0xFFFF), below = hn::Set(di, int32_t(2 * w));
    const auto half = hn::Set(df, 0.5f);
    // On a little-endian machine the left sample is in the low half. The pair 100, 300 is read as
    // 19660900: masking with 0xFFFF gives 100, shifting right by 16 gives 300.
    auto first = [&](auto v) { return hn::ConvertTo(df, hn::And(v, low)); };
    // The shift is done unsigned so that zeros come in from the top. A signed shift would turn a
    // right sample of 40000 into -25536.
    auto second = [&](auto v) { return hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<16>(hn::BitCast(du, v)))); };
    int32_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        const auto at = hn::ShiftLeft<1>(hn::LoadU(di, index + i));
        // A gathered value covers exactly q[0] and q[1], so the vectors read no sample that the
        // scalar loop would not.
        const auto top = hn::GatherOffset(di, base, at), bottom = hn::GatherOffset(di, base, hn::Add(at, below));
        const auto fxv = hn::LoadU(df, fx + i), fyv = hn::LoadU(df, fy + i);
        const auto t0 = first(top), b0 = first(bottom);
        // For top 100, 300 and bottom 103, 303 with fx 0.25, t is 150 and b is 153; fy 0.5 then
        // gives v 151.5.
        const auto t = hn::MulAdd(fxv, hn::Sub(second(top), t0), t0), b = hn::MulAdd(fxv, hn::Sub(second(bottom), b0), b0);
        const auto v = hn::MulAdd(fyv, hn::Sub(b, t), t);
        // ConvertTo truncates, so the added half rounds as in the scalar loop: 151.5 is stored as
        // 152. DemoteTo saturates to the range of uint16_t.
        hn::StoreU(hn::DemoteTo(d16, hn::ConvertTo(di, hn::Add(v, half))), d16, out + i);
    }
    scalar::bilinear(p, w, index, fx, fy, i, n, out);
}

// A float fills a 32-bit lane by itself, so a pair can't share one gather and four are needed per
// vector. GatherIndex scales by the sample size, so here index and w stay in samples.
void BilinearF32(const float* p, ptrdiff_t w, const int32_t* index, const float* fx, const float* fy, int32_t n, float* out) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const int32_t lanes = int32_t(hn::Lanes(df));
    const auto one = hn::Set(di, 1), below = hn::Set(di, int32_t(w));
    int32_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        const auto at = hn::LoadU(di, index + i), under = hn::Add(at, below);
        const auto t0 = hn::GatherIndex(df, p, at), t1 = hn::GatherIndex(df, p, hn::Add(at, one));
        const auto b0 = hn::GatherIndex(df, p, under), b1 = hn::GatherIndex(df, p, hn::Add(under, one));
        const auto fxv = hn::LoadU(df, fx + i), fyv = hn::LoadU(df, fy + i);
        const auto t = hn::MulAdd(fxv, hn::Sub(t1, t0), t0), b = hn::MulAdd(fxv, hn::Sub(b1, b0), b0);
        const auto v = hn::MulAdd(fyv, hn::Sub(b, t), t);
        // The lanes where v equals itself are kept and NaN lanes become 0, matching the scalar
        // loop.
        hn::StoreU(hn::IfThenElseZero(hn::Eq(v, v), v), df, out + i);
    }
    scalar::bilinear(p, w, index, fx, fy, i, n, out);
}

}  // namespace imaging::deep_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/kernels.h"
#include "standin/imaging/vector_unit.h"

namespace imaging::deep_kernels {

namespace {

#if HWY_TARGETS & HWY_AVX2
// The namespace N_AVX2 exists only if that target was compiled, so the name may be used only under
// this test. Otherwise a null pointer takes its place in the call of pick_unit.
#define DEEP_AVX2(F) &N_AVX2::F
#else
#define DEEP_AVX2(F) nullptr
#endif
#if HWY_TARGETS & HWY_SSE4
#define DEEP_SSE4(F) &N_SSE4::F
#else
#define DEEP_SSE4(F) nullptr
#endif
// The kernel F of the widest unit compiled that the processor has, chosen once.
#define DEEP_VECTOR(F)                                                                                          \
    ([] {                                                                                                       \
        static const auto chosen =                                                                              \
            pick_unit<decltype(&HWY_STATIC_DISPATCH(F))>(DEEP_AVX2(F), DEEP_SSE4(F), &HWY_STATIC_DISPATCH(F)); \
        return chosen;                                                                                          \
    }())

// Runs the scalar sum over the whole row, from column 0, with the same choice by a as the vector
// entries.
template <class T>
void scalar_down(const T* c, const T* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col) {
    a ? scalar::down<T, true>(c, a, stride, n, w, 0, len, col) : scalar::down<T, false>(c, a, stride, n, w, 0, len, col);
}

}  // namespace

// A null a gives the plain weighted sum, otherwise each sample is first multiplied by its partner
// in a. vectors_on() is asked on every call, while the kernel behind DEEP_VECTOR is picked on the
// first use here and kept in a static of its own.
void down(const uint8_t* c, const uint8_t* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col) {
    if (kernels::vectors_on()) return DEEP_VECTOR(DownU8)(c, a, stride, n, w, len, col);
    scalar_down(c, a, stride, n, w, len, col);
}
void down(const uint16_t* c, const uint16_t* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col) {
    if (kernels::vectors_on()) return DEEP_VECTOR(DownU16)(c, a, stride, n, w, len, col);
    scalar_down(c, a, stride, n, w, len, col);
}
void down(const float* c, const float* a, ptrdiff_t stride, int32_t n, const float* w, size_t len, float* col) {
    if (kernels::vectors_on()) return DEEP_VECTOR(DownF32)(c, a, stride, n, w, len, col);
    scalar_down(c, a, stride, n, w, len, col);
}

// The arguments go unchanged to either path. The scalar one starts at pixel 0, where the vector
// kernels use the same loop only for their rest.
void bilinear(const uint16_t* p, ptrdiff_t w, const int32_t* index, const float* fx, const float* fy, int32_t n,
              uint16_t* out) {
    if (kernels::vectors_on()) return DEEP_VECTOR(BilinearU16)(p, w, index, fx, fy, n, out);
    scalar::bilinear(p, w, index, fx, fy, 0, n, out);
}
void bilinear(const float* p, ptrdiff_t w, const int32_t* index, const float* fx, const float* fy, int32_t n, float* out) {
    if (kernels::vectors_on()) return DEEP_VECTOR(BilinearF32)(p, w, index, fx, fy, n, out);
    scalar::bilinear(p, w, index, fx, fy, 0, n, out);
}

}  // namespace imaging::deep_kernels
#endif  // HWY_ONCE
