// The variant classifier: what a Python value is, for managed members that take an untyped value.
#include "variant.h"

#include "../host/identifiers.h"
#include "../host/siblings.h"
#include "clr_object.h"
#include "datetime_conv.h"
#include "number_conv.h"

namespace {

// 1 instance, 0 not, -1 import or test error; the imported type is released either way.
int is_instance_of_imported(PyObject* value, const char* module, PyObject* name) {
    PyObject* type = PyShImport_ImportType(module, name);
    if (type == nullptr) return -1;
    int found = PyObject_IsInstance(value, type);
    Py_DECREF(type);
    return found;
}

int unknown_variant() {
    PyErr_SetString(PyExc_TypeError, "unknown variant type");
    return 0;
}

int set_kind(VariantArg* out, int32_t kind) {
    out->kind = kind;
    return 1;
}

}  // namespace

int fn_conv_py_variant_to_clr_variant(PyObject* value, VariantArg* out) noexcept {
    out->ptr = value;
    if (value == Py_None) return set_kind(out, VARIANT_NONE);
    PyTypeObject* type = Py_TYPE(value);
    if (type == &PyBool_Type) return set_kind(out, VARIANT_BOOL);
    if (type == &PyLong_Type) return set_kind(out, VARIANT_INT);
    if (PyType_FastSubclass(type, Py_TPFLAGS_LONG_SUBCLASS)) {
        int accepted = fn_check_enum_type_instance(value);
        if (accepted < 0) return 0;
        if (accepted == 1) return set_kind(out, VARIANT_INT);
    }
    if (PyFloat_Check(value)) return set_kind(out, VARIANT_FLOAT);

    static const struct {
        const char* module;
        PyObject* const* name;
        int32_t kind;
    } kImported[] = {
        {"decimal", &PyWrpIdTypeName_DecimalTuple, VARIANT_DECIMAL_TUPLE},
        {"decimal", &PyWrpIdTypeName_Decimal, VARIANT_DECIMAL},
        {"uuid", &PyWrpIdTypeName_Uuid, VARIANT_UUID},
    };
    for (const auto& row : kImported) {
        int found = is_instance_of_imported(value, row.module, *row.name);
        if (found < 0) return 0;
        if (found == 1) return set_kind(out, row.kind);
    }

    PyDateTime_CAPI* capi = fn_import_datetime_capi();
    if (capi == nullptr) return 0;
    if (PyObject_TypeCheck(value, capi->DeltaType)) return set_kind(out, VARIANT_TIMEDELTA);
    if (PyObject_TypeCheck(value, capi->DateTimeType)) return set_kind(out, VARIANT_DATETIME);
    if (PyObject_TypeCheck(value, capi->DateType)) return set_kind(out, VARIANT_DATE);
    if (PyObject_TypeCheck(value, capi->TimeType)) return set_kind(out, VARIANT_TIME);

    if (PyType_FastSubclass(type, Py_TPFLAGS_UNICODE_SUBCLASS)) return set_kind(out, VARIANT_STR);
    if (PyType_FastSubclass(type, Py_TPFLAGS_BYTES_SUBCLASS) || PyByteArray_Check(value) ||
        type == &PyMemoryView_Type) {
        if (type->tp_as_buffer != nullptr && type->tp_as_buffer->bf_getbuffer != nullptr)
            return set_kind(out, VARIANT_BYTES);
    }
    if (type == &PyList_Type) return set_kind(out, VARIANT_LIST);
    if (type == &PyTuple_Type) return set_kind(out, VARIANT_TUPLE);

    HandleHolder holder = fn_handle_holder_of(value);
    if (holder == HandleHolder::None) return unknown_variant();
    void* handle = reinterpret_cast<PyClrObject*>(value)->handle;
    if (handle == nullptr) return unknown_variant();
    out->ptr = handle;
    return set_kind(out, holder == HandleHolder::Reference ? VARIANT_REFERENCE : VARIANT_VALUE);
}
