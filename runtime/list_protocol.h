// The Python list protocol over a managed list binding, shared by the array, array-list, collection and
// list wrappers: items and slices, membership, the searches, sorting, repetition and concatenation into
// plain lists, and the list mutators. Each wrapper supplies an adapter, a class of static functions with
// uniform signatures over its own binding's members, and constants for the points where the wrappers
// differ:
//   Py_ssize_t length(PyObject* self)                      -1 with an error set
//   int get_item(void* h, int i, void** out)                "SqGetItem" (0 only with no error pending)
//   PyObject* get_item_no_check(void* h, int i)             "SqGetItemNoCheck"
//   int set_item(void* h, int i, In* v)                     "SqSetItem"
//   void set_item_no_check(void* h, int i, In* v)           the unchecked store
//   int set_items(void* h, VariantArg* src, int start, int count, int step)   "MpSetItems"
//   int contains(void* h, In* v), int count_of(void* h, In* v)
//   int index_by(void* h, int has_start, int start, int has_stop, int stop, In* v)
//   void sort(void* h, int reverse), void reverse(void* h)
// and, for the mutable lists, add, insert, remove, remove_at, pop, clear, inplace_concat, inplace_repeat,
// remove_items ("MpRemoveItems") and reserve (false with an error set).
//   kDeletes                  item and slice deletion is allowed (arrays refuse it)
//   kRepeatLimit              the largest size of a repeated list
//   kSnapshotEverySource      slice assignment reads every sized source whole before the first store,
//                             not only a wrapped one
//   kContiguousFromLowest     a contiguous slice deletion is handed over by its lowest index
//   kRepeatReadsAll           a repetition by n <= 0 still reads every item once (and fails as a read does)
// In is the record an item travels in and `convert` its "O&" converter (1, or 0 with an error set):
// the untyped wrappers take VariantItems' variant form, the generic arrays their element's own form.
// Only the members an operation calls need to exist: the templates instantiate what is used.
#pragma once

#include "item_path.h"
#include "list_protocol_support.h"

namespace list_protocol {

template <class B>
struct ListProtocol {
    using In = typename B::In;
    static bool convert(PyObject* value, In* record) { return B::convert(value, record) == 1; }

    static void* handle(PyObject* self) { return fn_handle_of(self); }

    // ---- items and slices ----

    // The checked read of item i (a negative index already counted from the end once): "SqGetItem". The
    // adapter's get_item answers 0 only with no error pending, so a read that succeeded is returned as it is.
    __attribute__((always_inline)) static PyObject* read_item(PyObject* self, Py_ssize_t i) {
        if (index_out_of_int32(i)) return nullptr;
        return read_int32_item(self, static_cast<int>(i));
    }
    __attribute__((always_inline)) static PyObject* read_int32_item(PyObject* self, int i) {
        void* out = nullptr;
        int status = B::get_item(handle(self), i, &out);
        if (status == 0 && out != nullptr) [[likely]]
            return static_cast<PyObject*>(out);
        return failed_read(status, static_cast<PyObject*>(out));
    }
    __attribute__((noinline, cold)) static PyObject* failed_read(int status, PyObject* item) {
        Py_XDECREF(item);
        if (PyErr_Occurred()) return nullptr;
        if (status == 2)
            PyErr_SetString(PyExc_IndexError, "list index out of range");
        else
            managed_failure("SqGetItem");
        return nullptr;
    }
    static PyObject* sq_item(PyObject* self, Py_ssize_t i) { return read_item(self, i); }

    static int refuse_deletion() {
        PyErr_SetString(PyExc_ValueError, "elements removing not supported");
        return -1;
    }

    // a[i] = v through "SqSetItem", del a[i] through "RemoveAt".
    static int sq_ssitem(PyObject* self, Py_ssize_t i, PyObject* value) {
        if constexpr (!B::kDeletes) {
            if (value == nullptr) return refuse_deletion();
        }
        if (index_out_of_int32(i)) return -1;
        void* h = handle(self);
        int status;
        if constexpr (B::kDeletes) {
            if (value == nullptr) {
                status = B::remove_at(h, static_cast<int>(i));
                return item_status(status, "RemoveAt");
            }
        }
        In record{};
        if (!convert(value, &record)) return -1;
        status = B::set_item(h, static_cast<int>(i), &record);
        return item_status(status, "SqSetItem");
    }

