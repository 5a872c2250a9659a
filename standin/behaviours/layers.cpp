// What the stand-in's PSD documents and layers do beyond keeping their properties: a document owns an
// ordered list of layers (the managed array its "Layers" property holds; adding a layer makes a new
// array), groups own their children the same way, and every layer keeps its record (bounds, opacity,
// blend mode, flags, visibility, clipping, mask) and real ARGB pixels sized by its bounds. Documents are
// made at their declared size and colour mode; a path or stream holds the stand-in's own container (one
// layer with its pixels). Merging and flattening composite the layers' pixels; the documents of real PSD
// files are read and written by psd_files.cpp.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_animation.h>
#include <behaviour/fileformats_psd_layers_smartobjects.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "documents.h"
#include "psd_files.h"
#include "rasters.h"

using namespace standin;
using standin::py::py_error_pending;
using rasters::Raster;

namespace {

const int kLayerReadBack = 14;  // the read-back position of the layer arrays

constexpr int16_t kRgb = 3;
constexpr uint32_t kNormal = 0x6E6F726D;     // 'norm'
constexpr uint32_t kSignature = 0x3842494D;  // '8BIM'

void set(void* obj, const char* name, const py::Value& v) {
    if (py::Value* slot = gen::property(obj, name)) *slot = v;
}
int64_t get_int(void* obj, const char* name) {
    py::Value* v = gen::property(obj, name);
    return v != nullptr ? gen::int_of(*v) : 0;
}

bool argument_null(const char* parameter) {
    raise("System.ArgumentNullException", ("Value cannot be null. (Parameter '" + std::string(parameter) + "')").c_str());
    return false;
}
bool out_of_range(const char* parameter) {
    raise("System.ArgumentOutOfRangeException",
          ("Specified argument was out of the range of valid values. (Parameter '" + std::string(parameter) + "')").c_str());
    return false;
}

// ---- the layer list of a document and the groups' children ----
//
// A document's layer list is flat: every layer record bottom first, each group as its end marker (its
// divider layer), its children and its own record. The tree is what the objects keep: the document its top
// layers (kTree), each group its direct children ("Layers") and its divider. The list a document gives out
// is made from the tree; an item the user replaced in that array is taken back into the tree when the
// document next reads its layers, by the rule the file reader follows (a divider opens a group's children,
// the group closes them).

const char kTree[] = "LayerTree";             // a document's top layers
const char kGiven[] = "LayerListGiven";       // a copy of the flat list as last given out
const char kGroupDivider[] = "SectionDivider";  // a group's divider layer
const char kPairing[] = "GroupPairing";       // a group's hold on the link its divider and children name it by
const char kParent[] = "ParentGroup";         // a layer's link to the group that holds it
const char kRelated[] = "RelatedGroup";       // a divider's link to its group

// The group a divider or a child names, without holding it (a group would hold itself through its
// divider): the group's pairing clears it as the group dies.
class GroupLink final : public Object {
public:
    GroupLink() : Object(rasters::kept_type()) {}
    Object* group = nullptr;
};

// Held by its group alone.
class Pairing final : public Object {
public:
    explicit Pairing(Object* group) : Object(rasters::kept_type()), link(new GroupLink) {
        link->add_ref();
        link->group = group;
    }
    ~Pairing() override {
        link->group = nullptr;
        link->release();
    }
    Pairing(const Pairing&) = delete;
    Pairing& operator=(const Pairing&) = delete;
    GroupLink* const link;
};

Object* object_behind(void* handle) { return handle != nullptr ? object_of(handle) : nullptr; }

gen::Instance* instance(Object* obj) { return dynamic_cast<gen::Instance*>(obj); }
py::Value* find_prop(Object* obj, const char* name) {
    gen::Instance* inst = instance(obj);
    if (inst == nullptr) return nullptr;
    auto it = inst->props.find(name);
    return it != inst->props.end() ? &it->second : nullptr;
}
void put(Object* obj, const char* name, py::Value v) {
    if (gen::Instance* inst = instance(obj)) inst->props[name] = std::move(v);
}
void drop(Object* obj, const char* name) {
    if (gen::Instance* inst = instance(obj)) inst->props.erase(name);
}
template <class T>
T* kept(Object* obj, const char* name) {
    py::Value* v = find_prop(obj, name);
    return v != nullptr && v->tag == py::Value::Tag::Object ? dynamic_cast<T*>(v->obj) : nullptr;
}
int64_t int_prop(Object* obj, const char* name, int64_t fallback) {
    py::Value* v = find_prop(obj, name);
    return v != nullptr && v->tag != py::Value::Tag::Null ? gen::int_of(*v) : fallback;
}

bool of_kind(const Object* obj, const char* full_name) {
    const Type* t = obj != nullptr ? find_type(full_name) : nullptr;
    return t != nullptr && obj->type()->is_assignable_to(t);
}
bool is_group(const Object* obj) { return of_kind(obj, runtime_name::LayerGroup); }
bool is_divider(const Object* obj) { return of_kind(obj, runtime_name::SectionDividerLayer); }
bool is_document(const Object* obj) { return of_kind(obj, runtime_name::PsdImage); }
bool is_object(const py::Value& v) { return v.tag == py::Value::Tag::Object && v.obj != nullptr; }

const coll::Values* values_in(Object* owner, const char* name) {
    py::Value* v = find_prop(owner, name);
    return v != nullptr ? gen::array_values(*v) : nullptr;
}
// A new layer array of `values` in the property `name` of `owner`; false with a managed exception.
bool put_array(Object* owner, const char* name, coll::Values values) {
    void* array = coll::new_items(runtime_name::Layer_array, true, std::move(values));
    if (array == nullptr) return false;
    put(owner, name, gen::of_handle(array));
    free_handle(array);
    return true;
}

Pairing* pairing_of(Object* group) {
    if (Pairing* p = kept<Pairing>(group, kPairing)) return p;
    auto* p = new Pairing(group);
    put(group, kPairing, py::Value::of_object(p));
    return p;
}

void pair(Object* group, Object* divider) {
    put(group, kGroupDivider, py::Value::of_object(divider));
    put(divider, kRelated, py::Value::of_object(pairing_of(group)->link));
}

void* new_layer(const char* runtime_type, int32_t left, int32_t top, int32_t right, int32_t bottom,
                const std::u16string& name, rasters::PendingPixels* pixels);

// A group's divider layer, made ("</Layer group>") when it has none; null with a managed exception.
Object* divider_of(Object* group) {
    Object* divider = kept<Object>(group, kGroupDivider);
    if (divider != nullptr && kept<GroupLink>(divider, kRelated) == pairing_of(group)->link) return divider;
    if (divider == nullptr) {
        void* made = new_layer(runtime_name::SectionDividerLayer, 0, 0, 0, 0, u"</Layer group>", nullptr);
        if (made == nullptr) return nullptr;
        divider = object_of(made);
        pair(group, divider);
        free_handle(made);
        return divider;
    }
    pair(group, divider);
    return divider;
}

// The group that holds `layer` now (null for none): the one its link names while that group lives and
// still lists it among its children.
Object* parent_of(Object* layer) {
    GroupLink* link = kept<GroupLink>(layer, kParent);
    Object* group = link != nullptr ? link->group : nullptr;
    if (group == nullptr) return nullptr;
    if (const coll::Values* kids = values_in(group, "Layers"))
        for (const py::Value& v : *kids)
            if (v.tag == py::Value::Tag::Object && v.obj == layer) return group;
    return nullptr;
}

// Whether `layer` is visible and so is every group above it.
bool visible_in_group(Object* layer) {
    for (int depth = 0; layer != nullptr && depth < 4096; ++depth) {
        if (int_prop(layer, "IsVisible", 1) == 0) return false;
        layer = parent_of(layer);
    }
    return true;
}

// Appends the flat list of `nodes` (each group as its divider, its children and its own record) to `out`,
// and names each node's group. A divider among the nodes stands with its group, not on its own; a group
// found inside itself stands as its record alone.
bool flatten(const coll::Values& nodes, Object* parent, std::vector<Object*>& path, coll::Values& out) {
    py::Value link = parent != nullptr ? py::Value::of_object(pairing_of(parent)->link) : py::Value();
    for (const py::Value& v : nodes) {
        if (!is_object(v)) {
            out.push_back(v);
            continue;
        }
        Object* obj = v.obj;
        if (is_divider(obj)) continue;
        if (parent != nullptr)
            put(obj, kParent, link);
        else
            drop(obj, kParent);
        if (!is_group(obj) || std::find(path.begin(), path.end(), obj) != path.end()) {
            out.push_back(v);
            continue;
        }
        Object* divider = divider_of(obj);
        if (divider == nullptr) return false;
        out.push_back(py::Value::of_object(divider));
        path.push_back(obj);
        const coll::Values* kids = values_in(obj, "Layers");
        bool ok = kids == nullptr || flatten(*kids, obj, path, out);
        path.pop_back();
        if (!ok) return false;
        out.push_back(v);
    }
    return true;
}

bool same_values(const coll::Values& a, const coll::Values& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].tag != b[k].tag || (a[k].tag == py::Value::Tag::Object && a[k].obj != b[k].obj)) return false;
    return true;
}

