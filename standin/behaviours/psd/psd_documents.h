// What the stand-in's PSD reading and saving share: the file a document was read from (its bytes and records,
// the channels decoded on first read), the property access of documents and layers, the layer properties
// kept in small blocks of their own, and the records a document and its layers were read from.
#pragma once

#include "common/properties.h"
#include "psd/psd_files.h"
#include "standin/psdfile/colour_profiles.h"

#include <standin/generated.h>
#include <behaviour/coreexceptions.h>
#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <behaviour/root.h>
#include <standin/runtime.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "psd/documents.h"
#include "psd/psd_resources.h"
#include "images/rasters.h"
#include "standin/psdfile/color.h"
#include "standin/psdfile/composite.h"
#include "standin/psdfile/text_data.h"
#include "standin/psdfile/document.h"
#include "standin/psdfile/edit.h"
#include "standin/psdfile/export.h"
#include "standin/psdfile/layer_kinds.h"
#include "standin/psdfile/merged_cut.h"
#include "standin/psdfile/type_tool.h"
#include "psd/layers/text/text_runs.h"
#include "standin/psdfile/layer_pixels.h"
#include "standin/psdfile/channel_planes.h"

namespace standin::psd_files {

using rasters::Raster;

const char kSource[] = "SourceDocument";  // the file the document was read from (no member names it); for a
                                          // made document, 1 once its pixels follow its layers
const char kRecord[] = "SourceRecord";    // a layer's record in that file
const char kMaskSource[] = "MaskSource";  // the record a loaded layer's mask object was made from
const char kPictureSeen[] = "PictureSeen";  // gen::changes() when the document's pixels last followed its layers
// The pending pixels a document read from a file without layers that keeps its depth (keeps_own_picture) was
// given: the record its picture's planes are decoded from.
const char kPictureRecord[] = "PictureRecord";
// Where a layer's blocks that place by coordinates hold them for, when a geometric edit rewrote them: its
// left edge in the high 32 bits, its top in the low ones (absent: its record's place).
const char kPlacedAt[] = "BlocksPlacedAt";

using rasters::load_failed;  // images/rasters.h

// The file a document was read from: its bytes and its records as read, the channels and the merged image
// still encoded in the bytes. The document and its layers share it; nothing changes it once made.
class Source final : public Object {
    static std::unique_ptr<const psdfile::DocumentText> text_engine_of(const psdfile::Document& doc) {
        for (const psdfile::TaggedBlock& b : doc.blocks)
            if (b.key == "Txt2") return std::make_unique<const psdfile::DocumentText>(b.data);
        return nullptr;
    }

public:
    Source(files::Bytes bytes, psdfile::Document doc)
        : Object(rasters::kept_type()), bytes(std::move(bytes)), doc(over(std::move(doc), this->bytes)),
          text_engine(text_engine_of(this->doc)) {}
    ~Source() override { psdfile::forget_merged_cuts(doc.source); }
    const files::Bytes bytes;
    const psdfile::Document doc;
    // The document's text engine data (its 'Txt2' block), read at the first question; null without one.
    const std::unique_ptr<const psdfile::DocumentText> text_engine;

