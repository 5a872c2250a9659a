// Callbacks through which managed code drives a Python file-like object as a managed stream.
#include "rawio_callbacks.h"

#include "../host/errors.h"
#include "../host/identifiers.h"
#include "buffer_view.h"
#include "number_conv.h"

namespace {

struct Ref {
    PyObject* obj;
    ~Ref() { Py_XDECREF(obj); }
};

bool negative_count(int32_t count) {
    if (count >= 0) return false;
    PyShlErr_BrokenInvariant("raw I/O callback", "negative byte count from managed code");
    return true;
}

// A count returned by write or readinto: None is 0; else the int32 conversion. -1 on failure.
int32_t byte_count(PyObject* result) {
    if (result == Py_None) return 0;
    int32_t count = 0;
    return fn_conv_py_long_to_clr_int32(result, &count) ? count : -1;
}

// The interpreter's own binary streams whose readinto and write use the buffer for the call only, never
// call Python code that could reach it, and never report bytes they did not write: memory streams, file
// streams, and buffered streams over a file stream. The exact types only (a subclass may override either
// method), and only when the instance's own attributes do not shadow the method.
struct NativeStreams {
    PyTypeObject* bytes_io = nullptr;
    PyTypeObject* file_io = nullptr;
    PyTypeObject* buffered[3] = {};
    PyObject* raw = nullptr;
    bool ready = false;
};

NativeStreams& native_streams() {
    static NativeStreams types;
    if (types.ready) return types;
    types.ready = true;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (PyObject* io = PyImport_ImportModule("_io")) {
        auto get = [io](const char* name) -> PyTypeObject* {
            PyObject* t = PyObject_GetAttrString(io, name);  // kept: the module's types live as long as it
            if (t != nullptr && PyType_Check(t)) return reinterpret_cast<PyTypeObject*>(t);
            Py_XDECREF(t);
            return nullptr;
        };
        types.bytes_io = get("BytesIO");
        types.file_io = get("FileIO");
        types.buffered[0] = get("BufferedReader");
        types.buffered[1] = get("BufferedWriter");
        types.buffered[2] = get("BufferedRandom");
        types.raw = PyUnicode_InternFromString("raw");
        Py_DECREF(io);
    }
    PyErr_Clear();  // without them every stream takes the copying path
    PyErr_Restore(type, value, tb);
    return types;
}

bool own_attribute(PyObject* stream, PyObject* method) {
    const Py_ssize_t offset = Py_TYPE(stream)->tp_dictoffset;
    if (offset <= 0) return false;
    PyObject* dict = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(stream) + offset);
    return dict != nullptr && PyDict_GetItemWithError(dict, method) != nullptr;
}

// Whether `stream.method` may be handed the caller's memory itself; -1 when a lookup failed (error set).
int native_stream(PyObject* stream, PyObject* method) {
    const NativeStreams& types = native_streams();
    PyTypeObject* type = Py_TYPE(stream);
    if (type == nullptr || (type != types.bytes_io && type != types.file_io && type != types.buffered[0] &&
                            type != types.buffered[1] && type != types.buffered[2]))
        return 0;
    if (own_attribute(stream, method)) return 0;
    if (PyErr_Occurred()) return -1;
    if (type == types.bytes_io || type == types.file_io) return 1;
    // A buffered stream hands large requests straight to its raw stream.
    Ref raw{PyObject_GetAttr(stream, types.raw)};
    if (raw.obj == nullptr) return -1;
    return Py_IS_TYPE(raw.obj, types.file_io) && !own_attribute(raw.obj, method) ? 1 : 0;
}

// Calls stream.method(memoryview over the lent view), as the interpreter's own buffered streams call their
// raw stream: a memoryview takes item and slice assignment (`b[:n] = data`) and `len`. A memoryview that
// Python code kept is released after the call, so that it can no longer reach the lent storage (a slice it
// kept holds only the view's own storage, never the caller's memory); one nobody kept serves the next call.
// New reference or null.
PyObject* call_with_memoryview(PyObject* stream, PyObject* method, PyObject* view) {
    Ref memory{fn_lent_memoryview(view)};
    if (memory.obj == nullptr) return nullptr;
    PyObject* result = PyObject_CallMethodOneArg(stream, method, memory.obj);
    fn_end_lent_memoryview(view, memory.obj);
    return result;
}

