// The neighbourhood filters over deep images (imaging/filters.h) on random samples at full depth (16-bit
// values that are no 8-bit value widened, floats up to 1.25): the convolutions, the median and the bilateral
// filter against float64 references written here, the deconvolutions, the motion blur and the wide Gaussian
// at 16 bits against the same filters on u8 planes of samples that 8 bits hold exactly, and the 8-bit planes'
// vector kernels and histograms against plain scalar models of each filter. Within 2 / 65535 at 16 bits and
// 1e-5 for floats; samples outside the area never change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "standin/imaging/argb_planes.h"
#include "standin/imaging/deep.h"
#include "standin/imaging/filters.h"

namespace {

using imaging::DeepImage;
using imaging::Model;
using imaging::Rect;
using Planes = std::vector<std::vector<double>>;  // every plane's samples as doubles, alpha last

enum class Alpha { Opaque, SoftEdge };

// Random samples: 16-bit ones never a multiple of 257, floats from 0 to 1.25; alpha full, or a soft edge
// (falling from full to nothing across the middle third, with noise, and 0 at the right).
DeepImage random_image(int32_t w, int32_t h, int bytes, Alpha alpha, unsigned seed, bool eight_bit_exact = false) {
    DeepImage img(w, h, bytes, Model::RGB);
    std::mt19937 rng(seed);
    auto put = [&](int k, size_t i, double v01) {
        imaging::with_sample_type(bytes, [&](auto t) {
            using T = decltype(t);
            T* p = img.plane<T>(k).px;
            if constexpr (std::is_same_v<T, float>) {
                p[i] = eight_bit_exact ? float(std::round(v01 * 255.0) / 255.0) : float(v01);
            } else if constexpr (std::is_same_v<T, uint16_t>) {
                if (eight_bit_exact) return void(p[i] = uint16_t(std::lround(std::min(1.0, v01) * 255.0) * 257));
                uint32_t v = uint32_t(std::lround(std::min(1.0, v01) * 65535.0));
                if (v % 257 == 0) v = v == 65535 ? 65534 : v + 1;
                p[i] = uint16_t(v);
            } else {
                p[i] = uint8_t(std::lround(std::min(1.0, v01) * 255.0));
            }
        });
    };
    std::uniform_real_distribution<double> colour(0.0, bytes == 4 && !eight_bit_exact ? 1.25 : 1.0), noise(-0.05, 0.05);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            for (int k = 0; k < 3; ++k) put(k, i, colour(rng));
            double a = 1.0;
            if (alpha == Alpha::SoftEdge) {
                const double f = (double(x) - w / 3.0) / (w / 3.0);
                a = x >= w - 3 ? 0.0 : std::clamp(1.0 - f + noise(rng), 0.0, 1.0);
            }
            put(3, i, a);
        }
    return img;
}

Planes planes_of(const DeepImage& img) {
    Planes out(size_t(img.plane_count()), std::vector<double>(img.count()));
    imaging::with_sample_type(img.bytes, [&](auto t) {
        using T = decltype(t);
        for (int k = 0; k < img.plane_count(); ++k)
            for (size_t i = 0; i < img.count(); ++i) out[size_t(k)][i] = double(img.plane<T>(k).px[i]);
    });
    return out;
}

double one_of(int bytes) { return bytes == 1 ? 255.0 : bytes == 2 ? 65535.0 : 1.0; }
double tolerance(int bytes) { return bytes == 4 ? 1e-5 : bytes == 2 ? 2.0 : 1.0; }

int32_t clamped(int64_t i, int32_t n) { return int32_t(std::clamp<int64_t>(i, 0, n - 1)); }

// The working values a filter sees: colour premultiplied by alpha (as a share of full scale).
Planes premultiplied(const Planes& p, double one) {
    Planes out = p;
    for (size_t k = 0; k + 1 < p.size(); ++k)
        for (size_t i = 0; i < p[k].size(); ++i) out[k][i] = p[k][i] * p.back()[i] / one;
    return out;
}

// A sample as the filters store it: integers rounded and clamped, floats as they are.
double stored(double v, int bytes) { return bytes == 4 ? v : std::clamp(std::round(v), 0.0, one_of(bytes)); }