    // Whether `count` ARGB pixels at `argb` are the pixels of layer `index`, its channels' rows read from the
    // file's bytes one at a time (none decoded whole); LoadError naming the layer when a row cannot be.
    bool same_pixels(size_t index, const uint32_t* argb, size_t count) const {
        const psdfile::Layer& l = doc.layers[index];
        psdfile::Layer view;
        view.top = l.top, view.left = l.left, view.bottom = l.bottom, view.right = l.right;
        for (const psdfile::Channel& c : l.channels)
            if (c.id >= -1) view.channels.push_back(c);  // the masks are not the layer's own pixels
        try {
            return psdfile::same_pixels(doc, view, argb, count);
        } catch (const psdfile::LoadError& e) {
            throw psdfile::layer_error(doc, index, e);
        }
    }
    // A mask channel of a record decoded (its samples at the document's depth, empty without one); LoadError
    // naming the layer when it cannot be.
    std::vector<uint8_t> mask_channel(size_t index, int16_t id) const {
        const psdfile::Channel* c = doc.layers[index].channel(id);
        if (c == nullptr) return {};
        psdfile::Channel copy = *c;
        decode_channel(index, copy);
        return std::move(copy.data);
    }
    // A channel of layer `index` decoded.
    void decode_channel(size_t index, psdfile::Channel& c) const {
        try {
            psdfile::decode(bytes.data(), bytes.size(), doc, doc.layers[index], c);
        } catch (const psdfile::LoadError& e) {
            throw psdfile::layer_error(doc, index, e);
        }
    }
    // The header's facts and where the merged image lies in the bytes, without the layers: what
    // psdfile::MergedRows reads the merged image's rows from (present() false when the file holds none).
    psdfile::Document merged_image() const {
        psdfile::Document merged;
        merged.version = doc.version, merged.channels = doc.channels, merged.width = doc.width;
        merged.height = doc.height, merged.depth = doc.depth, merged.mode = doc.mode;
        merged.color_data = doc.color_data;
        merged.merged_encoded = doc.merged_encoded, merged.merged_offset = doc.merged_offset;
        // What says which channel is transparency: the layer count's sign, the alpha channels' resources
        // and the merged transparency blocks (their keys alone).
        merged.merged_alpha = doc.merged_alpha;
        for (const psdfile::ResourceBlock& b : doc.resources)
            if (b.id == 1006 || b.id == 1045 || b.id == 1053) merged.resources.push_back(b);
        for (const psdfile::TaggedBlock& b : doc.blocks)
            if (b.key == "Mtrn" || b.key == "Mt16" || b.key == "Mt32") merged.blocks.push_back({b.signature, b.key, {}});
        merged.source = bytes.data(), merged.source_size = bytes.size();
        psdfile::carry_profile(doc, merged);
        return merged;
    }
    // Whether the document's own pixels are its merged image (when the file holds one): the file says it is
    // the real composite of the layers, or there are no layers to composite in place of a placeholder.
    bool merged_is_real() const { return doc.layers.empty() || psdfile::has_real_merged_data(doc); }

