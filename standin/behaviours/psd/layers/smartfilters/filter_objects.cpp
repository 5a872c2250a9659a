// A loaded smart-object layer's `smart_filters`: the filter stack of its placed block as filter objects (a
// Gaussian blur, add noise and sharpen of their classes with their settings, every other kind an unknown
// filter whose name says whether the library draws it), and the stack given back (`filters` set, or
// `update_resource_values` after a filter's settings changed) written into the placed block and drawn.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_smartfilters.h>
#include <behaviour/fileformats_psd_layers_smartobjects.h>
#include <behaviour/generic.h>

#include <cmath>
#include <string>
#include <vector>

#include "psd/layers/smartfilters/filter_apply.h"
#include "psd/layers/smartobjects/placed_values.h"
#include "psd/layers/smartobjects/smart_drawing.h"
#include "psd/psd_documents.h"
#include "psd/psd_resources.h"
#include "standin/psdfile/descriptor_tree.h"
#include "standin/psdfile/layer_kinds.h"

using namespace standin;
using py::Value;

namespace {

constexpr char kLayer[] = "(filtered layer)";  // a stack's link to its layer (placed_values.h)
constexpr char kIndex[] = "(stack index)";     // a filter's place in the stack its layer's block holds
// Added by filter_object after the name of a filter whose kind drawn_kind does not know; it goes
// on the object's Name only, and filter_item writes no such filter's Name to the block.
constexpr char kNotDrawn[] = " (not drawn: the layer keeps its pixels)";

// Writes straight into the object's slot, going round setters such as SmartFilters__set_Filters;
// where gen::property gives no slot the value is dropped without an error.
void put(void* obj, const char* name, const Value& v) {
    if (Value* slot = gen::property(obj, name)) *slot = v;
}
Value text(const std::string& s) {
    Value v;
    v.tag = Value::Tag::String;
    v.text.assign(s.begin(), s.end());
    return v;
}
// Takes over the handle: the value is made from it first, then the handle is freed, so a caller
// must not use it afterwards.
Value held(void* handle) {
    Value v = gen::of_handle(handle);
    if (handle != nullptr) free_handle(handle);
    return v;
}
int32_t code_of(const std::string& kind) { return int32_t(psd_files::key_code(kind)); }

// A filter object of the stack's filter.
void* filter_object(const filter_stack::Filter& f, size_t index) {
    // The classes chosen here are recognised again by the end of their names in filter_item and in
    // filter_apply::filter_of, so a kind given a class of its own has to be added in all three
    // places.
    const char* cls = f.kind == "GsnB"   ? runtime_name::GaussianBlurSmartFilter
                      : f.kind == "AdNs" ? runtime_name::AddNoiseSmartFilter
                      : f.kind == "Shrp" ? runtime_name::SharpenSmartFilter
                                         : runtime_name::UnknownSmartFilter;
    void* made = gen::new_instance(cls);
    if (made == nullptr) return nullptr;
    // The fallbacks (radius 1, noise 10) are those the drawing code and filter_of use, so a
    // descriptor that lacks the value shows the number it is drawn with.
    if (f.kind == "GsnB") put(made, "Radius", gen::of_double(f.settings.num("Rds ", 1)));
    if (f.kind == "AdNs") {
        put(made, "AmountNoise", gen::of_double(f.settings.num("Nose", 10)));
        const std::string& d = f.settings.name("Dstr");
        // Both spellings count as Gaussian, as they do when the noise is drawn; anything else, a
        // missing value included, is 0, which filter_item writes back as "Unfr".
        put(made, "Distribution", gen::of_int(d == "Gsn " || d == "Gsn" ? 1 : 0));
        put(made, "IsMonochromatic", gen::of_int(f.settings.boolean("Mnch", false) ? 1 : 0));
    }
    // Its kind's name, and for a kind the library does not draw the name the block gives it, saying so.
    const std::string drawn = filter_stack::drawn_kind(f.kind);
    // A drawn kind's own name wins over the block's: "Avrg" stored as "Average..." shows as
    // "Average". For other kinds the block's name is used, or the kind where that is empty, with
    // the suffix.
    put(made, "Name", text(!drawn.empty() ? drawn : (!f.name.empty() ? f.name : f.kind) + kNotDrawn));
    put(made, "FilterId", gen::of_int(code_of(f.kind)));
    put(made, "IsEnabled", gen::of_int(f.enabled ? 1 : 0));
    put(made, "Opacity", gen::of_double(f.opacity));
    put(made, "BlendMode", gen::of_int(int64_t(psd_files::key_code(f.blend))));
    // Lets filter_item find the descriptor item this filter came from even after the array is
    // reordered: a filter loaded at 2 and moved to the front still carries 2.
    put(made, kIndex, gen::of_int(int64_t(index)));
    // An unknown filter has no members for its settings, so filter_of can only apply it from this
    // copy.
    filter_apply::keep(made, f);
    return made;
}

// The 'filterFX' item of a smart object block's payload, null for none.
bool stack_of(const std::vector<uint8_t>& payload, psdfile::DNode& root) {
    // Fills `root` with the tree that starts at byte 12, in which the caller looks up 'filterFX';
    // false for a payload of 16 bytes or fewer, or one that does not read as a tree.
    return payload.size() > 16 && psdfile::read_tree(payload.data() + 12, payload.size() - 12, root);
}

void set_unit(psdfile::DNode& obj, const char* key, const char* unit, double v) { obj.item(key).set_unit(unit, v); }

// The descriptor item of a filter object: the one the block held for it, its values set anew.
bool filter_item(void* filter, const psdfile::DNode* held_list, psdfile::DNode& out, std::string& why) {
    const std::string runtime = object_of(filter)->type()->full_name;
    const Value* index = psd_files::find(filter, kIndex);
    const psdfile::DNode* was = nullptr;
    // An index that is missing, negative or past the end of the held list makes the filter a new
    // one.
    if (index != nullptr && held_list != nullptr && gen::int_of(*index) >= 0 &&
        size_t(gen::int_of(*index)) < held_list->items.size())
        was = &held_list->items[size_t(gen::int_of(*index))];
    if (was != nullptr) {
        // The whole item is copied, so entries that no member of the filter object shows survive
        // the rewrite.
        out = *was;
    } else {
        // Typed as an object because read_stack passes over list entries of other types.
        out = psdfile::new_tree("filterFX");
        out.type = "Objc";
    }
    auto ends_with = [&](const char* cls) {
        const std::string c = cls;
        return runtime.size() >= c.size() && runtime.compare(runtime.size() - c.size(), c.size(), c) == 0;
    };
    psdfile::DNode* settings = out.find("Fltr");
    if (ends_with(".GaussianBlurSmartFilter") || ends_with(".AddNoiseSmartFilter") || ends_with(".SharpenSmartFilter")) {
        const char* id = ends_with(".GaussianBlurSmartFilter") ? "GsnB" : ends_with(".AddNoiseSmartFilter") ? "AdNs" : "Shrp";
        // Settings of the right class are changed in place and keep their other entries; missing
        // ones, or those of another kind, are set up anew. `settings` points into `out`, so it
        // must be used up before the out.item calls below, which can add entries and move it.
        if (settings == nullptr || settings->class_id() != id) {
            settings = &out.item("Fltr");
            settings->set_object(id);
        }
        if (std::string(id) == "GsnB") set_unit(*settings, "Rds ", "#Pxl", psd_files::get_double(filter, "Radius", 1));
        if (std::string(id) == "AdNs") {
            set_unit(*settings, "Nose", "#Prc", psd_files::get_double(filter, "AmountNoise", 10));
            settings->item("Dstr").set_enum("Dstr", psd_files::get_int(filter, "Distribution", 0) == 1 ? "Gsn " : "Unfr");
            settings->item("Mnch").set_bool(psd_files::get_int(filter, "IsMonochromatic", 0) != 0);
        }
        // A name already in the block stays, so a Name changed on the object is written only where
        // the item has none.
        if (out.find("Nm  ") == nullptr) {
            const Value* name = psd_files::find(filter, "Name");
            out.item("Nm  ").set_text(name != nullptr && name->tag == Value::Tag::String ? name->text : u"");
        }
        if (out.find("filterID") == nullptr) out.item("filterID").set_long(code_of(id));
    } else if (was == nullptr) {
        why = "a filter of a kind the library has no settings for can only stay where the block held it";
        return false;
    }
    out.item("enab").set_bool(psd_files::get_int(filter, "IsEnabled", 1) != 0);
    psdfile::DNode& options = out.item("blendOptions");
    if (!options.is_object()) options.set_object("blendOptions");
    set_unit(options, "Opct", "#Prc", psd_files::get_double(filter, "Opacity", 100));
    // The number is turned into its four-character key (0x6E6F726D is "norm", the default) and
    // then into the descriptor's value; read_stack goes the other way.
    options.item("Md  ").set_enum("BlnM",
        psdfile::descriptor_blend_value(psd_files::key_text(uint32_t(psd_files::get_int(filter, "BlendMode", 0x6E6F726D)))).c_str());
    return true;
}

// Writes the stack's filters into the layer's placed block and draws the layer anew; false with a managed
// exception, the block and the layer as they were.
bool write_stack(void* stack) {
    void* layer = placed_values::linked_layer(psd_files::find(stack, kLayer));
    // Returning true makes SmartFilters__set_Filters keep the new array.
    if (layer == nullptr) return true;  // a stack of no loaded layer keeps its filters
    void* resource = placed_values::placed_resource(layer);
    bool ok = true;
    if (resource != nullptr) {
        std::string signature, key, why;
        std::vector<uint8_t> payload;
        psdfile::DNode root;
        ok = psd_resources::layer_block(resource, signature, key, payload);
        const psdfile::DNode* was = ok && stack_of(payload, root) ? root.find("filterFX") : nullptr;
        const psdfile::DNode* held_list = was != nullptr ? was->find("filterFXList") : nullptr;
        // The new list is built in a copy, while `held_list` still points into `root`, so each
        // filter can copy its old item whatever the new order. A block without a stack starts from
        // an empty style.
        psdfile::DNode fx = was != nullptr ? *was : psdfile::new_tree("filterFXStyle");
        psdfile::DNode& list = fx.item("filterFXList");
        list.set_list();
        const Value* filters = psd_files::find(stack, "Filters");
        if (const coll::Values* items = filters != nullptr ? gen::array_values(*filters) : nullptr)
            for (const Value& v : *items) {
                // Null entries are left out and do not fail the write, and after a first failure
                // the rest are skipped. Filters that hold no array give an empty list.
                if (!ok || v.tag != Value::Tag::Object || v.obj == nullptr) continue;
                void* f = new_handle(v.obj);
                list.items.emplace_back();
                ok = filter_item(f, held_list, list.items.back(), why);
                free_handle(f);
            }
        if (!ok && !why.empty())
            raise("System.ArgumentException", ("The smart filters cannot be written: " + why + ". (Parameter 'filters')").c_str());
        if (ok) {
            // Copied by value, since the slot is overwritten below and this is what goes back if
            // the redraw fails.
            const Value before = psd_files::find(resource, placed_values::kFilterStack) != nullptr
                                     ? *psd_files::find(resource, placed_values::kFilterStack)
                                     : Value();
            psdfile::DNode wrapper = psdfile::new_tree("null");
            psdfile::DNode& slot = wrapper.item("filterFX");
            // Assigning `fx` also replaces the slot's key, which for a newly made tree is not
            // 'filterFX'; the saved key bytes are put back so that the stack is written under that
            // name.
            const std::vector<uint8_t> key_bytes = slot.key_bytes;
            slot = fx;
            slot.key_bytes = key_bytes;
            Value bytes;
            bytes.tag = Value::Tag::Bytes;
            psdfile::write_tree(wrapper, bytes.bytes);
            // The new stack has to be on the resource before the layer is updated; a pending
            // exception afterwards puts the former value back.
            psd_files::set(resource, placed_values::kFilterStack, bytes);
            behaviour::SmartObjectLayer__UpdateModifiedContent(layer);
            if (py::py_error_pending()) psd_files::set(resource, placed_values::kFilterStack, before), ok = false;
        }
        free_handle(resource);
    }
    free_handle(layer);
    return ok;
}

}  // namespace

