// The managed side's view of Python objects: typed access to the module's static callback tables,
// managed values read out of Python values (and written back), and a managed stream over a Python
// file object. Everything goes through the tables the module handed over at start-up.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "runtime.h"

namespace standin::py {

// ---- the tables, typed --------------------------------------------------------------------------

struct ReadTable {
    int (*string)(void*, PyStringArg*);
    uint8_t (*boolean)(void*);
    int32_t (*vers_long)(void*, int64_t*);
    int32_t (*dbl)(void*, double*);
    int (*decimal)(void*, uint32_t*);
    int (*decimal_tuple)(void*, uint32_t*);
    int32_t (*vers_datetime)(void*, int64_t*);
    int32_t (*vers_date)(void*, int64_t*);
    int32_t (*vers_time)(void*, int64_t*);
    int32_t (*timedelta)(void*, int64_t*);
    void (*guid)(void*, uint8_t*);
};
struct WriteTable {
    void* (*tpo)(void*, int64_t);
    void* (*boolean)(uint32_t);
    void* (*int32)(int32_t);
    void* (*uint32)(uint32_t);
    void* (*int64)(int64_t);
    void* (*uint64)(uint64_t);
    void* (*dbl)(double);
    void* (*decimal)(const uint32_t*);
    void* (*date_time)(const int64_t*);
    void* (*date_time_offset)(const int64_t*);
    void* (*timedelta)(int64_t);
    void* (*timezone)(const char16_t*, int32_t, int64_t);
    void* (*guid)(const uint8_t*);
    void* (*chr)(uint16_t);
};
struct BufferTable {
    int32_t (*view_size)();
    void (*create)(void*);
    int32_t (*read_view)(void*, void*, PyBytesArg*);
    void (*release)(void*);
};
struct TpoTable {
    int32_t (*try_write)(void*, int64_t, void**);
};
struct IterTable {
    int32_t (*next)(void*, void**, VariantArg*);
};
struct CollectionTable {
    int32_t (*list_length)(void*);
    int64_t (*list_longlength)(void*);
    int32_t (*remove_at)(void*, int32_t);
    int32_t (*clear)(void*);
    int32_t (*sequence_length)(void*);
    int64_t (*sequence_longlength)(void*);
    void* (*get_enumerator)(void*);
    int32_t (*object_length)(void*);
    void** (*create_fast_list)(int32_t, void**);
    void** (*create_fast_longlist)(int64_t, void**);
    int (*unicode_bytes)(void*, void**, int32_t*, const char16_t**);
};
struct ListTable {
    int32_t (*get_item)(void*, int32_t, VariantArg*);
    int32_t (*set_item)(void*, int32_t, void*);
    int32_t (*add)(void*, void*);
    int32_t (*insert)(void*, int32_t, void*);
    int32_t (*remove)(void*, void*);
    int32_t (*contains)(void*, void*);
    int32_t (*index_of)(void*, void*);
    void (*set_fast_item)(void**, int32_t, void*);
    void* (*write_ilist)(void*);
    void* (*write_arrlist)(void*);
    void* (*write_array)(void*);
};
struct SequenceTable {
    int32_t (*get_item)(void*, int32_t, VariantArg*);
    int32_t (*contains)(void*, void*);
    int32_t (*index_of)(void*, void*);
};
struct RawIoTable {
    int32_t (*write)(void*, const void*, int32_t);
    int32_t (*write_byte)(void*, uint8_t);
    int32_t (*read)(void*, void*, int32_t);
    int32_t (*readbyte)(void*);
    int64_t (*seek)(void*, int64_t, int32_t);
    int32_t (*truncate)(void*, int64_t);
    int32_t (*flush)(void*);
    void (*close)(void*);
    int32_t (*readable)(void*);
    int32_t (*writable)(void*);
    int32_t (*seekable)(void*);
    int64_t (*tell)(void*);
    int64_t (*length)(void*);
};

// The tables as the module handed them over; null before the hand-over.
template <class T>
inline const T* table(int index) {
    void*** tables = standin_static_tables;
    return tables != nullptr ? reinterpret_cast<const T*>(tables[index]) : nullptr;
}
inline const ReadTable* read_table() { return table<ReadTable>(0); }
inline const WriteTable* write_table() { return table<WriteTable>(1); }
inline const BufferTable* buffer_table() { return table<BufferTable>(2); }
inline const TpoTable* tpo_table() { return table<TpoTable>(3); }
inline const IterTable* iter_table() { return table<IterTable>(4); }
inline const CollectionTable* collection_table() { return table<CollectionTable>(5); }
inline const ListTable* list_table() { return table<ListTable>(6); }
inline const SequenceTable* sequence_table() { return table<SequenceTable>(7); }
inline const RawIoTable* rawio_table() { return table<RawIoTable>(8); }

// Object API of the module: references to Python objects the managed side holds.
void* py_none();
void py_incref(void* obj);
void py_decref(void* obj);
// Whether a Python error is pending (the one interpreter query the managed side makes itself).
bool py_error_pending();

// ---- managed values ------------------------------------------------------------------------------

struct Value {
    enum class Tag {
        Null, Object, String, Bytes, Bool, Int32, Int64, UInt64, Double, Decimal, DateTime, DateTimeOffset,
        TimeSpan, Guid, Char, PyObject
    };
    // The tag and the numbers come first, so that reading a number element of a large collection
    // touches one cache line of its value.
    Tag tag = Tag::Null;
    int64_t i = 0;       // Int32, Int64, DateTime ticks, TimeSpan ticks, Char
    uint64_t u = 0;      // UInt64
    double d = 0;
    int64_t offset = 0;  // DateTime: the UTC offset of a local value; DateTimeOffset: the offset
    standin::Object* obj = nullptr;  // Tag::Object: one reference held
    void* py = nullptr;              // Tag::PyObject: a Python list, tuple or stream, one reference held
    uint32_t dec[4] = {0, 0, 0, 0};
    uint8_t guid[16] = {};
    std::u16string text;
    std::vector<uint8_t> bytes;

