// Colour at depth: model conversions through RGB, the separation, and the colour operations over deep planes,
// each written once over the sample type.
#include "deep_colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "colour_rows.h"
#include "threads.h"
#include "threshold.h"

namespace imaging::deep {

namespace {

double unit_clamp(double v) { return v >= 0.0 ? (v <= 1.0 ? v : 1.0) : 0.0; }  // NaN -> 0

// ---- Lab ----

// XYZ of linear sRGB (the primaries' matrix of the common image libraries) and its inverse, D65 white.
constexpr double kXyzOfRgb[3][3] = {{0.412453, 0.357580, 0.180423},
                                    {0.212671, 0.715160, 0.072169},
                                    {0.019334, 0.119193, 0.950227}};
constexpr double kWhite[3] = {0.95047, 1.0, 1.08883};

struct Inverse {
    double m[3][3];
    Inverse() {
        const double(&a)[3][3] = kXyzOfRgb;
        const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                // The cofactor of a[c][r], over the determinant.
                const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
                m[r][c] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
            }
    }
};
const Inverse kRgbOfXyz;

double linear(double c) { return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92; }
double encoded(double c) { return c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c; }
double lab_f(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }
double lab_f_inverse(double f) { return f > 0.2068966 ? f * f * f : (f - 16.0 / 116.0) / 7.787; }


// ---- samples ----

template <class T>
constexpr double kOne = double(Sample<T>::one);
// A sample's value as arithmetic reads it (floats through finite()).
template <class T>
double value(T v) {
    if constexpr (std::is_floating_point_v<T>) return finite(double(v));
    else return double(v);
}
template <class T>
double unit(T v) { return value(v) / kOne<T>; }
template <class T>
T sample(double u) { return Sample<T>::of(u * kOne<T>); }
// Lab's a and b: the sample of 0, and the samples a unit.
template <class T>
constexpr double kCentre = std::is_floating_point_v<T> ? 0.5 : (double(Sample<T>::full) + 1.0) / 2.0;
template <class T>
constexpr double kPerUnit = std::is_floating_point_v<T> ? 1.0 / 256.0 : (double(Sample<T>::full) + 1.0) / 256.0;
template <class T>
double ab_of(T v) { return (value(v) - kCentre<T>) / kPerUnit<T>; }
template <class T>
double ab_scale(double a) { return a * kPerUnit<T> + kCentre<T>; }

// The planes of an image as samples of T.
template <class T>
struct Planes {
    std::vector<T*> p;
    Model model;
    int colours;
    explicit Planes(const DeepImage& im) : model(im.model), colours(im.colours) {
        for (const auto& plane : im.planes) p.push_back(reinterpret_cast<T*>(const_cast<uint8_t*>(plane.data())));
    }
    T* alpha() const { return p[colours]; }