// The filtered working values (`area[k]`, the area's pixels) as the image's samples: colour divided by alpha
// (0 where alpha is stored as 0), then scaled; alpha as it is.
Planes finished(const Planes& area, int bytes, double factor = 1.0, double bias = 0.0, bool premultiplied = true) {
    const double one = one_of(bytes);
    Planes out = area;
    for (size_t i = 0; i < area[0].size(); ++i) {
        const double a = area.back()[i];
        const double sa = stored(a, bytes);
        for (size_t k = 0; k + 1 < area.size(); ++k) {
            double c = area[k][i];
            if (premultiplied) c = (bytes == 4 ? !(a > 0) : sa == 0) ? 0.0 : c * one / a;
            out[k][i] = stored(c * factor + bias * one / 255.0, bytes);
        }
        out.back()[i] = premultiplied ? sa : one;
    }
    return out;
}

// A separable kernel (normalised) over the area of every plane, the edge pixels repeated.
Planes convolved(const Planes& p, int32_t w, int32_t h, Rect a, const std::vector<double>& k) {
    double sum = 0;
    for (double v : k) sum += v;
    const int64_t r = int64_t(k.size() / 2);
    Planes out(p.size(), std::vector<double>(size_t(a.width) * size_t(a.height)));
    std::vector<double> across(size_t(a.width) * size_t(h));
    for (size_t q = 0; q < p.size(); ++q) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < a.width; ++x) {
                double s = 0;
                for (int64_t j = -r; j <= r; ++j) s += k[size_t(j + r)] * p[q][size_t(y) * size_t(w) + size_t(clamped(a.x + x + j, w))];
                across[size_t(y) * size_t(a.width) + size_t(x)] = s / sum;
            }
        for (int32_t y = 0; y < a.height; ++y)
            for (int32_t x = 0; x < a.width; ++x) {
                double s = 0;
                for (int64_t j = -r; j <= r; ++j) s += k[size_t(j + r)] * across[size_t(clamped(a.y + y + j, h)) * size_t(a.width) + size_t(x)];
                out[q][size_t(y) * size_t(a.width) + size_t(x)] = s / sum;
            }
    }
    return out;
}

// The Gaussian of sigma, cut where a weight's share of the sum is below half a 16-bit level (and at `radius`).
std::vector<double> gaussian(int64_t radius, double sigma) {
    auto g = [&](int64_t j) { return std::exp(-double(j * j) / (2 * sigma * sigma)); };
    double sum = 0;
    for (int64_t j = -radius; j <= radius; ++j) sum += g(j);
    int64_t r = radius;
    while (r > 0 && g(r) / sum * 65535.0 < 0.5) --r;
    std::vector<double> k;
    for (int64_t j = -r; j <= r; ++j) k.push_back(g(j));
    return k;
}

// Checks the area's samples against `want` (the area's pixels) and every sample outside it against `before`.
void expect_area(const DeepImage& got, const Planes& before, Rect a, const Planes& want, double tol, const char* what) {
    const Planes g = planes_of(got);
    double worst = 0;
    size_t outside = 0;
    for (size_t k = 0; k < g.size(); ++k)
        for (int32_t y = 0; y < got.height; ++y)
            for (int32_t x = 0; x < got.width; ++x) {
                const size_t i = size_t(y) * size_t(got.width) + size_t(x);
                if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height)
                    worst = std::max(worst, std::abs(g[k][i] - want[k][size_t(y - a.y) * size_t(a.width) + size_t(x - a.x)]));
                else
                    outside += g[k][i] != before[k][i];
            }
    EXPECT_LE(worst, tol) << what;
    EXPECT_EQ(outside, 0u) << what;
}

struct Case {
    int bytes;
    Alpha alpha;
    bool whole;  // the whole image, or an area inside it
};
const Case kCases[] = {{2, Alpha::Opaque, true},  {2, Alpha::Opaque, false},  {2, Alpha::SoftEdge, true},
                       {2, Alpha::SoftEdge, false}, {4, Alpha::Opaque, true}, {4, Alpha::SoftEdge, false},
                       {1, Alpha::SoftEdge, false}};

std::string name(const Case& c) {
    return std::to_string(c.bytes * 8) + (c.alpha == Alpha::Opaque ? " opaque" : " soft") + (c.whole ? " whole" : " area");
}

// Large enough that the rows are spread over the threads in many bands.
constexpr int32_t kW = 301, kH = 389;
Rect area_of(const Case& c) { return c.whole ? Rect{0, 0, kW, kH} : Rect{37, 61, 190, 251}; }

