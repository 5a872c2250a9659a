// The classes of the enumeration builders: IntEnum subclasses made by the functional form of the enum
// machinery. Made with its members, that form runs several Python-level steps per member (a member
// prototype, its removal and re-addition through the class's attribute hooks, a search of the bases) and
// many per class. On the interpreter series this code was written against, the builder has the machinery
// make the first class without members and repeats the machinery's steps for the next ones (type
// creation from the same dictionary, then the same attributes set); it then makes each member in C
// exactly as the machinery would: an int instance of the class whose dictionary holds the value, name,
// class and sort order, entered under its name in the class dictionary, the member map, the value map and
// the member names, an alias entered as the earlier member of its value, and the class dictionary in the
// machinery's order (the members after the attributes of type creation, before those the machinery sets
// afterwards). Any other interpreter, and any class or member name that departs from what this replay
// assumes, takes the functional form with the members.
#include "enum_members.h"
#include "../host/errors.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

// The attribute names the replay reads and writes, made once.
struct Names {
    PyObject *value, *name, *objclass, *sort_order, *member_names, *member_map, *value_map, *new_member, *use_args,
        *member_type, *doc;
    bool ok;
};

const Names& names() {
    static const Names n = [] {
        Names made{};
        PyObject** slots[] = {&made.value,      &made.name,       &made.objclass,  &made.sort_order,
                              &made.member_names, &made.member_map, &made.value_map, &made.new_member,
                              &made.use_args,   &made.member_type, &made.doc};
        const char* texts[] = {"_value_",          "_name_",      "__objclass__", "_sort_order_",
                               "_member_names_",   "_member_map_", "_value2member_map_", "_new_member_",
                               "_use_args_",       "_member_type_", "__doc__"};
        made.ok = true;
        for (size_t k = 0; k < sizeof texts / sizeof texts[0]; ++k) {
            *slots[k] = PyUnicode_InternFromString(texts[k]);
            if (*slots[k] == nullptr) made.ok = false;
        }
        if (!made.ok) PyErr_Clear();
        return made;
    }();
    return n;
}

// The attributes the machinery sets on a new class after type creation, and so after the members.
bool set_after_members(PyObject* key) {
    static const char* const kAfter[] = {"__repr__", "__str__", "__format__", "__reduce_ex__", "__new__"};
    for (const char* text : kAfter) {
        if (PyUnicode_CompareWithASCIIString(key, text) == 0) return true;
    }
    return false;
}

PyObject* member_value(const PyEnumMember& m, bool is_unsigned) {
    return is_unsigned ? PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(m.value))
                       : PyLong_FromLongLong(m.value);
}

// A member name the machinery takes as a plain member with no special handling: not empty, not "mro",
// neither starting nor ending with an underscore (private, sunder and dunder names), and no attribute of
// the bases (which the machinery would redirect).
bool plain_member_name(PyTypeObject* base, const char* text, PyObject* name) {
    const size_t n = std::strlen(text);
    if (n == 0 || text[0] == '_' || text[n - 1] == '_' || std::strcmp(text, "mro") == 0) return false;
    return _PyType_Lookup(base, name) == nullptr;
}

PyObject* functional_class(PyObject* int_enum, const char* name, const PyEnumMember* members, size_t count,
                           bool is_unsigned) {
    PyObject* items = PyTuple_New(static_cast<Py_ssize_t>(count));
    for (size_t k = 0; items != nullptr && k < count; ++k) {
        PyObject* value = member_value(members[k], is_unsigned);
        PyObject* pair = value != nullptr ? Py_BuildValue("(sN)", members[k].name, value) : nullptr;
        if (pair == nullptr) Py_CLEAR(items);
        else PyTuple_SET_ITEM(items, static_cast<Py_ssize_t>(k), pair);
    }
    PyObject* cls_name = items != nullptr ? PyUnicode_FromString(name) : nullptr;
    PyObject* cls = cls_name != nullptr ? PyObject_CallFunctionObjArgs(int_enum, cls_name, items, nullptr) : nullptr;
    Py_XDECREF(cls_name);
    Py_XDECREF(items);
    return cls;
}

enum class Replay { done, failed, not_replayable };