// Makes the document's flat list from its tree and gives it out when it differs from the one given last.
bool publish(Object* doc) {
    coll::Values flat;
    std::vector<Object*> path;
    const coll::Values* tree = values_in(doc, kTree);
    if (tree != nullptr && !flatten(*tree, nullptr, path, flat)) return false;
    py::Value* given = find_prop(doc, "Layers");
    const coll::Values* now = given != nullptr ? gen::array_values(*given) : nullptr;
    if (now == nullptr && flat.empty() && given != nullptr && given->tag == py::Value::Tag::Null) return true;  // set to None
    const coll::Values* last = values_in(doc, kGiven);
    bool keep_given = now != nullptr && same_values(*now, flat);
    if (keep_given && last != nullptr && same_values(*last, flat)) return true;
    if (!put_array(doc, kGiven, flat)) return false;
    return keep_given || put_array(doc, "Layers", std::move(flat));
}

// Gives the document the tree that a flat list makes: a divider opens a group's children and the group's
// record closes them (the group keeps its own divider); a group without a divider before it keeps the
// children it has; a divider without its group leaves its layers to the level above; a group listed again
// stands once, at its first place (`strict` refuses the list instead, with a managed exception).
bool adopt(Object* doc, const coll::Values& flat, bool strict = false) {
    std::vector<coll::Values> stack(1);
    std::vector<Object*> seen;
    auto close_level = [&stack]() {
        coll::Values orphans = std::move(stack.back());
        stack.pop_back();
        stack.back().insert(stack.back().end(), orphans.begin(), orphans.end());
    };
    for (const py::Value& v : flat) {
        if (is_object(v) && is_divider(v.obj)) {
            stack.emplace_back();
            continue;
        }
        if (is_object(v) && is_group(v.obj)) {
            if (std::find(seen.begin(), seen.end(), v.obj) != seen.end()) {
                if (strict) {
                    raise("System.ArgumentException", "A layer group stands once in the layer list. (Parameter 'value')");
                    return false;
                }
                if (stack.size() > 1) close_level();
                continue;
            }
            seen.push_back(v.obj);
            if (stack.size() > 1) {
                coll::Values kids = std::move(stack.back());
                stack.pop_back();
                if (!put_array(v.obj, "Layers", std::move(kids))) return false;
            }
        }
        stack.back().push_back(v);
    }
    while (stack.size() > 1) close_level();
    return put_array(doc, kTree, std::move(stack.front())) && publish(doc);
}

// Takes back into the tree an item the user replaced in the list the document gave out.
bool sync(Object* doc) {
    const coll::Values* given = values_in(doc, "Layers");
    const coll::Values* last = values_in(doc, kGiven);
    if (given == nullptr || (last != nullptr && same_values(*given, *last))) return true;
    coll::Values flat = *given;
    return adopt(doc, flat);
}

