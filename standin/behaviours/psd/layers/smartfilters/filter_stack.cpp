// The filter stack of a smart object's placed block (filter_stack.h): each filter's settings read from its
// descriptor and applied with the image operations (standin/imaging/filters.h), then blended over what the
// filters before it left, by its mode and opacity.
#include "psd/layers/smartfilters/filter_stack.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>

#include "psd/layers/smartfilters/filter_adjustments.h"
#include "standin/imaging/deep_colour.h"
#include "standin/imaging/deep_filters.h"
#include "standin/imaging/filters.h"
#include "standin/psdfile/blend_modes.h"
#include "standin/psdfile/layer_kinds.h"

namespace standin::filter_stack {

namespace {

struct Kind {
    const char* id;
    const char* name;
};
const Kind kDrawn[] = {
    {"GsnB", "Gaussian Blur"}, {"boxblur", "Box Blur"}, {"BxBl", "Box Blur"}, {"Mdn ", "Median"},
    {"UnsM", "Unsharp Mask"},  {"Shrp", "Sharpen"},     {"ShrM", "Sharpen More"}, {"AdNs", "Add Noise"},
    {"Blr ", "Blur"},          {"BlrM", "Blur More"},    {"MtnB", "Motion Blur"},  {"Lvls", "Levels"},
    {"Crvs", "Curves"},        {"HStr", "Hue/Saturation"}, {"BrgC", "Brightness/Contrast"}, {"Invr", "Invert"},
    {"Pstr", "Posterize"},     {"Thrs", "Threshold"},     {"Avrg", "Average"},
};

// A motion blur's length in pixels: its distance, bounded as a radius is.
double distance_of(const Filter& f) { return std::clamp(f.settings.num("Dstn", 10), 0.0, 2000.0); }

double radius_of(const Filter& f, double fallback) {
    return std::clamp(f.settings.num("Rds ", fallback), 0.0, 1000.0);
}

imaging::FilterTarget whole(imaging::Plane p) { return imaging::FilterTarget(p, imaging::Rect{0, 0, p.width, p.height}); }

void gaussian(imaging::Plane p, double sigma) {
    if (sigma <= 0) return;
    imaging::gaussian_blur(whole(p), std::max<int64_t>(1, int64_t(std::ceil(sigma * 3))), sigma);
}

// v + amount (v - blur) where |v - blur| reaches the threshold, on each colour channel.
void unsharp(imaging::Plane p, double sigma, double amount, int32_t threshold) {
    if (sigma <= 0 || amount == 0) return;
    imaging::Image blurred(p.width, p.height);
    for (int32_t y = 0; y < p.height; ++y) std::memcpy(blurred.view().row(y), p.row(y), size_t(p.width) * 4);
    gaussian(blurred.view(), sigma);
    for (int32_t y = 0; y < p.height; ++y) {
        uint32_t* row = p.row(y);
        const uint32_t* b = blurred.view().row(y);
        for (int32_t x = 0; x < p.width; ++x) {
            uint32_t out = row[x] & 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const int32_t v = int32_t(row[x] >> shift & 255), g = int32_t(b[x] >> shift & 255);
                const int32_t d = v - g;
                const int32_t r = std::abs(d) >= threshold ? int32_t(std::lround(v + amount * d)) : v;
                out |= uint32_t(std::clamp(r, 0, 255)) << shift;
            }
            row[x] = out;
        }
    }
}

// Noise of `amount` percent (of the full range) on each colour channel, or one value on all three where
// `mono`; uniform or Gaussian, from a fixed seed so that a document always draws alike.
void noise(imaging::Plane p, double amount, bool gauss, bool mono) {
    std::mt19937 random(0x5eed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::normal_distribution<double> normal(0.0, 0.5);
    const double scale = std::clamp(amount, 0.0, 400.0) / 100 * 255;
    for (int32_t y = 0; y < p.height; ++y) {
        uint32_t* row = p.row(y);
        for (int32_t x = 0; x < p.width; ++x) {
            double n[3];
            for (double& v : n) v = (gauss ? normal(random) : uniform(random)) * scale;
            if (mono) n[1] = n[2] = n[0];
            uint32_t out = row[x] & 0xFF000000u;
            for (int c = 0; c < 3; ++c) {
                const int shift = 16 - 8 * c;
                const int32_t v = int32_t(std::lround((row[x] >> shift & 255) + n[c]));
                out |= uint32_t(std::clamp(v, 0, 255)) << shift;
            }
            row[x] = out;
        }
    }
}

// Every pixel with ink takes the mean colour of the pixels under their alpha (each weighing by its alpha);
// the alpha stays as it is.
void average(imaging::Plane p) {
    uint64_t sum[3] = {0, 0, 0}, weight = 0;
    for (int32_t y = 0; y < p.height; ++y) {
        const uint32_t* row = p.row(y);
        for (int32_t x = 0; x < p.width; ++x) {
            const uint64_t a = row[x] >> 24;
            weight += a;
            for (int c = 0; c < 3; ++c) sum[c] += a * (row[x] >> (16 - 8 * c) & 255);
        }
    }
    if (weight == 0) return;
    uint32_t colour = 0;
    for (int c = 0; c < 3; ++c) colour |= uint32_t((sum[c] + weight / 2) / weight) << (16 - 8 * c);
    for (int32_t y = 0; y < p.height; ++y) {
        uint32_t* row = p.row(y);
        for (int32_t x = 0; x < p.width; ++x) row[x] = (row[x] & 0xFF000000u) | colour;
    }
}

void run(const Filter& f, imaging::Plane p) {
    const std::string& k = f.kind;
    if (k == "GsnB") return gaussian(p, radius_of(f, 1));
    if (k == "boxblur" || k == "BxBl") {
        const double r = radius_of(f, 1);
        if (r > 0) imaging::box_mean(whole(p), 2 * int64_t(std::lround(r)) + 1);
        return;
    }
    if (k == "Blr ") return imaging::box_mean(whole(p), 3);
    if (k == "BlrM") return imaging::box_mean(whole(p), 5);
    if (k == "Mdn ") {
        const double r = radius_of(f, 1);
        if (r >= 1) imaging::median(whole(p), 2 * int64_t(std::lround(r)) + 1);
        return;
    }
    if (k == "UnsM")
        return unsharp(p, radius_of(f, 1), f.settings.num("Amnt", 50) / 100, int32_t(f.settings.num("Thsh", 0)));
    if (k == "Shrp") return unsharp(p, 1.0, 0.5, 0);
    if (k == "ShrM") return unsharp(p, 1.0, 1.0, 0);
    if (k == "AdNs") {
        const std::string& d = f.settings.name("Dstr");
        return noise(p, f.settings.num("Nose", 10), d == "Gsn " || d == "Gsn", f.settings.boolean("Mnch", false));
    }
    // The angle counts anticlockwise on the screen; the blur's clockwise, as y grows downwards.
    if (k == "Avrg") return average(p);
    if (k == "MtnB") return imaging::motion_blur(whole(p), int64_t(std::lround(distance_of(f))), -f.settings.num("Angl", 0));
    if (filter_adjustments::is_adjustment(k))
        if (const auto a = filter_adjustments::adjustment_of(f.settings)) filter_adjustments::apply(*a, p);
}

// `out` = the filtered pixels blended over `before` by the filter's mode, at its opacity.
void blend_over(const Filter& f, const imaging::Image& before, imaging::Plane out) {
    const psdfile::Blend mode = psdfile::blend_of(f.blend);
    const uint8_t* table = psdfile::blend_table(mode);
    const int32_t opacity = int32_t(std::lround(std::clamp(f.opacity, 0.0, 100.0) * 2.55));
    if (opacity == 255 && mode == psdfile::Blend::Normal) return;
    std::vector<uint8_t> b(size_t(out.width) * 4), s(b.size()), mixed(b.size()), cover(size_t(out.width), 255);
    for (int32_t y = 0; y < out.height; ++y) {
        uint32_t* row = out.row(y);
        const uint32_t* base = before.view().row(y);
        for (int32_t x = 0; x < out.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const int shift = c == 3 ? 24 : 16 - 8 * c;
                b[size_t(x) * 4 + size_t(c)] = uint8_t(base[x] >> shift);
                s[size_t(x) * 4 + size_t(c)] = uint8_t(row[x] >> shift);
            }
        if (psdfile::non_separable(mode)) psdfile::blend_pixels(mode, b.data(), s.data(), cover.data(), out.width, mixed.data());
        for (int32_t x = 0; x < out.width; ++x) {
            uint32_t px = 0;
            for (int c = 0; c < 4; ++c) {
                const size_t i = size_t(x) * 4 + size_t(c);
                uint32_t v = s[i];
                if (c < 3 && table != nullptr) v = table[size_t(b[i]) * 256 + s[i]];
                else if (c < 3 && psdfile::non_separable(mode)) v = mixed[i];
                const int32_t r = (int32_t(b[i]) * (255 - opacity) + int32_t(v) * opacity + 127) / 255;
                px |= uint32_t(r) << (c == 3 ? 24 : 16 - 8 * c);
            }
            row[x] = px;
        }
    }
}

// The kinds a filter entry may name without a settings descriptor: those that take no settings.
const char* const kSettingless[] = {"Avrg", "Blr ", "BlrM", "Shrp", "ShrM", "Invr"};

// The kind of a filter entry that holds no 'Fltr' descriptor: its 'filterID' (the kind's four characters
// as one big-endian number), else the kind its name ("Average", "Average...") gives; empty for neither.
std::string kind_without_settings(const psdfile::DValue& item) {
    if (const psdfile::DValue* id = item.get("filterID"); id != nullptr && id->is(psdfile::DValue::Type::Number) &&
                                                          id->number >= 0 && id->number <= 4294967295.0) {
        const uint32_t code = uint32_t(id->number);
        std::string kind;
        for (int shift = 24; shift >= 0; shift -= 8) kind += char(code >> shift & 255);
        return kind;
    }
    std::string name = item.name("Nm  ");
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    for (const char* k : kSettingless)
        for (const Kind& d : kDrawn)
            if (std::strcmp(d.id, k) == 0 && name == d.name) return k;
    return {};
}

}  // namespace

Stack read_stack(const psdfile::DValue& fx) {
    Stack out;
    out.enabled = fx.boolean("enab", true);
    out.valid_at_position = fx.boolean("validAtPosition", true);
    out.mask_enabled = fx.boolean("filterMaskEnable", true);
    out.mask_linked = fx.boolean("filterMaskLinked", true);
    out.mask_extend_with_white = fx.boolean("filterMaskExtendWithWhite", true);
    const psdfile::DValue* list = fx.get("filterFXList");
    if (list == nullptr || !list->is(psdfile::DValue::Type::List)) return out;
    for (const psdfile::DValue& item : list->list) {
        if (!item.is(psdfile::DValue::Type::Object)) continue;
        Filter f;
        f.name = item.name("Nm  ");
        f.enabled = item.boolean("enab", true);
        if (const psdfile::DValue* options = item.object("blendOptions")) {
            f.opacity = options->num("Opct", 100);
            f.blend = psdfile::descriptor_blend_key(options->name("Md  "));
        }
        if (const psdfile::DValue* settings = item.object("Fltr")) {
            f.settings = *settings;
            f.kind = settings->klass;
        } else {
            f.kind = kind_without_settings(item);
            f.settings.type = psdfile::DValue::Type::Object, f.settings.klass = f.kind;
        }
        out.filters.push_back(std::move(f));
    }
    return out;
}

std::string drawn_kind(const std::string& kind) {
    for (const Kind& k : kDrawn)
        if (kind == k.id) return k.name;
    return {};
}

namespace {

// The key of the first number of a descriptor (its objects and lists searched in order) that is not finite,
// null where every number is.
const char* non_finite_key(const psdfile::DValue& v) {
    if (v.is(psdfile::DValue::Type::Number) && !std::isfinite(v.number)) return v.key.c_str();
    for (const psdfile::DValue& item : v.items)
        if (const char* key = non_finite_key(item)) return key;
    for (const psdfile::DValue& item : v.list)
        if (const char* key = non_finite_key(item)) return item.key.empty() ? v.key.c_str() : key;
    return nullptr;
}

}  // namespace

const char* non_finite(const Filter& f) {
    if (!std::isfinite(f.opacity)) return "Opct";
    return non_finite_key(f.settings);
}

const Filter* unsound(const Stack& stack, const char** key) {
    if (!stack.enabled) return nullptr;
    for (const Filter& f : stack.filters)
        if (const char* k = f.enabled ? non_finite(f) : nullptr) {
            if (key != nullptr) *key = k;
            return &f;
        }
    return nullptr;
}

const Filter* undrawable(const Stack& stack) {
    if (!stack.enabled) return nullptr;
    for (const Filter& f : stack.filters)
        if (f.enabled && drawn_kind(f.kind).empty()) return &f;
    return nullptr;
}

int32_t reach(const Stack& stack) {
    if (!stack.enabled) return 0;
    double total = 0;
    for (const Filter& f : stack.filters)
        if (f.enabled)
            total += f.kind == "GsnB" || f.kind == "UnsM" ? 3 * radius_of(f, 1)
                     : f.kind == "MtnB"                    ? distance_of(f) / 2 + 1
                     : filter_adjustments::is_adjustment(f.kind) || f.kind == "Avrg" ? 0
                                                               : radius_of(f, 1) + 2;
    return int32_t(std::min(2048.0, std::ceil(total)));
}

void apply_filter(const Filter& f, imaging::Plane px) {
    imaging::Image before(px.width, px.height);
    for (int32_t y = 0; y < px.height; ++y) std::memcpy(before.view().row(y), px.row(y), size_t(px.width) * 4);
    run(f, px);
    blend_over(f, before, px);
}

void apply(const Stack& stack, imaging::Plane px, int32_t x0, int32_t y0) {
    if (!stack.enabled || px.empty()) return;
    imaging::Image unfiltered;
    const bool masked = stack.mask_enabled && stack.mask.present;
    if (masked) {
        unfiltered = imaging::Image(px.width, px.height);
        for (int32_t y = 0; y < px.height; ++y) std::memcpy(unfiltered.view().row(y), px.row(y), size_t(px.width) * 4);
    }
    for (const Filter& f : stack.filters)
        if (f.enabled) apply_filter(f, px);
    if (masked) filter_mask::mix(stack.mask, stack.mask_extend_with_white ? 255 : 0, std::as_const(unfiltered).view(), px, x0, y0);
}

namespace {

// The neighbourhood filters, which work on every plane of any model: the blurs, the median and the
// sharpening ones. The other kinds work on colour, in RGB.
bool neighbourhood(const std::string& kind) {
    static const char* const kKinds[] = {"GsnB", "boxblur", "BxBl", "Blr ", "BlrM", "Mdn ", "MtnB", "UnsM", "Shrp", "ShrM"};
    return std::any_of(std::begin(kKinds), std::end(kKinds), [&](const char* k) { return kind == k; });
}

// unsharp() at depth: each colour sample v + amount (v - blur) where |v - blur| reaches the threshold (in
// 8-bit units), integer samples clamped to their range.
template <class T>
void unsharp_at_depth(imaging::DeepImage& img, double sigma, double amount, int32_t threshold) {
    if (sigma <= 0 || amount == 0) return;
    imaging::DeepImage blurred = img;
    imaging::deep::gaussian_blur({&blurred, imaging::Rect{0, 0, img.width, img.height}},
                                 std::max<int64_t>(1, int64_t(std::ceil(sigma * 3))), sigma);
    constexpr double one = imaging::Sample<T>::one;
    const double least = threshold / 255.0 * one;
    for (int k = 0; k < img.colours; ++k) {
        T* v = img.plane<T>(k).px;
        const T* g = blurred.plane<T>(k).px;
        for (size_t p = 0; p < img.count(); ++p) {
            const double d = double(v[p]) - double(g[p]);
            if (std::fabs(d) >= least) v[p] = imaging::Sample<T>::of(double(v[p]) + amount * d);  // integers clamped
        }
    }
}

// noise() at depth: the same draws in the same order (so that a document draws alike at every depth), each
// the same share of the samples' full scale.
template <class T>
void noise_at_depth(imaging::DeepImage& img, double amount, bool gauss, bool mono) {
    std::mt19937 random(0x5eed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::normal_distribution<double> normal(0.0, 0.5);
    const double scale = std::clamp(amount, 0.0, 400.0) / 100 * imaging::Sample<T>::one;
    T* c[3] = {img.plane<T>(0).px, img.plane<T>(1).px, img.plane<T>(2).px};
    for (size_t p = 0; p < img.count(); ++p) {
        double n[3];
        for (double& v : n) v = (gauss ? normal(random) : uniform(random)) * scale;
        if (mono) n[1] = n[2] = n[0];
        for (int k = 0; k < 3; ++k) c[k][p] = imaging::Sample<T>::of(double(c[k][p]) + n[k]);
    }
}

// average() at depth: the colour each pixel with ink takes is the mean under alpha of every pixel's.
template <class T>
void average_at_depth(imaging::DeepImage& img) {
    const T* a = img.plane<T>(img.alpha_plane()).px;
    double sum[4] = {0, 0, 0, 0}, weight = 0;
    for (size_t p = 0; p < img.count(); ++p) weight += double(a[p]);
    if (!(weight > 0)) return;
    for (int k = 0; k < img.colours; ++k) {
        const T* v = img.plane<T>(k).px;
        for (size_t p = 0; p < img.count(); ++p) sum[k] += double(a[p]) * double(v[p]);
        T* out = img.plane<T>(k).px;
        std::fill(out, out + img.count(), imaging::Sample<T>::of(sum[k] / weight));
    }
}

// An adjustment filter at depth: each pixel's RGB through the adjustment's own functions at its exact value,
// alpha kept; integer samples rounded and clamped, floats kept beyond the range where the adjustment passes them.
template <class T>
void adjust_at_depth(const psdfile::Adjustment& a, imaging::DeepImage& img) {
    constexpr double one = imaging::Sample<T>::one, to8 = 255.0 / one;
    T* c[3] = {img.plane<T>(0).px, img.plane<T>(1).px, img.plane<T>(2).px};
    for (size_t p = 0; p < img.count(); ++p) {
        double rgb[3] = {double(imaging::finite(float(c[0][p]))) * to8, double(imaging::finite(float(c[1][p]))) * to8,
                         double(imaging::finite(float(c[2][p]))) * to8};
        psdfile::adjust_colour(a, rgb);
        for (int k = 0; k < 3; ++k) c[k][p] = imaging::Sample<T>::of(rgb[k] / to8);
    }
}

// One filter at depth, as run() draws it; `img` in RGB for a filter that is no neighbourhood one.
void run_at_depth(const Filter& f, imaging::DeepImage& img) {
    const imaging::deep::DeepTarget all{&img, imaging::Rect{0, 0, img.width, img.height}};
    const std::string& k = f.kind;
    if (k == "GsnB") {
        const double sigma = radius_of(f, 1);
        if (sigma > 0) imaging::deep::gaussian_blur(all, std::max<int64_t>(1, int64_t(std::ceil(sigma * 3))), sigma);
    } else if (k == "boxblur" || k == "BxBl") {
        const double r = radius_of(f, 1);
        if (r > 0) imaging::deep::box_mean(all, 2 * int64_t(std::lround(r)) + 1);
    } else if (k == "Blr " || k == "BlrM") {
        imaging::deep::box_mean(all, k == "Blr " ? 3 : 5);
    } else if (k == "Mdn ") {
        const double r = radius_of(f, 1);
        if (r >= 1) imaging::deep::median(all, 2 * int64_t(std::lround(r)) + 1);
    } else if (k == "MtnB") {  // its angle as run() turns it
        imaging::deep::motion_blur(all, int64_t(std::lround(distance_of(f))), -f.settings.num("Angl", 0));
    } else if (k == "UnsM" || k == "Shrp" || k == "ShrM") {
        const double sigma = k == "UnsM" ? radius_of(f, 1) : 1.0;
        const double amount = k == "UnsM" ? f.settings.num("Amnt", 50) / 100 : k == "Shrp" ? 0.5 : 1.0;
        const int32_t threshold = k == "UnsM" ? int32_t(f.settings.num("Thsh", 0)) : 0;
        imaging::with_sample_type(img.bytes, [&](auto t) { unsharp_at_depth<decltype(t)>(img, sigma, amount, threshold); });
    } else if (k == "AdNs") {
        const std::string& d = f.settings.name("Dstr");
        const bool gauss = d == "Gsn " || d == "Gsn", mono = f.settings.boolean("Mnch", false);
        imaging::with_sample_type(img.bytes, [&](auto t) { noise_at_depth<decltype(t)>(img, f.settings.num("Nose", 10), gauss, mono); });
    } else if (k == "Avrg") {
        imaging::with_sample_type(img.bytes, [&](auto t) { average_at_depth<decltype(t)>(img); });
    } else if (filter_adjustments::is_adjustment(k)) {
        if (const auto a = filter_adjustments::adjustment_of(f.settings))
            imaging::with_sample_type(img.bytes, [&](auto t) { adjust_at_depth<decltype(t)>(*a, img); });
    }
}

// blend_over() at depth: `img` (the filtered samples) blended over `before` by the filter's mode (in floats,
// each blend clamped to the range as the 8-bit tables are), then that share of the way from what each
// sample was that the filter's opacity gives, alpha too. `img` in RGB.
template <class T>
void blend_at_depth(const Filter& f, const imaging::DeepImage& before, imaging::DeepImage& img) {
    const psdfile::Blend mode = psdfile::blend_of(f.blend);
    const double opacity = std::lround(std::clamp(f.opacity, 0.0, 100.0) * 2.55) / 255.0;
    if (opacity == 1 && mode == psdfile::Blend::Normal) return;
    constexpr double one = imaging::Sample<T>::one;
    const bool each = psdfile::separable(mode), mixed = psdfile::non_separable(mode) && img.colours == 3;
    const int planes = img.plane_count();
    std::vector<const T*> was_at(size_t(planes), nullptr);
    std::vector<T*> out_at(size_t(planes), nullptr);
    for (int k = 0; k < planes; ++k) was_at[k] = before.plane<T>(k).px, out_at[k] = img.plane<T>(k).px;
    for (size_t p = 0; p < img.count(); ++p) {
        double b[3] = {}, s[3] = {}, v[3] = {};
        for (int k = 0; k < img.colours && k < 3; ++k)
            b[k] = double(imaging::finite(float(was_at[k][p]))) / one, s[k] = double(imaging::finite(float(out_at[k][p]))) / one;
        if (mixed) psdfile::non_separable_blend(mode, b, s, v);
        for (int k = 0; k < planes; ++k) {
            T& out = out_at[k][p];
            const double was = double(imaging::finite(float(was_at[k][p])));
            double to = double(imaging::finite(float(out)));
            if (k < img.colours && k < 3 && each) to = std::clamp(psdfile::separable_blend(mode, b[k], s[k]), 0.0, 1.0) * one;
            else if (k < img.colours && mixed) to = v[k] * one;
            out = imaging::Sample<T>::of(was + (to - was) * opacity);
        }
    }
}

// filter_mask::mix() at depth: the unfiltered samples mixed with the filtered ones by the mask's value at
// each pixel (premultiplied: a transparent pixel lends no colour), `img` the canvas area at (x0, y0).
template <class T>
void mask_at_depth(const Stack& stack, const imaging::DeepImage& unfiltered, imaging::DeepImage& img, int32_t x0, int32_t y0) {
    const filter_mask::Mask& mask = stack.mask;
    const uint8_t outside = stack.mask_extend_with_white ? 255 : 0;
    const int alpha = img.alpha_plane();
    for (int32_t y = 0; y < img.height; ++y) {
        for (int32_t x = 0; x < img.width; ++x) {
            const uint32_t level = filter_mask::level_at(mask, outside, int64_t(x0) + x, int64_t(y0) + y);
            if (level == 255) continue;
            const size_t at = size_t(y) * size_t(img.width) + size_t(x);
            const double m = level / 255.0;
            const double aa = double(imaging::finite(float(unfiltered.plane<T>(alpha).px[at])));
            const double ba = double(imaging::finite(float(img.plane<T>(alpha).px[at])));
            const double wa = aa * (1 - m), wb = ba * m, total = wa + wb;
            for (int k = 0; k < alpha; ++k) {
                T& out = img.plane<T>(k).px[at];
                const double was = double(imaging::finite(float(unfiltered.plane<T>(k).px[at])));
                out = total > 0 ? imaging::Sample<T>::of((was * wa + double(imaging::finite(float(out))) * wb) / total)
                                : imaging::Sample<T>::of(was);
            }
            img.plane<T>(alpha).px[at] = imaging::Sample<T>::of(total);
        }
    }
}

}  // namespace

void apply_at_depth(const Stack& stack, imaging::DeepImage& img, int32_t x0, int32_t y0) {
    if (!stack.enabled || img.empty()) return;
    // Filters that work on colour, and blend modes, see the samples in RGB, as the 8-bit drawing does.
    bool in_rgb = false;
    for (const Filter& f : stack.filters)
        in_rgb |= f.enabled && (!neighbourhood(f.kind) || psdfile::blend_of(f.blend) != psdfile::Blend::Normal);
    if (in_rgb && img.model != imaging::Model::RGB) {
        imaging::DeepImage rgb;
        imaging::deep::convert(img, imaging::Model::RGB, img.bytes, rgb);
        img = std::move(rgb);
    }
    const bool masked = stack.mask_enabled && stack.mask.present;
    const imaging::DeepImage unfiltered = masked ? img : imaging::DeepImage();
    for (const Filter& f : stack.filters) {
        if (!f.enabled) continue;
        const bool plain = psdfile::blend_of(f.blend) == psdfile::Blend::Normal && std::lround(std::clamp(f.opacity, 0.0, 100.0) * 2.55) == 255;
        const imaging::DeepImage before = plain ? imaging::DeepImage() : img;
        run_at_depth(f, img);
        if (!plain) imaging::with_sample_type(img.bytes, [&](auto t) { blend_at_depth<decltype(t)>(f, before, img); });
    }
    if (masked) imaging::with_sample_type(img.bytes, [&](auto t) { mask_at_depth<decltype(t)>(stack, unfiltered, img, x0, y0); });
}

}  // namespace standin::filter_stack