TEST(DeepFilters, ConvolutionsMatchAFloat64Reference) {
    struct Conv {
        const char* what;
        std::function<void(const imaging::deep::DeepTarget&)> run;
        std::vector<double> kernel;
        bool sharpen;
        imaging::Scale scale;
    };
    const Conv convs[] = {
        {"gaussian 1.5", [](auto& t) { imaging::deep::gaussian_blur(t, 9, 1.5); }, gaussian(9, 1.5), false, {}},
        {"gaussian 3 cut at 12", [](auto& t) { imaging::deep::gaussian_blur(t, 12, 3.0); }, gaussian(12, 3.0), false, {}},
        {"gaussian 4 scaled", [](auto& t) { imaging::deep::gaussian_blur(t, 30, 4.0, {1.25, 12}); }, gaussian(30, 4.0), false, {1.25, 12}},
        {"sharpen", [](auto& t) { imaging::deep::sharpen(t, 7, 1.0); }, gaussian(3, 1.0), true, {}},
        {"sharpen scaled", [](auto& t) { imaging::deep::sharpen(t, 5, 2.0, {0.5, -20}); }, gaussian(2, 2.0), true, {0.5, -20}},
        {"box 3", [](auto& t) { imaging::deep::box_mean(t, 3); }, std::vector<double>(3, 1.0), false, {}},
        {"box 5", [](auto& t) { imaging::deep::box_mean(t, 5); }, std::vector<double>(5, 1.0), false, {}},
        // Wider boxes: running sums across and down.
        {"box 17", [](auto& t) { imaging::deep::box_mean(t, 17); }, std::vector<double>(17, 1.0), false, {}},
        {"box 61", [](auto& t) { imaging::deep::box_mean(t, 61); }, std::vector<double>(61, 1.0), false, {}},
    };
    for (const Case& c : kCases)
        for (const Conv& f : convs) {
            DeepImage img = random_image(kW, kH, c.bytes, c.alpha, 7);
            const Planes before = planes_of(img);
            const Rect a = area_of(c);
            const double one = one_of(c.bytes);
            const bool pm = c.alpha != Alpha::Opaque;
            const Planes src = pm ? premultiplied(before, one) : before;
            Planes area = convolved(src, kW, kH, a, f.kernel);
            if (f.sharpen)
                for (size_t k = 0; k < area.size(); ++k)
                    for (int32_t y = 0; y < a.height; ++y)
                        for (int32_t x = 0; x < a.width; ++x) {
                            double& v = area[k][size_t(y) * size_t(a.width) + size_t(x)];
                            v = 2 * src[k][size_t(a.y + y) * size_t(kW) + size_t(a.x + x)] - v;
                            if (c.bytes != 4) v = std::clamp(v, 0.0, one);
                        }
            f.run({&img, a});
            expect_area(img, before, a, finished(area, c.bytes, f.scale.factor, f.scale.bias, pm), tolerance(c.bytes),
                        (std::string(f.what) + ", " + name(c)).c_str());
        }
}

TEST(DeepFilters, FloatsAboveOneSurviveABlur) {
    DeepImage img(64, 48, 4, Model::RGB);
    img.opaque();
    for (int k = 0; k < 3; ++k) std::fill_n(img.plane<float>(k).px, img.count(), 1.25f);
    imaging::deep::gaussian_blur({&img, {0, 0, 64, 48}}, 10, 3.0);
    imaging::deep::median({&img, {0, 0, 64, 48}}, 9);
    imaging::deep::box_mean({&img, {0, 0, 64, 48}}, 5);
    for (int k = 0; k < 3; ++k)
        for (size_t i = 0; i < img.count(); ++i) ASSERT_NEAR(img.plane<float>(k).px[i], 1.25f, 1e-6f);
}