    // Pixel i's colour as RGB.
    void read(size_t i, double rgb[3]) const {
        switch (model) {
        case Model::RGB:
            rgb[0] = unit(p[0][i]), rgb[1] = unit(p[1][i]), rgb[2] = unit(p[2][i]);
            return;
        case Model::CMYK: {
            const double s[4] = {unit(p[0][i]), unit(p[1][i]), unit(p[2][i]), unit(p[3][i])};
            return unseparate(s, rgb);
        }
        case Model::Lab: {
            const double lab[3] = {unit(p[0][i]) * 100.0, ab_of(p[1][i]), ab_of(p[2][i])};
            return lab_to_rgb(lab, rgb);
        }
        default:
            rgb[0] = rgb[1] = rgb[2] = unit(p[0][i]);
            return;
        }
    }
    // The model's colour values of RGB in the sample scale, unrounded (model_colours() of them: a gray
    // for every plane of a Multi image).
    void values(const double rgb[3], double* v) const {
        switch (model) {
        case Model::RGB:
            for (int k = 0; k < 3; ++k) v[k] = rgb[k] * kOne<T>;
            return;
        case Model::CMYK: {
            double s[4];
            separate(rgb, s);
            for (int k = 0; k < 4; ++k) v[k] = s[k] * kOne<T>;
            return;
        }
        case Model::Lab: {
            double lab[3];
            rgb_to_lab(rgb, lab);
            return lab_values(lab, v);
        }
        default:
            v[0] = luma(rgb) * kOne<T>;
            return;
        }
    }
    static void lab_values(const double lab[3], double* v) {
        v[0] = lab[0] / 100.0 * kOne<T>, v[1] = ab_scale<T>(lab[1]), v[2] = ab_scale<T>(lab[2]);
    }
    void write_lab(size_t i, const double lab[3]) const {
        double v[3];
        lab_values(lab, v);
        for (int k = 0; k < 3; ++k) p[size_t(k)][i] = Sample<T>::of(v[k]);
    }
    void write(size_t i, const double rgb[3]) const {
        double v[4];
        values(rgb, v);
        const int given = model_colours(model);
        for (int k = 0; k < colours; ++k) p[size_t(k)][i] = Sample<T>::of(v[std::min(k, given - 1)]);
    }
    // The samples of a colour (colour_of) for each plane, alpha last.
    std::vector<T> samples(const Colour& c) const {
        std::vector<T> out;
        for (int k = 0; k < colours; ++k) out.push_back(Sample<T>::of(c.v[std::min(k, c.colours - 1)]));
        out.push_back(Sample<T>::of(c.v[c.colours]));
        return out;
    }
};

// Runs `fn(begin, end)` over the image's pixel indexes in pieces of whole rows on the row threads.
template <class F>
void in_pieces(const DeepImage& im, F fn) {
    if (im.empty()) return;
    const size_t w = size_t(im.width), h = size_t(im.height);
    const unsigned threads = threads_for(uint64_t(im.count()) * im.bytes * unsigned(im.plane_count()));
    if (threads <= 1) return fn(size_t(0), w * h);
    const size_t pieces = std::min(h, size_t(threads) * 4);
    psdfile::parallel_indexes(pieces, threads, [&](unsigned, size_t k) {
        const size_t begin = h * k / pieces * w, end = h * (k + 1) / pieces * w;
        if (begin < end) fn(begin, end);
    });
}

// The most ink any pixel of a CMYK image holds (C + M + Y + K, each 0..1).
template <class T>
double most_ink(const Planes<T>& planes, size_t count) {
    double most = 0.0;
    for (size_t i = 0; i < count; ++i) {
        double ink = 4.0;
        for (int k = 0; k < 4; ++k) ink -= unit_clamp(unit(planes.p[size_t(k)][i]));
        most = std::max(most, ink);
    }
    return most;
}

// The ink of an RGB colour for a pixel that held the stored black `black` (1 for none): that black kept
// where the colour is dark enough for it (less black where it is not), cyan, magenta and yellow what is
// left; full gray component replacement instead where that would pass `limit` total ink.
void separate_keeping(const double rgb[3], double black, double limit, double cmyk[4]) {
    const double c[3] = {unit_clamp(rgb[0]), unit_clamp(rgb[1]), unit_clamp(rgb[2])};
    const double k = std::max({unit_clamp(black), c[0], c[1], c[2]});
    double ink = 1.0 - k;
    for (int j = 0; j < 3; ++j) {
        cmyk[j] = k > 0.0 ? std::min(1.0, c[j] / k) : 1.0;
        ink += 1.0 - cmyk[j];
    }
    cmyk[3] = k;
    if (ink > limit + 1e-9) separate(rgb, cmyk);
}

// Whether an operation moved a colour (beyond the noise of the arithmetic that recomputed it).
bool moved(const double a[3], const double b[3]) {
    return std::fabs(a[0] - b[0]) > 1e-9 || std::fabs(a[1] - b[1]) > 1e-9 || std::fabs(a[2] - b[2]) > 1e-9;
}

// How a colour operation defined in RGB writes a CMYK pixel whose colour it changed.
enum class Ink { Keep, Gray };

// Calls `fn(T{}, rgb, i)` with every pixel's colour as RGB (Lab's unclipped, so that colours outside sRGB
// keep their values); where it answers true and the colour moved, the pixel takes the changed colour: Lab
// unclipped, CMYK keeping its black within the image's most ink (Ink::Keep) or separated with full gray
// component replacement (Ink::Gray: a gray is black ink alone). A pixel whose colour did not move keeps its
// samples.
template <class F>
void each_rgb(DeepImage& im, F fn, Ink ink = Ink::Keep) {
    with_sample_type(im.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(im);
        const double limit = im.model == Model::CMYK && ink == Ink::Keep ? most_ink(planes, im.count()) : kInkLimit;
        in_pieces(im, [&](size_t begin, size_t end) {
            double rgb[3], before[3];
            for (size_t i = begin; i < end; ++i) {
                if (im.model == Model::Lab) {
                    const double lab[3] = {unit(planes.p[0][i]) * 100.0, ab_of(planes.p[1][i]), ab_of(planes.p[2][i])};
                    lab_to_rgb_unclipped(lab, rgb);
                } else {
                    planes.read(i, rgb);
                }
                std::copy(rgb, rgb + 3, before);
                if (!fn(t, rgb, i) || !moved(before, rgb)) continue;
                if (im.model == Model::Lab) {
                    double lab[3];
                    rgb_to_lab(rgb, lab);
                    if (rgb[0] == rgb[1] && rgb[1] == rgb[2]) lab[1] = lab[2] = 0.0;  // a gray is neutral
                    planes.write_lab(i, lab);
                } else if (im.model == Model::CMYK && ink == Ink::Keep) {
                    double cmyk[4];
                    separate_keeping(rgb, unit(planes.p[3][i]), limit, cmyk);
                    for (int k = 0; k < 4; ++k) planes.p[size_t(k)][i] = sample<T>(cmyk[k]);
                } else {
                    planes.write(i, rgb);
                }
            }
        });
    });
}

