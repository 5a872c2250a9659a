// The document's layer list and the groups' children: a document's list is flat, every layer record bottom
// first, each group as its divider (its end marker), its children and its own record; a group lists its
// direct children, a divider names its group, and the add, merge, flatten and smart-object members count in
// the flat list. The layers themselves, their records and pixels, are made in layers.cpp.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd.h>
#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_smartobjects.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "psd/documents.h"
#include "psd/psd_documents.h"
#include "standin/imaging/colour.h"
#include "psd/psd_files.h"
#include "psd/layers/layer_tree.h"
#include "images/rasters.h"

using namespace standin;
using standin::py::py_error_pending;
using rasters::Raster;

namespace standin::layer_tree {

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
const char kInDocument[] = "InDocument";      // a top layer's link to the document that holds it
const char kRelated[] = "RelatedGroup";       // a divider's link to its group
const char kServedDocument[] = "ServedDocument";  // a smart object provider's link to its document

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

gen::Instance* instance(Object* obj) { return gen::instance_of(obj); }
py::Value* find_prop(Object* obj, const char* name) {
    gen::Instance* inst = instance(obj);
    if (inst == nullptr) return nullptr;
    auto it = inst->props.find(name);
    return it != inst->props.end() ? &it->second : nullptr;
}
void put(Object* obj, const char* name, py::Value v) {
    if (gen::Instance* inst = instance(obj)) inst->props[name] = std::move(v);
}
// Puts the object `link` in the property `name` unless it already holds it (a layer list made again names
// every layer's group: most already have it).
void put_link(Object* obj, const char* name, Object* link) {
    gen::Instance* inst = instance(obj);
    if (inst == nullptr) return;
    // Looked up without a write, so that a layer that holds it already keeps its properties' stamp.
    auto it = std::as_const(inst->props).find(std::string_view(name));
    if (it == inst->props.cend()) inst->props.emplace(name, py::Value::of_object(link));
    else if (it->second.tag != py::Value::Tag::Object || it->second.obj != link) inst->props[name] = py::Value::of_object(link);
}
void drop(Object* obj, const char* name) {
    gen::Instance* inst = instance(obj);
    if (inst == nullptr) return;
    auto it = std::as_const(inst->props).find(std::string_view(name));
    if (it != inst->props.cend()) inst->props.erase(it);
}
// Names `link` as the group (`in_group`) or the document that holds `obj`, and no other: what a list made again
// does for every layer. A layer whose properties kept their stamp since it was last made sure of holds them still.
void place_links(Object* obj, bool in_group, Object* link) {
    gen::Instance* inst = instance(obj);
    if (inst == nullptr) return;
    if (inst->links_stamp == inst->props.stamp() && inst->links_to == link && inst->links_in_group == in_group) return;
    if (in_group) {
        put_link(obj, kParent, link);
    } else {
        drop(obj, kParent);
        put_link(obj, kInDocument, link);
    }
    inst->links_stamp = inst->props.stamp(), inst->links_to = link, inst->links_in_group = in_group;
}
int64_t int_prop(Object* obj, const char* name, int64_t fallback) {
    py::Value* v = find_prop(obj, name);
    return v != nullptr && v->tag != py::Value::Tag::Null ? gen::int_of(*v) : fallback;
}

// Whether `obj` is of the runtime type `*known` names, looked up by `full_name` until it is registered
// (a registered type stays for the process): a layer list made again asks it of every layer.
bool of_known_kind(const Object* obj, const char* full_name, const Type*& known) {
    if (obj == nullptr) return false;
    if (known == nullptr) known = find_type(full_name);
    return known != nullptr && obj->type()->is_assignable_to(known);
}
bool is_group(const Object* obj) {
    static const Type* known = nullptr;
    return of_known_kind(obj, runtime_name::LayerGroup, known);
}
bool is_divider(const Object* obj) {
    static const Type* known = nullptr;
    return of_known_kind(obj, runtime_name::SectionDividerLayer, known);
}
bool is_document(const Object* obj) {
    static const Type* known = nullptr;
    return of_known_kind(obj, runtime_name::PsdImage, known);
}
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

// The layers a list made again has placed, with the kinds of the runtime type met last: a set of their
// addresses open-addressed in one array (no allocation a layer), and the type's answers kept while the next
// layer is of the same type.
class Placed {
public:
    explicit Placed(size_t expected) : slots_(std::max<size_t>(64, std::bit_ceil(expected * 2 + 1))) {}
    // Whether `obj` was not placed before (and is now).
    bool insert(const Object* obj) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        return place(slots_, obj) && (++count_, true);
    }
    bool group(const Object* obj) { return kinds(obj).group; }
    bool divider(const Object* obj) { return kinds(obj).divider; }

private:
    struct Kinds {
        const Type* type = nullptr;
        bool group = false, divider = false;
    };
    static bool place(std::vector<const Object*>& slots, const Object* obj) {
        const size_t mask = slots.size() - 1;
        for (size_t k = (reinterpret_cast<uintptr_t>(obj) >> 4) * 0x9E3779B97F4A7C15ull & mask;; k = (k + 1) & mask) {
            if (slots[k] == obj) return false;
            if (slots[k] == nullptr) {
                slots[k] = obj;
                return true;
            }
        }
    }
    void grow() {
        std::vector<const Object*> wider(slots_.size() * 2);
        for (const Object* obj : slots_)
            if (obj != nullptr) place(wider, obj);
        slots_.swap(wider);
    }
    const Kinds& kinds(const Object* obj) {
        if (obj->type() != last_.type) last_ = {obj->type(), is_group(obj), is_divider(obj)};
        return last_;
    }
    std::vector<const Object*> slots_;
    size_t count_ = 0;
    Kinds last_;
};