// The median of each plane over the window (the lower middle of an even count), by sorting.
Planes medians(const Planes& p, int32_t w, int32_t h, Rect a, int64_t size) {
    const int64_t before = (size - 1) / 2, after = size / 2;
    Planes out(p.size(), std::vector<double>(size_t(a.width) * size_t(a.height)));
    std::vector<double> v;
    for (size_t q = 0; q < p.size(); ++q)
        for (int32_t y = 0; y < a.height; ++y)
            for (int32_t x = 0; x < a.width; ++x) {
                v.clear();
                for (int64_t j = -before; j <= after; ++j)
                    for (int64_t i = -before; i <= after; ++i)
                        v.push_back(p[q][size_t(clamped(a.y + y + j, h)) * size_t(w) + size_t(clamped(a.x + x + i, w))]);
                std::nth_element(v.begin(), v.begin() + ptrdiff_t((v.size() - 1) / 2), v.end());
                out[q][size_t(y) * size_t(a.width) + size_t(x)] = v[(v.size() - 1) / 2];
            }
    return out;
}

TEST(DeepFilters, MedianMatchesSorting) {
    // Windows chosen among samples (3, 4, 5) and by histograms (9, 12 at 16 bits; floats always chosen).
    for (const Case& c : kCases)
        for (int64_t size : {3, 4, 5, 9, 12}) {
            const bool histogram = c.bytes != 4 && size > 7;
            if (histogram && c.alpha != Alpha::Opaque) continue;  // premultiplied samples rounded: below
            DeepImage img = random_image(120, 90, c.bytes, c.alpha, 11);
            const Planes before = planes_of(img);
            const Rect a = c.whole ? Rect{0, 0, 120, 90} : Rect{13, 9, 70, 61};
            const bool pm = c.alpha != Alpha::Opaque;
            imaging::deep::median({&img, a}, size);
            const Planes want = finished(medians(pm ? premultiplied(before, one_of(c.bytes)) : before, 120, 90, a, size),
                                         c.bytes, 1.0, 0.0, pm);
            expect_area(img, before, a, want, tolerance(c.bytes), ("median " + std::to_string(size) + ", " + name(c)).c_str());
        }
}

TEST(DeepFilters, WideMedianOfTranslucentSixteenBitSamplesIsThatOfTheRoundedPremultipliedSamples) {
    DeepImage img = random_image(80, 60, 2, Alpha::SoftEdge, 5);
    const Planes before = planes_of(img);
    Planes src = premultiplied(before, 65535.0);
    for (size_t k = 0; k + 1 < src.size(); ++k)
        for (double& v : src[k]) v = std::round(v);
    const Rect a{0, 0, 80, 60};
    imaging::deep::median({&img, a}, 9);
    // Colour divided by an alpha of a few levels magnifies the rounding: compare where alpha is a quarter or more.
    const Planes want = finished(medians(src, 80, 60, a, 9), 2, 1.0, 0.0, true);
    const Planes got = planes_of(img);
    double worst = 0;
    for (size_t i = 0; i < got[0].size(); ++i)
        if (got[3][i] >= 16384)
            for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(got[size_t(k)][i] - want[size_t(k)][i]));
    EXPECT_LE(worst, 2.0);
}

// Bilateral smoothing as filter_settings.h defines it, the colour distance in 8-bit units.
Planes bilateral_reference(const Planes& p, int32_t w, int32_t h, Rect a, int64_t size, double sf, double sp, double cf,
                           double cp, double one) {
    const int64_t r = size / 2;
    Planes out(p.size(), std::vector<double>(size_t(a.width) * size_t(a.height)));
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x) {
            const size_t c = size_t(a.y + y) * size_t(w) + size_t(a.x + x);
            std::vector<double> sum(p.size(), 0.0);
            double weight = 0;
            for (int64_t j = -r; j <= r; ++j)
                for (int64_t i = -r; i <= r; ++i) {
                    const size_t n = size_t(clamped(a.y + y + j, h)) * size_t(w) + size_t(clamped(a.x + x + i, w));
                    double d2 = 0;
                    for (size_t k = 0; k + 1 < p.size(); ++k) d2 += std::pow((p[k][n] - p[k][c]) * 255.0 / one, 2);
                    const double wt = std::exp(-sp * double(i * i + j * j) / (2 * sf * sf)) * std::exp(-cp * d2 / (2 * cf * cf));
                    weight += wt;
                    for (size_t k = 0; k < p.size(); ++k) sum[k] += wt * p[k][n];
                }
            for (size_t k = 0; k < p.size(); ++k) out[k][size_t(y) * size_t(a.width) + size_t(x)] = sum[k] / weight;
        }
    return out;
}

