// The geometry of deep images (imaging/planes_geometry.h) against float64 references computed here on random
// full-depth samples (16-bit values that are never multiples of 257, floats up to 1.25): resampling by every
// filter up and down, over a source box reaching past the source, a rotation by 15 degrees, the exact turns,
// flips and copies of every kind and type, a soft alpha edge filtered premultiplied, masks of 2 and 4 bytes
// through the geometry operation, and the operation's planes at depth beside its ARGB ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "images/geometry_operation.h"
#include "tests/native/argb_landing.h"
#include "standin/imaging/planes_geometry.h"
#include "standin/imaging/geometry.h"

namespace {

using imaging::DeepImage;
using imaging::Model;
using imaging::Rect;
using imaging::Resampler;
using imaging::SourceBox;

// A sample's value as a double in its scale.
double value(const DeepImage& im, int k, size_t i) {
    return imaging::with_sample_type(im.bytes, [&](auto t) {
        using T = decltype(t);
        return double(im.plane<T>(k).px[i]);
    });
}
double full_of(int bytes) { return bytes == 1 ? 255.0 : bytes == 2 ? 65535.0 : 1.0; }
double tolerance_of(int bytes) { return bytes == 4 ? 1e-5 : bytes == 2 ? 2.0 : 1.0; }

// The model of three colour planes of `bytes` bytes that the deep loops filter: 8-bit RGB planes are ARGB
// pixels' samples and take those pixels' path (DeepLevels below), 8-bit Lab planes the deep one.
Model three_colours(int bytes) { return bytes == 1 ? Model::Lab : Model::RGB; }

// Random samples: 16-bit ones never a multiple of 257 (no 8-bit value widened), floats up to 1.25; alpha
// full (`opaque`) or between a quarter and full.
DeepImage random_image(int32_t w, int32_t h, int bytes, bool opaque, uint32_t seed, int colours = 3) {
    DeepImage im(w, h, bytes, colours == 3 ? three_colours(bytes) : Model::Multi, colours);
    std::mt19937 rng(seed);
    imaging::with_sample_type(bytes, [&](auto t) {
        using T = decltype(t);
        for (int k = 0; k < im.plane_count(); ++k) {
            T* p = im.plane<T>(k).px;
            const bool alpha = k == im.alpha_plane();
            for (size_t i = 0; i < im.count(); ++i) {
                if (alpha && opaque) {
                    p[i] = imaging::Sample<T>::full;
                    continue;
                }
                // A patch of colour above 1 that a filter's average keeps above 1.
                const int32_t x = int32_t(i % size_t(w)), y = int32_t(i / size_t(w));
                const bool hot = !alpha && x >= 2 && x < 10 && y >= 2 && y < 10;
                const double u = std::uniform_real_distribution<double>(alpha ? 0.25 : hot ? 1.15 : 0.0, alpha ? 1.0 : 1.25)(rng);
                if constexpr (std::is_same_v<T, float>) {
                    p[i] = float(u);
                } else if constexpr (std::is_same_v<T, uint16_t>) {
                    uint32_t v = uint32_t(std::min(u, 1.0) * 65534);
                    if (v % 257 == 0) ++v;
                    p[i] = uint16_t(v);
                } else {
                    p[i] = uint8_t(std::min(u, 1.0) * 255);
                }
            }
        }
    });
    return im;
}

// ---- the float64 references ----

// One axis of a resample, as the SourceBox says: each output's window over the picture within the edges,
// its weights divided by their sum there, the source samples [first, first + weights.size()) of it.
struct RefAxis {
    std::vector<int64_t> first;
    std::vector<std::vector<double>> w;
    RefAxis(Resampler kind, int32_t in, int32_t out, double from, double to, int32_t e0, int32_t e1) {
        const double scale = (to - from) / out, widen = std::max(1.0, scale);
        const double support = imaging::support_of(kind) * widen;
        for (int32_t o = 0; o < out; ++o) {
            const double c = from + (o + 0.5) * scale;
            const int64_t lo = std::max<int64_t>(int64_t(std::floor(c - support + 0.5)), e0);
            const int64_t hi = std::min<int64_t>(int64_t(std::floor(c + support + 0.5)), e1);
            double total = 0;
            std::vector<double> ws;
            for (int64_t j = lo; j < hi; ++j) total += imaging::filter_weight(kind, (double(j) - c + 0.5) / widen);
            int64_t f = -1;
            for (int64_t j = lo; j < hi; ++j)
                if (j >= 0 && j < in) {
                    if (f < 0) f = j;
                    ws.push_back(total != 0 ? imaging::filter_weight(kind, (double(j) - c + 0.5) / widen) / total : 0);
                }
            first.push_back(std::max<int64_t>(f, 0)), w.push_back(ws);
        }
    }
};

// The resample of every plane, colour premultiplied by alpha and divided after, by a direct 2-D sum.
std::vector<std::vector<double>> ref_resample(const DeepImage& src, int32_t ow, int32_t oh, Resampler kind, SourceBox b) {
    const RefAxis xs(kind, src.width, ow, b.x0, b.x1, b.edge_x0, b.edge_x1);
    const RefAxis ys(kind, src.height, oh, b.y0, b.y1, b.edge_y0, b.edge_y1);
    const int A = src.alpha_plane();
    std::vector<std::vector<double>> out(size_t(src.plane_count()), std::vector<double>(size_t(ow) * size_t(oh)));
    for (int32_t y = 0; y < oh; ++y)
        for (int32_t x = 0; x < ow; ++x) {
            std::vector<double> sum(size_t(src.plane_count()), 0.0);
            for (size_t j = 0; j < ys.w[size_t(y)].size(); ++j)
                for (size_t i = 0; i < xs.w[size_t(x)].size(); ++i) {
                    const size_t at = size_t(ys.first[size_t(y)] + int64_t(j)) * size_t(src.width) + size_t(xs.first[size_t(x)]) + i;
                    const double w = ys.w[size_t(y)][j] * xs.w[size_t(x)][i], a = value(src, A, at);
                    sum[size_t(A)] += w * a;
                    for (int k = 0; k < A; ++k) sum[size_t(k)] += w * a * value(src, k, at);
                }
            const size_t o = size_t(y) * size_t(ow) + size_t(x);
            const double full = full_of(src.bytes);
            out[size_t(A)][o] = std::clamp(sum[size_t(A)], 0.0, full);
            for (int k = 0; k < A; ++k) out[size_t(k)][o] = sum[size_t(A)] > 0 ? sum[size_t(k)] / sum[size_t(A)] : 0;
        }
    return out;
}

// A rotation by inverse mapping: each destination centre taken back through `to`, the four source samples
// around it mixed bilinearly, premultiplied, those outside the source taking `background` (null: zeros).
std::vector<std::vector<double>> ref_rotate(const DeepImage& src, int32_t sx, int32_t sy, int32_t ow, int32_t oh, int32_t dx,
                                            int32_t dy, const imaging::Affine& m, const float* background) {
    const int A = src.alpha_plane(), P = src.plane_count();
    const double det = m.a * m.e - m.b * m.d;
    std::vector<std::vector<double>> out(size_t(P), std::vector<double>(size_t(ow) * size_t(oh)));
    auto bg = [&](int k) { return background != nullptr ? double(background[k]) : 0.0; };
    for (int32_t y = 0; y < oh; ++y)
        for (int32_t x = 0; x < ow; ++x) {
            const double px = x + dx + 0.5 - m.c, py = y + dy + 0.5 - m.f;
            const double u = (m.e * px - m.b * py) / det - sx - 0.5, v = (-m.d * px + m.a * py) / det - sy - 0.5;
            const double x0 = std::floor(u), y0 = std::floor(v), fx = u - x0, fy = v - y0;
            std::vector<double> sum(size_t(P), 0.0);
            for (int i = 0; i < 4; ++i) {
                const int64_t X = int64_t(x0) + (i & 1), Y = int64_t(y0) + (i >> 1);
                const double w = ((i & 1) ? fx : 1 - fx) * ((i >> 1) ? fy : 1 - fy);
                const bool in = X >= 0 && Y >= 0 && X < src.width && Y < src.height;
                const size_t at = in ? size_t(Y) * size_t(src.width) + size_t(X) : 0;
                const double a = in ? value(src, A, at) : bg(A);
                sum[size_t(A)] += w * a;
                for (int k = 0; k < A; ++k) sum[size_t(k)] += w * a * (in ? value(src, k, at) : bg(k));
            }
            const size_t o = size_t(y) * size_t(ow) + size_t(x);
            out[size_t(A)][o] = sum[size_t(A)];
            for (int k = 0; k < A; ++k) out[size_t(k)][o] = sum[size_t(A)] > 0 ? sum[size_t(k)] / sum[size_t(A)] : 0;
        }
    return out;
}

// The largest difference between the image and the reference, colour weighed by the reference's alpha
// share (where little of a pixel is covered its colour is little of what it shows); integers clamped to
// their scale first.
double worst(const DeepImage& got, const std::vector<std::vector<double>>& want) {
    const double full = full_of(got.bytes);
    const int A = got.alpha_plane();
    double most = 0;
    for (int k = 0; k < got.plane_count(); ++k)
        for (size_t i = 0; i < got.count(); ++i) {
            double w = want[size_t(k)][i];
            if (got.bytes != 4) w = std::clamp(w, 0.0, full);
            const double share = k == A ? 1.0 : std::min(1.0, want[size_t(A)][i] / full);
            most = std::max(most, std::fabs(value(got, k, i) - w) * share);
        }
    return most;
}
double most_of(const DeepImage& im) {
    double m = -HUGE_VAL;
    for (int k = 0; k < im.colours; ++k)
        for (size_t i = 0; i < im.count(); ++i) m = std::max(m, value(im, k, i));
    return m;
}

// ---- resampling ----

struct ResizeCase {
    Resampler kind;
    const char* name;
};
const ResizeCase kFilters[] = {
    {Resampler::Nearest, "Nearest"},   {Resampler::Box, "Box"},         {Resampler::Bilinear, "Bilinear"},
    {Resampler::CatmullRom, "CatmullRom"}, {Resampler::CubicConvolution, "CubicConvolution"},
    {Resampler::CubicBSpline, "CubicBSpline"}, {Resampler::Mitchell, "Mitchell"}, {Resampler::Lanczos, "Lanczos"},
    {Resampler::Sinc, "Sinc"},         {Resampler::Bell, "Bell"},
};

class DeepResize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(DeepResize, MatchesTheReferenceUpAndDownOpaqueAndSoft) {
    const Resampler kind = GetParam().kind;
    struct Size {
        int32_t w, h, ow, oh;
    };
    const Size sizes[] = {{37, 29, 61, 47}, {61, 47, 23, 19}, {40, 33, 17, 50}};
    for (int bytes : {2, 4})
        for (bool opaque : {true, false})
            for (const Size& s : sizes) {
                const DeepImage src = random_image(s.w, s.h, bytes, opaque, uint32_t(s.w * 7 + bytes + opaque));
                DeepImage dst = imaging::deep::shaped_like(src, s.ow, s.oh);
                const SourceBox box{0, 0, double(s.w), double(s.h), 0, 0, s.w, s.h};
                imaging::deep::resample(src, dst, kind, box);
                const std::string what = std::string(GetParam().name) + " bytes " + std::to_string(bytes) +
                                         (opaque ? " opaque " : " soft ") + std::to_string(s.ow) + "x" + std::to_string(s.oh);
                if (kind == Resampler::Nearest) {
                    // Samples moved whole: each is one of the source's at the centre's place.
                    for (int32_t y = 0; y < s.oh; ++y)
                        for (int32_t x = 0; x < s.ow; ++x) {
                            const size_t from = size_t(std::floor((y + 0.5) * s.h / s.oh + 1e-9)) * size_t(s.w) +
                                                size_t(std::floor((x + 0.5) * s.w / s.ow + 1e-9));
                            for (int k = 0; k < src.plane_count(); ++k)
                                ASSERT_EQ(std::memcmp(dst.planes[size_t(k)].data() + (size_t(y) * size_t(s.ow) + size_t(x)) * size_t(bytes),
                                                      src.planes[size_t(k)].data() + from * size_t(bytes), size_t(bytes)), 0)
                                    << what;
                        }
                    continue;
                }
                EXPECT_LE(worst(dst, ref_resample(src, s.ow, s.oh, kind, box)), tolerance_of(bytes)) << what;
                if (opaque) {
                    EXPECT_TRUE(imaging::deep::is_opaque(dst)) << what;
                }
                // Float values above 1 pass through unclamped.
                if (bytes == 4) {
                    EXPECT_GT(most_of(dst), 1.0) << what;
                }
            }
}

TEST_P(DeepResize, AShareOfALargerPictureIsTransparentBeyondTheSource) {
    const Resampler kind = GetParam().kind;
    if (kind == Resampler::Nearest) return;
    for (int bytes : {2, 4})
        for (bool opaque : {true, false}) {
            const DeepImage src = random_image(30, 24, bytes, opaque, 99u + bytes);
            DeepImage dst = imaging::deep::shaped_like(src, 21, 31);
            const SourceBox box{-3.5, -2.0, 34.0, 25.5, -6, -5, 36, 28};
            imaging::deep::resample(src, dst, kind, box);
            EXPECT_LE(worst(dst, ref_resample(src, 21, 31, kind, box)), tolerance_of(bytes))
                << GetParam().name << " bytes " << bytes << (opaque ? " opaque" : " soft");
            EXPECT_FALSE(imaging::deep::is_opaque(dst));
        }
}

INSTANTIATE_TEST_SUITE_P(Filters, DeepResize, ::testing::ValuesIn(kFilters),
                         [](const ::testing::TestParamInfo<ResizeCase>& i) { return std::string(i.param.name); });

TEST(DeepResample, ASoftAlphaEdgeLendsNoColourFromTheTransparentSide) {
    // Red opaque on the left, a ramp of alpha, then transparent pixels holding green: filtered premultiplied,
    // no green reaches the edge.
    for (int bytes : {1, 2, 4}) {
        DeepImage src(24, 6, bytes, three_colours(bytes));
        imaging::with_sample_type(bytes, [&](auto t) {
            using T = decltype(t);
            const double full = full_of(bytes);
            for (int32_t y = 0; y < 6; ++y)
                for (int32_t x = 0; x < 24; ++x) {
                    const size_t i = size_t(y) * 24 + size_t(x);
                    const double a = x < 10 ? 1.0 : x < 14 ? (14 - x) / 5.0 : 0.0;
                    src.plane<T>(3).px[i] = imaging::Sample<T>::of(a * full);
                    src.plane<T>(0).px[i] = x < 14 ? imaging::Sample<T>::of(0.9 * full) : T(0);
                    src.plane<T>(1).px[i] = x < 14 ? T(0) : imaging::Sample<T>::of(full);
                }
        });
        for (Resampler kind : {Resampler::Bilinear, Resampler::Lanczos, Resampler::Mitchell}) {
            DeepImage dst = imaging::deep::shaped_like(src, 13, 6);
            imaging::deep::resample(src, dst, kind);
            const auto want = ref_resample(src, 13, 6, kind, {0, 0, 24, 6, 0, 0, 24, 6});
            EXPECT_LE(worst(dst, want), tolerance_of(bytes)) << bytes;
            for (size_t i = 0; i < dst.count(); ++i)
                if (value(dst, 3, i) > 0) {
                    EXPECT_LE(value(dst, 1, i), tolerance_of(bytes)) << "green at " << i << " bytes " << bytes;
                }
        }
    }
}

TEST(DeepResample, OpaqueBytePlanesStayWithinALevelOfTheReference) {
    // The filters without negative weights go through the 8-bit sums, whose rows between the passes are whole
    // levels (half a level each, at most, from the float sums), over the whole source or as a share of a
    // larger picture (colour over the source alone, alpha the share kept); the others through floats.
    struct Case {
        Resampler kind;
        SourceBox box;
        int32_t ow, oh;
        double tolerance;
    };
    const SourceBox whole{0, 0, 45, 33, 0, 0, 45, 33};
    const Case cases[] = {{Resampler::Box, whole, 17, 12, 1.5},          {Resampler::Bilinear, whole, 71, 50, 1.5},
                          {Resampler::CubicBSpline, whole, 23, 61, 1.5}, {Resampler::Bell, whole, 90, 20, 1.5},
                          {Resampler::Lanczos, whole, 71, 50, 1.0},      {Resampler::Mitchell, whole, 20, 14, 1.0},
                          {Resampler::Bilinear, {-3.5, -2.0, 48.0, 34.5, -6, -5, 50, 37}, 30, 41, 1.5},
                          {Resampler::Lanczos, {-3.5, -2.0, 48.0, 34.5, -6, -5, 50, 37}, 30, 41, 1.0}};
    const DeepImage src = random_image(45, 33, 1, true, 41u);
    for (const Case& c : cases) {
        DeepImage dst = imaging::deep::shaped_like(src, c.ow, c.oh);
        imaging::deep::resample(src, dst, c.kind, c.box);
        EXPECT_LE(worst(dst, ref_resample(src, c.ow, c.oh, c.kind, c.box)), c.tolerance) << int(c.kind) << " " << c.ow;
        EXPECT_EQ(imaging::deep::is_opaque(dst), c.box.edge_x0 == 0) << int(c.kind) << " " << c.ow;
    }
}

TEST(DeepRotate, OpaqueBytePlanesStayWithinALevelOfTheReference) {
    // The samples inside by the 8-bit rows in fractions of 1/4096, the edges and the background in floats.
    const DeepImage src = random_image(61, 47, 1, true, 43u);
    const float back[4] = {20, 200, 90, 255};
    for (double degrees : {15.0, -33.0, 89.5, 160.0})
        for (const float* bg : {static_cast<const float*>(nullptr), back}) {
            int32_t ow, oh;
            imaging::rotated_size(degrees, 61, 47, true, ow, oh);
            const imaging::Affine m = imaging::rotation_map(degrees, 61, 47, ow, oh);
            DeepImage dst = imaging::deep::shaped_like(src, ow, oh);
            imaging::deep::rotate(src, 0, 0, dst, 0, 0, m, bg);
            EXPECT_LE(worst(dst, ref_rotate(src, 0, 0, ow, oh, 0, 0, m, bg)), 1.0) << degrees << (bg ? " background" : "");
        }
}

// ---- rotation ----

TEST(DeepRotate, FifteenDegreesMatchesTheReference) {
    for (int bytes : {2, 4})
        for (bool opaque : {true, false})
            for (bool expand : {false, true}) {
                const DeepImage src = random_image(53, 41, bytes, opaque, uint32_t(bytes * 3 + opaque));
                int32_t ow, oh;
                imaging::rotated_size(15, 53, 41, expand, ow, oh);
                const imaging::Affine m = imaging::rotation_map(15, 53, 41, ow, oh);
                const double full = full_of(bytes);
                const float back[4] = {float(0.2 * full), float(0.7 * full), float(0.4 * full), float(full)};
                for (const float* bg : {static_cast<const float*>(nullptr), back}) {
                    DeepImage dst = imaging::deep::shaped_like(src, ow, oh);
                    imaging::deep::rotate(src, 0, 0, dst, 0, 0, m, bg);
                    EXPECT_LE(worst(dst, ref_rotate(src, 0, 0, ow, oh, 0, 0, m, bg)), tolerance_of(bytes))
                        << bytes << (opaque ? " opaque" : " soft") << (expand ? " expanded" : "") << (bg ? " background" : "");
                    if (bytes == 4) {
                        EXPECT_GT(most_of(dst), 1.0);
                    }
                }
            }
}

TEST(DeepRotate, ALayerWithinALargerCanvasLandsWhereTheCanvasMapSendsIt) {
    // A 20 x 16 layer at (7, 5) of a 40 x 30 canvas, its part of the rotated canvas from (3, 2) on.
    for (int bytes : {1, 2, 4}) {
        const DeepImage src = random_image(20, 16, bytes, true, 5u);
        const imaging::Affine m = imaging::rotation_map(-33, 40, 30, 40, 30);
        DeepImage dst = imaging::deep::shaped_like(src, 30, 27);
        imaging::deep::rotate(src, 7, 5, dst, 3, 2, m, nullptr);
        EXPECT_LE(worst(dst, ref_rotate(src, 7, 5, 30, 27, 3, 2, m, nullptr)), tolerance_of(bytes)) << bytes;
        Rect at{3, 2, 30, 27};
        imaging::deep::trim(dst, at);
        // The trimmed image keeps every covered pixel and starts and ends on one.
        EXPECT_LT(at.width, 30);
        bool left = false, top = false;
        for (int32_t y = 0; y < dst.height; ++y) left |= value(dst, 3, size_t(y) * size_t(dst.width)) != 0;
        for (int32_t x = 0; x < dst.width; ++x) top |= value(dst, 3, size_t(x)) != 0;
        EXPECT_TRUE(left && top) << bytes;
    }
}

// ---- exact moves ----

// Samples with every bit pattern a sample may hold (floats: NaN payloads, infinities, values above 1).
DeepImage patterned(int32_t w, int32_t h, int bytes) {
    DeepImage im(w, h, bytes, Model::CMYK);
    std::mt19937 rng(uint32_t(w * h + bytes));
    for (auto& p : im.planes)
        for (auto& b : p) b = uint8_t(rng());
    return im;
}
bool same_sample(const DeepImage& a, size_t i, const DeepImage& b, size_t j, int k) {
    return std::memcmp(a.planes[size_t(k)].data() + i * a.bytes, b.planes[size_t(k)].data() + j * b.bytes, a.bytes) == 0;
}

TEST(DeepExact, EveryTurnAndFlipMovesEverySampleBitForBit) {
    // One pixel, rows shorter than a vector, sides that leave every tail of the blocks of 16 and 8 and of the
    // tiles of 64, and rows of many vectors with one pixel more.
    const int32_t sizes[][2] = {{1, 1}, {1, 9}, {7, 3}, {31, 17}, {64, 32}, {67, 45}, {130, 89}, {257, 1}};
    for (const auto& size : sizes)
        for (int bytes : {1, 2, 4})
            for (int kind = 0; kind < imaging::kRotateFlipKinds; ++kind) {
                const int32_t w = size[0], h = size[1];
                const DeepImage src = patterned(w, h, bytes);
                int32_t ow, oh;
                imaging::rotate_flip_size(kind, w, h, ow, oh);
                DeepImage dst = imaging::deep::shaped_like(src, ow, oh);
                imaging::deep::rotate_flip(src, dst, kind);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        // Clockwise quarter turns (x, y) -> (H - 1 - y, x), then the mirrors.
                        int64_t X = x, Y = y, W = w, H = h;
                        for (int q = 0; q < (kind & 3); ++q) {
                            const int64_t nx = H - 1 - Y, ny = X;
                            X = nx, Y = ny, std::swap(W, H);
                        }
                        if (kind & 4) X = W - 1 - X;
                        if (kind & 8) Y = H - 1 - Y;
                        for (int k = 0; k < src.plane_count(); ++k)
                            ASSERT_TRUE(same_sample(dst, size_t(Y) * size_t(ow) + size_t(X), src, size_t(y) * size_t(w) + size_t(x), k))
                                << "kind " << kind << " bytes " << bytes << " size " << w << "x" << h;
                    }
            }
}

