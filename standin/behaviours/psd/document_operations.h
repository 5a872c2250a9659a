// What the image members do to documents, layers and groups (images/document_hook.h, installed by
// document_operations.cpp): the geometry of a document's canvas and layers (document_geometry.cpp), and the
// layers below a group.
#pragma once

#include <cstdint>

#include <standin/collections.h>

#include "images/geometry_operation.h"

namespace standin::document_operations {

// Every layer below a group (its children, theirs, ...), in the flat list's order; false with a managed
// exception.
bool group_layers(void* group, coll::Values& out);
// The operation `make` checks applied to a document, a layer or a group (images::Documents::geometry); false
// for anything else.
bool geometry(void* self, geometry::Make make, const void* args);
// The size of a layer's canvas, its bounds; false for anything else.
bool layer_size(void* self, int32_t& width, int32_t& height);

}  // namespace standin::document_operations
