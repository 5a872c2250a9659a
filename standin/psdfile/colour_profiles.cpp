// A document's colour profile (colour_profiles.h): its resource read once and kept with the document, and
// its rows converted to sRGB a run of pixels at a time from samples decoded onto the stack.
#include "colour_profiles.h"

#include <algorithm>
#include <mutex>

#include "bytes.h"
#include "color.h"
#include "channel_planes.h"
#include "layer_pixels.h"
#include "parallel.h"

namespace psdfile {

namespace icc = imaging::icc;

// What colour_profile() found for a document, and what it found it from: the resource's bytes (where they
// lie and how many) and the profile set.
struct Document::ColourCache {
    std::mutex lock;
    const uint8_t* from = nullptr;
    size_t size = 0;
    const icc::Profile* set = nullptr;
    ColorMode mode = ColorMode::RGB;
    uint16_t depth = 0;
    bool filled = false;
    icc::ProfileRef profile;
    icc::TransformRef view;
};

namespace {

const ResourceBlock* profile_resource(const Document& doc) {
    for (const ResourceBlock& r : doc.resources)
        if (r.id == kIccProfileResource) return &r;
    return nullptr;
}

// The document's cache, filled for what the document holds now.
Document::ColourCache& cache_of(const Document& doc, std::unique_lock<std::mutex>& held) {
    static std::mutex made;
    {
        std::lock_guard<std::mutex> guard(made);
        if (doc.colour_cache == nullptr) doc.colour_cache = std::make_shared<Document::ColourCache>();
    }
    Document::ColourCache& c = *doc.colour_cache;
    held = std::unique_lock<std::mutex>(c.lock);
    const ResourceBlock* r = profile_resource(doc);
    const uint8_t* from = r != nullptr ? r->data.data() : nullptr;
    const size_t size = r != nullptr ? r->data.size() : 0;
    if (c.filled && c.from == from && c.size == size && c.set == doc.profile.get() && c.mode == doc.mode &&
        c.depth == doc.depth)
        return c;
    c.from = from, c.size = size, c.set = doc.profile.get(), c.mode = doc.mode, c.depth = doc.depth;
    c.filled = true, c.view = nullptr;
    c.profile = nullptr;
    icc::Space space;
    if (!profile_space(doc.mode, space)) return c;
    c.profile = doc.profile != nullptr && doc.profile->space() == space ? doc.profile : embedded_profile(doc);
    if (c.profile == nullptr) c.profile = icc::default_for(space, sample_bytes(doc.depth));
    // RGB at 8 bits shows its own samples (its ARGB members convert them), and in an sRGB profile at 16.
    if ((doc.depth == 8 || doc.depth == 16 || doc.depth == 32) && !(space == icc::Space::RGB && doc.depth == 8)) {
        icc::TransformRef t = icc::transform(c.profile, sample_bytes(doc.depth), icc::srgb(), 1);
        if (!t->identity() && !(space == icc::Space::Gray && c.profile == icc::default_for(space, 1) && doc.depth != 32))
            c.view = std::move(t);
    }
    return c;
}

}  // namespace

bool profile_space(ColorMode mode, icc::Space& space) {
    switch (mode) {
    case ColorMode::RGB: space = icc::Space::RGB; return true;
    case ColorMode::CMYK: space = icc::Space::CMYK; return true;
    case ColorMode::Lab: space = icc::Space::Lab; return true;
    case ColorMode::Grayscale: space = icc::Space::Gray; return true;
    default: return false;
    }
}

icc::ProfileRef embedded_profile(const Document& doc) {
    icc::Space space;
    const ResourceBlock* r = profile_resource(doc);
    if (r == nullptr || !profile_space(doc.mode, space)) return nullptr;
    return icc::read(r->data.data(), r->data.size(), space);
}

icc::ProfileRef colour_profile(const Document& doc) {
    std::unique_lock<std::mutex> held;
    const Document::ColourCache& c = cache_of(doc, held);
    return c.profile != nullptr ? c.profile : icc::srgb();
}

icc::ProfileRef colour_profile(const Document& doc, imaging::Model model, int bytes) {
    icc::Space space;
    if (model != imaging::Model::Multi && profile_space(doc.mode, space) && space == icc::space_of(model)) {
        // The document's own profile where it is one it holds or was given; its mode's default is that of
        // the planes' depth.
        if (doc.profile != nullptr && doc.profile->space() == space) return doc.profile;
        icc::ProfileRef own = colour_profile(doc);
        if (sample_bytes(doc.depth) == bytes || !own->made()) return own;
    }
    return icc::default_for(model, bytes);
}

void carry_profile(const Document& from, Document& to) {
    icc::Space space;
    if (from.profile != nullptr) to.profile = from.profile;
    else if (profile_space(from.mode, space)) to.profile = colour_profile(from);
}

icc::TransformRef view_transform(const Document& doc) {
    // RGB at 8 bits shows its own samples (its ARGB members convert them): nothing to read.
    if (doc.mode == ColorMode::RGB && doc.depth == 8) return nullptr;
    std::unique_lock<std::mutex> held;
    return cache_of(doc, held).view;
}

icc::ProfileRef rgb_profile_of_samples(const Document& doc) {
    if (doc.mode != ColorMode::RGB || doc.depth != 8) return nullptr;
    icc::ProfileRef profile = colour_profile(doc);
    return profile->srgb() ? nullptr : profile;
}

namespace {

constexpr size_t kArgbRun = 256;

// The colours of ARGB words through `t` (8-bit RGB to 8-bit RGB) into `out`'s colour bytes.
void argb_through(const icc::Transform& t, const uint32_t* in, uint32_t* out, size_t n) {
    uint8_t rgb[3][kArgbRun];
    const void* from[3] = {rgb[0], rgb[1], rgb[2]};
    for (size_t i = 0; i < n; ++i)
        rgb[0][i] = uint8_t(in[i] >> 16), rgb[1][i] = uint8_t(in[i] >> 8), rgb[2][i] = uint8_t(in[i]);
    t.argb(from, out, n);
}

// Squared distance of two ARGB words' colours.
int distance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int e = int(a >> shift & 0xFFu) - int(b >> shift & 0xFFu);
        d += e * e;
    }
    return d;
}

