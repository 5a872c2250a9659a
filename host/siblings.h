// Version-checked import of the sibling modules, their C-API capsules, and the import helpers.
#pragma once

#include <Python.h>

#include <brimle/siblings_capi.h>

// Converter pointers taken from the drawing and reflection siblings at start-up.
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_56D518C3_Rectangle;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_9003D9E4_RectangleF;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_E74D7825_Region;
extern PySibling_EnumClrToPy wrpPyl_convcaps_clr_to_py_A553C1D8_RotateFlipType;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_69488E53_StringFormat;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_832AD8F2_ImageAttributes;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_7C71CA59_Matrix;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_9FD5C346_GraphicsPath;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_440538F9_Font;
extern PySibling_PyToClr wrpPyl_convcaps_py_to_clr_0C3D3D49_GraphicsUnit;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_BD0F1185_ColorMatrix;
extern PySibling_PyToClr wrpPyl_convcaps_py_to_clr_EDE1485C_PointF;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_EDE1485C_PointF;
extern PySibling_PyToClr wrpPyl_convcaps_py_to_clr_52DA2AC5_Color;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_52DA2AC5_Color;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_CB134F16_ColorBlend;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_318BC93D_Brush;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_7C757331_Pen;
extern PySibling_PyToClr wrpPyl_convcaps_py_to_clr_9AB10FD3_ColorMap;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_9AB10FD3_ColorMap;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_38F75AAE_Image;
extern PySibling_ClrToPy wrpPyl_convcaps_clr_to_py_0C548EAB_Bitmap;
extern PySibling_ReflClrToPy wrpPyl_convcaps_clr_to_py_C08ECFAB_Type;
extern PySibling_ReflPyToClr wrpPyl_trancaps_py_to_clr_C08ECFAB_Type;
extern PySibling_ReflClrToPy wrpPyl_convcaps_clr_to_py_359C4ED8_Object;
extern PySibling_ReflPyToClr wrpPyl_trancaps_py_to_clr_359C4ED8_Object;
extern PySibling_ReflClrToPy wrpPyl_convcaps_clr_to_py_738AFABA_Enum;

// Slot 0 of "brimle.ruvo._C_APIF".
extern PySibling_CastOpResultNew PyShCastOpResult_New;

// Imports `sibling` and accepts it when THRESHOLD <= referenced <= VERSION. New reference or null.
PyObject* PyShImport_ImportRefModule(const char* importer, const char* sibling, const int referenced[4]);
// Start-up step 2: the drawing and reflection siblings and their capsules. 0 or -1.
int wrpPyl_ciap_AFE8B5DB_psd();
// Start-up step 3: the cast-result sibling and slot 0 of its capsule. 0 or -1.
int PyShImport_ImportCastSibling();
// Fetches a capsule's slot table; null with the chained capsule ImportError set.
void** PyShImport_ImportCapsule(const char* capsule_name);

PyObject* PyShImport_ImportType(const char* module, PyObject* name);
PyObject* PyShImport_ImportTypeEx(const char* module, PyObject* name);
PyObject* PyShImport_ImportTypeExV(const char* module, int count, PyObject* name, ...);
