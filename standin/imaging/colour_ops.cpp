// The colour operations over deep planes (colour.h): gray, brightness, contrast and gamma on the samples
// or the inks, and thresholds, each written once over the sample type (dithering and colour replacement:
// dither_replace.cpp).
#include "colour.h"

#include <algorithm>
#include <cfloat>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "colour_rows.h"
#include "colour_planes.h"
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
// fixed point of the 8-bit path (colour_tables.h), so that 8-bit samples have the lumas 8-bit pixels have.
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
        if (image.model == Model::CMYK || image.model == Model::Lab) {
            // Shown in sRGB through the model's default profile, as the thresholds take them.
            const icc::TransformRef to = icc::transform(icc::default_for(image.model, image.bytes), image.bytes, icc::srgb(), 4);
            constexpr size_t kRun = 256;
            float rgb[3][kRun];
            for (size_t from = 0; from < image.count(); from += kRun) {
                const size_t n = std::min(kRun, image.count() - from);
                const void* in[4] = {};
                for (int k = 0; k < model_colours(image.model); ++k) in[k] = planes.p[size_t(k)] + from;
                void* out[3] = {rgb[0], rgb[1], rgb[2]};
                to->planes(in, out, n);
                for (size_t i = 0; i < n; ++i) {
                    const double c[3] = {unit_clamp(rgb[0][i]), unit_clamp(rgb[1][i]), unit_clamp(rgb[2][i])};
                    ++hist[Sample<uint8_t>::of(luma_at<T>(c) / kOne<T> * 255.0)];
                }
            }
            return;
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

}  // namespace imaging::deep
