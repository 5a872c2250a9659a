// What the document behaviours (psd/layers/layers.cpp) lend the file codecs (psd_reads.cpp): documents and layers
// made as the stand-in's PSD documents make them, and their layer lists.
#pragma once

#include <standin/collections.h>
#include <standin/python_side.h>

#include <cstdint>
#include <string>

#include "images/rasters.h"

namespace standin::documents {

extern const char* const kDocumentType;
extern const char* const kLayerType;
extern const char* const kGroupType;
extern const char* const kTextLayerType;
extern const char* const kShapeLayerType;
extern const char* const kSmartObjectLayerType;

// A new document of the size and colour mode, with no layers, its pixels blank or, given `pixels`, made
// by them when first read; null with a managed exception.
void* new_document(int32_t width, int32_t height, int16_t color_mode, int16_t compression, int32_t version,
                   rasters::PendingPixels* pixels = nullptr);
// A new layer object of the runtime type over the bounds, with the record of a fresh layer; its pixels
// blank or made by `pixels` when first read.
void* new_layer(const char* runtime_type, int32_t left, int32_t top, int32_t right, int32_t bottom,
                const std::u16string& name, rasters::PendingPixels* pixels = nullptr);
extern const char* const kDividerType;
// The property that keeps the display name a layer was made with (a display name given since is its own).
extern const char* const kDisplayNameAsMade;
// The nodes of a document's layer tree that `owner` holds (a document its top layers, a group its direct
// children; dividers are no nodes: each stands with its group), and gives it new ones.
bool layers_of(void* owner, coll::Values& out);
bool store_layers(void* owner, coll::Values values);
// Makes `divider` the end marker of `group` (its related group is then `group`).
void set_divider(void* group, void* divider);
// A new handle to the divider of `group` (one made when it has none); null with a managed exception.
void* divider_of(void* group);

}  // namespace standin::documents