TEST(DeepExact, PlaceCopiesTheOverlapAndLeavesTheRest) {
    for (int bytes : {1, 2, 4})
        for (auto [dx, dy] : {std::pair{-5, 3}, std::pair{4, -7}, std::pair{10, 9}, std::pair{-30, 0}}) {
            const DeepImage src = patterned(23, 17, bytes);
            const DeepImage before = patterned(19, 21, bytes);
            DeepImage dst = before;
            imaging::deep::place(src, dst, dx, dy);
            for (int32_t y = 0; y < dst.height; ++y)
                for (int32_t x = 0; x < dst.width; ++x) {
                    const int32_t sx = x - dx, sy = y - dy;
                    const bool over = sx >= 0 && sy >= 0 && sx < src.width && sy < src.height;
                    const size_t i = size_t(y) * size_t(dst.width) + size_t(x);
                    for (int k = 0; k < dst.plane_count(); ++k)
                        ASSERT_TRUE(over ? same_sample(dst, i, src, size_t(sy) * size_t(src.width) + size_t(sx), k)
                                         : same_sample(dst, i, before, i, k))
                            << bytes << " " << dx << "," << dy;
                }
        }
}

TEST(DeepExact, LayoutsThatDifferAreRefused) {
    const DeepImage src(8, 8, 2, Model::RGB);
    DeepImage other(8, 8, 4, Model::RGB), turned(8, 9, 2, Model::RGB);
    EXPECT_THROW(imaging::deep::resample(src, other, Resampler::Bilinear), std::invalid_argument);
    EXPECT_THROW(imaging::deep::rotate_flip(src, turned, 1), std::invalid_argument);
    EXPECT_THROW(imaging::deep::place(src, other, 0, 0), std::invalid_argument);
}

