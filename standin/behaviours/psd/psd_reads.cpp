// The stand-in's PSD and PSB files read: a document read becomes a document object whose layers (groups with
// their children, text, shape and smart-object layers by their records' kind) carry their records; the
// file's bytes and records stay with the document, so that saving (psd_saves.cpp) writes back every block it
// does not change, and a layer decodes its channels only when something first reads its pixels (the document
// its merged image likewise).
#include "psd/psd_documents.h"

#include "psd/layers/adjustmentlayers/adjustment_settings.h"
#include "psd/layers/animation.h"
#include "psd/layers/filllayers/fill_layers.h"
#include "psd/layers/layer_tree.h"

using namespace standin;
using rasters::Raster;

namespace standin::psd_files {

namespace {

// A document's own pixels: its merged image, or the composite of its layers when the file holds none.
class MergedPixels final : public rasters::PendingPixels {
public:
    explicit MergedPixels(Source* file) : file_(file) { file_->add_ref(); }
    ~MergedPixels() override { file_->release(); }
    MergedPixels(const MergedPixels&) = delete;
    MergedPixels& operator=(const MergedPixels&) = delete;

    bool make(Raster& r) const override {
        if (!within_budget(4)) return false;
        try {
            const psdfile::Document& doc = file_->doc;
            psdfile::Document merged;
            if (file_->merged_is_real()) merged = file_->merged_image();
            psdfile::MergedRows image(merged);
            r.width = int32_t(doc.width), r.height = int32_t(doc.height);
            r.px.resize(size_t(r.width) * r.height);
            auto argb = [&](const uint8_t* rgba, uint32_t* to, size_t count) {
                for (size_t x = 0; x < count; ++x, rgba += 4)
                    to[x] = (uint32_t(rgba[3]) << 24) | (uint32_t(rgba[0]) << 16) | (uint32_t(rgba[1]) << 8) | rgba[2];
            };
            if (image.present()) {  // row by row from the file's bytes
                std::vector<uint8_t> row(size_t(r.width) * 4);
                for (int32_t y = 0; y < r.height; ++y)
                    image.row(y, row.data()), argb(row.data(), r.px.data() + size_t(y) * r.width, size_t(r.width));
            } else {
                std::vector<uint8_t> rgba = psdfile::composite(file_->doc);
                const psdfile::ProfiledRows shown(file_->doc);  // a grayscale document's gray through its profile
                if (shown.shows_gray()) shown.gray_rows(rgba.data(), rgba.size() / 4);
                argb(rgba.data(), r.px.data(), r.px.size());
            }
            return true;
        } catch (const psdfile::LoadError& e) {
            return load_failed(e);
        }
    }
    // The picture of a file without layers that keeps its depth is its merged image's planes.
    bool at_depth() const override { return keeps_own_picture(file_->doc); }
    bool planes(const psdfile::Document& header, imaging::DeepImage& out, bool& held) const override {
        const psdfile::Document& doc = file_->doc;
        held = false;
        if (!at_depth() || header.mode != doc.mode || header.depth != doc.depth) return true;
        if (!within_budget(uint64_t(doc.channels) * std::max<uint64_t>(1, doc.depth / 8))) return false;
        try {
            // Read from the file's bytes straight into the planes, a channel's rows at a time.
            const psdfile::Document merged = file_->merged_image();
            psdfile::MergedPlanes source(merged, merged.source, merged.source_size);
            const int32_t rows = int32_t(std::min<uint32_t>(merged.height, INT32_MAX));
            imaging::DeepImage planes = psdfile::merged_band_layout(merged, source, rows);
            if (planes.empty()) return true;  // none in the file: made from its ARGB pixels
            psdfile::merged_band(merged, source, 0, planes);
            if (psdfile::merged_transparency_channel(merged) >= 0) psdfile::unmatte_merged(planes);
            out = std::move(planes);
            held = true;
            return true;
        } catch (const psdfile::LoadError& e) {
            return load_failed(e);
        }
    }

private:
    // Whether the picture at `pixel_bytes` a pixel is within the raster budget: a file's picture is decoded
    // whole, so a small file that declares a huge one is refused before anything is made; false with
    // OutOfMemoryException naming its size.
    bool within_budget(uint64_t pixel_bytes) const {
        const psdfile::Document& doc = file_->doc;
        return rasters::within_budget(uint64_t(doc.width) * doc.height * pixel_bytes,
                                      "the document's picture of " + std::to_string(doc.width) + " x " +
                                          std::to_string(doc.height) + " pixels");
    }
    Source* file_;
};

// A document's own pixels once an edit changed what its layers show: their composite then (`key` the
// digest of the layer states it was made from), handed once to the pixel store, which keeps them.
class EditedPixels final : public rasters::PendingPixels {
public:
    EditedPixels(uint64_t key, Raster r) : key(key), raster_(std::move(r)) {}
    const uint64_t key;
    bool make(Raster& r) const override {
        r = std::move(raster_);
        return true;
    }
    bool rows(int32_t width, int32_t height, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out,
              size_t stride) const override {
        bool own = raster_.width == width && raster_.height == height && raster_.px.size() == size_t(width) * height;
        for (int32_t k = 0; k < h; ++k) {
            uint32_t* to = out + size_t(k) * stride;
            if (own) std::memcpy(to, &raster_.px[size_t(y + k) * size_t(width) + size_t(x)], size_t(w) * 4);
            else std::fill(to, to + w, 0u);
        }
        return true;
    }

private:
    mutable Raster raster_;
};

// The classes of the fill and adjustment layers a record can stand for, with the values of each that a save
// does not write into its block (kept as read: a change to one of them fails the save). The others are read
// from the block and written back into it (psd/layers/adjustmentlayers/adjustment_settings.cpp).
struct KindClass {
    const char* adjustment;  // adjustment_of()'s name, null for a fill layer
    const char* type;
    const char* kept[14];
};
constexpr char kFillLayer[] = "Brimle.PSD.FileFormats.Psd.Layers.FillLayers.FillLayer";
#define ADJUSTMENT(name) "Brimle.PSD.FileFormats.Psd.Layers.AdjustmentLayers." name
const KindClass kKindClasses[] = {
    {nullptr, kFillLayer, {}},
    {"brightnesscontrast", ADJUSTMENT("BrightnessContrastLayer"), {}},
    {"levels", ADJUSTMENT("LevelsLayer"), {}},
    {"curves", ADJUSTMENT("CurvesLayer"), {"IsDiscreteManagerUsed", "IsContinuousManagerUsed"}},
    {"exposure", ADJUSTMENT("ExposureLayer"), {}},
    {"vibrance", ADJUSTMENT("VibranceLayer"), {}},
    {"huesaturation", ADJUSTMENT("HueSaturationLayer"), {}},
    {"colorbalance", ADJUSTMENT("ColorBalanceAdjustmentLayer"), {}},
    {"blackandwhite", ADJUSTMENT("BlackWhiteAdjustmentLayer"), {}},
    {"photofilter", ADJUSTMENT("PhotoFilterLayer"), {}},
    {"channelmixer", ADJUSTMENT("RgbChannelMixerLayer"), {}},
    {"invert", ADJUSTMENT("InvertAdjustmentLayer"), {}},
    {"posterize", ADJUSTMENT("PosterizeLayer"), {}},
    {"threshold", ADJUSTMENT("ThresholdLayer"), {}},
    {"gradientmap", ADJUSTMENT("GradientMapLayer"), {}},
    {"selectivecolor", ADJUSTMENT("SelectiveColorLayer"), {}},
};
// The values of every adjustment class, kept as read where its block does not parse.
const char* const kAllSettings[] = {
    "Brightness", "Contrast", "Exposure", "Offset", "GammaCorrection", "Vibrance", "Saturation", "Hue", "Lightness",
    "Colorize", "PreserveLuminosity", "ShadowsCyanRedBalance", "ShadowsMagentaGreenBalance", "ShadowsYellowBlueBalance",
    "MidtonesCyanRedBalance", "MidtonesMagentaGreenBalance", "MidtonesYellowBlueBalance", "HighlightsCyanRedBalance",
    "HighlightsMagentaGreenBalance", "HighlightsYellowBlueBalance", "Reds", "Yellows", "Greens", "Cyans", "Blues",
    "Magentas", "UseTint", "TintColor", "BwPresetKind", "BlackAndWhitePresetFileName", "TintColorRed", "TintColorGreen",
    "TintColorBlue", "Color", "Density", "Monochrome", "Levels", "Level", "CorrectionMethod", "FillSettings",
    "GradientSettings",
};
// An adjustment no class of its own stands for (a colour lookup): the base class.
const KindClass kAnyAdjustment = {"", ADJUSTMENT("AdjustmentLayer"), {}};
#undef ADJUSTMENT

// The fill or adjustment class of a record of `kind` (null for a record of another kind).
const KindClass* kind_class(const psdfile::Layer& l, psdfile::LayerKind kind) {
    switch (kind) {
    case psdfile::LayerKind::SolidColorFill: case psdfile::LayerKind::GradientFill: case psdfile::LayerKind::PatternFill:
        return &kKindClasses[0];
    case psdfile::LayerKind::Adjustment: {
        std::string name = psdfile::adjustment_of(l);
        for (const KindClass& k : kKindClasses)
            if (k.adjustment != nullptr && name == k.adjustment) return &k;
        return &kAnyAdjustment;
    }
    default: return nullptr;
    }
}

// The runtime type of a record's layer object; `doc` says a channel mixer's colour model.
const char* layer_type(const psdfile::Document& doc, const psdfile::Layer& l) {
    psdfile::LayerKind kind = psdfile::kind_of(l);
    switch (kind) {
    case psdfile::LayerKind::Group: return documents::kGroupType;
    case psdfile::LayerKind::Artboard: return runtime_name::ArtboardLayer;
    case psdfile::LayerKind::Type: return documents::kTextLayerType;
    case psdfile::LayerKind::Shape: return documents::kShapeLayerType;
    case psdfile::LayerKind::SmartObject: return documents::kSmartObjectLayerType;
    default: break;
    }
    const KindClass* k = kind_class(l, kind);
    if (k == nullptr) return documents::kLayerType;
    if (k->adjustment != nullptr && std::strcmp(k->adjustment, "channelmixer") == 0 && doc.mode == psdfile::ColorMode::CMYK)
        return "Brimle.PSD.FileFormats.Psd.Layers.AdjustmentLayers.CmykChannelMixerLayer";
    return k->type;
}

// Gives a loaded layer the values of the field blocks its record holds.
void fields_of_record(void* layer, const psdfile::Layer& l) {
    for (const FieldBlock& f : kFieldBlocks)
        if (const psdfile::TaggedBlock* b = l.block(field_key(&l, f)); b != nullptr && b->data.size() >= size_t(f.width)) {
            int64_t v = field_value(*b, f);
            if (v >= 0) set(layer, f.property, gen::of_int(int32_t(v)));
        }
}

// A text layer's text as its type tool block holds it, with the block's style runs for its text data.
void text_of_record(void* layer, Source* file, const psdfile::Layer& l) {
    const psdfile::TaggedBlock* block = l.block("TySh");
    psdfile::TypeToolText text;
    if (block == nullptr || !psdfile::read_type_tool(block->data, text)) return;
    py::Value value;
    value.tag = py::Value::Tag::String;
    value.text = text.text;
    set(layer, "Text", value);
    set(layer, "InnerText", value);
    // Text on a path: its path is kept in the document's text engine data, in its story's frame, read when
    // the layer's type data is first asked for.
    auto* runs = new text_runs::Runs(std::move(text.runs), block->data, l.left, l.top, file, file->text_engine.get());
    set(layer, text_runs::kProperty, py::Value::of_object(runs));
}

// Notes the values of a loaded layer that a save does not write (each kept in its record as read), so that
// a change of one fails the save.
void keep_unwritten(void* layer, const psdfile::Layer& l, const char* type, bool settings_read) {
    using F = psd_resources::KeptField;
    constexpr char kRecordRanges[] = "record's blending ranges", kRecordChannels[] = "record's channel information";
    if (type == documents::kTextLayerType)
        psd_resources::keep_as_read(layer, {F{"LayerCreationDateTime", "'cust' block"},
                                            F{"LayerBlendingRangesData", kRecordRanges},
                                            F{"ChannelInformation", kRecordChannels}, F{"WarpSettings", "'TySh' block"}});
    else if (type == documents::kShapeLayerType)
        psd_resources::keep_as_read(layer, {F{"LayerCreationDateTime", "'cust' block"},
                                            F{"LayerBlendingRangesData", kRecordRanges},
                                            F{"ChannelInformation", kRecordChannels},
                                            F{"Fill", "fill setting block"}, F{"Stroke", "'vstk' block"}});
    else if (type == documents::kSmartObjectLayerType)
        psd_resources::keep_as_read(layer, {F{"LayerCreationDateTime", "'cust' block"},
                                            F{"LayerBlendingRangesData", kRecordRanges},
                                            F{"ChannelInformation", kRecordChannels}});
    else if (const KindClass* k = kind_class(l, psdfile::kind_of(l))) {
        // A fill or adjustment layer's settings the save does not write stay in their block as read, and so
        // do all of them where the block could not be read.
        const psdfile::TaggedBlock* settings = psdfile::kind_block(l);
        std::string block = "'" + (settings != nullptr ? settings->key : std::string("????")) + "' block";
        std::vector<F> fields = {F{"LayerCreationDateTime", "'cust' block"}, F{"LayerBlendingRangesData", kRecordRanges},
                                 F{"ChannelInformation", kRecordChannels}};
        for (const char* p : k->kept)
            if (p != nullptr) fields.push_back(F{p, block.c_str()});
        if (!settings_read)
            for (const char* p : kAllSettings) fields.push_back(F{p, block.c_str()});
        psd_resources::keep_as_read(layer, fields.data(), fields.size());
    } else
        psd_resources::keep_as_read(layer, {F{"LayerCreationDateTime", "'cust' block"},
                                            F{"LayerBlendingRangesData", kRecordRanges},
                                            F{"ChannelInformation", kRecordChannels}});
}

// The layer object of one record of the runtime type, its pixels decoded when first read; null with a
// managed exception.
void* record_object(Source* file, size_t index, const char* type) {
    const psdfile::Layer& l = file->doc.layers[index];
    bool artboard = type == runtime_name::ArtboardLayer;
    bool group = type == documents::kGroupType || artboard;
    int32_t edges[4] = {l.left, l.top, l.right, l.bottom};
    if (int32_t placed[4]; artboard && psdfile::artboard_rect(l, placed))  // where its artboard data places it
        std::copy(placed, placed + 4, edges);
    int32_t right = std::max(edges[0], edges[2]), bottom = std::max(edges[1], edges[3]);
    auto* record = new Record(file, index);
    record->add_ref();  // held here until the layer holds it
    void* layer = documents::new_layer(type, edges[0], edges[1], right, bottom, psdfile::layer_name(l), record);
    if (layer != nullptr) {
        set(layer, "Opacity", gen::of_uint(l.opacity));
        set(layer, "BlendModeKey", gen::of_uint(key_code(group ? psdfile::effective_blend_key(l) : l.blend_key)));
        set(layer, "Flags", gen::of_uint(l.flags));
        set(layer, "Clipping", gen::of_uint(l.clipping));
        set(layer, "IsVisible", gen::of_uint(l.visible() ? 1 : 0));
        fields_of_record(layer, l);
        set(layer, "Filler", gen::of_uint(l.filler));
        set(layer, kRecord, py::Value::of_object(record));
        if (type == documents::kTextLayerType) text_of_record(layer, file, l);
        if (std::strcmp(type, kFillLayer) == 0) {  // FillType: COLOR, GRADIENT, PATTERN
            psdfile::LayerKind kind = psdfile::kind_of(l);
            set(layer, "FillType", gen::of_int(kind == psdfile::LayerKind::SolidColorFill ? 0
                                               : kind == psdfile::LayerKind::GradientFill ? 1 : 2));
        }
        bool settings_read = adjustment_settings::load(layer, l, file->doc) || fill_layers::load(layer, l);
        keep_unwritten(layer, l, type, settings_read);
    }
    record->release();
    return layer;
}

// Gives `owner` the layer objects of the nodes as its layers, a group each with its children and its divider
// (of its end marker's record, made anew when the file has none); false with a managed exception. The tree is
// walked with an explicit stack, a level a group open: no stack of its depth.
bool store_nodes(Source* file, const std::vector<psdfile::LayerNode>& nodes, void* owner) {
    struct Level {
        const std::vector<psdfile::LayerNode>* nodes;
        size_t next;
        void* owner;    // the level's group (held here), or the document
        void* divider;  // the group's divider (held here), null for the document's level
        coll::Values values;
    };
    std::vector<Level> levels;
    levels.push_back(Level{&nodes, 0, owner, nullptr, {}});
    levels.back().values.reserve(nodes.size());
    bool ok = true;
    while (!levels.empty()) {
        if (Level& level = levels.back(); ok && level.next < level.nodes->size()) {
            const psdfile::LayerNode& node = (*level.nodes)[level.next++];
            const psdfile::Layer& l = file->doc.layers[node.index];
            const bool group = !node.children.empty() || psdfile::section_type(l) == 1 || psdfile::section_type(l) == 2;
            const char* type = layer_type(file->doc, l);
            if (group && type != runtime_name::ArtboardLayer) type = documents::kGroupType;
            void* layer = record_object(file, node.index, type);
            if (layer == nullptr) {
                ok = false;
            } else if (!group) {
                level.values.push_back(gen::of_handle(layer));
                free_handle(layer);
            } else {
                void* divider = node.end != psdfile::kNoRecord ? record_object(file, node.end, documents::kDividerType)
                                                               : documents::divider_of(layer);
                if (divider == nullptr) {
                    free_handle(layer);
                    ok = false;
                } else {
                    levels.push_back(Level{&node.children, 0, layer, divider, {}});
                    levels.back().values.reserve(node.children.size());
                }
            }
            continue;
        }
        // The level's layers made (or a failure met): stored into its owner, a group then into the level above.
        Level done = std::move(levels.back());
        levels.pop_back();
        if (ok) ok = documents::store_layers(done.owner, std::move(done.values));
        if (done.divider == nullptr) continue;
        if (ok) documents::set_divider(done.owner, done.divider);
        free_handle(done.divider);
        if (ok) levels.back().values.push_back(gen::of_handle(done.owner));
        free_handle(done.owner);
    }
    return ok;
}

}  // namespace

bool refresh_pixels(void* self) {
    // A document read from a file, or a made one that follows its layers (follow_layers), as a loaded one
    // does once edited.
    const py::Value* kept = find(self, kSource);
    if (kept == nullptr) return true;
    const Source* file = kept->tag == py::Value::Tag::Object ? dynamic_cast<const Source*>(kept->obj) : nullptr;
    if (file == nullptr && kept->tag != py::Value::Tag::UInt64) return true;
    const rasters::PendingPixels* from = rasters::origin(self);
    // Pixels written to it stay as written (a picture whose planes are still the file's samples was not).
    if (from == nullptr && !(picture_record(self) != nullptr && rasters::deep_as_read(self))) return true;
    const auto* made = dynamic_cast<const EditedPixels*>(from);
    if (file == nullptr && made == nullptr) return true;
    // Looked at already, and no call but this read came between (the read's own call counts one).
    const uint64_t now = gen::changes();
    py::Value* seen = gen::property(self, kPictureSeen);
    if (seen == nullptr) return false;
    const bool current = seen->tag == py::Value::Tag::UInt64 && now - seen->u <= 1;
    *seen = gen::of_uint(now);
    if (current) return true;
    bool edited = false;
    uint64_t key = 0;
    Raster r;
    // A CMYK or Lab document composites in its own mode, and a 16- or 32-bit one at its depth: its pixels are
    // those its export writes, made by the save its export makes, which reads none of them (they are given
    // their canvas alone meanwhile).
    const bool exported = reports_export(self);
    // A read that fails leaves the next one to look again, not to take the pixels as they were.
    auto failed = [&] {
        *gen::property(self, kPictureSeen) = py::Value();
        return false;
    };
    if (!edited_picture(self, made != nullptr ? made->key : 0, edited, key, r, file == nullptr, !exported)) return failed();
    const int32_t width = r.width, height = r.height;
    auto give = [&](uint64_t made_of, Raster&& px) {
        auto* pixels = new EditedPixels(made_of, std::move(px));
        pixels->add_ref();
        rasters::defer(self, width, height, pixels);  // the canvas as it is now
        pixels->release();
    };
    if (!edited) {
        if (made == nullptr) return true;
        rasters::PendingPixels* pixels = picture_record(self) != nullptr
                                             ? picture_record(self)  // the edit undone: the file's picture again
                                             : new MergedPixels(const_cast<Source*>(file));
        pixels->add_ref();
        rasters::defer(self, int32_t(file->doc.width), int32_t(file->doc.height), pixels);
        pixels->release();
        return true;
    }
    if (made != nullptr && made->key == key) return true;
    if (exported) {
        // Meanwhile the canvas alone, of no composite (key 0): made again by the next read if this one fails.
        give(0, Raster{width, height, {}});
        Raster shown;
        if (exported_view(self, shown) && shown.width == width && shown.height == height) {
            give(key, std::move(shown));
            return true;
        }
        // no picture at depth: the 8-bit composite
        if (py::py_error_pending() || !edited_picture(self, 0, edited, key, r, file == nullptr)) return failed();
    }
    give(key, std::move(r));
    return true;
}

void follow_layers(void* doc) {
    if (find(doc, kSource) != nullptr || rasters::origin(doc) != nullptr) return;
    set(doc, kSource, gen::of_uint(1));  // no file: its layers
    // Made when first read: no composite gives key 0.
    auto* pixels = new EditedPixels(0, Raster());
    pixels->add_ref();
    rasters::defer(doc, int32_t(get_int(doc, "Width")), int32_t(get_int(doc, "Height")), pixels);
    pixels->release();
}

bool shows_merged_image(void* self) {
    if (!refresh_pixels(self)) return false;
    const Source* file = file_of(self);
    if (file == nullptr || !file->merged_is_real()) return false;
    const rasters::PendingPixels* from = rasters::origin(self);
    // A picture kept at depth shows the file's merged image while its planes are the samples read from it.
    return from != nullptr ? dynamic_cast<const MergedPixels*>(from) != nullptr
                           : picture_record(self) != nullptr && rasters::deep_as_read(self);
}

bool is_psd(const files::Bytes& data) { return data.size() >= 4 && std::memcmp(data.data(), "8BPS", 4) == 0; }

void* open(files::Bytes data) {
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
        // A picture kept at depth: the record its planes are read from.
        if (keeps_own_picture(d)) set(self, kPictureRecord, py::Value::of_object(merged));
        if (!store_nodes(file, tree, self)) {
            free_handle(self);
            self = nullptr;
        } else {
            animation::read_timeline(self);
        }
    }
    merged->release();
    file->release();
    return self;
}

