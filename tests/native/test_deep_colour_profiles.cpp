// Colour at depth through the models' default profiles (imaging/deep_colour.h): conversions between every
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
#include "standin/imaging/deep_colour.h"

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
    // Float light beyond 0..1 into integer samples reads as the end of the range, each channel alone, where
    // LittleCMS writes the integers (the module's 16-bit Lab is written from floats, in the light as it is).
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
    // One profile (depth alone), or a float side: the reference rounded; at 16 bits, where only the source
    // is in floats, LittleCMS reads it as 16-bit words (linear light near black a few levels off once
    // encoded). A Lab source far outside the other side's gamut is clipped in XYZ on the way, not at the end.
    const bool eight = p.to_bytes == 1, lab = p.from == Model::Lab && p.to != Model::Lab && p.to != Model::Gray;
    return {eight ? 0.51 : 8.1, lab ? (eight ? 6.0 : 1600) : eight ? 0.51 : 8.1, eight ? 0.26 : 1.6};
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
    if (std::getenv("BRIMLE_MEASURE_COLOUR"))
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

}  // namespace
