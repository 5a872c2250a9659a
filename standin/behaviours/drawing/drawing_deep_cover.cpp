// The coverage of one colour mixed straight into planes kept at depth (DeepCover, drawing_surface.h), a
// pixel at a time as the solid spans cover them, and the drawing surface's view of those planes: made as they
// are mixed, once a painting, or, for a drawing that repeats the last, held back until the surface is next read
// (Canvas::view_up()).
#include <cstring>
#include <span>
#include <type_traits>

#include "drawing/drawing_surface.h"
#include "standin/imaging/colour.h"
#include "standin/imaging/thread_scratch.h"
#include "standin/psdfile/channel_planes.h"

namespace standin::drawing {

namespace {

// Each surface row's columns a DeepCover covered, [lo, hi): kept by the thread between paintings, every row
// left empty (lo > hi) after one; and the view of a run of planes' pixels.
struct CoveredRows {
    std::vector<int32_t> lo, hi;
    std::vector<uint32_t> view;
    std::vector<DeepCover::Covered> pending;
    std::vector<DeepCover::Run> runs;
    void fit(size_t rows) {
        if (lo.size() < rows) lo.resize(rows, INT32_MAX), hi.resize(rows, INT32_MIN);
    }
};
// Under a thread key (thread_scratch.h): a drawing on a pool thread never registers a destructor.
CoveredRows& covered_rows() {
    static imaging::ThreadScratch<CoveredRows> held;
    return held.get();
}

#pragma GCC diagnostic ignored "-Wpsabi"
typedef uint16_t Samples8 __attribute__((vector_size(16)));
typedef uint32_t Pixels8 __attribute__((vector_size(32)));
constexpr Pixels8 kOpaque8 = {255, 255, 255, 255, 255, 255, 255, 255};

// The same for planes of 16-bit RGB or gray shown as they are (ArgbRuns::plain()), worked out rather than
// looked up: ArgbRuns::bytes_of_16()'s rounding of v / 65535 * 255 is v / 257 to the nearest (257 is odd: no
// sample lies half way), which is (v * 255 + 32895) >> 16 for every sample. Eight pixels at a time, laid as they
// are where all eight are opaque (their own premultiplied and straight values).
[[gnu::always_inline]] inline Pixels8 bytes_of(const uint16_t* p) {
    Samples8 v;
    std::memcpy(&v, p, sizeof v);
    return (__builtin_convertvector(v, Pixels8) * 255u + 32895u) >> 16;
}
inline uint32_t byte_of(uint16_t v) { return (uint32_t(v) * 255u + 32895u) >> 16; }
void show_plain_16(const imaging::DeepImage& planes, size_t at, int32_t y, int32_t lo, int32_t hi, Canvas& c) {
    const bool rgb = planes.model == imaging::Model::RGB;
    const uint16_t* r = planes.plane<uint16_t>(0).px + at;
    const uint16_t* g = rgb ? planes.plane<uint16_t>(1).px + at : r;
    const uint16_t* b = rgb ? planes.plane<uint16_t>(2).px + at : r;
    const uint16_t* a = planes.plane<uint16_t>(planes.alpha_plane()).px + at;
    uint32_t* row = c.px.data() + size_t(y) * size_t(c.stride) + size_t(lo);
    uint32_t* made = c.made_row(y);
    if (made != nullptr) made += lo;
    auto lay = [&](size_t i, uint32_t v) {
        row[i] = imaging::premultiply(v);
        if (made != nullptr && v >> 24 != 255) made[i] = v;
    };
    const size_t n = size_t(hi - lo);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const Pixels8 alpha = bytes_of(a + i);
        const Pixels8 v = alpha << 24 | bytes_of(r + i) << 16 | bytes_of(g + i) << 8 | bytes_of(b + i);
        if (std::memcmp(&alpha, &kOpaque8, sizeof alpha) == 0) {
            std::memcpy(row + i, &v, sizeof v);
            continue;
        }
        for (size_t k = 0; k < 8; ++k) lay(i + k, v[k]);
    }
    for (; i < n; ++i) lay(i, byte_of(a[i]) << 24 | byte_of(r[i]) << 16 | byte_of(g[i]) << 8 | byte_of(b[i]));
}

}  // namespace