TEST(DeepFilters, BilateralMatchesAFloat64Reference) {
    for (const Case& c : kCases) {
        DeepImage img = random_image(90, 70, c.bytes, c.alpha, 3);
        const Planes before = planes_of(img);
        const Rect a = c.whole ? Rect{0, 0, 90, 70} : Rect{10, 20, 50, 30};
        const bool pm = c.alpha != Alpha::Opaque;
        const double one = one_of(c.bytes);
        imaging::deep::bilateral({&img, a}, 5, 10.0, 0.5, 40.0, 1.0);
        const Planes area = bilateral_reference(pm ? premultiplied(before, one) : before, 90, 70, a, 5, 10.0, 0.5, 40.0, 1.0, one);
        expect_area(img, before, a, finished(area, c.bytes, 1.0, 0.0, pm), tolerance(c.bytes),
                    ("bilateral, " + name(c)).c_str());
    }
}

// The filter at 16 bits and on the u8 planes (in levels) of samples 8 bits hold exactly agree within `levels`
// of 255.
void expect_like_eight_bit(const char* what, const std::function<void(const imaging::deep::DeepTarget&)>& op, Alpha alpha,
                           double levels) {
    DeepImage img = random_image(96, 72, 2, alpha, 21, true);
    DeepImage eight(96, 72, 1, Model::RGB);
    for (int k = 0; k < 4; ++k)
        for (size_t i = 0; i < img.count(); ++i) eight.plane<uint8_t>(k).px[i] = uint8_t(img.plane<uint16_t>(k).px[i] / 257);
    const Rect a{5, 7, 80, 60};
    op({&img, a});
    op({&eight, a, true});
    // Where alpha is not full the 8-bit filters work on colour premultiplied to whole levels: only alpha
    // compares there.
    double worst = 0;
    for (size_t i = 0; i < img.count(); ++i)
        for (int k = alpha == Alpha::Opaque ? 0 : 3; k < 4; ++k)
            worst = std::max(worst, std::abs(double(img.plane<uint16_t>(k).px[i]) / 257.0 - double(eight.plane<uint8_t>(k).px[i])));
    EXPECT_LE(worst, levels) << what << (alpha == Alpha::Opaque ? ", opaque" : ", soft");
}

TEST(DeepFilters, DeconvolutionsMotionAndWideBlursAgreeWithTheEightBitFilters) {
    const imaging::Wiener colour{100, 1, false}, gray{50, 1.1, true};
    for (Alpha alpha : {Alpha::Opaque, Alpha::SoftEdge}) {
        expect_like_eight_bit("wiener gauss", [&](auto& t) { imaging::deep::wiener_gauss(t, 3, 1.0, colour); }, alpha, 1.0);
        // The 8-bit filter deconvolves the luma rounded to a level.
        expect_like_eight_bit("wiener gauss gray", [&](auto& t) { imaging::deep::wiener_gauss(t, 2, 0.8, gray); }, alpha, 2.5);
        expect_like_eight_bit("wiener motion", [&](auto& t) { imaging::deep::wiener_motion(t, 7, 0.5, 30, colour); }, alpha, 1.0);
        expect_like_eight_bit("motion blur", [&](auto& t) { imaging::deep::motion_blur(t, 9, -20); }, alpha, 1.0);
        // Lines longer than 32 pixels: their mean from running sums along lines of their direction.
        expect_like_eight_bit("long motion blur", [&](auto& t) { imaging::deep::motion_blur(t, 45, -20); }, alpha, 1.0);
        expect_like_eight_bit("long steep motion blur", [&](auto& t) { imaging::deep::motion_blur(t, 60, 75); }, alpha, 1.0);
        expect_like_eight_bit("median 3", [&](auto& t) { imaging::deep::median(t, 3); }, alpha, 0.0);
        expect_like_eight_bit("median 11", [&](auto& t) { imaging::deep::median(t, 11); }, alpha, 0.0);
        expect_like_eight_bit("bilateral", [&](auto& t) { imaging::deep::bilateral(t, 7, 10, 0.5, 12.5, 1); }, alpha, 1.0);
        // Extended box passes (the 8-bit filter rounds between its passes).
        expect_like_eight_bit("gaussian 30", [&](auto& t) { imaging::deep::gaussian_blur(t, 200, 30.0); }, alpha, 2.0);
    }
}

}  // namespace

