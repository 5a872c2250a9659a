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
// - gradient map: the ramp of its colour stops (midpoints as a gradient's) at the luminosity, by its method: classic
//   (sRGB, eased by the smoothness), linear (linear light) or perceptual (Oklab).
// A grayscale document's one channel takes its channel's settings (levels' and curves' first channel).
#include "adjustments.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blend_rows.h"
#include "gradients.h"
#include "layer_kinds.h"

namespace psdfile {

namespace {

using Table = std::array<uint8_t, 256>;

uint8_t byte(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); }

Table identity() {
    Table t;
    for (int x = 0; x < 256; ++x) t[size_t(x)] = uint8_t(x);
    return t;
}

// `first` then `then`.
Table then(const Table& first, const Table& then) {
    Table t;
    for (size_t x = 0; x < 256; ++x) t[x] = then[first[x]];
    return t;
}

Table levels_table(const LevelsRecord& r) {
    Table t;
    const double ib = std::clamp(r.in_black, 0, 255), iw = std::clamp(r.in_white, 0, 255);
    const double ob = std::clamp(r.out_black, 0, 255), ow = std::clamp(r.out_white, 0, 255);
    const double gamma = std::isfinite(r.gamma) ? std::clamp(r.gamma, 0.01, 10.0) : 1.0;
    for (int x = 0; x < 256; ++x) {
        double v = iw != ib ? std::clamp((x - ib) / (iw - ib), 0.0, 1.0) : (x >= ib ? 1.0 : 0.0);
        t[size_t(x)] = byte(ob + std::pow(v, 1 / gamma) * (ow - ob));
    }
    return t;
}

// A natural cubic spline through the points (sorted by input, one a place), held to the ends beyond them.
Table curve_table(const CurveChannel& c) {
    if (c.map.size() == 256) {
        Table t;
        std::copy(c.map.begin(), c.map.end(), t.begin());
        return t;
    }
    std::vector<std::pair<double, double>> p;
    for (const CurvePoint& q : c.points) p.emplace_back(std::clamp(q.input, 0, 255), std::clamp(q.output, 0, 255));
    std::stable_sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    p.erase(std::unique(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first == b.first; }), p.end());
    if (p.size() < 2) return identity();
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
    Table t;
    size_t k = 1;
    for (int x = 0; x < 256; ++x) {
        if (x <= p.front().first) { t[size_t(x)] = byte(p.front().second); continue; }
        if (x >= p.back().first) { t[size_t(x)] = byte(p.back().second); continue; }
        while (p[k].first < x) ++k;
        const double x0 = p[k - 1].first, x1 = p[k].first, h = x1 - x0, a = (x1 - x) / h, b = (x - x0) / h;
        double y = a * p[k - 1].second + b * p[k].second + ((a * a * a - a) * m[k - 1] + (b * b * b - b) * m[k]) * h * h / 6;
        t[size_t(x)] = byte(y);
    }
    return t;
}

double to_linear(double v) { return std::pow(v, 2.2); }
double from_linear(double v) { return std::pow(v, 1 / 2.2); }

Table exposure_table(const ExposureBlock& e) {
    const double gain = std::exp2(std::isfinite(e.exposure) ? std::clamp<double>(e.exposure, -20, 20) : 0);
    const double offset = std::isfinite(e.offset) ? std::clamp<double>(e.offset, -1, 1) : 0;
    const double gamma = std::isfinite(e.gamma) ? std::clamp<double>(e.gamma, 0.01, 9.99) : 1;
    Table t;
    for (int x = 0; x < 256; ++x) {
        double v = std::max(0.0, to_linear(x / 255.0) * gain + offset);
        t[size_t(x)] = byte(from_linear(std::pow(v, 1 / gamma)) * 255);
    }
    return t;
}

Table posterize_table(int levels) {
    const int n = std::clamp(levels, 2, 255);
    Table t;
    for (int x = 0; x < 256; ++x) t[size_t(x)] = byte(double(x * n / 256) * 255 / (n - 1));
    return t;
}

