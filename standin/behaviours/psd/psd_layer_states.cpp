// A save's state of each layer as the user left it: its fields, settings, effects, mask and pixels over the
// record it was read from, and the states of a group's layers, walked as a tree.
#include "psd/psd_documents.h"
#include "standin/psdfile/channel_planes.h"
#include "psd/layers/adjustmentlayers/adjustment_settings.h"
#include "psd/layers/animation.h"
#include "psd/layers/layereffects/effect_blocks.h"
#include "psd/layers/filllayers/fill_layers.h"
#include "psd/layers/layer_tree.h"
#include "psd/layers/smartobjects/smart_files.h"
#include "standin/psdfile/color.h"
#include "standin/psdfile/composite_inputs.h"
#include "standin/psdfile/convert.h"
using namespace standin;
using rasters::Raster;

namespace standin::psd_files {

namespace {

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
        const char* key = field_key(record, f);
        const psdfile::TaggedBlock* was = record != nullptr ? record->block(key) : nullptr;
        int64_t before = was != nullptr && was->data.size() >= size_t(f.width) ? field_value(*was, f) : f.absent;
        int64_t now = get_int(layer, f.property, f.absent);
        if (now == before || (before < 0 && now == f.absent)) continue;
        if (now < 0 || now > (f.yes != 0 ? 1 : int64_t(f.bits))) {
            raise(runtime_name::ImageSaveException,
                  ("Image saving failed: the " + std::string(f.what) + " " + std::to_string(now) + " of layer '" +
                   to_utf8(s.name) + "' cannot be written into its '" + key + "' block (it holds 0 to " +
                   std::to_string(f.bits) + ").").c_str());
            return false;
        }
        if (!s.blocks_set && record != nullptr) s.blocks = record->blocks;
        s.blocks_set = true;
        psdfile::TaggedBlock* block = nullptr;
        for (psdfile::TaggedBlock& b : s.blocks)
            if (b.key == key) block = &b;
        if (block == nullptr) {
            s.blocks.push_back({"8BIM", key, std::vector<uint8_t>(f.size, 0)});
            block = &s.blocks.back();
        }
        if (block->data.size() < f.size) block->data.resize(f.size, 0);
        uint32_t word = f.yes != 0 ? (now != 0 ? f.yes : f.no) : (field_word(*block, f) & ~(f.bits | f.all)) | uint32_t(now);
        for (int k = 0; k < f.width; ++k) block->data[size_t(k)] = uint8_t(word >> (8 * (f.width - 1 - k)));
    }
    return true;
}

// An adjustment layer's settings as the user left them, in their blocks among the state's blocks where they
// differ from its record's (a new layer's block added).
void settings_state(const psdfile::Document& source, void* layer, psdfile::LayerState& s) {
    const psdfile::Layer* record = s.source >= 0 ? &source.layers[size_t(s.source)] : nullptr;
    std::vector<psdfile::TaggedBlock> changed;
    if (!adjustment_settings::store(layer, record, changed) || changed.empty()) return;
    if (!s.blocks_set && record != nullptr) s.blocks = record->blocks;
    s.blocks_set = true;
    for (psdfile::TaggedBlock& b : changed) {
        auto at = std::find_if(s.blocks.begin(), s.blocks.end(), [&](const psdfile::TaggedBlock& t) { return t.key == b.key; });
        if (at != s.blocks.end()) at->data = std::move(b.data);
        else s.blocks.push_back(std::move(b));
    }
}

