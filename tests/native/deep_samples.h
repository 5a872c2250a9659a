// Deep images' samples as doubles for the colour tests: the scales of each depth, reading and writing one
// sample, random images of every model, a pixel's ink total.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "standin/imaging/deep.h"

namespace native_tests {

using imaging::DeepImage;
using imaging::Model;

// Full scale, Lab's centre of a and b, and the samples a unit of a and b, at a sample size.
inline double full(int bytes) { return bytes == 1 ? 255.0 : bytes == 2 ? 65535.0 : 1.0; }
inline double centre(int bytes) { return bytes == 1 ? 128.0 : bytes == 2 ? 32768.0 : 0.5; }
inline double per_unit(int bytes) { return bytes == 1 ? 1.0 : bytes == 2 ? 256.0 : 1.0 / 256.0; }

inline double sample_of(const DeepImage& im, int plane, size_t i) {
    switch (im.bytes) {
    case 1: return im.plane<uint8_t>(plane).px[i];
    case 2: return im.plane<uint16_t>(plane).px[i];
    default: return im.plane<float>(plane).px[i];
    }
}
inline void set_sample(DeepImage& im, int plane, size_t i, double v) {
    switch (im.bytes) {
    case 1: im.plane<uint8_t>(plane).px[i] = uint8_t(v); return;
    case 2: im.plane<uint16_t>(plane).px[i] = uint16_t(v); return;
    default: im.plane<float>(plane).px[i] = float(v); return;
    }
}

// Random samples in every model (Lab's a and b over their whole range, ink up to 400%), a few float values
// beyond 1 for RGB and gray, and the ends.
inline DeepImage random_image(Model m, int bytes, uint32_t seed, int32_t w = 37, int32_t h = 11) {
    DeepImage im(w, h, bytes, m);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double one = full(bytes);
    for (size_t i = 0; i < im.count(); ++i)
        for (int k = 0; k < im.plane_count(); ++k) {
            double u = i == 0 ? 0.0 : i == 1 ? 1.0 : unit(rng);
            if (bytes == 4 && (m == Model::RGB || m == Model::Gray) && k < im.colours && i % 17 == 5) u += 0.5;
            set_sample(im, k, i, bytes == 4 ? u : std::floor(u * one + 0.5));
        }
    return im;
}

inline std::string name(Model m) {
    switch (m) {
    case Model::RGB: return "RGB";
    case Model::Gray: return "Gray";
    case Model::CMYK: return "CMYK";
    case Model::Lab: return "Lab";
    default: return "Multi";
    }
}

// C + M + Y + K of a CMYK pixel, each 0..1 (samples hold full scale for no ink).
inline double ink(const DeepImage& im, size_t i) {
    double total = 0;
    for (int k = 0; k < 4; ++k) total += 1.0 - sample_of(im, k, i) / full(im.bytes);
    return total;
}

}  // namespace native_tests