// stream.write(view over the managed memory); the count it returned, or -1.
int32_t write_through_view(PyObject* stream, const void* data, int32_t count) {
    if (int native = native_stream(stream, PyWrpIdRawIo_Write); native != 0) {
        if (native < 0) return -1;
        PyObject* direct = fn_lend_direct_view(const_cast<void*>(data), count, 1);
        if (direct == nullptr) return -1;
        Ref result{PyObject_CallMethodOneArg(stream, PyWrpIdRawIo_Write, direct)};
        fn_return_direct_view(direct);
        return result.obj != nullptr ? byte_count(result.obj) : -1;
    }
    PyObject* view = fn_lend_shlbuffer_view(data, count, 1);
    if (view == nullptr) return -1;
    Ref result{call_with_memoryview(stream, PyWrpIdRawIo_Write, view)};
    fn_return_shlbuffer_view(view, nullptr, 0);
    return result.obj != nullptr ? byte_count(result.obj) : -1;
}

// stream.readinto(writable view over the managed memory); `*result` takes the method's result (null on
// failure). The count the stream reports must lie within the view; -1 (with an error) when it does not.
int32_t read_through_view(PyObject* stream, void* data, int32_t count, PyObject** result) {
    *result = nullptr;
    const int native = native_stream(stream, PyWrpIdRawIo_ReadInto);
    if (native < 0) return -1;
    PyObject* view = native ? fn_lend_direct_view(data, count, 0) : fn_lend_shlbuffer_view(data, count, 0);
    if (view == nullptr) return -1;
    *result = native ? PyObject_CallMethodOneArg(stream, PyWrpIdRawIo_ReadInto, view)
                     : call_with_memoryview(stream, PyWrpIdRawIo_ReadInto, view);
    int32_t got = *result != nullptr ? byte_count(*result) : -1;
    if (got > count || (got < 0 && !PyErr_Occurred())) {
        PyErr_Format(PyExc_OSError, "%.200s.readinto() returned invalid length %d (should have been between 0 and %d)",
                     Py_TYPE(stream)->tp_name, got, count);
        got = -1;
    }
    if (native)
        fn_return_direct_view(view);
    else
        fn_return_shlbuffer_view(view, data, got > 0 ? got : 0);
    return got;
}

bool to_int64(PyObject* obj, int64_t* out) { return fn_conv_py_long_to_clr_int64(obj, out) == 1; }

// 1 when the stream reports itself closed, 0 open, -1 failure (chained TypeError).
int closed_state(PyObject* stream) {
    Ref closed{PyObject_GetAttr(stream, PyWrpIdRawIo_Closed)};
    if (closed.obj != nullptr && !PyBool_Check(closed.obj))
        PyErr_Format(PyExc_TypeError, "can't build bool from '%s'", Py_TYPE(closed.obj)->tp_name);
    if (PyErr_Occurred()) {
        PyShlErr_ChainFormat(PyExc_TypeError, "An error occurred while checking if the stream is closed");
        return -1;
    }
    return closed.obj == Py_True ? 1 : 0;
}

// Calls a capability method that must answer an exact bool: 1, 0 or -1.
int32_t bool_method(PyObject* stream, PyObject* method) {
    Ref result{PyObject_CallMethodNoArgs(stream, method)};
    if (result.obj == nullptr) return -1;
    if (!PyBool_Check(result.obj)) {
        PyErr_Format(PyExc_TypeError, "can't build bool from '%s'", Py_TYPE(result.obj)->tp_name);
        return -1;
    }
    return result.obj == Py_True ? 1 : 0;
}

int32_t capability(PyObject* stream, PyObject* method) {
    int closed = closed_state(stream);
    if (closed != 0) return closed == 1 ? 0 : -1;
    return bool_method(stream, method);
}

constexpr int kNoWhence = -1;

// stream.seek(offset[, whence]) through the int64 converter; false on failure.
bool seek_to(PyObject* stream, int64_t offset, int whence, int64_t* position) {
    Ref off{PyLong_FromLongLong(offset)};
    if (off.obj == nullptr) return false;
    Ref wh{whence != kNoWhence ? PyLong_FromLong(whence) : nullptr};
    if (whence != kNoWhence && wh.obj == nullptr) return false;
    PyObject* args[] = {stream, off.obj, wh.obj};
    size_t nargs = whence != kNoWhence ? 3 : 2;
    Ref result{PyObject_VectorcallMethod(PyWrpIdRawIo_Seek, args, nargs, nullptr)};
    if (result.obj == nullptr) return false;
    return to_int64(result.obj, position);
}