// The attributes of the empty class after type creation, taken out of its dictionary while the members go
// in and put back after them.
class LaterAttributes {
public:
    ~LaterAttributes() {
        for (size_t k = 0; k < count_; ++k) {
            Py_DECREF(keys_[k]);
            Py_DECREF(values_[k]);
        }
    }
    // Takes out every key after "__doc__" (the last attribute of type creation); false when there is no
    // "__doc__" or a key after it is none the machinery sets later.
    bool take(PyObject* dict, PyObject* doc) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        bool after_doc = false;
        while (PyDict_Next(dict, &pos, &key, &value)) {
            if (!after_doc) {
                after_doc = PyUnicode_Check(key) && PyUnicode_Compare(key, doc) == 0;
                continue;
            }
            if (!PyUnicode_Check(key) || !set_after_members(key) || count_ == kMax) return false;
            keys_[count_] = Py_NewRef(key);
            values_[count_++] = Py_NewRef(value);
        }
        if (!after_doc) return false;
        for (size_t k = 0; k < count_; ++k) {
            if (PyDict_DelItem(dict, keys_[k]) < 0) return false;
        }
        return true;
    }
    bool put_back(PyObject* dict) {
        for (size_t k = 0; k < count_; ++k) {
            if (PyDict_SetItem(dict, keys_[k], values_[k]) < 0) return false;
        }
        return true;
    }

private:
    static constexpr size_t kMax = 5;
    PyObject* keys_[kMax] = {};
    PyObject* values_[kMax] = {};
    size_t count_ = 0;
};

// Fills the empty class `cls` with the members; not_replayable leaves it untouched when its dictionary is
// not the one this replay knows.
Replay add_members(PyTypeObject* cls, const PyEnumMember* members, PyObject* const* member_names, size_t count,
                   bool is_unsigned) {
    const Names& n = names();
    PyObject* dict = cls->tp_dict;
    PyObject* names_list = PyDict_GetItemWithError(dict, n.member_names);
    PyObject* member_map = names_list != nullptr ? PyDict_GetItemWithError(dict, n.member_map) : nullptr;
    PyObject* value_map = member_map != nullptr ? PyDict_GetItemWithError(dict, n.value_map) : nullptr;
    PyObject* new_member = value_map != nullptr ? PyDict_GetItemWithError(dict, n.new_member) : nullptr;
    PyObject* use_args = new_member != nullptr ? PyDict_GetItemWithError(dict, n.use_args) : nullptr;
    PyObject* member_type = use_args != nullptr ? PyDict_GetItemWithError(dict, n.member_type) : nullptr;
    if (PyErr_Occurred()) return Replay::failed;
    static PyObject* const int_new = PyDict_GetItemString(PyLong_Type.tp_dict, "__new__");
    if (member_type != reinterpret_cast<PyObject*>(&PyLong_Type) || use_args != Py_True || new_member != int_new ||
        int_new == nullptr || !PyList_CheckExact(names_list) || PyList_GET_SIZE(names_list) != 0 ||
        !PyDict_CheckExact(member_map) || PyDict_GET_SIZE(member_map) != 0 || !PyDict_CheckExact(value_map) ||
        PyDict_GET_SIZE(value_map) != 0) {
        return Replay::not_replayable;
    }
    LaterAttributes later;
    if (!later.take(dict, n.doc)) return PyErr_Occurred() ? Replay::failed : Replay::not_replayable;
    PyType_Modified(cls);
    for (size_t k = 0; k < count; ++k) {
        PyObject* name = member_names[k];
        PyObject* value = member_value(members[k], is_unsigned);
        if (value == nullptr) return Replay::failed;
        PyObject* member = PyDict_GetItemWithError(value_map, value);  // an alias names the earlier member
        Py_XINCREF(member);
        bool ok = member != nullptr || !PyErr_Occurred();
        if (ok && member == nullptr) {
            PyObject* args = PyTuple_Pack(1, value);
            member = args != nullptr ? PyLong_Type.tp_new(cls, args, nullptr) : nullptr;
            Py_XDECREF(args);
            PyObject* order = member != nullptr ? PyLong_FromSsize_t(PyList_GET_SIZE(names_list)) : nullptr;
            ok = order != nullptr && PyObject_GenericSetAttr(member, n.value, value) == 0 &&
                 PyObject_GenericSetAttr(member, n.name, name) == 0 &&
                 PyObject_GenericSetAttr(member, n.objclass, reinterpret_cast<PyObject*>(cls)) == 0 &&
                 PyObject_GenericSetAttr(member, n.sort_order, order) == 0 && PyList_Append(names_list, name) == 0 &&
                 PyDict_SetItem(value_map, value, member) == 0;
            Py_XDECREF(order);
        }
        ok = ok && PyDict_SetItem(dict, name, member) == 0 && PyDict_SetItem(member_map, name, member) == 0;
        Py_XDECREF(member);
        Py_DECREF(value);
        if (!ok) return Replay::failed;
    }
    bool ok = later.put_back(dict);
    PyType_Modified(cls);
    return ok ? Replay::done : Replay::failed;
}

