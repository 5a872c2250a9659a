// The stand-in's PSD and PSB files and raster exports: a document read becomes a document object whose
// layers (groups with their children, text, shape and smart-object layers by their records' kind) carry
// their records; the file's bytes and records stay with the document, so that saving writes back every
// block it does not change, and a layer decodes its channels only when something first reads its pixels
// (the document its merged image likewise). Saving rebuilds the records from the layers as they are now.
#include "psd_files.h"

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

#include "documents.h"
#include "psd_resources.h"
#include "rasters.h"
#include "standin/psdfile/color.h"
#include "standin/psdfile/composite.h"
#include "standin/psdfile/document.h"
#include "standin/psdfile/edit.h"
#include "standin/psdfile/export.h"
#include "standin/psdfile/layer_kinds.h"
#include "standin/psdfile/type_tool.h"
#include "text_runs.h"
#include "standin/psdfile/layer_pixels.h"

using namespace standin;
using rasters::Raster;

namespace standin::psd_files {

namespace {

const char kSource[] = "SourceDocument";  // the file the document was read from (no member names it)
const char kRecord[] = "SourceRecord";    // a layer's record in that file
const char kMaskSource[] = "MaskSource";  // the record a loaded layer's mask object was made from

bool load_failed(const psdfile::LoadError& e) {
    raise(runtime_name::ImageLoadException, (std::string("Image loading failed: ") + e.what() + ".").c_str());
    return false;
}

// The file a document was read from: its bytes and its records as read, the channels and the merged image
// still encoded in the bytes. The document and its layers share it; nothing changes it once made.
class Source final : public Object {
public:
    Source(std::vector<uint8_t> bytes, psdfile::Document doc)
        : Object(rasters::kept_type()), bytes(std::move(bytes)), doc(over(std::move(doc), this->bytes)) {}
    const std::vector<uint8_t> bytes;
    const psdfile::Document doc;

    // The record with the channels that give its pixels decoded; LoadError naming the layer when they
    // cannot be.
    psdfile::Layer pixel_channels(size_t index) const {
        const psdfile::Layer& l = doc.layers[index];
        psdfile::Layer out;
        out.top = l.top, out.left = l.left, out.bottom = l.bottom, out.right = l.right;
        for (const psdfile::Channel& c : l.channels) {
            if (c.id < -1) continue;  // the masks are not the layer's own pixels
            out.channels.push_back(c);
            decode_channel(index, out.channels.back());
        }
        return out;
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
    // The header's facts and the merged image decoded, without the layers; `merged` planes empty when the
    // file holds none (or one that does not decode).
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
        psdfile::decode_merged(bytes.data(), bytes.size(), merged);
        return merged;
    }
    // Whether the document's own pixels are its merged image (when the file holds one): the file says it is
    // the real composite of the layers, or there are no layers to composite in place of a placeholder.
    bool merged_is_real() const { return doc.layers.empty() || psdfile::has_real_merged_data(doc); }

private:
    // The records over the bytes kept here: their channels and merged image are read from these.
    static psdfile::Document over(psdfile::Document d, const std::vector<uint8_t>& bytes) {
        d.source = bytes.data(), d.source_size = bytes.size();
        return d;
    }
};

bool has_merged(const psdfile::Document& doc) { return !doc.merged.empty() && !doc.merged[0].empty(); }

// Rows from one of the row makers (a merged image, a composite, an edited composite) as an encoder takes them.
template <class Rows>
class RowsOf final : public psdfile::RowSource {
public:
    explicit RowsOf(Rows& rows) : rows_(rows) {}
    const uint8_t* row(uint32_t y, uint8_t* scratch) override {
        rows_.row(int32_t(y), scratch);
        return scratch;
    }

private:
    Rows& rows_;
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

// A document's own pixels: its merged image, or the composite of its layers when the file holds none.
class MergedPixels final : public rasters::PendingPixels {
public:
    explicit MergedPixels(Source* file) : file_(file) { file_->add_ref(); }
    ~MergedPixels() override { file_->release(); }
    MergedPixels(const MergedPixels&) = delete;
    MergedPixels& operator=(const MergedPixels&) = delete;

