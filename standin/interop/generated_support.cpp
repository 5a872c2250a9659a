// Support for the stand-in's generated managed wrapper types.
#include <standin/generated.h>

#include <standin/collections.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <typeinfo>

namespace standin::gen {

bool Instance::equals(const Object* other) const {
    if (other == this) return true;
    auto* o = dynamic_cast<const Instance*>(other);
    if (type()->kind != Kind::Struct || o == nullptr || o->type() != type()) return false;
    // A property one side never set holds the default value on that side.
    auto value_of = [](const Instance* inst, const std::string& name) {
        auto it = inst->props.find(name);
        return it != inst->props.end() ? it->second : py::Value();
    };
    for (const auto& [name, value] : props)
        if (!coll::values_equal(value, value_of(o, name))) return false;
    for (const auto& [name, value] : o->props)
        if (!coll::values_equal(value, value_of(this, name))) return false;
    return true;
}

namespace {
std::map<std::string, Formatter>& formatters() {
    static std::map<std::string, Formatter> table;
    return table;
}
}  // namespace

void register_formatter(const char* full_name, Formatter formatter) { formatters()[full_name] = formatter; }

bool Instance::to_string(std::u16string& out) const {
    auto found = formatters().find(type()->full_name);
    if (found == formatters().end()) return Object::to_string(out);
    // The formatter reads the properties through a handle of its own, released at once.
    void* self = new_handle(const_cast<Instance*>(this));
    out = found->second(self);
    free_handle(self);
    return true;
}

int32_t Instance::hash() const {
    if (type()->kind != Kind::Struct) return Object::hash();
    uint32_t h = 2166136261u;
    for (const auto& [name, value] : props) {
        if (value.tag == py::Value::Tag::Null) continue;
        // Equal numbers hash alike whatever their width (1 == 1.0).
        uint64_t bits = static_cast<uint64_t>(value.i);
        if (value.tag == py::Value::Tag::UInt64) bits = value.u;
        if (value.tag == py::Value::Tag::Double) {
            bool integral = value.d > -9e18 && value.d < 9e18 &&
                            static_cast<double>(static_cast<int64_t>(value.d)) == value.d;
            if (integral) bits = static_cast<uint64_t>(static_cast<int64_t>(value.d));
            else std::memcpy(&bits, &value.d, sizeof bits);
        }
        for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
        h = (h ^ static_cast<uint32_t>(bits ^ (bits >> 32))) * 16777619u;
    }
    return static_cast<int32_t>(h);
}

bool EnumValue::equals(const Object* other) const {
    auto* e = dynamic_cast<const EnumValue*>(other);
    return e != nullptr && e->type() == type() && e->value == value;
}

bool EnumValue::to_string(std::u16string& out) const {
    out = to_u16(std::to_string(value));
    return true;
}

int sequence_step_refused(const Object* obj) {
    if (obj != nullptr) raise("System.InvalidCastException", "The object is not an enumerator.");
    return -1;
}

int sequence_step(void* handle, Sequence*& seq, size_t& index) {
    Object* obj = live_object(handle);
    // Sequence is final: the check is one comparison of the dynamic type.
    if (obj == nullptr || typeid(*obj) != typeid(Sequence)) return sequence_step_refused(obj);
    seq = static_cast<Sequence*>(obj);
    if (seq->position >= seq->size()) return 1;
    index = seq->position++;
    return 0;
}

int sequence_next(void* handle, const py::Value*& next) {
    Sequence* seq = nullptr;
    size_t index = 0;
    int status = sequence_step(handle, seq, index);
    if (status == 0) next = &seq->item(index);
    return status;
}

int sequence_enumerator(void* handle, const char* enumerator_type, PyObjectOutArg* out) {
    Object* obj = object_of(handle);
    if (obj == nullptr) return -1;
    Sequence* enumerator = nullptr;
    // A collection is read in place; a sequence's own values are few and copied, its position not.
    if (auto* items = dynamic_cast<coll::Items*>(obj)) enumerator = new Sequence(runtime_type(enumerator_type), items);
    else if (auto* seq = dynamic_cast<Sequence*>(obj))
        enumerator = new Sequence(runtime_type(enumerator_type), seq->source != nullptr ? seq->source->snapshot() : seq->values);
    if (enumerator == nullptr) {
        raise("System.InvalidCastException", "The object is not enumerable.");
        return -1;
    }
    out->handle = new_handle(enumerator);
    out->type_key = enumerator->type()->key;
    return 0;
}

void register_sequence_type(const char* full_name) {
    register_type("Brimle.Kovrin.Generic", full_name, Kind::Class, "System.Object");
}

const Type* runtime_type(const char* full_name) {
    const Type* t = find_type(full_name);
    if (t == nullptr) raise("System.TypeLoadException", (std::string("Unknown type ") + full_name).c_str());
    return t;
}

void* new_instance(const char* full_name) {
    const Type* t = runtime_type(full_name);
    return t != nullptr ? new_handle(new Instance(t)) : nullptr;
}

py::Value* property(void* self, const char* name) {
    Object* obj = object_of(self);
    Instance* inst = instance_of(obj);
    if (obj != nullptr && inst == nullptr) raise("System.InvalidCastException", "The object has no properties.");
    if (inst == nullptr) return nullptr;
    auto it = inst->props.find(name);
    if (it == inst->props.end()) it = inst->props.emplace(name, py::Value()).first;
    return &it->second;
}

namespace {
struct DisposalModel {
    std::string type, exempt;
};
std::vector<DisposalModel>& disposal_models() {
    static std::vector<DisposalModel> models;
    return models;
}
}  // namespace

void model_disposal(const char* full_name, const char* exempt) { disposal_models().push_back({full_name, exempt}); }

namespace {
std::atomic<uint64_t> change_count{0};
std::atomic<uint64_t> stamps{0};
}  // namespace

uint64_t new_stamp() { return stamps.fetch_add(1, std::memory_order_relaxed) + 1; }

void note_change() { change_count.fetch_add(1, std::memory_order_relaxed); }
uint64_t changes() { return change_count.load(std::memory_order_relaxed); }

bool refused_when_disposed(void* self, const char* owner) {
    if (!is_live_handle(self)) return false;  // the member itself answers a bad handle
    Object* obj = object_of(self);
    if (!obj->disposed()) return false;
    for (const DisposalModel& m : disposal_models()) {
        const Type* modelled = find_type(m.type);
        if (modelled == nullptr || !obj->type()->is_assignable_to(modelled) || m.exempt == owner) continue;
        const std::string& name = obj->type()->full_name;
        std::string text = "Cannot access a disposed object. (Object name: '" + name.substr(name.rfind('.') + 1) + "')";
        raise("System.ObjectDisposedException", text.c_str());
        return true;
    }
    return false;
}

py::Value& static_property(const char* full_name, const char* name) {
    static std::map<std::string, std::map<std::string, py::Value>> statics;
    return statics[full_name][name];
}

py::Value of_int(int64_t v) {
    py::Value out;
    out.tag = py::Value::Tag::Int64;
    out.i = v;
    return out;
}

py::Value of_uint(uint64_t v) {
    py::Value out;
    out.tag = py::Value::Tag::UInt64;
    out.u = v;
    out.i = static_cast<int64_t>(v);
    return out;
}

py::Value of_double(double v) {
    py::Value out;
    out.tag = py::Value::Tag::Double;
    out.d = v;
    return out;
}

py::Value of_string(const PyStringArg* s) {
    py::Value out;
    if (s == nullptr || s->length < 0) return out;
    out.tag = py::Value::Tag::String;
    out.text = py::text_of(*s);
    return out;
}

py::Value of_handle(void* handle) {
    if (handle == nullptr) return py::Value();
    return py::Value::of_object(object_of(handle));
}

// A Python object passed as itself (a file object or a list, kind 2; a sequence, kind 3) has no handle.
py::Value of_variant(const VariantArg* v) {
    if (v == nullptr || v->kind == VARIANT_HANDLE_PY_DRIVEN || v->kind == VARIANT_HANDLE_PY_SEQUENCE) return {};
    return of_handle(v->ptr);
}

py::Value of_stream(const VariantArg* v) {
    if (v == nullptr || v->ptr == nullptr) return py::Value();
    if (v->kind != VARIANT_HANDLE_PY_DRIVEN) return of_handle(v->ptr);
    py::Value out;
    out.tag = py::Value::Tag::PyObject;
    out.i = VARIANT_HANDLE_PY_DRIVEN;
    out.py = v->ptr;
    py::py_incref(out.py);
    return out;
}

void fill_out(PyCollectionArg* out, const py::Value& v) {
    if (v.tag == py::Value::Tag::PyObject) {
        out->kind = COLLECTION_PY_OBJECT;
        out->out.handle = v.py;
        out->out.type_key = 0;
        return;
    }
    out->kind = v.tag == py::Value::Tag::Object && v.obj->type()->kind == Kind::Struct ? COLLECTION_VALUE
                                                                                       : COLLECTION_REFERENCE;
    fill_record(&out->out, v);
}

py::Value of_record(const void* record, size_t size) {
    py::Value out;
    out.tag = py::Value::Tag::Bytes;
    const auto* data = static_cast<const uint8_t*>(record);
    out.bytes.assign(data, data + size);
    return out;
}

void fill_record_bytes(void* out, size_t size, const py::Value& v) {
    std::memset(out, 0, size);
    if (v.tag == py::Value::Tag::Bytes) std::memcpy(out, v.bytes.data(), std::min(size, v.bytes.size()));
}

coll::Items* array_items(const py::Value& v) {
    return v.tag == py::Value::Tag::Object ? dynamic_cast<coll::Items*>(v.obj) : nullptr;
}

const coll::Values* array_values(const py::Value& v) {
    coll::Items* items = array_items(v);
    return items != nullptr ? &items->values() : nullptr;
}

py::Value of_python_variant(const VariantArg* v) {
    py::Value out;
    if (v != nullptr) py::read_variant(*v, out);
    return out;
}

namespace {
ArrayReader g_array_readers[50] = {};
}  // namespace

void register_array_reader(int position, ArrayReader reader) {
    if (position >= 0 && position < 50) g_array_readers[position] = reader;
}

ArrayReader array_reader(int position) { return position >= 0 && position < 50 ? g_array_readers[position] : nullptr; }

int no_read_back() {
    raise("System.InvalidOperationException", "No read-back callback for this element type.");
    return -1;
}

bool too_many_items() {
    raise("System.OutOfMemoryException", "Array dimensions exceeded supported range.");
    return false;
}

bool length_fits(void* source, bool list) {
    int64_t n = list ? py::collection_table()->list_longlength(source)
                     : py::collection_table()->sequence_longlength(source);
    if (n < 0) return false;
    return n <= kMaxReadBackItems || too_many_items();
}

int64_t list_length_now(void* source, bool list) {
    return list ? py::collection_table()->list_longlength(source) : -1;
}

void clear_pending() {
    void* text = nullptr;
    PyStringArg view{-1, 0, nullptr};
    if (callbacks().catch_and_clear != nullptr) callbacks().catch_and_clear(&text, &view);
    if (text != nullptr) py::py_decref(text);
}

bool end_of_items() {
    clear_pending();
    return true;
}

py::Value of_array(const VariantArg* v, int position, const char* runtime_type) {
    if (v == nullptr || v->ptr == nullptr) return py::Value();
    if (v->kind != VARIANT_HANDLE_PY_DRIVEN && v->kind != VARIANT_HANDLE_PY_SEQUENCE) return of_handle(v->ptr);
    ArrayReader reader = position >= 0 && position < 50 ? g_array_readers[position] : nullptr;
    const Type* type = find_type(runtime_type);
    if (reader == nullptr || type == nullptr) {
        raise("System.InvalidOperationException", "No managed array of this element type.");
        return py::Value();
    }
    auto* items = new coll::Items(type, true);
    py::Value out = py::Value::of_object(items);
    if (!reader(v->ptr, v->kind == VARIANT_HANDLE_PY_DRIVEN, *items)) return py::Value();
    return out;
}

ArrayArg::ArrayArg(const VariantArg* v, int position, const char* runtime_type) : arg_(v) {
    if (v == nullptr || v->ptr == nullptr || (v->kind != VARIANT_HANDLE_PY_DRIVEN && v->kind != VARIANT_HANDLE_PY_SEQUENCE))
        return;
    py::Value array = of_array(v, position, runtime_type);
    if (array.tag != py::Value::Tag::Object) {
        ok_ = false;
        return;
    }
    read_.ptr = handle_result(array);
    arg_ = &read_;
}

ArrayArg::~ArrayArg() {
    if (read_.ptr != nullptr) free_handle(read_.ptr);
}

int set_items_from(coll::Items* items, const char* runtime_type, const VariantArg* source, int start, int count,
                   int step) {
    if (source == nullptr || source->ptr == nullptr || !is_live_handle(source->ptr)) return 0;
    Object* obj = object_of(source->ptr);
    if (obj == nullptr || obj->type()->full_name != runtime_type) return 0;
    auto* from = dynamic_cast<coll::Items*>(obj);
    if (from == nullptr || count < 0 || from->size() != static_cast<size_t>(count)) return 0;
    // Every index is checked before the first store, so that a refused assignment changes nothing.
    int64_t last = static_cast<int64_t>(start) + static_cast<int64_t>(count - 1) * step;
    if (count > 0 && (!coll::in_range(items, start) || !coll::in_range(items, last))) {
        coll::raise_out_of_range();
        return -1;
    }
    items->store_from(*from, start, step, static_cast<size_t>(count));
    return 1;
}

py::Value of_any(const AnyArg* v) { return of_python_variant(v); }

void* object_result(const py::Value& v) { return py::write_value(v); }

py::Value of_bytes(const PyBytesArg* b) {
    py::Value out;
    if (b == nullptr || b->length < 0) return out;
    out.tag = py::Value::Tag::Bytes;
    const auto* data = static_cast<const uint8_t*>(b->data);
    out.bytes.assign(data, data + b->length);
    return out;
}

namespace {

py::Value tagged(py::Value::Tag tag, int64_t i) {
    py::Value out;
    out.tag = tag;
    out.i = i;
    return out;
}

}  // namespace

py::Value of_datetime(int64_t ticks) { return tagged(py::Value::Tag::DateTime, ticks); }

py::Value of_datetimeoffset(const int64_t* words) {
    py::Value out;
    out.tag = py::Value::Tag::DateTimeOffset;
    out.i = words[0];
    out.offset = words[1];
    return out;
}

py::Value of_timespan(int64_t ticks) { return tagged(py::Value::Tag::TimeSpan, ticks); }

py::Value of_decimal(const uint32_t* words) {
    py::Value out;
    out.tag = py::Value::Tag::Decimal;
    for (int k = 0; k < 4; ++k) out.dec[k] = words[k];
    return out;
}

py::Value of_guid(const uint8_t* bytes) {
    py::Value out;
    out.tag = py::Value::Tag::Guid;
    for (int k = 0; k < 16; ++k) out.guid[k] = bytes[k];
    return out;
}

void* bytes_result(const py::Value& v) {
    if (v.tag != py::Value::Tag::Bytes) return nullptr;
    return callbacks().bytes_builder(reinterpret_cast<const char*>(v.bytes.data()), static_cast<int32_t>(v.bytes.size()));
}

void fill_out(int64_t* out, const py::Value& v) {
    out[0] = v.i;
    out[1] = v.offset;
}

void fill_out(uint32_t* out, const py::Value& v) {
    for (int k = 0; k < 4; ++k) out[k] = v.dec[k];
}

void fill_out(uint8_t* out, const py::Value& v) {
    for (int k = 0; k < 16; ++k) out[k] = v.guid[k];
}

std::string arg_text(const PyBytesArg* b) {
    if (b == nullptr || b->length < 0) return "null";
    return "bytes[" + std::to_string(b->length) + "]";
}

std::string arg_text_bytes(const uint8_t* bytes, int n) { return py::hex(bytes, static_cast<size_t>(n)); }

void fill_record(PyObjectOutArg* out, const py::Value& v) {
    out->handle = handle_result(v);
    out->type_key = v.tag == py::Value::Tag::Object ? v.obj->type()->key : 0;
}

int64_t int_of(const py::Value& v) { return coll::number_as<int64_t>(v); }

double double_of(const py::Value& v) { return coll::number_as<double>(v); }

void* string_result(const py::Value& v) {
    if (v.tag != py::Value::Tag::String) return nullptr;
    return make_py_str(v.text);
}

void* handle_result(const py::Value& v) {
    return v.tag == py::Value::Tag::Object ? new_handle(v.obj) : nullptr;
}

std::string join_args(std::initializer_list<std::string> texts) {
    size_t size = 0;
    for (const std::string& text : texts) size += text.size() + 2;
    std::string out;
    out.reserve(size);
    for (const std::string& text : texts) {
        if (&text != texts.begin()) out += ", ";
        out += text;
    }
    return out;
}

std::string arg_text(int64_t v) { return std::to_string(v); }
std::string arg_text(uint64_t v) { return std::to_string(v); }
std::string arg_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}
std::string arg_text(const PyStringArg* s) {
    if (s == nullptr || s->length < 0) return "null";
    return "'" + to_utf8(py::text_of(*s)) + "'";
}
std::string arg_text(void* handle) { return describe_handle(handle); }
std::string arg_text(const VariantArg* v) {
    if (v == nullptr) return "null";
    if (v->kind == VARIANT_HANDLE_PY_DRIVEN) return "python object";
    if (v->kind == VARIANT_HANDLE_PY_SEQUENCE) return "sequence";
    return (v->kind == VARIANT_HANDLE_VALUE ? "value " : "") + describe_handle(v->ptr);
}

