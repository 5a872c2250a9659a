// The module version type `_ModuleVersionType` and the version helpers of the start-up.
#include "version_type.h"

#include <cstring>

namespace {

PyShVersionObject* as_version(PyObject* obj) { return reinterpret_cast<PyShVersionObject*>(obj); }

int compare_parts(const int32_t left[4], const int32_t right[4]) {
    for (int i = 0; i < 4; ++i) {
        if (left[i] < right[i]) return -1;
        if (left[i] > right[i]) return 1;
    }
    return 0;
}

void parts_of(PyObject* obj, int32_t out[4]) {
    PyShVersionObject* v = as_version(obj);
    out[0] = v->major;
    out[1] = v->minor;
    out[2] = v->patch;
    out[3] = v->sub;
}

void wrpPye_tpsb_version_tp_dealloc(PyObject* self) noexcept {
    Py_XDECREF(as_version(self)->text);
    Py_TYPE(self)->tp_free(self);
}

PyObject* wrpPye_tpsb_version_tp_repr(PyObject* self) noexcept {
    return PyUnicode_FromFormat("<%s: %U>", Py_TYPE(self)->tp_name, as_version(self)->text);
}

PyObject* wrpPye_tpsb_version_tp_str(PyObject* self) noexcept { return Py_NewRef(as_version(self)->text); }

// 32-bit FNV-1a over the four parts as little-endian int32.
Py_hash_t wrpPye_tpsb_version_tp_hash(PyObject* self) noexcept {
    int32_t parts[4];
    parts_of(self, parts);
    uint32_t hash = 2166136261u;
    for (int32_t part : parts) {
        uint32_t u = static_cast<uint32_t>(part);
        for (int b = 0; b < 4; ++b) {
            hash ^= (u >> (8 * b)) & 0xFFu;
            hash *= 16777619u;
        }
    }
    Py_hash_t result = static_cast<int32_t>(hash);
    return result == -1 ? -2 : result;
}

PyObject* wrpPye_tpsb_version_tp_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    if (Py_TYPE(self) != &wrpPye_tyds_FFFFFFFF_ModuleVersion || Py_TYPE(other) != &wrpPye_tyds_FFFFFFFF_ModuleVersion)
        Py_RETURN_NOTIMPLEMENTED;
    int32_t left[4], right[4];
    parts_of(self, left);
    parts_of(other, right);
    int c = compare_parts(left, right);
    Py_RETURN_RICHCOMPARE(c, 0, op);
}

PyObject* wrpPye_bltp_version_major_getter(PyObject* self, void*) noexcept { return PyLong_FromLong(as_version(self)->major); }
PyObject* wrpPye_bltp_version_minor_getter(PyObject* self, void*) noexcept { return PyLong_FromLong(as_version(self)->minor); }
PyObject* wrpPye_bltp_version_patch_getter(PyObject* self, void*) noexcept { return PyLong_FromLong(as_version(self)->patch); }
PyObject* wrpPye_bltp_version_sub_getter(PyObject* self, void*) noexcept { return PyLong_FromLong(as_version(self)->sub); }
PyObject* wrpPye_bltp_version_view_getter(PyObject* self, void*) noexcept { return Py_NewRef(as_version(self)->text); }

PyGetSetDef wrpPye_typd_Version[] = {
    {"major", wrpPye_bltp_version_major_getter, nullptr, nullptr, nullptr},
    {"minor", wrpPye_bltp_version_minor_getter, nullptr, nullptr, nullptr},
    {"patch", wrpPye_bltp_version_patch_getter, nullptr, nullptr, nullptr},
    {"sub", wrpPye_bltp_version_sub_getter, nullptr, nullptr, nullptr},
    {"view", wrpPye_bltp_version_view_getter, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject wrpPye_tyds_FFFFFFFF_ModuleVersion = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle.psd._ModuleVersionType",
    .tp_basicsize = sizeof(PyShVersionObject),
    .tp_dealloc = wrpPye_tpsb_version_tp_dealloc,
    .tp_repr = wrpPye_tpsb_version_tp_repr,
    .tp_hash = wrpPye_tpsb_version_tp_hash,
    .tp_str = wrpPye_tpsb_version_tp_str,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_richcompare = wrpPye_tpsb_version_tp_richcompare,
    .tp_getset = wrpPye_typd_Version,
};

PyObject* PyShVersionAttr_Create(int major, int minor, int patch, int sub, const char* text) {
    PyObject* obj = PyType_GenericNew(&wrpPye_tyds_FFFFFFFF_ModuleVersion, nullptr, nullptr);
    if (obj == nullptr) return nullptr;
    PyShVersionObject* v = as_version(obj);
    v->major = major;
    v->minor = minor;
    v->patch = patch;
    v->sub = sub;
    v->text = PyUnicode_FromString(text);
    if (v->text == nullptr) {
        Py_DECREF(obj);
        return nullptr;
    }
    return obj;
}

int PyShVersionAttr_Compare(const int referenced[4], PyObject* version) {
    int32_t ref[4] = {referenced[0], referenced[1], referenced[2], referenced[3]};
    int32_t parts[4];
    parts_of(version, parts);
    return compare_parts(ref, parts);
}

PyObject* PyShVersionAttr_GetView(PyObject* version) { return as_version(version)->text; }

bool PyShVersionAttr_IsFamilyVersion(PyObject* obj) {
    // Each module of the family has its own version type, all named "<module>._ModuleVersionType"
    // and laid out as PyShVersionObject with a str text.
    static const char suffix[] = "._ModuleVersionType";
    PyTypeObject* type = Py_TYPE(obj);
    if (type->tp_basicsize != static_cast<Py_ssize_t>(sizeof(PyShVersionObject))) return false;
    size_t name_len = std::strlen(type->tp_name), suffix_len = sizeof(suffix) - 1;
    if (name_len <= suffix_len || std::strcmp(type->tp_name + name_len - suffix_len, suffix) != 0) return false;
    if (type->tp_dealloc == nullptr || PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC)) return false;
    PyObject* text = as_version(obj)->text;
    return text != nullptr && PyUnicode_Check(text);
}
