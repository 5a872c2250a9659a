// Colour at depth (imaging/deep_colour.h): conversions between every pair of model and depth against float64
// formulas written out here (sRGB and CIE Lab under D65 with the constants of the common image libraries'
// rgb2lab/lab2rgb, BT.601 luma, the full gray component separation), the exact depth rules, the separation's
// round trip and ink limit, Lab colours outside sRGB kept through depth changes, and the colour operations
// at depth against the 8-bit path and the curves' formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "standin/imaging/colour.h"
#include "standin/imaging/colour_rows.h"
#include "standin/imaging/deep_colour.h"
#include "standin/imaging/dither.h"
#include "standin/imaging/threshold.h"

namespace {

using imaging::DeepImage;
using imaging::Model;

// ---- the reference, in float64 ----

double full(int bytes) { return bytes == 1 ? 255.0 : bytes == 2 ? 65535.0 : 1.0; }
double centre(int bytes) { return bytes == 1 ? 128.0 : bytes == 2 ? 32768.0 : 0.5; }
double per_unit(int bytes) { return bytes == 1 ? 1.0 : bytes == 2 ? 256.0 : 1.0 / 256.0; }

double srgb_linear(double c) { return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92; }
double srgb_encoded(double c) { return c > 0.0031308 ? 1.055 * std::pow(c, 1 / 2.4) - 0.055 : 12.92 * c; }
const double kM[3][3] = {{0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}};
const double kD65[3] = {0.95047, 1.0, 1.08883};

void ref_lab(const double rgb[3], double lab[3]) {
    double lin[3], f[3];
    for (int k = 0; k < 3; ++k) lin[k] = srgb_linear(rgb[k]);
    for (int k = 0; k < 3; ++k) {
        const double t = (kM[k][0] * lin[0] + kM[k][1] * lin[1] + kM[k][2] * lin[2]) / kD65[k];
        f[k] = t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116;
    }
    lab[0] = 116 * f[1] - 16, lab[1] = 500 * (f[0] - f[1]), lab[2] = 200 * (f[1] - f[2]);
}

// The inverse of kM by Gauss-Jordan elimination.
void inverse(double out[3][3]) {
    double a[3][6];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 6; ++c) a[r][c] = c < 3 ? kM[r][c] : (c - 3 == r ? 1 : 0);
    for (int c = 0; c < 3; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        const double p = a[c][c];
        for (double& v : a[c]) v /= p;
        for (int r = 0; r < 3; ++r)
            if (r != c) {
                const double m = a[r][c];
                for (int k = 0; k < 6; ++k) a[r][k] -= m * a[c][k];
            }
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r][c] = a[r][c + 3];
}

void ref_rgb_of_lab(const double lab[3], double rgb[3]) {
    static double inv[3][3];
    static bool made = (inverse(inv), true);
    (void)made;
    const double y = (lab[0] + 16) / 116;
    double f[3] = {lab[1] / 500 + y, y, y - lab[2] / 200};
    f[2] = std::max(0.0, f[2]);
    double xyz[3];
    for (int k = 0; k < 3; ++k) xyz[k] = (f[k] > 0.2068966 ? f[k] * f[k] * f[k] : (f[k] - 16.0 / 116) / 7.787) * kD65[k];
    for (int k = 0; k < 3; ++k)
        rgb[k] = std::clamp(srgb_encoded(inv[k][0] * xyz[0] + inv[k][1] * xyz[1] + inv[k][2] * xyz[2]), 0.0, 1.0);
}

double sample_of(const DeepImage& im, int plane, size_t i) {
    switch (im.bytes) {
    case 1: return im.plane<uint8_t>(plane).px[i];
    case 2: return im.plane<uint16_t>(plane).px[i];
    default: return im.plane<float>(plane).px[i];
    }
}
void set_sample(DeepImage& im, int plane, size_t i, double v) {
    switch (im.bytes) {
    case 1: im.plane<uint8_t>(plane).px[i] = uint8_t(v); return;
    case 2: im.plane<uint16_t>(plane).px[i] = uint16_t(v); return;
    default: im.plane<float>(plane).px[i] = float(v); return;
    }
}

// A pixel's colour as RGB 0..1 by the reference.
void ref_rgb(const DeepImage& im, size_t i, double rgb[3]) {
    const double one = full(im.bytes);
    auto u = [&](int k) { return sample_of(im, k, i) / one; };
    switch (im.model) {
    case Model::RGB: rgb[0] = u(0), rgb[1] = u(1), rgb[2] = u(2); return;
    case Model::CMYK:
        for (int k = 0; k < 3; ++k) rgb[k] = std::clamp(u(k), 0.0, 1.0) * std::clamp(u(3), 0.0, 1.0);
        return;
    case Model::Lab: {
        const double lab[3] = {u(0) * 100, (sample_of(im, 1, i) - centre(im.bytes)) / per_unit(im.bytes),
                               (sample_of(im, 2, i) - centre(im.bytes)) / per_unit(im.bytes)};
        ref_rgb_of_lab(lab, rgb);
        return;
    }
    default: rgb[0] = rgb[1] = rgb[2] = u(0); return;
    }
}

