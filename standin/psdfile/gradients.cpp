// Gradient ramps and shapes. A ramp runs between its stops with each segment's midpoint (the stop that
// ends it holds it) and eases towards a smooth curve by the gradient's smoothness, mixing the colours by its
// interpolation method: as they are (classic), in linear light (the sRGB curve undone and made again), or in
// Oklab (from linear light by Oklab's published matrices and cube roots, and back); one ramp serves fills,
// overlays, strokes and gradient maps (make_ramp()). The linear shape spans the box through its
// centre along the angle, reaching the box's edges, and the others take half that span as their radius,
// from the centre. The span's ends lie on whole pixels, as the writer places them (place_gradient()). The
// noise form is a random walk of each component, made from its seed (noise_ramp()).
#include "gradients.h"
#include "colour_spaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace psdfile {

namespace {

constexpr double kPi = 3.14159265358979323846;

double held(double v, double lo, double hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : lo; }

// The sRGB transfer curve and its inverse, over 0..1.
double srgb_to_linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// Linear-light RGB to the Oklab perceptual space and back.
void to_oklab(const double* rgb, double* lab) {
    const double l = std::cbrt(0.4122214708 * rgb[0] + 0.5363325363 * rgb[1] + 0.0514459929 * rgb[2]);
    const double m = std::cbrt(0.2119034982 * rgb[0] + 0.6806995451 * rgb[1] + 0.1073969566 * rgb[2]);
    const double s = std::cbrt(0.0883024619 * rgb[0] + 0.2817188376 * rgb[1] + 0.6299787005 * rgb[2]);
    lab[0] = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    lab[1] = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    lab[2] = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
}
void from_oklab(const double* lab, double* rgb) {
    const double l = std::pow(lab[0] + 0.3963377774 * lab[1] + 0.2158037573 * lab[2], 3);
    const double m = std::pow(lab[0] - 0.1055613458 * lab[1] - 0.0638541728 * lab[2], 3);
    const double s = std::pow(lab[0] - 0.0894841775 * lab[1] - 1.2914855480 * lab[2], 3);
    rgb[0] = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    rgb[1] = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    rgb[2] = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
}

bool by_place(const GradientStop& a, const GradientStop& b) { return a.at < b.at; }

// The stops of a list of stop objects: colours (`colour`) or opacities, in the list's order.
std::vector<GradientStop> read_stops(const DValue* list, bool colour) {
    std::vector<GradientStop> out;
    if (list == nullptr || !list->is(DValue::Type::List)) return out;
    for (const DValue& s : list->list) {
        if (!s.is(DValue::Type::Object) || out.size() >= 1024) continue;
        GradientStop stop{held(s.num("Lctn", 0) / 4096, 0, 1), s.num("Mdpn", 50) / 100, {0, 0, 0, 1}};
        if (colour) {
            if (!descriptor_color(s.object("Clr "), stop.value)) {
                double v = s.name("Type") == "BckC" ? 1 : 0;  // the background is white, the foreground black
                stop.value[0] = stop.value[1] = stop.value[2] = v;
            }
        } else {
            stop.value[0] = held(s.num("Opct", 100) / 100, 0, 1);
        }
        out.push_back(stop);
    }
    return out;
}

// MT19937 seeded from one integer; next_double() is its 53-bit double in [0, 1).
struct Twister {
    uint32_t mt[624];
    int index = 624;
    explicit Twister(uint32_t seed) {
        mt[0] = seed;
        for (int i = 1; i < 624; ++i) mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + uint32_t(i);
    }
    uint32_t next() {
        if (index >= 624) {
            for (int i = 0; i < 624; ++i) {
                uint32_t y = (mt[i] & 0x80000000u) | (mt[(i + 1) % 624] & 0x7fffffffu);
                mt[i] = mt[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1) ? 0x9908b0dfu : 0);
            }
            index = 0;
        }
        uint32_t y = mt[index++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        return y ^ (y >> 18);
    }
    double next_double() {
        uint32_t a = next() >> 5, b = next() >> 6;
        return (a * 67108864.0 + b) / 9007199254740992.0;
    }
};

// The noise form. Each component of the gradient's colour model (RGB; HSB, its hue over the whole turn;
// Lab, a and b over -128..127), and the alpha where it shows transparency, walks at random between its
// minimum and maximum (percent of its range): it starts anywhere between them and, at each of kKnots knots
// evenly along the ramp, moves by up to the roughness's share of that span either way (a uniform draw),
// turned back at the ends; between knots it changes linearly. Every draw comes from MT19937 seeded with the
// gradient's random seed, component after component, so the ramp is the seed's own. Restricted colours hold
// each colour's HSB saturation to at most kRestricted.
constexpr int kKnots = 64;
constexpr double kRestricted = 0.75;

void noise_ramp(const DValue& g, std::vector<uint8_t>& ramp) {
    double lo[4] = {0, 0, 0, 0}, hi[4] = {100, 100, 100, 100};
    const DValue *mins = g.get("Mnm "), *maxs = g.get("Mxm ");
    for (int c = 0; c < 4; ++c) {
        if (mins != nullptr && size_t(c) < mins->list.size()) lo[c] = held(mins->list[size_t(c)].number, 0, 100) / 100;
        if (maxs != nullptr && size_t(c) < maxs->list.size()) hi[c] = held(maxs->list[size_t(c)].number, 0, 100) / 100;
        if (hi[c] < lo[c]) std::swap(lo[c], hi[c]);
    }
    const double roughness = held(g.num("Smth", 2048) / 4096, 0, 1);
    const bool transparency = g.boolean("ShTr", false), restricted = g.boolean("VctC", false);
    const std::string& model = g.name("ClrS");
    Twister rng(uint32_t(int64_t(g.num("RndS", 0))));
    const int components = transparency ? 4 : 3;
    double walk[4][kKnots + 1] = {};
    for (int c = 0; c < components; ++c) {
        const double span = hi[c] - lo[c];
        double v = lo[c] + span * rng.next_double();
        for (int k = 0; k <= kKnots; ++k) {
            walk[c][k] = v;
            v += (2 * rng.next_double() - 1) * roughness * span;
            if (v > hi[c]) v = hi[c] - (v - hi[c]);
            if (v < lo[c]) v = lo[c] + (lo[c] - v);
            v = std::clamp(v, lo[c], hi[c]);
        }
    }
    for (int k = 0; k < Gradient::kSteps; ++k) {
        const double x = (k + 0.5) / Gradient::kSteps * kKnots;
        const int i = std::min(kKnots - 1, int(x));
        const double f = x - i;
        double v[4] = {0, 0, 0, 1}, rgb[3];
        for (int c = 0; c < components; ++c) v[c] = walk[c][i] + (walk[c][i + 1] - walk[c][i]) * f;
        if (model == "HSBC") {
            hsb_to_rgb(v[0] * 360, v[1], v[2], rgb);
        } else if (model == "LbCl") {
            lab_to_rgb(v[0] * 100, v[1] * 255 - 128, v[2] * 255 - 128, rgb);
        } else {
            std::copy(v, v + 3, rgb);
        }
        if (restricted) {
            double h, sat, b;
            rgb_to_hsb(rgb, h, sat, b);
            if (sat > kRestricted) hsb_to_rgb(h, kRestricted, b, rgb);
        }
        uint8_t* o = &ramp[size_t(k) * 4];
        for (int c = 0; c < 3; ++c) o[c] = uint8_t(std::lround(held(rgb[c], 0, 1) * 255));
        o[3] = uint8_t(std::lround(held(v[3], 0, 1) * 255));
    }
}

// A point of the ramp on the pixel grid: the writer places a gradient's start and end on whole pixels, each
// coordinate taken down to the pixel it falls in (a hair of slack keeps an end exactly on an edge there).
double on_grid(double v) { return std::floor(v + 1e-7); }

}  // namespace

