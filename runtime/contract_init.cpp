// The hand-written steps of the generated module initialisers: types readied and added, enumerations built
// (with the pseudo-members of bit sets), interface sets, child modules, static fields and mixed methods.
#include "contract.h"
#include "../host/errors.h"
#include "../host/clr_hosts.h"
#include "../host/host_environment.h"
#include "../host/module_entry.h"
#include "../host/identifiers.h"
#include "descriptors.h"
#include "marks.h"
#include "slice.h"
#include "types_map.h"

// ---- module initialisers -----------------------------------------------------------------------------

bool fn_init_ready_type(PyTypeObject* type) {
    // PyType_Ready fills in tp_dict, so this step has to come before the ones below that write
    // marks, enumerations or descriptors straight into that dictionary.
    if (PyType_Ready(type) == 0) return true;
    PyShlErr_TypeInitializationInternalError(kErrTypeReady, type->tp_name);
    return false;
}

// Takes the class that `builder` makes and hands its one reference to the module. A null from the
// builder is reported under the full name, since there is no type object to ask for a name.
bool fn_init_add_enum(PyObject* module, PyObject* (*builder)(), const char* full_name, const char* name) {
    PyObject* cls = builder();
    if (cls == nullptr) {
        PyShlErr_TypeInitializationInternalError(kErrEnumType, full_name);
        return false;
    }
    // PyModule_AddObject takes over the reference only when it succeeds. After a failure the class
    // still belongs to this function and has to be released here.
    if (PyModule_AddObject(module, name, cls) < 0) {
        PyShlErr_TypeInitializationInternalError(kErrAddType, PyModule_GetName(module), full_name);
        Py_DECREF(cls);
        return false;
    }
    return true;
}

// The nested counterpart of fn_init_add_enum: the class becomes an attribute of `owner`, whose
// tp_dict must already exist, so the owner has to be readied first.
bool fn_init_add_nested_enum(PyTypeObject* owner, PyObject* (*builder)(), const char* full_name, const char* name) {
    PyObject* cls = builder();
    if (cls == nullptr) {
        PyShlErr_TypeInitializationInternalError(kErrEnumType, full_name);
        return false;
    }
    int rc = PyDict_SetItemString(owner->tp_dict, name, cls);
    // Unlike PyModule_AddObject, PyDict_SetItemString takes its own reference, so the builder's
    // reference is dropped whether or not the store worked.
    Py_DECREF(cls);
    if (rc < 0) {
        PyShlErr_TypeInitializationInternalError(kErrAddType, owner->tp_name, full_name);
        return false;
    }
    // Writing to tp_dict directly bypasses the type's own attribute setter. Without this call the
    // interpreter's method cache could go on answering lookups of `name` with an old result.
    PyType_Modified(owner);
    return true;
}

// Registers a type under its UTF-16 key, marks it, and then publishes it in the module. Publishing
// comes last, so a type whose marks failed is not added to the module.
bool fn_init_add_class(PyObject* module, PyTypeObject* type, const char16_t* key, const char* name,
                       bool value_type) {
    // Building the string and growing the map may throw, and the guard turns that into false. This
    // is the one step here that adds no initialisation error of its own.
    if (!BRIMLE_GUARDED(false, PyWrpTypesMap::get_instance().add(std::u16string(key), type); return true;)) return false;
    if (!(value_type ? fn_set_stc_type_host_markattr(type) : fn_set_obj_type_host_markattr(type))) {
        PyShlErr_TypeInitializationInternalError(kErrHostMark, type->tp_name);
        return false;
    }
    if (!fn_set_castable_type_markattr(type, Py_None)) {
        PyShlErr_TypeInitializationInternalError(kErrCastableMark, type->tp_name);
        return false;
    }
    // The module takes over one reference on success, so an extra one is taken first and the
    // caller's own stays valid. The failure path gives the extra one back.
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
        PyShlErr_TypeInitializationInternalError(kErrAddType, PyModule_GetName(module), type->tp_name);
        Py_DECREF(type);
        return false;
    }
    return true;
}