void show_run(const psdfile::ArgbRuns& view, size_t at, int32_t y, int32_t lo, int32_t hi, Canvas& c) {
    std::vector<uint32_t>& shown = covered_rows().view;
    if (shown.size() < size_t(hi - lo)) shown.resize(size_t(hi - lo));
    view.run(at, size_t(hi - lo), shown.data());
    uint32_t* row = c.px.data() + size_t(y) * size_t(c.stride);
    uint32_t* made = c.made_row(y);
    for (int32_t x = lo; x < hi; ++x) {
        const uint32_t v = shown[size_t(x - lo)];
        row[x] = imaging::premultiply(v);
        if (made != nullptr && v >> 24 != 255) made[x] = v;
    }
}

DeepCover::DeepCover(Painting& p, uint32_t colour, uint32_t straight_colour, bool held_back)
    : p_(p), colour_(colour), alpha_(colour >> 24), held_back_(held_back && p.canvas->deep_kept.get() == p.deep) {
    Canvas& c = *p.canvas;
    const imaging::DeepImage& planes = *p.deep;
    if (held_back_) c.stale.fit(size_t(std::max(c.height, 1)));
    planes_ = std::min(planes.colours + 1, 5);
    for (int k = 0; k < planes_; ++k) plane_[k] = reinterpret_cast<char*>(p.deep->planes[size_t(k)].data());
    bytes_ = size_t(planes.bytes), line_ = 64 / bytes_;
    c.keep_straight();  // the pixels beyond the target's own are laid as cairo lays them
    const imaging::deep::Colour solid = imaging::deep::colour_of(straight_colour | 0xFF000000u, planes.model, planes.bytes);
    for (int k = 0; k < planes.colours && k < 8; ++k) value_[k] = solid.v[k];
    dx_ = c.own_left - c.left, dy_ = c.own_top - c.top, own_w_ = c.own_width, own_h_ = c.own_height;
    covered_rows().fit(size_t(std::max(c.height, 1)));
    lo_ = covered_rows().lo.data(), hi_ = covered_rows().hi.data();
    std::vector<Covered>& kept = covered_rows().pending;  // a painting's pixels mixed this many at a time
    if (kept.size() < 8192) kept.resize(8192);
    begin_ = end_ = kept.data(), last_ = kept.data() + kept.size();
    std::vector<Run>& runs = covered_rows().runs;
    if (runs.size() < 1024) runs.resize(1024);
    runs_ = runs_end_ = runs.data(), runs_last_ = runs.data() + runs.size();
}

void DeepCover::close_run() {
    if (run_.x1 <= run_.x0) return;
    if (runs_end_ == runs_last_) flush();
    *runs_end_++ = run_;
    run_ = {0, 0, -1};
}

namespace {
// n samples from p made v, eight bytes at a time (a shape's row is short for the compiler's own loops)
template <class T>
void fill_samples(T* p, size_t n, T v) {
    if constexpr (sizeof(T) < 8 && std::is_integral_v<T>) {
        uint64_t eight = 0;
        for (size_t k = 0; k < 8 / sizeof(T); ++k) eight |= uint64_t(v) << (8 * sizeof(T) * k);
        size_t k = 0;
        for (; k + 8 / sizeof(T) <= n; k += 8 / sizeof(T)) std::memcpy(p + k, &eight, 8);
        for (; k < n; ++k) p[k] = v;
    } else {
        std::fill_n(p, n, v);
    }
}
}  // namespace