// The model's samples of RGB in the scale of `bytes`, unrounded.
std::vector<double> ref_samples(Model m, int bytes, const double rgb[3]) {
    const double one = full(bytes);
    switch (m) {
    case Model::RGB: return {rgb[0] * one, rgb[1] * one, rgb[2] * one};
    case Model::CMYK: {
        double c[3];
        for (int k = 0; k < 3; ++k) c[k] = std::clamp(rgb[k], 0.0, 1.0);
        const double hi = std::max({c[0], c[1], c[2]});
        std::vector<double> out;
        for (int k = 0; k < 3; ++k) out.push_back((hi > 0 ? c[k] / hi : 1.0) * one);
        out.push_back(hi * one);
        return out;
    }
    case Model::Lab: {
        double lab[3];
        ref_lab(rgb, lab);
        return {lab[0] / 100 * one, lab[1] * per_unit(bytes) + centre(bytes), lab[2] * per_unit(bytes) + centre(bytes)};
    }
    default: return {(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]) * one};
    }
}

// Integer samples: the reference rounded (and clamped) is within half a level; floats within 1e-5 of it.
// Integer samples within `levels` of the value (0.5: rounded to nearest).
void expect_near_sample(double got, double want, int bytes, const std::string& what, double levels = 0.5) {
    if (bytes == 4) {
        EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, std::fabs(want))) << what;
    } else {
        want = std::clamp(want, 0.0, full(bytes));
        EXPECT_LE(std::fabs(got - want), levels + 1e-6) << what << " want " << want;
    }
}

// Random samples in every model (Lab's a and b over their whole range, ink up to 400%), a few float values
// beyond 1 for RGB and gray, and the ends.
DeepImage random_image(Model m, int bytes, uint32_t seed, int32_t w = 37, int32_t h = 11) {
    DeepImage im(w, h, bytes, m);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double one = full(bytes);
    for (size_t i = 0; i < im.count(); ++i)
        for (int k = 0; k < im.plane_count(); ++k) {
            double u = i == 0 ? 0.0 : i == 1 ? 1.0 : unit(rng);
            if (bytes == 4 && (m == Model::RGB || m == Model::Gray) && k < im.colours && i % 17 == 5) u += 0.5;
            set_sample(im, k, i, bytes == 4 ? u : std::floor(u * one + 0.5));
        }
    return im;
}

std::string name(Model m) {
    switch (m) {
    case Model::RGB: return "RGB";
    case Model::Gray: return "Gray";
    case Model::CMYK: return "CMYK";
    case Model::Lab: return "Lab";
    default: return "Multi";
    }
}

// ---- conversions ----

struct Pair {
    Model from;
    int from_bytes;
    Model to;
    int to_bytes;
};

class Conversion : public ::testing::TestWithParam<Pair> {};

TEST_P(Conversion, MatchesTheFormulasWithinHalfALevel) {
    const Pair p = GetParam();
    const DeepImage src = random_image(p.from, p.from_bytes, 7u + uint32_t(p.from) * 3 + uint32_t(p.from_bytes));
    DeepImage out;
    imaging::deep::convert(src, p.to, p.to_bytes, out);
    ASSERT_EQ(out.width, src.width);
    ASSERT_EQ(out.colours, imaging::model_colours(p.to));
    ASSERT_EQ(out.bytes, p.to_bytes);
    for (size_t i = 0; i < src.count(); ++i) {
        std::vector<double> want;
        if (p.from == p.to) {  // by depth alone
            for (int k = 0; k < src.colours; ++k) {
                const double v = sample_of(src, k, i);
                if (p.to == Model::Lab && k > 0)
                    want.push_back((v - centre(p.from_bytes)) / per_unit(p.from_bytes) * per_unit(p.to_bytes) + centre(p.to_bytes));
                else
                    want.push_back(v / full(p.from_bytes) * full(p.to_bytes));
            }
        } else {
            double rgb[3];
            ref_rgb(src, i, rgb);
            want = ref_samples(p.to, p.to_bytes, rgb);
        }
        want.push_back(sample_of(src, src.alpha_plane(), i) / full(p.from_bytes) * full(p.to_bytes));
        for (int k = 0; k < out.plane_count(); ++k)
            expect_near_sample(sample_of(out, k, i), want[size_t(k)], p.to_bytes,
                               "pixel " + std::to_string(i) + " plane " + std::to_string(k));
        if (HasFailure()) return;
    }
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
                         [](const ::testing::TestParamInfo<Pair>& info) {
                             const Pair& p = info.param;
                             return name(p.from) + std::to_string(p.from_bytes * 8) + "to" + name(p.to) +
                                    std::to_string(p.to_bytes * 8);
                         });

