// Rebuilding a document from an edited layer tree.
#include "edit.h"
#include "channel_planes.h"

#include <algorithm>
#include <cstring>

#include "codecs.h"
#include "export.h"

#include "color.h"
#include "composite.h"
#include "composite_planes.h"
#include "gray_levels.h"
#include "layer_kinds.h"
#include "merged_cut.h"
#include "over_white.h"
#include "parallel.h"
#include "standin/imaging/argb_planes.h"

namespace psdfile {

namespace {

// The state of a node's record, its children left to the caller (the end marker's taken along).
LayerState state_of(const Document& doc, const LayerNode& node) {
    const Layer& l = doc.layers[node.index];
    LayerState s;
    s.source = static_cast<int>(node.index);
    s.name = layer_name(l);
    s.top = l.top, s.left = l.left, s.bottom = l.bottom, s.right = l.right;
    s.opacity = l.opacity, s.clipping = l.clipping, s.flags = l.flags, s.filler = l.filler;
    int section = section_type(l);
    s.group = section == 1 || section == 2;
    s.blend_key = s.group ? effective_blend_key(l) : l.blend_key;
    if (s.group && node.end != kNoRecord) s.end.push_back(state_of(doc, LayerNode{node.end, {}, kNoRecord}));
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

// A group record's section divider of `type` and blend key: its block as read where it holds both fields
// (its type and key written over theirs, what follows them, the sub-type, kept) or where the file's holds
// the type without a key field (none, or no signature before it) and the key is the record's, which such a
// divider leaves the group; else one made anew.
void set_divider(Layer& l, int type, const std::string& blend_key) {
    std::vector<uint8_t> made = divider_block(type, blend_key);
    // The record's divider: its 'lsct', else the 'lsdk' other writers keep it in (which is then written over
    // rather than given an 'lsct' beside it).
    const char* key = l.block("lsct") != nullptr || l.block("lsdk") == nullptr ? "lsct" : "lsdk";
    for (TaggedBlock& b : l.blocks) {
        if (b.key != key) continue;
        if (b.data.size() >= made.size() && std::memcmp(&b.data[4], "8BIM", 4) == 0) {
            std::copy(made.begin(), made.end(), b.data.begin());
            return;
        }
        bool read = b.padding >= 0;  // a block of the file read, not one made here
        if (read && b.data.size() >= 4 && blend_key == l.blend_key && std::equal(made.begin(), made.begin() + 4, b.data.begin()))
            return;
    }
    set_block(l, key, std::move(made));
}

// The channels of a layer from its ARGB pixels: transparency, then the document's colour channels (the pixels
// converted to its mode), each at the document's depth; a gray sample of `was` (the record's own before, where
// shown_gray_samples() gives them) kept where its pixel is written as the gray it shows. ExportError for a mode
// or depth no layer can be written in, and for transparency in a bitmap document (its one-bit layers hold none).
void set_pixels(const Document& doc, Layer& l, const uint32_t* argb, size_t count, const std::vector<uint8_t>& was = {}) {
    std::string why;
    if (!ColourWriter::writable(doc, why)) throw ExportError(why);
    int32_t w = std::max(0, l.width()), h = std::max(0, l.height());
    size_t n = size_t(w) * size_t(h);
    bool fits = count == n;
    // A document that keeps its layers at depth takes them as the planes of their ARGB pixels would be.
    if (fits && keeps_depth(doc.mode, doc.depth)) return set_deep_pixels(doc, l, deep_of_argb(doc, argb, w, h));
    const bool bitmap = doc.depth == 1;
    if (bitmap && fits)
        for (size_t p = 0; p < n; ++p)
            if ((argb[p] >> 24) != 255)
                throw ExportError("layer '" + utf8_of(layer_name(l)) +
                                  "' has transparent pixels, which a bitmap document's layers cannot hold");
    const std::shared_ptr<const GrayLevels> levels = was.size() == n ? gray_levels(doc) : nullptr;
    std::vector<Channel> keep;
    for (Channel& c : l.channels)
        if (c.id < -1) keep.push_back(std::move(c));  // masks stay
    l.channels.clear();
    const ColourWriter colours(doc);
    size_t bytes = doc.depth == 16 ? 2 : doc.depth == 32 ? 4 : 1;
    // A bitmap layer is opaque: its colour channel alone.
    std::vector<Channel> made(size_t(colours.channels()) + (bitmap ? 0 : 1));
    // Each channel filled on a thread of its own, from the pixels it only reads.
    parallel_indexes(made.size(), work_threads(uint64_t(n) * made.size()), [&](unsigned, size_t index) {
        Channel& c = made[index];
        int id = int(index) - (bitmap ? 0 : 1);
        c.id = static_cast<int16_t>(id);
        c.width = w, c.height = h;
        c.data.assign(doc.row_bytes(uint32_t(w)) * size_t(h), 0);
        if (!fits) return;
        std::vector<uint8_t> values(bytes != 1 || bitmap ? n : 0);  // the channel's 8-bit values
        uint8_t* v = bytes == 1 && !bitmap ? c.data.data() : values.data();
        if (id == -1) {
            imaging::argb_byte(argb, n, 3, v);
        } else {
            colours.channel(id, argb, n, v);
            if (levels != nullptr) keep_shown_grays(*levels, was, argb, n, v);
        }
        if (bitmap) {  // one bit a pixel, rows padded to a byte, 1 for black
            size_t row = doc.row_bytes(uint32_t(w));
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if (v[size_t(y) * size_t(w) + size_t(x)] < 128)
                        c.data[size_t(y) * row + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        } else if (bytes == 2) {
            for (size_t p = 0; p < n; ++p) c.data[p * 2] = c.data[p * 2 + 1] = v[p];  // v * 257, big-endian
        } else if (bytes == 4) {
            for (size_t p = 0; p < n; ++p) {
                float f = v[p] / 255.0f;
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                for (int k = 0; k < 4; ++k) c.data[p * 4 + size_t(k)] = uint8_t(bits >> (8 * (3 - k)));
            }
        }
    });
    for (Channel& c : made) l.channels.push_back(std::move(c));
    for (Channel& c : keep) l.channels.push_back(std::move(c));
}

// The mask block of a mask's fields: rectangle, default colour and flags, the real user mask's flags,
// default colour and rectangle when it has one, then the mask parameters `from` held (dropped, and their
// flag with them, when it held none), padded to the 20 bytes of the short form.
std::vector<uint8_t> mask_block(const MaskData& m, const std::vector<uint8_t>& from) {
    Writer w;
    for (int32_t v : {m.top, m.left, m.bottom, m.right}) w.u32(uint32_t(v));
    w.u8(m.default_color);
    size_t fixed = from.size() >= 36 ? 36 : 18;
    bool parameters = (m.flags & 0x10) != 0 && from.size() > fixed && from.size() >= 18 && (from[17] & 0x10) != 0;
    w.u8(parameters ? m.flags : uint8_t(m.flags & ~0x10));
    if (m.has_real) {
        w.u8(m.real_flags);
        w.u8(m.real_default_color);
        for (int32_t v : {m.real_top, m.real_left, m.real_bottom, m.real_right}) w.u32(uint32_t(v));
    }
    std::vector<uint8_t> out = w.bytes();
    if (parameters) out.insert(out.end(), from.begin() + std::ptrdiff_t(fixed), from.end());
    if (out.size() < 20) out.resize(20, 0);
    return out;
}

// The record's mask and mask channels as the state gives them.
void set_mask(Layer& l, const LayerState& s) {
    std::vector<Channel> kept;
    for (Channel& c : l.channels)
        if (c.id >= -1) kept.push_back(std::move(c));
    l.channels = std::move(kept);
    l.mask = s.mask;
    if (!l.mask.present) {
        l.mask = MaskData{};
        return;
    }
    l.mask.raw = mask_block(s.mask, s.mask.raw);
    Channel user{-2, 0, std::max(0, extent(l.mask.left, l.mask.right)), std::max(0, extent(l.mask.top, l.mask.bottom)),
                 s.mask_values};
    l.channels.push_back(std::move(user));
    if (l.mask.has_real) {
        Channel real{-3, 0, std::max(0, extent(l.mask.real_left, l.mask.real_right)),
                     std::max(0, extent(l.mask.real_top, l.mask.real_bottom)), s.real_values};
        l.channels.push_back(std::move(real));
    }
}

bool resized(const Layer& l, const LayerState& s) {
    return l.width() != extent(s.left, s.right) || l.height() != extent(s.top, s.bottom);
}

// Whether a layer takes its pixels from its state (else its record keeps its channels, at the state's
// place when the layer moved).
bool pixels_from_state(const Document& original, const LayerState& s) {
    if (s.source < 0 || size_t(s.source) >= original.layers.size()) return true;
    return s.pixels_changed || resized(original.layers[size_t(s.source)], s);
}

// Whether a layer of the tree moved while keeping its record's channels (which then composite from the
// rebuilt record, at its new place).
bool moves_records(const Document& original, const std::vector<LayerState>& tree) {
    return any_node(tree, [](const LayerState& s) { return s.group ? &s.children : nullptr; }, [&](const LayerState& s) {
        return !s.group && !pixels_from_state(original, s) &&
               (original.layers[size_t(s.source)].left != s.left || original.layers[size_t(s.source)].top != s.top);
    });
}

// A record's copy without its pixel channels (its masks stay), for a layer whose pixels are replaced.
Layer without_pixels(const Layer& from) {
    Layer l;
    l.top = from.top, l.left = from.left, l.bottom = from.bottom, l.right = from.right;
    l.blend_key = from.blend_key;
    l.opacity = from.opacity, l.clipping = from.clipping, l.flags = from.flags, l.filler = from.filler;
    l.mask = from.mask;
    l.blending_ranges = from.blending_ranges;
    l.name = from.name;
    l.unicode_name = from.unicode_name;
    l.has_unicode_name = from.has_unicode_name;
    l.blocks = from.blocks;
    for (const Channel& c : from.channels)
        if (c.id < -1) l.channels.push_back(c);
    return l;
}

// The record of a layer's state: its source record's (the pixel channels replaced when its pixels are) with
// the state's name, bounds, opacity, flags, clipping and blend key.
Layer record_of(const Document& original, const Document& doc, const LayerState& s) {
    Layer l;
    bool replaced = !s.group && pixels_from_state(original, s);
    if (s.source >= 0 && size_t(s.source) < original.layers.size()) {
        const Layer& from = original.layers[size_t(s.source)];
        l = replaced ? without_pixels(from) : from;
    }
    if (s.blocks_set) l.blocks = s.blocks;
    if (s.source >= 0 && size_t(s.source) < original.layers.size() && !s.group) {
        const Layer& from = original.layers[size_t(s.source)];
        const int32_t left = s.placed_known ? s.placed_left : from.left, top = s.placed_known ? s.placed_top : from.top;
        if (left != s.left || top != s.top) move_placed(l, original, int64_t(s.left) - left, int64_t(s.top) - top);
    }
    l.name = pascal_of(s.name);
    l.unicode_name = s.has_shown ? s.shown : s.name;
    l.has_unicode_name = true;
    const Layer* from = s.source >= 0 && size_t(s.source) < original.layers.size() ? &original.layers[size_t(s.source)] : nullptr;
    if (from != nullptr && from->block("luni") == nullptr && l.unicode_name == layer_name(*from)) {
        // A record read without a Unicode name (other writers leave it out) gets none while its name is as read.
        l.name = from->name;
        l.has_unicode_name = false;
    } else if (l.block("luni") == nullptr) {
        l.blocks.push_back({"8BIM", "luni", {}});
    }
    l.top = s.top, l.left = s.left, l.bottom = s.bottom, l.right = s.right;
    l.opacity = s.opacity, l.clipping = s.clipping, l.flags = s.flags, l.filler = s.filler;
    l.blend_key = s.blend_key.size() == 4 ? s.blend_key : "norm";
    if (replaced && s.deep != nullptr) set_deep_pixels(doc, l, *s.deep);
    else if (replaced)  // a gray sample whose pixel is written as the gray it shows keeps its bits
        set_pixels(doc, l, s.pixels(), s.pixel_count(),
                   from != nullptr && from->width() == l.width() && from->height() == l.height()
                       ? shown_gray_samples(original, *from) : std::vector<uint8_t>());
    if (s.mask_set) set_mask(l, s);
    return l;
}

// The records of the states, top level `list`, in file order: a group's end marker, its children's, then
// its own record (walked with an explicit stack: no stack of the tree's depth).
void emit(const Document& original, const Document& doc, const std::vector<LayerState>& list, std::vector<Layer>& out) {
    struct Step {
        const LayerState* s;
        bool opened;  // a group's end marker and children written: its own record next
    };
    std::vector<Step> todo;
    for (auto it = list.rbegin(); it != list.rend(); ++it) todo.push_back({&*it, false});
    while (!todo.empty()) {
        const Step step = todo.back();
        todo.pop_back();
        const LayerState& s = *step.s;
        if (s.group && !step.opened) {
            LayerState fresh;
            fresh.name = u"</Layer group>";
            Layer end = record_of(original, doc, s.end.empty() ? fresh : s.end.front());
            if (section_type(end) != 3) set_block(end, "lsct", divider_block(3, ""));
            out.push_back(std::move(end));
            todo.push_back({&s, true});
            for (auto it = s.children.rbegin(); it != s.children.rend(); ++it) todo.push_back({&*it, false});
            continue;
        }
        Layer l = record_of(original, doc, s);
        if (s.group) {
            // A group's blend mode stands in its divider; the record keeps the key it had unless it changed.
            int type = section_type(l) == 2 ? 2 : 1;
            if (s.source >= 0 && effective_blend_key(original.layers[size_t(s.source)]) == l.blend_key)
                l.blend_key = original.layers[size_t(s.source)].blend_key;
            set_divider(l, type, s.blend_key.size() == 4 ? s.blend_key : "pass");
            if (l.channels.empty()) set_pixels(doc, l, nullptr, 0);
        }
        out.push_back(std::move(l));
    }
}

// The composite nodes of states over the original document's records: a layer whose pixels the state
// carries composites them as they are.
void state_nodes(const Document& original, const std::vector<LayerState>& list, std::vector<CompositeNode>& out) {
    mirror_tree(list, out, [&](const LayerState& s, CompositeNode& n) -> const std::vector<LayerState>* {
        if (s.source >= 0 && size_t(s.source) < original.layers.size()) n.record = &original.layers[size_t(s.source)];
        n.top = s.top, n.left = s.left, n.bottom = s.bottom, n.right = s.right;
        n.opacity = s.opacity;
        n.clipped = s.clipping != 0;
        n.visible = (s.flags & 0x02) == 0;
        n.group = s.group;
        if (s.group) {
            n.blend_key = s.blend_key.size() == 4 ? s.blend_key : "pass";
            return &s.children;
        }
        n.blend_key = s.blend_key.size() == 4 ? s.blend_key : "norm";
        if (pixels_from_state(original, s)) {
            n.own_pixels = true;
            n.argb = s.pixels();
            n.argb_count = s.pixel_count();
            n.deep = s.deep.get();
        }
        return nullptr;
    });
}

// A copy of the document without its layers (and without its merged image's planes unless `merged`).
Document without_layers(const Document& from, bool merged) {
    Document doc;
    doc.version = from.version;
    doc.channels = from.channels;
    doc.height = from.height, doc.width = from.width;
    doc.depth = from.depth;
    doc.mode = from.mode;
    doc.color_data = from.color_data;
    doc.resources = from.resources;
    doc.profile = from.profile;
    doc.merged_alpha = from.merged_alpha;
    doc.layers_in_block = from.layers_in_block;
    doc.global_mask = from.global_mask;
    doc.blocks = from.blocks;
    doc.merged_compression = from.merged_compression;
    if (merged) doc.merged = from.merged;
    doc.merged_encoded = from.merged_encoded;
    doc.merged_offset = from.merged_offset;
    doc.source = from.source, doc.source_size = from.source_size, doc.source_version = from.source_version;
    // The layers are made anew: the layout around them is the writer's own, the rest stays as read.
    doc.layout = from.layout;
    doc.layout.info_tail = -1, doc.layout.layers_padding = -1;
    return doc;
}

// The pixels of the document's backdrop as 0xAARRGGBB over the canvas: a document without layers is its
// merged image, and the layers added to it composite over that picture. Empty for a document with layers of
// its own or without a merged image.
std::vector<uint32_t> backdrop_argb(const Document& original) {
    if (!original.layers.empty()) return {};
    MergedRows rows(original);
    if (!rows.present()) return {};
    const size_t width = original.width;
    std::vector<uint32_t> out(width * original.height);
    std::vector<uint8_t> rgba(width * 4);
    for (uint32_t y = 0; y < original.height; ++y) {
        rows.row(int32_t(y), rgba.data());
        uint32_t* o = &out[y * width];
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = &rgba[x * 4];
            o[x] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        }
    }
    return out;
}

// The record that keeps the backdrop among the layers of a saved document (so that a reader of its layers
// sees the picture too): "Background" over the canvas, its channels the merged image's colour planes and
// transparency as they are at the document's depth where the original holds them decoded, else made from
// `argb`.
Layer backdrop_record(const Document& original, const Document& doc, const std::vector<uint32_t>& argb) {
    Layer l;
    l.bottom = int32_t(original.height), l.right = int32_t(original.width);
    l.name = "Background";
    l.unicode_name = u"Background";
    l.has_unicode_name = true;
    l.blocks.push_back({"8BIM", "luni", {}});
    const int colours = std::min<int>(colour_channels(original), original.channels);
    const int alpha = merged_transparency_channel(original);
    const size_t plane = original.row_bytes(original.width) * original.height;
    bool decoded = original.merged.size() >= size_t(original.channels) && colours > 0;
    for (int c = 0; decoded && c < colours; ++c) decoded = original.merged[size_t(c)].size() == plane;
    if (!decoded || (alpha >= 0 && original.merged[size_t(alpha)].size() != plane)) {
        set_pixels(doc, l, argb.data(), argb.size());
        return l;
    }
    auto channel = [&](int16_t id, std::vector<uint8_t> data) {
        l.channels.push_back({id, 0, l.right, l.bottom, std::move(data)});
    };
    if (alpha >= 0) {
        // Its colour taken back off the white the merged image keeps partly transparent pixels over.
        imaging::DeepImage planes = deep_merged(original);
        unmatte_merged(planes);
        set_deep_pixels(doc, l, planes);
        return l;
    } else {
        std::vector<uint8_t> opaque(plane, 0xff);  // the largest sample at every depth but 32 bits'
        if (original.depth == 32)
            for (size_t k = 0; k + 3 < plane; k += 4) opaque[k] = 0x3f, opaque[k + 1] = 0x80, opaque[k + 2] = 0, opaque[k + 3] = 0;
        channel(-1, std::move(opaque));
    }
    for (int c = 0; c < colours; ++c) channel(int16_t(c), original.merged[size_t(c)]);
    return l;
}

// The backdrop's node under the others (the picture of a document without layers), when it has one.
void add_backdrop(const Document& original, const std::vector<uint32_t>& argb, std::vector<CompositeNode>& nodes) {
    if (argb.empty()) return;
    CompositeNode n;
    n.bottom = int32_t(original.height), n.right = int32_t(original.width);
    n.own_pixels = true;
    n.argb = argb.data();
    n.argb_count = argb.size();
    nodes.insert(nodes.begin(), std::move(n));
}

}  // namespace

imaging::Pixels layer_argb(const Document& doc, const Layer& layer) {
    LayerRows rows(doc, layer);
    if (!rows.ok()) return {};
    int32_t w = layer.width(), h = layer.height();
    imaging::Pixels out(size_t(w) * size_t(h));
    std::vector<uint8_t> rgba(size_t(w) * 4);
    for (int32_t y = 0; y < h; ++y) {
        rows.row(y, 0, w, rgba.data());
        uint32_t* o = &out[size_t(y) * w];
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = &rgba[size_t(x) * 4];
            o[x] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        }
    }
    return out;
}

bool same_pixels(const Document& doc, const Layer& layer, const uint32_t* argb, size_t count) {
    LayerPixels rows(doc, layer);
    if (!rows.ok()) return count == 0;
    int32_t w = rows.width(), h = rows.height();
    if (size_t(w) * size_t(h) != count) return false;
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
        rows.row(y, 0, w, row.data());
        if (std::memcmp(row.data(), argb + size_t(y) * size_t(w), size_t(w) * 4) != 0) return false;
    }
    return true;
}

