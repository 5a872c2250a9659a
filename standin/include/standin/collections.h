// The stand-in's managed collections: one model with Python list semantics that every managed collection,
// list, array and array list of the interop assembly uses, so that all of them agree (equality in
// contains/count/index/remove, sort order, negative indexes of insert and pop, repetition by n <= 0).
#pragma once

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

// A managed collection object: its values, and whether its size is fixed (arrays).
class Items : public Object {
public:
    Items(const Type* type, bool fixed_size) : Object(type), fixed(fixed_size) {}
    Values values;
    bool fixed;
};
// The Items behind a handle; null with a managed exception for a null, invalid or foreign handle.
Items* items_of(void* handle);
// Number elements appended in place (a read-back builds a million of them; no temporary value).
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
// A new managed collection of the runtime type `type_name` (null when unknown), as a handle.
void* new_items(const char* type_name, bool fixed_size, Values values = {});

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
// The managed ArgumentOutOfRangeException of an index outside the collection.
void raise_out_of_range();
// The values of a handle-form source when it is a managed collection, copied (the source may be the
// target itself); false (no exception) when it is none.
bool source_values(const VariantArg* source, Values& out);
// The values of a Python list (through the list callbacks) or sequence (through the sequence callbacks);
// false with a Python error pending.
bool read_python_list(void* list, Values& out);
bool read_python_sequence(void* seq, Values& out);
// Item `index` written out as a new Python object into *out.
int get_item(Items* items, int64_t index, void** out);
// Item `index` written out, or null with the out-of-range exception or a Python error.
void* get_item_no_check(Items* items, int64_t index);
int set_item(Items* items, int64_t index, const py::Value& x);
void set_item_no_check(Items* items, int64_t index, const py::Value& x);
// list.remove: 1 when the first equal value was taken out, 0 when there was none.
int remove_value(Items* items, const py::Value& x);
int remove_at(Items* items, int64_t index);
// list.pop: 1 on an empty list; the item is written out before it is taken out, so that a failed write
// loses nothing.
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
