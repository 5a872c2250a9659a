// Native services handed to managed code: exception raising, error text, string and bytes builders, object API.
#include "callbacks.h"
#include "../host/errors.h"

#include "../host/identifiers.h"
#include "string_conv.h"

extern "C" void on_clr_exception(PyObject* type_name, PyObject* message) noexcept {
    PyErr_Format(PyExc_RuntimeError, "Proxy error(%U): %U", type_name != nullptr ? type_name : PyWrpIdTraceBack_Unknown,
                 message != nullptr ? message : PyWrpIdTraceBack_Unknown);
    Py_XDECREF(type_name);
    Py_XDECREF(message);
}

namespace {

// The traceback module's report of (type, value, tb), or null with the failure pending.
PyObject* format_with_traceback_module(PyObject* type, PyObject* value, PyObject* tb) {
    PyObject* module = PyImport_ImportModule("traceback");
    if (module == nullptr) return nullptr;
    PyObject* format = PyObject_GetAttr(
        module, tb != nullptr ? PyWrpIdTraceBack_FormatException : PyWrpIdTraceBack_FormatExceptionOnly);
    Py_DECREF(module);
    if (format == nullptr) return nullptr;
    PyObject* lines = nullptr;
    if (PyCallable_Check(format))
        lines = tb != nullptr ? PyObject_CallFunctionObjArgs(format, type, value, tb, nullptr)
                              : PyObject_CallFunctionObjArgs(format, type, value, nullptr);
    Py_DECREF(format);
    if (lines == nullptr) return nullptr;
    PyObject* text = PyUnicode_Join(PyWrpIdStr_Empty, lines);
    Py_DECREF(lines);
    return text;
}

// "<qualname>: <str(value)>" or "<qualname>:"; null when str() or the formatting fails.
PyObject* format_by_hand(PyObject* type, PyObject* value) {
    PyObject* name = nullptr;
    if (PyObject_HasAttr(type, PyWrpIdType_Qualname)) {
        name = PyObject_GetAttr(type, PyWrpIdType_Qualname);
        if (name != nullptr && !PyUnicode_Check(name)) Py_CLEAR(name);
        PyErr_Clear();
    }
    if (name == nullptr) name = PyObject_Str(type);
    if (name == nullptr) return nullptr;
    PyObject* text = nullptr;
    if (value != nullptr) {
        PyObject* value_text = PyObject_Str(value);
        if (value_text != nullptr) {
            text = PyUnicode_FromFormat("%U: %U", name, value_text);
            Py_DECREF(value_text);
        }
    } else {
        text = PyUnicode_FromFormat("%U:", name);
    }
    Py_DECREF(name);
    return text;
}

}  // namespace

extern "C" int32_t fn_catch_and_clear_py_error(PyObject** text_out, PyStringArg* view) noexcept {
    if (!PyErr_Occurred()) return -1;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);

    PyObject* text = nullptr;
    PyObject *sec_type = nullptr, *sec_value = nullptr, *sec_tb = nullptr;
    if (value != nullptr) text = format_with_traceback_module(type, value, tb);
    if (text == nullptr) {
        PyErr_Fetch(&sec_type, &sec_value, &sec_tb);  // keep the secondary error, if any
        if (type != nullptr) text = format_by_hand(type, value);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);

    int32_t result = -1;
    if (text != nullptr) {
        if (fn_conv_py_string_to_clr_string_value(text, view)) {
            *text_out = text;
            result = 0;
        } else {
            Py_DECREF(text);
        }
    }
    if (sec_type != nullptr) {
        if (PyErr_Occurred()) {
            Py_XDECREF(sec_type);
            Py_XDECREF(sec_value);
            Py_XDECREF(sec_tb);
        } else {
            PyErr_Restore(sec_type, sec_value, sec_tb);
        }
    }
    if (PyErr_Occurred()) PyErr_WriteUnraisable(PyWrpIdTraceBack_FormatExceptionWarning);
    return result;
}

extern "C" std::u16string* fn_create_u16_buffer(const char16_t* data, int32_t length) noexcept {
    // Called by managed code, which takes a null buffer as a failure: no C++ exception crosses back.
    try {
        if (length <= 0) return new std::u16string();
        return new std::u16string(data, static_cast<size_t>(length));
    } catch (...) {
        return nullptr;
    }
}

PyObject* fn_conv_clr_string_to_py_string_value(const char16_t* data, Py_ssize_t length) {
    if (length < 0) {
        PyShlErr_BrokenInvariant("string result", "negative string length from managed code");
        return nullptr;
    }
    int byteorder = -1;  // little-endian; a leading byte-order mark stays in the text
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(data), length * 2, nullptr, &byteorder);
}

extern "C" PyObject* fn_conv_clr_string_to_py_string(const char16_t* data, int32_t length) noexcept {
    return fn_conv_clr_string_to_py_string_value(data, length);
}

extern "C" PyObject* fn_conv_clr_string_to_py_unraisable(const char16_t* data, int32_t length) noexcept {
    PyObject* result = fn_conv_clr_string_to_py_string_value(data, length);
    if (result == nullptr) PyErr_WriteUnraisable(PyWrpIdTraceBack_FormatExceptionWarning);
    return result;
}

extern "C" PyObject* fn_conv_clr_bytes_to_py_bytes(const char* data, int32_t length) noexcept {
    if (length < 0) {
        PyShlErr_BrokenInvariant("byte-array result", "negative byte-array length from managed code");
        return nullptr;
    }
    return PyByteArray_FromStringAndSize(length > 0 ? data : "", length);
}

extern "C" PyObject* fn_get_py_none() noexcept { Py_RETURN_NONE; }
extern "C" void fn_xinc_ref(PyObject* obj) noexcept { Py_XINCREF(obj); }
extern "C" void fn_xdec_ref(PyObject* obj) noexcept { Py_XDECREF(obj); }

void* m_py_obj_api_callbacks[3] = {
    reinterpret_cast<void*>(&fn_get_py_none),
    reinterpret_cast<void*>(&fn_xinc_ref),
    reinterpret_cast<void*>(&fn_xdec_ref),
};
