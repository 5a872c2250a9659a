// Fuzz target: the integer, float, bool and char converters and the read-table number entries.
#include <cmath>
#include <cstring>
#include <type_traits>

#include "harness.h"
#include "runtime/number_conv.h"

namespace {

// A converted integer equals the Python value it came from.
template <class T>
void integer(int (*conv)(PyObject*, T*), PyObject* v, const char* what) {
    T out{};
    if (!fuzz::status(conv(v, &out), what)) return;
    // Widening follows the signedness of T: 18446744073709551615 taken as signed would come back
    // as -1 and fail the comparison.
    PyObject* back = std::is_signed_v<T> ? PyLong_FromLongLong(static_cast<long long>(out))
                                         : PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(out));
    // A value without __index__, such as a float, gives null here; its error is cleared and the
    // equality check is skipped.
    PyObject* index = PyNumber_Index(v);
    PyErr_Clear();
    if (index != nullptr) fuzz::expect(PyObject_RichCompareBool(back, index, Py_EQ) == 1, what);
    Py_XDECREF(index);
    Py_DECREF(back);
    PyErr_Clear();
}

}  // namespace

// Tries v against the integer widths, then as float, bool and enum, and last gives the writers the
// input's first eight bytes.
void one_input(PyObject* v, const uint8_t* data, size_t size) {
    integer(fn_conv_py_long_to_clr_int8, v, "int8");
    integer(fn_conv_py_ulong_to_clr_uint8, v, "uint8");
    integer(fn_conv_py_long_to_clr_int16, v, "int16");
    integer(fn_conv_py_ulong_to_clr_uint16, v, "uint16");
    integer(fn_conv_py_long_to_clr_int32, v, "int32");
    integer(fn_conv_py_ulong_to_clr_uint32, v, "uint32");
    integer(fn_conv_py_long_to_clr_int64, v, "int64");
    integer(fn_conv_py_ulong_to_clr_uint64, v, "uint64");
    double d = 0;
    fuzz::status(fn_conv_py_float_to_clr_double(v, &d), "double");
    float f = 0;
    // The largest float is about 3.403e38, and doubles just above it can still round down to it,
    // so the check starts at 3.5e38.
    if (fuzz::status(fn_conv_py_float_to_clr_float(v, &f), "float") && std::isfinite(d) && std::fabs(d) > 3.5e38)
        fuzz::expect(std::isinf(f), "float beyond its range is infinite");
    uint8_t b = 0;
    fuzz::status(fn_conv_py_bool_to_clr_bool(v, &b), "bool");
    int admitted = fn_check_enum_type_instance(v);
    // status() admits only 0 and 1, so this three-way answer is checked here: -1 must come with an
    // error, 0 and 1 without one.
    fuzz::expect(admitted >= -1 && admitted <= 1 && (admitted == -1) == (PyErr_Occurred() != nullptr), "enum check");
    PyErr_Clear();
    (void)fn_read_py_bool(v);
    PyErr_Clear();
    int64_t wide = 0;
    (void)fn_read_py_vers_long(v, &wide);
    PyErr_Clear();
    (void)fn_read_py_double(v, &d);
    // An error still pending here would fail the first result() check below, which allows none
    // beside an object.
    PyErr_Clear();
    // The write direction takes whatever the managed side hands over.
    uint64_t raw = 0;
    std::memcpy(&raw, data, size < sizeof raw ? size : sizeof raw);
    double raw_double;
    // Reuses the same 64 bits, so NaN and infinities can reach the writer.
    std::memcpy(&raw_double, &raw, sizeof raw);
    fuzz::result(fn_write_py_bool(static_cast<uint32_t>(raw)), "bool result");
    fuzz::result(fn_write_py_long(static_cast<int32_t>(raw)), "int32 result");
    fuzz::result(fn_write_py_ulong(static_cast<uint32_t>(raw)), "uint32 result");
    fuzz::result(fn_write_py_longlong(static_cast<int64_t>(raw)), "int64 result");
    fuzz::result(fn_write_py_ulonglong(raw), "uint64 result");
    fuzz::result(fn_write_py_double(raw_double), "double result");
    fuzz::result(fn_write_py_char(static_cast<uint16_t>(raw)), "char result");  // a lone surrogate fails
}