namespace {
// Takes a property out of an object (its lazy reader makes it again when next asked).
void forget(void* obj, const char* name) {
    if (auto* inst = dynamic_cast<gen::Instance*>(object_of(obj))) inst->props.erase(name);
}
}  // namespace

bool reopen_in_place(void* self, files::Bytes data) {
    if (file_of(self) == nullptr) return false;
    psdfile::Document doc;
    try {
        doc = psdfile::read_records(data.data(), data.size());
    } catch (const psdfile::LoadError& e) {
        return load_failed(e);
    }
    coll::Values flat;
    if (!layer_tree::flat_list(self, flat)) return false;
    if (flat.size() != doc.layers.size()) return false;
    std::vector<void*> layers;
    for (const py::Value& v : flat) layers.push_back(layer_tree::is_object(v) ? layer_tree::handle_of(v) : nullptr);
    auto release = [&] {
        for (void* layer : layers)
            if (layer != nullptr) free_handle(layer);
    };
    if (std::find(layers.begin(), layers.end(), nullptr) != layers.end()) return release(), false;
    auto* file = new Source(std::move(data), std::move(doc));
    file->add_ref();  // held here until the document holds it
    const psdfile::Document& d = file->doc;
    for (size_t k = 0; k < layers.size(); ++k) {
        void* layer = layers[k];
        const psdfile::Layer& l = d.layers[k];
        auto* record = new Record(file, k);
        set(layer, kRecord, py::Value::of_object(record));
        // Its pixels are the record's (where it keeps bounds of its own, as an artboard does, its size).
        const int64_t width = std::max<int64_t>(0, get_int(layer, "Right") - get_int(layer, "Left"));
        const int64_t height = std::max<int64_t>(0, get_int(layer, "Bottom") - get_int(layer, "Top"));
        rasters::replace_pending(layer, int32_t(std::min<int64_t>(width, INT32_MAX)), int32_t(std::min<int64_t>(height, INT32_MAX)),
                                 record);
        // The record's blocks lie where the layer stands now.
        if (find(layer, kPlacedAt) != nullptr) set(layer, kPlacedAt, py::Value());
        // A mask read or set is the record's from now on: its samples decoded from it at its depth.
        const py::Value* mask = find(layer, "LayerMaskData");
        if (mask != nullptr && mask->tag == py::Value::Tag::Object && l.mask.present) {
            void* m = new_handle(mask->obj);
            set(m, kMaskSource, py::Value::of_object(record));
            forget(m, "ImageData");
            forget(m, "UserMaskData");
            free_handle(m);
        }
    }
    release();
    auto* merged = new MergedPixels(file);
    merged->add_ref();
    set(self, kSource, py::Value::of_object(file));
    set(self, kPictureRecord, keeps_own_picture(d) ? py::Value::of_object(merged) : py::Value());
    set(self, kPictureSeen, py::Value());
    rasters::replace_pending(self, int32_t(d.width), int32_t(d.height), merged);
    merged->release();
    file->release();
    return true;
}

