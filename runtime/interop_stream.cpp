// _StreamWrapper: the Python binary file protocol over the untyped managed stream interop type.
#include "interop_stream.h"

#include <algorithm>
#include <cstring>

#include "../host/clr_hosts.h"
#include "../host/errors.h"
#include "../host/identifiers.h"
#include "../host/siblings.h"
#include "contract.h"
#include "interop_enumerable.h"
#include "interop_types.h"
#include "number_conv.h"
#include "runtime/interop_bindings.h"

namespace {

// ---- binding ----------------------------------------------------------------------------------------

class PyHost_ph_Stream {
public:
    static PyHost_ph_Stream& get_instance() {
        static PyHost_ph_Stream instance;
        return instance;
    }
    int32_t can_read(void* h) const { return CanRead(h); }
    int32_t can_seek(void* h) const { return CanSeek(h); }
    int32_t can_write(void* h) const { return CanWrite(h); }
    int64_t length(void* h) const { return Length(h); }
    int64_t position(void* h) const { return Position(h); }
    int32_t close(void* h) const { return Close(h); }
    int32_t flush(void* h) const { return Flush(h); }
    int32_t read(void* h, void* data, int32_t count) const { return Read(h, data, count); }
    int64_t seek(void* h, int64_t offset, int32_t origin) const { return Seek(h, offset, origin); }
    int64_t set_length(void* h, int32_t use_position, int64_t size) const { return SetLength(h, use_position, size); }
    int32_t write(void* h, void* data, int32_t count) const { return Write(h, data, count); }

    int32_t (*CanRead)(void*) = nullptr;
    int32_t (*CanSeek)(void*) = nullptr;
    int32_t (*CanWrite)(void*) = nullptr;
    int64_t (*Length)(void*) = nullptr;
    int64_t (*Position)(void*) = nullptr;
    int32_t (*Close)(void*) = nullptr;
    int32_t (*Flush)(void*) = nullptr;
    int32_t (*Read)(void*, void*, int32_t) = nullptr;
    int64_t (*Seek)(void*, int64_t, int32_t) = nullptr;
    int64_t (*SetLength)(void*, int32_t, int64_t) = nullptr;
    int32_t (*Write)(void*, void*, int32_t) = nullptr;
    int32_t (*btp_IsAssignable)(void*) = nullptr;
    int32_t (*btp_TypeOf)(void**) = nullptr;
    int32_t (*btp_CastTo)(const VariantArg*, void**) = nullptr;
    int32_t (*btp_ReInterpretObj)(void*, void**) = nullptr;
    int32_t (*btp_CastAs)(const VariantArg*, void**) = nullptr;
    PyInteropBindingState state;

private:
    // Binding runs once: kept out of get_instance, which inlines into every call (built inline, its
    // member table would be made before the once-only test on every call).
    __attribute__((noinline, cold)) PyHost_ph_Stream() {
        fn_bind_interop(state, BRIMLE_MANAGED_SiApiStream,
                        {BRIMLE_BIND_STREAM(BRIMLE_INTEROP_MEMBER)});
    }
};

const PyHost_ph_Stream& host() { return PyHost_ph_Stream::get_instance(); }

// ---- validity: the stream's own binding --------------------------------------------------------------

PyHostState wrpPye_uafn_stream_create_aggregate_host_state() {
    return fn_interop_host_state(PyHost_ph_Stream::get_instance().state, {});
}

const PyHostState& stream_state() {
    static const PyHostState state = wrpPye_uafn_stream_create_aggregate_host_state();
    return state;
}

bool wrpPye_uafn_stream_invalidate() { return fn_raise_if_not_valid(stream_state()); }

// ---- helpers ------------------------------------------------------------------------------------------

constexpr Py_ssize_t kMaxChunk = 2147483647;
constexpr Py_ssize_t kMaxBuffer = PY_SSIZE_T_MAX;  // 9223372036854775807 on the supported platforms

PyShStreamObject* stream_of(PyObject* self) { return reinterpret_cast<PyShStreamObject*>(self); }
void* handle_of(PyObject* self) { return stream_of(self)->base.handle; }

bool refuse_if_closed(PyObject* self) {
    if (stream_of(self)->closed == 0) return false;
    PyErr_SetString(PyExc_ValueError, "I/O operation on closed stream");
    return true;
}

// A managed call left a Python error: the call failed.
bool failed() { return PyErr_Occurred() != nullptr; }

// One "Read" of at most `chunk` bytes; -1 with an error when the managed side failed or answered a
// count outside 0..chunk.
Py_ssize_t read_chunk(void* handle, char* data, Py_ssize_t chunk) {
    int32_t n = host().read(handle, data, static_cast<int32_t>(chunk));
    if (failed()) return -1;
    if (n < 0 || n > chunk) {
        PyErr_Format(PyExc_OSError, "the managed stream answered %d to a read of %zd bytes", n, chunk);
        return -1;
    }
    return n;
}

// The size arguments of read, readline and readlines: absent or None is -1.
bool parse_size(PyObject* args, const char* name, Py_ssize_t* out) {
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given > 1) {
        PyErr_Format(PyExc_TypeError, "%.150s%s takes %s %d argument%s (%zd given)", name, "()", "at most", 1, "",
                     given);
        return false;
    }
    *out = -1;
    if (given == 0 || PyTuple_GET_ITEM(args, 0) == Py_None) return true;
    PyObject* arg = PyTuple_GET_ITEM(args, 0);
    if (!PyIndex_Check(arg)) {
        PyErr_Format(PyExc_TypeError, "argument should be integer or None, not '%.200s'", Py_TYPE(arg)->tp_name);
        return false;
    }
    Py_ssize_t value = PyNumber_AsSsize_t(arg, PyExc_OverflowError);
    if (value == -1 && PyErr_Occurred()) return false;
    *out = value;
    return true;
}

