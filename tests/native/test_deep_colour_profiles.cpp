// Colour at depth through the models' default profiles (imaging/colour.h): conversions between every
// pair of model and depth against LittleCMS called here in doubles on profiles opened here, the depth rules
// within one profile, the separation's round trip through the press profile and its ink, and single colours.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "deep_samples.h"
#include "standin/imaging/colour.h"

namespace {

using namespace native_tests;

// ---- the reference: LittleCMS in doubles, relative colorimetric with black-point compensation ----

cmsHPROFILE gray_profile(bool srgb_curve) {
    const cmsFloat64Number curve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* t = srgb_curve ? cmsBuildParametricToneCurve(nullptr, 4, curve) : cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), t);
    cmsFreeToneCurve(t);
    return p;
}
cmsHPROFILE linear_srgb_profile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    return p;
}

// The profile a model's pictures at a depth take where they name none: sRGB (linear for floats), a gray of
// the sRGB tone curve under D50 (linear for floats), the press profile's file, Lab under D50.
cmsHPROFILE profile_of(Model m, int bytes) {
    static const cmsHPROFILE srgb = cmsCreate_sRGBProfile(), linear_srgb = linear_srgb_profile(),
                             gray = gray_profile(true), linear_gray = gray_profile(false),
                             press = cmsOpenProfileFromFile(BRIMLE_PRESS_PROFILE, "r"),
                             lab = cmsCreateLab4Profile(nullptr);
    switch (m) {
    case Model::RGB: return bytes == 4 ? linear_srgb : srgb;
    case Model::Gray: return bytes == 4 ? linear_gray : gray;
    case Model::CMYK: return press;
    default: return lab;
    }
}
cmsUInt32Number double_format(Model m) {
    return m == Model::RGB ? TYPE_RGB_DBL : m == Model::Gray ? TYPE_GRAY_DBL : m == Model::CMYK ? TYPE_CMYK_DBL : TYPE_Lab_DBL;
}

// A pixel's samples as LittleCMS's units (RGB and gray 0..1, ink in percent, Lab as L, a, b), and back.
void to_units(Model m, int bytes, const double* s, double* u) {
    for (int k = 0; k < imaging::model_colours(m); ++k)
        u[k] = m == Model::CMYK ? (1.0 - s[k] / full(bytes)) * 100.0
             : m == Model::Lab ? (k == 0 ? s[k] / full(bytes) * 100.0 : (s[k] - centre(bytes)) / per_unit(bytes))
                               : s[k] / full(bytes);
}
void from_units(Model m, int bytes, const double* u, double* s) {
    for (int k = 0; k < imaging::model_colours(m); ++k)
        s[k] = m == Model::CMYK ? (1.0 - u[k] / 100.0) * full(bytes)
             : m == Model::Lab ? (k == 0 ? u[k] / 100.0 * full(bytes) : u[k] * per_unit(bytes) + centre(bytes))
                               : u[k] * full(bytes);
}

// Colours (`n` pixels of `from`'s colour samples at `from_bytes`, pixel after pixel) in `to` at `bytes`,
// unrounded; by depth alone where the two take one profile.
std::vector<double> reference(const std::vector<double>& in, Model from, int from_bytes, Model to, int bytes) {
    const int ci = imaging::model_colours(from), co = imaging::model_colours(to);
    const size_t n = in.size() / size_t(ci);
    std::vector<double> a(in.size()), b(n * size_t(co)), out(b.size());
    for (size_t i = 0; i < n; ++i) to_units(from, from_bytes, &in[i * size_t(ci)], &a[i * size_t(ci)]);
    // Beside integers, LittleCMS reads float samples as 16-bit words: float light beyond 0..1 into integers
    // reads as the end of the range, each channel alone (the module's 16-bit Lab is written from floats).
    if (from_bytes == 4 && bytes != 4 && !(to == Model::Lab && bytes == 2) && (from == Model::RGB || from == Model::Gray))
        for (double& u : a) u = std::clamp(u, 0.0, 1.0);
    const cmsHPROFILE p = profile_of(from, from_bytes), q = profile_of(to, bytes);
    if (p == q) {
        b = a;
    } else {
        cmsHTRANSFORM t = cmsCreateTransform(p, double_format(from), q, double_format(to), INTENT_RELATIVE_COLORIMETRIC,
                                             cmsFLAGS_NOCACHE | cmsFLAGS_BLACKPOINTCOMPENSATION);
        EXPECT_NE(t, nullptr);
        if (t == nullptr) return out;
        cmsDoTransform(t, a.data(), b.data(), cmsUInt32Number(n));
        cmsDeleteTransform(t);
    }
    for (size_t i = 0; i < n; ++i) from_units(to, bytes, &b[i * size_t(co)], &out[i * size_t(co)]);
    return out;
}
// The colour samples of an image, pixel after pixel.
std::vector<double> colours_of(const DeepImage& im) {
    std::vector<double> v;
    for (size_t i = 0; i < im.count(); ++i)
        for (int k = 0; k < im.colours; ++k) v.push_back(sample_of(im, k, i));
    return v;
}
std::vector<double> reference(const DeepImage& src, Model to, int bytes) {
    return reference(colours_of(src), src.model, src.bytes, to, bytes);
}

