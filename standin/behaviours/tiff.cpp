// What the stand-in's TIFF classes do beyond keeping their properties: rationals with real arithmetic,
// value equality and a continued-fraction approximation; a stream reader over its own copy of a byte
// buffer (or of a stream container's bytes) that reads little-endian values at the positions it is
// given; a stream writer that writes them at its position into a stream container; tag entries read from
// and written to those streams as 12-byte directory entries. Every position, index and count is checked
// against the buffer it addresses: a read or write outside it raises a managed exception and touches
// nothing.
#include "containers.h"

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

using namespace standin;
using standin::py::Value;

namespace {

// The read-back positions of the arrays the writer takes.
constexpr int kDoubleReadBack = 39, kFloatReadBack = 45, kRationalReadBack = 30, kSRationalReadBack = 31,
              kInt8ReadBack = 44, kInt16ReadBack = 40, kInt32ReadBack = 41, kUInt16ReadBack = 48,
              kUInt32ReadBack = 49;

// The precision of the approximations made without an explicit one.
constexpr double kEpsilon = 1e-6;

// The text is built as a std::string and passed on as a C string. Raising does not leave the
// calling function by itself: as the helpers below show, callers still have to return after it.
void raise_text(const char* type, const std::string& text) { raise(type, text.c_str()); }

// Reports its failure through the managed exception and its result alike, so callers can chain it
// with other checks in one condition. Because || stops at the first failure, only the first bad
// argument of a call is reported. Zero passes.
bool not_negative(int64_t value, const char* name) {
    if (value >= 0) return true;
    raise_text("System.ArgumentOutOfRangeException", std::string("Non-negative number required. (Parameter '") +
                                                        name + "')");
    return false;
}

// Callers also pass an expression that folds several bad cases into null, such as a byte buffer
// whose length is negative, so that all of them end in the same exception for the named parameter.
bool not_null(const void* value, const char* name) {
    if (value != nullptr) return true;
    raise_text("System.ArgumentNullException", std::string("Value cannot be null. (Parameter '") + name + "')");
    return false;
}

// The object of class T behind a handle; null with a managed exception for another object.
template <class T>
T* object_as(void* handle, const char* what) {
    // Two different failures return null here: no object behind the handle, where this function
    // raises nothing of its own, and an object of another class, where it raises the cast
    // exception. Callers treat both alike and return a neutral result.
    Object* obj = object_of(handle);
    if (obj == nullptr) return nullptr;
    auto* t = dynamic_cast<T*>(obj);
    if (t == nullptr) raise_text("System.InvalidCastException", std::string("The object is not a ") + what + ".");
    return t;
}

// ---- rationals --------------------------------------------------------------------------------------------

// A rational: its parts in the properties "Nominator" and "Denominator"; equal to another rational of its
// type with the same parts.
class Rational : public gen::Instance {
public:
    using gen::Instance::Instance;
    // The parts live in the property map and are looked up on each call, so value, equality and
    // hash follow a property that changes later. A missing property reads as 0.
    int64_t part(const char* name) const {
        auto it = props.find(name);
        return it != props.end() ? it->second.i : 0;
    }
    int64_t nominator() const { return part("Nominator"); }
    int64_t denominator() const { return part("Denominator"); }
    // Compares the parts as they stand, without reducing them: 1/2 and 2/4 are different although
    // their values are the same. The type check also keeps an unsigned 1/2 apart from a signed
    // 1/2.
    bool equals(const Object* other) const override {
        auto* o = dynamic_cast<const Rational*>(other);
        return o != nullptr && o->type() == type() && o->nominator() == nominator() &&
               o->denominator() == denominator();
    }
    // Built from the same two parts that equals() compares, so equal rationals have equal hashes.
    // The sum is made in 64 bits and then cut to 32. For 3/4 it is 3 * 31 + 4 = 97.
    int32_t hash() const override { return static_cast<int32_t>(nominator() * 31 + denominator()); }
};

// The single place where rationals are made, for constructors, approximations and stream reads.
// The parts travel as 64-bit integers, so that the full unsigned range and negative signed values
// both pass through one signature.
void* new_rational(const char* type, int64_t nominator, int64_t denominator) {
    const Type* t = gen::runtime_type(type);
    if (t == nullptr) return nullptr;
    auto* r = new Rational(t);
    r->props["Nominator"] = gen::of_int(nominator);
    r->props["Denominator"] = gen::of_int(denominator);
    return new_handle(r);
}

Rational* rational_of(void* handle) { return object_as<Rational>(handle, "TIFF rational"); }

// Divides in floating point, so a zero denominator raises nothing: 1/0 gives infinity and 0/0
// gives NaN. The 0.0 for a handle that is no rational comes with the exception raised by
// rational_of.
double value_of(void* self) {
    Rational* r = rational_of(self);
    return r != nullptr ? static_cast<double>(r->nominator()) / static_cast<double>(r->denominator()) : 0.0;
}

// The fraction nearest `value` within `epsilon` that the continued fraction of `value` reaches with parts
// that fit the type (signed or unsigned 32 bits); false for a value that is no finite number or lies
// outside the type's range.
bool approximate(double value, double epsilon, bool is_signed, int64_t& nominator, int64_t& denominator) {
    // The lower signed bound is -2147483647 rather than the type's true minimum, because the work
    // below is done on the absolute value and the sign is put back at the end; the magnitude must
    // therefore fit the positive range too. Unsigned types refuse any value below zero.
    const double highest = is_signed ? 2147483647.0 : 4294967295.0;
    const double lowest = is_signed ? -2147483647.0 : 0.0;
    if (!std::isfinite(value) || std::isnan(epsilon) || value < lowest || value > highest) return false;
    // A negative tolerance counts as its absolute value. A NaN tolerance was refused above, since
    // no comparison with it could ever be true.
    epsilon = std::fabs(epsilon);
    const double x = std::fabs(value);
    // h1/k1 is the latest convergent and h0/k0 the one before it. These starting values make the
    // first step yield floor(x)/1. For 2.5 the first step gives 2/1 with rest 1 / 0.5 = 2, and the
    // second gives h = 2 * 2 + 1 = 5 and k = 2 * 1 + 0 = 2, so the result is 5/2.
    double h0 = 0, h1 = 1, k0 = 1, k1 = 0, rest = x;
    for (int step = 0; step < 64; ++step) {
        double a = std::floor(rest);
        double h2 = a * h1 + h0, k2 = a * k1 + k0;
        // Checked before the new parts are taken over, so the last convergent that fits is kept.
        // It is then returned even when it is further from the value than epsilon: 1e-10 with
        // epsilon 0 stops at 0/1, because the next denominator would be about 1e10.
        if (h2 > highest || k2 > highest) break;
        h0 = h1, h1 = h2, k0 = k1, k1 = k2;
        double fraction = rest - a;
        // The second condition ends the loop when the rest is a whole number, which also keeps the
        // division below from dividing by zero.
        if (std::fabs(x - h1 / k1) <= epsilon || fraction <= 0) break;
        rest = 1.0 / fraction;
    }
    if (k1 == 0) return false;
    nominator = value < 0 ? -static_cast<int64_t>(h1) : static_cast<int64_t>(h1);
    denominator = static_cast<int64_t>(k1);
    return true;
}

// The sign rule is chosen by comparing the type name as a pointer, not by its text, so callers
// must pass the runtime_name constant itself and not a copy of the string.
void* approximation(const char* type, double value, double epsilon) {
    int64_t n = 0, d = 1;
    if (!approximate(value, epsilon, type == runtime_name::TiffSRational, n, d))
        return nullptr;  // no such fraction: null
    return new_rational(type, n, d);
}

// ---- the stream reader ------------------------------------------------------------------------------------

class Reader : public gen::Instance {
public:
    using gen::Instance::Instance;
    // Filled once by new_reader and not changed afterwards. The pointers that span() hands out
    // point into this vector, so code that resized it would invalidate them while a read is still
    // using them.
    std::vector<uint8_t> data;
};

// Takes the bytes by value and moves them in, so a caller that has finished with its buffer can
// move it here without a second copy.
void* new_reader(std::vector<uint8_t> data) {
    const Type* t = gen::runtime_type(runtime_name::TiffStreamReader);
    if (t == nullptr) return nullptr;
    auto* r = new Reader(t);
    r->data = std::move(data);
    r->props["ThrowExceptions"] = gen::of_int(1);
    return new_handle(r);
}

// Used by all reading methods, directly or through span(), so a handle of another kind fails with
// the same cast exception whichever method is called.
Reader* reader_of(void* handle) { return object_as<Reader>(handle, "TIFF stream reader"); }

// The `count` items of `size` bytes at `position` of the reader's data; null with a managed exception when
// they do not all lie inside it.
const uint8_t* span(void* self, int64_t position, int64_t count, int64_t size = 1) {
    // All reads go through this check before touching a byte. The position is tested first: one
    // that lies past the end is reported as the end of the stream even when the count is negative
    // as well.
    Reader* r = reader_of(self);
    if (r == nullptr || !not_negative(position, "position")) return nullptr;
    const int64_t length = static_cast<int64_t>(r->data.size());
    if (position <= length && !not_negative(count, "count")) return nullptr;
    // Dividing the remaining length, instead of multiplying count by size, keeps a huge count from
    // overflowing. With 20 bytes, position 10 and size 4, 10 / 4 = 2 items fit, so a count of 3 is
    // refused. Thanks to the || the subtraction is used only when position is not beyond length.
    if (position > length || count > (length - position) / size) {
        raise("System.IO.EndOfStreamException", "Unable to read beyond the end of the stream.");
        return nullptr;
    }
    return r->data.data() + position;
}

// Assembles the value byte by byte, lowest byte first, so neither the alignment of the address nor
// the byte order of the host matters. The bytes 2C 01 read as uint16_t give 0x2C + (0x01 << 8) =
// 300. The caller must have checked that sizeof(T) bytes are there.
template <class T>
T load(const uint8_t* at) {
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
                                 std::conditional_t<sizeof(T) == 2, uint16_t,
                                                    std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    // The bits are gathered in an unsigned integer of the same width as T and copied over at the
    // end, which preserves the exact pattern of floats and negative numbers. Each byte is widened
    // to U before the shift, because a shift by up to 56 bits would not fit in an int.
    U bits = 0;
    for (size_t k = 0; k < sizeof(T); ++k) bits |= static_cast<U>(static_cast<U>(at[k]) << (8 * k));
    T out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// Appends the bytes of the value as they lie in memory, which is why it needs a little-endian
// host, whereas load() does not. The number of bytes is fixed by T, so the type of the argument
// decides the layout of the output.
template <class T>
void store(T value, std::vector<uint8_t>& out) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof raw);  // little-endian host
    out.insert(out.end(), raw, raw + sizeof raw);
}

