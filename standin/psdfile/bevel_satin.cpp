// Satin and bevel and emboss, drawn from the layer's coverage S (0..1, zero beyond the layer):
// - satin: S moved by the distance along the angle and S moved as far the other way, each blurred by the
//   size (shadows_glows.cpp's blur), their difference |A - B| (one less that when inverted), times S.
// - bevel and emboss: a height field of the layer's edge, lit. The signed distance t to the edge (positive
//   inside) gives the height: an inner bevel rises over the size inside the edge, clamp(t / size, 0, 1); an
//   outer bevel over the size outside it, clamp(1 + t / size, 0, 1); an emboss and a pillow emboss across
//   it, clamp(1/2 + t / size, 0, 1). Chisel hard keeps that profile; chisel soft blurs it by an eighth of the
//   size, smooth by half of it. The surface's normal is (-dh/dx k, -dh/dy k, 1), normalised, with k = depth%
//   times the size (a whole rise over the size tilts 45 degrees at 100%), turned over for direction down and,
//   for a pillow emboss, outside the edge. Lit from the light's angle a and altitude e, L = (cos e cos a,
//   -cos e sin a, sin e) (y down), the shade n.L against a flat surface's sin e gives the highlight,
//   (n.L - sin e) / (1 - sin e), and the shadow, (sin e - n.L) / sin e, each held to 0..1 and blurred by the
//   soften. An inner bevel lies within S, an outer bevel outside it (1 - S), an emboss on both sides. A
//   stroke emboss is drawn as an outer bevel; the gloss contour is linear and a texture is not drawn.
#include "bevel_satin.h"

#include <algorithm>
#include <cmath>

#include "effect_planes.h"
#include "shadows_glows.h"

namespace psdfile {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The margin a window takes beyond what it shows for an effect.
int32_t margin(const EffectShape& s) {
    return int32_t(std::ceil(s.size + s.soften)) + std::max(std::abs(s.dx), std::abs(s.dy)) + 3;
}

// The coverage over the pass's rectangle of plane `p` times `own` (inside), 1 - `own` (outside) or neither.
void keep(EffectPass& e, const Plane& p, const Plane* own, bool inside) {
    const int32_t w = e.right - e.left, h = e.bottom - e.top;
    e.coverage.assign(size_t(w) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            float v = p.at(e.left + x, e.top + y);
            if (own != nullptr) {
                float o = own->at(e.left + x, e.top + y);
                v *= inside ? o : 1 - o;
            }
            e.coverage[size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f);
        }
}

}  // namespace

void read_satin(const DValue& d, EffectPass& e) {
    EffectShape& s = e.shape;
    s.size = held(d.num("blur", 0), 0, 250, 0);
    s.invert = d.boolean("Invr", false);
    const double angle = held(d.num("lagl", 19), -360, 360, 19), distance = held(d.num("Dstn", 0), 0, 250, 0);
    s.dx = int32_t(std::lround(distance * std::cos(angle * kPi / 180)));
    s.dy = int32_t(std::lround(-distance * std::sin(angle * kPi / 180)));
}

void read_bevel(const Document& doc, const DValue& d, EffectPass& e) {
    EffectShape& s = e.shape;
    const std::string& style = d.name("bvlS");
    s.style = style == "OtrB" || style == "strokeEmboss" ? BevelStyle::Outer : style == "Embs" ? BevelStyle::Emboss
            : style == "PlEb" ? BevelStyle::Pillow : BevelStyle::Inner;
    const std::string& technique = d.name("bvlT");
    s.technique = technique == "PrBL" ? BevelTechnique::ChiselHard : technique == "Slmt" ? BevelTechnique::ChiselSoft
                                                                                          : BevelTechnique::Smooth;
    s.down = d.name("bvlD") == "Out ";
    s.depth = held(d.num("srgR", 100), 1, 1000, 100);
    s.size = held(d.num("blur", 5), 0, 250, 5);
    s.soften = held(d.num("Sftn", 0), 0, 16, 0);
    effect_light(doc, d, s.angle, s.altitude);
}

bool bevel_satin_rect(const int32_t rect[4], int32_t cw, int32_t ch, EffectPass& e) {
    const bool beyond = e.kind != EffectKind::Satin && e.shape.style != BevelStyle::Inner;
    const int64_t reach = beyond ? int64_t(std::ceil(e.shape.size + e.shape.soften)) + 2 : 0;
    e.left = int32_t(std::max<int64_t>(0, int64_t(rect[0]) - reach));
    e.top = int32_t(std::max<int64_t>(0, int64_t(rect[1]) - reach));
    e.right = int32_t(std::min<int64_t>(cw, int64_t(rect[2]) + reach));
    e.bottom = int32_t(std::min<int64_t>(ch, int64_t(rect[3]) + reach));
    return e.right > e.left && e.bottom > e.top;
}