namespace {

// Builds a Python set of the types and stores it in tp_dict under `key`. An empty list stores an
// empty set, which differs from having no entry at all.
bool set_interface_set(PyTypeObject* type, PyObject* key, std::initializer_list<PyTypeObject*> types, int code) {
    PyObject* set = PySet_New(nullptr);
    bool ok = set != nullptr;
    // Once a step has failed, `ok` short-circuits the remaining additions, so no further Python
    // call runs with an exception pending.
    for (PyTypeObject* t : types) ok = ok && PySet_Add(set, reinterpret_cast<PyObject*>(t)) == 0;
    ok = ok && PyDict_SetItem(type->tp_dict, key, set) == 0;
    // The dictionary holds its own reference after a successful store. The X form covers the case
    // where PySet_New returned null.
    Py_XDECREF(set);
    if (ok) {
        PyType_Modified(type);
    } else {
        PyShlErr_TypeInitializationInternalError(code, type->tp_name);
    }
    return ok;
}

}  // namespace

// Stores both marks even when a list is empty, and lets the two lists differ. fn_init_wrapper_type
// instead uses one list for both and skips them when it is empty.
bool fn_init_interface_marks(PyTypeObject* type, std::initializer_list<PyTypeObject*> additional,
                             std::initializer_list<PyTypeObject*> implicit) {
    return set_interface_set(type, PyWrpIdMarkattr_AdditionalInterfaces, additional, kErrAdditionalInterfaces) &&
           set_interface_set(type, PyWrpIdMarkattr_ImplicitInterfaces, implicit, kErrImplicitInterfaces);
}

// Runs the whole sequence for one wrapper type: ready, interface sets, optional host and castable
// marks, then the module entry. The order matters because the sets are written into the tp_dict
// that readying creates.
bool fn_init_wrapper_type(PyObject* module, PyTypeObject* type, const char* name,
                          std::initializer_list<PyTypeObject*> interfaces, bool marks) {
    if (!fn_init_ready_type(type)) return false;
    if (interfaces.size() != 0 &&
        (!set_interface_set(type, PyWrpIdMarkattr_AdditionalInterfaces, interfaces, kErrAdditionalInterfaces) ||
         !set_interface_set(type, PyWrpIdMarkattr_ImplicitInterfaces, interfaces, kErrImplicitInterfaces)))
        return false;
    if (marks && !fn_set_obj_type_host_markattr(type)) {
        PyShlErr_TypeInitializationInternalError(kErrHostMark, type->tp_name);
        return false;
    }
    if (marks && !fn_set_castable_type_markattr(type, Py_None)) {
        PyShlErr_TypeInitializationInternalError(kErrCastableMark, type->tp_name);
        return false;
    }
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
        Py_DECREF(type);
        PyShlErr_TypeInitializationInternalError(kErrAddType, PyModule_GetName(module), type->tp_name);
        return false;
    }
    return true;
}

// Turns an enumerator status into a null return with an exception set. Status 1 is the normal end
// and becomes StopIteration, unless an exception is already pending, which then wins.
PyObject* fn_iterator_end_or_failure(int status) {
    if (status == 1 && !PyErr_Occurred()) {
        PyErr_SetNone(PyExc_StopIteration);
        return nullptr;
    }
    // An iterator slot that returns null without an exception means a normal end to the
    // interpreter, so a silent failure would look like a finished loop. Raising here keeps the two
    // apart.
    if (!PyErr_Occurred())
        PyShlErr_BrokenInvariant("generic iteration", "the managed enumerator failed (%d) without reporting an error", status);
    return nullptr;
}

bool fn_init_add_child(PyObject* module, PyObject* child, const char* name) {
    return PyShModule_AddChild(module, name, child) == 0;
}

