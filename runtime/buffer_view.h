// _ShlBufferView: a buffer-protocol object over memory the managed caller owns for the duration of a call.
#pragma once

#include <Python.h>

struct PyShlBufferView {
    PyObject_HEAD
    void* data;  // not owned
    Py_ssize_t length;
    int32_t readonly;
    // What follows serves the views the raw I/O callbacks lend to a Python stream.
    int32_t released;    // 1 once the call that lent the view returned: no new buffer, no length
    Py_ssize_t exports;  // buffers handed out and not yet released
    Py_ssize_t capacity; // bytes of storage of its own behind the record (0 for a view over outside memory)
    Py_ssize_t used;     // bytes of that storage, from its start, that may hold earlier contents (the rest is zero)
    PyObject* memory;    // the memoryview handed to Python for its calls, kept while nobody else holds it (it
                         // holds one of the exports), made over `memory_length` bytes of kind `memory_readonly`
    Py_ssize_t memory_length;
    int32_t memory_readonly;
    Py_ssize_t memory_refs;  // the references to the view that memoryview holds
};

extern PyTypeObject wrpPye_tyds_ShlBufferView;

// New view over the memory, or null with an error set.
PyObject* fn_create_shlbuffer_view(void* data, Py_ssize_t length, int readonly);

// A view lent to Python code for one call over `length` bytes of the caller's memory at `data`. Python code
// never sees the caller's memory itself (only the interpreter's own streams do, fn_lend_direct_view): the view holds a copy of it in its own storage, so a view (or a buffer
// taken from it) that Python keeps beyond the call can never reach memory the caller has since reused. A
// writable view starts as zeros: what Python reports as read but never wrote reaches the caller as zeros,
// never as bytes of an earlier call. Null with an error set.
PyObject* fn_lend_shlbuffer_view(const void* data, Py_ssize_t length, int readonly);
// Ends the loan: copies the first `count` bytes of the view's storage back to `data` (count 0 for a
// read-only view), marks the view released and drops the caller's reference.
void fn_return_shlbuffer_view(PyObject* view, void* data, Py_ssize_t count);

// A view over the caller's memory itself, for a stream method of the interpreter's own that uses the buffer
// for the call only and writes no byte it does not report (see rawio_callbacks.cpp). One such view, back
// unreferenced, serves the next call, so that streaming allocates nothing. New reference, or null with an
// error set.
PyObject* fn_lend_direct_view(void* data, Py_ssize_t length, int readonly);
// Ends that loan: the view is released (no new buffer, no length) and the caller's reference dropped.
void fn_return_direct_view(PyObject* view);

// The memoryview over a lent view that Python code is handed for one call: the view's own from an earlier
// call when it is over the same length and kind and nobody else holds it, so that streaming makes no
// object per call; else a new one, which the view keeps. New reference, or null with an error set.
PyObject* fn_lent_memoryview(PyObject* view);
// After the call: a memoryview that Python code kept is released, so that it can no longer reach the view,
// and the view no longer keeps it. The call's own error, if any, stays. The caller still drops its reference.
void fn_end_lent_memoryview(PyObject* view, PyObject* memory);
