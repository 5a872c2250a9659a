// Test-only module brimle_conv_probe: the module's converters behind small Python functions.
// Each conv_<family>.cpp registers its functions with one static ProbeMethods object.
#pragma once

#include <Python.h>

#include <vector>

std::vector<PyMethodDef>& probe_methods();

struct ProbeMethods {
    explicit ProbeMethods(std::initializer_list<PyMethodDef> defs) {
        for (const auto& d : defs) probe_methods().push_back(d);
    }
};

#define PROBE_FN(name, fn, flags) \
    PyMethodDef { name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), flags, nullptr }
