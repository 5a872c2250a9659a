// Adjustments made into tables of 8-bit values and applied to rows. Each channel's value x (0..255) maps so:
// - levels: v = clamp((x - input black) / (input white - input black)), raised to 1 / gamma, then
//   output black + v (output white - output black); the channel's own record, then the composite record.
// - curves: a natural cubic spline through the curve's points (held to the end points beyond them), or the
//   256 values of a map; the channel's own curve, then the composite one.
// - exposure: in linear light (v^2.2), v * 2^exposure + offset, raised to 1 / gamma, then to 1 / 2.2.
// - posterize: n levels: floor(x n / 256) 255 / (n - 1); invert: 255 - x.
// - brightness/contrast: legacy, (x - mean) c + mean + brightness with c = (100 + contrast) / 100 below 0
//   and 100 / (100 - contrast) above; else brightness bends v = x / 255 to 1 - (1 - v)^(1 + b / 100) (or
//   v^(1 - b / 100) below 0) and contrast stretches it about 1/2 by (1 + c / 100) (1 / (1 - c / 101) above 0).
// - threshold: luminosity (0.299 r + 0.587 g + 0.114 b) at or above the level is white, below it black.
// - gradient map: the ramp of its colour stops (midpoints and smoothness as a gradient's) at the luminosity, by
//   its method: classic (sRGB), linear (linear light) or perceptual (Oklab).
// - colour lookup: the colour through the 3D table of its lookup file or profile (colour_lookup.h).
// A grayscale document's one channel takes its channel's settings (levels' and curves' first channel).
// A CMYK document's levels and curves act on each ink's samples as stored (255 no ink), the composite record
// first and then the ink's own (C, M, Y, K: records and curves 1 to 4); its channel mixer and selective colour
// act on the ink amounts (adjustment_colours.cpp). Adjustments of default settings change nothing and are
// marked so (`identity`), at every depth: a curve held to its ends or a clamp to the range is not applied.
#include "adjustments.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blend_rows_u8.h"
#include "gradients.h"
#include "layer_kinds.h"

namespace psdfile {

namespace {

using Table = std::array<uint8_t, 256>;
using Tone = ToneCurve::Kind;

uint8_t byte(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); }

// A curve at 0..255, rounded.
Table tone_table(const ToneCurve& f) {
    Table t;
    for (int x = 0; x < 256; ++x) t[size_t(x)] = f.kind == Tone::Identity ? uint8_t(x) : byte(f(x));
    return t;
}

// `first` then `then`.
Table then(const Table& first, const Table& then) {
    Table t;
    for (size_t x = 0; x < 256; ++x) t[x] = then[first[x]];
    return t;
}

ToneCurve levels_curve(const LevelsRecord& r) {
    ToneCurve f;
    f.kind = Tone::Levels;
    f.k[0] = std::clamp(r.in_black, 0, 255), f.k[1] = std::clamp(r.in_white, 0, 255);
    f.k[2] = std::clamp(r.out_black, 0, 255), f.k[3] = std::clamp(r.out_white, 0, 255);
    f.k[4] = std::isfinite(r.gamma) ? std::clamp(r.gamma, 0.01, 10.0) : 1.0;
    return f;
}

// A natural cubic spline through the points (sorted by input, one a place), held to the ends beyond them;
// a map's values.
ToneCurve point_curve(const CurveChannel& c) {
    ToneCurve f;
    if (c.map.size() == 256) {
        f.kind = Tone::Map;
        f.y.assign(c.map.begin(), c.map.end());
        return f;
    }
    std::vector<std::pair<double, double>> p;
    for (const CurvePoint& q : c.points) p.emplace_back(std::clamp(q.input, 0, 255), std::clamp(q.output, 0, 255));
    std::stable_sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    p.erase(std::unique(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first == b.first; }), p.end());
    if (p.size() < 2) return f;
    const size_t n = p.size();
    // The second derivatives m (zero at the ends), by the tridiagonal system of the spline's continuity.
    std::vector<double> m(n, 0), c2(n, 0), d(n, 0);
    for (size_t i = 1; i + 1 < n; ++i) {
        double h0 = p[i].first - p[i - 1].first, h1 = p[i + 1].first - p[i].first;
        double a = h0 / 6, b = (h0 + h1) / 3, cc = h1 / 6;
        double r = (p[i + 1].second - p[i].second) / h1 - (p[i].second - p[i - 1].second) / h0;
        double denom = b - a * c2[i - 1];
        c2[i] = cc / denom, d[i] = (r - a * d[i - 1]) / denom;
    }
    for (size_t i = n - 2; i >= 1; --i) m[i] = d[i] - c2[i] * m[i + 1];
    f.kind = Tone::Points;
    for (const auto& q : p) f.x.push_back(q.first), f.y.push_back(q.second);
    f.m = std::move(m);
    return f;
}

