// Support for the stand-in's generated managed wrapper types: objects that keep their property values,
// static properties per type, argument texts for the journal, and the casting members that answer from
// the type hierarchy. The generator writes one function per managed member on top of these.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <typeinfo>

#include "collections.h"
#include "python_side.h"
#include "runtime.h"

namespace standin::gen {

// The journal's work for a call, kept out of the member's way (the member's own code then needs no room
// for the text): records the call with the text args() makes, and answers the status a test injected, if any.
template <class Args>
__attribute__((noinline, cold)) std::optional<int> intercepted_call(const char* type, const char* member, Args args) {
    int status = 0;
    if (standin::enter(type, member, args(), status)) return status;
    return std::nullopt;
}

// A new stamp: a number no stamp had before (every stamp of every object differs from every other).
uint64_t new_stamp();

// An object's property values by name, looked up by a name's text with no string made. Every access that can
// write (a mutable find, [], an insert, an erase, a mutable walk, an assignment) takes a new stamp first, so an
// unchanged stamp says no value changed since it was read; the const accesses leave it as it is.
class Props : public std::map<std::string, py::Value, std::less<>> {
    using Base = std::map<std::string, py::Value, std::less<>>;

public:
    Props() = default;
    Props(const Props& other) : Base(other) {}
    Props(Props&& other) noexcept : Base(std::move(other)) { other.touch(); }
    Props& operator=(const Props& other) {
        touch();
        Base::operator=(other);
        return *this;
    }
    Props& operator=(Props&& other) noexcept {
        touch(), other.touch();
        Base::operator=(std::move(other));
        return *this;
    }
    uint64_t stamp() const { return stamp_; }