// With kShown, the planes' pixels are 16-bit RGB or gray shown as they are, and each pixel's view is made as
// it is mixed (the 8-bit view's rounding, ArgbRuns'); else show_pending() makes them after.
template <class T, bool kShown>
void DeepCover::mix_pending() {
    imaging::DeepImage& planes = *p_.deep;
    Canvas& c = *p_.canvas;
    constexpr double one = imaging::Sample<T>::one;
    const int colours = planes.colours;
    T* plane[8] = {};
    for (int k = 0; k <= colours; ++k) plane[k] = planes.plane<T>(k).px;
    T* const alpha = plane[colours];
    T whole[8];  // the colour's samples
    for (int k = 0; k < colours; ++k) whole[k] = imaging::Sample<T>::of(value_[k]);
    const Covered* pending = begin_;
    const size_t n = size_t(end_ - begin_);
    const uint8_t* byte = kShown ? psdfile::ArgbRuns::bytes_of_16() : nullptr;
    const bool rgb = planes.model == imaging::Model::RGB, three = rgb && colours == 3;
    uint32_t* made = kShown ? c.made_row(0) : nullptr;
    const uint32_t whole_shown = !kShown ? 0 :  // the colour's view, opaque
        0xFF000000u | uint32_t(byte[size_t(whole[0])]) << 16 | uint32_t(byte[size_t(whole[rgb ? 1 : 0])]) << 8 | byte[size_t(whole[rgb ? 2 : 0])];
    bool integral = std::is_integral_v<T>;  // whole samples: m / 255 of them over opaque exact in integers (never half way)
    for (int k = 0; k < colours; ++k) integral = integral && double(whole[k]) == value_[k];
    constexpr size_t kAhead = 48;  // the planes fetched that many pixels ahead, once a line (a row's lie side by side)
    for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n && pending[i + kAhead].at / (64 / sizeof(T)) != pending[i + kAhead - 1].at / (64 / sizeof(T))) {
            for (int k = 0; k <= colours; ++k) __builtin_prefetch(plane[k] + pending[i + kAhead].at, 1);
            if constexpr (kShown)
                __builtin_prefetch(c.px.data() + size_t(pending[i + kAhead].y) * size_t(c.stride) + size_t(pending[i + kAhead].x), 1);
        }
        const size_t at = pending[i].at;
        const uint32_t m = alpha_ * pending[i].cov >> 8;  // the colour's share, of 255
        if (m == 255) {  // all of the colour
            for (int k = 0; k < colours; ++k) plane[k][at] = whole[k];
            if (alpha[at] != imaging::Sample<T>::full) alpha[at] = imaging::Sample<T>::full;
            if constexpr (kShown) c.px[size_t(pending[i].y) * size_t(c.stride) + size_t(pending[i].x)] = whole_shown;
            continue;
        }
        if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
            if (integral && alpha[at] == imaging::Sample<T>::full) {  // over an opaque pixel, in whole numbers
                const auto mixed = [&](int k) { return T((2 * (uint32_t(whole[k]) * m + uint32_t(plane[k][at]) * (255 - m)) + 255) / 510); };
                if (three) plane[0][at] = mixed(0), plane[1][at] = mixed(1), plane[2][at] = mixed(2);  // RGB unrolled
                else for (int k = 0; k < colours; ++k) plane[k][at] = mixed(k);
                if constexpr (kShown) {
                    const uint32_t r = byte[plane[0][at]], g = rgb ? byte[plane[1][at]] : r, b = rgb ? byte[plane[2][at]] : r;
                    c.px[size_t(pending[i].y) * size_t(c.stride) + size_t(pending[i].x)] = 0xFF000000u | r << 16 | g << 8 | b;
                }
                continue;
            }
        }
        const double w = double(m) / 255;
        if (alpha[at] == imaging::Sample<T>::full) {  // over an opaque pixel: w of the colour, the rest of it
            for (int k = 0; k < colours; ++k) plane[k][at] = imaging::Sample<T>::of(value_[k] * w + double(plane[k][at]) * (1 - w));
        } else {
            const CoverageMix<double> mix(w, std::clamp(double(alpha[at]) / one, 0.0, 1.0));
            for (int k = 0; k < colours; ++k) plane[k][at] = imaging::Sample<T>::of(mix(value_[k], double(plane[k][at])));
            alpha[at] = imaging::Sample<T>::of(mix.alpha * one);
        }
        if constexpr (kShown) {
            const uint32_t r = byte[plane[0][at]], g = rgb ? byte[plane[1][at]] : r, b = rgb ? byte[plane[2][at]] : r;
            const uint32_t v = uint32_t(byte[alpha[at]]) << 24 | r << 16 | g << 8 | b;
            const size_t s = size_t(pending[i].y) * size_t(c.stride) + size_t(pending[i].x);
            c.px[s] = imaging::premultiply(v);
            // an opaque pixel is its own straight value: the one kept beside it is not read
            if (made != nullptr && v >> 24 != 255) made[s] = v;
        }
    }
    // the runs covered whole take the colour's samples (and, shown, its view)
    for (const Run& r : std::span<const Run>(runs_, runs_end_)) {
        const size_t at = size_t(r.y - dy_) * size_t(own_w_) + size_t(r.x0 - dx_), count = size_t(r.x1 - r.x0);
        for (int k = 0; k < colours; ++k) fill_samples(plane[k] + at, count, whole[k]);
        // an opaque pixel's alpha left as it is: its line not written back for nothing
        if (std::find_if(alpha + at, alpha + at + count, [](T a) { return a != imaging::Sample<T>::full; }) != alpha + at + count)
            fill_samples(alpha + at, count, imaging::Sample<T>::full);
        if constexpr (kShown) fill_samples(c.px.data() + size_t(r.y) * size_t(c.stride) + size_t(r.x0), count, whole_shown);
    }
    if (n > 0 || runs_end_ != runs_) p_.deep_drawn = true;
}

