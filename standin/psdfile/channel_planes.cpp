// A layer's channels as planes at the document's depth, and their 8-bit view (channel_planes.h).
#include "channel_planes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "codecs.h"
#include "export.h"
#include "color.h"
#include "colour_profiles.h"
#include "layer_pixels.h"
#include "over_white.h"
#include "parallel.h"
#include "standin/imaging/argb_planes.h"
#include "standin/imaging/colour.h"

namespace psdfile {

using imaging::DeepImage;
using imaging::Model;
using imaging::Sample;

namespace {

// An 8-bit value at the plane's depth: v * 257 at 16 bits, v / 255 as a float.
template <class T>
T widen(uint8_t v) {
    // Multiplying by 257 repeats the byte in both halves of the sample: 0 stays 0, 128 (0x80)
    // becomes 32896 (0x8080) and 255 becomes 65535, the largest 16-bit value.
    if constexpr (sizeof(T) == 1) return v;
    else if constexpr (sizeof(T) == 2) return T(v * 257u);
    else return float(v) / 255.0f;
}

// The 8-bit RGBA of pixel `p` of RGB or one-channel planes (CMYK and Lab take the conversions' own formulas).
template <class T>
uint32_t view_of(const DeepImage& img, const T* const* c, const T* a, size_t p) {
    constexpr double one = Sample<T>::one;
    // Takes a fraction of full scale, so one lambda serves the three sample types once their value
    // is divided by `one`.
    auto v8 = [](double unit) { return uint32_t(Sample<uint8_t>::of(unit * 255.0)); };
    const uint32_t alpha = v8(double(a[p]) / one);
    uint32_t r = 0, g = 0, b = 0;
    // c[1] and c[2] are read for RGB alone: with_planes() sets as many pointers as there are
    // colours, so for a one-channel image they are still null.
    if (img.model == Model::RGB) r = v8(c[0][p] / one), g = v8(c[1][p] / one), b = v8(c[2][p] / one);
    else r = g = b = v8(c[0][p] / one);  // gray, and a multichannel image's first channel
    return alpha << 24 | r << 16 | g << 8 | b;
}

// Calls `row(y)` for every row of a `height`-row image of `bytes` bytes, on row threads.
template <class F>
void by_rows(int32_t height, uint64_t bytes, F row) {
    const unsigned threads = work_threads(bytes);
    // Up to four bands for a thread, so that a slow band does not hold up the rest, but no more
    // bands than rows and at least one.
    const size_t bands = std::max<size_t>(1, std::min<size_t>(size_t(std::max(1, height)), size_t(threads) * 4));
    // Rounded up so that the bands reach the last row. With 5 rows and 4 bands `per` is 2: the
    // bands take rows 0-1, 2-3 and 4, and the fourth starts at 6, past y1 = 5, and does nothing.
    const size_t per = (size_t(std::max(0, height)) + bands - 1) / bands;
    // `row` may run on several threads at once and in no set order, so a callback must write to
    // nothing but its own row's output.
    parallel_indexes(bands, threads, [&](unsigned, size_t k) {
        const size_t y1 = std::min(size_t(std::max(0, height)), (k + 1) * per);
        for (size_t y = k * per; y < y1; ++y) row(int32_t(y));
    });
}

// Fills the typed plane pointers that view_of() reads. Entries of `c` past the image's colours are
// left untouched, which is why callers start with a zeroed array.
template <class T>
void with_planes(const DeepImage& img, const T* c[8], const T*& a) {
    for (int k = 0; k < img.colours && k < 8; ++k) c[k] = img.plane<T>(k).px;
    a = img.plane<T>(img.alpha_plane()).px;
}

}  // namespace

// Modes not named here, bitmap and indexed among them, come out as Gray; a caller that must tell
// those apart has to look at the ColorMode itself, as keeps_depth() does.
Model model_of(ColorMode mode) {
    switch (mode) {
    case ColorMode::RGB: return Model::RGB;
    case ColorMode::CMYK: return Model::CMYK;
    case ColorMode::Lab: return Model::Lab;
    case ColorMode::Multichannel: return Model::Multi;
    default: return Model::Gray;
    }
}

bool keeps_depth(ColorMode mode, uint16_t depth) {
    // Tested before the depth, so these two modes are refused even when the depth is 16 or 32.
    if (mode == ColorMode::Bitmap || mode == ColorMode::Indexed) return false;
    if (depth == 16 || depth == 32) return true;
    return depth == 8 && (mode == ColorMode::CMYK || mode == ColorMode::Lab || mode == ColorMode::Multichannel);
}

// Wider than keeps_depth() by two cases: 8-bit RGB gives false there and true here. Bitmap and
// indexed stay false, since the second half names neither.
bool keeps_planes(ColorMode mode, uint16_t depth) {
    return keeps_depth(mode, depth) || (depth == 8 && (mode == ColorMode::RGB || mode == ColorMode::Grayscale));
}

// Checks that the colour channels fit the layer's rectangle, then decodes the channels in
// parallel, one task to a plane. A rectangle of negative size counts as empty.
DeepImage deep_pixels(const Document& doc, const Layer& layer) {
    const int colours = colour_channels(doc);
    DeepImage img(std::max(0, layer.width()), std::max(0, layer.height()), sample_bytes(doc.depth), model_of(doc.mode),
                  colours);
    if (img.empty()) return img;
    const size_t bytes = img.bytes;
    // The position in `ids` doubles as the plane number: colours 0, 1, 2... first, then -1 for the
    // transparency, which the task below recognises by its being last.
    std::vector<int16_t> ids;
    for (int k = 0; k < colours; ++k) ids.push_back(int16_t(k));
    ids.push_back(-1);
    // The colour channels must cover the rectangle, as the layer's ARGB pixels need them to.
    bool covers = true;
    // One missing or differently sized colour channel rejects the layer's pixels as a whole; a mix
    // of real and blank planes would show false colours.
    for (int k = 0; k < colours; ++k) {
        const Channel* c = layer.channel(int16_t(k));
        covers = covers && c != nullptr && c->width == img.width && c->height == img.height;
    }
    if (!covers) return img;  // no pixels of its own: transparent
    // The argument `t` carries no data; its type is the sample type for img.bytes, and the body is
    // compiled for that type.
    imaging::with_sample_type(img.bytes, [&](auto t) {
        using T = decltype(t);
        // No locking is needed, as a task writes to its own plane and just reads the document and
        // the layer.
        parallel_indexes(ids.size(), work_threads(uint64_t(img.count()) * bytes * ids.size()), [&](unsigned, size_t i) {
            T* out = img.plane<T>(i + 1 == ids.size() ? img.alpha_plane() : int(i)).px;
            const Channel* c = layer.channel(ids[i]);
            // The colour channels have passed the size check above, so this catches the
            // transparency: one that is absent or of another size makes the layer opaque.
            if (c == nullptr || c->width != img.width || c->height != img.height) {
                if (ids[i] == -1) std::fill(out, out + img.count(), Sample<T>::full);
                return;
            }
            ChannelRows rows(doc, *c);
            // Tested before the first row is asked for, so that the loop does not run on a channel
            // with too little data.
            if (!rows.fits()) throw LoadError("channel data shorter than its rectangle");
            for (int32_t y = 0; y < img.height; ++y) {
                const uint8_t* in = rows.row(uint32_t(y));
                T* o = out + size_t(y) * size_t(img.width);
                for (int32_t x = 0; x < img.width; ++x) o[x] = be_sample<T>(in + size_t(x) * bytes);
            }
        });
    });
    return img;
}

// Works in two passes over the channels: the first makes sure that the colour channels hold enough
// samples, the second converts them. A short colour channel gives an empty image, while a short or
// absent transparency just means opaque.
DeepImage deep_merged(const Document& doc) {
    // A document may have fewer channels than its mode has colours. The image still gets the
    // mode's full number of planes, and `colours` counts those that have a source.
    const int colours = std::min<int>(colour_channels(doc), doc.channels);
    DeepImage img(int32_t(doc.width), int32_t(doc.height), sample_bytes(doc.depth), model_of(doc.mode), colour_channels(doc));
    const size_t bytes = img.bytes, n = img.count();
    const int alpha = merged_transparency_channel(doc);
    for (int k = 0; k < colours; ++k)
        if (size_t(k) >= doc.merged.size() || doc.merged[size_t(k)].size() < n * bytes) return DeepImage();
    imaging::with_sample_type(img.bytes, [&](auto t) {
        using T = decltype(t);
        for (int k = 0; k <= img.colours; ++k) {
            T* out = img.plane<T>(k).px;
            // Picks the source channel of plane k, or -1 for none. With four colour planes and a
            // document of three channels, planes 0-2 read channels 0-2, plane 3 gets -1 and is
            // zeroed, and plane 4 reads the transparency channel.
            const int from = k == img.colours ? alpha : k < colours ? k : -1;
            if (from < 0 || size_t(from) >= doc.merged.size() || doc.merged[size_t(from)].size() < n * bytes) {
                std::fill(out, out + n, k == img.colours ? Sample<T>::full : T(0));
                continue;
            }
            const uint8_t* in = doc.merged[size_t(from)].data();
            for (size_t p = 0; p < n; ++p) out[p] = be_sample<T>(in + p * bytes);
        }
    });
    return img;
}

// Allocates the band once so that merged_band() can refill it for successive values of y0. Its
// choice of planes matches deep_merged()'s.
DeepImage merged_band_layout(const Document& doc, const MergedPlanes& source, int32_t rows) {
    const size_t colours = size_t(std::min<int>(colour_channels(doc), doc.channels));
    if (source.readers.size() < colours || doc.width == 0 || doc.height == 0) return DeepImage();
    // A request for zero or fewer rows still gives one. The upper bound is cut to INT32_MAX first
    // because the height is unsigned and the image's size is signed.
    rows = std::clamp<int32_t>(rows, 1, int32_t(std::min<uint32_t>(doc.height, INT32_MAX)));
    return DeepImage(int32_t(doc.width), rows, sample_bytes(doc.depth), model_of(doc.mode), colour_channels(doc));
}

void merged_band(const Document& doc, MergedPlanes& source, uint32_t y0, DeepImage& band) {
    const int colours = std::min<int>(colour_channels(doc), doc.channels);
    const int alpha = merged_transparency_channel(doc);
    const size_t bytes = band.bytes, width = size_t(band.width);
    // The last band may be short: with a height of 100, a band of 64 rows and y0 = 64, 36 rows are
    // read. A y0 at or past the end gives 0, and testing that first keeps the unsigned subtraction
    // from wrapping.
    const uint32_t rows = y0 < doc.height ? std::min<uint32_t>(uint32_t(band.height), doc.height - y0) : 0;
    imaging::with_sample_type(band.bytes, [&](auto t) {
        using T = decltype(t);
        for (int k = 0; k <= band.colours; ++k) {
            T* out = band.plane<T>(k).px;
            const int from = k == band.colours ? alpha : k < colours ? k : -1;
            ChannelRows* in = from >= 0 && size_t(from) < source.readers.size() ? source.readers[size_t(from)].get() : nullptr;
            if (in == nullptr) {
                // The constant covers the whole band, not just the first `rows` rows, as it does
                // not depend on the image's height.
                std::fill(out, out + band.count(), k == band.colours ? Sample<T>::full : T(0));
                continue;
            }
            for (uint32_t y = 0; y < rows; ++y) {
                const uint8_t* row = in->row(y0 + y);
                T* o = out + size_t(y) * width;
                for (size_t p = 0; p < width; ++p) o[p] = be_sample<T>(row + p * bytes);
            }
        }
    });
}

// The checks come before the first change to the layer, so planes of a wrong layout or a document
// that cannot be written leave its channels as they were.
void set_deep_pixels(const Document& doc, Layer& l, const DeepImage& img) {
    std::string why;
    if (!ColourWriter::writable(doc, why)) throw ExportError(why);
    const int32_t w = std::max(0, l.width()), h = std::max(0, l.height());
    if (img.width != w || img.height != h || img.bytes != sample_bytes(doc.depth) || img.model != model_of(doc.mode) ||
        img.colours != colour_channels(doc))
        throw ExportError("the pixels of layer '" + utf8_of(layer_name(l)) + "' are not in the document's mode and depth");
    // Channels with an id below -1 are moved out before the list is cleared, and put back after
    // the new ones; the old colour and transparency channels are dropped with the list.
    std::vector<Channel> keep;
    for (Channel& c : l.channels)
        if (c.id < -1) keep.push_back(std::move(c));  // masks stay
    l.channels.clear();
    std::vector<Channel> made(size_t(img.colours) + 1);
    const size_t n = img.count(), bytes = img.bytes;
    imaging::with_sample_type(img.bytes, [&](auto t) {
        using T = decltype(t);
        parallel_indexes(made.size(), work_threads(uint64_t(n) * bytes * made.size()), [&](unsigned, size_t index) {
            Channel& c = made[index];
            // The index is one ahead of the id: 0 is the transparency (-1), 1 is colour channel 0,
            // 2 is colour channel 1. The plane chosen below follows the same shift.
            c.id = int16_t(int(index) - 1);
            c.width = w, c.height = h;
            c.data.resize(n * bytes);
            const T* in = img.plane<T>(index == 0 ? img.alpha_plane() : int(index) - 1).px;
            uint8_t* out = c.data.data();
            for (size_t p = 0; p < n; ++p) put_be_sample<T>(in[p], out + p * bytes);
        });
    });
    // Appended after the parallel part has ended, so the order of the channels does not depend on
    // which task finished first.
    for (Channel& c : made) l.channels.push_back(std::move(c));
    for (Channel& c : keep) l.channels.push_back(std::move(c));
}

// The result is a fraction of full scale: unmatte_merged() multiplies it by the depth's `one`,
// while set_merged_planes() mixes it with samples already divided by `one`.
float merged_white(Model model, int k) { return model == Model::Lab && (k == 1 || k == 2) ? 0.5f : 1.0f; }

// Solves stored = alpha * colour + (1 - alpha) * white for the colour. For white 1, alpha 0.5 and
// a stored 0.75 that is (0.75 - 0.5) / 0.5 = 0.5. It must run once per image: a second pass would
// take that 0.5 down to 0.
void unmatte_merged(DeepImage& planes) {
    imaging::with_sample_type(planes.bytes, [&](auto t) {
        using T = decltype(t);
        constexpr double one = imaging::Sample<T>::one;
        const T* a = planes.plane<T>(planes.alpha_plane()).px;
        for (int k = 0; k < planes.colours; ++k) {
            T* c = planes.plane<T>(k).px;
            const double white = merged_white(planes.model, k) * one;
            for (size_t p = 0; p < planes.count(); ++p) {
                const double alpha = double(a[p]) / one;
                // At alpha 0 the stored value is pure white and the division would be by zero; at
                // full alpha no white is mixed in. Both keep their samples.
                if (alpha > 0 && alpha < 1) c[p] = imaging::Sample<T>::of((double(c[p]) - (1 - alpha) * white) / alpha);
            }
        }
    });
}

void set_merged_planes(Document& doc, const DeepImage& img) {
    const int colours = colour_channels(doc);
    if (img.width != int32_t(doc.width) || img.height != int32_t(doc.height) || img.bytes != sample_bytes(doc.depth) ||
        img.model != model_of(doc.mode) || img.colours != colours)
        throw ExportError("the document's pixels are not in its mode and depth");
    const size_t n = img.count(), bytes = img.bytes;
    const int transparency = merged_transparency_channel(doc);
    // The other stored forms of the merged image are dropped, since they describe the old pixels
    // and the samples written below replace them.
    doc.merged_encoded = false, doc.merged_packed = PackedImage{}, doc.merged_pending = false;
    doc.merged_compression = 1;
    // Resizing the outer list keeps the sample vectors already in it, and the size test below
    // relies on that to find saved selections. Channels added here start empty and are filled.
    doc.merged.resize(doc.channels);
    imaging::with_sample_type(img.bytes, [&](auto t) {
        using T = decltype(t);
        using S = imaging::Sample<T>;
        const T* alpha = img.plane<T>(img.alpha_plane()).px;
        parallel_indexes(doc.channels, work_threads(uint64_t(n) * bytes * doc.channels), [&](unsigned, size_t k) {
            std::vector<uint8_t>& out = doc.merged[k];
            const T* in = int(k) < colours ? img.plane<T>(int(k)).px : alpha;
            // The transparency channel is excluded by its number, so it is rewritten even though
            // its old samples have the right size.
            if (int(k) >= colours && int(k) != transparency && out.size() == n * bytes) return;  // a saved selection
            out.resize(n * bytes);
            const float w = merged_white(img.model, int(k));
            for (size_t p = 0; p < n; ++p) {
                T v = in[p];
                // Opaque pixels skip the trip through float, so their samples are stored bit for
                // bit.
                if (int(k) < colours && alpha[p] != S::full) {
                    const float a = float(alpha[p]) / S::one;
                    v = S::of(colour_over_white(float(v) / S::one, a, w) * S::one);
                }
                put_be_sample<T>(v, out.data() + p * bytes);
            }
        });
    });
}

// Finds the transform that turns the planes' colours into 8-bit sRGB. Null tells argb_view_area()
// and ArgbRuns to read the samples directly.
static imaging::icc::TransformRef planes_view(const Document& doc, const DeepImage& img) {
    if (img.model == Model::Multi) return nullptr;
    const imaging::icc::ProfileRef profile = colour_profile(doc, img.model, img.bytes);
    // RGB in sRGB and at 8 bits (whose ARGB members convert) shows its own samples, and so does a gray of the
    // default profile at 8 and 16 bits.
    if (img.model == Model::RGB && (img.bytes == 1 || profile->srgb())) return nullptr;
    if (profile == imaging::icc::default_for(Model::Gray, 1) && img.bytes != 4) return nullptr;
    imaging::icc::TransformRef t = imaging::icc::transform(profile, img.bytes, imaging::icc::srgb(), 1);
    // A transform that changes nothing is dropped too, so that its pixels take the direct path.
    return t->identity() ? nullptr : t;
}

void argb_view(const Document& doc, const DeepImage& img, uint32_t* out) {
    argb_view_area(doc, img, {0, 0, img.width, img.height}, out, size_t(img.width));
}

// `at` is not clipped to the planes, so it must lie inside them. Planes are indexed by the image's
// width and the output by `stride`, which lets the area land inside a larger bitmap.
void argb_view_area(const Document& doc, const DeepImage& img, imaging::Rect at, uint32_t* out, size_t stride) {
    if (img.empty() || at.width <= 0 || at.height <= 0) return;
    const size_t n = size_t(at.width);
    const uint64_t bytes = uint64_t(at.width) * uint64_t(at.height) * uint64_t(img.bytes) * uint64_t(img.plane_count());
    if (const imaging::icc::TransformRef t = planes_view(doc, img)) {
        // Through the profile the planes' colours are in, to sRGB.
        by_rows(at.height, bytes * 4, [&](int32_t k) {
            // Index of the row's first sample in a plane: with planes 100 wide and an area at x
            // 10, y 5, row k = 2 starts at 7 * 100 + 10 = 710.
            const size_t from = size_t(at.y + k) * size_t(img.width) + size_t(at.x);
            uint32_t* to = out + size_t(k) * stride;
            const void* in[4] = {};
            // These planes are addressed as raw bytes, hence the factor img.bytes; the typed alpha
            // pointer below adds `from` alone.
            for (int c = 0; c < img.colours && c < 4; ++c) in[c] = img.planes[size_t(c)].data() + from * img.bytes;
            t->argb(in, to, n);
            imaging::with_sample_type(img.bytes, [&](auto s) {
                using T = decltype(s);
                // Alpha is not a colour and bypasses the profile. It is put in after the
                // transform, replacing whatever that left in the top byte.
                const T* a = img.plane<T>(img.alpha_plane()).px + from;
                for (size_t p = 0; p < n; ++p)
                    to[p] = (to[p] & 0xFFFFFFu) | uint32_t(Sample<uint8_t>::of(double(a[p]) / Sample<T>::one * 255.0)) << 24;
            });
        });
        return;
    }
    if (img.bytes == 1 && img.model == Model::RGB) {  // 8-bit samples are the view's own bytes
        imaging::join_planes_into(img, at, out, stride);
        return;
    }
    imaging::with_sample_type(img.bytes, [&](auto t) {
        using T = decltype(t);
        const T* c[8] = {};
        const T* a = nullptr;
        with_planes(img, c, a);
        by_rows(at.height, bytes, [&](int32_t k) {
            const size_t from = size_t(at.y + k) * size_t(img.width) + size_t(at.x);
            uint32_t* to = out + size_t(k) * stride;
            for (size_t p = 0; p < n; ++p) to[p] = view_of(img, c, a, from + p);
        });
    });
}

// The transform is chosen here for the planes' model and depth. Samples may change between runs,
// as run() reads them afresh, but the layout must not.
ArgbRuns::ArgbRuns(const Document& doc, const DeepImage& planes) : planes_(planes), transform_(planes_view(doc, planes)) {}

// Built on the first call, which C++ makes thread-safe for a local static, and kept until the
// program ends, so the pointer may be held.
const uint8_t* ArgbRuns::bytes_of_16() {
    // view_of()'s rounding of every 16-bit sample
    static const std::vector<uint8_t> byte_of = [] {
        std::vector<uint8_t> t(65536);
        for (size_t v = 0; v < t.size(); ++v) t[v] = Sample<uint8_t>::of(double(v) / Sample<uint16_t>::one * 255.0);
        return t;
    }();
    return byte_of.data();
}

// Has to give the same pixels as argb_view_area() for the same planes. `at` counts samples from
// the start of the planes, across rows, while `out` starts at 0.
void ArgbRuns::run(size_t at, size_t count, uint32_t* out) const {
    const DeepImage& img = planes_;
    imaging::with_sample_type(img.bytes, [&](auto s) {
        using T = decltype(s);
        const T* a = img.plane<T>(img.alpha_plane()).px;
        if (transform_ != nullptr) {
            const void* in[4] = {};
            for (int k = 0; k < img.colours && k < 4; ++k) in[k] = img.planes[size_t(k)].data() + at * img.bytes;
            transform_->argb(in, out, count);
            for (size_t p = 0; p < count; ++p)
                out[p] = (out[p] & 0xFFFFFFu) | uint32_t(Sample<uint8_t>::of(double(a[at + p]) / Sample<T>::one * 255.0)) << 24;
            return;
        }
        const T* c[8] = {};
        with_planes(img, c, a);
        // Looking three or four bytes up in a table replaces the floating-point division and
        // rounding that view_of() does for a sample.
        if constexpr (sizeof(T) == 2) {
            const uint8_t* b = bytes_of_16();
            const bool rgb = img.model == Model::RGB;
            for (size_t p = at; p < at + count; ++p) {
                // For one-channel planes r is reused, because c[1] and c[2] are null there.
                const uint32_t r = b[c[0][p]], g = rgb ? b[c[1][p]] : r, bl = rgb ? b[c[2][p]] : r;
                out[p - at] = uint32_t(b[a[p]]) << 24 | r << 16 | g << 8 | bl;
            }
            return;
        }
        for (size_t p = 0; p < count; ++p) out[p] = view_of(img, c, a, at + p);
    });
}

// Tries the ways of conversion in order: through the profile, by the deep colour formulas, as a
// plain split of bytes, and last through ColourWriter. Since it writes to samples [at, at + count)
// alone, calls for separate ranges can run in parallel.
void argb_into(const Document& doc, const uint32_t* argb, size_t count, DeepImage& img, size_t at) {
    const imaging::icc::ProfileRef profile =
        img.model == Model::Multi ? nullptr : colour_profile(doc, img.model, img.bytes);
    // 8-bit gray of the default profile takes the luma of the colours, as its ARGB pixels do.
    const bool default_gray = profile == imaging::icc::default_for(Model::Gray, 1) && img.bytes == 1;
    // RGB that planes_view() shows as it is must also be taken in as it is, or a pixel written and
    // viewed again would change colour.
    if (profile != nullptr && !default_gray && !(img.model == Model::RGB && (img.bytes == 1 || profile->srgb()))) {
        // Separated through the planes' profile from sRGB, a run of pixels at a time.
        const imaging::icc::TransformRef t = imaging::icc::transform(imaging::icc::srgb(), 1, profile, img.bytes);
        constexpr size_t kRun = 256;
        uint8_t rgb[3][kRun];
        const void* in[3] = {rgb[0], rgb[1], rgb[2]};
        imaging::with_sample_type(img.bytes, [&](auto s) {
            using T = decltype(s);
            // Runs keep the buffers small enough for the stack: 600 pixels go as 256, 256 and 88.
            for (size_t from = 0; from < count; from += kRun) {
                const size_t n = std::min(kRun, count - from);
                for (size_t p = 0; p < n; ++p) {
                    const uint32_t px = argb[from + p];
                    rgb[0][p] = uint8_t(px >> 16), rgb[1][p] = uint8_t(px >> 8), rgb[2][p] = uint8_t(px);
                }
                // Entries for planes the model does not have stay null.
                void* into[4] = {};
                for (int k = 0; k < img.colours && k < 4; ++k) into[k] = img.plane<T>(k).px + at + from;
                t->planes(in, into, n);
                T* a = img.plane<T>(img.alpha_plane()).px + at + from;
                for (size_t p = 0; p < n; ++p) a[p] = widen<T>(uint8_t(argb[from + p] >> 24));
            }
        });
        return;
    }
    if (img.model == Model::CMYK || img.model == Model::Lab || (img.model == Model::Gray && img.bytes > 1)) {
        // Separated or converted at the depth, as the conversions of the document's pixels are (a gray's
        // luma in double precision at the depth, not at 8 bits widened).
        imaging::with_sample_type(img.bytes, [&](auto t) {
            using T = decltype(t);
            T* a = img.plane<T>(img.alpha_plane()).px + at;
            for (size_t p = 0; p < count; ++p) {
                const imaging::deep::Colour c = imaging::deep::colour_of(argb[p], img.model, img.bytes);
                // The values are already at the sample's own scale, so they are stored without a
                // multiplication by `one`.
                for (int k = 0; k < img.colours; ++k) img.plane<T>(k).px[at + p] = Sample<T>::of(c.v[k]);
                a[p] = widen<T>(uint8_t(argb[p] >> 24));
            }
        });
        return;
    }
    // RGB has three colour planes, so plane 3 is the alpha.
    if (img.bytes == 1 && img.model == Model::RGB) {  // the pixels' own bytes
        imaging::split_argb(argb, count, img.plane<uint8_t>(0).px + at, img.plane<uint8_t>(1).px + at,
                            img.plane<uint8_t>(2).px + at, img.plane<uint8_t>(3).px + at);
        return;
    }
    // What gets here includes multichannel planes, 8-bit gray of the default profile, and 16- or
    // 32-bit RGB in sRGB. Their values are made at 8 bits and then widened.
    const ColourWriter colours(doc);
    constexpr size_t kRun = 512;  // pixels a channel's 8-bit values are made for at once
    uint8_t values[kRun];
    imaging::with_sample_type(img.bytes, [&](auto t) {
        using T = decltype(t);
        for (size_t from = 0; from < count; from += kRun) {
            const size_t n = std::min(kRun, count - from);
            const uint32_t* px = argb + from;
            // The round past the last colour takes the alpha straight from the top byte;
            // ColourWriter is asked for the colours alone.
            for (int k = 0; k <= img.colours; ++k) {
                if (k == img.colours) for (size_t p = 0; p < n; ++p) values[p] = uint8_t(px[p] >> 24);
                else colours.channel(k, px, n, values);
                T* out = img.plane<T>(k).px + at + from;
                for (size_t p = 0; p < n; ++p) out[p] = widen<T>(values[p]);
            }
        }
    });
}

DeepImage deep_of_argb(const Document& doc, const uint32_t* argb, int32_t width, int32_t height) {
    DeepImage img(width, height, sample_bytes(doc.depth), model_of(doc.mode), colour_channels(doc));
    const size_t n = img.count();
    if (n == 0) return img;
    if (img.model == Model::CMYK || img.model == Model::Lab || (img.model == Model::Gray && img.bytes > 1)) {
        // Split by rows because these conversions work pixel by pixel and cost more; the factor 64
        // makes the work look larger to work_threads(). A row writes to its own range of samples,
        // so the threads do not meet.
        by_rows(height, uint64_t(n) * 64, [&](int32_t y) {
            argb_into(doc, argb + size_t(y) * size_t(width), size_t(width), img, size_t(y) * size_t(width));
        });
        return img;
    }
    if (img.bytes == 1 && img.model == Model::RGB)  // the pixels' own bytes
        return imaging::planes_of(imaging::ConstPlane{argb, width, height, width});
    argb_into(doc, argb, n, img, 0);
    return img;
}

// Keeps the precision of pixels nobody changed. A 16-bit sample of 32900 is viewed as 128;
// converting that 128 back would give 32896, so a pixel equal to its view is left alone.
bool fold_argb(const Document& doc, const uint32_t* argb, DeepImage& img) {
    const size_t n = img.count();
    if (n == 0) return false;
    std::vector<uint32_t> view(n);
    argb_view(doc, img, view.data());
    std::vector<uint32_t> changed;
    // A pixel that went through a premultiplied 8-bit surface unchanged (a drawing over the layer) comes back
    // as its view premultiplied and made straight again: it is no change either.
    for (size_t p = 0; p < n; ++p)
        if (view[p] != argb[p] && imaging::unpremultiply(imaging::premultiply(view[p])) != argb[p])
            changed.push_back(uint32_t(p));
    if (changed.empty()) return false;
    std::vector<uint32_t> px(changed.size());
    for (size_t i = 0; i < changed.size(); ++i) px[i] = argb[changed[i]];
    // The changed pixels are packed into an image one row high, so the conversion costs as much as
    // the change and not as much as the layer.
    const DeepImage written = deep_of_argb(doc, px.data(), int32_t(px.size()), 1);
    imaging::with_sample_type(img.bytes, [&](auto t) {
        using T = decltype(t);
        // Puts the packed results back at their old positions. The alpha plane is included, and a
        // pixel that differs in alpha alone has its colours rewritten from 8 bits as well.
        for (int k = 0; k <= img.colours; ++k) {
            T* out = img.plane<T>(k).px;
            const T* in = written.plane<T>(k).px;
            for (size_t i = 0; i < changed.size(); ++i) out[changed[i]] = in[i];
        }
    });
    return true;
}

}  // namespace psdfile
