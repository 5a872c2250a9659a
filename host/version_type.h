// The module version type `_ModuleVersionType` and the version helpers of the start-up.
#pragma once

#include "version_record.h"

extern PyTypeObject wrpPye_tyds_FFFFFFFF_ModuleVersion;

// New version object, or null with an error set.
PyObject* PyShVersionAttr_Create(int major, int minor, int patch, int sub, const char* text);
// -1 when `referenced` is lower than the object's version, 0 when equal, 1 when higher.
int PyShVersionAttr_Compare(const int referenced[4], PyObject* version);
// The text (borrowed).
PyObject* PyShVersionAttr_GetView(PyObject* version);
// True when `obj` is laid out as a family version object (this module's or a sibling's).
bool PyShVersionAttr_IsFamilyVersion(PyObject* obj);
