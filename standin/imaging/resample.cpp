// Separable resampling: per output column and row, the first source index and the fixed-point weights of the
// filter over its support (widened by the scale when shrinking); rows first, then columns, 8-bit between.
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "standin/psdfile/parallel.h"

namespace imaging {

namespace {

constexpr int kBits = 22;  // fixed-point weights: sums of 8-bit samples stay inside an int32
constexpr double kPi = 3.14159265358979323846;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= kPi;
    return std::sin(x) / x;
}
double keys_cubic(double x, double a) {
    x = std::fabs(x);
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    return 0.0;
}
double mitchell_netravali(double x, double b, double c) {
    x = std::fabs(x);
    if (x < 1.0) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6.0;
    if (x < 2.0)
        return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6.0;
    return 0.0;
}

struct Kernel {
    double support;
    double (*weight)(double);
};

Kernel kernel_of(Resampler kind) {
    switch (kind) {
    case Resampler::Box: return {0.5, [](double x) { return x > -0.5 && x <= 0.5 ? 1.0 : 0.0; }};
    case Resampler::Bilinear: return {1.0, [](double x) { return std::max(0.0, 1.0 - std::fabs(x)); }};
    case Resampler::CatmullRom: return {2.0, [](double x) { return keys_cubic(x, -0.5); }};
    case Resampler::CubicConvolution: return {2.0, [](double x) { return keys_cubic(x, -0.75); }};
    case Resampler::CubicBSpline: return {2.0, [](double x) { return mitchell_netravali(x, 1.0, 0.0); }};
    case Resampler::Mitchell: return {2.0, [](double x) { return mitchell_netravali(x, 1.0 / 3, 1.0 / 3); }};
    case Resampler::Lanczos:
        return {3.0, [](double x) { return std::fabs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }};
    case Resampler::Sinc: return {4.0, [](double x) { return std::fabs(x) < 4.0 ? sinc(x) : 0.0; }};
    case Resampler::Bell:
        return {1.5, [](double x) {
                    x = std::fabs(x);
                    return x < 0.5 ? 0.75 - x * x : x < 1.5 ? 0.5 * (x - 1.5) * (x - 1.5) : 0.0;
                }};
    case Resampler::Nearest: break;
    }
    return {0.5, [](double) { return 1.0; }};
}

// For each output index: the first input index and the count of weights, `size` weights apart in `weights`.
struct Coefficients {
    int size = 0;
    std::vector<int32_t> first, count, weights;
};

Coefficients coefficients(int32_t in, int32_t out, double from, double to, int32_t edge0, int32_t edge1,
                          const Kernel& k) {
    const double scale = (to - from) / out, filter_scale = std::max(scale, 1.0);
    const double support = k.support * filter_scale, step = 1.0 / filter_scale;
    Coefficients c;
    c.size = int(std::ceil(support)) * 2 + 1;
    c.first.resize(size_t(out)), c.count.resize(size_t(out)), c.weights.assign(size_t(out) * c.size, 0);
    std::vector<double> w(size_t(c.size) + 1);
    for (int32_t o = 0; o < out; ++o) {
        const double centre = from + (o + 0.5) * scale;
        const int64_t lo = std::max<int64_t>(int64_t(std::floor(centre - support + 0.5)), edge0);
        const int64_t hi = std::min<int64_t>(int64_t(std::floor(centre + support + 0.5)), edge1);
        const int n = int(std::clamp<int64_t>(hi - lo, 0, c.size));
        double total = 0;
        for (int j = 0; j < n; ++j) total += w[size_t(j)] = k.weight((double(j + lo) - centre + 0.5) * step);
        // Normalised over the picture's pixels; those outside the source add nothing.
        const int64_t first = std::clamp<int64_t>(lo, 0, in), last = std::clamp<int64_t>(lo + n, 0, in);
        int32_t* to_w = &c.weights[size_t(o) * c.size];
        for (int64_t j = first; j < last; ++j) {
            const double v = total != 0 ? w[size_t(j - lo)] / total : 0;
            to_w[j - first] = int32_t(v < 0 ? -0.5 + v * (1 << kBits) : 0.5 + v * (1 << kBits));
        }
        c.first[size_t(o)] = int32_t(first), c.count[size_t(o)] = int32_t(std::max<int64_t>(0, last - first));
    }
    return c;
}

inline uint8_t clip8(int32_t v) {
    v >>= kBits;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

template <int C>
using Sample = std::conditional_t<C == 4, uint32_t, uint8_t>;

// Rows in: each output row of `rows` is its input row filtered across by `c` (premultiplied first for ARGB).
template <int C>
void filter_rows(PlaneOf<const Sample<C>> src, int32_t row0, PlaneOf<Sample<C>> out, const Coefficients& c,
                 bool premultiplied_in) {
    const unsigned threads = psdfile::work_threads(uint64_t(out.count()) * C * size_t(c.size));
    const size_t bands = size_t(out.height + 31) / 32;
    psdfile::parallel_indexes(bands, threads, [&](unsigned, size_t band) {
        std::vector<Sample<C>> line(size_t(src.width));
        const int32_t y0 = int32_t(band) * 32, y1 = std::min(out.height, y0 + 32);
        for (int32_t y = y0; y < y1; ++y) {
            const Sample<C>* in = src.row(row0 + y);
            if constexpr (C == 4) {
                if (!premultiplied_in) {
                    for (int32_t x = 0; x < src.width; ++x) line[size_t(x)] = premultiply(in[x]);
                    in = line.data();
                }
            }
            Sample<C>* to = out.row(y);
            for (int32_t x = 0; x < out.width; ++x) {
                const int32_t* w = &c.weights[size_t(x) * c.size];
                const int n = c.count[size_t(x)];
                const uint8_t* s = reinterpret_cast<const uint8_t*>(in + c.first[size_t(x)]);
                int32_t sum[C];
                for (int ch = 0; ch < C; ++ch) sum[ch] = 1 << (kBits - 1);
                for (int j = 0; j < n; ++j)
                    for (int ch = 0; ch < C; ++ch) sum[ch] += s[j * C + ch] * w[j];
                uint8_t* d = reinterpret_cast<uint8_t*>(to + x);
                for (int ch = 0; ch < C; ++ch) d[ch] = clip8(sum[ch]);
            }
        }
    });
}

// Columns: each output row is a weighted sum of the input rows `c` names (unpremultiplied after, for ARGB).
template <int C>
void filter_columns(PlaneOf<const Sample<C>> src, PlaneOf<Sample<C>> out, const Coefficients& c, bool unpremultiply_out) {
    const unsigned threads = psdfile::work_threads(uint64_t(out.count()) * C * size_t(c.size));
    const size_t bands = size_t(out.height + 7) / 8;
    const size_t bytes = size_t(out.width) * C;
    psdfile::parallel_indexes(bands, threads, [&](unsigned, size_t band) {
        std::vector<int32_t> sum(bytes);
        const int32_t y0 = int32_t(band) * 8, y1 = std::min(out.height, y0 + 8);
        for (int32_t y = y0; y < y1; ++y) {
            std::fill(sum.begin(), sum.end(), 1 << (kBits - 1));
            const int32_t* w = &c.weights[size_t(y) * c.size];
            for (int j = 0; j < c.count[size_t(y)]; ++j) {
                const uint8_t* s = reinterpret_cast<const uint8_t*>(src.row(c.first[size_t(y)] + j));
                const int32_t wj = w[j];
                for (size_t k = 0; k < bytes; ++k) sum[k] += s[k] * wj;
            }
            uint8_t* d = reinterpret_cast<uint8_t*>(out.row(y));
            for (size_t k = 0; k < bytes; ++k) d[k] = clip8(sum[k]);
            if constexpr (C == 4) {
                if (unpremultiply_out) {
                    Sample<C>* row = out.row(y);
                    for (int32_t x = 0; x < out.width; ++x) row[x] = unpremultiply(row[x]);
                }
            }
        }
    });
}

// The source pixel under the centre of destination pixel `o`, -1 where that lies outside the source.
int32_t nearest_index(int32_t o, int32_t in, int32_t out, double from, double to) {
    const double at = std::floor(from + (o + 0.5) * (to - from) / out + 1e-9);  // exact centres stay on their pixel
    return at < 0 || at >= in ? -1 : int32_t(at);
}

template <class T>
void nearest(PlaneOf<const T> src, PlaneOf<T> dst, SourceBox box) {
    std::vector<int32_t> xs(size_t(dst.width));
    for (int32_t x = 0; x < dst.width; ++x) xs[size_t(x)] = nearest_index(x, src.width, dst.width, box.x0, box.x1);
    const unsigned threads = psdfile::work_threads(uint64_t(dst.count()) * sizeof(T));
    psdfile::parallel_indexes(size_t(dst.height), threads, [&](unsigned, size_t y) {
        const int32_t from = nearest_index(int32_t(y), src.height, dst.height, box.y0, box.y1);
        T* out = dst.row(int32_t(y));
        if (from < 0) return std::fill(out, out + dst.width, T(0));
        const T* in = src.row(from);
        for (int32_t x = 0; x < dst.width; ++x) out[x] = xs[size_t(x)] < 0 ? T(0) : in[xs[size_t(x)]];
    });
}

template <int C>
void separable(PlaneOf<const Sample<C>> src, PlaneOf<Sample<C>> dst, Resampler kind, SourceBox box) {
    const Kernel k = kernel_of(kind);
    const bool across = src.width != dst.width || box.x0 != 0 || box.x1 != src.width;
    const bool down = src.height != dst.height || box.y0 != 0 || box.y1 != src.height;
    if (!across && !down) {
        for (int32_t y = 0; y < dst.height; ++y) std::copy(src.row(y), src.row(y) + src.width, dst.row(y));
        return;
    }
    const Coefficients rows = coefficients(src.height, dst.height, box.y0, box.y1, box.edge_y0, box.edge_y1, k);
    if (!across) {
        if constexpr (C == 4) {  // premultiplied in a copy first
            OwnedPlane<uint32_t> pre(src.width, src.height);
            for (int32_t y = 0; y < src.height; ++y)
                for (int32_t x = 0; x < src.width; ++x) pre.px[size_t(y) * src.width + x] = premultiply(src.row(y)[x]);
            filter_columns<C>(pre.view(), dst, rows, true);
        } else {
            filter_columns<C>(src, dst, rows, false);
        }
        return;
    }
    const Coefficients cols = coefficients(src.width, dst.width, box.x0, box.x1, box.edge_x0, box.edge_x1, k);
    if (!down) {
        filter_rows<C>(src, 0, dst, cols, false);
        if constexpr (C == 4)
            for (int32_t y = 0; y < dst.height; ++y)
                for (int32_t x = 0; x < dst.width; ++x) dst.row(y)[x] = unpremultiply(dst.row(y)[x]);
        return;
    }
    // Only the input rows the column filter reaches are filtered across.
    int32_t first = src.height, last = 0;
    for (size_t o = 0; o < rows.first.size(); ++o)
        if (rows.count[o] > 0) first = std::min(first, rows.first[o]), last = std::max(last, rows.first[o] + rows.count[o]);
    first = std::min(first, last);
    OwnedPlane<Sample<C>> mid(dst.width, std::max(1, last - first));
    filter_rows<C>(src, first, mid.view(), cols, false);
    Coefficients shifted = rows;
    for (int32_t& f : shifted.first) f -= first;
    filter_columns<C>(mid.view(), dst, shifted, true);
}

}  // namespace

double support_of(Resampler kind) { return kernel_of(kind).support; }

void resample(ConstPlane src, Plane dst, Resampler kind, SourceBox box) {
    if (kind == Resampler::Nearest) return nearest(src, dst, box);
    separable<4>(src, dst, kind, box);
}
void resample(ConstMask src, Mask dst, Resampler kind, SourceBox box) {
    if (kind == Resampler::Nearest) return nearest(src, dst, box);
    separable<1>(src, dst, kind, box);
}
void resample(ConstPlane src, Plane dst, Resampler kind) {
    resample(src, dst, kind, {0, 0, double(src.width), double(src.height), 0, 0, src.width, src.height});
}
void resample(ConstMask src, Mask dst, Resampler kind) {
    resample(src, dst, kind, {0, 0, double(src.width), double(src.height), 0, 0, src.width, src.height});
}

double filter_weight(Resampler kind, double x) { return kernel_of(kind).weight(x); }

}  // namespace imaging