Table brightness_table(const BrightnessContrastBlock& b, bool legacy) {
    Table t;
    const double bright = std::clamp(b.brightness, -150, 150), contrast = std::clamp(b.contrast, -100, 100);
    for (int x = 0; x < 256; ++x) {
        if (legacy) {
            const double mean = std::clamp(b.mean, 0, 255);
            const double c = contrast < 0 ? (100 + contrast) / 100 : 100 / std::max(1e-3, 100 - contrast);
            t[size_t(x)] = byte((x - mean) * c + mean + bright);
            continue;
        }
        double v = x / 255.0;
        v = bright >= 0 ? 1 - std::pow(1 - v, 1 + bright / 100) : std::pow(v, 1 - bright / 100);
        const double c = contrast >= 0 ? 1 / (1 - contrast / 101) : 1 + contrast / 100;
        t[size_t(x)] = byte((0.5 + (v - 0.5) * c) * 255);
    }
    return t;
}

// The tables of levels or curves: channel c of the document's (the one of a grayscale document for all)
// and then the composite.
template <class Of>
void channel_tables(Adjustment& a, Of of) {
    for (int c = 0; c < 3; ++c) a.tables[size_t(c)] = then(of(a.gray ? 1 : c + 1), of(0));
}

// sRGB (0..1) to linear light and back.
double srgb_to_linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(std::max(v, 0.0), 1 / 2.4) - 0.055; }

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

// The map's ramp, 256 RGB entries by luminosity. The classic method interpolates the stops' sRGB values,
// eased by the smoothness; the linear one their linear-light values, the perceptual one their Oklab
// coordinates, both without easing (the smoothness is the classic method's alone).
std::vector<uint8_t> gradient_map_ramp(const GradientMapBlock& g) {
    enum class Space { Classic, Linear, Perceptual };
    const Space space = g.method == "Lnr " ? Space::Linear : g.method == "Perc" ? Space::Perceptual : Space::Classic;
    std::vector<GradientStop> stops;
    for (const GradientMapStop& s : g.color_stops) {
        if (stops.size() >= 256) break;
        GradientStop stop{std::clamp(s.location / 4096.0, 0.0, 1.0), std::clamp(s.midpoint / 100.0, 0.0, 1.0), {0, 0, 0, 1}};
        for (int c = 0; c < 3; ++c) stop.value[c] = s.color[size_t(c)] / 65535.0;
        stops.push_back(stop);
    }
    std::stable_sort(stops.begin(), stops.end(), [](const GradientStop& a, const GradientStop& b) { return a.at < b.at; });
    if (stops.empty()) stops.push_back(GradientStop{0, 0.5, {0, 0, 0, 1}}), stops.push_back(GradientStop{1, 0.5, {1, 1, 1, 1}});
    for (GradientStop& s : stops) {
        if (space == Space::Classic) continue;
        double linear[3];
        for (int c = 0; c < 3; ++c) linear[c] = srgb_to_linear(s.value[c]);
        if (space == Space::Perceptual) to_oklab(linear, s.value);
        else std::copy(linear, linear + 3, s.value);
    }
    const double smooth = space == Space::Classic ? 0.5 * std::clamp(g.interpolation / 4096.0, 0.0, 1.0) : 0.0;
    std::vector<uint8_t> ramp(256 * 3);
    for (int k = 0; k < 256; ++k) {
        double v[3], rgb[3];
        ramp_between(stops, (g.reversed ? 255 - k : k) / 255.0, smooth, 3, v);
        if (space == Space::Perceptual) from_oklab(v, rgb);
        else std::copy(v, v + 3, rgb);
        if (space != Space::Classic)
            for (double& c : rgb) c = linear_to_srgb(std::clamp(c, 0.0, 1.0));
        for (int c = 0; c < 3; ++c) ramp[size_t(k) * 3 + size_t(c)] = byte(rgb[c] * 255);
    }
    return ramp;
}