void ramp_between(const std::vector<GradientStop>& stops, double t, double smooth, int n, double* out) {
    if (t <= stops.front().at) return (void)std::copy(stops.front().value, stops.front().value + n, out);
    if (t >= stops.back().at) return (void)std::copy(stops.back().value, stops.back().value + n, out);
    size_t k = 1;
    while (k + 1 < stops.size() && stops[k].at < t) ++k;
    const GradientStop &a = stops[k - 1], &b = stops[k];
    double f = b.at > a.at ? (t - a.at) / (b.at - a.at) : 1;
    double m = held(b.mid, 0.005, 0.995);
    f = f < m ? 0.5 * f / m : 0.5 + 0.5 * (f - m) / (1 - m);
    f += smooth * (f * f * (3 - 2 * f) - f);
    for (int c = 0; c < n; ++c) out[c] = a.value[c] + (b.value[c] - a.value[c]) * f;
}

GradientMethod gradient_method(const std::string& name) {
    return name == "Lnr " ? GradientMethod::Linear : name == "Perc" ? GradientMethod::Perceptual : GradientMethod::Classic;
}

GradientRamp make_ramp(GradientMethod method, std::vector<GradientStop> colours, std::vector<GradientStop> opacities,
                       double smoothness) {
    GradientRamp r;
    r.method = method;
    if (colours.empty()) colours.push_back(GradientStop{0, 0.5, {0, 0, 0, 1}});
    if (opacities.empty()) opacities.push_back(GradientStop{0, 0.5, {1, 0, 0, 0}});
    std::stable_sort(colours.begin(), colours.end(), by_place);
    std::stable_sort(opacities.begin(), opacities.end(), by_place);
    for (GradientStop& s : colours) {
        for (int c = 0; c < 3; ++c) s.value[c] = held(s.value[c], 0, 1);
        if (method == GradientMethod::Classic) continue;
        double linear[3];
        for (int c = 0; c < 3; ++c) linear[c] = srgb_to_linear(s.value[c]);
        if (method == GradientMethod::Perceptual) to_oklab(linear, s.value);
        else std::copy(linear, linear + 3, s.value);
    }
    for (GradientStop& s : opacities) s.value[0] = held(s.value[0], 0, 1);
    r.colours = std::move(colours), r.opacities = std::move(opacities);
    r.smooth = 0.5 * held(smoothness, 0, 1);
    return r;
}