// Gives the module the attributes that the import system reads. `__package__` is set for every
// module passed in, `__path__` only for one with children.
bool fn_init_set_package(PyObject* module, const char* package, bool has_children) {
    PyObject* name = PyUnicode_FromString(package);
    bool ok = name != nullptr && PyObject_SetAttrString(module, "__package__", name) == 0;
    Py_XDECREF(name);
    if (ok && has_children) {
        // The presence of `__path__` is what makes a module count as a package. An empty list is
        // enough for that and names no directory to search.
        PyObject* path = PyList_New(0);
        ok = path != nullptr && PyObject_SetAttrString(module, "__path__", path) == 0;
        Py_XDECREF(path);
    }
    if (!ok) PyShlErr_ModuleInitializationInternalError(kErrPackagePath, PyModule_GetName(module));
    return ok;
}

namespace {

// Consumes the reference to `descr` on every path. A null descriptor returns false without a new
// report, so the error left by its creation stands.
bool store_descriptor(PyTypeObject* type, const char* name, PyObject* descr) {
    if (descr == nullptr) return false;
    int rc = PyDict_SetItemString(type->tp_dict, name, descr);
    Py_DECREF(descr);
    if (rc < 0) {
        PyShlErr_TypeInitializationInternalError(kErrDescriptor, type->tp_name, name);
        return false;
    }
    PyType_Modified(type);
    return true;
}

}  // namespace

bool fn_init_static_field(PyTypeObject* type, PyGetSetDef* def) {
    PyObject* descr = PyShDescr_NewStaticField(type, def);
    if (descr == nullptr) {
        PyShlErr_TypeInitializationInternalError(kErrDescriptor, type->tp_name, def->name);
        return false;
    }
    return store_descriptor(type, def->name, descr);
}

// Both definitions go into one descriptor, stored under the instance definition's name. The name
// in `static_def` plays no part in the dictionary entry.
bool fn_init_mixed_method(PyTypeObject* type, PyMethodDef* static_def, PyMethodDef* instance_def) {
    PyObject* descr = PyShDescr_NewMixedMethod(type, static_def, instance_def);
    if (descr == nullptr) {
        PyShlErr_TypeInitializationInternalError(kErrDescriptor, type->tp_name, instance_def->ml_name);
        return false;
    }
    return store_descriptor(type, instance_def->ml_name, descr);
}

