// Version-checked import of the sibling modules, their C-API capsules, and the import helpers.
#include "siblings.h"

#include <cstdarg>

#include "errors.h"
#include "identifiers.h"
#include "version_type.h"

#define BRIMLE_SLOT_GLOBAL(type, name) type name = nullptr;
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_56D518C3_Rectangle)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_9003D9E4_RectangleF)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_E74D7825_Region)
BRIMLE_SLOT_GLOBAL(PySibling_EnumClrToPy, wrpPyl_convcaps_clr_to_py_A553C1D8_RotateFlipType)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_69488E53_StringFormat)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_832AD8F2_ImageAttributes)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_7C71CA59_Matrix)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_9FD5C346_GraphicsPath)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_440538F9_Font)
BRIMLE_SLOT_GLOBAL(PySibling_PyToClr, wrpPyl_convcaps_py_to_clr_0C3D3D49_GraphicsUnit)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_BD0F1185_ColorMatrix)
BRIMLE_SLOT_GLOBAL(PySibling_PyToClr, wrpPyl_convcaps_py_to_clr_EDE1485C_PointF)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_EDE1485C_PointF)
BRIMLE_SLOT_GLOBAL(PySibling_PyToClr, wrpPyl_convcaps_py_to_clr_52DA2AC5_Color)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_52DA2AC5_Color)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_CB134F16_ColorBlend)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_318BC93D_Brush)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_7C757331_Pen)
BRIMLE_SLOT_GLOBAL(PySibling_PyToClr, wrpPyl_convcaps_py_to_clr_9AB10FD3_ColorMap)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_9AB10FD3_ColorMap)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_38F75AAE_Image)
BRIMLE_SLOT_GLOBAL(PySibling_ClrToPy, wrpPyl_convcaps_clr_to_py_0C548EAB_Bitmap)
BRIMLE_SLOT_GLOBAL(PySibling_ReflClrToPy, wrpPyl_convcaps_clr_to_py_C08ECFAB_Type)
BRIMLE_SLOT_GLOBAL(PySibling_ReflPyToClr, wrpPyl_trancaps_py_to_clr_C08ECFAB_Type)
BRIMLE_SLOT_GLOBAL(PySibling_ReflClrToPy, wrpPyl_convcaps_clr_to_py_359C4ED8_Object)
BRIMLE_SLOT_GLOBAL(PySibling_ReflPyToClr, wrpPyl_trancaps_py_to_clr_359C4ED8_Object)
BRIMLE_SLOT_GLOBAL(PySibling_ReflClrToPy, wrpPyl_convcaps_clr_to_py_738AFABA_Enum)
#undef BRIMLE_SLOT_GLOBAL

PySibling_CastOpResultNew PyShCastOpResult_New = nullptr;

