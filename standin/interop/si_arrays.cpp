// The managed interop types SiApiArray and SiApiArrayList: untyped access to managed arrays and array
// lists on the shared collection model (Python list semantics; arrays have a fixed size), and the
// test-only type Arrays that builds such collections and reads them back for the tests.
#include <standin/collections.h>
#include <standin/generated.h>
#include <standin/python_side.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "interop.h"

using namespace standin;
using standin::coll::Items;
using standin::coll::read_python_list;
using standin::coll::read_python_sequence;
using standin::coll::source_values;
using standin::coll::Values;
using standin::py::Value;

namespace {

const char kArray[] = "Brimle.Kovrin.Interop.SiApiArray";
const char kArrayList[] = "Brimle.Kovrin.Interop.SiApiArrayList";
const char kTesting[] = "Brimle.Kovrin.Testing.Arrays";

// Runtime types of the collections these members serve.
const char kArrayBase[] = "System.Array";
const char kObjectArray[] = "System.Object[]";
const char kInt32Array[] = "System.Int32[]";
const char kArrayListType[] = "System.Collections.ArrayList";

// ---- journal ---------------------------------------------------------------------------------------

// The journal's work for a call, out of the members' way (their own code then needs no room for the text).
template <class Args>
__attribute__((noinline, cold)) bool journalled(const char* type, const char* member, Args& args, int& status) {
    return intercepted(type, member, args(), status);
}

// Journals the call unless a benchmark switched the journal off; true when a test injected the outcome.
template <class Args>
__attribute__((always_inline)) inline bool entered(const char* type, const char* member, Args&& args, int& status) {
    if (quiet()) [[likely]]
        return false;
    return journalled(type, member, args, status);
}

std::string text(void* handle) { return describe_handle(handle); }
std::string text(int v) { return std::to_string(v); }
std::string text(const Value& v) { return py::describe(v); }
std::string text(const VariantArg* record) { return gen::arg_text(record); }

template <class First, class... Rest>
std::string join(const First& first, const Rest&... rest) {
    std::string out = text(first);
    ((out += ", " + text(rest)), ...);
    return out;
}

// ---- the model ---------------------------------------------------------------------------------------

// Reads a value the module classified; false with a Python error (or managed exception) pending.
bool value_of(const VariantArg* record, Value& out) {
    if (record == nullptr) {
        out = Value();
        return true;
    }
    return py::read_variant(*record, out);
}

// Array lists change size; arrays refuse it.
Items* growable(void* handle) {
    Items* items = coll::items_of(handle);
    if (items != nullptr && items->fixed) {
        raise("System.NotSupportedException", "Collection was of a fixed size.");
        return nullptr;
    }
    return items;
}

// ---- members shared by both types (T: the interop type's name) --------------------------------------

template <const char* T>
struct Shared {
    static int SqLength(void* h) {
        int st = 0;
        if (entered(T, "SqLength", [&] { return join(h); }, st)) return st;
        Items* items = coll::items_of(h);
        return items != nullptr ? static_cast<int>(items->size()) : -1;
    }

    static int SqContains(void* h, const VariantArg* v) {
        Value x;
        bool read = value_of(v, x);
        int st = 0;
        if (entered(T, "SqContains", [&] { return join(h, x); }, st)) return st;
        Items* items = read ? coll::items_of(h) : nullptr;
        return items != nullptr && coll::count_in(items, x) > 0 ? 1 : 0;
    }

    static int SqGetItem(void* h, int i, void** out) {
        int st = 0;
        if (entered(T, "SqGetItem", [&] { return join(h, i); }, st)) return st;
        Items* items = coll::items_of(h);
        return items != nullptr ? coll::get_item(items, i, out) : -1;
    }

    // The calls of a loop over a collection: answered at once while nothing is journalled, the collection
    // is the one found last and its numbers are kept compact.
    static int SqLength_fast(void* h) noexcept {
        if (Items* items = coll::quiet_live_items(h)) [[likely]]
            return static_cast<int>(items->size());
        return full_path<&SqLength>(h);
    }
    static int SqGetItem_fast(void* h, int i, void** out) noexcept {
        Items* items = coll::quiet_live_items(h);
        if (items == nullptr || !coll::keeps_numbers(*items)) [[unlikely]]
            return full_path<&SqGetItem>(h, i, out);
        return coll::get_item<coll::write_number>(items, i, out);
    }

