// Managed types that exist only for tests: one plain class, one value type, and Marshal, whose members
// read Python values, lists, sequences, iterables and streams back through the module's tables the
// way the managed library does, and answer with what they found.
#include <standin/collections.h>
#include <standin/generated.h>
#include <standin/python_side.h>

#include "interop.h"

using namespace standin;
using namespace standin::py;

namespace {

const char kMarshal[] = "Brimle.Kovrin.Testing.Marshal";

void* text_result(const std::string& text) { return make_py_str(text); }

// Reads a record the module filled; a failed read leaves the Python error pending.
bool read_into(const VariantArg& arg, std::vector<Value>& out) {
    Value v;
    if (!read_variant(arg, v)) return false;
    out.push_back(v);
    return true;
}

std::string join(const std::vector<Value>& values) {
    std::string text;
    for (size_t k = 0; k < values.size(); ++k) text += (k ? "|" : "") + describe(values[k]);
    return text;
}

bool read_list(void* list, std::vector<Value>& out) {
    int32_t n = collection_table()->list_length(list);
    if (n < 0) return false;
    for (int32_t k = 0; k < n; ++k) {
        VariantArg arg{0, nullptr};
        if (list_table()->get_item(list, k, &arg) != 0 || !read_into(arg, out)) return false;
    }
    return true;
}

bool read_sequence(void* seq, std::vector<Value>& out) {
    int32_t n = collection_table()->sequence_length(seq);
    if (n < 0) return false;
    for (int32_t k = 0; k < n; ++k) {
        VariantArg arg{0, nullptr};
        if (sequence_table()->get_item(seq, k, &arg) != 0) return false;
        bool ok = read_into(arg, out);
        // The item reference came with the record; for handle kinds the module keeps the item.
        if (arg.kind != VARIANT_REFERENCE && arg.kind != VARIANT_VALUE) py_decref(arg.ptr);
        if (!ok) return false;
    }
    return true;
}

bool read_iterable(void* obj, std::vector<Value>& out) {
    void* it = collection_table()->get_enumerator(obj);
    if (it == nullptr) return false;
    bool ok = true;
    for (;;) {
        void* item = nullptr;
        VariantArg arg{0, nullptr};
        int32_t st = iter_table()->next(it, &item, &arg);
        if (st == 1) break;
        if (st != 0) {
            ok = false;
            break;
        }
        ok = read_into(arg, out);
        py_decref(item);
        if (!ok) break;
    }
    py_decref(it);
    return ok;
}

using Reader = bool (*)(void*, std::vector<Value>&);

template <Reader read>
void* describe_all(void* obj, const char* member) {
    int st;
    if (intercepted(kMarshal, member, "", st)) return nullptr;
    std::vector<Value> values;
    if (!read(obj, values)) return nullptr;
    return text_result(join(values));
}

void* DescribeItems(void* list, void*, int64_t) { return describe_all<read_list>(list, "DescribeItems"); }
void* DescribeSequence(void* seq, void*, int64_t) { return describe_all<read_sequence>(seq, "DescribeSequence"); }
void* DescribeIterable(void* obj, void*, int64_t) { return describe_all<read_iterable>(obj, "DescribeIterable"); }

// Reads every item of a list and builds a new list of the values written back.
void* RoundTripItems(void* list, void*, int64_t) {
    int st;
    if (intercepted(kMarshal, "RoundTripItems", "", st)) return nullptr;
    std::vector<Value> values;
    if (!read_list(list, values)) return nullptr;
    void* result = nullptr;
    void** items = collection_table()->create_fast_list(static_cast<int32_t>(values.size()), &result);
    if (result == nullptr) return nullptr;
    bool failed = false;
    for (size_t k = 0; k < values.size(); ++k) {
        void* item = failed ? nullptr : write_value(values[k]);
        failed = failed || item == nullptr;
        // The list must be complete before it can be released.
        list_table()->set_fast_item(items, static_cast<int32_t>(k), item != nullptr ? item : py_none());
    }
    if (failed) {
        py_decref(result);
        return nullptr;
    }
    return result;
}

// Reads a whole stream in chunks of `chunk` bytes; the bytes read, as a bytearray.
void* ReadStream(void* file, void*, int64_t chunk) {
    int st;
    if (intercepted(kMarshal, "ReadStream", std::to_string(chunk), st)) return nullptr;
    PyStream stream(file);
    std::vector<char> data;
    std::vector<char> buffer(static_cast<size_t>(chunk > 0 ? chunk : 1));
    for (;;) {
        int32_t n = stream.read(buffer.data(), static_cast<int32_t>(buffer.size()));
        if (n < 0) return nullptr;
        if (n == 0) break;
        data.insert(data.end(), buffer.data(), buffer.data() + n);
    }
    return callbacks().bytes_builder(data.data(), static_cast<int32_t>(data.size()));
}

// Reads a whole stream into one reused buffer of `chunk` bytes; the number of bytes read.
void* DrainStream(void* file, void*, int64_t chunk) {
    int st;
    if (intercepted(kMarshal, "DrainStream", std::to_string(chunk), st)) return nullptr;
    PyStream stream(file);
    std::vector<char> buffer(static_cast<size_t>(chunk > 0 ? chunk : 1));
    int64_t total = 0;
    for (;;) {
        int32_t n = stream.read(buffer.data(), static_cast<int32_t>(buffer.size()));
        if (n < 0) return nullptr;
        if (n == 0) break;
        total += n;
    }
    return write_table()->int64(total);
}

// A managed generic enumerator (n = 0) or enumerable (n = 1) of the tag given as a str over the values of
// a list; its handle id.
void* Enumerator(void* list, void* tag, int64_t enumerable) {
    int st;
    if (intercepted(kMarshal, "Enumerator", "", st)) return nullptr;
    std::vector<Value> values;
    if (!read_list(list, values)) return nullptr;
    PyStringArg name{-1, 0, nullptr};
    if (read_table()->string(tag, &name) != 1) return nullptr;
    const Type* type = find_type((enumerable ? "Brimle.Kovrin.Generic.Enumerable_" : "Brimle.Kovrin.Generic.Enumerator_") +
                                 to_utf8(text_of(name)));
    if (type == nullptr) {
        raise("System.ArgumentException", "No generic enumerator of that tag.");
        return nullptr;
    }
    return write_table()->int64(static_cast<int64_t>(handle_id(new_handle(new gen::Sequence(type, values)))));
}

// A managed generic array of the tag given as a str over the values of a list; its handle id.
void* GenericArray(void* list, void* tag, int64_t) {
    int st;
    if (intercepted(kMarshal, "GenericArray", "", st)) return nullptr;
    std::vector<Value> values;
    if (!read_list(list, values)) return nullptr;
    PyStringArg name{-1, 0, nullptr};
    if (read_table()->string(tag, &name) != 1) return nullptr;
    void* handle = standin::coll::new_items(("Brimle.Kovrin.Generic.Array_" + to_utf8(text_of(name))).c_str(), true,
                                            std::move(values));
    if (handle == nullptr) {
        raise("System.ArgumentException", "No generic array of that tag.");
        return nullptr;
    }
    return write_table()->int64(static_cast<int64_t>(handle_id(handle)));
}

// Reads a Python list (`how` "list") or sequence through the read-back callbacks of the element type at
// callback position n, as the managed side builds an array argument: the items' texts joined by "|".
void* ReadBack(void* source, void* how, int64_t position) {
    int st;
    if (intercepted(kMarshal, "ReadBack", std::to_string(position), st)) return nullptr;
    PyStringArg name{-1, 0, nullptr};
    if (read_table()->string(how, &name) != 1) return nullptr;
    gen::ArrayReader reader = gen::array_reader(static_cast<int>(position));
    if (reader == nullptr) {
        raise("System.ArgumentException", "No reader at that position.");
        return nullptr;
    }
    standin::coll::Items values(nullptr, true);
    if (!reader(source, to_utf8(text_of(name)) == "list", values)) return nullptr;
    std::string text;
    for (size_t k = 0; k < values.size(); ++k) text += (k ? "|" : "") + values.with_item(k, describe);
    return make_py_str(text);
}

// The status of one read-back call at an index of a list or sequence ("list" or "seq" in `how`); `packed`
// holds the index times 64 plus the callback position (0 to 49), so that negative indexes can be asked.
void* ReadBackAt(void* source, void* how, int64_t packed) {
    int st;
    if (intercepted(kMarshal, "ReadBackAt", std::to_string(packed), st)) return nullptr;
    PyStringArg name{-1, 0, nullptr};
    if (read_table()->string(how, &name) != 1) return nullptr;
    const int position = static_cast<int>(packed & 63);
    const auto index = static_cast<int32_t>(packed >> 6);
    alignas(16) unsigned char out[64] = {};
    void* item = nullptr;
    int rc = gen::read_back(position, to_utf8(text_of(name)) == "list", source, index, &item, out);
    if (item != nullptr) py_decref(item);
    if (rc == -2) gen::end_of_items();
    return make_py_str(std::to_string(rc));
}

// Writes the bytes of `data` to the stream in chunks; the number of bytes the stream took.
void* WriteStream(void* file, void* data, int64_t chunk) {
    int st;
    if (intercepted(kMarshal, "WriteStream", std::to_string(chunk), st)) return nullptr;
    VariantArg arg{VARIANT_BYTES, data};
    Value bytes;
    if (!read_variant(arg, bytes)) return nullptr;
    PyStream stream(file);
    int64_t total = 0;
    size_t step = static_cast<size_t>(chunk > 0 ? chunk : 1);
    for (size_t pos = 0; pos < bytes.bytes.size(); pos += step) {
        size_t n = std::min(step, bytes.bytes.size() - pos);
        int32_t written = stream.write(bytes.bytes.data() + pos, static_cast<int32_t>(n));
        if (written < 0) return nullptr;
        total += written;
    }
    return write_table()->int64(total);
}

}  // namespace