// The luma of a colour in the sample scale of T; for integer types of its samples rounded, in the 16-bit
// fixed point of the 8-bit path (colour.h), so that 8-bit samples have the lumas 8-bit pixels have.
template <class T>
double luma_at(const double rgb[3]) {
    if constexpr (std::is_floating_point_v<T>) {
        return luma(rgb);
    } else {
        const uint64_t r = sample<T>(rgb[0]), g = sample<T>(rgb[1]), b = sample<T>(rgb[2]);
        return double((r * 19595u + g * 38470u + b * 7471u + 0x8000u) >> 16);
    }
}

// Curves of the value (nominal 0..1) per channel: the contrast stretch, gamma.
struct Curve {
    enum class Kind { Stretch, Power } kind;
    double k[3];
    double operator()(int c, double u) const {
        if (kind == Kind::Stretch) return (u - 0.5) * k[0] + 0.5;
        return u >= 0.0 ? std::pow(u, k[c]) : -std::pow(-u, k[c]);
    }
};

// Planes [first, first + count) each through `curve(k, u)` (k counted from `first`, u the sample's value in
// 0..1 of full scale): integer samples by one table a plane (colour_rows.h), floats by the formula.
template <class C>
void curve_planes(DeepImage& im, int first, int count, C curve) {
    with_sample_type(im.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(im);
        if constexpr (std::is_floating_point_v<T>) {
            in_pieces(im, [&](size_t begin, size_t end) {
                for (int k = 0; k < count; ++k) {
                    T* s = planes.p[size_t(first + k)];
                    for (size_t i = begin; i < end; ++i) s[i] = Sample<T>::of(curve(k, unit(s[i])));
                }
            });
        } else {
            const size_t n = size_t(Sample<T>::full) + 1;
            std::vector<T> table(n * size_t(count));
            const T* tables[4] = {};
            for (int k = 0; k < count; ++k) {
                T* tk = table.data() + size_t(k) * n;
                for (size_t v = 0; v < n; ++v) tk[v] = sample<T>(curve(k, unit(T(v))));
                tables[k] = tk;
            }
            in_pieces(im, [&](size_t begin, size_t end) {
                rows::Channels<T> ch;
                ch.count = count;
                for (int k = 0; k < count; ++k) ch.c[k] = planes.p[size_t(first + k)] + begin;
                rows::look_up(ch, end - begin, tables);
            });
        }
    });
}