bool fn_check_stream_is_seekable(PyClrObject* stream) {
    int32_t answer = host().can_seek(stream->handle);
    if (failed()) {
        PyShlErr_ChainFormat(PyExc_TypeError,
                             "the operation supported only for seekable inner streams. an exception was thrown "
                             "during 'CanSeek' check");
        return false;
    }
    if ((answer & 0xFF) == 0) {
        PyErr_SetString(PyExc_TypeError,
                        "the operation supported only for seekable inner streams. the inner stream is not seekable");
        return false;
    }
    return true;
}

// Grows a full buffer of `filled` bytes; false (buffer released) on overflow or allocation failure.
bool grow(PyObject** buffer, Py_ssize_t filled, Py_ssize_t limit) {
    if (filled == kMaxBuffer) {
        Py_CLEAR(*buffer);
        PyErr_SetString(PyExc_OverflowError, "unbounded read returned more bytes than a Python bytes buffer can hold");
        return false;
    }
    Py_ssize_t addend;
    if (filled <= 8192)
        addend = 4096;
    else if (filled <= 65536)
        addend = 2 * filled;
    else if (filled / 8 <= 65536)
        addend = 65536;
    else
        addend = filled / 8;
    Py_ssize_t size = addend > kMaxBuffer - filled ? kMaxBuffer : filled + addend;
    if (limit >= 0 && size > limit) size = limit;
    return _PyBytes_Resize(buffer, size) == 0;  // releases the buffer on failure
}

// Gives the unused tail of a buffer back; false (buffer released) on failure.
bool shrink(PyObject** buffer, Py_ssize_t size) {
    if (PyBytes_GET_SIZE(*buffer) == size) return true;
    return _PyBytes_Resize(buffer, size) == 0;
}

PyObject* fn_stream_read_bytes_impl(PyClrObject* stream, long size) {
    Py_ssize_t capacity = size < 0 ? 1024 : size;
    PyObject* buffer = PyBytes_FromStringAndSize(nullptr, capacity);
    if (buffer == nullptr) return nullptr;
    Py_ssize_t filled = 0;
    for (;;) {
        Py_ssize_t chunk = std::min(PyBytes_GET_SIZE(buffer) - filled, kMaxChunk);
        Py_ssize_t n = read_chunk(stream->handle, PyBytes_AS_STRING(buffer) + filled, chunk);
        if (n < 0) {
            Py_DECREF(buffer);
            return nullptr;
        }
        if (n == 0) break;
        filled += n;
        if (filled == size) break;
        if (filled < PyBytes_GET_SIZE(buffer)) continue;
        if (!grow(&buffer, filled, -1)) return nullptr;
    }
    if (!shrink(&buffer, filled)) return nullptr;
    return buffer;
}