std::string arg_text(const AnyArg* v) {
    if (v == nullptr) return "null";
    py::Value value;
    if (!py::read_variant(*v, value)) return "unreadable";
    return py::describe(value);
}

// ---- casting ---------------------------------------------------------------------------------------

namespace {

// The object behind a handle when it is assignable to the type; null otherwise (no exception for a
// foreign object; a managed exception for an invalid handle).
Object* assignable_object(const char* full_name, void* handle) {
    const Type* target = runtime_type(full_name);
    Object* obj = handle != nullptr ? object_of(handle) : nullptr;
    if (target == nullptr || obj == nullptr) return nullptr;
    return obj->type()->is_assignable_to(target) ? obj : nullptr;
}

EnumValue* enum_object(const char* full_name, void* handle) {
    return dynamic_cast<EnumValue*>(assignable_object(full_name, handle));
}

// A handle to a cast's result: a value of a struct type is boxed anew (a copy), as unboxing and boxing
// again would; other objects are shared.
void* cast_result(Object* obj) {
    auto* inst = dynamic_cast<Instance*>(obj);
    if (inst == nullptr || typeid(*inst) != typeid(Instance) || inst->type()->kind != Kind::Struct)
        return new_handle(obj);
    auto* copy = new Instance(inst->type());
    copy->props = inst->props;
    return new_handle(copy);
}

}  // namespace

