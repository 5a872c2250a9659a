// Separable resampling: per output column and row, the first source index and the weights of the filter over
// its support (widened by the scale when shrinking); rows first, then columns, 8-bit between. The weights are
// made for bands of outputs at a time (a table never holds more than a band's), in 16-bit fixed point at the
// finest precision whose sums cannot leave an int32, or as floats with double sums where the windows are so
// wide that fixed point would lose the result (a shrink by thousands).
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernels.h"
#include "threads.h"
#include "parallel.h"

namespace imaging {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr size_t kBandWeights = size_t(1) << 20;  // the weights one band's table holds (at least one output's)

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

// One axis of a resample: `out` outputs over the source span [from, to) of `in` source samples, within the
// picture's edges [edge0, edge1) (of which those outside the source are transparent; with `own`, left out:
// each window's weights are divided by their sum over the source alone).
struct Axis {
    int32_t in = 0, out = 0;
    double from = 0, scale = 1, support = 0, step = 1;
    int64_t edge0 = 0, edge1 = 0;
    Resampler kind{};
    Kernel k{};
    bool own = false;

    Axis(int32_t in_, int32_t out_, double from_, double to_, int32_t e0, int32_t e1, Resampler kind_, bool own_)
        : in(in_), out(out_), from(from_), scale((to_ - from_) / out_), edge0(e0), edge1(e1), kind(kind_),
          k(kernel_of(kind_)), own(own_) {
        const double filter_scale = std::max(scale, 1.0);
        support = k.support * filter_scale, step = 1.0 / filter_scale;
    }
    // The picture's samples output `o` weighs: [lo, lo + n), none outside the edges.
    void window(int32_t o, double& centre, int64_t& lo, int64_t& n) const {
        centre = from + (o + 0.5) * scale;
        lo = std::max<int64_t>(int64_t(std::floor(centre - support + 0.5)), edge0);
        const int64_t hi = std::min<int64_t>(int64_t(std::floor(centre + support + 0.5)), edge1);
        n = std::max<int64_t>(0, hi - lo);
    }
    double weight(FilterWeights& weights, int64_t j, double centre) const { return weights((double(j) - centre + 0.5) * step); }
};

// The weights of outputs [o0, o1): for each, the first source index and the count of weights, `size` weights
// apart (zeros past the count, `size` even). `bits` > 0: 16-bit fixed point of that precision; 0: floats.
struct Band {
    int32_t o0 = 0, o1 = 0;
    int size = 0, bits = 0;
    std::vector<int32_t> first, count;
    std::vector<int16_t> narrow;
    std::vector<float> wide;
};

// Where the band from `o0` ends: as many outputs as kBandWeights weights hold, at least one.
int32_t band_end(const Axis& a, int32_t o0) {
    size_t total = 0;
    int32_t o = o0;
    for (; o < a.out; ++o) {
        double c;
        int64_t lo, n;
        a.window(o, c, lo, n);
        const int64_t in_source = std::max<int64_t>(0, std::min<int64_t>(lo + n, a.in) - std::max<int64_t>(lo, 0));
        total += size_t(in_source) + 2;
        if (total > kBandWeights && o > o0) break;
    }
    return o;
}

Band make_band(const Axis& a, int32_t o0, int32_t o1) {
    Band b;
    b.o0 = o0, b.o1 = o1;
    const size_t outs = size_t(o1 - o0);
    b.first.resize(outs), b.count.resize(outs);
    // Each window's weights over the source once, divided by the window's sum (over the picture: those
    // outside the source count, transparent), and the largest weight and weight sum over the source: they
    // choose the precision.
    std::vector<double> unit_weights, window;
    FilterWeights weights(a.kind);
    double most = 0, most_sum = 0;
    int64_t widest = 0;
    for (size_t i = 0; i < outs; ++i) {
        double centre;
        int64_t lo, n;
        a.window(o0 + int32_t(i), centre, lo, n);
        window.resize(size_t(n));
        double total = 0;
        for (int64_t j = 0; j < n; ++j) total += window[size_t(j)] = a.weight(weights, lo + j, centre);
        const int64_t first = std::clamp<int64_t>(lo, 0, a.in), last = std::clamp<int64_t>(lo + n, 0, a.in);
        b.first[i] = int32_t(first), b.count[i] = total == 0 ? 0 : int32_t(std::max<int64_t>(0, last - first));
        widest = std::max<int64_t>(widest, int64_t(std::max<int64_t>(0, last - first)));
        if (a.own) {
            total = 0;
            for (int32_t j = 0; j < b.count[i]; ++j) total += window[size_t(first - lo + j)];
            if (total == 0) b.count[i] = 0;
        }
        double sum = 0;
        for (int32_t j = 0; j < b.count[i]; ++j) {
            const double w = window[size_t(first - lo + j)] / total;
            unit_weights.push_back(w);
            most = std::max(most, std::fabs(w)), sum += std::fabs(w);
        }
        most_sum = std::max(most_sum, sum);
    }
    b.size = int((widest + 3) & ~int64_t(3));
    // The finest precision at which every weight fits 16 bits and every sum of 8-bit samples (with its
    // rounding half) an int32; fixed point only where its rounding (half a unit a weight) stays within half
    // a level over the widest window.
    int bits = 22;
    while (bits > 0 && (most * std::ldexp(1.0, bits) > 32767.0 || 255.0 * most_sum * std::ldexp(1.0, bits) +
                                                                          std::ldexp(1.0, bits) > 2147483647.0))
        --bits;
    b.bits = bits > 0 && double(widest) * 255.0 <= std::ldexp(1.0, bits) ? bits : 0;
    if (b.bits > 0) b.narrow.assign(outs * size_t(b.size) + 8, 0);  // the vector loops read 8 past a row
    else b.wide.assign(outs * size_t(b.size), 0.0f);
    const double unit = std::ldexp(1.0, b.bits);
    const double* w = unit_weights.data();
    for (size_t i = 0; i < outs; ++i)
        for (int32_t j = 0; j < b.count[i]; ++j, ++w) {
            if (b.bits > 0) b.narrow[i * size_t(b.size) + size_t(j)] = int16_t(std::lround(*w * unit));
            else b.wide[i * size_t(b.size) + size_t(j)] = float(*w);
        }
    return b;
}

template <class F>
void each_band(const Axis& a, F&& use) {
    for (int32_t o0 = 0; o0 < a.out;) {
        const int32_t o1 = band_end(a, o0);
        use(make_band(a, o0, o1));
        o0 = o1;
    }
}

inline uint8_t clip_wide(double v) { return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : std::floor(v + 0.5)); }

