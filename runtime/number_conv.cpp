// Conversions of Python numbers, booleans and one-unit strings into managed values, and back.
#include "number_conv.h"

#include "item_path.h"

#include <cfloat>
#include <cstring>
#include <limits>
#include <type_traits>

#include "host/identifiers.h"
#include "host/siblings.h"
#include "runtime/string_conv.h"

int fn_check_enum_type_instance(PyObject* value) {
    // Imported on every call: only int subclasses get this far, so plain ints never pay for it.
    PyObject* enum_type = PyShImport_ImportType("enum", PyWrpIdTypeName_EnumType);
    if (enum_type == nullptr) return -1;
    int result = PyObject_IsInstance(value, enum_type);
    Py_DECREF(enum_type);
    return result;
}

int PyShLong_Check(PyObject* value) {
    if (PyLong_CheckExact(value)) return 1;
    if (!PyLong_Check(value) || PyBool_Check(value)) return 0;
    return fn_check_enum_type_instance(value);
}

namespace {

// The integer type rule. 1 admitted; 0 with the refusal TypeError or the enumeration test's error.
int admit_integer(PyObject* obj, const char* refusal) {
    if (PyLong_CheckExact(obj)) return 1;
    if (PyLong_Check(obj) && !PyBool_Check(obj)) {
        int admitted = fn_check_enum_type_instance(obj);
        if (admitted < 0) return 0;
        if (admitted > 0) return 1;
    }
    PyErr_Format(PyExc_TypeError, refusal, Py_TYPE(obj)->tp_name);
    return 0;
}

constexpr const char kIntegerExpected[] = "integer argument expected, got '%s'";
constexpr const char kNumericExpected[] = "numeric argument expected, got '%s'";

// One row of the integer converters. The 64-bit rows rely on the extraction's own range check;
// the narrower rows extract as (unsigned) long and check their range with `range_message`, which
// formats the extracted value with %li or %lu.
template <typename T>
int convert_integer(PyObject* obj, T* out, [[maybe_unused]] const char* range_message) {
    if (!admit_integer(obj, kIntegerExpected)) return 0;
    if constexpr (sizeof(T) == 8 && std::is_signed_v<T>) {
        long long value = PyLong_AsLongLong(obj);
        if (value == -1 && PyErr_Occurred()) return 0;
        *out = static_cast<T>(value);
    } else if constexpr (sizeof(T) == 8) {
        unsigned long long value = PyLong_AsUnsignedLongLong(obj);
        if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return 0;
        *out = static_cast<T>(value);
    } else if constexpr (std::is_signed_v<T>) {
        long value = PyLong_AsLong(obj);
        if (value == -1 && PyErr_Occurred()) return 0;
        if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
            PyErr_Format(PyExc_OverflowError, range_message, value);
            return 0;
        }
        *out = static_cast<T>(value);
    } else {
        unsigned long value = PyLong_AsUnsignedLong(obj);
        if (value == static_cast<unsigned long>(-1) && PyErr_Occurred()) return 0;
        if (value > std::numeric_limits<T>::max()) {
            PyErr_Format(PyExc_OverflowError, range_message, value);
            return 0;
        }
        *out = static_cast<T>(value);
    }
    return 1;
}

// A double narrowed to F. Beyond the float range (past the point where rounding would give the largest
// float) a float is +-inf by an explicit test: the plain conversion of such a value is undefined.
template <typename F>
F narrowed(double value) {
    if constexpr (std::is_same_v<F, float>) {
        constexpr double kOverflow = static_cast<double>(FLT_MAX) + 0x1p103;  // FLT_MAX plus half its ulp
        if (value >= kOverflow) return std::numeric_limits<float>::infinity();
        if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
    }
    return static_cast<F>(value);
}

// float or float subclass, else an admitted int taken as int64, or as uint64 when int64 fails.
template <typename F>
int convert_floating(PyObject* obj, F* out) {
    if (PyFloat_Check(obj)) {
        // A float's own value, as PyFloat_AsDouble reads it from a float or a subclass: it cannot fail.
        *out = narrowed<F>(PyFloat_AS_DOUBLE(obj));
        return 1;
    }
    if (!admit_integer(obj, kNumericExpected)) return 0;
    long long value = PyLong_AsLongLong(obj);
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        unsigned long long wide = PyLong_AsUnsignedLongLong(obj);
        if (wide == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return 0;
        *out = static_cast<F>(wide);
        return 1;
    }
    *out = static_cast<F>(value);
    return 1;
}

}  // namespace

int fn_conv_py_long_to_clr_int8(PyObject* obj, int8_t* out) noexcept {
    return convert_integer(obj, out, "value '%li' is out of the INT8 range");
}
int fn_conv_py_ulong_to_clr_uint8(PyObject* obj, uint8_t* out) noexcept {
    return convert_integer(obj, out, "value '%lu' is out of the UINT8 range");
}
int fn_conv_py_long_to_clr_int16(PyObject* obj, int16_t* out) noexcept {
    return convert_integer(obj, out, "value '%li' is out of the INT16 range");
}
int fn_conv_py_ulong_to_clr_uint16(PyObject* obj, uint16_t* out) noexcept {
    return convert_integer(obj, out, "value '%lu' is out of the UINT16 range");
}
int fn_conv_py_long_to_clr_int32(PyObject* obj, int32_t* out) noexcept {
    return convert_integer(obj, out, "value '%li' is out of the INT32 range");
}
int fn_conv_py_ulong_to_clr_uint32(PyObject* obj, uint32_t* out) noexcept {
    return convert_integer(obj, out, "value '%lu' is out of the UINT32 range");
}
int fn_conv_py_long_to_clr_int64(PyObject* obj, int64_t* out) noexcept { return convert_integer(obj, out, nullptr); }
int fn_conv_py_ulong_to_clr_uint64(PyObject* obj, uint64_t* out) noexcept { return convert_integer(obj, out, nullptr); }