int type_of(const char* full_name, void** out) {
    const Type* t = runtime_type(full_name);
    if (t == nullptr) return 0;
    *out = new_handle(new TypeObject(t));
    return 1;
}

int cast_to(const char* full_name, const VariantArg* value, void** out) {
    if (value == nullptr || value->ptr == nullptr) return 1;  // a null reference casts to any class
    Object* obj = assignable_object(full_name, value->ptr);
    if (obj == nullptr) return 0;
    *out = cast_result(obj);
    return 1;
}

int reinterpret_obj(const char* full_name, void* object, void** out) {
    Object* obj = assignable_object(full_name, object);
    if (obj == nullptr) {
        if (object != nullptr && is_live_handle(object))
            raise("System.InvalidCastException", "Specified cast is not valid.");
        return 0;
    }
    *out = cast_result(obj);
    return 1;
}

int cast_from(void* self, void* type_handle, void** out) {
    Object* obj = object_of(self);
    auto* type = dynamic_cast<TypeObject*>(type_handle != nullptr ? object_of(type_handle) : nullptr);
    if (obj == nullptr || type == nullptr) return 0;
    if (!obj->type()->is_assignable_to(type->named())) return 0;
    *out = cast_result(obj);
    return 1;
}

int cast_as(const char* full_name, void* handle, void** out) {
    Object* obj = assignable_object(full_name, handle);
    if (obj == nullptr) return 0;
    *out = cast_result(obj);
    return 1;
}

