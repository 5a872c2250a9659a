// The managed side's view of Python objects: typed tables, managed values and streams over file objects.
#include <standin/python_side.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace standin::py {

namespace {

bool read_bytes(void* obj, Value& out) {
    const BufferTable* buffers = buffer_table();
    std::vector<unsigned char> view(static_cast<size_t>(buffers->view_size()));
    buffers->create(view.data());
    PyBytesArg arg{0, -1, nullptr};
    int32_t ok = buffers->read_view(obj, view.data(), &arg);
    if (ok == 1) {
        const auto* data = static_cast<const uint8_t*>(arg.data);
        out.bytes.assign(data, data + arg.length);
        out.tag = Value::Tag::Bytes;
    }
    if (arg.held == 1) buffers->release(view.data());
    return ok == 1;
}

// A DateTime (status 1) or DateTimeOffset (status 2) read.
bool date_result(int32_t status, const int64_t* words, Value& out) {
    if (status == 1) {
        out.tag = Value::Tag::DateTime;
        out.i = words[0];
    } else if (status == 2) {
        out.tag = Value::Tag::DateTimeOffset;
        out.i = words[0];
        out.offset = words[1];
    }
    return status == 1 || status == 2;
}

}  // namespace

std::string hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}


void* py_none() { return reinterpret_cast<clr_obj_api_get_none>(callbacks().obj_api[0])(); }
void py_incref(void* obj) { reinterpret_cast<clr_obj_api_ref>(callbacks().obj_api[1])(obj); }
void py_decref(void* obj) { reinterpret_cast<clr_obj_api_ref>(callbacks().obj_api[2])(obj); }
// The one interpreter function the managed side calls itself, found in the hosting process at first use
// (the stand-in, like the runtime it stands for, links against no interpreter).
bool py_error_pending() {
    using ErrorOccurred = void* (*)();
    static const auto occurred = reinterpret_cast<ErrorOccurred>(dlsym(RTLD_DEFAULT, "PyErr_Occurred"));
    return occurred != nullptr && occurred() != nullptr;
}

// ---- values ------------------------------------------------------------------------------------

Value::Value(const Value& other) { *this = other; }

void Value::copy_scalars(const Value& other) {
    i = other.i;
    u = other.u;
    d = other.d;
    offset = other.offset;
    std::memcpy(dec, other.dec, sizeof dec);
    std::memcpy(guid, other.guid, sizeof guid);
}

namespace {

// Drops the references a value held once the new contents are in place: releasing one may run any Python
// code (a __del__), which may read or change the very collection the value lives in.
void release_held(standin::Object* obj, void* held) {
    if (obj != nullptr) obj->release();
    if (held != nullptr) py_decref(held);
}

}  // namespace

Value& Value::operator=(const Value& other) {
    if (this == &other) return *this;
    text = other.text;  // the copies that may fail come before any reference changes hands
    bytes = other.bytes;
    if (other.obj != nullptr) other.obj->add_ref();
    if (other.py != nullptr) py_incref(other.py);
    standin::Object* old_obj = std::exchange(obj, other.obj);
    void* old_py = std::exchange(py, other.py);
    tag = other.tag;
    copy_scalars(other);
    release_held(old_obj, old_py);
    return *this;
}

Value::Value(Value&& other) noexcept { *this = std::move(other); }

Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    standin::Object* old_obj = std::exchange(obj, std::exchange(other.obj, nullptr));
    void* old_py = std::exchange(py, std::exchange(other.py, nullptr));
    tag = other.tag;
    text = std::move(other.text);
    bytes = std::move(other.bytes);
    copy_scalars(other);
    other.tag = Tag::Null;
    release_held(old_obj, old_py);
    return *this;
}

Value::~Value() {
    if (obj != nullptr) obj->release();
    if (py != nullptr) py_decref(py);
}

Value Value::of_object(standin::Object* o) {
    Value v;
    if (o != nullptr) {
        v.tag = Tag::Object;
        v.obj = o;
        o->add_ref();
    }
    return v;
}

