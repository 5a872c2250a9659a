// Conversion of a document's colour mode and depth: layers, masks and the merged image made anew.
#include "convert.h"

#include "composite_planes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "codecs.h"
#include "color.h"
#include "colour_profiles.h"
#include "composite.h"
#include "channel_planes.h"
#include "edit.h"
#include "layer_pixels.h"
#include "standin/imaging/colour.h"

namespace psdfile {

namespace {

// A sample of `depth` bits at `index` as a fraction of its largest value.
double fraction(const uint8_t* samples, size_t index, uint16_t depth) {
    if (depth == 8) return samples[index] / 255.0;
    if (depth == 16) return (samples[index * 2] << 8 | samples[index * 2 + 1]) / 65535.0;
    uint32_t bits = uint32_t(samples[index * 4]) << 24 | uint32_t(samples[index * 4 + 1]) << 16 |
                    uint32_t(samples[index * 4 + 2]) << 8 | samples[index * 4 + 3];
    float f;
    std::memcpy(&f, &bits, 4);
    return std::clamp(double(f), 0.0, 1.0);
}

// Writes the fraction `v` as a sample of `depth` bits at `index`.
void put(uint8_t* samples, size_t index, uint16_t depth, double v) {
    if (depth == 8) {
        samples[index] = uint8_t(std::lround(v * 255.0));
    } else if (depth == 16) {
        const uint16_t s = uint16_t(std::lround(v * 65535.0));
        samples[index * 2] = uint8_t(s >> 8), samples[index * 2 + 1] = uint8_t(s);
    } else {
        const float f = float(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int k = 0; k < 4; ++k) samples[index * 4 + size_t(k)] = uint8_t(bits >> (8 * (3 - k)));
    }
}

std::vector<uint8_t> at_depth(const std::vector<uint8_t>& samples, size_t count, uint16_t from, uint16_t to) {
    std::vector<uint8_t> out(count * (to / 8));
    if (samples.size() < count * (from / 8)) return out;
    for (size_t k = 0; k < count; ++k) put(out.data(), k, to, fraction(samples.data(), k, from));
    return out;
}

// 8-bit values widened to `depth` bits.
std::vector<uint8_t> widened(const std::vector<uint8_t>& values, uint16_t depth) {
    if (depth == 8) return values;
    return at_depth(values, values.size(), 8, depth);
}

// Whether an ICC profile's colour space (its header's bytes 16 to 19) is the mode's.
bool profile_of_mode(const std::vector<uint8_t>& profile, ColorMode mode) {
    if (profile.size() < 20) return false;
    const std::string space(profile.begin() + 16, profile.begin() + 20);
    switch (mode) {
    case ColorMode::RGB: return space == "RGB ";
    case ColorMode::CMYK: return space == "CMYK";
    case ColorMode::Grayscale: return space == "GRAY";
    case ColorMode::Lab: return space == "Lab ";
    default: return true;
    }
}

// A pixel's colour over white, its alpha kept: a fully transparent one is white (bare canvas, as the
// merged image stores it; colour_over_white's rule).
uint32_t over_white(uint32_t v) {
    const uint32_t a = v >> 24;
    if (a == 255) return v;
    if (a == 0) return 0x00FFFFFFu;
    auto matte = [&](int shift) { return ((v >> shift & 0xFFu) * a + 255u * (255u - a) + 127u) / 255u; };
    return a << 24 | matte(16) << 16 | matte(8) << 8 | matte(0);
}

const char* transparency_key(uint16_t depth) { return depth == 32 ? "Mt32" : depth == 16 ? "Mt16" : "Mtrn"; }

// ---- planes at depth ----

// The model of a mode whose samples convert at depth; false for the others (indexed, bitmap, duotone,
// multichannel), which convert through their 8-bit pixels.
bool deep_model(ColorMode mode, uint16_t depth, imaging::Model& model) {
    if (depth != 8 && depth != 16 && depth != 32) return false;
    switch (mode) {
    case ColorMode::RGB: model = imaging::Model::RGB; return true;
    case ColorMode::Grayscale: model = imaging::Model::Gray; return true;
    case ColorMode::CMYK: model = imaging::Model::CMYK; return true;
    case ColorMode::Lab: model = imaging::Model::Lab; return true;
    default: return false;
    }
}

// `count` samples of `bytes` bytes from the file's byte order (big-endian) into the machine's, or back (the
// same swap).
void swapped(const uint8_t* from, size_t count, int bytes, uint8_t* to) {
    if (bytes == 1) return void(std::memcpy(to, from, count));
    if (bytes == 2) {  // byte swaps the compiler makes vector ones
        for (size_t i = 0; i < count; ++i) {
            uint16_t v;
            std::memcpy(&v, from + 2 * i, 2);
            v = uint16_t(v << 8 | v >> 8);
            std::memcpy(to + 2 * i, &v, 2);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, from + 4 * i, 4);
        v = __builtin_bswap32(v);
        std::memcpy(to + 4 * i, &v, 4);
    }
}
void big_endian(const uint8_t* from, size_t count, int bytes, uint8_t* to) {
    if (bytes != 4) return swapped(from, count, bytes, to);
    for (size_t i = 0; i < count; ++i) {  // floats written finite (put_be_sample's rule)
        float f;
        std::memcpy(&f, from + 4 * i, 4);
        put_be_sample<float>(f, to + 4 * i);
    }
}

// Planes of `width` x `height` samples from rows of the colour channels and the transparency (`row(k, y)`
// gives plane k's row y as the file holds it, k == colours for the transparency, null for none: opaque).
template <class Rows>
imaging::DeepImage planes_of(int32_t width, int32_t height, uint16_t depth, imaging::Model model, Rows row) {
    imaging::DeepImage out(width, height, depth / 8, model);
    const size_t w = size_t(width), bytes = depth / 8;
    bool opaque = false;
    for (int32_t y = 0; y < height; ++y)
        for (int k = 0; k <= out.colours; ++k) {
            const uint8_t* samples = row(k, y);
            if (samples == nullptr) opaque = true;
            else swapped(samples, w, int(bytes), out.planes[size_t(k)].data() + size_t(y) * w * bytes);
        }
    if (opaque) out.opaque();
    return out;
}

// A plane's samples in the file's byte order.
std::vector<uint8_t> file_samples(const imaging::DeepImage& image, int k) {
    std::vector<uint8_t> out(image.count() * image.bytes);
    big_endian(image.planes[size_t(k)].data(), image.count(), image.bytes, out.data());
    return out;
}

// A layer's colour channels and transparency made anew from its planes in the document's mode and depth:
// transparency first, then the colour channels, its masks kept after them (as write_pixels() lays them out).
void put_planes(const imaging::DeepImage& planes, Layer& layer) {
    std::vector<Channel> channels;
    for (int k = -1; k < planes.colours; ++k) {
        Channel c;
        c.id = int16_t(k);
        c.width = planes.width, c.height = planes.height;
        c.data = file_samples(planes, k < 0 ? planes.alpha_plane() : k);
        channels.push_back(std::move(c));
    }
    for (Channel& c : layer.channels)
        if (c.id < -1) channels.push_back(std::move(c));
    layer.channels = std::move(channels);
}

// A layer's pixels converted at depth (its channels read as they lie, converted through floats); false
// where its colour channels do not cover it.
bool convert_layer(const Document& from, const Layer& source, imaging::Model model, const Document& to,
                   imaging::Model into, Layer& layer) {
    LayerPixels rows(from, source);
    if (!rows.ok()) return false;
    const int colours = imaging::model_colours(model);
    const uint8_t* planes[4] = {};
    const imaging::DeepImage read =
        planes_of(rows.width(), rows.height(), from.depth, model, [&](int k, int32_t y) -> const uint8_t* {
            if (k == 0) rows.colour_rows(y, planes);
            return k < colours ? planes[k] : rows.alpha_row(y);
        });
    imaging::DeepImage made;
    imaging::deep::convert(read, colour_profile(from, model, read.bytes), into, to.depth / 8,
                           colour_profile(to, into, to.depth / 8), made);
    put_planes(made, layer);
    return true;
}

// `read` (the merged image's planes, in the colours of `from`) converted at depth into `doc`'s mode `into`
// and depth as its merged image: its colour planes, and its transparency where both have one (none where
// `read`'s is not real).
void put_merged(const imaging::DeepImage& read, const imaging::icc::ProfileRef& from, imaging::Model into,
                bool has_alpha, Document& doc) {
    imaging::DeepImage made;
    imaging::deep::convert(read, from, into, doc.depth / 8, colour_profile(doc, into, doc.depth / 8), made);
    doc.merged.assign(doc.channels, {});
    for (int k = 0; k < made.colours; ++k) doc.merged[size_t(k)] = file_samples(made, k);
    const int to_alpha = merged_transparency_channel(doc);
    if (to_alpha >= 0 && to_alpha < doc.channels) {
        if (has_alpha) doc.merged[size_t(to_alpha)] = file_samples(made, made.alpha_plane());
        else doc.merged[size_t(to_alpha)].assign(made.count() * made.bytes, 0);
    }
    doc.merged_encoded = false, doc.merged_packed = PackedImage{}, doc.merged_pending = false;
    doc.merged_compression = 1;
}

// The merged image `from` holds converted at depth into `doc` (its colour planes, and its transparency
// where both have one); false where it holds none to convert so.
bool convert_merged(const Document& from, imaging::Model model, Document& doc, imaging::Model into) {
    const int colours = imaging::model_colours(model);
    if (from.channels < colours) return false;
    const int alpha = merged_transparency_channel(from);
    const bool has_alpha = alpha >= 0 && alpha < from.channels;
    const size_t row = from.row_bytes(from.width);
    const uint64_t plane = uint64_t(row) * from.height;
    std::unique_ptr<MergedPlanes> source;
    std::vector<std::unique_ptr<ChannelRows>> readers;
    std::vector<std::vector<uint8_t>> unpacked;
    if (from.merged_packed.present()) {
        // Made anew at the document's depth: its packed rows, channel after channel, unpacked.
        const PackedImage& packed = from.merged_packed;
        if (!composites_at_depth(from) || packed.counts.size() < size_t(from.channels) * from.height) return false;
        unpacked.resize(from.channels);
        size_t piece = 0, at = 0;
        for (size_t c = 0; c < from.channels; ++c) {
            unpacked[c].resize(size_t(plane));
            for (uint32_t y = 0; y < from.height; ++y) {
                const size_t n = packed.counts[c * from.height + y];
                while (piece < packed.pieces.size() && at + n > packed.pieces[piece].size()) ++piece, at = 0;
                if (piece == packed.pieces.size()) return false;
                unpack_bits_row(packed.pieces[piece].data() + at, n, unpacked[c].data() + size_t(y) * row, row);
                at += n;
            }
            readers.push_back(std::make_unique<ChannelRows>(from, from.width, from.height, unpacked[c].data(), size_t(plane), nullptr));
        }
    } else if (from.merged_encoded) {
        source = std::make_unique<MergedPlanes>(from, from.source, from.source_size);
        if (source->readers.size() < size_t(from.channels)) return false;
    } else {
        if (from.merged.size() < size_t(from.channels)) return false;
        for (int k = 0; k < from.channels; ++k) {
            if (from.merged[size_t(k)].size() < plane) return false;
            readers.push_back(std::make_unique<ChannelRows>(from, from.width, from.height, from.merged[size_t(k)].data(),
                                                            size_t(plane), nullptr));
        }
    }
    auto reader = [&](int k) { return source != nullptr ? source->readers[size_t(k)].get() : readers[size_t(k)].get(); };
    const imaging::DeepImage read =
        planes_of(int32_t(from.width), int32_t(from.height), from.depth, model, [&](int k, int32_t y) -> const uint8_t* {
            if (k == colours) return has_alpha ? reader(alpha)->row(uint32_t(y)) : nullptr;
            return reader(k)->row(uint32_t(y));
        });
    put_merged(read, colour_profile(from, model, read.bytes), into, has_alpha, doc);
    return true;
}

// The merged image made from `argb` (the canvas's pixels, partly transparent ones kept over white as the
// format keeps them) converted at depth into `doc`'s mode `into` and depth.
void merged_of_argb(std::vector<uint32_t>& argb, imaging::Model into, Document& doc) {
    for (uint32_t& v : argb) v = over_white(v);
    Document rgb;
    rgb.mode = ColorMode::RGB, rgb.depth = 8;
    put_merged(deep_of_argb(rgb, argb.data(), int32_t(doc.width), int32_t(doc.height)),
               imaging::icc::default_for(imaging::Model::RGB, 1), into, true, doc);
}

}  // namespace

bool convertible(ColorMode mode, uint16_t depth) {
    const bool modes = mode == ColorMode::RGB || mode == ColorMode::Grayscale || mode == ColorMode::CMYK || mode == ColorMode::Lab;
    return modes && (depth == 8 || depth == 16 || depth == 32);
}

Document converted(const Document& from, ColorMode mode, uint16_t depth) {
    Document doc = from;
    doc.colour_cache = nullptr;  // its own, for what it becomes
    const int alpha = merged_transparency_channel(from);
    doc.mode = mode, doc.depth = depth;
    doc.channels = uint16_t(colour_channels(mode) + (alpha >= 0 ? 1 : 0));
    doc.merged_alpha = alpha >= 0 && !from.layers.empty();
    doc.color_data.clear();
    doc.layers_in_block = depth != 8 && !doc.layers.empty();
    doc.layout = Layout{};
    // The saved selections are gone: so are the resources that name them. A colour profile of another colour
    // space than the mode's no longer describes the samples (a reader would take them through it): it goes.
    doc.resources.erase(std::remove_if(doc.resources.begin(), doc.resources.end(), [&](const ResourceBlock& b) {
        const bool stray = b.id == 1039 && mode != from.mode && !profile_of_mode(b.data, mode);
        return b.id == 1006 || b.id == 1045 || b.id == 1053 || stray;
    }), doc.resources.end());
    for (TaggedBlock& b : doc.blocks)
        if (b.key == "Mtrn" || b.key == "Mt16" || b.key == "Mt32") b.key = transparency_key(depth);

    // Samples of the modes that convert at depth go through floats at the higher of the two depths; the
    // others through their 8-bit pixels.
    imaging::Model model{}, into{};
    const bool deep = deep_model(from.mode, from.depth, model) && deep_model(mode, depth, into);
    for (size_t k = 0; k < doc.layers.size(); ++k) {
        const Layer& source = from.layers[k];
        Layer& layer = doc.layers[k];
        const bool pixels = std::any_of(source.channels.begin(), source.channels.end(), [](const Channel& c) { return c.id >= -1; });
        if (pixels && !(deep && convert_layer(from, source, model, doc, into, layer))) {
            const imaging::Pixels argb = layer_argb(from, source);
            write_pixels(doc, layer, argb.data(), argb.size());
        }
        for (Channel& c : layer.channels) {
            if (c.id >= -1) continue;
            if (c.encoded) decode(from.source, from.source_size, from, source, c);
            c.data = at_depth(c.data, size_t(std::max(0, c.width)) * size_t(std::max(0, c.height)), from.depth, depth);
            c.encoded = false;
        }
    }

    // The merged image from the one `from` holds (the composite of its layers where it was made anew or
    // holds none): its colours converted, its transparency kept.
    MergedRows merged(from);
    if (deep && (merged.present() || from.merged_packed.present()) && convert_merged(from, model, doc, into)) return doc;
    const size_t count = size_t(from.width) * size_t(from.height);
    std::vector<uint32_t> argb(count, 0);
    std::vector<uint8_t> line(size_t(from.width) * 4);
    auto take = [&](auto& rows) {
        for (uint32_t y = 0; y < from.height; ++y) {
            rows.row(int32_t(y), line.data());
            for (uint32_t x = 0; x < from.width; ++x) {
                const uint8_t* p = &line[size_t(x) * 4];
                argb[size_t(y) * from.width + x] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            }
        }
    };
    if (merged.present() && !from.merged_packed.present()) {
        take(merged);
    } else if (!from.layers.empty()) {
        const std::vector<CompositeNode> nodes = layer_nodes(from);
        Composer composite(from, nodes);
        take(composite);
    }
    // Colour the composite gives at 8 bits, taken to a deeper mode of those that convert at depth in double
    // precision from those 8 bits (not converted at 8 bits and widened).
    if (deep && depth > 8) {
        merged_of_argb(argb, into, doc);
        return doc;
    }
    doc.merged.assign(doc.channels, {});
    set_merged(doc, argb.data(), argb.size());
    return doc;
}

void set_merged(Document& doc, const uint32_t* pixels, size_t count) {
    const size_t n = size_t(doc.width) * size_t(doc.height);
    std::vector<uint32_t> argb(n, 0);
    std::copy(pixels, pixels + std::min(n, count), argb.begin());
    // Partly transparent pixels are kept over white, as the format keeps them.
    for (uint32_t& v : argb) v = over_white(v);
    doc.merged_encoded = false, doc.merged_packed = PackedImage{}, doc.merged_pending = false;
    doc.merged_compression = 1;
    if (doc.mode == ColorMode::Bitmap) {  // one plane of bits, a row of whole bytes: 1 for black (a gray below half)
        const size_t row = doc.row_bytes(doc.width);
        doc.merged.assign(doc.channels, {});
        std::vector<uint8_t>& bits = doc.merged[0];
        bits.assign(row * doc.height, 0);
        for (size_t y = 0; y < doc.height; ++y)
            for (size_t x = 0; x < doc.width; ++x)
                if (gray_of(argb[y * doc.width + x]) < 128) bits[y * row + x / 8] |= uint8_t(0x80 >> (x % 8));
        return;
    }
    const ColourWriter writer(doc);
    const int alpha = merged_transparency_channel(doc);
    doc.merged.resize(doc.channels);
    std::vector<uint8_t> values(n);
    for (int k = 0; k < doc.channels; ++k) {
        if (k < writer.channels()) writer.channel(k, argb.data(), n, values.data());
        else if (k == alpha || doc.merged[size_t(k)].size() != n * (doc.depth / 8))
            for (size_t p = 0; p < n; ++p) values[p] = uint8_t(argb[p] >> 24);
        else continue;  // a saved selection stays as it is
        doc.merged[size_t(k)] = widened(values, doc.depth);
    }
}

}  // namespace psdfile
