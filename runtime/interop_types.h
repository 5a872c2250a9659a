// The eleven interop wrapper types of brimle.psd._kovrin._interop and what their files offer each other.
#pragma once

#include <Python.h>

#include <string>

#include "abi_records.h"

// ---- the types, in the order the interop module readies them ----
extern PyTypeObject wrpPye_tyds_IDisposableWrapper;  // interop_enumerable.cpp
extern PyTypeObject wrpPye_tyds_IterWrapper;         // interop_enumerable.cpp
extern PyTypeObject wrpPye_tyds_IterableWrapper;     // interop_enumerable.cpp
extern PyTypeObject wrpPye_tyds_IColWrapper;         // interop_collection.cpp
extern PyTypeObject wrpPye_tyds_IListWrapper;        // interop_collection.cpp
extern PyTypeObject wrpPye_tyds_RoColBaseWrapper;    // interop_collection.cpp
extern PyTypeObject wrpPye_tyds_ColBaseWrapper;      // interop_collection.cpp
extern PyTypeObject wrpPye_tyds_ArrayWrapper;        // interop_array.cpp
extern PyTypeObject wrpPye_tyds_ArrListWrapper;      // interop_array.cpp
// _ShlBufferView: buffer_view.h                      // buffer_view.cpp
extern PyTypeObject wrpPye_tyds_StreamWrapper;       // interop_stream.cpp

// ---- shared between the interop files (and used by generated and generic wrappers) ----
// The iteration slot of every enumerable wrapper: a new _IterWrapper over the managed enumerator.
PyObject* wrpPye_bltp_iterable_iter(PyObject* self) noexcept;
// Exported validity tests.
bool wrpPye_bltp_idisposable_is_not_valid(std::string& text) noexcept;
bool wrpPye_bltp_iter_is_not_valid(std::string& text) noexcept;
bool wrpPye_bltp_iterable_is_not_valid(std::string& text) noexcept;
bool wrpPye_bltp_icollection_is_not_valid(std::string& text) noexcept;
bool wrpPye_bltp_ilist_is_not_valid(std::string& text) noexcept;
bool wrpPye_bltp_array_is_not_valid(std::string& text) noexcept;
bool wrpPye_bltp_arrlist_is_not_valid(std::string& text) noexcept;
bool wrpPye_bltp_colbase_is_not_valid(std::string& text) noexcept;
bool wrpPye_bltp_rocolbase_is_not_valid(std::string& text) noexcept;
bool wrpPye_bltp_stream_is_not_valid(std::string& text) noexcept;
// The collection length that the list, array and array-list wrappers use ("SqLength" of the collection
// binding): the length, or -1 with a Python error.
Py_ssize_t wrpPye_bltp_icol_sq_length(PyObject* self) noexcept;
PyObject* wrpPye_bltp_icol_length(PyObject* self, PyObject* unused);
// The same as the getter of the `length` property.
PyObject* wrpPye_bltp_icol_length_get(PyObject* self, void* unused) noexcept;