namespace {

const int kReferencedVersion[4] = {24, 5, 3, 0};

// One capsule and the (up to two) slots taken from it.
struct CapsuleRow {
    const char* name;
    int slot_a;
    void* dest_a;
    int slot_b;
    void* dest_b;
};

#define SLOT(n, g) n, reinterpret_cast<void*>(&g)
#define NO_SLOT -1, nullptr

const CapsuleRow kDrawingCapsules[] = {
    {"brimle.sendarlow._C_APITV1_Rectangle", SLOT(1, wrpPyl_convcaps_clr_to_py_56D518C3_Rectangle), NO_SLOT},
    {"brimle.sendarlow._C_APITV1_RectangleF", SLOT(1, wrpPyl_convcaps_clr_to_py_9003D9E4_RectangleF), NO_SLOT},
    {"brimle.sendarlow._C_APIT_Region", SLOT(1, wrpPyl_convcaps_clr_to_py_E74D7825_Region), NO_SLOT},
    {"brimle.sendarlow._C_APIT_RotateFlipType", SLOT(1, wrpPyl_convcaps_clr_to_py_A553C1D8_RotateFlipType), NO_SLOT},
    {"brimle.sendarlow._C_APIT_StringFormat", SLOT(1, wrpPyl_convcaps_clr_to_py_69488E53_StringFormat), NO_SLOT},
    {"brimle.sendarlow.imaging._C_APIT_ImageAttributes", SLOT(1, wrpPyl_convcaps_clr_to_py_832AD8F2_ImageAttributes),
     NO_SLOT},
    {"brimle.sendarlow.drawing2d._C_APIT_Matrix", SLOT(1, wrpPyl_convcaps_clr_to_py_7C71CA59_Matrix), NO_SLOT},
    {"brimle.sendarlow.drawing2d._C_APIT_GraphicsPath", SLOT(1, wrpPyl_convcaps_clr_to_py_9FD5C346_GraphicsPath),
     NO_SLOT},
    {"brimle.sendarlow._C_APIT_Font", SLOT(1, wrpPyl_convcaps_clr_to_py_440538F9_Font), NO_SLOT},
    {"brimle.sendarlow._C_APIT_GraphicsUnit", SLOT(0, wrpPyl_convcaps_py_to_clr_0C3D3D49_GraphicsUnit), NO_SLOT},
    {"brimle.sendarlow.imaging._C_APIT_ColorMatrix", SLOT(1, wrpPyl_convcaps_clr_to_py_BD0F1185_ColorMatrix), NO_SLOT},
    {"brimle.sendarlow._C_APITV1_PointF", SLOT(0, wrpPyl_convcaps_py_to_clr_EDE1485C_PointF),
     SLOT(1, wrpPyl_convcaps_clr_to_py_EDE1485C_PointF)},
    {"brimle.sendarlow._C_APITV1_Color", SLOT(0, wrpPyl_convcaps_py_to_clr_52DA2AC5_Color),
     SLOT(1, wrpPyl_convcaps_clr_to_py_52DA2AC5_Color)},
    {"brimle.sendarlow.drawing2d._C_APIT_ColorBlend", SLOT(1, wrpPyl_convcaps_clr_to_py_CB134F16_ColorBlend), NO_SLOT},
    {"brimle.sendarlow._C_APIT_Brush", SLOT(1, wrpPyl_convcaps_clr_to_py_318BC93D_Brush), NO_SLOT},
    {"brimle.sendarlow._C_APIT_Pen", SLOT(1, wrpPyl_convcaps_clr_to_py_7C757331_Pen), NO_SLOT},
    {"brimle.sendarlow.imaging._C_APIT_ColorMap", SLOT(0, wrpPyl_convcaps_py_to_clr_9AB10FD3_ColorMap),
     SLOT(1, wrpPyl_convcaps_clr_to_py_9AB10FD3_ColorMap)},
    {"brimle.sendarlow._C_APIT_Image", SLOT(1, wrpPyl_convcaps_clr_to_py_38F75AAE_Image), NO_SLOT},
    {"brimle.sendarlow._C_APIT_Bitmap", SLOT(1, wrpPyl_convcaps_clr_to_py_0C548EAB_Bitmap), NO_SLOT},
};

const CapsuleRow kReflectionCapsules[] = {
    {"brimle.trondelmique._C_APIT_Type", SLOT(1, wrpPyl_convcaps_clr_to_py_C08ECFAB_Type),
     SLOT(2, wrpPyl_trancaps_py_to_clr_C08ECFAB_Type)},
    {"brimle.trondelmique._C_APIT_Object", SLOT(1, wrpPyl_convcaps_clr_to_py_359C4ED8_Object),
     SLOT(2, wrpPyl_trancaps_py_to_clr_359C4ED8_Object)},
    {"brimle.trondelmique._C_APIT_Enum", SLOT(1, wrpPyl_convcaps_clr_to_py_738AFABA_Enum), NO_SLOT},
};

const CapsuleRow kCastCapsules[] = {
    {"brimle.ruvo._C_APIF", SLOT(0, PyShCastOpResult_New), NO_SLOT},
};

#undef SLOT
#undef NO_SLOT


// Replaces a pending error (no chaining) by the ImportError for a missing version attribute.
void raise_missing_version_attribute(const char* sibling, const char* attribute) {
    PyErr_Clear();
    PyErr_Format(PyExc_ImportError,
                 "Unable to import module dependencies. Cannot import the %s module. The %s module found does not "
                 "have '%s' attribute to check version compatibility.",
                 sibling, sibling, attribute);
}

// Reads a version attribute and makes sure it is a family version record before it is read as one.
PyObject* get_version_attribute(PyObject* module, PyObject* id, const char* sibling, const char* text_name) {
    PyObject* value = PyObject_GetAttr(module, id);
    if (value == nullptr) {
        raise_missing_version_attribute(sibling, text_name);
        return nullptr;
    }
    if (!PyShVersionAttr_IsFamilyVersion(value)) {
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The '%s' attribute of the %s "
                     "module is not a module version object ('%.200s').",
                     sibling, text_name, sibling, Py_TYPE(value)->tp_name);
        Py_DECREF(value);
        return nullptr;
    }
    return value;
}

// Takes the row's slots; a null slot fails now rather than when it would be called.
bool store_slots(const CapsuleRow& row, void** table) {
    const int slots[2] = {row.slot_a, row.slot_b};
    void* const dests[2] = {row.dest_a, row.dest_b};
    for (int i = 0; i < 2; ++i) {
        if (dests[i] == nullptr) continue;
        if (table[slots[i]] == nullptr) {
            PyErr_Format(PyExc_ImportError, "capsule '%s' has no function in slot %i", row.name, slots[i]);
            PyShlErr_CapsuleImportError(row.name);
            return false;
        }
        *static_cast<void**>(dests[i]) = table[slots[i]];
    }
    return true;
}