// A CMYK image's pixels that an operation on the inks themselves took beyond `limit` total ink separated
// again (keeping their black where they can) within it.
void limit_ink(DeepImage& im, double limit) {
    with_sample_type(im.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(im);
        in_pieces(im, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                double s[4], ink = 4.0;
                for (int k = 0; k < 4; ++k) ink -= (s[k] = unit_clamp(unit(planes.p[size_t(k)][i])));
                if (ink <= limit + 1e-9) continue;
                double rgb[3], cmyk[4];
                unseparate(s, rgb);
                separate_keeping(rgb, s[3], limit, cmyk);
                for (int k = 0; k < 4; ++k) planes.p[size_t(k)][i] = sample<T>(cmyk[k]);
            }
        });
    });
}

// The most ink of a CMYK image's pixels.
double most_ink_of(const DeepImage& im) {
    return with_sample_type(im.bytes, [&](auto t) { return most_ink(Planes<decltype(t)>(im), im.count()); });
}

// A curve given per red, green and blue: on RGB each plane through its own; on gray and multichannel planes
// the luma of the three; on CMYK the inks themselves (as stored, full scale no ink) when the three are one
// curve, else through RGB keeping black; on Lab, L alone when they are one, else through unclipped RGB.
void apply_curve(DeepImage& im, const Curve& curve, bool one_curve) {
    switch (im.model) {
    case Model::RGB:
        return curve_planes(im, 0, 3, [&](int k, double u) { return curve(k, u); });
    case Model::CMYK:
        if (!one_curve) break;
        {
            const double limit = most_ink_of(im);
            curve_planes(im, 0, 4, [&](int, double u) { return curve(0, u); });
            return limit_ink(im, limit);
        }
    case Model::Lab:
        if (!one_curve) break;
        return curve_planes(im, 0, 1, [&](int, double u) { return curve(0, u); });
    default:
        return curve_planes(im, 0, im.colours, [&](int, double u) {
            const double v[3] = {curve(0, u), curve(1, u), curve(2, u)};
            return luma(v);
        });
    }
    each_rgb(im, [&](auto, double* rgb, size_t) {
        for (int c = 0; c < 3; ++c) rgb[c] = curve(c, rgb[c]);
        return true;
    });
}

// The nearest palette entry of a colour by squared RGB distance (the first of equals), with a small cache
// of the colours looked up last.
class Nearest {
public:
    explicit Nearest(const std::vector<std::array<double, 3>>& palette) : palette_(palette) {}
    size_t operator()(const double c[3]) {
        uint64_t bits[3];
        std::memcpy(bits, c, sizeof bits);
        const size_t slot = size_t(((bits[0] * 31 + bits[1]) * 31 + bits[2]) * 0x9E3779B97F4A7C15ull >> 52);
        Entry& e = cache_[slot];
        if (e.used && std::memcmp(e.key, c, sizeof e.key) == 0) return e.index;
        size_t best = 0;
        double best_d = -1;
        for (size_t k = 0; k < palette_.size(); ++k) {
            const double dr = c[0] - palette_[k][0], dg = c[1] - palette_[k][1], db = c[2] - palette_[k][2];
            const double d = dr * dr + dg * dg + db * db;
            if (best_d < 0 || d < best_d) best_d = d, best = k;
        }
        std::memcpy(e.key, c, sizeof e.key);
        e.index = best, e.used = true;
        return best;
    }

private:
    struct Entry {
        double key[3];
        size_t index = 0;
        bool used = false;
    };
    const std::vector<std::array<double, 3>>& palette_;
    std::vector<Entry> cache_ = std::vector<Entry>(4096);
};

}  // namespace

// ---- colour values ----

double srgb_linear(double c) { return linear(c); }

void linear_to_lab(const double lin[3], double lab[3]) {
    double f[3];
    for (int k = 0; k < 3; ++k)
        f[k] = lab_f((kXyzOfRgb[k][0] * lin[0] + kXyzOfRgb[k][1] * lin[1] + kXyzOfRgb[k][2] * lin[2]) / kWhite[k]);
    lab[0] = 116.0 * f[1] - 16.0, lab[1] = 500.0 * (f[0] - f[1]), lab[2] = 200.0 * (f[1] - f[2]);
}

