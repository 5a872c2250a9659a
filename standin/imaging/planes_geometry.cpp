// Geometry of deep images (planes_geometry.h). Resampling runs down first, then across: each output row is
// the weighted sum of the source rows its window names (a row of floats over the columns the across windows
// reach), filtered across into the output; no plane of the whole image is made between the passes. A
// rotation walks each destination row with source coordinates in fixed point of 32 fraction bits, and splits
// the row into the run whose four source samples all lie inside the source (sampled straight from the
// planes; opaque 8-bit planes by kernels.h's byte rows) and the pixels at and beyond the source's edges (mixed with the background one by one).
#include "planes_geometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "argb_planes.h"
#include "geometry_kernels.h"
#include "geometry.h"
#include "kernels.h"
#include "threads.h"
#include "parallel.h"
#include "resample_rows.h"

namespace imaging::deep {

namespace {

// The unsigned integer of a sample's size: samples moved as their bits, never as values.
template <class F>
decltype(auto) with_bits_type(int bytes, F&& f) {
    if (bytes == 1) return f(uint8_t{});
    if (bytes == 2) return f(uint16_t{});
    return f(uint32_t{});
}

// Whether the image's planes hold what its layout says.
bool well_formed(const DeepImage& im) {
    if ((im.bytes != 1 && im.bytes != 2 && im.bytes != 4) || im.colours < 0 ||
        im.planes.size() != size_t(im.colours) + 1)
        return false;
    for (const auto& p : im.planes)
        if (p.size() != im.count() * im.bytes) return false;
    return true;
}

void check_pair(const DeepImage& src, const DeepImage& dst) {
    if (!well_formed(src) || !well_formed(dst) || src.bytes != dst.bytes || src.colours != dst.colours ||
        src.model != dst.model)
        throw std::invalid_argument("deep images of different layouts");
}

template <class P, class Im>
P pixels_of(Im& im) {
    P p;
    p.colours = im.colours;
    for (int k = 0; k < im.colours; ++k) p.colour[k] = im.planes[size_t(k)].data();
    p.alpha = im.planes[size_t(im.alpha_plane())].data();
    p.width = im.width, p.height = im.height, p.stride = im.width;
    return p;
}

// ---- resampling ----

// One axis of a filtered resample: for each output, the source samples [first, first + count) and their
// weights (`size` apart): `unit` divided by the window's sum over the picture (the samples outside the
// source but within its edges count, transparent), `own` by their sum over the source alone, that sum being
// the output's `kept` share of its window. [lo, hi) holds every source sample an output reads.
struct Taps {
    int32_t out = 0;
    size_t size = 0;
    std::vector<int32_t> first, count;
    std::vector<float> unit, own;
    std::vector<double> kept;
    int32_t lo = 0, hi = 0;
    bool whole = true;  // every output keeps its whole window