void ramp_colour(const GradientRamp& r, double t, double rgb[3]) {
    double v[3];
    ramp_between(r.colours, t, r.smooth, 3, v);
    if (r.method == GradientMethod::Perceptual) from_oklab(v, rgb);
    else std::copy(v, v + 3, rgb);
    if (r.method != GradientMethod::Classic)
        for (int c = 0; c < 3; ++c) rgb[c] = linear_to_srgb(held(rgb[c], 0, 1));
}

double ramp_opacity(const GradientRamp& r, double t) {
    double a;
    ramp_between(r.opacities, t, r.smooth, 1, &a);
    return a;
}


bool descriptor_color(const DValue* c, double rgb[3]) {
    if (c == nullptr) return false;
    const std::string& k = c->klass;
    if (k == "RGBC") {
        if (c->get("Rd  ") == nullptr && c->get("redFloat") != nullptr) {
            rgb[0] = c->num("redFloat", 0), rgb[1] = c->num("greenFloat", 0), rgb[2] = c->num("blueFloat", 0);
        } else {
            rgb[0] = c->num("Rd  ", 0) / 255, rgb[1] = c->num("Grn ", 0) / 255, rgb[2] = c->num("Bl  ", 0) / 255;
        }
    } else if (k == "Grsc") {
        rgb[0] = rgb[1] = rgb[2] = 1 - c->num("Gry ", 0) / 100;
    } else if (k == "HSBC") {
        hsb_to_rgb(c->num("H   ", 0), held(c->num("Strt", 0) / 100, 0, 1), held(c->num("Brgh", 0) / 100, 0, 1), rgb);
    } else if (k == "CMYC") {
        cmyk_to_rgb(c->num("Cyn ", 0) / 100, c->num("Mgnt", 0) / 100, c->num("Ylw ", 0) / 100, c->num("Blck", 0) / 100, rgb);
    } else if (k == "LbCl") {
        lab_to_rgb(c->num("Lmnc", 0), c->num("A   ", 0), c->num("B   ", 0), rgb);
    } else {
        return false;
    }
    for (int i = 0; i < 3; ++i) rgb[i] = held(rgb[i], 0, 1);
    return true;
}

