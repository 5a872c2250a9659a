// The rows a save makes on vectors: the merged image's RGBA rows into planes over white (psdfile/over_white.cpp)
// against the plain division, every colour at every alpha; a layer's ARGB pixels into one channel
// (imaging/argb_planes.cpp) against the shift. Rows of widths that leave every tail a vector can leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "standin/imaging/argb_planes.h"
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
