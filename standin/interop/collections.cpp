// The stand-in's managed collections with Python list semantics.
#include <standin/collections.h>

#include <algorithm>
#include <cstring>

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

}  // namespace standin::coll