bool read_gradient(const DValue& d, Gradient& out) {
    const DValue* g = d.object("Grad");
    if (g == nullptr) return false;
    const std::string& type = d.name("Type");
    out.shape = type == "Rdl " ? GradientShape::Radial : type == "Angl" ? GradientShape::Angle
              : type == "Rflc" ? GradientShape::Reflected : type == "Dmnd" ? GradientShape::Diamond
                               : GradientShape::Linear;
    out.angle = held(d.num("Angl", 90), -1e6, 1e6);
    out.scale = held(d.num("Scl ", 100) / 100, 0.0001, 1000);
    out.reverse = d.boolean("Rvrs", false);
    out.align = d.boolean("Algn", true);
    if (const DValue* o = d.object("Ofst")) {
        out.offset_x = held(o->num("Hrzn", 0), -1e4, 1e4), out.offset_y = held(o->num("Vrtc", 0), -1e4, 1e4);
    }
    out.ramp.assign(size_t(Gradient::kSteps) * 4, 255);
    if (g->name("GrdF") == "ClNs") {
        noise_ramp(*g, out.ramp);
        out.fine.resize(out.ramp.size());
        for (size_t k = 0; k < out.ramp.size(); ++k) out.fine[k] = out.ramp[k] * (1.0f / 255.0f);
        return true;
    }
    out.fine.resize(out.ramp.size());
    const GradientRamp ramp = make_ramp(gradient_method(d.name("gradientsInterpolationMethod")), read_stops(g->get("Clrs"), true),
                                        read_stops(g->get("Trns"), false), g->num("Intr", 4096) / 4096);
    for (int k = 0; k < Gradient::kSteps; ++k) {
        const double t = (k + 0.5) / Gradient::kSteps;
        double rgb[3];
        ramp_colour(ramp, t, rgb);
        uint8_t* o = &out.ramp[size_t(k) * 4];
        float* f = &out.fine[size_t(k) * 4];
        for (int c = 0; c < 3; ++c) f[c] = float(held(rgb[c], 0, 1));
        f[3] = float(held(ramp_opacity(ramp, t), 0, 1));
        for (int c = 0; c < 4; ++c) o[c] = uint8_t(std::lround(double(f[c]) * 255));
    }
    return true;
}

GradientPlace place_gradient(const Gradient& g, const FillBox& box) {
    GradientPlace p;
    double w = std::max(1.0, box.right - box.left), h = std::max(1.0, box.bottom - box.top);
    const double cx = (box.left + box.right) / 2 + g.offset_x / 100 * w;
    const double cy = (box.top + box.bottom) / 2 + g.offset_y / 100 * h;
    double theta = g.angle * kPi / 180;
    const double ux = std::cos(theta), uy = -std::sin(theta);
    double half_x = std::fabs(ux) > 1e-9 ? w / 2 / std::fabs(ux) : 1e300;
    double half_y = std::fabs(uy) > 1e-9 ? h / 2 / std::fabs(uy) : 1e300;
    const double half = std::max(1e-6, std::min(half_x, half_y) * g.scale);
    // The linear shape runs between the two ends of its span through the centre; the others from the
    // centre to the span's end along the angle. Both points lie on the grid, so the ramp's direction and
    // length are those of the points as placed, not the exact angle's (a 4 x 4 box at 30 degrees runs
    // from its centre to its corner).
    const bool linear = g.shape == GradientShape::Linear;
    double sx = linear ? cx - half * ux : cx, sy = linear ? cy - half * uy : cy;
    double ex = cx + half * ux, ey = cy + half * uy;
    if (std::fabs(sx) < 1e9 && std::fabs(sy) < 1e9 && std::fabs(ex) < 1e9 && std::fabs(ey) < 1e9) {
        const double gsx = on_grid(sx), gsy = on_grid(sy), gex = on_grid(ex), gey = on_grid(ey);
        if (gsx != gex || gsy != gey) sx = gsx, sy = gsy, ex = gex, ey = gey;  // else too short for the grid
    }
    const double dx = ex - sx, dy = ey - sy, span = std::hypot(dx, dy);
    if (!(span > 1e-6)) {
        p.cx = cx, p.cy = cy, p.ux = ux, p.uy = uy, p.length = 2 * half;
        p.turn = g.angle;
        return p;
    }
    p.ux = dx / span, p.uy = dy / span;
    p.turn = std::atan2(-p.uy, p.ux) * 180 / kPi;
    if (linear) {
        p.cx = (sx + ex) / 2, p.cy = (sy + ey) / 2, p.length = span;
    } else {
        p.cx = sx, p.cy = sy, p.length = 2 * span;  // the shapes below take half the length as their radius
    }
    return p;
}

