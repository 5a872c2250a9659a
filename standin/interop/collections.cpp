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

namespace {

// The kinds of values that less_than orders among themselves.
enum class Order { Numbers, Strings, None };
Order order_of(const py::Value& v) {
    if (is_number(v)) return Order::Numbers;
    return v.tag == Tag::String ? Order::Strings : Order::None;
}

bool refuse_sort() {
    raise("System.InvalidOperationException", "Failed to compare two elements in the array.");
    return false;
}

}  // namespace

namespace {

// The forms registered by runtime type: few types, read once per new collection.
std::vector<std::pair<const Type*, Form>>& forms() {
    static std::vector<std::pair<const Type*, Form>> table;
    return table;
}

Form form_of(const Type* type) {
    for (const auto& [t, f] : forms())
        if (t == type) return f;
    return Form::General;
}

py::Value int_value(Tag tag, int64_t x) {
    py::Value v;
    v.tag = tag;
    v.i = x;
    return v;
}

py::Value double_value(double x) {
    py::Value v;
    v.tag = Tag::Double;
    v.d = x;
    return v;
}

// Runs `f` on the typed vector of a compact form.
template <class F>
void on_numbers(Form form, std::vector<int32_t>& i32, std::vector<int64_t>& i64, std::vector<double>& f64, F&& f) {
    if (form == Form::Int32) f(i32);
    else if (form == Form::Int64) f(i64);
    else if (form == Form::Double) f(f64);
}

}  // namespace

void register_form(const Type* type, Form form) {
    for (auto& entry : forms())
        if (entry.first == type) {
            entry.second = form;
            return;
        }
    forms().emplace_back(type, form);
}

Items::Items(const Type* type, bool fixed_size) : Object(type), fixed(fixed_size), form_(form_of(type)) {}

py::Value Items::at(size_t k) const {
    switch (form_) {
        case Form::Int32: return int_value(int_tag_, i32_[k]);
        case Form::Int64: return int_value(int_tag_, i64_[k]);
        case Form::Double: return double_value(f64_[k]);
        case Form::Codes:
            if (const py::Value* kept = odd_at(k)) return *kept;
            return codec_->make(static_cast<uint32_t>(i32_[k]));
        case Form::General: break;
    }
    return values_[k];
}

bool Items::fits(const py::Value& v) const {
    switch (form_) {
        case Form::Int32:
        case Form::Int64:
            // Integers of the one tag the elements share (the first element's, Int32 or Int64).
            if ((v.tag != Tag::Int32 && v.tag != Tag::Int64) || (size() != 0 && v.tag != int_tag_)) return false;
            return form_ == Form::Int64 || (v.i >= INT32_MIN && v.i <= INT32_MAX);
        case Form::Double: return v.tag == Tag::Double;
        case Form::Codes:
        case Form::General: break;
    }
    return false;
}

bool Items::same_storage(const Items& other) const {
    if (form_ != other.form_) return false;
    switch (form_) {
        case Form::Int32:
        case Form::Int64: return int_tag_ == other.int_tag_ || other.empty();
        case Form::Codes: return codec_ == other.codec_ && other.odd_.empty();
        case Form::Double: return true;
        case Form::General: break;
    }
    return false;
}

void Items::take_values(Values& dropped) {
    dropped.swap(values_);
    for (auto& kept : odd_) dropped.push_back(std::move(kept.second));
    odd_.clear();
}

void Items::make_general() {
    if (form_ == Form::General) return;
    Values general;
    general.reserve(size());
    for (size_t k = 0; k < size(); ++k) general.push_back(at(k));
    i32_ = {};
    i64_ = {};
    f64_ = {};
    form_ = Form::General;
    values_ = std::move(general);
    odd_ = {};  // their values are in values_ now
}

void Items::put_code_or_value(size_t k, const py::Value& v) {
    uint32_t code = 0;
    if (codec_->read(v, code)) {
        i32_[k] = static_cast<int32_t>(code);
        if (!odd_.empty()) odd_.erase(k);
        return;
    }
    i32_[k] = 0;
    odd_[k] = v;
}

