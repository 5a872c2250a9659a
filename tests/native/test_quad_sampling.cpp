// The perspective sampler's rows (imaging/quad_sampling.cpp) against a plain per-pixel loop over its public
// point and footprint samplers: byte for byte, on a mild perspective, a strong keystone whose far side reads
// grids of taps, a quad reaching past the destination, odd widths and soft alpha, bilinear and bicubic. The
// samplers over 8-bit planes (projective and warped) give the bytes the ARGB ones give, also where a tile
// of destination pixels reads more of the source than it gathers at once (a steep turn of a tall source),
// across tiles (destinations wider than one) and down and up a tall source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "standin/imaging/argb_planes.h"
#include "standin/imaging/quad_sampling.h"
#include "standin/imaging/warp.h"

namespace {

using imaging::Homography;
using imaging::Interpolation;

// The sampler's rule, pixel by pixel: each destination centre mapped through the map, one tap where the
// pixel spans up to kOneTapStep source pixels each way, else the footprint's mean.
void reference(imaging::ConstPlane src, imaging::Plane dst, int32_t dst_x, int32_t dst_y, const Homography& h,
               Interpolation kind) {
    const double* m = h.m;
    const double scale = imaging::centre_scale(h, dst_x, dst_y, dst.width, dst.height);
    constexpr double one = imaging::kOneTapStep * imaging::kOneTapStep;
    for (int32_t y = 0; y < dst.height; ++y) {
        const double cy = double(dst_y) + y + 0.5, cx = double(dst_x) + 0.5;
        double nx = m[0] * cx + m[1] * cy + m[2], ny = m[3] * cx + m[4] * cy + m[5], w = m[6] * cx + m[7] * cy + m[8];
        for (int32_t x = 0; x < dst.width; ++x, nx += m[0], ny += m[3], w += m[6]) {
            uint32_t p = 0;
            if (w > 1e-12) {
                const double inv = 1 / w, sx = nx * inv, sy = ny * inv;
                const double ax = (m[0] - sx * m[6]) * inv, ay = (m[3] - sy * m[6]) * inv;
                const double bx = (m[1] - sx * m[7]) * inv, by = (m[4] - sy * m[7]) * inv;
                if (ax * ax + ay * ay <= one && bx * bx + by * by <= one)
                    p = imaging::sample_point(src, sx, sy, kind, scale);
                else
                    p = imaging::sample_footprint(src, sx, sy, ax, ay, bx, by, kind, scale);
            }
            dst.row(y)[x] = imaging::unpremultiply(p);
        }
    }
}

imaging::Image pattern(int32_t w, int32_t h, bool soft) {
    imaging::Image im(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t a = soft ? uint32_t((x * 7 + y * 13) % 256) : 255;
            const uint32_t r = uint32_t(x * 255 / w), g = uint32_t(y * 255 / h), b = ((x / 5 + y / 7) % 2) * 255;
            im.view().at(x, y) = a << 24 | r << 16 | g << 8 | b;
        }
    return im;
}

struct Case {
    const char* name;
    int32_t src_w, src_h, dst_w, dst_h, dst_x, dst_y;
    imaging::Quad quad;
    bool soft;
};

const Case kCases[] = {
    {"mild", 211, 197, 203, 199, 0, 0, {{{10, 4}, {195, 20}, {190, 196}, {6, 180}}}, false},
    {"keystone", 257, 131, 301, 173, -3, 2, {{{120, 5}, {180, 5}, {297, 170}, {3, 170}}}, true},
    {"past_the_edges", 64, 64, 77, 45, 5, -7, {{{-30, -20}, {110, 0}, {90, 80}, {-10, 60}}}, true},
    {"narrow", 3, 29, 13, 31, 0, 0, {{{1.5, 0.25}, {11.75, 2}, {12.5, 30}, {0.5, 27}}}, false},
    {"steep_turn", 90, 400, 300, 260, 0, 0, {{{10, 150}, {80, 100}, {290, 250}, {220, 300}}}, true},
    // A tall source read down it and (mirrored) up it.
    {"tall", 50, 700, 80, 720, 0, 0, {{{5, 5}, {75, 40}, {70, 715}, {2, 690}}}, true},
    {"tall_mirrored", 50, 700, 80, 720, 0, 0, {{{2, 715}, {75, 690}, {70, 5}, {5, 40}}}, true},
};

// `img` (ARGB pixels) as planes, and planes back as ARGB pixels.
imaging::DeepImage planes(const imaging::Image& img) { return imaging::planes_of(std::as_const(img).view()); }
imaging::Image joined(const imaging::DeepImage& planes) {
    imaging::Image out(planes.width, planes.height);
    imaging::join_planes(planes, imaging::Rect{0, 0, planes.width, planes.height}, out.view());
    return out;
}

// The map from the destination to the source of a case's quad, positive over it.
bool to_source(const Case& c, Homography& back) {
    Homography place;
    if (!imaging::rect_to_quad(0, 0, c.src_w, c.src_h, c.quad, place) || !place.inverse(back)) return false;
    back.positive_at((c.quad.p[0].x + c.quad.p[2].x) / 2, (c.quad.p[0].y + c.quad.p[2].y) / 2);
    return true;
}

// Byte for byte the same pixels, and the quad drawn, not only cleared.
void expect_same(const imaging::Image& want, const imaging::Image& got) {
    ASSERT_EQ(want.width, got.width);
    ASSERT_EQ(want.height, got.height);
    size_t drawn = 0;
    for (int32_t y = 0; y < want.height; ++y)
        for (int32_t x = 0; x < want.width; ++x) {
            ASSERT_EQ(got.view().at(x, y), want.view().at(x, y)) << "at " << x << ", " << y;
            drawn += want.view().at(x, y) != 0;
        }
    EXPECT_GT(drawn, size_t(want.width) * size_t(want.height) / 8);
}

class QuadRows : public ::testing::TestWithParam<std::tuple<Case, Interpolation>> {};

TEST_P(QuadRows, MatchThePerPixelRule) {
    const auto& [c, kind] = GetParam();
    const imaging::Image src = pattern(c.src_w, c.src_h, c.soft);
    Homography back;
    ASSERT_TRUE(to_source(c, back));
    imaging::Image got(c.dst_w, c.dst_h, 0x12345678u), want(c.dst_w, c.dst_h, 0x9abcdef0u);
    imaging::sample_projective(src.view(), got.view(), c.dst_x, c.dst_y, back, kind);
    reference(src.view(), want.view(), c.dst_x, c.dst_y, back, kind);
    expect_same(want, got);
}

TEST_P(QuadRows, PlanesGiveTheArgbBytes) {
    const auto& [c, kind] = GetParam();
    const imaging::Image src = pattern(c.src_w, c.src_h, c.soft);
    Homography back;
    ASSERT_TRUE(to_source(c, back));
    imaging::Image want(c.dst_w, c.dst_h);
    imaging::sample_projective(src.view(), want.view(), c.dst_x, c.dst_y, back, kind);
    imaging::DeepImage got(c.dst_w, c.dst_h, 1, imaging::Model::RGB, 3);
    imaging::sample_projective(planes(src), got, c.dst_x, c.dst_y, back, kind);
    expect_same(want, joined(got));
}

TEST_P(QuadRows, WarpedPlanesGiveTheArgbBytes) {
    const auto& [c, kind] = GetParam();
    const imaging::Image src = pattern(c.src_w, c.src_h, c.soft);
    imaging::WarpSpec spec;
    spec.style = imaging::WarpStyle::Flag;
    spec.bend = 40;
    spec.right = c.src_w, spec.bottom = c.src_h;
    const imaging::WarpMap warp(spec);
    const imaging::Box frame{0, 0, double(c.src_w), double(c.src_h)};
    const imaging::Box box = warp.extent(0, 0, c.src_w, c.src_h);
    Homography place;
    ASSERT_TRUE(imaging::rect_to_quad(box.x0, box.y0, box.x1, box.y1, c.quad, place));
    imaging::Image want(c.dst_w, c.dst_h);
    imaging::sample_warped({src.view(), 0, 0, frame.x1, frame.y1}, warp, place, want.view(), c.dst_x, c.dst_y, kind);
    imaging::DeepImage got(c.dst_w, c.dst_h, 1, imaging::Model::RGB, 3);
    imaging::sample_warped(planes(src), frame, warp, place, got, c.dst_x, c.dst_y, kind);
    expect_same(want, joined(got));
}

INSTANTIATE_TEST_SUITE_P(Cases, QuadRows,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Interpolation::Bilinear, Interpolation::Bicubic)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Interpolation::Bicubic ? "_bicubic" : "_bilinear");
                         });

}  // namespace
