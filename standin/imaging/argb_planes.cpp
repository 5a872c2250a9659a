// 8-bit ARGB pixels split into planes and joined back (argb_planes.h), on the row threads.
#include "argb_planes.h"

#include "threads.h"

namespace imaging {

DeepImage planes_of(ConstPlane px) {
    DeepImage img(px.width, px.height, 1, Model::RGB);
    uint8_t* r = img.plane<uint8_t>(0).px, *g = img.plane<uint8_t>(1).px, *b = img.plane<uint8_t>(2).px;
    uint8_t* a = img.plane<uint8_t>(3).px;
    const size_t w = size_t(px.width);
    parallel_indexes(size_t(px.height), threads_for(uint64_t(px.count()) * 8), [&](unsigned, size_t y) {
        const uint32_t* in = px.row(int32_t(y));
        const size_t at = y * w;
        for (size_t x = 0; x < w; ++x) {
            const uint32_t v = in[x];
            r[at + x] = uint8_t(v >> 16), g[at + x] = uint8_t(v >> 8), b[at + x] = uint8_t(v), a[at + x] = uint8_t(v >> 24);
        }
    });
    return img;
}

void join_planes(const DeepImage& img, Rect at, Plane px) {
    const uint8_t* r = img.plane<uint8_t>(0).px, *g = img.plane<uint8_t>(1).px, *b = img.plane<uint8_t>(2).px;
    const uint8_t* a = img.plane<uint8_t>(3).px;
    const size_t w = size_t(img.width);
    parallel_indexes(size_t(at.height), threads_for(uint64_t(at.width) * uint64_t(at.height) * 8), [&](unsigned, size_t k) {
        const size_t y = size_t(at.y) + k;
        uint32_t* out = px.row(int32_t(y));
        for (size_t x = size_t(at.x); x < size_t(at.right()); ++x) {
            const size_t i = y * w + x;
            out[x] = argb(a[i], r[i], g[i], b[i]);
        }
    });
}

}  // namespace imaging
