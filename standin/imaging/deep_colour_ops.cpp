// The colour operations over deep planes (deep_colour.h): gray, brightness, contrast and gamma on the samples
// or the inks, thresholds, dithering and colour replacement, each written once over the sample type.
#include "deep_colour.h"

#include <algorithm>
#include <cfloat>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "colour_rows.h"
#include "deep_colour_planes.h"
#include "dither_levels.h"
#include "icc_transforms.h"
#include "palette_search.h"
#include "parallel.h"
#include "threads.h"
#include "threshold.h"

namespace imaging::deep {

using namespace planes;

namespace {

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

// each_rgb() on CMYK and Lab planes: each run of pixels to sRGB through the model's default profile and the
// colours the operation moved back through it (a Lab gray exactly neutral), the others keeping their samples.
template <class T, class F>
void each_rgb_through_profile(DeepImage& im, F fn) {
    const icc::ProfileRef& profile = icc::default_for(im.model, im.bytes);
    const icc::TransformRef to = icc::transform(profile, im.bytes, icc::srgb(), 4);
    const icc::TransformRef back = icc::transform(icc::srgb(), 4, profile, im.bytes);
    const Planes<T> planes(im);
    const int C = im.colours;
    in_pieces(im, [&](size_t begin, size_t end) {
        constexpr size_t kRun = 256;
        float rgb[3][kRun], moved_rgb[3][kRun];
        T made[4][kRun];
        uint32_t at[kRun];
        for (size_t from = begin; from < end; from += kRun) {
            const size_t n = std::min(kRun, end - from);
            const void* in[4] = {};
            for (int k = 0; k < C && k < 4; ++k) in[k] = planes.p[size_t(k)] + from;
            void* shown[3] = {rgb[0], rgb[1], rgb[2]};
            to->planes(in, shown, n);
            size_t m = 0;
            for (size_t i = 0; i < n; ++i) {
                double c[3] = {std::clamp(double(rgb[0][i]), 0.0, 1.0), std::clamp(double(rgb[1][i]), 0.0, 1.0),
                               std::clamp(double(rgb[2][i]), 0.0, 1.0)};
                const double before[3] = {c[0], c[1], c[2]};
                if (!fn(T{}, c, from + i) || !moved(before, c)) continue;
                for (int k = 0; k < 3; ++k) moved_rgb[k][m] = float(c[k]);
                at[m++] = uint32_t(i);
            }
            if (m == 0) continue;
            const void* from_rgb[3] = {moved_rgb[0], moved_rgb[1], moved_rgb[2]};
            void* into[4] = {made[0], made[1], made[2], made[3]};
            back->planes(from_rgb, into, m);
            for (size_t j = 0; j < m; ++j) {
                const size_t i = from + at[j];
                const bool gray = moved_rgb[0][j] == moved_rgb[1][j] && moved_rgb[1][j] == moved_rgb[2][j];
                for (int k = 0; k < C && k < 4; ++k)
                    planes.p[size_t(k)][i] = im.model == Model::Lab && k > 0 && gray ? T(kCentre<T>) : made[k][j];
            }
        }
    });
}

// Calls `fn(T{}, rgb, i)` with every pixel's colour as sRGB (0..1); where it answers true and the colour moved,
// the pixel takes the changed colour, else it keeps its samples. CMYK and Lab go to sRGB and back through
// their model's default profile (above); RGB and gray planes take the colour as they are (a gray its luma).
template <class F>
void each_rgb(DeepImage& im, F fn) {
    if (im.model == Model::CMYK || im.model == Model::Lab)
        return with_sample_type(im.bytes, [&](auto t) { each_rgb_through_profile<decltype(t)>(im, fn); });
    with_sample_type(im.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(im);
        in_pieces(im, [&](size_t begin, size_t end) {
            double rgb[3], before[3];
            for (size_t i = begin; i < end; ++i) {
                planes.read(i, rgb);
                std::copy(rgb, rgb + 3, before);
                if (fn(t, rgb, i) && moved(before, rgb)) planes.write(i, rgb);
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
            if (im.count() < n) {  // fewer pixels than a table has entries: each sample through the curve
                return in_pieces(im, [&](size_t begin, size_t end) {
                    for (int k = 0; k < count; ++k) {
                        T* s = planes.p[size_t(first + k)];
                        for (size_t i = begin; i < end; ++i) s[i] = sample<T>(curve(k, unit(s[i])));
                    }
                });
            }
            std::vector<T> table(n * size_t(count));
            const T* tables[4] = {};
            for (int k = 0; k < count; ++k) tables[k] = table.data() + size_t(k) * n;
            // The entries on the row threads (the curve may take three powers an entry).
            rows::in_pieces(n, uint64_t(n) * 64 * unsigned(count), [&](size_t begin, size_t end) {
                for (int k = 0; k < count; ++k)
                    for (size_t v = begin; v < end; ++v) table[size_t(k) * n + v] = sample<T>(curve(k, unit(T(v))));
            });
            in_pieces(im, [&](size_t begin, size_t end) {
                rows::Channels<T> ch;
                ch.count = count;
                for (int k = 0; k < count; ++k) ch.c[k] = planes.p[size_t(first + k)] + begin;
                rows::look_up(ch, end - begin, tables);
            });
        }
    });
}

// Planes [first, first + count) through the curve on the row loops (colour_rows.h), for 16-bit and float
// samples: each plane k's own exponent where `per_plane`, else the first. Inks take the power curve in
// double precision: a level more ink on a pixel at the image's most would separate it again.
void curve_rows(DeepImage& im, int first, int count, const Curve& curve, bool per_plane) {
    with_sample_type(im.bytes, [&](auto t) {
        using T = decltype(t);
        if constexpr (!std::is_same_v<T, uint8_t>) {
            const Planes<T> planes(im);
            rows::in_pieces(im.count(), uint64_t(im.count()) * im.bytes * unsigned(count), [&](size_t begin, size_t end) {
                for (int k = 0; k < count; ++k) {
                    T* s = planes.p[size_t(first + k)] + begin;
                    const double e = curve.k[per_plane ? k : 0];
                    if (curve.kind == Curve::Kind::Stretch) rows::stretch(s, end - begin, e);
                    else rows::power(s, end - begin, e, im.model == Model::CMYK);
                }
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
    // 8-bit samples by a table of their 256 values, deeper ones on the row loops.
    auto through = [&](int first, int count, bool per_plane) {
        if (im.bytes != 1) return curve_rows(im, first, count, curve, per_plane);
        curve_planes(im, first, count, [&](int k, double u) { return curve(per_plane ? k : 0, u); });
    };
    switch (im.model) {
    case Model::RGB:
        return through(0, 3, true);
    case Model::CMYK:
        if (!one_curve) break;
        {
            const double limit = most_ink_of(im);
            through(0, 4, false);
            return limit_ink(im, limit);
        }
    case Model::Lab:
        if (!one_curve) break;
        return through(0, 1, false);
    default:
        if (one_curve && im.bytes != 1) return curve_rows(im, 0, im.colours, curve, false);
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

// The nearest palette entry of a colour by squared RGB distance (the first of equals; palette_search.h),
// with a small cache of the colours looked up last where they may come again. One a thread.
class Nearest {
public:
    // `cached`: whether colours are likely to come again (not with an error diffused over them).
    Nearest(const std::vector<std::array<double, 3>>& palette, bool cached)
        : search_(palette), cache_(cached && palette.size() > 8 ? 4096 : 0) {}
    size_t operator()(const double c[3]) {
        if (cache_.empty()) return search_(c);
        uint64_t bits[3];
        std::memcpy(bits, c, sizeof bits);
        const size_t slot = size_t(((bits[0] * 31 + bits[1]) * 31 + bits[2]) * 0x9E3779B97F4A7C15ull >> 52);
        Entry& e = cache_[slot];
        if (e.used && std::memcmp(e.key, c, sizeof e.key) == 0) return e.index;
        const size_t best = search_(c);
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
    PaletteSearch<double> search_;
    std::vector<Entry> cache_;
};

}  // namespace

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
    if (image.model == Model::Lab) {  // a Lab colour's gray is its L: a and b to their centre, L and alpha kept
        return with_sample_type(image.bytes, [&](auto t) {
            using T = decltype(t);
            const Planes<T> planes(image);
            const T centre = T(kCentre<T>);
            for (int k = 1; k < 3; ++k) std::fill(planes.p[size_t(k)], planes.p[size_t(k)] + image.count(), centre);
        });
    }
    each_rgb(image, [](auto, double* rgb, size_t) {
        rgb[0] = rgb[1] = rgb[2] = luma(rgb);
        return true;
    });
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
                                rows::add_levels(planes.p[size_t(k)] + begin, end - begin, amount);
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
    // RGB and gray planes on the row loops: integers white above the whole levels the cut holds (a luma is a
    // whole level, so above threshold / 255 of full scale is above its floor), floats above the cut itself.
    if (image.model == Model::RGB || image.model == Model::Gray) {
        return with_sample_type(image.bytes, [&](auto t) {
            using T = decltype(t);
            const Planes<T> planes(image);
            const int count = image.colours;
            const auto cut = [&] {
                if constexpr (std::is_floating_point_v<T>) return threshold / 255.0 * kOne<T>;
                else return uint32_t(std::floor(threshold / 255.0 * kOne<T>));
            }();
            rows::in_pieces(image.count(), uint64_t(image.count()) * image.bytes * unsigned(count),
                            [&](size_t begin, size_t end) {
                                rows::Channels<T> ch;
                                ch.count = count;
                                for (int k = 0; k < count; ++k) ch.c[k] = planes.p[size_t(k)] + begin;
                                rows::threshold(ch, end - begin, cut);
                            });
        });
    }
    each_rgb(image, [&](auto t, double* rgb, size_t) {
        using T = decltype(t);
        const double white = luma_at<T>(rgb) > threshold / 255.0 * kOne<T> ? 1.0 : 0.0;
        rgb[0] = rgb[1] = rgb[2] = white;
        return true;
    });
}

void add_luma_histogram(const DeepImage& image, uint64_t hist[256]) {
    with_sample_type(image.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(image);
        // RGB and gray planes by their lumas on the row loops (colour_rows.h): integer ones for integers.
        if (image.model == Model::RGB || image.model == Model::Gray) {
            rows::Channels<T> ch;
            ch.count = image.colours;
            for (int k = 0; k < ch.count; ++k) ch.c[k] = planes.p[size_t(k)];
            return rows::add_luma_levels(ch, image.count(), hist);
        }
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
    });
}

namespace {

// 8-bit RGB and gray planes dither as 8-bit ARGB pixels do (dither_levels.h): a gray read as the colour of
// red, green and blue its level, and given the gray an entry's colour is stored as in an 8-bit gray channel
// (0.299 R + 0.587 G + 0.114 B in thousandths, rounded).
void dither_levels(DeepImage& image, DitherMethod method, const std::vector<uint32_t>& palette) {
    const Planes<uint8_t> planes(image);
    const size_t width = size_t(image.width), height = size_t(image.height);
    const uint64_t work = uint64_t(image.count()) * unsigned(image.plane_count());
    // Each entry's samples, a plane's for all entries together.
    const size_t n = palette.size();
    std::vector<uint8_t> samples(n * 3);
    for (size_t e = 0; e < n; ++e) {
        const uint32_t c = palette[e];
        samples[e] = uint8_t(c >> 16), samples[n + e] = uint8_t(c >> 8), samples[2 * n + e] = uint8_t(c);
        if (image.model == Model::Gray)
            samples[e] = uint8_t(((c >> 16 & 0xFFu) * 299 + (c >> 8 & 0xFFu) * 587 + (c & 0xFFu) * 114 + 500) / 1000);
    }
    if (image.model == Model::RGB) {
        struct Row {
            uint8_t *r, *g, *b;
            const uint8_t *to_r, *to_g, *to_b;
            void read(size_t x, int c[3]) const { c[0] = r[x], c[1] = g[x], c[2] = b[x]; }
            void put(size_t x, uint32_t e) const { r[x] = to_r[e], g[x] = to_g[e], b[x] = to_b[e]; }
        };
        const uint8_t* s = samples.data();
        return levels::dither_rows(width, height, method, palette, work, [&](size_t y) {
            const size_t at = y * width;
            return Row{planes.p[0] + at, planes.p[1] + at, planes.p[2] + at, s, s + n, s + 2 * n};
        });
    }
    struct Row {
        uint8_t* v;
        const uint8_t* to;
        void read(size_t x, int c[3]) const { c[0] = c[1] = c[2] = v[x]; }
        void put(size_t x, uint32_t e) const { v[x] = to[e]; }
    };
    levels::dither_rows(width, height, method, palette, work,
                        [&](size_t y) { return Row{planes.p[0] + y * width, samples.data()}; });
}

}  // namespace

void dither(DeepImage& image, DitherMethod method, const std::vector<uint32_t>& palette) {
    if (image.empty() || palette.empty()) return;
    if (image.argb_samples()) return dither_levels(image, method, palette);
    std::vector<std::array<double, 3>> entries;
    for (uint32_t e : palette) entries.push_back({(e >> 16 & 0xFFu) / 255.0, (e >> 8 & 0xFFu) / 255.0, (e & 0xFFu) / 255.0});
    with_sample_type(image.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(image);
        const size_t width = size_t(image.width), height = size_t(image.height);
        const double limit = image.model == Model::CMYK ? most_ink(planes, image.count()) : kInkLimit;
        const unsigned threads = threads_for(uint64_t(image.count()) * image.bytes * unsigned(image.plane_count()) * 8);
        std::vector<Nearest> nearest(threads, Nearest(entries, method != DitherMethod::FloydSteinberg));
        // What write() puts for each entry, once (the samples of every plane but ink's, which depends on
        // the pixel's black).
        const size_t colours = size_t(image.colours);
        std::vector<T> entry_samples;
        if (image.model != Model::CMYK) {
            DeepImage one(1, 1, image.bytes, image.model, image.colours);
            const Planes<T> at(one);
            for (const auto& e : entries) {
                at.write(0, e.data());
                for (size_t k = 0; k < colours; ++k) entry_samples.push_back(at.p[k][0]);
            }
        }
        // Pixel i takes its palette entry `e` (its colour `before` as read): one whose colour is that entry
        // already keeps its samples; ink keeps its black where the entry allows.
        auto take = [&](size_t i, const double before[3], size_t e) {
            const double* got = entries[e].data();
            if (image.model == Model::CMYK) {
                if (!moved(before, got)) return;
                double cmyk[4];
                separate_keeping(got, unit(planes.p[3][i]), limit, cmyk);
                for (int k = 0; k < 4; ++k) planes.p[size_t(k)][i] = sample<T>(cmyk[k]);
            } else if (image.model != Model::Lab || moved(before, got)) {
                const T* v = entry_samples.data() + e * colours;
                for (size_t k = 0; k < colours; ++k) planes.p[k][i] = v[k];
            }
        };
        // A row reads each pixel's colour as RGB and keeps it for take(), which writes the entry the pixel takes.
        struct Row {
            const Planes<T>& planes;
            const decltype(take)& to;
            size_t at;
            double before[3];
            void read(size_t x, double rgb[3]) {
                planes.read(at + x, rgb);
                std::copy(rgb, rgb + 3, before);
            }
            void put(size_t x, size_t e) const { to(at + x, before, e); }
        };
        levels::dither_rows<levels::UnitLevels>(width, height, method, entries, nearest,
                                                [&](size_t y) { return Row{planes, take, y * width, {}}; });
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

namespace {

// Whether a value (0..1 of full scale) lies within `tolerance` 8-bit levels of `want`, unrounded: the one test
// of colour replacement, per pixel and for the ranges of samples the row loops take.
inline bool within_levels(double value, double want, uint8_t tolerance) {
    return std::fabs(value * 255.0 - want) <= tolerance;
}

// The samples of an integer type within `tolerance` levels of `want` as [lo, hi] (lo > hi for none). The
// level grows with the sample, so those within are one run, found by bisection with the test itself.
template <class T>
void within_range(double want, uint8_t tolerance, T& lo, T& hi) {
    auto level = [](uint32_t v) { return unit(T(v)) * 255.0; };
    auto first = [&](auto beyond) {  // the first sample `beyond` is false of (full + 1 for none)
        uint32_t a = 0, b = uint32_t(Sample<T>::full) + 1;
        while (a < b) {
            const uint32_t m = a + (b - a) / 2;
            if (beyond(m)) a = m + 1;
            else b = m;
        }
        return a;
    };
    const uint32_t from = first([&](uint32_t v) { return !within_levels(unit(T(v)), want, tolerance) && level(v) < want; });
    const uint32_t past = first([&](uint32_t v) { return within_levels(unit(T(v)), want, tolerance) || level(v) < want; });
    if (from >= past) lo = Sample<T>::full, hi = 0;
    else lo = T(from), hi = T(past - 1);
}

// The pixels `chosen(planes, i)` picks take the colour `to`, and its alpha where `with_alpha` (CMYK ones by
// put_ink(), the others its samples).
template <class Pick>
void replace_where(DeepImage& image, uint32_t to, bool with_alpha, Pick chosen) {
    const Colour target = colour_of(to, image.model, image.bytes);
    const double to_rgb[3] = {(to >> 16 & 0xFFu) / 255.0, (to >> 8 & 0xFFu) / 255.0, (to & 0xFFu) / 255.0};
    with_sample_type(image.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(image);
        const std::vector<T> put = planes.samples(target);
        const double limit = image.model == Model::CMYK ? most_ink(planes, image.count()) : kInkLimit;
        in_pieces(image, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                if (!chosen(planes, i)) continue;
                if (image.model == Model::CMYK) put_ink(planes, i, to_rgb, limit);
                else for (int k = 0; k < planes.colours; ++k) planes.p[size_t(k)][i] = put[size_t(k)];
                if (with_alpha) planes.alpha()[i] = put[size_t(planes.colours)];
            }
        });
    });
}

// Whether an image's replacement picks its pixels by their own samples (RGB, gray, multichannel planes up to
// four) and so runs on the row loops (colour_rows.h); CMYK and Lab pixels are read as RGB one by one.
bool replaced_on_rows(const DeepImage& image) {
    return image.model != Model::CMYK && image.model != Model::Lab && image.colours <= 4;
}

// The replacement on the row loops: the pixels `pick` picks (its planes from the image's first pixel) take
// `to`, and its alpha where `with_alpha`.
template <class T>
void replace_rows(DeepImage& image, rows::Pick<T> pick, uint32_t to, bool with_alpha) {
    const Planes<T> planes(image);
    const std::vector<T> samples = planes.samples(colour_of(to, image.model, image.bytes));
    rows::Put<T> put;
    put.count = planes.colours + (with_alpha ? 1 : 0);
    for (int k = 0; k < put.count; ++k) put.plane[k] = planes.p[size_t(k)], put.value[k] = samples[size_t(k)];
    const unsigned passes = unsigned(pick.count + put.count);
    rows::in_pieces(image.count(), uint64_t(image.count()) * image.bytes * passes, [&](size_t begin, size_t end) {
        rows::Pick<T> p = pick;
        rows::Put<T> q = put;
        for (int k = 0; k < p.count; ++k) p.plane[k] += begin;
        for (int k = 0; k < q.count; ++k) q.plane[k] += begin;
        rows::replace(p, q, end - begin);
    });
}

}  // namespace

void replace_color(DeepImage& image, uint32_t from, uint8_t tolerance, uint32_t to) {
    const double want[4] = {double(from >> 16 & 0xFFu), double(from >> 8 & 0xFFu), double(from & 0xFFu),
                            double(from >> 24)};
    if (image.empty()) return;
    if (replaced_on_rows(image)) {
        return with_sample_type(image.bytes, [&](auto t) {
            using T = decltype(t);
            const Planes<T> planes(image);
            rows::Pick<T> pick;
            // Red, green and blue of a gray read its one plane; alpha last.
            const bool rgb = image.model == Model::RGB;
            if constexpr (std::is_floating_point_v<T>) {
                // Float RGB and gray are linear light, shown in 8 bits through the sRGB tone curve: the light
                // whose view lies within the tolerance of each level (alpha as it is).
                for (int c = 0; c < 4; ++c) {
                    pick.plane[c] = planes.p[c == 3 ? size_t(planes.colours) : rgb ? size_t(c) : 0], pick.want[c] = want[c];
                    const double lo = (want[c] - tolerance) / 255.0, hi = (want[c] + tolerance) / 255.0;
                    pick.lo_f[c] = c == 3 ? lo : lo <= 0.0 ? -DBL_MAX : srgb_linear(lo);
                    pick.hi_f[c] = c == 3 ? hi : hi >= 1.0 ? DBL_MAX : srgb_linear(hi);
                }
                pick.count = 4, pick.tolerance = tolerance, pick.bounds = image.model != Model::Multi;
            } else {
                T lo[4], hi[4];
                for (int c = 0; c < 4; ++c) within_range<T>(want[c], tolerance, lo[c], hi[c]);
                if (!rgb) {  // one plane within all three colours' ranges
                    lo[0] = std::max({lo[0], lo[1], lo[2]}), hi[0] = std::min({hi[0], hi[1], hi[2]});
                    lo[1] = lo[3], hi[1] = hi[3];
                }
                pick.count = rgb ? 4 : 2;
                for (int k = 0; k < pick.count; ++k)
                    pick.plane[k] = planes.p[k == pick.count - 1 ? size_t(planes.colours) : size_t(k)], pick.lo[k] = lo[k],
                    pick.hi[k] = hi[k];
                for (int k = 0; k < pick.count; ++k)
                    if (pick.lo[k] > pick.hi[k]) return;  // no sample value is near enough
            }
            replace_rows<T>(image, pick, to, true);
        });
    }
    replace_where(image, to, true, [&](const auto& planes, size_t i) {
        double rgb[3];
        planes.read(i, rgb);
        const double have[4] = {rgb[0], rgb[1], rgb[2], unit(planes.alpha()[i])};
        for (int c = 0; c < 4; ++c)
            if (!within_levels(have[c], want[c], tolerance)) return false;
        return true;
    });
}

void replace_non_transparent(DeepImage& image, uint32_t to) {
    if (image.empty()) return;
    if (replaced_on_rows(image)) {
        return with_sample_type(image.bytes, [&](auto t) {
            using T = decltype(t);
            rows::Pick<T> pick;
            pick.count = 1, pick.plane[0] = Planes<T>(image).alpha();
            if constexpr (std::is_floating_point_v<T>) pick.nonzero = true;
            else pick.lo[0] = 1, pick.hi[0] = Sample<T>::full;
            replace_rows<T>(image, pick, to, false);
        });
    }
    replace_where(image, to, false, [](const auto& planes, size_t i) { return unit(planes.alpha()[i]) != 0.0; });
}

}  // namespace imaging::deep
