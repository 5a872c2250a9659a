// The stand-in's managed collections: one model with Python list semantics that every managed collection,
// list, array and array list of the interop assembly uses, so that all of them agree (equality in
// contains/count/index/remove, sort order, negative indexes of insert and pop, repetition by n <= 0).
#pragma once

#include <climits>
#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "python_side.h"
#include "runtime.h"

namespace standin::coll {

using Values = std::vector<py::Value>;

// Equality as Python has it for the values that cross: numbers compare by value across widths (True == 1),
// strings by text, bytes by content, managed objects through Object::equals, Python objects by identity.
bool values_equal(const py::Value& a, const py::Value& b);
// Ordering of numbers and of strings; false (and no order) for values that cannot be compared.
bool less_than(const py::Value& a, const py::Value& b, bool& comparable);

// How a collection keeps its elements: general values, or the numbers of one kind in a typed vector (the
// generic arrays of number and enumeration elements, which cross by the million). A compact collection
// reads and writes its numbers in place and hands out general values made on the spot, equal to those a
// general one would hold (integers under the one tag, Int32 or Int64, that its elements share; floating
// point as Double values); a value of another kind or tag turns it into a general one for good, so that
// nothing stored is ever changed. A collection of values made from 32-bit codes (colours from their ARGB
// value) keeps the codes and makes each value when it is read (Codes: never a registered form, only a
// collection given codes starts in it); a value stored into it is kept as its code when its codec reads
// one, else as it is beside the codes, so that no store turns the codes into values.
enum class Form : uint8_t { General, Int32, Int64, Double, Codes };
// How the values of a Codes collection are made of their codes, and read back into them. The values a
// codec makes are all of one kind (numbers, strings or other values), so that they sort alike.
struct Codec {
    py::Value (*make)(uint32_t code);
    // The code of `v` when make(code) gives a value equal to it in every respect; false otherwise.
    bool (*read)(const py::Value& v, uint32_t& code);
};
// The form the collections of a runtime type start in (General unless registered).
void register_form(const Type* type, Form form);

// A value read as the number N: integers as gen::int_of reads them, floating point as gen::double_of.
template <class N>
N number_as(const py::Value& v) {
    if constexpr (std::is_floating_point_v<N>)
        return static_cast<N>(v.tag == py::Value::Tag::Double   ? v.d
                              : v.tag == py::Value::Tag::UInt64 ? static_cast<double>(v.u)
                                                                : static_cast<double>(v.i));
    else
        return static_cast<N>(v.tag == py::Value::Tag::Double ? static_cast<int64_t>(v.d) : v.i);
}

// A managed collection object: its elements, and whether its size is fixed (arrays).
class Items : public Object {
public:
    Items(const Type* type, bool fixed_size);
    bool fixed;

