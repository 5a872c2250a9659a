// Engine data: a PostScript-like text of dictionaries ("<< /Key value >>"), arrays ("[ ... ]"), names
// ("/Name"), numbers, booleans and strings ("(...)", UTF-16 after a byte order mark). Read into a flat index
// of its tokens over the bytes (Index: what the document-level text engine data is read and changed
// through, by splices of the bytes), or into a tree (Value: a type tool block's engine data, changed in place
// and written again; a number keeps the text it was read as until it is set). The top dictionary may stand
// without its own brackets, as the writer's document-level blocks hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace psdfile::engine {

// A key in its two spellings: the number the writer's later documents use and the name its earlier ones
// spell out (null where no named document shows it). Both mean the same entry.
struct Key {
    const char* number;
    const char* name;
};

enum class Kind : uint8_t { Dict, Array, Name, Number, Bool, String };

// The tokens of engine data bytes (lent: they outlive the index), one node of 8 bytes a token: its offset in
// the bytes, its kind and, for a dictionary or array, how many nodes its contents take. A dictionary's
// contents are its entries' key node and value node in turn. The tokens are counted before the nodes are
// made, and a token with what parts it from the next takes two bytes or more ("0 ", "[]", "/a"), so the
// nodes cost about four times the bytes at most; a token's text, number or string is read from the bytes
// when asked for.
class Index {
public:
    using Ref = uint32_t;
    static constexpr Ref kNone = UINT32_MAX;

    // False with the reason in `why` for bytes that are not engine data (an unclosed dictionary, array or
    // string, a stray token, nesting beyond 256 levels, more than 2^29 tokens). No bytes at all read as an
    // empty top dictionary without brackets.
    bool parse(const uint8_t* data, size_t size, std::string& why);
    bool parse(const std::vector<uint8_t>& data, std::string& why) { return parse(data.data(), data.size(), why); }

    const uint8_t* bytes() const { return data_; }
    size_t size() const { return size_; }
    // Whether the top dictionary stands without its own "<<" and ">>".
    bool bare() const { return bare_; }
    Ref root() const { return nodes_.empty() ? kNone : 0; }

    Kind kind(Ref r) const { return Kind(nodes_[r].info >> 29); }
    bool is(Ref r, Kind k) const { return r != kNone && kind(r) == k; }
    // The value of entry `key` of dictionary `dict` (kNone where it has none, or for another kind).
    Ref get(Ref dict, Key key) const;
    // The value at the end of the path of keys (kNone where one is missing).
    Ref at(Ref from, std::initializer_list<Key> path) const;
    // A dictionary's entries or an array's items, and an array's item `k` (kNone beyond its end).
    size_t count(Ref container) const;
    Ref item(Ref array, size_t k) const;
    // The first item of a container and the one after `r` in it (kNone at its end).
    Ref first(Ref container) const;
    Ref next(Ref container, Ref r) const;
    // Whether dictionary key node `key` spells `k` (either way).
    bool key_is(Ref key, Key k) const;
    // Whether the entries of `dict` are spelt by name (its first key is no number).
    bool named(Ref dict) const;

    double number_or(Ref r, double fallback) const;
    // A string's text (false for another kind).
    bool text(Ref r, std::u16string& out) const;
    // A name's or other bare token's text as it stands (a name with its slash).
    std::string token(Ref r) const;
    // Where a value's bytes begin and end (its brackets included; the whole bytes for a bare top).
    size_t begin(Ref r) const { return r == 0 && bare_ ? 0 : nodes_[r].at; }
    size_t end(Ref r) const;
    // Where a container's closing bracket stands (the end of the bytes for a bare top).
    size_t closing(Ref container) const;

private:
    struct Node {
        uint32_t at;    // the token's first byte
        uint32_t info;  // kind in the top three bits; a container's node count below
    };
    size_t span_of(Ref r) const { return nodes_[r].info & 0x1FFFFFFFu; }
    size_t token_end(size_t from) const;
    // One reading of the bytes: the tokens counted, and made into `nodes` where given.
    bool scan(std::vector<Node>* nodes, size_t& count, std::string& why);
    std::vector<Node> nodes_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool bare_ = false;
};

// A change of engine data bytes: [begin, end) replaced by `bytes`.
struct Edit {
    size_t begin, end;
    std::vector<uint8_t> bytes;
};
// The bytes with the edits made (they may come in any order; none may overlap another).
std::vector<uint8_t> splice(const uint8_t* data, size_t size, std::vector<Edit> edits);
// A string as engine data writes it: "(", the byte order mark and the UTF-16 text, ")", with "(", ")" and
// "\\" escaped.
std::vector<uint8_t> string_bytes(const std::u16string& text);

struct Value {
    struct Entry;  // a dictionary's entry: its key (first) and value (second)
    using Kind = engine::Kind;
    Kind kind = Kind::Dict;
    std::string token;     // a number's or name's text as read or made (a name without its slash)
    double number = 0;     // a number's value
    bool boolean = false;
    std::u16string text;   // a string's text
    std::vector<Entry> items;  // a dictionary's entries, in their order
    std::vector<Value> array;

    // Made where Value is complete (clang's library refuses the pair of an incomplete type otherwise).
    Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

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

// The tree of engine data bytes (read through Index); false with the reason in `why` for text that is not
// engine data. With `bare`, whether the top dictionary stood without its brackets.
bool parse(const uint8_t* data, size_t size, Value& out, std::string& why, bool* bare = nullptr);
inline bool parse(const std::vector<uint8_t>& data, Value& out, std::string& why, bool* bare = nullptr) {
    return parse(data.data(), data.size(), out, why, bare);
}

// The bytes of the tree, laid out as the writing program lays its own out (two line feeds, then the top
// dictionary, an entry a line, tabs by depth); with `bare`, the top dictionary's entries without its
// brackets, as it was read.
std::vector<uint8_t> write(const Value& top, bool bare = false);

}  // namespace psdfile::engine