template <int C>
using Sample = std::conditional_t<C == 4, uint32_t, uint8_t>;

// The bytes of a row's copy that the across loops read: the row and room past its end (the kernels read
// whole steps of taps).
template <int C>
size_t line_bytes(int32_t width, const Band& b) { return (size_t(width) + size_t(b.size) + 8) * C; }

// The rows a resample reads, as the across pass takes them: a plane's own samples (ARGB pixels or bytes),
// or planes of bytes interleaved into ARGB pixels (BytePixels). `load` puts row `y` into `line`,
// premultiplied for ARGB.
template <int C>
struct RowsOf {
    PlaneOf<const Sample<C>> p;
    int32_t width() const { return p.width; }
    int32_t height() const { return p.height; }
    void load(int32_t y, uint8_t* line) const {
        if constexpr (C == 4) kernels::premultiply_row(p.row(y), reinterpret_cast<uint32_t*>(line), size_t(p.width));
        else std::copy(p.row(y), p.row(y) + p.width, line);
    }
};
struct InterleavedRows {
    BytePixels p;
    int32_t width() const { return p.width; }
    int32_t height() const { return p.height; }
    void load(int32_t y, uint8_t* line) const {
        uint32_t* out = reinterpret_cast<uint32_t*>(line);
        const ptrdiff_t at = ptrdiff_t(y) * p.stride;
        const bool grey = p.colours == 1;
        kernels::interleave_premultiplied_row(p.colour[0] + at, p.colour[grey ? 0 : 1] + at, p.colour[grey ? 0 : 2] + at,
                                              p.alpha + at, out, size_t(p.width));
    }
};

