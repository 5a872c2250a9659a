// deep_rotate_speed: the time the deep rotation takes over a 4096 x 4096 16-bit RGB image, opaque, onto a
// canvas of its own size (as a layer's rotation without expanding), each run into new planes.
//   deep_rotate_speed [DEGREES [RUNS [SIDE [BYTES]]]]   prints each run's milliseconds, their median and the
//   median and least processor time of the runs (all threads')
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "standin/imaging/deep.h"
#include "standin/imaging/planes_geometry.h"

int main(int argc, char** argv) {
    const double degrees = argc > 1 ? std::atof(argv[1]) : 15.0;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
    const int32_t side = argc > 3 ? std::atoi(argv[3]) : 4096;
    const int bytes = argc > 4 ? std::atoi(argv[4]) : 2;
    imaging::DeepImage img(side, side, bytes, imaging::Model::RGB);
    img.opaque();
    std::mt19937 rng(1);
    imaging::with_sample_type(bytes, [&](auto t) {
        using T = decltype(t);
        for (int k = 0; k < 3; ++k)
            for (size_t i = 0; i < img.count(); ++i)
                img.plane<T>(k).px[i] = std::is_same_v<T, float> ? T(float(rng() % 65536) / 65535.0f) : T(rng());
    });
    const imaging::Affine m = imaging::rotation_map(degrees, side, side, side, side);
    const float back[4] = {0, 0, 0, 0};
    auto cpu_ms = [] {
        timespec t;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
    };
    std::vector<double> ms, cpu;
    for (int n = 0; n < runs; ++n) {
        const double c0 = cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        imaging::DeepImage out;
        {
            const imaging::storage::Unfilled whole(std::getenv("FILLED") == nullptr);
            out = imaging::deep::shaped_like(img, side, side);
        }
        imaging::deep::rotate(img, 0, 0, out, 0, 0, m, back);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(cpu_ms() - c0);
        std::printf("%.1f\n", ms.back());
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("median %.1f ms, processor time %.1f ms (least %.1f)\n", ms[ms.size() / 2], cpu[cpu.size() / 2], cpu[0]);
}
