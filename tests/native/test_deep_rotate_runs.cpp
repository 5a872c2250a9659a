// The runs of a deep rotation (imaging/planes_geometry.cpp and the vector loops of geometry_kernels.cpp) at many
// angles, against a reference a bilinear mix reproduces exactly: planes whose samples are an affine function
// of the column and the row give, at every pixel whose four samples lie in the source, that function at the
// pixel's point in the source. The cases reach the loops' every way of reading the source: whole row loads
// where a vector's points lie close together (small angles), gathers where they do not (steep angles, a
// source narrower than a vector's loads), the scalar rest of a run, an opaque source and a soft one (alpha
// below full, colour mixed premultiplied), 16-bit samples and floats above 1, outputs small and larger than
// the caches (written past them); the pixels no source sample reaches take the background.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/imaging/planes_geometry.h"
#include "standin/imaging/geometry.h"

namespace {

using imaging::DeepImage;

// Plane k's sample at (x, y): base + across * x + down * y (in the sample scale).
struct Slope {
    double base, across, down;
};
// The slopes of an image's planes: as steep as its size lets 16-bit samples stay in range, whole levels.
std::vector<Slope> slopes_of(int32_t w, int32_t h, int bytes) {
    const double steep = bytes == 2 ? double(std::max<int32_t>(1, 2900 / std::max(w, h))) : 300.0 / std::max(w, h);
    const Slope base[3] = {{1000, 11, 9}, {60000, -9, -11}, {20000, 7, -5}};
    std::vector<Slope> out;
    for (const Slope& s : base)
        out.push_back(bytes == 2 ? Slope{s.base, s.across * steep, s.down * steep}
                                 : Slope{s.base / 50000, s.across * steep / 3000, s.down * steep / 3000});
    return out;
}

DeepImage sloped(int32_t w, int32_t h, int bytes, double alpha) {
    DeepImage im(w, h, bytes, imaging::Model::RGB);
    const std::vector<Slope> slopes = slopes_of(w, h, bytes);
    imaging::with_sample_type(bytes, [&](auto t) {
        using T = decltype(t);
        for (int k = 0; k < 3; ++k)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    im.plane<T>(k).px[size_t(y) * size_t(w) + size_t(x)] =
                        T(slopes[k].base + slopes[k].across * x + slopes[k].down * y);
        T* a = im.plane<T>(3).px;
        for (size_t i = 0; i < im.count(); ++i) a[i] = T(alpha);
    });
    return im;
}

struct Case {
    double degrees;
    int32_t w, h;
    int bytes;
    bool opaque;
};

std::string name_of(const Case& c) {
    return std::to_string(c.degrees) + " degrees, " + std::to_string(c.w) + " x " + std::to_string(c.h) + ", " +
           std::to_string(c.bytes * 8) + "-bit" + (c.opaque ? ", opaque" : ", soft");
}

DeepImage rotated(const DeepImage& src, const imaging::Affine& m, int32_t ow, int32_t oh, const float* back) {
    DeepImage dst = imaging::deep::shaped_like(src, ow, oh);
    imaging::deep::rotate(src, 0, 0, dst, 0, 0, m, back);
    return dst;
}

TEST(DeepRotateRuns, AffinePlanesComeOutAsTheFunctionAtEachPixelsPoint) {
    std::vector<Case> cases;
    for (double degrees : {0.3, 5.0, 15.0, -33.0, 44.0, 60.0, 89.5, 135.0, -170.0})
        for (int bytes : {2, 4})
            for (bool opaque : {true, false}) cases.push_back({degrees, 300, 200, bytes, opaque});
    for (double degrees : {15.0, 70.0}) cases.push_back({degrees, 9, 120, 2, true});  // narrower than the row loads
    // Planes larger than the caches, written past them.
    cases.push_back({15.0, 2901, 2899, 2, true});
    cases.push_back({-24.0, 2047, 2103, 4, false});
    for (const Case& c : cases) {
        const double full = c.bytes == 2 ? 65535.0 : 1.0;
        const DeepImage src = sloped(c.w, c.h, c.bytes, c.opaque ? full : std::round(0.6 * full * 1e4) / 1e4);
        int32_t ow, oh;
        imaging::rotated_size(c.degrees, c.w, c.h, true, ow, oh);
        const imaging::Affine m = imaging::rotation_map(c.degrees, c.w, c.h, ow, oh);
        const float back[4] = {float(0.25 * full), float(0.5 * full), float(0.75 * full), float(full)};
        const DeepImage dst = rotated(src, m, ow, oh, back);
        const std::vector<Slope> slopes = slopes_of(c.w, c.h, c.bytes);
        const double det = m.a * m.e - m.b * m.d;
        double worst = 0, worst_alpha = 0;
        size_t inside = 0, far = 0, far_wrong = 0;
        imaging::with_sample_type(c.bytes, [&](auto t) {
            using T = decltype(t);
            for (int32_t y = 0; y < oh; ++y)
                for (int32_t x = 0; x < ow; ++x) {
                    const double px = x + 0.5 - m.c, py = y + 0.5 - m.f;
                    const double u = (m.e * px - m.b * py) / det - 0.5, v = (-m.d * px + m.a * py) / det - 0.5;
                    const double fu = std::floor(u), fv = std::floor(v);
                    const size_t at = size_t(y) * size_t(ow) + size_t(x);
                    // Points a hair from a sample's edge may fall either side of it: they are left out.
                    const bool clear = std::fabs(u - std::round(u)) > 1e-6 && std::fabs(v - std::round(v)) > 1e-6;
                    if (!clear) continue;
                    if (fu >= 0 && fv >= 0 && fu < c.w - 1 && fv < c.h - 1) {
                        ++inside;
                        for (int k = 0; k < 3; ++k) {
                            const double want = slopes[k].base + slopes[k].across * u + slopes[k].down * v;
                            worst = std::max(worst, std::fabs(double(dst.plane<T>(k).px[at]) - want));
                        }
                        worst_alpha = std::max(worst_alpha, std::fabs(double(dst.plane<T>(3).px[at]) - double(src.plane<T>(3).px[0])));
                    } else if (fu < -1 || fv < -1 || fu >= c.w || fv >= c.h) {
                        ++far;
                        for (int k = 0; k < 4; ++k) far_wrong += dst.plane<T>(k).px[at] != imaging::Sample<T>::of(back[k]);
                    }
                }
        });
        EXPECT_GT(inside, size_t(c.w) * size_t(c.h) / 2) << name_of(c);
        EXPECT_GT(far, 0u) << name_of(c);
        // Integers round the mix to the nearest level (the float sum's own error is a small part of one).
        EXPECT_LE(worst, c.bytes == 2 ? 0.6 : 2e-6) << name_of(c);
        EXPECT_LE(worst_alpha, c.bytes == 2 ? 0.6 : 2e-6) << name_of(c);
        EXPECT_EQ(far_wrong, 0u) << name_of(c);
    }
}

}  // namespace