PyObject* fn_stream_read_line_impl(PyClrObject* stream, long limit) {
    Py_ssize_t capacity = limit >= 0 && limit < 1024 ? limit : 1024;
    PyObject* buffer = PyBytes_FromStringAndSize(nullptr, capacity);
    if (buffer == nullptr) return nullptr;
    Py_ssize_t filled = 0, total = 0, line_end = 0;
    for (;;) {
        Py_ssize_t chunk = std::min(PyBytes_GET_SIZE(buffer) - filled, kMaxChunk);
        char* data = PyBytes_AS_STRING(buffer);
        Py_ssize_t n = read_chunk(stream->handle, data + filled, chunk);
        if (n < 0) {
            Py_DECREF(buffer);
            return nullptr;
        }
        if (n == 0) {
            total = line_end = filled;
            break;
        }
        total = filled + n;
        auto* newline = static_cast<char*>(std::memchr(data + filled, '\n', static_cast<size_t>(n)));
        if (newline != nullptr) {
            line_end = newline - data + 1;
            break;
        }
        line_end = total;
        if (total == limit) break;
        filled = total;
        if (filled < PyBytes_GET_SIZE(buffer)) continue;
        if (!grow(&buffer, filled, limit)) return nullptr;
    }
    if (line_end < total) {
        host().seek(stream->handle, line_end - total, 1);  // give back the read-ahead
        if (failed()) {
            Py_DECREF(buffer);
            return nullptr;
        }
    }
    if (!shrink(&buffer, line_end)) return nullptr;
    return buffer;
}

PyObject* long_result(int64_t value) {
    if (failed()) return nullptr;
    return PyLong_FromLongLong(value);
}

PyObject* bool_result(int32_t answer) {
    if (failed()) return nullptr;
    return PyBool_FromLong((answer & 0xFF) != 0);
}

PyObject* none_result() {
    if (failed()) return nullptr;
    Py_RETURN_NONE;
}

const char* type_name_or_none(PyObject* obj) { return obj == Py_None ? "None" : Py_TYPE(obj)->tp_name; }

// ---- methods ------------------------------------------------------------------------------------------

PyObject* wrpPye_bltp_stream_close(PyObject* self, PyObject*) noexcept {
    if (stream_of(self)->closed != 0) Py_RETURN_NONE;
    host().close(handle_of(self));
    stream_of(self)->closed = 1;
    return none_result();
}

PyObject* wrpPye_bltp_stream_flush(PyObject* self, PyObject*) noexcept {
    if (refuse_if_closed(self)) return nullptr;
    host().flush(handle_of(self));
    return none_result();
}

PyObject* wrpPye_bltp_stream_readable(PyObject* self, PyObject*) noexcept {
    if (refuse_if_closed(self)) return nullptr;
    return bool_result(host().can_read(handle_of(self)));
}

PyObject* wrpPye_bltp_stream_seekable(PyObject* self, PyObject*) noexcept {
    if (refuse_if_closed(self)) return nullptr;
    return bool_result(host().can_seek(handle_of(self)));
}

PyObject* wrpPye_bltp_stream_writable(PyObject* self, PyObject*) noexcept {
    if (refuse_if_closed(self)) return nullptr;
    return bool_result(host().can_write(handle_of(self)));
}

PyObject* wrpPye_bltp_stream_tell(PyObject* self, PyObject*) noexcept {
    if (refuse_if_closed(self)) return nullptr;
    return long_result(host().position(handle_of(self)));
}

PyObject* wrpPye_bltp_stream_seek(PyObject* self, PyObject* args) noexcept {
    int64_t offset = 0;
    int whence = 0;
    if (!PyArg_ParseTuple(args, "O&|i", fn_conv_py_long_to_clr_int64, &offset, &whence)) return nullptr;
    if (static_cast<unsigned>(whence) > 2)
        return PyErr_Format(PyExc_ValueError, "invalid whence (%i, should be 0, 1 or 2)", whence);
    if (offset < 0 && whence == 0)
        return PyErr_Format(PyExc_ValueError, "negative seek value %zd", static_cast<Py_ssize_t>(offset));
    if (refuse_if_closed(self)) return nullptr;
    return long_result(host().seek(handle_of(self), offset, whence));
}