std::u16string text_of(const PyStringArg& arg) {
    std::u16string out;
    if (arg.length <= 0) return out;
    out.reserve(static_cast<size_t>(arg.length));
    for (int32_t k = 0; k < arg.length; ++k) {
        uint32_t cp = arg.kind == 1   ? static_cast<const uint8_t*>(arg.data)[k]
                      : arg.kind == 2 ? static_cast<const uint16_t*>(arg.data)[k]
                                      : static_cast<const uint32_t*>(arg.data)[k];
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

bool read_variant(const VariantArg& arg, Value& out) {
    out = Value();
    const ReadTable* r = read_table();
    void* obj = arg.ptr;
    switch (arg.kind) {
        case VARIANT_NONE:
            return true;
        case VARIANT_REFERENCE:
        case VARIANT_VALUE: {
            standin::Object* o = object_of(arg.ptr);
            if (o == nullptr) return false;
            out = Value::of_object(o);
            return true;
        }
        case VARIANT_STR: {
            PyStringArg s{-1, 0, nullptr};
            if (r->string(obj, &s) != 1) return false;
            out.tag = Value::Tag::String;
            out.text = text_of(s);
            return true;
        }
        case VARIANT_BYTES:
            return read_bytes(obj, out);
        case VARIANT_BOOL:
            out.tag = Value::Tag::Bool;
            out.i = r->boolean(obj);
            return true;
        case VARIANT_INT: {
            int64_t v = 0;
            int32_t width = r->vers_long(obj, &v);
            if (width == 1) out.tag = Value::Tag::Int32;
            if (width == 2) out.tag = Value::Tag::Int64;
            if (width == 3) out.tag = Value::Tag::UInt64;
            out.i = v;
            out.u = static_cast<uint64_t>(v);
            return width >= 1 && width <= 3;
        }
        case VARIANT_FLOAT:
            out.tag = Value::Tag::Double;
            return r->dbl(obj, &out.d) == 1;
        case VARIANT_DECIMAL:
        case VARIANT_DECIMAL_TUPLE:
            out.tag = Value::Tag::Decimal;
            return (arg.kind == VARIANT_DECIMAL ? r->decimal : r->decimal_tuple)(obj, out.dec) == 1;
        case VARIANT_DATETIME: {
            int64_t words[2] = {0, 0};
            return date_result(r->vers_datetime(obj, words), words, out);
        }
        case VARIANT_DATE: {
            int64_t words[2] = {0, 0};
            return date_result(r->vers_date(obj, words), words, out);
        }
        case VARIANT_TIME: {
            int64_t words[2] = {0, 0};
            return date_result(r->vers_time(obj, words), words, out);
        }
        case VARIANT_TIMEDELTA:
            out.tag = Value::Tag::TimeSpan;
            return r->timedelta(obj, &out.i) == 1;
        case VARIANT_UUID:
            r->guid(obj, out.guid);  // no status: a failure leaves a Python error pending
            out.tag = Value::Tag::Guid;
            return !py_error_pending();
        case VARIANT_LIST:
        case VARIANT_TUPLE:
            out.tag = Value::Tag::PyObject;
            out.i = arg.kind;
            out.py = obj;
            py_incref(obj);
            return true;
        default:
            raise("System.ArgumentException", "Unknown variant kind.");
            return false;
    }
}

void* write_value(const Value& v) {
    const WriteTable* w = write_table();
    switch (v.tag) {
        case Value::Tag::Null:
            return py_none();
        case Value::Tag::Object:
            return w->tpo(new_handle(v.obj), v.obj->type()->key);
        case Value::Tag::String:
            return make_py_str(v.text);
        case Value::Tag::Bytes:
            return callbacks().bytes_builder(reinterpret_cast<const char*>(v.bytes.data()),
                                             static_cast<int32_t>(v.bytes.size()));
        case Value::Tag::Bool:
            return w->boolean(static_cast<uint32_t>(v.i));
        case Value::Tag::Int32:
            return w->int32(static_cast<int32_t>(v.i));
        case Value::Tag::Int64:
            return w->int64(v.i);
        case Value::Tag::UInt64:
            return w->uint64(v.u);
        case Value::Tag::Double:
            return w->dbl(v.d);
        case Value::Tag::Decimal:
            return w->decimal(v.dec);
        case Value::Tag::DateTime: {
            const int64_t words[2] = {v.i, v.offset};
            return w->date_time(words);
        }
        case Value::Tag::DateTimeOffset: {
            const int64_t words[2] = {v.i, v.offset};
            return w->date_time_offset(words);
        }
        case Value::Tag::TimeSpan:
            return w->timedelta(v.i);
        case Value::Tag::Guid:
            return w->guid(v.guid);
        case Value::Tag::Char:
            return w->chr(static_cast<uint16_t>(v.i));
        case Value::Tag::PyObject:
            py_incref(v.py);
            return v.py;
    }
    return nullptr;
}

std::string describe(const Value& v) {
    char buf[96];
    switch (v.tag) {
        case Value::Tag::Null: return "Null";
        case Value::Tag::Object: return "Object:" + v.obj->type()->full_name;
        case Value::Tag::String: return "String:" + to_utf8(v.text);
        case Value::Tag::Bytes: return "Bytes:" + hex(v.bytes.data(), v.bytes.size());
        case Value::Tag::Bool: return v.i != 0 ? "Bool:true" : "Bool:false";
        case Value::Tag::Int32: return "Int32:" + std::to_string(v.i);
        case Value::Tag::Int64: return "Int64:" + std::to_string(v.i);
        case Value::Tag::UInt64: return "UInt64:" + std::to_string(v.u);
        case Value::Tag::Double:
            std::snprintf(buf, sizeof buf, "Double:%.17g", v.d);
            return buf;
        case Value::Tag::Decimal:
            std::snprintf(buf, sizeof buf, "Decimal:%u,%u,%u,%u", v.dec[0], v.dec[1], v.dec[2], v.dec[3]);
            return buf;
        case Value::Tag::DateTime: return "DateTime:" + std::to_string(static_cast<uint64_t>(v.i));
        case Value::Tag::DateTimeOffset:
            return "DateTimeOffset:" + std::to_string(v.i) + "," + std::to_string(v.offset);
        case Value::Tag::TimeSpan: return "TimeSpan:" + std::to_string(v.i);
        case Value::Tag::Guid: return "Guid:" + hex(v.guid, 16);
        case Value::Tag::Char: return "Char:" + std::to_string(v.i);
        case Value::Tag::PyObject:
            return v.i == VARIANT_LIST ? "PyList" : v.i == VARIANT_TUPLE ? "PyTuple" : "PyStream";
    }
    return "?";
}

// ---- stream --------------------------------------------------------------------------------------

PyStream::PyStream(void* file) : file_(file) { py_incref(file_); }
PyStream::~PyStream() { py_decref(file_); }
int32_t PyStream::read(void* data, int32_t count) const { return rawio_table()->read(file_, data, count); }
int32_t PyStream::read_byte() const { return rawio_table()->readbyte(file_); }
int32_t PyStream::write(const void* data, int32_t count) const { return rawio_table()->write(file_, data, count); }
int32_t PyStream::write_byte(uint8_t value) const { return rawio_table()->write_byte(file_, value); }
int64_t PyStream::seek(int64_t offset, int32_t whence) const { return rawio_table()->seek(file_, offset, whence); }
int64_t PyStream::position() const { return rawio_table()->tell(file_); }
int64_t PyStream::length() const { return rawio_table()->length(file_); }
int32_t PyStream::set_length(int64_t size) const { return rawio_table()->truncate(file_, size); }
int32_t PyStream::flush() const { return rawio_table()->flush(file_); }
void PyStream::close() const { rawio_table()->close(file_); }
int32_t PyStream::can_read() const { return rawio_table()->readable(file_); }
int32_t PyStream::can_write() const { return rawio_table()->writable(file_); }
int32_t PyStream::can_seek() const { return rawio_table()->seekable(file_); }

}  // namespace standin::py