    template <class K>
    iterator find(const K& key) {
        touch();
        return Base::find(key);
    }
    template <class K>
    const_iterator find(const K& key) const {
        return Base::find(key);
    }
    template <class K>
    iterator lower_bound(const K& key) {
        touch();
        return Base::lower_bound(key);
    }
    template <class K>
    const_iterator lower_bound(const K& key) const {
        return Base::lower_bound(key);
    }
    iterator begin() noexcept {
        touch();
        return Base::begin();
    }
    const_iterator begin() const noexcept { return Base::begin(); }
    reverse_iterator rbegin() noexcept {
        touch();
        return Base::rbegin();
    }
    const_reverse_iterator rbegin() const noexcept { return Base::rbegin(); }
    template <class K>
    py::Value& operator[](K&& key) {
        touch();
        return Base::operator[](std::forward<K>(key));
    }
    template <class K>
    py::Value& at(const K& key) {
        touch();
        return Base::at(key);
    }
    template <class K>
    const py::Value& at(const K& key) const {
        return Base::at(key);
    }
    template <class... A>
    auto emplace(A&&... a) {
        touch();
        return Base::emplace(std::forward<A>(a)...);
    }
    template <class... A>
    auto try_emplace(A&&... a) {
        touch();
        return Base::try_emplace(std::forward<A>(a)...);
    }
    template <class... A>
    auto insert(A&&... a) {
        touch();
        return Base::insert(std::forward<A>(a)...);
    }
    template <class... A>
    auto insert_or_assign(A&&... a) {
        touch();
        return Base::insert_or_assign(std::forward<A>(a)...);
    }
    template <class... A>
    auto erase(A&&... a) {
        touch();
        return Base::erase(std::forward<A>(a)...);
    }
    void clear() noexcept {
        touch();
        Base::clear();
    }
    void swap(Props& other) noexcept {
        touch(), other.touch();
        Base::swap(other);
    }

private:
    void touch() noexcept { stamp_ = new_stamp(); }
    uint64_t stamp_ = new_stamp();
};

// An object of a described class: property values by managed property name. Objects of value types
// (structs) are equal when their property values are, and hash by them.
class Instance : public Object {
public:
    using Object::Object;
    Props props;
    // What the layer tree last made sure of the links among these properties (layer_list.cpp): the link
    // object they name, whether as a group's, and the stamp they had then; it stands while the stamp does.
    uint64_t links_stamp = 0;
    const Object* links_to = nullptr;
    bool links_in_group = false;
    bool equals(const Object* other) const override;
    int32_t hash() const override;
    bool to_string(std::u16string& out) const override;  // the registered text of its type, else the name
};
// The Instance an object is, null for an object of another kind: most are of the class itself, told by one
// comparison of the dynamic type before a cast through the hierarchy.
inline Instance* instance_of(Object* obj) {
    if (obj == nullptr) return nullptr;
    return typeid(*obj) == typeid(Instance) ? static_cast<Instance*>(obj) : dynamic_cast<Instance*>(obj);
}
inline const Instance* instance_of(const Object* obj) { return instance_of(const_cast<Object*>(obj)); }

// The text (ToString) of the instances of one runtime type, for the types whose managed text shows the
// value; a behaviour registers it once at load.
using Formatter = std::u16string (*)(void* self);
void register_formatter(const char* full_name, Formatter formatter);

// A boxed enumeration value.
class EnumValue : public Object {
public:
    EnumValue(const Type* type, int64_t value) : Object(type), value(value) {}
    bool equals(const Object* other) const override;
    int32_t hash() const override { return static_cast<int32_t>(value); }
    bool to_string(std::u16string& out) const override;
    int64_t value;
};

// A managed enumerator over values (the stand-in's generic enumerators): its own values, or those of a
// managed collection it keeps alive and reads in place (no copy; it ends where the collection ends now).
class Sequence final : public Object {
public:
    Sequence(const Type* type, std::vector<py::Value> values) : Object(type), values(std::move(values)) {}
    Sequence(const Type* type, coll::Items* source) : Object(type), source(source) { source->add_ref(); }
    ~Sequence() override {
        if (source != nullptr) source->release();
    }
    size_t size() const { return source != nullptr ? source->size() : values.size(); }
    // Item k (k < size()): the stored value, or for a compact collection one made into `current`.
    const py::Value& item(size_t k) {
        if (source == nullptr) return values[k];
        if (source->form() == coll::Form::General) return source->values()[k];
        current = source->at(k);
        return current;
    }
    // The next item as the number N (read as gen::int_of or gen::double_of reads a value) into *out (0), or 1
    // at the end.
    template <class N>
    int next_number(N* out) {
        size_t k = position;
        if (const coll::Items* from = source) {
            if (k >= from->size()) return 1;
            *out = from->number_at<N>(k);
        } else {
            if (k >= values.size()) return 1;
            *out = coll::number_as<N>(values[k]);
        }
        position = k + 1;
        return 0;
    }
    std::vector<py::Value> values;
    coll::Items* source = nullptr;
    size_t position = 0;
    py::Value current;
};
// One step: 0 with `next` set, 1 at the end, -1 with a managed exception for a bad handle.
int sequence_next(void* handle, const py::Value*& next);
// One step of a number enumerator: 0 with the enumerator and the index of its next item set, 1 at the end,
// -1 with a managed exception for a bad handle.
int sequence_step(void* handle, Sequence*& seq, size_t& index);
// The failure of a step on a handle that is no enumerator (the object behind it, null when none): -1 with the
// managed exception.
int sequence_step_refused(const Object* obj);
// The same step with the item read as the number N into *out, inline: a loop over a million items takes one
// each (the handle found last, one comparison of the dynamic type, the item read in the collection's form).
template <class N>
__attribute__((always_inline)) inline int sequence_number(void* handle, N* out) {
    Object* obj = live_object(handle);
    // Sequence is final: the check is one comparison of the dynamic type.
    if (obj == nullptr || typeid(*obj) != typeid(Sequence)) return sequence_step_refused(obj);
    return static_cast<Sequence*>(obj)->next_number(out);
}
// GetEnumerator of a managed enumerable (a Sequence or a collection): a new enumerator of the runtime
// type `enumerator_type` over its values, in `out`; 0, or -1 with a managed exception.
int sequence_enumerator(void* handle, const char* enumerator_type, PyObjectOutArg* out);
// Registers the runtime type of a generic enumerator or enumerable.
void register_sequence_type(const char* full_name);

// What an enumeration property reads back: the value when it is a member, else the enumeration's natural
// default. A file may hold a value no member has; the property keeps it, so a save writes it as read.
template <class E, size_t N>
inline E known_member(E value, const E (&members)[N], E fallback) {
    for (E m : members)
        if (m == value) return value;
    return fallback;
}

// The runtime type a described class's objects have (raises when the stand-in does not know it).
const Type* runtime_type(const char* full_name);
// A new object of the runtime type, as a handle.
void* new_instance(const char* full_name);
// The property slot of `name` on the object behind `self`; null (and a managed exception) for a bad handle.
py::Value* property(void* self, const char* name);
// The static property slot of `name` on a type.
py::Value& static_property(const char* full_name, const char* name);

// Disposal modelled for the objects of a runtime type and its derived types: once disposed, every
// instance member of theirs raises System.ObjectDisposedException, except those declared on `exempt`
// (the disposed state stays readable).
void model_disposal(const char* full_name, const char* exempt);
// The check each instance member makes before it runs (`owner`: the runtime type declaring the member):
// true, with the managed exception raised, when the object behind `self` refuses the call.
bool refused_when_disposed(void* self, const char* owner);
// A count of the calls of members that may change something (every setter and method; getters do not), kept
// by each of them as it starts: what is derived from other objects (a document's own pixels from its layers)
// looks at them again only when a call other than its own read came between.
void note_change();
uint64_t changes();

// The default body of a method no behaviour implements: System.NotImplementedException naming it
// ("PsdImage.Crop is not implemented by this library.").
inline void not_implemented(const char* name) {
    raise("System.NotImplementedException", (std::string(name) + " is not implemented by this library.").c_str());
}
}  // namespace standin::gen