TEST(DepthRules, WideningIsExactNarrowingRoundsAndFloatsKeepEverySixteenBitValue) {
    DeepImage eight(256, 1, 1, Model::RGB);
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 4; ++k) eight.plane<uint8_t>(k).px[v] = uint8_t(v);
    DeepImage sixteen;
    imaging::deep::convert(eight, Model::RGB, 2, sixteen);
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 4; ++k) ASSERT_EQ(sixteen.plane<uint16_t>(k).px[v], v * 257);

    DeepImage all(65536, 1, 2, Model::RGB);
    for (int v = 0; v < 65536; ++v)
        for (int k = 0; k < 4; ++k) all.plane<uint16_t>(k).px[v] = uint16_t(v);
    DeepImage narrow, floats, back;
    imaging::deep::convert(all, Model::RGB, 1, narrow);
    imaging::deep::convert(all, Model::RGB, 4, floats);
    imaging::deep::convert(floats, Model::RGB, 2, back);
    for (int v = 0; v < 65536; ++v) {
        ASSERT_EQ(narrow.plane<uint8_t>(0).px[v], uint8_t(std::lround(v / 257.0))) << v;
        ASSERT_EQ(floats.plane<float>(1).px[v], float(v / 65535.0)) << v;
    }
    EXPECT_TRUE(back == all);  // 65536 distinct floats, back to the same samples

    DeepImage wide(4, 1, 4, Model::Gray);
    const float values[4] = {-0.25f, 0.5f, 1.0f, 1.75f};
    for (int x = 0; x < 4; ++x) wide.plane<float>(0).px[x] = values[x], wide.plane<float>(1).px[x] = 1.0f;
    DeepImage clamped, rgb32;
    imaging::deep::convert(wide, Model::Gray, 2, clamped);
    imaging::deep::convert(wide, Model::RGB, 4, rgb32);
    const uint16_t want[4] = {0, 32768, 65535, 65535};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(clamped.plane<uint16_t>(0).px[x], want[x]);
        EXPECT_EQ(rgb32.plane<float>(2).px[x], values[x]);  // a gray's value beyond 1 kept in RGB floats
    }
}

// Lab colours far outside sRGB keep their a and b through depth changes (no trip through RGB), and a trip
// through RGB would not keep them.
TEST(DepthRules, LabColoursOutsideSrgbSurviveDepthChanges) {
    const double colours[][3] = {{50, 120, -110}, {30, -100, 90}, {90, -128, 127}, {10, 127, 127}};
    DeepImage lab16(4, 1, 2, Model::Lab);
    lab16.opaque();
    for (int x = 0; x < 4; ++x) {
        lab16.plane<uint16_t>(0).px[x] = uint16_t(std::lround(colours[x][0] / 100 * 65535));
        for (int k = 1; k < 3; ++k)
            lab16.plane<uint16_t>(k).px[x] = uint16_t(std::min(65535.0, colours[x][k] * 256 + 32768));
    }
    DeepImage lab8, lab32, again;
    imaging::deep::convert(lab16, Model::Lab, 4, lab32);
    imaging::deep::convert(lab32, Model::Lab, 2, again);
    EXPECT_TRUE(again == lab16);
    imaging::deep::convert(lab16, Model::Lab, 1, lab8);
    for (int x = 0; x < 4; ++x)
        for (int k = 1; k < 3; ++k) EXPECT_NEAR(lab8.plane<uint8_t>(k).px[x] - 128.0, colours[x][k], 0.51) << x;
    imaging::deep::convert(lab8, Model::Lab, 2, again);
    for (int x = 0; x < 4; ++x)
        for (int k = 1; k < 3; ++k) EXPECT_EQ(again.plane<uint16_t>(k).px[x], lab8.plane<uint8_t>(k).px[x] * 256);
    DeepImage rgb, through;
    imaging::deep::convert(lab16, Model::RGB, 2, rgb);
    imaging::deep::convert(rgb, Model::Lab, 2, through);
    EXPECT_GT(std::abs(int(through.plane<uint16_t>(1).px[0]) - int(lab16.plane<uint16_t>(1).px[0])), 256 * 20);
}

// ---- the separation ----

double ink(const DeepImage& im, size_t i) {
    double total = 0;
    for (int k = 0; k < 4; ++k) total += 1.0 - sample_of(im, k, i) / full(im.bytes);
    return total;
}

