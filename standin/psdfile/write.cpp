// Writing a document: every block read is written back as it was, with its padding; channels and the
// merged image are written with run lengths (those kept as read as the file holds them, their count tables
// rewritten for another version); a layer's Unicode name block follows its name.
#include <algorithm>

#include "codecs.h"
#include "document.h"
#include "parallel.h"
#include "versions.h"

#include <utility>

namespace psdfile {

namespace {

bool long_length(const Document& doc, const std::string& key) { return doc.large() && long_length_key(key); }

// Data of the document written: copied when small, else by reference (the document outlives the output).
void append_lasting(Writer& w, const std::vector<uint8_t>& data) {
    if (data.size() < 4096)
        w.append(data);
    else
        w.append_ref(data.data(), data.size());
}

// A tagged block's signature as written: as read, but a large document's "8B64" is "8BIM" in a document of
// version 1 written from it.
const std::string& signature_of(const Document& doc, const std::string& signature) {
    static const std::string kDefault = "8BIM";
    if (signature.size() != 4 || (signature == "8B64" && !doc.large() && converting(doc))) return kDefault;
    return signature;
}

void layer_info(const Document& doc, Writer& w);

// Whether a block of `key` holds layer information, whose lengths and count tables the version sets.
bool holds_layers(const std::string& key) { return key == "Lr16" || key == "Lr32" || key == "Layr"; }

// A block of layer information kept as read, rewritten for the document's version.
TaggedBlock layers_for_version(const Document& doc, const TaggedBlock& b) {
    try {
        Document layers = read_layer_block(b.data.data(), b.data.size(), doc);
        layers.version = doc.version;
        layers.layout.info_tail = -1;  // its lengths change: padded as the writer pads, to 4 bytes
        Writer w;
        layer_info(layers, w);
        return {b.signature, b.key, std::move(w).flat()};
    } catch (const LoadError& e) {
        throw LoadError("the '" + b.key + "' block does not read as layer information, so it cannot be rewritten for version " +
                        std::to_string(doc.version) + " (" + e.what() + ")");
    }
}

// A tagged block: with its padding as read while its data keeps its size, else padded to `align` bytes
// within its length; `lasting` where the block is the document's (else it is copied). A block of layer
// information kept as read is rewritten for another version.
void write_block(Writer& w, const Document& doc, const TaggedBlock& kept, size_t align, bool lasting = false) {
    TaggedBlock rewritten;
    if (converting(doc) && holds_layers(kept.key)) rewritten = layers_for_version(doc, kept), lasting = false;
    const TaggedBlock& b = rewritten.key.empty() ? kept : rewritten;
    w.tag(signature_of(doc, b.signature));
    w.tag(b.key);
    const bool as_read = b.padding >= 0 && b.data.size() == b.read_size;
    size_t padding = as_read ? size_t(b.padding) : (align - b.data.size() % align) % align;
    w.length(long_length(doc, b.key), b.data.size() + (as_read ? 0 : padding));
    if (lasting)
        append_lasting(w, b.data);
    else
        w.append(b.data);
    w.zeros(padding);
}

// A Unicode name block: the count of UTF-16 units, then the units.
std::vector<uint8_t> unicode_name_block(const std::u16string& name) {
    Writer w;
    w.u32(static_cast<uint32_t>(name.size()));
    for (char16_t c : name) w.u16(static_cast<uint16_t>(c));
    return std::move(w.bytes());
}

bool same_name(const TaggedBlock& b, const Layer& l) {
    if (!l.has_unicode_name) return false;
    Reader r(b.data.data(), b.data.size());
    try {
        uint32_t n = r.u32("unicode name");
        std::u16string text;
        for (uint32_t k = 0; k < n && r.remaining() >= 2; ++k) text.push_back(static_cast<char16_t>(r.u16("unicode name")));
        while (!text.empty() && text.back() == 0) text.pop_back();
        return text == l.unicode_name;
    } catch (const LoadError&) {
        return false;
    }
}

// One channel with run lengths: the compression, the row counts, the rows.
std::vector<uint8_t> encode_rle(const std::vector<uint8_t>& data, uint32_t rows, size_t row_bytes, bool large) {
    // The rows are packed in place after room for their counts, which are filled in afterwards.
    size_t count_bytes = large ? 4 : 2, head = 2 + count_bytes * rows;
    std::vector<uint8_t> out(head);
    out.reserve(head + data.size() + data.size() / 64 + rows);
    out[0] = uint8_t(kRle >> 8), out[1] = uint8_t(kRle);
    for (uint32_t y = 0; y < rows; ++y) {
        size_t before = out.size();
        pack_bits_row(data.data() + size_t(y) * row_bytes, row_bytes, out);
        uint32_t n = static_cast<uint32_t>(out.size() - before);
        if (!large && n > 0xFFFF) {
            // A row that packs to more than a 2-byte count holds (32-bit rows of a wide document): raw.
            std::vector<uint8_t> raw(2 + data.size(), 0);
            std::copy(data.begin(), data.end(), raw.begin() + 2);
            return raw;
        }
        uint8_t* at = &out[2 + count_bytes * y];
        for (size_t k = 0; k < count_bytes; ++k) at[k] = uint8_t(n >> (8 * (count_bytes - 1 - k)));
    }
    return out;
}

// A channel's bytes in the file written: its own, then those of the file read (a channel left encoded is
// written as the file holds it: its compression field, `field`, and data; for another version its own
// bytes are its compression field and rewritten count table).
struct ChannelBytes {
    std::vector<uint8_t> own;
    const uint8_t* kept = nullptr;
    size_t kept_size = 0;
    bool field = false;
    size_t size() const { return (field ? 2 : 0) + own.size() + kept_size; }
    void write(Writer& w, uint16_t compression) {
        if (field) w.u16(compression);
        if (!own.empty()) w.append_kept(std::move(own));
        w.append_ref(kept, kept_size);
    }
};

// The layer information (layer count, records, channel data, padded to 4 bytes), appended to `w`; nothing
// for a document without layers.
void layer_info(const Document& doc, Writer& w) {
    const Layout& layout = doc.layout;
    if (doc.layers.empty()) {  // as read: the layer count and what followed it, else nothing
        if (layout.info_tail < 0) return;
        if (layout.info_count) w.u16(0);
        w.zeros(size_t(layout.info_tail));
        return;
    }
    const size_t start = w.size();
    int16_t count = static_cast<int16_t>(doc.layers.size());
    w.u16(static_cast<uint16_t>(doc.merged_alpha ? -count : count));
    // Every channel's bytes first: those kept from the file read, and those to encode, which are then
    // encoded side by side on a few threads (each from its own samples into its own buffer).
    std::vector<std::vector<ChannelBytes>> encoded(doc.layers.size());
    struct Job {
        size_t layer, channel;
        uint32_t rows;
        size_t row;
        const std::vector<uint8_t>* samples;  // null: zeros of the channel's size
        const Channel* convert;               // a channel kept as read, for another version
    };
    std::vector<Job> jobs;
    uint64_t job_bytes = 0;
    for (size_t k = 0; k < doc.layers.size(); ++k) {
        const Layer& l = doc.layers[k];
        for (const Channel& c : l.channels) {
            if (c.encoded && !c.empty) {
                if (doc.source == nullptr || c.offset > doc.source_size || c.length > doc.source_size - c.offset)
                    throw LoadError("channel data past the end of the file");
                if (converting(doc)) {
                    jobs.push_back({k, encoded[k].size(), 0, 0, nullptr, &c});
                    job_bytes += c.length;
                    encoded[k].emplace_back();
                    continue;
                }
                ChannelBytes kept;
                kept.kept = doc.source + c.offset, kept.kept_size = size_t(c.length), kept.field = true;
                // The compression field as the file holds it, where that is the one written: field and data
                // one run of the file, which joins the runs of the channels around it.
                const uint8_t* field = c.offset >= 2 ? kept.kept - 2 : nullptr;
                if (field != nullptr && field[0] == uint8_t(c.compression >> 8) && field[1] == uint8_t(c.compression))
                    kept.kept = field, kept.kept_size += 2, kept.field = false;
                encoded[k].push_back(std::move(kept));
                continue;
            }
            // An empty channel (no data in the file read) is written as the zeros it stands for.
            int32_t cw = c.width, ch = c.height;
            size_t row = doc.row_bytes(uint32_t(cw));
            cw = cw < 0 ? 0 : cw, ch = ch < 0 ? 0 : ch;
            if (row == 0 || ch == 0) {  // no pixels: raw, without the run-length counts of empty rows
                encoded[k].push_back({{0, 0}});
                continue;
            }
            // A channel whose rows do not fill its rectangle is written as zeros of its size.
            bool fills = c.data.size() == row * size_t(ch);
            jobs.push_back({k, encoded[k].size(), uint32_t(ch), row, fills ? &c.data : nullptr, nullptr});
            job_bytes += row * size_t(ch);
            encoded[k].emplace_back();
        }
    }
    parallel_indexes(jobs.size(), work_threads(job_bytes), [&](unsigned, size_t index) {
        const Job& j = jobs[index];
        if (j.convert != nullptr) {
            KeptBytes kept = convert_channel(doc, doc.layers[j.layer], *j.convert);
            ChannelBytes& out = encoded[j.layer][j.channel];
            out.own = std::move(kept.head), out.kept = kept.rest, out.kept_size = kept.rest_size;
            return;
        }
        encoded[j.layer][j.channel].own =
            j.samples != nullptr ? encode_rle(*j.samples, j.rows, j.row, doc.large())
                                 : encode_rle(std::vector<uint8_t>(j.row * j.rows, 0), j.rows, j.row, doc.large());
    });
    for (size_t k = 0; k < doc.layers.size(); ++k) {
        const Layer& l = doc.layers[k];
        w.u32(uint32_t(l.top)), w.u32(uint32_t(l.left)), w.u32(uint32_t(l.bottom)), w.u32(uint32_t(l.right));
        w.u16(static_cast<uint16_t>(l.channels.size()));
        for (size_t c = 0; c < l.channels.size(); ++c) {
            w.u16(static_cast<uint16_t>(l.channels[c].id));
            w.length(doc.large(), encoded[k][c].size());
        }
        w.tag("8BIM");
        w.tag(l.blend_key.size() == 4 ? l.blend_key : "norm");
        w.u8(l.opacity), w.u8(l.clipping), w.u8(l.flags), w.u8(l.filler);
        // The extra data straight after its length, which is filled in once it is written.
        const size_t extra = w.reserve(false);
        w.u32(static_cast<uint32_t>(l.mask.raw.size()));
        w.append(l.mask.raw);
        w.u32(static_cast<uint32_t>(l.blending_ranges.size()));
        w.append(l.blending_ranges);
        std::string name = l.name.substr(0, 255);
        size_t name_at = w.size();
        w.u8(static_cast<uint8_t>(name.size()));
        w.append(reinterpret_cast<const uint8_t*>(name.data()), name.size());
        while ((w.size() - name_at) % 4) w.u8(0);
        bool wrote_name = false;
        for (const TaggedBlock& b : l.blocks) {
            if (b.key == "luni") {
                // The block as read while the name is unchanged; a new one after a rename.
                write_block(w, doc, same_name(b, l) ? b : TaggedBlock{b.signature, "luni",
                                                                      unicode_name_block(layer_name(l))}, 2);
                wrote_name = true;
            } else {
                write_block(w, doc, b, 2);
            }
        }
        if (!wrote_name && l.has_unicode_name)
            write_block(w, doc, {"8BIM", "luni", unicode_name_block(l.unicode_name)}, 2);
        w.patch(extra, false);
    }
    for (size_t k = 0; k < doc.layers.size(); ++k)
        for (size_t c = 0; c < encoded[k].size(); ++c) encoded[k][c].write(w, doc.layers[k].channels[c].compression);
    if (layout.info_tail >= 0)  // as read
        w.zeros(size_t(layout.info_tail));
    else
        while ((w.size() - start) % 4) w.u8(0);
}

// The merged image as the file read holds it (compression field and data, to the end of the file), when
// the document still leaves it there.
bool kept_merged(const Document& doc) {
    return doc.merged_encoded && doc.source != nullptr && doc.merged_offset < doc.source_size;
}

}  // namespace

Writer write_head(const Document& doc) {
    const Layout& layout = doc.layout;
    Writer w;
    w.tag("8BPS");
    w.u16(doc.version);
    for (int k = 0; k < 6; ++k) w.u8(0);
    w.u16(doc.channels), w.u32(doc.height), w.u32(doc.width), w.u16(doc.depth);
    w.u16(static_cast<uint16_t>(doc.mode));
    w.u32(static_cast<uint32_t>(doc.color_data.size()));
    w.append(doc.color_data);

    size_t resources = w.reserve(false);
    for (const ResourceBlock& b : doc.resources) {
        w.tag("8BIM");
        w.u16(b.id);
        std::string name = b.name.substr(0, 255);
        w.u8(static_cast<uint8_t>(name.size()));
        w.append(reinterpret_cast<const uint8_t*>(name.data()), name.size());
        if ((name.size() + 1) % 2) w.u8(0);
        w.u32(static_cast<uint32_t>(b.data.size()));
        append_lasting(w, b.data);
        // The last resource of odd length may stand without its pad byte, as read.
        if (b.data.size() % 2 && !(b.unpadded && &b == &doc.resources.back())) w.u8(0);
    }
    w.append(layout.resources_tail);
    w.patch(resources, false);

    size_t section = w.reserve(doc.large());
    const bool blocks = !doc.blocks.empty() || (doc.layers_in_block && !doc.layers.empty());
    if (layout.section || !doc.layers.empty() || !doc.global_mask.empty() || blocks) {
        if (doc.layers_in_block) {
            w.length(doc.large(), 0);
        } else {
            size_t info = w.reserve(doc.large());
            layer_info(doc, w);
            w.patch(info, doc.large());
        }
        if (layout.global_mask || !doc.global_mask.empty() || blocks) {
            w.u32(static_cast<uint32_t>(doc.global_mask.size()));
            w.append(doc.global_mask);
            w.zeros(layout.mask_padding);
        }
        if (doc.layers_in_block && !doc.layers.empty()) {  // a tagged block of its own
            const char* key = doc.depth == 32 ? "Lr32" : "Lr16";
            w.tag(signature_of(doc, layout.layers_signature));
            w.tag(key);
            size_t info = w.reserve(long_length(doc, key));
            layer_info(doc, w);
            w.patch(info, long_length(doc, key));
            w.zeros(size_t(std::max(0, layout.layers_padding)));
        }
        for (const TaggedBlock& b : doc.blocks) write_block(w, doc, b, 4, true);
        w.append(layout.section_tail);
    }
    w.patch(section, doc.large());

    return w;
}

Writer write_merged(const Document& doc) {
    if (doc.merged_pending) throw LoadError("the merged image is not made yet");
    Writer w;
    if (kept_merged(doc)) {
        if (!converting(doc)) {
            w.append_ref(doc.source + doc.merged_offset, doc.source_size - size_t(doc.merged_offset));
            return w;
        }
        KeptBytes kept = convert_merged(doc);
        w.append_kept(std::move(kept.head));
        w.append_ref(kept.rest, kept.rest_size);
        return w;
    }
    size_t row = doc.row_bytes(doc.width);
    if (doc.merged_packed.present()) {
        // Made anew and packed by the save.
        const PackedImage& p = doc.merged_packed;
        if (doc.large() || std::none_of(p.counts.begin(), p.counts.end(), [](uint32_t n) { return n > 0xFFFF; })) {
            w.u16(kRle);
            for (uint32_t n : p.counts) doc.large() ? w.u32(n) : w.u16(static_cast<uint16_t>(n));
            for (const std::vector<uint8_t>& piece : p.pieces) w.append_ref(piece.data(), piece.size());
            return w;
        }
        // A row packs to more than a 2-byte count holds: the merged image is written raw, each row unpacked.
        w.u16(kRaw);
        std::vector<uint8_t> out(row);
        size_t piece = 0, at = 0;
        for (uint32_t n : p.counts) {
            while (piece < p.pieces.size() && at == p.pieces[piece].size()) ++piece, at = 0;
            if (piece == p.pieces.size() || n > p.pieces[piece].size() - at) throw LoadError("merged rows cut short");
            unpack_bits_row(p.pieces[piece].data() + at, n, out.data(), row);
            w.append(out);
            at += n;
        }
        return w;
    }
    // The merged image with run lengths: every channel's row counts first, then every channel's rows.
    bool whole = doc.merged.size() == doc.channels;
    for (const auto& c : doc.merged) whole = whole && c.size() == row * doc.height;
    std::vector<uint8_t> packed;
    std::vector<uint32_t> counts;
    std::vector<uint8_t> blank(row, doc.mode == ColorMode::Bitmap ? 0 : 255);
    for (uint16_t c = 0; c < doc.channels; ++c)
        for (uint32_t y = 0; y < doc.height; ++y) {
            size_t before = packed.size();
            pack_bits_row(whole ? doc.merged[c].data() + size_t(y) * row : blank.data(), row, packed);
            counts.push_back(static_cast<uint32_t>(packed.size() - before));
        }
    if (!doc.large() && std::any_of(counts.begin(), counts.end(), [](uint32_t n) { return n > 0xFFFF; })) {
        // A row packs to more than a 2-byte count holds: the merged image is written raw.
        w.u16(kRaw);
        for (uint16_t c = 0; c < doc.channels; ++c)
            for (uint32_t y = 0; y < doc.height; ++y) w.append(whole ? doc.merged[c].data() + size_t(y) * row : blank.data(), row);
        return w;
    }
    w.u16(kRle);
    for (uint32_t n : counts) doc.large() ? w.u32(n) : w.u16(static_cast<uint16_t>(n));
    w.append_kept(std::move(packed));
    return w;
}

Writer write_out(const Document& doc) {
    Writer w = write_head(doc);
    Writer merged = write_merged(doc);
    w.append_writer(std::move(merged));
    return w;
}

std::vector<uint8_t> write(const Document& doc) { return write_out(doc).flat(); }

}  // namespace psdfile
