// The sample storage of owned planes (imaging/plane.h): samples made without a value read as zeros on fresh
// storage, small blocks (calloc's) and mapped ones alike, even where the block was just freed dirty; samples
// made with a value hold it. And a rotation onto a plane of that storage, which faults its pages in itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "standin/imaging/plane.h"
#include "standin/imaging/rotate.h"

namespace {

template <class V>
bool all_equal(const V& v, typename V::value_type want) {
    return std::all_of(v.begin(), v.end(), [&](auto s) { return s == want; });
}

// Sizes in samples: a few, a page's worth, just below the mapped blocks, at them and above.
const size_t kSizes[] = {1, 7, 1024, imaging::storage::kMapped / 4 - 1, imaging::storage::kMapped / 4,
                         imaging::storage::kMapped / 4 * 3 + 5};

TEST(Samples, MadeWithoutAValueReadAsZerosWhereADirtyBlockWasFreed) {
    for (size_t n : kSizes) {
        for (int round = 0; round < 3; ++round) {
            { imaging::Pixels dirty(n, 0xDEADBEEFu); }
            { std::vector<uint32_t> dirty(n, 0xDEADBEEFu); }
            imaging::Pixels made(n);
            EXPECT_TRUE(all_equal(made, 0u)) << n;
            imaging::Pixels grown;
            grown.resize(n);
            EXPECT_TRUE(all_equal(grown, 0u)) << n;
            imaging::Samples<uint8_t> bytes(n * 4);
            EXPECT_TRUE(all_equal(bytes, uint8_t(0))) << n;
        }
    }
}

TEST(Samples, GrowthIntoNewStorageKeepsTheSamplesAndAddsZeros) {
    for (size_t n : kSizes) {
        { imaging::Pixels dirty(5 + n, 0xDEADBEEFu); }
        imaging::Pixels v(5, 7u);
        v.resize(5 + n);
        EXPECT_TRUE(std::all_of(v.begin(), v.begin() + 5, [](uint32_t s) { return s == 7u; })) << n;
        EXPECT_TRUE(std::all_of(v.begin() + 5, v.end(), [](uint32_t s) { return s == 0u; })) << n;
    }
}

TEST(Samples, NewSamplesHoldTheirFillAndPlanesTheirSize) {
    for (size_t n : kSizes) {
        EXPECT_TRUE(all_equal(imaging::new_samples<uint32_t>(n, 0xFF00FF00u), 0xFF00FF00u)) << n;
        EXPECT_TRUE(all_equal(imaging::new_samples<uint32_t>(n), 0u)) << n;
    }
    const imaging::Image plane(1031, 2049);
    EXPECT_EQ(plane.px.size(), size_t(1031) * 2049);
    EXPECT_TRUE(all_equal(plane.px, 0u));
}

}  // namespace

// A large rotation writes its plane in pieces of huge pages, rows cut at their ends: every pixel as the tiles
// of a plane with other strides give it.
TEST(Rotation, ALargePlaneInHugePagePiecesEqualsItsTiles) {
    imaging::Image src(1531, 1402);
    for (size_t k = 0; k < src.px.size(); ++k) src.px[k] = uint32_t(k * 2654435761u) | (k % 7 == 0 ? 0u : 0xFF000000u);
    for (double degrees : {15.0, -33.3, 90.5})
        for (uint32_t background : {0u, 0xFFFF0000u, 0x80102030u}) {
            int32_t w, h;
            imaging::rotated_size(degrees, src.width, src.height, true, w, h);
            ASSERT_GE(size_t(w) * size_t(h) * 4, imaging::storage::kMapped);
            const imaging::Affine map = imaging::rotation_map(degrees, src.width, src.height, w, h);
            imaging::Image pieces(w, h);
            imaging::Image wide(w + 3, h);
            imaging::rotate(src.view(), 0, 0, pieces.view(), 0, 0, map, background);
            imaging::rotate(src.view(), 0, 0, imaging::Plane{wide.px.data(), w, h, w + 3}, 0, 0, map, background);
            size_t differ = 0;
            for (int32_t y = 0; y < h; ++y)
                differ += !std::equal(pieces.view().row(y), pieces.view().row(y) + w, wide.px.data() + size_t(y) * (w + 3));
            EXPECT_EQ(differ, 0u) << degrees << " " << background;
        }
}