int64_t length_failure() {
    PyShlErr_ChainFormat(PyExc_TypeError, "While calculating the length of the stream, an error occurred.");
    return -1;
}

}  // namespace

int32_t fn_clbk_rawio_write(PyObject* stream, const void* data, int32_t count) noexcept {
    if (negative_count(count)) return -1;
    return write_through_view(stream, data, count);
}

int32_t fn_clbk_rawio_write_byte(PyObject* stream, uint8_t value) noexcept { return fn_clbk_rawio_write(stream, &value, 1); }

int32_t fn_clbk_rawio_read(PyObject* stream, void* data, int32_t count) noexcept {
    if (negative_count(count)) return -1;
    PyObject* result = nullptr;
    int32_t got = read_through_view(stream, data, count, &result);
    Py_XDECREF(result);
    return got;
}

int32_t fn_clbk_rawio_readbyte(PyObject* stream) noexcept {
    uint8_t value = 0;
    Ref result{nullptr};
    int32_t got = read_through_view(stream, &value, 1, &result.obj);
    if (result.obj == Py_None) {
        PyErr_SetString(PyExc_OSError, "no bytes are available for reading");
        return -2;
    }
    if (got < 0) return -2;
    return got == 0 ? -1 : value;
}

int64_t fn_clbk_rawio_seek(PyObject* stream, int64_t offset, int32_t whence) noexcept {
    int64_t position = 0;
    return seek_to(stream, offset, whence, &position) ? position : -1;
}

int32_t fn_clbk_rawio_truncate(PyObject* stream, int64_t size) noexcept {
    {
        Ref size_obj{PyLong_FromLongLong(size)};
        if (size_obj.obj == nullptr) return -1;
        Ref result{PyObject_CallMethodOneArg(stream, PyWrpIdRawIo_Truncate, size_obj.obj)};
        if (result.obj == nullptr) return -1;
    }
    // Keep the position inside the new end, as a managed stream does.
    Ref told{PyObject_CallMethodNoArgs(stream, PyWrpIdRawIo_Tell)};
    int64_t position = 0;
    if (told.obj == nullptr || !to_int64(told.obj, &position)) {
        PyErr_Clear();
        return 0;
    }
    if (position > size && size >= 0 && position >= 0) {
        int64_t ignored = 0;
        if (!seek_to(stream, size, 0, &ignored)) PyErr_Clear();
    }
    return 0;
}

int32_t fn_clbk_rawio_flush(PyObject* stream) noexcept {
    Ref result{PyObject_CallMethodNoArgs(stream, PyWrpIdRawIo_Flush)};
    return result.obj != nullptr ? 0 : -1;
}

void fn_clbk_rawio_close(PyObject* stream) noexcept {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    Ref result{PyObject_CallMethodNoArgs(stream, PyWrpIdRawIo_Close)};
    if (result.obj == nullptr) PyErr_WriteUnraisable(stream);
    PyErr_Restore(type, value, tb);
}

int32_t fn_clbk_rawio_readable(PyObject* stream) noexcept { return capability(stream, PyWrpIdRawIo_Readable); }
int32_t fn_clbk_rawio_writable(PyObject* stream) noexcept { return capability(stream, PyWrpIdRawIo_Writable); }
int32_t fn_clbk_rawio_seekable(PyObject* stream) noexcept { return capability(stream, PyWrpIdRawIo_Seekable); }

int64_t fn_clbk_rawio_tell(PyObject* stream) noexcept {
    Ref result{PyObject_CallMethodNoArgs(stream, PyWrpIdRawIo_Tell)};
    int64_t position = 0;
    if (result.obj == nullptr || !to_int64(result.obj, &position)) return -1;
    return position;
}

int64_t fn_clbk_rawio_length(PyObject* stream) noexcept {
    int closed = closed_state(stream);
    if (closed != 0) return closed == 1 ? -3 : -1;
    int32_t seekable = bool_method(stream, PyWrpIdRawIo_Seekable);
    if (seekable < 0) return length_failure();
    if (seekable == 0) return -2;
    int64_t current = 0, end = 0, restored = 0;
    if (!seek_to(stream, 0, 1, &current) || !seek_to(stream, 0, 2, &end) || !seek_to(stream, current, kNoWhence, &restored))
        return length_failure();
    return end;
}