// Where a resample writes its rows: a plane's own rows (`at` the row itself, `done` nothing), or planes of
// bytes (`at` the thread's scratch row of ARGB pixels, `done` spreads it into the planes).
template <int C>
struct OutOf {
    PlaneOf<Sample<C>> p;
    int32_t width() const { return p.width; }
    uint8_t* at(int32_t y, uint8_t*) const { return reinterpret_cast<uint8_t*>(p.row(y)); }
    void done(int32_t, const uint8_t*) const {}
    void finish() const {}
};
// Planes of whole rows in mapped blocks are written past the caches (`finish` once a thread's rows are
// done): their lines are not read from memory before they are written.
struct InterleavedOut {
    BytePixelsOut p;
    bool streamed = p.stride == p.width && size_t(p.width) * size_t(p.height) >= storage::kMapped;
    int32_t width() const { return p.width; }
    uint8_t* at(int32_t, uint8_t* scratch) const { return scratch; }
    void done(int32_t y, const uint8_t* row) const {
        const ptrdiff_t at = ptrdiff_t(y) * p.stride;
        const bool grey = p.colours == 1;
        (streamed ? kernels::deinterleave_row_streamed : kernels::deinterleave_row)(
            reinterpret_cast<const uint32_t*>(row), p.colour[0] + at, grey ? nullptr : p.colour[1] + at,
            grey ? nullptr : p.colour[2] + at, p.alpha + at, size_t(p.width));
    }
    void finish() const {
        if (streamed) kernels::streams_done();
    }
};

// One input row (`y` of `in`) filtered across by the band's outputs into `to` (the band's first output's
// samples), through its copy in `line`.
template <int C, class In>
void across_row(const In& in, int32_t y, const Band& b, uint8_t* line, uint8_t* to) {
    const size_t outs = size_t(b.o1 - b.o0);
    in.load(y, line);
    if (b.bits > 0)
        return kernels::filter_across(line, C, outs, b.first.data(), b.count.data(), b.narrow.data(), b.size, b.bits, to);
    for (size_t x = 0; x < outs; ++x) {
        const float* w = &b.wide[x * size_t(b.size)];
        const uint8_t* s = &line[size_t(b.first[x]) * C];
        for (int ch = 0; ch < C; ++ch) {
            double sum = 0;
            for (int32_t j = 0; j < b.count[x]; ++j) sum += double(s[size_t(j) * C + size_t(ch)]) * w[j];
            to[x * C + size_t(ch)] = clip_wide(sum);
        }
    }
}

// Output `i` of the band down from `rows` (its window's rows, count[i] of them) into `d`, `bytes` samples
// (unpremultiplied after, for ARGB).
template <int C>
void down_row(const Band& b, size_t i, const uint8_t* const* rows, size_t bytes, uint8_t* d) {
    const int32_t n = b.count[i];
    if (b.bits > 0) {
        kernels::filter_down(rows, &b.narrow[i * size_t(b.size)], n, b.bits, bytes, d);
    } else {
        std::vector<double> sum(bytes, 0.0);
        for (int32_t j = 0; j < n; ++j) {
            const double w = b.wide[i * size_t(b.size) + size_t(j)];
            for (size_t k = 0; k < bytes; ++k) sum[k] += rows[j][k] * w;
        }
        for (size_t k = 0; k < bytes; ++k) d[k] = clip_wide(sum[k]);
    }
    if constexpr (C == 4) kernels::unpremultiply_row(reinterpret_cast<uint32_t*>(d), bytes / 4);
}

