// Argument and result records that cross the native/managed boundary; plain C layout, shared by both sides.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// String argument: points into the interpreter's canonical character storage.
typedef struct PyStringArg {
    int32_t length;   // code points; -1 for a null string
    int32_t kind;     // bytes per code point: 1, 2 or 4
    const void* data;
} PyStringArg;

// Byte-array argument over a C-contiguous buffer.
typedef struct PyBytesArg {
    int32_t held;     // 1 once a buffer view was taken
    int32_t length;   // bytes; -1 for a null array
    void* data;
} PyBytesArg;

// Argument record of managed calls. Two numberings exist (handle form and
// variant form); the constants below name them apart.
typedef struct VariantArg {
    int32_t kind;
    void* ptr;
} VariantArg;

enum VariantHandleKind {
    VARIANT_HANDLE_REFERENCE = 0,
    VARIANT_HANDLE_VALUE = 1,
    VARIANT_HANDLE_PY_DRIVEN = 2,
    VARIANT_HANDLE_PY_SEQUENCE = 3,
};

// Variant form: what the classifier found; kinds 3 to 16 carry the Python object itself.
enum VariantValueKind {
    VARIANT_NONE = 0,
    VARIANT_REFERENCE = 1,
    VARIANT_VALUE = 2,
    VARIANT_STR = 3,
    VARIANT_BYTES = 4,
    VARIANT_BOOL = 5,
    VARIANT_INT = 6,
    VARIANT_FLOAT = 7,
    VARIANT_DECIMAL = 8,
    VARIANT_DECIMAL_TUPLE = 9,
    VARIANT_DATETIME = 10,
    VARIANT_DATE = 11,
    VARIANT_TIME = 12,
    VARIANT_TIMEDELTA = 13,
    VARIANT_UUID = 14,
    VARIANT_LIST = 15,
    VARIANT_TUPLE = 16,
};

// Result record of calls whose declared result is an interface or a base class.
typedef struct PyObjectOutArg {
    void* handle;
    int64_t type_key;
} PyObjectOutArg;

// Result record of members whose declared result is an interface, an abstract class, a stream or a
// built-in interop type; kind 2 means the handle field holds a borrowed Python object that was once
// passed in (the managed side keeps its own reference to it).
typedef struct PyCollectionArg {
    int32_t kind;
    PyObjectOutArg out;
} PyCollectionArg;

enum CollectionResultKind { COLLECTION_REFERENCE = 0, COLLECTION_VALUE = 1, COLLECTION_PY_OBJECT = 2 };

// Callbacks handed to the managed side at start-up.
typedef void (*clr_exception_callback)(void* type_name, void* message);
typedef int32_t (*clr_catch_and_clear_callback)(void** text, PyStringArg* view);
typedef void* (*clr_u16_buffer_builder)(const char16_t* data, int32_t length);
typedef void* (*clr_str_builder)(const char16_t* data, int32_t length);
typedef void* (*clr_bytes_builder)(const char* data, int32_t length);
typedef void* (*clr_obj_api_get_none)(void);
typedef void (*clr_obj_api_ref)(void* obj);

#ifdef __cplusplus
}
#endif

// Value records of the drawing sibling's PointF and Color, opaque to both sides and passed by address:
// room for the sibling's own record, aligned as the managed side lays them out.
struct ShlPointFObject {
    alignas(16) unsigned char bytes[16];
};
struct ShlColorObject {
    alignas(8) unsigned char bytes[16];
};
struct ShlRectangleObject {
    alignas(16) unsigned char bytes[16];
};
struct ShlRectangleFObject {
    alignas(16) unsigned char bytes[16];
};