// ---- masks through the geometry operation ----

// Big-endian samples of a mask: 16-bit values never a multiple of 257, floats of 0 to 1.
std::vector<uint8_t> mask_samples(int32_t w, int32_t h, int bytes, std::vector<double>& values) {
    std::mt19937 rng(uint32_t(w + h * bytes));
    std::vector<uint8_t> out;
    values.clear();
    for (int32_t i = 0; i < w * h; ++i) {
        uint32_t bits;
        if (bytes == 2) {
            uint32_t v = rng() % 65535;
            if (v % 257 == 0) ++v;
            bits = v, values.push_back(v);
        } else {
            const float f = std::uniform_real_distribution<float>(0, 1)(rng);
            std::memcpy(&bits, &f, 4), values.push_back(f);
        }
        for (int j = bytes - 1; j >= 0; --j) out.push_back(uint8_t(bits >> (8 * j)));
    }
    return out;
}
double mask_value(const std::vector<uint8_t>& s, int bytes, size_t i) {
    uint32_t bits = 0;
    for (int j = 0; j < bytes; ++j) bits = bits << 8 | s[i * size_t(bytes) + size_t(j)];
    if (bytes == 2) return bits;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
DeepImage as_alpha(const std::vector<double>& values, int32_t w, int32_t h, int bytes) {
    DeepImage im = imaging::deep::alpha_only(w, h, bytes);
    imaging::with_sample_type(bytes, [&](auto t) {
        using T = decltype(t);
        for (size_t i = 0; i < values.size(); ++i) im.plane<T>(0).px[i] = T(values[i]);
    });
    return im;
}

TEST(DeepMasks, TurnsShiftsAndCropsMoveMaskSamplesOfEveryWidthBitForBit) {
    // Each sample lands where its own pixel's rectangle lands under the operation, within the landed rectangle.
    using standin::geometry::Operation;
    const Rect at{5, 4, 22, 15};
    std::vector<Operation> ops;
    for (int turn : {1, 2, 3, 5, 7, 12}) {
        Operation op;
        op.kind = Operation::Kind::Turn, op.turn = turn, op.width = 40, op.height = 30;
        imaging::rotate_flip_size(turn, 40, 30, op.out_width, op.out_height);
        ops.push_back(op);
    }
    Operation shift;
    shift.kind = Operation::Kind::Shift, shift.width = shift.out_width = 40, shift.height = shift.out_height = 30;
    shift.dx = -9, shift.dy = 4;
    ops.push_back(shift);
    Operation crop = shift;
    crop.kind = Operation::Kind::Crop, crop.out_width = 20, crop.out_height = 12;
    ops.push_back(crop);
    std::mt19937 rng(17);
    for (int bytes : {1, 2, 4}) {
        std::vector<uint8_t> src(size_t(at.width) * size_t(at.height) * size_t(bytes));
        for (auto& b : src) b = uint8_t(rng());
        for (size_t n = 0; n < ops.size(); ++n) {
            std::vector<uint8_t> out;
            Rect landed;
            ops[n].samples(src, bytes, at, 0, out, landed);
            ASSERT_EQ(out.size(), size_t(landed.width) * size_t(landed.height) * size_t(bytes)) << n;
            std::vector<uint8_t> want(out.size(), 0);
            for (int32_t y = 0; y < at.height; ++y)
                for (int32_t x = 0; x < at.width; ++x) {
                    const Rect p = ops[n].kind == Operation::Kind::Turn
                                       ? imaging::rotate_flip_rect(ops[n].turn, 40, 30, {at.x + x, at.y + y, 1, 1})
                                       : Rect{at.x + x + ops[n].dx, at.y + y + ops[n].dy, 1, 1};
                    const int32_t lx = p.x - landed.x, ly = p.y - landed.y;
                    if (lx < 0 || ly < 0 || lx >= landed.width || ly >= landed.height) continue;
                    std::memcpy(&want[(size_t(ly) * size_t(landed.width) + size_t(lx)) * size_t(bytes)],
                                &src[(size_t(y) * size_t(at.width) + size_t(x)) * size_t(bytes)], size_t(bytes));
                }
            EXPECT_EQ(out, want) << "operation " << n << " bytes " << bytes;
        }
    }
}

TEST(DeepMasks, SixteenAndThirtyTwoBitMasksKeepTheirPrecisionThroughResampleAndRotate) {
    using standin::geometry::Operation;
    const Rect at{5, 4, 22, 15};
    for (int bytes : {2, 4}) {
        std::vector<double> values;
        const std::vector<uint8_t> src = mask_samples(at.width, at.height, bytes, values);
        const DeepImage ref_src = as_alpha(values, at.width, at.height, bytes);
        const double tol = tolerance_of(bytes);
        for (Resampler kind : {Resampler::Bilinear, Resampler::Lanczos}) {
            Operation op;
            op.kind = Operation::Kind::Resample, op.resampler = kind;
            op.width = 40, op.height = 30, op.out_width = 27, op.out_height = 41;
            std::vector<uint8_t> out;
            Rect landed;
            op.samples(src, bytes, at, 0, out, landed);
            const Rect want_rect = op.rect_of(at);
            ASSERT_EQ(landed.width, want_rect.width);
            ASSERT_EQ(out.size(), size_t(landed.width) * size_t(landed.height) * size_t(bytes));
            const auto want = ref_resample(ref_src, landed.width, landed.height, kind, op.source_box(at, landed));
            double most = 0;
            for (size_t i = 0; i < size_t(landed.width) * size_t(landed.height); ++i) {
                double w = want[0][i];
                if (bytes == 2) w = std::clamp(w, 0.0, 65535.0);
                most = std::max(most, std::fabs(mask_value(out, bytes, i) - w));
            }
            EXPECT_LE(most, tol) << "resample bytes " << bytes;
        }
        // A rotation on a white mask: the background is full scale, the result cut to what differs from it.
        Operation op;
        op.kind = Operation::Kind::Rotate;
        op.width = op.out_width = 40, op.height = op.out_height = 30;
        op.map = imaging::rotation_map(15, 40, 30, 40, 30);
        std::vector<uint8_t> out;
        Rect landed;
        op.samples(src, bytes, at, 255, out, landed);
        const Rect full_rect = op.rect_of(at);
        const float back = float(full_of(bytes));
        const auto want = ref_rotate(ref_src, at.x, at.y, full_rect.width, full_rect.height, full_rect.x, full_rect.y, op.map, &back);
        ASSERT_EQ(out.size(), size_t(landed.width) * size_t(landed.height) * size_t(bytes));
        double most = 0;
        for (int32_t y = 0; y < full_rect.height; ++y)
            for (int32_t x = 0; x < full_rect.width; ++x) {
                const int32_t lx = x + full_rect.x - landed.x, ly = y + full_rect.y - landed.y;
                const double w = want[0][size_t(y) * size_t(full_rect.width) + size_t(x)];
                if (lx < 0 || ly < 0 || lx >= landed.width || ly >= landed.height) most = std::max(most, std::fabs(w - back));
                else most = std::max(most, std::fabs(mask_value(out, bytes, size_t(ly) * size_t(landed.width) + size_t(lx)) - w));
            }
        EXPECT_LE(most, tol) << "rotate bytes " << bytes;
    }
}

// ---- the operation's planes at depth beside its ARGB planes ----

// An 8-bit deep image of an ARGB plane, and back.
DeepImage deep_of(const imaging::Image& im) {
    DeepImage d(im.width, im.height, 1, Model::RGB);
    for (size_t i = 0; i < d.count(); ++i)
        for (int k = 0; k < 4; ++k) d.planes[size_t(k)][i] = uint8_t(im.px[i] >> (k == 3 ? 24 : 16 - 8 * k));
    return d;
}

TEST(DeepOperation, PlanesAtDepthLandWhereTheArgbPlanesLand) {
    using standin::geometry::Operation;
    imaging::Image argb(31, 23);
    std::mt19937 rng(3);
    for (auto& p : argb.px) p = (rng() & 0x00FFFFFF) | uint32_t(128 + rng() % 128) << 24;
    const DeepImage deep = deep_of(argb);
    const Rect at{6, 4, 31, 23};
    std::vector<Operation> ops(6);
    // Filters without negative lobes: the ARGB path clips its 8-bit values between its passes.
    ops[0].kind = Operation::Kind::Resample, ops[0].resampler = Resampler::CubicBSpline;
    ops[0].width = 50, ops[0].height = 40, ops[0].out_width = 37, ops[0].out_height = 52;
    ops[1].kind = Operation::Kind::Shift, ops[1].width = ops[1].out_width = 50, ops[1].height = ops[1].out_height = 40;
    ops[1].dx = -9, ops[1].dy = 4;
    ops[2] = ops[1], ops[2].kind = Operation::Kind::Crop, ops[2].out_width = 20, ops[2].out_height = 25;
    ops[3].kind = Operation::Kind::Turn, ops[3].turn = 7, ops[3].width = 50, ops[3].height = 40;
    ops[3].out_width = 40, ops[3].out_height = 50;
    ops[4].kind = Operation::Kind::Rotate, ops[4].width = ops[4].out_width = 50, ops[4].height = ops[4].out_height = 40;
    ops[4].map = imaging::rotation_map(15, 50, 40, 50, 40);
    ops[5] = ops[0], ops[5].resampler = Resampler::Bilinear, ops[5].out_width = 90, ops[5].out_height = 70;
    for (size_t n = 0; n < ops.size(); ++n) {
        const imaging::Image want = native_tests::argb_landed(ops[n], argb.view(), at);
        DeepImage got;
        ops[n].plane(deep, at, got);
        ASSERT_EQ(got.width, want.width) << n;
        ASSERT_EQ(got.height, want.height) << n;
        const bool exact = ops[n].kind != Operation::Kind::Resample && ops[n].kind != Operation::Kind::Rotate;
        const DeepImage w = deep_of(want);
        int most = 0;
        for (size_t i = 0; i < got.count(); ++i)
            for (int k = 0; k < 4; ++k) {
                // Colour under little alpha shows little: weigh its difference by the coverage.
                const int a = w.planes[3][i];
                const int d = std::abs(int(got.planes[size_t(k)][i]) - int(w.planes[size_t(k)][i]));
                most = std::max(most, k == 3 ? d : d * a / 255);
            }
        EXPECT_LE(most, exact ? 0 : 3) << "operation " << n;
    }
    // A canvas rotation takes the deep background, one value a plane.
    Operation rot = ops[4];
    rot.deep_background = {255, 0, 0, 255};
    DeepImage canvas;
    rot.plane(deep, {0, 0, 31, 23}, canvas, true);
    EXPECT_EQ(canvas.width, 50);
    EXPECT_EQ(canvas.planes[0][size_t(39) * 50 + 49], 255);
    EXPECT_EQ(canvas.planes[3][size_t(39) * 50 + 49], 255);
    rot.deep_background = {255, 0, 0};
    EXPECT_THROW(rot.plane(deep, {0, 0, 31, 23}, canvas, true), std::invalid_argument);
}

// ---- 8-bit RGB and gray planes: their ARGB pixels' path ----

// Random pixels with alpha 0, 1, 254 and 255 among them (gray pixels carry their gray in each colour byte),
// resized and rotated as planes and as ARGB pixels.
void levels_match(int32_t w, int32_t h) {
    imaging::Image argb(w, h);
    std::mt19937 rng(uint32_t(7 + w * h));
    for (auto& p : argb.px) p = uint32_t(rng());
    const uint32_t alphas[4] = {0, 1, 254, 255};
    for (size_t k = 0; k < 4 && k < argb.px.size(); ++k) argb.px[k] = (argb.px[k] & 0xFFFFFFu) | alphas[k] << 24;
    struct Resize {
        Resampler kind;
        SourceBox box;
        int32_t ow, oh;
    };
    const SourceBox whole{0, 0, double(w), double(h), 0, 0, w, h};
    const SourceBox share{-3.5, -2.0, w + 3.0, h + 2.5, -6, -5, w + 6, h + 5};
    const Resize resizes[] = {{Resampler::Lanczos, whole, 75, 26}, {Resampler::CatmullRom, whole, 11, 9},
                              {Resampler::Bell, whole, 50, 23},    {Resampler::Bilinear, share, 30, 41},
                              {Resampler::Sinc, share, 9, 70}};
    const std::string size = " of " + std::to_string(w) + "x" + std::to_string(h);
    for (bool gray : {false, true}) {
        imaging::Image px = argb;
        DeepImage deep(w, h, 1, gray ? Model::Gray : Model::RGB);
        for (size_t i = 0; i < px.px.size(); ++i) {
            if (gray) px.px[i] = (px.px[i] & 0xFF000000u) | (px.px[i] & 0xFFu) * 0x010101u;
            for (int k = 0; k < deep.plane_count(); ++k)
                deep.planes[size_t(k)][i] = uint8_t(px.px[i] >> (k == deep.alpha_plane() ? 24 : 16 - 8 * k));
        }
        // Every plane of `got` is its byte of `want`'s pixels (a gray plane each colour byte).
        auto same = [&](const DeepImage& got, const imaging::Image& want, const std::string& what) {
            ASSERT_EQ(got.count(), want.px.size()) << what;
            size_t differ = 0;
            for (size_t i = 0; i < got.count(); ++i)
                for (int b = 0; b < 4; ++b) {
                    const int k = b == 3 ? got.alpha_plane() : gray ? 0 : 2 - b;
                    differ += got.planes[size_t(k)][i] != uint8_t(want.px[i] >> (8 * b));
                }
            EXPECT_EQ(differ, 0u) << what << size << (gray ? " gray" : " rgb");
        };
        for (const Resize& r : resizes) {
            DeepImage got = imaging::deep::shaped_like(deep, r.ow, r.oh);
            imaging::deep::resample(deep, got, r.kind, r.box);
            imaging::Image want(r.ow, r.oh);
            imaging::resample(px.view(), want.view(), r.kind, r.box);
            same(got, want, "resize " + std::to_string(int(r.kind)) + " to " + std::to_string(r.ow));
        }
        const float back_rgb[4] = {20, 200, 90, 180}, back_gray[2] = {90, 180};
        for (double degrees : {15.0, -33.0})
            for (bool background : {false, true}) {
                int32_t ow, oh;
                imaging::rotated_size(degrees, w, h, true, ow, oh);
                const imaging::Affine m = imaging::rotation_map(degrees, w, h, ow, oh);
                DeepImage got = imaging::deep::shaped_like(deep, ow, oh);
                imaging::deep::rotate(deep, 0, 0, got, 0, 0, m, background ? (gray ? back_gray : back_rgb) : nullptr);
                imaging::Image want(ow, oh);
                imaging::rotate(px.view(), 0, 0, want.view(), 0, 0, m,
                                background ? (gray ? 0xB45A5A5Au : 0xB414C85Au) : 0u);
                same(got, want, "rotate " + std::to_string(degrees) + (background ? " on a background" : ""));
            }
    }
}

TEST(DeepLevels, RgbAndGrayPlanesResizeAndRotateAsTheirPixelsDo) {
    // Rows shorter than a vector, of one vector and a tail, of whole vectors, one pixel, several rotation tiles.
    for (const auto& [w, h] : {std::pair{37, 23}, {5, 4}, {64, 9}, {1, 1}, {300, 7}, {1100, 9}})
        levels_match(w, h);
}

}  // namespace