bool merged_keeps_channels(const Document& doc) {
    int colours = composites_at_depth(doc) ? colour_channels(doc.mode) : doc.mode == ColorMode::RGB ? 3 : 1;
    int transparency = merged_transparency_channel(doc);
    for (int c = colours; c < doc.channels; ++c)
        if (c != transparency) return true;
    return false;
}

std::vector<LayerState> states_of(const Document& doc) {
    std::vector<LayerState> out;
    mirror_tree(layer_tree(doc), out, [&](const LayerNode& n, LayerState& s) {
        s = state_of(doc, n);
        return &n.children;
    });
    return out;
}

// Whether a state carries a mask or blocks of its own, which the rebuilt records hold alone.
bool records_set(const std::vector<LayerState>& tree) {
    return any_node(tree, [](const LayerState& s) { return &s.children; },
                    [](const LayerState& s) { return s.mask_set || s.blocks_set; });
}

// Whether the edited tree composites from its states over the original records (else from the rebuilt
// records: a changed mask or block is in those alone).
bool composites_states(const Document& original, const std::vector<LayerState>& tree) {
    return original.mode == ColorMode::RGB && original.depth != 1 && !records_set(tree) && !moves_records(original, tree);
}

bool opaque_picture(const Document& doc) {
    const bool held = doc.merged_encoded || (!doc.merged.empty() && !doc.merged[0].empty());
    return held && (doc.layers.empty() || has_real_merged_data(doc)) && merged_transparency_channel(doc) < 0;
}

