// deep_filter_speed: the time the deep Gaussian blur takes over a 4096 x 4096 16-bit RGB image, opaque.
//   deep_filter_speed [RADIUS [SIGMA [RUNS [SIDE]]]]   prints each run's milliseconds and their median
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "standin/imaging/deep.h"
#include "standin/imaging/deep_filters.h"

int main(int argc, char** argv) {
    const int64_t radius = argc > 1 ? std::atoll(argv[1]) : 13;
    const double sigma = argc > 2 ? std::atof(argv[2]) : 3.0;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 9;
    const int32_t side = argc > 4 ? std::atoi(argv[4]) : 4096;
    imaging::DeepImage img(side, side, 2, imaging::Model::RGB);
    img.opaque();
    std::mt19937 rng(1);
    for (int k = 0; k < 3; ++k)
        for (size_t i = 0; i < img.count(); ++i) img.plane<uint16_t>(k).px[i] = uint16_t(rng());
    std::vector<double> ms;
    for (int n = 0; n < runs; ++n) {
        const auto t0 = std::chrono::steady_clock::now();
        imaging::deep::gaussian_blur({&img, {0, 0, side, side}}, radius, sigma);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        std::printf("%.1f\n", ms.back());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("median %.1f ms\n", ms[ms.size() / 2]);
}
