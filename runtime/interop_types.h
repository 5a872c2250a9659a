// The interop wrapper types of brimle.psd._kovrin._interop that other runtime code creates directly.
#pragma once

#include <Python.h>

extern PyTypeObject wrpPye_tyds_IListWrapper;
extern PyTypeObject wrpPye_tyds_ArrListWrapper;
extern PyTypeObject wrpPye_tyds_ArrayWrapper;

// Readies the types above; 0, or -1 with an error set.
int fn_ready_interop_list_types();
