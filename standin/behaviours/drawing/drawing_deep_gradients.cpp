// The linear or path gradient of a painting's cairo source evaluated in double at surface pixels, for painting
// at depth (drawing_surface.h): a linear one's own axis, matrix, stops and extend, read back from cairo, each
// stretch between stops cut into a ramp of colours already in the planes' model and depth; a path one's mesh
// as its brush made it (kept on the pattern), found through a grid of cells over it.
#include "drawing/drawing_surface.h"

#include <algorithm>

#include "standin/imaging/colour.h"
#include "standin/imaging/icc_profiles.h"
#include "standin/imaging/thread_scratch.h"

namespace standin::drawing {

namespace {

// Ramp points a stretch between two stops: the colour is linear in sRGB along a stretch, its conversion into
// the planes' space smooth, so the ramp's straight pieces stay far within a level of the conversion itself.
constexpr int kSteps = 128;

struct Knot {
    double at;
    double c[4];  // straight red, green, blue and alpha, 0..1
};

}  // namespace

// The knots and each stretch's ramp, kept by the thread between paintings.
struct DeepGradient::Kept {
    std::vector<Knot> knots;
    std::vector<double> at;     // each stretch's start, then the last's end
    std::vector<double> ramp;   // stretch j's point i, sample k at ((j * (kSteps + 1) + i) * width) + k
    // A path gradient's grid: cell c's patches (their indices, in drawing order) at items[first[c]..first[c + 1]),
    // and each cell's next place while they are laid out
    std::vector<uint32_t> first, items, next;
};

DeepGradient::Kept& DeepGradient::kept() {
    static imaging::ThreadScratch<Kept> held;
    return held.get();
}

bool DeepGradient::make(cairo_pattern_t* source, imaging::Model model, int bytes) {
    if (source == nullptr) return false;
    model_ = model, bytes_ = bytes, width_ = imaging::model_colours(model);
    profile_ = model == imaging::Model::Multi ? nullptr : imaging::icc::default_for(model, bytes);
    if (const PathMesh* mesh = PathMesh::of(source)) {
        cairo_matrix_t m;
        cairo_pattern_get_matrix(source, &m);
        const double own[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
        std::copy_n(own, 6, m_);
        return make_path(*mesh);
    }
    return make_linear(source);
}

bool DeepGradient::make_linear(cairo_pattern_t* source) {
    if (cairo_pattern_get_type(source) != CAIRO_PATTERN_TYPE_LINEAR) return false;
    int count = 0;
    double x0, y0, x1, y1;
    if (cairo_pattern_get_color_stop_count(source, &count) != CAIRO_STATUS_SUCCESS || count < 1 ||
        cairo_pattern_get_linear_points(source, &x0, &y0, &x1, &y1) != CAIRO_STATUS_SUCCESS)
        return false;
    extend_ = cairo_pattern_get_extend(source);
    if (extend_ == CAIRO_EXTEND_NONE) return false;  // never given one: the drawn colours serve
    // A surface pixel's centre in pattern space (the pattern locked to the surface's pixels when it was set),
    // and its position along the axis: t = t0 + x tx + y ty.
    cairo_matrix_t m;
    cairo_pattern_get_matrix(source, &m);
    const double ax = x1 - x0, ay = y1 - y0, len2 = ax * ax + ay * ay;
    if (!(len2 > 0) || !std::isfinite(len2)) return false;
    tx_ = (m.xx * ax + m.yx * ay) / len2, ty_ = (m.xy * ax + m.yy * ay) / len2;
    t0_ = ((m.x0 - x0) * ax + (m.y0 - y0) * ay) / len2 + 0.5 * (tx_ + ty_);
    if (!std::isfinite(tx_ + ty_ + t0_)) return false;
    // The knots over [0, 1]: the stops, and at each end the colour the extend gives there.
    Kept& k = kept();
    k.knots.clear();
    for (int i = 0; i < count; ++i) {
        Knot s{};
        cairo_pattern_get_color_stop_rgba(source, i, &s.at, &s.c[0], &s.c[1], &s.c[2], &s.c[3]);
        k.knots.push_back(s);
    }
    const Knot first = k.knots.front(), last = k.knots.back();
    Knot start{0, {}}, end{1, {}};
    if (extend_ == CAIRO_EXTEND_REPEAT) {  // the last stop runs on to the first's place one period on
        const double span = first.at + 1 - last.at, f = span > 0 ? (1 - last.at) / span : 0;
        for (int c = 0; c < 4; ++c) start.c[c] = end.c[c] = last.c[c] + (first.c[c] - last.c[c]) * f;
    } else {  // padded or reflected: the end stops' colours held
        std::copy_n(first.c, 4, start.c), std::copy_n(last.c, 4, end.c);
    }
    k.knots.insert(k.knots.begin(), start);
    k.knots.push_back(end);
    // Each stretch of some length, its ramp's colours in the planes' terms.
    k.at.clear(), k.ramp.clear();
    for (size_t j = 0; j + 1 < k.knots.size(); ++j) {
        const Knot& a = k.knots[j];
        const Knot& b = k.knots[j + 1];
        if (!(b.at > a.at)) continue;
        k.at.push_back(a.at);
        for (int i = 0; i <= kSteps; ++i) {
            const double f = double(i) / kSteps;
            double rgb[3];
            for (int c = 0; c < 3; ++c) rgb[c] = std::clamp(a.c[c] + (b.c[c] - a.c[c]) * f, 0.0, 1.0);
            const imaging::deep::Colour v = imaging::deep::colour_of(rgb, 1.0, model_, bytes_, profile_);
            k.ramp.insert(k.ramp.end(), v.v, v.v + width_);
        }
    }
    if (k.at.empty()) return false;  // every stop at one place: cairo's own colours
    k.at.push_back(1);
    at_ = k.at.data(), ramp_ = k.ramp.data(), stretches_ = int(k.at.size()) - 1;
    return true;
}

bool DeepGradient::colour(int32_t x, int32_t y, double* v) const {
    if (mesh_ != nullptr) {  // at the pixel's centre in the pattern's space
        const double cx = x + 0.5, cy = y + 0.5;
        double rgb[3];
        if (!path_colour({m_[0] * cx + m_[2] * cy + m_[4], m_[1] * cx + m_[3] * cy + m_[5]}, rgb)) return false;
        const imaging::deep::Colour c = imaging::deep::colour_of(rgb, 1.0, model_, bytes_, profile_);
        std::copy_n(c.v, width_, v);
        return true;
    }
    double t = t0_ + x * tx_ + y * ty_;
    if (extend_ == CAIRO_EXTEND_REPEAT) {
        t -= std::floor(t);
    } else if (extend_ == CAIRO_EXTEND_REFLECT) {
        t = std::fabs(t - 2 * std::floor(t / 2));
        if (t > 1) t = 2 - t;
    }
    t = std::clamp(t, 0.0, 1.0);
    // the stretch t lies in: the last whose start is at or before it (a stop's own place is its stretch's start)
    const int j = std::clamp(int(std::upper_bound(at_, at_ + stretches_, t) - at_) - 1, 0, stretches_ - 1);
    const double u = std::clamp((t - at_[j]) / (at_[j + 1] - at_[j]), 0.0, 1.0) * kSteps;
    const int i = std::min(int(u), kSteps - 1);
    const double f = u - i;
    const double* a = ramp_ + (size_t(j) * (kSteps + 1) + size_t(i)) * size_t(width_);
    const double* b = a + width_;
    for (int k = 0; k < width_; ++k) v[k] = a[k] + (b[k] - a[k]) * f;
    return true;
}

// ---- path gradients ----

namespace {

const cairo_user_data_key_t kPathMesh{};

double cross(Pt a, Pt b) { return a.x * b.y - a.y * b.x; }

// Where q lies in the patch, as the bilinear map of its corners gives its points (corner 0 at (0, 0), 1 at
// (1, 0), 2 at (1, 1), 3 at (0, 1)); false where it lies outside.
bool place_in(const PathMesh::Patch& q, Pt at, double& u, double& v) {
    const Pt e{q.p[1].x - q.p[0].x, q.p[1].y - q.p[0].y}, f{q.p[3].x - q.p[0].x, q.p[3].y - q.p[0].y};
    const Pt g{q.p[0].x - q.p[1].x + q.p[2].x - q.p[3].x, q.p[0].y - q.p[1].y + q.p[2].y - q.p[3].y};
    const Pt h{at.x - q.p[0].x, at.y - q.p[0].y};
    const double k2 = cross(g, f), k1 = cross(e, f) + cross(h, g), k0 = cross(h, e);
    const double scale = std::fabs(cross(e, f)) + std::fabs(cross(g, f)) + std::fabs(cross(e, g));
    if (!(scale > 0)) return false;  // a patch of no area
    constexpr double kEdge = 1e-9;
    auto u_of = [&](double vv) {  // h - v f = u (e + v g)
        const Pt d{e.x + vv * g.x, e.y + vv * g.y}, r{h.x - vv * f.x, h.y - vv * f.y};
        const double dd = d.x * d.x + d.y * d.y;
        return dd > 0 ? (r.x * d.x + r.y * d.y) / dd : 0.0;
    };
    auto fits = [&](double vv) {
        const double uu = u_of(vv);
        if (!(vv >= -kEdge && vv <= 1 + kEdge && uu >= -kEdge && uu <= 1 + kEdge)) return false;
        // the point the map gives there is q itself (not a point of the other fold)
        const double px = q.p[0].x + uu * e.x + vv * f.x + uu * vv * g.x, py = q.p[0].y + uu * e.y + vv * f.y + uu * vv * g.y;
        if (std::fabs(px - at.x) + std::fabs(py - at.y) > 1e-7 * (1 + std::fabs(at.x) + std::fabs(at.y))) return false;
        u = std::clamp(uu, 0.0, 1.0), v = std::clamp(vv, 0.0, 1.0);
        return true;
    };
    if (std::fabs(k2) <= 1e-12 * scale) {
        if (std::fabs(k1) <= 1e-12 * scale) return fits(0);  // at a corner where a side has no length
        return fits(-k0 / k1);
    }
    const double d = k1 * k1 - 4 * k0 * k2;
    if (d < 0) return false;
    const double w = std::sqrt(d);
    return fits((-k1 - w) / (2 * k2)) || fits((-k1 + w) / (2 * k2));
}

// A coordinate of the pattern's space brought into a tile `size` long repeated as `flip` says (0: tiled; 1:
// every other tile mirrored; 2: reflected at every edge, as cairo's REFLECT extend).
double wrapped(double at, double size, int flip) {
    if (flip == 0) return at - size * std::floor(at / size);
    const double u = at - 2 * size * std::floor(at / (2 * size));
    return u > size ? 2 * size - u : u;
}

}  // namespace

void PathMesh::keep(cairo_pattern_t* pattern, PathMesh* mesh) {
    if (cairo_pattern_set_user_data(pattern, &kPathMesh, mesh, [](void* m) { delete static_cast<PathMesh*>(m); }) !=
        CAIRO_STATUS_SUCCESS)
        delete mesh;
}

const PathMesh* PathMesh::of(cairo_pattern_t* pattern) {
    return static_cast<const PathMesh*>(cairo_pattern_get_user_data(pattern, &kPathMesh));
}

bool DeepGradient::make_path(const PathMesh& mesh) {
    if (mesh.patches.empty() || mesh.patches.size() >= UINT32_MAX) return false;
    // A grid over the patches' bounds, about a cell a patch, fewer where their boxes would fill too many cells.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const PathMesh::Patch& q : mesh.patches)
        for (const Pt& v : q.p) x0 = std::min(x0, v.x), y0 = std::min(y0, v.y), x1 = std::max(x1, v.x), y1 = std::max(y1, v.y);
    if (!std::isfinite(x0 + y0 + x1 + y1)) return false;
    const double gw = std::max(x1 - x0, 1e-9), gh = std::max(y1 - y0, 1e-9);
    Kept& k = kept();
    for (int side = int(std::clamp(std::sqrt(double(mesh.patches.size())) * 2, 1.0, 256.0));; side = std::max(1, side / 2)) {
        const double cw = gw / side, ch = gh / side;
        auto cells = [&](const PathMesh::Patch& q, int c[4]) {
            double a = q.p[0].x, b = q.p[0].y, e = a, f = b;
            for (const Pt& v : q.p) a = std::min(a, v.x), b = std::min(b, v.y), e = std::max(e, v.x), f = std::max(f, v.y);
            c[0] = std::clamp(int((a - x0) / cw), 0, side - 1), c[1] = std::clamp(int((b - y0) / ch), 0, side - 1);
            c[2] = std::clamp(int((e - x0) / cw), 0, side - 1), c[3] = std::clamp(int((f - y0) / ch), 0, side - 1);
        };
        uint64_t entries = 0;
        int c[4];
        for (const PathMesh::Patch& q : mesh.patches) {
            cells(q, c);
            entries += uint64_t(c[2] - c[0] + 1) * uint64_t(c[3] - c[1] + 1);
        }
        if (entries > (uint64_t(1) << 22) && side > 1) continue;
        k.first.assign(size_t(side) * size_t(side) + 1, 0);
        for (const PathMesh::Patch& q : mesh.patches) {
            cells(q, c);
            for (int y = c[1]; y <= c[3]; ++y)
                for (int x = c[0]; x <= c[2]; ++x) ++k.first[size_t(y) * size_t(side) + size_t(x) + 1];
        }
        for (size_t i = 1; i < k.first.size(); ++i) k.first[i] += k.first[i - 1];
        k.items.resize(k.first.back());
        k.next.assign(k.first.begin(), k.first.end() - 1);
        for (uint32_t i = 0; i < uint32_t(mesh.patches.size()); ++i) {
            cells(mesh.patches[i], c);
            for (int y = c[1]; y <= c[3]; ++y)
                for (int x = c[0]; x <= c[2]; ++x) k.items[k.next[size_t(y) * size_t(side) + size_t(x)]++] = i;
        }
        side_ = side, gx0_ = x0, gy0_ = y0, cell_w_ = cw, cell_h_ = ch;
        break;
    }
    first_ = k.first.data(), items_ = k.items.data(), mesh_ = &mesh;
    return true;
}

bool DeepGradient::path_colour(Pt at, double rgb[3]) const {
    const PathMesh& mesh = *mesh_;
    if (mesh.tiled) {  // the pattern's space is the tile's pixels, from the tile's place in brush space
        if (!(mesh.w > 0 && mesh.h > 0)) return false;
        at = {mesh.origin.x + wrapped(at.x, mesh.w, mesh.wrap == 1 ? 1 : mesh.wrap == 3 ? 2 : 0),
              mesh.origin.y + wrapped(at.y, mesh.h, mesh.wrap == 2 ? 1 : mesh.wrap == 3 ? 2 : 0)};
    }
    const double cx = std::floor((at.x - gx0_) / cell_w_), cy = std::floor((at.y - gy0_) / cell_h_);
    if (!(cx >= 0 && cy >= 0 && cx <= side_ && cy <= side_)) return false;
    const size_t cell = size_t(std::min(int(cy), side_ - 1)) * size_t(side_) + size_t(std::min(int(cx), side_ - 1));
    for (uint32_t i = first_[cell + 1]; i-- > first_[cell];) {  // the last drawn first
        const PathMesh::Patch& q = mesh.patches[items_[i]];
        double u, v;
        if (!place_in(q, at, u, v)) continue;
        const double w[4] = {(1 - u) * (1 - v), u * (1 - v), u * v, (1 - u) * v};
        double a = 0, sum[3] = {}, plain[3] = {};
        for (int c = 0; c < 4; ++c) {
            a += w[c] * q.c[c][3];
            for (int k = 0; k < 3; ++k) sum[k] += w[c] * q.c[c][3] * q.c[c][k], plain[k] += w[c] * q.c[c][k];
        }
        // the colours mixed premultiplied, as the drawn pixel's are
        for (int k = 0; k < 3; ++k) rgb[k] = std::clamp(a > 0 ? sum[k] / a : plain[k], 0.0, 1.0);
        return true;
    }
    return false;
}

}  // namespace standin::drawing