// Rows in: each output row of `out` (rows [0, out.height)) is the input row `row0 + y` filtered across by the
// band's outputs.
template <int C, class In>
void filter_rows(const In& src, int32_t row0, PlaneOf<Sample<C>> out, const Band& b) {
    const size_t outs = size_t(b.o1 - b.o0);
    const unsigned threads = threads_for(uint64_t(out.height) * outs * C * size_t(b.size));
    const size_t bands = size_t(out.height + 15) / 16;
    imaging::parallel_indexes(bands, threads, [&](unsigned, size_t band) {
        std::vector<uint8_t> line(line_bytes<C>(src.width(), b), 0);
        const int32_t y0 = int32_t(band) * 16, y1 = std::min(out.height, y0 + 16);
        for (int32_t y = y0; y < y1; ++y)
            across_row<C>(src, row0 + y, b, line.data(), reinterpret_cast<uint8_t*>(out.row(y) + b.o0));
    });
}

// Columns: each output row of the band is a weighted sum of the input rows it names, `src` holding rows from
// `row0` on.
template <int C, class Out>
void filter_columns(PlaneOf<const Sample<C>> src, int32_t row0, const Out& out, const Band& b) {
    const size_t outs = size_t(b.o1 - b.o0);
    const unsigned threads = threads_for(uint64_t(outs) * size_t(out.width()) * C * size_t(b.size));
    const size_t bytes = size_t(out.width()) * C;
    struct Room {
        std::vector<const uint8_t*> rows;
        std::vector<uint8_t> scratch;
    };
    std::vector<Room> rooms(threads);
    imaging::parallel_indexes(outs, threads, [&](unsigned thread, size_t i) {
        Room& room = rooms[thread];
        room.rows.resize(size_t(b.count[i]) + 1), room.scratch.resize(bytes);
        for (int32_t j = 0; j < b.count[i]; ++j)
            room.rows[size_t(j)] = reinterpret_cast<const uint8_t*>(src.row(b.first[i] + j - row0));
        const int32_t y = b.o0 + int32_t(i);
        uint8_t* d = out.at(y, room.scratch.data());
        down_row<C>(b, i, room.rows.data(), bytes, d);
        out.done(y, d);
        out.finish();
    });
}

// Both ways at once, for the outputs of `down` (each row of `dst` with every output of `across`): no plane
// of the whole image is made between the passes (its pages and its trip through memory cost more than the
// rows the items share). An item is a run of output rows, taken a strip at a time: the input rows a strip's
// windows reach filtered across into the thread's ring of rows (those the strip before filtered kept), then
// the strip's rows down from the ring.
template <int C, class In, class Out>
void in_strips(const In& src, const Out& dst, const Band& across, const Band& down) {
    constexpr size_t kStrip = 16;
    const size_t outs = size_t(down.o1 - down.o0), bytes = size_t(dst.width()) * C;
    const unsigned threads = threads_for(uint64_t(outs) * bytes * size_t(down.size + across.size));
    // The input rows [r0, r1) the windows of outputs [i0, i1) reach (r0 >= r1 for none): the windows move
    // down with the outputs.
    auto reach = [&](size_t i0, size_t i1, int32_t& r0, int32_t& r1) {
        r0 = INT32_MAX, r1 = 0;
        for (size_t i = i0; i < i1; ++i)
            if (down.count[i] > 0) r0 = std::min(r0, down.first[i]), r1 = std::max(r1, down.first[i] + down.count[i]);
    };
    int32_t ring = 1;
    for (size_t i0 = 0; i0 < outs; i0 += kStrip) {
        int32_t r0, r1;
        reach(i0, std::min(outs, i0 + kStrip), r0, r1);
        ring = std::max(ring, r1 - r0);
    }
    const size_t run = kStrip * std::max<size_t>(1, (outs + size_t(threads) * 2 * kStrip - 1) / (size_t(threads) * 2 * kStrip));
    struct Room {
        std::vector<uint8_t> line, rows, scratch;
        std::vector<const uint8_t*> window;
    };
    std::vector<Room> rooms(threads);
    imaging::parallel_indexes((outs + run - 1) / run, threads, [&](unsigned thread, size_t k) {
        Room& room = rooms[thread];
        room.line.resize(line_bytes<C>(src.width(), across));
        room.rows.resize(size_t(ring) * bytes), room.scratch.resize(bytes);
        auto row = [&](int32_t y) { return room.rows.data() + size_t(y % ring) * bytes; };
        int32_t held = 0;  // the rows below this one that the ring holds, from the strip's first on
        for (size_t i0 = k * run, end = std::min(outs, i0 + run); i0 < end; i0 += kStrip) {
            const size_t i1 = std::min(end, i0 + kStrip);
            int32_t r0, r1;
            reach(i0, i1, r0, r1);
            for (int32_t y = std::max(r0, held); y < r1; ++y) across_row<C>(src, y, across, room.line.data(), row(y));
            held = std::max(held, r1);
            for (size_t i = i0; i < i1; ++i) {
                room.window.resize(size_t(down.count[i]) + 1);
                for (int32_t j = 0; j < down.count[i]; ++j) room.window[size_t(j)] = row(down.first[i] + j);
                const int32_t y = down.o0 + int32_t(i);
                uint8_t* d = dst.at(y, room.scratch.data());
                down_row<C>(down, i, room.window.data(), bytes, d);
                dst.done(y, d);
            }
        }
        dst.finish();
    });
}

