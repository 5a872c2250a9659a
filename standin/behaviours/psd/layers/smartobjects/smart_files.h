// The file a smart-object layer shows, as the layer's operations left it (shared by the layers that show one
// file), and what a save writes of it: the layer's placed blocks naming its id, the document's linked-layer
// blocks holding it.
#pragma once

#include <standin/collections.h>
#include <standin/generated.h>

#include <string>
#include <vector>

#include "images/rasters.h"
#include "standin/psdfile/document.h"
#include "standin/psdfile/edit.h"
#include "standin/psdfile/linked_layers.h"

namespace standin::smart_files {

// A changed file: held by every layer that shows it (a layer given a file of its own holds another).
class SmartFile final : public Object {
public:
    SmartFile() : Object(rasters::kept_type()) {}
    psdfile::LinkedFile file;
};

// The changed file a layer shows; null for a layer that shows its record's file as read.
SmartFile* edited(void* layer);
// Makes `layer` show `file` (a new one, or one another layer holds); a contents source given to it is forgotten.
void show(void* layer, SmartFile* file);
// The file of a loaded layer's record as the document holds it (a linked one's copy, when it keeps one);
// false when its record names none or it has no record, with a managed exception only for blocks that lie.
bool recorded(void* layer, psdfile::LinkedFile& out, bool& found);

// The four-character type the linked-layer blocks name a file's bytes by, from its first bytes ("8BPS",
// "8BPB", "png ", "JPEG", "GIFf", "BMPf", "TIFF"; four blanks for bytes of none of them).
std::string file_type_of(const std::vector<uint8_t>& data);

// For a save: a smart-object layer's blocks naming the id of the file it shows now (nothing for one that
// shows its record's); false with a managed exception.
bool placed_blocks(void* layer, const std::vector<psdfile::TaggedBlock>& record_blocks, psdfile::LayerState& s);
// For a save: the document's linked-layer blocks with the changed files its layers show; false with a
// managed exception.
bool linked_blocks(void* document, psdfile::Document& out);

}  // namespace standin::smart_files
