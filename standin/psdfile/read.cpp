// Reading a document: the header, colour data, image resources, layer and mask information (layer
// records, their tagged blocks and channels, the global mask, the document's tagged blocks) and the
// merged image. The records are read first, with the places of the channels and of the merged image in
// the bytes; decoding those is a step of its own, so that an open need not decode pixels nobody reads.
#include <algorithm>
#include <cstring>
#include <string>

#include "codecs.h"
#include "colour_profiles.h"
#include "document.h"
#include "layer_kinds.h"
#include "layer_pixels.h"

namespace psdfile {

namespace {

bool is_signature(const std::string& s) { return s == "8BIM" || s == "8B64"; }

std::string peek_tag(const Reader& r) {
    if (r.remaining() < 4) return {};
    return std::string(reinterpret_cast<const char*>(r.here()), 4);
}

// The next tagged block of `r`: its signature and key, and its data as a reader over `r`'s bytes. Writers
// pad a block to 2 or to 4 bytes: whatever padding stands before the next signature is skipped, and
// counted in `padding`.
Reader next_block(Reader& r, bool large, std::string& signature, std::string& key, int& padding) {
    signature = r.tag("tagged block");
    if (!is_signature(signature)) throw LoadError("bad tagged block signature");
    key = r.tag("tagged block");
    uint64_t n = r.length(large && long_length_key(key), "tagged block");
    Reader body = r.sub(n, "tagged block");
    for (padding = 0; padding < 3 && r.remaining() > 0 && !is_signature(peek_tag(r)); ++padding) {
        if (r.here()[0] != 0) break;
        r.skip(1, "tagged block padding");
    }
    return body;
}

// A tagged block read: its data, and its padding as the file has it.
TaggedBlock block_of(const std::string& signature, const std::string& key, const Reader& body, int padding) {
    TaggedBlock b{signature, key, std::vector<uint8_t>(body.here(), body.here() + body.remaining())};
    b.padding = padding;
    b.read_size = b.data.size();
    return b;
}

// Tagged blocks until the end of `r`.
std::vector<TaggedBlock> read_blocks(Reader& r, bool large) {
    std::vector<TaggedBlock> blocks;
    while (r.remaining() >= 12) {
        std::string signature, key;
        int padding = 0;
        Reader body = next_block(r, large, signature, key, padding);
        blocks.push_back(block_of(signature, key, body, padding));
    }
    return blocks;
}

void read_mask(Reader& r, MaskData& m) {
    uint32_t n = r.u32("layer mask data");
    if (n == 0) return;
    Reader in = r.sub(n, "layer mask data");
    m.raw.assign(in.here(), in.here() + n);
    m.present = true;
    m.top = in.i32("mask");
    m.left = in.i32("mask");
    m.bottom = in.i32("mask");
    m.right = in.i32("mask");
    m.default_color = in.u8("mask");
    m.flags = in.u8("mask");
    if (n < 36) return;
    // The real user mask (the pixel mask when a vector mask is there too), then the mask parameters.
    m.real_flags = in.u8("real user mask");
    m.real_default_color = in.u8("real user mask");
    m.has_real = true;
    m.real_top = in.i32("real user mask");
    m.real_left = in.i32("real user mask");
    m.real_bottom = in.i32("real user mask");
    m.real_right = in.i32("real user mask");
}

struct ChannelLength {
    int16_t id;
    uint64_t length;
};

Layer read_record(Reader& r, bool large, std::vector<ChannelLength>& lengths) {
    Layer l;
    l.top = r.i32("layer record");
    l.left = r.i32("layer record");
    l.bottom = r.i32("layer record");
    l.right = r.i32("layer record");
    uint16_t count = r.u16("layer record");
    if (count > 56) throw LoadError("layer with too many channels");
    for (uint16_t k = 0; k < count; ++k) {
        int16_t id = r.i16("channel info");
        uint64_t length = r.length(large, "channel info");
        lengths.push_back({id, length});
    }
    if (r.tag("blend mode") != "8BIM") throw LoadError("bad blend mode signature");
    l.blend_key = r.tag("blend mode");
    l.opacity = r.u8("layer record");
    l.clipping = r.u8("layer record");
    l.flags = r.u8("layer record");
    l.filler = r.u8("layer record");
    Reader extra = r.sub(r.u32("layer extra data"), "layer extra data");
    read_mask(extra, l.mask);
    l.blending_ranges = extra.bytes(extra.u32("blending ranges"), "blending ranges");
    uint8_t name_length = extra.u8("layer name");
    std::vector<uint8_t> name = extra.bytes(name_length, "layer name");
    l.name.assign(name.begin(), name.end());
    size_t padded = (size_t(name_length) + 1 + 3) & ~size_t(3);
    extra.skip(std::min<uint64_t>(padded - name_length - 1, extra.remaining()), "layer name");
    l.blocks = read_blocks(extra, large);
    if (const TaggedBlock* u = l.block("luni")) {
        Reader ur(u->data.data(), u->data.size());
        uint32_t n = ur.u32("unicode name");
        if (uint64_t(n) * 2 > ur.remaining()) throw LoadError("unicode name past its block");
        for (uint32_t k = 0; k < n; ++k) l.unicode_name.push_back(static_cast<char16_t>(ur.u16("unicode name")));
        while (!l.unicode_name.empty() && l.unicode_name.back() == 0) l.unicode_name.pop_back();
        l.has_unicode_name = true;
    }
    return l;
}

// The rectangle a channel's rows cover: the layer's, or a mask's.
void channel_rect(const Layer& l, int16_t id, bool real, int32_t& width, int32_t& height) {
    if (id == -2 && !real) {
        width = extent(l.mask.left, l.mask.right);
        height = extent(l.mask.top, l.mask.bottom);
    } else if (id == -3 || (id == -2 && real)) {
        width = extent(l.mask.real_left, l.mask.real_right);
        height = extent(l.mask.real_top, l.mask.real_bottom);
    } else {
        width = l.width();
        height = l.height();
    }
    // A rectangle whose far edge lies before its near one holds no pixels.
    width = width < 0 ? 0 : width;
    height = height < 0 ? 0 : height;
}

// Where each channel's data lies in the file (`base` its first byte): the channels stay encoded.
void place_channels(Reader& r, const uint8_t* base, Layer& l,
                    const std::vector<ChannelLength>& lengths) {
    for (const ChannelLength& c : lengths) {
        Channel ch;
        ch.id = c.id;
        channel_rect(l, c.id, false, ch.width, ch.height);
        if (c.length < 2) {  // an empty channel, not even a compression field: zeros, made when decoded
            r.skip(c.length, "channel data");
            ch.empty = true;
            ch.encoded = true;
            l.channels.push_back(std::move(ch));
            continue;
        }
        ch.compression = r.u16("channel compression");
        ch.length = c.length - 2;
        r.need(ch.length, "channel data");
        ch.offset = uint64_t(r.here() - base);
        r.skip(ch.length, "channel data");
        ch.encoded = true;
        l.channels.push_back(std::move(ch));
    }
}

// LoadError when the records' groups nest deeper than kMostGroupDepth. Records run bottom to top: an end
// marker opens a level, a group's record closes the innermost one open (as layer_tree pairs them), so the
// levels open when a group closes are its depth.
void check_group_depth(const Document& doc) {
    size_t open = 0;
    for (const Layer& l : doc.layers) {
        int section = section_type(l);
        if (section == 3) {
            ++open;
        } else if ((section == 1 || section == 2) && open > 0) {
            if (open > kMostGroupDepth)
                throw LoadError("groups nested " + std::to_string(open) + " deep, more than the " +
                                std::to_string(kMostGroupDepth) + " levels a document may hold");
            --open;
        }
    }
}

// The layer information of `r` (all its bytes: what follows the last channel's data is kept as its tail).
void read_layer_info(Reader& r, const uint8_t* base, Document& doc) {
    doc.layout.info_count = r.remaining() >= 2;
    doc.layout.info_tail = int64_t(r.remaining());
    if (r.remaining() < 2) return;
    int16_t count = r.i16("layer count");
    doc.merged_alpha = count < 0;
    int n = count < 0 ? -count : count;
    std::vector<std::vector<ChannelLength>> lengths(static_cast<size_t>(n));
    doc.layers.reserve(size_t(n));
    for (int k = 0; k < n; ++k) doc.layers.push_back(read_record(r, doc.large(), lengths[size_t(k)]));
    check_group_depth(doc);
    for (int k = 0; k < n; ++k) place_channels(r, base, doc.layers[size_t(k)], lengths[size_t(k)]);
    doc.layout.info_tail = int64_t(r.remaining());
}

void read_layer_and_mask(Reader& section, const uint8_t* base, Document& doc) {
    Layout& layout = doc.layout;
    layout.section = !section.at_end();
    if (section.at_end()) return;
    uint64_t info_length = section.length(doc.large(), "layer info");
    Reader info = section.sub(info_length, "layer info");
    read_layer_info(info, base, doc);
    layout.global_mask = section.remaining() >= 4;
    if (layout.global_mask) doc.global_mask = section.bytes(section.u32("global layer mask"), "global layer mask");
    // Some writers pad the global mask info; the tagged blocks start at the next signature.
    for (; section.remaining() >= 4 && !is_signature(peek_tag(section)) && section.here()[0] == 0; ++layout.mask_padding)
        section.skip(1, "global layer mask padding");
    while (section.remaining() >= 12) {
        std::string signature, key;
        int padding = 0;
        Reader body = next_block(section, doc.large(), signature, key, padding);
        if ((key == "Lr16" || key == "Lr32") && doc.layers.empty()) {
            read_layer_info(body, base, doc);
            doc.layers_in_block = true;
            layout.layers_signature = signature;
            layout.layers_padding = padding;
            continue;
        }
        doc.blocks.push_back(block_of(signature, key, body, padding));
    }
    layout.section_tail = section.bytes(section.remaining(), "layer and mask information");
}

// ---- the document's memory budget ----
//
// What decoding a document makes, counted in bytes before anything is made: every channel's samples over
// its rectangle (masks included), every layer's pixels as 4-byte ARGB, the merged image's samples and the
// document's own ARGB pixels. The file's size must justify it: 64 MiB, plus 256 bytes for every byte of the
// file (run lengths stand for at most 64 times their bytes, raw data for its own size, and a sample becomes
// at most 4 bytes of ARGB), plus what deflated data can stand for (about 1040 times its bytes, times 4).
// An empty channel justifies nothing. A document beyond its budget is refused when its records are read,
// so no later decode can ask for more.

constexpr uint64_t kBudgetFloor = uint64_t(64) << 20;
constexpr uint64_t kBytesPerFileByte = 256;
constexpr uint64_t kBytesPerDeflatedByte = 4 * 1040;

// a + b, held at UINT64_MAX.
uint64_t add_held(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// a * b, held at UINT64_MAX.
uint64_t mul_held(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

uint64_t area(int32_t width, int32_t height) {
    return width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) : 0;
}

// The bytes a channel's samples take decoded: over the larger of the rectangles its rows may follow.
uint64_t channel_bytes(const Document& doc, const Layer& l, int16_t id) {
    uint64_t most = 0;
    for (bool real : {false, true}) {
        int32_t w = 0, h = 0;
        channel_rect(l, id, real, w, h);
        most = std::max(most, mul_held(doc.row_bytes(uint32_t(w)), uint64_t(h)));
    }
    return most;
}

bool deflated(uint16_t compression) { return compression == kZip || compression == kZipPredicted; }

void check_budget(const Document& doc, size_t size) {
    uint64_t need = mul_held(uint64_t(doc.width) * doc.height, 4), deflated_bytes = 0;
    for (const Layer& l : doc.layers) {
        need = add_held(need, mul_held(area(l.width(), l.height()), 4));
        for (const Channel& c : l.channels) {
            need = add_held(need, channel_bytes(doc, l, c.id));
            if (!c.empty && deflated(c.compression)) deflated_bytes += c.length;
        }
    }
    if (doc.merged_encoded) {
        need = add_held(need, mul_held(mul_held(doc.row_bytes(doc.width), doc.height), doc.channels));
        if (deflated(doc.merged_compression) && doc.merged_offset < size) deflated_bytes += size - doc.merged_offset;
    }
    uint64_t budget = add_held(add_held(kBudgetFloor, mul_held(size, kBytesPerFileByte)),
                               mul_held(deflated_bytes, kBytesPerDeflatedByte));
    if (need > budget) throw LoadError("the document's pixels need more memory than its file can justify");
}

}  // namespace

const TaggedBlock* Layer::block(const char* key, size_t n) const {
    if (n == 4) {  // a block's key: compared as one word (a composite asks every layer its kinds by dozens of keys)
        uint32_t want;
        std::memcpy(&want, key, 4);
        for (const TaggedBlock& b : blocks) {
            uint32_t have;
            if (b.key.size() == 4 && (std::memcpy(&have, b.key.data(), 4), have == want)) return &b;
        }
        return nullptr;
    }
    for (const TaggedBlock& b : blocks)
        if (b.key.size() == n && std::memcmp(b.key.data(), key, n) == 0) return &b;
    return nullptr;
}

const Channel* Layer::channel(int16_t id) const {
    for (const Channel& c : channels)
        if (c.id == id) return &c;
    return nullptr;
}

size_t Document::row_bytes(uint32_t width_px) const {
    return depth == 1 ? (size_t(width_px) + 7) / 8 : size_t(width_px) * (depth / 8);
}

std::u16string layer_name(const Layer& layer) {
    if (layer.has_unicode_name) return layer.unicode_name;
    std::u16string out;
    for (unsigned char c : layer.name) out.push_back(c);  // the Pascal name is 8-bit text
    return out;
}

Document read_records(const uint8_t* data, size_t size) {
    Reader r(data, size);
    Document doc;
    doc.source = data, doc.source_size = size;
    if (r.tag("header") != "8BPS") throw LoadError("not a PSD document");
    doc.version = r.u16("header");
    if (doc.version != 1 && doc.version != 2) throw LoadError("unknown document version");
    doc.source_version = doc.version;
    r.skip(6, "header");
    doc.channels = r.u16("header");
    doc.height = r.u32("header");
    doc.width = r.u32("header");
    doc.depth = r.u16("header");
    doc.mode = static_cast<ColorMode>(r.u16("header"));
    uint32_t limit = max_side(doc.version);
    if (doc.channels < 1 || doc.channels > 56) throw LoadError("channel count out of range");
    if (doc.width < 1 || doc.height < 1 || doc.width > limit || doc.height > limit)
        throw LoadError("dimensions out of range");
    if (doc.depth != 1 && doc.depth != 8 && doc.depth != 16 && doc.depth != 32) throw LoadError("unknown depth");
    // The pixels a document declares must be ones its bytes can hold (at the most a compressed byte can stand
    // for): a few bytes never make the reader, the compositor or the writer fill gigabytes.
    if (uint64_t(doc.width) * doc.height > 1040 * uint64_t(size) + (uint64_t(1) << 20))
        throw LoadError("dimensions beyond what the file holds");
    switch (doc.mode) {
    case ColorMode::Bitmap: case ColorMode::Grayscale: case ColorMode::Indexed: case ColorMode::RGB:
    case ColorMode::CMYK: case ColorMode::Multichannel: case ColorMode::Duotone: case ColorMode::Lab: break;
    default: throw LoadError("unknown colour mode");
    }
    doc.color_data = r.bytes(r.u32("colour mode data"), "colour mode data");
    Reader resources = r.sub(r.u32("image resources"), "image resources");
    while (resources.remaining() >= 12) {
        std::string sig = resources.tag("image resource");
        if (sig != "8BIM" && sig != "MeSa" && sig != "AgHg" && sig != "PHUT" && sig != "DCSR")
            throw LoadError("bad image resource signature");
        ResourceBlock b;
        b.id = resources.u16("image resource");
        uint8_t n = resources.u8("image resource name");
        std::vector<uint8_t> name = resources.bytes(n, "image resource name");
        b.name.assign(name.begin(), name.end());
        if ((n + 1) % 2) resources.skip(1, "image resource name");
        uint32_t length = resources.u32("image resource");
        b.data = resources.bytes(length, "image resource");
        b.unpadded = length % 2 && resources.at_end();
        if (length % 2 && !resources.at_end()) resources.skip(1, "image resource");
        doc.resources.push_back(std::move(b));
    }
    doc.layout.resources_tail = resources.bytes(resources.remaining(), "image resources");
    Reader layers = r.sub(r.length(doc.large(), "layer and mask information"), "layer and mask information");
    read_layer_and_mask(layers, data, doc);
    doc.merged.assign(doc.channels, {});
    doc.merged_encoded = !r.at_end();
    doc.merged_offset = uint64_t(r.here() - data);
    if (r.remaining() >= 2) doc.merged_compression = r.u16("merged image");
    check_budget(doc, size);
    return doc;
}

void decode(const uint8_t* data, size_t size, const Document& doc, const Layer& layer, Channel& ch) {
    if (!ch.encoded) return;
    if (ch.empty) {
        channel_rect(layer, ch.id, false, ch.width, ch.height);
        ch.data.assign(doc.row_bytes(uint32_t(ch.width)) * size_t(ch.height), 0);
        ch.encoded = false;
        return;
    }
    if (ch.offset > size || ch.length > size - ch.offset) throw LoadError("channel data past the end of the file");
    Reader chunk(data + ch.offset, size_t(ch.length));
    int32_t w = 0, h = 0;
    channel_rect(layer, ch.id, false, w, h);
    try {
        Reader in = chunk;
        ch.data = decode_channel(in, ch.compression, uint32_t(h), doc.row_bytes(uint32_t(w)), uint32_t(w), doc.depth,
                                 doc.source_large(), ch.length);
    } catch (const LoadError&) {
        if (ch.id != -2 || !layer.mask.has_real) throw;
        // With a vector mask and a pixel mask, the pixel mask's rows may follow the real rectangle.
        Reader in = chunk;
        channel_rect(layer, ch.id, true, w, h);
        ch.data = decode_channel(in, ch.compression, uint32_t(h), doc.row_bytes(uint32_t(w)), uint32_t(w), doc.depth,
                                 doc.source_large(), ch.length);
    }
    ch.width = w, ch.height = h;
    ch.encoded = false;
}

void decode_merged(const uint8_t* data, size_t size, Document& doc) {
    if (!doc.merged_encoded) return;
    doc.merged_encoded = false;
    doc.merged.assign(doc.channels, {});
    try {
        MergedPlanes planes(doc, data, size);
        const size_t row = doc.row_bytes(doc.width);
        for (size_t c = 0; c < planes.readers.size(); ++c) {
            std::vector<uint8_t>& out = doc.merged[c];
            out.resize(row * doc.height);
            for (uint32_t y = 0; y < doc.height; ++y) std::memcpy(out.data() + y * row, planes.readers[c]->row(y), row);
        }
    } catch (const LoadError& e) {
        doc.merged.assign(doc.channels, {});
        throw LoadError(std::string("merged image: ") + e.what());
    }
}

Document read_layer_block(const uint8_t* data, size_t size, const Document& of) {
    Document doc;
    doc.version = doc.source_version = of.source_large() ? 2 : 1;
    doc.channels = of.channels, doc.height = of.height, doc.width = of.width, doc.depth = of.depth, doc.mode = of.mode;
    doc.source = data, doc.source_size = size;
    carry_profile(of, doc);
    Reader r(data, size);
    read_layer_info(r, data, doc);
    return doc;
}

Document read(const uint8_t* data, size_t size) {
    Document doc = read_records(data, size);
    for (Layer& l : doc.layers)
        for (Channel& c : l.channels) decode(data, size, doc, l, c);
    decode_merged(data, size, doc);
    return doc;
}

}  // namespace psdfile