    Taps(Resampler kind, int32_t in, int32_t out_, double from, double to, int32_t edge0, int32_t edge1) : out(out_) {
        const double scale = (to - from) / out, widen = std::max(scale, 1.0);
        const double support = support_of(kind) * widen, step = 1.0 / widen;
        // The picture's samples output `o` weighs, [w0, w0 + n), within the edges, and its part in the source.
        auto window = [&](int32_t o, double& centre, int64_t& w0, int64_t& n, int64_t& s0, int64_t& s1) {
            centre = from + (o + 0.5) * scale;
            w0 = std::max<int64_t>(int64_t(std::floor(centre - support + 0.5)), edge0);
            const int64_t w1 = std::min<int64_t>(int64_t(std::floor(centre + support + 0.5)), edge1);
            n = std::max<int64_t>(0, w1 - w0);
            s0 = std::clamp<int64_t>(w0, 0, in), s1 = std::clamp<int64_t>(w0 + n, 0, in);
        };
        first.assign(size_t(out), 0), count.assign(size_t(out), 0), kept.assign(size_t(out), 0.0);
        int64_t widest = 1;
        for (int32_t o = 0; o < out; ++o) {
            double c;
            int64_t w0, n, s0, s1;
            window(o, c, w0, n, s0, s1);
            widest = std::max(widest, s1 - s0);
        }
        size = size_t(widest);
        // Three weights more than the outputs' own: the vector sums across read as many past a window.
        unit.assign(size_t(out) * size + 3, 0.0f), own.assign(size_t(out) * size + 3, 0.0f);
        std::vector<double> w;
        FilterWeights weight(kind);
        lo = in, hi = 0;
        for (int32_t o = 0; o < out; ++o) {
            double centre;
            int64_t w0, n, s0, s1;
            window(o, centre, w0, n, s0, s1);
            w.resize(size_t(n));
            double total = 0;
            for (int64_t j = 0; j < n; ++j) total += w[size_t(j)] = weight((double(w0 + j) - centre + 0.5) * step);
            double share = 0;
            if (total != 0)
                for (int64_t j = s0; j < s1; ++j) share += w[size_t(j - w0)] / total;
            const size_t at = size_t(o) * size;
            first[size_t(o)] = int32_t(s0);
            if (total == 0 || s1 <= s0) {
                whole = false;
                continue;
            }
            count[size_t(o)] = int32_t(s1 - s0), kept[size_t(o)] = share;
            whole = whole && std::fabs(share - 1.0) < 1e-12;
            for (int64_t j = s0; j < s1; ++j) {
                const double u = w[size_t(j - w0)] / total;
                unit[at + size_t(j - s0)] = float(u);
                own[at + size_t(j - s0)] = share != 0 ? float(u / share) : 0.0f;
            }
            lo = std::min(lo, int32_t(s0)), hi = std::max(hi, int32_t(s1));
        }
        if (hi < lo) lo = hi = 0;
    }
    // Whether no weight is negative.
    bool positive() const { return std::all_of(unit.begin(), unit.end(), [](float w) { return w >= 0; }); }
};

// The axis's outputs weighed by `weights` (its `unit` or `own`), as the kernels take them, laid out once.
struct Across {
    deep_kernels::AcrossTable table;
    deep_kernels::AcrossLayout layout;
    Across(const Taps& t, const std::vector<float>& weights)
        : table{t.first.data(), t.lo, t.count.data(), weights.data(), t.size, t.out}, layout(deep_kernels::across_layout(table)) {}
    // out[o] = sum of the output's weights times `col` (indexed from the axis's `lo`), for every output.
    void operator()(const float* col, float* scratch, float* out) const { deep_kernels::across(col, table, layout, scratch, out); }
};

// A float alpha kept within its scale (it is coverage); integers are clamped by their rounding.
template <class T>
T alpha_of(float a) {
    if constexpr (std::is_same_v<T, float>) return a == a ? std::clamp(a, 0.0f, 1.0f) : 0.0f;
    else return Sample<T>::of(a);
}

template <class T>
void separable(const DeepImage& src, DeepImage& dst, Resampler kind, SourceBox box) {
    const Taps xs(kind, src.width, dst.width, box.x0, box.x1, box.edge_x0, box.edge_x1);
    // A square resized to a square over the same span each way weighs its rows as its columns.
    const bool square = src.width == src.height && dst.width == dst.height && box.x0 == box.y0 && box.x1 == box.y1 &&
                        box.edge_x0 == box.edge_y0 && box.edge_x1 == box.edge_y1;
    const Taps ys = square ? xs : Taps(kind, src.height, dst.height, box.y0, box.y1, box.edge_y0, box.edge_y1);
    const bool opaque = is_opaque(src);
    const int colours = src.colours, alpha = src.alpha_plane();
    if constexpr (std::is_same_v<T, uint8_t>)
        if (opaque && xs.positive() && ys.positive()) {
            // Opaque bytes by weights none of which is negative: each colour plane by the fixed-point sums of
            // 8-bit pixels over the source alone (resample.h), whose rows of 8-bit samples between the passes
            // then hold every sum within a level (negative lobes overshoot the range there, which those rows
            // would clip); alpha the share of the windows kept, as below.
            for (int k = 0; k < colours; ++k) imaging::resample_opaque(src.plane<T>(k), dst.plane<T>(k), kind, box);
            PlaneOf<T> a = dst.plane<T>(alpha);
            for (int32_t y = 0; y < dst.height; ++y) {
                T* row = a.row(y);
                if (xs.whole && ys.whole) std::fill(row, row + dst.width, Sample<T>::full);
                else
                    for (int32_t x = 0; x < dst.width; ++x)
                        row[x] = alpha_of<T>(float(double(Sample<T>::one) * xs.kept[size_t(x)] * ys.kept[size_t(y)]));
            }
            return;
        }
    const size_t len = size_t(xs.hi - xs.lo);
    const Across across(xs, opaque ? xs.own : xs.unit);
    const float full = Sample<T>::one;
    const size_t outs = size_t(dst.width);
    const unsigned threads =
        threads_for(uint64_t(dst.count()) * uint64_t(src.plane_count()) * (xs.size + ys.size) * sizeof(float));
    struct Room {
        std::vector<float> col, split, coverage, row;
    };
    std::vector<Room> rooms(threads);
    // An item is a run of output rows, taken a plane at a time: the source rows their windows reach stay in
    // the thread's cache from row to row (runs of 16 where that leaves each thread four or more).
    const size_t rows = size_t(dst.height) >= size_t(64) * threads ? 16 : 8;
    imaging::parallel_indexes((size_t(dst.height) + rows - 1) / rows, threads, [&](unsigned thread, size_t item) {
        Room& room = rooms[thread];
        room.col.resize(len + 16), room.split.resize(across.layout.scratch), room.coverage.resize(outs * rows), room.row.resize(outs);
        const int32_t y0 = int32_t(item * rows), y1 = std::min(dst.height, y0 + int32_t(rows));
        auto source = [&](int k, int32_t y) { return src.plane<T>(k).px + ptrdiff_t(ys.first[size_t(y)]) * src.width + xs.lo; };
        auto taps = [&](int32_t y) { return ys.count[size_t(y)]; };
        if (opaque) {
            // Colour filtered alone by the weights over the source; alpha is the share of the windows kept.
            for (int k = 0; k < colours; ++k)
                for (int32_t y = y0; y < y1; ++y) {
                    deep_kernels::down(source(k, y), nullptr, src.width, taps(y), &ys.own[size_t(y) * ys.size], len,
                                       room.col.data());
                    across(room.col.data(), room.split.data(), room.row.data());
                    deep_kernels::store(room.row.data(), outs, dst.plane<T>(k).row(y));
                }
            for (int32_t y = y0; y < y1; ++y) {
                T* a = dst.plane<T>(alpha).row(y);
                if (xs.whole && ys.whole) std::fill(a, a + outs, Sample<T>::full);
                else
                    for (size_t x = 0; x < outs; ++x) a[x] = alpha_of<T>(float(double(full) * xs.kept[x] * ys.kept[size_t(y)]));
            }
            return;
        }
        auto coverage = [&](int32_t y) { return room.coverage.data() + size_t(y - y0) * outs; };
        for (int32_t y = y0; y < y1; ++y) {
            deep_kernels::down(source(alpha, y), nullptr, src.width, taps(y), &ys.unit[size_t(y) * ys.size], len, room.col.data());
            across(room.col.data(), room.split.data(), coverage(y));
            deep_kernels::store_alpha(coverage(y), outs, dst.plane<T>(alpha).row(y));
        }
        // The colour premultiplied (in units of full * full), divided by the coverage after; none where the
        // coverage rounds to nothing.
        for (int k = 0; k < colours; ++k)
            for (int32_t y = y0; y < y1; ++y) {
                deep_kernels::down(source(k, y), source(alpha, y), src.width, taps(y), &ys.unit[size_t(y) * ys.size], len,
                                   room.col.data());
                across(room.col.data(), room.split.data(), room.row.data());
                deep_kernels::store_divided(room.row.data(), coverage(y), outs, dst.plane<T>(k).row(y));
            }
    });
}

// ---- rotation ----

constexpr int kFraction = 32;
constexpr double kUnit = double(int64_t(1) << kFraction);

// Source points in units of 2^-32 source pixel.
using Walk = RotationWalk<kFraction>;

using deep_kernels::fraction_of;

template <class T>
void rotate_image(const DeepImage& src, int32_t src_x, int32_t src_y, DeepImage& dst, int32_t dst_x, int32_t dst_y,
                  const Affine& to, const float* background) {
    const Walk walk(to, src_x, src_y, dst_x, dst_y);
    const RotationWalk<kernels::kRotateBits> walk24(to, src_x, src_y, dst_x, dst_y);
    const int colours = src.colours, alpha = src.alpha_plane(), planes = src.plane_count();
    const int32_t w = src.width, h = src.height;
    const bool opaque = is_opaque(src);
    // The background's samples and its colour premultiplied.
    std::vector<float> back(size_t(planes), 0.0f), back_pre(size_t(planes), 0.0f);
    std::vector<T> back_sample(size_t(planes), T(0));
    if (background != nullptr)
        for (int k = 0; k < planes; ++k) {
            back[size_t(k)] = background[k], back_sample[size_t(k)] = Sample<T>::of(background[k]);
            back_pre[size_t(k)] = k == alpha ? background[k] : background[k] * background[alpha];
        }
    std::vector<const T*> in(static_cast<size_t>(planes));
    std::vector<T*> out(static_cast<size_t>(planes));
    for (int k = 0; k < planes; ++k) in[size_t(k)] = src.plane<T>(k).px, out[size_t(k)] = dst.plane<T>(k).px;
    const float least = std::is_same_v<T, float> ? 0.0f : 0.5f;
    const bool inner = w >= 2 && h >= 2;
    // One pixel at or beyond the source's edges: its four samples, those outside taking the background.
    auto edge_pixel = [&](int64_t cx, int64_t cy, size_t d) {
        const int64_t x0 = cx >> kFraction, y0 = cy >> kFraction;
        const float fx = fraction_of(cx), fy = fraction_of(cy);
        const float wt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
        bool in4[4];
        size_t at[4];
        float a[4], cover = 0;
        for (int i = 0; i < 4; ++i) {
            const int64_t x = x0 + (i & 1), y = y0 + (i >> 1);
            in4[i] = x >= 0 && y >= 0 && x < w && y < h;
            at[i] = in4[i] ? size_t(y) * size_t(w) + size_t(x) : 0;
            a[i] = in4[i] ? float(in[size_t(alpha)][at[i]]) : back[size_t(alpha)];
            cover += wt[i] * a[i];
        }
        out[size_t(alpha)][d] = Sample<T>::of(cover);
        for (int k = 0; k < colours; ++k) {
            float p = 0;
            for (int i = 0; i < 4; ++i) p += wt[i] * (in4[i] ? float(in[size_t(k)][at[i]]) * a[i] : back_pre[size_t(k)]);
            out[size_t(k)][d] = cover > least ? Sample<T>::of(p / cover) : T(0);
        }
    };
    // Tiles of kTile pixels across and up to kBand rows down (the rows that follow read much of what a row
    // read), fewer rows where that leaves too few tiles for every thread to take several.
    constexpr int32_t kTile = 512, kBand = 128;
    const unsigned threads = threads_for(uint64_t(dst.count()) * uint64_t(planes) * 16);
    // Planes larger than the caches are written past them: nothing reads them soon, and a line written whole
    // need not be read first.
    const bool stream = dst.count() * sizeof(T) * size_t(planes) >= (size_t(64) << 20);
    const size_t tiles = size_t(dst.width + kTile - 1) / kTile;
    const size_t wanted_bands = (size_t(8) * threads + tiles - 1) / tiles;
    const int32_t band = std::clamp(int32_t((size_t(dst.height) + wanted_bands - 1) / wanted_bands), 8, kBand);
    const size_t bands = size_t(dst.height + band - 1) / size_t(band);
    imaging::parallel_indexes(tiles * bands, threads, [&](unsigned, size_t item) {
        const int32_t x0 = int32_t(item % tiles) * kTile, ty = int32_t(item / tiles) * band;
        const int32_t n = std::min(dst.width - x0, kTile);
        for (int32_t y = ty; y < std::min(dst.height, ty + band); ++y) {
            int64_t bx, by;
            walk.start(y, x0, bx, by);
            auto cx = [&](int32_t i) { return bx + int64_t(i) * walk.step_x; };
            auto cy = [&](int32_t i) { return by + int64_t(i) * walk.step_y; };
            // The pixels [a, b) whose point's whole part lies in [lx, hx) x [ly, hy): the points move along a
            // line, so they are one interval, found from where the line crosses those bounds, then made exact
            // at its ends.
            auto span = [&](int64_t lx, int64_t hx, int64_t ly, int64_t hy, int32_t& a, int32_t& b) {
                auto holds = [&](int32_t i) {
                    const int64_t px = cx(i) >> kFraction, py = cy(i) >> kFraction;
                    return px >= lx && px < hx && py >= ly && py < hy;
                };
                double lo = 0, hi = n;
                auto bound = [&](int64_t start, int64_t step, int64_t least_whole, int64_t beyond) {
                    const double first = double(start) / kUnit, per = double(step) / kUnit;
                    if (per == 0) {
                        if (first < double(least_whole) || first >= double(beyond)) hi = lo;
                        return;
                    }
                    double u = (double(least_whole) - first) / per, v = (double(beyond) - first) / per;
                    if (u > v) std::swap(u, v);
                    lo = std::max(lo, std::ceil(u) - 1), hi = std::min(hi, std::floor(v) + 2);
                };
                bound(bx, walk.step_x, lx, hx), bound(by, walk.step_y, ly, hy);
                a = int32_t(std::clamp(lo, 0.0, double(n))), b = int32_t(std::clamp(hi, double(a), double(n)));
                while (a < b && !holds(a)) ++a;
                while (b > a && !holds(b - 1)) --b;
                while (a > 0 && a < b && holds(a - 1)) --a;
                while (b < n && b > a && holds(b)) ++b;
            };
            // [n0, n1): the pixels any of whose four samples lies in the source; within them [i0, i1), those
            // whose four all do. The others are the background.
            int32_t n0, n1;
            span(-1, w, -1, h, n0, n1);
            int32_t i0 = n1, i1 = n1;
            if (inner && n0 < n1) span(0, w - 1, 0, h - 1, i0, i1);
            if (i1 <= i0) i0 = i1 = n1;
            const size_t row = size_t(y) * size_t(dst.width) + size_t(x0);
            for (int k = 0; k < planes; ++k) {
                T* o = out[size_t(k)] + row;
                std::fill(o, o + n0, back_sample[size_t(k)]), std::fill(o + n1, o + n, back_sample[size_t(k)]);
            }
            for (int32_t i = n0; i < i0; ++i) edge_pixel(cx(i), cy(i), row + size_t(i));
            for (int32_t i = i1; i < n1; ++i) edge_pixel(cx(i), cy(i), row + size_t(i));
            if (i1 <= i0) continue;
            if constexpr (std::is_same_v<T, uint8_t>)
                if (opaque) {
                    // Opaque bytes: each colour plane by the rotation rows of 8-bit pixels, in finer fractions.
                    int64_t sx, sy;
                    walk24.start(y, x0 + i0, sx, sy);
                    for (int k = 0; k < colours; ++k) {
                        const kernels::RotateBytes bytes{in[size_t(k)], w, w, h, sx, sy, walk24.step_x, walk24.step_y,
                                                         back_sample[size_t(k)]};
                        kernels::rotate_row(bytes, out[size_t(k)] + row + size_t(i0), i1 - i0, true);
                    }
                    std::fill(out[size_t(alpha)] + row + size_t(i0), out[size_t(alpha)] + row + size_t(i1), Sample<T>::full);
                    continue;
                }
            const deep_kernels::Run run{w, cx(i0), cy(i0), walk.step_x, walk.step_y, i1 - i0, row + size_t(i0), stream};
            deep_kernels::bilinear_run(in.data(), colours, opaque ? nullptr : in[size_t(alpha)], run, out.data(),
                                       out[size_t(alpha)]);
        }
    });
}

// ---- trimming ----

template <class T>
bool alpha_bounds(const DeepImage& im, float outside, Rect& box) {
    const PlaneOf<const T> a = im.plane<T>(im.alpha_plane());
    auto differs = [&](int32_t x, int32_t y) { return float(a.row(y)[x]) != outside; };
    auto row_differs = [&](int32_t y) {
        for (int32_t x = 0; x < a.width; ++x)
            if (differs(x, y)) return true;
        return false;
    };
    int32_t y0 = 0, y1 = a.height;
    while (y0 < y1 && !row_differs(y0)) ++y0;
    if (y0 == y1) return false;
    while (!row_differs(y1 - 1)) --y1;
    int32_t x0 = a.width, x1 = 0;
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = 0; x < x0; ++x)
            if (differs(x, y)) {
                x0 = x;
                break;
            }
        for (int32_t x = a.width - 1; x >= x1; --x)
            if (differs(x, y)) {
                x1 = x + 1;
                break;
            }
    }
    box = {x0, y0, x1 - x0, y1 - y0};
    return true;
}

}  // namespace