    // The state of a layer of this file as a save last gathered it (psd_layer_states.cpp), with the stamps
    // its layer object's properties and its mask object's had then: the state while they stand.
    struct GatheredState {
        uint64_t stamp = 0;
        const gen::Instance* mask = nullptr;
        uint64_t mask_stamp = 0;
        psdfile::LayerState state;
    };
    // The records' own states (psdfile::states_of), made once.
    const std::vector<psdfile::LayerState>& states_as_read() const {
        std::call_once(as_read_made_, [this] { as_read_ = psdfile::states_of(doc); });
        return as_read_;
    }
    mutable std::unordered_map<const Object*, GatheredState> gathered;
    mutable std::recursive_mutex gathered_lock;  // a group's layers are gathered within its own

private:
    mutable std::once_flag as_read_made_;
    mutable std::vector<psdfile::LayerState> as_read_;
    // The records over the bytes kept here: their channels and merged image are read from these.
    static psdfile::Document over(psdfile::Document d, const files::Bytes& bytes) {
        d.source = bytes.data(), d.source_size = bytes.size();
        return d;
    }
};

// Rows from one of the row makers (a merged image, a composite, an edited composite) as an encoder takes them.
// `shown` (where given): the rows' gray, of an 8-bit grayscale document, shown through its profile.
template <class Rows>
class RowsOf final : public psdfile::RowSource {
public:
    explicit RowsOf(Rows& rows, const psdfile::ProfiledRows* shown = nullptr, uint32_t width = 0)
        : rows_(rows), shown_(shown), width_(width) {}
    const uint8_t* row(uint32_t y, uint8_t* scratch) override {
        rows_.row(int32_t(y), scratch);
        if (shown_ != nullptr) shown_->gray_rows(scratch, width_);
        return scratch;
    }

private:
    Rows& rows_;
    const psdfile::ProfiledRows* shown_;
    uint32_t width_;
};

// The rows of ARGB pixels, `width` a row, as an encoder takes them (RGBA).
class ArgbRows final : public psdfile::RowSource {
public:
    ArgbRows(const uint32_t* px, uint32_t width) : px_(px), width_(width) {}
    const uint8_t* row(uint32_t y, uint8_t* scratch) override {
        const uint32_t* from = px_ + size_t(y) * width_;
        for (size_t x = 0; x < width_; ++x) {
            const uint32_t v = from[x];
            uint8_t* o = scratch + 4 * x;
            o[0] = uint8_t(v >> 16), o[1] = uint8_t(v >> 8), o[2] = uint8_t(v), o[3] = uint8_t(v >> 24);
        }
        return scratch;
    }

private:
    const uint32_t* px_;
    uint32_t width_;
};

// A layer's record in its file: the pixels its channels give, decoded when something first reads them.
class Record final : public rasters::PendingPixels {
public:
    Record(Source* file, size_t index) : file_(file), index_(index) { file_->add_ref(); }
    ~Record() override { file_->release(); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    const Source* file() const { return file_; }
    size_t index() const { return index_; }

    bool at_depth() const override;
    bool planes(const psdfile::Document& header, imaging::DeepImage& out, bool& held) const override;
    bool make(Raster& r) const override {
        const psdfile::Layer& l = file_->doc.layers[index_];
        r.width = std::max(0, l.width()), r.height = std::max(0, l.height());
        r.px.assign(size_t(r.width) * size_t(r.height), 0);
        return rows(r.width, r.height, 0, 0, r.width, r.height, r.px.data(), size_t(r.width));
    }
    // The rows straight from the channels' bytes, one row of each channel at a time.
    bool rows(int32_t width, int32_t height, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out,
              size_t stride) const override {
        if (w <= 0 || h <= 0) return true;  // no pixels asked for (a layer without width still has rows)
        try {
            psdfile::LayerPixels pixels(file_->doc, file_->doc.layers[index_]);
            bool own = pixels.ok() && pixels.width() == width && pixels.height() == height;
            for (int32_t k = 0; k < h; ++k) {
                uint32_t* to = out + size_t(k) * stride;
                if (own) pixels.row(y + k, x, w, to);
                else std::fill(to, to + w, 0u);  // no pixels of its own, or of another size: zeros
            }
            return true;
        } catch (const psdfile::LoadError& e) {
            return load_failed(psdfile::layer_error(file_->doc, index_, e));
        }
    }

private:
    Source* file_;
    size_t index_;
};

inline void set(void* obj, const char* name, const py::Value& v) {
    if (py::Value* slot = gen::property(obj, name)) *slot = v;
}
using props::find;
inline int64_t get_int(void* obj, const char* name, int64_t fallback = 0) {
    const py::Value* v = find(obj, name);
    return v != nullptr && v->tag != py::Value::Tag::Null ? gen::int_of(*v) : fallback;
}
inline double get_double(void* obj, const char* name, double fallback) {
    const py::Value* v = find(obj, name);
    return v != nullptr && v->tag != py::Value::Tag::Null ? gen::double_of(*v) : fallback;
}
inline uint32_t key_code(const std::string& key) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 8) | uint8_t(k < key.size() ? key[k] : ' ');
    return v;
}
inline std::string key_text(uint32_t code) {
    std::string s(4, ' ');
    for (int k = 0; k < 4; ++k) s[size_t(k)] = static_cast<char>(code >> (8 * (3 - k)));
    return s;
}
using props::is_type;  // common/properties.h
using props::is_type_object;
using props::runtime_type;

