// The IntEnum class of an enumeration builder, with its members.
#pragma once

#include <Python.h>

#include <cstddef>

struct PyEnumMember {
    const char* name;
    long long value;
};

// replayed: the machinery makes the class without members and the members are made in C as it would
// make them, where this interpreter allows it (the functional form with the members otherwise);
// functional: always `IntEnum(name, ((name, value), ...))`.
enum class PyEnumClassForm { replayed, functional };

// The class named `name` derived from `int_enum` (enum.IntEnum) with the members in order, their values
// made unsigned or signed as `is_unsigned` says. A new reference, or null with an error set.
PyObject* fn_make_enum_class(PyObject* int_enum, const char* name, const PyEnumMember* members, size_t count,
                             bool is_unsigned, PyEnumClassForm form = PyEnumClassForm::replayed);