    static void* SqGetItemNoCheck(void* h, int i) {
        int st = 0;
        if (entered(T, "SqGetItemNoCheck", [&] { return join(h, i); }, st)) return nullptr;
        Items* items = coll::items_of(h);
        return items != nullptr ? coll::get_item_no_check(items, i) : nullptr;
    }

    static int SqSetItem(void* h, int i, const VariantArg* v) {
        Value x;
        bool read = value_of(v, x);
        int st = 0;
        if (entered(T, "SqSetItem", [&] { return join(h, i, x); }, st)) return st;
        Items* items = read ? coll::items_of(h) : nullptr;
        return items != nullptr ? coll::set_item(items, i, x) : -1;
    }

    static void SqSetItemNoChek(void* h, int i, const VariantArg* v) {
        Value x;
        bool read = value_of(v, x);
        int st = 0;
        if (entered(T, "SqSetItemNoChek", [&] { return join(h, i, x); }, st)) return;
        if (Items* items = read ? coll::items_of(h) : nullptr) coll::set_item_no_check(items, i, x);
    }

    // Assigns a whole managed source to start, start + step, ... (count places); 1 when done, 0 when the
    // source is no managed collection.
    static int MpSetItems(void* h, VariantArg* source, int start, int count, int step) {
        int st = 0;
        if (entered(T, "MpSetItems", [&] { return join(h, source, start, count, step); }, st)) return st;
        Items* items = coll::items_of(h);
        if (items == nullptr) return 0;
        Values from;
        if (!source_values(source, from)) return 0;
        if (count < 0 || from.size() != static_cast<size_t>(count)) {
            raise("System.ArgumentException", "The source has not as many items as the target range.");
            return 0;
        }
        // The replaced items stay in `from` until the stores are done.
        return coll::store_range(items, from, start, step) ? 1 : 0;
    }

    static void Reverse(void* h) {
        int st = 0;
        if (entered(T, "Reverse", [&] { return join(h); }, st)) return;
        if (Items* items = coll::items_of(h)) items->reverse();
    }

    static void Sort(void* h, int rev) {
        int st = 0;
        if (entered(T, "Sort", [&] { return join(h, rev); }, st)) return;
        if (Items* items = coll::items_of(h)) items->sort(rev != 0);
    }

    static int IndexBy(void* h, int has_start, int start, int has_stop, int stop, const VariantArg* v) {
        Value x;
        bool read = value_of(v, x);
        int st = 0;
        if (entered(T, "IndexBy", [&] { return join(h, has_start, start, has_stop, stop, x); }, st)) return st;
        Items* items = read ? coll::items_of(h) : nullptr;
        if (items == nullptr) return -1;
        return static_cast<int>(coll::index_by(items, x, has_start, start, has_stop, stop));
    }