const std::vector<psdfile::TaggedBlock>* file_blocks(void* layer) {
    const Record* record = kept_record(layer);
    return record != nullptr ? &record->file()->doc.layers[record->index()].blocks : nullptr;
}

const std::vector<psdfile::ResourceBlock>* file_resources(void* document) {
    const Source* file = file_of(document);
    return file != nullptr ? &file->doc.resources : nullptr;
}

}  // namespace standin::psd_files

// `global_layer_resources` of a document: the typed resources of its document-level blocks (its patterns,
// its text engine data, ...), made at the first read from the blocks it holds now; a made document holds none.
void* behaviour::PsdImage__get_GlobalLayerResources(void* self) {
    if (standin::psd_files::file_of(self) == nullptr) return standin::psd_resources::global_resources(self, nullptr);
    const std::vector<psdfile::TaggedBlock> blocks = standin::psd_files::document_blocks(self);
    return standin::psd_resources::global_resources(self, &blocks);
}

namespace standin::psd_files {

// ---- blend mode keys ----
//
// A layer keeps the blend key its file holds, and saves it back, until the user sets another; a key that
// is no BlendMode member reads as NORMAL (as it composites), as every enumeration property reads a value no
// member has as its natural default. A layer that holds none reads ABSENT.

namespace {

uint32_t blend_mode_of(void* self) {
    const py::Value* slot = find(self, "BlendModeKey");
    return slot != nullptr && slot->tag != py::Value::Tag::Null ? uint32_t(gen::int_of(*slot)) : 0;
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