double to_linear(double v) { return std::pow(v, 2.2); }
double from_linear(double v) { return std::pow(v, 1 / 2.2); }

ToneCurve exposure_curve(const ExposureBlock& e) {
    ToneCurve f;
    f.kind = Tone::Exposure;
    f.k[0] = std::exp2(std::isfinite(e.exposure) ? std::clamp<double>(e.exposure, -20, 20) : 0);
    f.k[1] = std::isfinite(e.offset) ? std::clamp<double>(e.offset, -1, 1) : 0;
    f.k[2] = std::isfinite(e.gamma) ? std::clamp<double>(e.gamma, 0.01, 9.99) : 1;
    return f;
}

ToneCurve brightness_curve(const BrightnessContrastBlock& b, bool legacy) {
    ToneCurve f;
    f.kind = legacy ? Tone::LegacyBrightness : Tone::Brightness;
    const double bright = std::clamp(b.brightness, -150, 150), contrast = std::clamp(b.contrast, -100, 100);
    f.k[0] = bright;
    if (legacy)
        f.k[1] = contrast < 0 ? (100 + contrast) / 100 : 100 / std::max(1e-3, 100 - contrast), f.k[2] = std::clamp(b.mean, 0, 255);
    else
        f.k[1] = contrast >= 0 ? 1 / (1 - contrast / 101) : 1 + contrast / 100;
    return f;
}

// Colour balance's weight of a tone at v (0..1): rising or falling through `centre` over a quarter.
double tone(double v, double centre, bool rising) {
    return std::clamp((rising ? v - centre : centre - v) / 0.25 + 0.5, 0.0, 1.0);
}

// The curves of levels or curves: channel c of the document's (the one of a grayscale document for all)
// and then the composite; of a CMYK document's inks, the composite and then each ink's own.
template <class Of>
void channel_curves(Adjustment& a, Of of) {
    if (a.inks) {
        for (int c = 0; c < 4; ++c) a.curves[size_t(c)] = {of(0), of(c + 1)};
        return;
    }
    for (int c = 0; c < 3; ++c) a.curves[size_t(c)] = {of(a.gray ? 1 : c + 1), of(0)};
}

// Whether a curve gives every value back (at any depth: one that holds values to the range does not).
bool unchanging(const ToneCurve& f) {
    switch (f.kind) {
    case Tone::Identity: return true;
    case Tone::Levels: return f.k[0] == 0 && f.k[1] == 255 && f.k[2] == 0 && f.k[3] == 255 && f.k[4] == 1;
    case Tone::Points:  // every point on the diagonal, from 0 to 255 (beyond its end points a curve holds)
        for (size_t i = 0; i < f.x.size(); ++i)
            if (f.x[i] != f.y[i]) return false;
        return f.x.front() == 0 && f.x.back() == 255;
    case Tone::Map:
        for (size_t i = 0; i < f.y.size(); ++i)
            if (f.y[i] != double(i)) return false;
        return true;
    case Tone::Exposure: return f.k[0] == 1 && f.k[1] == 0 && f.k[2] == 1;
    case Tone::Brightness: case Tone::LegacyBrightness: return f.k[0] == 0 && f.k[1] == 1;
    case Tone::Balance: return f.k[0] == 0 && f.k[1] == 0 && f.k[2] == 0;
    default: return false;
    }
}

