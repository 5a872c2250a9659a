// Fill layers and gradient map layers between their objects and their blocks: a loaded fill layer's settings
// read from its 'SoCo', 'GdFl' or 'PtFl' block and written back into it (a change of kind replaces the block),
// a gradient map's settings from its 'grdm' block; new fill layers of a kind, and `update`, which draws a fill
// layer's pixels from its settings.
#include "psd/layers/filllayers/fill_layers.h"

#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_adjustmentlayers.h>
#include <behaviour/fileformats_psd_layers_fillsettings.h>
#include <behaviour/fileformats_psd_layers_filllayers.h>
#include <behaviour/root.h>

#include <algorithm>
#include <optional>

#include "psd/layers/adjustmentlayers/adjustment_parts.h"
#include "psd/documents.h"
#include "psd/psd_documents.h"
#include "psd/psd_resources.h"
#include "psd/layers/filllayers/fill_objects.h"
#include "psd/layers/layer_tree.h"
#include "interop.h"
#include "images/rasters.h"
#include "standin/imaging/colour.h"
#include "standin/psdfile/colour_profiles.h"
#include "standin/psdfile/channel_planes.h"
#include "standin/psdfile/fills.h"

using namespace standin;
using namespace standin::adjustment_parts;
using psdfile::Bytes;
using psdfile::DNode;
using standin::py::Value;

namespace {

constexpr const char* kFillKeys[] = {"SoCo", "GdFl", "PtFl"};
constexpr char kFillLayer[] = "Brimle.PSD.FileFormats.Psd.Layers.FillLayers.FillLayer";
constexpr char kGradientMapSettings[] = "Brimle.PSD.FileFormats.Psd.Layers.FillSettings.GradientMapSettings";

bool is_of(void* obj, const char* type) {
    Object* o = obj != nullptr ? object_of(obj) : nullptr;
    return o != nullptr && o->type()->full_name == type;
}

// Gives a layer its fill settings object (and the fill type it reports); false for a descriptor of no kind.
bool hold_settings(void* layer, int fill_type, const DNode& fill) {
    void* settings = fill_objects::new_fill_settings(fill_type, fill);
    if (settings == nullptr) return false;
    put(layer, "FillSettings", gen::of_handle(settings));
    put_int(layer, "FillType", fill_type);
    free_handle(settings);
    return true;
}

// The settings of a gradient map layer: a settings object over the block's gradient.
bool hold_map_settings(void* layer, const psdfile::GradientMapBlock& b) {
    void* settings = gen::new_instance(kGradientMapSettings);
    if (settings == nullptr) return false;
    put_int(settings, "Reverse", b.reversed), put_int(settings, "Dither", b.dithered);
    void* gradient = fill_objects::new_map_gradient(b);
    put(settings, "Gradient", gen::of_handle(gradient));
    if (gradient != nullptr) free_handle(gradient);
    put(layer, "GradientSettings", gen::of_handle(settings));
    free_handle(settings);
    return true;
}

const psdfile::TaggedBlock* find_block(const std::vector<psdfile::TaggedBlock>& blocks, const char* key) {
    auto at = std::find_if(blocks.begin(), blocks.end(), [&](const psdfile::TaggedBlock& t) { return t.key == key; });
    return at != blocks.end() ? &*at : nullptr;
}

// The settings object of a fill layer whose settings are of the kind of block `key` (a new handle), else null.
void* settings_of_block(void* layer, const std::string& key) {
    if (!is_of(layer, kFillLayer)) return nullptr;
    void* settings = object_in(layer, "FillSettings");
    const int type = settings != nullptr ? fill_objects::fill_type_of(settings) : -1;
    if (type >= 0 && key == kFillKeys[type]) return settings;
    if (settings != nullptr) free_handle(settings);
    return nullptr;
}

// Puts `block` into the state's blocks in place of the record's block of its key (or of `replaced`).
void put_block(const psdfile::Layer* record, psdfile::LayerState& s, psdfile::TaggedBlock block, const char* replaced) {
    if (!s.blocks_set && record != nullptr) s.blocks = record->blocks;
    s.blocks_set = true;
    auto at = std::find_if(s.blocks.begin(), s.blocks.end(), [&](const psdfile::TaggedBlock& t) {
        return t.key == block.key || (replaced != nullptr && t.key == replaced);
    });
    if (at == s.blocks.end()) {
        s.blocks.push_back(std::move(block));
    } else if (at->key == block.key) {
        at->data = std::move(block.data);
    } else {
        *at = std::move(block);  // a fill of another kind takes the old one's place
    }
}

// A shape layer the module made (add_shape_layer, its constructor) is saved as one: a colour fill at its
// default and an empty vector mask (a path of no subpaths: its fill rule and initial fill records), unless
// blocks of its own (its resources) hold them already.
void made_shape(psdfile::LayerState& s) {
    s.flags |= 0x18;  // its pixels are drawn from its path and fill (the flag and the bit that makes it count)
    auto has = [&](const char* key) {
        return std::any_of(s.blocks.begin(), s.blocks.end(), [&](const psdfile::TaggedBlock& b) { return b.key == key; });
    };
    if (!has("vmsk") && !has("vsms")) {
        Bytes mask(8 + 2 * 26, 0);
        mask[3] = 3;        // version 3, no flags
        mask[8 + 1] = 6;    // the path fill rule record
        mask[34 + 1] = 8;   // the initial fill rule record: the fill starts empty
        put_block(nullptr, s, {"8BIM", "vmsk", std::move(mask)}, nullptr);
    }
    bool filled = false;
    for (const char* key : kFillKeys) filled = filled || has(key);
    if (!filled) put_block(nullptr, s, {"8BIM", kFillKeys[0], fill_objects::fill_block(fill_objects::default_fill(0))}, nullptr);
}

}  // namespace