// The generated weak defaults of the methods that refuse are placed in one section of the assembly, so
// that a hook's address tells whether a behaviour replaced its default: the linker's bounds of the section
// (weak, so an assembly without such a method links too; hidden, so each assembly reads its own).
extern "C" [[gnu::weak, gnu::visibility("hidden")]] const char __start_brimle_default_methods[];
extern "C" [[gnu::weak, gnu::visibility("hidden")]] const char __stop_brimle_default_methods[];

namespace standin::gen {
// True when `hook` (a behaviour hook's address) is still the generated default of its method.
inline bool on_default_body(const void* hook) {
    const char* at = static_cast<const char*>(hook);
    return __start_brimle_default_methods != nullptr && at >= __start_brimle_default_methods &&
           at < __stop_brimle_default_methods;
}

// ---- values at the native boundary ----
// An argument of managed type object: a variant-form record (the module's classifier tagged the value).
struct AnyArg : VariantArg {};
py::Value of_any(const AnyArg* v);  // Null (with a Python error or a managed exception) when unreadable
void* object_result(const py::Value& v);  // the Python object for the value: a new reference
py::Value of_int(int64_t v);
py::Value of_uint(uint64_t v);
py::Value of_double(double v);
py::Value of_string(const PyStringArg* s);
py::Value of_handle(void* handle);  // the object behind a handle (Null for null)
py::Value of_variant(const VariantArg* v);
py::Value of_bytes(const PyBytesArg* b);
py::Value of_datetime(int64_t ticks);
py::Value of_datetimeoffset(const int64_t* words);
py::Value of_timespan(int64_t ticks);
py::Value of_decimal(const uint32_t* words);
py::Value of_guid(const uint8_t* bytes);
// A stream parameter: the managed stream behind a handle (kind 0), or the Python file object itself
// (kind 2, held as a PyObject value with one reference).
py::Value of_stream(const VariantArg* v);
void* bytes_result(const py::Value& v);  // a new bytearray, or null for a null array
// Results that come back through an out record. An interface result: a new handle and the runtime type
// key of the object (null for Null); dates: ticks and offset; decimals: four words; Guids: 16 bytes.
void fill_record(PyObjectOutArg* out, const py::Value& v);
inline void fill_out(PyObjectOutArg* out, const py::Value& v) { fill_record(out, v); }
void fill_out(int64_t* out, const py::Value& v);
void fill_out(uint32_t* out, const py::Value& v);
void fill_out(uint8_t* out, const py::Value& v);
// A collection, stream or abstract-object result: kind 2 with the Python object (borrowed: the value keeps
// its reference) for a PyObject value, else kind 0 or 1 with a new handle and the runtime type key.
void fill_out(PyCollectionArg* out, const py::Value& v);
int64_t int_of(const py::Value& v);
double double_of(const py::Value& v);
void* string_result(const py::Value& v);  // new Python str, or null for a null string
void* handle_result(const py::Value& v);  // a new handle to the object, or null

// ---- managed generic arrays ----
// A managed array argument: a managed array (kind 0), or one built of the items of a Python list (kind 2)
// or sequence (kind 3), read through the read-back callbacks at `position`, of the runtime type given.
py::Value of_array(const VariantArg* v, int position, const char* runtime_type);
// An array argument read in full when its member is called: a Python list or sequence (kinds 2 and 3) is
// read into a managed array of the runtime type (each item through the element's conversion) and handed
// on as a reference record (kind 0) for the call; a managed array or None is handed on as it is. ok() is
// false, with the element's Python error or the managed exception, when an item cannot be read.
class ArrayArg {
public:
    ArrayArg(const VariantArg* v, int position, const char* runtime_type);
    ~ArrayArg();
    ArrayArg(const ArrayArg&) = delete;
    ArrayArg& operator=(const ArrayArg&) = delete;
    bool ok() const { return ok_; }
    const VariantArg* get() const { return arg_; }

private:
    VariantArg read_{VARIANT_HANDLE_REFERENCE, nullptr};
    const VariantArg* arg_;
    bool ok_ = true;
};
// A record of the drawing sibling as its bytes, and the bytes written back into a record (zeros for Null).
py::Value of_record(const void* record, size_t size);
void fill_record_bytes(void* out, size_t size, const py::Value& v);
// The drawing sibling's value records, filled with the bytes a value keeps (zeros for Null).
template <class Record>
inline auto fill_out(Record* out, const py::Value& v) -> decltype(out->bytes, void()) {
    fill_record_bytes(out, sizeof *out, v);
}
// The elements of a managed array value (null when the value is no managed collection); a new managed
// array of a generic array's runtime type ("Brimle.Kovrin.Generic.Array_<TAG>") is coll::new_items(type, true, values).
// A compact collection (a number array) becomes a general one; array_items reads either form in place.
const coll::Values* array_values(const py::Value& v);
coll::Items* array_items(const py::Value& v);
// A value in its variant form (kinds 0 to 16).
py::Value of_python_variant(const VariantArg* v);
// Reads item k of a list or sequence through the read-back callback at `position`: its status; a sequence
// item's reference is handed back in *item.
int no_read_back();  // -1 with the managed exception of an element type that has no read-back callback
inline int read_back(int position, bool list, void* source, int32_t k, void** item, void* out) {
    void*** tables = standin_generic_tables;
    void** entry = tables != nullptr ? tables[list ? position : 50 + position] : nullptr;
    if (entry == nullptr || entry[0] == nullptr) [[unlikely]]
        return no_read_back();
    if (list) return reinterpret_cast<int (*)(void*, int32_t, void*)>(entry[0])(source, k, out);
    return reinterpret_cast<int (*)(void*, int32_t, void**, void*)>(entry[0])(source, k, item, out);
}
// After a read-back answered "past the end": the pending IndexError is cleared; true.
bool end_of_items();
// The pending error is cleared (a step whose failure its caller recovers from).
void clear_pending();
// The most items the stand-in reads back from one list or sequence (a sequence may claim any length, or
// never end): reaching it raises the managed OutOfMemoryException; false.
constexpr int32_t kMaxReadBackItems = int32_t(1) << 26;
bool too_many_items();
// Whether the length a list or sequence claims is one the stand-in reads back: false with the managed
// exception (or the Python error of its length) otherwise.
bool length_fits(void* source, bool list);
// The length of a list source as it is now; -1 for a sequence (whose __len__ is not asked again).
int64_t list_length_now(void* source, bool list);
using ArrayReader = bool (*)(void* source, bool list, coll::Items& out);
void register_array_reader(int position, ArrayReader reader);
// The reader of the element type at `position` (null when it has none).
ArrayReader array_reader(int position);
// "MpSetItems": copies the selected items from a managed array of the same runtime type (1), or declines (0).
int set_items_from(coll::Items* items, const char* runtime_type, const VariantArg* source, int start, int count,
                   int step);

// ---- journal texts ----
std::string arg_text(int64_t v);
std::string arg_text(uint64_t v);
std::string arg_text(double v);
std::string arg_text(const PyStringArg* s);
std::string arg_text(void* handle);
std::string arg_text(const VariantArg* v);
std::string arg_text(const AnyArg* v);  // the value read, as py::describe gives it
std::string arg_text(const PyBytesArg* b);
template <class T>
std::string arg_text_words(const T* words, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += (k ? ":" : "") + std::to_string(words[k]);
    return out;
}
std::string arg_text_bytes(const uint8_t* bytes, int n);
// The texts of a call's arguments, separated by ", " (out of line: every generated member journals one).
std::string join_args(std::initializer_list<std::string> texts);
inline std::string arg_text(const int64_t* words) { return arg_text_words(words, 2); }    // DateTimeOffset
inline std::string arg_text(const uint32_t* words) { return arg_text_words(words, 4); }   // Decimal
inline std::string arg_text(const uint8_t* bytes) { return arg_text_bytes(bytes, 16); }   // Guid

// ---- casting members (full_name: the runtime type of the described class or enumeration) ----
int type_of(const char* full_name, void** out);
int cast_to(const char* full_name, const VariantArg* value, void** out);
int reinterpret_obj(const char* full_name, void* object, void** out);
int cast_from(void* self, void* type_handle, void** out);
int cast_as(const char* full_name, void* handle, void** out);
int cast_as(const char* full_name, const VariantArg* value, void** out);
int is_assignable(const char* full_name, void* handle);
int is_assignable(const char* full_name, const VariantArg* value);
int enum_cast_to(const char* full_name, const VariantArg* value, int64_t* out);
int enum_reinterpret_obj(const char* full_name, void* object, int64_t* out);
int enum_cast_as(const char* full_name, void* handle, int64_t* out);
int enum_as_uni_enum(const char* full_name, int64_t value, void** out);
int enum_get_type(const char* full_name, int64_t value, void** out);

}  // namespace standin::gen
