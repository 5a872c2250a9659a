// Stand-in of the drawing sibling brimle.sendarlow: drawing object and value types and their capsules.
#include <Python.h>
#include <structmember.h>

#include <cstddef>

#include <brimle/siblings_capi.h>

#include "sibling_module.h"

namespace {

// Builds the Python types of the drawing module and a capsule for each type or enumeration that
// native code exchanges. Object kinds wrap a managed handle, while value kinds carry a plain
// record that is copied in both directions. Each capsule points to a two-slot table: slot 0
// converts from Python, slot 1 to Python. PyInit_sendarlow creates the module and its two
// submodules, and fill() creates the types and publishes the capsules; the converters read the
// global type tables, so those must be filled before a converter is called.
const char kShort[] = "sendarlow";

// ---- object kinds (hold a managed handle) ----
enum ObjectKind { Region, StringFormat, ImageAttributes, Matrix, GraphicsPath, Font, ColorMatrix, ColorBlend, Brush,
                  // kObjectKinds closes the list and thereby equals the number of kinds; it sizes
                  // the arrays below and ends the loop in fill().
                  Pen, ColorMap, Image, Bitmap, kObjectKinds };
// Indexed by ObjectKind, so the order must match the enum. The names serve as attribute names in
// the module and are passed on to unwrap_handle.
const char* const kObjectNames[kObjectKinds] = {"Region", "StringFormat", "ImageAttributes", "Matrix", "GraphicsPath",
                                                "Font", "ColorMatrix", "ColorBlend", "Brush", "Pen", "ColorMap",
                                                "Image", "Bitmap"};
// Empty until fill() stores each type under its kind; the converters look it up at call time.
PyTypeObject* g_object_types[kObjectKinds];

// A slot's signature has no room for a kind, so the kind is a template argument and each one gets
// a function of its own.
template <int K>
PyObject* object_to_py(void* handle) { return sibling::wrap_handle(g_object_types[K], handle); }

template <int K>
int object_to_clr(PyObject* obj, void* out) {
    return sibling::unwrap_handle(g_object_types[K], kObjectNames[K], obj, static_cast<void**>(out));
}

// ---- value kinds (hold a value record) ----
template <class Record>
struct ValueObject {
    PyObject_HEAD
    Record value;
};

// The order ties together g_value_types and kValueNames, and kValueKinds is their size.
enum ValueKind { Rectangle, RectangleF, PointF, Color, kValueKinds };
PyTypeObject* g_value_types[kValueKinds];
const char* const kValueNames[kValueKinds] = {"Rectangle", "RectangleF", "PointF", "Color"};

// A null record becomes None. Otherwise the record is copied into the new object, which doesn't
// refer to the caller's memory afterwards.
template <class Record, int K>
PyObject* value_to_py(void* record) {
    if (record == nullptr) Py_RETURN_NONE;
    PyTypeObject* type = g_value_types[K];
    PyObject* obj = type->tp_alloc(type, 0);
    if (obj != nullptr) reinterpret_cast<ValueObject<Record>*>(obj)->value = *static_cast<Record*>(record);
    return obj;
}

// Follows the O& converter contract: 1 on success, 0 with a Python error set. On a type mismatch
// out is left untouched. Instances of subclasses pass the check too.
template <class Record, int K>
int value_to_clr(PyObject* obj, void* out) {
    if (!PyObject_TypeCheck(obj, g_value_types[K])) {
        PyErr_Format(PyExc_TypeError, "can't build %s value from '%s'", kValueNames[K], Py_TYPE(obj)->tp_name);
        return 0;
    }
    *static_cast<Record*>(out) = reinterpret_cast<ValueObject<Record>*>(obj)->value;
    return 1;
}

void value_dealloc(PyObject* self) {
    // Read first, because self is gone after tp_free; the instance's reference to its heap type is
    // dropped at the end.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// Adds the place of the record in the Python object to the place of the field in the record. For
// Rectangle's width that is 8 bytes into the record, after two 4-byte integers. Flags of 0 make
// the field writable from Python.
#define FIELD(R, NAME, KIND) {#NAME, KIND, offsetof(ValueObject<R>, value) + offsetof(R, NAME), 0, nullptr}
PyMemberDef kRectangleMembers[] = {FIELD(PySiblingRectangle, x, T_INT), FIELD(PySiblingRectangle, y, T_INT),
                                   FIELD(PySiblingRectangle, width, T_INT), FIELD(PySiblingRectangle, height, T_INT),
                                   {nullptr, 0, 0, 0, nullptr}};
PyMemberDef kRectangleFMembers[] = {FIELD(PySiblingRectangleF, x, T_FLOAT), FIELD(PySiblingRectangleF, y, T_FLOAT),
                                    FIELD(PySiblingRectangleF, width, T_FLOAT),
                                    FIELD(PySiblingRectangleF, height, T_FLOAT), {nullptr, 0, 0, 0, nullptr}};
PyMemberDef kPointFMembers[] = {FIELD(PySiblingPointF, x, T_FLOAT), FIELD(PySiblingPointF, y, T_FLOAT),
                                {nullptr, 0, 0, 0, nullptr}};
// Python sees only argb. The fields known and state still travel with the record, as the
// converters copy it whole.
PyMemberDef kColorMembers[] = {FIELD(PySiblingColor, argb, T_UINT), {nullptr, 0, 0, 0, nullptr}};
#undef FIELD

// PyType_GenericNew gives zeroed memory, so an object created from Python starts with all fields 0
// and gets its values by attribute assignment.
template <class Record>
PyTypeObject* make_value_type(const char* name, PyMemberDef* members) {
    PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(value_dealloc)},
                           {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
                           {Py_tp_members, members},
                           {0, nullptr}};
    PyType_Spec spec = {name, static_cast<int>(sizeof(ValueObject<Record>)), 0, Py_TPFLAGS_DEFAULT, slots};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

// ---- enumerations ----
PyObject* rotate_flip_to_py(int32_t value) { return PyLong_FromLong(value); }

int graphics_unit_to_clr(PyObject* obj, void* out) {
    // bool is a subclass of int in Python, so True would pass as 1 without the second test.
    if (!PyLong_Check(obj) || PyBool_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "can't build GraphicsUnit from '%s'", Py_TYPE(obj)->tp_name);
        return 0;
    }
    long value = PyLong_AsLong(obj);
    // -1 is a valid result as well as the error mark; only a pending exception tells them apart.
    if (value == -1 && PyErr_Occurred()) return 0;
    *static_cast<int32_t*>(out) = static_cast<int32_t>(value);
    return 1;
}

#define FN(f) reinterpret_cast<void*>(f)
// The extra parentheses keep the comma between the template arguments from splitting the macro's
// argument. The tables are global because the capsules hold pointers to them.
void* t_Rectangle[] = {FN((value_to_clr<PySiblingRectangle, Rectangle>)), FN((value_to_py<PySiblingRectangle, Rectangle>))};
void* t_RectangleF[] = {FN((value_to_clr<PySiblingRectangleF, RectangleF>)),
                        FN((value_to_py<PySiblingRectangleF, RectangleF>))};
void* t_PointF[] = {FN((value_to_clr<PySiblingPointF, PointF>)), FN((value_to_py<PySiblingPointF, PointF>))};
void* t_Color[] = {FN((value_to_clr<PySiblingColor, Color>)), FN((value_to_py<PySiblingColor, Color>))};
// Converted in one direction only, to Python, so slot 0 is null; GraphicsUnit below is the
// reverse. Users of these tables must pick the slot that is filled.
void* t_RotateFlipType[] = {nullptr, FN(rotate_flip_to_py)};
void* t_GraphicsUnit[] = {FN(graphics_unit_to_clr), nullptr};
// Makes a table named after the kind: OBJECT_TABLE(Pen) defines t_Pen with both converters for
// Pen.
#define OBJECT_TABLE(K) void* t_##K[] = {FN(object_to_clr<K>), FN(object_to_py<K>)};
OBJECT_TABLE(Region) OBJECT_TABLE(StringFormat) OBJECT_TABLE(ImageAttributes) OBJECT_TABLE(Matrix)
OBJECT_TABLE(GraphicsPath) OBJECT_TABLE(Font) OBJECT_TABLE(ColorMatrix) OBJECT_TABLE(ColorBlend)
OBJECT_TABLE(Brush) OBJECT_TABLE(Pen) OBJECT_TABLE(ColorMap) OBJECT_TABLE(Image) OBJECT_TABLE(Bitmap)
#undef OBJECT_TABLE
#undef FN

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "brimle.sendarlow", nullptr, -1, nullptr,
                       nullptr,               nullptr,            nullptr, nullptr};