// Appends the flat list of `nodes` (each group as its divider, its children and its own record) to `out`,
// and names each node's group. A divider among the nodes stands with its group, not on its own; a layer or
// group found again (an item of a group's children replaced in place: listed twice, or a group inside
// itself) stands once, at its first place, and leaves the children it stood in again.
// The tree is walked with an explicit stack, a level a group open: no stack of its depth.
bool flatten(Object* doc, const coll::Values& nodes, Object* parent, Placed& placed, coll::Values& out,
             coll::Values& kept) {
    struct Level {  // a group's children (the top's: the group null), those that stand here, its own item
        Object* parent;
        const coll::Values* nodes;
        size_t next;
        Object* link;
        coll::Values here;
        py::Value group;
    };
    std::vector<Level> levels;
    levels.push_back(Level{parent, &nodes, 0, pairing_of(parent != nullptr ? parent : doc)->link, {}, {}});
    while (!levels.empty()) {
        if (Level& level = levels.back(); level.next < level.nodes->size()) {
            const py::Value v = (*level.nodes)[level.next++];
            coll::Values& here = levels.size() == 1 ? kept : level.here;
            if (!is_object(v) || placed.divider(v.obj)) {
                if (!is_object(v)) out.push_back(v);
                here.push_back(v);
                continue;
            }
            Object* obj = v.obj;
            if (!placed.insert(obj)) continue;
            here.push_back(v);
            place_links(obj, level.parent != nullptr, level.link);
            if (!placed.group(obj)) {
                out.push_back(v);
                continue;
            }
            Object* divider = divider_of(obj);
            if (divider == nullptr) return false;
            out.push_back(py::Value::of_object(divider));
            Object* link = pairing_of(obj)->link;
            if (const coll::Values* kids = values_in(obj, "Layers")) levels.push_back(Level{obj, kids, 0, link, {}, v});
            else out.push_back(v);
            continue;
        }
        Level done = std::move(levels.back());
        levels.pop_back();
        if (levels.empty()) break;
        if (done.here.size() != done.nodes->size() && !put_array(done.parent, "Layers", std::move(done.here))) return false;
        out.push_back(done.group);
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
    const coll::Values* tree = values_in(doc, kTree);
    const coll::Values* last_given = values_in(doc, kGiven);
    Placed placed(last_given != nullptr ? last_given->size() : 0);
    if (last_given != nullptr) flat.reserve(last_given->size());
    coll::Values top;  // the top layers that stand at the top
    if (tree != nullptr && !flatten(doc, *tree, nullptr, placed, flat, top)) return false;
    if (tree != nullptr && top.size() != tree->size() && !put_array(doc, kTree, std::move(top))) return false;
    py::Value* given = find_prop(doc, "Layers");
    const coll::Values* now = given != nullptr ? gen::array_values(*given) : nullptr;
    if (now == nullptr && flat.empty() && given != nullptr && given->tag == py::Value::Tag::Null) return true;  // set to None
    const coll::Values* last = values_in(doc, kGiven);
    bool keep_given = now != nullptr && same_values(*now, flat);
    if (keep_given && last != nullptr && same_values(*last, flat)) return true;
    if (!flat.empty()) {
        void* handle = new_handle(doc);
        psd_files::follow_layers(handle);
        free_handle(handle);
    }
    if (!put_array(doc, kGiven, flat)) return false;
    return keep_given || put_array(doc, "Layers", std::move(flat));
}

// Gives the document the tree that a flat list makes: a divider opens a group's children and the group's
// record closes them (the group keeps its own divider); a group without a divider before it keeps the
// children it has; a divider without its group leaves its layers to the level above; a layer or group listed
// again stands once, at its first place (`strict` refuses the list instead, with a managed exception).
bool adopt(Object* doc, const coll::Values& flat, bool strict) {
    std::vector<coll::Values> stack(1);
    std::unordered_set<Object*> seen;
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
        if (is_object(v) && !seen.insert(v.obj).second) {
            if (strict) {
                raise("System.ArgumentException", is_group(v.obj)
                                                      ? "A layer group stands once in the layer list. (Parameter 'value')"
                                                      : "A layer stands once in the layer list. (Parameter 'value')");
                return false;
            }
            if (is_group(v.obj) && stack.size() > 1) close_level();
            continue;
        }
        if (is_object(v) && is_group(v.obj)) {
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
    // Synced with the list given out, and the tree made again: a layer a group's children name twice (an
    // item replaced in place) stands once.
    if (document && (!sync(obj) || !publish(obj))) return false;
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
bool holds(Object* group, Object* target) {
    // The groups to look into, each once (a group inside itself ends the walk): an explicit stack.
    std::vector<Object*> todo{group};
    std::unordered_set<const Object*> seen{group};
    while (!todo.empty()) {
        const coll::Values* kids = values_in(todo.back(), "Layers");
        todo.pop_back();
        for (size_t k = 0; kids != nullptr && k < kids->size(); ++k) {
            const py::Value& v = (*kids)[k];
            if (is_object(v) && v.obj == target) return true;
            if (is_object(v) && is_group(v.obj) && seen.insert(v.obj).second) todo.push_back(v.obj);
        }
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

// The document whose tree holds `node` (at its top or in a group below), synced with the list it gave out;
// null for none (or with a managed exception pending).
Object* document_of(Object* node) {
    for (int depth = 0; depth < 4096; ++depth) {
        Object* group = parent_of(node);
        if (group == nullptr) break;
        node = group;
    }
    GroupLink* link = kept<GroupLink>(node, kInDocument);
    Object* doc = link != nullptr ? link->group : nullptr;
    if (doc == nullptr || !sync(doc)) return nullptr;
    const coll::Values* top = values_in(doc, kTree);
    return top != nullptr && position_of(*top, node) >= 0 ? doc : nullptr;
}

// Takes a layer of `doc` out of the nodes that hold it (its group's children or the document's top
// layers); false with a managed exception.
bool take_out(Object* doc, Object* layer) {
    Object* group = parent_of(layer);
    Object* holder = group != nullptr ? group : doc;
    const coll::Values* held = values_in(holder, group != nullptr ? "Layers" : kTree);
    if (held == nullptr) return true;
    coll::Values rest = *held;
    if (int64_t k = position_of(rest, layer); k >= 0) rest.erase(rest.begin() + k);
    if (group != nullptr) return put_array(group, "Layers", std::move(rest));
    return put_array(doc, kTree, std::move(rest)) && publish(doc);
}

// Appends the layer behind `layer` on top of the nodes of `owner` (a document's top layers, a group's
// children); a layer the owner's document holds already moves there. A divider stands in the list with its
// group alone, a group stands once, and a group cannot hold itself.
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
    if (!is_group(obj)) {
        Object* doc = is_document(self) ? self : document_of(self);
        if (py_error_pending()) return;
        if (doc != nullptr && document_of(obj) == doc && !take_out(doc, obj)) return;
        if (py_error_pending()) return;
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

// The provider names its document without holding it (the document holds the provider).
void serve(Object* provider, Object* doc) { put(provider, kServedDocument, py::Value::of_object(pairing_of(doc)->link)); }

// A copy stands in no group, and a group's copy gets a divider of its own when first listed.
void forget_place(gen::Instance* copy) {
    for (const char* kept_here : {kParent, kInDocument, kPairing, kGroupDivider, kRelated}) copy->props.erase(kept_here);
}

}  // namespace standin::layer_tree

using namespace standin::layer_tree;

// ---- PsdImage ----

void behaviour::PsdImage__AddLayer(void* self, void* layer) { append_layer(self, layer, "layer"); }

// A new empty group with its divider; null with a managed exception.
static void* new_group(const PyStringArg* name, bool open) {
    void* group = new_layer(runtime_name::LayerGroup, 0, 0, 0, 0, name != nullptr && name->length >= 0 ? py::text_of(*name) : u"");
    if (group == nullptr) return nullptr;
    set(group, "IsOpen", gen::of_uint(open ? 1 : 0));
    set(group, "BlendModeKey", gen::of_uint(0x70617373));  // 'pass': a new group blends through, until told otherwise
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
    bool composited = false;
    if (!merge_into(bottom, top, &composited)) return nullptr;
    // The top layer leaves the list; a group leaves with its divider (and a divider with its group), and
    // the group's children stay where they stood. A group drawn into the bottom layer with its children
    // leaves them hidden, so that the picture shows them once, as it did.
    Object* taken = values[size_t(t)].obj;
    Object* partner = is_group(taken) ? divider_of(taken) : nullptr;
    if (is_divider(taken))
        if (GroupLink* link = kept<GroupLink>(taken, kRelated)) partner = link->group;
    if (Object* group = is_group(taken) ? taken : partner; composited && group != nullptr && is_group(group)) {
        coll::Values children;
        void* g = new_handle(group);
        const bool listed = layers_of(g, children);
        free_handle(g);
        if (!listed) return nullptr;
        for (const py::Value& child : children)
            if (is_object(child)) {
                void* c = new_handle(child.obj);
                set(c, "IsVisible", gen::of_uint(0));
                free_handle(c);
            }
    }
    values.erase(values.begin() + t);
    if (partner != nullptr)
        if (int64_t k = position_of(values, partner); k >= 0) values.erase(values.begin() + k);
    if (!adopt(object_behind(self), values)) return nullptr;
    return handle_of(gen::of_handle(bottom));
}

// The document's picture (its composite: every blend mode, mask, clipping group, effect and adjustment, as
// an export gives it) made its one layer and its own pixels; a document that keeps its pixels at depth keeps
// the picture's planes there, in its mode.
void behaviour::PsdImage__FlattenImage(void* self) {
    coll::Values values;
    Raster r;
    bool edited = false, deep = false;
    uint64_t key = 0;
    if (!layers_of(self, values)) return;
    // An indexed document without layers is flat already, and its format holds none: a layer made of its
    // picture would only make it unsaveable.
    if (values.empty() && psd_files::get_int(self, "ColorMode", 3) == int64_t(psdfile::ColorMode::Indexed)) {
        set(self, "IsFlatten", gen::of_uint(1));
        return;
    }
    imaging::DeepImage planes;
    {
        // A loaded document converted since keeps its layers in its file's mode until it saves: the picture
        // is taken in that mode, so that the save converts it once, as the layers.
        psd_files::AsRead as_read(self);
        if (!psd_files::edited_picture(self, 0, edited, key, r, true)) return;
        if ((r.px.empty() || size_t(r.width) * size_t(r.height) != r.px.size()) && !rasters::read(self, r)) return;
        deep = psd_files::keeps_picture_at_depth(self) && psd_files::merged_planes(self, planes) &&
               planes.width == r.width && planes.height == r.height;
    }
    if (py_error_pending()) return;
    rasters::write(self, r);
    void* flat = new_layer(runtime_name::Layer, 0, 0, r.width, r.height, u"Background");
    if (flat == nullptr) return;
    rasters::write(flat, r);
    store_layers(self, {gen::of_handle(flat)});
    // A picture read without layers is the flat layer's from now on, where the merged image is composited anew
    // from the layers (not in a mode whose merged image stays as read: it keeps the picture there).
    if (const psd_files::Source* file = psd_files::file_of(self);
        file != nullptr && file->doc.layers.empty() && psdfile::recomposites_merged(file->doc))
        set(self, psd_files::kPictureInLayers, gen::of_uint(1));
    imaging::DeepImage* held = nullptr;
    if (deep && rasters::deep(flat, held) && held != nullptr) {
        if (held->model != planes.model || held->bytes != planes.bytes) {  // a made document's: to the layer's
            imaging::DeepImage back;
            imaging::deep::convert(planes, held->model, held->bytes, back);
            planes = std::move(back);
        }
        if (held->model == planes.model && held->bytes == planes.bytes && held->colours == planes.colours) {
            *held = std::move(planes);
            rasters::deep_changed(flat);
        }
    }
    free_handle(flat);
    set(self, "IsFlatten", gen::of_uint(1));
    // The document's own pixels are what its flat layer exports where the 8-bit composite would not be.
    if (deep && psd_files::reports_export(self)) {
        Raster shown;
        if (psd_files::exported_view(self, shown) && shown.width == r.width && shown.height == r.height)
            rasters::write(self, shown);
    }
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