TEST(Separation, RoundTripsRgbAndKeepsInkWithinTheLimit) {
    for (int bytes : {1, 2, 4}) {
        const DeepImage rgb = random_image(Model::RGB, bytes, 21, 64, 64);
        DeepImage cmyk, back;
        imaging::deep::convert(rgb, Model::CMYK, bytes, cmyk);
        imaging::deep::convert(cmyk, Model::RGB, bytes, back);
        const double level = bytes == 4 ? 1e-6 : 1.0;
        for (size_t i = 0; i < rgb.count(); ++i) {
            ASSERT_LE(ink(cmyk, i), imaging::deep::kInkLimit + 1e-6);
            EXPECT_LE(std::min({sample_of(cmyk, 0, i), sample_of(cmyk, 1, i), sample_of(cmyk, 2, i)}),
                      full(bytes)) << "one of C, M, Y is without ink";
            for (int k = 0; k < 3; ++k) {
                const double want = std::clamp(sample_of(rgb, k, i), 0.0, full(bytes));  // ink holds 0..1
                ASSERT_LE(std::fabs(sample_of(back, k, i) - want), level) << bytes << " " << i;
            }
        }
    }
    // Any ink, 400% included, comes back within the limit, showing the same colour.
    const DeepImage heavy = random_image(Model::CMYK, 2, 22, 64, 64);
    DeepImage rgb, cmyk, rgb_again;
    imaging::deep::convert(heavy, Model::RGB, 2, rgb);
    imaging::deep::convert(rgb, Model::CMYK, 2, cmyk);
    imaging::deep::convert(cmyk, Model::RGB, 2, rgb_again);
    for (size_t i = 0; i < heavy.count(); ++i) {
        ASSERT_LE(ink(cmyk, i), imaging::deep::kInkLimit + 1e-6);
        for (int k = 0; k < 3; ++k) ASSERT_LE(std::fabs(sample_of(rgb_again, k, i) - sample_of(rgb, k, i)), 1.0);
    }
    // A gray is black ink alone.
    const double gray[3] = {0.4, 0.4, 0.4};
    double s[4];
    imaging::deep::separate(gray, s);
    EXPECT_DOUBLE_EQ(s[0], 1.0);
    EXPECT_DOUBLE_EQ(s[1], 1.0);
    EXPECT_DOUBLE_EQ(s[2], 1.0);
    EXPECT_DOUBLE_EQ(s[3], 0.4);
}

TEST(SingleColours, ArgbToSamplesAndBack) {
    const uint32_t colours[] = {0xFF000000u, 0x80FFFFFFu, 0xFF336699u, 0x00C01020u};
    for (Model m : {Model::RGB, Model::Gray, Model::CMYK, Model::Lab})
        for (int bytes : {1, 2, 4})
            for (uint32_t c : colours) {
                const imaging::deep::Colour v = imaging::deep::colour_of(c, m, bytes);
                const double rgb[3] = {(c >> 16 & 255) / 255.0, (c >> 8 & 255) / 255.0, (c & 255) / 255.0};
                const std::vector<double> want = ref_samples(m, bytes, rgb);
                for (int k = 0; k < v.colours; ++k) EXPECT_NEAR(v.v[k], want[size_t(k)], 1e-9 * full(bytes));
                EXPECT_NEAR(v.v[v.colours], (c >> 24) / 255.0 * full(bytes), 1e-9 * full(bytes));
                uint32_t back = imaging::deep::argb_of(v, m, bytes);
                if (m == Model::Gray) {
                    const uint32_t y = uint32_t(std::lround(want[0] / full(bytes) * 255));
                    EXPECT_EQ(back, (c & 0xFF000000u) | y * 0x010101u);
                } else {
                    for (int shift : {24, 16, 8, 0})
                        EXPECT_LE(std::abs(int(back >> shift & 255) - int(c >> shift & 255)), m == Model::Lab && bytes == 1 ? 2 : 1)
                            << name(m) << bytes << " " << std::hex << c << " " << back;
                }
            }
}

// ---- colour operations ----

// An 8-bit deep RGB image and its ARGB pixels.
imaging::Pixels argb_of(const DeepImage& im) {
    imaging::Pixels out(im.count());
    for (size_t i = 0; i < im.count(); ++i) out[i] = imaging::deep::argb_at(im, i);
    return out;
}

