// _IColWrapper, _IListWrapper, _RoColBaseWrapper and _ColBaseWrapper: managed collections and lists seen
// as Python containers. Reading slices, concatenation, repetition and copies make plain Python lists; the
// in-place operations change the managed list.
#include "interop_collection.h"

#include <climits>
#include <vector>

#include "../host/clr_hosts.h"
#include "../host/errors.h"
#include "arg_helpers.h"
#include "clr_object.h"
#include "interop_enumerable.h"
#include "list_protocol.h"
#include "marks.h"
#include "slice.h"
#include "variant.h"
#include "runtime/interop_bindings.h"

// ---- binding singletons ------------------------------------------------------------------------------

PyHost_ph_ICol::PyHost_ph_ICol() {
    // Binding happens in the constructor: the member table is expanded by the macro and matched
    // against one managed type name, with the outcome left in state_. The constructor returns
    // normally even if binding failed, so state_ has to be consulted through one of the validity
    // checks before a bound member is called.
    fn_bind_interop(state_, BRIMLE_MANAGED_SiApiCntCollection,
                    {BRIMLE_BIND_COLLECTION(BRIMLE_INTEROP_MEMBER)});
}

PyHost_ph_ICol& PyHost_ph_ICol::get_instance() {
    // A function-local static delays binding until the first caller asks for it, and C++
    // guarantees that concurrent first calls construct it once. Later calls return the same
    // object, so the binding is attempted once per process.
    static PyHost_ph_ICol instance;
    return instance;
}

PyHost_ph_IList::PyHost_ph_IList() {
    fn_bind_interop(state_, BRIMLE_MANAGED_SiApiCntList,
                    {BRIMLE_BIND_LIST(BRIMLE_INTEROP_MEMBER)});
}

PyHost_ph_IList& PyHost_ph_IList::get_instance() {
    static PyHost_ph_IList instance;
    return instance;
}

template <int kWhich>
PyHost_ph_ColBaseOf<kWhich>::PyHost_ph_ColBaseOf() {
    // kWhich picks the managed type and nothing else: 0 binds the mutable collection base, any
    // other value the read-only one. Both share one member table, so a member added there has to
    // exist on both managed sides.
    const char* managed = kWhich == 0 ? BRIMLE_MANAGED_SiApiCollectionBase
                                      : BRIMLE_MANAGED_SiApiReadOnlyCollectionBase;
    fn_bind_interop(state_, managed,
                    {BRIMLE_BIND_COLLECTION_BASE(BRIMLE_INTEROP_MEMBER)});
}

template <int kWhich>
PyHost_ph_ColBaseOf<kWhich>& PyHost_ph_ColBaseOf<kWhich>::get_instance() {
    static PyHost_ph_ColBaseOf instance;
    return instance;
}

// The template's member definitions live in this source file, so these explicit instantiations are
// what gives other translation units something to link against. A further kWhich value would need
// its own line here.
template class PyHost_ph_ColBaseOf<0>;
template class PyHost_ph_ColBaseOf<1>;

// ---- validity ----------------------------------------------------------------------------------------

namespace {

// Combines the collection's own binding with the iterable check, because the wrapper type takes
// its tp_iter from the iterable code. The combined state is computed on the first call and kept,
// so the checks in the list are not gathered again on later calls.
const PyHostState& wrpPye_uafn_icol_get_aggregate_host_state() {
    static const PyHostState state =
        fn_interop_host_state(PyHost_ph_ICol::get_instance().state(), {wrpPye_bltp_iterable_is_not_valid});
    return state;
}

// A list wrapper borrows its length from the collection binding and its iterator from the iterable
// code, so both layers have to be usable besides the list binding itself.
const PyHostState& wrpPye_uafn_ilist_get_aggregate_host_state() {
    static const PyHostState state = fn_interop_host_state(
        PyHost_ph_IList::get_instance().state(), {wrpPye_bltp_icollection_is_not_valid, wrpPye_bltp_iterable_is_not_valid});
    return state;
}

// This base reuses the list slots and methods wholesale, hence the list check on top of the
// collection and iterable ones. A new slot borrowed from another layer needs that layer's check
// added here too.
const PyHostState& wrpPye_uafn_colbase_create_aggregate_host_state() {
    static const PyHostState state =
        fn_interop_host_state(PyHost_ph_ColBase::get_instance().state(),
                              {wrpPye_bltp_ilist_is_not_valid, wrpPye_bltp_icollection_is_not_valid,
                               wrpPye_bltp_iterable_is_not_valid});
    return state;
}

// No list check appears here because the read-only base is assembled from the collection slots and
// methods, none of which call the list binding.
const PyHostState& wrpPye_uafn_rocolbase_create_aggregate_host_state() {
    static const PyHostState state =
        fn_interop_host_state(PyHost_ph_RoColBase::get_instance().state(),
                              {wrpPye_bltp_icollection_is_not_valid, wrpPye_bltp_iterable_is_not_valid});
    return state;
}

}  // namespace

