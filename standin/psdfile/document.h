// The layered document as the file holds it: header, colour data, image resources, layer records with
// their decoded channels, global mask, the document-level tagged blocks and the merged image. Reading
// keeps every block it does not interpret as bytes, so that writing gives them back unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"

namespace imaging::icc {
class Profile;
}

namespace psdfile {

enum class ColorMode : uint16_t {
    Bitmap = 0, Grayscale = 1, Indexed = 2, RGB = 3, CMYK = 4, Multichannel = 7, Duotone = 8, Lab = 9,
};

struct ResourceBlock {
    uint16_t id = 0;
    std::string name;  // Pascal string bytes
    std::vector<uint8_t> data;
    bool unpadded = false;  // of odd length without its pad byte (the last of its section, as read)
};

// An additional information block ("tagged block") of a layer record or of the document.
struct TaggedBlock {
    std::string signature;  // "8BIM" or "8B64"
    std::string key;
    std::vector<uint8_t> data;
    // The zero bytes that followed the data in the file read, outside its length, and the data's size there;
    // -1 for a block made here. A block of the size it was read at is written with its padding as read, any
    // other with its padding counted in its length.
    int padding = -1;
    size_t read_size = 0;
};

// How the file read laid out the bytes that carry no value of their own, so that a save writes them back as
// they were. A document made here, or one whose layers were rebuilt, leaves the writer's own layout where
// the layers' bytes changed.
struct Layout {
    bool section = true;       // the layer and mask section held anything
    bool global_mask = true;   // it held the global mask's length field
    size_t mask_padding = 0;   // zero bytes between the global mask and the first block
    std::vector<uint8_t> section_tail;    // bytes after the section's last block, too few for another
    std::vector<uint8_t> resources_tail;  // bytes after the last image resource, likewise
    // The bytes after the layer info's last channel data (the whole layer info without a layer count), -1
    // for the writer's own padding; `info_count` whether it held its layer count.
    int64_t info_tail = -1;
    bool info_count = true;
    std::string layers_signature = "8BIM";  // of the Lr16/Lr32 block that holds the layers
    int layers_padding = -1;                 // the zero bytes after that block, -1 for the writer's own
};

// A layer's mask: the user mask (and the real user mask when present) as the record holds them.
// `to - from` without overflow: held to the range of an int32.
inline int32_t extent(int32_t from, int32_t to) {
    int64_t d = int64_t(to) - from;
    return d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : static_cast<int32_t>(d);
}

struct MaskData {
    bool present = false;
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    uint8_t default_color = 0, flags = 0;
    bool has_real = false;
    uint8_t real_flags = 0, real_default_color = 0;
    int32_t real_top = 0, real_left = 0, real_bottom = 0, real_right = 0;
    std::vector<uint8_t> raw;  // the whole mask data block, for writing back unchanged
};

struct Channel {
    int16_t id = 0;          // 0.. colour channels, -1 transparency, -2 user mask, -3 real user mask
    uint16_t compression = 0;
    int32_t width = 0, height = 0;  // the rectangle the rows cover (the layer's or a mask's)
    std::vector<uint8_t> data;      // decoded samples at the document's depth, `height` rows of `width`
    // While `encoded`, `data` is empty and the channel's bytes (after its compression field) lie at `offset`
    // in the file read, `length` of them: read_records() leaves channels so, decode() fills `data`.
    uint64_t offset = 0, length = 0;
    bool encoded = false;
    // A channel the file gives no data for (fewer than two bytes): zeros over its rectangle, made by decode().
    bool empty = false;
};

struct Layer {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::string blend_key = "norm";
    uint8_t opacity = 255, clipping = 0, flags = 0;
    uint8_t filler = 0;  // the byte after the flags (zero as the format has it; kept as read or given)
    MaskData mask;
    std::vector<uint8_t> blending_ranges;
    std::string name;            // Pascal name bytes
    std::u16string unicode_name; // the Unicode name block, when present
    bool has_unicode_name = false;
    std::vector<TaggedBlock> blocks;
    std::vector<Channel> channels;

