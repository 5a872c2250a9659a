// The stand-in's TIFF tag entries, read from and written to the TIFF streams as 12-byte directory entries,
// and the EXIF directory entry.
#include "streams/containers.h"

#include <standin/generated.h>
#include <behaviour/fileformats_tiff.h>
#include <behaviour/fileformats_tiff_filemanagement.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "interop.h"

#include "formats/tiff_values.h"

using namespace standin;
using namespace standin::tiff;

namespace {

// ---- tag entries ------------------------------------------------------------------------------------------

// The size in bytes of one value of a TIFF field type (0 for an unknown type).
uint32_t field_size(uint16_t type) {
    static const uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof kSizes ? kSizes[type] : 0;
}

// An entry: its identifier, field type and count, the bytes of its values, and the value last given to it
// (read back as it was given; the bytes follow it when it fits the field type).
class Entry : public gen::Instance {
public:
    using gen::Instance::Instance;
    uint16_t id = 0;
    uint16_t field = 0;
    uint32_t count = 0;
    std::vector<uint8_t> data;
    bool has_given = false;
    Value given;
    bool equals(const Object* other) const override {
        auto* o = dynamic_cast<const Entry*>(other);
        return o == this || (o != nullptr && o->id == id && o->field == field && o->count == count && o->data == data);
    }
    int32_t hash() const override { return id * 65599 + field; }
};

void* new_entry(const Entry* from) {
    const Type* t = gen::runtime_type(runtime_name::TiffDataType);
    if (t == nullptr) return nullptr;
    auto* e = new Entry(t);
    if (from != nullptr) {
        e->id = from->id, e->field = from->field, e->count = from->count, e->data = from->data;
        e->has_given = from->has_given, e->given = from->given;
    }
    return new_handle(e);
}

Entry* entry_of(void* handle) { return object_as<Entry>(handle, "TIFF tag entry"); }

uint32_t data_size(const Entry* e) { return field_size(e->field) * e->count; }

// The value of an entry as the managed side gives it to Python: a str for ASCII, a number or a rational for
// one value of a number or rational type, the raw bytes otherwise.
// Whether the bytes are UTF-8: each sequence whole and shortest, no surrogate, nothing beyond U+10FFFF.
bool is_utf8(const std::string& b) {
    for (size_t i = 0; i < b.size();) {
        const auto c = uint8_t(b[i]);
        const size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
        if (extra == 4 || i + extra >= b.size()) return false;
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            const auto n = uint8_t(b[i + k]);
            if ((n >> 6) != 2) return false;
            cp = cp << 6 | (n & 0x3F);
        }
        static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        i += extra + 1;
    }
    return true;
}

// The text of an ASCII entry, up to its first NUL: its UTF-8 (as the text properties and the writer store
// text), or each byte a Latin-1 character where the bytes are no UTF-8 (as some other writers store it).
std::u16string ascii_text(const std::vector<uint8_t>& data) {
    const auto end = std::find(data.begin(), data.end(), uint8_t(0));
    const std::string bytes(data.begin(), end);
    return is_utf8(bytes) ? to_u16(bytes) : std::u16string(data.begin(), end);
}

Value entry_value(const Entry* e) {
    if (e->field == 2) {
        Value v;
        v.tag = Value::Tag::String;
        v.text = ascii_text(e->data);
        return v;
    }
    const uint8_t* at = e->data.data();
    if ((e->field == 5 || e->field == 10) && e->count == 1 && e->data.size() == 8) {
        void* handle = e->field == 5
                           ? new_rational(runtime_name::TiffRational, load<uint32_t>(at), load<uint32_t>(at + 4))
                           : new_rational(runtime_name::TiffSRational, load<int32_t>(at), load<int32_t>(at + 4));
        Value v = gen::of_handle(handle);
        free_handle(handle);
        return v;
    }
    if (e->count == 1 && e->data.size() >= field_size(e->field)) {
        switch (e->field) {
        case 1: case 7: return gen::of_int(at[0]);
        case 3: return gen::of_int(load<uint16_t>(at));
        case 4: case 13: return gen::of_int(load<uint32_t>(at));
        case 6: return gen::of_int(load<int8_t>(at));
        case 8: return gen::of_int(load<int16_t>(at));
        case 9: return gen::of_int(load<int32_t>(at));
        case 11: return gen::of_double(load<float>(at));
        case 12: return gen::of_double(load<double>(at));
        default: break;
        }
    }
    Value v;
    v.tag = Value::Tag::Bytes;
    v.bytes = e->data;
    return v;
}

}  // namespace