void EditedComposite::row(int32_t y, uint8_t* out) {
    const size_t bytes = size_t(width_) * 4;
    if (y < 0 || uint32_t(y) >= height_ || bytes == 0) {
        composer_->row(y, out);
        if (opaque_) flatten_row(out, width_);
        return;
    }
    if (y < ahead_top_ || y >= ahead_bottom_) {
        // As many rows as 16 MiB holds, at least one.
        const int64_t batch = std::max<int64_t>(1, int64_t((size_t(16) << 20) / bytes));
        ahead_top_ = ahead_bottom_ = 0;
        const int32_t top = y, bottom = int32_t(std::min<int64_t>(int64_t(y) + batch, height_));
        ahead_.resize(size_t(bottom - top) * bytes);
        if (cut_ != nullptr) {
            composer_->bands_over(0, top, bottom, [&](Composer::Lane& lane, size_t, int32_t a, int32_t b) {
                cut_->rows(lane, a, b, &ahead_[size_t(a - top) * bytes], bytes);
                if (opaque_)
                    for (int32_t k = a; k < b; ++k) flatten_row(&ahead_[size_t(k - top) * bytes], width_);
            });
        } else {
            composer_->rows(top, bottom, ahead_.data(), [&](uint8_t* rows, int32_t a, int32_t b) {
                if (opaque_)
                    for (int32_t k = a; k < b; ++k) flatten_row(rows + size_t(k - a) * bytes, width_);
            });
        }
        ahead_top_ = top, ahead_bottom_ = bottom;
    }
    std::memcpy(out, &ahead_[size_t(y - ahead_top_) * bytes], bytes);
}