DeepImage shaped_like(const DeepImage& image, int32_t width, int32_t height) {
    DeepImage d;
    d.width = std::max(0, width), d.height = std::max(0, height), d.bytes = image.bytes, d.model = image.model;
    d.colours = image.colours;
    d.planes.resize(size_t(std::max(0, d.colours)) + 1);
    for (auto& p : d.planes) p = Samples<uint8_t>(d.count() * d.bytes);
    return d;
}

DeepImage alpha_only(int32_t width, int32_t height, int bytes) {
    DeepImage shape;
    shape.bytes = uint8_t(bytes), shape.model = Model::Gray, shape.colours = 0;
    return shaped_like(shape, width, height);
}

bool is_opaque(const DeepImage& image) {
    if (image.empty()) return true;
    return with_bits_type(image.bytes, [&](auto b) {
        using B = decltype(b);
        // Full scale as bits: every bit of an integer's, the float 1.0's.
        const B full = sizeof(B) == 4 ? B(0x3F800000u) : B(~B(0));
        const B* a = reinterpret_cast<const B*>(image.planes[size_t(image.alpha_plane())].data());
        const size_t count = image.count(), piece = size_t(1) << 16;
        std::atomic<bool> seen{false};
        imaging::parallel_indexes((count + piece - 1) / piece, threads_for(count * sizeof(B)), [&](unsigned, size_t k) {
            if (seen.load(std::memory_order_relaxed)) return;
            const B* p = a + k * piece;
            const size_t n = std::min(piece, count - k * piece);
            // Eight bytes at a time, four words a step (each word the full sample's bits repeated).
            uint64_t whole = 0;
            for (size_t b = 0; b < sizeof(uint64_t); b += sizeof(B)) whole |= uint64_t(full) << (8 * b);
            const size_t per = sizeof(uint64_t) / sizeof(B), words = n / per;
            uint64_t d0 = 0, d1 = 0, d2 = 0, d3 = 0;
            size_t w = 0;
            auto word = [&](size_t i) {
                uint64_t v;
                std::memcpy(&v, p + i * per, sizeof v);
                return v ^ whole;
            };
            for (; w + 4 <= words; w += 4) d0 |= word(w), d1 |= word(w + 1), d2 |= word(w + 2), d3 |= word(w + 3);
            for (; w < words; ++w) d0 |= word(w);
            B differs = 0;
            for (size_t i = words * per; i < n; ++i) differs |= B(p[i] ^ full);
            if ((d0 | d1 | d2 | d3) != 0 || differs != 0) seen.store(true, std::memory_order_relaxed);
        });
        return !seen.load();
    });
}

