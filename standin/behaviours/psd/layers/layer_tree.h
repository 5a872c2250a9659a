// What the document behaviours share between the layers and their records (layers.cpp) and the document's
// layer list with the groups' children (layer_list.cpp).
#pragma once

#include <standin/collections.h>
#include <standin/generated.h>
#include <standin/python_side.h>

#include <cstdint>
#include <string>

#include "images/rasters.h"

namespace standin::layer_tree {

constexpr int kLayerReadBack = 14;  // the read-back position of the layer arrays
constexpr int kInt32ReadBack = 41;

// ---- layers.cpp ----
void set(void* obj, const char* name, const py::Value& v);
int64_t get_int(void* obj, const char* name);
bool argument_null(const char* parameter);
bool out_of_range(const char* parameter);
// A new layer object of the runtime type with the record of a fresh layer over the bounds; its pixels blank,
// or made by `pixels` when first read; null with a managed exception.
void* new_layer(const char* runtime_type, int32_t left, int32_t top, int32_t right, int32_t bottom,
                const std::u16string& name, rasters::PendingPixels* pixels = nullptr);
// Draws `src` over `target` with its top left corner at (left, top), normal blending with the opacity (0 to
// 255); what falls outside `target` is left out.
void draw_over(rasters::Raster& target, const rasters::Raster& src, int64_t left, int64_t top, uint32_t opacity);
// Draws the pixels of `layer` over `target` (its top left corner at (ox, oy) in the document) by the layer's
// blend mode, opacity and clipping, as the compositor draws them.
void composite(rasters::Raster& target, int64_t ox, int64_t oy, void* layer);
// Draws `layer` into the pixels of `target` as composite() does: at their document's depth and in its mode
// where both keep their pixels there, else as 8-bit ARGB; a group is drawn with its layers. `composited`,
// where given, says whether the top was drawn as its document composites it. false with a managed exception.
bool merge_into(void* target, void* layer, bool* composited = nullptr);
bool is_visible(void* layer);
void* handle_of(const py::Value& v);  // a new handle to the object, or null

// ---- layer_list.cpp ----
// The group a divider or a child names, without holding it (a group would hold itself through its
// divider): the group's pairing clears it as the group dies.
class GroupLink final : public Object {
public:
    GroupLink() : Object(rasters::kept_type()) {}
    Object* group = nullptr;
};

// The properties a group, a divider and a smart object provider keep their links in.
extern const char kGroupDivider[];
extern const char kRelated[];
extern const char kServedDocument[];

Object* object_behind(void* handle);
py::Value* find_prop(Object* obj, const char* name);
template <class T>
T* kept(Object* obj, const char* name) {
    py::Value* v = find_prop(obj, name);
    return v != nullptr && v->tag == py::Value::Tag::Object ? dynamic_cast<T*>(v->obj) : nullptr;
}
bool is_object(const py::Value& v);
bool is_group(const Object* obj);
bool is_divider(const Object* obj);
// The group that holds `layer` now (null for none).
Object* parent_of(Object* layer);
// Whether `layer` is visible and so is every group above it.
bool visible_in_group(Object* layer);
// A group's divider (made when it has none; null with a managed exception), and a group paired with one.
Object* divider_of(Object* group);
void pair(Object* group, Object* divider);
// The document's flat list as it stands now, and the tree a flat list makes given to the document (a group
// listed twice refused with `strict`, else standing once); false with a managed exception.
bool flat_list(void* doc, coll::Values& out);
// The document whose tree holds `node`; null for none.
Object* document_of(Object* node);
bool adopt(Object* doc, const coll::Values& flat, bool strict = false);
// Index of the object in `values` (by identity), -1 when absent.
int64_t position_of(const coll::Values& values, const Object* target);
int64_t position_of(const coll::Values& values, void* layer);
// The nodes `owner` holds (a document its top layers, a group its direct children), and new ones; false
// with a managed exception.
bool layers_of(void* owner, coll::Values& out);
bool store_layers(void* owner, coll::Values values);
// The document whose tree holds `node` (at its top or in a group below); null for none.
Object* document_of(Object* node);
// A smart object provider serves `doc` (named without being held).
void serve(Object* provider, Object* doc);
// Takes out of a layer's copy what placed its original in the tree.
void forget_place(gen::Instance* copy);

}  // namespace standin::layer_tree