PyModuleDef kImaging = {PyModuleDef_HEAD_INIT, "brimle.sendarlow.imaging", nullptr, -1, nullptr,
                        nullptr,               nullptr,                    nullptr, nullptr};
PyModuleDef kDrawing2d = {PyModuleDef_HEAD_INIT, "brimle.sendarlow.drawing2d", nullptr, -1, nullptr,
                          nullptr,               nullptr,                      nullptr, nullptr};

// Accepts a null type, so the result of a type constructor can be passed in unchecked; the error
// it set stays pending.
int add_type(PyObject* module, PyTypeObject* type, const char* name) {
    if (type == nullptr) return -1;
    // PyModule_AddObject takes over a reference only on success. The extra one is for the module,
    // the original stays with the global table, and on failure the extra one is dropped here.
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

int fill(PyObject* m, PyObject* imaging, PyObject* drawing2d) {
    if (sibling::add_versions(m, kShort, "24.5.3.0", "22.6.0.0") < 0) return -1;
    for (int k = 0; k < kObjectKinds; ++k) {
        std::string name = std::string("brimle.sendarlow.") + kObjectNames[k];
        // Static, so the text outlives this call and a type may keep pointing to its name.
        static std::string names[kObjectKinds];
        names[k] = name;
        g_object_types[k] = sibling::make_handle_type(names[k].c_str(), true);
        if (add_type(m, g_object_types[k], kObjectNames[k]) < 0) return -1;
    }
    // The type argument must be the record that the converters use for the same kind, since it
    // sets the instance size and they write through it.
    g_value_types[Rectangle] = make_value_type<PySiblingRectangle>("brimle.sendarlow.Rectangle", kRectangleMembers);
    g_value_types[RectangleF] = make_value_type<PySiblingRectangleF>("brimle.sendarlow.RectangleF", kRectangleFMembers);
    g_value_types[PointF] = make_value_type<PySiblingPointF>("brimle.sendarlow.PointF", kPointFMembers);
    g_value_types[Color] = make_value_type<PySiblingColor>("brimle.sendarlow.Color", kColorMembers);
    for (int k = 0; k < kValueKinds; ++k)
        if (add_type(m, g_value_types[k], kValueNames[k]) < 0) return -1;

    // After the first failure rc stays negative and the remaining calls are skipped, so no further
    // Python call runs with an exception pending.
    int rc = 0;
    rc = rc < 0 ? rc : sibling::add_capsule(m, kShort, "brimle.sendarlow._C_APITV1_Rectangle", t_Rectangle);
    rc = rc < 0 ? rc : sibling::add_capsule(m, kShort, "brimle.sendarlow._C_APITV1_RectangleF", t_RectangleF);
    rc = rc < 0 ? rc : sibling::add_capsule(m, kShort, "brimle.sendarlow._C_APIT_Region", t_Region);
    rc = rc < 0 ? rc : sibling::add_capsule(m, kShort, "brimle.sendarlow._C_APIT_RotateFlipType", t_RotateFlipType);
    rc = rc < 0 ? rc : sibling::add_capsule(m, kShort, "brimle.sendarlow._C_APIT_StringFormat", t_StringFormat);
    // A capsule goes on the module that its dotted name spells out, here the imaging submodule.
    // PyCapsule_Import follows that name attribute by attribute, so the two must agree.
    rc = rc < 0 ? rc : sibling::add_capsule(imaging, kShort, "brimle.sendarlow.imaging._C_APIT_ImageAttributes", t_ImageAttributes);
    rc = rc < 0 ? rc : sibling::add_capsule(drawing2d, kShort, "brimle.sendarlow.drawing2d._C_APIT_Matrix", t_Matrix);
    rc = rc < 0 ? rc : sibling::add_capsule(drawing2d, kShort, "brimle.sendarlow.drawing2d._C_APIT_GraphicsPath", t_GraphicsPath);
    rc = rc < 0 ? rc : sibling::add_capsule(m, kShort, "brimle.sendarlow._C_APIT_Font", t_Font);
    rc = rc < 0 ? rc : sibling::add_capsule(m, kShort, "brimle.sendarlow._C_APIT_GraphicsUnit", t_GraphicsUnit);
    rc = rc < 0 ? rc : sibling::add_capsule(imaging, kShort, "brimle.sendarlow.imaging._C_APIT_ColorMatrix", t_ColorMatrix);
    rc = rc < 0 ? rc : sibling::add_capsule(m, kShort, "brimle.sendarlow._C_APITV1_PointF", t_PointF);
    rc = rc < 0 ? rc : sibling::add_capsule(m, kShort, "brimle.sendarlow._C_APITV1_Color", t_Color);
    rc = rc < 0 ? rc : sibling::add_capsule(drawing2d, kShort, "brimle.sendarlow.drawing2d._C_APIT_ColorBlend", t_ColorBlend);
    rc = rc < 0 ? rc : sibling::add_capsule(m, kShort, "brimle.sendarlow._C_APIT_Brush", t_Brush);
    rc = rc < 0 ? rc : sibling::add_capsule(m, kShort, "brimle.sendarlow._C_APIT_Pen", t_Pen);
    rc = rc < 0 ? rc : sibling::add_capsule(imaging, kShort, "brimle.sendarlow.imaging._C_APIT_ColorMap", t_ColorMap);
    rc = rc < 0 ? rc : sibling::add_capsule(m, kShort, "brimle.sendarlow._C_APIT_Image", t_Image);
    rc = rc < 0 ? rc : sibling::add_capsule(m, kShort, "brimle.sendarlow._C_APIT_Bitmap", t_Bitmap);
    if (rc < 0) return -1;
    return 0;
}

}  // namespace

PyMODINIT_FUNC PyInit_sendarlow() {
    PyObject* m = PyModule_Create(&kModule);
    if (m == nullptr) return nullptr;
    PyObject* imaging = PyModule_Create(&kImaging);
    PyObject* drawing2d = PyModule_Create(&kDrawing2d);
    // The submodules are filled first and attached last. Each is attached with a new reference,
    // because a successful PyModule_AddObject takes one over while the local one is still needed
    // for the cleanup.
    if (imaging == nullptr || drawing2d == nullptr || fill(m, imaging, drawing2d) < 0 ||
        PyModule_AddObject(m, "imaging", Py_NewRef(imaging)) < 0 ||
        PyModule_AddObject(m, "drawing2d", Py_NewRef(drawing2d)) < 0) {
        // The X forms are needed because either submodule may have failed to be created.
        Py_XDECREF(imaging);
        Py_XDECREF(drawing2d);
        Py_DECREF(m);
        return nullptr;
    }
    // The parent module now holds the submodules, so the local references can go.
    Py_DECREF(imaging);
    Py_DECREF(drawing2d);
    return m;
}
