// Probe functions that call the module's static callback tables one entry at a time, as managed code
// does, and the Marshal test members of the stand-in. Each entry call answers (result, error) where
// error is None or (exception type name, message) of what the entry left pending (and is cleared).
#include <Python.h>

#include <standin/python_side.h>

#include <cstring>
#include <string>

using namespace standin;
using namespace standin::py;

namespace {

PyObject* pending_error() {
    if (!PyErr_Occurred()) Py_RETURN_NONE;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyObject* text = value != nullptr ? PyObject_Str(value) : PyUnicode_FromString("");
    PyObject* out = Py_BuildValue("(sN)", reinterpret_cast<PyTypeObject*>(type)->tp_name, text);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return out;
}

// (result, error): steals `result`.
PyObject* answer(PyObject* result) {
    PyObject* error = pending_error();
    if (result == nullptr) result = Py_NewRef(Py_None);
    return Py_BuildValue("(NN)", result, error);
}

// What a record holds, as the managed side reads it: (kind, description).
PyObject* record(const VariantArg& arg) {
    Value v;
    if (!read_variant(arg, v)) return Py_BuildValue("(is)", arg.kind, "<unreadable>");
    return Py_BuildValue("(is)", arg.kind, describe(v).c_str());
}

// A new reference for an entry that consumes its item argument.
void* handed(PyObject* item) { return Py_NewRef(item); }

PyObject* entry(PyObject*, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 1) return PyErr_Format(PyExc_TypeError, "entry(name, ...)");
    const char* name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, 0));
    if (name == nullptr) return nullptr;
    if (read_table() == nullptr) return PyErr_Format(PyExc_RuntimeError, "the tables were not handed over");
    auto arg = [&](Py_ssize_t k) { return PyTuple_GET_ITEM(args, k); };
    auto num = [&](Py_ssize_t k) { return PyLong_AsLongLong(arg(k)); };
    std::string n = name;
    const CollectionTable* col = collection_table();
    const ListTable* lst = list_table();
    const SequenceTable* seq = sequence_table();
    const RawIoTable* io = rawio_table();

    if (n == "olist.get_item" || n == "oseq.get_item") {
        VariantArg out{-1, nullptr};
        int32_t st = (n == "olist.get_item" ? lst->get_item : seq->get_item)(arg(1), (int32_t)num(2), &out);
        PyObject* error = pending_error();
        PyObject* rec = st == 0 ? record(out) : Py_NewRef(Py_None);
        if (st == 0 && n == "oseq.get_item" && out.kind != VARIANT_REFERENCE && out.kind != VARIANT_VALUE)
            py_decref(out.ptr);
        return Py_BuildValue("((iN)N)", st, rec, error);
    }
    if (n == "iter.next") {
        void* item = nullptr;
        VariantArg out{-1, nullptr};
        int32_t st = iter_table()->next(arg(1), &item, &out);
        PyObject* error = pending_error();
        PyObject* rec = st == 0 ? record(out) : Py_NewRef(Py_None);
        if (item != nullptr) py_decref(item);
        return Py_BuildValue("((iN)N)", st, rec, error);
    }
    if (n == "olist.set_item") return answer(PyLong_FromLong(lst->set_item(arg(1), (int32_t)num(2), handed(arg(3)))));
    if (n == "olist.add") return answer(PyLong_FromLong(lst->add(arg(1), handed(arg(2)))));
    if (n == "olist.insert") return answer(PyLong_FromLong(lst->insert(arg(1), (int32_t)num(2), handed(arg(3)))));
    if (n == "olist.remove") return answer(PyLong_FromLong(lst->remove(arg(1), handed(arg(2)))));
    if (n == "olist.contains") return answer(PyLong_FromLong(lst->contains(arg(1), handed(arg(2)))));
    if (n == "olist.index_of") return answer(PyLong_FromLong(lst->index_of(arg(1), handed(arg(2)))));
    if (n == "oseq.contains") return answer(PyLong_FromLong(seq->contains(arg(1), handed(arg(2)))));
    if (n == "oseq.index_of") return answer(PyLong_FromLong(seq->index_of(arg(1), handed(arg(2)))));
    if (n == "ucol.list_length") return answer(PyLong_FromLong(col->list_length(arg(1))));
    if (n == "ucol.list_longlength") return answer(PyLong_FromLongLong(col->list_longlength(arg(1))));
    if (n == "ucol.sequence_length") return answer(PyLong_FromLong(col->sequence_length(arg(1))));
    if (n == "ucol.sequence_longlength") return answer(PyLong_FromLongLong(col->sequence_longlength(arg(1))));
    if (n == "ucol.object_length") return answer(PyLong_FromLong(col->object_length(arg(1))));
    if (n == "ucol.remove_at") return answer(PyLong_FromLong(col->remove_at(arg(1), (int32_t)num(2))));
    if (n == "ucol.clear") return answer(PyLong_FromLong(col->clear(arg(1))));
    if (n == "ucol.get_enumerator") return answer(static_cast<PyObject*>(col->get_enumerator(arg(1))));
    if (n == "ucol.create_fast_list") {
        // Fills the new list with the given items, as the managed side must before using it.
        PyObject* items = arg(1);
        void* list = nullptr;
        void** slots = col->create_fast_longlist(PyList_GET_SIZE(items), &list);
        for (Py_ssize_t k = 0; list != nullptr && k < PyList_GET_SIZE(items); ++k)
            lst->set_fast_item(slots, (int32_t)k, handed(PyList_GET_ITEM(items, k)));
        return answer(static_cast<PyObject*>(list));
    }
    if (n == "ucol.unicode_bytes") {
        void* holder = nullptr;
        int32_t length = -1;
        const char16_t* data = nullptr;
        int ok = col->unicode_bytes(arg(1), &holder, &length, &data);
        PyObject* units = PyList_New(0);
        for (int32_t k = 0; ok && k < length; ++k) {
            PyObject* unit = PyLong_FromLong(data[k]);
            PyList_Append(units, unit);
            Py_DECREF(unit);
        }
        if (holder != nullptr) py_decref(holder);
        return answer(Py_BuildValue("(iiN)", ok, length, units));
    }
    if (n == "tpo.write" || n == "tpo.try_write") {
        void* handle = handle_by_id(static_cast<uint64_t>(num(1)));
        int64_t key = num(2);
        if (n == "tpo.write") return answer(static_cast<PyObject*>(write_table()->tpo(handle, key)));
        void* out = reinterpret_cast<void*>(1);  // untouched when no type is registered
        int32_t st = tpo_table()->try_write(handle, key, &out);
        PyObject* obj = out == reinterpret_cast<void*>(1) ? PyUnicode_FromString("untouched")
                                                           : (out ? static_cast<PyObject*>(out) : Py_NewRef(Py_None));
        return answer(Py_BuildValue("(iN)", st, obj));
    }
    if (n == "olist.write_ilist" || n == "olist.write_arrlist" || n == "olist.write_array") {
        void* handle = handle_by_id(static_cast<uint64_t>(num(1)));
        auto fn = n == "olist.write_ilist" ? lst->write_ilist : n == "olist.write_arrlist" ? lst->write_arrlist
                                                                                           : lst->write_array;
        return answer(static_cast<PyObject*>(fn(handle)));
    }
    // Raw I/O: the stream is argument 1.
    PyObject* s = n.rfind("rawio.", 0) == 0 ? arg(1) : nullptr;
    if (n == "rawio.write") {
        Py_buffer view;
        if (PyObject_GetBuffer(arg(2), &view, PyBUF_SIMPLE) < 0) return nullptr;
        int32_t count = PyTuple_GET_SIZE(args) > 3 ? (int32_t)num(3) : (int32_t)view.len;
        int32_t r = io->write(s, view.buf, count);
        PyBuffer_Release(&view);
        return answer(PyLong_FromLong(r));
    }
    if (n == "rawio.write_byte") return answer(PyLong_FromLong(io->write_byte(s, (uint8_t)num(2))));
    if (n == "rawio.read") {
        int32_t count = (int32_t)num(2);
        std::string buf(count > 0 ? count : 0, '\0');
        int32_t r = io->read(s, buf.data(), count);
        return answer(Py_BuildValue("(iy#)", r, buf.data(), (Py_ssize_t)(r > 0 ? r : 0)));
    }
    if (n == "rawio.readbyte") return answer(PyLong_FromLong(io->readbyte(s)));
    if (n == "rawio.seek") return answer(PyLong_FromLongLong(io->seek(s, num(2), (int32_t)num(3))));
    if (n == "rawio.truncate") return answer(PyLong_FromLong(io->truncate(s, num(2))));
    if (n == "rawio.flush") return answer(PyLong_FromLong(io->flush(s)));
    if (n == "rawio.close") {
        io->close(s);
        return answer(nullptr);
    }
    if (n == "rawio.readable") return answer(PyLong_FromLong(io->readable(s)));
    if (n == "rawio.writable") return answer(PyLong_FromLong(io->writable(s)));
    if (n == "rawio.seekable") return answer(PyLong_FromLong(io->seekable(s)));
    if (n == "rawio.tell") return answer(PyLong_FromLongLong(io->tell(s)));
    if (n == "rawio.length") return answer(PyLong_FromLongLong(io->length(s)));
    return PyErr_Format(PyExc_LookupError, "no table entry '%s'", name);
}