// The nodes `owner` holds: a document's top layers, a group's children (empty for none); false with a
// managed exception.
bool layers_of(void* owner, coll::Values& out) {
    Object* obj = object_behind(owner);
    if (obj == nullptr) return false;
    out.clear();
    bool document = is_document(obj);
    if (document && !sync(obj)) return false;
    if (const coll::Values* values = values_in(obj, document ? kTree : "Layers")) out = *values;
    return true;
}

// Gives `owner` the nodes (a document its top layers, a group its children).
bool store_layers(void* owner, coll::Values values) {
    Object* obj = object_behind(owner);
    if (obj == nullptr) return false;
    if (is_document(obj)) return put_array(obj, kTree, std::move(values)) && publish(obj);
    py::Value link = py::Value::of_object(pairing_of(obj)->link);
    for (const py::Value& v : values)
        if (is_object(v) && !is_divider(v.obj)) put(v.obj, kParent, link);
    return put_array(obj, "Layers", std::move(values));
}

// The document's flat list as it stands now; false with a managed exception.
bool flat_list(void* doc, coll::Values& out) {
    Object* obj = object_behind(doc);
    if (obj == nullptr || !sync(obj) || !publish(obj)) return false;
    out.clear();
    if (const coll::Values* values = values_in(obj, "Layers")) out = *values;
    return true;
}

// Whether `group` holds `target` anywhere below it.
bool holds(Object* group, Object* target, int depth = 0) {
    const coll::Values* kids = depth < 4096 ? values_in(group, "Layers") : nullptr;
    if (kids == nullptr) return false;
    for (const py::Value& v : *kids)
        if (is_object(v) && (v.obj == target || (is_group(v.obj) && holds(v.obj, target, depth + 1)))) return true;
    return false;
}

// Takes the first place of `target` out of the nodes of `owner` or of a group below; whether it was found.
bool take_out(Object* owner, const char* name, Object* target, int depth = 0) {
    const coll::Values* values = depth < 4096 ? values_in(owner, name) : nullptr;
    if (values == nullptr) return false;
    for (size_t k = 0; k < values->size(); ++k) {
        const py::Value& v = (*values)[k];
        if (!is_object(v)) continue;
        if (v.obj == target) {
            coll::Values rest = *values;
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(k));
            put_array(owner, name, std::move(rest));
            return true;
        }
        if (is_group(v.obj) && take_out(v.obj, "Layers", target, depth + 1)) return true;
    }
    return false;
}

// Index of `target` in `values` (by identity), -1 when absent.
int64_t position_of(const coll::Values& values, const Object* target) {
    for (size_t k = 0; k < values.size(); ++k)
        if (values[k].tag == py::Value::Tag::Object && values[k].obj == target) return static_cast<int64_t>(k);
    return -1;
}
int64_t position_of(const coll::Values& values, void* layer) { return position_of(values, object_behind(layer)); }

// ---- layer records ----

// The bounds and size properties of a layer, and pixels of that size (kept where the bounds overlap).
bool place(void* layer, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    int64_t width = std::max<int64_t>(0, int64_t(right) - left), height = std::max<int64_t>(0, int64_t(bottom) - top);
    if (width * height > rasters::kMaxPixels) return out_of_range("bounds");
    Raster old;
    if (!rasters::read(layer, old)) return false;
    int64_t old_left = get_int(layer, "Left"), old_top = get_int(layer, "Top");
    Raster r;
    r.width = static_cast<int32_t>(width);
    r.height = static_cast<int32_t>(height);
    r.px.assign(static_cast<size_t>(width * height), 0);
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x) {
            int64_t ox = x + left - old_left, oy = y + top - old_top;
            if (ox >= 0 && oy >= 0 && ox < old.width && oy < old.height)
                r.at(x, y) = old.at(static_cast<int32_t>(ox), static_cast<int32_t>(oy));
        }
    set(layer, "Left", gen::of_int(left));
    set(layer, "Top", gen::of_int(top));
    set(layer, "Right", gen::of_int(right));
    set(layer, "Bottom", gen::of_int(bottom));
    rasters::write(layer, r);
    return true;
}

// The bounds and size properties of a layer whose pixels `pixels` make when first read.
bool defer_pixels(void* layer, int32_t left, int32_t top, int32_t right, int32_t bottom, rasters::PendingPixels* pixels) {
    int64_t width = std::max<int64_t>(0, int64_t(right) - left), height = std::max<int64_t>(0, int64_t(bottom) - top);
    set(layer, "Left", gen::of_int(left));
    set(layer, "Top", gen::of_int(top));
    set(layer, "Right", gen::of_int(right));
    set(layer, "Bottom", gen::of_int(bottom));
    // An empty layer's other extent may exceed an int32 (edges at both ends of its range): held to it.
    rasters::defer(layer, static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)),
                   static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX)), pixels);
    return true;
}

// A new layer object of the runtime type, with the record of a fresh layer over the given bounds.
void* new_layer(const char* runtime_type, int32_t left, int32_t top, int32_t right, int32_t bottom,
                const std::u16string& name, rasters::PendingPixels* pixels = nullptr) {
    void* layer = gen::new_instance(runtime_type);
    if (layer == nullptr) return nullptr;
    py::Value text;
    text.tag = py::Value::Tag::String;
    text.text = name;
    set(layer, "Name", text);
    set(layer, "DisplayName", text);
    set(layer, "Opacity", gen::of_uint(255));
    set(layer, "FillOpacity", gen::of_int(255));
    set(layer, "BlendModeKey", gen::of_uint(kNormal));
    set(layer, "BlendModeSignature", gen::of_int(kSignature));
    set(layer, "Flags", gen::of_uint(0));
    set(layer, "Clipping", gen::of_uint(0));
    set(layer, "IsVisible", gen::of_uint(1));
    set(layer, "IsVisibleInGroup", gen::of_uint(1));
    set(layer, "HasAlpha", gen::of_uint(1));
    set(layer, "ChannelsCount", gen::of_uint(4));
    set(layer, "BitsPerPixel", gen::of_int(32));
    if (pixels != nullptr ? !defer_pixels(layer, left, top, right, bottom, pixels) : !place(layer, left, top, right, bottom)) {
        free_handle(layer);
        return nullptr;
    }
    return layer;
}