// The 8-bit rules one ARGB pixel at a time, as references.
template <class F>
void tables_on(imaging::Pixels& p, F make) {
    imaging::ChannelTables t;
    make(t);
    for (uint32_t& v : p) v = (v & 0xFF000000u) | uint32_t(t.r[v >> 16 & 255]) << 16 | uint32_t(t.g[v >> 8 & 255]) << 8 | t.b[v & 255];
}
void nearest_on(imaging::Pixels& p, const std::vector<uint32_t>& palette) {  // the first of equals
    auto distance = [](uint32_t a, uint32_t b) {
        int d = 0;
        for (int shift : {16, 8, 0}) d += (int(a >> shift & 255) - int(b >> shift & 255)) * (int(a >> shift & 255) - int(b >> shift & 255));
        return d;
    };
    for (uint32_t& v : p)
        v = (v & 0xFF000000u) | (*std::min_element(palette.begin(), palette.end(), [&](uint32_t a, uint32_t b) {
                                    return distance(v, a) < distance(v, b);
                                }) & 0xFFFFFFu);
}
uint32_t black_or_white(uint32_t argb, bool white) { return (argb & 0xFF000000u) | (white ? 0xFFFFFFu : 0u); }
void replace_on(imaging::Pixels& p, uint32_t from, int tolerance, uint32_t to) {
    for (uint32_t& v : p) {
        bool near = true;
        for (int shift = 0; shift < 32; shift += 8) near = near && std::abs(int(v >> shift & 255) - int(from >> shift & 255)) <= tolerance;
        if (near) v = to;
    }
}

TEST(Operations, EightBitSamplesChangeAsTheEightBitPathChangesThem) {
    const DeepImage base = random_image(Model::RGB, 1, 31, 40, 30);
    const std::vector<uint32_t> palette = imaging::default_palette(4);
    struct Case {
        const char* what;
        void (*deep)(DeepImage&, const std::vector<uint32_t>&);
        void (*argb)(imaging::Pixels&, int32_t, int32_t, const std::vector<uint32_t>&);
    };
    const Case cases[] = {
        {"brightness", [](DeepImage& d, const auto&) { imaging::deep::brightness(d, -40); },
         [](imaging::Pixels& p, int32_t, int32_t, const auto&) { tables_on(p, [](auto& t) { imaging::brightness_tables(-40, t); }); }},
        {"contrast", [](DeepImage& d, const auto&) { imaging::deep::contrast(d, 35.0f); },
         [](imaging::Pixels& p, int32_t, int32_t, const auto&) { tables_on(p, [](auto& t) { imaging::contrast_tables(35.0f, t); }); }},
        {"gamma", [](DeepImage& d, const auto&) { imaging::deep::gamma(d, 0.6f, 1.0f, 2.2f); },
         [](imaging::Pixels& p, int32_t, int32_t, const auto&) { tables_on(p, [](auto& t) { imaging::gamma_tables(0.6f, 1.0f, 2.2f, t); }); }},
        {"binarize", [](DeepImage& d, const auto&) { imaging::deep::binarize_fixed(d, 100); },
         [](imaging::Pixels& p, int32_t, int32_t, const auto&) {
             for (uint32_t& v : p) v = black_or_white(v, imaging::luma(v) > 100);
         }},
        {"bradley", [](DeepImage& d, const auto&) { imaging::deep::binarize_bradley(d, 0.1, 7); },
         [](imaging::Pixels& p, int32_t w, int32_t h, const auto&) {
             std::vector<uint8_t> lumas(p.size());
             for (size_t i = 0; i < p.size(); ++i) lumas[i] = uint8_t(imaging::luma(p[i]));
             imaging::bradley_rule<uint64_t>(lumas.data(), w, h, 0.1, 7, [&](int32_t x, int32_t y, bool white) {
                 uint32_t& v = p[size_t(y) * size_t(w) + size_t(x)];
                 v = black_or_white(v, white);
             });
         }},
        {"dither", [](DeepImage& d, const auto& pal) { imaging::deep::dither(d, imaging::DitherMethod::Threshold, pal); },
         [](imaging::Pixels& p, int32_t, int32_t, const auto& pal) { nearest_on(p, pal); }},
        {"replace", [](DeepImage& d, const auto&) { imaging::deep::replace_color(d, 0x80808080u, 60, 0xFF102030u); },
         [](imaging::Pixels& p, int32_t, int32_t, const auto&) { replace_on(p, 0x80808080u, 60, 0xFF102030u); }},
        {"non-transparent", [](DeepImage& d, const auto&) { imaging::deep::replace_non_transparent(d, 0x00ABCDEFu); },
         [](imaging::Pixels& p, int32_t, int32_t, const auto&) {
             for (uint32_t& v : p)
                 if ((v >> 24) != 0) v = (v & 0xFF000000u) | 0xABCDEFu;
         }},
    };
    for (const Case& c : cases) {
        DeepImage deep = base;
        imaging::Pixels argb = argb_of(base);
        c.deep(deep, palette);
        c.argb(argb, base.width, base.height, palette);
        EXPECT_EQ(argb_of(deep), argb) << c.what;
    }
    uint64_t deep_hist[256] = {}, argb_hist[256] = {};
    imaging::deep::add_luma_histogram(base, deep_hist);
    const imaging::Pixels px = argb_of(base);
    for (uint32_t v : px) ++argb_hist[imaging::luma(v)];
    EXPECT_EQ(std::memcmp(deep_hist, argb_hist, sizeof deep_hist), 0);
}