namespace standin::fill_layers {

bool load(void* layer, const psdfile::Layer& record) {
    if (is_of(layer, kFillLayer)) {
        for (int k = 0; k < 3; ++k)
            if (const psdfile::TaggedBlock* b = record.block(kFillKeys[k])) {
                DNode fill;
                return fill_objects::read_fill_block(b->data, fill) && hold_settings(layer, k, fill);
            }
        return false;
    }
    if (is_of(layer, runtime_name::GradientMapLayer)) {
        const psdfile::TaggedBlock* b = record.block("grdm");
        psdfile::GradientMapBlock map;
        return b != nullptr && map.parse(b->data) && hold_map_settings(layer, map);
    }
    return false;
}

void made(void* layer) {
    if (is_of(layer, runtime_name::GradientMapLayer)) hold_map_settings(layer, psdfile::GradientMapBlock::black_to_white());
}

bool store(void* layer, const psdfile::Layer* record, psdfile::LayerState& s) {
    if (is_of(layer, runtime_name::GradientMapLayer)) {
        void* settings = object_in(layer, "GradientSettings");
        if (settings == nullptr) return true;  // none made: the block as read
        const psdfile::TaggedBlock* b = record != nullptr ? record->block("grdm") : nullptr;
        psdfile::GradientMapBlock map = psdfile::GradientMapBlock::black_to_white();
        if (b != nullptr && !map.parse(b->data)) {
            free_handle(settings);
            return true;
        }
        map.reversed = int_of(settings, "Reverse") != 0, map.dithered = int_of(settings, "Dither") != 0;
        if (void* gradient = object_in(settings, "Gradient")) {
            fill_objects::put_map_gradient(gradient, map);
            free_handle(gradient);
        }
        free_handle(settings);
        Bytes out = map.encode(b != nullptr ? b->data : Bytes());
        if (b == nullptr || out != b->data) put_block(record, s, {b != nullptr ? b->signature : "8BIM", "grdm", std::move(out)}, nullptr);
        return true;
    }
    if (record == nullptr && is_of(layer, runtime_name::ShapeLayer)) return made_shape(s), true;
    if (!is_of(layer, kFillLayer)) return true;
    void* settings = object_in(layer, "FillSettings");
    if (settings == nullptr) return true;
    int type = fill_objects::fill_type_of(settings);
    // The layer's fill block as it stands, of whichever kind: its resources' where they gave the state blocks
    // (a colour operation's recoloured block, in its colours' own forms), else its record's.
    const psdfile::TaggedBlock* now = nullptr;
    for (const char* key : kFillKeys)
        if (now == nullptr) now = s.blocks_set ? find_block(s.blocks, key) : record != nullptr ? record->block(key) : nullptr;
    const std::optional<psdfile::TaggedBlock> was = now != nullptr ? std::optional(*now) : std::nullopt;
    bool ok = type >= 0;
    if (ok) {
        const char* key = kFillKeys[type];
        bool same_kind = was && was->key == key;
        DNode fill;
        if (!same_kind || !fill_objects::read_fill_block(was->data, fill)) fill = fill_objects::default_fill(type);
        std::string what = "'" + std::string(key) + "' block of layer '" + to_utf8(s.name) + "'";
        ok = fill_objects::put_fill_settings(settings, fill, what);
        Bytes out = fill_objects::fill_block(fill, same_kind ? was->data : Bytes());
        if (ok && (!same_kind || out != was->data))
            put_block(record, s, {same_kind ? was->signature : "8BIM", key, std::move(out)}, was ? was->key.c_str() : nullptr);
    }
    free_handle(settings);
    return ok;
}

void fold_settings(void* layer, const std::string& key, std::vector<uint8_t>& data) {
    void* settings = settings_of_block(layer, key);
    if (settings == nullptr) return;
    DNode fill;
    // Colour and gradient settings hold nothing a descriptor cannot (only a pattern's can fail).
    if (fill_objects::read_fill_block(data, fill) && fill_objects::put_fill_settings(settings, fill, "fill of the layer"))
        if (Bytes out = fill_objects::fill_block(fill, data); out != data) data = std::move(out);
    free_handle(settings);
}

void take_colours(void* layer, const std::string& key, const std::vector<uint8_t>& data) {
    void* settings = settings_of_block(layer, key);
    if (settings == nullptr) return;
    if (DNode fill; fill_objects::read_fill_block(data, fill)) fill_objects::take_colours(settings, fill);
    free_handle(settings);
}

}  // namespace standin::fill_layers

