// The drawing surface of a Graphics: a cairo surface over the pixels of what it draws on (a made or loaded
// image, a document's picture, a layer), made once and kept in step with them, whose pixels the object
// drawn on reads back when they are next needed; and the painting of outlines on it with pens and brushes.
#pragma once

#include <cairo.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "drawing/drawing_outline.h"
#include "images/rasters.h"
#include "standin/imaging/coverage_mix.h"
#include "standin/imaging/deep.h"
#include "standin/imaging/icc_profiles.h"
#include "standin/imaging/line_columns.h"

namespace psdfile {
class ArgbRuns;
}

namespace standin::drawing {

// Storage for a drawing surface's pixels: a large surface lies on huge pages (where the system gives them),
// so that a line down it, a row a page, does not miss the address cache on every row; the largest are blocks
// of the planes' pool (plane.h).
template <class T>
struct SurfaceAllocator {
    using value_type = T;
    static constexpr size_t kHuge = size_t(1) << 21;
    SurfaceAllocator() = default;
    template <class U>
    SurfaceAllocator(const SurfaceAllocator<U>&) noexcept {}
    static size_t mapped(size_t n) { return (n * sizeof(T) + kHuge - 1) / kHuge * kHuge; }
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T) - kHuge) throw std::bad_alloc();
        if (n * sizeof(T) < kHuge) {
            void* p = std::malloc(n * sizeof(T));
            if (p == nullptr) throw std::bad_alloc();
            return static_cast<T*>(p);
        }
        if (n * sizeof(T) >= imaging::storage::kMapped) {
            // the planes' pool: every sample is written as the vector makes it
            const imaging::storage::Unfilled whole;
            return static_cast<T*>(imaging::storage::large_block(n * sizeof(T)));
        }
        // mapped a huge page more than needed, and cut to a huge page's boundary on both ends
        const size_t length = mapped(n);
        void* p = mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        const uintptr_t start = reinterpret_cast<uintptr_t>(p), from = (start + kHuge - 1) & ~uintptr_t(kHuge - 1);
        if (from > start) munmap(p, from - start);
        if (start + kHuge > from) munmap(reinterpret_cast<void*>(from + length), start + kHuge - from);
        madvise(reinterpret_cast<void*>(from), length, MADV_HUGEPAGE);  // advice only
        return reinterpret_cast<T*>(from);
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n * sizeof(T) < kHuge) std::free(p);
        else if (n * sizeof(T) >= imaging::storage::kMapped) imaging::storage::release_large(p, n * sizeof(T));
        else munmap(p, mapped(n));
    }
    friend bool operator==(const SurfaceAllocator&, const SurfaceAllocator&) noexcept { return true; }
    friend bool operator!=(const SurfaceAllocator&, const SurfaceAllocator&) noexcept { return false; }
};

// The surface: premultiplied pixels over a rectangle of the drawing's coordinates (the object's own
// rectangle, or for a layer of a document its rectangle and the canvas's together), of which the object's
// own rectangle is what it reads back. The object drawn on holds it as its pending pixels until they are
// read or written.
class Canvas final : public rasters::PendingPixels {
public:
    Canvas() = default;
    ~Canvas() override;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool make(rasters::Raster& r) const override;
    bool rows(int32_t width, int32_t height, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out,
              size_t out_stride) const override;
    bool drawn() const override { return true; }

    int32_t left = 0, top = 0, width = 0, height = 0;                  // the surface
    int32_t stride = 0;                                                // pixels from a row to the next
    int32_t own_left = 0, own_top = 0, own_width = 0, own_height = 0;  // the object's pixels within it
    bool grows = false;  // a layer of a document: its pixels grow to the surface where a drawing reaches
    // The profile of the object's pixels where they are RGB samples whose colours are not sRGB's (a document of
    // 8 bits in another profile, images::argb_profile): the surface holds their sRGB view, as the ARGB members
    // show them, and what is drawn goes back into the samples through it (psdfile::argb_from_srgb), a pixel
    // nobody drew on keeping its sample. Null otherwise: the surface holds the pixels as they are.
    imaging::icc::ProfileRef samples_profile;
    std::vector<uint32_t, SurfaceAllocator<uint32_t>> px;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    // The clip as a mask over the surface, for the region steps it was made of.
    std::vector<uint8_t> clip_key;
    cairo_surface_t* clip = nullptr;