// A true result means the type is unusable and the error is already set, so callers return their
// failure value at once without raising anything themselves. The sense is inverted compared with a
// usual "is valid" test.
bool wrpPye_uafn_icol_invalidate() { return fn_raise_if_not_valid(wrpPye_uafn_icol_get_aggregate_host_state()); }
bool wrpPye_uafn_ilist_invalidate() { return fn_raise_if_not_valid(wrpPye_uafn_ilist_get_aggregate_host_state()); }
bool wrpPye_uafn_colbase_invalidate() {
    return fn_raise_if_not_valid(wrpPye_uafn_colbase_create_aggregate_host_state());
}
bool wrpPye_uafn_rocolbase_invalidate() {
    return fn_raise_if_not_valid(wrpPye_uafn_rocolbase_create_aggregate_host_state());
}

// The collection and list interfaces report their own binding; the two bases report their whole state.
bool wrpPye_bltp_icollection_is_not_valid(std::string& text) noexcept {
    // Reporting just this layer suits the aggregate states above, which name the list, collection
    // and iterable checks side by side; each layer then contributes its own text.
    return fn_interop_binding_text(PyHost_ph_ICol::get_instance().state(), text);
}
bool wrpPye_bltp_ilist_is_not_valid(std::string& text) noexcept {
    return fn_interop_binding_text(PyHost_ph_IList::get_instance().state(), text);
}
bool wrpPye_bltp_colbase_is_not_valid(std::string& text) noexcept {
    return fn_host_state_text(wrpPye_uafn_colbase_create_aggregate_host_state(), text);
}
bool wrpPye_bltp_rocolbase_is_not_valid(std::string& text) noexcept {
    return fn_host_state_text(wrpPye_uafn_rocolbase_create_aggregate_host_state(), text);
}

// ---- shared helpers ---------------------------------------------------------------------------------------

namespace {

using list_protocol::has_sq_length;
using list_protocol::is_iterable_or_sequence;
using list_protocol::kNotIterableOrSequence;
using list_protocol::store_repeated;
using list_protocol::wrapper_record;

const PyHost_ph_ICol& icol() { return PyHost_ph_ICol::get_instance(); }
const PyHost_ph_IList& ilist() { return PyHost_ph_IList::get_instance(); }


// The collection's items come from Python iteration of the wrapper itself and must number exactly L.
bool fill_by_walk(PyObject* self, Py_ssize_t length, PyObject* list, Py_ssize_t times) {
    // Walks the wrapper once, whatever the repeat count, and writes into a list the caller has
    // already sized. On false an error is set and the list may be partly filled; the caller still
    // owns it and must release it.
    PyObject* it = PyObject_GetIter(self);
    if (it == nullptr) {
        // An iterator failure that set its own error keeps it; the ValueError is supplied only
        // when none is pending, because returning false without an error would break the Python
        // calling convention.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ValueError, "the collection was modified during the operation");
        return false;
    }
    bool ok = true;
    for (Py_ssize_t j = 0; j < length; ++j) {
        PyObject* item = PyIter_Next(it);
        // PyIter_Next gives null both at the end and on an error. Either way fewer than length
        // items arrived, so whatever is pending is cleared and replaced by the one ValueError.
        // With length 3 and two items, the failure comes at j = 2.
        if (item == nullptr) {
            PyErr_Clear();
            PyErr_SetString(PyExc_ValueError, kNotIterableOrSequence);
            ok = false;
            break;
        }
        // PyIter_Next returned a new reference, and nothing in this loop releases it:
        // store_repeated takes it over along with the job of placing the item for each of the
        // repetitions.
        store_repeated(list, j, length, times, item);
    }
    if (ok) {
        // One more step past length detects a collection that yields too many items. The extra
        // reference is released before the error is set. A null result here is the good case,
        // unless an error is pending, and that error is passed on unchanged.
        PyObject* extra = PyIter_Next(it);
        if (extra != nullptr) {
            Py_DECREF(extra);
            PyErr_SetString(PyExc_ValueError, kNotIterableOrSequence);
            ok = false;
        } else if (PyErr_Occurred()) {
            ok = false;
        }
    }
    Py_DECREF(it);
    return ok;
}


// The list protocol's view of the collection binding; the length of any list-like wrapper comes from it.
struct IColBinding : list_protocol::VariantItems {
    // Going through the slot function instead of the raw host member brings the validity check and
    // the negative-length check along, so the list protocol gets either a usable length or -1 with
    // an error set.
    static Py_ssize_t length(PyObject* self) { return wrpPye_bltp_icol_sq_length(self); }
    static int contains(void* h, VariantArg* v) { return icol().sq_contains(h, v); }
    static int count_of(void* h, VariantArg* v) { return icol().count_of(h, v); }
};

// The list protocol's view of the list binding.
struct IListBinding : IColBinding {
    // These constants and the static functions below are resolved at compile time by the
    // ListProtocol template. IListBinding hides the inherited contains and count_of with its own
    // versions, while length is deliberately inherited and so still runs through the collection
    // binding.
    static constexpr bool kDeletes = true;
    static constexpr Py_ssize_t kRepeatLimit = PY_SSIZE_T_MAX;
    static constexpr bool kSnapshotEverySource = false;
    static constexpr bool kContiguousFromLowest = false;

