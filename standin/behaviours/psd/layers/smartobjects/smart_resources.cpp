// SmartResourceCreator: the placed resources a new smart object needs, naming a fresh unique id (the same
// for every resource one creator makes): the placed layer block ('PlLd'), the smart object block of embedded
// contents ('SoLd') or of a linked file's ('SoLE', laid out as 'SoLd' is). They place the contents on the corners of the template resource the
// creator was made with (its contents' size their extent), else on a one-pixel square at the canvas's
// origin; `has_comp_info` writes the layer comp the contents show (none: -1), `is_custom` is the resources'
// own flag.
#include "psd/psd_documents.h"
#include "psd/psd_resources.h"

#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <behaviour/generic.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/properties.h"
#include "interop.h"
#include "psd/layers/smartobjects/smart_files.h"
#include "standin/psdfile/linked_layers.h"

using namespace standin;
using standin::py::Value;

namespace {

constexpr char kCorners[] = "(corners)";  // the template's corners, eight doubles
constexpr char kCompInfo[] = "(comp info)";
constexpr char kIds[] = "(ids)";  // the unique and placed ids every resource of the creator names, once made

void put_int(void* obj, const char* name, int64_t v) { psd_files::set(obj, name, gen::of_int(int32_t(v))); }

void* made(uint8_t is_custom, uint8_t comp_info) {
    void* creator = gen::new_instance(runtime_name::SmartResourceCreator);
    if (creator != nullptr) put_int(creator, "IsCustom", is_custom != 0), put_int(creator, kCompInfo, comp_info != 0);
    return creator;
}

// A new resource of the key's class over the blocks of a fresh placement; null with a managed exception.
void* generate(void* self, const char* key) {
    psdfile::NewPlacement p;
    // One creator makes the blocks of one smart object: they all name the same file and placing.
    const Value* ids = psd_files::find(self, kIds);
    if (ids == nullptr || ids->tag != Value::Tag::String) {
        psd_files::set(self, kIds, props::text_value(smart_files::fresh_id() + " " + smart_files::fresh_id()));
        ids = psd_files::find(self, kIds);
    }
    const std::string both = to_utf8(ids->text);
    p.id = both.substr(0, both.find(' '));
    p.placed_id = both.substr(both.find(' ') + 1);
    p.comp_info = psd_files::get_int(self, kCompInfo) != 0;
    const double unit[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    std::copy(unit, unit + 8, p.corners);
    p.width = p.height = 1;
    const Value* given = psd_files::find(self, kCorners);
    const coll::Values* corners = given != nullptr ? gen::array_values(*given) : nullptr;
    if (corners != nullptr && corners->size() == 8) {
        double lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
        for (size_t k = 0; k < 8; ++k) {
            const double v = gen::double_of((*corners)[k]);
            p.corners[k] = v;
            double& lo = k % 2 == 0 ? lo_x : lo_y;
            double& hi = k % 2 == 0 ? hi_x : hi_y;
            if (k < 2 || v < lo) lo = v;
            if (k < 2 || v > hi) hi = v;
        }
        p.width = std::max(1.0, hi_x - lo_x), p.height = std::max(1.0, hi_y - lo_y);
    }
    std::vector<psdfile::TaggedBlock> blocks;
    try {
        blocks = psdfile::new_placed_blocks(p);
    } catch (const psdfile::LoadError& e) {
        psd_files::load_failed(e);
        return nullptr;
    }
    const psdfile::TaggedBlock& b = std::string(key) == "PlLd" ? blocks[0] : blocks[1];
    void* resource = psd_resources::layer_resource(b.signature, key, b.data);
    if (resource == nullptr) return nullptr;
    uint8_t guid[16];
    if (smart_files::guid_of(p.id, guid)) psd_files::set(resource, "UniqueId", gen::of_guid(guid));
    if (std::string(key) != "PlLd" && smart_files::guid_of(p.placed_id, guid)) psd_files::set(resource, "PlacedId", gen::of_guid(guid));
    put_int(resource, "IsCustom", psd_files::get_int(self, "IsCustom") != 0);
    return resource;
}

}  // namespace

void* behaviour::SmartResourceCreator__ctor() { return made(0, 1); }
void* behaviour::SmartResourceCreator__ctor(uint8_t is_custom, uint8_t has_comp_info) { return made(is_custom, has_comp_info); }

// A template gives its corners and its own flag; a null one is no template.
void* behaviour::SmartResourceCreator__ctor(void* placed) {
    void* creator = made(0, 1);
    if (creator == nullptr || placed == nullptr) return creator;
    put_int(creator, "IsCustom", psd_files::get_int(placed, "IsCustom") != 0);
    // the corners as they are now, not the array the template holds
    const Value* given = psd_files::find(placed, "TransformMatrix");
    const coll::Values* corners = given != nullptr ? gen::array_values(*given) : nullptr;
    if (corners != nullptr) {
        void* copy = coll::new_items(runtime_name::double_array, true, *corners);
        if (copy == nullptr) return free_handle(creator), nullptr;
        psd_files::set(creator, kCorners, gen::of_handle(copy));
        free_handle(copy);
    }
    return creator;
}

void* behaviour::SmartResourceCreator__GeneratePlacedResource(void* self) { return generate(self, "PlLd"); }
void* behaviour::SmartResourceCreator__GenerateSmartEmbeddedResource(void* self) { return generate(self, "SoLd"); }
void* behaviour::SmartResourceCreator__GenerateSmartExternalResource(void* self) { return generate(self, "SoLE"); }