    // What was drawn since the object's pixels were last made, so that making them again converts only
    // that: bands of kBand rows, each with the columns [lo, hi) drawn in it (surface pixels), or everything.
    static constexpr int32_t kBand = 16;
    void touch(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    void touch_all() { all_touched = true; }
    // The rows of the object's own pixels whose surface pixels are not yet the view of the planes kept at
    // depth (deep_kept) that a repeated drawing mixed into: the columns [lo, hi) of each surface row, for the
    // rows [y0, y1). A run of drawings writes the view once, when the surface is next read (view_up()): by
    // the object taking its pixels, or by any painting but the next repeat.
    struct StaleView {
        std::vector<int32_t> lo, hi;
        int32_t y0 = INT32_MAX, y1 = INT32_MIN;
        void fit(size_t rows) {
            if (lo.size() < rows) lo.resize(rows, INT32_MAX), hi.resize(rows, INT32_MIN);
        }
    };
    mutable StaleView stale;
    // Makes the stale rows' surface pixels (of surface rows [from, to)) the planes' view (drawing_deep_cover.cpp).
    void view_up(int32_t from = INT32_MIN, int32_t to = INT32_MAX) const;
    // Takes back from the object's store the straight pixels last given it, while they are still those: the
    // next make() brings only what was drawn since up to date.
    void take_back(void* target);
    // Holds the object's straight pixels the surface was made from (own_width x own_height), as its straight
    // pixels: those nobody draws on are given back as they were, not as their premultiplied colour. false
    // with OutOfMemoryException where the straight pixels a soft surface keeps cannot be held.
    // With `samples`, the object's pixels the straight ones are the view of (samples_profile): those given back.
    bool hold(const uint32_t* straight, const uint32_t* samples = nullptr);
    // After the object's pixels grew to the whole surface from `was` (their left, top, width and height): they
    // are made anew from it.
    void regrow(const int32_t was[4]);
    // Makes the object's pixels all `argb` (straight), on the surface and as its straight pixels: what is kept
    // of them where nothing is drawn over it.
    void cleared(uint32_t argb);
    // Row `y` of the surface's straight pixels, indexed by surface column: where a painting that sets the
    // object's pixels itself writes their straight values.
    // null while every pixel is opaque (soft false), whose straight value is its premultiplied one. Where the
    // straight values were implied (implies()), they are held from then on.
    uint32_t* made_row(int32_t y) {
        if (implied_) keep_straight();
        return has_made() ? made_.data() + size_t(y) * size_t(stride) : nullptr;
    }
    // Whether a soft surface holds no straight values beside its pixels, because every soft pixel is of one
    // colour (straight, its alpha its own) and a clear one of none: the colour of `straight` (its alpha
    // aside), which becomes that colour where no pixel is soft yet. A painting that mixes that colour alone
    // then needs none (imaging::mixing::implied_kept()).
    bool implies(uint32_t straight) {
        if (!implied_) return false;
        if (!implied_set_) imply(straight);
        return implied_rgb_ == (straight & 0xFFFFFFu);
    }
    // Holds every pixel's straight value beside it from now on, where they were implied: before a painting
    // that lays the surface's pixels itself.
    void keep_straight();
    // A member drawing again as the last did: the same Graphics with the same pen or brush (`tool`), and no
    // other call in between. Its painting's settings are then those kept by keep().
    struct Repeat {
        Affine device;
        double width = 0;
        uint32_t colour = 0, straight = 0;  // premultiplied and straight
        bool antialias = false;
        bool mixes = true;  // mixed with the straight pixels beneath where the surface is soft; else drawn as is
        imaging::DeepImage* deep = nullptr;  // the planes of a target kept at depth, mixed into (DeepCover)
    };
    const Repeat* repeat(void* tool, int kind) const;
    void keep(void* tool, int kind, const Repeat& settings);
    void forget();
    // What a premultiplied colour adds at each coverage of 256 and what it keeps of the pixel beneath, its
    // channels 16 bits apart (drawing_spans.cpp): for the colour last asked for.
    using Blend = imaging::lines::CoverBlend;
    const Blend* blends(uint32_t colour);
    // Whether that blend gives the opaque pixel of straight colour `straight` again at every coverage
    // (imaging::lines::keeps_own()).
    bool blend_keeps(uint32_t straight);

    // Whether a pixel of the surface may be other than opaque (the object's own, or beyond them where a
    // layer grows): a drawing over such a pixel mixes its colour with the straight pixel beneath by its
    // coverage (mix()), as a target kept at depth does. Over opaque pixels the premultiplied mix is the same
    // to the rounding, and is kept.
    bool soft = true;
    // Makes `soft` true before a painting that may leave pixels soft, the straight pixels made from the
    // surface's (all opaque until then).
    void soften();
    // Surface pixel (x, y) made w (0..1) of straight `colour` (its own alpha aside) over 1 - w of its straight
    // value (straight_at()), both its values set (set_straight()); on a soft surface.
    void mix(int32_t x, int32_t y, uint32_t colour, float w);
    // The same for a colour of alpha `alpha` drawn at a coverage of cov/256 (of weight coverage_weight()).
    void mix_cover(int32_t x, int32_t y, uint32_t colour, uint32_t alpha, uint32_t cov);
    // Surface pixel `i` (of `px`) straight: its straight value where it is that premultiplied; and made
    // straight `out`.
    uint32_t straight_at(size_t i) const;
    void set_straight(size_t i, uint32_t out);

private:
    // Whether the pixels last given the object are held, for the whole of its own rectangle.
    bool holds_made() const;
    // Surface rows and columns of the object's pixels made from the surface's.
    void bring_rows_up(int32_t y0, int32_t y1, int32_t x0, int32_t x1) const;
    mutable imaging::Pixels shown;  // the object's straight pixels as last given it, empty while lent out
    // The surface's straight pixels (the layout of `px`): those the object's were made from, and those a
    // painting mixed. A pixel of `px` that is one of them premultiplied is it; any other was laid on the surface
    // premultiplied, and is made straight from it.
    // Held while `soft`: an opaque pixel is its premultiplied value.
    std::vector<uint32_t, SurfaceAllocator<uint32_t>> made_;
    bool has_made() const { return !made_.empty() && made_.size() == px.size(); }
    // Soft, with no straight values held: each is implied by its pixel's alpha and the one colour
    // `implied_rgb_` (where `implied_set_`; until then no pixel is soft).
    bool implied_ = false, implied_set_ = false;
    uint32_t implied_rgb_ = 0;
    // The implied colour premultiplied at each alpha: the soft pixel each alpha holds.
    std::array<uint32_t, 256> implied_px_{};
    // Sets the implied colour, that of `straight`.
    void imply(uint32_t straight);
    uint32_t implied_at(size_t i) const { return imaging::mixing::implied_kept(px[i], implied_rgb_); }
    // Whether straight `out` set on a pixel is what the implied values say of it; else they are held first.
    bool implies_value(uint32_t out) {
        const uint32_t a = out >> 24;
        if (a == 255) return true;
        if (a == 0) return out == 0;
        return implies(out);
    }
    void mix_implied(size_t i, uint32_t colour, float w);
    bool implies_all(const uint32_t* straight, size_t n);
    mutable std::vector<int32_t> band_lo, band_hi;
    mutable bool all_touched = true;
    Object* tool_ = nullptr;  // held
    int kind_ = 0;
    uint64_t seen_ = 0;
    Repeat kept_;
    std::vector<Blend> blends_;
    uint32_t blend_colour_ = 0;
    uint32_t keeps_straight_ = 0;
    bool keeps_known_ = false, keeps_ = false;  // blend_keeps(keeps_straight_), where known
};

// What one drawing member paints with: the surface (its context's path and source are the member's), the
// matrix from the drawing's coordinates to the surface's pixels, and the object the pixels go back to.
struct Painting {
    Canvas* canvas = nullptr;
    void* target = nullptr;  // a new handle, released by finish()
    void* graphics = nullptr;
    Affine device;
    Affine outline;  // where outlines are traced: `device`, moved a fraction of a pixel when aliased (begin())
    Affine world;  // the Graphics's transform alone: what pens and brushes are laid out by
    bool antialias = false;
    bool clipped = false;
    bool spans = false;  // painted by the spans alone, which tell the canvas what they touched
    bool linear_light = false;  // gamma-corrected compositing: blended in linear light, not in the stored values
    // The planes of a target kept at its document's depth (of the canvas's own size): what is painted is
    // mixed into them by its coverage at their depth, the surface's pixels there becoming their view.
    imaging::DeepImage* deep = nullptr;
    bool deep_drawn = false;
};

// Starts a drawing member of the Graphics `self`; false (with a managed exception, or none when nothing is
// to be drawn) when it cannot. The painting is then finished or abandoned by finish().
bool begin(void* self, Painting& p);
// Paints the context's current path as a fill (`stroke` false) or a stroke with its current source
// (through the clip), and gives the pixels back to the object drawn on.
void paint_path(Painting& p, bool stroke);
// Paints the context's current source through a mask over the surface (through the clip); with `box`, the
// mask covers that surface rectangle alone ({x0, y0, x1, y1}, its device offset placing it).
void paint_mask(Painting& p, cairo_surface_t* mask, const int32_t* box = nullptr);
// The surface rectangle ({x0, y0, x1, y1}) the context's path covers, filled or stroked.
void path_extent(cairo_t* cr, bool stroke, double e[4]);
// Gives the pixels back to the object drawn on (after paint_path or a paint of its own) and releases the
// painting; `extent` is the surface rectangle touched ({x0, y0, x1, y1}), which a layer grows to cover.
void finish(Painting& p, const double extent[4], bool drawn);

// The members' painting: an outline in the drawing's coordinates filled with a brush (winding or
// alternate) or stroked with a pen; a clear of the whole surface.
void fill_outline(void* self, void* brush, const Outline& o, bool winding);
void stroke_outline(void* self, void* pen, const Outline& o);
void clear_surface(void* self, uint32_t argb);
// The same for an ellipse filled and a straight line drawn, through the solid cases' spans where they serve,
// and a polygon filled (its points closed), its coverage given straight to the pixels where its brush is solid.
void fill_ellipse(void* self, void* brush, const Box& b);
void draw_line(void* self, void* pen, Pt a, Pt b);
void fill_polygon(void* self, void* brush, const std::vector<Pt>& pts, bool winding);

// ---- targets kept at depth (drawing_compositing.cpp, drawing_deep_cover.cpp) ----

// The one colour a painting is of (straight ARGB), where it is of one: what pixels drawn at a coverage
// are of, exactly.
struct DeepSource {
    bool one_colour = false;
    uint32_t argb = 0;
};
// A path gradient's mesh as its brush made it, kept on the cairo pattern that draws it (path_mesh_of) for
// painting at depth: each patch's corners round it in brush space (a triangle repeats one) with their straight
// colours unrounded (red, green, blue, alpha, 0..1), later patches over earlier ones; and, where the pattern
// repeats the mesh drawn into a tile of its bounds, the tile's place and size in brush space and the wrap mode.
struct PathMesh {
    struct Patch {
        Pt p[4];
        double c[4][4];
    };
    std::vector<Patch> patches;
    bool tiled = false;
    int64_t wrap = 4;
    Pt origin;
    double w = 0, h = 0;
    // Hands `mesh` to `pattern`, which frees it with itself.
    static void keep(cairo_pattern_t* pattern, PathMesh* mesh);
    static const PathMesh* of(cairo_pattern_t* pattern);
};
// A linear or path gradient source evaluated in double at surface pixels (drawing_deep_gradients.cpp), so that
// what it mixes into planes kept at depth is of their depth rather than of cairo's 8-bit drawing: the geometry,
// stops or mesh and extend cairo was given, the colour between stops linear (over a mesh's patch bilinear) in
// straight sRGB, in the planes' model through the mode's profile as a solid colour is. The ramps and the mesh's
// index are the thread's, kept until its next make().
class DeepGradient {
public:
    // false (nothing made) where the source is neither a linear gradient of some length nor a path gradient's
    bool make(cairo_pattern_t* source, imaging::Model model, int bytes);
    // The straight colour at surface pixel (x, y), model_colours(model) samples in the planes' scale; false
    // where a path gradient's mesh has no patch there (the drawn colour serves).
    bool colour(int32_t x, int32_t y, double* v) const;

private:
    struct Kept;
    static Kept& kept();
    bool make_linear(cairo_pattern_t* source);
    bool make_path(const PathMesh& mesh);
    bool path_colour(Pt at, double rgb[3]) const;
    double m_[6] = {1, 0, 0, 1, 0, 0};  // surface to pattern space (a path gradient's)
    double t0_ = 0, tx_ = 0, ty_ = 0;  // the position along the axis of pixel (x, y): t0 + x tx + y ty
    cairo_extend_t extend_ = CAIRO_EXTEND_PAD;
    const double* at_ = nullptr;     // each stretch's start, then the last's end
    const double* ramp_ = nullptr;
    int stretches_ = 0, width_ = 0;
    const PathMesh* mesh_ = nullptr;
    const uint32_t* first_ = nullptr;  // the mesh's grid of cells: cell c's patches at items_[first_[c]..first_[c + 1])
    const uint32_t* items_ = nullptr;
    int side_ = 0;  // cells a side, each cell_w_ x cell_h_ from (gx0_, gy0_) in brush space
    double gx0_ = 0, gy0_ = 0, cell_w_ = 1, cell_h_ = 1;
    imaging::Model model_ = imaging::Model::RGB;
    int bytes_ = 2;
    imaging::icc::ProfileRef profile_;
};
// Mixes pixels drawn apart on a clear surface (premultiplied; surface pixel (x, y) at drawn[(y - y0) * stride
// + x - x0] within the w x h from (x0, y0), none beyond) into the painting's planes (p.deep) within surface
// rectangle `r` = {x0, y0, x1, y1}: a pixel of coverage w (its alpha, through the clip) becomes w of the
// colour over 1 - w of the pixel beneath, at their depth and in their mode. The colour is the source's where
// the drawn pixel is it at its coverage, a linear or path gradient's own at the pixel on planes deeper than 8 bits
// (DeepGradient), else the drawn pixel's made straight, in the planes' model. The surface's pixels there
// become the planes' view, so that reading them back changes nothing more.
void mix_drawn(Painting& p, const DeepSource& source, const uint32_t* drawn, size_t stride, int32_t x0, int32_t y0,
               int32_t w, int32_t h, const int32_t r[4]);
// Coverage of one colour mixed straight into the painting's planes (p.deep) a pixel at a time, where the solid
// spans cover them: a pixel of coverage w (the colour's alpha times cov/256) becomes w of the colour over
// 1 - w of the pixel beneath, at their depth and in their mode, as mix_drawn() mixes. Only the pixels covered
// are touched: the surface's pixels there become the planes' view, remade for the run of each row the spans
// touched when the painting ends (done()), or held back for a drawing repeated (Canvas::stale). Beyond the
// target's own pixels (where a layer grows) the colour is laid over the surface's pixels as cairo lays it.
class DeepCover {
public:
    // With `held_back`, the surface's pixels of the planes' pixels mixed are left stale (Canvas::stale), for
    // a drawing that repeats the last on the canvas's own planes: their view is made when next read.
    DeepCover(Painting& p, uint32_t colour, uint32_t straight, bool held_back = false);  // premultiplied and straight
    DeepCover(const DeepCover&) = delete;
    DeepCover& operator=(const DeepCover&) = delete;
    void cover(int32_t x, int32_t y, uint32_t cov) {
        if (cov == 0) return;
        const int32_t ox = x - dx_, oy = y - dy_;
        if (uint32_t(ox) < uint32_t(own_w_) && uint32_t(oy) < uint32_t(own_h_)) [[likely]] {
            if (end_ == last_) [[unlikely]]
                flush();
            const uint32_t at = uint32_t(size_t(oy) * size_t(own_w_) + size_t(ox));
            fetch(at);
            *end_++ = {at, std::min(cov, 256u), x, y};
        } else {
            beyond(x, y, cov);
        }
    }
    // A pixel covered whole: of an opaque colour within the target's own pixels, gathered into runs along a
    // row that take the colour's samples as they are.
    void whole(int32_t x, int32_t y) {
        if (alpha_ != 255 || uint32_t(x - dx_) >= uint32_t(own_w_) || uint32_t(y - dy_) >= uint32_t(own_h_)) return cover(x, y, 256);
        if (run_.x1 == x && run_.y == y) return (void)++run_.x1;
        close_run();
        run_ = {x, x + 1, y};
    }
    // Surface pixels [x0, x1) of row y covered whole, as whole() covers each.
    void whole_run(int32_t x0, int32_t x1, int32_t y) {
        if (alpha_ != 255 || uint32_t(y - dy_) >= uint32_t(own_h_) || x0 < dx_ || x1 > dx_ + own_w_) {
            for (int32_t x = x0; x < x1; ++x) whole(x, y);
            return;
        }
        for (size_t at = size_t(y - dy_) * size_t(own_w_) + size_t(x0 - dx_), end = at + size_t(x1 - x0); at < end;
             at = (at / line_ + 1) * line_)
            fetch(uint32_t(at));
        if (run_.x1 == x0 && run_.y == y) return (void)(run_.x1 = x1);
        close_run();
        run_ = {x0, x1, y};
    }
    // Mixes what was covered into the planes and remakes its view; once, after the spans.
    void done();