// Whether a value was given: present, and neither null nor `fallback` (a number's; any object, string or
// bytes counts).
inline bool differs(void* obj, const char* name, double fallback = 0) {
    const py::Value* v = find(obj, name);
    if (v == nullptr || v->tag == py::Value::Tag::Null) return false;
    switch (v->tag) {
    case py::Value::Tag::Object: case py::Value::Tag::String: case py::Value::Tag::Bytes: case py::Value::Tag::PyObject: case py::Value::Tag::Decimal: case py::Value::Tag::Guid:
        return true;
    case py::Value::Tag::Double: return v->d != fallback;
    case py::Value::Tag::UInt64: return double(v->u) != fallback;
    default: return double(v->i) != fallback;
    }
}
// The layer properties kept in a small block of their own: the block's key, the property, its value without
// the block, the value's byte width at the block's start, the payload's size, the bits of the value the
// property holds (the block's other bits stay as read), the property's name in a save's error and, for a
// yes-or-no property the block holds as one of two codes, the codes of no and of yes, and a bit of the block
// that stands for all of the value's bits (read so; cleared when the value no longer has them all).
struct FieldBlock {
    const char* key;
    const char* property;
    int64_t absent;
    int width;
    size_t size;
    uint32_t bits;
    const char* what;
    uint32_t no = 0, yes = 0;
    uint32_t all = 0;
};
constexpr FieldBlock kFieldBlocks[] = {
    {"iOpa", "FillOpacity", 255, 1, 4, 0xFF, "fill opacity"},
    {"clbl", "BlendClippedElements", 1, 1, 4, 0x01, "blend clipped elements"},
    {"lspf", "LayerLock", 0, 4, 4, 0x07, "layer lock", 0, 0, 0x80000000u},  // the top bit locks all
    {"lclr", "SheetColorHighlight", 0, 2, 8, 0x07, "sheet color highlight"},
    {"lsct", "IsOpen", 1, 4, 4, 0xFFFFFFFF, "open state", 2, 1},  // a group's section type: closed or open
};

// The key of the block a record keeps a field in: a group's open state in its 'lsct', or in the 'lsdk' that
// some writers keep the divider in instead.
inline const char* field_key(const psdfile::Layer* record, const FieldBlock& f) {
    bool lsdk = record != nullptr && std::strcmp(f.key, "lsct") == 0 && record->block("lsct") == nullptr &&
                record->block("lsdk") != nullptr;
    return lsdk ? "lsdk" : f.key;
}

// The whole value at the start of a block's payload (0 for a payload too short to hold it).
inline uint32_t field_word(const psdfile::TaggedBlock& b, const FieldBlock& f) {
    return b.data.size() >= size_t(f.width) ? uint32_t(psd_resources::get_be(b.data.data(), f.width)) : 0;
}
// The property's value a block holds; -1 for a code that is neither of a yes-or-no property's.
inline int64_t field_value(const psdfile::TaggedBlock& b, const FieldBlock& f) {
    uint32_t word = field_word(b, f);
    if (f.yes == 0) return int64_t((word & f.all) != 0 ? f.bits : word & f.bits);
    return word == f.yes ? 1 : word == f.no ? 0 : -1;
}

// The file a document object was read from, null for one made otherwise.
inline const Source* file_of(void* self) {
    const py::Value* kept = find(self, kSource);
    return kept != nullptr && kept->tag == py::Value::Tag::Object ? dynamic_cast<const Source*>(kept->obj) : nullptr;
}

// Whether a document read from `doc` keeps its own picture as planes at its depth and in its mode: a file
// without layers whose mode keeps its depth (psdfile::keeps_depth).
inline bool keeps_own_picture(const psdfile::Document& doc) {
    return doc.layers.empty() && psdfile::keeps_depth(doc.mode, doc.depth);
}
// Set on a document read from a file without layers once it was flattened: its picture lies in its one layer
// from then on, and its file's merged image is no longer the backdrop of its layers.
const char kPictureInLayers[] = "PictureInLayers";
inline bool picture_in_layers(void* self) {
    const py::Value* kept = find(self, kPictureInLayers);
    return kept != nullptr && kept->tag != py::Value::Tag::Null;
}
// The record a document's picture kept at depth is read from, null for none.
inline rasters::PendingPixels* picture_record(void* self) {
    const py::Value* kept = find(self, kPictureRecord);
    return kept != nullptr ? store::pending_in(*kept) : nullptr;
}