// A failed read returns 0, which is also a valid value; only the raised exception tells the two
// apart.
template <class T>
T read_one(void* self, int64_t position) {
    const uint8_t* at = span(self, position, 1, sizeof(T));
    return at != nullptr ? load<T>(at) : T(0);
}

// The range is checked before the list is reserved, so a huge count is refused instead of causing
// a huge allocation. Integers are widened to 64 bits, which keeps large uint32_t values positive,
// and floats are widened to double.
template <class T>
void* read_array(void* self, int64_t position, int64_t count, const char* array_type) {
    const uint8_t* at = span(self, position, count, sizeof(T));
    if (at == nullptr) return nullptr;
    coll::Values values;
    values.reserve(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
        T v = load<T>(at + k * static_cast<int64_t>(sizeof(T)));
        values.push_back(std::is_floating_point_v<T> ? gen::of_double(v) : gen::of_int(static_cast<int64_t>(v)));
    }
    return coll::new_items(array_type, true, std::move(values));
}

// P only decides how the two 32-bit parts are read: the bytes FF FF FF FF become 4294967295 as
// uint32_t and -1 as int32_t. It has to match the type name passed with it. The nominator comes
// first, the denominator four bytes later.
template <class P>
void* read_rational(void* self, int64_t position, const char* type) {
    const uint8_t* at = span(self, position, 1, 8);
    return at != nullptr ? new_rational(type, load<P>(at), load<P>(at + 4)) : nullptr;
}