void DeepCover::beyond(int32_t x, int32_t y, uint32_t cov) {
    Canvas& c = *p_.canvas;
    x0_ = std::min(x0_, x), x1_ = std::max(x1_, x + 1), y0_ = std::min(y0_, y), y1_ = std::max(y1_, y + 1);
    uint32_t& under = c.px[size_t(y) * size_t(c.stride) + size_t(x)];
    // what the colour paints on a clear pixel at that coverage, over the pixel premultiplied
    const uint64_t s = cov >= 256 && alpha_ == 255 ? imaging::lines::spread(colour_)
                                                   : (imaging::lines::spread(colour_) * std::min(cov, 256u) >> 8) & imaging::lines::kLanes;
    const uint32_t d = imaging::lines::packed(s), keep = 255 - (d >> 24);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= std::min<uint32_t>(255, (d >> shift & 0xFF) + ((under >> shift & 0xFF) * keep + 127) / 255) << shift;
    under = out;
}

void DeepCover::show_pending() {
    Canvas& c = *p_.canvas;
    int32_t y0 = INT32_MAX, y1 = INT32_MIN;
    for (const Covered& at : std::span<const Covered>(begin_, end_)) {
        int32_t& lo = lo_[size_t(at.y)];
        int32_t& hi = hi_[size_t(at.y)];
        lo = std::min(lo, at.x), hi = std::max(hi, at.x + 1);
        y0 = std::min(y0, at.y), y1 = std::max(y1, at.y + 1);
    }
    for (const Run& r : std::span<const Run>(runs_, runs_end_)) {
        lo_[size_t(r.y)] = std::min(lo_[size_t(r.y)], r.x0), hi_[size_t(r.y)] = std::max(hi_[size_t(r.y)], r.x1);
        y0 = std::min(y0, r.y), y1 = std::max(y1, r.y + 1);
    }
    const psdfile::ArgbRuns view(psdfile::Document{}, *p_.deep);
    const bool plain = p_.deep->bytes == 2 && view.plain();
    for (int32_t y = y0; y < y1; ++y) {
        int32_t& lo = lo_[size_t(y)];
        int32_t& hi = hi_[size_t(y)];
        if (lo >= hi) continue;
        const size_t at = size_t(y - dy_) * size_t(own_w_) + size_t(lo - dx_);
        plain ? show_plain_16(*p_.deep, at, y, lo, hi, c) : show_run(view, at, y, lo, hi, c);
        lo = INT32_MAX, hi = INT32_MIN;
    }
}

