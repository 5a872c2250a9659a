// The stand-in's TIFF stream reader and writer: a reader over its own copy of a byte buffer (or of a stream
// container's bytes) that reads little-endian values at the positions it is given, and a writer that
// writes them at its position into a stream container.
#include "streams/containers.h"

#include <standin/generated.h>
#include <behaviour/fileformats_tiff.h>
#include <behaviour/fileformats_tiff_filemanagement.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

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

// The typed single reads come through here: span resolves the reader and checks that sizeof(T)
// bytes lie at the position, and load builds the value from them. A reader keeps no cursor, so
// each call names its own position and reads may come in any order without affecting one another.
template <class T>
T read_one(void* self, int64_t position) {
    const uint8_t* at = span(self, position, 1, sizeof(T));
    // The zero after a refused position is only a placeholder. A stored zero gives the same
    // result, so a caller tells the two apart by the pending managed exception, not by the value.
    return at != nullptr ? load<T>(at) : T(0);
}

// The whole run is checked once, so the loop needs no check per element. The count is in elements,
// not bytes: with 10 bytes of data and position 2, 8 bytes remain, which holds 2 uint32 items;
// asking for 3 raises and returns null rather than a shorter array.
template <class T>
void* read_array(void* self, int64_t position, int64_t count, const char* array_type) {
    const uint8_t* at = span(self, position, count, sizeof(T));
    if (at == nullptr) return nullptr;
    coll::Values values;
    // Reserving comes after span on purpose: by now the count is known to be non-negative and to
    // fit the reader's data, so a wild count cannot ask for a huge allocation.
    values.reserve(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
        T v = load<T>(at + k * static_cast<int64_t>(sizeof(T)));
        // Integers are widened to int64 from T itself, which keeps the sign right for both kinds:
        // the bytes FF FF FF FF become 4294967295 when T is uint32_t and -1 when it is int32_t.
        values.push_back(std::is_floating_point_v<T> ? gen::of_double(v) : gen::of_int(static_cast<int64_t>(v)));
    }
    return coll::new_items(array_type, true, std::move(values));
}

// A rational takes 8 bytes, the nominator first and the denominator 4 bytes later, and P decides
// whether both are read as signed. The bytes 01 00 00 00 02 00 00 00 give 1/2. The parts are kept
// as stored: nothing is reduced, and a zero denominator is passed on.
template <class P>
void* read_rational(void* self, int64_t position, const char* type) {
    const uint8_t* at = span(self, position, 1, 8);
    return at != nullptr ? new_rational(type, load<P>(at), load<P>(at + 4)) : nullptr;
}

template <class P>
void* read_rational_array(void* self, int64_t position, int64_t count, const char* type, const char* array_type) {
    const uint8_t* at = span(self, position, count, 8);
    if (at == nullptr) return nullptr;
    coll::Values values;
    for (int64_t k = 0; k < count; ++k) {
        void* handle = new_rational(type, load<P>(at + 8 * k), load<P>(at + 8 * k + 4));
        // The item takes the rational's object out of the handle, after which the handle is no
        // longer needed. It has to be freed on each turn, and only after of_handle has used it, or
        // the loop would leave one handle behind per element.
        values.push_back(gen::of_handle(handle));
        free_handle(handle);
    }
    return coll::new_items(array_type, true, std::move(values));
}



// The number of bytes written follows from T, which is deduced from the argument. The parameter
// types of the exported writers therefore fix the field width: an int16_t writes 2 bytes and a
// double 8. The position moves on by that width inside put, and only when the write succeeded.
template <class T>
void write_one(void* self, T value) {
    std::vector<uint8_t> bytes;
    store(value, bytes);
    put(self, bytes);
}