// How far samples lie from the reference: the worst and the mean, in levels (floats: relative to 1 beyond 1).
struct Distance {
    double worst = 0, sum = 0;
    size_t count = 0;
    void add(double got, double want, int bytes) {
        if (bytes != 4) want = std::clamp(want, 0.0, full(bytes));
        const double d = std::fabs(got - want) / (bytes == 4 ? std::max(1.0, std::fabs(want)) : 1.0);
        worst = std::max(worst, d), sum += d, ++count;
    }
    double mean() const { return count ? sum / double(count) : 0.0; }
};

// Whether each pixel's colour lies inside the gamut of both sides: its reference colour in `to` (unclamped)
// within the samples' range, and that colour back in the source's profile within 1 of the CIE Lab distance
// (D50) of the source's colour (a gray keeps the lightness alone).
std::vector<bool> in_gamut(const DeepImage& src, const std::vector<double>& want, Model to, int bytes) {
    std::vector<double> was = colours_of(src);
    const std::vector<double> back = reference(want, to, bytes, src.model, src.bytes);
    const std::vector<double> lab = reference(was, src.model, src.bytes, Model::Lab, 4),
                              lab_back = reference(back, src.model, src.bytes, Model::Lab, 4);
    const int co = imaging::model_colours(to);
    std::vector<bool> inside(src.count(), true);
    for (size_t i = 0; i < src.count(); ++i) {
        for (int k = 0; k < co; ++k) {
            const double v = want[i * size_t(co) + size_t(k)];
            if (v < -1e-9 * full(bytes) || v > full(bytes) * (1 + 1e-9)) inside[i] = false;
        }
        double e = 0;
        for (int k = 0; k < (to == Model::Gray ? 1 : 3); ++k) {
            const double d = (lab[i * 3 + size_t(k)] - lab_back[i * 3 + size_t(k)]) * (k == 0 ? 100 : 256);
            e += d * d;
        }
        if (!(e <= 1.0)) inside[i] = false;
    }
    return inside;
}

// ---- conversions ----

// BRIMLE_MEASURE_COLOUR set: the tests print the distances they measure (to set the tolerances by).
bool measuring() { return std::getenv("BRIMLE_MEASURE_COLOUR") != nullptr; }

struct Pair {
    Model from;
    int from_bytes;
    Model to;
    int to_bytes;
};

// Whether LittleCMS runs the pair's conversion over tables it precalculates for the pair (integer samples
// on both sides; the module reads and writes 16-bit Lab as floats), rather than in floats as the reference.
bool tabled(const Pair& p) {
    auto integers = [](Model m, int bytes) { return bytes != 4 && !(m == Model::Lab && bytes == 2); };
    return integers(p.from, p.from_bytes) && integers(p.to, p.to_bytes);
}

std::string pair_name(const Pair& p) {
    return name(p.from) + std::to_string(p.from_bytes * 8) + "to" + name(p.to) + std::to_string(p.to_bytes * 8);
}