    static int CountOf(void* h, const VariantArg* v) {
        Value x;
        bool read = value_of(v, x);
        int st = 0;
        if (entered(T, "CountOf", [&] { return join(h, x); }, st)) return st;
        Items* items = read ? coll::items_of(h) : nullptr;
        return items != nullptr ? static_cast<int>(coll::count_in(items, x)) : 0;
    }
};

template <const char* T, const char* Runtime, bool kFixed>
struct Creation {
    static void* CreateInstanceFromPyList(void* list) {
        int st = 0;
        if (entered(T, "CreateInstanceFromPyList", [] { return std::string(); }, st)) return nullptr;
        Values values;
        if (!read_python_list(list, values)) return nullptr;
        return coll::new_items(Runtime, kFixed, values);
    }
    static void* CreateInstanceFromPySequence(void* seq) {
        int st = 0;
        if (entered(T, "CreateInstanceFromPySequence", [] { return std::string(); }, st)) return nullptr;
        Values values;
        if (!read_python_sequence(seq, values)) return nullptr;
        return coll::new_items(Runtime, kFixed, values);
    }
};

// Casting members answering from the type hierarchy of the runtime type `Target`.
template <const char* T, const char* Target>
struct Casting {
    static int btp_IsAssignable(void* handle) {
        int st = 0;
        if (entered(T, "btp_IsAssignable", [&] { return join(handle); }, st)) return st;
        return gen::is_assignable(Target, handle);
    }
    static int btp_TypeOf(void** out) {
        int st = 0;
        if (entered(T, "btp_TypeOf", [] { return std::string(); }, st)) return st;
        return gen::type_of(Target, out);
    }
    static int btp_CastTo(const VariantArg* source, void** out) {
        int st = 0;
        if (entered(T, "btp_CastTo", [&] { return join(source); }, st)) return st;
        return gen::cast_to(Target, source, out);
    }
    static int btp_ReInterpretObj(void* object, void** out) {
        int st = 0;
        if (entered(T, "btp_ReInterpretObj", [&] { return join(object); }, st)) return st;
        return gen::reinterpret_obj(Target, object, out);
    }
    static int btp_CastAs(const VariantArg* source, void** out) {
        int st = 0;
        if (entered(T, "btp_CastAs", [&] { return join(source); }, st)) return st;
        return gen::cast_as(Target, source, out);
    }
};

// ---- members of the array list alone ------------------------------------------------------------------

struct ListOnly {
    static constexpr const char* T = kArrayList;

    static void Add(void* h, const VariantArg* v) {
        Value x;
        bool read = value_of(v, x);
        int st = 0;
        if (entered(T, "Add", [&] { return join(h, x); }, st)) return;
        Items* items = read ? growable(h) : nullptr;
        if (items != nullptr) items->push(x);
    }

    static int Remove(void* h, const VariantArg* v) {
        Value x;
        bool read = value_of(v, x);
        int st = 0;
        if (entered(T, "Remove", [&] { return join(h, x); }, st)) return st;
        Items* items = read ? growable(h) : nullptr;
        return items != nullptr ? coll::remove_value(items, x) : 0;
    }

    static void Clear(void* h) {
        int st = 0;
        if (entered(T, "Clear", [&] { return join(h); }, st)) return;
        if (Items* items = growable(h)) items->assign({});
    }

    static void Insert(void* h, int i, const VariantArg* v) {
        Value x;
        bool read = value_of(v, x);
        int st = 0;
        if (entered(T, "Insert", [&] { return join(h, i, x); }, st)) return;
        Items* items = read ? growable(h) : nullptr;
        if (items != nullptr) coll::insert_at(items, i, x);
    }

    static int RemoveAt(void* h, int i) {
        int st = 0;
        if (entered(T, "RemoveAt", [&] { return join(h, i); }, st)) return st;
        Items* items = growable(h);
        return items != nullptr ? coll::remove_at(items, i) : -1;
    }

    static int Pop(void* h, int has_index, int index, void** out) {
        int st = 0;
        if (entered(T, "Pop", [&] { return join(h, has_index, index); }, st)) return st;
        Items* items = growable(h);
        return items != nullptr ? coll::pop_item(items, has_index, index, out) : -1;
    }

    static int SqInplaceConcat(void* h, VariantArg* source) {
        int st = 0;
        if (entered(T, "SqInplaceConcat", [&] { return join(h, source); }, st)) return st;
        Items* items = growable(h);
        return items != nullptr ? coll::inplace_concat(items, source) : 0;
    }

    static void SqInplaceRepeat(void* h, int n) {
        int st = 0;
        if (entered(T, "SqInplaceRepeat", [&] { return join(h, n); }, st)) return;
        if (Items* items = growable(h)) coll::inplace_repeat(items, n);
    }

    static void MpRemoveItems(void* h, int start, int count, int step) {
        int st = 0;
        if (entered(T, "MpRemoveItems", [&] { return join(h, start, count, step); }, st)) return;
        if (Items* items = growable(h)) coll::remove_items(items, start, count, step);
    }

