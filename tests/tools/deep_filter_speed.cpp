// deep_filter_speed: the time the deep Gaussian blur takes over a 4096 x 4096 16-bit RGB image, opaque.
//   deep_filter_speed [RADIUS [SIGMA [RUNS [SIDE]]]]   prints each run's milliseconds and their median
//   deep_filter_speed --blur IN OUT WIDTH HEIGHT RADIUS SIGMA   blurs three raw planes of 16-bit samples (opaque)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <random>
#include <vector>

#include "standin/imaging/deep.h"
#include "standin/imaging/filters.h"

int main(int argc, char** argv) {
    if (argc == 8 && std::string(argv[1]) == "--blur") {
        imaging::DeepImage img(std::atoi(argv[4]), std::atoi(argv[5]), 2, imaging::Model::RGB);
        img.opaque();
        std::ifstream in(argv[2], std::ios::binary);
        for (int k = 0; k < 3; ++k) in.read(reinterpret_cast<char*>(img.planes[size_t(k)].data()), std::streamsize(img.count() * 2));
        if (!in) return 1;
        imaging::deep::gaussian_blur({&img, {0, 0, img.width, img.height}}, std::atoll(argv[6]), std::atof(argv[7]));
        std::ofstream out(argv[3], std::ios::binary);
        for (int k = 0; k < 3; ++k) out.write(reinterpret_cast<const char*>(img.planes[size_t(k)].data()), std::streamsize(img.count() * 2));
        return out ? 0 : 1;
    }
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