std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// ---- documents ----

void* new_document(int32_t width, int32_t height, int16_t color_mode, int16_t compression, int32_t version,
                   rasters::PendingPixels* pixels = nullptr) {
    if (width <= 0) return out_of_range("width"), nullptr;
    if (height <= 0) return out_of_range("height"), nullptr;
    if (pixels == nullptr && !rasters::new_document_allowed(width, height)) return nullptr;
    void* doc = gen::new_instance(runtime_name::PsdImage);
    if (doc == nullptr) return nullptr;
    if (pixels != nullptr) {
        rasters::defer(doc, width, height, pixels);
    } else {
        Raster r;
        r.width = width;
        r.height = height;
        r.px.assign(static_cast<size_t>(width) * height, 0);
        rasters::write(doc, r);
    }
    set(doc, "ColorMode", gen::of_int(color_mode));
    set(doc, "Compression", gen::of_int(compression));
    set(doc, "Version", gen::of_int(version));
    set(doc, "ChannelsCount", gen::of_int(4));
    set(doc, "BitsPerChannel", gen::of_int(8));
    set(doc, "BitsPerPixel", gen::of_int(32));
    set(doc, "FileFormat", gen::of_uint(64));  // PSD
    set(doc, "HasAlpha", gen::of_uint(1));
    set(doc, "HorizontalResolution", gen::of_double(72));
    set(doc, "VerticalResolution", gen::of_double(72));
    for (const char* service : {runtime_name::LinkedLayersManager, runtime_name::SmartObjectProvider,
                                runtime_name::Timeline, runtime_name::GlobalLayerMaskInfo}) {
        void* obj = gen::new_instance(service);
        if (obj == nullptr) continue;
        const char* property = service == runtime_name::LinkedLayersManager ? "LinkedLayersManager"
                               : service == runtime_name::SmartObjectProvider ? "SmartObjectProvider"
                               : service == runtime_name::Timeline           ? "Timeline"
                                                                : "GlobalLayerMaskInfo";
        set(doc, property, gen::of_handle(obj));
        free_handle(obj);
    }
    store_layers(doc, {});
    return doc;
}

// A document holding `r` as its pixels and as the pixels of one layer named "Background".
void* document_of(const Raster& r, int16_t color_mode, int16_t compression, int32_t version) {
    void* doc = new_document(r.width, r.height, color_mode, compression, version);
    if (doc == nullptr) return nullptr;
    rasters::write(doc, r);
    void* layer = new_layer(runtime_name::Layer, 0, 0, r.width, r.height, u"Background");
    if (layer == nullptr) {
        free_handle(doc);
        return nullptr;
    }
    rasters::write(layer, r);
    store_layers(doc, {gen::of_handle(layer)});
    free_handle(layer);
    return doc;
}

void* loaded_document(bool ok, const Raster& r, int16_t mode, int16_t compression, int32_t version) {
    return ok ? document_of(r, mode, compression, version) : nullptr;
}

void* converted_document(void* image, int16_t mode, int16_t compression, int32_t version) {
    if (image == nullptr) return argument_null("rasterImage"), nullptr;
    Raster r;
    if (!rasters::read(image, r)) return nullptr;
    if (r.width <= 0 || r.height <= 0) return out_of_range("rasterImage"), nullptr;
    return document_of(r, mode, compression, version);
}

// Appends the layer behind `layer` on top of the nodes of `owner` (a document's top layers, a group's
// children). A divider stands in the list with its group alone, and a group cannot hold itself.
void append_layer(void* owner, void* layer, const char* parameter) {
    if (layer == nullptr) {
        argument_null(parameter);
        return;
    }
    Object* obj = object_behind(layer);
    Object* self = obj != nullptr ? object_behind(owner) : nullptr;
    if (self == nullptr) return;
    if (is_divider(obj)) {
        raise("System.ArgumentException",
              ("A section divider layer stands in the layer list with its group; add the group. (Parameter '" +
               std::string(parameter) + "')").c_str());
        return;
    }
    if (obj == self || (is_group(obj) && holds(obj, self))) {
        raise("System.ArgumentException",
              ("A layer group cannot hold itself. (Parameter '" + std::string(parameter) + "')").c_str());
        return;
    }
    coll::Values values;
    if (!layers_of(owner, values)) return;
    if (is_group(obj)) {
        coll::Values flat;
        bool listed = is_document(self) ? flat_list(owner, flat) && position_of(flat, obj) >= 0 : holds(self, obj);
        if (py_error_pending()) return;
        if (listed) {
            raise("System.ArgumentException",
                  ("A layer group stands once in the layer list. (Parameter '" + std::string(parameter) + "')").c_str());
            return;
        }
    }
    values.push_back(gen::of_handle(layer));
    store_layers(owner, std::move(values));
}

// A new layer of the kind over the whole document, appended; its handle.
void* add_new_layer(void* doc, const char* runtime_type, const std::u16string& name) {
    coll::Values values;
    if (!layers_of(doc, values)) return nullptr;
    int32_t width = static_cast<int32_t>(get_int(doc, "Width")), height = static_cast<int32_t>(get_int(doc, "Height"));
    void* layer = new_layer(runtime_type, 0, 0, width, height, name);
    if (layer == nullptr) return nullptr;
    values.push_back(gen::of_handle(layer));
    store_layers(doc, std::move(values));
    return layer;
}

std::u16string numbered(void* doc, const char* stem) {
    coll::Values values;
    layers_of(doc, values);
    return ascii(std::string(stem) + " " + std::to_string(values.size() + 1));
}

// ---- compositing ----

