// The interop wrapper types of brimle.psd._kovrin._interop that other runtime code creates directly.
// Each holds one managed handle; the list protocols are added by their own files.
#include "interop_types.h"

#include <initializer_list>

#include "clr_object.h"

#define INTEROP_WRAPPER_TYPE(NAME)                                  \
    PyTypeObject wrpPye_tyds_##NAME = {                             \
        .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)                \
        .tp_name = "brimle.psd._kovrin._interop._" #NAME,           \
        .tp_basicsize = sizeof(PyClrObject),                        \
        .tp_dealloc = wrapClrObject_tp_dealloc,                     \
        .tp_hash = wrapClrObject_hash,                              \
        .tp_flags = Py_TPFLAGS_DEFAULT,                             \
        .tp_richcompare = wrapClrObject_tp_richcompare,             \
        .tp_init = wrapClrObject_tp_init_fault,                     \
        .tp_new = PyType_GenericNew,                                \
    };

INTEROP_WRAPPER_TYPE(IListWrapper)
INTEROP_WRAPPER_TYPE(ArrListWrapper)
INTEROP_WRAPPER_TYPE(ArrayWrapper)
#undef INTEROP_WRAPPER_TYPE

int fn_ready_interop_list_types() {
    for (PyTypeObject* type : {&wrpPye_tyds_IListWrapper, &wrpPye_tyds_ArrListWrapper, &wrpPye_tyds_ArrayWrapper})
        if (PyType_Ready(type) < 0) return -1;
    return 0;
}