    bool make(Raster& r) const override {
        try {
            const psdfile::Document& doc = file_->doc;
            psdfile::Document merged;
            if (file_->merged_is_real()) merged = file_->merged_image();
            std::vector<uint8_t> rgba =
                has_merged(merged) ? psdfile::merged_rgba(merged) : psdfile::composite(file_->doc);
            r.width = int32_t(doc.width), r.height = int32_t(doc.height);
            r.px.resize(size_t(r.width) * r.height);
            for (size_t p = 0; p < r.px.size(); ++p)
                r.px[p] = (uint32_t(rgba[p * 4 + 3]) << 24) | (uint32_t(rgba[p * 4]) << 16) |
                          (uint32_t(rgba[p * 4 + 1]) << 8) | rgba[p * 4 + 2];
            return true;
        } catch (const psdfile::LoadError& e) {
            return load_failed(e);
        }
    }

private:
    Source* file_;
};

void set(void* obj, const char* name, const py::Value& v) {
    if (py::Value* slot = gen::property(obj, name)) *slot = v;
}
// A property's value without making one (a property never set stays absent from the object's record).
const py::Value* find(void* obj, const char* name) {
    auto* inst = obj != nullptr ? dynamic_cast<gen::Instance*>(object_of(obj)) : nullptr;
    if (inst == nullptr) return nullptr;
    auto it = inst->props.find(name);
    return it != inst->props.end() ? &it->second : nullptr;
}
int64_t get_int(void* obj, const char* name, int64_t fallback = 0) {
    const py::Value* v = find(obj, name);
    return v != nullptr && v->tag != py::Value::Tag::Null ? gen::int_of(*v) : fallback;
}
double get_double(void* obj, const char* name, double fallback) {
    const py::Value* v = find(obj, name);
    return v != nullptr && v->tag != py::Value::Tag::Null ? gen::double_of(*v) : fallback;
}
uint32_t key_code(const std::string& key) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 8) | uint8_t(k < key.size() ? key[k] : ' ');
    return v;
}
std::string key_text(uint32_t code) {
    std::string s(4, ' ');
    for (int k = 0; k < 4; ++k) s[size_t(k)] = static_cast<char>(code >> (8 * (3 - k)));
    return s;
}
const char* runtime_type(void* handle) {
    Object* obj = handle != nullptr ? object_of(handle) : nullptr;
    return obj != nullptr ? obj->type()->full_name.c_str() : "";
}
bool is_type(void* handle, const char* name) { return std::strcmp(runtime_type(handle), name) == 0; }
bool is_type_object(const Object* obj, const char* name) { return obj != nullptr && obj->type()->full_name == name; }

const char* layer_type(const psdfile::Layer& l) {
    switch (psdfile::kind_of(l)) {
    case psdfile::LayerKind::Group: case psdfile::LayerKind::Artboard: return documents::kGroupType;
    case psdfile::LayerKind::Type: return documents::kTextLayerType;
    case psdfile::LayerKind::Shape: return documents::kShapeLayerType;
    case psdfile::LayerKind::SmartObject: return documents::kSmartObjectLayerType;
    default: return documents::kLayerType;
    }
}

bool store_nodes(Source* file, const std::vector<psdfile::LayerNode>& nodes, void* owner);

// The layer properties kept in a small block of their own: the block's key, the property, its value without
// the block, the value's byte width at the block's start, the payload's size, the bits of the value the
// property holds (the block's other bits stay as read), the property's name in a save's error and, for a
// yes-or-no property the block holds as one of two codes, the codes of no and of yes.
struct FieldBlock {
    const char* key;
    const char* property;
    int64_t absent;
    int width;
    size_t size;
    uint32_t bits;
    const char* what;
    uint32_t no = 0, yes = 0;
};
constexpr FieldBlock kFieldBlocks[] = {
    {"iOpa", "FillOpacity", 255, 1, 4, 0xFF, "fill opacity"},
    {"clbl", "BlendClippedElements", 1, 1, 4, 0x01, "blend clipped elements"},
    {"lspf", "LayerLock", 0, 4, 4, 0x07, "layer lock"},
    {"lclr", "SheetColorHighlight", 0, 2, 8, 0x07, "sheet color highlight"},
    {"lsct", "IsOpen", 1, 4, 4, 0xFFFFFFFF, "open state", 2, 1},  // a group's section type: closed or open
};

// The whole value at the start of a block's payload (0 for a payload too short to hold it).
uint32_t field_word(const psdfile::TaggedBlock& b, const FieldBlock& f) {
    return b.data.size() >= size_t(f.width) ? uint32_t(psd_resources::get_be(b.data.data(), f.width)) : 0;
}
// The property's value a block holds; -1 for a code that is neither of a yes-or-no property's.
int64_t field_value(const psdfile::TaggedBlock& b, const FieldBlock& f) {
    uint32_t word = field_word(b, f);
    if (f.yes == 0) return int64_t(word & f.bits);
    return word == f.yes ? 1 : word == f.no ? 0 : -1;
}

// Gives a loaded layer the values of the field blocks its record holds.
void fields_of_record(void* layer, const psdfile::Layer& l) {
    for (const FieldBlock& f : kFieldBlocks)
        if (const psdfile::TaggedBlock* b = l.block(f.key); b != nullptr && b->data.size() >= size_t(f.width)) {
            int64_t v = field_value(*b, f);
            if (v >= 0) set(layer, f.property, gen::of_int(int32_t(v)));
        }
}

// A text layer's text as its type tool block holds it, with the block's style runs for its text data.
void text_of_record(void* layer, const psdfile::Layer& l) {
    const psdfile::TaggedBlock* block = l.block("TySh");
    psdfile::TypeToolText text;
    if (block == nullptr || !psdfile::read_type_tool(block->data, text)) return;
    py::Value value;
    value.tag = py::Value::Tag::String;
    value.text = text.text;
    set(layer, "Text", value);
    set(layer, "InnerText", value);
    set(layer, text_runs::kProperty, py::Value::of_object(new text_runs::Runs(std::move(text.runs))));
}

// Notes the values of a loaded layer that a save does not write (each kept in its record as read), so that
// a change of one fails the save.
void keep_unwritten(void* layer, const char* type) {
    using F = psd_resources::KeptField;
    constexpr char kRecordRanges[] = "record's blending ranges", kRecordChannels[] = "record's channel information";
    if (type == documents::kTextLayerType)
        psd_resources::keep_as_read(layer, {F{"LayerCreationDateTime", "'cust' block"},
                                            F{"LayerBlendingRangesData", kRecordRanges},
                                            F{"ChannelInformation", kRecordChannels}, F{"TextBoundBox", "'TySh' block"},
                                            F{"TransformMatrix", "'TySh' block"}, F{"WarpSettings", "'TySh' block"}});
    else if (type == documents::kShapeLayerType)
        psd_resources::keep_as_read(layer, {F{"LayerCreationDateTime", "'cust' block"},
                                            F{"LayerBlendingRangesData", kRecordRanges},
                                            F{"ChannelInformation", kRecordChannels},
                                            F{"Fill", "fill setting block"}, F{"Stroke", "'vstk' block"}});
    else
        psd_resources::keep_as_read(layer, {F{"LayerCreationDateTime", "'cust' block"},
                                            F{"LayerBlendingRangesData", kRecordRanges},
                                            F{"ChannelInformation", kRecordChannels}});
}

// The layer object of one record of the runtime type, its pixels decoded when first read; null with a
// managed exception.
void* record_object(Source* file, size_t index, const char* type) {
    const psdfile::Layer& l = file->doc.layers[index];
    bool group = type == documents::kGroupType;
    int32_t right = std::max(l.left, l.right), bottom = std::max(l.top, l.bottom);
    auto* record = new Record(file, index);
    record->add_ref();  // held here until the layer holds it
    void* layer = documents::new_layer(type, l.left, l.top, right, bottom, psdfile::layer_name(l), record);
    if (layer != nullptr) {
        set(layer, "Opacity", gen::of_uint(l.opacity));
        set(layer, "BlendModeKey", gen::of_uint(key_code(group ? psdfile::effective_blend_key(l) : l.blend_key)));
        set(layer, "Flags", gen::of_uint(l.flags));
        set(layer, "Clipping", gen::of_uint(l.clipping));
        set(layer, "IsVisible", gen::of_uint(l.visible() ? 1 : 0));
        fields_of_record(layer, l);
        set(layer, kRecord, py::Value::of_object(record));
        if (type == documents::kTextLayerType) text_of_record(layer, l);
        keep_unwritten(layer, type);
    }
    record->release();
    return layer;
}

// The layer object of one node: a group with its children and its divider (of its end marker's record,
// made anew when the file has none).
void* layer_object(Source* file, const psdfile::LayerNode& node) {
    const psdfile::Layer& l = file->doc.layers[node.index];
    bool group = !node.children.empty() || psdfile::section_type(l) == 1 || psdfile::section_type(l) == 2;
    void* layer = record_object(file, node.index, group ? documents::kGroupType : layer_type(l));
    if (layer == nullptr || !group) return layer;
    void* divider = node.end != psdfile::kNoRecord ? record_object(file, node.end, documents::kDividerType)
                                                   : documents::divider_of(layer);
    bool ok = divider != nullptr && store_nodes(file, node.children, layer);
    if (ok) documents::set_divider(layer, divider);
    if (divider != nullptr) free_handle(divider);
    if (!ok) {
        free_handle(layer);
        return nullptr;
    }
    return layer;
}

// Gives `owner` the layer objects of the nodes as its layers; false with a managed exception.
bool store_nodes(Source* file, const std::vector<psdfile::LayerNode>& nodes, void* owner) {
    coll::Values values;
    values.reserve(nodes.size());
    for (const psdfile::LayerNode& n : nodes) {
        void* layer = layer_object(file, n);
        if (layer == nullptr) return false;
        values.push_back(gen::of_handle(layer));
        free_handle(layer);
    }
    return documents::store_layers(owner, std::move(values));
}

// The file a document object was read from, null for one made otherwise.
const Source* file_of(void* self) {
    const py::Value* kept = find(self, kSource);
    return kept != nullptr && kept->tag == py::Value::Tag::Object ? dynamic_cast<const Source*>(kept->obj) : nullptr;
}

// The record a layer object was read from, null for a layer made otherwise.
const Record* kept_record(void* layer) {
    const py::Value* kept = find(layer, kRecord);
    return kept != nullptr && kept->tag == py::Value::Tag::Object ? dynamic_cast<const Record*>(kept->obj) : nullptr;
}

// The record a layer object (or a mask object, by `kMaskSource`) stands for in `file`, null for one made
// otherwise or read from another file.
const Record* record_of(void* layer, const Source* file, const char* name = kRecord) {
    const py::Value* kept = find(layer, name);
    const Record* record = kept != nullptr && kept->tag == py::Value::Tag::Object ? dynamic_cast<const Record*>(kept->obj) : nullptr;
    return record != nullptr && file != nullptr && record->file() == file ? record : nullptr;
}

// The document a save starts from: the records of the file a document object was read from (their pixels
// still in the file's bytes, decoded only where the save needs them), or the one a document object made
// otherwise began as.
struct Origin {
    const Source* file = nullptr;
    psdfile::Document made;
    const psdfile::Document& records() const { return file != nullptr ? file->doc : made; }
    // The records as a document to save: the channels and the merged image of a file left encoded in its
    // bytes (written as they are, or decoded where the save needs them).
    psdfile::Document take_records() { return file != nullptr ? file->doc : std::move(made); }
};

// false with a managed exception.
bool origin_of(void* self, Origin& origin) {
    if ((origin.file = file_of(self)) != nullptr) return true;
    if (gen::property(self, "Width") == nullptr) return false;
    psdfile::Document& doc = origin.made;
    int64_t width = std::max<int64_t>(0, get_int(self, "Width")), height = std::max<int64_t>(0, get_int(self, "Height"));
    doc.version = static_cast<uint16_t>(get_int(self, "Version", 1) == 2 ? 2 : 1);
    doc.width = uint32_t(std::max<int64_t>(1, width)), doc.height = uint32_t(std::max<int64_t>(1, height));
    doc.channels = 4, doc.depth = 8, doc.mode = psdfile::ColorMode::RGB;
    doc.merged_alpha = true;
    return true;
}

// Whether a divider is the one a group read without its end marker was given, as it was made.
bool fresh_divider(const psdfile::LayerState& d) {
    return d.source < 0 && d.name == u"</Layer group>" && d.top == 0 && d.left == 0 && d.bottom == 0 && d.right == 0 &&
           d.opacity == 255 && d.clipping == 0 && d.flags == 0 && d.blend_key == "norm" && !d.blocks_set && d.argb.empty();
}

bool same_state(const psdfile::LayerState& a, const psdfile::LayerState& b) {
    if (a.source != b.source || a.name != b.name || a.top != b.top || a.left != b.left || a.bottom != b.bottom ||
        a.right != b.right || a.opacity != b.opacity || a.clipping != b.clipping || a.flags != b.flags ||
        a.blend_key != b.blend_key || a.group != b.group || a.pixels_changed || a.mask_set ||
        a.children.size() != b.children.size() ||
        (a.end.size() != b.end.size() && !(b.end.empty() && a.end.size() == 1 && fresh_divider(a.end[0]))))
        return false;
    if (a.end.size() == 1 && b.end.size() == 1 && !same_state(a.end[0], b.end[0])) return false;
    for (size_t k = 0; k < a.children.size(); ++k)
        if (!same_state(a.children[k], b.children[k])) return false;
    return true;
}

// The samples a mask object gives for the channel `id` (its property `name`): those given to it, else its
// record's, else its default colour over the rectangle; false with a managed exception.
bool mask_values(const Source* file, const psdfile::Document& source, void* mask, const char* name, int16_t id,
                 int32_t width, int32_t height, uint8_t fill, std::vector<uint8_t>& out) {
    size_t need = source.row_bytes(uint32_t(std::max(0, width))) * size_t(std::max(0, height));
    if (const py::Value* given = find(mask, name); given != nullptr && given->tag == py::Value::Tag::Bytes) {
        out = given->bytes;
    } else if (const Record* from = record_of(mask, file, kMaskSource)) {
        out = file->mask_channel(from->index(), id);
    } else {
        out.assign(need, source.depth == 8 ? fill : 0);
    }
    if (out.size() == need) return true;
    raise(runtime_name::ImageSaveException, ("Image saving failed: the layer mask's " + std::string(name) + " holds " +
                           std::to_string(out.size()) + " bytes where its rectangle of " + std::to_string(width) + "x" +
                           std::to_string(height) + " needs " + std::to_string(need) + ".").c_str());
    return false;
}

// A layer's field block properties as the user left them, in their blocks among the state's blocks where
// they differ from its record's (a block added where the record had none); false with the managed
// ImageSaveException for a value its block cannot hold.
bool field_states(const psdfile::Document& source, void* layer, psdfile::LayerState& s) {
    const psdfile::Layer* record = s.source >= 0 ? &source.layers[size_t(s.source)] : nullptr;
    for (const FieldBlock& f : kFieldBlocks) {
        const psdfile::TaggedBlock* was = record != nullptr ? record->block(f.key) : nullptr;
        int64_t before = was != nullptr && was->data.size() >= size_t(f.width) ? field_value(*was, f) : f.absent;
        int64_t now = get_int(layer, f.property, f.absent);
        if (now == before || (before < 0 && now == f.absent)) continue;
        if (now < 0 || now > (f.yes != 0 ? 1 : int64_t(f.bits))) {
            raise(runtime_name::ImageSaveException,
                  ("Image saving failed: the " + std::string(f.what) + " " + std::to_string(now) + " of layer '" +
                   to_utf8(s.name) + "' cannot be written into its '" + f.key + "' block (it holds 0 to " +
                   std::to_string(f.bits) + ").").c_str());
            return false;
        }
        if (!s.blocks_set && record != nullptr) s.blocks = record->blocks;
        s.blocks_set = true;
        psdfile::TaggedBlock* block = nullptr;
        for (psdfile::TaggedBlock& b : s.blocks)
            if (b.key == f.key) block = &b;
        if (block == nullptr) {
            s.blocks.push_back({"8BIM", f.key, std::vector<uint8_t>(f.size, 0)});
            block = &s.blocks.back();
        }
        if (block->data.size() < f.size) block->data.resize(f.size, 0);
        uint32_t word = f.yes != 0 ? (now != 0 ? f.yes : f.no) : (field_word(*block, f) & ~f.bits) | uint32_t(now);
        for (int k = 0; k < f.width; ++k) block->data[size_t(k)] = uint8_t(word >> (8 * (f.width - 1 - k)));
    }
    return true;
}

// A text layer's text as the user left it, in the type tool block of the state's blocks when it differs
// from the block's; false with the managed ImageSaveException when the block cannot take it.
bool text_state(const psdfile::Document& source, void* layer, psdfile::LayerState& s) {
    if (s.source < 0 || !is_type(layer, documents::kTextLayerType)) return true;
    // The styles of the portions its runs gave are kept as read.
    if (const py::Value* data = find(layer, "TextData"); data != nullptr && data->tag == py::Value::Tag::Object) {
        void* text = new_handle(data->obj);
        const py::Value* items = find(text, "Items");
        const coll::Values* portions = items != nullptr ? gen::array_values(*items) : nullptr;
        bool ok = true;
        for (size_t k = 0; ok && portions != nullptr && k < portions->size(); ++k) {
            const py::Value& p = (*portions)[k];
            if (p.tag != py::Value::Tag::Object || p.obj == nullptr) continue;
            void* portion = new_handle(p.obj);
            const py::Value* style = find(portion, "Style");
            if (style != nullptr && style->tag == py::Value::Tag::Object) {
                void* st = new_handle(style->obj);
                ok = psd_resources::kept_unchanged(st, "'TySh' block of layer '" + to_utf8(s.name) + "'");
                free_handle(st);
            }
            free_handle(portion);
        }
        free_handle(text);
        if (!ok) return false;
    }
    const psdfile::Layer& record = source.layers[size_t(s.source)];
    std::vector<psdfile::TaggedBlock> blocks = s.blocks_set ? s.blocks : record.blocks;
    psdfile::TaggedBlock* block = nullptr;
    for (psdfile::TaggedBlock& b : blocks)
        if (b.key == "TySh") block = &b;
    const py::Value* now = find(layer, "Text");
    if (block == nullptr || now == nullptr || now->tag != py::Value::Tag::String) return true;
    psdfile::TypeToolText read;
    std::string why = "the block is not one the stand-in reads";
    std::vector<uint8_t> written;
    if (psdfile::read_type_tool(block->data, read)) {
        if (read.text == now->text) return true;
        if (psdfile::write_type_tool(block->data, read, now->text, written, why)) {
            block->data = std::move(written);
            s.blocks = std::move(blocks);
            s.blocks_set = true;
            return true;
        }
    }
    raise(runtime_name::ImageSaveException, ("Image saving failed: the text of layer " + std::to_string(s.source) + " '" +
                           to_utf8(s.name) + "' cannot be written into its 'TySh' block: " + why + ".").c_str());
    return false;
}

// The mask of a layer object as the user left it, in `s` when it differs from its record's; false with a
// managed exception. A mask never read nor given is the record's.
bool mask_state(const Source* file, const psdfile::Document& source, void* layer, psdfile::LayerState& s) {
    const py::Value* slot = find(layer, "LayerMaskData");
    if (slot == nullptr) return true;
    const psdfile::MaskData* original = s.source >= 0 ? &source.layers[size_t(s.source)].mask : nullptr;
    psdfile::MaskData m;
    if (original != nullptr) m.raw = original->raw;
    if (slot->tag == py::Value::Tag::Object) {
        void* mask = new_handle(slot->obj);
        m.present = true;
        m.top = int32_t(get_int(mask, "Top")), m.left = int32_t(get_int(mask, "Left"));
        m.bottom = int32_t(get_int(mask, "Bottom")), m.right = int32_t(get_int(mask, "Right"));
        m.default_color = uint8_t(get_int(mask, "DefaultColor")), m.flags = uint8_t(get_int(mask, "Flags"));
        m.has_real = is_type(mask, runtime_name::LayerMaskDataFull);
        if (m.has_real) {
            m.real_top = int32_t(get_int(mask, "EnclosingTop")), m.real_left = int32_t(get_int(mask, "EnclosingLeft"));
            m.real_bottom = int32_t(get_int(mask, "EnclosingBottom"));
            m.real_right = int32_t(get_int(mask, "EnclosingRight"));
            m.real_default_color = uint8_t(get_int(mask, "BackgroundColor"));
            m.real_flags = uint8_t(get_int(mask, "RealFlags"));
        }
        bool same_fields = original != nullptr && original->present && original->top == m.top &&
                           original->left == m.left && original->bottom == m.bottom && original->right == m.right &&
                           original->default_color == m.default_color && original->flags == m.flags &&
                           original->has_real == m.has_real &&
                           (!m.has_real || (original->real_top == m.real_top && original->real_left == m.real_left &&
                                            original->real_bottom == m.real_bottom &&
                                            original->real_right == m.real_right &&
                                            original->real_default_color == m.real_default_color &&
                                            original->real_flags == m.real_flags));
        auto given = [mask](const char* name) {
            const py::Value* v = find(mask, name);
            return v != nullptr && v->tag == py::Value::Tag::Bytes;
        };
        bool ok = true;
        if (!same_fields || given("ImageData") || (m.has_real && given("UserMaskData"))) {
            ok = mask_values(file, source, mask, "ImageData", -2, psdfile::extent(m.left, m.right),
                             psdfile::extent(m.top, m.bottom), m.default_color, s.mask_values) &&
                 (!m.has_real || mask_values(file, source, mask, "UserMaskData", -3, psdfile::extent(m.real_left, m.real_right),
                                             psdfile::extent(m.real_top, m.real_bottom), m.real_default_color,
                                             s.real_values));
            s.mask_set = true;
            if (ok && same_fields && s.source >= 0) {  // the samples given may be the record's own
                size_t index = size_t(s.source);
                s.mask_set = file->mask_channel(index, -2) != s.mask_values ||
                             (m.has_real && file->mask_channel(index, -3) != s.real_values);
            }
        }
        free_handle(mask);
        if (!ok) return false;
    } else {
        s.mask_set = original != nullptr && original->present;
    }
    if (s.mask_set) s.mask = std::move(m);
    return true;
}

// The state of one layer object now (its children apart; records in `source`, read from `file`); false with
// a managed exception. A layer whose pixels were never made is unchanged without decoding them; one whose
// pixels were made decodes its channels to compare them, and its pixels are copied only when they differ.
bool layer_state(const Source* file, const psdfile::Document& source, void* layer, psdfile::LayerState& s) {
    const Record* record = record_of(layer, file);
    s.source = record != nullptr && record->index() < source.layers.size() ? static_cast<int>(record->index()) : -1;
    if (const py::Value* name = find(layer, "Name"); name != nullptr && name->tag == py::Value::Tag::String)
        s.name = name->text;
    s.left = int32_t(get_int(layer, "Left")), s.top = int32_t(get_int(layer, "Top"));
    s.right = int32_t(get_int(layer, "Right")), s.bottom = int32_t(get_int(layer, "Bottom"));
    if (s.source >= 0) {
        // A record whose far edge lies before its near one gave its layer an empty rectangle at the near
        // edge: while the layer keeps it, the record's own edges stand.
        const psdfile::Layer& l = source.layers[size_t(s.source)];
        if (s.left == l.left && s.top == l.top && s.right == std::max(l.left, l.right) && s.bottom == std::max(l.top, l.bottom))
            s.right = l.right, s.bottom = l.bottom;
    }
    s.opacity = uint8_t(get_int(layer, "Opacity", 255));
    s.clipping = uint8_t(get_int(layer, "Clipping"));
    s.flags = uint8_t(get_int(layer, "Flags"));
    s.flags = get_int(layer, "IsVisible", 1) ? (s.flags & ~0x02) : (s.flags | 0x02);
    s.blend_key = key_text(uint32_t(get_int(layer, "BlendModeKey", key_code("norm"))));
    s.group = is_type(layer, documents::kGroupType);
    if (!psd_resources::layer_blocks(layer, s.source >= 0 ? &source.layers[size_t(s.source)] : nullptr, s)) return false;
    if (s.source >= 0 && !psd_resources::kept_unchanged(layer, "layer '" + to_utf8(s.name) + "'")) return false;
    if (!mask_state(file, source, layer, s) || !text_state(source, layer, s) || !field_states(source, layer, s))
        return false;
    if (s.group) return true;
    const psdfile::Layer* original = s.source >= 0 ? &source.layers[size_t(s.source)] : nullptr;
    bool moved = original == nullptr || original->left != s.left || original->top != s.top ||
                 original->right != s.right || original->bottom != s.bottom;
    size_t count = 0;
    const uint32_t* stored = nullptr;
    if (!moved && record != nullptr && rasters::origin(layer) == record) {
        // Pixels never made, or made and not written since: the record's channels as they are.
    } else if (!moved && record != nullptr && rasters::pending(layer) != record &&
               (stored = rasters::stored(layer, count)) != nullptr) {
        // Pixels stored over the record's own rectangle: the same as its channels give, or its new pixels.
        std::vector<uint32_t> own = psdfile::layer_argb(source, file->pixel_channels(size_t(s.source)));
        s.pixels_changed = own.size() != count || std::memcmp(own.data(), stored, count * 4) != 0;
        if (s.pixels_changed) {
            s.argb.resize(count);
            std::memcpy(s.argb.data(), stored, count * 4);
        }
    } else if (moved || record == nullptr || rasters::pending(layer) != record) {
        Raster r;
        if (!rasters::read(layer, r)) return false;
        s.argb = std::move(r.px);
        s.pixels_changed = moved || psdfile::layer_argb(source, file->pixel_channels(size_t(s.source))) != s.argb;
        // A layer whose pixels cannot be read at the file's depth keeps its channels while they hold.
        if (original != nullptr && source.depth != 8 && !s.pixels_changed) s.argb.clear();
    }
    return true;
}

// The states of the layers an owner holds now, a group's with its children and its divider; false with a
// managed exception.
bool states_in(const Source* file, const psdfile::Document& source, void* owner, std::vector<psdfile::LayerState>& out) {
    coll::Values values;
    if (!documents::layers_of(owner, values)) return false;
    out.reserve(values.size());
    for (const py::Value& v : values) {
        if (v.tag != py::Value::Tag::Object || is_type_object(v.obj, documents::kDividerType)) continue;
        void* layer = new_handle(v.obj);
        psdfile::LayerState s;
        bool ok = layer_state(file, source, layer, s);
        if (ok && s.group) {
            void* divider = documents::divider_of(layer);
            s.end.emplace_back();
            ok = divider != nullptr && layer_state(file, source, divider, s.end.back()) &&
                 states_in(file, source, layer, s.children);
            if (divider != nullptr) free_handle(divider);
        }
        free_handle(layer);
        if (!ok) return false;
        out.push_back(std::move(s));
    }
    return true;
}

// The document's origin and the states of its layers now; false with a managed exception pending.
// `changed` says whether they differ from the file it came from.
bool gather(void* self, Origin& origin, std::vector<psdfile::LayerState>& tree, bool& changed) {
    if (!origin_of(self, origin)) return false;
    const psdfile::Document& source = origin.records();
    if (!states_in(origin.file, source, self, tree)) return false;
    std::vector<psdfile::LayerState> before = psdfile::states_of(source);
    changed = tree.size() != before.size() || origin.file == nullptr;
    for (size_t k = 0; !changed && k < tree.size(); ++k) changed = !same_state(tree[k], before[k]);
    return true;
}

// The document as it is now; false with a managed exception pending.
bool current(void* self, psdfile::Document& out) {
    Origin origin;
    std::vector<psdfile::LayerState> tree;
    bool changed = false;
    if (!gather(self, origin, tree, changed)) return false;
    // Channels are written as the file holds them unless they changed; so is the merged image unless it
    // is made anew, and then it must decode. Made anew, it keeps the extra channels it had (when it
    // decodes).
    psdfile::Document source = origin.take_records();
    if (origin.file != nullptr && changed && psdfile::recomposites_merged(source)) {
        try {
            psdfile::decode_merged(source.source, source.source_size, source);
        } catch (const psdfile::LoadError&) {
            source.merged.assign(source.channels, {});
        }
    } else {
        psdfile::check_merged(source);  // written as read: LoadError when it does not decode
    }
    out = changed ? psdfile::rebuild(source, tree, true) : std::move(source);
    return psd_resources::apply(self, tree, changed, out);
}

// The resolutions of `obj` (a document or resolution settings), 72 pixels per inch where unset.
void resolutions_of(void* obj, double& horizontal, double& vertical) {
    horizontal = get_double(obj, "HorizontalResolution", 72);
    vertical = get_double(obj, "VerticalResolution", 72);
}

// The resolution resource a PSD save writes: the options' resolution settings when they carry them, else the
// document's resolutions where they differ from those its file held (a resolution resource changed among the
// image resources is written as changed otherwise). ExportError for resolutions the resource cannot hold.
void save_resolution(void* self, void* options, psdfile::Document& out) {
    double horizontal = 72, vertical = 72, held_h = 72, held_v = 72;
    resolutions_of(self, horizontal, vertical);
    if (const Source* file = file_of(self)) psdfile::resolution(file->doc, held_h, held_v);
    bool write = horizontal != held_h || vertical != held_v;
    const py::Value* settings = options != nullptr ? find(options, "ResolutionSettings") : nullptr;
    if (settings != nullptr && settings->tag == py::Value::Tag::Object) {
        void* handle = new_handle(settings->obj);
        resolutions_of(handle, horizontal, vertical);
        free_handle(handle);
        write = true;
    }
    if (!write) return;
    for (double dpi : {horizontal, vertical})
        if (!(dpi > 0 && dpi < 32768))
            throw psdfile::ExportError("the resolution " + std::to_string(dpi) +
                                       " cannot be written (it must be more than 0 and less than 32768 pixels per inch)");
    psdfile::set_resolution(out, horizontal, vertical);
}

// The version a PSD save writes: the options' when they name one, else the document's; ExportError for a
// document larger than that version holds.
void save_version(void* options, psdfile::Document& out) {
    const py::Value* version = options != nullptr ? find(options, "PsdVersion") : nullptr;
    if (version != nullptr && version->tag != py::Value::Tag::Null) out.version = gen::int_of(*version) == 2 ? 2 : 1;
    uint32_t side = psdfile::max_side(out.version);
    if (out.width > side || out.height > side)
        throw psdfile::ExportError("a document of " + std::to_string(out.width) + " x " + std::to_string(out.height) +
                                   " pixels is larger than version " + std::to_string(out.version) + " (" +
                                   (out.version == 2 ? "PSB" : "PSD") + ") holds (" + std::to_string(side) +
                                   " pixels a side); save it as version 2 (PSB)");
}

// A raster export of a document: its merged image while nothing changed, else the composite of its layers
// as they are now, made row by row as the encoder takes them; false with a managed exception pending.
// An unchanged document decodes its merged image alone (its layers too when the file holds none).
bool export_document(void* self, const psdfile::ExportSettings& settings, std::vector<uint8_t>& out) {
    Origin origin;
    std::vector<psdfile::LayerState> tree;
    bool changed = false;
    if (!gather(self, origin, tree, changed)) return false;
    if (changed) {
        psdfile::Document source = origin.take_records();
        source.merged_encoded = false;  // the composite takes the layers alone
        psdfile::EditedComposite composite(source, tree);
        RowsOf<psdfile::EditedComposite> rows(composite);
        out = psdfile::encode(rows, source.width, source.height, settings);
        return true;
    }
    const psdfile::Document& records = origin.records();
    psdfile::Document merged;
    if (origin.file->merged_is_real()) merged = origin.file->merged_image();
    if (has_merged(merged)) {
        const psdfile::MergedRows image(merged);
        RowsOf<const psdfile::MergedRows> rows(image);
        out = psdfile::encode(rows, records.width, records.height, settings);
        return true;
    }
    const psdfile::Document& source = origin.file->doc;
    std::vector<psdfile::CompositeNode> nodes = psdfile::layer_nodes(source);
    psdfile::Composer composite(source, nodes);
    RowsOf<psdfile::Composer> rows(composite);
    out = psdfile::encode(rows, records.width, records.height, settings);
    return true;
}

// Whether the runtime type of the options object ends in `suffix` (its class name after the namespace).
bool options_of(void* options, const char* suffix) {
    const char* type = runtime_type(options);
    size_t n = std::strlen(type), k = std::strlen(suffix);
    return n >= k && std::strcmp(type + n - k, suffix) == 0;
}

psdfile::ExportSettings export_settings(void* options, bool& known) {
    psdfile::ExportSettings s;
    known = true;
    auto ends = [options](const char* suffix) { return options_of(options, suffix); };
    if (ends(".PngOptions")) {
        s.format = psdfile::ExportSettings::Format::Png;
        s.png_color_type = int(get_int(options, "ColorType", 6));
        s.png_compression = int(get_int(options, "CompressionLevel", 6));
    } else if (ends(".JpegOptions")) {
        s.format = psdfile::ExportSettings::Format::Jpeg;
        int64_t q = get_int(options, "Quality", 0);
        s.jpeg_quality = q > 0 ? int(q) : 75;
    } else if (ends(".BmpOptions")) {
        s.format = psdfile::ExportSettings::Format::Bmp;
        int64_t bits = get_int(options, "BitsPerPixel", 0);
        s.bmp_bits = bits > 0 ? int(bits) : 24;
    } else if (ends(".TiffOptions")) {
        s.format = psdfile::ExportSettings::Format::Tiff;
        int64_t c = get_int(options, "Compression", 0);
        s.tiff_compression = c > 0 ? int(c) : 1;
    } else if (ends(".GifOptions")) {
        s.format = psdfile::ExportSettings::Format::Gif;
    } else {
        known = false;
    }
    return s;
}

bool is_psd_options(void* options) {
    return options_of(options, ".PsdOptions");
}

}  // namespace