// Draws the pixels of `layer` (at its bounds) over `target`, whose top left corner is at (ox, oy) in the
// document, with the layer's opacity ("normal" blending, straight alpha).
void composite(Raster& target, int64_t ox, int64_t oy, void* layer) {
    Raster src;
    if (!rasters::read(layer, src)) return;
    int64_t left = get_int(layer, "Left"), top = get_int(layer, "Top");
    uint32_t opacity = static_cast<uint32_t>(get_int(layer, "Opacity") & 0xFF);
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            int64_t tx = left + x - ox, ty = top + y - oy;
            if (tx < 0 || ty < 0 || tx >= target.width || ty >= target.height) continue;
            uint32_t s = src.at(x, y), &d = target.at(static_cast<int32_t>(tx), static_cast<int32_t>(ty));
            uint32_t sa = (s >> 24) * opacity / 255, da = d >> 24;
            uint32_t oa = sa + da * (255 - sa) / 255;
            if (oa == 0) {
                d = 0;
                continue;
            }
            uint32_t out = oa << 24;
            for (int shift = 0; shift <= 16; shift += 8) {
                uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
                uint32_t c = (sc * sa + dc * da * (255 - sa) / 255) / oa;
                out |= std::min<uint32_t>(c, 255) << shift;
            }
            d = out;
        }
}

bool is_visible(void* layer) { return get_int(layer, "IsVisible") != 0; }

// The handle of the layer value (a new handle), or null.
void* handle_of(const py::Value& v) { return gen::handle_result(v); }

void update_text(void* self, const PyStringArg* text) {
    if (text == nullptr || text->length < 0) {
        argument_null("text");
        return;
    }
    set(self, "Text", gen::of_string(text));
    set(self, "InnerText", gen::of_string(text));
}

}  // namespace

// ---- PsdImage ----

void* behaviour::PsdImage__ctor(const PyStringArg* path, int16_t mode, int16_t, int16_t, int32_t version,
                                int16_t compression) {
    std::vector<uint8_t> data;
    if (!rasters::read_file_bytes(path, data)) return nullptr;
    if (psd_files::is_psd(data)) return psd_files::open(std::move(data));  // a real document: its own mode and layers
    Raster r;
    bool ok = rasters::decode_container(data, r);
    return loaded_document(ok, r, mode, compression, version);
}
void* behaviour::PsdImage__ctor(const PyStringArg* path) { return behaviour::PsdImage__ctor(path, kRgb, 8, 4, 1, 0); }
void* behaviour::PsdImage__ctor(const VariantArg* stream, int16_t mode, int16_t, int16_t, int32_t version,
                                int16_t compression) {
    std::vector<uint8_t> data;
    if (!rasters::read_stream_bytes(stream, data)) return nullptr;
    if (psd_files::is_psd(data)) return psd_files::open(std::move(data));
    Raster r;
    bool ok = rasters::decode_container(data, r);
    return loaded_document(ok, r, mode, compression, version);
}
void* behaviour::PsdImage__ctor(const VariantArg* stream) {
    return behaviour::PsdImage__ctor(stream, kRgb, 8, 4, 1, 0);
}
void* behaviour::PsdImage__ctor(void* image) { return converted_document(image, kRgb, 0, 1); }
void* behaviour::PsdImage__ctor(void* image, int16_t mode, int16_t, int16_t, int32_t version, int16_t compression) {
    return converted_document(image, mode, compression, version);
}
void* behaviour::PsdImage__ctor(int32_t width, int32_t height) { return new_document(width, height, kRgb, 0, 1); }
void* behaviour::PsdImage__ctor(int32_t width, int32_t height, const VariantArg* palette, int16_t mode, int16_t,
                                  int16_t, int32_t version, int16_t compression) {
    void* doc = new_document(width, height, mode, compression, version);
    if (doc != nullptr && palette != nullptr && palette->ptr != nullptr) set(doc, "Palette", gen::of_variant(palette));
    return doc;
}
int32_t behaviour::PsdImage__getsa_DefaultVersion() { return 1; }

void behaviour::PsdImage__AddLayer(void* self, void* layer) { append_layer(self, layer, "layer"); }

void* behaviour::PsdImage__AddRegularLayer(void* self) {
    return add_new_layer(self, runtime_name::Layer, numbered(self, "Layer"));
}
void* behaviour::PsdImage__AddShapeLayer(void* self) {
    return add_new_layer(self, runtime_name::ShapeLayer, numbered(self, "Shape"));
}

void* behaviour::PsdImage__AddTextLayer(void* self, const PyStringArg* text, const VariantArg* rect) {
    if (text == nullptr || text->length < 0) return argument_null("text"), nullptr;
    if (rect == nullptr || rect->ptr == nullptr) return argument_null("rect"), nullptr;
    int64_t x = get_int(rect->ptr, "X"), y = get_int(rect->ptr, "Y");
    int64_t w = get_int(rect->ptr, "Width"), h = get_int(rect->ptr, "Height");
    if (py_error_pending()) return nullptr;
    if (w < 0 || h < 0 || x + w > INT32_MAX || y + h > INT32_MAX) return out_of_range("rect"), nullptr;
    coll::Values values;
    if (!layers_of(self, values)) return nullptr;
    std::u16string name = py::text_of(*text);
    void* layer = new_layer(runtime_name::TextLayer, static_cast<int32_t>(x), static_cast<int32_t>(y),
                            static_cast<int32_t>(x + w), static_cast<int32_t>(y + h), name);
    if (layer == nullptr) return nullptr;
    update_text(layer, text);
    values.push_back(gen::of_handle(layer));
    store_layers(self, std::move(values));
    return layer;
}

// A new empty group with its divider; null with a managed exception.
static void* new_group(const PyStringArg* name, bool open) {
    void* group = new_layer(runtime_name::LayerGroup, 0, 0, 0, 0,
                            name != nullptr && name->length >= 0 ? py::text_of(*name) : u"");
    if (group == nullptr) return nullptr;
    set(group, "IsOpen", gen::of_uint(open ? 1 : 0));
    if (!store_layers(group, {}) || divider_of(object_of(group)) == nullptr) {
        free_handle(group);
        return nullptr;
    }
    return group;
}