// Whether the mixer gives each of the first `n` channels back (each output 100 % of its own input alone).
bool unmixed(const ChannelMixerBlock& m, size_t n) {
    if (m.monochrome) return false;
    for (size_t c = 0; c < n && c < m.outputs.size(); ++c) {
        const MixerRecord& r = m.outputs[c];
        if (r.constant != 0) return false;
        for (size_t k = 0; k < n; ++k)
            if (r.inputs[k] != (k == c ? 100 : 0)) return false;
    }
    return true;
}

// Whether the adjustment's settings change no colour.
bool changes_nothing(const Adjustment& a) {
    using Kind = Adjustment::Kind;
    switch (a.kind) {
    case Kind::Tables:
        for (const auto& c : a.curves)
            if (!unchanging(c[0]) || !unchanging(c[1])) return false;
        return true;
    case Kind::HueSaturation: {
        const HueSaturationBlock& h = a.hue;
        if (h.colorize || h.hue != 0 || h.saturation != 0 || h.lightness != 0) return false;
        for (const HueRange& r : h.ranges)
            if (r.hue != 0 || r.saturation != 0 || r.lightness != 0) return false;
        return true;
    }
    case Kind::Vibrance: return a.vibrance.vibrance == 0 && a.vibrance.saturation == 0;
    case Kind::ChannelMixer: return unmixed(a.mixer, a.inks ? 4 : a.gray ? 1 : 3);
    case Kind::SelectiveColour:
        for (const auto& c : a.selective.corrections)
            if (c != std::array<int, 4>{}) return false;
        return true;
    case Kind::PhotoFilter: return a.density == 0;
    default: return false;
    }
}

// The map's ramp: its colour stops (the opacity ones it does not draw) by its method, eased by its smoothness,
// as every gradient's (make_ramp()); a map without stops runs from black to white.
GradientMapping gradient_mapping(const GradientMapBlock& g) {
    GradientMapping out;
    out.reversed = g.reversed;
    std::vector<GradientStop> stops;
    for (const GradientMapStop& s : g.color_stops) {
        if (stops.size() >= 256) break;
        GradientStop stop{std::clamp(s.location / 4096.0, 0.0, 1.0), std::clamp(s.midpoint / 100.0, 0.0, 1.0), {0, 0, 0, 1}};
        for (int c = 0; c < 3; ++c) stop.value[c] = s.color[size_t(c)] / 65535.0;
        stops.push_back(stop);
    }
    if (stops.empty()) stops.push_back(GradientStop{0, 0.5, {0, 0, 0, 1}}), stops.push_back(GradientStop{1, 0.5, {1, 1, 1, 1}});
    out.ramp = make_ramp(gradient_method(g.method), std::move(stops), {}, g.interpolation / 4096.0);
    return out;
}

// The map's colour (0..255) at the place t (0..1) along its stops (a reversed map's at 1 - the luminosity).
void gradient_colour(const GradientMapping& g, double t, double rgb[3]) {
    ramp_colour(g.ramp, t, rgb);
    for (int c = 0; c < 3; ++c) rgb[c] *= 255;
}

// The ramp, 256 RGB entries by luminosity.
std::vector<uint8_t> gradient_ramp(const GradientMapping& g) {
    std::vector<uint8_t> ramp(256 * 3);
    for (int k = 0; k < 256; ++k) {
        double rgb[3];
        gradient_colour(g, (g.reversed ? 255 - k : k) / 255.0, rgb);
        for (int c = 0; c < 3; ++c) ramp[size_t(k) * 3 + size_t(c)] = byte(rgb[c]);
    }
    return ramp;
}

// The luminosity of an RGB pixel, 0..255, rounded (at or above level l exactly where its value is at or
// above l - 1/2).
inline uint32_t luminosity(const uint8_t* p) { return (299u * p[0] + 587u * p[1] + 114u * p[2] + 500) / 1000; }

// The one tone curve of every channel.
void all_channels(Adjustment& a, const ToneCurve& f) {
    for (auto& c : a.curves) c = {f, ToneCurve{}};
}

}  // namespace

std::array<uint8_t, 256> curve_levels(const CurveChannel& c) { return tone_table(point_curve(c)); }

