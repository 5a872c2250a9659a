// _ShlBufferView: a buffer-protocol object over memory the managed caller owns for the duration of a call.
#include "buffer_view.h"

namespace {

int view_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    auto* v = reinterpret_cast<PyShlBufferView*>(self);
    return PyBuffer_FillInfo(view, self, v->data, v->length, v->readonly, flags);
}

PyBufferProcs g_view_buffer = {
    .bf_getbuffer = view_getbuffer,
    .bf_releasebuffer = nullptr,
};

}  // namespace

PyTypeObject wrpPye_tyds_ShlBufferView = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle.psd._kovrin._interop._ShlBufferView",
    .tp_basicsize = sizeof(PyShlBufferView),
    .tp_as_buffer = &g_view_buffer,
    .tp_flags = Py_TPFLAGS_DEFAULT,
};

PyObject* fn_create_shlbuffer_view(void* data, Py_ssize_t length, int readonly) {
    // The raw I/O callbacks may run before the interop module readied the type.
    if (!(wrpPye_tyds_ShlBufferView.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&wrpPye_tyds_ShlBufferView) < 0)
        return nullptr;
    PyObject* obj = PyType_GenericNew(&wrpPye_tyds_ShlBufferView, nullptr, nullptr);
    if (obj == nullptr) return nullptr;
    auto* v = reinterpret_cast<PyShlBufferView*>(obj);
    v->data = data;
    v->length = length;
    v->readonly = readonly;
    return obj;
}
