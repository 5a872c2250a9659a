// Byte-array arguments over Python buffers, and the buffer entries managed code uses to read bytes-like values.
#pragma once

#include <Python.h>

#include "abi_records.h"

// Holds the buffer view of one byte-array argument; the view is released when the holder goes.
class PyBytesArgBuilder {
public:
    PyBytesArgBuilder() : arg_{0, -1, nullptr} {}
    ~PyBytesArgBuilder() {
        if (arg_.held == 1) PyBuffer_Release(&view_);
    }
    PyBytesArgBuilder(const PyBytesArgBuilder&) = delete;
    PyBytesArgBuilder& operator=(const PyBytesArgBuilder&) = delete;
    Py_buffer* get_view() { return &view_; }
    PyBytesArg* get_info() { return &arg_; }

private:
    Py_buffer view_;
    PyBytesArg arg_;
};

// O& converter over a PyBytesArgBuilder.
int fn_conv_py_bytes_to_clr_bytes(PyObject* obj, PyBytesArgBuilder* builder) noexcept;
// The same for a buffer the managed member fills: the view is requested writable, so that a read-only
// object (bytes, a read-only memoryview) fails with BufferError "can't get internal buffer".
int fn_conv_py_bytes_to_clr_writable_bytes(PyObject* obj, PyBytesArgBuilder* builder) noexcept;
int fn_conv_py_bytes_to_clr_bytes_value(PyObject* obj, Py_buffer* view, PyBytesArg* out) noexcept;

// Buffer table: size of a view record, zeroing one, reading an object into it, releasing it.
int32_t fn_get_sizeof_py_byffer() noexcept;
void fn_create_py_byffer(Py_buffer* view) noexcept;
int32_t fn_read_py_buffer_view(PyObject* obj, Py_buffer* view, PyBytesArg* out) noexcept;
int32_t fn_read_py_buffer(PyObject* obj, Py_buffer* view, PyBytesArg* out);
void fn_release_py_buffer(Py_buffer* view) noexcept;
