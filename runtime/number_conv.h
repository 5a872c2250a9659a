// Conversions of Python numbers, booleans and one-unit strings into managed integers, floating-point
// values, booleans and chars, and back.
#pragma once

#include <Python.h>

#include <stdint.h>

// Integer type rule, step 3: an int subclass value is admitted only when it is an instance of
// enum.EnumType (imported on every call). 1 admitted, 0 refused (no error set), -1 error set.
int fn_check_enum_type_instance(PyObject* value);

// The integer type rule as a predicate: 1 exact int, 0 bool or not an int, else the enumeration test.
int PyShLong_Check(PyObject* value);

// O& converters. 1 after writing the value; 0 with TypeError (type rule) or OverflowError (range).
int fn_conv_py_long_to_clr_int8(PyObject* obj, int8_t* out) noexcept;
int fn_conv_py_ulong_to_clr_uint8(PyObject* obj, uint8_t* out) noexcept;
int fn_conv_py_long_to_clr_int16(PyObject* obj, int16_t* out) noexcept;
int fn_conv_py_ulong_to_clr_uint16(PyObject* obj, uint16_t* out) noexcept;
int fn_conv_py_long_to_clr_int32(PyObject* obj, int32_t* out) noexcept;
int fn_conv_py_ulong_to_clr_uint32(PyObject* obj, uint32_t* out) noexcept;
int fn_conv_py_long_to_clr_int64(PyObject* obj, int64_t* out) noexcept;
int fn_conv_py_ulong_to_clr_uint64(PyObject* obj, uint64_t* out) noexcept;

// float (or subclass), or an int admitted by the integer type rule.
int fn_conv_py_float_to_clr_double(PyObject* obj, double* out) noexcept;
int fn_conv_py_float_to_clr_float(PyObject* obj, float* out) noexcept;

// Exactly bool: 1 for True, 0 for False.
int fn_conv_py_bool_to_clr_bool(PyObject* obj, uint8_t* out) noexcept;

// A str of exactly one UTF-16 code unit.
int fn_conv_py_string_to_clr_char(PyObject* obj, uint16_t* out) noexcept;
// The code unit as a new str; a lone surrogate fails with the decoder's error.
PyObject* fn_conv_clr_char_to_py_string(uint16_t value);

// Read table: values already classified, so no type test.
// 1 when the object is true, else 0 (also when the truth test failed; its error stays set).
uint8_t fn_read_py_bool(PyObject* obj) noexcept;
// 1 fits int32, 2 fits int64, 3 fits only uint64 (stored as its bit pattern), 0 with TypeError.
int32_t fn_read_py_vers_long(PyObject* obj, int64_t* out) noexcept;
// 1 with the value stored, 0 with an error set.
int32_t fn_read_py_double(PyObject* obj, double* out) noexcept;

// Write table: new references, or null with an error set.
PyObject* fn_write_py_bool(uint32_t value) noexcept;
PyObject* fn_write_py_long(int32_t value) noexcept;
PyObject* fn_write_py_ulong(uint32_t value) noexcept;
PyObject* fn_write_py_longlong(int64_t value) noexcept;
PyObject* fn_write_py_ulonglong(uint64_t value) noexcept;
PyObject* fn_write_py_double(double value) noexcept;
PyObject* fn_write_py_char(uint16_t value) noexcept;

// An integer item a number iterator or an array read hands out, as a new reference (null with MemoryError
// set). One of two ints that earlier items were written into is written over and handed out again when its
// consumer has let go of it (the module holds the only reference: array.array and numpy.fromiter drop each
// item before they ask for the next, and a `for` loop's variable still holds the item before, not the one
// before that), so that a loop over a million items allocates no int per item; small values are the
// interpreter's shared ints. Only where the interpreter's int keeps its sign in its size and its 30-bit
// digits after it (3.11); elsewhere every item is made anew.
// Two numbers that earlier items were written into, with the module's references: one nobody else holds
// may be written over and handed out again.
struct SpareNumbers {
    PyObject* slots[2] = {nullptr, nullptr};
    unsigned next = 0;
    PyObject* free() const noexcept {
        for (PyObject* spare : slots)
            if (spare != nullptr && Py_REFCNT(spare) == 1) return spare;
        return nullptr;
    }
    // Takes the module's reference to a new spare in place of the older one (the first while there is none).
    void keep(PyObject* spare) noexcept {
        PyObject*& slot = slots[slots[0] == nullptr ? 0 : (next++ & 1)];
        Py_XDECREF(slot);
        slot = spare;
    }
};

// Items below 2**40 in magnitude: two digits each, the room every spare int is made with.
inline constexpr int64_t kIteratedIntLimit = int64_t(1) << 40;
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000 && !defined(Py_LIMITED_API) && PyLong_SHIFT == 30
extern SpareNumbers g_spare_iterated_ints;  // the ints earlier items were written into
PyObject* fn_iterated_int_made(int64_t value) noexcept;  // the same, for a value or a moment it does not serve
__attribute__((always_inline)) inline PyObject* fn_write_spare_int(PyObject* spare, int64_t value) noexcept {
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    auto* number = reinterpret_cast<PyLongObject*>(spare);
    number->ob_digit[0] = static_cast<digit>(magnitude & PyLong_MASK);
    number->ob_digit[1] = static_cast<digit>(magnitude >> PyLong_SHIFT);
    Py_ssize_t digits = number->ob_digit[1] != 0 ? 2 : 1;
    Py_SET_SIZE(number, value < 0 ? -digits : digits);
    Py_INCREF(spare);
    return spare;
}
__attribute__((always_inline)) inline PyObject* fn_iterated_int(int64_t value) noexcept {
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    if (uint64_t(value) + 5 <= 261 || magnitude >= uint64_t(kIteratedIntLimit)) return fn_iterated_int_made(value);
    PyObject* spare = g_spare_iterated_ints.free();
    return spare != nullptr ? fn_write_spare_int(spare, value) : fn_iterated_int_made(value);
}
// An int of at most one digit (every index below 2**30) read in place: true with its value, false for any
// other int, which the caller reads through the C API.
inline bool fn_read_one_digit_int(PyObject* v, Py_ssize_t* out) noexcept {
    Py_ssize_t size = Py_SIZE(v);
    if (size < -1 || size > 1) return false;
    *out = size * static_cast<Py_ssize_t>(reinterpret_cast<PyLongObject*>(v)->ob_digit[0]);
    return true;
}
#else
inline PyObject* fn_iterated_int(int64_t value) noexcept { return PyLong_FromLongLong(value); }
inline bool fn_read_one_digit_int(PyObject*, Py_ssize_t*) noexcept { return false; }
#endif

// A float item, reused as the integer items are: one of two floats earlier items were written into when
// nobody else holds it, else a new one. New reference, or null with MemoryError set.
extern SpareNumbers g_spare_iterated_floats;
PyObject* fn_iterated_float_made(double value) noexcept;
__attribute__((always_inline)) inline PyObject* fn_iterated_float(double value) noexcept {
    PyObject* spare = g_spare_iterated_floats.free();
    if (spare == nullptr) return fn_iterated_float_made(value);
    reinterpret_cast<PyFloatObject*>(spare)->ob_fval = value;
    Py_INCREF(spare);
    return spare;
}
