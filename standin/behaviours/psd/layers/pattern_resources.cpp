// The patterns of a pattern resource as objects: each record of the block gives a PattResourceData of its
// version, mode, size, name, identifier and pixels (ARGB, where the record's pixels read), and keeps the
// record's bytes. A pattern writes those bytes until its name or identifier is set or set_pattern gives it
// other pixels; it is then written anew from its values (8-bit samples, gray where every pixel is, else
// RGB). `save` writes the record as the block holds it: its length, the record and zeros to four bytes.
#include "psd/layers/pattern_resources.h"

#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include <algorithm>
#include <string>

#include "common/colour_values.h"
#include "common/properties.h"
#include "interop.h"
#include "streams/containers.h"
#include "standin/psdfile/patterns.h"

using namespace standin;
using namespace standin::props;
using standin::py::Value;

namespace {

constexpr char kRecord[] = "(record)";              // the record's bytes, as read or as set_pattern made them
constexpr char kRecordName[] = "(record name)";     // the name and identifier the record holds
constexpr char kRecordId[] = "(record id)";
constexpr char kTail[] = "(after the records)";      // a block's bytes after its last record
constexpr int32_t kMostSide = 4096;                  // what the pattern readers take

std::u16string text_of(void* self, const char* name) {
    Value* v = gen::property(self, name);
    return v != nullptr && v->tag == Value::Tag::String ? v->text : std::u16string();
}

std::string id_of(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

// The pixels a pattern object holds as a tile (empty when it holds none of its size).
psdfile::PatternTile tile_of(void* self) {
    psdfile::PatternTile tile;
    Value* data = gen::property(self, "PatternData");
    coll::Items* items = data != nullptr ? gen::array_items(*data) : nullptr;
    const int64_t w = get_int(self, "Width"), h = get_int(self, "Height");
    if (items == nullptr || w <= 0 || h <= 0) return tile;
    std::vector<uint32_t> argb;
    colours::argb_values(*items, false, argb);
    if (argb.size() != size_t(w * h)) return tile;
    tile.width = int32_t(w), tile.height = int32_t(h);
    tile.rgba.resize(argb.size() * 4);
    for (size_t k = 0; k < argb.size(); ++k) {
        uint8_t* o = &tile.rgba[k * 4];
        o[0] = uint8_t(argb[k] >> 16), o[1] = uint8_t(argb[k] >> 8), o[2] = uint8_t(argb[k]), o[3] = uint8_t(argb[k] >> 24);
    }
    return tile;
}

void put_pixels(void* self, const psdfile::PatternTile& tile) {
    std::vector<uint32_t> argb(size_t(tile.width) * size_t(tile.height));
    for (size_t k = 0; k < argb.size(); ++k) {
        const uint8_t* p = &tile.rgba[k * 4];
        argb[k] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    Value array;
    if (item_of(colours::new_int_array(argb), array)) put_value(self, "PatternData", std::move(array));
}

// The record a pattern object writes: the one it holds while its name and identifier are those it holds,
// else one made anew of its values; false (nothing to write) for a pattern without pixels or record.
bool record_of(void* self, std::vector<uint8_t>& out) {
    Value* kept = gen::property(self, kRecord);
    const bool has = kept != nullptr && kept->tag == Value::Tag::Bytes;
    const std::u16string name = text_of(self, "Name"), id = text_of(self, "PatternId");
    if (has && name == text_of(self, kRecordName) && id == text_of(self, kRecordId)) {
        out = kept->bytes;
        return true;
    }
    psdfile::PatternTile tile = tile_of(self);
    if (tile.rgba.empty()) {
        if (has) {  // pixels that do not read: the record as it is
            out = kept->bytes;
            return true;
        }
        return false;
    }
    out = psdfile::pattern_record(name, id_of(id), tile);
    return true;
}

void note_record(void* self, std::vector<uint8_t> record) {
    put_value(self, kRecord, bytes_value(std::move(record)));
    put_value(self, kRecordName, text_value(text_of(self, "Name")));
    put_value(self, kRecordId, text_value(text_of(self, "PatternId")));
}

void no_pixels() {
    raise("System.InvalidOperationException", "The pattern has no pixels: set_pattern gives them.");
}

}  // namespace

namespace standin::pattern_resources {

void decode(void* resource, const uint8_t* p, size_t n) {
    coll::Values patterns;
    std::vector<psdfile::PatternRecord> records = psdfile::pattern_records(std::vector<uint8_t>(p, p + n));
    // The bytes after the last record (none in the files the writers make) are written after the records.
    std::vector<std::vector<uint8_t>> kept;
    for (const psdfile::PatternRecord& r : records) kept.push_back(r.bytes);
    const std::vector<uint8_t> front = psdfile::pattern_block(kept);
    if (front.size() < n && std::equal(front.begin(), front.end(), p))
        put_value(resource, kTail, bytes_value(std::vector<uint8_t>(p + front.size(), p + n)));
    for (psdfile::PatternRecord& r : records) {
        void* made = gen::new_instance(runtime_name::PattResourceData);
        if (made == nullptr) return;
        put_int(made, "Version", r.version), put_int(made, "ImageMode", int16_t(r.mode));
        put_int(made, "Width", int16_t(r.width)), put_int(made, "Height", int16_t(r.height));
        put_value(made, "Name", text_value(r.name));
        put_value(made, "PatternId", text_value(std::string(r.id)));
        if (r.readable) put_pixels(made, r.tile);
        note_record(made, std::move(r.bytes));
        patterns.push_back(gen::of_handle(made));
        free_handle(made);
    }
    void* array = coll::new_items(runtime_name::PattResourceData_array, true, std::move(patterns));
    if (array == nullptr) return;
    put_value(resource, "Patterns", gen::of_handle(array));
    free_handle(array);
}

void encode(void* resource, std::vector<uint8_t>& out) {
    Value* kept = gen::property(resource, "Patterns");
    const coll::Values* items = kept != nullptr ? gen::array_values(*kept) : nullptr;
    std::vector<std::vector<uint8_t>> records;
    for (size_t k = 0; items != nullptr && k < items->size(); ++k) {
        const Value& v = (*items)[k];
        if (v.tag != Value::Tag::Object || v.obj == nullptr) continue;
        void* pattern = new_handle(v.obj);
        std::vector<uint8_t> record;
        if (record_of(pattern, record)) records.push_back(std::move(record));
        free_handle(pattern);
    }
    std::vector<uint8_t> block = psdfile::pattern_block(records);
    out.insert(out.end(), block.begin(), block.end());
    if (Value* tail = gen::property(resource, kTail); tail != nullptr && tail->tag == Value::Tag::Bytes)
        out.insert(out.end(), tail->bytes.begin(), tail->bytes.end());
}

}  // namespace standin::pattern_resources

// A new pattern: version 1, RGB, no pixels until set_pattern gives them.
void* behaviour::PattResourceData__ctor() {
    void* made = gen::new_instance(runtime_name::PattResourceData);
    if (made != nullptr) put_int(made, "Version", 1), put_int(made, "ImageMode", 3);
    return made;
}

// The pattern's pixels: `pixels` ARGB values, row by row, over the size of `bounds` (its place is not
// kept: a pattern starts at its tile's corner).
void behaviour::PattResourceData__SetPattern(void* self, const VariantArg* pixels, const VariantArg* bounds) {
    if (object_of(self) == nullptr) return;
    std::vector<uint32_t> argb;
    if (!colours::read_argb_ints(pixels, "pixels", argb)) return;
    if (handle_of(bounds) == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'bounds')");
        return;
    }
    const int64_t w = get_int(handle_of(bounds), "Width"), h = get_int(handle_of(bounds), "Height");
    if (py::py_error_pending()) return;
    if (w <= 0 || h <= 0 || w > kMostSide || h > kMostSide) {
        raise("System.ArgumentOutOfRangeException",
              ("A pattern is 1 to 4096 pixels a side, not " + std::to_string(w) + " x " + std::to_string(h) +
               ". (Parameter 'bounds')").c_str());
        return;
    }
    if (argb.size() != size_t(w * h)) {
        raise("System.ArgumentException", ("The pattern's " + std::to_string(argb.size()) + " pixels are not " +
                                           std::to_string(w) + " x " + std::to_string(h) + ". (Parameter 'pixels')").c_str());
        return;
    }
    psdfile::PatternTile tile;
    tile.width = int32_t(w), tile.height = int32_t(h);
    tile.rgba.resize(argb.size() * 4);
    bool gray = true;
    for (size_t k = 0; k < argb.size(); ++k) {
        uint8_t* o = &tile.rgba[k * 4];
        o[0] = uint8_t(argb[k] >> 16), o[1] = uint8_t(argb[k] >> 8), o[2] = uint8_t(argb[k]), o[3] = uint8_t(argb[k] >> 24);
        gray = gray && o[0] == o[1] && o[1] == o[2];
    }
    put_int(self, "Width", w), put_int(self, "Height", h);
    put_int(self, "Version", 1), put_int(self, "ImageMode", gray ? 1 : 3);
    put_pixels(self, tile);
    note_record(self, psdfile::pattern_record(text_of(self, "Name"), id_of(text_of(self, "PatternId")), tile));
}

void behaviour::PattResourceData__Save(void* self, void* stream_container) {
    std::vector<uint8_t> record;
    if (object_of(self) == nullptr) return;
    if (!record_of(self, record)) return no_pixels();
    if (stream_container == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'streamContainer')");
        return;
    }
    std::vector<uint8_t> block = psdfile::pattern_block({record});
    containers::write_to_container(stream_container, block.data(), block.size());
}

// The bytes save writes: the record's length, the record and its padding.
int32_t behaviour::PattResourceData__get_Length(void* self) {
    std::vector<uint8_t> record;
    if (object_of(self) == nullptr || !record_of(self, record)) return 0;
    return int32_t(psdfile::pattern_block({record}).size());
}
