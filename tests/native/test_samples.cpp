// The sample storage of owned planes (imaging/plane.h): samples made without a value read as zeros on fresh
// storage, small blocks (calloc's) and mapped ones alike, even where the block was just freed dirty; samples
// made with a value hold it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "standin/imaging/plane.h"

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
