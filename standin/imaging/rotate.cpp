// Rotation by inverse mapping: each destination pixel's centre is taken back into the source and sampled
// bilinearly from the four pixels around it, those outside the source counting as the background. The rows
// are walked with source coordinates that step by a whole number of 2^-24 pixels, ARGB pixels and masks
// alike by kernels.h's rotate_row.
#include "rotate.h"

#include <algorithm>
#include <cmath>

#include "kernels.h"
#include "threads.h"
#include "parallel.h"

namespace imaging {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The cosine and sine of a clockwise turn by `degrees`, exact at the quarter turns.
void turn_of(double degrees, double& cos_t, double& sin_t) {
    const double r = std::fmod(degrees, 360.0);
    const double q = r / 90.0;
    if (q == std::floor(q)) {
        static const double c[4] = {1, 0, -1, 0}, s[4] = {0, 1, 0, -1};
        const int k = ((int(q) % 4) + 4) % 4;
        cos_t = c[k], sin_t = s[k];
        return;
    }
    cos_t = std::cos(r * kPi / 180.0), sin_t = std::sin(r * kPi / 180.0);
}

using RowWalk = RotationWalk<kernels::kRotateBits>;

// The destination in tiles of kTile columns by kBand rows: the source pixels a tile takes lie on a few dozen
// source rows (a whole destination row crosses hundreds, each a page of its own), and stay in the core's
// cache from one of the tile's rows to the next. `run(y, x0, x1)` makes columns [x0, x1) of row y.
constexpr int32_t kTile = 256, kBand = 32;
template <class Run>
void in_tiles(int32_t width, int32_t height, const Run& run) {
    const unsigned threads = threads_for(uint64_t(width) * uint64_t(height) * 16);
    const size_t tiles = size_t(width + kTile - 1) / kTile, bands = size_t(height + kBand - 1) / kBand;
    imaging::parallel_indexes(tiles * bands, threads, [&](unsigned, size_t item) {
        const int32_t x0 = int32_t(item % tiles) * kTile, y0 = int32_t(item / tiles) * kBand;
        for (int32_t y = y0; y < std::min(height, y0 + kBand); ++y) run(y, x0, std::min(width, x0 + kTile));
    });
}

void rotate_argb(ConstPlane src, int32_t src_x, int32_t src_y, Plane dst, int32_t dst_x, int32_t dst_y, const Affine& to,
                 uint32_t background) {
    const RowWalk walk(to, src_x, src_y, dst_x, dst_y);
    const kernels::RotateRow r{src.px, src.stride, src.width, src.height, 0, 0, walk.step_x, walk.step_y,
                               premultiply(background)};
    // Columns [x0, x1) of row y.
    const auto run = [&](int32_t y, int32_t x0, int32_t x1) {
        if (x1 <= x0) return;
        kernels::RotateRow row = r;
        walk.start(y, 0, row.bx, row.by);
        row.bx += int64_t(x0) * walk.step_x, row.by += int64_t(x0) * walk.step_y;  // exactly the row's own steps
        uint32_t* out = dst.row(y) + x0;
        kernels::rotate_row(row, out, x1 - x0);
    };
    const unsigned threads = threads_for(uint64_t(dst.count()) * 16);
    const size_t bytes = dst.count() * 4;
    if (dst.stride == dst.width && bytes >= storage::kMapped) {
        // A plane of whole rows, large enough to be mapped, in pieces of its huge pages: each thread faults in
        // the pages of its piece and writes them, so that no two threads wait on one huge page and the pages
        // are made where they are written. A piece's pixels [p0, p1), counted from the plane's first, are
        // rows cut at its ends; in tiles as above.
        const size_t w = size_t(dst.width);
        const auto piece = [&](size_t p0, size_t p1) {
            const int32_t first = int32_t(p0 / w), last = int32_t((p1 - 1) / w);
            for (int32_t y0 = first; y0 <= last; y0 += kBand)
                for (int32_t t = 0; t < dst.width; t += kTile)
                    for (int32_t y = y0; y <= std::min(last, y0 + kBand - 1); ++y) {
                        const size_t row = size_t(y) * w, from = std::max(p0, row) - row, to = std::min(p1, row + w) - row;
                        run(y, int32_t(std::max<size_t>(size_t(t), from)), int32_t(std::min<size_t>(size_t(t) + kTile, to)));
                    }
        };
        const uintptr_t start = reinterpret_cast<uintptr_t>(dst.px), end = start + bytes;
        const uintptr_t first = start & ~(storage::kHuge - 1);
        const size_t pieces = size_t((end - first + storage::kHuge - 1) / storage::kHuge);
        imaging::parallel_indexes(pieces, threads, [&](unsigned, size_t k) {
            const uintptr_t a = std::max(start, first + k * storage::kHuge), b = std::min(end, first + (k + 1) * storage::kHuge);
            storage::fault_in(reinterpret_cast<void*>(a), b - a);
            piece((a - start) / 4, (b - start) / 4);
        });
        return;
    }
    in_tiles(dst.width, dst.height, run);
}

void rotate_planes(const BytePixels& src, int32_t src_x, int32_t src_y, const BytePixelsOut& dst, int32_t dst_x,
                   int32_t dst_y, const Affine& to, uint32_t background) {
    const RowWalk walk(to, src_x, src_y, dst_x, dst_y);
    const size_t bytes = size_t(std::max(0, dst.width)) * size_t(std::max(0, dst.height));
    if (dst.stride == dst.width && bytes >= storage::kMapped) {
        // Planes of whole rows, large enough to be mapped: their huge pages faulted in first, each by one
        // thread, so that the tiles' threads below do not wait on each other's pages.
        uint8_t* planes[4] = {dst.alpha, dst.colour[0], dst.colour[1], dst.colour[2]};
        const int count = dst.colours == 1 ? 2 : 4;
        const size_t per = (bytes + storage::kHuge - 1) / storage::kHuge + 1;
        imaging::parallel_indexes(per * size_t(count), threads_for(bytes * size_t(count)), [&](unsigned, size_t k) {
            const uintptr_t start = reinterpret_cast<uintptr_t>(planes[k / per]), end = start + bytes;
            const uintptr_t first = start & ~(storage::kHuge - 1);
            const uintptr_t a = std::max(start, first + (k % per) * storage::kHuge);
            const uintptr_t b = std::min(end, first + (k % per + 1) * storage::kHuge);
            if (a < b) storage::fault_in(reinterpret_cast<void*>(a), b - a);
        });
    }
    // Tiles of kWide x kTall: each takes the part of the source its pixels read (the box around its corners'
    // points, wider by the neighbours and a pixel either way), interleaved into ARGB pixels, and rotates its
    // rows from there by the ARGB rows, spreading them into the planes (wide and short: long runs written in
    // each plane, and a box a core's cache holds).
    constexpr int32_t kWide = 512, kTall = 128;
    const bool grey = src.colours == 1;
    const int32_t w = src.width, h = src.height;
    const size_t tiles = size_t(dst.width + kWide - 1) / kWide, bands = size_t(dst.height + kTall - 1) / kTall;
    const unsigned threads = threads_for(uint64_t(dst.width) * uint64_t(dst.height) * 16);
    struct Room {
        std::vector<uint32_t> box, row;
    };
    std::vector<Room> rooms(threads);
    imaging::parallel_indexes(tiles * bands, threads, [&](unsigned thread, size_t item) {
        Room& room = rooms[thread];
        const int32_t x0 = int32_t(item % tiles) * kWide, y0 = int32_t(item / tiles) * kTall;
        const int32_t x1 = std::min(dst.width, x0 + kWide), y1 = std::min(dst.height, y0 + kTall);
        // The source points of the tile's corners, in source pixels: the points of its pixels lie in the
        // parallelogram they span.
        double px[4], py[4];
        int k = 0;
        for (const int32_t y : {y0, y1 - 1})
            for (const int32_t x : {x0, x1 - 1}) {
                int64_t bx, by;
                walk.start(y, 0, bx, by);
                constexpr double unit = 1.0 / double(int64_t(1) << kernels::kRotateBits);
                px[k] = double(bx + int64_t(x) * walk.step_x) * unit, py[k] = double(by + int64_t(x) * walk.step_y) * unit;
                ++k;
            }
        const double ly = std::min({py[0], py[1], py[2], py[3]}), hy = std::max({py[0], py[1], py[2], py[3]});
        const int32_t by0 = int32_t(std::clamp(std::floor(ly) - 2, 0.0, double(h)));
        const int32_t by1 = int32_t(std::clamp(std::floor(hy) + 4, double(by0), double(h)));
        const double lx = std::min({px[0], px[1], px[2], px[3]}), hx = std::max({px[0], px[1], px[2], px[3]});
        const int32_t bx0 = int32_t(std::clamp(std::floor(lx) - 2, 0.0, double(w)));
        const int32_t bx1 = int32_t(std::clamp(std::floor(hx) + 4, double(bx0), double(w)));
        const int32_t bw = std::max(1, bx1 - bx0);
        room.box.resize(size_t(bw) * size_t(std::max(1, by1 - by0))), room.row.resize(size_t(kWide));
        // Each source row of the box interleaved where the parallelogram, widened by two pixels every way,
        // crosses it: the edges' points within two rows of it and the corners there bound its pixels read.
        static constexpr int kEdges[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
        for (int32_t y = by0; y < by1; ++y) {
            const double band0 = double(y) - 2, band1 = double(y) + 2;
            double lo = HUGE_VAL, hi = -HUGE_VAL;
            for (const auto& e : kEdges) {
                double ax = px[e[0]], ay = py[e[0]], cx = px[e[1]], cy = py[e[1]];
                if (ay > cy) std::swap(ax, cx), std::swap(ay, cy);
                const double t0 = std::max(ay, band0), t1 = std::min(cy, band1);
                if (t0 > t1) continue;
                const double slope = cy > ay ? (cx - ax) / (cy - ay) : 0.0;
                const double x0e = cy > ay ? ax + (t0 - ay) * slope : std::min(ax, cx);
                const double x1e = cy > ay ? ax + (t1 - ay) * slope : std::max(ax, cx);
                lo = std::min({lo, x0e, x1e}), hi = std::max({hi, x0e, x1e});
            }
            if (lo > hi) continue;
            const int32_t a = int32_t(std::clamp(std::floor(lo) - 2, double(bx0), double(bx1)));
            const int32_t b = int32_t(std::clamp(std::floor(hi) + 4, double(a), double(bx1)));
            const ptrdiff_t at = ptrdiff_t(y) * src.stride + a;
            kernels::interleave_row(src.colour[0] + at, src.colour[grey ? 0 : 1] + at, src.colour[grey ? 0 : 2] + at,
                                    src.alpha + at, room.box.data() + size_t(y - by0) * size_t(bw) + size_t(a - bx0),
                                    size_t(b - a));
        }
        // The box's pixels where the source's own would be: only those within it are read.
        kernels::RotateRow r{room.box.data() - (ptrdiff_t(by0) * bw + bx0), bw, w, h, 0, 0, walk.step_x, walk.step_y,
                             premultiply(background)};
        for (int32_t y = y0; y < y1; ++y) {
            walk.start(y, 0, r.bx, r.by);
            r.bx += int64_t(x0) * walk.step_x, r.by += int64_t(x0) * walk.step_y;  // exactly the row's own steps
            kernels::rotate_row(r, room.row.data(), x1 - x0);
            const ptrdiff_t at = ptrdiff_t(y) * dst.stride + x0;
            kernels::deinterleave_row(room.row.data(), dst.colour[0] + at, grey ? nullptr : dst.colour[1] + at,
                                      grey ? nullptr : dst.colour[2] + at, dst.alpha + at, size_t(x1 - x0));
        }
    });
}

void rotate_mask(ConstMask src, int32_t src_x, int32_t src_y, Mask dst, int32_t dst_x, int32_t dst_y, const Affine& to,
                 uint8_t background) {
    const RowWalk walk(to, src_x, src_y, dst_x, dst_y);
    const unsigned threads = threads_for(uint64_t(dst.count()) * 8);
    imaging::parallel_indexes(size_t(dst.height), threads, [&](unsigned, size_t row) {
        kernels::RotateBytes r{src.px, src.stride, src.width, src.height, 0, 0, walk.step_x, walk.step_y, background};
        walk.start(int32_t(row), 0, r.bx, r.by);
        kernels::rotate_row(r, dst.row(int32_t(row)), dst.width, false);
    });
}

}  // namespace

void rotated_size(double degrees, int32_t width, int32_t height, bool expand, int32_t& out_width, int32_t& out_height) {
    out_width = width, out_height = height;
    if (!expand) return;
    double c, s;
    turn_of(degrees, c, s);
    // The turned corners about the centre span `extent`: the canvas is that, rounded up to a whole pixel
    // (rounded to 12 places first, so that exact sides gain no pixel of noise).
    auto side = [](double extent) { return int32_t(std::max(1.0, std::ceil(std::round(extent * 1e12) / 1e12))); };
    out_width = side(std::fabs(c) * width + std::fabs(s) * height);
    out_height = side(std::fabs(s) * width + std::fabs(c) * height);
}

int quarter_turns(double degrees) {
    const double q = std::fmod(degrees, 360.0) / 90.0;
    if (q != std::floor(q)) return -1;
    return ((int(q) % 4) + 4) % 4;
}

Affine rotation_map(double degrees, int32_t width, int32_t height, int32_t out_width, int32_t out_height) {
    double c, s;
    turn_of(degrees, c, s);
    // Clockwise on screen (y down): (x, y) about the centre goes to (c x - s y, s x + c y).
    const double cx = width / 2.0, cy = height / 2.0, ox = out_width / 2.0, oy = out_height / 2.0;
    Affine m;
    m.a = c, m.b = -s, m.d = s, m.e = c;
    m.c = ox - (c * cx - s * cy);
    m.f = oy - (s * cx + c * cy);
    return m;
}

void rotate(ConstPlane src, int32_t src_x, int32_t src_y, Plane dst, int32_t dst_x, int32_t dst_y, const Affine& to,
            uint32_t background) {
    rotate_argb(src, src_x, src_y, dst, dst_x, dst_y, to, background);
}

void rotate(const BytePixels& src, int32_t src_x, int32_t src_y, const BytePixelsOut& dst, int32_t dst_x, int32_t dst_y,
            const Affine& to, uint32_t background) {
    rotate_planes(src, src_x, src_y, dst, dst_x, dst_y, to, background);
}

void rotate(ConstMask src, int32_t src_x, int32_t src_y, Mask dst, int32_t dst_x, int32_t dst_y, const Affine& to,
            uint8_t background) {
    rotate_mask(src, src_x, src_y, dst, dst_x, dst_y, to, background);
}

}  // namespace imaging