    // The extents (negative for a far edge before the near one), held to the range of an int32.
    int32_t width() const { return extent(left, right); }
    int32_t height() const { return extent(top, bottom); }
    bool visible() const { return (flags & 0x02) == 0; }
    // (Inline, so that a key written out has its length known where it is asked for.)
    const TaggedBlock* block(const char* key) const { return block(key, __builtin_strlen(key)); }
    const TaggedBlock* block(const char* key, size_t length) const;
    const Channel* channel(int16_t id) const;
};

// An image packed with run lengths row by row, as a save makes it anew: `counts` the packed size of every
// row (channel after channel, each row after row), `pieces` the packed rows in that order, a run of rows
// each (pieces.size() may be anything: they are written one after another).
struct PackedImage {
    std::vector<uint32_t> counts;
    std::vector<std::vector<uint8_t>> pieces;
    bool present() const { return !counts.empty(); }
};

struct Document {
    uint16_t version = 1;  // 1 PSD, 2 PSB
    uint16_t channels = 3;
    uint32_t height = 0, width = 0;
    uint16_t depth = 8;
    ColorMode mode = ColorMode::RGB;
    std::vector<uint8_t> color_data;
    std::vector<ResourceBlock> resources;
    std::vector<Layer> layers;          // bottom first, as in the file
    bool merged_alpha = false;          // a negative layer count: the first extra channel is the merged alpha
    bool layers_in_block = false;       // 16- and 32-bit documents keep their layers in an Lr16/Lr32 block
    std::vector<uint8_t> global_mask;
    std::vector<TaggedBlock> blocks;    // document-level tagged blocks (patterns, ...), the layer block excluded
    uint16_t merged_compression = 0;
    std::vector<std::vector<uint8_t>> merged;  // per channel, decoded samples at the document's depth
    // read_records() leaves the merged image in the file: its compression field stands at `merged_offset`.
    bool merged_encoded = false;
    uint64_t merged_offset = 0;
    // The merged image made anew by a save, packed (written in place of `merged` when present).
    PackedImage merged_packed;
    bool merged_pending = false;  // to be made anew still (rebuild() left it for make_merged())
    // The bytes read_records() read, where the channels and the merged image left encoded lie (they must
    // outlive the document and the documents made from it); null for a document made otherwise.
    const uint8_t* source = nullptr;
    size_t source_size = 0;
    // The version of the file `source` holds (its run-length counts are 2 bytes wide in version 1, 4 in 2);
    // a save of another version converts what it writes as read.
    uint16_t source_version = 0;
    Layout layout;
    // The colour profile the document's colours are in where it is not its ICC profile resource's (a profile
    // a user set, or the one of the document a header of it describes); null: colour_profile() reads it.
    std::shared_ptr<const imaging::icc::Profile> profile;
    // What colour_profile() found, kept with what it was found from (colour_profiles.cpp).
    struct ColourCache;
    mutable std::shared_ptr<ColourCache> colour_cache;

    bool large() const { return version == 2; }
    // Whether what lies encoded in `source` has the large format's run-length counts.
    bool source_large() const { return (source_version != 0 ? source_version : version) == 2; }
    size_t row_bytes(uint32_t width_px) const;
};

// Whether a tagged block of `key` has an 8-byte length field in the large format (the reader's and the
// writer's table).
bool long_length_key(const std::string& key);
// The largest width and height a document of the version holds.
uint32_t max_side(uint16_t version);
// Whether the merged image is the real composite of the layers, as the version information resource says
// (true without one); a document without it carries a placeholder there.
bool has_real_merged_data(const Document& doc);
// Sets the version information's "has real merged data" byte (adding the resource to say it has none).
void set_real_merged_data(Document& doc, bool real);
// The channel of the merged image that is its transparency, -1 when it has none: the channel the alpha
// identifiers give id 0, else the first extra channel when the document declares merged transparency or
// its extra channels are not all saved selections (named or given ids of their own).
int merged_transparency_channel(const Document& doc);

// The horizontal and vertical resolution (pixels per inch) the resolution resource (1005) gives; false
// without one.
bool resolution(const Document& doc, double& horizontal, double& vertical);
// Writes the resolutions into the resolution resource, its display units kept (a new one shows pixels per
// inch and inches); each must be more than 0 and less than 32768.
void set_resolution(Document& doc, double horizontal, double vertical);

// The deepest nesting of groups a document may hold: a document whose groups nest deeper is refused when
// read (LoadError), as the walks of its layer tree that recurse through groups are bounded by it.
constexpr size_t kMostGroupDepth = 1000;

// Reads a whole document; LoadError when the bytes are not one the format allows.
Document read(const uint8_t* data, size_t size);
// Reads everything but the pixels: the channels and the merged image stay encoded in `data` (their
// places checked), for decode() and decode_merged() over the same bytes later. LoadError as read() gives
// it, except for what decoding the pixels alone finds.
Document read_records(const uint8_t* data, size_t size);
// Decodes a channel of `layer` that read_records() left encoded (nothing for one decoded); LoadError when
// its data is not what the format allows.
void decode(const uint8_t* data, size_t size, const Document& doc, const Layer& layer, Channel& channel);
// Decodes the merged image read_records() left encoded (a document whose file ends before it has none);
// LoadError for a merged image cut short or malformed.
void decode_merged(const uint8_t* data, size_t size, Document& doc);
// The layer information a tagged block of `of` holds (Lr16, Lr32, Layr: laid out as the file `of` was read
// from has it): its records, their channels left encoded in `data`; LoadError as read() gives it.
Document read_layer_block(const uint8_t* data, size_t size, const Document& of);
// Writes a document in the form read() accepts (channels compressed with RLE unless raw is asked for).
std::vector<uint8_t> write(const Document& doc);
// The same as a writer's output: the channels, blocks and merged image of the document, and of the file it
// was read from, by reference (both must outlive the output and stay as they are while it is used).
Writer write_out(const Document& doc);
// The same in two parts: everything before the merged image, and the merged image (which may be made in
// between, so that the first part is written meanwhile).
Writer write_head(const Document& doc);
Writer write_merged(const Document& doc);

// The text of a layer's name: the Unicode name when present, else the Pascal name.
std::u16string layer_name(const Layer& layer);
// UTF-16 text as UTF-8 (a lone surrogate as U+FFFD).
std::string utf8_of(const std::u16string& text);

}  // namespace psdfile
