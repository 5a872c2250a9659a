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
// A new managed collection of the runtime type `type_name` (null when unknown), as a handle.
void* new_items(const char* type_name, bool fixed_size, Values values = {});

// Python list operations on values.
size_t clamp_insert(const Values& v, int64_t index);                 // list.insert's position
bool pop_at(Values& v, int64_t index, py::Value& out);             // list.pop; false when out of range
int64_t index_in(const Values& v, const py::Value& x, int64_t start, int64_t stop);  // -1 when absent
int64_t count_in(const Values& v, const py::Value& x);
// list.sort; false (and a managed InvalidOperationException) when two values cannot be compared.
bool sort_values(Values& v, bool reverse);

}  // namespace standin::coll