// The histogram of 16-bit lumas in 8-bit levels: every gray level, and random RGB, each luma rounded to the
// nearest 8-bit level.
TEST(Operations, SixteenBitLumasCountAtTheNearestEightBitLevel) {
    DeepImage gray(65536, 1, 2, Model::Gray);
    for (int v = 0; v < 65536; ++v) gray.plane<uint16_t>(0).px[v] = uint16_t(v);
    const DeepImage rgb = random_image(Model::RGB, 2, 61);
    for (const DeepImage* im : {static_cast<const DeepImage*>(&gray), &rgb}) {
        uint64_t got[256] = {}, want[256] = {};
        imaging::deep::add_luma_histogram(*im, got);
        for (size_t i = 0; i < im->count(); ++i) {
            const double y = im->colours == 1 ? sample_of(*im, 0, i)
                                              : std::floor((sample_of(*im, 0, i) * 19595 + sample_of(*im, 1, i) * 38470 +
                                                            sample_of(*im, 2, i) * 7471 + 32768) / 65536);
            ++want[size_t(std::floor(y / 257.0 + 0.5))];
        }
        EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << (im->colours == 1 ? "gray" : "rgb");
    }
}

TEST(Operations, CurvesAtSixteenBitsAndInFloatsAreTheFormulas) {
    for (int bytes : {2, 4}) {
        const DeepImage base = random_image(Model::RGB, bytes, 41);
        const double one = full(bytes);
        // The 16-bit power curve runs in single precision: within a level, not always rounded to nearest.
        struct Case {
            void (*run)(DeepImage&);
            double (*curve)(int, double);
            double levels;
        };
        const Case cases[] = {
            {[](DeepImage& d) { imaging::deep::brightness(d, 50); }, [](int, double u) { return u + 50 / 255.0; }, 0.5},
            {[](DeepImage& d) { imaging::deep::contrast(d, -30.0f); },
             [](int, double u) { return (u - 0.5) * 0.49 + 0.5; }, 0.5},
            {[](DeepImage& d) { imaging::deep::gamma(d, 1.8f, 0.5f, 1.0f); },
             [](int c, double u) { return std::pow(u, 1.0 / double(c == 0 ? 1.8f : c == 1 ? 0.5f : 1.0f)); }, 1.0},
        };
        for (const Case& c : cases) {
            DeepImage d = base;
            c.run(d);
            for (size_t i = 0; i < d.count(); ++i)
                for (int k = 0; k < 3; ++k)
                    expect_near_sample(sample_of(d, k, i), c.curve(k, sample_of(base, k, i) / one) * one, bytes,
                                       "curve at " + std::to_string(bytes) + " bytes", c.levels);
            EXPECT_TRUE(std::memcmp(d.planes[3].data(), base.planes[3].data(), base.planes[3].size()) == 0);
        }
    }
}

