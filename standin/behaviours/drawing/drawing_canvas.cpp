// The drawing surface's pixels as the object drawn on reads them back (drawing_surface.h): made straight
// from the surface's premultiplied ones where drawn since they were last made, into the pixels lent to the
// object's store and taken back on the next drawing; and the settings a drawing member keeps for the next
// call that draws as it did.
#include "drawing/drawing_surface.h"

#include <cstring>
#include <type_traits>

#include "standin/psdfile/colour_profiles.h"
#include "standin/psdfile/parallel.h"

namespace standin::drawing {

namespace {

// The largest surface (bytes) whose pixels the calling thread brings up alone (make()).
constexpr size_t kOnCaller = size_t(8) << 20;

// Premultiplied pixels made straight as straight() makes them, several at a time: each channel c of a pixel
// of alpha a becomes (c * 255 + a / 2) / a, worked out in single precision as c * (255 / a) + (a / 2) / a.
// For c up to a that quotient is a whole number or lies at least 1/255 below the next one, while the
// rounding of the factors and of the product and sum stays under 1/15000 of a unit: a bias of 1/1024 before
// the truncation makes it exact (a channel beyond its alpha comes to 256 or more, and is held at 255).
// Pixels of alpha 0 become 0.
// Always inlined into the loops below, so that each works in its own vector registers: no vector crosses
// a call, and the warning on how a call would pass one does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
template <class U, class I, class F>
[[gnu::always_inline]] inline U straight_lanes(U p) {
    const I a = I(p >> 24);
    const F inv = 1.0f / __builtin_convertvector(a, F);  // infinite for alpha 0: masked below
    const F scale = inv * 255.0f, offset = __builtin_convertvector(a >> 1, F) * inv + 0x1p-10f;
    auto channel = [&](U c) {
        const I v = __builtin_convertvector(__builtin_convertvector(I(c), F) * scale + offset, I);
        return U(v > 255 ? 255 : v);
    };
    const U r = channel((p >> 16) & 0xFFu), g = channel((p >> 8) & 0xFFu), b = channel(p & 0xFFu);
    return ~U(a == 0) & ((p & 0xFF000000u) | r << 16 | g << 8 | b);  // one compare and one and-not
}

typedef uint32_t U8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef float F8 __attribute__((vector_size(32)));
typedef uint32_t U4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));
typedef float F4 __attribute__((vector_size(16)));

// Whether every lane of a vector is 0, tested on its 64-bit halves: fewer steps than 32-bit lanes.
template <class U>
[[gnu::always_inline]] inline bool all_zero(U v) {
    typedef uint64_t Q2 __attribute__((vector_size(16)));
    typedef uint64_t Q4 __attribute__((vector_size(32)));
    using Q = std::conditional_t<sizeof(U) == 32, Q4, Q2>;
    const Q q = Q(v);
    uint64_t any = 0;
    for (size_t k = 0; k < sizeof(U) / 8; ++k) any |= q[k];
    return any == 0;
}

// Straight pixels premultiplied as premultiplied() makes them, several at a time: (c * a + 127) / 255 is
// (x + 1 + (x >> 8)) >> 8 for x = c * a + 127, exact for every x below 2^16.
template <class U>
[[gnu::always_inline]] inline U premultiplied_lanes(U s) {
    const U a = s >> 24;
    auto channel = [&](U c) {
        const U x = c * a + 127u;
        return (x + 1u + (x >> 8)) >> 8;
    };
    return a << 24 | channel((s >> 16) & 0xFFu) << 16 | channel((s >> 8) & 0xFFu) << 8 | channel(s & 0xFFu);
}

// The straight pixel of premultiplied `p`, or `was` (the pixel as last made) where `p` is still `was`
// premultiplied: a pixel nobody drew on keeps its colour, which a low alpha would otherwise round away
// (alpha 3 keeps 4 levels a channel), and one under alpha 0 its colour too.
template <class U, class I, class F>
[[gnu::always_inline]] inline U kept_lanes(U p, U was) {
    const U same = U(p == premultiplied_lanes(was));
    if (all_zero(~same)) return was;  // nothing drawn here: no division
    return (same & was) | (~same & straight_lanes<U, I, F>(p));
}

// The straight values a surface's pixels are kept with: none (each made straight), those held beside them
// (`made`), or those their alpha implies with one colour (imaging::mixing::implied_kept()).
enum class Kept { kNone, kHeld, kImplied };

