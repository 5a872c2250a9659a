// Probe functions of the number, boolean and character converters.
#include <type_traits>

#include "conv_probe.h"
#include "runtime/number_conv.h"

namespace {

template <typename T>
PyObject* to_python(T value) {
    if constexpr (std::is_floating_point_v<T>)
        return PyFloat_FromDouble(value);
    else if constexpr (std::is_signed_v<T>)
        return PyLong_FromLongLong(value);
    else
        return PyLong_FromUnsignedLongLong(value);
}

// The pending exception (cleared), or None.
PyObject* take_error() {
    if (!PyErr_Occurred()) Py_RETURN_NONE;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != nullptr) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
}

// f(x): x through the O& converter; the managed value back as int or float.
template <typename T, int (*Conv)(PyObject*, T*)>
PyObject* convert(PyObject*, PyObject* args) {
    T out{};
    if (!PyArg_ParseTuple(args, "O&", Conv, &out)) return nullptr;
    return to_python(out);
}

// f(x): x converted to the write function's argument type with the module's own converter, then written.
template <typename T, int (*Conv)(PyObject*, T*), PyObject* (*Write)(T)>
PyObject* write(PyObject*, PyObject* args) {
    T value{};
    if (!PyArg_ParseTuple(args, "O&", Conv, &value)) return nullptr;
    return Write(value);
}

// f(x) -> (status, value, pending exception or None); value stays 0 when nothing was stored.
template <typename T, int32_t (*Read)(PyObject*, T*)>
PyObject* read(PyObject*, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    T value{};
    int32_t status = Read(obj, &value);
    PyObject* error = take_error();
    return Py_BuildValue("(iNN)", status, to_python(value), error);
}

// f(x) -> (result, pending exception or None) for the one-argument tests.
template <typename R, R (*Test)(PyObject*)>
PyObject* test(PyObject*, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
    R result = Test(obj);
    PyObject* error = take_error();
    return Py_BuildValue("(iN)", static_cast<int>(result), error);
}

ProbeMethods reg{
    PROBE_FN("to_int8", (convert<int8_t, fn_conv_py_long_to_clr_int8>), METH_VARARGS),
    PROBE_FN("to_uint8", (convert<uint8_t, fn_conv_py_ulong_to_clr_uint8>), METH_VARARGS),
    PROBE_FN("to_int16", (convert<int16_t, fn_conv_py_long_to_clr_int16>), METH_VARARGS),
    PROBE_FN("to_uint16", (convert<uint16_t, fn_conv_py_ulong_to_clr_uint16>), METH_VARARGS),
    PROBE_FN("to_int32", (convert<int32_t, fn_conv_py_long_to_clr_int32>), METH_VARARGS),
    PROBE_FN("to_uint32", (convert<uint32_t, fn_conv_py_ulong_to_clr_uint32>), METH_VARARGS),
    PROBE_FN("to_int64", (convert<int64_t, fn_conv_py_long_to_clr_int64>), METH_VARARGS),
    PROBE_FN("to_uint64", (convert<uint64_t, fn_conv_py_ulong_to_clr_uint64>), METH_VARARGS),
    PROBE_FN("to_double", (convert<double, fn_conv_py_float_to_clr_double>), METH_VARARGS),
    PROBE_FN("to_float", (convert<float, fn_conv_py_float_to_clr_float>), METH_VARARGS),
    PROBE_FN("to_bool", (convert<uint8_t, fn_conv_py_bool_to_clr_bool>), METH_VARARGS),
    PROBE_FN("to_char", (convert<uint16_t, fn_conv_py_string_to_clr_char>), METH_VARARGS),
    PROBE_FN("from_char", (write<uint16_t, fn_conv_py_ulong_to_clr_uint16, fn_conv_clr_char_to_py_string>),
             METH_VARARGS),
    PROBE_FN("long_check", (test<int, PyShLong_Check>), METH_VARARGS),
    PROBE_FN("check_enum_type_instance", (test<int, fn_check_enum_type_instance>), METH_VARARGS),
    PROBE_FN("read_bool", (test<uint8_t, fn_read_py_bool>), METH_VARARGS),
    PROBE_FN("read_vers_long", (read<int64_t, fn_read_py_vers_long>), METH_VARARGS),
    PROBE_FN("read_double", (read<double, fn_read_py_double>), METH_VARARGS),
    PROBE_FN("write_bool", (write<uint32_t, fn_conv_py_ulong_to_clr_uint32, fn_write_py_bool>), METH_VARARGS),
    PROBE_FN("write_long", (write<int32_t, fn_conv_py_long_to_clr_int32, fn_write_py_long>), METH_VARARGS),
    PROBE_FN("write_ulong", (write<uint32_t, fn_conv_py_ulong_to_clr_uint32, fn_write_py_ulong>), METH_VARARGS),
    PROBE_FN("write_longlong", (write<int64_t, fn_conv_py_long_to_clr_int64, fn_write_py_longlong>), METH_VARARGS),
    PROBE_FN("write_ulonglong", (write<uint64_t, fn_conv_py_ulong_to_clr_uint64, fn_write_py_ulonglong>),
             METH_VARARGS),
    PROBE_FN("write_double", (write<double, fn_conv_py_float_to_clr_double, fn_write_py_double>), METH_VARARGS),
    PROBE_FN("write_char", (write<uint16_t, fn_conv_py_ulong_to_clr_uint16, fn_write_py_char>), METH_VARARGS),
};

}  // namespace