// The elements of an array argument (a managed array, or a Python list or sequence read back); false with
// an error set.
bool elements(const VariantArg* data, int read_back, const char* array_type, coll::Values& out) {
    if (!not_null(data != nullptr ? data->ptr : nullptr, "data")) return false;
    Value array = gen::of_array(data, read_back, array_type);
    // A Python item that cannot be converted leaves a Python error pending. It is looked for
    // before the array test below, which would otherwise raise a managed exception on top of it.
    if (py::py_error_pending()) return false;
    const coll::Values* values = gen::array_values(array);
    if (values == nullptr) {
        raise("System.ArgumentException", "The value is no managed array.");
        return false;
    }
    // The elements are copied out because the local that holds the managed array ends with this
    // function.
    out = *values;
    return true;
}

// All elements are turned into bytes first and written with a single put, so a refused argument
// writes nothing and leaves the position alone. Elements are narrowed to T by a cast, so for the
// integer types the low bits are what reaches the stream.
template <class T>
void write_array(void* self, const VariantArg* data, int read_back, const char* array_type) {
    coll::Values values;
    if (!elements(data, read_back, array_type, values)) return;
    std::vector<uint8_t> bytes;
    for (const Value& v : values)
        store(std::is_floating_point_v<T> ? static_cast<T>(gen::double_of(v)) : static_cast<T>(gen::int_of(v)), bytes);
    put(self, bytes);
}

// Appends one rational as 8 bytes, or raises when the object is null or no rational. Nothing is
// written to the stream here; the caller does that once all its rationals have been accepted.
bool store_rational(Object* obj, std::vector<uint8_t>& out) {
    auto* r = dynamic_cast<Rational*>(obj);
    if (r == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'data')");
        return false;
    }
    // The cast to uint32_t keeps the low 32 bits, so one function serves signed and unsigned
    // rationals: a nominator of -1 becomes 0xFFFFFFFF, the same four bytes an int32_t of -1 has.
    store(static_cast<uint32_t>(r->nominator()), out);
    store(static_cast<uint32_t>(r->denominator()), out);
    return true;
}

// A null argument and an object of another class are refused separately: not_null names the
// parameter, while rational_of raises the invalid cast. The bytes go to put only after both tests.
void write_rational(void* self, void* data) {
    if (!not_null(data, "data")) return;
    Rational* r = rational_of(data);
    std::vector<uint8_t> bytes;
    if (r != nullptr && store_rational(r, bytes)) put(self, bytes);
}

// A null or foreign element ends the call before put, so an array with a bad third element does
// not leave its first two in the stream.
void write_rational_array(void* self, const VariantArg* data, int read_back, const char* array_type) {
    coll::Values values;
    if (!elements(data, read_back, array_type, values)) return;
    std::vector<uint8_t> bytes;
    for (const Value& v : values)
        if (!store_rational(v.obj, bytes)) return;
    put(self, bytes);
}

}  // namespace

// ---- TiffStreamReader -----------------------------------------------------------------------------------------

namespace {

// A reader over a copy of `data_length` bytes of the buffer from `start_index` (all that follow it when
// data_length is -1).
void* reader_over(const PyBytesArg* data, int32_t start_index, int64_t data_length) {
    // A negative length counts as a missing buffer just as a null pointer does, and both are
    // reported as a null argument. This test must come first, since the lines below use
    // data->length.
    if (!not_null(data != nullptr && data->length >= 0 ? data : nullptr, "data") ||
        !not_negative(start_index, "startIndex"))
        return nullptr;
    // A start index equal to the length is accepted and selects no bytes; only one beyond it is
    // refused here.
    if (start_index > data->length) {
        raise("System.ArgumentOutOfRangeException", "The start index lies beyond the data. (Parameter 'startIndex')");
        return nullptr;
    }
    // Resolved after the start index has been checked, so the difference cannot be negative: 10
    // bytes from index 4 give a length of 6.
    if (data_length == -1) data_length = data->length - start_index;
    if (!not_negative(data_length, "dataLength")) return nullptr;
    // The sum is formed in 64 bits because data_length is an int64_t, so two large int32 arguments
    // cannot wrap round and slip past the comparison.
    if (start_index + data_length > data->length) {
        raise("System.ArgumentException", "The start index and data length lie outside the data.");
        return nullptr;
    }
    const auto* bytes = static_cast<const uint8_t*>(data->data);
    // The reader gets a copy, so it does not depend on the caller's buffer staying alive or
    // unchanged.
    return new_reader(std::vector<uint8_t>(bytes + start_index, bytes + start_index + data_length));
}

}  // namespace

