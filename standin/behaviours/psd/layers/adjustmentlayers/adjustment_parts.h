// What the two halves of the adjustment settings share (adjustment_settings.cpp: the classes of plain
// values; adjustment_channels.cpp: the classes whose channels, ranges, corrections and curves are objects of
// their own): property access and the read and write of each class with objects.
#pragma once

#include <standin/generated.h>
#include <standin/runtime.h>

#include <cstdint>
#include <string>
#include <vector>

#include "standin/psdfile/adjustment_blocks.h"
#include "standin/psdfile/document.h"

namespace standin::adjustment_parts {

using psdfile::Bytes;

inline int64_t int_of(void* obj, const char* name, int64_t fallback = 0) {
    py::Value* v = obj != nullptr ? gen::property(obj, name) : nullptr;
    return v != nullptr && v->tag != py::Value::Tag::Null ? gen::int_of(*v) : fallback;
}
inline double double_of(void* obj, const char* name, double fallback = 0) {
    py::Value* v = obj != nullptr ? gen::property(obj, name) : nullptr;
    return v != nullptr && v->tag != py::Value::Tag::Null ? gen::double_of(*v) : fallback;
}
inline void put(void* obj, const char* name, py::Value v) {
    if (py::Value* slot = obj != nullptr ? gen::property(obj, name) : nullptr) *slot = std::move(v);
}
inline void put_int(void* obj, const char* name, int64_t v) { put(obj, name, gen::of_int(v)); }
inline void put_double(void* obj, const char* name, double v) { put(obj, name, gen::of_double(v)); }
// A new object of `type` held by `owner`'s property `name` (the handle the caller's, null when it cannot be made).
void* held_object(void* owner, const char* name, const char* type);
// A new handle to the object `owner`'s property `name` holds, null for none.
void* object_in(void* owner, const char* name);

// False for an index below `count`; else true with ArgumentOutOfRangeException naming `param`.
bool out_of_range(int64_t index, size_t count, const char* param);

// The number of channels (composite apart) of a document of `mode`.
int channel_count(psdfile::ColorMode mode);

// The classes whose settings are objects of their own: `load_*` gives a layer those objects with the
// values of a block (`data`; null for a new layer: the defaults), false and no objects for a block that does
// not parse; `store_*` encodes the objects' values over the block `from` (the defaults where it is empty),
// false for a `from` that does not parse. `channels` is the document's channel count.
bool load_levels(void* layer, const Bytes* data);
bool store_levels(void* layer, const Bytes& from, Bytes& out);
bool load_curves(void* layer, const Bytes* data, int channels);
bool store_curves(void* layer, const Bytes& from, Bytes& out);
// The curves of `layer`'s manager turned into a map of each curve's 256 values (`map`) or into the fewest
// points found that draw those values, under a new manager of that kind; false with the managed exception
// where a map is drawn by no curve of the points a block holds (the curves stay as they were).
bool set_curves_form(void* layer, bool map);
bool load_hue(void* layer, const Bytes* data);
bool store_hue(void* layer, const Bytes& from, Bytes& out);
bool load_mixer(void* layer, const Bytes* data, int channels);
bool store_mixer(void* layer, const Bytes& from, Bytes& out);
// The curve of channel `ch` a curves manager reads (the block's extension first): its points as output,
// input byte pairs in order of input, or a map's 256 values; false with the managed exception for a
// channel beyond the manager's count.
bool curve_values(void* manager, int32_t ch, Bytes& out);
bool load_selective(void* layer, const Bytes* data);
bool store_selective(void* layer, const Bytes& from, Bytes& out);

}  // namespace standin::adjustment_parts