int cast_as(const char* full_name, const VariantArg* value, void** out) {
    return value != nullptr ? cast_as(full_name, value->ptr, out) : 0;
}

int is_assignable(const char* full_name, void* handle) { return assignable_object(full_name, handle) != nullptr; }

int is_assignable(const char* full_name, const VariantArg* value) {
    return value != nullptr && assignable_object(full_name, value->ptr) != nullptr;
}

int enum_cast_to(const char* full_name, const VariantArg* value, int64_t* out) {
    return value != nullptr ? enum_cast_as(full_name, value->ptr, out) : 0;
}

int enum_reinterpret_obj(const char* full_name, void* object, int64_t* out) {
    EnumValue* e = enum_object(full_name, object);
    if (e == nullptr) {
        raise("System.InvalidCastException", "Specified cast is not valid.");
        return 0;
    }
    *out = e->value;
    return 1;
}

int enum_cast_as(const char* full_name, void* handle, int64_t* out) {
    EnumValue* e = enum_object(full_name, handle);
    if (e == nullptr) return 0;
    *out = e->value;
    return 1;
}

int enum_as_uni_enum(const char* full_name, int64_t value, void** out) {
    const Type* t = runtime_type(full_name);
    if (t == nullptr) return 0;
    *out = new_handle(new EnumValue(t, value));
    return 1;
}

int enum_get_type(const char* full_name, int64_t, void** out) { return type_of(full_name, out); }

}  // namespace standin::gen
