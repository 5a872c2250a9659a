// A layer's effects between its blending options and its 'lfx2' block: a loaded layer's effects (drop and
// inner shadows, outer glow, colour, gradient and pattern overlays, strokes) made from the block on the first
// read of its blending options, and the block a save writes from the effects the options hold then (an
// effect changed is written into its descriptor, one added gets a descriptor, one removed loses its own;
// the kinds the options do not hold, such as inner glows, bevels and satins, stay as read).
#include "psd/layers/layereffects/effect_blocks.h"

#include <behaviour/coreexceptions.h>
#include <behaviour/fileformats_psd_layers_layereffects.h>
#include <behaviour/generic.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "psd/layers/adjustmentlayers/adjustment_parts.h"
#include "psd/layers/filllayers/fill_objects.h"
#include "interop.h"
#include "psd/psd_documents.h"
#include "psd/psd_resources.h"
#include "standin/psdfile/layer_kinds.h"

using namespace standin;
using namespace standin::adjustment_parts;
using psdfile::Bytes;
using psdfile::DNode;

namespace {

constexpr char kEffects[] = "Brimle.PSD.FileFormats.Psd.Layers.LayerEffects.";

// Each kind the options hold: its class, its LayerEffectsTypes value, the descriptor's key for one effect
// and for a list of them.
struct EffectKindOf {
    const char* cls;
    int type;
    const char* key;
    const char* multi;
};
const EffectKindOf kKinds[] = {
    {"DropShadowEffect", 0, "DrSh", "dropShadowMulti"},   {"InnerShadowEffect", 7, "IrSh", "innerShadowMulti"},
    {"OuterGlowEffect", 1, "OrGl", nullptr},              {"ColorOverlayEffect", 4, "SoFi", "solidFillMulti"},
    {"GradientOverlayEffect", 3, "GrFl", "gradientFillMulti"}, {"PatternOverlayEffect", 2, "patternFill", nullptr},
    {"StrokeEffect", 8, "FrFX", "frameFXMulti"},
};
const char* const kStrokeStyles[] = {"InsF", "CtrF", "OutF"};     // StrokePosition INSIDE, CENTER, OUTSIDE
const char* const kStrokeFills[] = {"SClr", "GrFl", "Ptrn"};      // FillType COLOR, GRADIENT, PATTERN

uint32_t key_code(const std::string& key) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 8) | uint8_t(k < key.size() ? key[k] : ' ');
    return v;
}
std::string key_text(uint32_t code) {
    std::string s(4, ' ');
    for (int k = 0; k < 4; ++k) s[size_t(k)] = char(code >> (8 * (3 - k)));
    return s;
}
// An integer item written where the value it rounds to differs (`unit` for a new item).
void put_int_item(DNode& owner, const char* key, int64_t v, const char* unit) {
    const DNode* n = owner.find(key);
    if (n != nullptr && std::llround(n->number(double(v) + 1)) == v) return;
    owner.item(key).set_number(double(v), unit);
}
void put_flag_item(DNode& owner, const char* key, bool v) {
    const DNode* n = owner.find(key);
    if (n != nullptr && n->type == "bool" && n->boolean(!v) == v) return;
    owner.item(key).set_bool(v);
}
void put_enum_item(DNode& owner, const char* key, const char* type, const std::string& v) {
    if (owner.enum_of(key) != v) owner.item(key).set_enum(type, v.c_str());
}
// An opacity: 0..255 on the object, percent in the descriptor.
void put_opacity(DNode& owner, uint8_t v) {
    const DNode* n = owner.find("Opct");
    if (n != nullptr && std::lround(n->number(-1) * 2.55) == v) return;
    owner.item("Opct").set_unit("#Prc", std::round(v / 2.55 * 10) / 10);
}

void put_color_property(void* obj, const char* name, uint32_t argb) {
    void* color = fill_objects::new_color(argb);
    put(obj, name, gen::of_handle(color));
    free_handle(color);
}
void put_settings(void* obj, const char* name, int fill_type, const DNode& d) {
    void* s = fill_objects::new_fill_settings(fill_type, d);
    put(obj, name, gen::of_handle(s));
    if (s != nullptr) free_handle(s);
}

