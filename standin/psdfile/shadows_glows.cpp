// Shadows and glows, drawn from the layer's coverage S (0..1, zero beyond the layer), each over a window of
// the canvas:
// - drop shadow: S moved by the distance away from the light (dx = -d cos a, dy = d sin a, y down), spread by
//   spread% of the size (every pixel within that many pixels of the shape is whole), then blurred by the
//   rest of the size (three box blurs whose radii add up to it, close to a Gaussian that reaches that far);
//   a layer that knocks its shadow out leaves it only where it is not, times 1 - S. Drawn beneath the layer.
// - inner shadow: the same of the layer's outside 1 - S (choke for spread), moved the same way, times S.
// - outer glow: S spread and blurred as a drop shadow is, unmoved, beneath the layer; the precise technique
//   takes the distance to the spread shape in place of the blur: 1 - distance / (the rest of the size).
// - inner glow: from the edge, the outside 1 - S (everything beyond the layer counting as outside) choked by
//   choke% of the size (as a spread), then blurred by a Gaussian of standard deviation size / 2.5 (or,
//   precise, by distance over the rest of the size), times S; from the centre, one less that, times S. Its
//   range r (percent) is the share of those values the contour spans: a value v becomes min(1, v / r), so the
//   edge (v = 1/2) of the writer's default 50 % is whole. That Gaussian over the range is the writer's rim, as
//   measured on a glow of size 4, choke 2 % and range 50 (the standard deviation fitted on sizes 4 and 5 only):
//   about 0.6, 0.3 and 0.1 of the glow inward from the first whole pixel.
// The contour is linear, noise 0, and the range of an outer glow whole. The colour is the effect's, or for a glow
// of a gradient the ramp at 1 - coverage (layer_effects.h).
#include "shadows_glows.h"

#include <algorithm>
#include <cmath>

#include "effect_planes.h"

namespace psdfile {

namespace {

constexpr double kPi = 3.14159265358979323846;

int32_t read_int32(const std::vector<uint8_t>& d) {
    return int32_t(uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3]);
}

// The margin a window takes beyond what it shows for an effect of `size`.
int32_t margin(double size) { return int32_t(std::ceil(size)) + 3; }

}  // namespace

void global_light(const Document& doc, double& angle, double& altitude) {
    angle = 120, altitude = 30;
    for (const ResourceBlock& r : doc.resources) {
        if (r.data.size() < 4) continue;
        if (r.id == 1037) angle = held(read_int32(r.data), -360, 360, 120);
        if (r.id == 1049) altitude = held(read_int32(r.data), 0, 90, 30);
    }
}

void effect_light(const Document& doc, const DValue& d, double& angle, double& altitude) {
    global_light(doc, angle, altitude);
    if (d.boolean("uglg", false)) return;
    angle = held(d.num("lagl", angle), -360, 360, angle);
    altitude = held(d.num("Lald", altitude), 0, 90, altitude);
}

void read_shadow_glow(const Document& doc, const DValue& d, EffectPass& e) {
    EffectShape& s = e.shape;
    s.size = held(d.num("blur", 0), 0, 250, 0);
    s.spread = held(d.num("Ckmt", 0), 0, 100, 0);
    s.precise = d.name("GlwT") == "PrBL";
    s.centre = d.name("glwS") == "SrcC";
    s.knockout = d.boolean("layerConceals", true);
    if (e.kind == EffectKind::InnerGlow) s.range = held(d.num("Inpr", 100), 1, 100, 100);  // whole where unnamed
    if (e.kind == EffectKind::DropShadow || e.kind == EffectKind::InnerShadow) {
        double angle, altitude;
        effect_light(doc, d, angle, altitude);
        const double distance = held(d.num("Dstn", 0), -30000, 30000, 0);
        s.dx = int32_t(std::lround(-distance * std::cos(angle * kPi / 180)));
        s.dy = int32_t(std::lround(distance * std::sin(angle * kPi / 180)));
    }
}

bool shadow_glow_rect(const int32_t rect[4], int32_t cw, int32_t ch, EffectPass& e) {
    const bool outer = e.below();
    const int64_t reach = outer ? margin(e.shape.size) : 0;
    int64_t r[4] = {int64_t(rect[0]) - reach, int64_t(rect[1]) - reach, int64_t(rect[2]) + reach, int64_t(rect[3]) + reach};
    if (outer) r[0] += std::min(0, e.shape.dx), r[2] += std::max(0, e.shape.dx), r[1] += std::min(0, e.shape.dy),
               r[3] += std::max(0, e.shape.dy);
    e.left = int32_t(std::max<int64_t>(0, r[0])), e.top = int32_t(std::max<int64_t>(0, r[1]));
    e.right = int32_t(std::min<int64_t>(cw, r[2])), e.bottom = int32_t(std::min<int64_t>(ch, r[3]));
    return e.right > e.left && e.bottom > e.top;
}

void make_shadow_glow(EffectPass& e, const ShapeSource& source) {
    const EffectShape& s = e.shape;
    const bool inner = !e.below(), glow = e.kind == EffectKind::OuterGlow || e.kind == EffectKind::InnerGlow;
    const double spread = s.size * s.spread / 100, rest = s.size - spread;
    const bool gaussian = e.kind == EffectKind::InnerGlow && !s.precise;
    const double sigma = s.size / 2.5, blur = gaussian ? double(gaussian_reach(sigma)) : rest;
    const int32_t m = margin(spread + blur), w = e.right - e.left, h = e.bottom - e.top;
    if (w <= 0 || h <= 0) return;
    Plane p = source.take(e.left - m, e.top - m, w + 2 * m, h + 2 * m, s.dx, s.dy);
    if (inner) invert_plane(p);
    if (glow && s.precise) {
        std::vector<float> d = distances_to_shape(p);
        for (size_t k = 0; k < p.v.size(); ++k)
            p.v[k] = std::max(p.v[k], float(std::clamp(1 - std::max(0.0, d[k] - spread) / std::max(1.0, rest), 0.0, 1.0)));
    } else {
        spread_plane(p, spread);
        if (gaussian) gaussian_plane(p, sigma);
        else blur_plane(p, blur);
    }
    if (e.kind == EffectKind::InnerGlow && s.centre) invert_plane(p);
    if (e.kind == EffectKind::InnerGlow && s.range < 100)
        for (float& v : p.v) v = std::min(1.0f, v * float(100 / s.range));
    // The layer's own coverage where it bounds the effect: inner effects lie within it, a drop shadow it
    // knocks out outside it.
    const bool bounded = inner || (e.kind == EffectKind::DropShadow && s.knockout);
    Plane own;
    if (bounded) own = source.take(e.left, e.top, w, h, 0, 0);
    e.coverage.assign(size_t(w) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            float v = p.at(e.left + x, e.top + y);
            if (bounded) {
                float o = own.v[size_t(y) * size_t(w) + size_t(x)];
                v *= inner ? o : 1 - o;
            }
            e.coverage[size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f);
        }
}

}  // namespace psdfile