// The implied straight values of a vector of pixels.
template <class U>
[[gnu::always_inline]] inline U implied_lanes(U p, uint32_t rgb) {
    const U a = p >> 24;
    const U soft = U(a != 0) & U(a != 255);
    return (U(a == 255) & p) | (soft & ((p & 0xFF000000u) | rgb));
}

// The pixels a vector of U at a time, the rest one by one, with the straight values kept as `keep` says
// (kept_lanes()): `made` holds the straight pixels the surface's were made from or mixed as, `rgb` the colour
// they imply. Most pixels drawn on are clear or opaque, whose colour stays as it is: a block
// of four vectors of them takes no division. The choice is made a block at a time, so that where clear,
// opaque and partly covered pixels mix closely (thin lines all over a surface) the branch is no guess on
// every vector.
template <class U, class I, class F, Kept kKept>
[[gnu::always_inline]] inline void straighten_by(const uint32_t* from, const uint32_t* made, uint32_t rgb, uint32_t* to, size_t n) {
    constexpr size_t kLanes = sizeof(U) / 4, kBlock = 4 * kLanes;
    constexpr bool keep = kKept != Kept::kNone;
    auto load_kept = [&](U& was, U p, size_t at) {
        if constexpr (kKept == Kept::kHeld) std::memcpy(&was, made + at, sizeof(U));
        else if constexpr (kKept == Kept::kImplied) was = implied_lanes(p, rgb);
    };
    size_t i = 0;
    U p[4], was[4];
    for (; i + kBlock <= n; i += kBlock) {
        for (size_t k = 0; k < 4; ++k) std::memcpy(&p[k], from + i + k * kLanes, sizeof(U));
        if constexpr (keep)
            for (size_t k = 0; k < 4; ++k) load_kept(was[k], p[k], i + k * kLanes);
        auto odd = [](U v) { return ((v >> 24) + 1) & 0xFEu; };  // 0 for alpha 0 and 255 alone
        const U all = odd(p[0]) | odd(p[1]) | odd(p[2]) | odd(p[3]);
        if (all_zero(all)) {
            // opaque pixels stay as they are; clear ones become 0, or what they were where that was clear
            for (size_t k = 0; k < 4; ++k) {
                const U clear = U((p[k] >> 24) == 0);
                p[k] &= ~clear;
                if constexpr (keep) p[k] |= was[k] & clear & U((was[k] >> 24) == 0);
            }
        } else {
            for (size_t k = 0; k < 4; ++k) {
                if constexpr (keep) p[k] = kept_lanes<U, I, F>(p[k], was[k]);
                else p[k] = straight_lanes<U, I, F>(p[k]);
            }
        }
        for (size_t k = 0; k < 4; ++k) std::memcpy(to + i + k * kLanes, &p[k], sizeof(U));
    }
    for (; i + kLanes <= n; i += kLanes) {
        std::memcpy(&p[0], from + i, sizeof(U));
        if constexpr (keep) {
            load_kept(was[0], p[0], i);
            p[0] = kept_lanes<U, I, F>(p[0], was[0]);
        } else {
            p[0] = straight_lanes<U, I, F>(p[0]);
        }
        std::memcpy(to + i, &p[0], sizeof(U));
    }
    for (; i < n; ++i) {
        uint32_t kept = kKept == Kept::kHeld ? made[i] : imaging::mixing::implied_kept(from[i], rgb);
        to[i] = imaging::mixing::straight_of(from[i], keep ? &kept : nullptr);
    }
}

template <Kept kKept>
[[gnu::target("avx2,fma")]] void straighten_avx2(const uint32_t* from, const uint32_t* made, uint32_t rgb, uint32_t* to, size_t n) {
    straighten_by<U8, I8, F8, kKept>(from, made, rgb, to, n);
}