namespace {

// The place along the ramp (any number; 0..1 within it) of every pixel of `count` of canvas row `y` from
// column `x`, given to `take(k, t)`.
template <class F>
void places(const Gradient& g, const GradientPlace& at, int32_t y, int32_t x, int32_t count, F take) {
    const double dy = y - at.cy, inv = 1 / at.length;
    for (int32_t k = 0; k < count; ++k) {
        double dx = double(x) + k - at.cx, along = dx * at.ux + dy * at.uy, t;
        switch (g.shape) {
        case GradientShape::Linear: t = 0.5 + along * inv; break;
        case GradientShape::Reflected: t = std::fabs(along) * 2 * inv; break;
        case GradientShape::Radial: t = std::sqrt(dx * dx + dy * dy) * 2 * inv; break;
        case GradientShape::Diamond: t = (std::fabs(along) + std::fabs(dy * at.ux - dx * at.uy)) * 2 * inv; break;
        default: {  // the angle shape: a turn from the angle's direction, clockwise on the screen
            double turn = std::atan2(-dy, dx) * 180 / kPi - at.turn;
            t = std::fmod(std::fmod(turn, 360.0) + 360.0, 360.0) / 360;
            t = 1 - t;
        }
        }
        if (g.reverse) t = 1 - t;
        take(k, t);
    }
}

}  // namespace

void gradient_row(const Gradient& g, const GradientPlace& at, int32_t y, int32_t x, int32_t count, uint8_t* out) {
    const double steps = Gradient::kSteps;
    const uint8_t* ramp = g.ramp.data();
    places(g, at, y, x, count, [&](int32_t k, double t) {
        int i = !(t > 0) ? 0 : t >= 1 ? Gradient::kSteps - 1 : std::min(Gradient::kSteps - 1, int(t * steps));
        std::memcpy(out + size_t(k) * 4, ramp + size_t(i) * 4, 4);
    });
}

void ramp_at(const Gradient& g, double t, float* out) {
    const size_t steps = std::min(g.fine.size(), g.ramp.size()) / 4;
    if (steps == 0) {
        std::fill(out, out + 4, 0.0f);
        return;
    }
    if (g.fine.size() < g.ramp.size()) {  // a ramp made without its unrounded entries
        const size_t i = !(t > 0) ? 0 : t >= 1 ? steps - 1 : std::min(steps - 1, size_t(t * double(steps)));
        for (int c = 0; c < 4; ++c) out[c] = g.ramp[i * 4 + size_t(c)] * (1.0f / 255.0f);
        return;
    }
    // Entry i lies at (i + 0.5) / steps.
    const double at = std::clamp(t == t ? t : 0.0, 0.0, 1.0) * double(steps) - 0.5;
    const size_t i = at <= 0 ? 0 : std::min(steps - 1, size_t(at));
    const size_t j = std::min(steps - 1, i + 1);
    const float f = float(std::clamp(at - double(i), 0.0, 1.0));
    const float* a = &g.fine[i * 4];
    const float* b = &g.fine[j * 4];
    for (int c = 0; c < 4; ++c) out[c] = a[c] + (b[c] - a[c]) * f;
}

void gradient_row(const Gradient& g, const GradientPlace& at, int32_t y, int32_t x, int32_t count, float* out) {
    places(g, at, y, x, count, [&](int32_t k, double t) { ramp_at(g, t, out + size_t(k) * 4); });
}

}  // namespace psdfile