    // Indexes, counts and steps cross to the managed side as int, so a Py_ssize_t has to be
    // brought into int range before any of these functions is reached; the forwarding itself
    // checks nothing. This read alone also passes its status through checked_status.
    static int get_item(void* h, int i, void** out) { return list_protocol::checked_status(ilist().sq_get_item(h, i, out)); }
    static PyObject* get_item_no_check(void* h, int i) { return ilist().sq_get_item_no_check(h, i); }
    static int set_item(void* h, int i, VariantArg* v) { return ilist().sq_set_item(h, i, v); }
    static void set_item_no_check(void* h, int i, VariantArg* v) { ilist().sq_set_item_no_check(h, i, v); }
    static int set_items(void* h, VariantArg* src, int start, int count, int step) {
        return ilist().mp_set_items(h, src, start, count, step);
    }
    static int contains(void* h, VariantArg* v) { return ilist().sq_contains(h, v); }
    static int count_of(void* h, VariantArg* v) { return ilist().count_of(h, v); }
    // The bounds travel as pairs: hs qualifies s and he qualifies e. Keeping the order of the six
    // arguments matters, because four of them are plain ints and the compiler would accept them
    // swapped.
    static int index_by(void* h, int hs, int s, int he, int e, VariantArg* v) {
        return ilist().index_by(h, hs, s, he, e, v);
    }
    static void sort(void* h, int rev) { ilist().sort(h, rev); }
    static void reverse(void* h) { ilist().reverse(h); }
    static void add(void* h, VariantArg* v) { ilist().add(h, v); }
    static void insert(void* h, int i, VariantArg* v) { ilist().insert(h, i, v); }
    static int remove(void* h, VariantArg* v) { return ilist().remove(h, v); }
    static int remove_at(void* h, int i) { return ilist().remove_at(h, i); }
    static int pop(void* h, int has_index, int index, void** out) { return ilist().pop(h, has_index, index, out); }
    static void clear(void* h) { ilist().clear(h); }
    static int inplace_concat(void* h, VariantArg* src) { return ilist().sq_inplace_concat(h, src); }
    static void inplace_repeat(void* h, int n) { ilist().sq_inplace_repeat(h, n); }
    static void remove_items(void* h, int start, int count, int step) { ilist().mp_remove_items(h, start, count, step); }
    // Nothing is reserved ahead of an extension.
    static bool reserve(void*, Py_ssize_t) { return true; }
};

using IColOps = list_protocol::ListProtocol<IColBinding>;
using IListOps = list_protocol::ListProtocol<IListBinding>;

}  // namespace

// ---- the collection protocol ----------------------------------------------------------------------------


Py_ssize_t wrpPye_bltp_icol_sq_length(PyObject* self) noexcept {
    // Returns the length, or -1 with a Python error set, which is what CPython expects from a
    // length slot. The collection, list and base types all use it for len(), and the other
    // operations here build on it.
    const PyHost_ph_ICol& host = icol();
    // The array wrappers reach this length too; they must not call through a member that never bound.
    if (host.is_not_valid()) {
        PyErr_SetString(PyExc_TypeError, host.error_msg().c_str());
        return -1;
    }
    int32_t n = host.sq_length(fn_handle_of(self));
    // The pending error is tested before the number, since after a managed failure n carries no
    // meaning. Testing n first could overwrite the real exception with the ValueError below.
    if (PyErr_Occurred()) return -1;
    // A negative count without an error must not be returned as it is: CPython reads a negative
    // length as failure and would then find no exception set.
    if (n < 0) {
        PyErr_SetString(PyExc_ValueError, "the managed collection reported a negative length");
        return -1;
    }
    return n;
}

PyObject* wrpPye_bltp_icol_length_get(PyObject* self, void*) noexcept { return wrpPye_bltp_icol_length(self, nullptr); }