// The source pixel under the centre of destination pixel `o`, -1 where that lies outside the source.
int32_t nearest_index(int32_t o, int32_t in, int32_t out, double from, double to) {
    const double at = std::floor(from + (o + 0.5) * (to - from) / out + 1e-9);  // exact centres stay on their pixel
    return at < 0 || at >= in ? -1 : int32_t(at);
}

// The planes (all of one size, as are their destinations) by nearest neighbour, all of them row by row on
// the row threads: the source columns computed once, those before and after the source's a run of zeros.
template <class T>
void nearest_planes(const PlaneOf<const T>* src, const PlaneOf<T>* dst, int planes, SourceBox box) {
    const int32_t width = dst[0].width, height = dst[0].height;
    std::vector<int32_t> xs(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x) xs[size_t(x)] = nearest_index(x, src[0].width, width, box.x0, box.x1);
    // The centres move one way along the row: those inside the source are one run [a, b).
    int32_t a = 0, b = width;
    while (a < b && xs[size_t(a)] < 0) ++a;
    while (b > a && xs[size_t(b - 1)] < 0) --b;
    const unsigned threads = threads_for(uint64_t(dst[0].count()) * sizeof(T) * uint64_t(planes));
    const size_t rows = size_t(std::max(1, 16384 / std::max(1, width)));
    imaging::parallel_indexes((size_t(height) + rows - 1) / rows, threads, [&](unsigned, size_t band) {
        const int32_t y0 = int32_t(band * rows), y1 = std::min(height, int32_t((band + 1) * rows));
        for (int32_t y = y0; y < y1; ++y) {
            const int32_t from = nearest_index(y, src[0].height, height, box.y0, box.y1);
            for (int k0 = 0; k0 < planes; k0 += 4) {
                // Four planes a pass over the columns: each column's source index read once for them all.
                const int n = std::min(4, planes - k0);
                T* out[4];
                const T* in[4];
                for (int k = 0; k < n; ++k) {
                    out[k] = dst[k0 + k].row(y);
                    in[k] = from < 0 ? nullptr : src[k0 + k].row(from);
                    std::fill(out[k], out[k] + (from < 0 ? width : a), T(0));
                    if (from >= 0) std::fill(out[k] + b, out[k] + width, T(0));
                }
                if (from < 0) continue;
                if (n == 4) {
                    for (int32_t x = a; x < b; ++x) {
                        const int32_t i = xs[size_t(x)];
                        out[0][x] = in[0][i], out[1][x] = in[1][i], out[2][x] = in[2][i], out[3][x] = in[3][i];
                    }
                } else {
                    for (int k = 0; k < n; ++k)
                        for (int32_t x = a; x < b; ++x) out[k][x] = in[k][xs[size_t(x)]];
                }
            }
        }
    });
}