// ---- TiffDataType -------------------------------------------------------------------------------------------

// A directory entry at `position` of the reader: identifier, field type, count, then the values themselves
// when they fit in four bytes, else the offset of the values in the reader's data.
void* behaviour::TiffDataType__ReadTag(void* data_stream, int64_t position) {
    if (!not_null(data_stream, "dataStream")) return nullptr;
    const uint8_t* at = span(data_stream, position, 12);
    if (at == nullptr) return nullptr;
    const uint16_t field = load<uint16_t>(at + 2);
    const uint32_t count = load<uint32_t>(at + 4);
    const int64_t size = int64_t(field_size(field)) * count;
    if (field_size(field) == 0) {
        raise("System.ArgumentException", "The entry has an unknown field type.");
        return nullptr;
    }
    const uint8_t* values = size <= 4 ? at + 8 : span(data_stream, load<uint32_t>(at + 8), size);
    void* handle = values != nullptr ? new_entry(nullptr) : nullptr;
    Entry* e = handle != nullptr ? entry_of(handle) : nullptr;
    if (e == nullptr) return nullptr;
    e->id = load<uint16_t>(at), e->field = field, e->count = count;
    e->data.assign(values, values + size);
    return handle;
}

int32_t behaviour::TiffDataType__CompareTo(void* self, const gen::AnyArg* obj) {
    Entry* e = entry_of(self);
    if (e == nullptr) return 0;
    Value other = gen::of_any(obj);
    if (py::py_error_pending()) return 0;
    if (other.tag == Value::Tag::Null) return 1;
    auto* o = other.tag == Value::Tag::Object ? dynamic_cast<Entry*>(other.obj) : nullptr;
    if (o == nullptr) {
        raise("System.ArgumentException", "Object must be of type TiffDataType.");
        return 0;
    }
    return e->id < o->id ? -1 : e->id > o->id ? 1 : 0;
}

void* behaviour::TiffDataType__DeepClone(void* self) {
    Entry* e = entry_of(self);
    return e != nullptr ? new_entry(e) : nullptr;
}

// The 12-byte entry; values longer than four bytes are referred to at `additional_data_offset`.
void behaviour::TiffDataType__WriteTag(void* self, void* data_stream, int64_t additional_data_offset) {
    Entry* e = entry_of(self);
    if (e == nullptr || !not_null(data_stream, "dataStream")) return;
    std::vector<uint8_t> bytes;
    store(e->id, bytes);
    store(e->field, bytes);
    store(e->count, bytes);
    if (e->data.size() <= 4) {
        bytes.insert(bytes.end(), e->data.begin(), e->data.end());
        bytes.resize(12, 0);
    } else {
        if (!not_negative(additional_data_offset, "additionalDataOffset")) return;
        if (additional_data_offset > UINT32_MAX) {
            raise("System.ArgumentOutOfRangeException",
                  "The offset does not fit in 32 bits. (Parameter 'additionalDataOffset')");
            return;
        }
        store(static_cast<uint32_t>(additional_data_offset), bytes);
    }
    put(data_stream, bytes);
}

// The values that do not fit in the entry, padded to an even length; the number of bytes written.
int64_t behaviour::TiffDataType__WriteAdditionalData(void* self, void* data_stream) {
    Entry* e = entry_of(self);
    if (e == nullptr || !not_null(data_stream, "dataStream") || e->data.size() <= 4) return 0;
    std::vector<uint8_t> bytes = e->data;
    if (bytes.size() % 2) bytes.push_back(0);
    return put(data_stream, bytes) ? static_cast<int64_t>(bytes.size()) : 0;
}

