// The private package brimle.psd._kovrin and its module _interop with the eleven interop wrapper types.
#include "interop_module.h"

#include <initializer_list>

#include "../generic/generic_module.h"
#include "../host/errors.h"
#include "../host/module_entry.h"
#include "buffer_view.h"
#include "clr_object.h"
#include "interop_types.h"
#include "contract.h"
#include "marks.h"

namespace {

PyMethodDef wrpPye_mlmd_FFFFFF_common_wrappers[] = {{nullptr, nullptr, 0, nullptr}};
PyMethodDef wrpPye_mlmd_FFFFFF_interop_wrappers[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef wrpPye_mlds_FFFFFF_common_wrappers = {
    PyModuleDef_HEAD_INIT, "brimle.psd._kovrin", nullptr, -1, wrpPye_mlmd_FFFFFF_common_wrappers,
    nullptr,               nullptr,              nullptr, nullptr,
};

PyModuleDef wrpPye_mlds_FFFFFF_interop_wrappers = {
    PyModuleDef_HEAD_INIT, "brimle.psd._kovrin._interop", nullptr, -1, wrpPye_mlmd_FFFFFF_interop_wrappers,
    nullptr,               nullptr,                       nullptr, nullptr,
};

struct InteropType {
    const char* name;
    PyTypeObject* type;
    std::initializer_list<PyTypeObject*> interfaces;  // both interface sets
    bool marks;                                       // "_brimle_clr_host" and "_brimle_clr_castable_obj" None
};

}  // namespace

PyObject* wrpPye_mlit_FFFFFFFF_interop_wrappers() noexcept {
    PyObject* module = PyShModule_Create(&wrpPye_mlds_FFFFFF_interop_wrappers);
    if (module == nullptr) return nullptr;
    PyTypeObject* const iterable = &wrpPye_tyds_IterableWrapper;
    PyTypeObject* const icol = &wrpPye_tyds_IColWrapper;
    PyTypeObject* const ilist = &wrpPye_tyds_IListWrapper;
    const InteropType types[] = {
        {"_IDisposableWrapper", &wrpPye_tyds_IDisposableWrapper, {}, true},
        {"_IterWrapper", &wrpPye_tyds_IterWrapper, {}, true},
        {"_IterableWrapper", iterable, {}, true},
        {"_IColWrapper", icol, {iterable}, true},
        {"_IListWrapper", ilist, {iterable, icol}, true},
        {"_RoColBaseWrapper", &wrpPye_tyds_RoColBaseWrapper, {iterable, icol}, true},
        {"_ColBaseWrapper", &wrpPye_tyds_ColBaseWrapper, {iterable, icol, ilist}, true},
        {"_ArrayWrapper", &wrpPye_tyds_ArrayWrapper, {iterable, icol, ilist}, true},
        {"_ArrListWrapper", &wrpPye_tyds_ArrListWrapper, {iterable, icol, ilist}, true},
        {"_ShlBufferView", &wrpPye_tyds_ShlBufferView, {}, false},
        {"_StreamWrapper", &wrpPye_tyds_StreamWrapper, {&wrpPye_tyds_IDisposableWrapper}, true},
    };
    for (const InteropType& row : types) {
        if (!fn_init_wrapper_type(module, row.type, row.name, row.interfaces, row.marks)) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}

PyObject* wrpPye_mlit_FFFFFFFF_common_wrappers(PyObject* package) noexcept {
    PyObject* kovrin = PyShModule_Create(&wrpPye_mlds_FFFFFF_common_wrappers);
    if (kovrin == nullptr) return nullptr;
    if (PyShModule_AddChild(package, "_kovrin", kovrin) < 0) return nullptr;  // releases _kovrin
    PyObject* interop = wrpPye_mlit_FFFFFFFF_interop_wrappers();
    if (interop == nullptr || PyShModule_AddChild(kovrin, "_interop", interop) < 0) return nullptr;
    PyObject* generic = wrpPygn_mlit_generic_module();
    if (generic == nullptr || PyShModule_AddChild(kovrin, "_generic", generic) < 0) return nullptr;
    return kovrin;  // borrowed: the package holds it
}