TEST(Operations, InkAndLabImagesChangeInRgbAndSeparateBack) {
    DeepImage cmyk = random_image(Model::CMYK, 2, 51, 30, 20);
    const DeepImage cmyk_before = cmyk;
    DeepImage rgb_before;
    imaging::deep::convert(cmyk, Model::RGB, 2, rgb_before);
    imaging::deep::grayscale(cmyk);
    size_t kept = 0;
    for (size_t i = 0; i < cmyk.count(); ++i) {
        double rgb[3];
        ref_rgb(rgb_before, i, rgb);
        double exact[3];
        ref_rgb(cmyk_before, i, exact);
        if (std::fabs(exact[0] - exact[1]) < 1e-12 && std::fabs(exact[1] - exact[2]) < 1e-12) {
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(sample_of(cmyk, k, i), sample_of(cmyk_before, k, i)) << "a gray already keeps its ink";
            ++kept;
            continue;
        }
        for (int k = 0; k < 3; ++k) ASSERT_EQ(cmyk.plane<uint16_t>(k).px[i], 65535) << "a gray takes black ink alone";
        const double y = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
        ASSERT_LE(std::fabs(cmyk.plane<uint16_t>(3).px[i] - y * 65535), 1.0);
    }
    EXPECT_LT(kept, cmyk.count());

    // An operation on the inks keeps them within the most ink the image held; one that changes nothing
    // leaves every sample.
    DeepImage heavy = random_image(Model::CMYK, 1, 52, 30, 20);
    const DeepImage heavy_before = heavy;
    imaging::deep::brightness(heavy, 0);
    imaging::deep::contrast(heavy, 0.0f);
    imaging::deep::gamma(heavy, 1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(heavy == heavy_before);
    double most = 0;
    for (size_t i = 0; i < heavy.count(); ++i) most = std::max(most, ink(heavy, i));
    imaging::deep::brightness(heavy, -60);
    for (size_t i = 0; i < heavy.count(); ++i) ASSERT_LE(ink(heavy, i), most + 1e-6);

    DeepImage lab = random_image(Model::Lab, 2, 53, 30, 20);
    imaging::deep::grayscale(lab);
    for (size_t i = 0; i < lab.count(); ++i)
        for (int k = 1; k < 3; ++k) ASSERT_LE(std::abs(int(lab.plane<uint16_t>(k).px[i]) - 32768), 2);
}

// A gray layer given three gammas takes each sample to the same value whether the layer is large enough for
// a table of every sample value or small enough to take each sample through the curves.
TEST(DeepColour, ThreeGammasOnGrayGiveTheSameSampleForAValueAtEverySize) {
    for (int bytes : {1, 2}) {
        const int values = bytes == 1 ? 256 : 65536;
        DeepImage all(values, 2, bytes, Model::Gray);  // twice the values: the table
        for (int i = 0; i < 2 * values; ++i) set_sample(all, 0, size_t(i), i % values);
        DeepImage few(values / 4 - 3, 1, bytes, Model::Gray);  // fewer pixels than values: sample by sample
        for (size_t i = 0; i < few.count(); ++i) set_sample(few, 0, i, double((i * 7919) % size_t(values)));
        const DeepImage few_before = few;
        ASSERT_TRUE(imaging::deep::gamma(all, 0.5f, 1.0f, 1.7f));
        ASSERT_TRUE(imaging::deep::gamma(few, 0.5f, 1.0f, 1.7f));
        size_t moved = 0;
        for (size_t i = 0; i < few.count(); ++i) {
            const auto v = size_t(sample_of(few_before, 0, i));
            ASSERT_EQ(sample_of(few, 0, i), sample_of(all, 0, v)) << bytes << "-byte value " << v;
            moved += sample_of(few, 0, i) != double(v);
        }
        EXPECT_GT(moved, few.count() / 2);
    }
}

// ---- the colour operations' loops: vectors against the scalar loops ----

template <class T>
std::vector<T> random_samples(size_t n, std::mt19937& rng) {
    std::vector<T> v(n);
    for (T& s : v) {
        if constexpr (std::is_floating_point_v<T>) s = std::uniform_real_distribution<float>(-0.2f, 1.3f)(rng);
        else s = T(rng() % (uint32_t(imaging::Sample<T>::full) + 1));
    }
    if constexpr (std::is_floating_point_v<T>) {
        const float odd[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f};
        for (size_t i = 0; i < n && i < 5; ++i) v[(i * 7) % n] = odd[i];
    }
    return v;
}

// Runs `op` with the vector loops and with the scalar loops (BRIMLE_STANDIN_SCALAR_IMAGING) on copies.
template <class V, class F>
void both_ways(const V& start, V& vector, V& scalar, F op) {
    vector = start, scalar = start;
    op(vector);
    setenv("BRIMLE_STANDIN_SCALAR_IMAGING", "1", 1);
    op(scalar);
    unsetenv("BRIMLE_STANDIN_SCALAR_IMAGING");
}

// Floats within 1e-6 (relative beyond 1), integers within `levels`.
template <class T>
void expect_same(const std::vector<T>& a, const std::vector<T>& b, const std::string& what, int levels = 0) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if constexpr (std::is_floating_point_v<T>) {
            ASSERT_TRUE(std::isfinite(a[i]) && std::isfinite(b[i])) << what << " at " << i;
            ASSERT_NEAR(a[i], b[i], 1e-6 * std::max(1.0f, std::fabs(b[i]))) << what << " at " << i;
        } else {
            ASSERT_LE(std::abs(int(a[i]) - int(b[i])), levels) << what << " at " << i;
        }
    }
}