void resample(const DeepImage& src, DeepImage& dst, Resampler kind, SourceBox box) {
    check_pair(src, dst);
    if (src.empty() || dst.empty()) return;
    if (kind == Resampler::Nearest)
        return with_bits_type(src.bytes, [&](auto b) {
            using B = decltype(b);
            // Up to eight planes a pass, each row of them all at once.
            constexpr int kAtOnce = 8;
            PlaneOf<const B> from[kAtOnce];
            PlaneOf<B> to[kAtOnce];
            for (int k0 = 0; k0 < src.plane_count(); k0 += kAtOnce) {
                const int n = std::min(kAtOnce, src.plane_count() - k0);
                for (int k = 0; k < n; ++k) from[k] = src.plane<B>(k0 + k), to[k] = dst.plane<B>(k0 + k);
                imaging::nearest(from, to, n, box);
            }
        });
    const bool across = src.width != dst.width || box.x0 != 0 || box.x1 != src.width;
    const bool down = src.height != dst.height || box.y0 != 0 || box.y1 != src.height;
    if (!across && !down) {
        for (size_t k = 0; k < src.planes.size(); ++k) std::memcpy(dst.planes[k].data(), src.planes[k].data(), src.planes[k].size());
        return;
    }
    if (src.argb_samples())
        return imaging::resample(pixels_of<BytePixels>(src), pixels_of<BytePixelsOut>(dst), kind, box);
    with_sample_type(src.bytes, [&](auto t) { separable<decltype(t)>(src, dst, kind, box); });
}