bool is_psd(const std::vector<uint8_t>& data) { return data.size() >= 4 && std::memcmp(data.data(), "8BPS", 4) == 0; }

void* open(std::vector<uint8_t> data) {
    psdfile::Document doc;
    try {
        doc = psdfile::read_records(data.data(), data.size());
    } catch (const psdfile::LoadError& e) {
        load_failed(e);
        return nullptr;
    }
    std::vector<psdfile::LayerNode> tree = psdfile::layer_tree(doc);
    auto* file = new Source(std::move(data), std::move(doc));
    file->add_ref();  // held here until the document holds it
    auto* merged = new MergedPixels(file);
    merged->add_ref();
    const psdfile::Document& d = file->doc;
    void* self = documents::new_document(int32_t(d.width), int32_t(d.height), int16_t(d.mode),
                                         int16_t(d.merged_compression), d.version, merged);
    merged->release();
    if (self != nullptr) {
        set(self, "ChannelsCount", gen::of_int(d.channels));
        set(self, "BitsPerChannel", gen::of_int(d.depth));
        set(self, "BitsPerPixel", gen::of_int(int64_t(d.depth) * d.channels));
        double horizontal = 72, vertical = 72;
        if (psdfile::resolution(d, horizontal, vertical)) {
            set(self, "HorizontalResolution", gen::of_double(horizontal));
            set(self, "VerticalResolution", gen::of_double(vertical));
        }
        set(self, kSource, py::Value::of_object(file));
        if (!store_nodes(file, tree, self)) {
            free_handle(self);
            self = nullptr;
        }
    }
    file->release();
    return self;
}