namespace {

// 8-bit planes as a filter in levels reads them: colour premultiplied to whole levels (c a / 255 rounded),
// alpha as it is; an image opaque throughout as it is.
Planes premultiplied_levels(const DeepImage& img, bool& opaque) {
    Planes p = planes_of(img);
    opaque = std::all_of(p[3].begin(), p[3].end(), [](double a) { return a == 255.0; });
    if (!opaque)
        for (int k = 0; k < 3; ++k)
            for (size_t i = 0; i < p[size_t(k)].size(); ++i) p[size_t(k)][i] = std::round(p[size_t(k)][i] * p[3][i] / 255.0);
    return p;
}

// The samples of the area's filtered levels `m` (premultiplied, as premultiplied_levels gives them): colour
// divided by alpha and rounded (at most 255; 0 where alpha is 0), alpha as it is.
uint8_t straight_level(double c, double a) { return a == 0 ? 0 : uint8_t(std::min(255.0, std::round(c * 255.0 / a))); }

// Counts the samples outside `a` that differ from `before`'s.
size_t changed_outside(const DeepImage& got, const DeepImage& before, Rect a) {
    size_t n = 0;
    for (int k = 0; k < 4; ++k)
        for (int32_t y = 0; y < got.height; ++y)
            for (int32_t x = 0; x < got.width; ++x) {
                if (x >= a.x && x < a.right() && y >= a.y && y < a.bottom()) continue;
                const size_t i = size_t(y) * size_t(got.width) + size_t(x);
                n += got.plane<uint8_t>(k).px[i] != before.plane<uint8_t>(k).px[i];
            }
    return n;
}

// A wide Gaussian as the filter defines it: three passes across, then three down, of the extended box
// (Gwosdek et al.) whose passes have the variance of the Gaussian of `sigma` cut at `radius` (bounded by the
// image's longer side), the lines' ends repeated; the sums rounded to a level after each direction.
Planes extended_box_gaussian(const Planes& p, int32_t w, int32_t h, Rect a, int64_t radius, double sigma) {
    const std::vector<double> k = gaussian(std::min<int64_t>(radius, std::max(w, h)), sigma);
    const int64_t r = int64_t(k.size() / 2);
    double sum = 0, moment = 0;
    for (int64_t j = -r; j <= r; ++j) sum += k[size_t(j + r)], moment += k[size_t(j + r)] * double(j * j);
    const double var = moment / sum / 3.0;  // each pass's share
    const int64_t l = std::min<int64_t>(int64_t(std::floor((std::sqrt(12.0 * var + 1.0) - 1.0) / 2.0)), std::max(w, h));
    const double frac = std::clamp((2.0 * l + 1) * (double(l) * (l + 1) - 3 * var) / (6 * (var - double(l + 1) * double(l + 1))), 0.0, 1.0);
    auto passes = [&](std::vector<double> line) {
        const int32_t n = int32_t(line.size());
        for (int pass = 0; pass < 3; ++pass) {
            std::vector<double> out(line.size());
            for (int32_t i = 0; i < n; ++i) {
                double s = frac * (line[size_t(clamped(i - l - 1, n))] + line[size_t(clamped(i + l + 1, n))]);
                for (int64_t j = -l; j <= l; ++j) s += line[size_t(clamped(i + j, n))];
                out[size_t(i)] = s / (2.0 * double(l) + 1.0 + 2.0 * frac);
            }
            line = std::move(out);
        }
        for (double& v : line) v = std::clamp(std::floor(v + 0.5), 0.0, 255.0);
        return line;
    };
    Planes out(p.size(), std::vector<double>(size_t(a.width) * size_t(a.height)));
    for (size_t q = 0; q < p.size(); ++q) {
        std::vector<std::vector<double>> across(static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y)
            across[size_t(y)] = passes(std::vector<double>(p[q].begin() + ptrdiff_t(y) * w, p[q].begin() + ptrdiff_t(y + 1) * w));
        for (int32_t x = 0; x < a.width; ++x) {
            std::vector<double> column(static_cast<size_t>(h));
            for (int32_t y = 0; y < h; ++y) column[size_t(y)] = across[size_t(y)][size_t(a.x + x)];
            column = passes(column);
            for (int32_t y = 0; y < a.height; ++y) out[q][size_t(y) * size_t(a.width) + size_t(x)] = column[size_t(a.y + y)];
        }
    }
    return out;
}

}  // namespace