uint32_t behaviour::TiffDataType__get_Count(void* self) {
    Entry* e = entry_of(self);
    return e != nullptr ? e->count : 0;
}
uint16_t behaviour::TiffDataType__get_Id(void* self) {
    Entry* e = entry_of(self);
    return e != nullptr ? e->id : 0;
}
int32_t behaviour::TiffDataType__get_TagId(void* self) {
    Entry* e = entry_of(self);
    return e != nullptr ? e->id : 0;
}
uint16_t behaviour::TiffDataType__get_TagType(void* self) {
    Entry* e = entry_of(self);
    return e != nullptr ? e->field : 0;
}
uint32_t behaviour::TiffDataType__get_AlignedDataSize(void* self) {
    Entry* e = entry_of(self);
    return e != nullptr ? (data_size(e) + 1) & ~1u : 0;
}
uint32_t behaviour::TiffDataType__get_DataSize(void* self) {
    Entry* e = entry_of(self);
    return e != nullptr ? data_size(e) : 0;
}
void* behaviour::TiffDataType__get_Value(void* self) {
    Entry* e = entry_of(self);
    if (e == nullptr) return nullptr;
    return gen::object_result(e->has_given ? e->given : entry_value(e));
}

// Any value is kept; it also becomes the entry's bytes when it fits the field type: a number of a number
// type, a str of ASCII, bytes of whole values of any type.
void behaviour::TiffDataType__set_Value(void* self, const gen::AnyArg* value) {
    Entry* e = entry_of(self);
    if (e == nullptr) return;
    Value v = gen::of_any(value);
    if (py::py_error_pending()) return;
    e->has_given = true;
    e->given = v;
    std::vector<uint8_t> bytes;
    if (v.tag == Value::Tag::String && e->field == 2) {
        const std::string text = to_utf8(v.text);
        bytes.assign(text.begin(), text.end());
        bytes.push_back(0);
    } else if (v.tag == Value::Tag::Bytes && field_size(e->field) != 0 && v.bytes.size() % field_size(e->field) == 0) {
        bytes = v.bytes;
    } else if ((v.tag == Value::Tag::Int32 || v.tag == Value::Tag::Int64 || v.tag == Value::Tag::Bool) &&
               e->field != 2 && e->field != 5 && e->field != 10 && e->field != 11 && e->field != 12) {
        uint64_t bits = static_cast<uint64_t>(v.i);
        for (uint32_t k = 0; k < field_size(e->field); ++k) bytes.push_back(static_cast<uint8_t>(bits >> (8 * k)));
    } else if (v.tag == Value::Tag::Double && (e->field == 11 || e->field == 12)) {
        if (e->field == 11) store(static_cast<float>(v.d), bytes);
        else store(v.d, bytes);
    } else {
        return;  // kept only
    }
    e->data = std::move(bytes);
    e->count = static_cast<uint32_t>(e->data.size() / field_size(e->field));
}

uint8_t behaviour::TiffDataType__get_IsValid(void* self) {
    Entry* e = entry_of(self);
    return e != nullptr && field_size(e->field) != 0 && e->data.size() == data_size(e);
}

void* tiff::new_entry_of(const EntryParts& parts) {
    void* handle = new_entry(nullptr);
    if (Entry* e = handle != nullptr ? dynamic_cast<Entry*>(object_of(handle)) : nullptr)
        e->id = parts.id, e->field = parts.field, e->count = parts.count, e->data = parts.data;
    return handle;
}

Value tiff::entry_value_of(const Value& item) {
    const auto* e = item.tag == Value::Tag::Object ? dynamic_cast<const Entry*>(item.obj) : nullptr;
    return e != nullptr ? entry_value(e) : Value{};
}

bool tiff::entry_parts(const Value& item, EntryParts& out) {
    const auto* e = item.tag == Value::Tag::Object ? dynamic_cast<const Entry*>(item.obj) : nullptr;
    if (e == nullptr) return false;
    out.id = e->id, out.field = e->field, out.count = e->count, out.data = e->data;
    out.whole = field_size(e->field) != 0 && e->data.size() == data_size(e);
    return true;
}

// ---- TiffExifIfd ------------------------------------------------------------------------------------------------

// A pointer made without an offset has no value until one is set.
void* behaviour::TiffExifIfd__ctor() { return gen::new_instance(runtime_name::TiffExifIfd); }

void* behaviour::TiffExifIfd__ctor(uint32_t ifd_offset) {
    void* made = behaviour::TiffExifIfd__ctor();
    if (Value* slot = made != nullptr ? gen::property(made, "Offset") : nullptr) *slot = gen::of_uint(ifd_offset);
    return made;
}

uint8_t behaviour::TiffExifIfd__get_HasValue(void* self) {
    Value* slot = gen::property(self, "Offset");
    return slot != nullptr && slot->tag != Value::Tag::Null;
}