// The record a layer object was read from, null for a layer made otherwise.
inline const Record* kept_record(void* layer) {
    const py::Value* kept = find(layer, kRecord);
    return kept != nullptr && kept->tag == py::Value::Tag::Object ? dynamic_cast<const Record*>(kept->obj) : nullptr;
}

// The record a layer object (or a mask object, by `kMaskSource`) stands for in `file`, null for one made
// otherwise or read from another file.
inline const Record* record_of(void* layer, const Source* file, const char* name = kRecord) {
    const py::Value* kept = find(layer, name);
    const Record* record = kept != nullptr && kept->tag == py::Value::Tag::Object ? dynamic_cast<const Record*>(kept->obj) : nullptr;
    return record != nullptr && file != nullptr && record->file() == file ? record : nullptr;
}

// Whether what a document's layers show now differs from the merged image of the file it was read from
// (`edited`); then `key` is the digest of the layer states that show it and, unless that is `known`, `out`
// their composite over the canvas as ARGB. With `anew`, the composite is made whatever the layers show (and
// `edited` is true); without `compose`, `out` is given the canvas's size alone. false with a managed
// exception (ImageLoadException for a layer whose pixels cannot be read).
bool edited_picture(void* self, uint64_t known, bool& edited, uint64_t& key, Raster& out, bool anew = false,
                    bool compose = true);
// A document's picture as its PNG export writes it (deep_picture()), as 8-bit ARGB: each sample rounded once
// from its depth. false with nothing pending where it keeps no picture at depth, or with a managed exception.
bool exported_view(void* self, Raster& out);
// Whether a document's own pixels, once its layers changed, are its exported_view(): a CMYK or Lab one
// composites in its own mode, a 16- or 32-bit one at its depth (beyond the 8-bit range at 32), where the
// 8-bit compositor's pixels would differ from its exports'.
bool reports_export(void* self);

// Whether the pixels of a document read from a file are still the file's own merged image (brought to what
// its layers show first: refresh_pixels); false as well with a managed exception pending.
bool shows_merged_image(void* self);

// The colour mode and depth a document was converted to (PsdImage.convert, psd_convert.cpp), which its save
// writes; false for a document never converted.
bool converted_to(void* self, int16_t& mode, int16_t& depth);
// While one lives, converted_to() answers false for the loaded document it was made for: its picture is taken
// in its file's mode and depth, which its layers keep until it saves (converted once, then, as they are).
class AsRead {
public:
    explicit AsRead(void* self);
    ~AsRead();
    AsRead(const AsRead&) = delete;
    AsRead& operator=(const AsRead&) = delete;

private:
    const void* was_;
};
// Gives the document the mode and depth (header numbers) it is converted to, as PsdImage.convert does once it
// took them: its mode, depth, channel count and bits a pixel report them, and its save writes them.
void mark_converted(void* self, int16_t mode, int16_t depth);
// A layer of a loaded 8-bit document converted to gray at a higher depth, whose pixels are still the gray that
// conversion made at 8 bits: `taken`, and its state `s` the colour they were grayed from (its `record`'s
// channels as they are, or the pixels it held), which the save converts to gray at that depth. false with a
// managed exception.
bool colour_before_gray(void* layer, const Record* record, psdfile::LayerState& s, bool& taken);

// The state of a layer object now (records in `source`, read from `file`, or null for a layer made otherwise), a
// group's with its divider and its children; and the states of the layers an owner (a document or a group)
// holds now. false with a managed exception.
bool node_state(const Source* file, const psdfile::Document& source, void* layer, psdfile::LayerState& s);
bool states_in(const Source* file, const psdfile::Document& source, void* owner, std::vector<psdfile::LayerState>& out);
// A layer group's composite (group_pictures.cpp): its layers as the document draws them, over nothing, within
// the rectangle its layers cover (`left`, `top` its place on the canvas); false with a managed exception.
bool group_composite(void* group, Raster& out, int32_t& left, int32_t& top);