// The 8-bit planes of a deep image filtered in levels (the vector kernels and histograms 8-bit pixels run)
// against plain scalar models of each filter over premultiplied levels: the medians exactly, the kernels and
// the running sums within a level of the exact premultiplied means (`tol`), the colour then divided by alpha
// and scaled; over the whole image and an area within it, across several tiles and bands of the kernels.
TEST(DeepFilters, EightBitPlanesMatchScalarModels) {
    using DeepOp = std::function<void(const imaging::deep::DeepTarget&)>;
    const imaging::Scale scaled{1.3, -7};
    const imaging::Scale plain{};
    // Each filter's model over the premultiplied levels of a w x h image, the area's pixels: a kernel's sums
    // (the Gaussian's cut at `radius` bounded by the image's longer side, as the filter bounds it), the
    // median by sorting, the wide Gaussian's box passes.
    using Reference = std::function<Planes(const Planes&, int32_t, int32_t, Rect)>;
    auto gauss = [](int64_t radius, double sigma) -> Reference {
        return [=](const Planes& p, int32_t w, int32_t h, Rect a) {
            return convolved(p, w, h, a, gaussian(std::min<int64_t>(radius, std::max(w, h)), sigma));
        };
    };
    auto box = [](size_t n) -> Reference {
        return [=](const Planes& p, int32_t w, int32_t h, Rect a) { return convolved(p, w, h, a, std::vector<double>(n, 1.0)); };
    };
    auto median = [](int64_t n) -> Reference {
        return [=](const Planes& p, int32_t w, int32_t h, Rect a) { return medians(p, w, h, a, n); };
    };
    const Reference wide = [](const Planes& p, int32_t w, int32_t h, Rect a) { return extended_box_gaussian(p, w, h, a, 300, 40.0); };
    enum Compare { Exact, WithinLevels, SmallOnly };  // SmallOnly: within levels, on the small image (no tiles)
    const struct {
        const char* what;
        DeepOp run;
        Reference model;
        Compare compare;
        const imaging::Scale& scale;
        double tol;
    } cases[] = {
        {"Gaussian 9", [](auto& t) { imaging::deep::gaussian_blur(t, 9, 3.0); }, gauss(9, 3.0), WithinLevels, plain, 1.0},
        {"Gaussian scaled", [&](auto& t) { imaging::deep::gaussian_blur(t, 4, 1.5, scaled); }, gauss(4, 1.5), WithinLevels, scaled, 1.0},
        // Wider than 64 pixels either side: extended box passes.
        {"wide Gaussian", [](auto& t) { imaging::deep::gaussian_blur(t, 300, 40.0); }, wide, SmallOnly, plain, 1.0},
        {"box 3", [](auto& t) { imaging::deep::box_mean(t, 3); }, box(3), WithinLevels, plain, 1.0},
        {"box 15", [](auto& t) { imaging::deep::box_mean(t, 15); }, box(15), WithinLevels, plain, 1.0},
        {"box 17", [](auto& t) { imaging::deep::box_mean(t, 17); }, box(17), WithinLevels, plain, 1.0},
        {"median 3", [](auto& t) { imaging::deep::median(t, 3); }, median(3), Exact, plain, 0.0},
        {"median 5", [](auto& t) { imaging::deep::median(t, 5); }, median(5), Exact, plain, 0.0},
        {"median 8", [](auto& t) { imaging::deep::median(t, 8); }, median(8), Exact, plain, 0.0},
    };
    for (const auto& [w, h] : {std::pair{67, 45}, std::pair{1300, 40}})
        for (Alpha alpha : {Alpha::Opaque, Alpha::SoftEdge}) {
            const DeepImage base = random_image(w, h, 1, alpha, unsigned(w + h));
            bool opaque = false;
            const Planes src = premultiplied_levels(base, opaque);
            for (const Rect area : {Rect{0, 0, w, h}, Rect{5, 4, w - 11, h - 9}})
                for (const auto& c : cases) {
                    if (c.compare == SmallOnly && w > 100) continue;
                    DeepImage img = base;
                    c.run(imaging::deep::DeepTarget{&img, area, true});
                    const std::string what = std::string(c.what) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                             (opaque ? " opaque" : " soft") + (area.x == 0 ? " whole" : " inside");
                    const Planes m = c.model(src, w, h, area);
                    const bool is_scaled = c.scale.factor != 1.0 || c.scale.bias != 0;
                    size_t differ = 0;
                    double worst = 0;  // beyond the bound, for a convolution
                    for (int32_t y = 0; y < area.height; ++y)
                        for (int32_t x = 0; x < area.width; ++x) {
                            const size_t i = size_t(y + area.y) * size_t(w) + size_t(x + area.x);
                            const size_t j = size_t(y) * size_t(area.width) + size_t(x);
                            const double ma = m[3][j], qa = img.plane<uint8_t>(3).px[i];
                            if (c.compare == Exact) {  // the median of the levels, divided by its alpha
                                differ += qa != ma;
                                for (int k = 0; k < 3; ++k)
                                    differ += img.plane<uint8_t>(k).px[i] != straight_level(m[size_t(k)][j], ma);
                                continue;
                            }
                            worst = std::max(worst, std::abs(qa - ma) - c.tol);
                            if (qa < 16 || ma == 0) continue;  // colour over a few levels of alpha says little
                            // Premultiplied levels within `tol` of the model's, and alpha as far as it is, divided
                            // by the alpha kept (rounded, unless opaque) and scaled.
                            const bool divided = !(opaque && qa == 255 && ma == 255);
                            const double bound = c.scale.factor * (divided ? 255.0 * (c.tol + std::abs(qa - ma)) / qa + 0.5 : c.tol) +
                                                 (is_scaled ? 0.5 : 0.0) + 1e-6;
                            for (int k = 0; k < 3; ++k) {
                                const double want = std::clamp(c.scale.factor * (m[size_t(k)][j] * 255.0 / ma) + c.scale.bias, 0.0, 255.0);
                                worst = std::max(worst, std::abs(double(img.plane<uint8_t>(k).px[i]) - want) - bound);
                            }
                        }
                    EXPECT_EQ(differ, 0u) << what;
                    EXPECT_LE(worst, 0.0) << what;
                    EXPECT_EQ(changed_outside(img, base, area), 0u) << what;
                }
        }
}

