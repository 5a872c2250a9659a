// Stand-in of the reflection sibling brimle.trondelmique: managed Type, Object and Enum values.
#include <Python.h>

#include <brimle/siblings_capi.h>

#include "sibling_module.h"

namespace {

// Builds the module in stages: versions first, then one handle-holding type per Kind, then one
// capsule per type whose table carries that type's two converters. The converters look their type
// up in g_types when they are called, so the static tables can exist before the types do.
const char kShort[] = "trondelmique";
// The values index g_types, kNames and kFullNames, so those arrays must keep this order; kKinds is
// their length.
enum Kind { Type, Object, Enum, kKinds };
const char* const kNames[kKinds] = {"Type", "Object", "Enum"};
const char* const kFullNames[kKinds] = {"brimle.trondelmique.Type", "brimle.trondelmique.Object",
                                        "brimle.trondelmique.Enum"};
PyTypeObject* g_types[kKinds];

template <int K>
PyObject* to_py(void* handle) { return sibling::wrap_handle(g_types[K], handle); }

// The Type and Object converters take only their own objects: None is no Type and no Object.
template <int K>
int to_clr(PyObject* obj, void** out) { return sibling::unwrap_handle(g_types[K], kNames[K], obj, out, K == Enum); }

#define FN(f) reinterpret_cast<void*>(f)
void* t_Type[] = {nullptr, FN(to_py<Type>), FN(to_clr<Type>)};
void* t_Object[] = {nullptr, FN(to_py<Object>), FN(to_clr<Object>)};
void* t_Enum[] = {nullptr, FN(to_py<Enum>), FN(to_clr<Enum>)};
#undef FN

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "brimle.trondelmique", nullptr, -1, nullptr,
                       nullptr,               nullptr,               nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_trondelmique() {
    PyObject* m = PyModule_Create(&kModule);
    if (m == nullptr) return nullptr;
    bool ok = sibling::add_versions(m, kShort, "24.5.3.0", "22.6.0.0") == 0;
    for (int k = 0; ok && k < kKinds; ++k) {
        g_types[k] = sibling::make_handle_type(kFullNames[k]);
        // On success PyModule_AddObject takes over the added reference, so g_types keeps one of
        // its own for the converters.
        ok = g_types[k] != nullptr && PyModule_AddObject(m, kNames[k], Py_NewRef(g_types[k])) == 0;
    }
    // A capsule left out by the OMIT_CAPSULES switch also returns 0, so the import still succeeds
    // without it.
    ok = ok && sibling::add_capsule(m, kShort, "brimle.trondelmique._C_APIT_Type", t_Type) == 0 &&
         sibling::add_capsule(m, kShort, "brimle.trondelmique._C_APIT_Object", t_Object) == 0 &&
         sibling::add_capsule(m, kShort, "brimle.trondelmique._C_APIT_Enum", t_Enum) == 0;
    if (!ok) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