bool writes(void* self, void* options) {
    if (options != nullptr) {
        bool known = false;
        export_settings(options, known);
        if (known) return true;
        return is_psd_options(options) && is_type(self, documents::kDocumentType);
    }
    return is_type(self, documents::kDocumentType);
}

bool save(void* self, void* options, std::vector<uint8_t>& out) {
    try {
        bool known = false;
        psdfile::ExportSettings settings = options != nullptr ? export_settings(options, known) : psdfile::ExportSettings{};
        if (!known) {
            psdfile::Document doc;
            if (!current(self, doc)) return false;
            save_version(options, doc);
            save_resolution(self, options, doc);
            out = psdfile::write(doc);
            return true;
        }
        // A raster export: the document's composite (its merged image while nothing changed), or the pixels.
        if (is_type(self, documents::kDocumentType) && export_document(self, settings, out)) return true;
        Raster r;
        if (!rasters::read(self, r)) return false;
        uint32_t width = uint32_t(std::max(0, r.width)), height = uint32_t(std::max(0, r.height));
        std::vector<uint8_t> rgba(r.px.size() * 4);
        for (size_t p = 0; p < r.px.size(); ++p) {
            uint32_t px = r.px[p];
            rgba[p * 4] = uint8_t(px >> 16), rgba[p * 4 + 1] = uint8_t(px >> 8), rgba[p * 4 + 2] = uint8_t(px);
            rgba[p * 4 + 3] = uint8_t(px >> 24);
        }
        out = psdfile::encode(rgba, width, height, settings);
        return true;
    } catch (const psdfile::ExportError& e) {
        raise(runtime_name::ImageSaveException, (std::string("Image saving failed: ") + e.what() + ".").c_str());
    } catch (const psdfile::LoadError& e) {
        raise(runtime_name::ImageSaveException, (std::string("Image saving failed: ") + e.what() + ".").c_str());
    }
    return false;
}