// One range check covers all pairs, so no rational is made unless the whole array lies inside the
// data.
template <class P>
void* read_rational_array(void* self, int64_t position, int64_t count, const char* type, const char* array_type) {
    const uint8_t* at = span(self, position, count, 8);
    if (at == nullptr) return nullptr;
    coll::Values values;
    for (int64_t k = 0; k < count; ++k) {
        void* handle = new_rational(type, load<P>(at + 8 * k), load<P>(at + 8 * k + 4));
        // The handle is only a means to build the value; it is freed right after the value is in
        // the list, or one handle would leak per element.
        values.push_back(gen::of_handle(handle));
        free_handle(handle);
    }
    return coll::new_items(array_type, true, std::move(values));
}

// ---- the stream writer -----------------------------------------------------------------------------------

// A writer: the stream of its container (a reference of its own) and the position of the next write.
class Writer : public gen::Instance {
public:
    using gen::Instance::Instance;
    // Gives back the reference that the constructor function took with add_ref. A writer whose
    // stream was never set has nothing to release.
    ~Writer() override {
        if (stream != nullptr) stream->release();
    }
    Object* stream = nullptr;
    // Belongs to this writer. It starts at 0, whatever has been done with the stream before, and
    // two writers over the same stream each keep their own.
    int64_t position = 0;
};

Writer* writer_of(void* handle) { return object_as<Writer>(handle, "TIFF stream writer"); }