Items::Released::~Released() {
    for (Object* o : objects) o->release();
    for (void* p : held) py::py_decref(p);
}

void Items::replace(size_t k, const py::Value& v, Released& released) {
    py::Value* old = nullptr;
    if (form_ == Form::General) {
        old = &values_[k];
    } else if (form_ == Form::Codes && !odd_.empty()) {
        auto kept = odd_.find(k);
        old = kept != odd_.end() ? &kept->second : nullptr;
    }
    // Its references change hands (a failed append leaves them where they were); the store then
    // releases nothing.
    if (old != nullptr && old->obj != nullptr) {
        released.objects.push_back(old->obj);
        old->obj = nullptr;
    }
    if (old != nullptr && old->py != nullptr) {
        released.held.push_back(old->py);
        old->py = nullptr;
    }
    set(k, v);
}

void Items::set(size_t k, const py::Value& v) {
    if (form_ == Form::Codes) return put_code_or_value(k, v);
    if (form_ != Form::General && !fits(v)) make_general();
    switch (form_) {
        case Form::Int32: i32_[k] = static_cast<int32_t>(v.i); return;
        case Form::Int64: i64_[k] = v.i; return;
        case Form::Double: f64_[k] = v.d; return;
        case Form::Codes:
        case Form::General: break;
    }
    values_[k] = v;
}

void Items::push_int_other(int64_t x) {
    if (int_tag_ == Tag::Int64 || empty()) {
        if (form_ == Form::Int32 && x >= INT32_MIN && x <= INT32_MAX) {
            int_tag_ = Tag::Int64;
            return i32_.push_back(static_cast<int32_t>(x));
        }
        if (form_ == Form::Int64) {
            int_tag_ = Tag::Int64;
            return i64_.push_back(x);
        }
    }
    push(int_value(Tag::Int64, x));
}

void Items::push_double(double x) {
    if (form_ == Form::Double) return f64_.push_back(x);
    push(double_value(x));
}

void Items::push(py::Value v) {
    if (form_ == Form::Codes) {
        i32_.push_back(0);
        return put_code_or_value(i32_.size() - 1, v);
    }
    if (form_ != Form::General && !fits(v)) make_general();
    if (empty() && (form_ == Form::Int32 || form_ == Form::Int64)) int_tag_ = v.tag;
    switch (form_) {
        case Form::Int32: return i32_.push_back(static_cast<int32_t>(v.i));
        case Form::Int64: return i64_.push_back(v.i);
        case Form::Double: return f64_.push_back(v.d);
        case Form::Codes:
        case Form::General: break;
    }
    values_.push_back(std::move(v));
}

void Items::reserve(size_t n) {
    if (form_ == Form::Codes) i32_.reserve(n);
    on_numbers(form_, i32_, i64_, f64_, [n](auto& numbers) { numbers.reserve(n); });
    if (form_ == Form::General) values_.reserve(n);
}

void Items::assign(Values v) {
    Form start = form_of(type());
    form_ = start;
    i32_.clear();
    i64_.clear();
    f64_.clear();
    Values dropped;  // released once the new elements are in place
    take_values(dropped);
    int_tag_ = v.empty() ? Tag::Int64 : v.front().tag;
    if (start != Form::General && std::all_of(v.begin(), v.end(), [this](const py::Value& e) {
            return fits(e) && (form_ == Form::Double || e.tag == int_tag_);
        })) {
        reserve(v.size());
        for (const py::Value& e : v) push(e);
        return;
    }
    form_ = Form::General;
    values_ = std::move(v);
}

void Items::assign_int32(std::vector<int32_t> numbers) {
    form_ = form_of(type());
    i64_.clear();
    f64_.clear();
    Values dropped;  // released once the new elements are in place
    take_values(dropped);
    int_tag_ = Tag::Int64;
    if (form_ == Form::Int32) {
        i32_ = std::move(numbers);
        return;
    }
    i32_.clear();
    Values v;
    v.reserve(numbers.size());
    for (int32_t x : numbers) coll::push_int(v, x);
    assign(std::move(v));
}

