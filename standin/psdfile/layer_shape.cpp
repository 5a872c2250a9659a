// Making a layer's vector mask, shape and stroke ready for the compositor, and the feather and density of
// its masks: every plane is made once over the rectangle the layer draws (a feathered one over that
// rectangle and the reach of its blur), so that a row costs a few multiplications per pixel.
#include "layer_shape.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "color.h"
#include "fills.h"
#include "layer_kinds.h"

namespace psdfile {

namespace {

// A feather is a Gaussian blur of standard deviation half its radius; radii beyond this are drawn as
// this (the blur of any larger one over a canvas is all but flat anyway, and the plane grows with it).
constexpr double kMostFeather = 1000;

inline uint32_t div255(uint32_t v) { return (v + 127) / 255; }

// How far beyond a rectangle of `w` x `h` a feather of `radius` reaches (three standard deviations), held
// where the plane it grows would pass four times the rectangle and 4 Mi pixels more (the blur then takes
// the values at the plane's edges for those beyond).
int32_t feather_reach(double radius, int32_t w, int32_t h) {
    if (!(radius > 0)) return 0;
    int32_t reach = int32_t(std::ceil(1.5 * std::min(radius, kMostFeather)));
    const double most = 4.0 * double(w) * double(h) + double(1 << 22);
    while (reach > 0 && (double(w) + 2.0 * reach) * (double(h) + 2.0 * reach) > most) reach /= 2;
    return reach;
}

// One pass of a box blur of half width `r` along `n` values `step` apart, the values beyond the ends
// taken as the end values; `line` holds the n values meanwhile.
void box_pass(uint8_t* v, size_t n, size_t step, int32_t r, std::vector<uint32_t>& line) {
    if (r <= 0 || n == 0) return;
    line.resize(n);
    for (size_t i = 0; i < n; ++i) line[i] = v[i * step];
    const uint32_t width = uint32_t(2 * r + 1);
    auto at = [&](int64_t i) { return line[size_t(std::clamp<int64_t>(i, 0, int64_t(n) - 1))]; };
    uint64_t sum = 0;
    for (int64_t i = -r; i <= r; ++i) sum += at(i);
    for (size_t i = 0; i < n; ++i) {
        v[i * step] = uint8_t((sum + width / 2) / width);
        sum += at(int64_t(i) + r + 1);
        sum -= at(int64_t(i) - r);
    }
}

// A Gaussian blur of the plane's values, as three box blurs each way.
void feather(CoveragePlane& p, double radius) {
    double sigma = std::min(radius, kMostFeather) / 2;
    if (!(sigma > 0.05)) return;
    // Three boxes of width w give a variance of 3 (w^2 - 1) / 12.
    int32_t r = std::max<int32_t>(0, int32_t(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    if (r == 0) r = 1;
    std::vector<uint32_t> line;
    for (int pass = 0; pass < 3; ++pass) {
        for (int32_t y = 0; y < p.height; ++y) box_pass(p.row(p.top + y), size_t(p.width), 1, r, line);
        for (int32_t x = 0; x < p.width; ++x) box_pass(p.data.data() + x, size_t(p.height), p.stride, r, line);
    }
}

// Density: the mask keeps `density` of its effect (255 - v becomes that share of itself).
void apply_density(CoveragePlane& p, uint8_t density) {
    if (density == 255) return;
    for (uint8_t& v : p.data) v = uint8_t(255 - div255(uint32_t(density) * (255 - v)));
}

// The values of `from` over the rectangle of `to` (which lies within it).
void crop(const CoveragePlane& from, CoveragePlane& to) {
    for (int32_t y = 0; y < to.height; ++y)
        std::memcpy(to.row(to.top + y), from.row(to.top + y) + (to.left - from.left), size_t(to.width));
}

// A plane over the rectangle (x0, y0, x1, y1) grown by `reach` on every side, clipped to 32-bit edges.
void grown(CoveragePlane& p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t reach) {
    int64_t l = int64_t(x0) - reach, t = int64_t(y0) - reach;
    p.reset(int32_t(std::max<int64_t>(l, INT32_MIN)), int32_t(std::max<int64_t>(t, INT32_MIN)),
            int32_t(int64_t(x1) + reach - l), int32_t(int64_t(y1) + reach - t));
}

// A mask's values over the plane: its samples where its rectangle (from `top`, `left`) lies, `fallback`
// beyond.
void sample_mask(const Document& doc, const Channel& m, int32_t top, int32_t left, uint8_t fallback, CoveragePlane& p) {
    size_t bytes = doc.depth == 16 ? 2 : doc.depth == 32 ? 4 : 1;
    bool whole = !m.data.empty() && m.data.size() >= size_t(m.width) * size_t(m.height) * bytes;
    for (int32_t y = 0; y < p.height; ++y) {
        uint8_t* row = p.row(p.top + y);
        int64_t my = int64_t(p.top) + y - top;
        for (int32_t x = 0; x < p.width; ++x) {
            int64_t mx = int64_t(p.left) + x - left;
            row[x] = whole && my >= 0 && my < m.height && mx >= 0 && mx < m.width
                         ? sample8(m.data, size_t(my) * size_t(m.width) + size_t(mx), doc.depth)
                         : fallback;
        }
    }
}

// Whether a layer's fill is drawn through its vector mask: a shape or a fill layer.
bool fill_kind(const Layer& l) {
    LayerKind k = kind_of(l);
    return k == LayerKind::Shape || k == LayerKind::SolidColorFill || k == LayerKind::GradientFill ||
           k == LayerKind::PatternFill;
}

// The rectangle `r` ({left, top, right, bottom}) cut to the bounds of the path's points grown by `reach`,
// unless the path covers what lies beyond its points (inverted, or starting from every pixel).
void path_area(const VectorPath& path, double reach, int32_t r[4]) {
    const std::vector<Subpath>& subs = path.subpaths;
    if (path.inverted || subs.empty() || subs.front().operation == 2) return;
    double b[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const PathKnot& k : path.knots)
        for (const PathPoint& p : {k.before, k.anchor, k.after})
            b[0] = std::min(b[0], p.x), b[1] = std::min(b[1], p.y), b[2] = std::max(b[2], p.x), b[3] = std::max(b[3], p.y);
    if (!(b[0] <= b[2]) || !(b[1] <= b[3])) {
        r[2] = r[0], r[3] = r[1];  // no points: nothing
        return;
    }
    auto cut = [](double v, int32_t lo, int32_t hi) { return int32_t(std::clamp(v, double(lo), double(hi))); };
    const int32_t l = r[0], t = r[1], rr = r[2], bb = r[3];
    r[0] = cut(std::floor(b[0] - reach), l, rr), r[1] = cut(std::floor(b[1] - reach), t, bb);
    r[2] = cut(std::ceil(b[2] + reach), r[0], rr), r[3] = cut(std::ceil(b[3] + reach), r[1], bb);
}

}  // namespace

// What a layer that cannot be drawn as it should gives: nothing for a shape drawn from its settings (its
// fill alone would cover what its path does not), else the layer's pixels as they are (null).
std::unique_ptr<LayerShape> LayerShape::blank(bool shape) {
    if (!shape) return nullptr;
    auto out = std::make_unique<LayerShape>();
    out->blank_ = out->by_path_ = true;
    return out;
}

std::unique_ptr<LayerShape> LayerShape::make(const Document& doc, const Layer& l, const Channel* user_mask,
                                             uint8_t mask_default, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                             bool fill_drawn, PatternCache& patterns, uint64_t* room) {
    if (x0 >= x1 || y0 >= y1) return nullptr;
    VectorPath path;
    // The pixels of a shape or fill layer are its fill drawn through its path and stroked, as the program
    // that saved it drew them: they composite as they are. One without pixels (its fill drawn from its
    // settings) takes its path and stroke here.
    bool vector = read_vector_path(l, doc.width, doc.height, path) && !path.disabled;
    bool shape = vector && fill_drawn;
    if (vector && !fill_drawn && fill_kind(l)) vector = false;
    MaskParameters params = mask_parameters(l);
    auto out = std::make_unique<LayerShape>();
    // A user mask "rendered from other data" is the vector mask (with the pixel mask) drawn by the program
    // that saved it: where the vector mask is drawn here, the pixel mask is the real user mask alone.
    const MaskData& md = l.mask;
    int32_t mask_top = md.top, mask_left = md.left;
    Channel real;
    if (vector && md.present && (md.flags & 0x08) != 0) {
        out->takes_user_mask_ = true;
        user_mask = nullptr;
        const Channel* c = md.has_real && (md.real_flags & 0x02) == 0 ? l.channel(-3) : nullptr;
        if (c != nullptr) {
            real = *c;
            decode(doc.source, doc.source_size, doc, l, real);
            user_mask = &real;
            mask_top = md.real_top, mask_left = md.real_left, mask_default = md.real_default_color;
        }
    }
    bool user = user_mask != nullptr && (out->takes_user_mask_ || params.user_density != 255 || params.user_feather > 0);
    out->takes_user_mask_ = out->takes_user_mask_ || user;
    if (!vector && !user) return nullptr;
    const int32_t w = x1 - x0, h = y1 - y0;
    if (vector) {
        // The planes lie over the path's bounds (with its stroke's and its feather's reach) within the
        // rectangle, beyond which the path covers nothing, unless it covers what lies outside it (or the
        // mask's density lets some of that through).
        out->by_path_ = true;
        PathStroke stroke;
        bool stroked = shape && read_stroke(l, stroke) && stroke.width > 0 && stroke.opacity > 0;
        double width = !stroked ? 0 : stroke.align == StrokeAlign::Centre ? stroke.width : 2 * stroke.width;
        int32_t v[4] = {x0, y0, x1, y1};
        if (params.vector_density == 255) path_area(path, 2 * width + 2 + 1.5 * std::min(params.vector_feather, kMostFeather), v);
        const int32_t vw = v[2] - v[0], vh = v[3] - v[1];
        if (vw > 0 && vh > 0) {
            int32_t reach = feather_reach(params.vector_feather, vw, vh);
            CoveragePlane plane;
            grown(plane, v[0], v[1], v[2], v[3], reach);
            if (!fill_coverage(path, plane)) return blank(shape);
            CoveragePlane unfeathered;  // the path's own coverage, which an inside or outside stroke keeps to
            if (stroked && stroke.align != StrokeAlign::Centre) {
                unfeathered.reset(v[0], v[1], vw, vh);
                crop(plane, unfeathered);
            }
            if (reach > 0) feather(plane, params.vector_feather);
            apply_density(plane, params.vector_density);
            out->vector_.reset(v[0], v[1], vw, vh);
            crop(plane, out->vector_);
            if (stroked) out->stroke_fill_ = read_fill(doc, stroke.content, fill_box(doc, l), patterns);
            if (out->stroke_fill_.kind != FillKind::None) {
                out->stroke_.reset(v[0], v[1], vw, vh);
                if (!stroke_coverage(path, stroke, width, out->stroke_)) out->stroke_ = CoveragePlane{};
                for (size_t i = 0; i < out->stroke_.data.size(); ++i) {
                    uint32_t s = out->stroke_.data[i];
                    if (stroke.align == StrokeAlign::Inside) s = div255(s * unfeathered.data[i]);
                    if (stroke.align == StrokeAlign::Outside) s = div255(s * (255u - unfeathered.data[i]));
                    out->stroke_.data[i] = uint8_t(div255(s * stroke.opacity));
                }
            }
        }
    }
    if (user) {
        int32_t reach = feather_reach(params.user_feather, w, h);
        CoveragePlane plane;
        grown(plane, x0, y0, x1, y1, reach);
        sample_mask(doc, *user_mask, mask_top, mask_left, mask_default, plane);
        if (reach > 0) feather(plane, params.user_feather);
        apply_density(plane, params.user_density);
        out->user_.reset(x0, y0, w, h);
        crop(plane, out->user_);
    }
    if (room != nullptr) {
        if (out->bytes() > *room) return blank(shape);
        *room -= out->bytes();
    }
    return out;
}

bool has_path_stroke(const Document& doc, const Layer& l) {
    VectorPath path;
    PathStroke stroke;
    return read_vector_path(l, doc.width, doc.height, path) && !path.disabled && read_stroke(l, stroke);
}

namespace {

// The pixels [from, to) of `count` from column `x` of row `y` that lie on the plane.
void on_plane(const CoveragePlane& p, int32_t y, int32_t x, int32_t count, int32_t& from, int32_t& to) {
    from = to = 0;
    if (p.empty() || y < p.top || int64_t(y) >= int64_t(p.top) + p.height) return;
    from = int32_t(std::clamp<int64_t>(int64_t(p.left) - x, 0, count));
    to = int32_t(std::clamp<int64_t>(int64_t(p.left) + p.width - x, from, count));
}

}  // namespace

void LayerShape::apply(int32_t y, int32_t x, int32_t count, uint8_t* rgba, uint8_t* scratch) const {
    int32_t from = 0, to = 0;
    if (by_path_) {  // nothing is covered beyond the vector mask's plane
        on_plane(vector_, y, x, count, from, to);
        for (int32_t k = 0; k < count; ++k)
            if (blank_ || k < from || k >= to) rgba[size_t(k) * 4 + 3] = 0;
    }
    if (from < to) {
        const uint8_t* vector = vector_.row(y) + (int64_t(x) + from - vector_.left);
        const uint8_t* stroke = stroke_.empty() ? nullptr : stroke_.row(y) + (int64_t(x) + from - stroke_.left);
        if (stroke != nullptr) fill_rows(stroke_fill_, y, x + from, to - from, scratch);
        for (int32_t k = 0; k < to - from; ++k) {
            uint8_t* px = rgba + size_t(from + k) * 4;
            uint32_t a = div255(uint32_t(px[3]) * vector[k]);
            if (stroke != nullptr && stroke[k] != 0) {
                // The stroke's fill over the layer's: straight colours mixed by their shares of the alpha.
                const uint8_t* sc = scratch + size_t(k) * 4;
                uint32_t s = div255(uint32_t(stroke[k]) * sc[3]), keep = div255(a * (255 - s)), out = s + keep;
                if (out != 0)
                    for (int i = 0; i < 3; ++i) px[i] = uint8_t((sc[i] * s + px[i] * keep + out / 2) / out);
                a = out;
            }
            px[3] = uint8_t(a);
        }
    }
    on_plane(user_, y, x, count, from, to);
    if (from < to) {
        const uint8_t* user = user_.row(y) + (int64_t(x) + from - user_.left);
        for (int32_t k = from; k < to; ++k) rgba[size_t(k) * 4 + 3] = uint8_t(div255(uint32_t(rgba[size_t(k) * 4 + 3]) * user[k - from]));
    }
}

void LayerShape::apply(int32_t y, int32_t x, int32_t count, float* pixels, int colours, float* scratch,
                       StrokeFillFn stroke_fill, void* ctx) const {
    const size_t px = size_t(colours) + 1;
    const int C = colours;
    constexpr float kByte = 1.0f / 255.0f;
    int32_t from = 0, to = 0;
    if (by_path_) {  // nothing is covered beyond the vector mask's plane
        on_plane(vector_, y, x, count, from, to);
        for (int32_t k = 0; k < count; ++k)
            if (blank_ || k < from || k >= to) pixels[size_t(k) * px + px - 1] = 0;
    }
    if (from < to) {
        const uint8_t* vector = vector_.row(y) + (int64_t(x) + from - vector_.left);
        const uint8_t* stroke = stroke_.empty() ? nullptr : stroke_.row(y) + (int64_t(x) + from - stroke_.left);
        if (stroke != nullptr) stroke_fill(ctx, stroke_fill_, y, x + from, to - from, scratch);
        for (int32_t k = 0; k < to - from; ++k) {
            float* p = pixels + size_t(from + k) * px;
            float a = p[C] * vector[k] * kByte;
            if (stroke != nullptr && stroke[k] != 0) {
                // The stroke's fill over the layer's: straight colours mixed by their shares of the alpha.
                const float* sc = scratch + size_t(k) * px;
                const float s = stroke[k] * kByte * sc[C], keep = a * (1 - s), out = s + keep;
                if (out > 0)
                    for (int i = 0; i < C; ++i) p[i] = (sc[i] * s + p[i] * keep) / out;
                a = out;
            }
            p[C] = a;
        }
    }
    on_plane(user_, y, x, count, from, to);
    if (from < to) {
        const uint8_t* user = user_.row(y) + (int64_t(x) + from - user_.left);
        for (int32_t k = from; k < to; ++k) pixels[size_t(k) * px + px - 1] *= user[k - from] * kByte;
    }
}

void LayerShape::coverage(int32_t y, int32_t x0, int32_t count, uint8_t* values) const {
    int32_t from = 0, to = 0;
    if (by_path_) {
        on_plane(vector_, y, x0, count, from, to);
        const uint8_t* in = from < to ? vector_.row(y) + (int64_t(x0) + from - vector_.left) : nullptr;
        for (int32_t k = 0; k < count; ++k)
            values[k] = blank_ || k < from || k >= to ? 0 : uint8_t(div255(uint32_t(values[k]) * in[k - from]));
    }
    on_plane(user_, y, x0, count, from, to);
    for (int32_t k = from; k < to; ++k)
        values[k] = uint8_t(div255(uint32_t(values[k]) * user_.row(y)[int64_t(x0) + k - user_.left]));
}

}  // namespace psdfile