void register_testing_types() {
    register_type(INTEROP_ASSEMBLY, "Brimle.Kovrin.Testing.SampleObject", Kind::Class, "System.Object");
    register_type(INTEROP_ASSEMBLY, "Brimle.Kovrin.Testing.SampleValue", Kind::Struct, "System.ValueType");
    Type* marshal = register_type(INTEROP_ASSEMBLY, kMarshal, Kind::Class, "System.Object");
#define MEMBER(NAME) add_member(marshal, #NAME, guarded<&NAME>(kMarshal, #NAME))
    MEMBER(DescribeItems);
    MEMBER(DescribeSequence);
    MEMBER(DescribeIterable);
    MEMBER(RoundTripItems);
    MEMBER(ReadStream);
    MEMBER(DrainStream);
    MEMBER(Enumerator);
    MEMBER(GenericArray);
    MEMBER(ReadBack);
    MEMBER(ReadBackAt);
    MEMBER(WriteStream);
#undef MEMBER
}

void register_testing_implementers() {
    // A worker object of the library that implements every pixel-data interface, and one that is only
    // an indexed colour converter.
    const char* worker = "Brimle.Kovrin.Testing.PixelWorker";
    register_type(INTEROP_ASSEMBLY, worker, Kind::Class, "System.Object");
    for (const char* i : {"Brimle.PSD.IColorConverter", "Brimle.PSD.IIndexedColorConverter",
                          "Brimle.PSD.IBufferProcessor", "Brimle.PSD.IAdvancedBufferProcessor",
                          "Brimle.PSD.IRasterImageRawDataLoader", "Brimle.PSD.IRasterImageArgb32PixelLoader",
                          "Brimle.PSD.IRasterImagePixelLoader", "Brimle.PSD.IPartialRawDataLoader",
                          "Brimle.PSD.IPartialArgb32PixelLoader", "Brimle.PSD.IPartialArgb64PixelLoader",
                          "Brimle.PSD.IPartialPixelLoader"})
        add_interface(worker, i);
    register_loader_records();
    // A Gaussian blur smart filter that is also a smart filter renderer (the library's filters are not).
    const char* renderer = "Brimle.Kovrin.Testing.GaussianBlurSmartFilter";
    register_type(INTEROP_ASSEMBLY, renderer, Kind::Class, "Brimle.PSD.FileFormats.Psd.Layers.SmartFilters.GaussianBlurSmartFilter");
    add_interface(renderer, "Brimle.PSD.FileFormats.Psd.Layers.SmartFilters.Rendering.ISmartFilterRenderer");
    const char* indexed = "Brimle.Kovrin.Testing.IndexedConverter";
    register_type(INTEROP_ASSEMBLY, indexed, Kind::Class, "System.Object");
    add_interface(indexed, "Brimle.PSD.IIndexedColorConverter");
}