// The merged image of a multichannel document made anew: each channel composited as a grayscale document's
// one channel would be (its layers' samples of that channel, their transparency, masks and settings, over
// white: no ink), at the document's depth, packed channel after channel as the writer takes them.
PackedImage packed_multichannel(const Document& doc) {
    PackedImage out;
    out.counts.assign(size_t(doc.channels) * doc.height, 0);
    for (int16_t k = 0; k < int16_t(doc.channels); ++k) {
        Document gray;
        gray.version = doc.version, gray.width = doc.width, gray.height = doc.height, gray.depth = doc.depth;
        gray.mode = ColorMode::Grayscale, gray.channels = 1;
        gray.source = doc.source, gray.source_size = doc.source_size, gray.source_version = doc.source_version;
        gray.blocks = doc.blocks;  // the patterns fills draw with
        gray.layers.reserve(doc.layers.size());
        for (const Layer& l : doc.layers) {
            Layer one = l;
            one.channels.clear();
            for (const Channel& c : l.channels) {
                if (c.id >= 0 && c.id != k) continue;
                one.channels.push_back(c);
                if (c.id == k) one.channels.back().id = 0;
            }
            gray.layers.push_back(std::move(one));
        }
        const std::vector<CompositeNode> nodes = layer_nodes(gray);
        PackedImage plane = composites_at_depth(gray) ? packed_merged_at_depth(gray, gray, nodes, {})
                                                      : packed_merged(gray, gray, nodes, {});
        std::copy(plane.counts.begin(), plane.counts.begin() + doc.height, out.counts.begin() + size_t(k) * doc.height);
        for (std::vector<uint8_t>& piece : plane.pieces) out.pieces.push_back(std::move(piece));
    }
    return out;
}