// A new fill layer of a kind: its settings at the kind's defaults, no pixels (drawn from its settings).
void* behaviour::FillLayer__CreateInstance(int32_t fill_type) {
    if (fill_type < 0 || fill_type > 2) {
        raise("System.ArgumentOutOfRangeException", "Unknown fill type. (Parameter 'fillType')");
        return nullptr;
    }
    void* layer = documents::new_layer(kFillLayer, 0, 0, 0, 0, u"");
    if (layer != nullptr && !hold_settings(layer, fill_type, fill_objects::default_fill(fill_type))) {
        free_handle(layer);
        return nullptr;
    }
    return layer;
}

// Settings given to a fill layer make its fill type theirs.
void behaviour::FillLayer__set_FillSettings(void* self, const VariantArg* settings) {
    py::Value v = gen::of_variant(settings);
    put(self, "FillSettings", v);
    if (v.tag == py::Value::Tag::Object) {
        void* h = new_handle(v.obj);
        int type = fill_objects::fill_type_of(h);
        free_handle(h);
        if (type >= 0) put_int(self, "FillType", type);
    }
}

namespace {
// A layer of a document that keeps its pixels at depth or in another mode than RGB and gray (16 and 32 bits;
// CMYK, Lab) takes the fill's unrounded colours (sRGB) into its planes, converted through the document's
// profile at its depth, in place of the 8-bit pixels just written: a gradient keeps every level between its
// ramp's entries.
void draw_at_depth(void* self, const psdfile::Fill& f, int32_t left, int32_t top, int32_t w, int32_t h) {
    psdfile::Document header;
    if (!rasters::deep_format(self, header)) return;
    const imaging::Model model = psdfile::model_of(header.mode);
    const bool eight = header.depth <= 8 && (model == imaging::Model::RGB || model == imaging::Model::Gray);
    if (eight || model == imaging::Model::Multi) return;
    imaging::DeepImage* planes = nullptr;
    if (!rasters::deep(self, planes) || planes == nullptr || planes->width != w || planes->height != h) return;
    try {
        imaging::DeepImage light(w, h, 4, imaging::Model::RGB);
        float* colour[4] = {light.plane<float>(0).px, light.plane<float>(1).px, light.plane<float>(2).px,
                            light.plane<float>(light.alpha_plane()).px};
        std::vector<float> row(size_t(w) * 4);
        for (int32_t y = 0; y < h; ++y) {
            std::fill(row.begin(), row.end(), 0.0f);
            psdfile::fill_rows(f, top + y, left, w, row.data());
            const size_t at = size_t(y) * size_t(w);
            for (int32_t x = 0; x < w; ++x)
                for (int k = 0; k < 4; ++k) colour[k][at + size_t(x)] = row[size_t(x) * 4 + size_t(k)];
        }
        const int bytes = psdfile::sample_bytes(header.depth);
        imaging::deep::convert(light, imaging::icc::srgb(), model, bytes, psdfile::colour_profile(header, model, bytes), *planes);
        rasters::deep_changed(self);
    } catch (const std::bad_alloc&) {
        rasters::out_of_memory(uint64_t(w) * uint64_t(h) * 20, "the fill layer's pixels at depth");
    }
}
}  // namespace

