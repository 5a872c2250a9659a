// The managed interop types SiApiCntCollection, SiApiCntList, SiApiCollectionBase and
// SiApiReadOnlyCollectionBase over the stand-in's collection model, the runtime types their objects have,
// and the test-only type Brimle.Kovrin.Testing.Collections that makes such objects from Python values.
#include <standin/collections.h>
#include <standin/generated.h>
#include <standin/python_side.h>

#include <algorithm>
#include <climits>

#include "interop.h"

using namespace standin;
namespace coll = standin::coll;
namespace gen = standin::gen;
using py::Value;
using coll::in_range;
using coll::raise_out_of_range;

namespace {

const char kCol[] = "Brimle.Kovrin.Interop.SiApiCntCollection";
const char kList[] = "Brimle.Kovrin.Interop.SiApiCntList";
const char kBase[] = "Brimle.Kovrin.Interop.SiApiCollectionBase";
const char kRoBase[] = "Brimle.Kovrin.Interop.SiApiReadOnlyCollectionBase";
const char kTesting[] = "Brimle.Kovrin.Testing.Collections";

// The runtime types the interop types stand for.
const char kIEnumerable[] = "System.Collections.IEnumerable";
const char kICollection[] = "System.Collections.ICollection";
const char kIList[] = "System.Collections.IList";
const char kCollectionBase[] = "System.Collections.CollectionBase";
const char kReadOnlyCollectionBase[] = "System.Collections.ReadOnlyCollectionBase";

// Concrete collections the tests make, by the selector of Collections::Make.
const char* const kItemTypes[] = {
    "Brimle.Kovrin.Testing.ItemList",          // a list
    "Brimle.Kovrin.Testing.ItemCollection",    // a collection that is no list
    "Brimle.Kovrin.Testing.ItemListBase",      // derives from CollectionBase
    "Brimle.Kovrin.Testing.ItemReadOnlyList",  // derives from ReadOnlyCollectionBase
};

const char kOutOfRange[] = "System.ArgumentOutOfRangeException";

// ---- argument texts and reads ----

std::string h_text(void* h) { return describe_handle(h); }
std::string n_text(int64_t n) { return std::to_string(n); }

template <class... T>
std::string args(const std::string& first, const T&... rest) {
    std::string out = first;
    ((out += ", ", out += rest), ...);
    return out;
}

// The value a variant-form record carries; false with a Python error or a managed exception pending.
bool value_of(const VariantArg* record, Value& out) {
    if (record == nullptr) {
        raise("System.ArgumentNullException", "Value cannot be null.");
        return false;
    }
    return py::read_variant(*record, out);
}

// A Python object for a value, as managed code writes one back; null with a Python error pending.
void* written(const Value& v) { return py::write_value(v); }

// ---- SiApiCntCollection ----

int32_t col_SqLength(void* h) {
    int st;
    if (intercepted(kCol, "SqLength", h_text(h), st)) return st;
    coll::Items* items = coll::items_of(h);
    return items != nullptr ? static_cast<int32_t>(items->size()) : -1;
}

template <const char* kType>
int32_t SqContains(void* h, VariantArg* value) {
    Value x;
    if (!value_of(value, x)) return 0;
    int st;
    if (intercepted(kType, "SqContains", args(h_text(h), py::describe(x)), st)) return st;
    coll::Items* items = coll::items_of(h);
    if (items == nullptr) return 0;
    return coll::count_in(items, x) > 0 ? 1 : 0;
}

template <const char* kType>
int32_t CountOf(void* h, VariantArg* value) {
    Value x;
    if (!value_of(value, x)) return 0;
    int st;
    if (intercepted(kType, "CountOf", args(h_text(h), py::describe(x)), st)) return st;
    coll::Items* items = coll::items_of(h);
    if (items == nullptr) return 0;
    return static_cast<int32_t>(coll::count_in(items, x));
}

// ---- reading Python containers the way the managed library does ----

bool read_iterable(void* obj, coll::Values& out) {
    void* it = py::collection_table()->get_enumerator(obj);
    if (it == nullptr) return false;
    bool ok = true;
    for (;;) {
        void* item = nullptr;
        VariantArg arg{0, nullptr};
        int32_t st = py::iter_table()->next(it, &item, &arg);
        if (st == 1) break;
        if (st != 0) {
            ok = false;
            break;
        }
        Value v;
        ok = py::read_variant(arg, v);
        py::py_decref(item);
        if (!ok) break;
        out.push_back(v);
    }
    py::py_decref(it);
    return ok;
}

using Reader = bool (*)(void*, coll::Values&);

// A new managed list of the values read from a Python object; null on failure.
template <const char* kType, Reader read>
void* create_from(void* obj, const char* member) {
    int st;
    if (intercepted(kType, member, "", st)) return nullptr;
    coll::Values values;
    if (!read(obj, values)) return nullptr;
    return coll::new_items(kItemTypes[0], false, std::move(values));
}

template <const char* kType>
void* CreateInstanceFromPyList(void* obj) {
    return create_from<kType, coll::read_python_list>(obj, "CreateInstanceFromPyList");
}
template <const char* kType>
void* CreateInstanceFromPySequence(void* obj) {
    return create_from<kType, coll::read_python_sequence>(obj, "CreateInstanceFromPySequence");
}
template <const char* kType>
void* CreateInstanceFromPyIterable(void* obj) {
    return create_from<kType, read_iterable>(obj, "CreateInstanceFromPyIterable");
}

// ---- casting: the interfaces take records, the bases handles ----

template <const char* kType, const char* kRuntime>
int32_t IsAssignableRecord(const VariantArg* source) {
    int st;
    if (intercepted(kType, "btp_IsAssignable", gen::arg_text(source), st)) return st;
    return gen::is_assignable(kRuntime, source);
}

template <const char* kType, const char* kRuntime>
int32_t IsAssignableHandle(void* handle) {
    int st;
    if (intercepted(kType, "btp_IsAssignable", h_text(handle), st)) return st;
    return gen::is_assignable(kRuntime, handle);
}

template <const char* kType, const char* kRuntime>
int32_t TypeOf(void** out) {
    int st;
    if (intercepted(kType, "btp_TypeOf", "out", st)) return st;
    return gen::type_of(kRuntime, out);
}

template <const char* kType, const char* kRuntime>
int32_t CastTo(const VariantArg* source, void** out) {
    int st;
    if (intercepted(kType, "btp_CastTo", args(gen::arg_text(source), "out"), st)) return st;
    return gen::cast_to(kRuntime, source, out);
}

template <const char* kType, const char* kRuntime>
int32_t CastAs(const VariantArg* source, void** out) {
    int st;
    if (intercepted(kType, "btp_CastAs", args(gen::arg_text(source), "out"), st)) return st;
    return gen::cast_as(kRuntime, source, out);
}

template <const char* kType, const char* kRuntime>
int32_t ReInterpretObj(void* object, void** out) {
    int st;
    if (intercepted(kType, "btp_ReInterpretObj", args(h_text(object), "out"), st)) return st;
    return gen::reinterpret_obj(kRuntime, object, out);
}

// ---- SiApiCntList ----

int32_t SqGetItem(void* h, int32_t index, void** out) {
    int st;
    if (intercepted(kList, "SqGetItem", args(h_text(h), n_text(index), "out"), st)) return st;
    coll::Items* items = coll::items_of(h);
    return items != nullptr ? coll::get_item(items, index, out) : -1;
}

void* SqGetItemNoCheck(void* h, int32_t index) {
    int st;
    if (intercepted(kList, "SqGetItemNoCheck", args(h_text(h), n_text(index)), st)) return nullptr;
    coll::Items* items = coll::items_of(h);
    return items != nullptr ? coll::get_item_no_check(items, index) : nullptr;
}

int32_t SqSetItem(void* h, int32_t index, VariantArg* value) {
    Value x;
    if (!value_of(value, x)) return -1;
    int st;
    if (intercepted(kList, "SqSetItem", args(h_text(h), n_text(index), py::describe(x)), st)) return st;
    coll::Items* items = coll::items_of(h);
    return items != nullptr ? coll::set_item(items, index, x) : -1;
}

void SqSetItemNoCheck(void* h, int32_t index, VariantArg* value) {
    Value x;
    if (!value_of(value, x)) return;
    int st;
    if (intercepted(kList, "SqSetItemNoCheck", args(h_text(h), n_text(index), py::describe(x)), st)) return;
    if (coll::Items* items = coll::items_of(h)) coll::set_item_no_check(items, index, x);
}

void Add(void* h, VariantArg* value) {
    Value x;
    if (!value_of(value, x)) return;
    int st;
    if (intercepted(kList, "Add", args(h_text(h), py::describe(x)), st)) return;
    coll::Items* items = coll::items_of(h);
    if (items != nullptr) items->values().push_back(x);
}

void Insert(void* h, int32_t index, VariantArg* value) {
    Value x;
    if (!value_of(value, x)) return;
    int st;
    if (intercepted(kList, "Insert", args(h_text(h), n_text(index), py::describe(x)), st)) return;
    coll::Items* items = coll::items_of(h);
    if (items != nullptr) coll::insert_at(items, index, x);
}

int32_t Remove(void* h, VariantArg* value) {
    Value x;
    if (!value_of(value, x)) return 0;
    int st;
    if (intercepted(kList, "Remove", args(h_text(h), py::describe(x)), st)) return st;
    coll::Items* items = coll::items_of(h);
    return items != nullptr ? coll::remove_value(items, x) : 0;
}

int32_t RemoveAt(void* h, int32_t index) {
    int st;
    if (intercepted(kList, "RemoveAt", args(h_text(h), n_text(index)), st)) return st;
    coll::Items* items = coll::items_of(h);
    return items != nullptr ? coll::remove_at(items, index) : -1;
}

int32_t Pop(void* h, int32_t has_index, int32_t index, void** out) {
    int st;
    if (intercepted(kList, "Pop", args(h_text(h), n_text(has_index), n_text(index), "out"), st)) return st;
    coll::Items* items = coll::items_of(h);
    return items != nullptr ? coll::pop_item(items, has_index, index, out) : -1;
}

void Clear(void* h) {
    int st;
    if (intercepted(kList, "Clear", h_text(h), st)) return;
    coll::Items* items = coll::items_of(h);
    if (items != nullptr) coll::clear_items(items);
}

int32_t SqInplaceConcat(void* h, VariantArg* source) {
    int st;
    if (intercepted(kList, "SqInplaceConcat", args(h_text(h), gen::arg_text(source)), st)) return st;
    coll::Items* items = coll::items_of(h);
    if (items == nullptr) return 0;
    coll::Values copy;
    if (!coll::source_values(source, copy)) return 0;
    items->values().insert(items->values().end(), copy.begin(), copy.end());
    return 1;
}

void SqInplaceRepeat(void* h, int32_t count) {
    int st;
    if (intercepted(kList, "SqInplaceRepeat", args(h_text(h), n_text(count)), st)) return;
    coll::Items* items = coll::items_of(h);
    if (items == nullptr) return;
    if (count <= 0) return coll::clear_items(items);
    coll::Values& v = items->values();
    coll::Values once = v;
    v.reserve(once.size() * static_cast<size_t>(count));
    for (int32_t r = 1; r < count; ++r) v.insert(v.end(), once.begin(), once.end());
}

// The indices start, start + step, ... (count of them), all inside the list; false with an exception.
bool slice_indices(const coll::Values& v, int32_t start, int32_t count, int32_t step, std::vector<int64_t>& out) {
    if (count < 0) {
        raise(kOutOfRange, "Count cannot be negative.");
        return false;
    }
    for (int64_t k = 0; k < count; ++k) {
        int64_t i = start + k * static_cast<int64_t>(step);
        if (!in_range(v, i)) {
            raise_out_of_range();
            return false;
        }
        out.push_back(i);
    }
    return true;
}

int32_t MpSetItems(void* h, VariantArg* source, int32_t start, int32_t count, int32_t step) {
    int st;
    if (intercepted(kList, "MpSetItems",
                    args(h_text(h), gen::arg_text(source), n_text(start), n_text(count), n_text(step)), st))
        return st;
    coll::Items* items = coll::items_of(h);
    if (items == nullptr) return 0;
    coll::Values copy;
    if (!coll::source_values(source, copy)) return 0;
    if (copy.size() != static_cast<size_t>(std::max(count, 0))) {
        raise("System.ArgumentException", "The source does not hold as many items as the slice.");
        return 0;
    }
    std::vector<int64_t> at;
    if (!slice_indices(items->values(), start, count, step, at)) return 0;
    // The replaced items stay in `copy` until the stores are done.
    return coll::store_range(items, copy, start, step) ? 1 : 0;
}

// Removes the selected items whichever way the step runs: from the highest index down (the way the
// module hands them over) or from the lowest up.
void MpRemoveItems(void* h, int32_t start, int32_t count, int32_t step) {
    int st;
    if (intercepted(kList, "MpRemoveItems", args(h_text(h), n_text(start), n_text(count), n_text(step)), st)) return;
    coll::Items* items = coll::items_of(h);
    if (items == nullptr) return;
    std::vector<int64_t> at;
    if (!slice_indices(items->values(), start, count, step, at)) return;
    std::sort(at.begin(), at.end());
    coll::Values dropped = coll::erase_positions(items->values(), at);
}

void Reverse(void* h) {
    int st;
    if (intercepted(kList, "Reverse", h_text(h), st)) return;
    coll::Items* items = coll::items_of(h);
    if (items != nullptr) std::reverse(items->values().begin(), items->values().end());
}

void Sort(void* h, int32_t reverse) {
    int st;
    if (intercepted(kList, "Sort", args(h_text(h), n_text(reverse)), st)) return;
    coll::Items* items = coll::items_of(h);
    if (items != nullptr) coll::sort_values(items->values(), reverse != 0);
}

int32_t IndexBy(void* h, int32_t has_start, int32_t start, int32_t has_stop, int32_t stop, VariantArg* value) {
    Value x;
    if (!value_of(value, x)) return -1;
    int st;
    if (intercepted(kList, "IndexBy",
                    args(h_text(h), n_text(has_start), n_text(start), n_text(has_stop), n_text(stop), py::describe(x)),
                    st))
        return st;
    coll::Items* items = coll::items_of(h);
    if (items == nullptr) return -1;
    return static_cast<int32_t>(coll::index_by(items, x, has_start, start, has_stop, stop));
}

// ---- the test-only type ----

// Make(values, _, kind): a new managed collection (kind indexes kItemTypes) holding the values of the
// Python list; its handle id as an int.
void* Make(void* values, void*, int64_t kind) {
    int st;
    if (intercepted(kTesting, "Make", n_text(kind), st)) return nullptr;
    if (kind < 0 || kind >= static_cast<int64_t>(std::size(kItemTypes))) {
        raise(kOutOfRange, "Unknown collection kind.");
        return nullptr;
    }
    coll::Values read;
    if (!coll::read_python_list(values, read)) return nullptr;
    void* h = coll::new_items(kItemTypes[kind], false, std::move(read));
    return py::write_table()->int64(static_cast<int64_t>(handle_id(h)));
}

// Items(_, _, id): the values of the managed collection with that handle id, as a new Python list.
void* ItemsOf(void*, void*, int64_t id) {
    coll::Items* items = coll::items_of(handle_by_id(static_cast<uint64_t>(id)));
    if (items == nullptr) return nullptr;
    // A copy: writing an item out may run Python code that changes the collection.
    const coll::Values v = items->snapshot();
    void* result = nullptr;
    void** slots = py::collection_table()->create_fast_list(static_cast<int32_t>(v.size()), &result);
    if (result == nullptr) return nullptr;
    bool failed = false;
    for (size_t k = 0; k < v.size(); ++k) {
        void* item = failed ? nullptr : written(v[k]);
        failed = failed || item == nullptr;
        // The list must be complete before it can be released.
        py::list_table()->set_fast_item(slots, static_cast<int32_t>(k), item != nullptr ? item : py::py_none());
    }
    if (failed) {
        py::py_decref(result);
        return nullptr;
    }
    return result;
}

Object* new_collection(const Type* t) { return new coll::Items(t, false); }

void member(Type* t, const char* name, GuardedEntry entry) { add_member(t, name, entry); }

}  // namespace

