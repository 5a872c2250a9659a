// The projective map of a rectangle onto a quadrilateral (Heckbert's square-to-quad solution) and the point
// sampler through its inverse (quad_sampling_taps.h: bilinear taps in 8-bit fixed point, bicubic ones from the
// resampler's Catmull-Rom kernel, both on premultiplied colour), over ARGB pixels or 8-bit planes; rows in
// bands on a few threads.
#include "quad_sampling.h"
#include "quad_sampling_taps.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "kernels.h"
#include "resample.h"
#include "parallel.h"
#include "threads.h"

namespace imaging {

bool Homography::apply(double x, double y, double& ox, double& oy) const {
    const double w = m[6] * x + m[7] * y + m[8];
    if (!(w > 1e-12)) return false;
    ox = (m[0] * x + m[1] * y + m[2]) / w;
    oy = (m[3] * x + m[4] * y + m[5]) / w;
    return true;
}

bool Homography::inverse(Homography& out) const {
    const double* a = m;
    const double c0 = a[4] * a[8] - a[5] * a[7], c1 = a[5] * a[6] - a[3] * a[8], c2 = a[3] * a[7] - a[4] * a[6];
    const double det = a[0] * c0 + a[1] * c1 + a[2] * c2;
    if (!std::isfinite(det) || std::fabs(det) < 1e-300) return false;
    const double r = 1.0 / det;
    double* o = out.m;
    o[0] = c0 * r, o[1] = (a[2] * a[7] - a[1] * a[8]) * r, o[2] = (a[1] * a[5] - a[2] * a[4]) * r;
    o[3] = c1 * r, o[4] = (a[0] * a[8] - a[2] * a[6]) * r, o[5] = (a[2] * a[3] - a[0] * a[5]) * r;
    o[6] = c2 * r, o[7] = (a[1] * a[6] - a[0] * a[7]) * r, o[8] = (a[0] * a[4] - a[1] * a[3]) * r;
    if (o[8] < 0)
        for (int k = 0; k < 9; ++k) o[k] = -o[k];  // keep w positive inside the quadrilateral
    return true;
}

void Homography::positive_at(double x, double y) {
    if (m[6] * x + m[7] * y + m[8] < 0)
        for (double& v : m) v = -v;
}

QuadFault check_quad(const Quad& q) {
    for (const Point2& p : q.p)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return QuadFault::NotFinite;
    for (const Point2& p : q.p)
        if (std::fabs(p.x) > kMaxCoordinate || std::fabs(p.y) > kMaxCoordinate) return QuadFault::TooFar;
    double size = 0;
    for (int k = 0; k < 4; ++k) {
        const Point2 &a = q.p[k], &b = q.p[(k + 1) % 4];
        size = std::max(size, std::hypot(b.x - a.x, b.y - a.y));
    }
    if (size <= 0) return QuadFault::Collinear;
    int positive = 0, negative = 0;
    for (int k = 0; k < 4; ++k) {
        const Point2 &a = q.p[k], &b = q.p[(k + 1) % 4], &c = q.p[(k + 2) % 4];
        const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        if (std::fabs(cross) <= 1e-6 * size * size) return QuadFault::Collinear;
        (cross > 0 ? positive : negative) += 1;
    }
    return positive != 0 && negative != 0 ? QuadFault::Folded : QuadFault::None;
}

const char* quad_fault_text(QuadFault f) {
    switch (f) {
    case QuadFault::NotFinite: return "are not finite numbers";
    case QuadFault::TooFar: return "lie more than 1e9 pixels from the origin";
    case QuadFault::Collinear: return "lie on one line";
    case QuadFault::Folded: return "fold over";
    case QuadFault::None: break;
    }
    return "are sound";
}

bool rect_to_quad(double x0, double y0, double x1, double y1, const Quad& q, Homography& out) {
    if (!(x1 > x0) || !(y1 > y0) || check_quad(q) != QuadFault::None) return false;
    const Point2 *p = q.p;
    const double dx1 = p[1].x - p[2].x, dx2 = p[3].x - p[2].x, dx3 = p[0].x - p[1].x + p[2].x - p[3].x;
    const double dy1 = p[1].y - p[2].y, dy2 = p[3].y - p[2].y, dy3 = p[0].y - p[1].y + p[2].y - p[3].y;
    double g = 0, h = 0;
    const double den = dx1 * dy2 - dx2 * dy1;
    if (std::fabs(dx3) > 1e-12 || std::fabs(dy3) > 1e-12) {
        if (den == 0) return false;
        g = (dx3 * dy2 - dx2 * dy3) / den;
        h = (dx1 * dy3 - dx3 * dy1) / den;
    }
    // The unit square onto the quadrilateral, after the rectangle onto the unit square.
    const double a = p[1].x - p[0].x + g * p[1].x, b = p[3].x - p[0].x + h * p[3].x, c = p[0].x;
    const double d = p[1].y - p[0].y + g * p[1].y, e = p[3].y - p[0].y + h * p[3].y, f = p[0].y;
    const double sx = 1.0 / (x1 - x0), sy = 1.0 / (y1 - y0);
    const double u[9] = {sx, 0, -x0 * sx, 0, sy, -y0 * sy, 0, 0, 1};
    const double s[9] = {a, b, c, d, e, f, g, h, 1};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            out.m[r * 3 + k] = s[r * 3] * u[k] + s[r * 3 + 1] * u[3 + k] + s[r * 3 + 2] * u[6 + k];
    return true;
}

Rect bounds_of(const Point2* points, size_t count) {
    if (count == 0) return {};
    double x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
    for (size_t k = 1; k < count; ++k) {
        x0 = std::min(x0, points[k].x), x1 = std::max(x1, points[k].x);
        y0 = std::min(y0, points[k].y), y1 = std::max(y1, points[k].y);
    }
    // A hair inside whole numbers stays on them: corners at 96.0000001 give the pixel edge 96.
    const double lo_x = std::floor(x0 + 1e-6), lo_y = std::floor(y0 + 1e-6);
    const double hi_x = std::ceil(x1 - 1e-6), hi_y = std::ceil(y1 - 1e-6);
    Rect r;
    r.x = int32_t(lo_x), r.y = int32_t(lo_y);
    r.width = int32_t(std::max(0.0, hi_x - lo_x)), r.height = int32_t(std::max(0.0, hi_y - lo_y));
    return r;
}

namespace taps {

const CubicTable& cubic_table() {
    static CubicTable table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int p = 0; p <= kPhases; ++p) {
            const double t = double(p) / kPhases;
            double sum = 0, w[4];
            for (int k = 0; k < 4; ++k) sum += w[k] = filter_weight(Resampler::CatmullRom, t - (k - 1));
            int32_t total = 0;
            for (int k = 0; k < 4; ++k) total += table.w[p][k] = int32_t(std::lround(w[k] / sum * 16384));
            table.w[p][1] += 16384 - total;
        }
    });
    return table;
}