    // A pixel of the planes covered, its coverage of 256, and where it lies on the surface.
    struct Covered {
        uint32_t at, cov;
        int32_t x, y;
    };
    // Surface pixels [x0, x1) of row y covered whole.
    struct Run {
        int32_t x0, x1, y;
    };

private:
    void beyond(int32_t x, int32_t y, uint32_t cov);
    // Mixes the pixels gathered so far (a buffer's worth, or the last) and shows them.
    void flush();
    template <class T, bool kShown>
    void mix_pending();
    void close_run();
    // The surface's pixels of the planes' pixels covered made their view, row by row.
    void show_pending();
    Painting& p_;
    uint32_t colour_, alpha_;
    bool held_back_;
    double value_[8] = {};  // the colour in the planes' model, in samples
    int32_t dx_, dy_, own_w_, own_h_;  // the target's own pixels within the surface
    // the surface's pixels covered (those beyond the target's own; with the pending ones', once done)
    int32_t x0_ = INT32_MAX, x1_ = INT32_MIN, y0_ = INT32_MAX, y1_ = INT32_MIN;
    int32_t *lo_, *hi_;  // each surface row's columns covered
    // The planes' lines of the pixel at `at` fetched as the spans cover it: a shape lands anywhere on the
    // planes, and by the time they are mixed (flush()) the spans have worked out the rest of it.
    void fetch(uint32_t at) {
        if (at / line_ == fetched_) return;
        fetched_ = at / line_;
        for (int k = 0; k < planes_; ++k) __builtin_prefetch(plane_[k] + size_t(at) * bytes_, 1);
    }
    char* plane_[5] = {};
    int planes_ = 0;
    size_t bytes_ = 1, line_ = 64;  // a sample's bytes, and samples a cache line
    size_t fetched_ = SIZE_MAX;
    // the pixels covered, mixed together (their loads from the planes overlapping) when the spans are done:
    // [begin_, end_) of the thread's buffer, which holds up to last_
    Covered *begin_, *end_, *last_;
    Run run_{0, 0, -1};  // the run being gathered (none: of no pixel)
    Run *runs_, *runs_end_, *runs_last_;  // the runs gathered, in the thread's buffer the same way
};

// The planes' view of their pixels [at, at + hi - lo) laid into surface row y's columns [lo, hi) (drawing_deep_cover.cpp):
// premultiplied, the straight value kept beside a pixel that is not opaque (an opaque one is its own).
void show_run(const psdfile::ArgbRuns& view, size_t at, int32_t y, int32_t lo, int32_t hi, Canvas& c);

// Makes every pixel of the target's own within surface rectangle `r` the colour `argb` (straight) in the
// painting's planes, at their depth and in their mode (none of its colour where it is clear), the surface's
// pixels there their view.
void fill_deep(Painting& p, uint32_t argb, const int32_t r[4]);

// ---- solid spans (drawing_spans.cpp): in surface pixels, a colour premultiplied and straight ----

// With `mixes`, over the soft pixels of a soft surface, the colour mixes with the straight pixel beneath.
// With `deep`, the coverage goes into the planes it mixes into instead, pixel by pixel (DeepCover).
void span_ellipse(Canvas& c, double cx, double cy, double rx, double ry, uint32_t colour, uint32_t straight, bool mixes,
                  bool antialias, DeepCover* deep = nullptr);
void span_line(Canvas& c, Pt a, Pt b, double width, uint32_t colour, uint32_t straight, bool mixes, bool antialias,
               DeepCover* deep = nullptr);
// The subpaths of `pts` ending at ends[0 .. subpaths) (surface pixels, each closed) filled by the winding or
// alternate rule (drawing_polygons.cpp): each pixel at its exact share of the area, or aliased where its centre
// lies inside, with those on the left and top edges.
void span_polygon(Canvas& c, const Pt* pts, const size_t* ends, size_t subpaths, bool winding, uint32_t colour,
                  uint32_t straight, bool mixes, bool antialias, DeepCover* deep = nullptr);
// The same coverage as an 8-bit mask over the surface rectangle `box` it may reach ({x0, y0, x1, y1}, its
// device offset placing it), for a painting through the mask (a brush of more than one colour, a clip, linear
// light); null where it reaches no pixel or cairo could not make it.
cairo_surface_t* polygon_mask(Canvas& c, const Pt* pts, const size_t* ends, size_t subpaths, bool winding,
                              bool antialias, int32_t box[4]);
// An outline of boxes alone (each subpath a move, three lines and a close) under a matrix that keeps the pixel
// axes (drawing_polygons.cpp): their corners in surface pixels, held as cairo holds a path's points, four a box
// (the thread's, until its next call), and their extent in `e`; null for any other outline.
const std::vector<Pt>* boxes_of(const Outline& o, const Affine& m, double e[4]);
constexpr size_t kMostBoxes = 16;  // more, and the rows' crossings are many: scanned
// Those boxes filled as span_polygon() fills them, without scanning their edges: a box's row has the coverage
// of its share of the box's height, the same in every inside row. false with nothing drawn where that would not
// be the scan's coverage to the bit (boxes not upright, of no area, near enough to share a pixel, anti-aliased
// steps cut at the surface's side); the caller scans them then.
bool span_boxes(Canvas& c, const std::vector<Pt>& corners, bool winding, uint32_t colour, uint32_t straight, bool mixes,
                bool antialias, DeepCover* deep = nullptr);
// An outline's subpaths as the lines cairo's fill scans (drawing_flatten.cpp): their points in surface pixels,
// each closed, and where each ends; the thread's, until its next fill_lines().
struct FlatLines;
// Outline `o` moved by `m` to surface pixels, made lines as cairo makes them for a fill at the context's
// tolerance (flatten_as_cairo()), and its extent in `e`; null where it has no lines of finite numbers.
const FlatLines* fill_lines(cairo_t* cr, const Outline& o, const Affine& m, double e[4]);
// Those lines filled in one colour by the polygons' coverage, as span_polygon() fills them.
void span_lines(Canvas& c, const FlatLines& f, bool winding, uint32_t colour, uint32_t straight, bool antialias,
                DeepCover* deep = nullptr);
// Any outline filled through the same coverage in one pass (drawing_flatten.cpp): `d` in surface pixels (the
// painting's outline matrix applied), its curves made lines as cairo makes them for a fill (fill_lines()), a solid brush's colour given straight to the pixels (at depth through
// DeepCover), any other brush, a clip or linear light painted through the coverage as a mask. Its extent in `e`;
// false where nothing is drawn.
bool fill_in_one_pass(Painting& p, void* brush, const Outline& d, bool winding, double e[4]);
// An outline filled again as the last fill of one with the same brush (drawing_repeats.cpp); false with nothing
// drawn where it is not such a fill.
bool outline_again(void* self, void* brush, const Outline& o, bool winding);
// What a fill of an outline keeps for the next, where it was given to the pixels in one colour.
void keep_outline(Painting& p, void* brush);
// The canvas a Graphics keeps (drawing_surface.cpp), read without touching its properties' stamp; null before
// its first drawing.
Canvas* canvas_of(void* self);
// Whether cairo's scan conversion of the outline (in surface pixels) stays within bounded work; false with
// ArgumentException where its edges cross the rows too often (drawing_surface.cpp).
bool within_work(const std::vector<Pt>& pts, const Canvas& c, double weight);
// A mask of 8-bit coverage over the surface (a region's; from the surface pixel its device offset places its
// first at) given straight to the pixels in one colour, as the polygons' coverage is.
void span_mask(Painting& p, cairo_surface_t* mask, uint32_t colour, uint32_t straight);

// ---- pens and brushes (drawing_paint.cpp) ----

// Sets the brush as the context's source, laid out by `world` (drawing coordinates to pixels); false when
// it paints nothing (with a managed exception when it cannot be used).
bool set_brush(cairo_t* cr, void* brush, const Affine& world);
// Sets the pen's line settings and source; the context's matrix becomes the one its width is measured in.
bool set_pen(cairo_t* cr, void* pen, const Affine& world);
// The source of a hatch, gradient or texture brush (drawing_brushes.cpp); `known` false for a brush of
// none of these kinds.
bool patterned_source(cairo_t* cr, void* brush, const Affine& device, double opacity, bool& known);
// The premultiplied colour a brush paints everywhere, or a pen of flat ends, solid and centred with no
// transform of its own paints (and its width), and in `straight` that colour straight; false for any other.
bool solid_colour(void* brush, uint32_t& colour, uint32_t* straight = nullptr);
bool plain_pen(void* pen, uint32_t& colour, double& width, uint32_t* straight = nullptr);
// The half of the pen's stroke beyond its line, in the drawing's coordinates (widening bounds).
double pen_reach(void* pen);

// ---- regions (regions.cpp) ----

// The region as a mask of 8-bit coverage over the surface's pixels, the region's coordinates mapped by
// `device`; null when cairo could not make it.
cairo_surface_t* region_mask(void* region, const Canvas& c, const Affine& device);
// The same over the surface rectangle `box` ({x0, y0, x1, y1}, its device offset placing it) that holds what
// the region may cover, none of the surface beyond it.
cairo_surface_t* region_mask(void* region, const Canvas& c, const Affine& device, int32_t box[4]);
// The bytes that tell the region's steps: two regions with the same bytes cover the same area.
// A finite region made of rectangles alone joined by unions (at most `most`) as their outline, one box a
// subpath, into `o` (regions.cpp); false for any other region. Where they are apart, the outline's boxes cover
// the region's pixels.
bool region_rectangles(void* region, Outline& o, size_t most);
// A region filled again with the same brush as the last fill of one (drawing_repeats.cpp), where it is of
// rectangles apart from each other: false with nothing drawn otherwise.
bool region_again(void* self, void* brush, void* region);
// What a fill of a region keeps for the next, where it was given to the pixels in one colour.
void keep_region(Painting& p, void* brush);
std::vector<uint8_t> region_key(void* region);
// The region as rectangles, top to bottom and left to right, none overlapping: bands of equal runs merged
// into one, exact along rectangles' edges and to the whole pixel along a path's (an infinite region is the
// square of 2^22 either side of the origin).
std::vector<Box> region_scans(void* region);

// The surface's 8-bit pixels, premultiplied and straight, and the coverage mix (standin/imaging/coverage_mix.h).
using imaging::mixing::CoverageMix;
using imaging::mixing::kInverse;
using imaging::mixing::mixed_pixel;
using imaging::mixing::premultiplied;
using imaging::mixing::straight;

inline uint32_t Canvas::straight_at(size_t i) const {
    if (implied_) {
        const uint32_t kept = implied_at(i);
        return imaging::mixing::straight_of(px[i], &kept);
    }
    return imaging::mixing::straight_of(px[i], has_made() ? &made_[i] : nullptr);
}
inline void Canvas::set_straight(size_t i, uint32_t out) {
    if (implied_ && !implies_value(out)) keep_straight();
    if (implied_) return (void)(px[i] = premultiplied(out));
    imaging::mixing::set_straight(px[i], has_made() ? &made_[i] : nullptr, out);
}
[[gnu::always_inline]] inline void Canvas::mix_implied(size_t i, uint32_t colour, float w) {
    uint32_t kept = implied_at(i);
    imaging::mixing::mix(px[i], &kept, colour, w);
    if (!implies_value(kept)) {
        keep_straight();
        made_[i] = kept;
    }
}
[[gnu::always_inline]] inline void Canvas::mix_cover(int32_t x, int32_t y, uint32_t colour, uint32_t alpha, uint32_t cov) {
    const size_t i = size_t(y) * size_t(stride) + size_t(x);
    // the colour the soft pixels are of, over one of them (or a clear one): the mix in whole numbers
    // (mixing::mixed_where_implied()), the pixels it gives (and that it is one) told by the colour's
    // premultiplied values
    if (implied_ && implied_set_ && (colour & 0xFFFFFFu) == implied_rgb_) {
        uint32_t& p = px[i];
        const uint32_t a = p >> 24;
        if (p == implied_px_[a]) {
            const uint32_t k = alpha * std::min(cov, 256u) >> 8;
            p = implied_px_[k + a - imaging::mixing::times_byte(k, a)];
            return;
        }
    }
    mix(x, y, colour, imaging::mixing::coverage_weight(alpha, cov));
}
[[gnu::always_inline]] inline void Canvas::mix(int32_t x, int32_t y, uint32_t colour, float w) {
    const size_t i = size_t(y) * size_t(stride) + size_t(x);
    if (implied_) return mix_implied(i, colour, w);
    imaging::mixing::mix(px[i], has_made() ? &made_[i] : nullptr, colour, w);
}

// Applies the image attributes' settings for images (drawing_images.cpp) to the pixels; false with a managed
// exception.
bool adjust_pixels(void* attributes, rasters::Raster& r);
// A copy of the pixels of an image drawn or painted with, as its ARGB members show them (8-bit samples of
// another RGB profile than sRGB in sRGB through it); false as rasters::read() fails.
bool read_shown(void* image, rasters::Raster& r);

// The not-implemented failure of a member: NotImplementedException naming it.
void not_implemented(const char* member);

}  // namespace standin::drawing