void Items::assign_codes(std::vector<int32_t> codes, const Codec& codec) {
    i64_.clear();
    f64_.clear();
    Values dropped;  // released once the new elements are in place
    take_values(dropped);
    form_ = Form::Codes;
    codec_ = &codec;
    i32_ = std::move(codes);
}

void Items::store_from(const Items& source, int64_t start, int64_t step, size_t count) {
    if (&source == this) {
        // The whole collection onto itself: in order it changes nothing, backwards it is reversed, and
        // with no step only the last of the stores into the one index stays.
        if (step == 0 && count > 0) set(static_cast<size_t>(start), at(count - 1));
        if (step < 0 && count > 1) reverse();
        return;
    }
    Released released;  // what the replaced values referenced, released once every element is stored
    if (!same_storage(source)) {
        if (form_ == Form::General) released.objects.reserve(count);
        for (size_t k = 0; k < count; ++k) {
            auto at = static_cast<size_t>(start + static_cast<int64_t>(k) * step);
            source.with_item(k, [&](const py::Value& v) { replace(at, v, released); });
        }
        return;
    }
    for (size_t k = 0; k < count; ++k) {
        auto at = static_cast<size_t>(start + static_cast<int64_t>(k) * step);
        switch (form_) {
            case Form::Int32:
            case Form::Codes: i32_[at] = source.i32_[k]; break;
            case Form::Int64: i64_[at] = source.i64_[k]; break;
            case Form::Double: f64_[at] = source.f64_[k]; break;
            case Form::General: break;
        }
        if (form_ == Form::Codes && !odd_.empty() && odd_.count(at) != 0) replace(at, source.at(k), released);
    }
}

Values Items::snapshot() const {
    if (form_ == Form::General) return values_;
    Values out;
    out.reserve(size());
    for (size_t k = 0; k < size(); ++k) out.push_back(at(k));
    return out;
}

Values& Items::values() {
    make_general();
    return values_;
}

void Items::reverse() {
    if (form_ == Form::Codes) {
        std::reverse(i32_.begin(), i32_.end());
        if (odd_.empty()) return;
        std::unordered_map<size_t, py::Value> moved;
        moved.reserve(odd_.size());
        for (auto& [k, v] : odd_) moved.emplace(i32_.size() - 1 - k, std::move(v));
        odd_ = std::move(moved);
        return;
    }
    on_numbers(form_, i32_, i64_, f64_, [](auto& numbers) { std::reverse(numbers.begin(), numbers.end()); });
    if (form_ == Form::General) std::reverse(values_.begin(), values_.end());
}

bool Items::sort(bool descending) {
    if (form_ == Form::Codes && size() > 1) {
        // The values compare as values, not as their codes; a codec's values are all of one kind.
        Order order = order_of(codec_->make(0));
        for (const auto& [k, v] : odd_) order = order_of(v) == order ? order : Order::None;
        if (order == Order::None) return refuse_sort();
        make_general();
    }
    if (form_ == Form::General) return sort_values(values_, descending);
    // Numbers of one kind always compare; the order and its stability are those of the general sort.
    on_numbers(form_, i32_, i64_, f64_, [descending](auto& numbers) {
        using N = typename std::decay_t<decltype(numbers)>::value_type;
        if (descending)
            std::stable_sort(numbers.begin(), numbers.end(), [](N a, N b) { return b < a; });
        else
            std::stable_sort(numbers.begin(), numbers.end(), [](N a, N b) { return a < b; });
    });
    return true;
}

Items* find_items(void* handle) {
    Object* obj = live_object(handle);
    if (obj == nullptr) return nullptr;
    // Most collections are plain Items: one comparison of the dynamic type before the general cast.
    auto* items = typeid(*obj) == typeid(Items) ? static_cast<Items*>(obj) : dynamic_cast<Items*>(obj);
    if (items == nullptr) raise("System.InvalidCastException", "The object is not a collection.");
    // object_of made this handle the live one found last: keep what it is to the collections beside it.
    else if (standin_last_live.handle == handle) standin_last_live.collection = items;
    return items;
}

