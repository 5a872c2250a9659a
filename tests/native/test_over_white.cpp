// The merged image's RGBA rows into planes over white on vectors (psdfile/over_white.cpp) against the plain
// division: every colour at every alpha, in rows whose widths leave every tail a vector can leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

}  // namespace