    static int item_status(int status, const char* member) {
        if (PyErr_Occurred()) return -1;
        if (status == 0) return 0;
        if (status == 2)
            PyErr_SetString(PyExc_IndexError, "list index out of range");
        else
            managed_failure(member);
        return -1;
    }

    // A new list of the items at start, start + step, ... (count of them).
    static PyObject* read_slice(PyObject* self, const SliceRange& r) {
        PyObject* list = PyList_New(r.count);
        if (list == nullptr || r.count == 0) return list;
        void* h = handle(self);
        for (Py_ssize_t k = 0; k < r.count; ++k) {
            PyObject* item = B::get_item_no_check(h, r.at(k));
            if (item == nullptr || PyErr_Occurred()) {
                Py_XDECREF(item);
                managed_failure("SqGetItemNoCheck");
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(list, k, item);
        }
        return list;
    }

    // c[k]: the length first ("SqLength"), then the item or the slice. A loop's key, an int of one digit,
    // takes the short way; any other key the whole one. On the loops' path (item_path.h: the link script
    // names this function's section, which GCC gives every template's function).
    BRIMLE_ITEM_PATH static PyObject* mp_subscript(PyObject* self, PyObject* key) {
        Py_ssize_t i;
        if (PyLong_CheckExact(key) && fn_read_one_digit_int(key, &i)) [[likely]] {
            Py_ssize_t length = B::length(self);
            if (length < 0) return nullptr;
            // |i| < 2**30 and 0 <= length < 2**31: the index read fits int32 either way.
            return read_int32_item(self, static_cast<int>(i < 0 ? i + length : i));
        }
        return mp_subscript_any(self, key);
    }
    __attribute__((noinline)) static PyObject* mp_subscript_any(PyObject* self, PyObject* key) {
        Py_ssize_t length = B::length(self);
        if (length < 0) return nullptr;
        if (PyLong_CheckExact(key) || PyIndex_Check(key)) {
            Py_ssize_t i;
            if (!integer_key(key, length, &i)) return nullptr;
            return read_item(self, i);
        }
        if (PySlice_Check(key)) {
            SliceRange r;
            if (!r.read(key, length)) return nullptr;
            return read_slice(self, r);
        }
        return not_an_index_key(key);
    }

    // del a[s]: the range is handed over from its highest index down (a contiguous one by its lowest where
    // the binding asks for it), so that one removal never shifts an index still to be removed.
    static int delete_slice(PyObject* self, const SliceRange& r) {
        if constexpr (!B::kDeletes) {
            return refuse_deletion();
        } else {
            Py_ssize_t start = r.start, step = r.step, count = r.count;
            if (step > 0) {
                start = start + (count - 1) * step;
                step = -step;
            }
            if constexpr (B::kContiguousFromLowest) {
                if (step == -1) start = start - count + 1;
            }
            if (start < 0) start = 0;
            B::remove_items(handle(self), static_cast<int>(start), static_cast<int>(count), static_cast<int>(step));
            return PyErr_Occurred() ? -1 : 0;
        }
    }

    static int store_one(void* h, int index, PyObject* item) {
        In record{};
        if (!convert(item, &record)) return -1;
        B::set_item_no_check(h, index, &record);
        return PyErr_Occurred() ? -1 : 0;
    }

    // Item k of the exact list or tuple `source` stored at `index`, held across its conversion; nothing is
    // stored when the conversion left the source no longer of `size` items.
    static int store_held(void* h, int index, PyObject* source, Py_ssize_t k, Py_ssize_t size) {
        PyObject* item = Py_NewRef(PySequence_Fast_GET_ITEM(source, k));
        In record{};
        int rc = convert(item, &record) ? 0 : -1;
        if (rc == 0 && PySequence_Fast_GET_SIZE(source) != size) rc = size_mismatch(PySequence_Fast_GET_SIZE(source), size);
        if (rc == 0) {
            B::set_item_no_check(h, index, &record);
            rc = PyErr_Occurred() ? -1 : 0;
        }
        Py_DECREF(item);
        return rc;
    }

    static int size_mismatch(Py_ssize_t size, Py_ssize_t count) {
        PyErr_Format(PyExc_ValueError, "attempt to assign sequence of size %zd to extended slice of size %zd", size,
                     count);
        return -1;
    }

    // a[s] = v with a source of exactly the slice's size; a wrapped source is offered whole to "MpSetItems"
    // first.
    static int assign_slice(PyObject* self, const SliceRange& r, PyObject* value) {
        void* h = handle(self);
        if (exact_list_or_tuple(value)) {
            // Read by index with each item held: its conversion, and the store, may run Python code that
            // changes the list (the enum test consults an item's __class__, a replaced item's __del__ runs).
            // A list no longer of the slice's size stops the assignment before the next store.
            Py_INCREF(value);
            int rc = 0;
            for (Py_ssize_t k = 0; rc == 0 && (k == 0 || k < r.count); ++k) {
                if (PySequence_Fast_GET_SIZE(value) != r.count)
                    rc = size_mismatch(PySequence_Fast_GET_SIZE(value), r.count);
                else if (k < r.count)
                    rc = store_held(h, r.at(k), value, k, r.count);
            }
            Py_DECREF(value);
            return rc;
        }
        if (!PySequence_Check(value) || !has_sq_length(value)) {
            PyErr_SetString(PyExc_TypeError, kMustAssign);
            return -1;
        }
        Py_ssize_t size = PySequence_Size(value);
        if (size < 0) return -1;
        if (size != r.count) return size_mismatch(size, r.count);
        VariantArg source{VARIANT_HANDLE_REFERENCE, nullptr};
        bool is_wrapper = wrapper_record(value, &source);
        if (is_wrapper) {
            int done = B::set_items(h, &source, r.at(0), static_cast<int>(r.count), static_cast<int>(r.step));
            if (PyErr_Occurred()) return -1;
            if (done == 1) return 0;
        }
        if (r.count == 0) return 0;
        if (!is_wrapper && !B::kSnapshotEverySource) {
            for (Py_ssize_t k = 0; k < r.count; ++k) {
                PyObject* item = PySequence_GetItem(value, k);
                if (item == nullptr) return -1;
                int rc = store_one(h, r.at(k), item);
                Py_DECREF(item);
                if (rc < 0) return -1;
            }
            return 0;
        }
        // A source that reads the target itself (a[::-1] = a, or another wrapper over the same managed
        // object) is read whole before the first store, so that it sees the old items.
        PyObject* snapshot = PyList_New(r.count);
        if (snapshot == nullptr) return -1;
        for (Py_ssize_t k = 0; k < r.count; ++k) {
            PyObject* item = PySequence_GetItem(value, k);
            if (item == nullptr) {
                Py_DECREF(snapshot);
                return -1;
            }
            PyList_SET_ITEM(snapshot, k, item);
        }
        int rc = 0;
        for (Py_ssize_t k = 0; k < r.count && rc == 0; ++k) rc = store_one(h, r.at(k), PyList_GET_ITEM(snapshot, k));
        Py_DECREF(snapshot);
        return rc;
    }

    static int mp_ssubscript(PyObject* self, PyObject* key, PyObject* value) {
        Py_ssize_t length = B::length(self);
        if (length < 0) return -1;
        if (PyIndex_Check(key)) {
            Py_ssize_t i;
            if (!integer_key(key, length, &i)) return -1;
            return sq_ssitem(self, i, value);
        }
        if (PySlice_Check(key)) {
            SliceRange r;
            if (!r.read(key, length)) return -1;
            if (value == nullptr) return delete_slice(self, r);
            return assign_slice(self, r, value);
        }
        not_an_index_key(key);
        return -1;
    }

    // ---- membership and searches ----

    static int sq_contains(PyObject* self, PyObject* value) {
        In record{};
        if (!convert(value, &record)) return -1;
        int found = B::contains(handle(self), &record);
        if (PyErr_Occurred()) return -1;
        return found != 0 ? 1 : 0;
    }

    static PyObject* contains(PyObject* self, PyObject* value) {
        int found = sq_contains(self, value);
        return found < 0 ? nullptr : PyBool_FromLong(found);
    }

    static PyObject* count(PyObject* self, PyObject* value) {
        In record{};
        if (!convert(value, &record)) return nullptr;
        int n = B::count_of(handle(self), &record);
        if (PyErr_Occurred()) return nullptr;
        return PyLong_FromLong(n);
    }

    static PyObject* index(PyObject* self, PyObject* args) {
        In record{};
        Py_ssize_t start = 0, stop = 0;
        if (!PyArg_ParseTuple(args, "O&|nn:index", B::convert, &record, &start, &stop))
            return nullptr;
        if (index_out_of_int32(start) || index_out_of_int32(stop)) return nullptr;
        Py_ssize_t given = PyTuple_GET_SIZE(args);
        int at = B::index_by(handle(self), given >= 2 ? 1 : 0, static_cast<int>(start), given >= 3 ? 1 : 0,
                             static_cast<int>(stop), &record);
        if (PyErr_Occurred()) return nullptr;
        if (at >= 0) return PyLong_FromLong(at);
        PyErr_SetString(PyExc_ValueError, "value is not in list");
        return nullptr;
    }

    // ---- order ----

    static PyObject* sort(PyObject* self, PyObject* args, PyObject* kwds) {
        static const char* keywords[] = {"key", "reverse", nullptr};
        PyObject* key = nullptr;
        int reverse = 0;
        if (!PyArg_ParseTupleAndKeywords(args, kwds, "|Op:sort", const_cast<char**>(keywords), &key, &reverse))
            return nullptr;
        if (key != nullptr && key != Py_None) {
            PyErr_SetString(PyExc_ValueError, "custom sorting key is not supported");
            return nullptr;
        }
        B::sort(handle(self), reverse ? 1 : 0);
        return none_or_failure();
    }

    static PyObject* reverse(PyObject* self, PyObject*) {
        B::reverse(handle(self));
        return none_or_failure();
    }

    // ---- plain lists: repetition, copies, concatenation ----

    // The items read by index with one "SqGetItemNoCheck" call each (without a list: read and released).
    static bool fill_by_index(PyObject* self, Py_ssize_t length, PyObject* list, Py_ssize_t times) {
        void* h = handle(self);
        for (Py_ssize_t i = 0; i < length; ++i) {
            PyObject* item = B::get_item_no_check(h, static_cast<int>(i));
            if (item == nullptr || PyErr_Occurred()) {
                Py_XDECREF(item);
                managed_failure("SqGetItemNoCheck");
                return false;
            }
            if (list != nullptr)
                store_repeated(list, i, length, times, item);
            else
                Py_DECREF(item);
        }
        return true;
    }

    static PyObject* sq_repeat(PyObject* self, Py_ssize_t n) {
        Py_ssize_t length = B::length(self);
        if (length < 0) return nullptr;
        if (length == 0) return PyList_New(0);
        if (n <= 0) {
            if constexpr (B::kRepeatReadsAll) {
                if (!fill_by_index(self, length, nullptr, 0)) return nullptr;
            }
            return PyList_New(0);
        }
        PyObject* list = new_result_list(length, n, 0, B::kRepeatLimit);
        if (list == nullptr) return nullptr;
        if (!fill_by_index(self, length, list, n)) {
            Py_DECREF(list);
            return nullptr;
        }
        return list;
    }

    static PyObject* copy(PyObject* self, PyObject*) { return sq_repeat(self, 1); }

    // c + x: the collection's L items (through `fill`) followed by x's, in a new list.
    static PyObject* concat_with(PyObject* self, PyObject* other, ItemFill fill) {
        Py_ssize_t length = B::length(self);
        if (length < 0) return nullptr;
        if (exact_list_or_tuple(other)) {
            PyObject* fast = PySequence_Fast(other, kNotIterable);
            if (fast == nullptr) return nullptr;
            Py_ssize_t size = PySequence_Fast_GET_SIZE(fast);
            PyObject* result = new_result_list(length, 1, size);
            if (result == nullptr) {
                Py_DECREF(fast);
                return nullptr;
            }
            // x's items are taken first: reading the collection's may run Python code that changes x.
            PyObject** items = PySequence_Fast_ITEMS(fast);
            for (Py_ssize_t j = 0; j < size; ++j) PyList_SET_ITEM(result, length + j, Py_NewRef(items[j]));
            Py_DECREF(fast);
            if (!fill(self, length, result, 1)) {
                Py_DECREF(result);
                return nullptr;
            }
            return result;
        }
        if (PySequence_Check(other) && has_sq_length(other)) {
            Py_ssize_t size = PySequence_Size(other);
            if (size < 0) return nullptr;
            PyObject* result = new_result_list(length, 1, size);
            if (result == nullptr) return nullptr;
            if (!fill(self, length, result, 1)) {
                Py_DECREF(result);
                return nullptr;
            }
            for (Py_ssize_t j = 0; j < size; ++j) {
                PyObject* item = PySequence_GetItem(other, j);
                if (item == nullptr) {
                    Py_DECREF(result);
                    return nullptr;
                }
                PyList_SET_ITEM(result, length + j, item);
            }
            return result;
        }
        if (!is_iterable_or_sequence(other)) {
            PyErr_SetString(PyExc_ValueError, kNotIterableOrSequence);
            return nullptr;
        }
        PyObject* result = PyList_New(length);
        if (result == nullptr) return nullptr;
        if (!fill(self, length, result, 1)) {
            Py_DECREF(result);
            return nullptr;
        }
        PyObject* it = PyObject_GetIter(other);
        if (it == nullptr) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, kNotIterable);
            Py_DECREF(result);
            return nullptr;
        }
        while (PyObject* item = PyIter_Next(it)) {
            int rc = PyList_Append(result, item);
            Py_DECREF(item);
            if (rc < 0) break;
        }
        Py_DECREF(it);
        if (PyErr_Occurred()) {
            Py_DECREF(result);
            return nullptr;
        }
        return result;
    }