// The values of an effect's descriptor given to its object.
void read_effect(void* e, const EffectKindOf& k, const DNode& d) {
    put_int(e, "EffectType", k.type);
    put_int(e, "IsVisible", d.flag("enab", true));
    put_int(e, "BlendMode", key_code(psdfile::descriptor_blend_key(d.enum_of("Md  "))));
    put_int(e, "Opacity", std::lround(std::fmin(std::fmax(d.num("Opct", 100), 0.0), 100.0) * 2.55));
    uint32_t argb = 0xFF000000u;
    fill_objects::color_of(d.find("Clr "), argb);
    std::string cls = k.cls;
    if (cls == "DropShadowEffect" || cls == "InnerShadowEffect") {
        put_color_property(e, "Color", argb);
        put_int(e, "Angle", std::lround(d.num("lagl", 120))), put_int(e, "UseGlobalLight", d.flag("uglg", true));
        put_int(e, "Distance", std::lround(d.num("Dstn", 5))), put_int(e, "Spread", std::lround(d.num("Ckmt", 0)));
        put_int(e, "Size", std::lround(d.num("blur", 5))), put_int(e, "Noise", std::lround(d.num("Nose", 0)));
        if (cls == "DropShadowEffect") put_int(e, "KnocksOut", d.flag("layerConceals", true));
    } else if (cls == "OuterGlowEffect") {
        put_settings(e, "FillColor", d.find("Grad") != nullptr ? 1 : 0, d);
        put_int(e, "Spread", std::lround(d.num("Ckmt", 0))), put_int(e, "Size", std::lround(d.num("blur", 5)));
        put_int(e, "Noise", std::lround(d.num("Nose", 0))), put_int(e, "IsAntiAliasing", d.flag("AntA", false));
        put_int(e, "IsSoftBlend", d.enum_of("GlwT") != "PrBL"), put_int(e, "Range", std::lround(d.num("Inpr", 50)));
        put_int(e, "Jitter", std::lround(d.num("ShdN", 0)));
    } else if (cls == "ColorOverlayEffect") {
        put_color_property(e, "Color", argb);
    } else if (cls == "GradientOverlayEffect") {
        put_settings(e, "Settings", 1, d);
    } else if (cls == "PatternOverlayEffect") {
        put_settings(e, "Settings", 2, d);
    } else if (cls == "StrokeEffect") {
        std::string style = d.enum_of("Styl"), fill = d.enum_of("PntT");
        put_int(e, "Position", style == "InsF" ? 0 : style == "CtrF" ? 1 : 2);
        put_int(e, "Size", std::lround(d.num("Sz  ", 3))), put_int(e, "Overprint", d.flag("overprint", false));
        put_settings(e, "FillSettings", fill == "GrFl" ? 1 : fill == "Ptrn" ? 2 : 0, d);
    }
}