// A row of RGBA pixels flattened over white, made opaque.
void EditedComposite::flatten_row(uint8_t* out, uint32_t width) {
    for (size_t x = 0; x < width; ++x, out += 4) {
        const uint32_t a = out[3];
        if (a == 255) continue;
        for (int k = 0; k < 3; ++k) out[k] = colour_over_white(out[k], a);
        out[3] = 255;
    }
}

EditedComposite::EditedComposite(const Document& original, const std::vector<LayerState>& tree, bool over_white,
                                 bool keep)
    : opaque_(over_white), width_(original.width), height_(original.height) {
    if (composites_states(original, tree)) {
        backdrop_ = backdrop_argb(original);
        state_nodes(original, tree, nodes_);
        add_backdrop(original, backdrop_, nodes_);
        composer_ = std::make_unique<Composer>(original, nodes_);
        if (keep && backdrop_.empty()) cut_ = std::make_unique<MergedCut>(original, original, tree);
    } else {
        rebuilt_ = rebuild(original, tree, false);
        // The backdrop is drawn from the merged image's rows (in every mode), not from the record kept for it.
        backdrop_ = backdrop_argb(original);
        if (!backdrop_.empty() && !rebuilt_.layers.empty()) rebuilt_.layers.erase(rebuilt_.layers.begin());
        nodes_ = layer_nodes(rebuilt_);
        add_backdrop(original, backdrop_, nodes_);
        composer_ = std::make_unique<Composer>(rebuilt_, nodes_);
    }
}

