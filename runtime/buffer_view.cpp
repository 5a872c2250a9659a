// _ShlBufferView: a buffer-protocol object over memory the managed caller owns for the duration of a call.
#include "buffer_view.h"

#include <cstring>

namespace {

PyShlBufferView* as_view(PyObject* self) { return reinterpret_cast<PyShlBufferView*>(self); }

int refuse_released() {
    PyErr_SetString(PyExc_ValueError, "operation forbidden on released _ShlBufferView object");
    return -1;
}

int view_getbuffer(PyObject* self, Py_buffer* view, int flags) noexcept {
    auto* v = as_view(self);
    if (v->released) {
        view->obj = nullptr;
        return refuse_released();
    }
    if (PyBuffer_FillInfo(view, self, v->data, v->length, v->readonly, flags) < 0) return -1;
    ++v->exports;
    return 0;
}

void view_releasebuffer(PyObject* self, Py_buffer*) noexcept { --as_view(self)->exports; }

Py_ssize_t view_length(PyObject* self) noexcept {
    auto* v = as_view(self);
    return v->released ? refuse_released() : v->length;
}

PyBufferProcs g_view_buffer = {
    .bf_getbuffer = view_getbuffer,
    .bf_releasebuffer = view_releasebuffer,
};

PySequenceMethods g_view_sequence = {
    .sq_length = view_length,
};

bool ready() {
    // The raw I/O callbacks may run before the interop module readied the type.
    return (wrpPye_tyds_ShlBufferView.tp_flags & Py_TPFLAGS_READY) || PyType_Ready(&wrpPye_tyds_ShlBufferView) == 0;
}

}  // namespace

PyTypeObject wrpPye_tyds_ShlBufferView = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "brimle.psd._kovrin._interop._ShlBufferView",
    .tp_basicsize = sizeof(PyShlBufferView),
    .tp_as_sequence = &g_view_sequence,
    .tp_as_buffer = &g_view_buffer,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    // A lent view carries its storage behind the record (fn_lend_shlbuffer_view); one block either way.
    .tp_free = PyObject_Free,
};

PyObject* fn_create_shlbuffer_view(void* data, Py_ssize_t length, int readonly) {
    if (!ready()) return nullptr;
    PyObject* obj = PyType_GenericNew(&wrpPye_tyds_ShlBufferView, nullptr, nullptr);
    if (obj == nullptr) return nullptr;
    auto* v = as_view(obj);
    v->data = data;
    v->length = length;
    v->readonly = readonly;
    return obj;
}