void resample(const DeepImage& src, DeepImage& dst, Resampler kind) {
    resample(src, dst, kind, {0, 0, double(src.width), double(src.height), 0, 0, src.width, src.height});
}

void rotate(const DeepImage& src, int32_t src_x, int32_t src_y, DeepImage& dst, int32_t dst_x, int32_t dst_y,
            const Affine& to, const float* background) {
    check_pair(src, dst);
    if (dst.empty()) return;
    if (src.empty()) {
        // Nothing of the source: the background throughout.
        with_sample_type(dst.bytes, [&](auto t) {
            using T = decltype(t);
            for (int k = 0; k < dst.plane_count(); ++k) {
                T* p = dst.plane<T>(k).px;
                std::fill(p, p + dst.count(), background != nullptr ? Sample<T>::of(background[k]) : T(0));
            }
        });
        return;
    }
    if (src.argb_samples()) {
        uint32_t back = 0;
        if (background != nullptr) {
            uint32_t c[3];
            for (int k = 0; k < 3; ++k) c[k] = Sample<uint8_t>::of(background[src.colours == 1 ? 0 : k]);
            back = argb(Sample<uint8_t>::of(background[src.alpha_plane()]), c[0], c[1], c[2]);
        }
        return imaging::rotate(pixels_of<BytePixels>(src), src_x, src_y, pixels_of<BytePixelsOut>(dst), dst_x, dst_y, to, back);
    }
    with_sample_type(src.bytes, [&](auto t) {
        rotate_image<decltype(t)>(src, src_x, src_y, dst, dst_x, dst_y, to, background);
    });
}

