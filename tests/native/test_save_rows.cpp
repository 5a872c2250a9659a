// The rows a save makes on vectors: the merged image's RGBA rows into planes over white (psdfile/over_white.cpp)
// against the plain division, every colour at every alpha; a layer's ARGB pixels into one channel
// (imaging/argb_planes.cpp) against the shift; the gray of RGBA rows over white against the division by 1000;
// float and 8-bit pixels over the mode's white and narrowed to big-endian samples at every depth against the
// float expression and Sample<T>::of(). Rows of widths that leave every tail a vector can leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "standin/imaging/argb_planes.h"
#include "standin/imaging/deep.h"
#include "standin/psdfile/over_white.h"

namespace {

TEST(OverWhite, EveryColourAtEveryAlphaInRowsOfEveryTail) {
    for (size_t width : {1, 7, 15, 16, 17, 31, 33, 65, 256}) {
        // All 65,536 colour and alpha pairs, `width` pixels a row; green and blue take other pairs.
        const size_t rows = (65536 + width - 1) / width;
        std::vector<uint8_t> rgba(width * 4), planes(width * 3), alpha(width);
        for (size_t y = 0; y < rows; ++y) {
            for (size_t x = 0; x < width; ++x) {
                const uint32_t pair = uint32_t((y * width + x) % 65536);
                rgba[x * 4] = uint8_t(pair), rgba[x * 4 + 1] = uint8_t(pair * 7 + 3), rgba[x * 4 + 2] = uint8_t(~pair);
                rgba[x * 4 + 3] = uint8_t(pair >> 8);
            }
            psdfile::rgba_over_white(rgba.data(), width, planes.data(), alpha.data());
            for (size_t x = 0; x < width; ++x) {
                const uint32_t a = rgba[x * 4 + 3];
                ASSERT_EQ(alpha[x], a);
                for (size_t k = 0; k < 3; ++k) {
                    const uint32_t c = rgba[x * 4 + k];
                    ASSERT_EQ(planes[k * width + x], (c * a + 255 * (255 - a) + 127) / 255)
                        << "colour " << c << " alpha " << a << " width " << width;
                }
            }
        }
    }
}

TEST(OverWhite, GrayOfEveryColourInRowsOfEveryTail) {
    const size_t widths[] = {1, 7, 8, 9, 15, 16, 17, 31, 33, 4096};
    std::vector<uint8_t> rgba(4096 * 4), gray(4096), alpha(4096);
    uint32_t next = 0, turn = 0;
    while (next < (1u << 24)) {  // every red, green and blue, each at an alpha of its own
        const size_t width = widths[turn++ % std::size(widths)];
        const size_t n = std::min<size_t>(width, (1u << 24) - next);
        for (size_t x = 0; x < n; ++x) {
            const uint32_t c = next + uint32_t(x);
            rgba[x * 4] = uint8_t(c >> 16), rgba[x * 4 + 1] = uint8_t(c >> 8), rgba[x * 4 + 2] = uint8_t(c);
            rgba[x * 4 + 3] = uint8_t(c * 2654435761u >> 24);
        }
        psdfile::rgba_gray_over_white(rgba.data(), n, gray.data(), alpha.data());
        for (size_t x = 0; x < n; ++x) {
            const uint8_t* p = &rgba[x * 4];
            const uint32_t a = p[3], luma = (p[0] * 299u + p[1] * 587u + p[2] * 114u + 500) / 1000;
            ASSERT_EQ(alpha[x], a);
            ASSERT_EQ(gray[x], (luma * a + 255 * (255 - a) + 127) / 255)
                << "rgb " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << " alpha " << a << " width " << width;
        }
        next += uint32_t(n);
    }
}

// A value from 0 to 1 as the merged image's big-endian sample of `T`.
template <class T>
void expected_sample(float v, uint8_t* out) {
    const T s = imaging::Sample<T>::of(v * imaging::Sample<T>::one);
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &s, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = raw[sizeof(T) - 1 - i];  // little-endian machine
}

// Colours and alphas the composite can give: every 16-bit level, and values beyond 0..1, NaN and infinities
// that float documents carry.
std::vector<float> float_values() {
    std::vector<float> v;
    for (uint32_t i = 0; i <= 65535; ++i) v.push_back(float(i) / 65535.0f);
    const float inf = std::numeric_limits<float>::infinity();
    for (float f : {-0.0f, -1e-8f, 1e-8f, 0.4999f / 255, 0.5f / 65535, 1.0000001f, 0.9999999f, 1.5f, -0.25f, 3e38f,
                    -3e38f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min()})
        v.push_back(f);
    return v;
}

struct Depth {
    int bytes;
    int colours;
    bool lab;
};

class OverWhiteAtDepth : public ::testing::TestWithParam<Depth> {};

template <class F>
void each_sample_type(int bytes, F&& f) {
    if (bytes == 1) f(uint8_t{});
    else if (bytes == 2) f(uint16_t{});
    else f(float{});
}

// The expected planes of pixels `v` (interleaved, alpha last) as the scalar merged image made them.
std::vector<uint8_t> expected_planes(const std::vector<float>& v, int colours, size_t width, int bytes, const float* white) {
    const size_t px = size_t(colours) + 1, row = width * size_t(bytes);
    std::vector<uint8_t> out(row * px);
    each_sample_type(bytes, [&](auto t) {
        using T = decltype(t);
        for (size_t x = 0; x < width; ++x) {
            const float a = v[x * px + size_t(colours)];
            for (int k = 0; k < colours; ++k) {
                float c = v[x * px + size_t(k)];
                if (a < 1.0f) c = c * a + white[k] * (1.0f - a);
                expected_sample<T>(c, &out[size_t(k) * row + x * sizeof(T)]);
            }
            expected_sample<T>(a, &out[size_t(colours) * row + x * sizeof(T)]);
        }
    });
    return out;
}

TEST_P(OverWhiteAtDepth, FloatPixelsAgainstTheScalarExpression) {
    const Depth d = GetParam();
    const float white[4] = {1, d.lab ? 0.5f : 1, d.lab ? 0.5f : 1, 1};
    const std::vector<float> values = float_values();
    const size_t px = size_t(d.colours) + 1, widths[] = {1, 7, 8, 9, 15, 16, 17, 33, 1000};
    std::vector<float> pixels(1000 * px);
    std::vector<uint8_t> got(1000 * px * size_t(d.bytes));
    size_t n = 0, turn = 0;
    while (n < values.size() * 2) {  // each value as each colour twice, at alphas from the same values
        const size_t width = widths[turn++ % std::size(widths)], row = width * size_t(d.bytes);
        for (size_t x = 0; x < width; ++x, ++n) {
            for (int k = 0; k < d.colours; ++k) pixels[x * px + size_t(k)] = values[(n + size_t(k) * 7919) % values.size()];
            pixels[x * px + size_t(d.colours)] = values[(n * 40503 + n / values.size()) % values.size()];
        }
        uint8_t* out[5] = {};
        for (size_t k = 0; k < px; ++k) out[k] = &got[k * row];
        psdfile::floats_over_white(pixels.data(), d.colours, width, d.bytes, white, out);
        const std::vector<uint8_t> want = expected_planes(pixels, d.colours, width, d.bytes, white);
        ASSERT_EQ(std::memcmp(got.data(), want.data(), want.size()), 0) << "width " << width << " from pixel " << n - width;
    }
}

TEST_P(OverWhiteAtDepth, EightBitPlanesAtEveryAlpha) {
    const Depth d = GetParam();
    const float white[4] = {1, d.lab ? 0.5f : 1, d.lab ? 0.5f : 1, 1};
    const size_t px = size_t(d.colours) + 1, widths[] = {1, 7, 8, 9, 15, 16, 17, 33, 1000};
    std::vector<uint8_t> samples(1000 * px), got(1000 * px * size_t(d.bytes));
    std::vector<float> widened(1000 * px);
    uint32_t n = 0, turn = 0;
    while (n < 65536) {  // every sample at every alpha in each colour
        const size_t width = widths[turn++ % std::size(widths)], row = width * size_t(d.bytes);
        const uint8_t* planes[5] = {};
        uint8_t* out[5] = {};
        for (size_t k = 0; k < px; ++k) planes[k] = &samples[k * width], out[k] = &got[k * row];
        for (size_t x = 0; x < width; ++x, ++n) {
            for (int k = 0; k < d.colours; ++k) samples[size_t(k) * width + x] = uint8_t(n + uint32_t(k) * 85);
            samples[size_t(d.colours) * width + x] = uint8_t(n >> 8);
            for (size_t k = 0; k < px; ++k) widened[x * px + k] = samples[k * width + x] * (1.0f / 255.0f);
        }
        psdfile::bytes_over_white(planes, d.colours, width, d.bytes, white, out);
        const std::vector<uint8_t> want = expected_planes(widened, d.colours, width, d.bytes, white);
        ASSERT_EQ(std::memcmp(got.data(), want.data(), want.size()), 0) << "width " << width << " from pixel " << n - width;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, OverWhiteAtDepth,
                         ::testing::Values(Depth{1, 4, false}, Depth{1, 3, true}, Depth{2, 1, false}, Depth{2, 3, false},
                                           Depth{2, 3, true}, Depth{2, 4, false}, Depth{4, 1, false}, Depth{4, 3, false},
                                           Depth{4, 3, true}, Depth{4, 4, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.bytes * 8) + "bit" + std::to_string(info.param.colours) +
                                    (info.param.lab ? "Lab" : "");
                         });

TEST(ArgbByte, EachByteOfRowsOfEveryTail) {
    std::vector<uint32_t> px(300);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(i * 2654435761u);
    for (size_t width : {0, 1, 15, 31, 32, 33, 64, 100, 300})
        for (int k = 0; k < 4; ++k) {
            std::vector<uint8_t> out(width + 1, 0xEE);
            imaging::argb_byte(px.data(), width, k, out.data());
            for (size_t x = 0; x < width; ++x) ASSERT_EQ(out[x], uint8_t(px[x] >> (8 * k))) << "byte " << k << " width " << width;
            ASSERT_EQ(out[width], 0xEE) << "written past the row, width " << width;
        }
}

}  // namespace