// A layer's effects as its blending options hold them, in its effects block among the state's blocks where it
// differs from the block it has now; false with a managed exception. Options never read leave the block as read.
bool effects_state(const psdfile::Document& source, void* layer, psdfile::LayerState& s) {
    const py::Value* slot = find(layer, "BlendingOptions");
    if (slot == nullptr || slot->tag != py::Value::Tag::Object) return true;
    const psdfile::Layer* record = s.source >= 0 ? &source.layers[size_t(s.source)] : nullptr;
    std::vector<psdfile::TaggedBlock> changed;
    void* options = new_handle(slot->obj);
    // Written over the layer's effects block as it is now (an edit of its resources may have changed it).
    const std::vector<psdfile::TaggedBlock>* now = s.blocks_set ? &s.blocks : record != nullptr ? &record->blocks : nullptr;
    bool ok = effect_blocks::store(options, now != nullptr ? effect_blocks::effects_block(*now) : nullptr, to_utf8(s.name),
                                   changed);
    free_handle(options);
    if (!ok || changed.empty()) return ok;
    if (!s.blocks_set && record != nullptr) s.blocks = record->blocks;
    s.blocks_set = true;
    const std::string key = changed.front().key;
    auto at = std::find_if(s.blocks.begin(), s.blocks.end(), [&](const psdfile::TaggedBlock& t) { return t.key == key; });
    if (at != s.blocks.end()) at->data = std::move(changed.front().data);
    else s.blocks.push_back(std::move(changed.front()));
    return true;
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

// Whether a layer made here (no record of the file) holds nothing its new record has no place for: values no
// block of it is written for; false with the managed ImageSaveException naming it. (A smart object's placed
// blocks and file are written by smart_files.)
bool new_layer_writable(void* layer, const psdfile::LayerState& s) {
    std::string name = "new layer '" + to_utf8(s.name) + "'";
    static const char* const kAny[] = {"LayerCreationDateTime", "LayerBlendingRangesData", "ChannelInformation"};
    static const char* const kText[] = {"WarpSettings"};
    static const char* const kShape[] = {"Fill", "Stroke"};
    auto check = [&](const char* const* names, size_t n, const char* type) {
        if (type != nullptr && !is_type(layer, type)) return true;
        for (size_t k = 0; k < n; ++k)
            if (differs(layer, names[k])) {
                raise(runtime_name::ImageSaveException, ("Image saving failed: the " + std::string(names[k]) + " of " +
                                                         name + " cannot be written: its record has no block for it.").c_str());
                return false;
            }
        return true;
    };
    return check(kAny, std::size(kAny), nullptr) && check(kText, std::size(kText), documents::kTextLayerType) &&
           check(kShape, std::size(kShape), documents::kShapeLayerType);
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
        // An artboard stands where its artboard data places it, which the save does not rewrite.
        if (int32_t placed[4]; is_type(layer, runtime_name::ArtboardLayer) && psdfile::artboard_rect(l, placed)) {
            if (s.left != placed[0] || s.top != placed[1] || s.right != std::max(placed[0], placed[2]) ||
                s.bottom != std::max(placed[1], placed[3])) {
                raise(runtime_name::ImageSaveException,
                      ("Image saving failed: the bounds of artboard '" + to_utf8(s.name) +
                       "' cannot be written into its artboard block, which is kept as it was read.").c_str());
                return false;
            }
            s.left = l.left, s.top = l.top, s.right = l.right, s.bottom = l.bottom;
        }
    }
    // A display name of its own is the name the Unicode name block shows (the Pascal name stays the name's).
    if (const py::Value* shown = find(layer, "DisplayName"); shown != nullptr && shown->tag == py::Value::Tag::String) {
        const py::Value* made = find(layer, documents::kDisplayNameAsMade);
        bool own = made == nullptr || made->tag != py::Value::Tag::String || made->text != shown->text;
        s.has_shown = own && shown->text != s.name;
        if (s.has_shown) s.shown = shown->text;
    }
    s.opacity = uint8_t(get_int(layer, "Opacity", 255));
    s.filler = uint8_t(get_int(layer, "Filler"));
    s.clipping = uint8_t(get_int(layer, "Clipping"));
    s.flags = uint8_t(get_int(layer, "Flags"));
    s.flags = get_int(layer, "IsVisible", 1) ? (s.flags & ~0x02) : (s.flags | 0x02);
    s.blend_key = key_text(uint32_t(get_int(layer, "BlendModeKey", key_code("norm"))));
    s.group = is_type(layer, documents::kGroupType) || is_type(layer, runtime_name::ArtboardLayer);
    placed_state(layer, s);
    if (!psd_resources::layer_blocks(layer, s.source >= 0 ? &source.layers[size_t(s.source)] : nullptr, s)) return false;
    if (s.source >= 0 && !psd_resources::kept_unchanged_as(layer, [&s] { return "layer '" + to_utf8(s.name) + "'"; })) return false;
    if (s.source < 0 && !new_layer_writable(layer, s)) return false;
    if (!mask_state(file, source, layer, s) || !text_state(source, layer, s) || !field_states(source, layer, s))
        return false;
    settings_state(source, layer, s);
    if (!effects_state(source, layer, s)) return false;
    if (!fill_layers::store(layer, s.source >= 0 ? &source.layers[size_t(s.source)] : nullptr, s)) return false;
    if (!smart_files::placed_blocks(layer, s.source >= 0 ? &source.layers[size_t(s.source)].blocks : nullptr, s))
        return false;
    if (s.group) return true;
    const psdfile::Layer* original = s.source >= 0 ? &source.layers[size_t(s.source)] : nullptr;
    // A layer moved without a change of size keeps its record's channels (at its new place).
    bool moved = original == nullptr || original->width() != psdfile::extent(s.left, s.right) ||
                 original->height() != psdfile::extent(s.top, s.bottom);
    bool grayed = false;
    if (!moved && !colour_before_gray(layer, record, s, grayed)) return false;
    if (grayed) return true;
    // A layer that keeps its pixels at depth: its planes, unless they are still its record's.
    imaging::DeepImage* deep = nullptr;
    if (!rasters::deep_held(layer, deep)) return false;
    // 8-bit RGB and gray planes are the samples of the layer's ARGB pixels: those are saved.
    if (psdfile::Document header; deep != nullptr && !rasters::at_depth(layer, header)) deep = nullptr;
    if (deep != nullptr && (moved || record == nullptr || !rasters::deep_as_read(layer))) {
        Raster r;
        if (!rasters::read(layer, r) || !rasters::deep_held(layer, deep) || deep == nullptr) return false;
        s.argb = std::move(r.px);
        s.deep = std::make_shared<const imaging::DeepImage>(*deep);
        s.pixels_changed = true;
        return true;
    }
    if (deep != nullptr) return true;  // its record's channels as they are
    size_t count = 0;
    const uint32_t* stored = nullptr;
    if (!moved && record != nullptr && rasters::origin(layer) == record) {
        // Pixels never made, or made and not written since: the record's channels as they are.
    } else if (!moved && record != nullptr && rasters::pending(layer) != record &&
               (stored = rasters::stored(layer, count)) != nullptr) {
        // Pixels stored over the record's own rectangle: the same as its channels give, or its new pixels
        // (taken where they are: nothing writes them while the save runs).
        s.pixels_changed = !file->same_pixels(size_t(s.source), stored, count);
        if (s.pixels_changed) s.pixels_ref = stored, s.ref_count = count;
    } else if (moved || record == nullptr || rasters::pending(layer) != record) {
        Raster r;
        if (!rasters::read(layer, r)) return false;
        s.argb = std::move(r.px);
        s.pixels_changed = moved || !file->same_pixels(size_t(s.source), s.argb.data(), s.argb.size());
        // A layer whose pixels cannot be read at the file's depth keeps its channels while they hold.
        if (original != nullptr && source.depth != 8 && !s.pixels_changed) s.argb.clear();
    }
    return true;
}

}  // namespace