double ToneCurve::operator()(double v) const {
    switch (kind) {
    case Tone::Identity: return v;
    case Tone::Levels: {
        const double ib = k[0], iw = k[1], ob = k[2], ow = k[3], gamma = k[4];
        const double t = iw != ib ? std::clamp((v - ib) / (iw - ib), 0.0, 1.0) : (v >= ib ? 1.0 : 0.0);
        return ob + std::pow(t, 1 / gamma) * (ow - ob);
    }
    case Tone::Points: {
        if (v <= x.front()) return y.front();
        if (v >= x.back()) return y.back();
        const size_t i = size_t(std::lower_bound(x.begin() + 1, x.end(), v) - x.begin());
        const double x0 = x[i - 1], x1 = x[i], h = x1 - x0, a = (x1 - v) / h, b = (v - x0) / h;
        return a * y[i - 1] + b * y[i] + ((a * a * a - a) * m[i - 1] + (b * b * b - b) * m[i]) * h * h / 6;
    }
    case Tone::Map: {  // between the values of the two levels around v
        const double t = std::clamp(v, 0.0, 255.0), i = std::min(std::floor(t), 254.0), f = t - i;
        return y[size_t(i)] + (y[size_t(i) + 1] - y[size_t(i)]) * f;
    }
    case Tone::Exposure: {
        const double lin = std::max(0.0, to_linear(std::max(0.0, v) / 255.0) * k[0] + k[1]);
        return from_linear(std::pow(lin, 1 / k[2])) * 255;
    }
    case Tone::Posterize: {  // n levels: floor(v n / 256) of n - 1 steps
        const double n = k[0];
        return std::clamp(std::floor(v * n / 256), 0.0, n - 1) * 255 / (n - 1);
    }
    case Tone::Invert: return 255 - v;
    case Tone::Brightness: {
        const double bright = k[0], c = k[1];
        double t = std::clamp(v / 255.0, 0.0, 1.0);
        t = bright >= 0 ? 1 - std::pow(1 - t, 1 + bright / 100) : std::pow(t, 1 - bright / 100);
        return (0.5 + (t - 0.5) * c) * 255;
    }
    case Tone::LegacyBrightness: return (v - k[2]) * k[1] + k[2] + k[0];
    case Tone::Balance: {  // each tone's shift (k[0..2]: shadows, midtones, highlights) by its weight at v
        const double t = v / 255.0;
        const double shadows = tone(t, 0.333, false) * 0.7, highlights = tone(t, 0.667, true) * 0.7;
        const double midtones = tone(t, 0.333, true) * tone(t, 0.667, false) * 0.7;
        return (t + (k[0] * shadows + k[1] * midtones + k[2] * highlights) / 100) * 255;
    }
    }
    return v;
}

std::unique_ptr<Adjustment> read_adjustment(const Document& doc, const Layer& layer) {
    if (kind_of(layer) != LayerKind::Adjustment) return nullptr;
    const TaggedBlock* b = kind_block(layer);
    if (b == nullptr) return nullptr;
    return adjustment_of(b->key, b->data, doc.mode == ColorMode::Grayscale, doc.mode == ColorMode::CMYK);
}