    Form form() const { return form_; }
    // The common cases inline: a loop over a million pixels or items asks for it at every step (a double
    // array's loop too: its form is asked first, which costs the int32 one an untaken branch).
    size_t size() const {
        if (form_ == Form::Double) return f64_.size();
        if (form_ == Form::Int32) [[likely]]
            return i32_.size();
        switch (form_) {
            case Form::Int32:
            case Form::Codes: return i32_.size();
            case Form::Int64: return i64_.size();
            case Form::Double: return f64_.size();
            case Form::General: break;
        }
        return values_.size();
    }
    bool empty() const { return size() == 0; }
    // Element k as a general value (0 <= k < size()).
    py::Value at(size_t k) const;
    // Element k as the number N, read as a general value reads: integers through gen::int_of, floating
    // point through gen::double_of.
    template <class N>
    N number_at(size_t k) const {
        if constexpr (std::is_floating_point_v<N>)
            if (form_ == Form::Double) [[likely]]
                return static_cast<N>(f64_[k]);
        if (form_ == Form::Int32) return from_int<N>(i32_[k]);
        return other_number_at<N>(k);
    }
    // f(element k as a const py::Value&): the stored value itself in the general form, else one made on the
    // spot (no copy of a general value).
    template <class F>
    decltype(auto) with_item(size_t k, F&& f) const {
        if (form_ == Form::General) return f(values_[k]);
        if (const py::Value* kept = odd_at(k)) return f(*kept);
        return f(at(k));
    }
    // The code of element k of a Codes collection of `codec` (0 <= k < size()); false for any other form
    // or codec, and for an element kept as a value.
    bool code_at(size_t k, const Codec& codec, uint32_t& code) const {
        if (form_ != Form::Codes || codec_ != &codec || odd_at(k) != nullptr) return false;
        code = static_cast<uint32_t>(i32_[k]);
        return true;
    }
    // Element k replaced (0 <= k < size()).
    void set(size_t k, const py::Value& v);
    // Append a number element (a read-back of a million of them stays compact), or any value. An integer
    // after the first of an int32 collection is stored inline; every other case takes push_int_other.
    void push_int(int64_t x) {
        if (form_ == Form::Int32 && int_tag_ == py::Value::Tag::Int64 && x >= INT32_MIN && x <= INT32_MAX) [[likely]]
            return i32_.push_back(static_cast<int32_t>(x));
        push_int_other(x);
    }
    void push_double(double x);
    void push(py::Value v);
    void reserve(size_t n);
    // The elements replaced by `v`, compact again where the form allows it.
    void assign(Values v);
    // The elements replaced by int32 numbers, read as Int64 values (kept as they are in the Int32 form).
    void assign_int32(std::vector<int32_t> numbers);
    // The elements replaced by the values `codec` makes of the codes, kept as codes.
    void assign_codes(std::vector<int32_t> codes, const Codec& codec);
    // The elements of `source` (of exactly `count` elements) stored at start, start + step, ... (count of
    // them, all inside), in their compact form where both share it; the source may be this collection.
    void store_from(const Items& source, int64_t start, int64_t step, size_t count);
    // A copy of the elements as general values.
    Values snapshot() const;
    // The elements as general values, for the operations that edit or read them as such (a compact
    // collection becomes a general one).
    Values& values();
    // In place, in either form: reversed; sorted in Python's order (false and a managed
    // InvalidOperationException when two values cannot be compared).
    void reverse();
    bool sort(bool descending);

private:
    // number_at of the other forms (out of the way of the Int32 one).
    template <class N>
    __attribute__((noinline)) N other_number_at(size_t k) const {
        switch (form_) {
            case Form::Int32: return from_int<N>(i32_[k]);
            case Form::Int64: return from_int<N>(i64_[k]);
            case Form::Double:
                if constexpr (std::is_floating_point_v<N>)
                    return static_cast<N>(f64_[k]);
                else
                    return static_cast<N>(static_cast<int64_t>(f64_[k]));
            case Form::Codes: return number_as<N>(at(k));
            case Form::General: break;
        }
        return number_as<N>(values_[k]);
    }
    template <class N>
    static N from_int(int64_t x) {
        if constexpr (std::is_floating_point_v<N>)
            return static_cast<N>(static_cast<double>(x));
        else
            return static_cast<N>(x);
    }
    void push_int_other(int64_t x);
    bool fits(const py::Value& v) const;  // a value the compact form holds as it is
    bool same_storage(const Items& other) const;  // elements of one form, tag and codec
    // The general values and those kept beside codes moved into `dropped`, for the caller to release once
    // the new elements are in place.
    void take_values(Values& dropped);
    void make_general();
    // Codes: element k when it is kept as a value, else null.
    const py::Value* odd_at(size_t k) const {
        if (odd_.empty()) return nullptr;
        auto found = odd_.find(k);
        return found != odd_.end() ? &found->second : nullptr;
    }
    void put_code_or_value(size_t k, const py::Value& v);  // Codes: element k (existing) replaced
    // The references the values an operation replaced held, released once all its stores are done
    // (releasing one may run Python code that reads or changes this very collection).
    struct Released {
        std::vector<Object*> objects;
        std::vector<void*> held;
        ~Released();
    };
    // Element k (existing) replaced by `v`; what the replaced value referenced goes to `released`.
    void replace(size_t k, const py::Value& v, Released& released);