namespace {

// The state of one layer object and, for a group, of its divider (its children left to walk_states); false
// with a managed exception.
bool state_alone(const Source* file, const psdfile::Document& source, void* layer, psdfile::LayerState& s) {
    if (!layer_state(file, source, layer, s)) return false;
    if (!s.group) return true;
    void* divider = documents::divider_of(layer);
    s.end.emplace_back();
    bool ok = divider != nullptr && layer_state(file, source, divider, s.end.back());
    if (divider != nullptr) free_handle(divider);
    return ok;
}

bool walk_states(const Source* file, const psdfile::Document& source, void* owner, std::vector<psdfile::LayerState>& out,
                 size_t depth);

}  // namespace

bool node_state(const Source* file, const psdfile::Document& source, void* layer, psdfile::LayerState& s) {
    return state_alone(file, source, layer, s) && (!s.group || walk_states(file, source, layer, s.children, 1));
}

namespace {

// Whether a state gathered from a layer object is the same while its properties stand: every object they
// hold is one nothing changes once made (a record of the file), but for its mask object (`mask`, when it
// holds one), whose own properties hold none but records either. Numbers, texts and bytes are the values
// themselves.
bool holds_fixed_objects(const gen::Instance& inst, const gen::Instance** mask) {
    for (const auto& [name, v] : std::as_const(inst.props)) {
        if (v.tag == py::Value::Tag::PyObject) return false;
        if (v.tag != py::Value::Tag::Object || v.obj == nullptr) continue;
        if (const auto* r = dynamic_cast<const Record*>(v.obj); r != nullptr && r->deep_kept == nullptr) continue;
        // The links of the layer tree name where the layer stands, which its state does not read.
        if (psd_resources::is_as_read(v.obj) || dynamic_cast<const layer_tree::GroupLink*>(v.obj) != nullptr) continue;
        if (const gen::Instance* m = gen::instance_of(v.obj);
            mask != nullptr && *mask == nullptr && m != nullptr && name == "LayerMaskData" && holds_fixed_objects(*m, nullptr)) {
            *mask = m;
            continue;
        }
        return false;
    }
    return true;
}

// The state of a layer object of a file's own (not a group), as gathered before while neither its properties
// nor its mask object's changed since, else gathered now (and kept when it may be taken again); false with a
// managed exception.
bool kept_or_gathered(const Source* file, const psdfile::Document& source, Object* obj, psdfile::LayerState& s) {
    auto gather = [&] {
        void* layer = new_handle(obj);
        bool ok = state_alone(file, source, layer, s);
        free_handle(layer);
        return ok;
    };
    const gen::Instance* inst = gen::instance_of(obj);
    if (inst == nullptr || &source != &file->doc || !is_type_object(obj, documents::kLayerType)) return gather();
    if (auto at = file->gathered.find(obj); at != file->gathered.end() && at->second.stamp == inst->props.stamp() &&
                                            (at->second.mask == nullptr || at->second.mask->props.stamp() == at->second.mask_stamp)) {
        s = at->second.state;
        return true;
    }
    if (!gather()) return false;
    // Taken again only while nothing it was made from can have changed: the layer's and its mask's
    // properties as they stand now (the reads above may have taken stamps of their own).
    const gen::Instance* mask = nullptr;
    if (s.group || s.source < 0 || s.pixels_changed || !holds_fixed_objects(*inst, &mask)) {
        file->gathered.erase(obj);
        return true;
    }
    Source::GatheredState& kept = file->gathered[obj];
    kept.stamp = inst->props.stamp();
    kept.mask = mask;
    kept.mask_stamp = mask != nullptr ? mask->props.stamp() : 0;
    kept.state = s;
    return true;
}

// The states of the layers of `owner` (the groups around it `depth`) into `out`, and level by level those of
// the groups among them: an explicit stack, no stack of the tree's depth. A tree made deeper than a read
// document may be (groups put into groups) fails here, before the compositor walks it.
bool walk_states(const Source* file, const psdfile::Document& source, void* owner, std::vector<psdfile::LayerState>& out,
                 size_t depth) {
    struct Level {
        void* owner;  // a group's handle, held here (the walk's own owner is lent)
        std::vector<psdfile::LayerState>* out;
        size_t depth;
    };
    std::unique_lock<std::recursive_mutex> hold;
    if (file != nullptr) hold = std::unique_lock<std::recursive_mutex>(file->gathered_lock);
    std::vector<Level> todo{{owner, &out, depth}};
    bool ok = true;
    while (!todo.empty()) {
        const Level level = todo.back();
        todo.pop_back();
        coll::Values values;
        ok = ok && documents::layers_of(level.owner, values);
        if (ok) level.out->reserve(values.size());  // no state moves once made: the groups' are walked later
        for (const py::Value& v : values) {
            if (!ok) break;
            if (v.tag != py::Value::Tag::Object || is_type_object(v.obj, documents::kDividerType)) continue;
            psdfile::LayerState& s = level.out->emplace_back();
            // A handle of the walk's own where the state is gathered here, or for a group's children.
            void* layer = file != nullptr ? nullptr : new_handle(v.obj);
            ok = file != nullptr ? kept_or_gathered(file, source, v.obj, s) : state_alone(file, source, layer, s);
            if (ok && s.group && level.depth >= psdfile::kMostGroupDepth) {
                raise(runtime_name::ImageSaveException, ("Image saving failed: groups nested more than " +
                                                         std::to_string(psdfile::kMostGroupDepth) + " levels deep.").c_str());
                ok = false;
            }
            if (ok && s.group) todo.push_back({layer != nullptr ? layer : new_handle(v.obj), &s.children, level.depth + 1});
            else if (layer != nullptr) free_handle(layer);
        }
        if (level.owner != owner) free_handle(level.owner);
    }
    return ok;
}

}  // namespace

bool states_in(const Source* file, const psdfile::Document& source, void* owner, std::vector<psdfile::LayerState>& out) {
    return walk_states(file, source, owner, out, 0);
}

}  // namespace standin::psd_files