// An object's values written into its effect's descriptor (made for its kind where `d` is empty); false with
// the managed exception for a value no item holds.
bool write_effect(void* e, const EffectKindOf& k, DNode& d) {
    if (!d.is_object()) {
        d.set_object(k.key);
        d.item("enab").set_bool(true), d.item("present").set_bool(true), d.item("showInDialog").set_bool(true);
    } else if (d.find("present") != nullptr) {  // a placeholder an effect takes the place of
        put_flag_item(d, "present", true);
    }
    put_flag_item(d, "enab", int_of(e, "IsVisible", 1) != 0);
    std::string key = key_text(uint32_t(int_of(e, "BlendMode", int64_t(key_code("norm")))));
    if (psdfile::descriptor_blend_key(d.enum_of("Md  ")) != key || d.find("Md  ") == nullptr)
        d.item("Md  ").set_enum("BlnM", psdfile::descriptor_blend_value(key, d.enum_of("Md  ")).c_str());
    put_opacity(d, uint8_t(int_of(e, "Opacity", 255)));
    std::string cls = k.cls, what = "'lfx2' block's " + std::string(k.key) + " effect";
    if (cls == "DropShadowEffect" || cls == "InnerShadowEffect") {
        fill_objects::put_color(d, "Clr ", fill_objects::color_property(e, "Color", 0xFF000000u));
        put_flag_item(d, "uglg", int_of(e, "UseGlobalLight", 1) != 0), put_int_item(d, "lagl", int_of(e, "Angle", 120), "#Ang");
        put_int_item(d, "Dstn", int_of(e, "Distance"), "#Pxl"), put_int_item(d, "Ckmt", int_of(e, "Spread"), "#Pxl");
        put_int_item(d, "blur", int_of(e, "Size"), "#Pxl"), put_int_item(d, "Nose", int_of(e, "Noise"), "#Prc");
        if (cls == "DropShadowEffect") put_flag_item(d, "layerConceals", int_of(e, "KnocksOut", 1) != 0);
        return true;
    }
    if (cls == "OuterGlowEffect") {
        put_int_item(d, "Ckmt", int_of(e, "Spread"), "#Pxl"), put_int_item(d, "blur", int_of(e, "Size"), "#Pxl");
        put_int_item(d, "Nose", int_of(e, "Noise"), "#Prc"), put_flag_item(d, "AntA", int_of(e, "IsAntiAliasing") != 0);
        put_enum_item(d, "GlwT", "BETE", int_of(e, "IsSoftBlend", 1) != 0 ? "SfBL" : "PrBL");
        put_int_item(d, "Inpr", int_of(e, "Range", 50), "#Prc"), put_int_item(d, "ShdN", int_of(e, "Jitter"), "#Prc");
    } else if (cls == "ColorOverlayEffect") {
        fill_objects::put_color(d, "Clr ", fill_objects::color_property(e, "Color", 0xFF000000u));
        return true;
    } else if (cls == "StrokeEffect") {
        int64_t position = int_of(e, "Position", 2);
        put_enum_item(d, "Styl", "FStl", kStrokeStyles[position >= 0 && position < 3 ? position : 2]);
        put_int_item(d, "Sz  ", int_of(e, "Size", 3), "#Pxl"), put_flag_item(d, "overprint", int_of(e, "Overprint") != 0);
    }
    const char* slot = cls == "OuterGlowEffect" ? "FillColor" : cls == "StrokeEffect" ? "FillSettings" : "Settings";
    void* settings = object_in(e, slot);
    if (settings == nullptr) return true;
    int type = fill_objects::fill_type_of(settings);
    if (cls == "StrokeEffect" && type >= 0) put_enum_item(d, "PntT", "FrFl", kStrokeFills[type]);
    bool ok = fill_objects::put_fill_settings(settings, d, what);
    free_handle(settings);
    return ok;
}

const EffectKindOf* kind_of(void* effect) {
    Object* obj = effect != nullptr ? object_of(effect) : nullptr;
    if (obj == nullptr) return nullptr;
    for (const EffectKindOf& k : kKinds)
        if (obj->type()->full_name == std::string(kEffects) + k.cls) return &k;
    return nullptr;
}

// Whether an effect's descriptor stands for an effect: writers fill the kinds a layer has none of with
// placeholders marked not present, which are no effect, not even a hidden one.
bool present(const DNode& d) { return d.is_object() && d.flag("present", true); }

// The effect descriptors of a kind in a block's descriptor: the list's where it has one, else the one.
std::vector<const DNode*> nodes_of(const DNode& root, const EffectKindOf& k) {
    std::vector<const DNode*> out;
    if (const DNode* multi = k.multi != nullptr ? root.find(k.multi) : nullptr; multi != nullptr && multi->type == "VlLs") {
        for (const DNode& n : multi->items)
            if (present(n)) out.push_back(&n);
    } else if (const DNode* one = root.find(k.key); one != nullptr && present(*one)) {
        out.push_back(one);
    }
    return out;
}