std::unique_ptr<Adjustment> adjustment_of(const std::string& key, const Bytes& data, bool gray, bool cmyk) {
    auto a = std::make_unique<Adjustment>();
    a->gray = gray;
    a->inks = cmyk && (key == "levl" || key == "curv" || key == "mixr" || key == "selc");
    using Kind = Adjustment::Kind;
    bool ok = true;
    if (key == "levl") {
        LevelsBlock l;
        ok = l.parse(data) && !l.records.empty();
        if (ok) channel_curves(*a, [&](int c) {
            return size_t(c) < l.records.size() ? levels_curve(l.records[size_t(c)]) : ToneCurve{};
        });
    } else if (key == "curv") {
        CurvesBlock cb;
        ok = cb.parse(data);
        if (ok) channel_curves(*a, [&](int c) {
            for (const CurveChannel& ch : cb.active())
                if (ch.channel == c) return point_curve(ch);
            return ToneCurve{};
        });
    } else if (key == "expA") {
        ExposureBlock e;
        ok = e.parse(data);
        if (ok) all_channels(*a, exposure_curve(e));
    } else if (key == "post" || key == "thrs") {
        LevelBlock l;
        ok = l.parse(data);
        if (key == "post") {
            ToneCurve f;
            f.kind = Tone::Posterize, f.k[0] = std::clamp(l.value, 2, 255);
            all_channels(*a, f);
        } else {
            a->kind = Kind::Threshold, a->level = std::clamp(l.value, 1, 255);
        }
    } else if (key == "nvrt") {
        ToneCurve f;
        f.kind = Tone::Invert;
        all_channels(*a, f);
    } else if (key == "brit" || key == "CgEd") {
        BrightnessContrastBlock bc;
        ok = key == "brit" ? bc.parse_brit(data) : bc.parse_cged(data);
        if (ok) all_channels(*a, brightness_curve(bc, key == "brit" || bc.use_legacy));
    } else if (key == "grdm") {
        GradientMapBlock g;
        ok = g.parse(data);
        a->kind = Kind::GradientMap;
        if (ok) a->mapping = gradient_mapping(g), a->ramp = gradient_ramp(a->mapping);
    } else if (key == "blnc") {
        ColorBalanceBlock c;
        ok = c.parse(data);
        if (ok) {
            for (size_t ch = 0; ch < 3; ++ch) {
                ToneCurve& f = a->curves[ch][0];
                f.kind = Tone::Balance;
                f.k[0] = std::clamp(c.shadows[ch], -100, 100), f.k[1] = std::clamp(c.midtones[ch], -100, 100);
                f.k[2] = std::clamp(c.highlights[ch], -100, 100);
            }
            a->keep_lightness = c.preserve_luminosity;
        }
    } else if (key == "hue2" || key == "hue ") {
        a->kind = Kind::HueSaturation, ok = a->hue.parse(data);
    } else if (key == "blwh") {
        a->kind = Kind::BlackWhite, ok = a->mono.parse(data);
    } else if (key == "mixr") {
        a->kind = Kind::ChannelMixer, ok = a->mixer.parse(data);
    } else if (key == "selc") {
        a->kind = Kind::SelectiveColour, ok = a->selective.parse(data);
    } else if (key == "vibA") {
        a->kind = Kind::Vibrance, ok = a->vibrance.parse(data);
    } else if (key == "phfl") {
        PhotoFilterBlock p;
        ok = p.parse(data);
        a->kind = Kind::PhotoFilter;
        if (ok) photo_filter_colour(p, a->filter), a->density = std::clamp(p.density, 0, 100) / 100.0, a->preserve = p.preserve_luminosity;
    } else if (key == "clrL") {
        a->kind = Kind::Lookup, a->lookup = read_colour_lookup(data), ok = a->lookup != nullptr;
    } else {
        return nullptr;  // one drawn by no model here
    }
    if (!ok) return nullptr;
    a->identity = changes_nothing(*a);
    if (a->kind == Kind::Tables)
        for (size_t c = 0; c < 3; ++c) a->tables[c] = then(tone_table(a->curves[c][0]), tone_table(a->curves[c][1]));
    return a;
}

namespace {

// The colour adjustments that are not tables, on one pixel's RGB (0..255).
void adjust_rgb(const Adjustment& a, double rgb[3]) {
    using Kind = Adjustment::Kind;
    switch (a.kind) {
    case Kind::HueSaturation: hue_saturation(a.hue, rgb); break;
    case Kind::BlackWhite: black_white(a.mono, rgb); break;
    case Kind::PhotoFilter: photo_filter(a, rgb); break;
    case Kind::ChannelMixer: channel_mixer(a.mixer, rgb); break;
    case Kind::SelectiveColour: selective_colour(a.selective, rgb); break;
    case Kind::Vibrance: vibrance(a.vibrance, rgb); break;
    case Kind::Lookup: a.lookup->apply(rgb); break;
    default: break;
    }
}

}  // namespace

bool carries_colours(const Adjustment& a) {
    using Kind = Adjustment::Kind;
    switch (a.kind) {
    case Kind::GradientMap: case Kind::PhotoFilter: case Kind::Lookup: case Kind::HueSaturation: case Kind::BlackWhite:
        return true;
    default: return false;
    }
}

bool passes_over(const Adjustment& a, Blend mode) {
    if (!a.identity) return false;
    switch (mode) {
    case Blend::Normal: case Blend::PassThrough: case Blend::Dissolve: case Blend::Darken: case Blend::Lighten:
    case Blend::DarkerColor: case Blend::LighterColor: case Blend::Hue: case Blend::Saturation: case Blend::Color:
    case Blend::Luminosity:
        return true;
    default: return false;
    }
}