namespace {

// The name of a bit set's pseudo-member: the names of the single-bit members that make up `value`, joined
// by "|" in declaration order; None when they do not make it up exactly (0, or bits no member has).
PyObject* combined_name(PyObject* cls, PyObject* number) {
    long long value = PyLong_AsLongLong(number);
    // -1 is also a legal value, so the error indicator decides. A number too large for a long long
    // gets None as its name, not an exception.
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    PyObject* members = PyObject_GetAttrString(cls, "_member_map_");
    if (members == nullptr || !PyDict_Check(members)) {
        Py_XDECREF(members);
        return nullptr;
    }
    std::string name;
    unsigned long long covered = 0;
    PyObject *key, *member;
    Py_ssize_t pos = 0;
    // The loop is skipped for zero and negative values. The key and member that PyDict_Next yields
    // are borrowed, so they are not released.
    while (value > 0 && PyDict_Next(members, &pos, &key, &member)) {
        long long bit = PyLong_AsLongLong(member);
        if (bit == -1 && PyErr_Occurred()) {
            Py_DECREF(members);
            return nullptr;
        }
        // Skips members that are zero, negative or of several bits, bits not in `value`, and
        // aliases of a bit already named. With A=1, B=2, AB=3, C=4 and value 5, A and C pass and
        // the name is "A|C".
        if (bit <= 0 || (bit & (bit - 1)) != 0 || (value & bit) == 0 || (covered & bit) != 0) continue;
        const char* text = PyUnicode_AsUTF8(key);
        if (text == nullptr) {
            Py_DECREF(members);
            return nullptr;
        }
        if (!BRIMLE_GUARDED(false, name += (name.empty() ? "" : "|") + std::string(text); return true;)) {
            Py_DECREF(members);
            return nullptr;
        }
        covered |= static_cast<unsigned long long>(bit);
    }
    Py_DECREF(members);
    // Every bit must have been named. With A=1 and no member for 8, value 9 ends with covered 1,
    // so the result is None and not the partial name "A".
    if (value <= 0 || covered != static_cast<unsigned long long>(value)) Py_RETURN_NONE;
    return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

// The pseudo-member of a bit-set enumeration for `value` (an int within the bounds held in `self`, a
// (lowest, highest) pair): the one made earlier, or a new member-like instance named by combined_name,
// entered in the class's value map so that later lookups give the same object. None for anything else, so
// that the enumeration raises its own ValueError.
PyObject* bitset_missing(PyObject* bounds, PyObject* args) noexcept {
    PyObject *cls, *value;
    if (!PyArg_UnpackTuple(args, "_missing_", 2, 2, &cls, &value)) return nullptr;
    if (!PyLong_Check(value) || !PyType_Check(cls)) Py_RETURN_NONE;
    // The comparison gives 1, 0 or -1 for an error. The upper bound is tested only after the lower
    // one holds, so an error from the first test is not followed by another call.
    int low = PyObject_RichCompareBool(value, PyTuple_GET_ITEM(bounds, 0), Py_GE);
    int high = low > 0 ? PyObject_RichCompareBool(value, PyTuple_GET_ITEM(bounds, 1), Py_LE) : 0;
    if (low < 0 || high < 0) return nullptr;
    if (low == 0 || high == 0) Py_RETURN_NONE;
    PyObject* map = PyObject_GetAttrString(cls, "_value2member_map_");
    // Converts a bool or other int subclass to a plain int, so that the map key and `_value_` do
    // not carry the caller's type.
    PyObject* number = map != nullptr ? PyNumber_Long(value) : nullptr;
    PyObject* result = nullptr;
    if (number != nullptr && PyDict_Check(map)) {
        // The lookup returns a borrowed reference, hence the increment. Null means absent only if
        // no exception is set, for example one from hashing or comparing.
        result = PyDict_GetItemWithError(map, number);
        if (result != nullptr) {
            Py_INCREF(result);
        } else if (!PyErr_Occurred()) {
            PyObject* one = PyTuple_Pack(1, number);
            // Calls int's constructor directly with the enumeration as the type. Calling the class
            // itself would look the value up again and come back to this hook.
            PyObject* pseudo = one != nullptr ? PyLong_Type.tp_new(reinterpret_cast<PyTypeObject*>(cls), one, nullptr)
                                              : nullptr;
            Py_XDECREF(one);
            PyObject* name = pseudo != nullptr ? combined_name(cls, number) : nullptr;
            // The name and value are set before the map entry, so the map does not receive a
            // half-made member. If any of the three steps fails, the new object is released and
            // null is returned.
            if (name != nullptr && PyObject_SetAttrString(pseudo, "_name_", name) == 0 &&
                PyObject_SetAttrString(pseudo, "_value_", number) == 0 &&
                PyDict_SetItem(map, number, pseudo) == 0) {
                result = pseudo;
            } else {
                Py_XDECREF(pseudo);
            }
            Py_XDECREF(name);
        }
    } else if (number != nullptr) {
        PyErr_SetString(PyExc_TypeError, "the enumeration has no value map");
    }
    Py_XDECREF(number);
    Py_XDECREF(map);
    return result;
}

// The function object keeps a pointer to this definition, so it has to outlive every class the
// hook is installed on.
PyMethodDef kBitsetMissing = {"_missing_", bitset_missing, METH_VARARGS, nullptr};

// Installs the pseudo-member hook of a bit set whose values are `width` bits wide.
bool install_bitset_hook(PyObject* cls, int width, bool is_unsigned) {
    // A signed type gives one bit to the sign. Width 8 gives 7 bits and the bounds -128 to 127
    // when signed, or 8 bits and 0 to 255 when unsigned.
    const int bits = is_unsigned ? width : width - 1;
    PyObject* lowest = is_unsigned ? PyLong_FromLong(0) : PyLong_FromLongLong(bits >= 63 ? INT64_MIN : -(1LL << bits));
    // Shifting a 64-bit one by 64 is undefined, so the full unsigned width is spelled out. The
    // lower bound likewise uses INT64_MIN at 63 bits, where the signed shift would overflow.
    PyObject* highest = bits >= 64 ? PyLong_FromUnsignedLongLong(UINT64_MAX)
                                   : PyLong_FromUnsignedLongLong((1ULL << bits) - 1);
    PyObject* bounds = lowest != nullptr && highest != nullptr ? PyTuple_Pack(2, lowest, highest) : nullptr;
    Py_XDECREF(lowest);
    Py_XDECREF(highest);
    // The bounds tuple becomes the function's `self`, which is how bitset_missing gets it as its
    // first argument. The function holds its own reference, so the local one can go.
    PyObject* fn = bounds != nullptr ? PyCFunction_New(&kBitsetMissing, bounds) : nullptr;
    Py_XDECREF(bounds);
    // The classmethod wrapper makes the class arrive as the first item of the arguments, ahead of
    // the value.
    PyObject* hook = fn != nullptr ? PyClassMethod_New(fn) : nullptr;
    Py_XDECREF(fn);
    bool ok = hook != nullptr && PyObject_SetAttrString(cls, "_missing_", hook) == 0;
    Py_XDECREF(hook);
    return ok;
}

}  // namespace

// Builds an IntEnum subclass and returns a new reference, or null on failure. Every failure after
// the class exists releases it, so a half-equipped class is not handed out.
PyObject* fn_build_enum(const char* name, const char* full_name, const PyEnumMember* members, size_t count,
                        bool is_unsigned, PyEnumServices& services, int bitset_width, PyEnumClassForm form) {
    (void)full_name;
    PyObject* int_enum = PyShImport_ImportType("enum", PyWrpIdTypeName_IntEnum);
    if (int_enum == nullptr) return nullptr;
    PyObject* cls = fn_guarded("fn_build_enum", static_cast<PyObject*>(nullptr),
                               [&] { return fn_make_enum_class(int_enum, name, members, count, is_unsigned, form); });
    Py_DECREF(int_enum);
    if (cls == nullptr) return nullptr;
    // A width of zero or less means the enumeration is not a bit set. It then gets no hook, and
    // unknown values raise the usual ValueError.
    if (bitset_width > 0 && !install_bitset_hook(cls, bitset_width, is_unsigned)) {
        Py_DECREF(cls);
        return nullptr;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    // Enumerations carry Ellipsis as their castable mark, while the class and wrapper paths above
    // store None.
    if (!fn_set_castable_type_markattr(type, Py_Ellipsis)) {
        PyShlErr_TypeInitializationInternalError(kErrCastableMark, name);
        Py_DECREF(cls);
        return nullptr;
    }
    struct Service {
        PyMethodDef* def;
        bool is_static;
    };
    const Service order[] = {{&services.type_of, true},         {&services.cast_to, true},
                             {&services.cast_from, false},      {&services.reinterpret_obj, true},
                             {&services.as_uni_enum, false},    {&services.cast_as, true},
                             {&services.is_assignable, true},   {&services.get_type, false}};
    for (const Service& s : order) {
        PyObject* descr = s.is_static ? PyShDescr_NewStaticMethod(type, s.def) : PyShDescr_NewInstanceMethod(type, s.def);
        // A null descriptor needs no test of its own, as store_descriptor accepts it and returns
        // false.
        if (!store_descriptor(type, s.def->ml_name, descr)) {
            Py_DECREF(cls);
            return nullptr;
        }
    }
    return cls;
}