    Value() = default;
    Value(const Value& other);
    Value& operator=(const Value& other);
    // Moves hand the held references over, so that growing a vector of values takes none anew.
    Value(Value&& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    ~Value();
    static Value of_object(standin::Object* o);

private:
    void copy_scalars(const Value& other);  // the payloads without references: numbers, offsets, decimal, Guid
};

// Reads a Python value the module classified (variant form). false: a Python error is pending
// (or, with no error, the record was not readable and a managed exception was raised).
bool read_variant(const VariantArg& arg, Value& out);
// Builds the Python object for a managed value: a new reference, or null with an error pending.
void* write_value(const Value& value);
// "Tag:payload" text that tests compare, e.g. "Int32:5", "String:abc", "DateTime:630822816000000000".
std::string describe(const Value& value);
// Lower-case hex digits of `size` bytes.
std::string hex(const uint8_t* data, size_t size);
// UTF-16 text of a PyStringArg (code points of kind 4 above the basic plane become surrogate pairs).
std::u16string text_of(const PyStringArg& arg);

// ---- a managed stream over a Python file object ----------------------------------------------------

class PyStream {
public:
    explicit PyStream(void* file);  // takes a reference
    ~PyStream();
    PyStream(const PyStream&) = delete;
    PyStream& operator=(const PyStream&) = delete;
    void* file() const { return file_; }
    // Each returns the table's answer; negative answers mean what the table says.
    int32_t read(void* data, int32_t count) const;
    int32_t read_byte() const;
    int32_t write(const void* data, int32_t count) const;
    int32_t write_byte(uint8_t value) const;
    int64_t seek(int64_t offset, int32_t whence) const;
    int64_t position() const;
    int64_t length() const;
    int32_t set_length(int64_t size) const;
    int32_t flush() const;
    void close() const;
    int32_t can_read() const;
    int32_t can_write() const;
    int32_t can_seek() const;

private:
    void* file_;
};

}  // namespace standin::py
