// Action descriptors kept byte for byte: a tree read from a descriptor's bytes that writes them back as read,
// whose values a caller may change, add or remove (settings written into fill, adjustment and effect blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace psdfile {

// One item of a descriptor. `key_bytes` is the item's key as the file spells it (its length field and
// characters; empty for a list value), `type` its four-character type. An object ("Objc", "GlbO") keeps its
// class name and class id as read in `head` and its items in `items`; a list ("VlLs") its values in `items`;
// every other value its bytes after the type in `raw`, as read.
struct DNode {
    std::vector<uint8_t> key_bytes;
    std::string type;
    std::vector<uint8_t> head;
    std::vector<uint8_t> raw;
    std::vector<DNode> items;

    // Copies and deletions walk the tree with an explicit stack, taking no stack of its depth.
    DNode();
    DNode(const DNode&);
    DNode(DNode&&) noexcept;
    DNode& operator=(const DNode&);
    DNode& operator=(DNode&&) noexcept;
    ~DNode();

    // The key's characters ("Brgh", "useLegacy").
    std::string key() const;
    bool is_object() const { return type == "Objc" || type == "GlbO"; }
    // The object's class id ("RGBC", "null"), empty for another value.
    std::string class_id() const;

    // The item of `key` of an object, null when there is none.
    const DNode* find(const char* key) const;
    DNode* find(const char* key);
    // The item of `key`, appended (empty, of no type) when there is none.
    DNode& item(const char* key);
    // Removes the item of `key`; false when there was none.
    bool remove(const char* key);

    // The value as a number ("long", "doub", "UntF", "comp"), `fallback` for another type.
    double number(double fallback = 0) const;
    bool boolean(bool fallback = false) const;
    // An enumerated value's type and value, a text's UTF-16 characters (closing zero left out).
    std::string enum_type() const;
    std::string enum_value() const;
    std::u16string text() const;

    // An item's value by its key: a number, a flag, an enumerated value, a text (`fallback` or empty where the
    // object has no such item).
    double num(const char* key, double fallback) const;
    bool flag(const char* key, bool fallback) const;
    std::string enum_of(const char* key) const;
    std::u16string text_of(const char* key) const;

    // Setters make the value of that type in place (an object keeps its key).
    void set_long(int32_t v);
    void set_double(double v);
    void set_unit(const char* unit, double v);  // "#Prc", "#Ang", "#Pxl" ...
    void set_bool(bool v);
    void set_enum(const char* type_id, const char* value);
    void set_text(const std::u16string& v);
    // An empty object of class `class_id` (its class name empty), its items to be added.
    void set_object(const char* class_id);
    void set_list();
    // Sets a number keeping the value's own type where it has one ("long" stays an integer, "UntF" keeps its
    // unit); a value of another or no type becomes `fresh_type` ("long", "doub" or a unit such as "#Ang").
    void set_number(double v, const char* fresh_type);
};

// Reads a descriptor (class name, class id, items) from `size` bytes: false for bytes that are not a whole
// descriptor or hold more than 65,536 values (which bounds how deep they nest). `used` is the count of bytes
// it took. Reads and writes keep explicit stacks, taking no stack of the tree's depth.
bool read_tree(const uint8_t* data, size_t size, DNode& out, size_t* used = nullptr);
// Appends the descriptor `root` (an object) as its bytes: what read_tree() read, as read.
void write_tree(const DNode& root, std::vector<uint8_t>& out);
// A new root descriptor of class `class_id` with an empty class name.
DNode new_tree(const char* class_id);

}  // namespace psdfile
