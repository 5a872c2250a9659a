// A layer's place in the document's tree as its members tell it (visibility in its group, a divider's group),
// and the tree's reads and writes the file codecs borrow (psd/documents.h).
#include <behaviour/fileformats_psd_layers.h>

#include "psd/documents.h"
#include "psd/psd_documents.h"
#include "psd/layers/layer_tree.h"

using namespace standin;
using namespace standin::layer_tree;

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

// ---- what the file codecs borrow (psd/documents.h) ----

namespace standin::documents {
bool layers_of(void* owner, coll::Values& out) { return layer_tree::layers_of(owner, out); }
bool store_layers(void* owner, coll::Values values) { return layer_tree::store_layers(owner, std::move(values)); }
void set_divider(void* group, void* divider) {
    Object* g = object_behind(group);
    Object* d = g != nullptr ? object_behind(divider) : nullptr;
    if (d != nullptr) pair(g, d);
}
void* divider_of(void* group) {
    Object* g = object_behind(group);
    Object* d = g != nullptr ? layer_tree::divider_of(g) : nullptr;
    return d != nullptr ? new_handle(d) : nullptr;
}
}  // namespace standin::documents