// Of `sample` (whose view is `shown`) and the 26 samples a level about it, the one whose view comes nearest
// `want` (the first of equals, `sample` before them): 8-bit samples of another gamut step by more than a level
// of sRGB, and the colour taken back through the profile is not always the nearest they hold.
uint32_t nearest_shown(const icc::Transform& view, uint32_t sample, uint32_t shown, uint32_t want) {
    uint32_t candidates[26], views[26];
    size_t n = 0;
    for (int dr = -1; dr <= 1; ++dr)
        for (int dg = -1; dg <= 1; ++dg)
            for (int db = -1; db <= 1; ++db) {
                if (dr == 0 && dg == 0 && db == 0) continue;
                const int r = int(sample >> 16 & 0xFFu) + dr, g = int(sample >> 8 & 0xFFu) + dg, b = int(sample & 0xFFu) + db;
                if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) continue;
                candidates[n++] = (sample & 0xFF000000u) | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
            }
    std::copy(candidates, candidates + n, views);
    argb_through(view, candidates, views, n);
    uint32_t best = sample;
    int best_distance = distance(shown, want);
    for (size_t i = 0; i < n; ++i)
        if (const int d = distance(views[i], want); d < best_distance) best = candidates[i], best_distance = d;
    return best;
}

}  // namespace

void argb_to_srgb(const icc::ProfileRef& profile, uint32_t* px, size_t count) {
    const icc::TransformRef t = icc::transform(profile, 1, icc::srgb(), 1);
    // Runs of pixels on the row threads, each its own.
    const size_t runs = (count + kArgbRun - 1) / kArgbRun;
    parallel_indexes(runs, work_threads(uint64_t(count) * 16), [&](unsigned, size_t k) {
        const size_t at = k * kArgbRun, n = std::min(kArgbRun, count - at);
        argb_through(*t, px + at, px + at, n);
    });
}

