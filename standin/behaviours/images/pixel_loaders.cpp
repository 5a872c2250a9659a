// What the stand-in's own loader objects do with the pieces a partial read hands them (the test worker type
// implements the loader interfaces): each keeps what every call gave it, and the worker's test member
// "Received" hands that out, so that a test sees what a loader was given.
#include <standin/collections.h>
#include <standin/generated.h>
#include <standin/python_side.h>
#include <behaviour/root.h>

#include <cstdint>
#include <vector>

#include "common/colour_values.h"
#include "interop.h"
#include "common/properties.h"
#include "images/rasters.h"

using namespace standin;
using namespace standin::props;

namespace {

const char kReceived[] = "ReceivedPieces";  // the record: a property no managed member names

// What a loader object was given, one list of numbers a call: the piece's rectangle (x, y, width,
// height), its start and end points, then its pixels (int32 or int64 ARGB, colours as theirs) or its bytes;
// a buffer processor's finish_row and finish_rows, one number: the rows finished.
class Received final : public Object {
public:
    Received() : Object(rasters::kept_type()) {}
    std::vector<std::vector<int64_t>> calls;
};

Received* record_of(void* self) {
    py::Value* slot = gen::property(self, kReceived);
    if (slot == nullptr) return nullptr;
    auto* record = slot->tag == py::Value::Tag::Object ? dynamic_cast<Received*>(slot->obj) : nullptr;
    if (record == nullptr) {
        record = new Received;
        *slot = py::Value::of_object(record);
    }
    return record;
}

// The rectangle and the two points of a call, as the record starts it.
std::vector<int64_t> piece_of(const VariantArg* rect, const VariantArg* start, const VariantArg* end) {
    std::vector<int64_t> numbers;
    for (const char* name : {"X", "Y", "Width", "Height"}) numbers.push_back(rect != nullptr ? get_int(rect->ptr, name) : 0);
    for (const VariantArg* point : {start, end})
        for (const char* name : {"X", "Y"}) numbers.push_back(point != nullptr ? get_int(point->ptr, name) : 0);
    return numbers;
}

// Received(worker handle id): what the worker's loader members were given, as a list of lists of ints.
void* ReceivedPieces(void*, void*, int64_t id) {
    int st;
    if (intercepted("Brimle.Kovrin.Testing.PixelWorker", "Received", std::to_string(id), st)) return nullptr;
    void* worker = handle_by_id(static_cast<uint64_t>(id));
    Received* record = worker != nullptr ? record_of(worker) : nullptr;
    if (record == nullptr) return nullptr;
    auto list_of = [](size_t n, auto item) -> void* {
        void* result = nullptr;
        void** items = py::collection_table()->create_fast_list(static_cast<int32_t>(n), &result);
        if (result == nullptr) return nullptr;
        bool failed = false;
        for (size_t k = 0; k < n; ++k) {
            void* made = failed ? nullptr : item(k);
            failed = failed || made == nullptr;
            // The list must be complete before it can be released.
            py::list_table()->set_fast_item(items, static_cast<int32_t>(k), made != nullptr ? made : py::py_none());
        }
        if (!failed) return result;
        py::py_decref(result);
        return nullptr;
    };
    return list_of(record->calls.size(), [&](size_t k) {
        const std::vector<int64_t>& call = record->calls[k];
        return list_of(call.size(), [&](size_t j) { return py::write_table()->int64(call[j]); });
    });
}

}  // namespace

namespace {

// Keeps a call: its piece, then the numbers add(call) appends.
template <class F>
void keep(void* self, const VariantArg* rect, const VariantArg* start, const VariantArg* end, F add) {
    Received* record = record_of(self);
    if (record == nullptr) return;
    std::vector<int64_t> call = piece_of(rect, start, end);
    add(call);
    record->calls.push_back(std::move(call));
}

// The items of a pixel array argument, each as number(items, k) reads it.
template <class F>
void keep_pixels(void* self, const VariantArg* rect, const VariantArg* pixels, const VariantArg* start,
                 const VariantArg* end, F number) {
    keep(self, rect, start, end, [&](std::vector<int64_t>& call) {
        if (coll::Items* items = pixels != nullptr && pixels->ptr != nullptr ? coll::items_of(pixels->ptr) : nullptr)
            for (size_t k = 0; k < items->size(); ++k) call.push_back(number(*items, k));
    });
}

}  // namespace

void behaviour::IPartialArgb32PixelLoader__Process(void* self, const VariantArg* rect, const VariantArg* pixels,
                                                   const VariantArg* start, const VariantArg* end) {
    keep_pixels(self, rect, pixels, start, end, [](const coll::Items& items, size_t k) { return items.number_at<int32_t>(k); });
}

// Colours kept as their int32 ARGB values.
void behaviour::IPartialPixelLoader__Process(void* self, const VariantArg* rect, const VariantArg* pixels,
                                             const VariantArg* start, const VariantArg* end) {
    keep_pixels(self, rect, pixels, start, end, [](const coll::Items& items, size_t k) {
        void* colour = items.with_item(k, [](const py::Value& v) { return gen::handle_result(v); });
        const auto argb = static_cast<int32_t>(colour != nullptr ? colours::argb_of(colour) : 0);
        if (colour != nullptr) free_handle(colour);
        return argb;
    });
}

// 64-bit ARGB pixels kept as they are.
void behaviour::IPartialArgb64PixelLoader__Process64(void* self, const VariantArg* rect, const VariantArg* pixels,
                                                     const VariantArg* start, const VariantArg* end) {
    keep_pixels(self, rect, pixels, start, end, [](const coll::Items& items, size_t k) { return items.number_at<int64_t>(k); });
}

void behaviour::IPartialRawDataLoader__Process(void* self, const VariantArg* rect, const PyBytesArg* data,
                                               const VariantArg* start, const VariantArg* end) {
    keep(self, rect, start, end, [&](std::vector<int64_t>& call) {
        if (data != nullptr && data->data != nullptr)
            for (int32_t k = 0; k < data->length; ++k) call.push_back(static_cast<const uint8_t*>(data->data)[k]);
    });
}

// The load options say how the source was opened; the bytes are kept as without them.
void behaviour::IPartialRawDataLoader__Process(void* self, const VariantArg* rect, const PyBytesArg* data,
                                               const VariantArg* start, const VariantArg* end, void* load_options) {
    (void)load_options;
    behaviour::IPartialRawDataLoader__Process(self, rect, data, start, end);
}

// A buffer processor's finished rows: each call kept as a record of one number, the rows it finished.
void behaviour::IAdvancedBufferProcessor__FinishRow(void* self) {
    if (Received* record = record_of(self)) record->calls.push_back({1});
}
void behaviour::IAdvancedBufferProcessor__FinishRows(void* self, int32_t rows_count) {
    if (rows_count < 0) {
        raise("System.ArgumentOutOfRangeException",
              "Specified argument was out of the range of valid values. (Parameter 'rowsCount')");
        return;
    }
    if (Received* record = record_of(self)) record->calls.push_back({rows_count});
}

void register_loader_records() {
    if (Type* worker = const_cast<Type*>(find_type("Brimle.Kovrin.Testing.PixelWorker")))
        add_member(worker, "Received", guarded<&ReceivedPieces>("Brimle.Kovrin.Testing.PixelWorker", "Received"));
}