void* behaviour::TiffStreamReader__ctor(const PyBytesArg* data) { return reader_over(data, 0, -1); }
void* behaviour::TiffStreamReader__ctor(const PyBytesArg* data, int32_t start_index) {
    return reader_over(data, start_index, -1);
}
void* behaviour::TiffStreamReader__ctor(const PyBytesArg* data, int32_t start_index, int32_t data_length) {
    // A negative length is refused, not taken for "all that follow".
    return reader_over(data, start_index, data_length < 0 ? INT64_MIN : data_length);
}

// Takes a snapshot of the container's bytes at this moment; what is written to the container
// afterwards does not show in the reader.
void* behaviour::TiffStreamReader__ctor(void* stream_container) {
    std::vector<uint8_t> bytes;
    if (!not_null(stream_container, "streamContainer") || !containers::contents_of_container(stream_container, bytes))
        return nullptr;
    return new_reader(std::move(bytes));
}

// Copies into the caller's array, checking the target range first and the source range second. It
// is all or nothing: the result is the full count, or 0 with nothing copied, and never a shorter
// count at the end of the data.
int64_t behaviour::TiffStreamReader__ReadBytes(void* self, const PyBytesArg* array, int32_t array_index,
                                             int64_t position, int64_t count) {
    if (!not_null(array != nullptr && array->length >= 0 ? array : nullptr, "array") ||
        !not_negative(array_index, "arrayIndex") || !not_negative(count, "count"))
        return 0;
    // Widened before adding, since count is 64-bit and the index 32-bit; the comparison then also
    // covers an index that is itself beyond the array when count is 0.
    if (int64_t(array_index) + count > array->length) {
        raise("System.ArgumentException", "Offset and length were out of bounds for the array.");
        return 0;
    }
    const uint8_t* at = span(self, position, count);
    if (at == nullptr) return 0;
    std::memcpy(static_cast<uint8_t*>(array->data) + array_index, at, static_cast<size_t>(count));
    return count;
}

void* behaviour::TiffStreamReader__ReadBytes(void* self, int64_t position, int64_t count) {
    const uint8_t* at = span(self, position, count);
    if (at == nullptr) return nullptr;
    Value v;
    v.tag = Value::Tag::Bytes;
    v.bytes.assign(at, at + count);
    return gen::bytes_result(v);
}