// The motion blur's line sums on vectors are the scalar walk's (BRIMLE_STANDIN_SCALAR_IMAGING) to the bit, at
// every depth, opaque and translucent, in 8-bit levels and not, over the whole image and an area within it:
// lines along and across the axes, steep and not, longer than the image, blocks cut by its edges.
TEST(DeepFilters, MotionBlurOnVectorsIsTheScalarWalkToTheBit) {
    const struct {
        int64_t length;
        double angle;
    } lines[] = {{9, -20}, {33, 0}, {20, 90}, {60, 30}, {45, -45}, {61, 75}, {400, -70}, {3, 135}};
    for (int bytes : {1, 2, 4})
        for (Alpha alpha : {Alpha::Opaque, Alpha::SoftEdge}) {
            // Wider and taller than a block of lines: blocks wholly inside, cut by an edge and wholly beyond.
            DeepImage base = random_image(301, 173, bytes, alpha, unsigned(bytes * 7 + int(alpha)));
            if (bytes == 4) {  // values no rounding hides: not finite, beyond 0..1
                const float odd[] = {NAN, INFINITY, -INFINITY, 3.5f, -0.25f};
                for (size_t i = 0; i < 5; ++i) base.plane<float>(int(i % 3)).px[(i * 977) % base.count()] = odd[i];
            }
            for (const Rect area : {Rect{0, 0, 301, 173}, Rect{7, 3, 250, 150}})
                for (bool levels : {false, true})
                    for (const auto& l : lines) {
                        if (levels && bytes != 1) continue;
                        DeepImage vector = base, scalar = base;
                        imaging::deep::motion_blur(imaging::deep::DeepTarget{&vector, area, levels}, l.length, l.angle);
                        setenv("BRIMLE_STANDIN_SCALAR_IMAGING", "1", 1);
                        imaging::deep::motion_blur(imaging::deep::DeepTarget{&scalar, area, levels}, l.length, l.angle);
                        unsetenv("BRIMLE_STANDIN_SCALAR_IMAGING");
                        for (int k = 0; k < base.plane_count(); ++k) {
                            EXPECT_TRUE(vector.planes[size_t(k)] == scalar.planes[size_t(k)])
                                << bytes << " bytes, " << (alpha == Alpha::Opaque ? "opaque" : "soft") << ", area " << area.x
                                << ", levels " << levels << ", length " << l.length << " at " << l.angle << ", plane " << k;
                        }
                    }
        }
}