void* new_items(const char* type_name, bool fixed_size, Values values) {
    const Type* t = find_type(type_name);
    if (t == nullptr) return nullptr;
    auto* items = new Items(t, fixed_size);
    items->assign(std::move(values));
    return new_handle(items);
}

void* new_int32_items(const char* type_name, bool fixed_size, std::vector<int32_t> numbers) {
    const Type* t = find_type(type_name);
    if (t == nullptr) return nullptr;
    auto* items = new Items(t, fixed_size);
    items->assign_int32(std::move(numbers));
    return new_handle(items);
}

void* new_code_items(const char* type_name, bool fixed_size, std::vector<int32_t> codes, const Codec& codec) {
    const Type* t = find_type(type_name);
    if (t == nullptr) return nullptr;
    auto* items = new Items(t, fixed_size);
    items->assign_codes(std::move(codes), codec);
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
    out = take_at(v, static_cast<size_t>(index));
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
    // Two values that cannot be compared fail the sort before anything moves: values of more than one
    // kind, or of a kind with no order, always meet in some comparison of a sort.
    if (v.size() > 1) {
        Order order = order_of(v.front());
        for (const py::Value& e : v)
            if (order_of(e) != order || order == Order::None) return refuse_sort();
    }
    bool ok = true;
    std::stable_sort(v.begin(), v.end(), [&](const py::Value& a, const py::Value& b) {
        bool comparable = true;
        bool r = reverse ? less_than(b, a, comparable) : less_than(a, b, comparable);
        ok = ok && comparable;
        return r;
    });
    if (!ok) return refuse_sort();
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
    out = items->snapshot();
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

void* get_item_no_check(Items* items, int64_t index) {
    if (!in_range(items, index)) {
        raise_out_of_range();
        return nullptr;
    }
    return write_item(*items, static_cast<size_t>(index));
}

int set_item(Items* items, int64_t index, const py::Value& x) {
    if (!in_range(items, index)) return 2;
    items->set(static_cast<size_t>(index), x);
    return 0;
}

void set_item_no_check(Items* items, int64_t index, const py::Value& x) {
    if (!in_range(items, index)) return raise_out_of_range();
    items->set(static_cast<size_t>(index), x);
}

py::Value take_at(Values& v, size_t k) {
    py::Value out = std::move(v[k]);
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(k));  // shifts moved-from slots: nothing is released
    return out;
}

void erase_at(Items* items, size_t k) { py::Value dropped = take_at(items->values(), k); }

void clear_items(Items* items) { items->assign({}); }

void insert_at(Items* items, int64_t index, const py::Value& x) {
    Values& v = items->values();
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(clamp_insert(v, index)), x);
}

Values erase_positions(Values& v, const std::vector<int64_t>& ascending) {
    Values dropped;
    dropped.reserve(ascending.size());
    size_t kept = 0, next = 0;
    for (size_t k = 0; k < v.size(); ++k) {
        if (next < ascending.size() && static_cast<size_t>(ascending[next]) == k) {
            dropped.push_back(std::move(v[k]));
            while (next < ascending.size() && static_cast<size_t>(ascending[next]) == k) ++next;
        } else if (kept++ != k) {
            v[kept - 1] = std::move(v[k]);  // into a moved-from slot: nothing is released
        }
    }
    v.resize(kept);
    return dropped;
}

bool store_range(Items* items, Values& from, int64_t start, int64_t step) {
    int64_t n = static_cast<int64_t>(items->size());
    int64_t count = static_cast<int64_t>(from.size());
    for (int64_t k = 0; k < count; ++k) {
        int64_t at = start + k * step;
        if (at < 0 || at >= n) {
            raise_out_of_range();
            return false;
        }
    }
    for (int64_t k = 0; k < count; ++k) {
        auto at = static_cast<size_t>(start + k * step);
        // General values trade places with the source's, which keeps the old ones until the caller drops it.
        if (items->form() == Form::General)
            std::swap(items->values()[at], from[static_cast<size_t>(k)]);
        else
            items->set(at, from[static_cast<size_t>(k)]);
    }
    return true;
}