// The common end of all write methods. The position moves on only after the write has succeeded,
// so after a failure the next write starts at the same place.
bool put(void* self, const uint8_t* data, size_t count) {
    Writer* w = writer_of(self);
    if (w == nullptr) return false;
    // The container's write takes a 32-bit count; without this check the cast below could turn a
    // large size into a wrong or negative one.
    if (count > static_cast<size_t>(INT32_MAX)) {
        raise("System.ArgumentException", "The data is too long for one write.");
        return false;
    }
    if (!containers::write_at(w->stream, w->position, data, static_cast<int32_t>(count))) return false;
    w->position += static_cast<int64_t>(count);
    return true;
}

bool put(void* self, const std::vector<uint8_t>& bytes) { return put(self, bytes.data(), bytes.size()); }

// T is deduced from the argument, so the parameter type of the public method sets the number of
// bytes written: an int16_t takes two, a double eight. Changing such a parameter type would change
// the output format.
template <class T>
void write_one(void* self, T value) {
    std::vector<uint8_t> bytes;
    store(value, bytes);
    put(self, bytes);
}

// The elements of an array argument (a managed array, or a Python list or sequence read back); false with
// an error set.
bool elements(const VariantArg* data, int read_back, const char* array_type, coll::Values& out) {
    // A missing argument and an argument that holds a null pointer are both reported as a null
    // "data".
    if (!not_null(data != nullptr ? data->ptr : nullptr, "data")) return false;
    Value array = gen::of_array(data, read_back, array_type);
    // Reading a Python sequence back can fail with a Python error. It is tested before the array
    // is examined, so that this error is left standing instead of being followed by the managed
    // one below.
    if (py::py_error_pending()) return false;
    const coll::Values* values = gen::array_values(array);
    if (values == nullptr) {
        raise("System.ArgumentException", "The value is no managed array.");
        return false;
    }
    // The elements are copied out because the array value they belong to is local and ends with
    // this function.
    out = *values;
    return true;
}

// Converts all elements into one buffer and writes it with a single put(), so the position moves
// by the whole array or not at all. The constant read_back and the array type have to belong to
// the same element type as T.
template <class T>
void write_array(void* self, const VariantArg* data, int read_back, const char* array_type) {
    coll::Values values;
    if (!elements(data, read_back, array_type, values)) return;
    std::vector<uint8_t> bytes;
    for (const Value& v : values)
        store(std::is_floating_point_v<T> ? static_cast<T>(gen::double_of(v)) : static_cast<T>(gen::int_of(v)), bytes);
    put(self, bytes);
}

// Serves signed and unsigned rationals alike: the cast to uint32_t keeps the bit pattern, so -1 is
// stored as FF FF FF FF, just as an int32_t would be. The eight bytes are appended in the order in
// which read_rational reads them.
bool store_rational(Object* obj, std::vector<uint8_t>& out) {
    auto* r = dynamic_cast<Rational*>(obj);
    if (r == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'data')");
        return false;
    }
    store(static_cast<uint32_t>(r->nominator()), out);
    store(static_cast<uint32_t>(r->denominator()), out);
    return true;
}

// Both the signed and the unsigned public method come here. The value is tested for null first, so
// that a missing argument is reported by its name and not by the cast.
void write_rational(void* self, void* data) {
    if (!not_null(data, "data")) return;
    Rational* r = rational_of(data);
    std::vector<uint8_t> bytes;
    if (r != nullptr && store_rational(r, bytes)) put(self, bytes);
}

// The bytes are collected first, so an element that is no rational ends the call before anything
// has reached the stream, even if valid elements came before it.
void write_rational_array(void* self, const VariantArg* data, int read_back, const char* array_type) {
    coll::Values values;
    if (!elements(data, read_back, array_type, values)) return;
    std::vector<uint8_t> bytes;
    for (const Value& v : values)
        if (!store_rational(v.obj, bytes)) return;
    put(self, bytes);
}

// ---- tag entries ------------------------------------------------------------------------------------------

// The size in bytes of one value of a TIFF field type (0 for an unknown type).
uint32_t field_size(uint16_t type) {
    // The field type is used as the index. Type 3 gives 2 bytes and type 12 gives 8; type 0 and
    // types from 14 up give 0, which callers take as unknown. sizeof equals the number of elements
    // here because each is one byte, so a new type must be added at its own index.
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
    // Little-endian bytes of the values themselves, without the padding of the directory entry.
    // Whether they go inside the entry or elsewhere is decided by their number when the entry is
    // written.
    std::vector<uint8_t> data;
    // Separates "nothing was given" from "null was given". Only when it is set does get_Value
    // return the given value instead of one decoded from the bytes.
    bool has_given = false;
    Value given;
    // Compares what would be written and leaves the given value out, so two entries with the same
    // bytes are equal even if their values were set in different forms.
    bool equals(const Object* other) const override {
        auto* o = dynamic_cast<const Entry*>(other);
        return o == this || (o != nullptr && o->id == id && o->field == field && o->count == count && o->data == data);
    }
    int32_t hash() const override { return id * 65599 + field; }
};