void PlanesSink::done(int32_t y, const uint32_t* words) const {
    const size_t at = size_t(y) * size_t(w);
    kernels::deinterleave_row(words, r + at, g + at, b + at, a + at, size_t(w));
}

}  // namespace taps

namespace {
constexpr double kOneStep = kOneTapStep * kOneTapStep;
}  // namespace

uint32_t sample_point(ConstPlane src, double x, double y, Interpolation kind, double scale) {
    return taps::point(taps::ArgbSource{src}, x, y, kind, scale);
}

uint32_t sample_footprint(ConstPlane src, double x, double y, double ax, double ay, double bx, double by, Interpolation kind,
                          double scale) {
    return taps::spread(taps::ArgbSource{src}, x, y, ax, ay, bx, by, kind, scale);
}

double centre_scale(const Homography& to_source, int32_t dst_x, int32_t dst_y, int32_t width, int32_t height) {
    const double cx = dst_x + width / 2.0, cy = dst_y + height / 2.0;
    double x0, y0, x1, y1, x2, y2;
    if (to_source.apply(cx, cy, x0, y0) && to_source.apply(cx + 1, cy, x1, y1) && to_source.apply(cx, cy + 1, x2, y2)) {
        const double area = std::fabs((x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0));
        if (area > 1e-12 && std::isfinite(area)) return 1 / std::sqrt(area);
    }
    return 1;
}