const std::vector<psdfile::TaggedBlock>* file_blocks(void* layer) {
    const Record* record = kept_record(layer);
    return record != nullptr ? &record->file()->doc.layers[record->index()].blocks : nullptr;
}

const std::vector<psdfile::ResourceBlock>* file_resources(void* document) {
    const Source* file = file_of(document);
    return file != nullptr ? &file->doc.resources : nullptr;
}

// ---- blend mode keys ----
//
// A layer keeps the blend key its file holds, and saves it back, until the user sets another; a key that
// is no BlendMode member reads as NORMAL (as it composites).

namespace {

uint32_t blend_mode_of(void* self) {
    static const char* const kMembers[] = {"norm", "dark", "lite", "hue ", "sat ", "colr", "lum ", "mul ", "scrn",
                                           "diss", "over", "hLit", "sLit", "diff", "smud", "div ", "idiv", "lbrn",
                                           "lddg", "vLit", "lLit", "pLit", "hMix", "pass", "dkCl", "lgCl", "fsub",
                                           "fdiv"};
    const py::Value* slot = find(self, "BlendModeKey");
    uint32_t key = slot != nullptr && slot->tag != py::Value::Tag::Null ? uint32_t(gen::int_of(*slot)) : 0;
    if (key == 0) return 0;  // ABSENT
    for (const char* member : kMembers)
        if (key == key_code(member)) return key;
    return key_code("norm");
}

}  // namespace

}  // namespace standin::psd_files