namespace {

// One lent view that came back unreferenced waits for the next call, so that streaming through the raw
// I/O callbacks allocates nothing per call. Only storage up to this size is kept for reuse.
constexpr Py_ssize_t kSpareLimit = Py_ssize_t{1} << 21;
PyShlBufferView* g_spare = nullptr;  // touched only with the GIL held

PyShlBufferView* new_lent_view(Py_ssize_t length) {
    if (g_spare != nullptr && g_spare->capacity >= length) {
        PyShlBufferView* v = g_spare;
        g_spare = nullptr;
        return v;
    }
    if (length < 0 || static_cast<size_t>(length) > PY_SSIZE_T_MAX - sizeof(PyShlBufferView)) {
        PyErr_NoMemory();
        return nullptr;
    }
    // Zeroed storage (fresh pages for a large block cost nothing to clear), so `used` starts at 0.
    void* block = PyObject_Calloc(1, sizeof(PyShlBufferView) + static_cast<size_t>(length));
    if (block == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    auto* v = as_view(PyObject_Init(static_cast<PyObject*>(block), &wrpPye_tyds_ShlBufferView));
    v->data = static_cast<char*>(block) + sizeof(PyShlBufferView);
    v->capacity = length;
    v->used = 0;
    return v;
}

// Drops the memoryview a view keeps (nobody else holds it: dropping it ends its export of the view). The
// caller holds a reference to the view.
void drop_memory(PyShlBufferView* v) {
    if (PyObject* memory = v->memory) {
        v->memory = nullptr;
        Py_DECREF(memory);
    }
}

// Keeps a view nobody else holds as the spare when it is larger than the spare; true when kept. Its own
// memoryview, if any, holds its one export and goes with it.
bool keep_as_spare(PyShlBufferView* v) {
    const bool own = v->memory != nullptr;
    if (Py_REFCNT(v) != 1 + (own ? v->memory_refs : 0) || v->exports != (own ? 1 : 0) || v->capacity > kSpareLimit)
        return false;
    if (g_spare != nullptr) {
        if (g_spare->capacity >= v->capacity) return false;
        drop_memory(g_spare);
        Py_DECREF(g_spare);
    }
    g_spare = v;
    return true;
}

}  // namespace

PyObject* fn_lend_shlbuffer_view(const void* data, Py_ssize_t length, int readonly) {
    if (!ready()) return nullptr;
    PyShlBufferView* v = new_lent_view(length);
    if (v == nullptr) return nullptr;
    v->length = length;
    v->readonly = readonly;
    v->released = 0;
    if (readonly) {
        if (length > 0) std::memcpy(v->data, data, static_cast<size_t>(length));
    } else if (Py_ssize_t stale = v->used < length ? v->used : length; stale > 0) {
        // A writable view is filled by the stream and only what it reports as read is copied back, but it
        // may report bytes it never wrote: those must be zeros, not what an earlier call left here.
        std::memset(v->data, 0, static_cast<size_t>(stale));
    }
    // Either way Python may leave anything in the bytes it is lent.
    if (length > v->used) v->used = length;
    return reinterpret_cast<PyObject*>(v);
}

void fn_return_shlbuffer_view(PyObject* view, void* data, Py_ssize_t count) {
    auto* v = as_view(view);
    if (count > 0 && count <= v->length) std::memcpy(data, v->data, static_cast<size_t>(count));
    v->released = 1;
    if (keep_as_spare(v)) return;
    drop_memory(v);
    Py_DECREF(view);
}

namespace {

PyShlBufferView* g_direct = nullptr;  // the spare view over outside memory; touched only with the GIL held

}  // namespace

PyObject* fn_lend_direct_view(void* data, Py_ssize_t length, int readonly) {
    PyShlBufferView* v = g_direct;
    g_direct = nullptr;
    if (v == nullptr) {
        PyObject* made = fn_create_shlbuffer_view(nullptr, 0, 1);
        if (made == nullptr) return nullptr;
        v = as_view(made);
    }
    v->data = data;
    v->length = length;
    v->readonly = readonly;
    v->released = 0;
    return reinterpret_cast<PyObject*>(v);
}

void fn_return_direct_view(PyObject* view) {
    auto* v = as_view(view);
    v->released = 1;
    v->data = nullptr;
    v->length = 0;
    // Kept for the next call only when nothing else holds it or a buffer of it.
    if (g_direct == nullptr && Py_REFCNT(view) == 1 && v->exports == 0) {
        g_direct = v;
        return;
    }
    Py_DECREF(view);
}

namespace {

// Whether nothing but `refs` references reach a memoryview or its storage: no buffer exported from it, and
// no other memoryview made from it (memoryview(b), a slice or a cast shares its managed buffer).
bool held_alone(PyObject* memory, Py_ssize_t refs) {
    auto* mv = reinterpret_cast<PyMemoryViewObject*>(memory);
    return Py_REFCNT(memory) == refs && mv->exports == 0 && mv->mbuf->exports == 1;
}

}  // namespace

PyObject* fn_lent_memoryview(PyObject* view) {
    auto* v = as_view(view);
    if (v->memory != nullptr && held_alone(v->memory, 1) && v->memory_length == v->length &&
        v->memory_readonly == v->readonly) {
        Py_INCREF(v->memory);
        return v->memory;
    }
    drop_memory(v);
    const Py_ssize_t before = Py_REFCNT(view);
    PyObject* memory = PyMemoryView_FromObject(view);
    if (memory == nullptr) return nullptr;
    v->memory_refs = Py_REFCNT(view) - before;
    Py_INCREF(memory);
    v->memory = memory;
    v->memory_length = v->length;
    v->memory_readonly = v->readonly;
    return memory;
}

void fn_end_lent_memoryview(PyObject* view, PyObject* memory) {
    static PyObject* release = PyUnicode_InternFromString("release");
    auto* v = as_view(view);
    // The view's and the caller's references alone: nobody else can reach it.
    if (v->memory == memory && held_alone(memory, 2)) return;
    if (v->memory == memory) {
        v->memory = nullptr;
        Py_DECREF(memory);
    }
    if (Py_REFCNT(memory) == 1 || release == nullptr) return;
    // A memoryview that Python code still exports a buffer of refuses release(); it keeps the lent view
    // alive, and the view is then never reused.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject* released = PyObject_CallMethodNoArgs(memory, release);
    if (released == nullptr) PyErr_Clear();
    Py_XDECREF(released);
    PyErr_Restore(type, value, tb);
}