// How far the module's samples may lie from the reference (levels; floats relative to 1 beyond it): the
// worst for colours inside both gamuts, the worst and the mean of all, as measured over the random images
// (ink to 400 %, Lab's a and b over their whole range: many colours far outside the other side's gamut) and
// held within a tenth more.
struct Tolerance {
    double inside, worst, mean;
};
// Pairs over precalculated tables: their grid's interpolation, widest where the press profile's separation
// or Lab's gamut bends (a gray's ink, Lab far outside sRGB), about 257 times the 8-bit error at 16 bits.
// RGB to RGB and gray to gray of one profile change depth alone; gray to RGB repeats the gray.
struct Measured {
    const char* pair;
    double worst, mean;
};
const Measured kTabled[] = {
    {"RGB8toGray8", 0.59, 0.28}, {"RGB8toGray16", 34, 4.7}, {"RGB8toCMYK8", 2.2, 0.27},
    {"RGB8toCMYK16", 570, 39}, {"RGB8toLab8", 0.64, 0.27}, {"RGB16toGray8", 0.57, 0.28},
    {"RGB16toGray16", 29, 4.1}, {"RGB16toCMYK8", 6.6, 0.31}, {"RGB16toCMYK16", 1700, 51},
    {"RGB16toLab8", 0.72, 0.28}, {"Gray8toRGB8", 2.4e-05, 4.6e-06}, {"Gray8toRGB16", 0.0061, 0.0012},
    {"Gray8toCMYK8", 15, 0.71}, {"Gray8toCMYK16", 3900, 140}, {"Gray8toLab8", 0.81, 0.096},
    {"Gray16toRGB8", 0.55, 0.28}, {"Gray16toRGB16", 0.0065, 0.0012}, {"Gray16toCMYK8", 17, 0.84},
    {"Gray16toCMYK16", 4100, 170}, {"Gray16toLab8", 0.79, 0.092}, {"CMYK8toRGB8", 13, 0.41},
    {"CMYK8toRGB16", 3200, 68}, {"CMYK8toGray8", 2.4, 0.33}, {"CMYK8toGray16", 490, 37},
    {"CMYK8toLab8", 1.9, 0.31}, {"CMYK16toRGB8", 11, 0.41}, {"CMYK16toRGB16", 2800, 64},
    {"CMYK16toGray8", 1.4, 0.33}, {"CMYK16toGray16", 370, 37}, {"CMYK16toLab8", 2, 0.31},
    {"Lab8toRGB8", 42, 0.46}, {"Lab8toRGB16", 11000, 88}, {"Lab8toGray8", 0.74, 0.3},
    {"Lab8toGray16", 120, 5}, {"Lab8toCMYK8", 9.2, 0.36}, {"Lab8toCMYK16", 2300, 80},
};
Tolerance tolerance(const Pair& p) {
    // Into floats: LittleCMS's float pipeline, as the reference's (single against double precision).
    if (p.to_bytes == 4) return {3e-5, 3e-5, 1e-7};
    if (tabled(p))
        for (const Measured& m : kTabled)
            if (pair_name(p) == m.pair) return {m.worst, m.worst, m.mean};
    // One profile (depth alone), or a float side (LittleCMS's float pipeline): the reference rounded. Where
    // only the source is in floats, LittleCMS reads them as 16-bit words: linear light near black up to 8
    // levels off at 16 bits once encoded. A Lab source far outside the other side's gamut is clipped in XYZ
    // on that way, not at the end (5.4 levels at 8 bits, 1451 at 16 measured), rarely: the mean stays small.
    const bool eight = p.to_bytes == 1, lab = p.from == Model::Lab && p.to != Model::Lab && p.to != Model::Gray;
    if (eight) return {0.51, lab ? 6.0 : 0.51, 0.26};
    return {8.1, lab ? 1600 : 8.1, 1.6};
}

class Conversion : public ::testing::TestWithParam<Pair> {};