// Draws the layer's pixels anew from its settings over its bounds (the canvas of its document where it has
// none of its own, which it then takes; refused for a layer of no bounds in no document).
void behaviour::FillLayer__Update(void* self) {
    void* settings = object_in(self, "FillSettings");
    if (settings == nullptr) return;
    int type = fill_objects::fill_type_of(settings);
    // The settings over the block the layer was read with, where it is of their kind, so that what the object
    // model does not hold (the colour interpolation method, for one) draws as the file has it.
    DNode fill = fill_objects::default_fill(std::max(type, 0));
    if (const psd_files::Record* kept = psd_files::kept_record(self); kept != nullptr && type >= 0) {
        const psdfile::TaggedBlock* b = kept->file()->doc.layers[kept->index()].block(kFillKeys[type]);
        DNode was;
        if (b != nullptr && fill_objects::read_fill_block(b->data, was)) fill = std::move(was);
    }
    bool ok = type >= 0 && fill_objects::put_fill_settings(settings, fill, "fill of the layer");
    free_handle(settings);
    if (!ok) return;
    psdfile::Layer record;
    record.left = int32_t(int_of(self, "Left")), record.top = int32_t(int_of(self, "Top"));
    record.right = int32_t(int_of(self, "Right")), record.bottom = int32_t(int_of(self, "Bottom"));
    // The canvas of the layer's document: a gradient not aligned with the layer lies over it.
    Object* owner = layer_tree::document_of(layer_tree::object_behind(self));
    int32_t canvas_w = 0, canvas_h = 0;
    if (owner != nullptr) {
        void* doc = new_handle(owner);
        canvas_w = int32_t(int_of(doc, "Width")), canvas_h = int32_t(int_of(doc, "Height"));
        free_handle(doc);
    }
    if (record.width() <= 0 || record.height() <= 0) {
        // a layer of no bounds of its own (one made by create_instance) fills its document's canvas
        if (owner == nullptr) {
            raise("System.InvalidOperationException", "The fill layer has no bounds and is in no document whose canvas "
                                                      "it could fill: add it to a document first.");
            return;
        }
        record.left = 0, record.top = 0, record.right = canvas_w, record.bottom = canvas_h;
        if (record.width() <= 0 || record.height() <= 0) return;
        put_int(self, "Left", record.left), put_int(self, "Top", record.top);
        put_int(self, "Right", record.right), put_int(self, "Bottom", record.bottom);
    }
    int32_t w = record.width(), h = record.height();
    if (!rasters::fits_in_memory(uint64_t(w) * uint64_t(h) * 8, "the fill layer's pixels")) return;
    record.blocks.push_back({"8BIM", kFillKeys[type], fill_objects::fill_block(fill)});
    // A fill placed over the layer, or over its document's canvas (over the layer's own extent where it is in
    // none); patterns are the document's: none here.
    psdfile::Document doc;
    doc.width = uint32_t(std::max(0, canvas_w > 0 && canvas_h > 0 ? canvas_w : record.right));
    doc.height = uint32_t(std::max(0, canvas_w > 0 && canvas_h > 0 ? canvas_h : record.bottom));
    psdfile::PatternCache patterns;
    psdfile::Fill f = psdfile::layer_fill(doc, record, patterns);
    rasters::Raster r;
    r.width = w, r.height = h;
    r.px.assign(size_t(w) * size_t(h), 0);
    std::vector<uint8_t> row(size_t(w) * 4);
    for (int32_t y = 0; y < h; ++y) {
        std::fill(row.begin(), row.end(), uint8_t(0));
        psdfile::fill_rows(f, record.top + y, record.left, w, row.data());
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = &row[size_t(x) * 4];
            r.px[size_t(y) * size_t(w) + size_t(x)] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    }
    rasters::write(self, std::move(r));
    draw_at_depth(self, f, record.left, record.top, w, h);
}