void make_satin(EffectPass& e, const ShapeSource& source) {
    const EffectShape& s = e.shape;
    const int32_t m = margin(s), w = e.right - e.left, h = e.bottom - e.top;
    if (w <= 0 || h <= 0) return;
    Plane a = source.take(e.left - m, e.top - m, w + 2 * m, h + 2 * m, s.dx, s.dy);
    Plane b = source.take(e.left - m, e.top - m, w + 2 * m, h + 2 * m, -s.dx, -s.dy);
    blur_plane(a, s.size), blur_plane(b, s.size);
    for (size_t k = 0; k < a.v.size(); ++k) {
        float v = std::abs(a.v[k] - b.v[k]);
        a.v[k] = s.invert ? 1 - v : v;
    }
    Plane own = source.take(e.left, e.top, w, h, 0, 0);
    keep(e, a, &own, true);
}

void make_bevel(EffectPass& e, EffectPass* shadow, const ShapeSource& source) {
    const EffectShape& s = e.shape;
    const int32_t m = margin(s), w = e.right - e.left, h = e.bottom - e.top;
    if (w <= 0 || h <= 0) return;
    Plane shape = source.take(e.left - m, e.top - m, w + 2 * m, h + 2 * m, 0, 0);
    // The signed distance to the edge: to the outside for a pixel within, less the distance to the shape
    // for one beyond, each within half a pixel of the antialiased edge.
    std::vector<float> beyond = distances_to_shape(shape);
    Plane outside = shape;
    invert_plane(outside);
    std::vector<float> within = distances_to_shape(outside);
    const double size = std::max(1.0, s.size);
    const double base = s.style == BevelStyle::Inner ? 0 : s.style == BevelStyle::Outer ? 1 : 0.5;
    Plane height = shape;
    for (size_t k = 0; k < height.v.size(); ++k) {
        double t = double(within[k]) - double(beyond[k]) + (shape.v[k] - 0.5);
        height.v[k] = float(std::clamp(base + t / size, 0.0, 1.0));
    }
    if (s.technique == BevelTechnique::Smooth) blur_plane(height, size / 2);
    if (s.technique == BevelTechnique::ChiselSoft) blur_plane(height, std::max(1.0, size / 8));
    const double a = s.angle * kPi / 180, el = s.altitude * kPi / 180;
    const double lx = std::cos(el) * std::cos(a), ly = -std::cos(el) * std::sin(a), lz = std::sin(el);
    const double k = s.depth / 100 * size * (s.down ? -1 : 1);
    Plane lit = shape, dark = shape;  // the highlight and the shadow
    const int32_t pw = shape.width, ph = shape.height;
    for (int32_t y = 0; y < ph; ++y)
        for (int32_t x = 0; x < pw; ++x) {
            auto hv = [&](int32_t xx, int32_t yy) {
                return double(height.v[size_t(std::clamp(yy, 0, ph - 1)) * size_t(pw) + size_t(std::clamp(xx, 0, pw - 1))]);
            };
            const size_t i = size_t(y) * size_t(pw) + size_t(x);
            double gx = (hv(x + 1, y) - hv(x - 1, y)) / 2 * k, gy = (hv(x, y + 1) - hv(x, y - 1)) / 2 * k;
            if (s.style == BevelStyle::Pillow && shape.v[i] < 0.5f) gx = -gx, gy = -gy;
            const double shade = (-gx * lx - gy * ly + lz) / std::sqrt(gx * gx + gy * gy + 1);
            lit.v[i] = float(std::clamp((shade - lz) / std::max(1e-6, 1 - lz), 0.0, 1.0));
            dark.v[i] = float(std::clamp((lz - shade) / std::max(1e-6, lz), 0.0, 1.0));
        }
    const bool bounded = s.style == BevelStyle::Inner || s.style == BevelStyle::Outer;
    blur_plane(lit, s.soften);
    keep(e, lit, bounded ? &shape : nullptr, s.style == BevelStyle::Inner);
    if (shadow == nullptr) return;
    blur_plane(dark, s.soften);
    keep(*shadow, dark, bounded ? &shape : nullptr, s.style == BevelStyle::Inner);
}

}  // namespace psdfile