// `src` (rows of `in_w` x `in_h` samples) resampled into `dst` (of `out_w` x `out_h`), where some axis changes.
template <int C, class In, class Out>
void separable(const In& src, const Out& dst, int32_t out_h, Resampler kind, SourceBox box, bool own = false) {
    const int32_t in_w = src.width(), in_h = src.height(), out_w = dst.width();
    const bool across = in_w != out_w || box.x0 != 0 || box.x1 != in_w;
    const bool down = in_h != out_h || box.y0 != 0 || box.y1 != in_h;
    const Axis cols(in_w, out_w, box.x0, box.x1, box.edge_x0, box.edge_x1, kind, own);
    const Axis rows(in_h, out_h, box.y0, box.y1, box.edge_y0, box.edge_y1, kind, own);
    if (!down) {  // across only: straight into the destination's rows
        auto across_into = [&](PlaneOf<Sample<C>> to) {
            each_band(cols, [&](const Band& b) { filter_rows<C>(src, 0, to, b); });
            if constexpr (C == 4)
                for (int32_t y = 0; y < to.height; ++y) kernels::unpremultiply_row(to.row(y), size_t(to.width));
        };
        if constexpr (std::is_same_v<Out, OutOf<C>>) {
            across_into(dst.p);
        } else {
            OwnedPlane<Sample<C>> whole(out_w, out_h);
            across_into(whole.view());
            for (int32_t y = 0; y < out_h; ++y) dst.done(y, reinterpret_cast<const uint8_t*>(whole.view().row(y)));
            dst.finish();
        }
        return;
    }
    if (across && band_end(cols, 0) == cols.out) {  // one table of weights across: in strips
        const Band a = make_band(cols, 0, cols.out);
        each_band(rows, [&](const Band& b) { in_strips<C>(src, dst, a, b); });
        return;
    }
    // Only the input rows the column filter reaches are filtered across (the windows move down with the
    // outputs: the first output's first row to the last one's end).
    int32_t first = 0, last = in_h;
    {
        double c;
        int64_t lo, n;
        rows.window(0, c, lo, n);
        first = int32_t(std::clamp<int64_t>(lo, 0, in_h));
        rows.window(out_h - 1, c, lo, n);
        last = int32_t(std::clamp<int64_t>(lo + n, first, in_h));
    }
    OwnedPlane<Sample<C>> mid(out_w, std::max(1, last - first));
    if (across) {
        each_band(cols, [&](const Band& b) { filter_rows<C>(src, first, mid.view(), b); });
    } else {
        for (int32_t y = first; y < last; ++y) src.load(y, reinterpret_cast<uint8_t*>(mid.view().row(y - first)));
    }
    each_band(rows, [&](const Band& b) { filter_columns<C>(mid.view(), first, dst, b); });
}

template <int C>
void separable(PlaneOf<const Sample<C>> src, PlaneOf<Sample<C>> dst, Resampler kind, SourceBox box, bool own = false) {
    const bool across = src.width != dst.width || box.x0 != 0 || box.x1 != src.width;
    const bool down = src.height != dst.height || box.y0 != 0 || box.y1 != src.height;
    if (!across && !down) {
        for (int32_t y = 0; y < dst.height; ++y) std::copy(src.row(y), src.row(y) + src.width, dst.row(y));
        return;
    }
    separable<C>(RowsOf<C>{src}, OutOf<C>{dst}, dst.height, kind, box, own);
}

}  // namespace

double support_of(Resampler kind) { return kernel_of(kind).support; }