template <class T>
void planes_both_ways(std::mt19937& rng) {
    for (size_t n : {1, 7, 31, 64, 67, 1001}) {
        const std::vector<T> start = random_samples<T>(3 * n, rng);
        std::vector<T> vector, scalar;
        const std::string size = " of " + std::to_string(n) + " pixels, " + std::to_string(sizeof(T)) + "-byte samples";
        both_ways(start, vector, scalar, [&](std::vector<T>& v) {
            imaging::rows::Channels<T> ch;
            for (int k = 0; k < 3; ++k) ch.c[k] = v.data() + size_t(k) * n;
            imaging::rows::gray(ch, n);
        });
        expect_same(vector, scalar, "gray" + size);
        for (int32_t levels : {-300, -7, 5, 40}) {
            both_ways(start, vector, scalar, [&](std::vector<T>& v) { imaging::rows::add_levels(v.data(), v.size(), levels); });
            expect_same(vector, scalar, "brightness " + std::to_string(levels) + size);
        }
        if constexpr (!std::is_floating_point_v<T>) {
            for (int count : {1, 3})
                for (uint32_t cut : {0u, 100u, uint32_t(imaging::Sample<T>::full) / 2, uint32_t(imaging::Sample<T>::full)}) {
                    both_ways(start, vector, scalar, [&](std::vector<T>& v) {
                        imaging::rows::Channels<T> ch;
                        ch.count = count;
                        for (int k = 0; k < 3; ++k) ch.c[k] = v.data() + size_t(k) * n;
                        imaging::rows::threshold(ch, n, cut);
                    });
                    expect_same(vector, scalar, "threshold " + std::to_string(cut) + size);
                }
        }
        if constexpr (std::is_floating_point_v<T>) {
            // Pixels at black and white already (to be kept bit for bit, NaN among them), near them and near
            // the cuts, with the random ones.
            std::vector<T> edges = start;
            const float kept[] = {0.0f, 1.0f, 5e-10f, -0.0f, 1.0f - 0x1p-24f, 0.39215687f, 0.5f};
            for (size_t i = 0; i < n; ++i)
                if (i % 3 == 0) edges[i] = edges[n + i] = edges[2 * n + i] = kept[(i / 3) % 7];
            if (n > 2) std::memcpy(&edges[2], "\x01\x00\xc0\x7f", 4);  // a NaN with a payload
            for (int count : {1, 3})
                for (double cut : {0.0, 100 / 255.0, 0.5, 1.0}) {
                    both_ways(edges, vector, scalar, [&](std::vector<T>& v) {
                        imaging::rows::Channels<T> ch;
                        ch.count = count;
                        for (int k = 0; k < 3; ++k) ch.c[k] = v.data() + size_t(k) * n;
                        imaging::rows::threshold(ch, n, cut);
                    });
                    ASSERT_EQ(std::memcmp(vector.data(), scalar.data(), vector.size() * sizeof(T)), 0)
                        << "float threshold " << cut << size;
                }
        }
        for (int count : {1, 3}) {
            uint64_t got[2][256] = {};
            for (int way = 0; way < 2; ++way) {
                if (way) setenv("BRIMLE_STANDIN_SCALAR_IMAGING", "1", 1);
                imaging::rows::Channels<T> ch;
                ch.count = count;
                for (int k = 0; k < 3; ++k) ch.c[k] = const_cast<T*>(start.data()) + size_t(k) * n;
                imaging::rows::add_luma_levels(ch, n, got[way]);
                unsetenv("BRIMLE_STANDIN_SCALAR_IMAGING");
            }
            ASSERT_EQ(std::memcmp(got[0], got[1], sizeof got[0]), 0) << "luma histogram" << size;
        }
        if constexpr (!std::is_same_v<T, uint8_t>) {
            for (double f : {0.0, 0.49, 1.96, 4.0}) {
                both_ways(start, vector, scalar, [&](std::vector<T>& v) { imaging::rows::stretch(v.data(), v.size(), f); });
                expect_same(vector, scalar, "stretch " + std::to_string(f) + size);
            }
            // Exponents in and beyond the single-precision range, and one too large for a float.
            for (double k : {0.01, 0.1, 0.4545, 1.0, 2.2, 10.0, 50.0, 1e40}) {
                both_ways(start, vector, scalar, [&](std::vector<T>& v) { imaging::rows::power(v.data(), v.size(), k); });
                expect_same(vector, scalar, "power " + std::to_string(k) + size, 1);
            }
        }
    }
}

TEST(ColourRows, VectorLoopsGiveTheScalarLoopsSamplesAtEveryDepth) {
    std::mt19937 rng(77);
    planes_both_ways<uint8_t>(rng);
    planes_both_ways<uint16_t>(rng);
    planes_both_ways<float>(rng);
}

}  // namespace

// An empty image's planes hold no samples: the operations run over none of them.
TEST(ColourRows, OperationsOnNoPixelsTouchNothing) {
    for (Model m : {Model::RGB, Model::Gray})
        for (int bytes : {1, 2, 4}) {
            DeepImage empty(0, 0, bytes, m);
            imaging::deep::grayscale(empty);
            imaging::deep::brightness(empty, 10);
            imaging::deep::contrast(empty, 10.0f);
            imaging::deep::gamma(empty, 2.0f, 2.0f, 2.0f);
            EXPECT_TRUE(empty.empty());
        }
}