    static PyObject* sq_concat(PyObject* self, PyObject* other) { return concat_with(self, other, fill_by_index); }

    // ---- the list mutators ----

    // Adds one item as append does; false with an error set.
    static bool add_one(void* h, PyObject* item) {
        In record{};
        if (!convert(item, &record)) return false;
        B::add(h, &record);
        return !PyErr_Occurred();
    }

    static PyObject* append(PyObject* self, PyObject* value) {
        if (!add_one(handle(self), value)) return nullptr;
        Py_RETURN_NONE;
    }

    static PyObject* insert(PyObject* self, PyObject* args) {
        Py_ssize_t index = 0;
        In record{};
        if (!PyArg_ParseTuple(args, "nO&:insert", &index, B::convert, &record)) return nullptr;
        if (index_out_of_int32(index)) return nullptr;
        B::insert(handle(self), static_cast<int>(index), &record);
        return none_or_failure();
    }

    // A wrapped source is offered whole to "SqInplaceConcat" first; otherwise the items are added one by
    // one, a sized source's count reserved first.
    static PyObject* extend(PyObject* self, PyObject* other) {
        void* h = handle(self);
        VariantArg source{VARIANT_HANDLE_REFERENCE, nullptr};
        if (wrapper_record(other, &source)) {
            int done = B::inplace_concat(h, &source);
            if (PyErr_Occurred()) return nullptr;
            if (done == 1) Py_RETURN_NONE;
        }
        if (exact_list_or_tuple(other)) {
            // Read by index with each item held across its conversion and its addition (either may run
            // Python code that changes the list): no more items than it had, and none past its end now.
            Py_INCREF(other);
            Py_ssize_t size = PySequence_Fast_GET_SIZE(other);
            bool ok = B::reserve(h, size);
            for (Py_ssize_t k = 0; ok && k < size && k < PySequence_Fast_GET_SIZE(other); ++k) {
                PyObject* item = Py_NewRef(PySequence_Fast_GET_ITEM(other, k));
                ok = add_one(h, item);
                Py_DECREF(item);
            }
            Py_DECREF(other);
            if (!ok) return nullptr;
            Py_RETURN_NONE;
        }
        if (PySequence_Check(other) && has_sq_length(other)) {
            Py_ssize_t size = PySequence_Size(other);
            if (size < 0) return nullptr;
            if (!B::reserve(h, size)) return nullptr;
            for (Py_ssize_t k = 0; k < size; ++k) {
                PyObject* item = PySequence_GetItem(other, k);
                if (item == nullptr) return nullptr;
                bool ok = add_one(h, item);
                Py_DECREF(item);
                if (!ok) return nullptr;
            }
            Py_RETURN_NONE;
        }
        if (!is_iterable_or_sequence(other)) {
            PyErr_SetString(PyExc_ValueError, kNotIterableOrSequence);
            return nullptr;
        }
        PyObject* it = PyObject_GetIter(other);
        if (it == nullptr) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, kNotIterable);
            return nullptr;
        }
        while (PyObject* item = PyIter_Next(it)) {
            bool ok = add_one(h, item);
            Py_DECREF(item);
            if (!ok) break;
        }
        Py_DECREF(it);
        return none_or_failure();
    }

    static PyObject* sq_inplace_concat(PyObject* self, PyObject* other) {
        PyObject* done = extend(self, other);
        if (done == nullptr) return nullptr;
        Py_DECREF(done);
        return Py_NewRef(self);
    }

    static PyObject* sq_inplace_repeat(PyObject* self, Py_ssize_t n) {
        if (!fits_int32(n))
            return PyErr_Format(PyExc_OverflowError, "the value of 'count' (%zi) is out of the INT32 range", n);
        B::inplace_repeat(handle(self), static_cast<int>(n));
        if (PyErr_Occurred()) return nullptr;
        return Py_NewRef(self);
    }

    static PyObject* remove(PyObject* self, PyObject* value) {
        In record{};
        if (!convert(value, &record)) return nullptr;
        int removed = B::remove(handle(self), &record);
        if (PyErr_Occurred()) return nullptr;
        if (removed != 0) Py_RETURN_NONE;
        PyErr_SetString(PyExc_ValueError, "list.remove(x): x not in list");
        return nullptr;
    }

    static PyObject* pop(PyObject* self, PyObject* args) {
        Py_ssize_t given = PyTuple_GET_SIZE(args);
        if (fn_check_args_count_out_of_range(given, "pop", 0, 1)) return nullptr;
        int has_index = 0;
        Py_ssize_t index = 0;
        if (given == 1 && PyTuple_GET_ITEM(args, 0) != Py_None) {
            if (!fn_conv_py_obj_to_ssize_t(PyTuple_GET_ITEM(args, 0), &index)) return nullptr;
            if (index_out_of_int32(index)) return nullptr;
            has_index = 1;
        }
        void* out = nullptr;
        int status = B::pop(handle(self), has_index, static_cast<int>(index), &out);
        auto* item = static_cast<PyObject*>(out);
        if (PyErr_Occurred()) {
            Py_XDECREF(item);
            return nullptr;
        }
        if (status == 0 && item != nullptr) return item;
        Py_XDECREF(item);
        if (status == 1)
            PyErr_SetString(PyExc_IndexError, "pop from empty list");
        else if (status == 2)
            PyErr_SetString(PyExc_IndexError, "pop index out of range");
        else
            managed_failure("Pop");
        return nullptr;
    }

    static PyObject* clear(PyObject* self, PyObject*) {
        B::clear(handle(self));
        return none_or_failure();
    }
};

}  // namespace list_protocol
