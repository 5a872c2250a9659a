// The stand-in's managed collections with Python list semantics.
#include <standin/collections.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <cstring>
#include <typeinfo>

namespace standin::coll {

namespace {

using Tag = py::Value::Tag;

bool is_number(const py::Value& v) {
    return v.tag == Tag::Bool || v.tag == Tag::Int32 || v.tag == Tag::Int64 || v.tag == Tag::UInt64 ||
           v.tag == Tag::Double;
}

// Numbers as long double are exact for every integer width here and for doubles.
long double number_of(const py::Value& v) {
    if (v.tag == Tag::UInt64) return static_cast<long double>(v.u);
    if (v.tag == Tag::Double) return v.d;
    return static_cast<long double>(v.i);
}

}  // namespace

bool values_equal(const py::Value& a, const py::Value& b) {
    if (is_number(a) && is_number(b)) return number_of(a) == number_of(b);
    if (a.tag != b.tag) return false;
    switch (a.tag) {
        case Tag::Null: return true;
        case Tag::Object: return a.obj == b.obj || a.obj->equals(b.obj);
        case Tag::String: return a.text == b.text;
        case Tag::Bytes: return a.bytes == b.bytes;
        case Tag::PyObject: return a.py == b.py;
        case Tag::Decimal: return std::memcmp(a.dec, b.dec, sizeof a.dec) == 0;
        case Tag::Guid: return std::memcmp(a.guid, b.guid, sizeof a.guid) == 0;
        case Tag::DateTimeOffset: return a.i == b.i && a.offset == b.offset;
        default: return a.i == b.i;
    }
}

bool less_than(const py::Value& a, const py::Value& b, bool& comparable) {
    comparable = true;
    if (is_number(a) && is_number(b)) return number_of(a) < number_of(b);
    if (a.tag == Tag::String && b.tag == Tag::String) return a.text < b.text;
    comparable = false;
    return false;
}

Items* items_of(void* handle) {
    Object* obj = object_of(handle);
    if (obj == nullptr) return nullptr;
    // Most collections are plain Items: one comparison of the dynamic type before the general cast.
    if (typeid(*obj) == typeid(Items)) return static_cast<Items*>(obj);
    auto* items = dynamic_cast<Items*>(obj);
    if (items == nullptr) raise("System.InvalidCastException", "The object is not a collection.");
    return items;
}

void* new_items(const char* type_name, bool fixed_size, Values values) {
    const Type* t = find_type(type_name);
    if (t == nullptr) return nullptr;
    auto* items = new Items(t, fixed_size);
    items->values = std::move(values);
    return new_handle(items);
}

size_t clamp_insert(const Values& v, int64_t index) {
    int64_t n = static_cast<int64_t>(v.size());
    if (index < 0) index = std::max<int64_t>(0, index + n);
    return static_cast<size_t>(std::min(index, n));
}

bool pop_at(Values& v, int64_t index, py::Value& out) {
    int64_t n = static_cast<int64_t>(v.size());
    if (index < 0) index += n;
    if (index < 0 || index >= n) return false;
    out = v[static_cast<size_t>(index)];
    v.erase(v.begin() + index);
    return true;
}

int64_t index_in(const Values& v, const py::Value& x, int64_t start, int64_t stop) {
    int64_t n = static_cast<int64_t>(v.size());
    auto norm = [n](int64_t i) { return i < 0 ? std::max<int64_t>(0, i + n) : std::min(i, n); };
    for (int64_t k = norm(start); k < norm(stop); ++k)
        if (values_equal(v[static_cast<size_t>(k)], x)) return k;
    return -1;
}

int64_t count_in(const Values& v, const py::Value& x) {
    return std::count_if(v.begin(), v.end(), [&](const py::Value& e) { return values_equal(e, x); });
}

bool sort_values(Values& v, bool reverse) {
    bool ok = true;
    std::stable_sort(v.begin(), v.end(), [&](const py::Value& a, const py::Value& b) {
        bool comparable = true;
        bool r = reverse ? less_than(b, a, comparable) : less_than(a, b, comparable);
        ok = ok && comparable;
        return r;
    });
    if (!ok) raise("System.InvalidOperationException", "Failed to compare two elements in the array.");
    return ok;
}

bool in_range(const Values& v, int64_t index) { return index >= 0 && index < static_cast<int64_t>(v.size()); }

void raise_out_of_range() {
    raise("System.ArgumentOutOfRangeException",
          "Index was out of range. Must be non-negative and less than the size of the collection.");
}

bool source_values(const VariantArg* source, Values& out) {
    if (source == nullptr || source->ptr == nullptr || !is_live_handle(source->ptr)) return false;
    auto* items = dynamic_cast<Items*>(object_of(source->ptr));
    if (items == nullptr) return false;
    out = items->values;
    return true;
}

bool read_python_list(void* list, Values& out) {
    int32_t n = py::collection_table()->list_length(list);
    if (n < 0) return false;
    for (int32_t k = 0; k < n; ++k) {
        VariantArg arg{0, nullptr};
        py::Value v;
        if (py::list_table()->get_item(list, k, &arg) != 0 || !py::read_variant(arg, v)) return false;
        out.push_back(v);
    }
    return true;
}

bool read_python_sequence(void* seq, Values& out) {
    int32_t n = py::collection_table()->sequence_length(seq);
    if (n < 0) return false;
    for (int32_t k = 0; k < n; ++k) {
        VariantArg arg{0, nullptr};
        if (py::sequence_table()->get_item(seq, k, &arg) != 0) return false;
        py::Value v;
        bool ok = py::read_variant(arg, v);
        // The item's reference came with the record; for handle kinds the module keeps the item.
        if (arg.kind != VARIANT_REFERENCE && arg.kind != VARIANT_VALUE) py::py_decref(arg.ptr);
        if (!ok) return false;
        out.push_back(v);
    }
    return true;
}

int get_item(Items* items, int64_t index, void** out) {
    if (!in_range(items->values, index)) return 2;
    void* obj = py::write_value(items->values[static_cast<size_t>(index)]);
    if (obj == nullptr) return -1;
    *out = obj;
    return 0;
}

void* get_item_no_check(Items* items, int64_t index) {
    if (!in_range(items->values, index)) {
        raise_out_of_range();
        return nullptr;
    }
    return py::write_value(items->values[static_cast<size_t>(index)]);
}

int set_item(Items* items, int64_t index, const py::Value& x) {
    if (!in_range(items->values, index)) return 2;
    items->values[static_cast<size_t>(index)] = x;
    return 0;
}

void set_item_no_check(Items* items, int64_t index, const py::Value& x) {
    if (!in_range(items->values, index)) return raise_out_of_range();
    items->values[static_cast<size_t>(index)] = x;
}

int remove_value(Items* items, const py::Value& x) {
    int64_t at = index_in(items->values, x, 0, static_cast<int64_t>(items->values.size()));
    if (at < 0) return 0;
    items->values.erase(items->values.begin() + at);
    return 1;
}

int remove_at(Items* items, int64_t index) {
    if (!in_range(items->values, index)) return 2;
    items->values.erase(items->values.begin() + index);
    return 0;
}

int pop_item(Items* items, int has_index, int64_t index, void** out) {
    Values& v = items->values;
    if (v.empty()) return 1;
    int64_t at = has_index ? index : -1;
    if (at < 0) at += static_cast<int64_t>(v.size());
    if (!in_range(v, at)) return 2;
    void* obj = py::write_value(v[static_cast<size_t>(at)]);
    if (obj == nullptr) return -1;
    v.erase(v.begin() + at);
    *out = obj;
    return 0;
}

int64_t index_by(const Items* items, const py::Value& x, int has_start, int64_t start, int has_stop, int64_t stop) {
    return index_in(items->values, x, has_start ? start : 0,
                    has_stop ? stop : static_cast<int64_t>(items->values.size()));
}

int inplace_concat(Items* items, const VariantArg* source) {
    Values from;
    if (!source_values(source, from)) return 0;
    items->values.insert(items->values.end(), from.begin(), from.end());
    return 1;
}

void inplace_repeat(Items* items, int n) {
    if (n <= 0) {
        items->values.clear();
        return;
    }
    size_t size = items->values.size();
    if (size != 0 && static_cast<uint64_t>(size) * static_cast<uint64_t>(n) > static_cast<uint64_t>(INT32_MAX)) {
        raise("System.OutOfMemoryException", "Array dimensions exceeded supported range.");
        return;
    }
    Values once = items->values;
    for (int k = 1; k < n; ++k) items->values.insert(items->values.end(), once.begin(), once.end());
}

void remove_items(Items* items, int start, int count, int step) {
    if (count <= 0) return;
    std::vector<int64_t> at;
    for (int64_t k = 0; k < count; ++k) at.push_back(step == -1 ? start + k : start + k * step);
    std::sort(at.begin(), at.end(), std::greater<int64_t>());
    int64_t n = static_cast<int64_t>(items->values.size());
    if (at.front() >= n || at.back() < 0 || std::adjacent_find(at.begin(), at.end()) != at.end())
        return raise_out_of_range();
    for (int64_t i : at) items->values.erase(items->values.begin() + i);
}

}  // namespace standin::coll