    static void EnsureCapacity(void* h, int n) {
        int st = 0;
        if (entered(T, "EnsureCapacity", [&] { return join(h, n); }, st)) return;
        Items* items = growable(h);
        if (items != nullptr && n > 0) items->reserve(items->size() + static_cast<size_t>(n));
    }
};

// ---- test members (object, object, int64) ---------------------------------------------------------------

void* id_result(void* handle) {
    if (handle == nullptr) return nullptr;
    return py::write_table()->int64(static_cast<int64_t>(handle_id(handle)));
}

void* make_from_list(void* list, const char* runtime, bool fixed) {
    Values values;
    if (!read_python_list(list, values)) return nullptr;
    return id_result(coll::new_items(runtime, fixed, values));
}

// MakeArray(list): a managed object array of the list's values; its handle id.
void* MakeArray(void* list, void*, int64_t) { return make_from_list(list, kObjectArray, true); }
// MakeArrayList(list): a managed array list of the list's values; its handle id.
void* MakeArrayList(void* list, void*, int64_t) { return make_from_list(list, kArrayListType, false); }

// MakeInt32Array(n): a managed int32 array holding 0 .. n-1; its handle id.
void* MakeInt32Array(void*, void*, int64_t n) {
    Values values(static_cast<size_t>(n > 0 ? n : 0));
    for (size_t k = 0; k < values.size(); ++k) {
        values[k].tag = Value::Tag::Int32;
        values[k].i = static_cast<int64_t>(k);
    }
    return id_result(coll::new_items(kInt32Array, true, std::move(values)));
}

// Describe(id): the values of the collection behind a handle id, as "Tag:payload|...".
void* Describe(void*, void*, int64_t id) {
    Items* items = coll::items_of(handle_by_id(static_cast<uint64_t>(id)));
    if (items == nullptr) return nullptr;
    std::string out;
    for (size_t k = 0; k < items->size(); ++k) out += (k ? "|" : "") + items->with_item(k, py::describe);
    return make_py_str(out);
}

// ShareHandle(id): a second handle to the object behind a handle id; its id.
void* ShareHandle(void*, void*, int64_t id) {
    Object* obj = object_of(handle_by_id(static_cast<uint64_t>(id)));
    return obj != nullptr ? id_result(new_handle(obj)) : nullptr;
}

// Registers a member that turns any C++ exception into a managed one (guarded()), through a fast path
// where it has one.
template <auto F>
void member(Type* type, const char* type_name, const char* name) {
    add_member(type, name, guarded<F>(type_name, name));
}
template <auto Fast, auto F>
void member(Type* type, const char* type_name, const char* name) {
    add_member(type, name, guarded_with_fast_path<Fast, F>(type_name, name));
}

}  // namespace

