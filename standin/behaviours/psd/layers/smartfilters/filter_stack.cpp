// The filter stack of a smart object's placed block (filter_stack.h): each filter's settings read from its
// descriptor and applied to planes with the deep image operations (standin/imaging/filters.h), then
// blended over what the filters before it left, by its mode and opacity: one path for every depth, 8-bit RGB
// and gray planes in whole levels.
#include "psd/layers/smartfilters/filter_stack.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "psd/layers/smartfilters/filter_adjustments.h"
#include "standin/imaging/colour.h"
#include "standin/imaging/filters.h"
#include "standin/psdfile/blend_modes.h"
#include "standin/psdfile/layer_kinds.h"
#include "standin/psdfile/tree_walk.h"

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

// The key of the first number of a descriptor (its objects and lists searched in order, from an explicit stack:
// no stack of the tree's depth) that is not finite, null where every number is: the number's own key, or
// where it lies within a list's value (which has no key), the key of the outermost such list.
const char* non_finite_key(const psdfile::DValue& v) {
    using psdfile::DValue;
    auto bad = [](const DValue& n) { return n.is(DValue::Type::Number) && !std::isfinite(n.number); };
    if (bad(v)) return v.key.c_str();
    struct Open {
        const DValue* node;
        size_t next;  // its items, then its list's values
    };
    psdfile::InlineStack<Open> open;
    open.push_back({&v, 0});
    while (!open.empty()) {
        Open& o = open.back();
        const DValue& n = *o.node;
        if (o.next == n.items.size() + n.list.size()) {
            open.pop_back();
            continue;
        }
        const size_t k = o.next++;
        const DValue& item = k < n.items.size() ? n.items[k] : n.list[k - n.items.size()];
        if (!bad(item)) {
            open.push_back({&item, 0});
            continue;
        }
        const char* key = item.key.c_str();
        const DValue* inner = &item;
        for (size_t level = open.size(); level-- > 0;) {  // back up to the top, as the walk's callers would
            const Open& up = open[level];
            if (up.next - 1 >= up.node->items.size() && inner->key.empty()) key = up.node->key.c_str();
            inner = up.node;
        }
        return key;
    }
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

bool fills_whole(const Stack& stack) {
    if (!stack.enabled) return false;
    for (const Filter& f : stack.filters)
        if (f.enabled && f.kind == "Avrg") return true;
    return false;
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

namespace {

// The neighbourhood filters, which work on every plane of any model: the blurs, the median and the
// sharpening ones. The other kinds work on colour, in RGB.
bool neighbourhood(const std::string& kind) {
    static const char* const kKinds[] = {"GsnB", "boxblur", "BxBl", "Blr ", "BlrM", "Mdn ", "MtnB", "UnsM", "Shrp", "ShrM"};
    return std::any_of(std::begin(kKinds), std::end(kKinds), [&](const char* k) { return kind == k; });
}

// Whether the filter works on colour or mixes by a mode: it needs the samples in RGB where it runs.
bool on_colour(const Filter& f) { return !neighbourhood(f.kind) || psdfile::blend_of(f.blend) != psdfile::Blend::Normal; }

// Whether the filter runs in a stack and needs the samples in RGB.
bool needs_rgb(const Filter& f) { return f.enabled && on_colour(f); }

// The filter's opacity as a level of 255.
int32_t opacity_level(const Filter& f) { return int32_t(std::lround(std::clamp(f.opacity, 0.0, 100.0) * 2.55)); }

// Each colour sample v + amount (v - blur) where |v - blur| reaches the threshold (in 8-bit units), integer
// samples rounded and clamped to their range; the blur as the Gaussian filter draws it (in levels for 8-bit
// RGB or gray planes).
template <class T>
void unsharp(imaging::DeepImage& img, bool levels, double sigma, double amount, int32_t threshold) {
    if (sigma <= 0 || amount == 0) return;
    imaging::DeepImage blurred = img;
    imaging::deep::gaussian_blur({&blurred, imaging::Rect{0, 0, img.width, img.height}, levels},
                                 std::max<int64_t>(1, int64_t(std::ceil(sigma * 3))), sigma);
    constexpr double one = imaging::Sample<T>::one;
    // Whole levels compare as they are at 8 bits.
    const double least = std::is_same_v<T, uint8_t> ? double(threshold) : threshold / 255.0 * one;
    for (int k = 0; k < img.colours; ++k) {
        T* v = img.plane<T>(k).px;
        const T* g = blurred.plane<T>(k).px;
        for (size_t p = 0; p < img.count(); ++p) {
            const double d = double(v[p]) - double(g[p]);
            if (std::fabs(d) >= least) v[p] = imaging::Sample<T>::of(double(v[p]) + amount * d);  // integers clamped
        }
    }
}

// Noise of `amount` percent of the samples' full scale on each colour sample, or one value on all three
// where `mono`; uniform or Gaussian, from a fixed seed and in the same order at every depth, so that a
// document always draws alike.
template <class T>
void noise(imaging::DeepImage& img, double amount, bool gauss, bool mono) {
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

// Every pixel takes the mean colour of the pixels under their alpha (each weighing by its alpha); the alpha
// stays as it is. (At 8 bits the sums are whole numbers, exact in doubles, and the mean rounds half up.)
template <class T>
void average(imaging::DeepImage& img) {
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

// An adjustment filter: each pixel's RGB through the adjustment's own functions at its exact value, alpha
// kept; integer samples rounded and clamped, floats kept beyond the range where the adjustment passes them.
template <class T>
void adjust(const psdfile::Adjustment& a, imaging::DeepImage& img) {
    constexpr double one = imaging::Sample<T>::one, to8 = 255.0 / one;
    T* c[3] = {img.plane<T>(0).px, img.plane<T>(1).px, img.plane<T>(2).px};
    for (size_t p = 0; p < img.count(); ++p) {
        double rgb[3] = {double(imaging::finite(float(c[0][p]))) * to8, double(imaging::finite(float(c[1][p]))) * to8,
                         double(imaging::finite(float(c[2][p]))) * to8};
        psdfile::adjust_colour(a, rgb);
        for (int k = 0; k < 3; ++k) c[k][p] = imaging::Sample<T>::of(rgb[k] / to8);
    }
}

// One filter over the whole image; `img` in RGB for a filter that is no neighbourhood one. With `levels`
// (8-bit RGB or gray planes), as 8-bit pixels are filtered: premultiplied to whole levels, adjusted through
// tables.
void run(const Filter& f, imaging::DeepImage& img, bool levels) {
    const imaging::deep::DeepTarget all{&img, imaging::Rect{0, 0, img.width, img.height}, levels};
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
    } else if (k == "MtnB") {  // the angle counts anticlockwise on the screen; the blur's clockwise, as y grows downwards
        imaging::deep::motion_blur(all, int64_t(std::lround(distance_of(f))), -f.settings.num("Angl", 0));
    } else if (k == "UnsM" || k == "Shrp" || k == "ShrM") {
        const double sigma = k == "UnsM" ? radius_of(f, 1) : 1.0;
        const double amount = k == "UnsM" ? f.settings.num("Amnt", 50) / 100 : k == "Shrp" ? 0.5 : 1.0;
        const int32_t threshold = k == "UnsM" ? int32_t(f.settings.num("Thsh", 0)) : 0;
        imaging::with_sample_type(img.bytes, [&](auto t) { unsharp<decltype(t)>(img, levels, sigma, amount, threshold); });
    } else if (k == "AdNs") {
        const std::string& d = f.settings.name("Dstr");
        const bool gauss = d == "Gsn " || d == "Gsn", mono = f.settings.boolean("Mnch", false);
        imaging::with_sample_type(img.bytes, [&](auto t) { noise<decltype(t)>(img, f.settings.num("Nose", 10), gauss, mono); });
    } else if (k == "Avrg") {
        imaging::with_sample_type(img.bytes, [&](auto t) { average<decltype(t)>(img); });
    } else if (filter_adjustments::is_adjustment(k)) {
        if (const auto a = filter_adjustments::adjustment_of(f.settings)) {
            if (levels) filter_adjustments::apply(*a, img);
            else imaging::with_sample_type(img.bytes, [&](auto t) { adjust<decltype(t)>(*a, img); });
        }
    }
}

// `img` (the filtered samples) blended over `before` by the filter's mode (in floats, each blend clamped to
// the range as the 8-bit tables are), then that share of the way from what each sample was that the filter's
// opacity gives, alpha too. `img` in RGB.
template <class T>
void blend(const Filter& f, const imaging::DeepImage& before, imaging::DeepImage& img) {
    const psdfile::Blend mode = psdfile::blend_of(f.blend);
    const double opacity = opacity_level(f) / 255.0;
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

// The same on 8-bit RGB levels, as 8-bit pixels are blended: the mode's table (or its blend of whole pixels)
// and the opacity mixed in whole levels, rounded.
void blend_levels(const Filter& f, const imaging::DeepImage& before, imaging::DeepImage& img) {
    const psdfile::Blend mode = psdfile::blend_of(f.blend);
    const uint8_t* table = psdfile::blend_table(mode);
    const bool mixed = psdfile::non_separable(mode) && img.colours == 3;
    const int32_t opacity = opacity_level(f);
    const int planes = img.plane_count();
    const size_t w = size_t(img.width);
    std::vector<uint8_t> b(mixed ? w * 4 : 0), s(b.size()), out(b.size()), cover(mixed ? w : 0, 255);
    for (int32_t y = 0; y < img.height; ++y) {
        const size_t at = size_t(y) * w;
        if (mixed) {
            for (size_t x = 0; x < w; ++x)
                for (int k = 0; k < 4; ++k)
                    b[x * 4 + size_t(k)] = before.plane<uint8_t>(k).px[at + x], s[x * 4 + size_t(k)] = img.plane<uint8_t>(k).px[at + x];
            psdfile::blend_pixels(mode, b.data(), s.data(), cover.data(), img.width, out.data());
        }
        for (int k = 0; k < planes; ++k) {
            const uint8_t* bk = before.plane<uint8_t>(k).px + at;
            uint8_t* sk = img.plane<uint8_t>(k).px + at;
            const bool colour = k < img.colours;
            for (size_t x = 0; x < w; ++x) {
                int32_t v = sk[x];
                if (colour && table != nullptr) v = table[size_t(bk[x]) * 256 + sk[x]];
                else if (colour && mixed) v = out[x * 4 + size_t(k)];
                sk[x] = uint8_t((int32_t(bk[x]) * (255 - opacity) + v * opacity + 127) / 255);
            }
        }
    }
}

// The unfiltered samples mixed with the filtered ones by the mask's value at each pixel (premultiplied: a
// transparent pixel lends no colour), `img` the canvas area at (x0, y0).
template <class T>
void mask(const Stack& stack, const imaging::DeepImage& unfiltered, imaging::DeepImage& img, int32_t x0, int32_t y0) {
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

// The same on 8-bit levels, in whole numbers: alpha a (1 - m) + b m, colour times alpha likewise, rounded.
void mask_levels(const Stack& stack, const imaging::DeepImage& unfiltered, imaging::DeepImage& img, int32_t x0, int32_t y0) {
    const uint8_t outside = stack.mask_extend_with_white ? 255 : 0;
    const int alpha = img.alpha_plane();
    const uint8_t* wa = unfiltered.plane<uint8_t>(alpha).px;
    uint8_t* na = img.plane<uint8_t>(alpha).px;
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x) {
            const uint32_t m = filter_mask::level_at(stack.mask, outside, int64_t(x0) + x, int64_t(y0) + y);
            if (m == 255) continue;
            const size_t at = size_t(y) * size_t(img.width) + size_t(x);
            if (m == 0) {
                for (int k = 0; k <= alpha; ++k) img.plane<uint8_t>(k).px[at] = unfiltered.plane<uint8_t>(k).px[at];
                continue;
            }
            const uint32_t aa = wa[at], ba = na[at];
            const uint32_t alpha2 = aa * (255 - m) + ba * m;  // of 255 * 255
            for (int k = 0; k < alpha; ++k) {
                uint8_t& out = img.plane<uint8_t>(k).px[at];
                const uint64_t c = uint64_t(unfiltered.plane<uint8_t>(k).px[at]) * aa * (255 - m) + uint64_t(out) * ba * m;
                out = alpha2 != 0 ? uint8_t(std::min<uint64_t>(255, (c + alpha2 / 2) / alpha2)) : 0;
            }
            na[at] = uint8_t((alpha2 + 127) / 255);
        }
}

// One enabled filter over `img`, blended over what it was by its mode and opacity; `img` in RGB where it
// needs_rgb().
void apply_one(const Filter& f, imaging::DeepImage& img, bool levels) {
    const bool plain = psdfile::blend_of(f.blend) == psdfile::Blend::Normal && opacity_level(f) == 255;
    const imaging::DeepImage before = plain ? imaging::DeepImage() : img;
    run(f, img, levels);
    if (plain) return;
    if (levels) blend_levels(f, before, img);
    else imaging::with_sample_type(img.bytes, [&](auto t) { blend<decltype(t)>(f, before, img); });
}

// `img` in RGB at its depth, where it is of another model.
void make_rgb(imaging::DeepImage& img) {
    if (img.model == imaging::Model::RGB) return;
    imaging::DeepImage rgb;
    imaging::deep::convert(img, imaging::Model::RGB, img.bytes, rgb);
    img = std::move(rgb);
}

}  // namespace

void apply_filter(const Filter& f, imaging::DeepImage& img) {
    if (img.empty()) return;
    if (img.model == imaging::Model::Multi && on_colour(f)) {
        // Channels of no colour model through a filter that works on colour: each of them as a gray plane is
        // filtered (made RGB, filtered, its luma taken back), over the same alpha.
        const int alpha = img.alpha_plane();
        imaging::DeepImage back;
        for (int k = 0; k < img.colours; ++k) {
            imaging::DeepImage gray;
            gray.width = img.width, gray.height = img.height, gray.bytes = img.bytes;
            gray.model = imaging::Model::Gray, gray.colours = 1;
            gray.planes = {img.planes[size_t(k)], img.planes[size_t(alpha)]};
            apply_filter(f, gray);
            imaging::deep::convert(gray, imaging::Model::Gray, gray.bytes, back);
            img.planes[size_t(k)] = std::move(back.planes[0]);
            if (k + 1 == img.colours) img.planes[size_t(alpha)] = std::move(back.planes[1]);
        }
        return;
    }
    const bool levels = img.argb_samples();
    if (on_colour(f)) make_rgb(img);  // enabled in its stack or not: it runs
    apply_one(f, img, levels);
}

void apply(const Stack& stack, imaging::DeepImage& img, int32_t x0, int32_t y0) {
    if (!stack.enabled || img.empty()) return;
    // 8-bit RGB or gray planes are filtered in whole levels, as 8-bit pixels are.
    const bool levels = img.argb_samples();
    if (std::any_of(stack.filters.begin(), stack.filters.end(), needs_rgb)) make_rgb(img);
    const bool masked = stack.mask_enabled && stack.mask.present;
    const imaging::DeepImage unfiltered = masked ? img : imaging::DeepImage();
    for (const Filter& f : stack.filters)
        if (f.enabled) apply_one(f, img, levels);
    if (!masked) return;
    if (levels) mask_levels(stack, unfiltered, img, x0, y0);
    else imaging::with_sample_type(img.bytes, [&](auto t) { mask<decltype(t)>(stack, unfiltered, img, x0, y0); });
}

}  // namespace standin::filter_stack