// A new group whose divider and record stand at `index` of the document's flat list (0 the bottom, the
// list's length its top): inside the group whose divider and record enclose that place.
void* behaviour::PsdImage__AddLayerGroup(void* self, const PyStringArg* name, int32_t index, uint8_t start_behaviour) {
    coll::Values flat;
    if (!flat_list(self, flat)) return nullptr;
    if (index < 0 || static_cast<size_t>(index) > flat.size()) return out_of_range("index"), nullptr;
    void* group = new_group(name, start_behaviour != 0);
    if (group == nullptr) return nullptr;
    Object* g = object_of(group);
    flat.insert(flat.begin() + index, {py::Value::of_object(divider_of(g)), py::Value::of_object(g)});
    if (!adopt(object_behind(self), flat)) {
        free_handle(group);
        return nullptr;
    }
    return group;
}

// Draws the top layer into the bottom one and takes it out of the document; the bottom layer.
void* behaviour::PsdImage__MergeLayers(void* self, void* bottom, void* top) {
    if (bottom == nullptr) return argument_null("bottomLayer"), nullptr;
    if (top == nullptr) return argument_null("topLayer"), nullptr;
    coll::Values values;
    if (!flat_list(self, values)) return nullptr;
    int64_t b = position_of(values, bottom), t = position_of(values, top);
    if (py_error_pending()) return nullptr;
    if (b < 0 || t < 0 || b == t) {
        raise("System.ArgumentException", "Both layers must be different layers of this image.");
        return nullptr;
    }
    Raster r;
    if (!rasters::read(bottom, r)) return nullptr;
    composite(r, get_int(bottom, "Left"), get_int(bottom, "Top"), top);
    rasters::write(bottom, r);
    // The top layer leaves the list; a group leaves with its divider (and a divider with its group), and
    // the group's children stay where they stood.
    Object* taken = values[size_t(t)].obj;
    Object* partner = is_group(taken) ? divider_of(taken) : nullptr;
    if (is_divider(taken))
        if (GroupLink* link = kept<GroupLink>(taken, kRelated)) partner = link->group;
    values.erase(values.begin() + t);
    if (partner != nullptr)
        if (int64_t k = position_of(values, partner); k >= 0) values.erase(values.begin() + k);
    if (!adopt(object_behind(self), values)) return nullptr;
    return handle_of(gen::of_handle(bottom));
}

// Draws the visible layers of `nodes` over `r` bottom first, a visible group's children in its place.
static void composite_nodes(Raster& r, const coll::Values& nodes, int depth = 0) {
    for (const py::Value& v : nodes) {
        if (!is_object(v) || is_divider(v.obj)) continue;
        void* layer = handle_of(v);
        if (layer == nullptr) continue;
        if (is_visible(layer)) {
            const coll::Values* kids = is_group(v.obj) && depth < 64 ? values_in(v.obj, "Layers") : nullptr;
            if (kids != nullptr)
                composite_nodes(r, *kids, depth + 1);
            else if (!is_group(v.obj))
                composite(r, 0, 0, layer);
        }
        free_handle(layer);
    }
}

// Composites the visible layers into the document's pixels and one layer holding them.
void behaviour::PsdImage__FlattenImage(void* self) {
    coll::Values values;
    Raster r;
    if (!layers_of(self, values) || !rasters::read(self, r)) return;
    std::fill(r.px.begin(), r.px.end(), 0);
    composite_nodes(r, values);
    rasters::write(self, r);
    void* flat = new_layer(runtime_name::Layer, 0, 0, r.width, r.height, u"Background");
    if (flat == nullptr) return;
    rasters::write(flat, r);
    store_layers(self, {gen::of_handle(flat)});
    free_handle(flat);
    set(self, "IsFlatten", gen::of_uint(1));
}

// The new flat list is read in full before the document changes; the tree is made from it.
void behaviour::PsdImage__set_Layers(void* self, const VariantArg* layers) {
    py::Value value = gen::of_array(layers, kLayerReadBack, runtime_name::Layer_array);
    if (py_error_pending()) return;
    Object* doc = object_behind(self);
    if (doc == nullptr) return;
    const coll::Values* values = gen::array_values(value);
    if (values == nullptr) {  // None: no list at all until a layer is added
        put_array(doc, kTree, {});
        drop(doc, kGiven);
        set(self, "Layers", py::Value());
        return;
    }
    adopt(doc, *values, true);
}

void* behaviour::PsdImage__get_Layers(void* self) {
    Object* doc = object_behind(self);
    if (doc == nullptr || !sync(doc) || !publish(doc)) return nullptr;
    py::Value* slot = find_prop(doc, "Layers");
    return slot != nullptr ? handle_of(*slot) : nullptr;
}

// ---- Layer ----

void* behaviour::Layer__ctor() { return new_layer(runtime_name::Layer, 0, 0, 0, 0, u""); }

void* behaviour::Layer__ctor(void* image, uint8_t) {
    if (image == nullptr) return argument_null("image"), nullptr;
    Raster r;
    if (!rasters::read(image, r)) return nullptr;
    void* layer = new_layer(runtime_name::Layer, 0, 0, r.width, r.height, u"");
    if (layer != nullptr) rasters::write(layer, r);
    return layer;
}

void* behaviour::Layer__ctor(const VariantArg* stream) {
    Raster r;
    if (!rasters::load_stream(stream, r)) return nullptr;
    void* layer = new_layer(runtime_name::Layer, 0, 0, r.width, r.height, u"");
    if (layer != nullptr) rasters::write(layer, r);
    return layer;
}