PyObject* wrpPye_bltp_stream_truncate(PyObject* self, PyObject* args) noexcept {
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given > 1)
        return PyErr_Format(PyExc_TypeError, "%.150s%s takes %s %d argument%s (%zd given)", "truncate", "()",
                            "at most", 1, "", given);
    int32_t use_position = 1;
    int64_t size = 0;
    if (given == 1 && PyTuple_GET_ITEM(args, 0) != Py_None) {
        if (!fn_conv_py_long_to_clr_int64(PyTuple_GET_ITEM(args, 0), &size)) return nullptr;
        use_position = 0;
    }
    if (refuse_if_closed(self)) return nullptr;
    return long_result(host().set_length(handle_of(self), use_position, size));
}

PyObject* wrpPye_bltp_stream_write(PyObject* self, PyObject* b) noexcept {
    if (refuse_if_closed(self)) return nullptr;
    Py_buffer view;
    if (PyObject_GetBuffer(b, &view, PyBUF_SIMPLE) < 0) {
        PyErr_Clear();
        return PyErr_Format(PyExc_TypeError, "write argument must be bytes-like object, not '%s'",
                            type_name_or_none(b));
    }
    if (!PyBuffer_IsContiguous(&view, 'C')) {
        PyBuffer_Release(&view);
        return PyErr_Format(PyExc_TypeError, "write argument must be contiguous buffer, not '%s'",
                            type_name_or_none(b));
    }
    Py_ssize_t total = 0;
    do {
        Py_ssize_t chunk = std::min(view.len - total, kMaxChunk);
        host().write(handle_of(self), static_cast<char*>(view.buf) + total, static_cast<int32_t>(chunk));
        if (failed()) {
            PyBuffer_Release(&view);
            return nullptr;
        }
        total += chunk;
    } while (total < view.len);
    PyBuffer_Release(&view);
    return PyLong_FromSsize_t(total);
}

