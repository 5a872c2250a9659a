// What the stand-in's TIFF behaviours share: argument checks, rationals (real arithmetic, value equality,
// a continued-fraction approximation), and the stream reader and writer objects with their checked byte
// access. Every position, index and count is checked against the buffer it addresses: a read or write
// outside it raises a managed exception and touches nothing.
#pragma once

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

namespace standin::tiff {

using standin::py::Value;

// A tag entry's parts (tiff_entries.cpp): identifier, field type, count and the bytes of its values, and
// whether they are whole (a known field type, the bytes its count asks for).
struct EntryParts {
    uint16_t id = 0, field = 0;
    uint32_t count = 0;
    std::vector<uint8_t> data;
    bool whole = false;
};
// false for an item that is no entry (null or another object).
bool entry_parts(const Value& item, EntryParts& out);
// A new entry (a handle) of the parts; the value an entry gives Python (a str for ASCII).
void* new_entry_of(const EntryParts& parts);
Value entry_value_of(const Value& item);

// The read-back positions of the arrays the writer takes.
constexpr int kDoubleReadBack = 39, kFloatReadBack = 45, kRationalReadBack = 30, kSRationalReadBack = 31,
              kInt8ReadBack = 44, kInt16ReadBack = 40, kInt32ReadBack = 41, kUInt16ReadBack = 48,
              kUInt32ReadBack = 49;

// The precision of the approximations made without an explicit one.
constexpr double kEpsilon = 1e-6;

inline void raise_text(const char* type, const std::string& text) { raise(type, text.c_str()); }

inline bool not_negative(int64_t value, const char* name) {
    if (value >= 0) return true;
    raise_text("System.ArgumentOutOfRangeException", std::string("Non-negative number required. (Parameter '") +
                                                        name + "')");
    return false;
}

inline bool not_null(const void* value, const char* name) {
    if (value != nullptr) return true;
    raise_text("System.ArgumentNullException", std::string("Value cannot be null. (Parameter '") + name + "')");
    return false;
}

// The object of class T behind a handle; null with a managed exception for another object.
template <class T>
T* object_as(void* handle, const char* what) {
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
    int64_t part(const char* name) const {
        auto it = props.find(name);
        return it != props.end() ? it->second.i : 0;
    }
    int64_t nominator() const { return part("Nominator"); }
    int64_t denominator() const { return part("Denominator"); }
    bool equals(const Object* other) const override {
        auto* o = dynamic_cast<const Rational*>(other);
        return o != nullptr && o->type() == type() && o->nominator() == nominator() &&
               o->denominator() == denominator();
    }
    int32_t hash() const override { return static_cast<int32_t>(nominator() * 31 + denominator()); }
};

inline void* new_rational(const char* type, int64_t nominator, int64_t denominator) {
    const Type* t = gen::runtime_type(type);
    if (t == nullptr) return nullptr;
    auto* r = new Rational(t);
    r->props["Nominator"] = gen::of_int(nominator);
    r->props["Denominator"] = gen::of_int(denominator);
    return new_handle(r);
}

inline Rational* rational_of(void* handle) { return object_as<Rational>(handle, "TIFF rational"); }

inline double value_of(void* self) {
    Rational* r = rational_of(self);
    return r != nullptr ? static_cast<double>(r->nominator()) / static_cast<double>(r->denominator()) : 0.0;
}

// The fraction nearest `value` within `epsilon` that the continued fraction of `value` reaches with parts
// that fit the type (signed or unsigned 32 bits); false for a value that is no finite number or lies
// outside the type's range.
inline bool approximate(double value, double epsilon, bool is_signed, int64_t& nominator, int64_t& denominator) {
    const double highest = is_signed ? 2147483647.0 : 4294967295.0;
    const double lowest = is_signed ? -2147483647.0 : 0.0;
    if (!std::isfinite(value) || std::isnan(epsilon) || value < lowest || value > highest) return false;
    epsilon = std::fabs(epsilon);
    const double x = std::fabs(value);
    double h0 = 0, h1 = 1, k0 = 1, k1 = 0, rest = x;
    for (int step = 0; step < 64; ++step) {
        double a = std::floor(rest);
        double h2 = a * h1 + h0, k2 = a * k1 + k0;
        if (h2 > highest || k2 > highest) break;
        h0 = h1, h1 = h2, k0 = k1, k1 = k2;
        double fraction = rest - a;
        if (std::fabs(x - h1 / k1) <= epsilon || fraction <= 0) break;
        rest = 1.0 / fraction;
    }
    if (k1 == 0) return false;
    nominator = value < 0 ? -static_cast<int64_t>(h1) : static_cast<int64_t>(h1);
    denominator = static_cast<int64_t>(k1);
    return true;
}

inline void* approximation(const char* type, double value, double epsilon) {
    int64_t n = 0, d = 1;
    if (!approximate(value, epsilon, std::strcmp(type, runtime_name::TiffSRational) == 0, n, d))
        return nullptr;  // no such fraction: null
    return new_rational(type, n, d);
}

// ---- the stream reader ------------------------------------------------------------------------------------

class Reader : public gen::Instance {
public:
    using gen::Instance::Instance;
    std::vector<uint8_t> data;
};

inline void* new_reader(std::vector<uint8_t> data) {
    const Type* t = gen::runtime_type(runtime_name::TiffStreamReader);
    if (t == nullptr) return nullptr;
    auto* r = new Reader(t);
    r->data = std::move(data);
    r->props["ThrowExceptions"] = gen::of_int(1);
    return new_handle(r);
}

inline Reader* reader_of(void* handle) { return object_as<Reader>(handle, "TIFF stream reader"); }

// The `count` items of `size` bytes at `position` of the reader's data; null with a managed exception when
// they do not all lie inside it.
inline const uint8_t* span(void* self, int64_t position, int64_t count, int64_t size = 1) {
    Reader* r = reader_of(self);
    if (r == nullptr || !not_negative(position, "position")) return nullptr;
    const int64_t length = static_cast<int64_t>(r->data.size());
    if (position <= length && !not_negative(count, "count")) return nullptr;
    if (position > length || count > (length - position) / size) {
        raise("System.IO.EndOfStreamException", "Unable to read beyond the end of the stream.");
        return nullptr;
    }
    return r->data.data() + position;
}

template <class T>
T load(const uint8_t* at) {
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
                                 std::conditional_t<sizeof(T) == 2, uint16_t,
                                                    std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    U bits = 0;
    for (size_t k = 0; k < sizeof(T); ++k) bits |= static_cast<U>(static_cast<U>(at[k]) << (8 * k));
    T out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

template <class T>
void store(T value, std::vector<uint8_t>& out) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof raw);  // little-endian host
    out.insert(out.end(), raw, raw + sizeof raw);
}

// ---- the stream writer -----------------------------------------------------------------------------------

// A writer: the stream of its container (a reference of its own) and the position of the next write.
class Writer : public gen::Instance {
public:
    using gen::Instance::Instance;
    ~Writer() override {
        if (stream != nullptr) stream->release();
    }
    Object* stream = nullptr;
    int64_t position = 0;
};

inline Writer* writer_of(void* handle) { return object_as<Writer>(handle, "TIFF stream writer"); }

inline bool put(void* self, const uint8_t* data, size_t count) {
    Writer* w = writer_of(self);
    if (w == nullptr) return false;
    if (count > static_cast<size_t>(INT32_MAX)) {
        raise("System.ArgumentException", "The data is too long for one write.");
        return false;
    }
    if (!containers::write_at(w->stream, w->position, data, static_cast<int32_t>(count))) return false;
    w->position += static_cast<int64_t>(count);
    return true;
}

inline bool put(void* self, const std::vector<uint8_t>& bytes) { return put(self, bytes.data(), bytes.size()); }

}  // namespace standin::tiff