// A layer over `bounds` whose pixels are opaque, one byte per pixel and channel.
void* behaviour::Layer__ctor(const VariantArg* bounds, const PyBytesArg* red, const PyBytesArg* green,
                            const PyBytesArg* blue, const PyStringArg* name) {
    if (bounds == nullptr || bounds->ptr == nullptr) return argument_null("bounds"), nullptr;
    int64_t x = get_int(bounds->ptr, "X"), y = get_int(bounds->ptr, "Y");
    int64_t w = get_int(bounds->ptr, "Width"), h = get_int(bounds->ptr, "Height");
    if (py_error_pending()) return nullptr;
    if (w < 0 || h < 0 || x + w > INT32_MAX || y + h > INT32_MAX || w * h > rasters::kMaxPixels)
        return out_of_range("bounds"), nullptr;
    const PyBytesArg* channels[3] = {red, green, blue};
    const char* names[3] = {"redBytes", "greenBytes", "blueBytes"};
    for (int k = 0; k < 3; ++k) {
        if (channels[k] == nullptr || channels[k]->length < 0) return argument_null(names[k]), nullptr;
        if (channels[k]->length != w * h) {
            raise("System.ArgumentException",
                  ("The channel bytes do not match the bounds' size. (Parameter '" + std::string(names[k]) + "')").c_str());
            return nullptr;
        }
    }
    void* layer =
        new_layer(runtime_name::Layer, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + w),
                  static_cast<int32_t>(y + h), name != nullptr && name->length >= 0 ? py::text_of(*name) : u"");
    if (layer == nullptr) return nullptr;
    Raster r;
    r.width = static_cast<int32_t>(w);
    r.height = static_cast<int32_t>(h);
    r.px.resize(static_cast<size_t>(w * h));
    auto byte = [](const PyBytesArg* b, size_t k) { return static_cast<uint32_t>(static_cast<const uint8_t*>(b->data)[k]); };
    for (size_t k = 0; k < r.px.size(); ++k)
        r.px[k] = 0xFF000000u | byte(red, k) << 16 | byte(green, k) << 8 | byte(blue, k);
    rasters::write(layer, r);
    return layer;
}

void behaviour::Layer__set_Top(void* self, int32_t v) {
    place(self, static_cast<int32_t>(get_int(self, "Left")), v, static_cast<int32_t>(get_int(self, "Right")),
          static_cast<int32_t>(get_int(self, "Bottom")));
}
void behaviour::Layer__set_Left(void* self, int32_t v) {
    place(self, v, static_cast<int32_t>(get_int(self, "Top")), static_cast<int32_t>(get_int(self, "Right")),
          static_cast<int32_t>(get_int(self, "Bottom")));
}
void behaviour::Layer__set_Bottom(void* self, int32_t v) {
    place(self, static_cast<int32_t>(get_int(self, "Left")), static_cast<int32_t>(get_int(self, "Top")),
          static_cast<int32_t>(get_int(self, "Right")), v);
}
void behaviour::Layer__set_Right(void* self, int32_t v) {
    place(self, static_cast<int32_t>(get_int(self, "Left")), static_cast<int32_t>(get_int(self, "Top")), v,
          static_cast<int32_t>(get_int(self, "Bottom")));
}

int32_t behaviour::Layer__getsa_LayerHeaderSize() { return 40; }
int32_t behaviour::Layer__getsa_BlendSignature() { return static_cast<int32_t>(kSignature); }

// A copy of the record and the pixels: a layer of the same runtime type.
void* behaviour::Layer__ShallowCopy(void* self) {
    auto* source = dynamic_cast<gen::Instance*>(object_of(self));
    if (source == nullptr) return nullptr;
    auto* copy = new gen::Instance(source->type());
    copy->props = source->props;
    // The copy stands in no group, and a group's copy gets a divider of its own when first listed.
    for (const char* kept_here : {kParent, kPairing, kGroupDivider, kRelated}) copy->props.erase(kept_here);
    return new_handle(copy);
}

void behaviour::Layer__AddLayerMask(void* self, void* mask) {
    if (object_behind(self) == nullptr) return;
    set(self, "LayerMaskData", mask != nullptr ? gen::of_handle(mask) : py::Value());
}

// Multiplies the pixels' alpha by the mask's bytes (one per pixel of the layer) and drops the mask.
void behaviour::Layer__ApplyLayerMask(void* self) {
    py::Value* slot = gen::property(self, "LayerMaskData");
    if (slot == nullptr || slot->tag != py::Value::Tag::Object) return;
    void* mask = handle_of(*slot);
    py::Value* data = mask != nullptr ? gen::property(mask, "ImageData") : nullptr;
    Raster r;
    if (data != nullptr && rasters::read(self, r) && data->tag == py::Value::Tag::Bytes && data->bytes.size() == r.px.size()) {
        for (size_t k = 0; k < r.px.size(); ++k)
            r.px[k] = ((r.px[k] >> 24) * data->bytes[k] / 255) << 24 | (r.px[k] & 0xFFFFFF);
        rasters::write(self, r);
    }
    if (mask != nullptr) free_handle(mask);
    set(self, "LayerMaskData", py::Value());
}

void behaviour::Layer__MergeLayerTo(void* self, void* target) {
    if (target == nullptr) {
        argument_null("layerToMergeInto");
        return;
    }
    Raster r;
    if (!rasters::read(target, r)) return;
    composite(r, get_int(target, "Left"), get_int(target, "Top"), self);
    rasters::write(target, r);
}

// ---- groups ----

void behaviour::LayerGroup__AddLayer(void* self, void* layer) { append_layer(self, layer, "layer"); }

// A new group at `index` of the group's children (0 the bottom, their count the top).
void* behaviour::LayerGroup__AddLayerGroup(void* self, const PyStringArg* name, int32_t index) {
    coll::Values values;
    if (!layers_of(self, values)) return nullptr;
    if (index < 0 || static_cast<size_t>(index) > values.size()) return out_of_range("index"), nullptr;
    void* group = new_group(name, false);
    if (group == nullptr) return nullptr;
    values.insert(values.begin() + index, gen::of_handle(group));
    if (!store_layers(self, std::move(values))) {
        free_handle(group);
        return nullptr;
    }
    return group;
}

// ---- a layer's place in the tree ----

uint8_t behaviour::Layer__get_IsVisibleInGroup(void* self) {
    Object* obj = object_behind(self);
    return obj != nullptr && visible_in_group(obj) ? 1 : 0;
}

void* behaviour::SectionDividerLayer__GetRelatedLayerGroup(void* self) {
    GroupLink* link = kept<GroupLink>(object_behind(self), kRelated);
    return link != nullptr && link->group != nullptr ? new_handle(link->group) : nullptr;
}

