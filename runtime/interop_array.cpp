// _ArrayWrapper and _ArrListWrapper. (Placeholder until the wrappers are written.)
#include "clr_object.h"
#include "interop_types.h"

#define PLAIN_INTEROP_TYPE(NAME)                                        \
    PyTypeObject wrpPye_tyds_##NAME = {                                 \
        .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)                    \
        .tp_name = "brimle.psd._kovrin._interop._" #NAME,               \
        .tp_basicsize = sizeof(PyClrObject),                            \
        .tp_dealloc = wrapClrObject_tp_dealloc,                         \
        .tp_hash = wrapClrObject_hash,                                  \
        .tp_flags = Py_TPFLAGS_DEFAULT,                                 \
        .tp_richcompare = wrapClrObject_tp_richcompare,                 \
        .tp_init = wrapClrObject_tp_init_fault,                         \
        .tp_new = PyType_GenericNew,                                    \
    };
PLAIN_INTEROP_TYPE(ArrayWrapper)
PLAIN_INTEROP_TYPE(ArrListWrapper)

bool wrpPye_bltp_array_is_not_valid(std::string&) { return false; }
bool wrpPye_bltp_arrlist_is_not_valid(std::string&) { return false; }
