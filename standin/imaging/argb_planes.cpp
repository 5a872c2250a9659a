// 8-bit ARGB pixels split into planes and joined back (argb_planes.h), on the row threads: each row's bytes
// de-interleaved and interleaved a vector at a time (Highway, the widest unit the processor has).
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "standin/imaging/argb_planes.cpp"
#include <hwy/foreach_target.h>  // includes this file again for each target
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace imaging {
namespace planes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// `n` pixels (bytes blue, green, red, alpha) into their four planes.
void Split(const uint32_t* px, size_t n, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a) {
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(px);
    size_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        hn::Vec<decltype(d)> vb, vg, vr, va;
        hn::LoadInterleaved4(d, in + 4 * x, vb, vg, vr, va);
        hn::StoreU(vr, d, r + x), hn::StoreU(vg, d, g + x), hn::StoreU(vb, d, b + x), hn::StoreU(va, d, a + x);
    }
    for (; x < n; ++x) {
        const uint32_t v = px[x];
        r[x] = uint8_t(v >> 16), g[x] = uint8_t(v >> 8), b[x] = uint8_t(v), a[x] = uint8_t(v >> 24);
    }
}

// `n` pixels of bytes red, green, blue, alpha (a decoded file's row) into their four planes.
void SplitRgba(const uint8_t* in, size_t n, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a) {
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    size_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        hn::Vec<decltype(d)> vr, vg, vb, va;
        hn::LoadInterleaved4(d, in + 4 * x, vr, vg, vb, va);
        hn::StoreU(vr, d, r + x), hn::StoreU(vg, d, g + x), hn::StoreU(vb, d, b + x), hn::StoreU(va, d, a + x);
    }
    for (; x < n; ++x) r[x] = in[4 * x], g[x] = in[4 * x + 1], b[x] = in[4 * x + 2], a[x] = in[4 * x + 3];
}

// Byte `k` (0 blue, 1 green, 2 red, 3 alpha) of `n` pixels into one plane.
void Byte(const uint32_t* px, size_t n, int k, uint8_t* out) {
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(px);
    size_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        hn::Vec<decltype(d)> v[4];
        hn::LoadInterleaved4(d, in + 4 * x, v[0], v[1], v[2], v[3]);
        hn::StoreU(v[k & 3], d, out + x);
    }
    for (; x < n; ++x) out[x] = uint8_t(px[x] >> (8 * (k & 3)));
}

// `n` samples of the four planes into pixels.
void Join(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, size_t n, uint32_t* px) {
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    uint8_t* out = reinterpret_cast<uint8_t*>(px);
    size_t x = 0;
    for (; x + lanes <= n; x += lanes)
        hn::StoreInterleaved4(hn::LoadU(d, b + x), hn::LoadU(d, g + x), hn::LoadU(d, r + x), hn::LoadU(d, a + x), d, out + 4 * x);
    for (; x < n; ++x) px[x] = uint32_t(a[x]) << 24 | uint32_t(r[x]) << 16 | uint32_t(g[x]) << 8 | b[x];
}

}  // namespace HWY_NAMESPACE
}  // namespace planes
}  // namespace imaging
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "standin/imaging/argb_planes.h"
#include "standin/imaging/threads.h"
#include "standin/imaging/vector_unit.h"

namespace imaging {

namespace planes {
namespace {
// The kernels of the widest unit this processor has.
auto splitter() { return IMAGING_VECTOR(Split); }
auto joiner() { return IMAGING_VECTOR(Join); }
}  // namespace
}  // namespace planes

void split_argb(const uint32_t* px, size_t n, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a) {
    static const auto kernel = planes::splitter();
    kernel(px, n, r, g, b, a);
}

void split_rgba(const uint8_t* rgba, size_t n, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a) {
    using namespace planes;
    static const auto kernel = IMAGING_VECTOR(SplitRgba);
    kernel(rgba, n, r, g, b, a);
}

void argb_byte(const uint32_t* px, size_t n, int k, uint8_t* out) {
    using namespace planes;
    static const auto kernel = IMAGING_VECTOR(Byte);
    kernel(px, n, k, out);
}

DeepImage planes_of(ConstPlane px) {
    const storage::Unfilled whole;  // every plane written whole below: blocks freed lately may serve
    DeepImage img(px.width, px.height, 1, Model::RGB);
    uint8_t* r = img.plane<uint8_t>(0).px, *g = img.plane<uint8_t>(1).px, *b = img.plane<uint8_t>(2).px;
    uint8_t* a = img.plane<uint8_t>(3).px;
    const size_t w = size_t(px.width);
    const auto split = planes::splitter();
    parallel_indexes(size_t(px.height), threads_for(uint64_t(px.count()) * 8), [&](unsigned, size_t y) {
        const size_t at = y * w;
        split(px.row(int32_t(y)), w, r + at, g + at, b + at, a + at);
    });
    return img;
}

void join_planes_into(const DeepImage& img, Rect at, uint32_t* out, size_t stride) {
    const uint8_t* r = img.plane<uint8_t>(0).px, *g = img.plane<uint8_t>(1).px, *b = img.plane<uint8_t>(2).px;
    const uint8_t* a = img.plane<uint8_t>(3).px;
    const size_t w = size_t(img.width);
    const auto join = planes::joiner();
    if (at.height == 1) {  // a pixel or a row: no thread is woken for it
        const size_t i = size_t(at.y) * w + size_t(at.x);
        join(r + i, g + i, b + i, a + i, size_t(at.width), out);
        return;
    }
    parallel_indexes(size_t(at.height), threads_for(uint64_t(at.width) * uint64_t(at.height) * 8), [&](unsigned, size_t k) {
        const size_t i = (size_t(at.y) + k) * w + size_t(at.x);
        join(r + i, g + i, b + i, a + i, size_t(at.width), out + k * stride);
    });
}

void join_planes(const DeepImage& img, Rect at, Plane px) {
    if (at.width <= 0 || at.height <= 0) return;
    join_planes_into(img, at, px.row(at.y) + at.x, size_t(px.stride));
}

}  // namespace imaging

#endif  // HWY_ONCE
