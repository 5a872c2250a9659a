// The normal blend of a layer's planes onto canvas rows (psdfile/blend_rows_u8.cpp), whose vector loops take
// sixteen pixels over an opaque backdrop and four over any other, against blend_row's pixel-by-pixel walk of
// the same pixels: every coverage over every backdrop alpha, at whole and partial opacities, with a
// transparency plane and without, in rows of widths that leave every tail the vectors can leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "standin/psdfile/blend_rows_u8.h"

namespace {

TEST(NormalPlanarRows, EveryCoverageOverEveryBackdropAlphaIsThePixelWalks) {
    for (uint32_t opacity : {255u * 255u, 200u * 255u, 173u * 211u})
        for (bool transparency : {true, false})
            for (size_t width : {1, 3, 4, 5, 15, 16, 17, 33, 64}) {
                uint8_t coverage[256];
                for (uint32_t a = 0; a < 256; ++a) coverage[a] = uint8_t(psdfile::at_opacity(a, opacity));
                std::vector<uint8_t> r(width), g(width), b(width), alpha(width), src(width * 4), cover(width);
                std::vector<uint8_t> got(width * 4), want(width * 4);
                // All 65,536 pairs of a source alpha and a backdrop alpha; every third row over an opaque
                // backdrop, which the sixteen-pixel loop takes.
                const size_t rows = (65536 + width - 1) / width;
                for (size_t y = 0; y < rows; ++y) {
                    for (size_t x = 0; x < width; ++x) {
                        const uint32_t pair = uint32_t((y * width + x) % 65536), mix = pair * 2654435761u;
                        r[x] = uint8_t(mix >> 8), g[x] = uint8_t(mix >> 16), b[x] = uint8_t(mix >> 24);
                        alpha[x] = transparency ? uint8_t(pair) : 255;
                        src[x * 4] = r[x], src[x * 4 + 1] = g[x], src[x * 4 + 2] = b[x], src[x * 4 + 3] = alpha[x];
                        cover[x] = coverage[alpha[x]];
                        got[x * 4] = uint8_t(pair * 7), got[x * 4 + 1] = uint8_t(mix >> 3), got[x * 4 + 2] = uint8_t(~pair);
                        got[x * 4 + 3] = y % 3 == 0 ? 255 : uint8_t(pair >> 8);
                    }
                    want = got;
                    psdfile::normal_planar_row(got.data(), r.data(), g.data(), b.data(), transparency ? alpha.data() : nullptr,
                                               int32_t(width), opacity, coverage);
                    psdfile::blend_row(want.data(), src.data(), cover.data(), 1, int32_t(width), nullptr);
                    for (size_t x = 0; x < width * 4; ++x)
                        ASSERT_EQ(got[x], want[x]) << "pixel " << x / 4 << " of width " << width << ", alpha "
                                                   << int(alpha[x / 4]) << ", opacity " << opacity << ", row " << y;
                }
            }
}

// Coverages over backdrop alphas where some quotients by the result's alpha lie just below a whole level
// (a product rounded to floats crosses it), and plain ones: every source colour over every backdrop colour.
TEST(NormalPlanarRows, EveryColourOverEveryBackdropColourWhereQuotientsLieNearALevel) {
    const uint32_t pairs[][2] = {{127, 253}, {244, 239}, {232, 94}, {218, 212}, {1, 1}, {128, 128}, {255, 17}, {3, 254}};
    const size_t width = 256;
    uint8_t coverage[256];
    for (uint32_t a = 0; a < 256; ++a) coverage[a] = uint8_t(a);
    std::vector<uint8_t> r(width), g(width), b(width), alpha(width), src(width * 4), cover(width), got(width * 4), want;
    for (const auto& [as, ab] : pairs)
        for (uint32_t c = 0; c < 256; ++c) {
            for (size_t x = 0; x < width; ++x) {
                r[x] = uint8_t(c), g[x] = uint8_t(x), b[x] = uint8_t(255 - c), alpha[x] = uint8_t(as), cover[x] = uint8_t(as);
                src[x * 4] = r[x], src[x * 4 + 1] = g[x], src[x * 4 + 2] = b[x], src[x * 4 + 3] = uint8_t(as);
                got[x * 4] = uint8_t(x), got[x * 4 + 1] = uint8_t(c), got[x * 4 + 2] = uint8_t(x ^ c), got[x * 4 + 3] = uint8_t(ab);
            }
            want = got;
            psdfile::normal_planar_row(got.data(), r.data(), g.data(), b.data(), alpha.data(), int32_t(width), 255 * 255,
                                       coverage);
            psdfile::blend_row(want.data(), src.data(), cover.data(), 1, int32_t(width), nullptr);
            for (size_t x = 0; x < width * 4; ++x)
                ASSERT_EQ(got[x], want[x]) << "pixel " << x / 4 << ", coverage " << as << " over alpha " << ab << ", colour " << c;
        }
}

}  // namespace
