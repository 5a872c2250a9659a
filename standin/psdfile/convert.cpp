// Conversion of a document's colour mode and depth: layers, masks and the merged image made anew.
#include "convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "color.h"
#include "composite.h"
#include "edit.h"
#include "layer_pixels.h"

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

const char* transparency_key(uint16_t depth) { return depth == 32 ? "Mt32" : depth == 16 ? "Mt16" : "Mtrn"; }

}  // namespace

bool convertible(ColorMode mode, uint16_t depth) {
    const bool modes = mode == ColorMode::RGB || mode == ColorMode::Grayscale || mode == ColorMode::CMYK || mode == ColorMode::Lab;
    return modes && (depth == 8 || depth == 16 || depth == 32);
}

Document converted(const Document& from, ColorMode mode, uint16_t depth) {
    Document doc = from;
    const int alpha = merged_transparency_channel(from);
    doc.mode = mode, doc.depth = depth;
    doc.channels = uint16_t(colour_channels(mode) + (alpha >= 0 ? 1 : 0));
    doc.merged_alpha = alpha >= 0 && !from.layers.empty();
    doc.color_data.clear();
    doc.layers_in_block = depth != 8 && !doc.layers.empty();
    doc.layout = Layout{};
    // The saved selections are gone: so are the resources that name them.
    doc.resources.erase(std::remove_if(doc.resources.begin(), doc.resources.end(), [](const ResourceBlock& b) {
        return b.id == 1006 || b.id == 1045 || b.id == 1053;
    }), doc.resources.end());
    for (TaggedBlock& b : doc.blocks)
        if (b.key == "Mtrn" || b.key == "Mt16" || b.key == "Mt32") b.key = transparency_key(depth);

    for (size_t k = 0; k < doc.layers.size(); ++k) {
        const Layer& source = from.layers[k];
        Layer& layer = doc.layers[k];
        const bool pixels = std::any_of(source.channels.begin(), source.channels.end(), [](const Channel& c) { return c.id >= -1; });
        if (pixels) {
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
    MergedRows merged(from);
    if (merged.present() && !from.merged_packed.present()) {
        take(merged);
    } else if (!from.layers.empty()) {
        const std::vector<CompositeNode> nodes = layer_nodes(from);
        Composer composite(from, nodes);
        take(composite);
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
    for (uint32_t& v : argb) {
        const uint32_t a = v >> 24;
        if (a == 255 || a == 0) continue;
        auto matte = [&](int shift) { return ((v >> shift & 0xFFu) * a + 255u * (255u - a) + 127u) / 255u; };
        v = a << 24 | matte(16) << 16 | matte(8) << 8 | matte(0);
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
    doc.merged_encoded = false, doc.merged_packed = PackedImage{}, doc.merged_pending = false;
    doc.merged_compression = 1;
}

}  // namespace psdfile
