// Test-only module brimle_contract_probe: the module's runtime with the test-only described types
// (tests/api) instead of the package's namespaces. It starts the runtime host as the package does, so
// it is imported in an interpreter that does not import brimle.psd.
#include <Python.h>

#include "api/declarations.h"
#include "host/clr_hosts.h"
#include "host/identifiers.h"
#include "host/module_entry.h"
#include "host/siblings.h"
#include "runtime/interop_module.h"

extern PyMethodDef kHandWritten[];

namespace {
PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "brimle_contract_probe", nullptr, -1, kHandWritten};
}

PyMODINIT_FUNC PyInit_brimle_contract_probe() {
    fn_intern_identifiers();
    if (wrpPyl_ciap_AFE8B5DB_psd() < 0 || PyShImport_ImportCastSibling() < 0 ||
        initialize_clr_host("", "WrpInterop.Brimle.PSD", false, "brimle", "contract_probe") < 0)
        return nullptr;
    PyObject* module = PyShModule_Create(&g_def);
    if (module == nullptr) return nullptr;
    struct Child {
        const char* name;
        PyObject* (*init)();
    };
    static const Child kChildren[] = {
#define BRIMLE_FIRST_LEVEL_MODULE(name, init) {name, init},
#include "api/modules.inc"
#undef BRIMLE_FIRST_LEVEL_MODULE
    };
    for (const Child& c : kChildren) {
        PyObject* child = c.init();
        if (child == nullptr || PyShModule_AddChild(module, c.name, child) < 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    // The interop and generic wrapper types, as the package has them.
    if (wrpPye_mlit_FFFFFFFF_common_wrappers(module) == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

// ---- hand-written counterparts of generated members, for the benchmarks ---------------------------

#include "host/host_environment.h"
#include "runtime/clr_object.h"
#include "runtime/number_conv.h"

namespace {

const char kMeter[] = "WrpNs_Testing.WrpNs_Shapes.WrpCs_Meter_C0DE2012";

template <class F>
F bound(const char* member) {
    void* fn = nullptr;
    HostEnvironment::instance()->try_create_delegate(ExchangeHost::get_instance()->get_assembly_name(), kMeter,
                                                     member, &fn);
    return reinterpret_cast<F>(fn);
}

void* handle_of(PyObject* obj) { return reinterpret_cast<PyClrObject*>(obj)->handle; }

// hand_add(meter, a, b) and hand_pick(meter, a, b): the parse of Meter.add and of the overload that
// Meter.pick reaches eighth, with the same managed member, written by hand.
template <const char* kMember>
PyObject* hand_two_ints(PyObject*, PyObject* args, PyObject* kwds) {
    static auto fn = bound<int32_t (*)(void*, int32_t, int32_t)>(kMember);
    static const char* const kwlist[] = {"self", "a", "b", nullptr};
    PyObject* self;
    int32_t a = 0, b = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO&O&", const_cast<char**>(kwlist), &self,
                                     fn_conv_py_long_to_clr_int32, &a, fn_conv_py_long_to_clr_int32, &b))
        return nullptr;
    int32_t r = fn(handle_of(self), a, b);
    if (PyErr_Occurred()) return nullptr;
    return PyLong_FromLong(r);
}
constexpr char kAdd[] = "call_000_Add";
constexpr char kPick[] = "call_007_Pick";

// hand_width(meter): the getter of Meter.width.
PyObject* hand_width(PyObject*, PyObject* self) {
    static auto fn = bound<int32_t (*)(void*)>("get_Width");
    int32_t r = fn(handle_of(self));
    if (PyErr_Occurred()) return nullptr;
    return PyLong_FromLong(r);
}

}  // namespace

PyMethodDef kHandWritten[] = {
    {"hand_add", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(hand_two_ints<kAdd>)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"hand_width", hand_width, METH_O, nullptr},
    {"hand_pick", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(hand_two_ints<kPick>)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