int remove_value(Items* items, const py::Value& x) {
    int64_t at = index_by(items, x, 0, 0, 0, 0);
    if (at < 0) return 0;
    erase_at(items, static_cast<size_t>(at));
    return 1;
}

int remove_at(Items* items, int64_t index) {
    if (!in_range(items, index)) return 2;
    erase_at(items, static_cast<size_t>(index));
    return 0;
}

int pop_item(Items* items, int has_index, int64_t index, void** out) {
    Values& v = items->values();
    if (v.empty()) return 1;
    int64_t at = has_index ? index : -1;
    if (at < 0) at += static_cast<int64_t>(v.size());
    if (!in_range(v, at)) return 2;
    // Taken out before it is written: writing may run Python code that changes this very list. A failed
    // write puts it back where it was (or at the end, should the list have become shorter), so nothing is lost.
    py::Value item = take_at(v, static_cast<size_t>(at));
    void* obj = py::write_value(item);
    if (obj == nullptr) {
        insert_at(items, at, item);
        return -1;
    }
    *out = obj;
    return 0;
}

int64_t index_by(const Items* items, const py::Value& x, int has_start, int64_t start, int has_stop, int64_t stop) {
    int64_t n = static_cast<int64_t>(items->size());
    auto norm = [n](int64_t i) { return i < 0 ? std::max<int64_t>(0, i + n) : std::min(i, n); };
    auto equal = [&x](const py::Value& e) { return values_equal(e, x); };
    for (int64_t k = norm(has_start ? start : 0); k < norm(has_stop ? stop : n); ++k)
        if (items->with_item(static_cast<size_t>(k), equal)) return k;
    return -1;
}

int64_t count_in(const Items* items, const py::Value& x) {
    int64_t count = 0;
    auto equal = [&x](const py::Value& e) { return values_equal(e, x); };
    for (size_t k = 0; k < items->size(); ++k) count += items->with_item(k, equal) ? 1 : 0;
    return count;
}

int inplace_concat(Items* items, const VariantArg* source) {
    Values from;
    if (!source_values(source, from)) return 0;
    // Room for all of them first: memory running out then changes nothing, and the moves cannot fail.
    items->reserve(items->size() + from.size());
    for (py::Value& v : from) items->push(std::move(v));
    return 1;
}

void inplace_repeat(Items* items, int n) {
    if (n <= 0) {
        items->assign({});
        return;
    }
    size_t size = items->size();
    if (size != 0 && static_cast<uint64_t>(size) * static_cast<uint64_t>(n) > static_cast<uint64_t>(INT32_MAX)) {
        raise("System.OutOfMemoryException", "Array dimensions exceeded supported range.");
        return;
    }
    Values once = items->snapshot();
    items->reserve(size * static_cast<size_t>(n));
    try {
        for (int k = 1; k < n; ++k)
            for (const py::Value& v : once) items->push(v);
    } catch (...) {
        // A value that could not be copied (only general values allocate once the room is there): the list
        // is left as it was. What goes are copies of values it still holds, so no object dies here.
        items->values().resize(size);
        throw;
    }
}

void remove_items(Items* items, int start, int count, int step) {
    if (count <= 0) return;
    std::vector<int64_t> at;
    for (int64_t k = 0; k < count; ++k) at.push_back(step == -1 ? start + k : start + k * step);
    std::sort(at.begin(), at.end(), std::greater<int64_t>());
    int64_t n = static_cast<int64_t>(items->size());
    if (at.front() >= n || at.back() < 0 || std::adjacent_find(at.begin(), at.end()) != at.end())
        return raise_out_of_range();
    std::reverse(at.begin(), at.end());
    Values dropped = erase_positions(items->values(), at);
}

}  // namespace standin::coll
