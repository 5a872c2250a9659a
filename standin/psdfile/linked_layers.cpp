// Reading a document's linked-layer blocks: a run of items, each an 8-byte length and the item padded to
// four bytes. An item: its kind, version (1 to 7), unique id (a Pascal string), original file name (a
// Unicode string), file type and creator, the data length (8 bytes), a flag and then the file-open
// descriptor; an embedded file's bytes follow it, a linked file's descriptor and facts come instead (with a
// copy of the file from version 3). Writing puts changed files in place of their items, and a layer that
// places a file afresh gets its placed blocks laid out as the writing program lays them.
#include "linked_layers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <set>

#include "bytes.h"
#include "descriptor_tree.h"
#include "type_tool.h"

namespace psdfile {

namespace {

// The length is one byte, so the text has at most 255 bytes and a length of 0 gives an empty
// string. No padding is skipped after it, so the next field is read straight after the last
// character.
std::string pascal(Reader& r, const char* what) {
    uint8_t n = r.u8(what);
    std::vector<uint8_t> b = r.bytes(n, what);
    return std::string(b.begin(), b.end());
}

// One character comes out for each 16-bit unit, with '?' for a unit of 0x80 or more, so the result
// is as long as the text even where it cannot be represented.
std::string ascii(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

// One item; true when it is the one of `id` (`out` then holds it).
bool read_item(Reader& r, const std::string& id, LinkedFile& out) {
    std::string kind = r.tag("linked layer");
    uint32_t version = r.u32("linked layer");
    if (version < 1 || version > 7) throw LoadError("linked layer of unknown version " + std::to_string(version));
    if (kind != "liFD" && kind != "liFE" && kind != "liFA") throw LoadError("linked layer of unknown kind '" + kind + "'");
    std::string own = pascal(r, "linked layer id");
    // Nothing of `out` has been touched yet, so an item of another id leaves it as it was. The
    // reader may stop in mid-item because find_linked_file() has already moved its own reader past
    // the item.
    if (own != id) return false;
    out.id = own;
    out.kind = kind == "liFD" ? LinkedFile::Kind::Embedded : kind == "liFE" ? LinkedFile::Kind::External
                                                                             : LinkedFile::Kind::Alias;
    uint32_t chars = r.u32("linked layer name");
    // The count comes from the file, so the room is checked before the loop. It is widened first:
    // 0x80000000 units doubled in 32 bits would wrap to 0 and pass.
    r.need(uint64_t(chars) * 2, "linked layer name");
    out.name.clear();
    for (uint32_t k = 0; k < chars; ++k) out.name.push_back(char16_t(r.u16("linked layer name")));
    while (!out.name.empty() && out.name.back() == 0) out.name.pop_back();
    out.file_type = r.tag("linked layer file type");
    r.skip(4, "linked layer creator");
    uint64_t size = r.u64("linked layer data length");
    // A flag other than 0 means a descriptor stands here before the data. It has to be stepped
    // over even though nothing is taken from it, or the data would be read from the wrong place.
    if (r.u8("linked layer") != 0) {
        r.skip(4, "linked layer open descriptor");
        skip_descriptor(r);
    }
    // `out` may hold an earlier result. The paths below that read no data (an alias, or a linked
    // file of version 1 or 2) must leave these empty.
    out.data.clear();
    out.has_copy = false;
    out.full_path.clear(), out.rel_path.clear();
    // The bytes lie within the item: a length beyond it is refused before anything is copied.
    auto copy = [&] {
        if (size > r.remaining()) throw LoadError("linked layer '" + own + "' whose data runs past its block");
        out.data = r.bytes(size, "linked layer data");
    };
    if (out.kind == LinkedFile::Kind::Embedded) {
        copy();
    } else if (out.kind == LinkedFile::Kind::External) {
        r.skip(4, "linked layer file descriptor");  // its version
        // Each lookup runs on its own copy of the reader from the descriptor's start, so the two
        // keys may stand in either order. `r` itself is then moved past the whole descriptor once.
        Reader paths = r;
        descriptor_text(paths, "relPath", out.rel_path);
        Reader full = r;
        descriptor_text(full, "fullPath", out.full_path);
        skip_descriptor(r);
        if (version > 3) {
            std::tm t{};
            // std::tm counts years from 1900 and months from 0, so a stored 2024 and 3 become 124
            // and 2. The seconds are stored as a double and stay out of `t`: its tm_sec is 0 and
            // they are added after timegm(), which keeps their fraction.
            t.tm_year = int(r.u32("linked layer time stamp")) - 1900;
            t.tm_mon = r.u8("linked layer time stamp") - 1, t.tm_mday = r.u8("linked layer time stamp");
            t.tm_hour = r.u8("linked layer time stamp"), t.tm_min = r.u8("linked layer time stamp");
            const double seconds = be_double(r.bytes(8, "linked layer time stamp").data());
            // Seconds that are infinite or not a number give a stamp of 0, which encode_item()
            // replaces with the time of writing.
            out.stamp = std::isfinite(seconds) ? double(timegm(&t)) + seconds : 0;
        }
        r.skip(8, "linked layer file size");
        if (version > 2) {
            copy();
            // `size` is the data length read before the descriptor; a length of 0 is how an item
            // says it keeps no copy.
            out.has_copy = size > 0;
        }
    }
    return true;
}

// The id of the item at the reader (its kind and version checked as read_item() checks them).
std::string item_id(Reader r) {
    // The reader is taken by value, so the caller's position does not move. The 8 bytes are the
    // kind and the version, four each.
    r.skip(8, "linked layer");
    return pascal(r, "linked layer id");
}

void put_unicode(Writer& w, const std::u16string& text) {
    // The count includes the closing zero: "ab" is written as 3 and three units, and an empty text
    // as 1 and a single zero. read_item() strips the zeros at the end again.
    w.u32(static_cast<uint32_t>(text.size() + 1));
    for (char16_t c : text) w.u16(c);
    w.u16(0);
}

void put_key(Writer& w, const std::string& key) {
    // A key of exactly four characters is written with a length of 0, any other with its real
    // length: "relPath" gets 7 and seven bytes, "Nm  " gets 0 and its four bytes, so its trailing
    // spaces matter.
    w.u32(key.size() == 4 ? 0 : static_cast<uint32_t>(key.size()));
    w.append(reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

// The descriptor a linked file's item names it by: its name, full path and path relative to the document.
void put_link_descriptor(Writer& w, const LinkedFile& file) {
    w.u32(16);
    put_unicode(w, u"");
    put_key(w, "ExternalFileLink");
    // The number of items that follow: "descVersion" and the three texts of the loop. It must
    // change with them, or a reader loses its place.
    w.u32(4);
    put_key(w, "descVersion");
    w.tag("long");
    w.u32(2);
    for (auto [key, text] : {std::pair<const char*, const std::u16string*>{"Nm  ", &file.name},
                             {"fullPath", &file.full_path}, {"relPath", &file.rel_path}}) {
        put_key(w, key);
        w.tag("TEXT");
        put_unicode(w, *text);
    }
}

// One item (version 7) as the blocks hold it, its length field and padding apart.
std::vector<uint8_t> encode_item(const LinkedFile& file) {
    const bool linked = file.kind == LinkedFile::Kind::External;
    Writer w;
    w.tag(linked ? "liFE" : "liFD");
    // The version decides which fields read_item() expects: above 3 it reads a time stamp, above 2
    // a copy of the data, so a linked file's item must write both.
    w.u32(7);
    // The length goes into one byte; 256 would be written as 0 and the id's bytes taken for the
    // next fields.
    if (file.id.size() > 255) throw LoadError("a linked file id longer than 255 bytes");
    w.u8(static_cast<uint8_t>(file.id.size()));
    w.append(reinterpret_cast<const uint8_t*>(file.id.data()), file.id.size());
    put_unicode(w, file.name);
    std::string type = file.file_type;
    // A shorter type is filled with spaces and a longer one cut, since the field is four bytes
    // wide.
    type.resize(4, ' ');
    w.tag(type);
    w.tag("8BIM");
    w.u64(file.data.size());
    w.u8(0);  // no file-open descriptor
    if (linked) {
        put_link_descriptor(w, file);
        const double stamp = file.stamp > 0 ? file.stamp : double(std::time(nullptr));
        // The stamp is split so that the fraction survives: 90.25 gives a whole part of 90, that
        // is minute 1 and second 30, and the seconds are written as 30.25. UTC is used here as in
        // read_item(), so a stamp reads back as the same time.
        const std::time_t whole = std::time_t(std::floor(stamp));
        std::tm t{};
        gmtime_r(&whole, &t);
        w.u32(static_cast<uint32_t>(t.tm_year + 1900));
        for (int v : {t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min}) w.u8(static_cast<uint8_t>(v));
        double seconds = t.tm_sec + (stamp - double(whole));
        uint64_t bits;
        std::memcpy(&bits, &seconds, 8);
        w.u64(bits);
        w.u64(file.data.size());
    }
    w.append(file.data);
    w.u32(0);   // no child document id
    w.u64(0);   // modification time
    w.u8(0);    // lock state
    return std::move(w).flat();
}

void put_item(std::vector<uint8_t>& block, const std::vector<uint8_t>& item) {
    Writer w;
    // The length leaves out the padding, which readers work out for themselves. The negated size
    // modulo 4 is the number of zeros needed: an item of 13 bytes gets 3 and ends at 16, one of 16
    // gets none.
    w.u64(item.size());
    block.insert(block.end(), w.bytes().begin(), w.bytes().end());
    block.insert(block.end(), item.begin(), item.end());
    block.insert(block.end(), -item.size() & 3, 0);
}

// `data` with the first run of `from` replaced by `to` (of the same length); false when it has none.
bool replace_run(std::vector<uint8_t>& data, const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
    auto at = std::search(data.begin(), data.end(), from.begin(), from.end());
    // An empty run would be found at the very start, so it is refused. Equal lengths let the bytes
    // be overwritten in place, so that length fields around them stay true.
    if (from.empty() || from.size() != to.size() || at == data.end()) return false;
    std::copy(to.begin(), to.end(), at);
    return true;
}

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

DNode& put_long(DNode& object, const char* key, int32_t v) {
    DNode& n = object.item(key);
    n.set_long(v);
    return n;
}

// `warp` made a flat warp over the contents' rectangle: no style, no bend, the 4 x 4 mesh of its bounds.
void flat_warp(DNode& warp, const NewPlacement& p) {
    // The node is either the "warp" key of the smart object's descriptor or the root of the placed
    // layer block's own, so both blocks carry the same warp.
    warp.set_object("warp");
    warp.item("warpStyle").set_enum("warpStyle", "warpNone");
    for (const char* key : {"warpValue", "warpPerspective", "warpPerspectiveOther"}) warp.item(key).set_double(0);
    warp.item("warpRotate").set_enum("Ornt", "Hrzn");
    DNode& bounds = warp.item("bounds");
    bounds.set_object("Rctn");
    // The rectangle is in the contents' own pixels from 0, 0; where it lies on the canvas is told
    // by the corners alone.
    bounds.item("Top ").set_unit("#Pxl", 0);
    bounds.item("Left").set_unit("#Pxl", 0);
    bounds.item("Btom").set_unit("#Pxl", p.height);
    bounds.item("Rght").set_unit("#Pxl", p.width);
    put_long(warp, "uOrder", 4);
    put_long(warp, "vOrder", 4);
}

// The smart object block's descriptor.
DNode smart_object_descriptor(const NewPlacement& p) {
    DNode root = new_tree("null");
    root.item("Idnt").set_text(wide(p.id));
    root.item("placed").set_text(wide(p.placed_id));
    put_long(root, "PgNm", 1);
    put_long(root, "totalPages", 1);
    put_long(root, "Crop", 1);
    for (const char* key : {"frameStep", "duration"}) {
        DNode& time = root.item(key);
        time.set_object("null");
        put_long(time, "numerator", 0);
        put_long(time, "denominator", 600);
    }
    put_long(root, "frameCount", 1);
    put_long(root, "Annt", 16);
    put_long(root, "Type", 2);  // a raster placing
    // Both lists hold the same eight numbers, x and y of each corner in the order of `corners`.
    for (const char* key : {"Trnf", "nonAffineTransform"}) {
        DNode& list = root.item(key);
        list.set_list();
        for (double v : p.corners) {
            list.items.emplace_back();
            list.items.back().set_double(v);
        }
    }
    flat_warp(root.item("warp"), p);
    DNode& size = root.item("Sz  ");
    size.set_object("Pnt ");
    size.item("Wdth").set_double(p.width);
    size.item("Hght").set_double(p.height);
    root.item("Rslt").set_unit("#Rsl", p.resolution);
    if (!p.comp_info) return root;
    put_long(root, "comp", -1);
    DNode& comp = root.item("compInfo");
    comp.set_object("null");
    put_long(comp, "compID", -1);
    put_long(comp, "originalCompID", -1);
    return root;
}

}  // namespace

std::vector<TaggedBlock> new_placed_blocks(const NewPlacement& p) {
    // Checked once before either block is built, because the placed layer block stores the id's
    // length in one byte.
    if (p.id.size() > 255) throw LoadError("a placed file id longer than 255 bytes");
    Writer so;
    // Kind, version and descriptor version make the 12 bytes that placed_id() skips before it
    // looks for "Idnt".
    so.tag("soLD");
    so.u32(4);
    so.u32(16);  // the descriptor's version
    std::vector<uint8_t> descriptor;
    write_tree(smart_object_descriptor(p), descriptor);
    so.append(descriptor);
    Writer pl;
    pl.tag("plcL");
    pl.u32(3);
    pl.u8(uint8_t(p.id.size()));
    pl.append(reinterpret_cast<const uint8_t*>(p.id.data()), p.id.size());
    for (uint32_t v : {1u, 1u, 16u, 2u}) pl.u32(v);  // page, pages, anti-aliasing, a raster placing
    for (double v : p.corners) {
        uint8_t b[8];
        put_be_double(b, v);
        pl.append(b, 8);
    }
    pl.u32(0);
    pl.u32(16);  // the warp descriptor's versions
    DNode warp;
    flat_warp(warp, p);
    std::vector<uint8_t> bytes;
    write_tree(warp, bytes);
    pl.append(bytes);
    return {TaggedBlock{"8BIM", "PlLd", std::move(pl).flat()}, TaggedBlock{"8BIM", "SoLd", std::move(so).flat()}};
}

std::string placed_id(const Layer& layer) {
    // The smart object blocks are asked first; one without an "Idnt" does not end the search,
    // which goes on to the next key and then to "PlLd".
    for (const char* key : {"SoLd", "SoLE"})
        if (const TaggedBlock* b = layer.block(key)) {
            Reader r(b->data.data(), b->data.size());
            r.skip(4 + 4 + 4, std::string(key).append(" block").c_str());  // kind, version, descriptor version
            std::u16string id;
            if (descriptor_text(r, "Idnt", id)) return ascii(id);
        }
    if (const TaggedBlock* b = layer.block("PlLd")) {
        Reader r(b->data.data(), b->data.size());
        r.skip(4 + 4, "PlLd block");  // kind, version
        return pascal(r, "PlLd block");
    }
    return {};
}

bool find_linked_file(const Document& doc, const std::string& id, LinkedFile& out) {
    // placed_id() gives an empty id for a layer that places nothing; it must not match an item
    // whose own id is empty.
    if (id.empty()) return false;
    // The search goes by key in this order, whatever order the blocks have in the document, and
    // the first item of the id wins.
    for (const char* key : {"lnkD", "lnk2", "lnk3", "lnkE"})
        for (const TaggedBlock& b : doc.blocks) {
            if (b.key != key) continue;
            Reader blocks(b.data.data(), b.data.size());
            // Fewer than 8 bytes cannot hold another length field, so a short tail ends the block
            // without an error.
            while (blocks.remaining() >= 8) {
                uint64_t length = blocks.u64("linked layer length");
                if (length > blocks.remaining())
                    throw LoadError(std::string("'") + key + "' block whose item runs past its end");
                // A reader of the item alone: read_item() measures the data length against what
                // remains of this item, not of the block.
                Reader item = blocks.sub(length, "linked layer");
                // An item of 13 bytes is followed by 3 of padding. The smaller of the two counts
                // is taken so that a last item whose padding was left off is still read.
                blocks.skip(std::min<uint64_t>(-length & 3, blocks.remaining()), "linked layer");
                if (read_item(item, id, out)) return true;
            }
        }
    return false;
}

// Works in two passes: the items of the given ids are first taken out of each linked-layer block,
// then each file is appended as a new item. A file whose kind changed thus leaves its old block
// and moves to the one for its new kind.
void put_linked_files(Document& doc, const std::vector<LinkedFile>& files) {
    std::set<std::string> ids;
    for (const LinkedFile& f : files) ids.insert(f.id);
    for (auto b = doc.blocks.begin(); b != doc.blocks.end();) {
        if (b->key != "lnkD" && b->key != "lnk2" && b->key != "lnk3" && b->key != "lnkE") {
            ++b;
            continue;
        }
        std::vector<uint8_t> kept;
        bool dropped = false;
        Reader blocks(b->data.data(), b->data.size());
        while (blocks.remaining() >= 8) {
            // Taken before the length field, so the slice kept below spans the length, the item
            // and its padding unchanged.
            size_t start = blocks.position();
            uint64_t length = blocks.u64("linked layer length");
            if (length > blocks.remaining()) throw LoadError("'" + b->key + "' block whose item runs past its end");
            Reader item = blocks.sub(length, "linked layer");
            blocks.skip(std::min<uint64_t>(-length & 3, blocks.remaining()), "linked layer");
            if (ids.count(item_id(item)) != 0) {
                dropped = true;
                continue;
            }
            kept.insert(kept.end(), b->data.begin() + std::ptrdiff_t(start), b->data.begin() + std::ptrdiff_t(blocks.position()));
        }
        // A block that lost no item keeps its own bytes and padding; one left with no items is
        // removed, and erase() gives the next block to go on from.
        if (!dropped) {
            ++b;
        } else if (kept.empty()) {
            b = doc.blocks.erase(b);
        } else {
            b->data = std::move(kept);
            b->padding = -1;
            ++b;
        }
    }
    for (const LinkedFile& f : files) {
        const char* key = f.kind == LinkedFile::Kind::External ? "lnkE" : "lnk2";
        // Looked up anew for each file, since inserting a block can move the others and make older
        // iterators invalid. A block made for one file is found again by the next of its kind.
        auto b = std::find_if(doc.blocks.begin(), doc.blocks.end(), [&](const TaggedBlock& t) { return t.key == key; });
        if (b == doc.blocks.end()) b = doc.blocks.insert(doc.blocks.end(), TaggedBlock{"8BIM", key, {}});
        put_item(b->data, encode_item(f));
        b->padding = -1;
    }
}

bool retarget_placed_blocks(std::vector<TaggedBlock>& blocks, const std::string& old_id, const std::string& id,
                            bool linked) {
    // The ids are overwritten in place and no length field is rewritten, so ids of different
    // lengths are refused before any block changes.
    if (old_id.size() != id.size()) return false;
    bool found = false;
    for (TaggedBlock& b : blocks) {
        if (b.key == "SoLd" || b.key == "SoLE") {
            std::vector<uint8_t> from, to;
            for (size_t k = 0; k < id.size(); ++k) {
                // The descriptor holds its text as 16-bit units, high byte first, so the id "ab"
                // is searched for as the bytes 0, 'a', 0, 'b'.
                from.insert(from.end(), {0, uint8_t(old_id[k])});
                to.insert(to.end(), {0, uint8_t(id[k])});
            }
            // The replacement stands before `found` so that it runs for every smart object block,
            // even after one has matched. Equal ids count as found without a search, which lets a
            // call change only the key.
            found = (old_id == id || replace_run(b.data, from, to)) || found;
            b.key = linked ? "SoLE" : "SoLd";
        } else if (b.key == "PlLd" && old_id != id) {
            // The length byte is part of the run searched for, as in the block: "ab" is 2, 'a',
            // 'b'. This keeps the match from starting inside a longer text.
            std::vector<uint8_t> from{uint8_t(old_id.size())}, to{uint8_t(id.size())};
            from.insert(from.end(), old_id.begin(), old_id.end());
            to.insert(to.end(), id.begin(), id.end());
            replace_run(b.data, from, to);
        } else {
            continue;
        }
        b.padding = -1;
    }
    return found;
}

}  // namespace psdfile