EditedComposite::~EditedComposite() {
    try {
        if (cut_ != nullptr) cut_->done();  // kept where every row was made
    } catch (const std::exception&) {
        // nothing kept: the next composite makes its rows anew
    }
}

bool recomposites_merged(const Document& doc) {
    bool rgb = doc.mode == ColorMode::RGB && doc.depth == 8;
    return (doc.channels >= (rgb ? 3 : 1) && (rgb || (doc.mode == ColorMode::Grayscale && doc.depth == 8))) ||
           composites_at_depth(doc) || multichannel_composited(doc);
}

bool multichannel_composited(const Document& doc) {
    return doc.mode == ColorMode::Multichannel && doc.channels >= 1 && (doc.depth == 8 || doc.depth == 16 || doc.depth == 32);
}

Document rebuild(const Document& original, const std::vector<LayerState>& tree, bool composite, bool later) {
    const bool anew = composite && recomposites_merged(original);
    Document doc = without_layers(original, !anew);
    if (!tree.empty()) {
        std::vector<uint32_t> backdrop = backdrop_argb(original);
        if (!backdrop.empty()) doc.layers.push_back(backdrop_record(original, doc, backdrop));
    }
    emit(original, doc, tree, doc.layers);
    if (anew) {
        doc.merged_encoded = false;  // made anew, written from its packed rows
        doc.merged_pending = true;
        if (!later) make_merged(doc, original, tree);
    }
    return doc;
}