TEST_P(Conversion, MatchesLittleCmsInDoubles) {
    const Pair p = GetParam();
    const DeepImage src = random_image(p.from, p.from_bytes, 7u + uint32_t(p.from) * 3 + uint32_t(p.from_bytes));
    DeepImage out;
    imaging::deep::convert(src, p.to, p.to_bytes, out);
    ASSERT_EQ(out.width, src.width);
    ASSERT_EQ(out.colours, imaging::model_colours(p.to));
    ASSERT_EQ(out.bytes, p.to_bytes);
    const std::vector<double> want = reference(src, p.to, p.to_bytes);
    const std::vector<bool> inside = in_gamut(src, want, p.to, p.to_bytes);
    const Tolerance tol = tolerance(p);
    Distance d, all;
    size_t at = 0;
    for (size_t i = 0; i < src.count(); ++i) {
        for (int k = 0; k < out.colours; ++k, ++at) {
            all.add(sample_of(out, k, i), want[at], p.to_bytes);
            if (inside[i]) d.add(sample_of(out, k, i), want[at], p.to_bytes);
        }
        const double alpha = sample_of(src, src.alpha_plane(), i) / full(p.from_bytes) * full(p.to_bytes);
        Distance a;
        a.add(sample_of(out, out.alpha_plane(), i), alpha, p.to_bytes);
        ASSERT_LE(a.worst, p.to_bytes == 4 ? 1e-6 : 0.5 + 1e-6) << "alpha by depth alone, pixel " << i;
    }
    if (measuring())
        std::printf("MEASURE %s inside %.6g worst %.6g mean %.6g\n", pair_name(p).c_str(), d.worst, all.worst, all.mean());
    EXPECT_LE(d.worst, tol.inside) << "inside both gamuts";
    EXPECT_LE(all.worst, tol.worst);
    EXPECT_LE(all.mean(), tol.mean);
    EXPECT_GT(d.count, 0u) << "no colour inside both gamuts";
}

std::vector<Pair> all_pairs() {
    std::vector<Pair> out;
    for (Model a : {Model::RGB, Model::Gray, Model::CMYK, Model::Lab})
        for (int ab : {1, 2, 4})
            for (Model b : {Model::RGB, Model::Gray, Model::CMYK, Model::Lab})
                for (int bb : {1, 2, 4}) out.push_back({a, ab, b, bb});
    return out;
}

INSTANTIATE_TEST_SUITE_P(EveryModelAndDepth, Conversion, ::testing::ValuesIn(all_pairs()),
                         [](const ::testing::TestParamInfo<Pair>& info) { return pair_name(info.param); });

// ---- depth within one profile ----

// RGB and gray at 8 and 16 bits, and CMYK and Lab at every depth, take one profile: 8 to 16 bits is
// v * 257, 16 to 8 rounds, and floats keep every 16-bit value. RGB and gray to and from floats go through
// linear light.
TEST(DepthRules, WideningIsExactNarrowingRoundsAndFloatsKeepEverySixteenBitValue) {
    for (Model m : {Model::RGB, Model::Gray}) {
        DeepImage eight(256, 1, 1, m);
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < eight.plane_count(); ++k) eight.plane<uint8_t>(k).px[v] = uint8_t(v);
        DeepImage sixteen;
        imaging::deep::convert(eight, m, 2, sixteen);
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < sixteen.plane_count(); ++k) ASSERT_EQ(sixteen.plane<uint16_t>(k).px[v], v * 257) << name(m);
    }
    for (Model m : {Model::RGB, Model::Gray, Model::CMYK, Model::Lab}) {
        DeepImage all(65536, 1, 2, m);
        for (int v = 0; v < 65536; ++v)
            for (int k = 0; k < all.plane_count(); ++k) all.plane<uint16_t>(k).px[v] = uint16_t(v);
        DeepImage narrow, floats, back;
        imaging::deep::convert(all, m, 1, narrow);
        imaging::deep::convert(all, m, 4, floats);
        imaging::deep::convert(floats, m, 2, back);
        for (int v = 0; v < 65536; ++v)
            ASSERT_EQ(narrow.plane<uint8_t>(0).px[v], uint8_t(std::lround(v / 257.0))) << name(m) << " " << v;
        if (m == Model::CMYK || m == Model::Lab) {
            for (int v = 0; v < 65536; ++v)
                ASSERT_EQ(floats.plane<float>(m == Model::Lab ? 0 : 1).px[v], float(v / 65535.0)) << name(m) << " " << v;
            EXPECT_TRUE(back == all) << name(m);  // 65536 distinct floats, back to the same samples
            continue;
        }
        // Through linear light and back: within the levels LittleCMS loses reading the floats as 16-bit words
        // beside integers (6 measured, near black).
        double worst = 0;
        for (int v = 0; v < 65536; ++v)
            for (int k = 0; k < back.colours; ++k) worst = std::max(worst, std::fabs(sample_of(back, k, size_t(v)) - v));
        if (measuring()) std::printf("MEASURE %s16 through floats: %g\n", name(m).c_str(), worst);
        EXPECT_LE(worst, 6.0) << name(m);
        const std::vector<double> want = reference(colours_of(all), m, 2, m, 4);
        for (int v = 0; v < 65536; v += 97)
            ASSERT_NEAR(floats.plane<float>(0).px[v], want[size_t(v) * size_t(all.colours)], 1e-6) << name(m) << " " << v;
    }

    // Float gray beyond 0..1: to 16 bits the ends of the range, to float RGB the same light.
    DeepImage wide(4, 1, 4, Model::Gray);
    const float values[4] = {-0.25f, 0.5f, 1.0f, 1.75f};
    for (int x = 0; x < 4; ++x) wide.plane<float>(0).px[x] = values[x], wide.plane<float>(1).px[x] = 1.0f;
    DeepImage clamped, rgb32;
    imaging::deep::convert(wide, Model::Gray, 2, clamped);
    imaging::deep::convert(wide, Model::RGB, 4, rgb32);
    const std::vector<double> half = reference({0.5}, Model::Gray, 4, Model::Gray, 2);
    const double want[4] = {0, half[0], 65535, 65535};
    for (int x = 0; x < 4; ++x) {
        EXPECT_NEAR(clamped.plane<uint16_t>(0).px[x], want[x], 0.5 + 1e-3) << x;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb32.plane<float>(k).px[x], values[x], 1e-5) << x;  // kept beyond 1
    }
}

