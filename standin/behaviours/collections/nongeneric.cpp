// The stand-in's non-generic list and dictionary: managed collections (the interop list and collection
// members work on them) made by their own constructor or by make_object, and the dictionary's own members.
#include <utility>

#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/root.h>

using namespace standin;

namespace {

// The runtime type of the key and value collections a dictionary hands out.
const char kEntries[] = "Brimle.PSD.NonGenericDictionary+EntryCollection";

// A dictionary: its keys are the collection's values (so length, containment, counting and enumeration
// answer for the keys, in insertion order), with the mapped value of each key beside it.
class Dictionary : public coll::Items {
public:
    explicit Dictionary(const Type* type) : Items(type, false) {}
    coll::Values mapped;

    // Position of an equal key, or -1.
    int64_t find(const py::Value& key) const { return coll::index_by(this, key, 0, 0, 0, 0); }
};

Dictionary* dictionary_of(void* handle) {
    Object* obj = object_of(handle);
    if (obj == nullptr) return nullptr;
    auto* d = dynamic_cast<Dictionary*>(obj);
    if (d == nullptr) raise("System.InvalidCastException", "The object is not a dictionary.");
    return d;
}

// A key read from its record; false with an exception (a null key is refused as the managed one is).
bool key_of(const gen::AnyArg* arg, py::Value& key) {
    key = gen::of_any(arg);
    if (py::py_error_pending()) return false;
    if (key.tag == py::Value::Tag::Null) {
        raise("System.ArgumentNullException", "Key cannot be null. (Parameter 'key')");
        return false;
    }
    return true;
}

void collection_out(PyCollectionArg* out, coll::Values values) {
    void* handle = coll::new_items(kEntries, false, std::move(values));
    Object* obj = object_of(handle);
    gen::fill_out(out, py::Value::of_object(obj));
    free_handle(handle);
}

}  // namespace

// The constructor copies what it is given: a managed list's items, or a Python list's or sequence's
// items read back through the module's tables; None gives an empty list.
void* behaviour::NonGenericList__ctor(const VariantArg* list) {
    coll::Values values;
    bool ok = true;
    if (list != nullptr && list->ptr != nullptr) {
        if (list->kind == VARIANT_HANDLE_PY_DRIVEN)
            ok = coll::read_python_list(list->ptr, values);
        else if (list->kind == VARIANT_HANDLE_PY_SEQUENCE)
            ok = coll::read_python_sequence(list->ptr, values);
        else if (!coll::source_values(list, values)) {
            if (object_of(list->ptr) != nullptr) raise("System.InvalidCastException", "The object is not a list.");
            ok = false;
        }
    }
    return ok ? coll::new_items(runtime_name::NonGenericList, false, std::move(values)) : nullptr;
}

void behaviour::NonGenericDictionary__Remove(void* self, const gen::AnyArg* key) {
    Dictionary* d = dictionary_of(self);
    py::Value k;
    if (d == nullptr || !key_of(key, k)) return;
    int64_t at = d->find(k);
    if (at < 0) return;  // removing an absent key changes nothing
    // Both taken out before either is released: releasing may run Python code that uses the dictionary.
    py::Value key_out = coll::take_at(d->values(), static_cast<size_t>(at));
    py::Value value_out = coll::take_at(d->mapped, static_cast<size_t>(at));
}

void behaviour::NonGenericDictionary__Add(void* self, const gen::AnyArg* key, const gen::AnyArg* value) {
    Dictionary* d = dictionary_of(self);
    py::Value k;
    if (d == nullptr || !key_of(key, k)) return;
    py::Value v = gen::of_any(value);
    if (py::py_error_pending()) return;
    if (d->find(k) >= 0) {
        raise("System.ArgumentException", "An item with the same key has already been added.");
        return;
    }
    d->values().push_back(k);
    d->mapped.push_back(v);
}

void behaviour::NonGenericDictionary__Clear(void* self) {
    if (Dictionary* d = dictionary_of(self)) {
        // Emptied before the entries are released (their release may run Python code that uses it).
        coll::Values keys, values;
        keys.swap(d->values());
        values.swap(d->mapped);
    }
}

uint8_t behaviour::NonGenericDictionary__get_IsFixedSize(void* self) {
    (void)dictionary_of(self);
    return 0;
}

uint8_t behaviour::NonGenericDictionary__get_IsReadOnly(void* self) {
    (void)dictionary_of(self);
    return 0;
}

// The keys and the values as new collections, in the dictionary's order.
void behaviour::NonGenericDictionary__get_Keys(void* self, PyCollectionArg* out) {
    if (Dictionary* d = dictionary_of(self)) collection_out(out, d->values());
}

void behaviour::NonGenericDictionary__get_Values(void* self, PyCollectionArg* out) {
    if (Dictionary* d = dictionary_of(self)) collection_out(out, d->mapped);
}

// make_object of either class gives an empty collection; the entry collections are managed collections.
void register_nongeneric_collections() {
    control::set_type_factory(runtime_name::NonGenericList,
                              [](const Type* t) -> Object* { return new coll::Items(t, false); });
    control::set_type_factory(runtime_name::NonGenericDictionary,
                              [](const Type* t) -> Object* { return new Dictionary(t); });
    register_type("Brimle.PSD", kEntries, Kind::Class, "System.Object");
    add_interface(kEntries, "System.Collections.ICollection");
}
