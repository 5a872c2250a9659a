// Callbacks through which managed code drives Python iterators, collections, lists and sequences, and
// builds wrapper objects for managed handles.
#pragma once

#include <Python.h>

#include "abi_records.h"

// Type-object and write entry 0.
PyObject* fn_write_py_tpo(void* handle, int64_t type_key) noexcept;
int32_t fn_try_write_py_tpo(void* handle, int64_t type_key, PyObject** out) noexcept;

// Iterator table.
int32_t fn_clbk_iter_next(PyObject* iterator, PyObject** item, VariantArg* out) noexcept;

// Collection table.
int32_t fn_clbk_ucol_list_length(PyObject* list) noexcept;
int64_t fn_clbk_ucol_list_longlength(PyObject* list) noexcept;
int32_t fn_clbk_ucol_remove_at(PyObject* obj, int32_t index) noexcept;
int32_t fn_clbk_ucol_clear(PyObject* obj) noexcept;
int32_t fn_clbk_ucol_sequence_length(PyObject* seq) noexcept;
int64_t fn_clbk_ucol_sequence_longlength(PyObject* seq) noexcept;
PyObject* fn_clbk_ucol_get_enumerator(PyObject* obj) noexcept;
int32_t fn_clbk_ucol_object_length(PyObject* obj) noexcept;
PyObject** fn_clbk_ucol_create_fast_list(int32_t count, PyObject** list) noexcept;
PyObject** fn_clbk_ucol_create_fast_longlist(int64_t count, PyObject** list) noexcept;

// List table.
int32_t fn_clbk_olist_get_item(PyObject* list, int32_t index, VariantArg* out) noexcept;
int32_t fn_clbk_olist_set_item(PyObject* list, int32_t index, PyObject* item) noexcept;
int32_t fn_clbk_olist_add(PyObject* list, PyObject* item) noexcept;
int32_t fn_clbk_olist_insert(PyObject* list, int32_t index, PyObject* item) noexcept;
int32_t fn_clbk_olist_remove(PyObject* list, PyObject* item) noexcept;
int32_t fn_clbk_olist_contains(PyObject* list, PyObject* item) noexcept;
int32_t fn_clbk_olist_index_of(PyObject* list, PyObject* item) noexcept;
void fn_clbk_olist_set_fast_item(PyObject** items, int32_t index, PyObject* item) noexcept;
PyObject* fn_clbk_olist_write_clr_ilist(void* handle) noexcept;
PyObject* fn_clbk_olist_write_clr_arrlist(void* handle) noexcept;
PyObject* fn_clbk_olist_write_clr_array(void* handle) noexcept;

// Sequence table.
int32_t fn_clbk_oseq_get_item(PyObject* seq, int32_t index, VariantArg* out) noexcept;
int32_t fn_clbk_oseq_contains(PyObject* seq, PyObject* item) noexcept;
int32_t fn_clbk_oseq_index_of(PyObject* seq, PyObject* item) noexcept;
