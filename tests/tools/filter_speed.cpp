// filter_speed: the time an 8-bit filter takes over the u8 planes of a square opaque RGB picture of smooth
// colour with noise, filtered in levels as an 8-bit document's pixels are.
//   filter_speed motion LENGTH ANGLE [RUNS [SIDE]]    the motion blur
//   filter_speed gaussian RADIUS SIGMA [RUNS [SIDE]]  the Gaussian blur
//   filter_speed box SIZE 0 [RUNS [SIDE]]             the rectangular mean
//   filter_speed median SIZE 0 [RUNS [SIDE]]          the median
// prints each run's milliseconds and their median.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "standin/imaging/deep.h"
#include "standin/imaging/filters.h"

int main(int argc, char** argv) {
    if (argc < 4) return std::fprintf(stderr, "filter_speed KIND A B [RUNS [SIDE]]\n"), 2;
    const std::string kind = argv[1];
    const double a = std::atof(argv[2]), b = std::atof(argv[3]);
    const int runs = argc > 4 ? std::atoi(argv[4]) : 9;
    const int32_t side = argc > 5 ? std::atoi(argv[5]) : 4096;
    imaging::DeepImage img(side, side, 1, imaging::Model::RGB);
    img.opaque();
    std::mt19937 rng(1);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            const double smooth = 127 + 100 * std::sin(x / 37.0) * std::cos(y / 23.0);
            const size_t i = size_t(y) * size_t(side) + size_t(x);
            for (int c = 0; c < 3; ++c)
                img.plane<uint8_t>(2 - c).px[i] = uint8_t(std::clamp<int>(int(smooth) + int(rng() % 81) - 40 + 20 * c, 0, 255));
        }
    std::vector<double> ms;
    for (int n = 0; n < runs; ++n) {
        const imaging::deep::DeepTarget t{&img, {0, 0, side, side}, true};
        const auto t0 = std::chrono::steady_clock::now();
        if (kind == "motion") imaging::deep::motion_blur(t, int64_t(a), b);
        else if (kind == "gaussian") imaging::deep::gaussian_blur(t, int64_t(a), b);
        else if (kind == "box") imaging::deep::box_mean(t, int64_t(a));
        else if (kind == "median") imaging::deep::median(t, int64_t(a));
        else return std::fprintf(stderr, "unknown filter %s\n", kind.c_str()), 2;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        std::printf("%.1f\n", ms.back());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("median %.1f ms\n", ms[ms.size() / 2]);
}
