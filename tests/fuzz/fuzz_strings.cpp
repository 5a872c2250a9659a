// Fuzz target: the string, path, char and byte-array converters over any Python value.
#include "harness.h"
#include "runtime/bytes_conv.h"
#include "runtime/number_conv.h"
#include "runtime/string_conv.h"

// Hands one value to the string, path, char and bytes converters and checks the lengths and kinds
// reported for accepted strings, paths and buffers. Only str values go on to the UTF-16 calls, and
// the raw input is unused.
void one_input(PyObject* v, const uint8_t*, size_t) {
    PyStringArg s{-1, 0, nullptr};
    if (fuzz::status(fn_conv_py_string_to_clr_string(v, &s), "string")) {
        // A length of -1 passes for any v; any other must be the code point count of a str.
        fuzz::expect(s.length == -1 || (PyUnicode_Check(v) && s.length == PyUnicode_GET_LENGTH(v)), "string length");
        fuzz::expect(s.length <= 0 || ((s.kind == 1 || s.kind == 2 || s.kind == 4) && s.data != nullptr), "string kind");
    }
    {
        PyEphStrArgBuilder path;
        if (fuzz::status(fn_conv_py_strorpath_to_clr_string(v, path.get()), "str or path")) {
            const PyStringArg& a = path.get()->arg;
            fuzz::expect(a.length <= 0 || ((a.kind == 1 || a.kind == 2 || a.kind == 4) && a.data != nullptr), "path kind");
        }
    }
    uint16_t unit = 0;
    fuzz::status(fn_conv_py_string_to_clr_char(v, &unit), "char");
    if (PyUnicode_Check(v)) {
        fuzz::result(fn_utf16_bytes_of(v), "UTF-16 bytes");
        PyObject* holder = nullptr;
        int32_t length = -1;
        const char16_t* units = nullptr;
        // Characters past U+FFFF take two units, so length can exceed the code point count: a lone
        // U+1F600 gives length 2 and a holder of 2 + 4 = 6 bytes.
        if (fuzz::status(fn_clbk_ucol_get_unicode_bytes(v, &holder, &length, &units), "UTF-16 copy"))
            fuzz::expect(length >= PyUnicode_GET_LENGTH(v) && PyBytes_GET_SIZE(holder) == 2 + 2 * Py_ssize_t{length},
                         "UTF-16 copy length");
        Py_XDECREF(holder);
        PyErr_Clear();
    }
    for (auto conv : {fn_conv_py_bytes_to_clr_bytes, fn_conv_py_bytes_to_clr_writable_bytes}) {
        PyBytesArgBuilder b;
        if (fuzz::status(conv(v, &b), "bytes")) {
            const PyBytesArg* a = b.get_info();
            fuzz::expect(a->length == -1 || (a->held == 1 && a->length == b.get_view()->len), "bytes length");
        }
    }
    Py_buffer view;
    fn_create_py_byffer(&view);
    PyBytesArg a{0, -1, nullptr};
    int32_t ok = fn_read_py_buffer_view(v, &view, &a);
    // The view is released only when the call reports it as held. A refusal's error is cleared
    // next, since the harness ends by expecting none pending.
    if (a.held == 1) fn_release_py_buffer(&view);
    PyErr_Clear();
    (void)ok;
}