// A gradient map layer's pixels are nothing of its own: its settings are written by the save as they are.
void behaviour::GradientMapLayer__Update(void*) {}

// A colour given as its ARGB value recolours the fill as a Color does: its block and its pixels; a colour
// fill's settings object then reports the colour its block holds.
void behaviour::FillLayer__ReplaceNonTransparentColors(void* self, int32_t argb) {
    behaviour::RasterImage__ReplaceNonTransparentColors(self, argb);
    if (py::py_error_pending()) return;
    void* settings = object_in(self, "FillSettings");
    if (settings == nullptr) return;
    const Value* given = psd_files::find(self, "Resources");
    const coll::Values* items = given != nullptr ? gen::array_values(*given) : nullptr;
    bool from_block = false;
    for (size_t k = 0; items != nullptr && k < items->size() && fill_objects::fill_type_of(settings) == 0; ++k) {
        const Value& v = (*items)[k];
        if (v.tag != Value::Tag::Object || v.obj == nullptr) continue;
        void* resource = new_handle(v.obj);
        std::string signature, key;
        Bytes payload;
        DNode fill;
        uint32_t colour = 0;
        if (psd_resources::layer_block(resource, signature, key, payload) && key == kFillKeys[0] &&
            fill_objects::read_fill_block(payload, fill) && fill_objects::color_of(fill.find("Clr "), colour)) {
            void* made = fill_objects::new_color(colour);
            put(settings, "Color", gen::of_handle(made));
            if (made != nullptr) free_handle(made);
            from_block = true;
        }
        free_handle(resource);
    }
    // A colour fill that holds no block of its own yet (one made by create_instance) takes the colour into its
    // settings, which its block is written from, and its pixels are drawn anew from them where it has a place
    // (bounds of its own, or a document's canvas).
    const bool drawn = !from_block && fill_objects::fill_type_of(settings) == 0;
    if (drawn) {
        void* made = fill_objects::new_color(uint32_t(argb) | 0xFF000000u);
        put(settings, "Color", gen::of_handle(made));
        if (made != nullptr) free_handle(made);
    }
    free_handle(settings);
    const bool placed = (int_of(self, "Right") > int_of(self, "Left") && int_of(self, "Bottom") > int_of(self, "Top")) ||
                        layer_tree::document_of(layer_tree::object_behind(self)) != nullptr;
    if (drawn && placed) behaviour::FillLayer__Update(self);
}
