// The file a smart-object layer shows, as the layer's operations left it (shared by the layers that show one
// file), a layer made here placing its file, and what a save writes of it: the layer's placed blocks naming
// its id, the document's linked-layer blocks holding it.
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

// The 16 bytes (in the managed Guid's order) of an id of 32 hexadecimal digits, dashes apart; false for an
// id of another form.
bool guid_of(const std::string& id, uint8_t out[16]);

// A fresh unique id of the same form as `like` (its hexadecimal digits drawn anew, the rest kept), of the
// form "xxxxxxxx-xxxx-4xxx-axxx-xxxxxxxxxxxx" for none.
std::string fresh_id(const std::string& like = {});

// Makes a smart-object layer made here show `file` (given an id when it has none) placed with its contents'
// rectangle (`width` x `height` pixels at `resolution` pixels per inch) on the canvas rectangle `corners`
// (left, top, right, bottom): its placed resources are the placed blocks of a new layer, which its drawing,
// its resources' setters and the save go through as a loaded layer's. False with a managed exception.
bool place_new(void* layer, psdfile::LinkedFile file, const double corners[4], double width, double height,
               double resolution);

// For a save: a smart-object layer's blocks naming the id of the file it shows now: for a layer of the
// document's file (`record_blocks` its record's) nothing while it shows its record's file; for a layer new to
// the document, its placed blocks (its resources', or those of the record of another document it was read
// from) whatever it shows. False with a managed exception (ImageSaveException for a layer that shows no file
// or holds no placed block).
bool placed_blocks(void* layer, const std::vector<psdfile::TaggedBlock>* record_blocks, psdfile::LayerState& s);
// For a save: the document's linked-layer blocks with the changed files its layers show, and those of layers
// read from another document, unless it holds their ids already; false with a managed exception.
bool linked_blocks(void* document, psdfile::Document& out);

}  // namespace standin::smart_files