using namespace standin::psd_files;

namespace {
// The properties of a mask's rectangle (top, left, bottom, right), default colour and flags: the user mask's,
// and the real user mask's of a LayerMaskDataFull.
const char* const kUserMaskFields[] = {"Top", "Left", "Bottom", "Right", "DefaultColor", "Flags"};
const char* const kRealMaskFields[] = {"EnclosingTop", "EnclosingLeft", "EnclosingBottom", "EnclosingRight",
                                       "BackgroundColor", "RealFlags"};
void set_mask_fields(void* mask, const char* const* names, int32_t top, int32_t left, int32_t bottom, int32_t right,
                     uint8_t colour, uint8_t flags) {
    int32_t edges[4] = {top, left, bottom, right};
    for (int k = 0; k < 4; ++k) set(mask, names[k], gen::of_int(edges[k]));
    set(mask, names[4], gen::of_uint(colour));
    set(mask, names[5], gen::of_uint(flags));
}
}  // namespace

// A loaded layer's mask, made from its record at the first read: the user mask's rectangle, default colour
// and flags, with the real user mask's where the record holds both (a LayerMaskDataFull); no mask, None.
namespace {
bool samples_made(void* self, const char* name, int16_t id);
void make_mask(void* self) {
    if (find(self, "LayerMaskData") == nullptr)
        if (const Record* record = kept_record(self)) {
            const psdfile::MaskData& m = record->file()->doc.layers[record->index()].mask;
            void* mask = m.present ? gen::new_instance(m.has_real ? runtime_name::LayerMaskDataFull : runtime_name::LayerMaskDataShort) : nullptr;
            if (mask != nullptr) {
                set_mask_fields(mask, kUserMaskFields, m.top, m.left, m.bottom, m.right, m.default_color, m.flags);
                if (m.has_real)
                    set_mask_fields(mask, kRealMaskFields, m.real_top, m.real_left, m.real_bottom, m.real_right,
                                    m.real_default_color, m.real_flags);
                set(mask, kMaskSource, py::Value::of_object(const_cast<Record*>(record)));
                set(self, "LayerMaskData", gen::of_handle(mask));
                free_handle(mask);
            }
        }
}
}  // namespace

