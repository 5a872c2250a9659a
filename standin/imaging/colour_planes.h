// The planes of a deep image as samples of one type, as the colour conversions and the colour operations
// (colour.cpp, colour_ops.cpp) read and write them: values in 0..1 of full scale (floats through
// finite()), Lab's a and b about their centre, pixels as RGB; and the row threads' pieces of an image.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "colour.h"
#include "threads.h"

namespace imaging::deep::planes {

inline double unit_clamp(double v) { return v >= 0.0 ? (v <= 1.0 ? v : 1.0) : 0.0; }  // NaN -> 0


template <class T>
constexpr double kOne = double(Sample<T>::one);
// A sample's value as arithmetic reads it (floats through finite()).
template <class T>
inline double value(T v) {
    if constexpr (std::is_floating_point_v<T>) return finite(double(v));
    else return double(v);
}
template <class T>
double unit(T v) { return value(v) / kOne<T>; }
template <class T>
T sample(double u) { return Sample<T>::of(u * kOne<T>); }
// Lab's a and b: the sample of 0, and the samples a unit.
template <class T>
constexpr double kCentre = std::is_floating_point_v<T> ? 0.5 : (double(Sample<T>::full) + 1.0) / 2.0;
template <class T>
constexpr double kPerUnit = std::is_floating_point_v<T> ? 1.0 / 256.0 : (double(Sample<T>::full) + 1.0) / 256.0;
template <class T>
double ab_of(T v) { return (value(v) - kCentre<T>) / kPerUnit<T>; }
template <class T>
double ab_scale(double a) { return a * kPerUnit<T> + kCentre<T>; }

// The planes of an image as samples of T.
template <class T>
struct Planes {
    std::vector<T*> p;
    Model model;
    int colours;
    explicit Planes(const DeepImage& im) : model(im.model), colours(im.colours) {
        for (const auto& plane : im.planes) p.push_back(reinterpret_cast<T*>(const_cast<uint8_t*>(plane.data())));
    }
    T* alpha() const { return p[colours]; }

    // Pixel i's colour as RGB.
    void read(size_t i, double rgb[3]) const {
        switch (model) {
        case Model::RGB:
            rgb[0] = unit(p[0][i]), rgb[1] = unit(p[1][i]), rgb[2] = unit(p[2][i]);
            return;
        case Model::CMYK: {
            const double s[4] = {unit(p[0][i]), unit(p[1][i]), unit(p[2][i]), unit(p[3][i])};
            return unseparate(s, rgb);
        }
        case Model::Lab: {
            const double lab[3] = {unit(p[0][i]) * 100.0, ab_of(p[1][i]), ab_of(p[2][i])};
            return lab_to_rgb(lab, rgb);
        }
        default:
            rgb[0] = rgb[1] = rgb[2] = unit(p[0][i]);
            return;
        }
    }
    // The model's colour values of RGB in the sample scale, unrounded (model_colours() of them: a gray
    // for every plane of a Multi image).
    void values(const double rgb[3], double* v) const {
        switch (model) {
        case Model::RGB:
            for (int k = 0; k < 3; ++k) v[k] = rgb[k] * kOne<T>;
            return;
        case Model::CMYK: {
            double s[4];
            separate(rgb, s);
            for (int k = 0; k < 4; ++k) v[k] = s[k] * kOne<T>;
            return;
        }
        case Model::Lab: {
            double lab[3];
            rgb_to_lab(rgb, lab);
            return lab_values(lab, v);
        }
        default:
            v[0] = luma(rgb) * kOne<T>;
            return;
        }
    }
    static void lab_values(const double lab[3], double* v) {
        v[0] = lab[0] / 100.0 * kOne<T>, v[1] = ab_scale<T>(lab[1]), v[2] = ab_scale<T>(lab[2]);
    }
    void write_lab(size_t i, const double lab[3]) const {
        double v[3];
        lab_values(lab, v);
        for (int k = 0; k < 3; ++k) p[size_t(k)][i] = Sample<T>::of(v[k]);
    }
    void write(size_t i, const double rgb[3]) const {
        double v[4];
        values(rgb, v);
        const int given = model_colours(model);
        for (int k = 0; k < colours; ++k) p[size_t(k)][i] = Sample<T>::of(v[std::min(k, given - 1)]);
    }
    // The samples of a colour (colour_of) for each plane, alpha last.
    std::vector<T> samples(const Colour& c) const {
        std::vector<T> out;
        for (int k = 0; k < colours; ++k) out.push_back(Sample<T>::of(c.v[std::min(k, c.colours - 1)]));
        out.push_back(Sample<T>::of(c.v[c.colours]));
        return out;
    }
};

// Runs `fn(begin, end)` over the image's pixel indexes in pieces of whole rows on the row threads.
template <class F>
void in_pieces(const DeepImage& im, F fn) {
    if (im.empty()) return;
    const size_t w = size_t(im.width), h = size_t(im.height);
    const unsigned threads = threads_for(uint64_t(im.count()) * im.bytes * unsigned(im.plane_count()));
    if (threads <= 1) return fn(size_t(0), w * h);
    const size_t pieces = std::min(h, size_t(threads) * 4);
    imaging::parallel_indexes(pieces, threads, [&](unsigned, size_t k) {
        const size_t begin = h * k / pieces * w, end = h * (k + 1) / pieces * w;
        if (begin < end) fn(begin, end);
    });
}

}  // namespace imaging::deep::planes
