// Dithering and colour replacement over deep planes (colour.h): RGB and gray by their samples, CMYK
// and Lab by their colours shown in sRGB through the model's default profile (RGB of another profile than
// sRGB through its own), each written once over the sample type.
#include "colour.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "colour_rows.h"
#include "colour_planes.h"
#include "thread_scratch.h"
#include "dither_levels.h"
#include "icc_transforms.h"
#include "palette_search.h"
#include "threads.h"

namespace imaging::deep {

using namespace planes;

namespace {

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

namespace {

// 8-bit RGB and gray planes dither as 8-bit ARGB pixels do (dither_levels.h): a gray read as the colour of
// red, green and blue its level, and given the gray of its entry's colour in the default gray profile (as
// colour_of() gives it, a neutral colour its own level).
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
        if (image.model == Model::Gray) samples[e] = Sample<uint8_t>::of(colour_of(c, Model::Gray, 1).v[0]);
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

namespace {

// The profile an image's colours are shown in sRGB through for dithering and replacement: the model's
// default for CMYK and Lab, `rgb_profile` for RGB planes where it is given and is not sRGB; null for planes
// that take their samples as they are (RGB of sRGB, gray, multichannel).
icc::ProfileRef shown_through(const DeepImage& image, const icc::ProfileRef& rgb_profile) {
    if (image.model == Model::CMYK || image.model == Model::Lab) return icc::default_for(image.model, image.bytes);
    const bool rgb = image.model == Model::RGB && image.colours == 3;
    if (rgb && rgb_profile != nullptr && !rgb_profile->srgb() && rgb_profile->space() == icc::Space::RGB) return rgb_profile;
    return nullptr;
}

// Dithering through a profile (CMYK, Lab, RGB of another profile): each row's colours shown in sRGB through
// it (floats) and each entry's colour taken back through it once (a gray entry exactly neutral in Lab); a
// pixel whose 8-bit colour is its entry's already keeps its samples.
template <class T>
void dither_through_profile(DeepImage& image, DitherMethod method, const std::vector<uint32_t>& palette,
                            const std::vector<std::array<double, 3>>& entries, const icc::ProfileRef& profile) {
    const Planes<T> planes(image);
    const icc::TransformRef to = icc::transform(profile, image.bytes, icc::srgb(), 4);
    const size_t width = size_t(image.width), height = size_t(image.height), n = entries.size();
    const size_t C = size_t(model_colours(image.model));
    std::vector<T> put(n * C);
    {
        std::vector<float> rgb(n * 3);
        std::vector<T> made(n * 4);
        for (size_t e = 0; e < n; ++e)
            for (size_t k = 0; k < 3; ++k) rgb[k * n + e] = float(entries[e][k]);
        const void* in[3] = {rgb.data(), rgb.data() + n, rgb.data() + 2 * n};
        void* out[4] = {made.data(), made.data() + n, made.data() + 2 * n, made.data() + 3 * n};
        icc::transform(icc::srgb(), 4, profile, image.bytes)->planes(in, out, n);
        for (size_t e = 0; e < n; ++e) {
            const uint32_t c = palette[e];
            const bool gray = (c >> 16 & 0xFFu) == (c >> 8 & 0xFFu) && (c >> 8 & 0xFFu) == (c & 0xFFu);
            for (size_t k = 0; k < C; ++k)
                put[e * C + k] = image.model == Model::Lab && k > 0 && gray ? T(kCentre<T>) : made[k * n + e];
        }
    }
    const unsigned threads = threads_for(uint64_t(image.count()) * image.bytes * unsigned(image.plane_count()) * 8);
    std::vector<Nearest> nearest(threads, Nearest(entries, method != DitherMethod::FloydSteinberg));
    struct Row {
        const Planes<T>& planes;
        const T* entry;
        const uint32_t* palette;
        const float* rgb;  // the row's red, green and blue, `width` apart
        size_t at, width, colours;
        void read(size_t x, double c[3]) const {
            for (size_t k = 0; k < 3; ++k) c[k] = unit_clamp(double(rgb[k * width + x]));
        }
        void put(size_t x, size_t e) const {
            const uint32_t c = palette[e];
            if (Sample<uint8_t>::of(unit_clamp(rgb[x]) * 255.0) == (c >> 16 & 0xFFu) &&
                Sample<uint8_t>::of(unit_clamp(rgb[width + x]) * 255.0) == (c >> 8 & 0xFFu) &&
                Sample<uint8_t>::of(unit_clamp(rgb[2 * width + x]) * 255.0) == (c & 0xFFu))
                return;
            for (size_t k = 0; k < colours; ++k) planes.p[k][at + x] = entry[e * colours + k];
        }
    };
    levels::dither_rows<levels::UnitLevels>(width, height, method, entries, nearest, [&](size_t y) {
        // One row a thread at a time: its colours into the thread's row, kept from one image to the next.
        static ThreadScratch<std::vector<float>> rows;
        std::vector<float>& shown = rows.get();
        shown.resize(width * 3);
        const void* in[4] = {};
        for (size_t k = 0; k < C; ++k) in[k] = planes.p[k] + y * width;
        void* out[3] = {shown.data(), shown.data() + width, shown.data() + 2 * width};
        to->planes(in, out, width);
        return Row{planes, put.data(), palette.data(), shown.data(), y * width, width, C};
    });
}

}  // namespace

void dither(DeepImage& image, DitherMethod method, const std::vector<uint32_t>& palette,
            const icc::ProfileRef& rgb_profile) {
    if (image.empty() || palette.empty()) return;
    const icc::ProfileRef through = shown_through(image, rgb_profile);
    if (image.argb_samples() && through == nullptr) return dither_levels(image, method, palette);
    std::vector<std::array<double, 3>> entries;
    for (uint32_t e : palette) entries.push_back({(e >> 16 & 0xFFu) / 255.0, (e >> 8 & 0xFFu) / 255.0, (e & 0xFFu) / 255.0});
    if (through != nullptr)
        return with_sample_type(image.bytes, [&](auto t) {
            dither_through_profile<decltype(t)>(image, method, palette, entries, through);
        });
    with_sample_type(image.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(image);
        const size_t width = size_t(image.width), height = size_t(image.height);
        const unsigned threads = threads_for(uint64_t(image.count()) * image.bytes * unsigned(image.plane_count()) * 8);
        std::vector<Nearest> nearest(threads, Nearest(entries, method != DitherMethod::FloydSteinberg));
        // What write() puts for each entry, once.
        const size_t colours = size_t(image.colours);
        std::vector<T> entry_samples;
        DeepImage one(1, 1, image.bytes, image.model, image.colours);
        const Planes<T> at(one);
        for (const auto& e : entries) {
            at.write(0, e.data());
            for (size_t k = 0; k < colours; ++k) entry_samples.push_back(at.p[k][0]);
        }
        // A row reads each pixel's colour as RGB; put() writes the entry the pixel takes.
        struct Row {
            const Planes<T>& planes;
            const T* samples;
            size_t at, colours;
            void read(size_t x, double rgb[3]) const { planes.read(at + x, rgb); }
            void put(size_t x, size_t e) const {
                for (size_t k = 0; k < colours; ++k) planes.p[k][at + x] = samples[e * colours + k];
            }
        };
        levels::dither_rows<levels::UnitLevels>(width, height, method, entries, nearest,
                                                [&](size_t y) { return Row{planes, entry_samples.data(), y * width, colours}; });
    });
}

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

// The pixels `chosen(rgb, alpha)` picks (the pixel's colour as shown, 0..1, and its alpha) take the colour
// `to`, and its alpha where `with_alpha`. Pixels shown through a profile (shown_through: CMYK, Lab, RGB of
// another profile) are shown as their 8-bit ARGB view shows them, through it, and take `to` through it
// (colour_of), one that shows `to` already keeping its colour samples; multichannel planes beyond four read
// as the gray of their first.
template <class Pick>
void replace_where(DeepImage& image, uint32_t to, bool with_alpha, const icc::ProfileRef& through, Pick chosen) {
    const Colour target =
        through != nullptr ? colour_of(to, image.model, image.bytes, through) : colour_of(to, image.model, image.bytes);
    const bool shown = through != nullptr;
    const icc::TransformRef view = shown ? icc::transform(through, image.bytes, icc::srgb(), 1) : nullptr;
    with_sample_type(image.bytes, [&](auto t) {
        using T = decltype(t);
        const Planes<T> planes(image);
        const std::vector<T> put = planes.samples(target);
        in_pieces(image, [&](size_t begin, size_t end) {
            constexpr size_t kRun = 256;
            uint32_t words[kRun];
            for (size_t from = begin; from < end; from += kRun) {
                const size_t n = std::min(kRun, end - from);
                if (shown) {
                    const void* in[4] = {};
                    for (int k = 0; k < model_colours(image.model); ++k) in[k] = planes.p[size_t(k)] + from;
                    view->argb(in, words, n);
                }
                for (size_t j = 0; j < n; ++j) {
                    const size_t i = from + j;
                    double rgb[3];
                    if (shown)
                        for (int c = 0; c < 3; ++c) rgb[c] = (words[j] >> (16 - 8 * c) & 0xFFu) / 255.0;
                    else
                        planes.read(i, rgb);
                    if (!chosen(rgb, unit(planes.alpha()[i]))) continue;
                    if (!shown || (words[j] & 0xFFFFFFu) != (to & 0xFFFFFFu))
                        for (int k = 0; k < planes.colours; ++k) planes.p[size_t(k)][i] = put[size_t(k)];
                    if (with_alpha) planes.alpha()[i] = put[size_t(planes.colours)];
                }
            }
        });
    });
}

// Whether an image's replacement picks its pixels by their own samples (RGB, gray, multichannel planes up to
// four) and so runs on the row loops (colour_rows.h); those shown through a profile are read as RGB one by one.
bool replaced_on_rows(const DeepImage& image, const icc::ProfileRef& through) {
    return through == nullptr && image.colours <= 4;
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

void replace_color(DeepImage& image, uint32_t from, uint8_t tolerance, uint32_t to, const icc::ProfileRef& rgb_profile) {
    const double want[4] = {double(from >> 16 & 0xFFu), double(from >> 8 & 0xFFu), double(from & 0xFFu),
                            double(from >> 24)};
    if (image.empty()) return;
    const icc::ProfileRef through = shown_through(image, rgb_profile);
    if (replaced_on_rows(image, through)) {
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
    replace_where(image, to, true, through, [&](const double* rgb, double alpha) {
        const double have[4] = {rgb[0], rgb[1], rgb[2], alpha};
        for (int c = 0; c < 4; ++c)
            if (!within_levels(have[c], want[c], tolerance)) return false;
        return true;
    });
}

void replace_non_transparent(DeepImage& image, uint32_t to, const icc::ProfileRef& rgb_profile) {
    if (image.empty()) return;
    const icc::ProfileRef through = shown_through(image, rgb_profile);
    if (replaced_on_rows(image, through)) {
        return with_sample_type(image.bytes, [&](auto t) {
            using T = decltype(t);
            rows::Pick<T> pick;
            pick.count = 1, pick.plane[0] = Planes<T>(image).alpha();
            if constexpr (std::is_floating_point_v<T>) pick.nonzero = true;
            else pick.lo[0] = 1, pick.hi[0] = Sample<T>::full;
            replace_rows<T>(image, pick, to, false);
        });
    }
    replace_where(image, to, false, through, [](const double*, double alpha) { return alpha != 0.0; });
}


}  // namespace imaging::deep