void rgb_to_lab(const double rgb[3], double lab[3]) {
    const double lin[3] = {linear(rgb[0]), linear(rgb[1]), linear(rgb[2])};
    linear_to_lab(lin, lab);
}

void lab_to_rgb(const double lab[3], double rgb[3]) {
    const double clipped[3] = {lab[0], lab[1], std::min(lab[2], 200.0 * (lab[0] + 16.0) / 116.0)};
    lab_to_rgb_unclipped(clipped, rgb);
    for (int k = 0; k < 3; ++k) rgb[k] = unit_clamp(rgb[k]);
}

void lab_to_rgb_unclipped(const double lab[3], double rgb[3]) {
    const double fy = (lab[0] + 16.0) / 116.0;
    const double f[3] = {lab[1] / 500.0 + fy, fy, fy - lab[2] / 200.0};
    double xyz[3];
    for (int k = 0; k < 3; ++k) xyz[k] = lab_f_inverse(f[k]) * kWhite[k];
    for (int k = 0; k < 3; ++k) {
        const double* m = kRgbOfXyz.m[k];
        rgb[k] = encoded(m[0] * xyz[0] + m[1] * xyz[1] + m[2] * xyz[2]);
    }
}

void lab_of_values(const double v[3], int bytes, double lab[3]) {
    with_sample_type(bytes, [&](auto t) {
        using T = decltype(t);
        lab[0] = v[0] * 100.0;
        for (int k = 1; k < 3; ++k) lab[k] = (v[k] * kOne<T> - kCentre<T>) / kPerUnit<T>;
    });
}

void values_of_lab(const double lab[3], int bytes, double v[3]) {
    with_sample_type(bytes, [&](auto t) {
        using T = decltype(t);
        v[0] = lab[0] / 100.0;
        for (int k = 1; k < 3; ++k) v[k] = ab_scale<T>(lab[k]) / kOne<T>;
    });
}

void separate(const double rgb[3], double cmyk[4]) {
    const double c[3] = {unit_clamp(rgb[0]), unit_clamp(rgb[1]), unit_clamp(rgb[2])};
    const double hi = std::max({c[0], c[1], c[2]});
    cmyk[3] = hi;
    for (int k = 0; k < 3; ++k) cmyk[k] = hi > 0.0 ? std::min(1.0, c[k] / hi) : 1.0;
}

void unseparate(const double cmyk[4], double rgb[3]) {
    const double k = unit_clamp(cmyk[3]);
    for (int c = 0; c < 3; ++c) rgb[c] = unit_clamp(cmyk[c]) * k;
}

// ---- conversion ----

void convert(const DeepImage& src, Model to, int bytes, DeepImage& out) {
    const int colours = to == Model::Multi ? (src.model == Model::Multi ? src.colours : 1) : model_colours(to);
    out = DeepImage(src.width, src.height, bytes, to, colours);
    const bool same = src.model == to && src.colours == colours;
    with_sample_type(src.bytes, [&](auto s) {
        using S = decltype(s);
        with_sample_type(bytes, [&](auto d) {
            using D = decltype(d);
            const Planes<S> from(src);
            const Planes<D> into(out);
            // Integer RGB to Lab takes each sample's linear light from a table (the same values as by formula).
            std::vector<double> linear_of;
            if constexpr (!std::is_floating_point_v<S>)
                if (src.model == Model::RGB && to == Model::Lab)
                    for (size_t v = 0; v <= size_t(Sample<S>::full); ++v) linear_of.push_back(linear(unit(S(v))));
            in_pieces(src, [&](size_t begin, size_t end) {
                // Alpha, and the colour planes of the same model, by depth alone.
                for (int k = same ? 0 : src.colours; k <= src.colours; ++k) {
                    const S* a = from.p[k];
                    D* b = into.p[k == src.colours ? colours : k];
                    if (to == Model::Lab && (k == 1 || k == 2) && k != src.colours) {
                        for (size_t i = begin; i < end; ++i) b[i] = Sample<D>::of(ab_scale<D>(ab_of(a[i])));
                    } else if constexpr (std::is_same_v<S, D> && !std::is_floating_point_v<S>) {
                        std::copy(a + begin, a + end, b + begin);
                    } else {
                        for (size_t i = begin; i < end; ++i) b[i] = sample<D>(unit(a[i]));
                    }
                }
                if (same) return;
                if (!linear_of.empty()) {
                    double lin[3], lab[3];
                    for (size_t i = begin; i < end; ++i) {
                        for (int k = 0; k < 3; ++k) lin[k] = linear_of[size_t(from.p[size_t(k)][i])];
                        linear_to_lab(lin, lab);
                        into.write_lab(i, lab);
                    }
                    return;
                }
                double rgb[3];
                for (size_t i = begin; i < end; ++i) {
                    from.read(i, rgb);
                    into.write(i, rgb);
                }
            });
        });
    });
}