int fn_conv_py_float_to_clr_double(PyObject* obj, double* out) noexcept { return convert_floating(obj, out); }
int fn_conv_py_float_to_clr_float(PyObject* obj, float* out) noexcept { return convert_floating(obj, out); }

int fn_conv_py_bool_to_clr_bool(PyObject* obj, uint8_t* out) noexcept {
    if (!PyBool_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "can't build bool from '%s'", Py_TYPE(obj)->tp_name);
        return 0;
    }
    *out = obj == Py_True ? 1 : 0;
    return 1;
}

int fn_conv_py_string_to_clr_char(PyObject* obj, uint16_t* out) noexcept {
    PyObject* encoded = fn_utf16_bytes_of(obj);
    if (encoded == nullptr) return 0;
    int result = 0;
    if (PyBytes_GET_SIZE(encoded) != 4) {
        // Byte-order mark plus exactly one unit; two units mean a character outside the basic plane.
        PyErr_SetString(PyExc_TypeError, "string must contain one UTF-16 code unit");
    } else {
        // The encoder writes the mark and the unit in native order.
        uint16_t unit;
        std::memcpy(&unit, PyBytes_AS_STRING(encoded) + 2, sizeof unit);
        *out = unit;
        result = 1;
    }
    Py_DECREF(encoded);
    return result;
}

PyObject* fn_conv_clr_char_to_py_string(uint16_t value) {
    const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    // Explicit little-endian order, so that U+FEFF is a character and not a byte-order mark.
    int byte_order = -1;
    return PyUnicode_DecodeUTF16(bytes, 2, nullptr, &byte_order);
}

uint8_t fn_read_py_bool(PyObject* obj) noexcept { return PyObject_IsTrue(obj) > 0 ? 1 : 0; }

int32_t fn_read_py_vers_long(PyObject* obj, int64_t* out) noexcept {
    long long value = PyLong_AsLongLong(obj);
    if (value != -1 || !PyErr_Occurred()) {
        *out = value;
        return value >= INT32_MIN && value <= INT32_MAX ? 1 : 2;
    }
    PyErr_Clear();
    unsigned long long wide = PyLong_AsUnsignedLongLong(obj);
    if (wide != static_cast<unsigned long long>(-1) || !PyErr_Occurred()) {
        *out = static_cast<int64_t>(wide);
        return 3;
    }
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "can't build integer value from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

int32_t fn_read_py_double(PyObject* obj, double* out) noexcept {
    double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) return 0;
    *out = value;
    return 1;
}

PyObject* fn_write_py_bool(uint32_t value) noexcept { return PyBool_FromLong(value != 0); }
// The numbers the managed side makes one by one (an enumerator's items, an untyped array's items) are
// usually let go at once, as the generic arrays' items are: written into a spare nobody else holds.
BRIMLE_ITEM_PATH PyObject* fn_write_py_long(int32_t value) noexcept { return fn_iterated_int(value); }
BRIMLE_ITEM_PATH PyObject* fn_write_py_ulong(uint32_t value) noexcept { return fn_iterated_int(value); }
BRIMLE_ITEM_PATH PyObject* fn_write_py_longlong(int64_t value) noexcept { return fn_iterated_int(value); }
BRIMLE_ITEM_PATH PyObject* fn_write_py_ulonglong(uint64_t value) noexcept {
    return value < uint64_t(kIteratedIntLimit) ? fn_iterated_int(static_cast<int64_t>(value))
                                                : PyLong_FromUnsignedLongLong(value);
}
BRIMLE_ITEM_PATH PyObject* fn_write_py_double(double value) noexcept { return fn_iterated_float(value); }
PyObject* fn_write_py_char(uint16_t value) noexcept { return fn_conv_clr_char_to_py_string(value); }

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000 && !defined(Py_LIMITED_API) && PyLong_SHIFT == 30
SpareNumbers g_spare_iterated_ints;

PyObject* fn_iterated_int_made(int64_t value) noexcept {
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    // Small values stay the shared ints (an item equal to 0 is the interpreter's 0); large ones are made.
    if (uint64_t(value) + 5 <= 261 || magnitude >= uint64_t(kIteratedIntLimit)) return PyLong_FromLongLong(value);
    // Someone keeps both spares (a list, two loop variables), or there are none yet: a new spare int made with
    // two digits takes the place of the older one, and is written as the fast path writes it.
    PyObject* spare = PyLong_FromLongLong(kIteratedIntLimit - 1);
    if (spare == nullptr) return nullptr;
    g_spare_iterated_ints.keep(spare);
    return fn_write_spare_int(spare, value);
}
#endif

SpareNumbers g_spare_iterated_floats;

PyObject* fn_iterated_float_made(double value) noexcept {
    PyObject* spare = PyFloat_FromDouble(value);
    if (spare == nullptr) return nullptr;
    g_spare_iterated_floats.keep(Py_NewRef(spare));
    return spare;
}