PyObject* wrpPye_bltp_icol_length(PyObject* self, PyObject*) {
    Py_ssize_t n = wrpPye_bltp_icol_sq_length(self);
    // A negative n means the slot function has already set the error, so null is returned without
    // touching it.
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

int wrpPye_bltp_icol_sq_contains(PyObject* self, PyObject* value) noexcept { return IColOps::sq_contains(self, value); }
PyObject* wrpPye_bltp_icol_contains(PyObject* self, PyObject* value) noexcept { return IColOps::contains(self, value); }
PyObject* wrpPye_bltp_icol_count(PyObject* self, PyObject* value) noexcept { return IColOps::count(self, value); }
PyObject* wrpPye_bltp_icol_sq_concat(PyObject* self, PyObject* other) noexcept {
    // The collection type has no item slot, so its elements are obtained by iteration:
    // fill_by_walk is handed to the shared concatenation as the way to read the left operand.
    return IColOps::concat_with(self, other, fill_by_walk);
}

PyObject* wrpPye_bltp_icol_sq_repeat(PyObject* self, Py_ssize_t n) noexcept {
    // The length is fetched before n is looked at, so an unusable binding or a failing count
    // raises even when the result would have been empty.
    Py_ssize_t length = IColBinding::length(self);
    if (length < 0) return nullptr;
    // Zero and negative counts give a new empty list, as Python's own sequences do, and the
    // collection is not iterated.
    if (n <= 0) return PyList_New(0);
    // For a collection of 3 items and n = 2, the list is requested for 3 items taken twice, then
    // filled from a single walk of 3 items. If the collection changes size between the length call
    // and the walk, fill_by_walk reports it as a ValueError.
    PyObject* result = list_protocol::new_result_list(length, n, 0);
    if (result == nullptr) return nullptr;
    if (!fill_by_walk(self, length, result, n)) {
        // Dropping the partly filled list is fine at this point because CPython's list
        // deallocation skips slots that are still null.
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

// A copy is a repetition by one, which keeps the exact-count check and the plain list result in a
// single place.
PyObject* wrpPye_bltp_icol_copy(PyObject* self, PyObject*) noexcept { return wrpPye_bltp_icol_sq_repeat(self, 1); }

// ---- the list protocol ------------------------------------------------------------------------------------

PyObject* wrpPye_bltp_ilist_sq_item(PyObject* self, Py_ssize_t i) noexcept { return IListOps::sq_item(self, i); }
// CPython calls this slot for deletion as well as assignment; a null value stands for del. The
// same holds for the subscript assignment slot below.
int wrpPye_bltp_ilist_sq_ssitem(PyObject* self, Py_ssize_t i, PyObject* value) noexcept {
    return IListOps::sq_ssitem(self, i, value);
}
PyObject* wrpPye_bltp_ilist_mp_subscript(PyObject* self, PyObject* key) noexcept { return IListOps::mp_subscript(self, key); }
int wrpPye_bltp_ilist_mp_ssubscript(PyObject* self, PyObject* key, PyObject* value) noexcept {
    return IListOps::mp_ssubscript(self, key, value);
}
int wrpPye_bltp_ilist_sq_contains(PyObject* self, PyObject* value) noexcept { return IListOps::sq_contains(self, value); }
PyObject* wrpPye_bltp_ilist_contains(PyObject* self, PyObject* value) noexcept { return IListOps::contains(self, value); }
PyObject* wrpPye_bltp_ilist_count(PyObject* self, PyObject* value) noexcept { return IListOps::count(self, value); }
PyObject* wrpPye_bltp_ilist_sq_concat(PyObject* self, PyObject* other) noexcept { return IListOps::sq_concat(self, other); }
PyObject* wrpPye_bltp_ilist_sq_repeat(PyObject* self, Py_ssize_t n) noexcept { return IListOps::sq_repeat(self, n); }
PyObject* wrpPye_bltp_ilist_copy(PyObject* self, PyObject* unused) noexcept { return IListOps::copy(self, unused); }
PyObject* wrpPye_bltp_ilist_sq_inplace_concat(PyObject* self, PyObject* other) noexcept {
    return IListOps::sq_inplace_concat(self, other);
}
PyObject* wrpPye_bltp_ilist_sq_inplace_repeat(PyObject* self, Py_ssize_t n) noexcept {
    return IListOps::sq_inplace_repeat(self, n);
}
PyObject* wrpPye_bltp_ilist_append(PyObject* self, PyObject* value) noexcept { return IListOps::append(self, value); }
PyObject* wrpPye_bltp_ilist_insert(PyObject* self, PyObject* args) noexcept { return IListOps::insert(self, args); }
PyObject* wrpPye_bltp_ilist_extend(PyObject* self, PyObject* other) noexcept { return IListOps::extend(self, other); }
PyObject* wrpPye_bltp_ilist_remove(PyObject* self, PyObject* value) noexcept { return IListOps::remove(self, value); }
PyObject* wrpPye_bltp_ilist_pop(PyObject* self, PyObject* args) noexcept { return IListOps::pop(self, args); }
PyObject* wrpPye_bltp_ilist_clear(PyObject* self, PyObject* unused) noexcept { return IListOps::clear(self, unused); }
PyObject* wrpPye_bltp_ilist_reverse(PyObject* self, PyObject* unused) noexcept { return IListOps::reverse(self, unused); }
PyObject* wrpPye_bltp_ilist_sort(PyObject* self, PyObject* args, PyObject* kwds) {
    return IListOps::sort(self, args, kwds);
}
PyObject* wrpPye_bltp_ilist_index_by(PyObject* self, PyObject* args) noexcept { return IListOps::index(self, args); }


// ---- conversions ------------------------------------------------------------------------------------------

bool PyShlObject_HasLength(PyObject* obj) {
    // Looks at the type's slots and never calls them, so no user code runs and no error can be
    // raised. Both tables are consulted because a list offers its length as a sequence and a dict
    // as a mapping; a generator has neither.
    PyTypeObject* t = Py_TYPE(obj);
    return (t->tp_as_sequence != nullptr && t->tp_as_sequence->sq_length != nullptr) ||
           (t->tp_as_mapping != nullptr && t->tp_as_mapping->mp_length != nullptr);
}

namespace {

// The steps the two interface conversions share, up to the Python-object kinds.
enum class WrapperStep { Done, Failed, NotAWrapper };

// Tries the cases that need no managed call first: None, the exact wrapper type, then marked
// object or struct wrappers. Only other wrappers are put to the managed side. Done means the
// record is filled, Failed that an error is set, and NotAWrapper that the caller should go on to
// plain Python objects. In the last two cases the record is left untouched.
template <class Host>
WrapperStep interface_wrapper_step(PyObject* value, VariantArg* record, PyTypeObject* own, bool (*invalidate)(),
                                   const char* refusal) {
    if (value == Py_None) {
        *record = {VARIANT_HANDLE_REFERENCE, nullptr};
        return WrapperStep::Done;
    }
    // The comparison is exact, which is enough for Python code: the wrapper types are declared
    // without Py_TPFLAGS_BASETYPE and cannot be subclassed there.
    if (Py_TYPE(value) == own) {
        *record = {VARIANT_HANDLE_REFERENCE, fn_handle_of(value)};
        return WrapperStep::Done;
    }
    // The deallocator identifies the kind of wrapper. It also decides how the handle is labelled:
    // object wrappers give a reference handle, struct wrappers a value handle. The marker
    // attribute for this interface then accepts the object without asking the managed side.
    destructor dealloc = Py_TYPE(value)->tp_dealloc;
    if ((dealloc == wrapClrObject_tp_dealloc || dealloc == wrapClrStruct_tp_dealloc) &&
        fn_contains_additional_ifc_markattr(value, own)) {
        record->kind = dealloc == wrapClrObject_tp_dealloc ? VARIANT_HANDLE_REFERENCE : VARIANT_HANDLE_VALUE;
        record->ptr = fn_handle_of(value);
        return WrapperStep::Done;
    }
    // A local candidate keeps the caller's record unchanged until the managed side has accepted
    // the object.
    VariantArg candidate{VARIANT_HANDLE_REFERENCE, nullptr};
    if (!wrapper_record(value, &candidate)) return WrapperStep::NotAWrapper;
    // This has to come before the host call, because btp_IsAssignable may not have been bound. The
    // earlier branches do not need it, as they call no host member.
    if (invalidate()) return WrapperStep::Failed;
    int32_t assignable = Host::get_instance().btp_IsAssignable(&candidate);
    // A managed exception is checked for before the answer; otherwise a result of 0 would replace
    // it with the less helpful refusal text.
    if (PyErr_Occurred()) return WrapperStep::Failed;
    if (assignable == 0) {
        // The refusal text serves as the format string, so each caller has to supply exactly one
        // %s, filled with the type name.
        PyErr_Format(PyExc_TypeError, refusal, Py_TYPE(value)->tp_name);
        return WrapperStep::Failed;
    }
    *record = candidate;
    return WrapperStep::Done;
}

}  // namespace

int wrpPye_conv_py_to_clr_icollection(PyObject* value, VariantArg* record) noexcept {
    static const char kRefusal[] = "can't build List value from '%s'";
    switch (interface_wrapper_step<PyHost_ph_ICol>(value, record, &wrpPye_tyds_IColWrapper,
                                                   wrpPye_uafn_icol_invalidate, kRefusal)) {
        case WrapperStep::Done: return 1;
        case WrapperStep::Failed: return 0;
        case WrapperStep::NotAWrapper: break;
    }
    // A sized iterable is passed as the Python object itself. The record takes no reference here,
    // so value has to outlive every use of it. A generator is refused for lack of a length.
    if (PyShlObject_HasLength(value) && is_iterable_or_sequence(value)) {
        *record = {VARIANT_HANDLE_PY_DRIVEN, value};
        return 1;
    }
    PyErr_Format(PyExc_TypeError, kRefusal, Py_TYPE(value)->tp_name);
    return 0;
}

int wrpPye_conv_py_to_clr_ilist(PyObject* value, VariantArg* record) noexcept {
    static const char kRefusal[] = "can't build List value from '%s'";
    switch (interface_wrapper_step<PyHost_ph_IList>(value, record, &wrpPye_tyds_IListWrapper,
                                                    wrpPye_uafn_ilist_invalidate, kRefusal)) {
        case WrapperStep::Done: return 1;
        case WrapperStep::Failed: return 0;
        case WrapperStep::NotAWrapper: break;
    }
    // Lists are tested first because they would pass the sequence test below as well and get the
    // wrong kind. PyList_Check accepts list subclasses too.
    if (PyList_Check(value)) {
        *record = {VARIANT_HANDLE_PY_DRIVEN, value};
        return 1;
    }
    // Other sequences such as tuples are labelled separately from lists. A set or a dict fails
    // PySequence_Check and falls through to the TypeError.
    if (PySequence_Check(value) && has_sq_length(value)) {
        *record = {VARIANT_HANDLE_PY_SEQUENCE, value};
        return 1;
    }
    PyErr_Format(PyExc_TypeError, kRefusal, Py_TYPE(value)->tp_name);
    return 0;
}

namespace {

// The class conversion of the two collection bases (the steps of the array conversion).
template <class Host>
int base_conversion(PyObject* value, VariantArg* record, PyTypeObject* own, bool (*invalidate)(), const char* refusal) {
    // Fills the record and returns 1, or sets an error and returns 0, as an "O&" converter must.
    // None becomes a null reference handle and is accepted even if the binding is unusable.
    if (value == Py_None) {
        *record = {VARIANT_HANDLE_REFERENCE, nullptr};
        return 1;
    }
    // Unlike the interface conversion, this accepts subtypes of the wrapper type, and it does so
    // without a managed call.
    if (PyObject_TypeCheck(value, own)) {
        *record = {VARIANT_HANDLE_REFERENCE, fn_handle_of(value)};
        return 1;
    }
    // Once an object is known to hold a reference handle, the managed answer is final. If it is
    // not assignable, control goes straight to the TypeError and the object is not retried as a
    // Python sequence, even if its type has sequence slots.
    if (fn_handle_holder_of(value) == HandleHolder::Reference) {
        if (invalidate()) return 0;
        void* handle = fn_handle_of(value);
        int32_t assignable = Host::get_instance().btp_IsAssignable(handle);
        if (PyErr_Occurred()) return 0;
        if (assignable != 0) {
            *record = {VARIANT_HANDLE_REFERENCE, handle};
            return 1;
        }
    } else if (PyList_Check(value)) {
        *record = {VARIANT_HANDLE_PY_DRIVEN, value};
        return 1;
    } else if (fn_handle_holder_of(value) == HandleHolder::None && PySequence_Check(value) && has_sq_length(value)) {
        *record = {VARIANT_HANDLE_PY_SEQUENCE, value};
        return 1;
    }
    PyErr_Format(PyExc_TypeError, refusal, Py_TYPE(value)->tp_name);
    return 0;
}

}  // namespace

int wrpPye_conv_py_to_clr_colbase(PyObject* value, VariantArg* record) noexcept {
    return base_conversion<PyHost_ph_ColBase>(value, record, &wrpPye_tyds_ColBaseWrapper, wrpPye_uafn_colbase_invalidate,
                                              "can't build CollectionBase value from '%s'");
}

int wrpPye_conv_py_to_clr_rocolbase(PyObject* value, VariantArg* record) noexcept {
    return base_conversion<PyHost_ph_RoColBase>(value, record, &wrpPye_tyds_RoColBaseWrapper,
                                                wrpPye_uafn_rocolbase_invalidate,
                                                "can't build ReadOnlyCollectionBase value from '%s'");
}

// ---- casting services -----------------------------------------------------------------------------------

namespace {

// The services every one of the four types has; group one (the interfaces) passes handle-form records
// to "btp_IsAssignable" and has no reinterpretation, group two (the bases) passes bare handles.
template <class Host, bool kInterface>
struct CollectionCasting {
    // The wrapper type that results are built as, paired with the validity check of the same host.
    // The two must belong together with the Host argument, since nothing in the struct verifies
    // it.
    PyTypeObject* type;
    bool (*invalidate)();

    PyObject* type_of() const {
        // The validity function is handed over instead of being called here. The lambda captures
        // nothing and reaches the host singleton only when it is invoked.
        return fn_interop_type_of(invalidate, [](void** out) { return Host::get_instance().btp_TypeOf(out); });
    }
    PyObject* cast_to(PyObject* arg) const {
        if (invalidate()) return nullptr;
        // fn_interop_cast does the argument and result handling for both casts; the host member
        // named in the lambda is the only difference between cast_to and cast_as.
        return fn_interop_cast(type, arg, [](const VariantArg* s, void** out) {
            return Host::get_instance().btp_CastTo(s, out);
        });
    }
    PyObject* cast_as(PyObject* arg) const {
        if (invalidate()) return nullptr;
        return fn_interop_cast(type, arg, [](const VariantArg* s, void** out) {
            return Host::get_instance().btp_CastAs(s, out);
        });
    }
    PyObject* is_assignable(PyObject* arg) const {
        if (invalidate()) return nullptr;
        int32_t rc;
        // The two kinds of host take different arguments, a record or a bare handle. A VariantArg
        // pointer converts silently to void*, so choosing the wrong kInterface for a base would
        // compile and pass the address of the record as if it were the handle.
        if constexpr (kInterface) {
            VariantArg record{VARIANT_HANDLE_REFERENCE, nullptr};
            // None and objects that yield no wrapper record answer False instead of raising. An
            // unusable binding still raises, because that check comes first.
            if (arg == Py_None || !wrapper_record(arg, &record)) Py_RETURN_FALSE;
            rc = Host::get_instance().btp_IsAssignable(&record);
        } else {
            void* handle = nullptr;
            if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(arg, &handle)) Py_RETURN_FALSE;
            rc = Host::get_instance().btp_IsAssignable(handle);
        }
        if (PyErr_Occurred()) return nullptr;
        return PyBool_FromLong(rc != 0);
    }
    PyObject* reinterpret_obj(PyObject* arg) const {
        if constexpr (kInterface) {
            return fn_cannot_reinterpret(arg, type);
        } else {
            if (invalidate()) return nullptr;
            void* object = nullptr;
            if (!fn_object_handle_of(arg, "_reinterpret_obj", &object)) return nullptr;
            // Starting from null gives the failure path a defined value to work with. If an error
            // is pending after the call, out may still have been filled, so it goes to
            // fn_drop_failed_result instead of being wrapped.
            void* out = nullptr;
            Host::get_instance().btp_ReInterpretObj(object, &out);
            if (PyErr_Occurred()) return fn_drop_failed_result(out);
            return fn_conv_clr_clsobj_to_py_clsobj(out, type);
        }
    }
};

// These constants store only addresses, so creating them binds nothing; the host singletons are
// first reached when a casting method runs.
const CollectionCasting<PyHost_ph_ICol, true> kIColCasting{&wrpPye_tyds_IColWrapper, wrpPye_uafn_icol_invalidate};
const CollectionCasting<PyHost_ph_IList, true> kIListCasting{&wrpPye_tyds_IListWrapper, wrpPye_uafn_ilist_invalidate};
const CollectionCasting<PyHost_ph_ColBase, false> kColBaseCasting{&wrpPye_tyds_ColBaseWrapper,
                                                                  wrpPye_uafn_colbase_invalidate};
const CollectionCasting<PyHost_ph_RoColBase, false> kRoColBaseCasting{&wrpPye_tyds_RoColBaseWrapper,
                                                                      wrpPye_uafn_rocolbase_invalidate};

// Ignores both arguments and reports that casting from the object is not possible, which gives the
// four types the same answer.
PyObject* no_cast_from(PyObject*, PyObject*) { return fn_not_castable(); }

}  // namespace

// Generates the entry points CPython calls, forwarding each to the given casting constant. With
// WORD icol the first becomes wrpPye_bltp_icol_type_of. The assignability function carries the
// prefix wrpPygn_, and the method table macro below has to spell it the same way.
#define COLLECTION_CASTING_FUNCTIONS(WORD, CASTING)                                                                     \
    PyObject* wrpPye_bltp_##WORD##_type_of(PyObject*, PyObject*) noexcept { return CASTING.type_of(); }                 \
    PyObject* wrpPye_bltp_##WORD##_cast_to(PyObject*, PyObject* x) noexcept { return CASTING.cast_to(x); }              \
    PyObject* wrpPye_bltp_##WORD##_cast_from(PyObject* self, PyObject* x) noexcept { return no_cast_from(self, x); }    \
    PyObject* wrpPygn_bltp_##WORD##_is_assignable(PyObject*, PyObject* x) noexcept { return CASTING.is_assignable(x); } \
    PyObject* wrpPye_bltp_##WORD##_reinterpret_obj(PyObject*, PyObject* x) noexcept { return CASTING.reinterpret_obj(x); } \
    PyObject* wrpPye_bltp_##WORD##_cast_as(PyObject*, PyObject* x) noexcept { return CASTING.cast_as(x); }

COLLECTION_CASTING_FUNCTIONS(icol, kIColCasting)
COLLECTION_CASTING_FUNCTIONS(ilist, kIListCasting)
COLLECTION_CASTING_FUNCTIONS(colbase, kColBaseCasting)
COLLECTION_CASTING_FUNCTIONS(rocolbase, kRoColBaseCasting)

// ---- allocation ------------------------------------------------------------------------------------------

#define COLLECTION_TP_NEW(WORD)                                                                                         \
    PyObject* wrpPye_tpsb_##WORD##_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {                \
        if (wrpPye_uafn_##WORD##_invalidate()) return nullptr;                                                          \
        return fn_new_wrapper(type, args, kwds);                                                                        \
    }

COLLECTION_TP_NEW(icol)
COLLECTION_TP_NEW(ilist)
COLLECTION_TP_NEW(colbase)
COLLECTION_TP_NEW(rocolbase)

// ---- type objects ----------------------------------------------------------------------------------------

namespace {

// The null setter makes length read-only from Python. The all-null entry ends the table and has to
// stay last.
PyGetSetDef kLengthProperty[] = {
    {"length", wrpPye_bltp_icol_length_get, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Lets a function with a keyword argument be stored in a PyCFunction field. Going through void
// (*)() avoids the compiler's warning about mismatched function types. The entry must carry
// METH_KEYWORDS, because that flag makes CPython call it with its true three-argument signature.
template <auto F>
PyCFunction as_method() noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

// Ends with the null terminator, so it has to be the last part of every method table; entries
// placed after it would never be seen. The static entries receive no instance, while _cast_from is
// an ordinary instance method.
#define CASTING_METHODS(WORD)                                                                       \
    {"get_type", wrapClrObject_get_type, METH_NOARGS, nullptr},                                     \
    {"_type_of", wrpPye_bltp_##WORD##_type_of, METH_NOARGS | METH_STATIC, nullptr},                                     \
    {"_cast_to", wrpPye_bltp_##WORD##_cast_to, METH_O | METH_STATIC, nullptr},                                          \
    {"_cast_from", wrpPye_bltp_##WORD##_cast_from, METH_O, nullptr},                                                    \
    {"_is_assignable", wrpPygn_bltp_##WORD##_is_assignable, METH_O | METH_STATIC, nullptr},                             \
    {"_reinterpret_obj", wrpPye_bltp_##WORD##_reinterpret_obj, METH_O | METH_STATIC, nullptr},                          \
    {"_cast_as", wrpPye_bltp_##WORD##_cast_as, METH_O | METH_STATIC, nullptr},                                          \
    {nullptr, nullptr, 0, nullptr}

// Has no terminator of its own and relies on CASTING_METHODS following it. The same applies to
// LIST_METHODS.
#define COLLECTION_METHODS                                                      \
    {"count", wrpPye_bltp_icol_count, METH_O, nullptr},                         \
    {"copy", wrpPye_bltp_icol_copy, METH_NOARGS, nullptr},                      \
    {"contains", wrpPye_bltp_icol_contains, METH_O, nullptr}

#define LIST_METHODS                                                                              \
    {"append", wrpPye_bltp_ilist_append, METH_O, nullptr},                                        \
    {"insert", wrpPye_bltp_ilist_insert, METH_VARARGS, nullptr},                                  \
    {"extend", wrpPye_bltp_ilist_extend, METH_O, nullptr},                                        \
    {"remove", wrpPye_bltp_ilist_remove, METH_O, nullptr},                                        \
    {"pop", wrpPye_bltp_ilist_pop, METH_VARARGS, nullptr},                                        \
    {"clear", wrpPye_bltp_ilist_clear, METH_NOARGS, nullptr},                                     \
    {"index", wrpPye_bltp_ilist_index_by, METH_VARARGS, nullptr},                                 \
    {"count", wrpPye_bltp_ilist_count, METH_O, nullptr},                                          \
    {"contains", wrpPye_bltp_ilist_contains, METH_O, nullptr},                                    \
    {"sort", as_method<wrpPye_bltp_ilist_sort>(), METH_VARARGS | METH_KEYWORDS, nullptr},         \
    {"reverse", wrpPye_bltp_ilist_reverse, METH_NOARGS, nullptr},                                 \
    {"copy", wrpPye_bltp_ilist_copy, METH_NOARGS, nullptr}

// The read-only base gets the collection methods and so offers no append, pop or sort, while the
// mutable base gets the full list set. The choice has to match the layers its aggregate state
// checks.
PyMethodDef kIColMethods[] = {COLLECTION_METHODS, CASTING_METHODS(icol)};
PyMethodDef kRoColBaseMethods[] = {COLLECTION_METHODS, CASTING_METHODS(rocolbase)};
PyMethodDef kIListMethods[] = {LIST_METHODS, CASTING_METHODS(ilist)};
PyMethodDef kColBaseMethods[] = {LIST_METHODS, CASTING_METHODS(colbase)};

// Without an item slot, elements can be reached by iteration but not by position through this
// table.
PySequenceMethods kCollectionSequence = {
    .sq_length = wrpPye_bltp_icol_sq_length,
    .sq_concat = wrpPye_bltp_icol_sq_concat,
    .sq_repeat = wrpPye_bltp_icol_sq_repeat,
    .sq_contains = wrpPye_bltp_icol_sq_contains,
};

// Designated initializers in C++ must follow the declaration order of the structure, so a new slot
// has to be inserted at its proper place. Length still comes from the collection binding.
PySequenceMethods kListSequence = {
    .sq_length = wrpPye_bltp_icol_sq_length,
    .sq_concat = wrpPye_bltp_ilist_sq_concat,
    .sq_repeat = wrpPye_bltp_ilist_sq_repeat,
    .sq_item = wrpPye_bltp_ilist_sq_item,
    .sq_ass_item = wrpPye_bltp_ilist_sq_ssitem,
    .sq_contains = wrpPye_bltp_ilist_sq_contains,
    .sq_inplace_concat = wrpPye_bltp_ilist_sq_inplace_concat,
    .sq_inplace_repeat = wrpPye_bltp_ilist_sq_inplace_repeat,
};

// With this table present, x[-1] arrives in mp_subscript as the raw key -1. PySequence_GetItem(x,
// -1) takes the other route: CPython first adds the length, so for 3 items sq_item receives 2.
PyMappingMethods kListMapping = {
    .mp_length = wrpPye_bltp_icol_sq_length,
    .mp_subscript = wrpPye_bltp_ilist_mp_subscript,
    .mp_ass_subscript = wrpPye_bltp_ilist_mp_ssubscript,
};

}  // namespace

// PyVarObject_HEAD_INIT brings its own trailing comma, which is why none follows it. Creation from
// Python runs the validity check in tp_new before tp_init. The shared wrapClrObject deallocator
// also matters beyond cleanup, since interface_wrapper_step recognises wrappers by it.
#define COLLECTION_TYPE(NAME, WORD, SEQUENCE, MAPPING, METHODS)                 \
    PyTypeObject wrpPye_tyds_##NAME = {                                          \
        .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)                             \
        .tp_name = "brimle.psd._kovrin._interop._" #NAME,                        \
        .tp_basicsize = sizeof(PyClrObject),                                     \
        .tp_dealloc = wrapClrObject_tp_dealloc,                                  \
        .tp_as_sequence = SEQUENCE,                                              \
        .tp_as_mapping = MAPPING,                                                \
        .tp_hash = wrapClrObject_hash,                                           \
        .tp_flags = Py_TPFLAGS_DEFAULT,                                          \
        .tp_richcompare = wrapClrObject_tp_richcompare,                          \
        .tp_iter = wrpPye_bltp_iterable_iter,                                    \
        .tp_methods = METHODS,                                                   \
        .tp_getset = kLengthProperty,                                            \
        .tp_init = wrapClrObject_tp_init_fault,                                  \
        .tp_new = wrpPye_tpsb_##WORD##_tp_new,                                                                          \
    };

// The two read-oriented types pass a null mapping and the collection tables; the two list-like
// ones pass the list tables. The WORD argument selects the tp_new function and with it the
// validity check, so it has to agree with the method table.
COLLECTION_TYPE(IColWrapper, icol, &kCollectionSequence, nullptr, kIColMethods)
COLLECTION_TYPE(IListWrapper, ilist, &kListSequence, &kListMapping, kIListMethods)
COLLECTION_TYPE(RoColBaseWrapper, rocolbase, &kCollectionSequence, nullptr, kRoColBaseMethods)
COLLECTION_TYPE(ColBaseWrapper, colbase, &kListSequence, &kListMapping, kColBaseMethods)