    Form form_ = Form::General;
    py::Value::Tag int_tag_ = py::Value::Tag::Int64;  // the tag of every element of an integer form
    const Codec* codec_ = nullptr;                     // Codes: the values of i32_
    std::unordered_map<size_t, py::Value> odd_;        // Codes: the elements no code stands for, by index
    Values values_;
    std::vector<int32_t> i32_;
    std::vector<int64_t> i64_;
    std::vector<double> f64_;
};
// Number elements appended in place to general values (no temporary value).
inline void push_int(Values& v, int64_t x) {
    py::Value& e = v.emplace_back();
    e.tag = py::Value::Tag::Int64;
    e.i = x;
}
inline void push_double(Values& v, double x) {
    py::Value& e = v.emplace_back();
    e.tag = py::Value::Tag::Double;
    e.d = x;
}
// The Items behind a handle; null with a managed exception for a null, invalid or foreign handle. The
// collection behind the handle found live last is answered without a call (a loop reads item by item).
Items* find_items(void* handle);
inline Items* items_of(void* handle) {
    if (handle == standin_last_live.handle && standin_last_live.collection != nullptr)
        return static_cast<Items*>(standin_last_live.collection);
    return find_items(handle);
}
// The collection behind `handle` when a member may answer at once: nothing to journal or intercept and the
// handle the one found live last; null otherwise (the member then takes its full path).
inline Items* quiet_live_items(void* handle) {
    if (!quiet() || handle != standin_last_live.handle) return nullptr;
    return static_cast<Items*>(standin_last_live.collection);
}
// A new managed collection of the runtime type `type_name` (null when unknown), as a handle.
void* new_items(const char* type_name, bool fixed_size, Values values = {});
// The same of int32 numbers (see Items::assign_int32), and of the values made of codes (Items::assign_codes).
void* new_int32_items(const char* type_name, bool fixed_size, std::vector<int32_t> numbers);
void* new_code_items(const char* type_name, bool fixed_size, std::vector<int32_t> codes, const Codec& codec);

// Python list operations on values.
size_t clamp_insert(const Values& v, int64_t index);                 // list.insert's position
bool pop_at(Values& v, int64_t index, py::Value& out);             // list.pop; false when out of range
int64_t index_in(const Values& v, const py::Value& x, int64_t start, int64_t stop);  // -1 when absent
int64_t count_in(const Values& v, const py::Value& x);
// list.sort; false (and a managed InvalidOperationException) when two values cannot be compared.
bool sort_values(Values& v, bool reverse);

// The Items operations the interop members share, once a member has journalled its call and found its
// target. Status answers: 0 done, 2 out of range, -1 failed (an exception or a Python error pending).
bool in_range(const Values& v, int64_t index);
inline bool in_range(const Items* items, int64_t index) {
    return static_cast<uint64_t>(index) < items->size();  // a negative index wraps past every size
}
// list.count and the "contains" test over the elements of either form.
int64_t count_in(const Items* items, const py::Value& x);
// The managed ArgumentOutOfRangeException of an index outside the collection.
void raise_out_of_range();
// The values of a handle-form source when it is a managed collection, copied (the source may be the
// target itself); false (no exception) when it is none.
bool source_values(const VariantArg* source, Values& out);
// The values of a Python list (through the list callbacks) or sequence (through the sequence callbacks);
// false with a Python error pending.
bool read_python_list(void* list, Values& out);
bool read_python_sequence(void* seq, Values& out);
// Element k (k < size()) as a new Python object, null with a Python error pending: the numbers of the
// compact forms written as they are kept (every integer tag the forms hold makes a Python int), with no
// general value made for each.
inline bool keeps_numbers(const Items& items) {
    return items.form() == Form::Int32 || items.form() == Form::Int64 || items.form() == Form::Double;
}
inline void* write_number(const Items& items, size_t k) {  // keeps_numbers(items)
    return items.form() == Form::Double ? py::write_table()->dbl(items.number_at<double>(k))
                                        : py::write_table()->int64(items.number_at<int64_t>(k));
}
inline void* write_item(const Items& items, size_t k) {
    return keeps_numbers(items) ? write_number(items, k) : items.with_item(k, py::write_value);
}
// Item `index` written out (by `write`, one of the two above) as a new Python object into *out.
template <void* (*Write)(const Items&, size_t) = write_item>
inline int get_item(Items* items, int64_t index, void** out) {
    if (!in_range(items, index)) return 2;
    void* obj = Write(*items, static_cast<size_t>(index));
    if (obj == nullptr) return -1;
    *out = obj;
    return 0;
}
// Item `index` written out, or null with the out-of-range exception or a Python error.
void* get_item_no_check(Items* items, int64_t index);
int set_item(Items* items, int64_t index, const py::Value& x);
void set_item_no_check(Items* items, int64_t index, const py::Value& x);
// The edits below finish their change to the elements before they release a reference they dropped:
// releasing one may run Python code (a __del__) that reads or changes this very collection.
// Element k moved out of the values and erased (0 <= k < size); the caller releases it when done.
py::Value take_at(Values& v, size_t k);
// Element k erased (0 <= k < size()), released once it is out.
void erase_at(Items* items, size_t k);
// Every element erased, released once the collection is empty.
void clear_items(Items* items);
// list.insert at a position clamped as Python clamps it.
void insert_at(Items* items, int64_t index, const py::Value& x);
// The elements at the given positions (ascending, inside v, repeats allowed) erased in one pass; they
// come back to the caller, who releases them when done.
Values erase_positions(Values& v, const std::vector<int64_t>& ascending);
// from[k] stored at start + k * step for every k, all positions checked first (false with the
// out-of-range exception, nothing stored); the replaced elements are left in `from` for the caller to drop.
bool store_range(Items* items, Values& from, int64_t start, int64_t step);
// list.remove: 1 when the first equal value was taken out, 0 when there was none.
int remove_value(Items* items, const py::Value& x);
int remove_at(Items* items, int64_t index);
// list.pop: 1 on an empty list; the item is taken out, then written out (the write may run Python code
// that changes the list), and put back when the write fails, so that a failed write loses nothing.
int pop_item(Items* items, int has_index, int64_t index, void** out);
// "SqInplaceConcat": the values of a managed collection appended (1), or 0 when the source is none.
int inplace_concat(Items* items, const VariantArg* source);
// "SqInplaceRepeat": list *= n (cleared for n <= 0; a managed OutOfMemoryException beyond int32 items).
void inplace_repeat(Items* items, int n);
// "MpRemoveItems": with step -1 the count items from start upwards; with any other step the items at
// start, start + step, ... (count of them), removed from the highest index down.
void remove_items(Items* items, int start, int count, int step);
// list.index with the optional bounds of "IndexBy"; -1 when absent.
int64_t index_by(const Items* items, const py::Value& x, int has_start, int64_t start, int has_stop, int64_t stop);

}  // namespace standin::coll