// The luminosity of an RGB pixel, 0..255.
inline uint32_t luminosity(const uint8_t* p) { return (299u * p[0] + 587u * p[1] + 114u * p[2] + 500) / 1000; }

}  // namespace

std::unique_ptr<Adjustment> read_adjustment(const Document& doc, const Layer& layer) {
    if (kind_of(layer) != LayerKind::Adjustment) return nullptr;
    const TaggedBlock* b = kind_block(layer);
    if (b == nullptr) return nullptr;
    return adjustment_of(b->key, b->data, doc.mode == ColorMode::Grayscale);
}

std::unique_ptr<Adjustment> adjustment_of(const std::string& key, const Bytes& data, bool gray) {
    auto a = std::make_unique<Adjustment>();
    a->gray = gray;
    using Kind = Adjustment::Kind;
    bool ok = true;
    if (key == "levl") {
        LevelsBlock l;
        ok = l.parse(data) && !l.records.empty();
        if (ok) channel_tables(*a, [&](int c) {
            return size_t(c) < l.records.size() ? levels_table(l.records[size_t(c)]) : identity();
        });
    } else if (key == "curv") {
        CurvesBlock cb;
        ok = cb.parse(data);
        if (ok) channel_tables(*a, [&](int c) {
            for (const CurveChannel& ch : cb.active())
                if (ch.channel == c) return curve_table(ch);
            return identity();
        });
    } else if (key == "expA") {
        ExposureBlock e;
        ok = e.parse(data);
        if (ok) a->tables.fill(exposure_table(e));
    } else if (key == "post" || key == "thrs") {
        LevelBlock l;
        ok = l.parse(data);
        if (key == "post") a->tables.fill(posterize_table(l.value));
        else a->kind = Kind::Threshold, a->level = std::clamp(l.value, 1, 255);
    } else if (key == "nvrt") {
        Table t;
        for (int x = 0; x < 256; ++x) t[size_t(x)] = uint8_t(255 - x);
        a->tables.fill(t);
    } else if (key == "brit" || key == "CgEd") {
        BrightnessContrastBlock bc;
        ok = key == "brit" ? bc.parse_brit(data) : bc.parse_cged(data);
        if (ok) a->tables.fill(brightness_table(bc, key == "brit" || bc.use_legacy));
    } else if (key == "grdm") {
        GradientMapBlock g;
        ok = g.parse(data);
        a->kind = Kind::GradientMap;
        if (ok) a->ramp = gradient_map_ramp(g);
    } else if (key == "blnc") {
        ColorBalanceBlock c;
        ok = c.parse(data);
        if (ok) colour_balance_tables(c, a->tables), a->keep_lightness = c.preserve_luminosity;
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
    } else {
        return nullptr;  // one drawn by no model here (a colour lookup)
    }
    if (!ok) return nullptr;
    return a;
}

void adjust_pixels(const Adjustment& a, const uint8_t* in, uint8_t* out, int32_t count) {
    using Kind = Adjustment::Kind;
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
                double rgb[3] = {double(a.tables[0][p[0]]), double(a.tables[1][p[1]]), double(a.tables[2][p[2]])};
                keep_lightness(p, rgb);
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
        switch (a.kind) {
        case Kind::HueSaturation: hue_saturation(a.hue, rgb); break;
        case Kind::BlackWhite: black_white(a.mono, rgb); break;
        case Kind::PhotoFilter: photo_filter(a, rgb); break;
        case Kind::ChannelMixer: channel_mixer(a.mixer, rgb); break;
        case Kind::SelectiveColour: selective_colour(a.selective, rgb); break;
        case Kind::Vibrance: vibrance(a.vibrance, rgb); break;
        default: break;
        }
        for (int c = 0; c < 3; ++c) o[c] = byte(rgb[c]);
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