// ---- the separation ----

TEST(Separation, RoundTripsRgbAndKeepsInkWithinTheLimit) {
    // The press profile's own limit: the ink of black, the most it puts on any colour.
    const double limit = [] {
        const std::vector<double> black = reference({0, 0, 0}, Model::RGB, 1, Model::CMYK, 4);
        double total = 0;
        for (double v : black) total += 1 - v;
        return total;
    }();
    if (measuring()) std::printf("MEASURE ink limit %g\n", limit);
    EXPECT_NEAR(limit, 3.21, 0.01);  // 320.9 %
    for (int bytes : {1, 2, 4}) {
        const DeepImage rgb = random_image(Model::RGB, bytes, 21, 64, 64);
        DeepImage cmyk, back;
        imaging::deep::convert(rgb, Model::CMYK, bytes, cmyk);
        imaging::deep::convert(cmyk, Model::RGB, bytes, back);
        const std::vector<bool> inside = in_gamut(rgb, reference(rgb, Model::CMYK, bytes), Model::CMYK, bytes);
        Distance d;
        double most = 0;
        for (size_t i = 0; i < rgb.count(); ++i) {
            most = std::max(most, ink(cmyk, i));
            if (!inside[i]) continue;
            for (int k = 0; k < 3; ++k) d.add(sample_of(back, k, i), sample_of(rgb, k, i), bytes);
        }
        if (measuring()) std::printf("MEASURE separation %d: inside %zu worst %g mean %g ink %g\n", bytes, d.count / 3, d.worst, d.mean(), most);
        EXPECT_LE(most, limit + 1e-3) << bytes;
        // A quarter of random sRGB lies inside the press gamut. Its round trip, measured (worst, mean): 21 and
        // 0.88 levels at 8 bits, 5026 and 230 at 16 (the press tables on both ways, darkest colours widest),
        // 0.020 and 0.0032 in floats (the press profile's two directions are not each other's inverse).
        EXPECT_GT(d.count / 3, rgb.count() / 5) << bytes;
        EXPECT_LE(d.worst, bytes == 1 ? 23.0 : bytes == 2 ? 5600.0 : 0.022) << bytes;
        EXPECT_LE(d.mean(), bytes == 1 ? 1.0 : bytes == 2 ? 260.0 : 0.0036) << bytes;
    }
    // Any ink, 400% included, comes back within the limit, showing the same colour.
    const DeepImage heavy = random_image(Model::CMYK, 2, 22, 64, 64);
    DeepImage rgb, cmyk, rgb_again;
    imaging::deep::convert(heavy, Model::RGB, 2, rgb);
    imaging::deep::convert(rgb, Model::CMYK, 2, cmyk);
    imaging::deep::convert(cmyk, Model::RGB, 2, rgb_again);
    const std::vector<bool> inside = in_gamut(rgb, reference(rgb, Model::CMYK, 2), Model::CMYK, 2);
    Distance d;
    for (size_t i = 0; i < heavy.count(); ++i) {
        ASSERT_LE(ink(cmyk, i), limit + 1e-3);
        if (inside[i])
            for (int k = 0; k < 3; ++k) d.add(sample_of(rgb_again, k, i), sample_of(rgb, k, i), 2);
    }
    if (measuring()) std::printf("MEASURE heavy: inside %zu worst %g mean %g\n", d.count / 3, d.worst, d.mean());
    // Two thirds inside; measured 5080 levels at worst, 245 on average.
    EXPECT_GT(d.count / 3, heavy.count() / 2);
    EXPECT_LE(d.worst, 5600.0);
    EXPECT_LE(d.mean(), 270.0);
    // The colour operations' own separation (colour_ops.cpp): a gray is black ink alone.
    const double gray[3] = {0.4, 0.4, 0.4};
    double s[4];
    imaging::deep::separate(gray, s);
    EXPECT_DOUBLE_EQ(s[0], 1.0);
    EXPECT_DOUBLE_EQ(s[1], 1.0);
    EXPECT_DOUBLE_EQ(s[2], 1.0);
    EXPECT_DOUBLE_EQ(s[3], 0.4);
}

