// The stand-in's PSD and PSB files and raster exports: a document read becomes a document object whose
// layers (groups with their children, text, shape and smart-object layers by their records' kind) carry
// their records and pixels; the file's bytes stay with the document, so that saving writes back every
// block it does not change. Saving rebuilds the records from the layers as they are now.
#include "psd_files.h"

#include <standin/generated.h>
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

using namespace standin;
using rasters::Raster;

namespace standin::psd_files {

namespace {

const char kSource[] = "SourceDocument";  // the file's bytes, kept by the document (no member names it)
const char kRecord[] = "SourceRecord";    // a layer's record index in that file
const char kLoadException[] = "Brimle.PSD.CoreExceptions.ImageLoadException";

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

Raster raster_of(const std::vector<uint32_t>& argb, int32_t width, int32_t height) {
    Raster r;
    r.width = width, r.height = height;
    r.px = argb;
    r.px.resize(size_t(std::max(0, width)) * std::max(0, height), 0);
    return r;
}

const char* layer_type(const psdfile::Layer& l) {
    switch (psdfile::kind_of(l)) {
    case psdfile::LayerKind::Group: case psdfile::LayerKind::Artboard: return documents::kGroupType;
    case psdfile::LayerKind::Type: return documents::kTextLayerType;
    case psdfile::LayerKind::Shape: return documents::kShapeLayerType;
    case psdfile::LayerKind::SmartObject: return documents::kSmartObjectLayerType;
    default: return documents::kLayerType;
    }
}

bool store_nodes(const psdfile::Document& doc, const std::vector<psdfile::LayerNode>& nodes, void* owner);

// The layer object of one node (a group with its children); null with a managed exception.
void* layer_object(const psdfile::Document& doc, const psdfile::LayerNode& node) {
    const psdfile::Layer& l = doc.layers[node.index];
    bool group = !node.children.empty() || psdfile::section_type(l) == 1 || psdfile::section_type(l) == 2;
    int32_t right = std::max(l.left, l.right), bottom = std::max(l.top, l.bottom);
    void* layer = documents::new_layer(group ? documents::kGroupType : layer_type(l), l.left, l.top, right, bottom,
                                       psdfile::layer_name(l));
    if (layer == nullptr) return nullptr;
    rasters::write(layer, raster_of(psdfile::layer_argb(doc, l), right - l.left, bottom - l.top));
    set(layer, "Opacity", gen::of_uint(l.opacity));
    set(layer, "BlendModeKey", gen::of_uint(key_code(group ? psdfile::effective_blend_key(l) : l.blend_key)));
    set(layer, "Flags", gen::of_uint(l.flags));
    set(layer, "Clipping", gen::of_uint(l.clipping));
    set(layer, "IsVisible", gen::of_uint(l.visible() ? 1 : 0));
    if (const psdfile::TaggedBlock* fill = l.block("iOpa"); fill != nullptr && !fill->data.empty())
        set(layer, "FillOpacity", gen::of_int(fill->data[0]));
    set(layer, kRecord, gen::of_int(static_cast<int64_t>(node.index)));
    psd_resources::keep_layer_blocks(layer, l);
    if (group && !store_nodes(doc, node.children, layer)) {
        free_handle(layer);
        return nullptr;
    }
    return layer;
}

// Gives `owner` the layer objects of the nodes as its layers; false with a managed exception.
bool store_nodes(const psdfile::Document& doc, const std::vector<psdfile::LayerNode>& nodes, void* owner) {
    coll::Values values;
    for (const psdfile::LayerNode& n : nodes) {
        void* layer = layer_object(doc, n);
        if (layer == nullptr) return false;
        values.push_back(gen::of_handle(layer));
        free_handle(layer);
    }
    return documents::store_layers(owner, std::move(values));
}

// The document a file's bytes describe: what was read, or the one a document object began as.
bool source_of(void* self, psdfile::Document& doc) {
    const py::Value* kept = find(self, kSource);
    if (kept != nullptr && kept->tag == py::Value::Tag::Bytes && !kept->bytes.empty()) {
        doc = psdfile::read(kept->bytes.data(), kept->bytes.size());
        return true;
    }
    if (gen::property(self, "Width") == nullptr) return false;
    int64_t width = std::max<int64_t>(0, get_int(self, "Width")), height = std::max<int64_t>(0, get_int(self, "Height"));
    if (width * height > rasters::kMaxPixels) width = height = 0;  // no pixels of its own
    doc.version = static_cast<uint16_t>(get_int(self, "Version", 1) == 2 ? 2 : 1);
    doc.width = uint32_t(std::max<int64_t>(1, width)), doc.height = uint32_t(std::max<int64_t>(1, height));
    doc.channels = 4, doc.depth = 8, doc.mode = psdfile::ColorMode::RGB;
    doc.merged_alpha = true;
    return true;
}

bool same_state(const psdfile::LayerState& a, const psdfile::LayerState& b) {
    if (a.source != b.source || a.name != b.name || a.top != b.top || a.left != b.left || a.bottom != b.bottom ||
        a.right != b.right || a.opacity != b.opacity || a.clipping != b.clipping || a.flags != b.flags ||
        a.blend_key != b.blend_key || a.group != b.group || a.pixels_changed || a.children.size() != b.children.size())
        return false;
    for (size_t k = 0; k < a.children.size(); ++k)
        if (!same_state(a.children[k], b.children[k])) return false;
    return true;
}

// The states of the layers an owner holds now; false with a managed exception.
bool states_of(const psdfile::Document& source, void* owner, std::vector<psdfile::LayerState>& out) {
    coll::Values values;
    if (!documents::layers_of(owner, values)) return false;
    for (const py::Value& v : values) {
        if (v.tag != py::Value::Tag::Object) continue;
        void* layer = new_handle(v.obj);
        psdfile::LayerState s;
        int64_t record = get_int(layer, kRecord, -1);
        s.source = record >= 0 && size_t(record) < source.layers.size() ? static_cast<int>(record) : -1;
        if (const py::Value* name = find(layer, "Name"); name != nullptr && name->tag == py::Value::Tag::String)
            s.name = name->text;
        s.left = int32_t(get_int(layer, "Left")), s.top = int32_t(get_int(layer, "Top"));
        s.right = int32_t(get_int(layer, "Right")), s.bottom = int32_t(get_int(layer, "Bottom"));
        s.opacity = uint8_t(get_int(layer, "Opacity", 255));
        s.clipping = uint8_t(get_int(layer, "Clipping"));
        s.flags = uint8_t(get_int(layer, "Flags"));
        s.flags = get_int(layer, "IsVisible", 1) ? (s.flags & ~0x02) : (s.flags | 0x02);
        s.blend_key = key_text(uint32_t(get_int(layer, "BlendModeKey", key_code("norm"))));
        s.group = is_type(layer, documents::kGroupType);
        if (!psd_resources::layer_blocks(layer, s.source >= 0 ? &source.layers[size_t(s.source)] : nullptr, s)) {
            free_handle(layer);
            return false;
        }
        if (s.group) {
            bool ok = states_of(source, layer, s.children);
            if (!ok) {
                free_handle(layer);
                return false;
            }
        } else {
            Raster r;
            if (!rasters::read(layer, r)) {
                free_handle(layer);
                return false;
            }
            s.argb = r.px;
            const psdfile::Layer* original = s.source >= 0 ? &source.layers[size_t(s.source)] : nullptr;
            s.pixels_changed = original == nullptr || original->left != s.left || original->top != s.top ||
                               original->right != s.right || original->bottom != s.bottom ||
                               psdfile::layer_argb(source, *original) != s.argb;
            // A layer whose pixels cannot be read at the file's depth keeps its channels while they hold.
            if (original != nullptr && source.depth != 8 && !s.pixels_changed) s.argb.clear();
        }
        free_handle(layer);
        out.push_back(std::move(s));
    }
    return true;
}

// The document's source and the states of its layers now; false with a managed exception pending.
// `changed` says whether they differ from the file it came from.
bool gather(void* self, psdfile::Document& source, std::vector<psdfile::LayerState>& tree, bool& changed) {
    if (!source_of(self, source)) return false;
    if (!states_of(source, self, tree)) return false;
    std::vector<psdfile::LayerState> before = psdfile::states_of(source);
    const py::Value* kept = find(self, kSource);
    changed = tree.size() != before.size() || kept == nullptr || kept->bytes.empty();
    for (size_t k = 0; !changed && k < tree.size(); ++k) changed = !same_state(tree[k], before[k]);
    return true;
}

// The document as it is now; false with a managed exception pending.
bool current(void* self, psdfile::Document& out) {
    psdfile::Document source;
    std::vector<psdfile::LayerState> tree;
    bool changed = false;
    if (!gather(self, source, tree, changed)) return false;
    out = changed ? psdfile::rebuild(source, tree, true) : std::move(source);
    return psd_resources::apply(self, tree, changed, out);
}

// The RGBA pixels a raster export of a document encodes: its merged image while nothing changed, else the
// composite of its layers as they are now; false with a managed exception pending.
bool document_rgba(void* self, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height) {
    psdfile::Document source;
    std::vector<psdfile::LayerState> tree;
    bool changed = false;
    if (!gather(self, source, tree, changed)) return false;
    if (changed) rgba = psdfile::composite_of(source, tree);
    else if (source.merged.empty() || source.merged[0].empty()) rgba = psdfile::composite(source);
    else rgba = psdfile::merged_rgba(source);
    width = source.width, height = source.height;
    return true;
}

psdfile::ExportSettings export_settings(void* options, bool& known) {
    psdfile::ExportSettings s;
    std::string type = runtime_type(options);
    known = true;
    auto ends = [&](const char* suffix) {
        return type.size() >= std::strlen(suffix) && type.compare(type.size() - std::strlen(suffix), std::string::npos, suffix) == 0;
    };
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
    std::string type = runtime_type(options);
    return type.size() >= 11 && type.compare(type.size() - 11, std::string::npos, ".PsdOptions") == 0;
}

}  // namespace

bool is_psd(const std::vector<uint8_t>& data) { return data.size() >= 4 && std::memcmp(data.data(), "8BPS", 4) == 0; }

void* open(const std::vector<uint8_t>& data) {
    psdfile::Document doc;
    try {
        doc = psdfile::read(data.data(), data.size());
    } catch (const psdfile::LoadError& e) {
        raise(kLoadException, (std::string("Image loading failed: ") + e.what() + ".").c_str());
        return nullptr;
    }
    if (int64_t(doc.width) * doc.height > rasters::kMaxPixels) {
        raise(kLoadException, "Image loading failed: the image is larger than the stand-in holds.");
        return nullptr;
    }
    void* self = documents::new_document(int32_t(doc.width), int32_t(doc.height), int16_t(doc.mode),
                                         int16_t(doc.merged_compression), doc.version);
    if (self == nullptr) return nullptr;
    std::vector<uint8_t> rgba = doc.merged.empty() || doc.merged[0].empty() ? psdfile::composite(doc)
                                                                           : psdfile::merged_rgba(doc);
    Raster r;
    r.width = int32_t(doc.width), r.height = int32_t(doc.height);
    r.px.resize(size_t(r.width) * r.height);
    for (size_t p = 0; p < r.px.size(); ++p)
        r.px[p] = (uint32_t(rgba[p * 4 + 3]) << 24) | (uint32_t(rgba[p * 4]) << 16) | (uint32_t(rgba[p * 4 + 1]) << 8) |
                  rgba[p * 4 + 2];
    rasters::write(self, r);
    set(self, "ChannelsCount", gen::of_int(doc.channels));
    set(self, "BitsPerChannel", gen::of_int(doc.depth));
    set(self, "BitsPerPixel", gen::of_int(int64_t(doc.depth) * doc.channels));
    py::Value kept;
    kept.tag = py::Value::Tag::Bytes;
    kept.bytes = data;
    set(self, kSource, kept);
    psd_resources::keep_image_resources(self, doc.resources);
    if (!store_nodes(doc, psdfile::layer_tree(doc), self)) {
        free_handle(self);
        return nullptr;
    }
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
            out = psdfile::write(doc);
            return true;
        }
        // A raster export: the document's composite (its merged image while nothing changed), or the pixels.
        std::vector<uint8_t> rgba;
        uint32_t width = 0, height = 0;
        if (!is_type(self, documents::kDocumentType) || !document_rgba(self, rgba, width, height)) {
            Raster r;
            if (!rasters::read(self, r)) return false;
            width = uint32_t(std::max(0, r.width)), height = uint32_t(std::max(0, r.height));
            rgba.resize(r.px.size() * 4);
            for (size_t p = 0; p < r.px.size(); ++p) {
                uint32_t px = r.px[p];
                rgba[p * 4] = uint8_t(px >> 16), rgba[p * 4 + 1] = uint8_t(px >> 8), rgba[p * 4 + 2] = uint8_t(px);
                rgba[p * 4 + 3] = uint8_t(px >> 24);
            }
        }
        out = psdfile::encode(rgba, width, height, settings);
        return true;
    } catch (const psdfile::ExportError& e) {
        raise("Brimle.PSD.CoreExceptions.ImageSaveException", (std::string("Image saving failed: ") + e.what() + ".").c_str());
    } catch (const psdfile::LoadError& e) {
        raise("Brimle.PSD.CoreExceptions.ImageSaveException", (std::string("Image saving failed: ") + e.what() + ".").c_str());
    }
    return false;
}

}  // namespace standin::psd_files