Colour colour_of(uint32_t argb, Model model, int bytes) {
    Colour c;
    c.colours = model_colours(model);
    const double rgb[3] = {(argb >> 16 & 0xFFu) / 255.0, (argb >> 8 & 0xFFu) / 255.0, (argb & 0xFFu) / 255.0};
    with_sample_type(bytes, [&](auto t) {
        using T = decltype(t);
        DeepImage none;
        none.model = model, none.colours = c.colours;
        Planes<T> planes(none);
        planes.values(rgb, c.v);
        c.v[c.colours] = (argb >> 24) / 255.0 * kOne<T>;
    });
    return c;
}

uint32_t argb_of(const Colour& c, Model model, int bytes) {
    return with_sample_type(bytes, [&](auto t) {
        using T = decltype(t);
        DeepImage one(1, 1, bytes, model, model == Model::Multi ? 1 : 0);
        for (int k = 0; k < one.plane_count() && k <= c.colours; ++k)
            one.plane<T>(k).px[0] = Sample<T>::of(c.v[std::min(k, c.colours)]);
        return argb_at(one, 0);
    });
}

uint32_t argb_at(const DeepImage& image, size_t index) {
    return with_sample_type(image.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(image);
        double rgb[3];
        planes.read(index, rgb);
        auto byte = [](double u) { return uint32_t(Sample<uint8_t>::of(u * 255.0)); };
        return byte(unit(planes.alpha()[index])) << 24 | byte(rgb[0]) << 16 | byte(rgb[1]) << 8 | byte(rgb[2]);
    });
}

// ---- colour operations ----

// An operation that changes no colour returns before touching a sample; RGB planes go through the loops
// the 8-bit pixels go through (colour_rows.h).
void grayscale(DeepImage& image) {
    if (image.empty() || image.model == Model::Gray || image.model == Model::Multi) return;
    if (image.model == Model::RGB) {
        return with_sample_type(image.bytes, [&](auto t) {
            using T = decltype(t);
            const Planes<T> planes(image);
            rows::in_pieces(image.count(), uint64_t(image.count()) * image.bytes * 3, [&](size_t begin, size_t end) {
                rows::Channels<T> ch;
                for (int k = 0; k < 3; ++k) ch.c[k] = planes.p[size_t(k)] + begin;
                rows::gray(ch, end - begin);
            });
        });
    }
    each_rgb(image, [](auto, double* rgb, size_t) {
        rgb[0] = rgb[1] = rgb[2] = luma(rgb);
        return true;
    }, Ink::Gray);
}

void brightness(DeepImage& image, int32_t amount) {
    if (amount == 0 || image.empty()) return;
    // Every colour plane; the inks themselves on CMYK (more level, less ink); L alone on Lab.
    const int planes_changed = image.model == Model::Lab ? 1 : image.colours;
    const double limit = image.model == Model::CMYK ? most_ink_of(image) : kInkLimit;
    with_sample_type(image.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(image);
        rows::in_pieces(image.count(), uint64_t(image.count()) * image.bytes * unsigned(planes_changed),
                        [&](size_t begin, size_t end) {
                            for (int k = 0; k < planes_changed; ++k)
                                rows::add_levels(planes.p[size_t(k)] + begin, end - begin, false, amount);
                        });
    });
    if (image.model == Model::CMYK) limit_ink(image, limit);
}

