// Interned identifier strings shared by converters, marks, stream callbacks and the version check.
#pragma once

#include <Python.h>

// Lists each shared Python string once, as a C++ variable name and its text, so that a single
// table drives declaration, definition and filling. The macro passed as X is expanded for every
// row: below it yields extern declarations, in identifiers.cpp first null pointers and then the
// interning calls. A new string therefore needs one new row and no other edit. The pointers stay
// null until fn_intern_identifiers has run, so that call must precede any use of them with the
// Python API. Name and text need not agree: PyWrpIdTraceBack_FormatExceptionWarning holds
// "FormatCallbackException".
#define BRIMLE_IDENTIFIERS(X)                                                   \
    X(PyWrpIdStr_Empty, "")                                                     \
    X(PyWrpIdRawIo_Write, "write")                                              \
    X(PyWrpIdRawIo_ReadInto, "readinto")                                        \
    X(PyWrpIdRawIo_Seek, "seek")                                                \
    X(PyWrpIdRawIo_Flush, "flush")                                              \
    X(PyWrpIdRawIo_Close, "close")                                              \
    X(PyWrpIdRawIo_Closed, "closed")                                            \
    X(PyWrpIdRawIo_Readable, "readable")                                        \
    X(PyWrpIdRawIo_Writable, "writable")                                        \
    X(PyWrpIdRawIo_Seekable, "seekable")                                        \
    X(PyWrpIdRawIo_Tell, "tell")                                                \
    X(PyWrpIdRawIo_Truncate, "truncate")                                        \
    X(PyWrpIdMarkattr_BrimleClrHost, "_brimle_clr_host")                        \
    X(PyWrpIdMarkattr_BrimleClrCastableObj, "_brimle_clr_castable_obj")         \
    X(PyWrpIdMarkattr_ExternalAncestor, "_external_ancestor")                   \
    X(PyWrpIdMarkattr_AdditionalInterfaces, "_additional_interfaces")           \
    X(PyWrpIdMarkattr_ImplicitInterfaces, "_implicit_interfaces")               \
    X(PyWrpIdTypeName_EnumType, "EnumType")                                     \
    X(PyWrpIdTypeName_IntEnum, "IntEnum")                                       \
    X(PyWrpIdTypeName_IntFlag, "IntFlag")                                       \
    X(PyWrpIdTypeName_Uuid, "UUID")                                             \
    X(PyWrpIdTypeName_Decimal, "Decimal")                                       \
    X(PyWrpIdTypeName_DecimalTuple, "DecimalTuple")                             \
    X(PyWrpIdTypeName_RawIOBase, "RawIOBase")                                   \
    X(PyWrpIdTypeName_BufferedIOBase, "BufferedIOBase")                         \
    X(PyWrpIdTypeName_BytesAsStream, "BytesAsStream")                           \
    X(PyWrpIdTypeName_DateTime, "datetime")                                     \
    X(PyWrpIdTypeName_TimeZone, "timezone")                                     \
    X(PyWrpIdUuid_BytesLe, "bytes_le")                                          \
    X(PyWrpIdDecimal_Exponent, "exponent")                                      \
    X(PyWrpIdDecimal_Sign, "sign")                                              \
    X(PyWrpIdDecimal_Digits, "digits")                                          \
    X(PyWrpIdDecimal_AsTuple, "as_tuple")                                       \
    X(PyWrpIdDateTime_Tzinfo, "tzinfo")                                         \
    X(PyWrpIdDateTime_UtcOffset, "utcoffset")                                   \
    X(PyWrpIdDateTime_Utc, "utc")                                               \
    X(PyWrpIdList_Extend, "extend")                                             \
    X(PyWrpIdList_Pop, "pop")                                                   \
    X(PyWrpIdList_Clear, "clear")                                               \
    X(PyWrpIdList_Remove, "remove")                                             \
    X(PyWrpIdList_Index, "index")                                               \
    X(PyWrpIdTraceBack_FormatException, "format_exception")                     \
    X(PyWrpIdTraceBack_FormatExceptionOnly, "format_exception_only")            \
    X(PyWrpIdTraceBack_FormatExceptionWarning, "FormatCallbackException")       \
    X(PyWrpIdTraceBack_Unknown, "<unknown>")                                    \
    X(PyWrpIdType_Qualname, "__qualname__")                                     \
    X(PyWrpIdWeakref_Finalize, "finalize")                                      \
    X(PyWrpIdOwn_Version, "VERSION")                                            \
    X(PyWrpIdOwn_BackwardCompatibilityThreshold, "_BACKWARD_COMPATIBILITY_THRESHOLD") \
    X(PyWrpIdCastMeth_TypeOf, "_type_of")                                       \
    X(PyWrpIdCastMeth_AsUniEnum, "_as_uni_enum")                                \
    X(PyWrpIdTypeName_PurePath, "PurePath")                                     \
    X(PyWrpIdOsPath_DirName, "dirname")                                         \
    X(PyWrpIdOsPath_Join, "join")

// Uses the name and drops the text, so the row X(PyWrpIdList_Pop, "pop") becomes extern PyObject*
// PyWrpIdList_Pop. The text parameter has to stay, because the table hands two arguments to
// whatever macro it is given. The macro is undefined right after its use, which keeps the helper
// out of the files that include this header.
#define BRIMLE_DECLARE_IDENTIFIER(name, text) extern PyObject* name;
// Only declares; the storage is in identifiers.cpp, so all including files share one pointer per
// string. Ready-made interned strings spare an attribute lookup from building a temporary one, and
// let dictionary searches often succeed by comparing pointers. Code that uses them borrows the
// reference: releasing one without having taken a reference of its own would take away the table's
// hold on a string that the whole process shares.
BRIMLE_IDENTIFIERS(BRIMLE_DECLARE_IDENTIFIER)
#undef BRIMLE_DECLARE_IDENTIFIER

// Fills every identifier above, in table order; the strings are never released.
void fn_intern_identifiers();