void register_si_collections() {
    const char* core = "System.Private.CoreLib";
    register_type(core, kIEnumerable, Kind::Interface);
    register_type(core, kICollection, Kind::Interface);
    register_type(core, kIList, Kind::Interface);
    register_type(core, kCollectionBase, Kind::Class, "System.Object");
    register_type(core, kReadOnlyCollectionBase, Kind::Class, "System.Object");
    add_interface(kICollection, kIEnumerable);
    add_interface(kIList, kICollection);
    add_interface(kCollectionBase, kIList);
    add_interface(kReadOnlyCollectionBase, kICollection);

    register_type(INTEROP_ASSEMBLY, kItemTypes[0], Kind::Class, "System.Object");
    add_interface(kItemTypes[0], kIList);
    register_type(INTEROP_ASSEMBLY, kItemTypes[1], Kind::Class, "System.Object");
    add_interface(kItemTypes[1], kICollection);
    register_type(INTEROP_ASSEMBLY, kItemTypes[2], Kind::Class, kCollectionBase);
    register_type(INTEROP_ASSEMBLY, kItemTypes[3], Kind::Class, kReadOnlyCollectionBase);
    for (const char* name : kItemTypes) control::set_type_factory(name, new_collection);

    Type* col = register_type(INTEROP_ASSEMBLY, kCol, Kind::Class, "System.Object");
    member(col, "SqLength", guarded<&col_SqLength>(kCol, "SqLength"));
    member(col, "SqContains", guarded<&SqContains<kCol>>(kCol, "SqContains"));
    member(col, "CountOf", guarded<&CountOf<kCol>>(kCol, "CountOf"));
    member(col, "CreateInstanceFromPyList", guarded<&CreateInstanceFromPyList<kCol>>(kCol, "CreateInstanceFromPyList"));
    member(col, "CreateInstanceFromPyIterable", guarded<&CreateInstanceFromPyIterable<kCol>>(kCol, "CreateInstanceFromPyIterable"));
    member(col, "btp_IsAssignable", guarded<&IsAssignableRecord<kCol, kICollection>>(kCol, "btp_IsAssignable"));
    member(col, "btp_TypeOf", guarded<&TypeOf<kCol, kICollection>>(kCol, "btp_TypeOf"));
    member(col, "btp_CastTo", guarded<&CastTo<kCol, kICollection>>(kCol, "btp_CastTo"));
    member(col, "btp_CastAs", guarded<&CastAs<kCol, kICollection>>(kCol, "btp_CastAs"));

    Type* list = register_type(INTEROP_ASSEMBLY, kList, Kind::Class, "System.Object");
    member(list, "SqGetItem", guarded<&SqGetItem>(kList, "SqGetItem"));
    member(list, "SqGetItemNoCheck", guarded<&SqGetItemNoCheck>(kList, "SqGetItemNoCheck"));
    member(list, "SqSetItem", guarded<&SqSetItem>(kList, "SqSetItem"));
    member(list, "SqSetItemNoCheck", guarded<&SqSetItemNoCheck>(kList, "SqSetItemNoCheck"));
    member(list, "Add", guarded<&Add>(kList, "Add"));
    member(list, "Insert", guarded<&Insert>(kList, "Insert"));
    member(list, "Remove", guarded<&Remove>(kList, "Remove"));
    member(list, "RemoveAt", guarded<&RemoveAt>(kList, "RemoveAt"));
    member(list, "Pop", guarded<&Pop>(kList, "Pop"));
    member(list, "Clear", guarded<&Clear>(kList, "Clear"));
    member(list, "SqInplaceConcat", guarded<&SqInplaceConcat>(kList, "SqInplaceConcat"));
    member(list, "SqInplaceRepeat", guarded<&SqInplaceRepeat>(kList, "SqInplaceRepeat"));
    member(list, "MpSetItems", guarded<&MpSetItems>(kList, "MpSetItems"));
    member(list, "MpRemoveItems", guarded<&MpRemoveItems>(kList, "MpRemoveItems"));
    member(list, "Reverse", guarded<&Reverse>(kList, "Reverse"));
    member(list, "Sort", guarded<&Sort>(kList, "Sort"));
    member(list, "IndexBy", guarded<&IndexBy>(kList, "IndexBy"));
    member(list, "SqContains", guarded<&SqContains<kList>>(kList, "SqContains"));
    member(list, "CountOf", guarded<&CountOf<kList>>(kList, "CountOf"));
    member(list, "CreateInstanceFromPyList", guarded<&CreateInstanceFromPyList<kList>>(kList, "CreateInstanceFromPyList"));
    member(list, "CreateInstanceFromPySequence", guarded<&CreateInstanceFromPySequence<kList>>(kList, "CreateInstanceFromPySequence"));
    member(list, "btp_IsAssignable", guarded<&IsAssignableRecord<kList, kIList>>(kList, "btp_IsAssignable"));
    member(list, "btp_TypeOf", guarded<&TypeOf<kList, kIList>>(kList, "btp_TypeOf"));
    member(list, "btp_CastTo", guarded<&CastTo<kList, kIList>>(kList, "btp_CastTo"));
    member(list, "btp_CastAs", guarded<&CastAs<kList, kIList>>(kList, "btp_CastAs"));

    Type* base = register_type(INTEROP_ASSEMBLY, kBase, Kind::Class, "System.Object");
    member(base, "CreateInstanceFromPyList", guarded<&CreateInstanceFromPyList<kBase>>(kBase, "CreateInstanceFromPyList"));
    member(base, "CreateInstanceFromPySequence", guarded<&CreateInstanceFromPySequence<kBase>>(kBase, "CreateInstanceFromPySequence"));
    member(base, "btp_IsAssignable", guarded<&IsAssignableHandle<kBase, kCollectionBase>>(kBase, "btp_IsAssignable"));
    member(base, "btp_TypeOf", guarded<&TypeOf<kBase, kCollectionBase>>(kBase, "btp_TypeOf"));
    member(base, "btp_CastTo", guarded<&CastTo<kBase, kCollectionBase>>(kBase, "btp_CastTo"));
    member(base, "btp_ReInterpretObj", guarded<&ReInterpretObj<kBase, kCollectionBase>>(kBase, "btp_ReInterpretObj"));
    member(base, "btp_CastAs", guarded<&CastAs<kBase, kCollectionBase>>(kBase, "btp_CastAs"));

    Type* ro = register_type(INTEROP_ASSEMBLY, kRoBase, Kind::Class, "System.Object");
    member(ro, "CreateInstanceFromPyList", guarded<&CreateInstanceFromPyList<kRoBase>>(kRoBase, "CreateInstanceFromPyList"));
    member(ro, "CreateInstanceFromPySequence", guarded<&CreateInstanceFromPySequence<kRoBase>>(kRoBase, "CreateInstanceFromPySequence"));
    member(ro, "btp_IsAssignable", guarded<&IsAssignableHandle<kRoBase, kReadOnlyCollectionBase>>(kRoBase, "btp_IsAssignable"));
    member(ro, "btp_TypeOf", guarded<&TypeOf<kRoBase, kReadOnlyCollectionBase>>(kRoBase, "btp_TypeOf"));
    member(ro, "btp_CastTo", guarded<&CastTo<kRoBase, kReadOnlyCollectionBase>>(kRoBase, "btp_CastTo"));
    member(ro, "btp_ReInterpretObj", guarded<&ReInterpretObj<kRoBase, kReadOnlyCollectionBase>>(kRoBase, "btp_ReInterpretObj"));
    member(ro, "btp_CastAs", guarded<&CastAs<kRoBase, kReadOnlyCollectionBase>>(kRoBase, "btp_CastAs"));

    Type* testing = register_type(INTEROP_ASSEMBLY, kTesting, Kind::Class, "System.Object");
    member(testing, "Make", guarded<&Make>(kTesting, "Make"));
    member(testing, "Items", guarded<&ItemsOf>(kTesting, "Items"));
}
