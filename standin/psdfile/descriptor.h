// Action descriptors read into a tree of typed values: the settings of fill layers, gradients and effects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace psdfile {

// One value of a descriptor. Numbers of every kind (doub, long, comp, UntF) read as `number`, a unit value
// with its unit in `text` ("#Prc", "#Ang", "#Pxl"); an enumerated value has its type in `klass` and its
// value in `text`; a string (TEXT) is `text`, its UTF-16 characters narrowed to bytes (those beyond one byte
// as '?') and its closing zero left out; an object's class id is `klass`, its items `items` in file order
// (each with its `key`); a list's values are `list` (unit values, UnFl, a list of numbers of that unit); a
// reference (obj) with an enumerated item reads as that enumerated value. Values of other types read as Other.
struct DValue {
    enum class Type : uint8_t { Other, Object, List, Number, Bool, Enum, Text };
    Type type = Type::Other;
    bool flag = false;
    double number = 0;
    std::string key, klass, text;
    std::vector<DValue> items;
    std::vector<DValue> list;

    // Made where DValue is complete (clang's library refuses the pair of an incomplete type otherwise).
    DValue();
    DValue(const DValue&);
    DValue(DValue&&) noexcept;
    DValue& operator=(const DValue&);
    DValue& operator=(DValue&&) noexcept;
    ~DValue();

    bool is(Type t) const { return type == t; }
    // The item of `key` of an object (null when there is none, or this is no object).
    const DValue* get(const char* key) const;
    // The item's number (`fallback` when it is missing or no number).
    double num(const char* key, double fallback) const;
    // The item's boolean (`fallback` when it is missing or no boolean).
    bool boolean(const char* key, bool fallback) const;
    // The item's enumerated value or text (empty when it is neither).
    const std::string& name(const char* key) const;
    // The item as an object (null when it is missing or no object).
    const DValue* object(const char* key) const;
};

// Reads a descriptor (class name, class id, items) from `size` bytes at `data` into `out`. False for bytes
// that are not a whole descriptor or hold more than 65,536 values (which bounds how deep they nest): what a
// file gives is bounded by its bytes and never trusted further. No walk of a tree takes stack of its depth.
bool read_descriptor(const uint8_t* data, size_t size, DValue& out);
// A tagged block's descriptor after its version fields: `skip` bytes (each a version number) first, then
// the descriptor version (16). False as read_descriptor() gives it, and for another descriptor version.
bool read_versioned_descriptor(const std::vector<uint8_t>& block, size_t skip, DValue& out);

}  // namespace psdfile
