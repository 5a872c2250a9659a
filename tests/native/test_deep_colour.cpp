// Colour at depth (imaging/colour.h) within one model: Lab colours outside sRGB kept through depth
// changes, and the colour operations at depth against the 8-bit path, the curves' formulas and the formulas
// they read ink and Lab by (the conversions through profiles: test_deep_colour_profiles.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "deep_samples.h"
#include "standin/imaging/colour_tables.h"
#include "standin/imaging/colour_rows.h"
#include "standin/imaging/colour.h"
#include "standin/imaging/dither.h"
#include "standin/imaging/threshold.h"

namespace {

using namespace native_tests;

// Integer samples within `levels` of the value (0.5: rounded to nearest, the value clamped); floats within
// 1e-5 of it.
void expect_near_sample(double got, double want, int bytes, const std::string& what, double levels = 0.5) {
    // A float sample may lie below 0 or above 1, so its expected value is not clamped; the
    // tolerance grows with the value past 1 and stays at 1e-5 below it.
    if (bytes == 4) {
        EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, std::fabs(want))) << what;
    } else {
        // Integer samples cannot go past their ends: a brightness step of +50 on a 16-bit sample
        // at full scale wants about 78385 and must read 65535. The extra 1e-6 lets an exact half
        // pass whichever way it was rounded.
        want = std::clamp(want, 0.0, full(bytes));
        EXPECT_LE(std::fabs(got - want), levels + 1e-6) << what << " want " << want;
    }
}

// Lab colours far outside sRGB keep their a and b through depth changes (no trip through RGB), and a trip
// through RGB would not keep them.
TEST(DepthRules, LabColoursOutsideSrgbSurviveDepthChanges) {
    // Rows are L, a, b in Lab units. At 16 bits a and b take 256 samples a unit around 32768, so
    // 120 is stored as 63488, -110 as 4608 and -128 as 0, the lowest sample there is; L spreads 0
    // to 100 over 0 to 65535.
    const double colours[][3] = {{50, 120, -110}, {30, -100, 90}, {90, -128, 127}, {10, 127, 127}};
    DeepImage lab16(4, 1, 2, Model::Lab);
    lab16.opaque();
    for (int x = 0; x < 4; ++x) {
        lab16.plane<uint16_t>(0).px[x] = uint16_t(std::lround(colours[x][0] / 100 * 65535));
        for (int k = 1; k < 3; ++k)
            lab16.plane<uint16_t>(k).px[x] = uint16_t(std::min(65535.0, colours[x][k] * 256 + 32768));
    }
    DeepImage lab8, lab32, again;
    // Sixteen bits to float and back has to return the very same image, lightness included, so the
    // float form may not lose even one 16-bit step.
    imaging::deep::convert(lab16, Model::Lab, 4, lab32);
    imaging::deep::convert(lab32, Model::Lab, 2, again);
    EXPECT_TRUE(again == lab16);
    imaging::deep::convert(lab16, Model::Lab, 1, lab8);
    for (int x = 0; x < 4; ++x)
        for (int k = 1; k < 3; ++k) EXPECT_NEAR(lab8.plane<uint8_t>(k).px[x] - 128.0, colours[x][k], 0.51) << x;
    // Widening multiplies by 256 and not by 257, which keeps the centre in place: 128 becomes
    // 32768. The highest 8-bit sample, 255, therefore becomes 65280 and not 65535.
    imaging::deep::convert(lab8, Model::Lab, 2, again);
    for (int x = 0; x < 4; ++x)
        for (int k = 1; k < 3; ++k) EXPECT_EQ(again.plane<uint16_t>(k).px[x], lab8.plane<uint8_t>(k).px[x] * 256);
    DeepImage rgb, through;
    imaging::deep::convert(lab16, Model::RGB, 2, rgb);
    imaging::deep::convert(rgb, Model::Lab, 2, through);
    // At 256 samples a unit this asks for a loss of more than 20 units of a in the first colour.
    // It shows that the colours chosen really lie where RGB cannot hold them; with milder colours
    // the checks above would prove nothing about the path taken.
    EXPECT_GT(std::abs(int(through.plane<uint16_t>(1).px[0]) - int(lab16.plane<uint16_t>(1).px[0])), 256 * 20);
}

