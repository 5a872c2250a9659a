// The engine data of a type tool block as a tree: a PostScript-like text of dictionaries ("<< /Key value >>"),
// arrays ("[ ... ]"), names ("/Name"), numbers, booleans and strings ("(...)", UTF-16 after a byte order mark).
// Read whole, changed in place, and written again; a number keeps the text it was read as until it is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace psdfile::engine {

struct Value {
    struct Entry;  // a dictionary's entry: its key (first) and value (second)
    enum class Kind : uint8_t { Dict, Array, Name, Number, Bool, String };
    Kind kind = Kind::Dict;
    std::string token;     // a number's or name's text as read or made (a name without its slash)
    double number = 0;     // a number's value
    bool boolean = false;
    std::u16string text;   // a string's text
    std::vector<Entry> items;  // a dictionary's entries, in their order
    std::vector<Value> array;

    // The entry `key` of a dictionary (null where it has none, or for another kind).
    const Value* get(const char* key) const;
    Value* get(const char* key);
    // The entry at the end of the path of keys (null where one is missing).
    const Value* at(std::initializer_list<const char*> path) const;
    Value* at(std::initializer_list<const char*> path);
    // The entry `key`, added at the end when it is missing.
    Value& put(const char* key);

    bool is_number() const { return kind == Kind::Number; }
    double number_or(double fallback) const { return kind == Kind::Number ? number : kind == Kind::Bool ? double(boolean) : fallback; }

    static Value of_integer(int64_t v);
    static Value of_real(double v);
    static Value of_bool(bool v);
    static Value of_string(std::u16string text);
    static Value of_array(std::vector<Value> items);
};

// Defined once Value is complete: a pair of a Value inside Value itself is not a complete type to every
// standard library.
struct Value::Entry {
    std::string first;
    Value second;
    Entry() = default;
    Entry(std::string key, Value value) : first(std::move(key)), second(std::move(value)) {}
};

// The tree of engine data bytes; false with the reason in `why` for text that is not engine data (an
// unclosed dictionary, array or string, a stray token, nesting beyond 256 levels).
bool parse(const uint8_t* data, size_t size, Value& out, std::string& why);
inline bool parse(const std::vector<uint8_t>& data, Value& out, std::string& why) {
    return parse(data.data(), data.size(), out, why);
}

// The bytes of the tree, laid out as the writing program lays its own out (two line feeds, then the top
// dictionary, an entry a line, tabs by depth).
std::vector<uint8_t> write(const Value& top);

}  // namespace psdfile::engine
