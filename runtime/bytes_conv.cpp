// Byte-array arguments over Python buffers, and the buffer entries managed code uses to read bytes-like values.
#include "bytes_conv.h"

#include <cstdint>
#include <cstring>

namespace {

// The steps after the protocol test: take a simple view (a writable one when asked), then check its shape
// and size.
int take_view(PyObject* obj, Py_buffer* view, PyBytesArg* out, int flags = PyBUF_SIMPLE) {
    if (PyObject_GetBuffer(obj, view, flags) < 0) {
        PyErr_SetString(PyExc_BufferError, "can't get internal buffer");
        return 0;
    }
    out->held = 1;  // from here on whoever owns the record releases the view
    if (!PyBuffer_IsContiguous(view, 'C')) {
        PyErr_SetString(PyExc_BufferError, "buffer is not contiguous");
        return 0;
    }
    if (view->len > INT32_MAX) {
        PyErr_SetString(PyExc_BufferError, "buffer is too long");
        return 0;
    }
    out->data = view->buf;
    out->length = static_cast<int32_t>(view->len);
    return 1;
}

int convert(PyObject* obj, Py_buffer* view, PyBytesArg* out, int flags) {
    if (obj == Py_None) {
        out->length = -1;
        return 1;
    }
    PyBufferProcs* procs = Py_TYPE(obj)->tp_as_buffer;
    if (procs == nullptr || procs->bf_getbuffer == nullptr) {
        PyErr_Format(PyExc_TypeError, "can't build byte[] from '%s'", Py_TYPE(obj)->tp_name);
        return 0;
    }
    return take_view(obj, view, out, flags);
}

}  // namespace

int fn_conv_py_bytes_to_clr_bytes_value(PyObject* obj, Py_buffer* view, PyBytesArg* out) noexcept {
    return convert(obj, view, out, PyBUF_SIMPLE);
}

int fn_conv_py_bytes_to_clr_bytes(PyObject* obj, PyBytesArgBuilder* builder) noexcept {
    return convert(obj, builder->get_view(), builder->get_info(), PyBUF_SIMPLE);
}

int fn_conv_py_bytes_to_clr_writable_bytes(PyObject* obj, PyBytesArgBuilder* builder) noexcept {
    return convert(obj, builder->get_view(), builder->get_info(), PyBUF_WRITABLE);
}

int32_t fn_get_sizeof_py_byffer() noexcept { return static_cast<int32_t>(sizeof(Py_buffer)); }

void fn_create_py_byffer(Py_buffer* view) noexcept { std::memset(view, 0, sizeof(Py_buffer)); }

int32_t fn_read_py_buffer_view(PyObject* obj, Py_buffer* view, PyBytesArg* out) noexcept { return take_view(obj, view, out); }

int32_t fn_read_py_buffer(PyObject* obj, Py_buffer* view, PyBytesArg* out) { return take_view(obj, view, out); }

void fn_release_py_buffer(Py_buffer* view) noexcept { PyBuffer_Release(view); }