// Calls a test member of a stand-in type; every such member has the signature (object, object, int64).
PyObject* call_test_member(const char* type_name, const char* member, PyObject* a, PyObject* b, long long n) {
    const Type* type = find_type(type_name);
    auto it = type != nullptr ? type->members().find(member) : decltype(type->members().end()){};
    if (type == nullptr || it == type->members().end()) return PyErr_Format(PyExc_LookupError, "no member %s", member);
    auto fn = reinterpret_cast<void* (*)(void*, void*, int64_t)>(it->second);
    auto* result = static_cast<PyObject*>(fn(a, b, n));
    if (result == nullptr && !PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "member failed without an error");
    return result;
}

// marshal(member, a=None, b=None, n=0): a member of the stand-in's Marshal test type.
PyObject* marshal(PyObject*, PyObject* args) {
    const char* member;
    PyObject *a = Py_None, *b = Py_None;
    long long n = 0;
    if (!PyArg_ParseTuple(args, "s|OOL", &member, &a, &b, &n)) return nullptr;
    return call_test_member("Brimle.Kovrin.Testing.Marshal", member, a, b, n);
}

// call(type, member, a=None, b=None, n=0): a test member (object, object, int64) of any stand-in type.
PyObject* call(PyObject*, PyObject* args) {
    const char *type, *member;
    PyObject *a = Py_None, *b = Py_None;
    long long n = 0;
    if (!PyArg_ParseTuple(args, "ss|OOL", &type, &member, &a, &b, &n)) return nullptr;
    return call_test_member(type, member, a, b, n);
}

}  // namespace

PyMethodDef kTableMethods[] = {
    {"entry", entry, METH_VARARGS, "entry(name, ...) -> (result, error)"},
    {"marshal", marshal, METH_VARARGS, "marshal(member, a=None, b=None, n=0)"},
    {"call", call, METH_VARARGS, "call(type, member, a=None, b=None, n=0): a test member of a stand-in type"},
    {nullptr, nullptr, 0, nullptr},
};
