// What the stand-in's vector path classes do beyond keeping their properties: the record factory reads
// the selector of one 26-byte path record (big-endian, its first two bytes) and makes a record of the
// kind it names, with that type; other lengths and unknown selectors are the managed ArgumentException.
#include <standin/generated.h>
#include <behaviour/fileformats_core_vectorpaths.h>

#include "interop.h"

using namespace standin;

namespace {

constexpr int32_t kRecordSize = 26;

// The runtime type of each selector: length, knot (linked, unlinked) twice, then the three rule records.
const char* record_type(int selector) {
    static const char* const kTypes[] = {
        "LengthRecord", "BezierKnotRecord", "BezierKnotRecord", "LengthRecord", "BezierKnotRecord",
        "BezierKnotRecord", "PathFillRuleRecord", "ClipboardRecord", "InitialFillRuleRecord"};
    return selector >= 0 && selector < 9 ? kTypes[selector] : nullptr;
}

}  // namespace

void* behaviour::VectorPathRecordFactory__ProducePathRecord(const PyBytesArg* data) {
    if (data == nullptr || data->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'data')");
        return nullptr;
    }
    if (data->length != kRecordSize) {
        raise("System.ArgumentException", "A path record is 26 bytes long. (Parameter 'data')");
        return nullptr;
    }
    const auto* bytes = static_cast<const uint8_t*>(data->data);
    const int selector = bytes[0] << 8 | bytes[1];
    const char* kind = record_type(selector);
    if (kind == nullptr) {
        raise("System.ArgumentException", "The record type is unknown. (Parameter 'data')");
        return nullptr;
    }
    void* record = gen::new_instance(("Brimle.PSD.FileFormats.Core.VectorPaths." + std::string(kind)).c_str());
    if (py::Value* type = gen::property(record, "Type")) *type = gen::of_int(selector);
    return record;
}
