// _IColWrapper, _IListWrapper, _RoColBaseWrapper and _ColBaseWrapper. (Placeholder until the wrappers are written.)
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
PLAIN_INTEROP_TYPE(IColWrapper)
PLAIN_INTEROP_TYPE(IListWrapper)
PLAIN_INTEROP_TYPE(RoColBaseWrapper)
PLAIN_INTEROP_TYPE(ColBaseWrapper)

bool wrpPye_bltp_icollection_is_not_valid(std::string&) { return false; }
bool wrpPye_bltp_ilist_is_not_valid(std::string&) { return false; }
bool wrpPye_bltp_colbase_is_not_valid(std::string&) { return false; }
bool wrpPye_bltp_rocolbase_is_not_valid(std::string&) { return false; }
Py_ssize_t wrpPye_bltp_icol_sq_length(PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "length");
    return -1;
}
PyObject* wrpPye_bltp_icol_length(PyObject* self, PyObject*) {
    Py_ssize_t n = wrpPye_bltp_icol_sq_length(self);
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}
