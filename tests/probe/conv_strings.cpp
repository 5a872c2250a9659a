// Probe functions of the string, path and byte-array converters, the argument checks, the variant
// classifier and the shape of the callback tables.
#include <cstring>

#include "conv_probe.h"
#include "runtime/arg_helpers.h"
#include "runtime/bytes_conv.h"
#include "runtime/callback_tables.h"
#include "runtime/clr_object.h"
#include "runtime/string_conv.h"
#include "runtime/variant.h"

namespace {

// to_string(x) -> (length, kind, points into x's own storage, the characters as bytes)
PyObject* to_string(PyObject*, PyObject* args) {
    PyStringArg arg{-1, 0, nullptr};
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O", &obj) || !fn_conv_py_string_to_clr_string(obj, &arg)) return nullptr;
    bool own = arg.length >= 0 && arg.data == PyUnicode_DATA(obj);
    Py_ssize_t size = arg.length > 0 ? static_cast<Py_ssize_t>(arg.length) * arg.kind : 0;
    return Py_BuildValue("(iiOy#)", arg.length, arg.kind, own ? Py_True : Py_False,
                         static_cast<const char*>(arg.data), size);
}

// to_strorpath(x) -> (length, kind, the text, a temporary was made)
PyObject* to_strorpath(PyObject*, PyObject* args) {
    PyEphStrArgBuilder holder;
    if (!PyArg_ParseTuple(args, "O&", fn_conv_py_strorpath_to_clr_string, holder.get())) return nullptr;
    PyEphStrArg* a = holder.get();
    PyObject* text = a->arg.length < 0 ? Py_NewRef(Py_None)
                                       : PyUnicode_FromKindAndData(a->arg.kind, a->arg.data, a->arg.length);
    return Py_BuildValue("(iiNO)", a->arg.length, a->arg.kind, text, a->temp != nullptr ? Py_True : Py_False);
}

// to_bytes(x) -> (held, length, the bytes the record points at)
PyObject* to_bytes(PyObject*, PyObject* args) {
    PyBytesArgBuilder holder;
    if (!PyArg_ParseTuple(args, "O&", fn_conv_py_bytes_to_clr_bytes, &holder)) return nullptr;
    PyBytesArg* a = holder.get_info();
    return Py_BuildValue("(iiy#)", a->held, a->length, static_cast<const char*>(a->data),
                         static_cast<Py_ssize_t>(a->length > 0 ? a->length : 0));
}

// read_buffer(x) -> (result, held, length): the buffer table's steps on a zeroed view.
PyObject* read_buffer(PyObject*, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    Py_buffer view;
    fn_create_py_byffer(&view);
    PyBytesArg a{0, -1, nullptr};
    int32_t ok = fn_read_py_buffer_view(obj, &view, &a);
    if (a.held == 1) fn_release_py_buffer(&view);
    if (!ok) return nullptr;
    return Py_BuildValue("(iii)", ok, a.held, a.length);
}

PyObject* unicode_bytes(PyObject*, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    PyObject* holder = nullptr;
    int32_t length = -1;
    const char16_t* data = nullptr;
    if (!fn_clbk_ucol_get_unicode_bytes(obj, &holder, &length, &data)) return nullptr;
    bool first_unit = data == reinterpret_cast<const char16_t*>(PyBytes_AS_STRING(holder) + 2);
    PyObject* units = PyList_New(length);
    for (int32_t k = 0; k < length; ++k) PyList_SET_ITEM(units, k, PyLong_FromLong(data[k]));
    PyObject* result = Py_BuildValue("(iNO)", length, units, first_unit ? Py_True : Py_False);
    Py_DECREF(holder);
    return result;
}

PyObject* check_args_count(PyObject*, PyObject* args) {
    Py_ssize_t given, min, max;
    const char* name;
    if (!PyArg_ParseTuple(args, "nznn", &given, &name, &min, &max)) return nullptr;
    if (fn_check_args_count_out_of_range(given, name, min, max)) return nullptr;
    Py_RETURN_FALSE;
}

// optional_ssize(args_tuple, initial) -> the output after the conversion
PyObject* optional_ssize(PyObject*, PyObject* args) {
    PyObject* tuple;
    Py_ssize_t out;
    if (!PyArg_ParseTuple(args, "O!n", &PyTuple_Type, &tuple, &out)) return nullptr;
    if (!fn_conv_py_optional_to_ssize_t(tuple, &out)) return nullptr;
    return PyLong_FromSsize_t(out);
}

// classify(x) -> (kind, x itself or the handle as an int)
PyObject* classify(PyObject*, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    VariantArg out{-1, nullptr};
    if (!fn_conv_py_variant_to_clr_variant(obj, &out)) return nullptr;
    if (out.kind == VARIANT_REFERENCE || out.kind == VARIANT_VALUE)
        return Py_BuildValue("(iN)", out.kind, PyLong_FromVoidPtr(out.ptr));
    if (out.ptr != obj) return PyErr_Format(PyExc_AssertionError, "the record does not carry the value");
    return Py_BuildValue("(iO)", out.kind, obj);
}

// Two wrapper types laid out as the module's wrapped objects, for the classifier.
PyTypeObject g_ref_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle_conv_probe.RefWrapper",
    .tp_basicsize = sizeof(PyClrObject),
    .tp_dealloc = wrapClrObject_tp_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
};
PyTypeObject g_value_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle_conv_probe.ValueWrapper",
    .tp_basicsize = sizeof(PyClrObject),
    .tp_dealloc = wrapClrStruct_tp_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
};

