// The palette search by cells (standin/imaging/palette_search.h) answers what a scan of the whole palette
// answers, the first of equals included: integer levels and doubles, colours on and about the cells' edges,
// palettes with entries twice and at equal distances.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "standin/imaging/palette_search.h"

namespace {

template <class V, class D>
size_t scan(const std::vector<std::array<V, 3>>& entries, const V c[3]) {
    size_t best = 0;
    D best_d = -1;
    for (size_t k = 0; k < entries.size(); ++k) {
        const D dr = D(c[0]) - D(entries[k][0]), dg = D(c[1]) - D(entries[k][1]), db = D(c[2]) - D(entries[k][2]);
        const D d = dr * dr + dg * dg + db * db;
        if (best_d < 0 || d < best_d) best_d = d, best = k;
    }
    return best;
}

// Palettes: a regular cube of levels (many equal distances), random entries with some twice, a few entries.
std::vector<std::vector<std::array<int, 3>>> palettes() {
    std::mt19937 rng(7);
    std::vector<std::vector<std::array<int, 3>>> out;
    std::vector<std::array<int, 3>> cube, random, few;
    for (int r = 0; r < 8; ++r)
        for (int g = 0; g < 8; ++g)
            for (int b = 0; b < 4; ++b) cube.push_back({r * 255 / 7, g * 255 / 7, b * 255 / 3});
    for (int k = 0; k < 200; ++k) random.push_back({int(rng() % 256), int(rng() % 256), int(rng() % 256)});
    for (int k = 0; k < 20; ++k) random.push_back(random[size_t(k) * 7]);
    for (int k = 0; k < 12; ++k) few.push_back({k * 16, 255 - k * 16, (k * 37) % 256});
    out.push_back(cube), out.push_back(random), out.push_back(few);
    return out;
}

TEST(PaletteSearch, IntegerLevelsAsTheWholeScan) {
    std::mt19937 rng(11);
    for (const auto& entries : palettes()) {
        imaging::PaletteSearch<int> search(entries);
        for (int k = 0; k < 60000; ++k) {
            int c[3];
            for (int& v : c) v = k % 3 == 0 ? int(rng() % 17) * 16 - int(rng() % 2) : int(rng() % 256);  // edges too
            for (int& v : c) v = std::min(255, std::max(0, v));
            ASSERT_EQ(search(c), (scan<int, int64_t>(entries, c))) << c[0] << " " << c[1] << " " << c[2];
        }
    }
}

TEST(PaletteSearch, DoublesAsTheWholeScan) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const auto& levels : palettes()) {
        std::vector<std::array<double, 3>> entries;
        for (const auto& e : levels) entries.push_back({e[0] / 255.0, e[1] / 255.0, e[2] / 255.0});
        imaging::PaletteSearch<double> search(entries);
        for (int k = 0; k < 60000; ++k) {
            double c[3];
            for (double& v : c) {
                switch (k % 4) {
                case 0: v = std::nextafter(double(rng() % 17) / 16.0, rng() % 2 ? 2.0 : -1.0); break;  // cell edges
                case 1: v = levels[rng() % levels.size()][rng() % 3] / 255.0; break;  // on the entries
                default: v = unit(rng);
                }
                v = std::min(1.0, std::max(0.0, v));
            }
            if (k % 1000 == 0) c[0] = 1.5, c[1] = -0.25;  // outside the cube: the whole scan
            ASSERT_EQ(search(c), (scan<double, double>(entries, c))) << c[0] << " " << c[1] << " " << c[2];
        }
    }
}

}  // namespace