double behaviour::TiffStreamReader__ReadDouble(void* self, int64_t p) { return read_one<double>(self, p); }
void* behaviour::TiffStreamReader__ReadDoubleArray(void* self, int64_t p, int64_t n) {
    return read_array<double>(self, p, n, runtime_name::double_array);
}
float behaviour::TiffStreamReader__ReadFloat(void* self, int64_t p) { return read_one<float>(self, p); }
void* behaviour::TiffStreamReader__ReadFloatArray(void* self, int64_t p, int64_t n) {
    return read_array<float>(self, p, n, runtime_name::float_array);
}
void* behaviour::TiffStreamReader__ReadRational(void* self, int64_t p) {
    return read_rational<uint32_t>(self, p, runtime_name::TiffRational);
}
void* behaviour::TiffStreamReader__ReadSRational(void* self, int64_t p) {
    return read_rational<int32_t>(self, p, runtime_name::TiffSRational);
}
void* behaviour::TiffStreamReader__ReadRationalArray(void* self, int64_t p, int64_t n) {
    return read_rational_array<uint32_t>(self, p, n, runtime_name::TiffRational, runtime_name::TiffRational_array);
}
void* behaviour::TiffStreamReader__ReadSRationalArray(void* self, int64_t p, int64_t n) {
    return read_rational_array<int32_t>(self, p, n, runtime_name::TiffSRational, runtime_name::TiffSRational_array);
}
int8_t behaviour::TiffStreamReader__ReadSByte(void* self, int64_t p) { return read_one<int8_t>(self, p); }
void* behaviour::TiffStreamReader__ReadSByteArray(void* self, int64_t p, int64_t n) {
    return read_array<int8_t>(self, p, n, runtime_name::int8_array);
}
int32_t behaviour::TiffStreamReader__ReadSLong(void* self, int64_t p) { return read_one<int32_t>(self, p); }
void* behaviour::TiffStreamReader__ReadSLongArray(void* self, int64_t p, int64_t n) {
    return read_array<int32_t>(self, p, n, runtime_name::int32_array);
}
int16_t behaviour::TiffStreamReader__ReadSShort(void* self, int64_t p) { return read_one<int16_t>(self, p); }
void* behaviour::TiffStreamReader__ReadSShortArray(void* self, int64_t p, int64_t n) {
    return read_array<int16_t>(self, p, n, runtime_name::int16_array);
}
uint32_t behaviour::TiffStreamReader__ReadULong(void* self, int64_t p) { return read_one<uint32_t>(self, p); }
void* behaviour::TiffStreamReader__ReadULongArray(void* self, int64_t p, int64_t n) {
    return read_array<uint32_t>(self, p, n, runtime_name::uint32_array);
}
uint16_t behaviour::TiffStreamReader__ReadUShort(void* self, int64_t p) { return read_one<uint16_t>(self, p); }
void* behaviour::TiffStreamReader__ReadUShortArray(void* self, int64_t p, int64_t n) {
    return read_array<uint16_t>(self, p, n, runtime_name::uint16_array);
}

void* behaviour::TiffStreamReader__ToStreamContainer(void* self, int64_t start_position) {
    Reader* r = reader_of(self);
    if (r == nullptr) return nullptr;
    // A count of 0 checks only that the start lies within the data; the copy then runs from there
    // to the end, and the new container shares no bytes with the reader.
    const uint8_t* at = span(self, start_position, 0);
    if (at == nullptr) return nullptr;
    const uint8_t* end = r->data.data() + r->data.size();
    return containers::new_memory_container(std::vector<uint8_t>(at, end));
}

int64_t behaviour::TiffStreamReader__get_Length(void* self) {
    Reader* r = reader_of(self);
    return r != nullptr ? static_cast<int64_t>(r->data.size()) : 0;
}

// ---- TiffStreamWriter -----------------------------------------------------------------------------------------

void* behaviour::TiffStreamWriter__ctor(void* writer) {
    if (!not_null(writer, "writer")) return nullptr;
    Object* stream = containers::stream_of_container_handle(writer);
    // The stream and the type are both settled before the writer is made, so a failure returns
    // with no reference taken.
    const Type* t = stream != nullptr ? gen::runtime_type(runtime_name::TiffStreamWriter) : nullptr;
    if (t == nullptr) return nullptr;
    auto* w = new Writer(t);
    // The writer holds a reference of its own, given back in its destructor. Without this the
    // stream could go away while the writer still points to it. The position starts at 0, whatever
    // the container's own position is.
    stream->add_ref();
    w->stream = stream;
    return new_handle(w);
}

void behaviour::TiffStreamWriter__Write(void* self, const PyBytesArg* data, int32_t offset, int32_t data_length) {
    if (!not_null(data != nullptr && data->length >= 0 ? data : nullptr, "data") || !not_negative(offset, "offset") ||
        !not_negative(data_length, "dataLength"))
        return;
    // The sum is made in 64 bits so that a large offset and length cannot wrap to a small or
    // negative number and pass.
    if (int64_t(offset) + data_length > data->length) {
        raise("System.ArgumentException", "Offset and length were out of bounds for the array.");
        return;
    }
    put(self, static_cast<const uint8_t*>(data->data) + offset, static_cast<size_t>(data_length));
}

