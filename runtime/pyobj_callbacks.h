// Callbacks through which managed code drives Python iterators, collections, lists and sequences, and
// builds wrapper objects for managed handles.
#pragma once

#include <Python.h>

#include "abi_records.h"

// Type-object and write entry 0.
PyObject* fn_write_py_tpo(void* handle, int64_t type_key);
int32_t fn_try_write_py_tpo(void* handle, int64_t type_key, PyObject** out);

// Iterator table.
int32_t fn_clbk_iter_next(PyObject* iterator, PyObject** item, VariantArg* out);

// Collection table.
int32_t fn_clbk_ucol_list_length(PyObject* list);
int64_t fn_clbk_ucol_list_longlength(PyObject* list);
int32_t fn_clbk_ucol_remove_at(PyObject* obj, int32_t index);
int32_t fn_clbk_ucol_clear(PyObject* obj);
int32_t fn_clbk_ucol_sequence_length(PyObject* seq);
int64_t fn_clbk_ucol_sequence_longlength(PyObject* seq);
PyObject* fn_clbk_ucol_get_enumerator(PyObject* obj);
int32_t fn_clbk_ucol_object_length(PyObject* obj);
PyObject** fn_clbk_ucol_create_fast_list(int32_t count, PyObject** list);
PyObject** fn_clbk_ucol_create_fast_longlist(int64_t count, PyObject** list);

// List table.
int32_t fn_clbk_olist_get_item(PyObject* list, int32_t index, VariantArg* out);
int32_t fn_clbk_olist_set_item(PyObject* list, int32_t index, PyObject* item);
int32_t fn_clbk_olist_add(PyObject* list, PyObject* item);
int32_t fn_clbk_olist_insert(PyObject* list, int32_t index, PyObject* item);
int32_t fn_clbk_olist_remove(PyObject* list, PyObject* item);
int32_t fn_clbk_olist_contains(PyObject* list, PyObject* item);
int32_t fn_clbk_olist_index_of(PyObject* list, PyObject* item);
void fn_clbk_olist_set_fast_item(PyObject** items, int32_t index, PyObject* item);
PyObject* fn_clbk_olist_write_clr_ilist(void* handle);
PyObject* fn_clbk_olist_write_clr_arrlist(void* handle);
PyObject* fn_clbk_olist_write_clr_array(void* handle);

// Sequence table.
int32_t fn_clbk_oseq_get_item(PyObject* seq, int32_t index, VariantArg* out);
int32_t fn_clbk_oseq_contains(PyObject* seq, PyObject* item);
int32_t fn_clbk_oseq_index_of(PyObject* seq, PyObject* item);