PyObject* wrpPye_bltp_stream_writelines(PyObject* self, PyObject* lines) noexcept {
    if (refuse_if_closed(self)) return nullptr;
    PyObject* it = PyObject_GetIter(lines);
    if (it == nullptr) return nullptr;
    while (PyObject* item = PyIter_Next(it)) {
        PyObject* written = wrpPye_bltp_stream_write(self, item);
        Py_DECREF(item);
        if (written == nullptr) {
            Py_DECREF(it);
            return nullptr;
        }
        Py_DECREF(written);
    }
    Py_DECREF(it);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* wrpPye_bltp_stream_readline(PyObject* self, PyObject* args) noexcept {
    Py_ssize_t limit;
    if (!parse_size(args, "readline", &limit)) return nullptr;
    if (refuse_if_closed(self)) return nullptr;
    auto* stream = reinterpret_cast<PyClrObject*>(self);
    if (!fn_check_stream_is_seekable(stream)) return nullptr;
    return fn_stream_read_line_impl(stream, limit);
}

PyObject* wrpPye_bltp_stream_readlines(PyObject* self, PyObject* args) noexcept {
    Py_ssize_t hint;
    if (!parse_size(args, "readlines", &hint)) return nullptr;
    if (refuse_if_closed(self)) return nullptr;
    if (!fn_check_stream_is_seekable(reinterpret_cast<PyClrObject*>(self))) return nullptr;
    PyObject* list = PyList_New(0);
    if (list == nullptr) return nullptr;
    if (hint <= 0) {
        PyObject* done = PyObject_CallMethodOneArg(list, PyWrpIdList_Extend, self);
        if (done == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(done);
        return list;
    }
    PyObject* it = PyObject_GetIter(self);
    if (it == nullptr) {
        Py_DECREF(list);
        return nullptr;
    }
    Py_ssize_t total = 0;
    while (PyObject* line = PyIter_Next(it)) {
        total += PyBytes_GET_SIZE(line);
        int rc = PyList_Append(list, line);
        Py_DECREF(line);
        if (rc < 0) break;
        if (total >= hint) break;
    }
    Py_DECREF(it);
    if (PyErr_Occurred()) {
        Py_DECREF(list);
        return nullptr;
    }
    return list;
}

PyObject* wrpPye_bltp_stream_readinto(PyObject* self, PyObject* b) noexcept {
    if (refuse_if_closed(self)) return nullptr;
    Py_buffer view;
    if (PyObject_GetBuffer(b, &view, PyBUF_WRITABLE) < 0) {
        PyErr_Clear();
        return PyErr_Format(PyExc_TypeError, "readinto argument must be read-write bytes-like object, not '%s'",
                            type_name_or_none(b));
    }
    if (!PyBuffer_IsContiguous(&view, 'C')) {
        PyBuffer_Release(&view);
        return PyErr_Format(PyExc_TypeError, "readinto argument must be read-write contiguous buffer, not '%s'",
                            type_name_or_none(b));
    }
    Py_ssize_t total = 0;
    for (;;) {
        Py_ssize_t chunk = std::min(view.len - total, kMaxChunk);
        Py_ssize_t n = read_chunk(handle_of(self), static_cast<char*>(view.buf) + total, chunk);
        if (n < 0) {
            PyBuffer_Release(&view);
            return nullptr;
        }
        total += n;
        if (n < chunk || total >= view.len) break;
    }
    PyBuffer_Release(&view);
    return PyLong_FromSsize_t(total);
}

PyObject* wrpPye_bltp_stream_read(PyObject* self, PyObject* args) noexcept {
    Py_ssize_t size;
    if (!parse_size(args, "read", &size)) return nullptr;
    if (refuse_if_closed(self)) return nullptr;
    auto* stream = reinterpret_cast<PyClrObject*>(self);
    if (size < 0) return fn_stream_read_bytes_impl(stream, -1);
    if (size > kMaxChunk) return fn_stream_read_bytes_impl(stream, size);
    PyObject* buffer = PyBytes_FromStringAndSize(nullptr, size);
    if (buffer == nullptr) return nullptr;
    Py_ssize_t n = read_chunk(stream->handle, PyBytes_AS_STRING(buffer), size);
    if (n < 0) {
        Py_DECREF(buffer);
        return nullptr;
    }
    if (!shrink(&buffer, n)) return nullptr;
    return buffer;
}

PyObject* wrpPye_bltp_stream_readall(PyObject* self, PyObject*) noexcept {
    if (refuse_if_closed(self)) return nullptr;
    return fn_stream_read_bytes_impl(reinterpret_cast<PyClrObject*>(self), -1);
}

PyObject* wrpPye_bltp_stream_fileno(PyObject*, PyObject*) noexcept {
    PyErr_SetString(PyExc_ValueError, "fileno method is not supported");
    return nullptr;
}

PyObject* wrpPye_bltp_stream_isatty(PyObject* self, PyObject*) noexcept {
    if (refuse_if_closed(self)) return nullptr;
    Py_RETURN_FALSE;
}

PyObject* wrpPye_bltp_stream_exit(PyObject* self, PyObject*) noexcept {
    ObjectHost::get_instance()->dispose(handle_of(self));
    stream_of(self)->closed = 1;
    return none_result();
}

PyObject* wrpPye_bltp_stream_closed(PyObject* self, void*) noexcept { return PyBool_FromLong(stream_of(self)->closed != 0); }

PyObject* wrpPye_bltp_stream_iter(PyObject* self) noexcept {
    if (refuse_if_closed(self)) return nullptr;
    if (!fn_check_stream_is_seekable(reinterpret_cast<PyClrObject*>(self))) return nullptr;
    return Py_NewRef(self);
}

PyObject* wrpPye_bltp_stream_iternext(PyObject* self) noexcept {
    PyObject* line = fn_stream_read_line_impl(reinterpret_cast<PyClrObject*>(self), -1);
    if (line == nullptr || PyBytes_GET_SIZE(line) != 0) return line;
    Py_DECREF(line);
    return nullptr;  // the end of the stream: StopIteration
}

// ---- casting services -----------------------------------------------------------------------------------

PyObject* wrpPye_bltp_stream_type_of(PyObject*, PyObject*) noexcept {
    return fn_interop_type_of(wrpPye_uafn_stream_invalidate, host().btp_TypeOf);
}

PyObject* wrpPye_bltp_stream_cast_to(PyObject*, PyObject* arg) noexcept {
    if (wrpPye_uafn_stream_invalidate()) return nullptr;
    return fn_interop_cast(&wrpPye_tyds_StreamWrapper, arg, host().btp_CastTo);
}

PyObject* wrpPye_bltp_stream_cast_as(PyObject*, PyObject* arg) noexcept {
    if (wrpPye_uafn_stream_invalidate()) return nullptr;
    return fn_interop_cast(&wrpPye_tyds_StreamWrapper, arg, host().btp_CastAs);
}

PyObject* wrpPye_bltp_stream_cast_from(PyObject*, PyObject*) noexcept { return fn_not_castable(); }

PyObject* wrpPygn_bltp_stream_is_assignable(PyObject*, PyObject* arg) noexcept {
    if (wrpPye_uafn_stream_invalidate()) return nullptr;
    if (fn_handle_holder_of(arg) == HandleHolder::None) Py_RETURN_FALSE;
    int32_t rc = host().btp_IsAssignable(fn_handle_of(arg));
    if (failed()) return nullptr;
    return PyBool_FromLong(rc != 0);
}

PyObject* wrpPye_bltp_stream_reinterpret_obj(PyObject*, PyObject* arg) noexcept {
    if (wrpPye_uafn_stream_invalidate()) return nullptr;
    void* object = nullptr;
    if (!fn_object_handle_of(arg, "_reinterpret_obj", &object)) return nullptr;
    void* out = nullptr;
    host().btp_ReInterpretObj(object, &out);
    if (failed()) return fn_drop_failed_result(out);
    return fn_conv_clr_clsobj_to_py_clsobj(out, &wrpPye_tyds_StreamWrapper);
}

PyObject* wrpPye_tpsb_stream_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {
    if (wrpPye_uafn_stream_invalidate()) return nullptr;
    PyObject* obj = fn_new_wrapper(type, args, kwds);
    if (obj != nullptr) stream_of(obj)->closed = 0;
    return obj;
}

// ---- tables -----------------------------------------------------------------------------------------------

constexpr int kStaticNone = METH_STATIC | METH_NOARGS;
constexpr int kStaticOne = METH_STATIC | METH_O;

PyMethodDef wrpPye_tymd_StreamWrapper[] = {
    {"close", wrpPye_bltp_stream_close, METH_NOARGS, nullptr},
    {"flush", wrpPye_bltp_stream_flush, METH_NOARGS, nullptr},
    {"readable", wrpPye_bltp_stream_readable, METH_NOARGS, nullptr},
    {"seekable", wrpPye_bltp_stream_seekable, METH_NOARGS, nullptr},
    {"writable", wrpPye_bltp_stream_writable, METH_NOARGS, nullptr},
    {"tell", wrpPye_bltp_stream_tell, METH_NOARGS, nullptr},
    {"seek", wrpPye_bltp_stream_seek, METH_VARARGS, nullptr},
    {"truncate", wrpPye_bltp_stream_truncate, METH_VARARGS, nullptr},
    {"write", wrpPye_bltp_stream_write, METH_O, nullptr},
    {"writelines", wrpPye_bltp_stream_writelines, METH_O, nullptr},
    {"readline", wrpPye_bltp_stream_readline, METH_VARARGS, nullptr},
    {"readlines", wrpPye_bltp_stream_readlines, METH_VARARGS, nullptr},
    {"readinto", wrpPye_bltp_stream_readinto, METH_O, nullptr},
    {"read", wrpPye_bltp_stream_read, METH_VARARGS, nullptr},
    {"readall", wrpPye_bltp_stream_readall, METH_NOARGS, nullptr},
    {"fileno", wrpPye_bltp_stream_fileno, METH_NOARGS, nullptr},
    {"isatty", wrpPye_bltp_stream_isatty, METH_NOARGS, nullptr},
    {"get_type", wrapClrObject_get_type, METH_NOARGS, nullptr},
    {"__enter__", wrpPye_bltp_idisposable_enter, METH_NOARGS, nullptr},
    {"__exit__", wrpPye_bltp_stream_exit, METH_VARARGS, nullptr},
    {"_type_of", wrpPye_bltp_stream_type_of, kStaticNone, nullptr},
    {"_cast_to", wrpPye_bltp_stream_cast_to, kStaticOne, nullptr},
    {"_cast_from", wrpPye_bltp_stream_cast_from, METH_O, nullptr},
    {"_is_assignable", wrpPygn_bltp_stream_is_assignable, kStaticOne, nullptr},
    {"_reinterpret_obj", wrpPye_bltp_stream_reinterpret_obj, kStaticOne, nullptr},
    {"_cast_as", wrpPye_bltp_stream_cast_as, kStaticOne, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef wrpPye_typd_StreamWrapper[] = {
    {"closed", wrpPye_bltp_stream_closed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The stream types of the io module and the sibling's in-memory stream, imported at each test.
int is_binary_file(PyObject* obj) {
    struct Candidate {
        const char* module;
        PyObject* name;
    };
    const Candidate candidates[] = {{"io", PyWrpIdTypeName_RawIOBase},
                                    {"io", PyWrpIdTypeName_BufferedIOBase},
                                    {"brimle.tolvex", PyWrpIdTypeName_BytesAsStream}};
    for (const Candidate& c : candidates) {
        PyObject* type = PyShImport_ImportType(c.module, c.name);
        if (type == nullptr) return -1;
        int found = PyObject_IsInstance(obj, type);
        Py_DECREF(type);
        if (found != 0) return found;
    }
    return 0;
}

}  // namespace

PyTypeObject wrpPye_tyds_StreamWrapper = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle.psd._kovrin._interop._StreamWrapper",
    .tp_basicsize = sizeof(PyShStreamObject),
    .tp_dealloc = wrapClrObject_tp_dealloc,
    .tp_hash = wrapClrObject_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_richcompare = wrapClrObject_tp_richcompare,
    .tp_iter = wrpPye_bltp_stream_iter,
    .tp_iternext = wrpPye_bltp_stream_iternext,
    .tp_methods = wrpPye_tymd_StreamWrapper,
    .tp_getset = wrpPye_typd_StreamWrapper,
    .tp_init = wrapClrObject_tp_init_fault,
    .tp_new = wrpPye_tpsb_stream_tp_new,
};

bool wrpPye_bltp_stream_is_not_valid(std::string& text) noexcept { return fn_host_state_text(stream_state(), text); }

void wrpPye_init_fields_stream(PyObject* obj) { stream_of(obj)->closed = 0; }

PyObject* wrpPye_conv_clr_to_py_stream(const PyCollectionArg& record) {
    if (PyErr_Occurred()) {
        // A Python object in the record is borrowed; only a managed handle is ours to release.
        if (record.kind != COLLECTION_PY_OBJECT) fn_drop_failed_result(record.out.handle);
        return nullptr;
    }
    return fn_conv_clr_absobj_to_py_absobj(record, &wrpPye_tyds_StreamWrapper);
}

int wrpPye_conv_py_to_clr_stream(PyObject* obj, VariantArg* out) noexcept {
    if (obj == Py_None) {
        *out = VariantArg{VARIANT_HANDLE_REFERENCE, nullptr};
        return 1;
    }
    if (PyObject_TypeCheck(obj, &wrpPye_tyds_StreamWrapper)) {
        *out = VariantArg{VARIANT_HANDLE_REFERENCE, fn_handle_of(obj)};
        return 1;
    }
    if (fn_handle_holder_of(obj) == HandleHolder::Reference) {
        void* handle = fn_handle_of(obj);
        out->ptr = handle;
        if (wrpPye_uafn_stream_invalidate()) return 0;
        int32_t assignable = host().btp_IsAssignable(handle);
        if (failed()) return 0;
        if (assignable != 0) {
            out->kind = VARIANT_HANDLE_REFERENCE;
            return 1;
        }
    } else {
        int found = is_binary_file(obj);
        if (found < 0) return 0;
        if (found > 0) {
            *out = VariantArg{VARIANT_HANDLE_PY_DRIVEN, obj};
            return 1;
        }
    }
    PyErr_Format(PyExc_TypeError, "can't build Stream from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}