// wrapper(is_value, handle): a wrapper holding a fake handle; release it with drop_handle() before it
// dies, since no managed side is bound in this module.
PyObject* wrapper(PyObject*, PyObject* args) {
    int is_value;
    unsigned long long handle;
    if (!PyArg_ParseTuple(args, "pK", &is_value, &handle)) return nullptr;
    PyTypeObject* type = is_value ? &g_value_type : &g_ref_type;
    if (!(type->tp_flags & Py_TPFLAGS_READY) && PyType_Ready(type) < 0) return nullptr;
    PyObject* obj = PyType_GenericNew(type, nullptr, nullptr);
    if (obj != nullptr) reinterpret_cast<PyClrObject*>(obj)->handle = reinterpret_cast<void*>(handle);
    return obj;
}

PyObject* drop_handle(PyObject*, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    reinterpret_cast<PyClrObject*>(obj)->handle = nullptr;
    Py_RETURN_NONE;
}

// table_shape() -> (entry counts in table order, the table of tables points at them, no null entry)
PyObject* table_shape(PyObject*, PyObject*) {
    struct Row {
        void* const* table;
        size_t count;
    };
#define ROW(t) Row{t, sizeof(t) / sizeof(t[0])}
    const Row rows[] = {ROW(m_py_read_callbacks),   ROW(m_py_write_callbacks), ROW(m_py_buffer_callbacks),
                        ROW(m_py_tpo_api_callbacks), ROW(m_py_iter_callbacks),  ROW(m_py_ucol_callbacks),
                        ROW(m_py_olist_callbacks),  ROW(m_py_oseq_callbacks),  ROW(m_py_rawio_callbacks)};
#undef ROW
    PyObject* counts = PyList_New(0);
    bool linked = sizeof(m_all_py_wrapper_callbacks) / sizeof(void*) == 9 &&
                  get_all_py_wrapper_callbacks() == m_all_py_wrapper_callbacks;
    bool complete = true;
    for (size_t k = 0; k < 9; ++k) {
        PyObject* n = PyLong_FromSize_t(rows[k].count);
        PyList_Append(counts, n);
        Py_DECREF(n);
        linked = linked && m_all_py_wrapper_callbacks[k] == rows[k].table;
        for (size_t e = 0; e < rows[k].count; ++e) complete = complete && rows[k].table[e] != nullptr;
    }
    return Py_BuildValue("(NOO)", counts, linked ? Py_True : Py_False, complete ? Py_True : Py_False);
}

ProbeMethods reg{
    PROBE_FN("to_string", to_string, METH_VARARGS),
    PROBE_FN("to_strorpath", to_strorpath, METH_VARARGS),
    PROBE_FN("to_bytes", to_bytes, METH_VARARGS),
    PROBE_FN("read_buffer", read_buffer, METH_VARARGS),
    PROBE_FN("unicode_bytes", unicode_bytes, METH_VARARGS),
    PROBE_FN("check_args_count", check_args_count, METH_VARARGS),
    PROBE_FN("optional_ssize", optional_ssize, METH_VARARGS),
    PROBE_FN("classify", classify, METH_VARARGS),
    PROBE_FN("wrapper", wrapper, METH_VARARGS),
    PROBE_FN("drop_handle", drop_handle, METH_VARARGS),
    PROBE_FN("table_shape", table_shape, METH_NOARGS),
};

}  // namespace