bool contrast(DeepImage& image, float value) {
    if (!(value >= -100.0f && value <= 100.0f)) return false;
    if (value == 0.0f || image.empty()) return true;
    const double f = std::pow((100.0 + value) / 100.0, 2.0);
    apply_curve(image, {Curve::Kind::Stretch, {f, f, f}}, true);
    return true;
}

bool gamma(DeepImage& image, float red, float green, float blue) {
    for (float g : {red, green, blue})
        if (!(g > 0.0f) || !std::isfinite(g)) return false;
    if ((red == 1.0f && green == 1.0f && blue == 1.0f) || image.empty()) return true;
    apply_curve(image, {Curve::Kind::Power, {1.0 / red, 1.0 / green, 1.0 / blue}}, red == green && green == blue);
    return true;
}

void binarize_fixed(DeepImage& image, uint8_t threshold) {
    each_rgb(image, [&](auto t, double* rgb, size_t) {
        using T = decltype(t);
        const double white = luma_at<T>(rgb) > threshold / 255.0 * kOne<T> ? 1.0 : 0.0;
        rgb[0] = rgb[1] = rgb[2] = white;
        return true;
    }, Ink::Gray);
}

void add_luma_histogram(const DeepImage& image, uint64_t hist[256]) {
    with_sample_type(image.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(image);
        double rgb[3];
        for (size_t i = 0; i < image.count(); ++i) {
            planes.read(i, rgb);
            ++hist[Sample<uint8_t>::of(luma_at<T>(rgb) / kOne<T> * 255.0)];
        }
    });
}

void binarize_bradley(DeepImage& image, double difference, int64_t window) {
    if (image.empty()) return;
    const int32_t width = image.width, height = image.height;
    std::vector<double> lumas(image.count());
    each_rgb(image, [&](auto t, double* rgb, size_t i) {
        lumas[i] = luma_at<decltype(t)>(rgb);
        return false;
    });
    std::vector<uint8_t> white(image.count());
    bradley_rule<double>(lumas.data(), width, height, difference, window, [&](int32_t x, int32_t y, bool w) {
        white[size_t(y) * size_t(width) + size_t(x)] = w;
    });
    each_rgb(image, [&](auto, double* rgb, size_t i) {
        rgb[0] = rgb[1] = rgb[2] = white[i] ? 1.0 : 0.0;
        return true;
    }, Ink::Gray);
}

void dither(DeepImage& image, DitherMethod method, const std::vector<uint32_t>& palette) {
    if (image.empty() || palette.empty()) return;
    std::vector<std::array<double, 3>> entries;
    for (uint32_t e : palette) entries.push_back({(e >> 16 & 0xFFu) / 255.0, (e >> 8 & 0xFFu) / 255.0, (e & 0xFFu) / 255.0});
    with_sample_type(image.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(image);
        const size_t width = size_t(image.width);
        Nearest nearest(entries);
        const double limit = image.model == Model::CMYK ? most_ink(planes, image.count()) : kInkLimit;
        // Errors for this row and the next, one pixel of margin on either side (Floyd-Steinberg).
        std::vector<double> here((width + 2) * 3, 0.0), next((width + 2) * 3, 0.0);
        double rgb[3], before[3];
        for (size_t y = 0; y < size_t(image.height); ++y) {
            std::fill(next.begin(), next.end(), 0.0);
            for (size_t x = 0; x < width; ++x) {
                const size_t i = y * width + x;
                planes.read(i, rgb);
                std::copy(rgb, rgb + 3, before);
                if (method == DitherMethod::FloydSteinberg)
                    for (int c = 0; c < 3; ++c) rgb[c] = unit_clamp(rgb[c] + here[(x + 1) * 3 + size_t(c)]);
                const std::array<double, 3>& got = entries[nearest(rgb)];
                // A pixel whose colour is its palette entry already keeps its samples; ink keeps its black
                // where the entry allows.
                if (image.model == Model::CMYK && moved(before, got.data())) {
                    double cmyk[4];
                    separate_keeping(got.data(), unit(planes.p[3][i]), limit, cmyk);
                    for (int k = 0; k < 4; ++k) planes.p[size_t(k)][i] = sample<T>(cmyk[k]);
                } else if (image.model != Model::CMYK && (image.model != Model::Lab || moved(before, got.data()))) {
                    planes.write(i, got.data());
                }
                if (method != DitherMethod::FloydSteinberg) continue;
                for (size_t c = 0; c < 3; ++c) {
                    const double err = rgb[c] - got[c];
                    here[(x + 2) * 3 + c] += err * (7.0 / 16.0);
                    next[x * 3 + c] += err * (3.0 / 16.0);
                    next[(x + 1) * 3 + c] += err * (5.0 / 16.0);
                    next[(x + 2) * 3 + c] += err * (1.0 / 16.0);
                }
            }
            std::swap(here, next);
        }
    });
}