// The names of the members, interned (as the class dictionary holds them), in an array that releases them.
class MemberNames {
public:
    explicit MemberNames(size_t count) : names_(count <= kInline ? inline_ : new PyObject*[count]()), count_(count) {}
    ~MemberNames() {
        for (size_t k = 0; k < count_; ++k) Py_XDECREF(names_[k]);
        if (names_ != inline_) delete[] names_;
    }
    MemberNames(const MemberNames&) = delete;
    MemberNames& operator=(const MemberNames&) = delete;
    PyObject** data() { return names_; }

private:
    static constexpr size_t kInline = 64;
    PyObject* inline_[kInline] = {};
    PyObject** names_;
    size_t count_;
};

// The module the machinery gives a class made now: `__name__` of the calling Python frame's globals (its
// class-making function takes the frame two levels up, the caller's). Null without an error when there is
// no such frame or name, where the machinery makes the class unpicklable instead (left to it).
PyObject* caller_module(PyFrameObject*& frame) {
    frame = PyEval_GetFrame();
    PyObject* globals = frame != nullptr ? PyEval_GetGlobals() : nullptr;
    if (globals == nullptr || !PyDict_CheckExact(globals)) return nullptr;
    static PyObject* const key = PyUnicode_InternFromString("__name__");
    return key != nullptr ? PyDict_GetItemWithError(globals, key) : nullptr;
}

// The first empty class the machinery made, kept as the pattern of the following ones: its dictionary up
// to "__doc__" (the attributes given to type creation, in order) and after it (those the machinery sets
// afterwards). A later class on the same base is made by type creation from a dictionary in that order,
// with new empty containers and the caller's module, and then given the later attributes through the type's
// own attribute setter: the machinery's own steps without its Python-level work.
class EmptyClassPattern {
public:
    bool applies(PyObject* base) const { return base_ != nullptr && base == base_; }

    // Takes the pattern from `cls`, made by the machinery on `base` for the caller's `module`, when the
    // class is one this replay repeats; otherwise keeps none.
    void record(PyObject* base, PyObject* cls, PyObject* module) {
        PyObject* bases = PyObject_GetAttrString(cls, "__bases__");
        bool ok = bases != nullptr && PyTuple_CheckExact(bases) && PyTuple_GET_SIZE(bases) == 1 &&
                  PyTuple_GET_ITEM(bases, 0) == base && module != nullptr;
        if (bases == nullptr) PyErr_Clear();
        std::vector<std::pair<PyObject*, PyObject*>> creation, later;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        bool after_doc = false;
        while (ok && PyDict_Next(reinterpret_cast<PyTypeObject*>(cls)->tp_dict, &pos, &key, &value)) {
            if (!PyUnicode_CheckExact(key)) {
                ok = false;
            } else if (after_doc) {
                ok = set_after_members(key);
                later.emplace_back(key, value);
            } else if (PyUnicode_CompareWithASCIIString(key, "__module__") == 0) {
                ok = value == module || PyObject_RichCompareBool(value, module, Py_EQ) == 1;
                creation.emplace_back(key, nullptr);
            } else {
                const bool empty_container = (PyList_CheckExact(value) && PyList_GET_SIZE(value) == 0) ||
                                             (PyDict_CheckExact(value) && PyDict_GET_SIZE(value) == 0);
                ok = empty_container || !(PyList_Check(value) || PyDict_Check(value) || PyAnySet_Check(value));
                after_doc = PyUnicode_CompareWithASCIIString(key, "__doc__") == 0;
                creation.emplace_back(key, value);
            }
        }
        if (PyErr_Occurred()) PyErr_Clear();
        if (!ok || !after_doc) {
            Py_XDECREF(bases);
            return;
        }
        for (auto& kv : creation) Py_INCREF(kv.first), Py_XINCREF(kv.second);
        for (auto& kv : later) Py_INCREF(kv.first), Py_INCREF(kv.second);
        release();
        base_ = Py_NewRef(base);
        meta_ = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(cls)));
        bases_ = bases;
        creation_ = std::move(creation);
        later_ = std::move(later);
    }

    // A new empty class named `name`; null with an error set, or without one when the caller's frame
    // does not fit the pattern (the machinery makes the class then).
    PyObject* make(PyObject* name) const {
        PyFrameObject* frame = nullptr;
        PyObject* module = caller_module(frame);
        if (module == nullptr) return nullptr;
        Py_INCREF(module);
        // The machinery's frame lookup raises this audit event.
        PyObject* dict = PySys_Audit("sys._getframe", "(O)", frame) == 0 ? PyDict_New() : nullptr;
        bool ok = dict != nullptr;
        for (size_t k = 0; ok && k < creation_.size(); ++k) {
            PyObject* value = creation_[k].second;
            PyObject* made = value == nullptr               ? Py_NewRef(module)
                             : PyList_CheckExact(value)     ? PyList_New(0)
                             : PyDict_CheckExact(value)     ? PyDict_New()
                                                            : Py_NewRef(value);
            ok = made != nullptr && PyDict_SetItem(dict, creation_[k].first, made) == 0;
            Py_XDECREF(made);
        }
        Py_DECREF(module);
        PyObject* args = ok ? PyTuple_Pack(3, name, bases_, dict) : nullptr;
        Py_XDECREF(dict);
        PyObject* cls = args != nullptr ? PyType_Type.tp_new(reinterpret_cast<PyTypeObject*>(meta_), args, nullptr)
                                        : nullptr;
        Py_XDECREF(args);
        for (size_t k = 0; cls != nullptr && k < later_.size(); ++k) {
            if (PyType_Type.tp_setattro(cls, later_[k].first, later_[k].second) < 0) Py_CLEAR(cls);
        }
        if (cls == nullptr && !PyErr_Occurred()) PyShlErr_BrokenInvariant("enumeration builder", "enumeration class not made");
        return cls;
    }