void argb_from_srgb(const icc::ProfileRef& profile, const uint32_t* written, uint32_t* samples, size_t count) {
    const icc::TransformRef view = icc::transform(profile, 1, icc::srgb(), 1);
    const icc::TransformRef back = icc::transform(icc::srgb(), 1, profile, 1);
    uint32_t shown[kArgbRun], moved[kArgbRun];
    uint32_t at_of[kArgbRun];
    for (size_t at = 0; at < count; at += kArgbRun) {
        const size_t n = std::min(kArgbRun, count - at);
        uint32_t* s = samples + at;
        const uint32_t* w = written + at;
        std::copy(s, s + n, shown);
        argb_through(*view, s, shown, n);
        size_t m = 0;
        for (size_t i = 0; i < n; ++i) {
            if ((shown[i] & 0xFFFFFFu) == (w[i] & 0xFFFFFFu)) s[i] = (s[i] & 0xFFFFFFu) | (w[i] & 0xFF000000u);
            else moved[m] = w[i], at_of[m++] = uint32_t(i);
        }
        if (m == 0) continue;
        argb_through(*back, moved, moved, m);  // alpha bytes kept as written
        argb_through(*view, moved, shown, m);
        for (size_t j = 0; j < m; ++j) {
            const uint32_t want = w[at_of[j]];
            if ((shown[j] & 0xFFFFFFu) != (want & 0xFFFFFFu)) moved[j] = nearest_shown(*view, moved[j], shown[j], want);
            s[at_of[j]] = moved[j];
        }
    }
}

ProfiledRows::ProfiledRows(const Document& doc)
    : doc_(doc), transform_(view_transform(doc)), colours_(colour_channels(doc.mode)) {
    if (transform_ != nullptr && doc.mode == ColorMode::Grayscale)  // the document's gray, at 8 bits
        gray8_ = icc::transform(colour_profile(doc), 1, icc::srgb(), 1);
}

void ProfiledRows::row(const uint8_t* const* planes, const uint8_t* alpha, size_t x, size_t count, bool unmatte,
                       uint8_t* out) const {
    const uint16_t depth = doc_.depth;
    const imaging::Model model = model_of(doc_.mode);
    imaging::with_sample_type(sample_bytes(depth), [&](auto t) {
        using T = decltype(t);
        using S = imaging::Sample<T>;
        constexpr size_t kRun = 256;
        T run[4][kRun];
        const void* in[4] = {run[0], run[1], run[2], run[3]};
        for (size_t at = 0; at < count; at += kRun) {
            const size_t n = std::min(kRun, count - at), p0 = x + at;
            for (int k = 0; k < colours_; ++k) {
                const uint8_t* from = planes[k] + p0 * sizeof(T);
                for (size_t i = 0; i < n; ++i) {
                    if constexpr (std::is_floating_point_v<T>) run[k][i] = imaging::finite(be_sample<float>(from + 4 * i));
                    else run[k][i] = be_sample<T>(from + sizeof(T) * i);
                }
            }
            if (alpha != nullptr && unmatte) {
                // A merged image's partly transparent pixels are stored over the mode's white.
                for (size_t i = 0; i < n; ++i) {
                    T av;
                    if constexpr (std::is_floating_point_v<T>) av = imaging::finite(be_sample<float>(alpha + (p0 + i) * 4));
                    else av = be_sample<T>(alpha + (p0 + i) * sizeof(T));
                    const double a = double(av) / S::one;
                    if (!(a > 0 && a < 1)) continue;
                    for (int k = 0; k < colours_; ++k) {
                        const double white = merged_white(model, k) * S::one;
                        run[k][i] = S::of((double(run[k][i]) - (1 - a) * white) / a);
                    }
                }
            }
            uint8_t* o = out + at * 4;
            transform_->rgba(in, o, n);
            for (size_t i = 0; i < n; ++i) o[i * 4 + 3] = alpha != nullptr ? sample8(alpha, p0 + i, depth) : 255;
        }
    });
}

void ProfiledRows::gray_rows(uint8_t* rgba, size_t count) const {
    constexpr size_t kRun = 256;
    uint8_t gray[kRun];
    const void* in[1] = {gray};
    for (size_t at = 0; at < count; at += kRun) {
        const size_t n = std::min(kRun, count - at);
        uint8_t* o = rgba + at * 4;
        for (size_t i = 0; i < n; ++i) gray[i] = o[i * 4];
        gray8_->rgba(in, o, n);
    }
}

}  // namespace psdfile