// Premultiplied pixels made straight into `to`; where straight values are kept (`made` held, or implied
// by `rgb`), those still premultiplied from them are them.
template <Kept kKept>
void straighten_as(const uint32_t* from, const uint32_t* made, uint32_t rgb, uint32_t* to, size_t n) {
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    avx2 ? straighten_avx2<kKept>(from, made, rgb, to, n) : straighten_by<U4, I4, F4, kKept>(from, made, rgb, to, n);
}
void straighten(const uint32_t* from, Kept kept, const uint32_t* made, uint32_t rgb, uint32_t* to, size_t n) {
    switch (kept) {
        case Kept::kHeld: return straighten_as<Kept::kHeld>(from, made, rgb, to, n);
        case Kept::kImplied: return straighten_as<Kept::kImplied>(from, made, rgb, to, n);
        case Kept::kNone: return straighten_as<Kept::kNone>(from, made, rgb, to, n);
    }
}

}  // namespace

bool Canvas::make(rasters::Raster& r) const {
    view_up();
    if (surface != nullptr) cairo_surface_flush(surface);
    r.width = own_width, r.height = own_height;
    const size_t count = size_t(own_width) * size_t(own_height);
    const int32_t x0 = own_left - left;
    const size_t bands = size_t((height + kBand - 1) / kBand);
    // The bands drawn in (or every one): several at once where they hold a megabyte or more of a surface
    // larger than kOnCaller.
    // The pixels last given are brought up where drawn on since, while they are held; else all of them.
    const bool keep = holds_made();
    const bool all = all_touched || !keep || band_lo.size() != bands;
    if (!keep) shown.resize(count);
    uint64_t pixels = 0;
    for (size_t b = 0; b < bands; ++b) {
        // A band nobody drew in holds an empty span (INT32_MAX, INT32_MIN): nothing to bring up. The spans are
        // read only when they are kept for every band.
        if (all) pixels += uint64_t(width) * kBand;
        else if (band_lo[b] < band_hi[b]) pixels += uint64_t(int64_t(band_hi[b]) - band_lo[b]) * kBand;
    }
    // A surface of up to kOnCaller bytes is brought up by the calling thread alone, which goes on drawing on
    // it: the surface's pixels stay in this core's caches and the shared one. Read by other threads they
    // would move into those threads' own caches, which drop them when their cores fall idle, and the next
    // drawings would fetch them from memory: on 4 MiB, that cost more than the other threads saved.
    const bool on_caller = px.size() * 4 <= kOnCaller && !psdfile::threads_forced();
    const unsigned threads = on_caller ? 1u : psdfile::work_threads(pixels * 4);
    psdfile::parallel_indexes(bands, threads, [&](unsigned, size_t b) {
        const int32_t from = int32_t(b) * kBand;
        if (all) bring_rows_up(from, from + kBand, x0, x0 + own_width);
        else if (band_lo[b] < band_hi[b]) bring_rows_up(from, from + kBand, band_lo[b], band_hi[b]);
    });
    band_lo.assign(size_t((height + kBand - 1) / kBand), INT32_MAX);
    band_hi.assign(band_lo.size(), INT32_MIN);
    all_touched = false;
    r.px = std::move(shown);  // lent to the object's store, and taken back when drawn on again
    shown = imaging::Pixels();
    return true;
}

void Canvas::bring_rows_up(int32_t y0, int32_t y1, int32_t x0, int32_t x1) const {
    const int32_t ox = own_left - left, oy = own_top - top;
    y0 = std::max(y0, oy), y1 = std::min(y1, oy + own_height), x0 = std::max(x0, ox), x1 = std::min(x1, ox + own_width);
    auto straight_run = [&](size_t at, uint32_t* out, size_t n) {
        if (has_made()) straighten(px.data() + at, Kept::kHeld, made_.data() + at, 0, out, n);
        else straighten(px.data() + at, implied_ ? Kept::kImplied : Kept::kNone, nullptr, implied_rgb_, out, n);
    };
    for (int32_t y = y0; y < y1; ++y) {
        const size_t row = size_t(y) * size_t(stride);
        uint32_t* to = shown.data() + size_t(y - oy) * own_width - ox;
        if (x0 >= x1) continue;
        if (samples_profile == nullptr) {
            straight_run(row + size_t(x0), to + x0, size_t(x1 - x0));
            continue;
        }
        // The straight colours a run at a time, taken into the samples they replace through the profile.
        constexpr int32_t kRun = 256;
        uint32_t colours[kRun];
        for (int32_t x = x0; x < x1; x += kRun) {
            const size_t n = size_t(std::min(kRun, x1 - x));
            straight_run(row + size_t(x), colours, n);
            psdfile::argb_from_srgb(samples_profile, colours, to + x, n);
        }
    }
}