// ---- colour operations ----

// An 8-bit deep RGB image and its ARGB pixels.
imaging::Pixels argb_of(const DeepImage& im) {
    // Both sides of the comparisons below pass through this one conversion, so they differ only by
    // what the operation did.
    imaging::Pixels out(im.count());
    for (size_t i = 0; i < im.count(); ++i) out[i] = imaging::deep::argb_at(im, i);
    return out;
}

// The 8-bit rules one ARGB pixel at a time, as references.
template <class F>
void tables_on(imaging::Pixels& p, F make) {
    // `make` fills the three tables, then each channel is looked up in its own one, while the
    // alpha byte is carried over untouched.
    imaging::ChannelTables t;
    make(t);
    for (uint32_t& v : p) v = (v & 0xFF000000u) | uint32_t(t.r[v >> 16 & 255]) << 16 | uint32_t(t.g[v >> 8 & 255]) << 8 | t.b[v & 255];
}
// The distance is the sum of squared differences over red, green and blue; alpha takes no part in
// it, and the pixel keeps its own alpha with the palette entry's masked off. The palette must hold
// at least one colour, since the result of min_element is dereferenced.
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
// Unlike the other references this one treats alpha as a fourth channel: it must be within the
// tolerance too, and a match takes the whole of `to`, alpha included. From 0x80808080 with
// tolerance 60, each of the four bytes has to lie in 68 to 188.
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
    // Each case holds the same operation twice, on the deep image and on ARGB pixels. The members
    // are plain function pointers, so the lambdas can capture nothing; the size and the palette
    // come in as arguments even where a case ignores them.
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
             // The comparison is strict: a luma of exactly 100 turns black and 101 turns white.
             for (uint32_t& v : p) v = black_or_white(v, imaging::luma(v) > 100);
         }},
        {"bradley", [](DeepImage& d, const auto&) { imaging::deep::binarize_bradley(d, 0.1, 7); },
         [](imaging::Pixels& p, int32_t w, int32_t h, const auto&) {
             // The lumas are copied out before any pixel is written. The callback overwrites `p`
             // while the rule is still running, and a rule reading from `p` would see pixels
             // already turned black or white.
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
    // Every case starts again from the untouched base, so a failure in one does not spread to the
    // next, and the histograms below still see the original samples.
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
    // One pixel for each 16-bit value, so no gray level goes unchecked.
    DeepImage gray(65536, 1, 2, Model::Gray);
    for (int v = 0; v < 65536; ++v) gray.plane<uint16_t>(0).px[v] = uint16_t(v);
    const DeepImage rgb = random_image(Model::RGB, 2, 61);
    // The cast gives both list elements the type pointer to const; without it the braced list has
    // no single type and the loop does not compile.
    for (const DeepImage* im : {static_cast<const DeepImage*>(&gray), &rgb}) {
        uint64_t got[256] = {}, want[256] = {};
        imaging::deep::add_luma_histogram(*im, got);
        for (size_t i = 0; i < im->count(); ++i) {
            // The weights add up to 65536, so white keeps its value: 65535 in all three channels
            // gives 65535. Adding 32768 before the division rounds to the nearest whole luma. A
            // gray sample is its own luma.
            const double y = im->colours == 1 ? sample_of(*im, 0, i)
                                              : std::floor((sample_of(*im, 0, i) * 19595 + sample_of(*im, 1, i) * 38470 +
                                                            sample_of(*im, 2, i) * 7471 + 32768) / 65536);
            // One 8-bit level spans 257 sixteen-bit steps. A luma of 128 counts at level 0, 129 at
            // level 1, and 65535 at 255.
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
            // `curve` takes the channel number and the sample scaled so that full scale is 1, and
            // returns the result on that same scale; `levels` is the error allowed at 16 bits.
            void (*run)(DeepImage&);
            double (*curve)(int, double);
            double levels;
        };
        // Amounts keep their 8-bit meaning at every depth: brightness 50 adds 50/255, which is
        // 12850 steps at 16 bits. The contrast factor 0.49 is 0.7 squared, applied about the
        // middle at 0.5. The gamma case gives each channel its own exponent, so channels taken in
        // the wrong order would show.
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
            // The fourth plane, past the three colours, has to come through bit for bit.
            EXPECT_TRUE(std::memcmp(d.planes[3].data(), base.planes[3].data(), base.planes[3].size()) == 0);
        }
    }
}