void* behaviour::Layer__get_LayerMaskData(void* self) {
    make_mask(self);
    const py::Value* slot = find(self, "LayerMaskData");
    return slot != nullptr ? gen::handle_result(*slot) : nullptr;
}

bool standin::psd_files::mask_made(void* layer) {
    bool made = find(layer, "LayerMaskData") == nullptr && kept_record(layer) != nullptr;
    make_mask(layer);
    const py::Value* slot = made ? find(layer, "LayerMaskData") : nullptr;
    if (slot == nullptr || slot->tag != py::Value::Tag::Object) return true;
    void* mask = new_handle(slot->obj);
    bool ok = samples_made(mask, "ImageData", -2);
    free_handle(mask);
    return ok;
}

namespace {
// The samples of a loaded mask's channel into its property, decoded at the first read; false with the
// managed load exception when they cannot be.
bool samples_made(void* self, const char* name, int16_t id) {
    if (find(self, name) == nullptr)
        if (const py::Value* kept = find(self, kMaskSource); kept != nullptr && kept->tag == py::Value::Tag::Object)
            if (const auto* record = dynamic_cast<const Record*>(kept->obj)) {
                py::Value bytes;
                bytes.tag = py::Value::Tag::Bytes;
                try {
                    bytes.bytes = record->file()->mask_channel(record->index(), id);
                } catch (const psdfile::LoadError& e) {
                    return load_failed(e);
                }
                set(self, name, bytes);
            }
    return true;
}

void* mask_samples(void* self, const char* name, int16_t id) {
    if (!samples_made(self, name, id)) return nullptr;
    const py::Value* slot = find(self, name);
    return slot != nullptr ? gen::bytes_result(*slot) : nullptr;
}
}  // namespace

void* behaviour::LayerMaskData__get_ImageData(void* self) { return mask_samples(self, "ImageData", -2); }
void* behaviour::LayerMaskDataFull__get_UserMaskData(void* self) { return mask_samples(self, "UserMaskData", -3); }

uint32_t behaviour::Layer__get_BlendModeKey(void* self) { return standin::psd_files::blend_mode_of(self); }
uint32_t behaviour::LayerGroup__get_BlendModeKey(void* self) { return standin::psd_files::blend_mode_of(self); }
uint32_t behaviour::LayerSectionResource__get_BlendModeKey(void* self) { return standin::psd_files::blend_mode_of(self); }

// A raster image's resolutions, both at once (a document writes them into its resolution resource at save).
void behaviour::PsdImage__SetResolution(void* self, double dpi_x, double dpi_y) {
    if (object_of(self) == nullptr) return;
    standin::psd_files::set(self, "HorizontalResolution", gen::of_double(dpi_x));
    standin::psd_files::set(self, "VerticalResolution", gen::of_double(dpi_y));
}
void behaviour::RasterImage__SetResolution(void* self, double dpi_x, double dpi_y) {
    behaviour::PsdImage__SetResolution(self, dpi_x, dpi_y);
}