void adjust_pixels(const Adjustment& a, const uint8_t* in, uint8_t* out, int32_t count) {
    using Kind = Adjustment::Kind;
    if (a.identity) {
        std::memcpy(out, in, size_t(count) * 4);
        return;
    }
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t* p = in + size_t(k) * 4;
        uint8_t* o = out + size_t(k) * 4;
        o[3] = p[3];
        if (p[3] == 0) {
            o[0] = p[0], o[1] = p[1], o[2] = p[2];
            continue;
        }
        switch (a.kind) {
        case Kind::Tables:
            if (!a.keep_lightness) {
                for (int c = 0; c < 3; ++c) o[c] = a.tables[size_t(c)][p[c]];
            } else {
                const double was[3] = {double(p[0]), double(p[1]), double(p[2])};
                double rgb[3] = {double(a.tables[0][p[0]]), double(a.tables[1][p[1]]), double(a.tables[2][p[2]])};
                keep_lightness(was, rgb);
                for (int c = 0; c < 3; ++c) o[c] = byte(rgb[c]);
            }
            continue;
        case Kind::Threshold: {
            const uint8_t v = luminosity(p) >= uint32_t(a.level) ? 255 : 0;
            o[0] = o[1] = o[2] = v;
            continue;
        }
        case Kind::GradientMap: std::memcpy(o, &a.ramp[luminosity(p) * 3], 3); continue;
        default: break;
        }
        double rgb[3] = {double(p[0]), double(p[1]), double(p[2])};
        adjust_rgb(a, rgb);
        for (int c = 0; c < 3; ++c) o[c] = byte(rgb[c]);
    }
}

void adjust_colour(const Adjustment& a, double rgb[3]) {
    using Kind = Adjustment::Kind;
    switch (a.kind) {
    case Kind::Tables: {
        const double was[3] = {rgb[0], rgb[1], rgb[2]};
        for (size_t c = 0; c < 3; ++c) rgb[c] = a.curves[c][1](a.curves[c][0](rgb[c]));
        if (a.keep_lightness) keep_lightness(was, rgb);
        return;
    }
    case Kind::Threshold:
    case Kind::GradientMap: {
        const double lum = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
        if (a.kind == Kind::Threshold) {
            rgb[0] = rgb[1] = rgb[2] = lum >= a.level - 0.5 ? 255 : 0;
            return;
        }
        const double t = std::clamp(lum / 255, 0.0, 1.0);
        gradient_colour(a.mapping, a.mapping.reversed ? 1 - t : t, rgb);
        return;
    }
    default: adjust_rgb(a, rgb); return;
    }
}

void adjust_inks(const Adjustment& a, const double rgb[3], double v[4]) {
    using Kind = Adjustment::Kind;
    switch (a.kind) {
    case Kind::Tables:
        for (size_t c = 0; c < 4; ++c) v[c] = a.curves[c][1](a.curves[c][0](v[c]));
        return;
    case Kind::ChannelMixer: channel_mixer_inks(a.mixer, v); return;
    case Kind::SelectiveColour: selective_colour_inks(a.selective, rgb, v); return;
    default: return;
    }
}

void mix_adjusted(Blend mode, const uint8_t* table, uint8_t* b, const uint8_t* s, const uint8_t* cover, int32_t count,
                  uint8_t* mixed) {
    const bool joint = non_separable(mode);
    if (joint) blend_pixels(mode, b, s, cover, count, mixed);
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t a = cover[k];
        uint8_t* d = b + size_t(k) * 4;
        if (a == 0 || d[3] == 0) continue;
        const uint8_t* src = s + size_t(k) * 4;
        for (int c = 0; c < 3; ++c) {
            uint32_t blended = joint ? mixed[size_t(k) * 4 + size_t(c)] : table != nullptr ? table[size_t(d[c]) * 256 + src[c]] : src[c];
            d[c] = uint8_t(div255(blended * a + uint32_t(d[c]) * (255 - a)));
        }
    }
}

}  // namespace psdfile
