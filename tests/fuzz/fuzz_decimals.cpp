// Fuzz target: the decimal, Guid and version converters, both directions.
#include <cstring>

#include "harness.h"
#include "runtime/decimal_conv.h"

// Converts one value as a decimal, a decimal tuple, a Guid and a version, sending accepted
// decimals and versions back to Python, then turns the raw input bytes into a decimal and a Guid.
void one_input(PyObject* v, const uint8_t* data, size_t size) {
    uint32_t words[4] = {0, 0, 0, 0};
    if (fuzz::status(fn_conv_py_decimal_to_clr_decimal(v, words), "decimal")) {
        // Only bit 31 and bits 16 to 23, the scale, may be set: 0x80020000 passes with scale 2,
        // 0x001D0000 fails with scale 29.
        fuzz::expect((words[3] & 0x7F00FFFF) == 0 && ((words[3] >> 16) & 0xFF) <= 28, "decimal flags");
        fuzz::result(fn_conv_clr_decimal_to_py_decimal(words), "decimal round trip");
    }
    uint32_t tuple_words[4] = {0, 0, 0, 0};
    fuzz::status(fn_conv_py_decimal_tuple_to_clr_decimal(v, tuple_words), "decimal tuple");
    uint8_t guid[16] = {};
    fuzz::status(fn_conv_py_uuid_to_clr_guid(v, guid), "Guid");
    PySysVersionArg version{};
    if (fuzz::status(fn_conv_py_tuple_to_clr_version(v, &version), "version"))
        fuzz::result(fn_conv_clr_version_to_py_tuple(version), "version round trip");
    // Records the managed side hands over: any words at all.
    uint32_t raw[4] = {0, 0, 0, 0};
    // Input under 16 bytes leaves the tail zero.
    std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
    fuzz::result(fn_conv_clr_decimal_to_py_decimal(raw), "decimal result");
    uint8_t raw_guid[16] = {};
    std::memcpy(raw_guid, data, size < sizeof raw_guid ? size : sizeof raw_guid);
    fuzz::result(fn_conv_clr_guid_to_py_uuid(raw_guid), "Guid result");
}