void register_si_arrays() {
    register_type("System.Private.CoreLib", kArrayBase, Kind::Class, "System.Object");
    register_type("System.Private.CoreLib", kObjectArray, Kind::Class, kArrayBase);
    // An int32 array keeps its numbers compact, as the generic int32 arrays do.
    coll::register_form(register_type("System.Private.CoreLib", kInt32Array, Kind::Class, kArrayBase), coll::Form::Int32);
    register_type("System.Private.CoreLib", kArrayListType, Kind::Class, "System.Object");

    using A = Shared<kArray>;
    using AC = Creation<kArray, kObjectArray, true>;
    using ACast = Casting<kArray, kArrayBase>;
    Type* array = register_type(INTEROP_ASSEMBLY, kArray, Kind::Class, "System.Object");
    member<&A::SqLength_fast, &A::SqLength>(array, kArray, "SqLength");
    member<&A::SqContains>(array, kArray, "SqContains");
    member<&A::SqGetItem_fast, &A::SqGetItem>(array, kArray, "SqGetItem");
    member<&A::SqGetItemNoCheck>(array, kArray, "SqGetItemNoCheck");
    member<&A::SqSetItem>(array, kArray, "SqSetItem");
    member<&A::SqSetItemNoChek>(array, kArray, "SqSetItemNoChek");
    member<&A::MpSetItems>(array, kArray, "MpSetItems");
    member<&A::Reverse>(array, kArray, "Reverse");
    member<&A::Sort>(array, kArray, "Sort");
    member<&A::IndexBy>(array, kArray, "IndexBy");
    member<&A::CountOf>(array, kArray, "CountOf");
    member<&AC::CreateInstanceFromPyList>(array, kArray, "CreateInstanceFromPyList");
    member<&AC::CreateInstanceFromPySequence>(array, kArray, "CreateInstanceFromPySequence");
    member<&ACast::btp_IsAssignable>(array, kArray, "btp_IsAssignable");
    member<&ACast::btp_TypeOf>(array, kArray, "btp_TypeOf");
    member<&ACast::btp_CastTo>(array, kArray, "btp_CastTo");
    member<&ACast::btp_ReInterpretObj>(array, kArray, "btp_ReInterpretObj");
    member<&ACast::btp_CastAs>(array, kArray, "btp_CastAs");

    using L = Shared<kArrayList>;
    using LC = Creation<kArrayList, kArrayListType, false>;
    using LCast = Casting<kArrayList, kArrayListType>;
    Type* list = register_type(INTEROP_ASSEMBLY, kArrayList, Kind::Class, "System.Object");
    member<&L::SqLength_fast, &L::SqLength>(list, kArrayList, "SqLength");
    member<&ListOnly::Add>(list, kArrayList, "Add");
    member<&ListOnly::Remove>(list, kArrayList, "Remove");
    member<&ListOnly::Clear>(list, kArrayList, "Clear");
    member<&L::SqContains>(list, kArrayList, "SqContains");
    member<&L::SqGetItem_fast, &L::SqGetItem>(list, kArrayList, "SqGetItem");
    member<&L::SqGetItemNoCheck>(list, kArrayList, "SqGetItemNoCheck");
    member<&L::SqSetItem>(list, kArrayList, "SqSetItem");
    member<&L::SqSetItemNoChek>(list, kArrayList, "SqSetItemNoChek");
    member<&ListOnly::Insert>(list, kArrayList, "Insert");
    member<&ListOnly::RemoveAt>(list, kArrayList, "RemoveAt");
    member<&ListOnly::Pop>(list, kArrayList, "Pop");
    member<&ListOnly::SqInplaceConcat>(list, kArrayList, "SqInplaceConcat");
    member<&ListOnly::SqInplaceRepeat>(list, kArrayList, "SqInplaceRepeat");
    member<&L::MpSetItems>(list, kArrayList, "MpSetItems");
    member<&ListOnly::MpRemoveItems>(list, kArrayList, "MpRemoveItems");
    member<&L::Reverse>(list, kArrayList, "Reverse");
    member<&L::Sort>(list, kArrayList, "Sort");
    member<&L::IndexBy>(list, kArrayList, "IndexBy");
    member<&L::CountOf>(list, kArrayList, "CountOf");
    member<&ListOnly::EnsureCapacity>(list, kArrayList, "EnsureCapacity");
    member<&LC::CreateInstanceFromPyList>(list, kArrayList, "CreateInstanceFromPyList");
    member<&LC::CreateInstanceFromPySequence>(list, kArrayList, "CreateInstanceFromPySequence");
    member<&LCast::btp_IsAssignable>(list, kArrayList, "btp_IsAssignable");
    member<&LCast::btp_TypeOf>(list, kArrayList, "btp_TypeOf");
    member<&LCast::btp_CastTo>(list, kArrayList, "btp_CastTo");
    member<&LCast::btp_ReInterpretObj>(list, kArrayList, "btp_ReInterpretObj");
    member<&LCast::btp_CastAs>(list, kArrayList, "btp_CastAs");

    Type* testing = register_type(INTEROP_ASSEMBLY, kTesting, Kind::Class, "System.Object");
    member<&MakeArray>(testing, kTesting, "MakeArray");
    member<&MakeArrayList>(testing, kTesting, "MakeArrayList");
    member<&MakeInt32Array>(testing, kTesting, "MakeInt32Array");
    member<&Describe>(testing, kTesting, "Describe");
    member<&ShareHandle>(testing, kTesting, "ShareHandle");
}
