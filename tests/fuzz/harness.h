// The fuzz targets' common part: an embedded interpreter, Python values made from the fuzzer's bytes,
// and the checks every converter call must pass. Each target (fuzz_<family>.cpp) defines one_input().
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "host/identifiers.h"

namespace fuzz {

// value(data) builds a Python value from the input: its first byte picks the kind, the rest is the payload.
// Inputs that make no valid value of the kind answer None from skip (the input is of no interest).
inline const char kMaker[] = R"PY(
import datetime, decimal, enum, struct, uuid

class Int(int): pass
class Float(float): pass
class Str(str): pass
class Colour(enum.IntEnum):
    RED = 1
    BLUE = -7

def ints(p, n):
    p = p + bytes(4 * n)
    return [int.from_bytes(p[4 * i:4 * i + 4], "little", signed=True) for i in range(n)]

def value(data):
    if not data:
        return None
    kind, p = data[0] % 24, data[1:]
    if kind == 0: return None
    if kind == 1: return bool(p and p[0] & 1)
    if kind == 2: return int.from_bytes(p, "little", signed=True)
    if kind == 3: return struct.unpack("<d", (p + bytes(8))[:8])[0]
    if kind == 4: return p.decode("utf-8", "surrogatepass") if _utf8(p) else p.decode("latin-1")
    if kind == 5: return "".join(chr(c % 0x110000) for c in struct.unpack(f"<{len(p) // 4}I", p[:len(p) // 4 * 4]))
    if kind == 6: return bytes(p)
    if kind == 7: return bytearray(p)
    if kind == 8: return memoryview(p[1:])[::(p[0] % 3 + 1) if p else 1]
    if kind == 9: return decimal.Decimal(p.decode("latin-1"))
    if kind == 10:
        sign, exp = (ints(p, 2))
        return decimal.Decimal((sign & 1, tuple(b % 10 for b in p[8:]), exp % 200 - 100))
    if kind == 11:
        y, mo, d, h, mi, s, us, tz = ints(p, 8)
        zone = None if tz % 3 == 0 else datetime.timezone(datetime.timedelta(minutes=tz % 2879 - 1439))
        return datetime.datetime(y % 9999 + 1, mo % 12 + 1, d % 31 + 1, h % 24, mi % 60, s % 60, us % 1000000, zone)
    if kind == 12:
        y, mo, d = ints(p, 3)
        return datetime.date(y % 9999 + 1, mo % 12 + 1, d % 31 + 1)
    if kind == 13:
        h, mi, s, us, tz = ints(p, 5)
        zone = None if tz % 2 == 0 else datetime.timezone(datetime.timedelta(minutes=tz % 2879 - 1439))
        return datetime.time(h % 24, mi % 60, s % 60, us % 1000000, zone)
    if kind == 14:
        d, s, us = ints(p, 3)
        return datetime.timedelta(days=d % 1999999999 - 999999999, seconds=s, microseconds=us)
    if kind == 15: return uuid.UUID(bytes=(p + bytes(16))[:16])
    if kind == 16: return tuple(ints(p, len(p) // 4))
    if kind == 17: return Int(int.from_bytes(p, "little", signed=True))
    if kind == 18: return Float(struct.unpack("<d", (p + bytes(8))[:8])[0])
    if kind == 19: return Str(p.decode("latin-1"))
    if kind == 20: return Colour.RED if p and p[0] & 1 else Colour.BLUE
    if kind == 21: return [value(p[i:i + 9]) for i in range(0, min(len(p), 90), 9)]
    if kind == 22: return tuple(value(p[i:i + 9]) for i in range(0, min(len(p), 90), 9))
    if kind == 23: return {value(p[:9]): value(p[9:])} if len(p) > 9 and _hashable(value(p[:9])) else object()

def _utf8(p):
    try:
        p.decode("utf-8", "surrogatepass")
        return True
    except UnicodeDecodeError:
        return False

def _hashable(v):
    try:
        hash(v)
        return True
    except TypeError:
        return False
)PY";

inline PyObject* g_maker = nullptr;

// Stops the run (the fuzzer records the input) when a converter broke its contract.
inline void expect(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    if (PyErr_Occurred()) PyErr_Print();
    std::abort();
}

// A converter's answer: 1 with no error pending, or 0 with one; the error is cleared.
inline bool status(int answer, const char* what) {
    expect(answer == 0 || answer == 1, what);
    expect((answer == 1) == (PyErr_Occurred() == nullptr), what);
    PyErr_Clear();
    return answer == 1;
}

// A converter's object result: a new reference with no error, or null with one; released and cleared.
inline void result(PyObject* obj, const char* what) {
    expect((obj != nullptr) == (PyErr_Occurred() == nullptr), what);
    Py_XDECREF(obj);
    PyErr_Clear();
}

inline void start() {
    Py_InitializeEx(0);
    fn_intern_identifiers();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* ran = PyRun_String(kMaker, Py_file_input, globals, globals);
    expect(ran != nullptr, "the value maker compiles");
    Py_DECREF(ran);
    g_maker = PyDict_GetItemString(globals, "value");
    expect(g_maker != nullptr, "the value maker is defined");
}

// The value the input makes (a new reference), or null when it makes none.
inline PyObject* value(const uint8_t* data, size_t size) {
    PyObject* obj = PyObject_CallFunction(g_maker, "y#", reinterpret_cast<const char*>(data), static_cast<Py_ssize_t>(size));
    if (obj == nullptr) PyErr_Clear();
    return obj;
}

}  // namespace fuzz

void one_input(PyObject* value, const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PyObject* v = fuzz::value(data, size);
    if (v == nullptr) return 0;
    one_input(v, data, size);
    Py_DECREF(v);
    fuzz::expect(PyErr_Occurred() == nullptr, "no error is left pending");
    return 0;
}