// With null it makes an empty entry for the caller to fill; with another entry it makes a clone
// that has its own byte vector and also takes over the given value, so the clone reads back the
// same.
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
Value entry_value(const Entry* e) {
    // Text ends at the first zero byte, so the terminator that set_Value appends does not show up
    // in the string. Each byte becomes one UTF-16 unit.
    if (e->field == 2) {
        std::u16string text;
        for (uint8_t c : e->data) {
            if (c == 0) break;
            text.push_back(c);
        }
        Value v;
        v.tag = Value::Tag::String;
        v.text = text;
        return v;
    }
    const uint8_t* at = e->data.data();
    // The exact size is required because both parts are loaded from fixed offsets. Several
    // rationals in one entry are not split up: they fall through to the raw bytes at the end.
    if ((e->field == 5 || e->field == 10) && e->count == 1 && e->data.size() == 8) {
        void* handle = e->field == 5
                           ? new_rational(runtime_name::TiffRational, load<uint32_t>(at), load<uint32_t>(at + 4))
                           : new_rational(runtime_name::TiffSRational, load<int32_t>(at), load<int32_t>(at + 4));
        Value v = gen::of_handle(handle);
        free_handle(handle);
        return v;
    }
    // The size test guards the loads below. An entry with several values skips the switch and
    // gives its bytes, so three values of type 3 come back as 6 bytes.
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

// ---- TiffRational, TiffSRational ----------------------------------------------------------------------------

void* behaviour::TiffRational__ctor() { return new_rational(runtime_name::TiffRational, 0, 1); }
// A whole number is stored over 1, as is the 0 of the constructor without arguments, so the value
// is defined from the start and does not become 0/0.
void* behaviour::TiffRational__ctor(uint32_t value) { return new_rational(runtime_name::TiffRational, value, 1); }
void* behaviour::TiffRational__ctor(uint32_t nominator, uint32_t denominator) {
    return new_rational(runtime_name::TiffRational, nominator, denominator);
}
void* behaviour::TiffRational__ApproximateFraction(double value, double epsilon) {
    return approximation(runtime_name::TiffRational, value, epsilon);
}
void* behaviour::TiffRational__ApproximateFraction(double value) {
    return approximation(runtime_name::TiffRational, value, kEpsilon);
}
// The float is widened to double before the approximation, and the tolerance absorbs the rounding
// that the float brought along: 0.1f is about 0.1000000015, and with the default tolerance the
// steps 0/1, 1/9, 1/10 end at 1/10.
void* behaviour::TiffRational__ApproximateFraction(float value, double epsilon) {
    return approximation(runtime_name::TiffRational, value, epsilon);
}
void* behaviour::TiffRational__ApproximateFraction(float value) {
    return approximation(runtime_name::TiffRational, value, kEpsilon);
}
// The division is done in double and only its result is narrowed, so parts above 2^24 are not
// rounded before they are divided.
float behaviour::TiffRational__get_Value(void* self) { return static_cast<float>(value_of(self)); }
double behaviour::TiffRational__get_ValueD(void* self) { return value_of(self); }
// The same constant that the overloads without an epsilon use, so passing this value and leaving
// the argument out give the same fraction.
double behaviour::TiffRational__getsa_Epsilon() { return kEpsilon; }

void* behaviour::TiffSRational__ctor() { return new_rational(runtime_name::TiffSRational, 0, 1); }
void* behaviour::TiffSRational__ctor(int32_t value) { return new_rational(runtime_name::TiffSRational, value, 1); }
void* behaviour::TiffSRational__ctor(int32_t nominator, int32_t denominator) {
    return new_rational(runtime_name::TiffSRational, nominator, denominator);
}
void* behaviour::TiffSRational__ApproximateFraction(double value, double epsilon) {
    return approximation(runtime_name::TiffSRational, value, epsilon);
}
void* behaviour::TiffSRational__ApproximateFraction(double value) {
    return approximation(runtime_name::TiffSRational, value, kEpsilon);
}
void* behaviour::TiffSRational__ApproximateFraction(float value, double epsilon) {
    return approximation(runtime_name::TiffSRational, value, epsilon);
}
void* behaviour::TiffSRational__ApproximateFraction(float value) {
    return approximation(runtime_name::TiffSRational, value, kEpsilon);
}
float behaviour::TiffSRational__get_Value(void* self) { return static_cast<float>(value_of(self)); }
double behaviour::TiffSRational__get_ValueD(void* self) { return value_of(self); }
double behaviour::TiffSRational__getsa_Epsilon() { return kEpsilon; }

// ---- TiffStreamReader -----------------------------------------------------------------------------------------

namespace {

// A reader over a copy of `data_length` bytes of the buffer from `start_index` (all that follow it when
// data_length is -1).
void* reader_over(const PyBytesArg* data, int32_t start_index, int64_t data_length) {
    if (!not_null(data != nullptr && data->length >= 0 ? data : nullptr, "data") ||
        !not_negative(start_index, "startIndex"))
        return nullptr;
    // A start index equal to the length is allowed and leaves zero bytes to read. This must come
    // before the -1 is resolved, as the subtraction below relies on the start not lying beyond the
    // data.
    if (start_index > data->length) {
        raise("System.ArgumentOutOfRangeException", "The start index lies beyond the data. (Parameter 'startIndex')");
        return nullptr;
    }
    if (data_length == -1) data_length = data->length - start_index;
    if (!not_negative(data_length, "dataLength")) return nullptr;
    // data_length is 64 bits wide, so two large 32-bit arguments cannot overflow in this sum. With
    // 10 bytes, start 4 and length 6 the range ends exactly at 10 and passes; length 7 is refused.
    if (start_index + data_length > data->length) {
        raise("System.ArgumentException", "The start index and data length lie outside the data.");
        return nullptr;
    }
    const auto* bytes = static_cast<const uint8_t*>(data->data);
    // The bytes are copied, so the reader does not depend on the Python buffer after the
    // constructor returns.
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

void* behaviour::TiffStreamReader__ctor(void* stream_container) {
    // The container's contents are taken once, here. What is written to the container later does
    // not appear in this reader.
    std::vector<uint8_t> bytes;
    if (!not_null(stream_container, "streamContainer") || !containers::contents_of_container(stream_container, bytes))
        return nullptr;
    return new_reader(std::move(bytes));
}

int64_t behaviour::TiffStreamReader__ReadBytes(void* self, const PyBytesArg* array, int32_t array_index,
                                             int64_t position, int64_t count) {
    // The target range is checked here and the source range by span() further down, both before
    // the copy, so a failed call leaves the caller's array unchanged. There are no partial reads:
    // the result is the full count or 0.
    if (!not_null(array != nullptr && array->length >= 0 ? array : nullptr, "array") ||
        !not_negative(array_index, "arrayIndex") || !not_negative(count, "count"))
        return 0;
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

// The scalar reads here and below differ only in the type they pass to read_one; the array reads
// add the matching managed array type. Positions count bytes, whereas n counts elements, so
// ReadDoubleArray(p, 3) covers 24 bytes.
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
    // With a count of zero, span() only checks that the start is not negative and not beyond the
    // end. The container then gets its own copy of everything from there on: 10 bytes with start 4
    // give a container of 6.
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
    // A container without a stream leads to a null type in the next line and so to a null result,
    // before any writer is made.
    Object* stream = containers::stream_of_container_handle(writer);
    const Type* t = stream != nullptr ? gen::runtime_type(runtime_name::TiffStreamWriter) : nullptr;
    if (t == nullptr) return nullptr;
    auto* w = new Writer(t);
    // The writer needs its own reference because it may outlive the container handle it was made
    // from. The writer's destructor releases it, so the two must stay paired.
    stream->add_ref();
    w->stream = stream;
    return new_handle(w);
}

void behaviour::TiffStreamWriter__Write(void* self, const PyBytesArg* data, int32_t offset, int32_t data_length) {
    if (!not_null(data != nullptr && data->length >= 0 ? data : nullptr, "data") || !not_negative(offset, "offset") ||
        !not_negative(data_length, "dataLength"))
        return;
    // Adding in 64 bits keeps two large 32-bit arguments from wrapping to a small or negative sum
    // that would pass the test.
    if (int64_t(offset) + data_length > data->length) {
        raise("System.ArgumentException", "Offset and length were out of bounds for the array.");
        return;
    }
    put(self, static_cast<const uint8_t*>(data->data) + offset, static_cast<size_t>(data_length));
}

void behaviour::TiffStreamWriter__Write(void* self, const PyBytesArg* data) {
    if (not_null(data != nullptr && data->length >= 0 ? data : nullptr, "data"))
        put(self, static_cast<const uint8_t*>(data->data), static_cast<size_t>(data->length));
}

// The scalar writes hand their parameter straight to write_one. The array writes name the element
// type, the read-back position and the array type together; all three must agree.
void behaviour::TiffStreamWriter__WriteDouble(void* self, double v) { write_one(self, v); }
void behaviour::TiffStreamWriter__WriteDoubleArray(void* self, const VariantArg* v) {
    write_array<double>(self, v, kDoubleReadBack, runtime_name::double_array);
}
void behaviour::TiffStreamWriter__WriteFloat(void* self, float v) { write_one(self, v); }
void behaviour::TiffStreamWriter__WriteFloatArray(void* self, const VariantArg* v) {
    write_array<float>(self, v, kFloatReadBack, runtime_name::float_array);
}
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
    // Returns the same object on each call, which is what code that locks on it relies on.
    Writer* w = writer_of(self);
    return w != nullptr ? gen::object_result(Value::of_object(w)) : nullptr;
}

int64_t behaviour::TiffStreamWriter__get_Position(void* self) {
    Writer* w = writer_of(self);
    return w != nullptr ? w->position : 0;
}

void behaviour::TiffStreamWriter__set_Position(void* self, int64_t position) {
    Writer* w = writer_of(self);
    // Only stores the number; the stream is not touched until the next write uses it. Just
    // negative positions are refused here.
    if (w != nullptr && not_negative(position, "value")) w->position = position;
}

// ---- TiffDataType -------------------------------------------------------------------------------------------

// A directory entry at `position` of the reader: identifier, field type, count, then the values themselves
// when they fit in four bytes, else the offset of the values in the reader's data.
void* behaviour::TiffDataType__ReadTag(void* data_stream, int64_t position) {
    // The stream argument must be a reader: span() looks the handle up as one and raises for
    // anything else. The entry is made only after all its bytes have been found, so a failure
    // leaves no half-filled entry behind.
    if (!not_null(data_stream, "dataStream")) return nullptr;
    const uint8_t* at = span(data_stream, position, 12);
    if (at == nullptr) return nullptr;
    const uint16_t field = load<uint16_t>(at + 2);
    const uint32_t count = load<uint32_t>(at + 4);
    // Multiplied in 64 bits. In 32 bits a count of 0x40000000 with 4-byte values would wrap to 0
    // and pass for an entry whose values fit inside it.
    const int64_t size = int64_t(field_size(field)) * count;
    if (field_size(field) == 0) {
        raise("System.ArgumentException", "The entry has an unknown field type.");
        return nullptr;
    }
    // Two values of type 3 take 4 bytes and are read in place at offset 8; three take 6, so those
    // four bytes are read as an unsigned offset instead. The second span() checks that the range
    // it refers to lies inside the data.
    const uint8_t* values = size <= 4 ? at + 8 : span(data_stream, load<uint32_t>(at + 8), size);
    void* handle = values != nullptr ? new_entry(nullptr) : nullptr;
    Entry* e = handle != nullptr ? entry_of(handle) : nullptr;
    if (e == nullptr) return nullptr;
    e->id = load<uint16_t>(at), e->field = field, e->count = count;
    // Copies just the bytes in use. One value of type 3 keeps 2 bytes, and the other 2 of the
    // field are dropped.
    e->data.assign(values, values + size);
    return handle;
}

int32_t behaviour::TiffDataType__CompareTo(void* self, const gen::AnyArg* obj) {
    // Orders entries by identifier alone, so a result of 0 does not mean that equals() holds. Null
    // sorts before every entry, and an object of another kind raises an exception.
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

// Field type, count, bytes and given value go along, so later changes to the clone's value leave
// this entry's bytes as they are.
void* behaviour::TiffDataType__DeepClone(void* self) {
    Entry* e = entry_of(self);
    return e != nullptr ? new_entry(e) : nullptr;
}

// The 12-byte entry; values longer than four bytes are referred to at `additional_data_offset`.
void behaviour::TiffDataType__WriteTag(void* self, void* data_stream, int64_t additional_data_offset) {
    // The stream argument must be a writer, and the entry goes to its current position. The bytes
    // are put together first, so a refused offset leaves the stream untouched.
    Entry* e = entry_of(self);
    if (e == nullptr || !not_null(data_stream, "dataStream")) return;
    std::vector<uint8_t> bytes;
    store(e->id, bytes);
    store(e->field, bytes);
    store(e->count, bytes);
    // The same limit of four bytes is used in ReadTag and WriteAdditionalData. The three must
    // agree, or values would be written twice, not at all, or read from the wrong place.
    if (e->data.size() <= 4) {
        bytes.insert(bytes.end(), e->data.begin(), e->data.end());
        // Fills the value field with zeros: the head takes 2 + 2 + 4 = 8 bytes, so a value of 2
        // bytes is followed by 2 zero bytes.
        bytes.resize(12, 0);
    } else {
        // The offset is checked only when it is needed; for values inside the entry any offset is
        // accepted and ignored. This method does not write the values there: the caller must set
        // the writer to that offset and call WriteAdditionalData.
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
    // A result of 0 can mean that the values already fit in the entry, or that an exception was
    // raised.
    if (e == nullptr || !not_null(data_stream, "dataStream") || e->data.size() <= 4) return 0;
    // The padding goes into a copy, because an extra byte in the entry itself would break the
    // match between its size and its count. Five bytes are written as six, and 6 is returned.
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
// The same identifier as get_Id, widened to a signed 32-bit integer; no value is lost.
int32_t behaviour::TiffDataType__get_TagId(void* self) {
    Entry* e = entry_of(self);
    return e != nullptr ? e->id : 0;
}
uint16_t behaviour::TiffDataType__get_TagType(void* self) {
    Entry* e = entry_of(self);
    return e != nullptr ? e->field : 0;
}
// Rounds up to the next even number: 5 becomes 6 and 6 stays 6, the same padding that
// WriteAdditionalData applies. It is computed for small entries too, for which that method writes
// nothing.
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
    // A given value wins over the bytes, so a caller gets back what was set, even if it could not
    // be turned into bytes. Entries read from a stream have none until one is set and are decoded.
    return gen::object_result(e->has_given ? e->given : entry_value(e));
}

// Any value is kept; it also becomes the entry's bytes when it fits the field type: a number of a number
// type, a str of ASCII, bytes of whole values of any type.
void behaviour::TiffDataType__set_Value(void* self, const gen::AnyArg* value) {
    Entry* e = entry_of(self);
    if (e == nullptr) return;
    Value v = gen::of_any(value);
    if (py::py_error_pending()) return;
    // Recorded before the conversion is tried, so the value is kept whichever branch follows. When
    // none of them fits, the bytes and the count stay those of the earlier value.
    e->has_given = true;
    e->given = v;
    std::vector<uint8_t> bytes;
    if (v.tag == Value::Tag::String && e->field == 2) {
        for (char16_t c : v.text) bytes.push_back(static_cast<uint8_t>(c));
        // The terminator counts as part of the value: "Ab" becomes 3 bytes and the count becomes
        // 3.
        bytes.push_back(0);
    } else if (v.tag == Value::Tag::Bytes && field_size(e->field) != 0 && v.bytes.size() % field_size(e->field) == 0) {
        bytes = v.bytes;
    } else if ((v.tag == Value::Tag::Int32 || v.tag == Value::Tag::Int64 || v.tag == Value::Tag::Bool) &&
               e->field != 2 && e->field != 5 && e->field != 10 && e->field != 11 && e->field != 12) {
        // Takes as many low bytes as the field type has, lowest first: 300 in a field of type 3
        // becomes 2C 01. Negative numbers keep their two's complement pattern.
        uint64_t bits = static_cast<uint64_t>(v.i);
        for (uint32_t k = 0; k < field_size(e->field); ++k) bytes.push_back(static_cast<uint8_t>(bits >> (8 * k)));
    } else if (v.tag == Value::Tag::Double && (e->field == 11 || e->field == 12)) {
        if (e->field == 11) store(static_cast<float>(v.d), bytes);
        else store(v.d, bytes);
    } else {
        // Reached, for example, by a whole number for a floating-point field, a floating-point
        // number for an integer field, or byte data that does not divide evenly, such as 5 bytes
        // for type 3.
        return;  // kept only
    }
    e->data = std::move(bytes);
    // The count follows from the new bytes, so a value may change it: 6 bytes given to a field of
    // type 3 make a count of 3.
    e->count = static_cast<uint32_t>(e->data.size() / field_size(e->field));
}

// Valid means a known field type and exactly as many bytes as type and count call for. It says
// nothing about the identifier or about a given value that was only kept.
uint8_t behaviour::TiffDataType__get_IsValid(void* self) {
    Entry* e = entry_of(self);
    return e != nullptr && field_size(e->field) != 0 && e->data.size() == data_size(e);
}

// ---- TiffExifIfd ------------------------------------------------------------------------------------------------

// A pointer made without an offset has no value until one is set.
void* behaviour::TiffExifIfd__ctor() { return gen::new_instance(runtime_name::TiffExifIfd); }

// Builds on the constructor without arguments and then fills in the property. If no instance could
// be made, the slot is null, the assignment is skipped and null is returned.
void* behaviour::TiffExifIfd__ctor(uint32_t ifd_offset) {
    void* made = behaviour::TiffExifIfd__ctor();
    if (Value* slot = made != nullptr ? gen::property(made, "Offset") : nullptr) *slot = gen::of_uint(ifd_offset);
    return made;
}

// Tests whether the property is set, not what it holds, so an offset of 0 counts as a value.
uint8_t behaviour::TiffExifIfd__get_HasValue(void* self) {
    Value* slot = gen::property(self, "Offset");
    return slot != nullptr && slot->tag != Value::Tag::Null;
}