// The settings a save takes from its options (psd_save_settings.cpp): the resolution resource and the version a
// PSD save writes (ExportError for values it cannot hold), and the resolution a raster export names.
void save_resolution(void* self, void* options, psdfile::Document& out);
void save_version(void* options, psdfile::Document& out);
void export_resolution(void* self, void* options, psdfile::ExportSettings& settings);

// What a save takes from geometric and colour edits (psd_geometry_saves.cpp). The canvas of a loaded document
// now (its Width and Height; true), and its records over that canvas with its document-level blocks now.
bool canvas_now(void* self, const psdfile::Document& records, uint32_t& width, uint32_t& height);
psdfile::Document over_canvas(void* self, const psdfile::Document& records, uint32_t width, uint32_t height);
// Whether over_canvas() gives the records as they are: a document with layers on the canvas it was read with
// and with the document blocks it was read with.
bool records_stand(void* self, const psdfile::Document& records, uint32_t width, uint32_t height);
// A loaded document's document-level tagged blocks (its patterns, ...): the file's, or those an edit gave it
// since (set_document_blocks); none for a made document.
std::vector<psdfile::TaggedBlock> document_blocks(void* self);
void set_document_blocks(void* self, std::vector<psdfile::TaggedBlock> blocks);
// The place a layer's blocks hold their coordinates for, when a geometric edit rewrote them (kPlacedAt).
void placed_state(void* layer, psdfile::LayerState& s);
// The merged image decoded from the file's bytes (its saved selections, to keep), or none where it does not
// decode.
void decoded_merged(psdfile::Document& doc);
// Leaves the merged image blank, as for a file that holds none (a canvas its old one no longer fits); true.
bool blank_merged(psdfile::Document& doc);
// The merged image a loaded document without layers (read from `file`) takes from its own pixels when they
// were written since it was read (a geometric edit, a pixel write): true with `out` the file's records over a
// canvas of `width` x `height` holding them at its channels; false when they were not
// written, or with ImageSaveException (`failed`) for a mode or depth they cannot be written at (8-bit RGB and
// grayscale, and 1-bit bitmap ones, take them).
bool written_picture(void* self, const Source* file, uint32_t width, uint32_t height, psdfile::Document& out,
                     bool& failed);
// Whether a document's own pixels were written since they were read or made (by a member, an operation or
// a drawing), rather than pending or still the samples they were decoded from.
bool pixels_written(void* self);
// Those pixels themselves: `width` * `height` ARGB values, null when a loaded document without layers (read
// from `file`, its records `records`) had none written since it was read.
const uint32_t* written_pixels(void* self, const Source* file, uint32_t width, uint32_t height);
const uint32_t* written_pixels(void* self, const psdfile::Document& records, uint32_t width, uint32_t height);
// The planes at the records' depth and in their mode that such a document (keeps_own_picture) had written
// since it was read, `width` x `height` of them; null for none.
const imaging::DeepImage* written_planes(void* self, const psdfile::Document& records, uint32_t width, uint32_t height);
// Whether the merged image of a document of those records takes such pixels: 8-bit RGB and grayscale, 1-bit
// bitmap.
bool takes_written_pixels(const psdfile::Document& records);

// A text layer's text as the user left it (psd/layers/text/text_saves.cpp): a loaded one's in the type tool
// block of the state's blocks when it differs from the block's, a new one's in a new type tool block; false
// with the managed ImageSaveException for what no block can take.
bool text_state(const psdfile::Document& source, void* layer, psdfile::LayerState& s);
// The document's text engine data block in `out` given the text of each loaded layer set on a path whose text
// changed (its story's text and runs); false with a managed exception.
bool text_stories(void* document, psdfile::Document& out);

}  // namespace standin::psd_files