// Writes the whole buffer, so no range needs checking; put still refuses more than INT32_MAX bytes
// in one call.
void behaviour::TiffStreamWriter__Write(void* self, const PyBytesArg* data) {
    if (not_null(data != nullptr && data->length >= 0 ? data : nullptr, "data"))
        put(self, static_cast<const uint8_t*>(data->data), static_cast<size_t>(data->length));
}

void behaviour::TiffStreamWriter__WriteDouble(void* self, double v) { write_one(self, v); }
void behaviour::TiffStreamWriter__WriteDoubleArray(void* self, const VariantArg* v) {
    write_array<double>(self, v, kDoubleReadBack, runtime_name::double_array);
}
void behaviour::TiffStreamWriter__WriteFloat(void* self, float v) { write_one(self, v); }
void behaviour::TiffStreamWriter__WriteFloatArray(void* self, const VariantArg* v) {
    write_array<float>(self, v, kFloatReadBack, runtime_name::float_array);
}
// Signed and unsigned rationals share one path because their 32-bit parts have the same bytes once
// cast in store_rational.
void behaviour::TiffStreamWriter__WriteRational(void* self, void* v) { write_rational(self, v); }
void behaviour::TiffStreamWriter__WriteSRational(void* self, void* v) { write_rational(self, v); }
void behaviour::TiffStreamWriter__WriteRationalArray(void* self, const VariantArg* v) {
    write_rational_array(self, v, kRationalReadBack, runtime_name::TiffRational_array);
}
void behaviour::TiffStreamWriter__WriteSRationalArray(void* self, const VariantArg* v) {
    write_rational_array(self, v, kSRationalReadBack, runtime_name::TiffSRational_array);
}
void behaviour::TiffStreamWriter__WriteSByte(void* self, int8_t v) { write_one(self, v); }
void behaviour::TiffStreamWriter__WriteSByteArray(void* self, const VariantArg* v) {
    write_array<int8_t>(self, v, kInt8ReadBack, runtime_name::int8_array);
}
void behaviour::TiffStreamWriter__WriteSLongArray(void* self, const VariantArg* v) {
    write_array<int32_t>(self, v, kInt32ReadBack, runtime_name::int32_array);
}
void behaviour::TiffStreamWriter__WriteSShort(void* self, int16_t v) { write_one(self, v); }
void behaviour::TiffStreamWriter__WriteSShortArray(void* self, const VariantArg* v) {
    write_array<int16_t>(self, v, kInt16ReadBack, runtime_name::int16_array);
}
void behaviour::TiffStreamWriter__WriteSlong(void* self, int32_t v) { write_one(self, v); }
void behaviour::TiffStreamWriter__WriteUByte(void* self, uint8_t v) { write_one(self, v); }
void behaviour::TiffStreamWriter__WriteULong(void* self, uint32_t v) { write_one(self, v); }
void behaviour::TiffStreamWriter__WriteULongArray(void* self, const VariantArg* v) {
    write_array<uint32_t>(self, v, kUInt32ReadBack, runtime_name::uint32_array);
}
void behaviour::TiffStreamWriter__WriteUShort(void* self, uint16_t v) { write_one(self, v); }
void behaviour::TiffStreamWriter__WriteUShortArray(void* self, const VariantArg* v) {
    write_array<uint16_t>(self, v, kUInt16ReadBack, runtime_name::uint16_array);
}

// The writer's synchronisation object is the writer itself.
void* behaviour::TiffStreamWriter__get_SyncRoot(void* self) {
    Writer* w = writer_of(self);
    return w != nullptr ? gen::object_result(Value::of_object(w)) : nullptr;
}

// The position belongs to the writer, not to the stream: it starts at 0 and advances by the bytes
// of each successful put.
int64_t behaviour::TiffStreamWriter__get_Position(void* self) {
    Writer* w = writer_of(self);
    return w != nullptr ? w->position : 0;
}

// A negative position raises and keeps the old one. The new value is merely stored here; the
// stream is not touched until the next write.
void behaviour::TiffStreamWriter__set_Position(void* self, int64_t position) {
    Writer* w = writer_of(self);
    if (w != nullptr && not_negative(position, "value")) w->position = position;
}