// ---- single colours ----

// A colour's samples are its sRGB colour through the model's profile in doubles (8-bit gray of the default
// profile too, no longer the BT.601 luma), and back to ARGB the samples' sRGB colour.
TEST(SingleColours, ArgbToSamplesAndBack) {
    const uint32_t colours[] = {0xFF000000u, 0x80FFFFFFu, 0xFF336699u, 0x00C01020u};
    double worst_back = 0;
    for (Model m : {Model::RGB, Model::Gray, Model::CMYK, Model::Lab})
        for (int bytes : {1, 2, 4})
            for (uint32_t c : colours) {
                const std::string what = name(m) + std::to_string(bytes * 8) + " " + std::to_string(c);
                const imaging::deep::Colour v = imaging::deep::colour_of(c, m, bytes);
                ASSERT_EQ(v.colours, imaging::model_colours(m));
                const std::vector<double> rgb = {double(c >> 16 & 255), double(c >> 8 & 255), double(c & 255)};
                std::vector<double> want = reference(rgb, Model::RGB, 1, m, bytes);
                for (int k = 0; k < v.colours; ++k) EXPECT_NEAR(v.v[k], want[size_t(k)], 1e-6 * full(bytes)) << what;
                EXPECT_NEAR(v.v[v.colours], (c >> 24) / 255.0 * full(bytes), 1e-9 * full(bytes)) << what;
                const uint32_t back = imaging::deep::argb_of(v, m, bytes);
                EXPECT_EQ(back >> 24, c >> 24) << what;
                std::vector<double> samples;
                for (int k = 0; k < v.colours; ++k) samples.push_back(bytes == 4 ? float(v.v[k]) : std::clamp(std::floor(v.v[k] + 0.5), 0.0, full(bytes)));
                const std::vector<double> shown = reference(samples, m, bytes, Model::RGB, 1);
                for (int k = 0; k < 3; ++k) {
                    const double got = back >> (16 - 8 * k) & 255;
                    worst_back = std::max(worst_back, std::fabs(got - std::clamp(shown[size_t(k)], 0.0, 255.0)));
                    // The 8-bit view of integer samples runs over precalculated tables: 8-bit Lab's within 4
                    // levels (3.7 measured), the press profile's within 3 (2.6), the others within a level.
                    const bool tables = bytes != 4 && !(m == Model::Lab && bytes == 2);
                    const double levels = !tables ? 1.0 : m == Model::Lab ? 4.0 : m == Model::CMYK ? 3.0 : 1.0;
                    EXPECT_NEAR(got, std::clamp(shown[size_t(k)], 0.0, 255.0), levels) << what;
                    if (m == Model::Gray) {
                        EXPECT_EQ(got, back >> 16 & 255) << what;
                    }
                }
            }
    if (measuring()) std::printf("MEASURE single colours back %g\n", worst_back);
}

}  // namespace
