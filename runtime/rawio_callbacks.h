// Callbacks through which managed code drives a Python file-like object as a managed stream.
#pragma once

#include <Python.h>

#include <cstdint>

int32_t fn_clbk_rawio_write(PyObject* stream, const void* data, int32_t count) noexcept;
int32_t fn_clbk_rawio_write_byte(PyObject* stream, uint8_t value) noexcept;
int32_t fn_clbk_rawio_read(PyObject* stream, void* data, int32_t count) noexcept;
int32_t fn_clbk_rawio_readbyte(PyObject* stream) noexcept;
int64_t fn_clbk_rawio_seek(PyObject* stream, int64_t offset, int32_t whence) noexcept;
int32_t fn_clbk_rawio_truncate(PyObject* stream, int64_t size) noexcept;
int32_t fn_clbk_rawio_flush(PyObject* stream) noexcept;
void fn_clbk_rawio_close(PyObject* stream) noexcept;
int32_t fn_clbk_rawio_readable(PyObject* stream) noexcept;
int32_t fn_clbk_rawio_writable(PyObject* stream) noexcept;
int32_t fn_clbk_rawio_seekable(PyObject* stream) noexcept;
int64_t fn_clbk_rawio_tell(PyObject* stream) noexcept;
int64_t fn_clbk_rawio_length(PyObject* stream) noexcept;