// Whether the divider's group is visible where it stands (false for a divider without a group).
uint8_t behaviour::SectionDividerLayer__get_IsVisibleInGroup(void* self) {
    GroupLink* link = kept<GroupLink>(object_behind(self), kRelated);
    return link != nullptr && link->group != nullptr && visible_in_group(link->group) ? 1 : 0;
}

// ---- text layers ----

void behaviour::TextLayer__UpdateText(void* self, const PyStringArg* text) { update_text(self, text); }
void behaviour::TextLayer__UpdateText(void* self, const PyStringArg* text, float) { update_text(self, text); }
void behaviour::TextLayer__UpdateText__str_Color(void* self, const PyStringArg* text, const VariantArg*) {
    update_text(self, text);
}
void behaviour::TextLayer__UpdateText(void* self, const PyStringArg* text, float, const VariantArg*) {
    update_text(self, text);
}
void behaviour::TextLayer__UpdateText(void* self, const PyStringArg* text, const VariantArg*, float) {
    update_text(self, text);
}
void behaviour::TextLayer__UpdateText(void* self, const PyStringArg* text, const VariantArg*, const VariantArg*) {
    update_text(self, text);
}
void behaviour::TextLayer__UpdateText__str_Point(void* self, const PyStringArg* text, const VariantArg*) {
    update_text(self, text);
}
void behaviour::TextLayer__UpdateText(void* self, const PyStringArg* text, const VariantArg*, float,
                                      const VariantArg*) {
    update_text(self, text);
}

// ---- shape and smart-object layers ----

void* behaviour::ShapeLayer__ctor() { return new_layer(runtime_name::ShapeLayer, 0, 0, 0, 0, u""); }

void* behaviour::SmartObjectLayer__ctor(const VariantArg* stream) {
    Raster r;
    if (!rasters::load_stream(stream, r)) return nullptr;
    void* layer = new_layer(runtime_name::SmartObjectLayer, 0, 0, r.width, r.height, u"");
    if (layer != nullptr) rasters::write(layer, r);
    return layer;
}

// ---- linked layers: a layer's link group is a property of its own ----

int16_t behaviour::LinkedLayersManager__LinkLayers(void* self, const VariantArg* layers) {
    py::Value list = gen::of_array(layers, kLayerReadBack, runtime_name::Layer_array);
    if (py_error_pending() || object_behind(self) == nullptr) return 0;
    const coll::Values* values = gen::array_values(list);
    if (values == nullptr) return argument_null("layers"), 0;
    for (const py::Value& v : *values)
        if (v.tag != py::Value::Tag::Object) return argument_null("layers"), 0;
    int16_t id = static_cast<int16_t>(get_int(self, "LastLinkGroupId") + 1);
    set(self, "LastLinkGroupId", gen::of_int(id));
    for (const py::Value& v : *values) {
        void* layer = handle_of(v);
        set(layer, "LinkGroupId", gen::of_int(id));
        free_handle(layer);
    }
    coll::Values linked;
    if (py::Value* kept = gen::property(self, "Linked"))
        if (const coll::Values* old = gen::array_values(*kept)) linked = *old;
    linked.insert(linked.end(), values->begin(), values->end());
    void* array = coll::new_items(runtime_name::Layer_array, true, std::move(linked));
    set(self, "Linked", gen::of_handle(array));
    free_handle(array);
    return id;
}

void behaviour::LinkedLayersManager__UnlinkLayer(void* self, void* layer) {
    if (layer == nullptr) {
        argument_null("layer");
        return;
    }
    if (object_behind(self) != nullptr && object_behind(layer) != nullptr) set(layer, "LinkGroupId", gen::of_int(0));
}

int16_t behaviour::LinkedLayersManager__GetLinkGroupId(void* self, void* layer) {
    if (layer == nullptr) return argument_null("layer"), 0;
    if (object_behind(self) == nullptr || object_behind(layer) == nullptr) return 0;
    return static_cast<int16_t>(get_int(layer, "LinkGroupId"));
}

void* behaviour::LinkedLayersManager__GetLayersByLinkGroupId(void* self, int16_t id) {
    py::Value* kept = gen::property(self, "Linked");
    if (kept == nullptr) return nullptr;
    coll::Values found;
    if (const coll::Values* linked = gen::array_values(*kept))
        for (const py::Value& v : *linked) {
            void* layer = handle_of(v);
            if (id != 0 && get_int(layer, "LinkGroupId") == id) found.push_back(v);
            free_handle(layer);
        }
    return coll::new_items(runtime_name::Layer_array, true, std::move(found));
}

// ---- what the file codecs borrow (documents.h) ----

namespace standin::documents {
const char* const kDocumentType = runtime_name::PsdImage;
const char* const kLayerType = runtime_name::Layer;
const char* const kGroupType = runtime_name::LayerGroup;
const char* const kTextLayerType = runtime_name::TextLayer;
const char* const kShapeLayerType = runtime_name::ShapeLayer;
const char* const kSmartObjectLayerType = runtime_name::SmartObjectLayer;
const char* const kDividerType = runtime_name::SectionDividerLayer;
void* new_document(int32_t width, int32_t height, int16_t color_mode, int16_t compression, int32_t version,
                   rasters::PendingPixels* pixels) {
    return ::new_document(width, height, color_mode, compression, version, pixels);
}
void* new_layer(const char* runtime_type, int32_t left, int32_t top, int32_t right, int32_t bottom,
                const std::u16string& name, rasters::PendingPixels* pixels) {
    return ::new_layer(runtime_type, left, top, right, bottom, name, pixels);
}
bool layers_of(void* owner, coll::Values& out) { return ::layers_of(owner, out); }
bool store_layers(void* owner, coll::Values values) { return ::store_layers(owner, std::move(values)); }
void set_divider(void* group, void* divider) {
    Object* g = object_behind(group);
    Object* d = g != nullptr ? object_behind(divider) : nullptr;
    if (d != nullptr) pair(g, d);
}
void* divider_of(void* group) {
    Object* g = object_behind(group);
    Object* d = g != nullptr ? ::divider_of(g) : nullptr;
    return d != nullptr ? new_handle(d) : nullptr;
}
}  // namespace standin::documents