void Canvas::touch(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, width), y1 = std::min(y1, height);
    if (x0 >= x1 || y0 >= y1 || all_touched) return;
    if (band_lo.size() != size_t((height + kBand - 1) / kBand)) return touch_all();
    for (int32_t b = y0 / kBand; b <= (y1 - 1) / kBand; ++b)
        band_lo[size_t(b)] = std::min(band_lo[size_t(b)], x0), band_hi[size_t(b)] = std::max(band_hi[size_t(b)], x1);
}

void Canvas::take_back(void* target) {
    if (shown.empty()) rasters::take_made(target, this, shown);
}

void Canvas::imply(uint32_t straight) {
    implied_set_ = true, implied_rgb_ = straight & 0xFFFFFFu;
    for (uint32_t a = 0; a < 256; ++a) implied_px_[a] = imaging::mixing::premultiplied(a << 24 | implied_rgb_);
}

// Whether straight pixels are each opaque, clear with no colour, or soft of one colour: that colour then
// the one the surface implies (none where no pixel is soft). Four pixels at a time, with no branch but one a
// block.
bool Canvas::implies_all(const uint32_t* straight, size_t n) {
    implied_set_ = false;
    auto soft = [](auto v) { return (v >> 24) - 1u < 254u; };  // lanes of ~0 where soft
    auto coloured_clear = [](auto v) { return ((v >> 24) == 0) & (v != 0); };
    auto any = [](U4 v) { return (v[0] | v[1] | v[2] | v[3]) != 0; };
    auto at = [&](size_t i) {
        U4 v;
        std::memcpy(&v, straight + i, sizeof v);
        return v;
    };
    constexpr size_t kBlock = 256;
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {  // up to the block of the first soft pixel
        U4 coloured = {}, some_soft = {};
        for (size_t j = 0; j < kBlock; j += 4) {
            const U4 v = at(i + j);
            coloured |= U4(coloured_clear(v)), some_soft |= U4(soft(v));
        }
        if (any(coloured)) return false;
        if (any(some_soft)) break;
    }
    size_t first = i;
    while (first < n && !soft(straight[first])) {
        if (coloured_clear(straight[first])) return false;
        ++first;
    }
    if (first == n) return true;
    imply(straight[first]);
    const uint32_t rgb = implied_rgb_;
    U4 other = {};  // clear with a colour, or soft of another
    for (; i + 4 <= n; i += 4) {
        const U4 v = at(i);
        other |= U4(coloured_clear(v)) | (U4(soft(v)) & U4((v & 0xFFFFFFu) != rgb));
    }
    bool tail = false;
    for (; i < n; ++i) tail |= coloured_clear(straight[i]) || (soft(straight[i]) && (straight[i] & 0xFFFFFFu) != rgb);
    return !any(other) && !tail;
}

bool Canvas::hold(const uint32_t* straight, const uint32_t* samples) {
    const size_t n = size_t(own_width) * size_t(own_height);
    if (samples != nullptr) shown.assign(samples, samples + n);
    else shown.assign(straight, straight + n);
    uint32_t all = 0xFF000000u;
    for (size_t i = 0; i < n; ++i) all &= straight[i];
    soft = (all >> 24) != 255 || own_width != width || own_height != height;
    made_ = {};
    implied_ = implied_set_ = false;
    if (!soft) return true;
    // the premultiplied pixels and their straight values: none held where every soft pixel is of one colour
    // and every clear one of none (beyond the object's pixels, the surface is clear)
    if (!rasters::fits_in_memory(uint64_t(px.size()) * 8, "a drawing surface")) return false;
    if ((implied_ = implies_all(straight, n))) return true;
    implied_set_ = false;
    made_.assign(px.size(), 0u);
    for (int32_t y = 0; y < own_height; ++y)
        std::copy_n(straight + size_t(y) * size_t(own_width), own_width,
                    made_.data() + size_t(y + own_top - top) * size_t(stride) + size_t(own_left - left));
    return true;
}

void Canvas::soften() {
    if (soft) return;
    cairo_surface_flush(surface);
    soft = true;
    // opaque, or clear beyond what was drawn: straight as they stand, implied while none is soft
    implied_ = true, implied_set_ = false;
    for (const uint32_t p : px)
        if (const uint32_t a = p >> 24; a != 0 && a != 255) return keep_straight();
}

