// Rebuilding a document from an edited layer tree.
#include "edit.h"

#include <cstring>

#include "composite.h"
#include "layer_kinds.h"

namespace psdfile {

namespace {

LayerState state_of(const Document& doc, const LayerNode& node) {
    const Layer& l = doc.layers[node.index];
    LayerState s;
    s.source = static_cast<int>(node.index);
    s.name = layer_name(l);
    s.top = l.top, s.left = l.left, s.bottom = l.bottom, s.right = l.right;
    s.opacity = l.opacity, s.clipping = l.clipping, s.flags = l.flags;
    int section = section_type(l);
    s.group = section == 1 || section == 2;
    s.blend_key = s.group ? effective_blend_key(l) : l.blend_key;
    for (const LayerNode& c : node.children) s.children.push_back(state_of(doc, c));
    return s;
}

std::string pascal_of(const std::u16string& name) {
    std::string out;
    for (char16_t c : name) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out.substr(0, 255);
}

std::vector<uint8_t> divider_block(int type, const std::string& blend_key) {
    Writer w;
    w.u32(static_cast<uint32_t>(type));
    if (type != 3) {
        w.tag("8BIM");
        w.tag(blend_key.size() == 4 ? blend_key : "pass");
    }
    return w.bytes();
}

void set_block(Layer& l, const std::string& key, std::vector<uint8_t> data) {
    for (TaggedBlock& b : l.blocks)
        if (b.key == key) {
            b.data = std::move(data);
            return;
        }
    l.blocks.push_back({"8BIM", key, std::move(data)});
}

// The channels of a layer from its ARGB pixels: transparency, then the colour channels (gray for the
// one-channel modes), each at the document's depth.
void set_pixels(const Document& doc, Layer& l, const std::vector<uint32_t>& argb) {
    int32_t w = std::max(0, l.width()), h = std::max(0, l.height());
    std::vector<Channel> keep;
    for (Channel& c : l.channels)
        if (c.id < -1) keep.push_back(std::move(c));  // masks stay
    l.channels.clear();
    bool fits = argb.size() == size_t(w) * h && doc.depth != 1;
    int colours = doc.mode == ColorMode::RGB ? 3 : 1;
    size_t bytes = doc.depth == 16 ? 2 : doc.depth == 32 ? 4 : 1;
    for (int id = -1; id < colours; ++id) {
        Channel c;
        c.id = static_cast<int16_t>(id);
        c.width = w, c.height = h;
        c.data.assign(doc.row_bytes(uint32_t(w)) * size_t(h), 0);
        if (fits)
            for (size_t p = 0; p < size_t(w) * h; ++p) {
                uint32_t px = argb[p];
                uint8_t a = uint8_t(px >> 24), r = uint8_t(px >> 16), g = uint8_t(px >> 8), b = uint8_t(px);
                uint8_t v = id == -1 ? a : colours == 1 ? uint8_t((r * 299 + g * 587 + b * 114 + 500) / 1000)
                                      : id == 0 ? r : id == 1 ? g : b;
                uint8_t* out = &c.data[p * bytes];
                if (bytes == 1) {
                    out[0] = v;
                } else if (bytes == 2) {
                    out[0] = v, out[1] = v;  // v * 257, big-endian
                } else {
                    float f = v / 255.0f;
                    uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    for (int k = 0; k < 4; ++k) out[k] = uint8_t(bits >> (8 * (3 - k)));
                }
            }
        l.channels.push_back(std::move(c));
    }
    for (Channel& c : keep) l.channels.push_back(std::move(c));
}

void emit(const Document& original, const Document& doc, const LayerState& s, std::vector<Layer>& out) {
    Layer l;
    if (s.source >= 0 && size_t(s.source) < original.layers.size()) l = original.layers[size_t(s.source)];
    if (s.blocks_set) l.blocks = s.blocks;
    bool moved = l.top != s.top || l.left != s.left || l.bottom != s.bottom || l.right != s.right;
    if (s.group) {
        Layer end;
        end.name = "</Layer group>";
        end.has_unicode_name = true;
        end.unicode_name = u"</Layer group>";
        end.blocks.push_back({"8BIM", "luni", {}});
        end.blocks.push_back({"8BIM", "lsct", divider_block(3, "")});
        end.channels = {{-1, 0, 0, 0, {}}, {0, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {2, 0, 0, 0, {}}};
        if (doc.mode != ColorMode::RGB) end.channels.resize(2);
        out.push_back(std::move(end));
        for (const LayerState& c : s.children) emit(original, doc, c, out);
    }
    l.name = pascal_of(s.name);
    l.unicode_name = s.name;
    l.has_unicode_name = true;
    if (l.block("luni") == nullptr) l.blocks.push_back({"8BIM", "luni", {}});
    l.top = s.top, l.left = s.left, l.bottom = s.bottom, l.right = s.right;
    l.opacity = s.opacity, l.clipping = s.clipping, l.flags = s.flags;
    l.blend_key = s.blend_key.size() == 4 ? s.blend_key : "norm";
    if (s.group) {
        // A group's blend mode stands in its divider; the record keeps the key it had unless it changed.
        int type = section_type(l) == 2 ? 2 : 1;
        if (s.source >= 0 && effective_blend_key(original.layers[size_t(s.source)]) == l.blend_key)
            l.blend_key = original.layers[size_t(s.source)].blend_key;
        set_block(l, "lsct", divider_block(type, s.blend_key.size() == 4 ? s.blend_key : "pass"));
        if (l.channels.empty()) set_pixels(doc, l, {});
    } else if (s.pixels_changed || s.source < 0 || moved) {
        set_pixels(doc, l, s.argb);
    }
    out.push_back(std::move(l));
}

}  // namespace

std::vector<uint32_t> layer_argb(const Document& doc, const Layer& layer) {
    std::vector<uint8_t> rgba = layer_rgba(doc, layer);
    std::vector<uint32_t> out(rgba.size() / 4);
    for (size_t p = 0; p < out.size(); ++p)
        out[p] = (uint32_t(rgba[p * 4 + 3]) << 24) | (uint32_t(rgba[p * 4]) << 16) | (uint32_t(rgba[p * 4 + 1]) << 8) |
                 rgba[p * 4 + 2];
    return out;
}

std::vector<LayerState> states_of(const Document& doc) {
    std::vector<LayerState> out;
    for (const LayerNode& n : layer_tree(doc)) out.push_back(state_of(doc, n));
    return out;
}

Document rebuild(const Document& original, const std::vector<LayerState>& tree, bool changed) {
    Document doc = original;
    doc.layers.clear();
    for (const LayerState& s : tree) emit(original, doc, s, doc.layers);
    if (changed) {
        // The merged image anew from the layers: colour channels, then alpha where the document has one.
        std::vector<uint8_t> rgba = composite(doc);
        size_t n = size_t(doc.width) * doc.height;
        bool rgb = doc.mode == ColorMode::RGB && doc.depth == 8;
        if (rgb || (doc.mode == ColorMode::Grayscale && doc.depth == 8)) {
            int colours = rgb ? 3 : 1;
            doc.merged.assign(doc.channels, std::vector<uint8_t>(n, 255));
            for (size_t p = 0; p < n; ++p) {
                const uint8_t* px = &rgba[p * 4];
                // Stored over white, as the merged image of a document with transparency is.
                auto over_white = [&](uint8_t c) { return uint8_t((c * px[3] + 255 * (255 - px[3]) + 127) / 255); };
                if (rgb) {
                    for (int k = 0; k < 3; ++k) doc.merged[size_t(k)][p] = over_white(px[k]);
                } else {
                    doc.merged[0][p] = over_white(uint8_t((px[0] * 299 + px[1] * 587 + px[2] * 114 + 500) / 1000));
                }
                if (doc.channels > colours) doc.merged[size_t(colours)][p] = px[3];
            }
        }
    }
    return doc;
}

}  // namespace psdfile
