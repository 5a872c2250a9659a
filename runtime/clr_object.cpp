// The record of every wrapped managed object and the type slots all wrapper types share.
#include "clr_object.h"

#include <unordered_set>

#include "../host/clr_hosts.h"
#include "marks.h"

namespace {

std::unordered_set<PyTypeObject*>& own_types() {
    static std::unordered_set<PyTypeObject*> types;
    return types;
}

bool has_wrapper_layout(PyTypeObject* type) {
    for (PyTypeObject* t = type; t != nullptr; t = t->tp_base) {
        if (t->tp_dealloc == wrapClrObject_tp_dealloc || t->tp_dealloc == wrapClrStruct_tp_dealloc) return true;
        if (own_types().count(t) != 0) return true;
    }
    return false;
}

template <void (ExchangeHost::*release)(void*) const>
void dealloc_wrapper(PyObject* self) {
    auto* obj = reinterpret_cast<PyClrObject*>(self);
    if (obj->handle != nullptr) {
        void* handle = obj->handle;
        obj->handle = nullptr;
        (ExchangeHost::get_instance()->*release)(handle);
    }
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

void wrapClrObject_tp_dealloc(PyObject* self) { dealloc_wrapper<&ExchangeHost::free_instance>(self); }

void wrapClrStruct_tp_dealloc(PyObject* self) { dealloc_wrapper<&ExchangeHost::free_struct>(self); }

bool fn_is_this_module_clr_object(PyObject* obj) { return Py_TYPE(obj)->tp_dealloc == wrapClrObject_tp_dealloc; }

HandleHolder fn_handle_holder_of(PyObject* obj) {
    destructor dealloc = Py_TYPE(obj)->tp_dealloc;
    if (dealloc == wrapClrObject_tp_dealloc) return HandleHolder::Reference;
    if (dealloc == wrapClrStruct_tp_dealloc) return HandleHolder::Value;
    if (!has_wrapper_layout(Py_TYPE(obj))) return HandleHolder::None;
    int kind = 0;
    if (!fn_is_instance_has_host_markattr(obj, &kind)) return HandleHolder::None;
    return kind == 0 ? HandleHolder::Reference : HandleHolder::Value;
}

void fn_register_own_wrapper_type(PyTypeObject* type) { own_types().insert(type); }

PyObject* fn_conv_clr_clsobj_to_py_clsobj(void* handle, PyTypeObject* type) {
    if (handle == nullptr) Py_RETURN_NONE;
    PyObject* obj = type->tp_new(type, nullptr, nullptr);
    if (obj == nullptr) {
        ExchangeHost::get_instance()->free_instance(handle);
        return nullptr;
    }
    reinterpret_cast<PyClrObject*>(obj)->handle = handle;
    return obj;
}