void Canvas::keep_straight() {
    if (!implied_) return;
    // with no colour implied yet, every pixel is its own value (a soft one was laid before the surface was soft)
    if (!implied_set_) made_.assign(px.begin(), px.end());
    else {
        made_.resize(px.size());
        for (size_t i = 0; i < px.size(); ++i) made_[i] = implied_at(i);
    }
    implied_ = implied_set_ = false;
}

void Canvas::regrow(const int32_t was[4]) {
    // Samples of a profile held where they lay, the pixels the layer grew by none: those nobody drew on keep
    // their samples (the others are made from the surface).
    if (samples_profile != nullptr && shown.size() == size_t(was[2]) * size_t(was[3])) {
        imaging::Pixels grown(size_t(own_width) * size_t(own_height));  // fresh storage: clear
        for (int32_t y = 0; y < was[3]; ++y)
            std::copy_n(shown.data() + size_t(y) * size_t(was[2]), was[2],
                        grown.data() + size_t(y + was[1] - own_top) * size_t(own_width) + size_t(was[0] - own_left));
        shown = std::move(grown);
    } else {
        shown.clear();
    }
    soften();
}

bool Canvas::holds_made() const { return shown.size() == size_t(own_width) * size_t(own_height); }

void Canvas::cleared(uint32_t argb) {
    if (argb >> 24 == 0) argb = 0;
    if (argb >> 24 != 255) soften();
    if (implied_ && !implies_value(argb)) keep_straight();
    if (holds_made()) std::fill(shown.begin(), shown.end(), argb);
    // the surface's pixels premultiplied as the straight ones are compared with (cairo rounds its own way)
    cairo_surface_flush(surface);
    const uint32_t value = premultiplied(argb);
    for (int32_t y = 0; y < own_height; ++y) {
        const size_t row = size_t(y + own_top - top) * size_t(stride) + size_t(own_left - left);
        std::fill_n(px.data() + row, own_width, value);
        if (has_made()) std::fill_n(made_.data() + row, own_width, argb);
    }
    cairo_surface_mark_dirty_rectangle(surface, own_left - left, own_top - top, own_width, own_height);
}

const Canvas::Repeat* Canvas::repeat(void* tool, int kind) const {
    if (tool_ == nullptr || kind != kind_ || gen::changes() != seen_ + 1 || !is_live_handle(tool)) return nullptr;
    return object_of(tool) == tool_ ? &kept_ : nullptr;
}

void Canvas::keep(void* tool, int kind, const Repeat& settings) {
    Object* o = is_live_handle(tool) ? object_of(tool) : nullptr;
    if (o != tool_) {
        if (o != nullptr) o->add_ref();  // held: no other object takes its place while it is kept
        if (tool_ != nullptr) tool_->release();
        tool_ = o;
    }
    kind_ = kind, kept_ = settings, seen_ = gen::changes();
}

void Canvas::forget() { kind_ = 0; }

bool Canvas::rows(int32_t w_all, int32_t h_all, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out,
                  size_t out_stride) const {
    view_up(y + own_top - top, y + h + own_top - top);  // the rows read alone
    if (surface != nullptr) cairo_surface_flush(surface);
    bool same = w_all == own_width && h_all == own_height;
    for (int32_t k = 0; k < h; ++k) {
        uint32_t* to = out + size_t(k) * out_stride;
        if (!same) {
            std::fill(to, to + w, 0u);
            continue;
        }
        const size_t row = size_t(y + k + own_top - top) * size_t(stride) + size_t(x + own_left - left);
        for (int32_t i = 0; i < w; ++i) to[i] = straight_at(row + size_t(i));
        if (samples_profile == nullptr) continue;
        // The samples those colours are the view of: the ones held where they still show them.
        constexpr int32_t kRun = 256;
        uint32_t samples[kRun];
        for (int32_t i = 0; i < w; i += kRun) {
            const size_t n = size_t(std::min(kRun, w - i));
            if (holds_made()) std::copy_n(shown.data() + size_t(y + k) * size_t(own_width) + size_t(x + i), n, samples);
            else std::fill_n(samples, n, 0u);
            psdfile::argb_from_srgb(samples_profile, to + i, samples, n);
            std::copy_n(samples, n, to + i);
        }
    }
    return true;
}

}  // namespace standin::drawing