void make_merged(Document& doc, const Document& original, const std::vector<LayerState>& tree) {
    if (!doc.merged_pending) return;
    // The merged image anew from the layers: colour channels, and alpha where the document has a
    // transparency channel; its other extra channels (saved selections) stay as they were. The composite is
    // of the states' own pixels over the original records in an RGB document, else of the rebuilt records
    // (whose channels hold the pixels as the document's mode keeps them, and a changed mask).
    std::vector<CompositeNode> nodes;
    std::vector<uint32_t> backdrop;
    if (multichannel_composited(doc)) {
        if (!doc.layers.empty()) {
            doc.merged_packed = packed_multichannel(doc);
        } else {  // no layers to composite: the picture stays
            Document picture = original;
            decode_merged(picture.source, picture.source_size, picture);
            doc.merged = std::move(picture.merged);
        }
        doc.merged_pending = false;
        return;
    }
    if (composites_at_depth(doc)) {
        // At the document's depth and in its mode: of the states' own pixels (their planes at depth where
        // they have them) over the original records, else of the rebuilt records; the picture of a document
        // without layers that layers were added to is its record among them, at depth.
        const bool at_states = !records_set(tree) && !moves_records(original, tree) && !original.layers.empty();
        std::unique_ptr<MergedCut> cut;
        if (at_states) {
            state_nodes(original, tree, nodes);
            cut = std::make_unique<MergedCut>(doc, original, tree);
        } else {
            nodes = layer_nodes(doc);
            if (tree.empty()) {
                backdrop = backdrop_argb(original);
                add_backdrop(original, backdrop, nodes);
            } else {  // a node a state: the records' canvas kept too
                cut = std::make_unique<MergedCut>(doc, original, tree, &nodes);
            }
        }
        doc.merged_packed =
            packed_merged_at_depth(doc, at_states ? original : doc, nodes, original.merged, nullptr, cut.get());
        if (cut) cut->done();
        doc.merged_pending = false;
        return;
    }
    bool states = doc.mode == ColorMode::RGB && composites_states(original, tree);
    std::unique_ptr<MergedCut> cut;
    if (states) {
        backdrop = backdrop_argb(original);
        state_nodes(original, tree, nodes);
        add_backdrop(original, backdrop, nodes);
        if (backdrop.empty()) cut = std::make_unique<MergedCut>(doc, original, tree);
    } else {
        nodes = layer_nodes(doc);
        if (tree.empty()) {  // a document without layers: its picture is its own merged image
            backdrop = backdrop_argb(original);
            add_backdrop(original, backdrop, nodes);
        } else {  // a node a state: the records' canvas kept too
            cut = std::make_unique<MergedCut>(doc, original, tree, &nodes);
        }
    }
    doc.merged_packed = packed_merged(doc, states ? original : doc, nodes, original.merged, cut.get());
    if (cut) cut->done();
    doc.merged_pending = false;
}

bool merge_layers_anew(Document& doc) {
    if (!recomposites_merged(doc)) return false;
    doc.merged_packed = multichannel_composited(doc) ? packed_multichannel(doc)
                        : composites_at_depth(doc)   ? packed_merged_at_depth(doc, doc, layer_nodes(doc), doc.merged)
                                                     : packed_merged(doc, doc, layer_nodes(doc), doc.merged);
    doc.merged_encoded = false;  // made anew, written from its packed rows
    return true;
}

void write_pixels(const Document& doc, Layer& layer, const uint32_t* argb, size_t count) {
    set_pixels(doc, layer, argb, count);
}

}  // namespace psdfile