template <size_t N>
int import_with_capsules(const char* sibling, const CapsuleRow (&rows)[N]) {
    PyObject* module = PyShImport_ImportRefModule("brimle.psd", sibling, kReferencedVersion);
    if (module == nullptr) return -1;
    for (const CapsuleRow& row : rows) {
        void** table = PyShImport_ImportCapsule(row.name);
        if (table == nullptr) {
            Py_DECREF(module);
            return -1;
        }
        if (!store_slots(row, table)) {
            Py_DECREF(module);
            return -1;
        }
    }
    Py_DECREF(module);
    return 0;
}

}  // namespace

PyObject* PyShImport_ImportRefModule(const char* importer, const char* sibling, const int referenced[4]) {
    PyObject* module = PyImport_ImportModule(sibling);
    if (module == nullptr) return PyShlErr_DependencyImportError(sibling);

    PyObject* version = get_version_attribute(module, PyWrpIdOwn_Version, sibling, "VERSION");
    if (version == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    if (PyShVersionAttr_Compare(referenced, version) > 0) {
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The %s module found has a "
                     "version ('%U') that is lower than the referenced version of that module ('%i.%i.%i.%i').",
                     sibling, sibling, PyShVersionAttr_GetView(version), referenced[0], referenced[1], referenced[2],
                     referenced[3]);
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    PyObject* threshold = get_version_attribute(module, PyWrpIdOwn_BackwardCompatibilityThreshold, sibling,
                                                "BACKWARD_COMPATIBILITY_THRESHOLD");
    if (threshold == nullptr) {
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    if (PyShVersionAttr_Compare(referenced, threshold) < 0) {
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The installed version of the "
                     "module ('%U') is not compatible with the referenced vesion of the module ('%i.%i.%i.%i'). The "
                     "installed version of the module is not compatible with the module versions < '%U'. Update "
                     "dendend module '%s' to a latest version.",
                     sibling, PyShVersionAttr_GetView(version), referenced[0], referenced[1], referenced[2],
                     referenced[3], PyShVersionAttr_GetView(threshold), importer);
        Py_DECREF(threshold);
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    Py_DECREF(threshold);
    Py_DECREF(version);
    return module;
}

void** PyShImport_ImportCapsule(const char* capsule_name) {
    void* table = PyCapsule_Import(capsule_name, 0);
    if (table == nullptr) {
        PyShlErr_CapsuleImportError(capsule_name);
        return nullptr;
    }
    return static_cast<void**>(table);
}

int PyShImport_ImportCastSibling() { return import_with_capsules("brimle.ruvo", kCastCapsules); }

int wrpPyl_ciap_AFE8B5DB_psd() {
    if (import_with_capsules("brimle.sendarlow", kDrawingCapsules) < 0) return -1;
    return import_with_capsules("brimle.trondelmique", kReflectionCapsules);
}

PyObject* PyShImport_ImportType(const char* module, PyObject* name) {
    PyObject* mod = PyImport_ImportModule(module);
    if (mod == nullptr) return PyShlErr_UnableToImportModule(module);
    PyObject* attr = PyObject_GetAttr(mod, name);
    Py_DECREF(mod);
    if (attr == nullptr) return PyShlErr_UnableToImportType(name, module);
    return attr;
}

namespace {

PyObject* require_type(PyObject* attr) {
    if (!PyType_Check(attr)) {
        PyErr_Format(PyExc_TypeError, "Attribute must be %.200s object, not '%.200s'", PyType_Type.tp_name,
                     Py_TYPE(attr)->tp_name);
        Py_DECREF(attr);
        return nullptr;
    }
    return attr;
}

}  // namespace

PyObject* PyShImport_ImportTypeEx(const char* module, PyObject* name) {
    PyObject* attr = PyShImport_ImportType(module, name);
    return attr == nullptr ? nullptr : require_type(attr);
}

PyObject* PyShImport_ImportTypeExV(const char* module, int count, PyObject* name, ...) {
    PyObject* current = PyShImport_ImportTypeEx(module, name);
    va_list args;
    va_start(args, name);
    for (int i = 1; i < count && current != nullptr; ++i) {
        PyObject* nested_name = va_arg(args, PyObject*);
        PyObject* nested = PyObject_GetAttr(current, nested_name);
        if (nested == nullptr) {
            PyShlErr_UnableToImportNestedType(reinterpret_cast<PyTypeObject*>(current)->tp_name, nested_name);
            Py_DECREF(current);
            current = nullptr;
            break;
        }
        Py_DECREF(current);
        current = require_type(nested);
    }
    va_end(args);
    return current;
}