namespace {

// The destination rows of one band (a thread's unit of work) over ARGB pixels.
constexpr int32_t kBand = 32;
// The most source rows a thread gathers into words at once (RingRows), and the most bytes all threads'
// rings take together: a row reading more (a steep turn) reads the planes at each tap instead.
constexpr int64_t kRingRows = 256;
constexpr uint64_t kRingBytes = uint64_t(64) << 20;

// The source rows [lo, hi] the destination row y (all `width` of its pixels) reads through `m`, with a
// margin for the taps round each point and a footprint's spread (a line maps onto a line: its ends bound
// it); false where an end lies behind the projection's horizon.
bool source_rows(const double* m, int32_t dst_x, int32_t dst_y, int32_t width, int32_t y, int32_t height, int64_t& lo,
                 int64_t& hi) {
    double low = HUGE_VAL, high = -HUGE_VAL, reach = 0;
    const double cy = double(dst_y) + y + 0.5;
    for (const double cx : {double(dst_x) + 0.5, double(dst_x) + width - 0.5}) {
        const double w = m[6] * cx + m[7] * cy + m[8];
        if (!(w > 1e-12)) return false;
        const double sy = (m[3] * cx + m[4] * cy + m[5]) / w;
        const double ay = (m[3] - sy * m[6]) / w, by = (m[4] - sy * m[7]) / w;
        low = std::min(low, sy), high = std::max(high, sy), reach = std::max(reach, std::fabs(ay) + std::fabs(by));
    }
    if (!std::isfinite(low) || !std::isfinite(high) || !std::isfinite(reach)) return false;
    const double margin = reach / 2 + 3;
    lo = int64_t(std::clamp(std::floor(low - margin), 0.0, double(height - 1)));
    hi = int64_t(std::clamp(std::ceil(high + margin), 0.0, double(height - 1)));
    return true;
}

// A thread's ring of source rows interleaved and premultiplied (RingRows): rows [lo, hi] held, at most
// `rows` of them (a power of two).
struct Ring {
    std::unique_ptr<uint32_t[]> words;
    int64_t rows = 0, lo = 0, hi = -1;
};

// Brings `ring` to hold the rows [lo, hi] of `src` (at most ring.rows of them), gathering only those it does
// not hold yet.
void hold_rows(Ring& ring, const taps::PlanesSource& src, int64_t lo, int64_t hi) {
    const size_t w = size_t(src.width());
    if (ring.words == nullptr) ring.words.reset(new uint32_t[size_t(ring.rows) * w]);  // each row gathered before it is read
    auto gather = [&](int64_t y) {
        const size_t at = size_t(y) * src.stride;
        kernels::interleave_premultiplied_row(src.r + at, src.g + at, src.b + at, src.a + at,
                                              ring.words.get() + size_t(y & (ring.rows - 1)) * w, w);
    };
    if (ring.hi < ring.lo || hi < ring.lo || lo > ring.hi) {  // nothing of them held
        for (int64_t y = lo; y <= hi; ++y) gather(y);
        ring.lo = lo, ring.hi = hi;
        return;
    }
    const bool above = hi > ring.hi, below = lo < ring.lo;
    for (int64_t y = ring.hi + 1; y <= hi; ++y) gather(y);
    for (int64_t y = ring.lo - 1; y >= lo; --y) gather(y);
    // The rows held now: those gathered and those before, but for the ones whose slots the new ones took.
    int64_t held_lo = std::min(lo, ring.lo), held_hi = std::max(hi, ring.hi);
    if (above) held_lo = std::max(held_lo, hi - ring.rows + 1);
    if (below) held_hi = std::min(held_hi, lo + ring.rows - 1);
    ring.lo = held_lo, ring.hi = held_hi;
}

// sample_projective over any source and destination (quad_sampling_taps.h). A source of planes is read
// through a thread's RingRows where a row's source rows fit in it.
template <class Source, class Sink>
void projective(const Source& src, const Sink& dst, int32_t dst_x, int32_t dst_y, const Homography& to_source,
                Interpolation kind) {
    using namespace taps;
    if (dst.empty()) return;
    const double* m = to_source.m;
    const double scale = centre_scale(to_source, dst_x, dst_y, dst.width(), dst.height());
    // Every core: the rows are independent, and the taps keep them busy.
    const unsigned threads = threads_for(uint64_t(dst.width()) * uint64_t(dst.height()) * 16);
    constexpr bool planes = std::is_same_v<Source, PlanesSource>;
    // Over planes, each thread gathers the source rows its rows read into a ring, a run of rows at a time
    // (consecutive rows read mostly the same source rows).
    int64_t ring_rows = 0;
    if constexpr (planes) {
        ring_rows = kRingRows;
        while (ring_rows > 16 && uint64_t(ring_rows) * uint64_t(src.width()) * 4 * threads > kRingBytes) ring_rows /= 2;
        while (ring_rows / 2 >= src.height() && ring_rows > 1) ring_rows /= 2;
    }
    std::vector<Ring> rings(planes ? threads : 0);
    for (Ring& ring : rings) ring.rows = ring_rows;
    const int32_t band_rows = planes ? std::max<int32_t>(kBand, int32_t((int64_t(dst.height()) + 2 * threads - 1) / (2 * threads))) : kBand;
    const size_t bands = size_t((dst.height() + band_rows - 1) / band_rows);
    // A row's words for a sink of planes, on each thread.
    std::vector<Pixels> written(std::is_same_v<Sink, PlanesSink> ? threads : 0);
    // The rows [y0, y1) from `from`.
    auto rows = [&](unsigned thread, const auto& from, int32_t y0, int32_t y1, auto sample) {
        uint32_t* scratch = nullptr;
        if constexpr (std::is_same_v<Sink, PlanesSink>) {
            if (written[thread].empty()) written[thread] = Pixels(size_t(dst.width()));
            scratch = written[thread].data();
        }
        for (int32_t y = y0; y < y1; ++y) {
            uint32_t* out = dst.row(y, scratch);
            const double cy = double(dst_y) + y + 0.5, cx = double(dst_x) + 0.5;
            double nx = m[0] * cx + m[1] * cy + m[2], ny = m[3] * cx + m[4] * cy + m[5], w = m[6] * cx + m[7] * cy + m[8];
            for (int32_t x = 0; x < dst.width(); ++x, nx += m[0], ny += m[3], w += m[6]) {
                uint32_t p = 0;
                if (w > 1e-12) {
                    const double inv = 1 / w, sx = nx * inv, sy = ny * inv;
                    // The source step of one destination pixel across and down, here: where it is more
                    // than a source pixel (a perspective's far side), the mean of a grid of taps over
                    // the pixel's footprint, up to 8 each way.
                    const double ax = (m[0] - sx * m[6]) * inv, ay = (m[3] - sy * m[6]) * inv;
                    const double bx = (m[1] - sx * m[7]) * inv, by = (m[4] - sy * m[7]) * inv;
                    const double step_x = ax * ax + ay * ay, step_y = bx * bx + by * by;
                    if (step_x <= kOneStep && step_y <= kOneStep) {
                        if (const uint32_t cover = coverage(from, sx, sy, scale)) p = covered(sample(from, sx - 0.5, sy - 0.5), cover);
                    } else {
                        p = footprint(from, sx, sy, ax, ay, bx, by, taps::taps(step_x), taps::taps(step_y), scale,
                                      [&](double u, double v) __attribute__((always_inline)) { return sample(from, u, v); });
                    }
                }
                out[x] = unpremultiply(p);
            }
            dst.done(y, out);
        }
    };
    // One loop for each kind, so that the sampler is inlined into it.
    auto run = [&](auto sample) {
        imaging::parallel_indexes(bands, threads, [&](unsigned thread, size_t band) {
            const int32_t y0 = int32_t(band) * band_rows, y1 = std::min<int32_t>(dst.height(), y0 + band_rows);
            if constexpr (planes) {
                Ring& ring = rings[thread];
                for (int32_t y = y0; y < y1; ++y) {
                    int64_t lo = 0, hi = 0;
                    if (ring.rows > 0 && source_rows(m, dst_x, dst_y, dst.width(), y, src.height(), lo, hi) &&
                        hi - lo + 1 <= ring.rows) {
                        // The row's source rows held interleaved and premultiplied, read as words.
                        hold_rows(ring, src, lo, hi);
                        const RingRows held{ring.words.get(), lo, hi, ring.rows - 1, src.width(), src.height()};
                        rows(thread, held, y, y + 1, sample);
                        if (!held.missed) continue;
                    }
                    rows(thread, src, y, y + 1, sample);
                }
            } else {
                rows(thread, src, y0, y1, sample);
            }
        });
    };
    if (kind == Interpolation::Bicubic)
        run([](const auto& from, double x, double y) __attribute__((always_inline)) { return bicubic(from, x, y); });
    else
        run([](const auto& from, double x, double y) __attribute__((always_inline)) { return bilinear(from, x, y); });
}

}  // namespace

void sample_projective(ConstPlane src, Plane dst, int32_t dst_x, int32_t dst_y, const Homography& to_source,
                       Interpolation kind) {
    projective(taps::ArgbSource{src}, taps::ArgbSink{dst}, dst_x, dst_y, to_source, kind);
}

void sample_projective(const DeepImage& src, DeepImage& dst, int32_t dst_x, int32_t dst_y, const Homography& to_source,
                       Interpolation kind) {
    projective(taps::PlanesSource(src), taps::PlanesSink(dst), dst_x, dst_y, to_source, kind);
}

}  // namespace imaging
