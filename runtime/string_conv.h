// Conversions of Python strings and paths into string argument records, and the UTF-16 copy for managed code.
#pragma once

#include <Python.h>

#include "abi_records.h"

// A string argument whose characters may live in a temporary str made during the conversion
// (from bytes or a path object); `temp` is null when the argument was a str or None.
struct PyEphStrArg {
    PyStringArg arg;
    PyObject* temp;
};

// Holds one PyEphStrArg for the duration of a managed call and releases its temporary.
class PyEphStrArgBuilder {
public:
    PyEphStrArgBuilder() : value_{{0, 0, nullptr}, nullptr} {}
    ~PyEphStrArgBuilder() { Py_XDECREF(value_.temp); }
    PyEphStrArgBuilder(const PyEphStrArgBuilder&) = delete;
    PyEphStrArgBuilder& operator=(const PyEphStrArgBuilder&) = delete;
    PyEphStrArg* get() { return &value_; }

private:
    PyEphStrArg value_;
};

// Keeps a temporary object made while converting an argument alive until the managed call is over.
class PyInterimArgBuilder {
public:
    PyInterimArgBuilder() = default;
    ~PyInterimArgBuilder() { Py_XDECREF(temp_); }
    PyInterimArgBuilder(const PyInterimArgBuilder&) = delete;
    PyInterimArgBuilder& operator=(const PyInterimArgBuilder&) = delete;
    void*& value() { return value_; }
    PyObject*& temp() { return temp_; }

private:
    void* value_ = nullptr;
    PyObject* temp_ = nullptr;
};

// O& converter: None -> length -1; str -> record over its own storage; else TypeError.
int fn_conv_py_string_to_clr_string(PyObject* obj, PyStringArg* out) noexcept;
// For an object already known to be a str; a str of 2^31 code points or more raises OverflowError.
int fn_conv_py_string_to_clr_string_value(PyObject* str, PyStringArg* out) noexcept;
// Read-table entry: the same operation.
int fn_read_py_string(PyObject* str, PyStringArg* out) noexcept;
// O& converter for str, bytes and path-like arguments.
int fn_conv_py_strorpath_to_clr_string(PyObject* obj, PyEphStrArg* out) noexcept;
// The str's UTF-16 encoding (a byte-order mark, then the units in machine order) as a new bytes
// object, with the type and result tests the char and UTF-16 conversions share; null with an error set.
PyObject* fn_utf16_bytes_of(PyObject* str);
// UTF-16 copy of a str for managed code: *holder receives the bytes object that owns the units.
int fn_clbk_ucol_get_unicode_bytes(PyObject* str, PyObject** holder, int32_t* length, const char16_t** data) noexcept;