// The block's descriptor (after the effects version and the descriptor version, 16), and the count of bytes
// that end the block after it (`tail`).
bool read_block(const Bytes& data, DNode& root, size_t* tail = nullptr) {
    if (data.size() < 8 || data[4] != 0 || data[5] != 0 || data[6] != 0 || data[7] != 16) return false;
    size_t used = 0;
    if (!psdfile::read_tree(data.data() + 8, data.size() - 8, root, &used)) return false;
    if (tail != nullptr) *tail = data.size() - 8 - used;
    return true;
}

// The options' effects of each kind, in their order (new handles, the caller frees them).
std::vector<std::vector<void*>> held_effects(void* options) {
    std::vector<std::vector<void*>> held(std::size(kKinds));
    py::Value* list = gen::property(options, "Effects");
    if (const coll::Values* values = list != nullptr ? gen::array_values(*list) : nullptr)
        for (const py::Value& v : *values) {
            if (v.tag != py::Value::Tag::Object || v.obj == nullptr) continue;
            void* e = new_handle(v.obj);
            const EffectKindOf* k = kind_of(e);
            if (k != nullptr) held[size_t(k - kKinds)].push_back(e);
            else free_handle(e);
        }
    return held;
}

}  // namespace

namespace standin::effect_blocks {

const psdfile::TaggedBlock* effects_block(const std::vector<psdfile::TaggedBlock>& blocks) {
    for (const char* key : {"lfx2", "lmfx", "lfxs"})
        for (const psdfile::TaggedBlock& b : blocks)
            if (b.key == key) return &b;
    return nullptr;
}

bool current_block(void* layer, psdfile::TaggedBlock& out) {
    const py::Value* slot = psd_files::find(layer, "Resources");
    if (const coll::Values* items = slot != nullptr ? gen::array_values(*slot) : nullptr) {
        std::vector<psdfile::TaggedBlock> blocks;
        for (const py::Value& v : *items) {
            if (v.tag != py::Value::Tag::Object || v.obj == nullptr) continue;
            psdfile::TaggedBlock b;
            void* resource = new_handle(v.obj);
            const bool read = psd_resources::layer_block(resource, b.signature, b.key, b.data);
            free_handle(resource);
            if (read) blocks.push_back(std::move(b));
        }
        const psdfile::TaggedBlock* b = effects_block(blocks);
        if (b != nullptr) out = *b;
        return b != nullptr;
    }
    const psd_files::Record* record = psd_files::kept_record(layer);
    const psdfile::TaggedBlock* b = record != nullptr ? effects_block(record->file()->doc.layers[record->index()].blocks) : nullptr;
    if (b != nullptr) out = *b;
    return b != nullptr;
}

void load(void* options, const psdfile::TaggedBlock* b) {
    DNode root;
    if (b == nullptr || !read_block(b->data, root)) return;
    put_int(options, "AreEffectsEnabled", root.flag("masterFXSwitch", true));
    coll::Values values;
    for (const EffectKindOf& k : kKinds)
        for (const DNode* d : nodes_of(root, k)) {
            void* e = gen::new_instance((std::string(kEffects) + k.cls).c_str());
            if (e == nullptr) continue;
            read_effect(e, k, *d);
            values.push_back(gen::of_handle(e));
            free_handle(e);
        }
    void* array = coll::new_items(runtime_name::ILayerEffect_array, true, std::move(values));
    if (array != nullptr) put(options, "Effects", gen::of_handle(array)), free_handle(array);
}

bool store(void* options, const psdfile::TaggedBlock* b, const std::string& layer_name, std::vector<psdfile::TaggedBlock>& out) {
    DNode root;
    size_t tail = 0;
    bool read = b != nullptr && read_block(b->data, root, &tail);
    if (b != nullptr && !read) return true;  // a block that does not read is kept as it is
    if (!read) {
        root = psdfile::new_tree("null");
        root.item("Scl ").set_unit("#Prc", 100);
        root.item("masterFXSwitch").set_bool(true);
    }
    put_flag_item(root, "masterFXSwitch", int_of(options, "AreEffectsEnabled", 1) != 0);
    std::vector<std::vector<void*>> held = held_effects(options);
    bool ok = true, any = false;
    for (size_t i = 0; i < std::size(kKinds) && ok; ++i) {
        const EffectKindOf& k = kKinds[i];
        std::vector<const DNode*> was = nodes_of(root, k);
        const DNode* multi = k.multi != nullptr ? root.find(k.multi) : nullptr;
        bool listed = multi != nullptr && multi->type == "VlLs";
        // A list's placeholders, which effects added beyond the list's own take the places of (as read).
        std::vector<const DNode*> spare;
        if (listed)
            for (const DNode& n : multi->items)
                if (n.is_object() && !present(n)) spare.push_back(&n);
        std::vector<DNode> nodes;
        for (size_t j = 0; j < held[i].size() && ok; ++j) {
            size_t added = j - std::min(j, was.size());
            DNode d = j < was.size() ? *was[j] : added < spare.size() ? *spare[added] : DNode();
            ok = write_effect(held[i][j], k, d);
            d.key_bytes.clear();
            nodes.push_back(std::move(d));
        }
        // The block's one effect of the kind stands for the first (a block with a list keeps both); a
        // placeholder there stays as read unless an effect takes its place.
        const DNode* single = root.find(k.key);
        if (ok && !held[i].empty() && (!listed || single != nullptr)) {
            DNode& one = root.item(k.key);
            if (!one.is_object()) one.type.clear();
            ok = write_effect(held[i][0], k, one);
        } else if (ok && held[i].empty() && single != nullptr && present(*single)) {
            root.remove(k.key);
        }
        for (void* e : held[i]) free_handle(e);
        any = any || !nodes.empty();
        if (!ok) break;
        if (nodes.size() > 1 && k.multi == nullptr) {
            raise(runtime_name::ImageSaveException,
                  ("Image saving failed: layer '" + layer_name + "' has " + std::to_string(nodes.size()) + " " + k.cls +
                   "s, and its 'lfx2' block holds one of them.").c_str());
            return false;
        }
        if (listed) {  // the effects in the places of the list's effects, its placeholders where they were
            DNode& many = *root.find(k.multi);
            std::vector<DNode> items;
            size_t next = 0, next_added = was.size();
            for (DNode& n : many.items)
                if (present(n) && next < was.size() && next < nodes.size()) items.push_back(std::move(nodes[next++]));
                else if (!present(n) && next_added < nodes.size()) items.push_back(std::move(nodes[next_added++]));
                else if (!present(n)) items.push_back(std::move(n));
            for (; next_added < nodes.size(); ++next_added) items.push_back(std::move(nodes[next_added]));
            if (items.empty()) root.remove(k.multi);
            else many.items = std::move(items);
        } else if (nodes.size() > 1) {
            DNode& many = root.item(k.multi);
            std::vector<uint8_t> key = many.key_bytes;
            many.set_list();
            many.items = std::move(nodes);
            many.key_bytes = key;
        }
    }
    if (!ok) return false;
    if (!read && !any) return true;  // no block, and no effect to give it
    Bytes bytes = {0, 0, 0, 0, 0, 0, 0, 16};
    if (read) std::copy(b->data.begin(), b->data.begin() + 4, bytes.begin());
    psdfile::write_tree(root, bytes);
    if (read) bytes.insert(bytes.end(), b->data.end() - long(tail), b->data.end());
    if (b == nullptr || bytes != b->data)
        out.push_back({b != nullptr ? b->signature : "8BIM", b != nullptr ? b->key : "lfx2", std::move(bytes)});
    return true;
}

void reload(void* options, const psdfile::TaggedBlock& block) {
    DNode root;
    if (!read_block(block.data, root)) return;
    put_int(options, "AreEffectsEnabled", root.flag("masterFXSwitch", true));
    std::vector<std::vector<void*>> held = held_effects(options);
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        std::vector<const DNode*> nodes = nodes_of(root, kKinds[i]);
        for (size_t j = 0; j < held[i].size(); ++j) {
            if (j < nodes.size()) read_effect(held[i][j], kKinds[i], *nodes[j]);
            free_handle(held[i][j]);
        }
    }
}

}  // namespace standin::effect_blocks