void rotate_flip(const DeepImage& src, DeepImage& dst, int kind) {
    check_pair(src, dst);
    int32_t w, h;
    rotate_flip_size(kind, src.width, src.height, w, h);
    if (dst.width != w || dst.height != h) throw std::invalid_argument("a turned deep image of another size");
    if (src.empty()) return;
    with_bits_type(src.bytes, [&](auto b) {
        using B = decltype(b);
        for (int k = 0; k < src.plane_count(); ++k) imaging::rotate_flip(src.plane<B>(k), dst.plane<B>(k), kind);
    });
}

void place(const DeepImage& src, DeepImage& dst, int32_t dx, int32_t dy) {
    check_pair(src, dst);
    if (src.empty() || dst.empty()) return;
    with_bits_type(src.bytes, [&](auto b) {
        using B = decltype(b);
        for (int k = 0; k < src.plane_count(); ++k) imaging::place(src.plane<B>(k), dst.plane<B>(k), dx, dy);
    });
}

void trim(DeepImage& image, Rect& at, float outside) {
    if (!well_formed(image) || at.width != image.width || at.height != image.height || image.empty()) return;
    Rect box;
    const bool any = with_sample_type(image.bytes, [&](auto t) { return alpha_bounds<decltype(t)>(image, outside, box); });
    if (!any || (box.width == image.width && box.height == image.height)) return;
    DeepImage cut;
    {
        const storage::Unfilled whole;  // every row copied below
        cut = shaped_like(image, box.width, box.height);
    }
    const size_t b = image.bytes, planes = size_t(image.plane_count()), rows = size_t(box.height);
    imaging::parallel_indexes(planes * rows, threads_for(cut.count() * b * planes), [&](unsigned, size_t item) {
        const size_t k = item / rows, y = item % rows;
        std::memcpy(cut.planes[k].data() + y * size_t(box.width) * b,
                    image.planes[k].data() + ((y + size_t(box.y)) * size_t(image.width) + size_t(box.x)) * b,
                    size_t(box.width) * b);
    });
    image = std::move(cut);
    at = {at.x + box.x, at.y + box.y, box.width, box.height};
}

}  // namespace imaging::deep
