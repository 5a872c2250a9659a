// Native services handed to managed code: exception raising, error text, string and bytes builders, object API.
#pragma once

#include <Python.h>

#include <string>

#include "abi_records.h"

extern "C" {
void on_clr_exception(PyObject* type_name, PyObject* message) noexcept;
int32_t fn_catch_and_clear_py_error(PyObject** text, PyStringArg* view) noexcept;
std::u16string* fn_create_u16_buffer(const char16_t* data, int32_t length) noexcept;
PyObject* fn_conv_clr_string_to_py_string(const char16_t* data, int32_t length) noexcept;
PyObject* fn_conv_clr_string_to_py_unraisable(const char16_t* data, int32_t length) noexcept;
PyObject* fn_conv_clr_bytes_to_py_bytes(const char* data, int32_t length) noexcept;
PyObject* fn_get_py_none() noexcept;
void fn_xinc_ref(PyObject* obj) noexcept;
void fn_xdec_ref(PyObject* obj) noexcept;
}

PyObject* fn_conv_clr_string_to_py_string_value(const char16_t* data, Py_ssize_t length);

// Object API table: none, add reference, drop reference.
extern void* m_py_obj_api_callbacks[3];