void nearest(PlaneOf<const uint8_t> src, PlaneOf<uint8_t> dst, SourceBox box) { nearest_planes(&src, &dst, 1, box); }
void nearest(PlaneOf<const uint16_t> src, PlaneOf<uint16_t> dst, SourceBox box) { nearest_planes(&src, &dst, 1, box); }
void nearest(PlaneOf<const uint32_t> src, PlaneOf<uint32_t> dst, SourceBox box) { nearest_planes(&src, &dst, 1, box); }
void nearest(const PlaneOf<const uint8_t>* src, const PlaneOf<uint8_t>* dst, int planes, SourceBox box) {
    nearest_planes(src, dst, planes, box);
}
void nearest(const PlaneOf<const uint16_t>* src, const PlaneOf<uint16_t>* dst, int planes, SourceBox box) {
    nearest_planes(src, dst, planes, box);
}
void nearest(const PlaneOf<const uint32_t>* src, const PlaneOf<uint32_t>* dst, int planes, SourceBox box) {
    nearest_planes(src, dst, planes, box);
}

void resample(ConstPlane src, Plane dst, Resampler kind, SourceBox box) {
    if (kind == Resampler::Nearest) return nearest(src, dst, box);
    separable<4>(src, dst, kind, box);
}
void resample(ConstMask src, Mask dst, Resampler kind, SourceBox box) {
    if (kind == Resampler::Nearest) return nearest(src, dst, box);
    separable<1>(src, dst, kind, box);
}
void resample_opaque(ConstMask src, Mask dst, Resampler kind, SourceBox box) {
    if (kind == Resampler::Nearest) return nearest(src, dst, box);
    separable<1>(src, dst, kind, box, true);
}
void resample(const BytePixels& src, const BytePixelsOut& dst, Resampler kind, SourceBox box) {
    const int planes = src.colours + 1;
    auto plane = [](const auto& p, int k) {
        using B = std::remove_pointer_t<std::decay_t<decltype(p.alpha)>>;
        return PlaneOf<B>{k < p.colours ? p.colour[k] : p.alpha, p.width, p.height, p.stride};
    };
    const bool across = src.width != dst.width || box.x0 != 0 || box.x1 != src.width;
    const bool down = src.height != dst.height || box.y0 != 0 || box.y1 != src.height;
    if (kind == Resampler::Nearest || (!across && !down)) {
        // Samples moved as they are.
        PlaneOf<const uint8_t> from[4];
        PlaneOf<uint8_t> to[4];
        for (int k = 0; k < planes; ++k) from[k] = plane(src, k), to[k] = plane(dst, k);
        if (kind == Resampler::Nearest) return nearest(from, to, planes, box);
        for (int k = 0; k < planes; ++k)
            for (int32_t y = 0; y < to[k].height; ++y) std::copy(from[k].row(y), from[k].row(y) + from[k].width, to[k].row(y));
        return;
    }
    separable<4>(InterleavedRows{src}, InterleavedOut{dst}, dst.height, kind, box);
}
void resample(ConstPlane src, Plane dst, Resampler kind) {
    resample(src, dst, kind, {0, 0, double(src.width), double(src.height), 0, 0, src.width, src.height});
}
void resample(ConstMask src, Mask dst, Resampler kind) {
    resample(src, dst, kind, {0, 0, double(src.width), double(src.height), 0, 0, src.width, src.height});
}

double filter_weight(Resampler kind, double x) { return kernel_of(kind).weight(x); }

FilterWeights::FilterWeights(Resampler kind) : weight_(kernel_of(kind).weight) {}

double FilterWeights::operator()(double x) {
    uint64_t point;
    std::memcpy(&point, &x, sizeof point);
    const size_t mask = (size_t(1) << kBits) - 1;
    size_t at = size_t((point * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
    for (int probe = 0; probe < kProbes; ++probe, at = (at + 1) & mask) {
        Entry& e = table_[at];
        if (e.held && e.point == point) return e.weight;
        if (!e.held) {
            e.point = point, e.weight = weight_(x), e.held = true;
            return e.weight;
        }
    }
    return weight_(x);
}

}  // namespace imaging
