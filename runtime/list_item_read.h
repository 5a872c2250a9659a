// A Python list's item read for the managed side: held across its conversion, handed over while the list holds it.
#pragma once

#include <Python.h>

#include <cstdint>

// Converts item `index` of `list` through `convert(item)` (1 done, 0 with an error set) while holding a
// reference of its own: the conversion may run Python code (an item's __class__ consulted by the enum test)
// that empties the list and would free the item under it. The converted value may point into the item, so
// it is handed over only while the list still holds that item at `index`. The caller checked that `index`
// was inside the list. Answers 0 done; -2 with IndexError when the list ended before `index` meanwhile; -1
// with the conversion's error, or with RuntimeError when another item took the item's place.
template <class Convert>
int32_t convert_held_list_item(PyObject* list, Py_ssize_t index, Convert&& convert) {
    PyObject* item = Py_NewRef(PyList_GET_ITEM(list, index));
    int32_t rc = convert(item) == 1 ? 0 : -1;
    if (rc == 0 && index >= PyList_GET_SIZE(list)) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        rc = -2;
    } else if (rc == 0 && PyList_GET_ITEM(list, index) != item) {
        PyErr_SetString(PyExc_RuntimeError, "list changed during the conversion of its items");
        rc = -1;
    }
    Py_DECREF(item);
    return rc;
}