private:
    // Drops an earlier pattern (one of another base).
    void release() {
        for (auto& kv : creation_) Py_DECREF(kv.first), Py_XDECREF(kv.second);
        for (auto& kv : later_) Py_DECREF(kv.first), Py_DECREF(kv.second);
        creation_.clear();
        later_.clear();
        Py_CLEAR(base_);
        Py_CLEAR(meta_);
        Py_CLEAR(bases_);
    }

    PyObject* base_ = nullptr;
    PyObject* meta_ = nullptr;
    PyObject* bases_ = nullptr;
    // Kept for the process, as the classes made from them are.
    std::vector<std::pair<PyObject*, PyObject*>> creation_, later_;
};

EmptyClassPattern& pattern() {
    static EmptyClassPattern* const p = new EmptyClassPattern();
    return *p;
}

// The class without members: from the pattern where it applies, else from the machinery (whose class then
// becomes the pattern).
PyObject* empty_class(PyObject* int_enum, const char* name) {
    PyObject* cls_name = PyUnicode_FromString(name);
    if (cls_name == nullptr) return nullptr;
    PyObject* cls = nullptr;
    if (pattern().applies(int_enum)) {
        cls = pattern().make(cls_name);
        if (cls != nullptr || PyErr_Occurred()) {
            Py_DECREF(cls_name);
            return cls;
        }
    }
    PyFrameObject* frame = nullptr;
    PyObject* module = caller_module(frame);
    Py_XINCREF(module);
    if (PyErr_Occurred()) PyErr_Clear();
    PyObject* none = PyTuple_New(0);
    cls = none != nullptr ? PyObject_CallFunctionObjArgs(int_enum, cls_name, none, nullptr) : nullptr;
    Py_XDECREF(none);
    Py_DECREF(cls_name);
    if (cls != nullptr && PyType_Check(cls) && !pattern().applies(int_enum)) pattern().record(int_enum, cls, module);
    Py_XDECREF(module);
    return cls;
}

// The direct build: null with not_replayable true when the functional form must make the class instead.
PyObject* direct_class(PyObject* int_enum, const char* name, const PyEnumMember* members, size_t count,
                       bool is_unsigned, bool& not_replayable) {
    not_replayable = true;
    static const bool series = (Py_Version >> 16) == 0x030B;
    if (!series || !names().ok || !PyType_Check(int_enum)) return nullptr;
    auto* base = reinterpret_cast<PyTypeObject*>(int_enum);
    MemberNames member_names(count);
    PyObject** text = member_names.data();
    for (size_t k = 0; k < count; ++k) {
        text[k] = PyUnicode_InternFromString(members[k].name);
        if (text[k] == nullptr) {
            not_replayable = false;
            return nullptr;
        }
        if (!plain_member_name(base, members[k].name, text[k])) return nullptr;
        for (size_t j = 0; j < k; ++j) {
            if (text[j] == text[k]) return nullptr;  // a repeated name: the machinery's own refusal
        }
    }
    not_replayable = false;
    PyObject* cls = empty_class(int_enum, name);
    if (cls == nullptr) return nullptr;
    Replay r = PyType_Check(cls) ? add_members(reinterpret_cast<PyTypeObject*>(cls), members, text, count, is_unsigned)
                                 : Replay::not_replayable;
    if (r != Replay::done) Py_CLEAR(cls);
    not_replayable = r == Replay::not_replayable;
    return cls;
}

}  // namespace

PyObject* fn_make_enum_class(PyObject* int_enum, const char* name, const PyEnumMember* members, size_t count,
                             bool is_unsigned, PyEnumClassForm form) {
    if (form == PyEnumClassForm::replayed) {
        bool not_replayable = false;
        PyObject* cls = direct_class(int_enum, name, members, count, is_unsigned, not_replayable);
        if (cls != nullptr || !not_replayable) return cls;
    }
    return functional_class(int_enum, name, members, count, is_unsigned);
}