TEST(Operations, InkAndLabImagesChangeInRgbAndSeparateBack) {
    // The operations read ink as the colour the press profile shows and separate the colour they make back
    // through it: after grayscale every pixel shows a gray (within the profile's tables' few levels).
    DeepImage cmyk = random_image(Model::CMYK, 2, 51, 30, 20);
    const DeepImage cmyk_before = cmyk;
    imaging::deep::grayscale(cmyk);
    // Without this check a grayscale that did nothing could be told apart only by the colours the
    // pixels show.
    EXPECT_FALSE(cmyk == cmyk_before);
    for (size_t i = 0; i < cmyk.count(); ++i) {
        const uint32_t px = imaging::deep::argb_at(cmyk, i);
        const int r = int(px >> 16 & 255), g = int(px >> 8 & 255), b = int(px & 255);
        ASSERT_LE(std::max({r, g, b}) - std::min({r, g, b}), 3) << "pixel " << i << " shows a gray";
    }

    // An operation on the inks keeps them within the most ink the image held; one that changes nothing
    // leaves every sample.
    DeepImage heavy = random_image(Model::CMYK, 1, 52, 30, 20);
    const DeepImage heavy_before = heavy;
    // Neutral amounts must return the exact samples, with no rounding from a trip through another
    // model. That also means the inks measured next are still the ones the image began with.
    imaging::deep::brightness(heavy, 0);
    imaging::deep::contrast(heavy, 0.0f);
    imaging::deep::gamma(heavy, 1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(heavy == heavy_before);
    // The limit is taken before the darkening and over the whole image, not pixel by pixel, so a
    // light pixel may gain ink as long as it stays within the heaviest total.
    double most = 0;
    for (size_t i = 0; i < heavy.count(); ++i) most = std::max(most, ink(heavy, i));
    imaging::deep::brightness(heavy, -60);
    for (size_t i = 0; i < heavy.count(); ++i) ASSERT_LE(ink(heavy, i), most + 1e-6);

    DeepImage lab = random_image(Model::Lab, 2, 53, 30, 20);
    imaging::deep::grayscale(lab);
    // Gray in Lab means a and b at zero, which is stored as 32768 at 16 bits; two steps off are
    // 1/128 of a unit.
    for (size_t i = 0; i < lab.count(); ++i)
        for (int k = 1; k < 3; ++k) ASSERT_LE(std::abs(int(lab.plane<uint16_t>(k).px[i]) - 32768), 2);
}

// A gray layer given three gammas takes each sample to the same value whether the layer is large enough for
// a table of every sample value or small enough to take each sample through the curves.
TEST(DeepColour, ThreeGammasOnGrayGiveTheSameSampleForAValueAtEverySize) {
    for (int bytes : {1, 2}) {
        const int values = bytes == 1 ? 256 : 65536;
        // Pixel v of the first row holds the value v, so after the operation this image serves as
        // a lookup: sample v tells what the value v became. The second row only repeats the first.
        DeepImage all(values, 2, bytes, Model::Gray);  // twice the values: the table
        for (int i = 0; i < 2 * values; ++i) set_sample(all, 0, size_t(i), i % values);
        DeepImage few(values / 4 - 3, 1, bytes, Model::Gray);  // fewer pixels than values: sample by sample
        // The step 7919 is odd and the number of values a power of two, so no value comes twice;
        // the 61 pixels at 8 bits and the 16381 at 16 bits are spread over the whole range.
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
        // If the operation left the samples alone, both images would agree trivially; more than
        // half of them must have changed.
        EXPECT_GT(moved, few.count() / 2);
    }
}

// ---- the colour operations' loops: vectors against the scalar loops ----

template <class T>
std::vector<T> random_samples(size_t n, std::mt19937& rng) {
    std::vector<T> v(n);
    for (T& s : v) {
        // Floats are drawn past both ends of 0 to 1 so that clamping is exercised as well; the
        // integers below cover every value up to and including full scale.
        if constexpr (std::is_floating_point_v<T>) s = std::uniform_real_distribution<float>(-0.2f, 1.3f)(rng);
        else s = T(rng() % (uint32_t(imaging::Sample<T>::full) + 1));
    }
    if constexpr (std::is_floating_point_v<T>) {
        const float odd[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f};
        // The odd values are set seven apart and wrapped to the length: 93 samples get them at 0,
        // 7, 14, 21 and 28, while a run of three is filled by the first three alone.
        for (size_t i = 0; i < n && i < 5; ++i) v[(i * 7) % n] = odd[i];
    }
    return v;
}

// Runs `op` with the vector loops and with the scalar loops (BRIMLE_STANDIN_SCALAR_IMAGING) on copies.
template <class V, class F>
void both_ways(const V& start, V& vector, V& scalar, F op) {
    // Both runs start from equal copies, and `start` stays as it was for the next operation. The
    // variable holds for the whole process, so it has to be removed again, or later vector runs
    // would take the scalar loops too.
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
            // The inputs hold NaN and infinities, but no result may: the loops have to bring them
            // to finite values, and to the same ones.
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
        // The three channels lie one after another in a single buffer, channel k starting at k *
        // n. Operations that treat every sample alike run over all 3 * n as one row. The odd
        // lengths leave remainders after the last whole vector.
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
                    // The whole buffer is compared even when `count` is 1, so a loop that wrote to
                    // the other channels where its counterpart did not would be caught.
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
            // Every third pixel takes one of these in all three channels. Besides the ends there
            // is a negative zero, a value just above black, the largest float below 1, and 100/255
            // and 0.5, which meet two of the cuts below.
            const float kept[] = {0.0f, 1.0f, 5e-10f, -0.0f, 1.0f - 0x1p-24f, 0.39215687f, 0.5f};
            for (size_t i = 0; i < n; ++i)
                if (i % 3 == 0) edges[i] = edges[n + i] = edges[2 * n + i] = kept[(i / 3) % 7];
            // In little-endian order these bytes are 0x7FC00001, a quiet NaN whose lowest bit
            // tells whether it was copied as it stood or replaced by a fresh NaN. Pixel 2 is not
            // among the third pixels set above, so it overwrites none of them.
            if (n > 2) std::memcpy(&edges[2], "\x01\x00\xc0\x7f", 4);  // a NaN with a payload
            for (int count : {1, 3})
                for (double cut : {0.0, 100 / 255.0, 0.5, 1.0}) {
                    both_ways(edges, vector, scalar, [&](std::vector<T>& v) {
                        imaging::rows::Channels<T> ch;
                        ch.count = count;
                        for (int k = 0; k < 3; ++k) ch.c[k] = v.data() + size_t(k) * n;
                        imaging::rows::threshold(ch, n, cut);
                    });
                    // Bytes are compared and not numbers, because a NaN never equals itself and
                    // -0.0 equals 0.0; a numeric comparison would fail on the first and miss the
                    // second.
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
                // Channels holds pointers to writable samples, hence the cast. The histogram must
                // only read them, as both passes and the checks after this one share `start`.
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
                // Integer results may differ by one level here, where the curve is computed in
                // floating point; floats keep the tolerance of the other checks.
                expect_same(vector, scalar, "power " + std::to_string(k) + size, 1);
            }
        }
    }
}

TEST(ColourRows, VectorLoopsGiveTheScalarLoopsSamplesAtEveryDepth) {
    // The fixed seed makes every run use the same samples. The three depths draw from one
    // generator in turn, so a change in how many numbers one depth draws also changes the data of
    // those after it.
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
            // With no samples there may be no buffer behind the planes, so the calls pass when
            // they finish without reading or writing through them; the last check only confirms
            // that the image stayed empty.
            DeepImage empty(0, 0, bytes, m);
            imaging::deep::grayscale(empty);
            imaging::deep::brightness(empty, 10);
            imaging::deep::contrast(empty, 10.0f);
            imaging::deep::gamma(empty, 2.0f, 2.0f, 2.0f);
            EXPECT_TRUE(empty.empty());
        }
}