namespace {

// Pixel i of a CMYK image given the RGB colour `rgb`: its ink kept where its colour is that already, else
// separated keeping its black within `limit` total ink.
template <class T>
void put_ink(const Planes<T>& planes, size_t i, const double rgb[3], double limit) {
    double have[3];
    planes.read(i, have);
    if (!moved(have, rgb)) return;
    double cmyk[4];
    separate_keeping(rgb, unit(planes.p[3][i]), limit, cmyk);
    for (int k = 0; k < 4; ++k) planes.p[size_t(k)][i] = sample<T>(cmyk[k]);
}

}  // namespace

void replace_color(DeepImage& image, uint32_t from, uint8_t tolerance, uint32_t to) {
    const Colour target = colour_of(to, image.model, image.bytes);
    const double to_rgb[3] = {(to >> 16 & 0xFFu) / 255.0, (to >> 8 & 0xFFu) / 255.0, (to & 0xFFu) / 255.0};
    const double want[4] = {double(from >> 16 & 0xFFu), double(from >> 8 & 0xFFu), double(from & 0xFFu),
                            double(from >> 24)};
    with_sample_type(image.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(image);
        const std::vector<T> put = planes.samples(target);
        const double limit = image.model == Model::CMYK ? most_ink(planes, image.count()) : kInkLimit;
        in_pieces(image, [&](size_t begin, size_t end) {
            double rgb[3];
            for (size_t i = begin; i < end; ++i) {
                planes.read(i, rgb);
                const double have[4] = {rgb[0] * 255.0, rgb[1] * 255.0, rgb[2] * 255.0, unit(planes.alpha()[i]) * 255.0};
                bool near = true;
                for (int c = 0; c < 4 && near; ++c) near = std::fabs(have[c] - want[c]) <= tolerance;
                if (!near) continue;
                if (image.model == Model::CMYK) {
                    put_ink(planes, i, to_rgb, limit);
                    planes.alpha()[i] = put[size_t(planes.colours)];
                    continue;
                }
                for (int k = 0; k <= planes.colours; ++k) planes.p[size_t(k)][i] = put[size_t(k)];
            }
        });
    });
}

void replace_non_transparent(DeepImage& image, uint32_t to) {
    const Colour target = colour_of(to, image.model, image.bytes);
    const double to_rgb[3] = {(to >> 16 & 0xFFu) / 255.0, (to >> 8 & 0xFFu) / 255.0, (to & 0xFFu) / 255.0};
    with_sample_type(image.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(image);
        const std::vector<T> put = planes.samples(target);
        const double limit = image.model == Model::CMYK ? most_ink(planes, image.count()) : kInkLimit;
        in_pieces(image, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                if (planes.alpha()[i] == T(0)) continue;
                if (image.model == Model::CMYK) put_ink(planes, i, to_rgb, limit);
                else for (int k = 0; k < planes.colours; ++k) planes.p[size_t(k)][i] = put[size_t(k)];
            }
        });
    });
}

}  // namespace imaging::deep
