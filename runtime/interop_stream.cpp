// _StreamWrapper. (Placeholder until the wrapper is written.)
#include "clr_object.h"
#include "interop_types.h"

PyTypeObject wrpPye_tyds_StreamWrapper = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle.psd._kovrin._interop._StreamWrapper",
    .tp_basicsize = sizeof(PyClrObject),
    .tp_dealloc = wrapClrObject_tp_dealloc,
    .tp_hash = wrapClrObject_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_richcompare = wrapClrObject_tp_richcompare,
    .tp_init = wrapClrObject_tp_init_fault,
    .tp_new = PyType_GenericNew,
};

bool wrpPye_bltp_stream_is_not_valid(std::string&) { return false; }