void DeepCover::flush() {
    const imaging::DeepImage& planes = *p_.deep;
    for (const Covered& at : std::span<const Covered>(begin_, end_))
        x0_ = std::min(x0_, at.x), x1_ = std::max(x1_, at.x + 1), y0_ = std::min(y0_, at.y), y1_ = std::max(y1_, at.y + 1);
    for (const Run& r : std::span<const Run>(runs_, runs_end_))
        x0_ = std::min(x0_, r.x0), x1_ = std::max(x1_, r.x1), y0_ = std::min(y0_, r.y), y1_ = std::max(y1_, r.y + 1);
    if (held_back_) {  // the rows mixed marked stale, their view made when next read
        Canvas::StaleView& s = p_.canvas->stale;
        for (const Covered& at : std::span<const Covered>(begin_, end_))
            s.lo[size_t(at.y)] = std::min(s.lo[size_t(at.y)], at.x), s.hi[size_t(at.y)] = std::max(s.hi[size_t(at.y)], at.x + 1);
        for (const Run& r : std::span<const Run>(runs_, runs_end_))
            s.lo[size_t(r.y)] = std::min(s.lo[size_t(r.y)], r.x0), s.hi[size_t(r.y)] = std::max(s.hi[size_t(r.y)], r.x1);
        if (x0_ < x1_) s.y0 = std::min(s.y0, y0_), s.y1 = std::max(s.y1, y1_);
        imaging::with_sample_type(planes.bytes, [&](auto t) { mix_pending<decltype(t), false>(); });
    } else if (planes.bytes == 2 && psdfile::ArgbRuns(psdfile::Document{}, planes).plain()) {
        mix_pending<uint16_t, true>();
    } else {
        imaging::with_sample_type(planes.bytes, [&](auto t) { mix_pending<decltype(t), false>(); });
        show_pending();
    }
    end_ = begin_, runs_end_ = runs_;
}

void Canvas::view_up(int32_t from, int32_t to) const {
    const int32_t y0 = std::max(stale.y0, from), y1 = std::min(stale.y1, to);
    if (y0 >= y1) return;
    if (y0 == stale.y0 && y1 == stale.y1) stale.y0 = INT32_MAX, stale.y1 = INT32_MIN;  // else the rows made are left empty
    // The surface's pixels there are the planes' view held back: making them changes nothing the object reads.
    Canvas& c = const_cast<Canvas&>(*this);
    const imaging::DeepImage* planes = deep_kept.get();
    // planes no longer the canvas's (taken by the object with its pixels made): the surface is made anew
    // from the object before it is drawn on again
    const bool shown = planes != nullptr && planes->width == own_width && planes->height == own_height;
    const int32_t dx = own_left - left, dy = own_top - top;
    int32_t x0 = INT32_MAX, x1 = INT32_MIN;
    if (shown) {
        cairo_surface_flush(surface);
        const psdfile::ArgbRuns view(psdfile::Document{}, *planes);
        const bool plain = planes->bytes == 2 && view.plain();
        for (int32_t y = y0; y < y1; ++y) {
            const int32_t lo = stale.lo[size_t(y)], hi = stale.hi[size_t(y)];
            if (lo >= hi) continue;
            const size_t at = size_t(y - dy) * size_t(own_width) + size_t(lo - dx);
            plain ? show_plain_16(*planes, at, y, lo, hi, c) : show_run(view, at, y, lo, hi, c);
            x0 = std::min(x0, lo), x1 = std::max(x1, hi);
        }
    }
    std::fill(stale.lo.begin() + y0, stale.lo.begin() + y1, INT32_MAX);
    std::fill(stale.hi.begin() + y0, stale.hi.begin() + y1, INT32_MIN);
    if (x0 < x1) cairo_surface_mark_dirty_rectangle(surface, x0, y0, x1 - x0, y1 - y0);
}

void DeepCover::done() {
    close_run();
    flush();
    if (x0_ >= x1_) return;
    Canvas& c = *p_.canvas;
    cairo_surface_mark_dirty_rectangle(c.surface, x0_, y0_, x1_ - x0_, y1_ - y0_);
    c.touch(x0_, y0_, x1_, y1_);
    x0_ = y0_ = INT32_MAX, x1_ = y1_ = INT32_MIN;
}

}  // namespace standin::drawing