void* behaviour::SmartObjectLayer__get_SmartFilters(void* self) {
    Value* kept = gen::property(self, "SmartFilters");
    if (kept == nullptr) return nullptr;
    // Built on first use and then kept, so later calls give the same object and changes to its
    // filters last. A failed placement returns before the slot is filled, and the next call tries
    // again.
    if (kept->tag == Value::Tag::Null) {
        smart_drawing::Placement p;
        if (psd_files::kept_record(self) != nullptr && !smart_drawing::placement_of(self, p)) return nullptr;
        void* made = gen::new_instance(runtime_name::SmartFilters);
        if (made == nullptr) return nullptr;
        // Without a placement the object is left with no layer link, so write_stack has nothing to
        // write for it.
        if (p.found) {
            coll::Values items;
            for (size_t k = 0; k < p.filters.filters.size(); ++k) items.push_back(held(filter_object(p.filters.filters[k], k)));
            put(made, "Filters", held(coll::new_items(runtime_name::SmartFilter_array, true, std::move(items))));
            put(made, "IsEnabled", gen::of_int(p.filters.enabled ? 1 : 0));
            put(made, "IsValidAtPosition", gen::of_int(p.filters.valid_at_position ? 1 : 0));
            put(made, "IsMaskEnabled", gen::of_int(p.filters.mask_enabled ? 1 : 0));
            put(made, "IsMaskLinked", gen::of_int(p.filters.mask_linked ? 1 : 0));
            put(made, "IsMaskExtendWithWhite", gen::of_int(p.filters.mask_extend_with_white ? 1 : 0));
            put(made, kLayer, placed_values::layer_link(self));
        }
        *kept = held(made);
    }
    return gen::handle_result(*kept);
}

// Filters given to a loaded layer's stack are written into its placed block and drawn.
void behaviour::SmartFilters__set_Filters(void* self, const VariantArg* p1) {
    // Held so that a refused write can be undone. The new array must be stored before write_stack
    // runs, because that reads the filters from the stack object and not from an argument.
    Value before = psd_files::find(self, "Filters") != nullptr ? *psd_files::find(self, "Filters") : Value();
    Value given = gen::of_array(p1, 25, runtime_name::SmartFilter_array);
    if (py::py_error_pending()) return;
    put(self, "Filters", given);
    if (!write_stack(self)) put(self, "Filters", before);
}
// The result is dropped: when the write fails the filter objects keep their changed values, unlike
// the setter, which restores the former array.
void behaviour::SmartFilters__UpdateResourceValues(void* self) { write_stack(self); }
