// The files a document's linked-layer blocks ("lnkD", "lnk2", "lnk3", "lnkE") hold, each named by a unique
// id, the id a placed layer's block ("SoLd", "SoLE", "PlLd") gives the file it shows, those blocks written
// anew for files that changed, and the placed blocks of a layer that shows a file no block placed before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "document.h"

namespace psdfile {

struct LinkedFile {
    enum class Kind { Embedded, External, Alias } kind = Kind::Embedded;  // "liFD", "liFE", "liFA"
    std::string id;          // the unique id
    std::u16string name;     // the original file name
    std::string file_type;   // its four-character type ("png ", "8BPS", ...)
    std::vector<uint8_t> data;  // an embedded file's bytes; a linked one's copy that the document keeps
    bool has_copy = false;      // a linked file's item kept a copy of it (`data`)
    std::u16string full_path, rel_path;  // a linked file's paths as its item names them ("file:///..." and
                                         // relative to the document's folder)
    double stamp = 0;  // a linked file's time stamp, seconds since 1970 (UTC); 0 for the time it is written
};

// The unique id of the file a placed layer shows: the "Idnt" of its smart object block's descriptor, else
// the id of its placed layer block; empty for a layer with neither. LoadError for a block that lies about its
// lengths.
std::string placed_id(const Layer& layer);
// The linked file of `id` among the document's blocks (an embedded one's bytes copied out); false when no
// block names it. LoadError for a block whose items lie about their lengths.
bool find_linked_file(const Document& doc, const std::string& id, LinkedFile& out);
// Puts `files` into the document's linked-layer blocks in place of the items of their ids (in any block):
// an embedded file into "lnk2", a linked one into "lnkE" (with its copy when it has one), each block made
// when the document has none; the other items stay byte for byte. LoadError for blocks that lie.
void put_linked_files(Document& doc, const std::vector<LinkedFile>& files);
// The blocks of a placed layer showing the file of `id` where they named `old_id` (the smart object block's
// "Idnt" and the placed layer block's id, both of the same length), and "SoLd" as "SoLE" for a linked file
// (`linked`) or back; false when a block names no such id.
bool retarget_placed_blocks(std::vector<TaggedBlock>& blocks, const std::string& old_id, const std::string& id,
                            bool linked);

// Where a new placed layer puts the file it shows: the file's id, the id of this placing of it, the four
// corners of the contents' rectangle on the canvas (top left, top right, bottom right, bottom left: x, y
// each), the contents' size in pixels and their resolution in pixels per inch.
struct NewPlacement {
    std::string id, placed_id;
    double corners[8] = {};
    double width = 0, height = 0, resolution = 72;
    bool comp_info = true;  // the smart object block names the layer comp its contents show ("comp", "compInfo")
};
// The blocks of a layer placing a file afresh: the smart object block ("SoLd", its descriptor with the ids,
// the corners as "Trnf" and "nonAffineTransform", a flat warp over the contents' rectangle, "Sz  " and
// "Rslt") and the placed layer block beside it ("PlLd": the id, the corners and the same warp). LoadError for
// an id longer than 255 bytes.
std::vector<TaggedBlock> new_placed_blocks(const NewPlacement& p);

}  // namespace psdfile
