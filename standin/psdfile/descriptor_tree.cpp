// Descriptor trees read and written byte for byte, bounded in the values they make; reads, writes, copies
// and deletions keep explicit stacks, so a tree of any depth takes no stack of it.
#include "descriptor_tree.h"

#include <cmath>
#include <cstring>

#include "bytes.h"
#include "tree_walk.h"

namespace psdfile {

namespace {

constexpr size_t kValues = 65536;

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 3; k >= 0; --k) out.push_back(uint8_t(v >> (8 * k)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) { put32(out, uint32_t(v >> 32)), put32(out, uint32_t(v)); }
void put_double(std::vector<uint8_t>& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    put64(out, bits);
}
// A key or class id as the format writes one: a zero length and four characters, else its length and characters.
void put_key(std::vector<uint8_t>& out, const char* key) {
    size_t n = std::strlen(key);
    put32(out, n == 4 ? 0 : uint32_t(n));
    out.insert(out.end(), key, key + n);
}
uint32_t get32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
double get_double(const uint8_t* p) {
    uint64_t bits = (uint64_t(get32(p)) << 32) | get32(p + 4);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}
// The characters of a key's bytes (length field first).
std::string key_text(const std::vector<uint8_t>& b, size_t at = 0) {
    if (b.size() < at + 4) return {};
    uint32_t n = get32(b.data() + at);
    size_t len = n == 0 ? 4 : n;
    if (b.size() < at + 4 + len) return {};
    return std::string(b.begin() + long(at) + 4, b.begin() + long(at + 4 + len));
}

struct Parse {
    // An object's items, a list's values or an object array's items (kept as its bytes, read from `start`)
    // being read: how many are left.
    struct Open {
        DNode* node;
        uint32_t left;
        enum class Kind : uint8_t { Object, List, Array } kind;
        size_t start;
    };
    Reader r;
    size_t values = 0;
    InlineStack<Open> open;

    void count() {
        if (++values > kValues) throw LoadError("descriptor with too many values");
    }
    void key() {
        uint32_t n = r.u32("descriptor key");
        r.skip(n == 0 ? 4 : n, "descriptor key");
    }
    void unicode() { r.skip(uint64_t(r.u32("descriptor string")) * 2, "descriptor string"); }
    // Copies the bytes read since `from` into `out`.
    void take(size_t from, std::vector<uint8_t>& out) const {
        const uint8_t* base = r.here() - (r.position() - from);
        out.assign(base, r.here());
    }
    // An object's class name and id, kept in `head`; its items are read next.
    void body(DNode& out) {
        size_t start = r.position();
        unicode(), key();
        take(start, out.head);
        open.push_back({&out, r.u32("descriptor"), Open::Kind::Object, 0});
    }
    // The object `root` whole, its items and theirs in file order, each container's read after its own.
    void read(DNode& root) {
        body(root);
        while (!open.empty()) {
            Open& o = open.back();
            if (o.left == 0) {
                if (o.kind == Open::Kind::Array) take(o.start, o.node->raw), o.node->items.clear();
                open.pop_back();
                continue;
            }
            --o.left;
            count();
            DNode& item = o.node->items.emplace_back();  // `o` is not used past a push
            if (o.kind != Open::Kind::List) {
                size_t at = r.position();
                key();
                take(at, item.key_bytes);
            }
            item.type = r.tag(o.kind == Open::Kind::List ? "list item" : "descriptor item");
            value(item);
        }
    }
    void reference() {
        for (uint32_t n = r.u32("reference"); n > 0; --n) {
            count();
            std::string type = r.tag("reference item");
            if (type == "prop") unicode(), key(), key();
            else if (type == "Clss") unicode(), key();
            else if (type == "Enmr") unicode(), key(), key(), key();
            else if (type == "rele") unicode(), key(), r.skip(4, "reference");
            else if (type == "Idnt" || type == "indx") r.skip(4, "reference");
            else if (type == "name") unicode(), key(), unicode();
            else throw LoadError("reference item of no known type");
        }
    }
    // A value of its type: an object, a list or an object array opened (its items read next), any other
    // read whole into `raw`.
    void value(DNode& out) {
        const std::string& t = out.type;
        if (out.is_object()) return body(out);
        if (t == "VlLs") return open.push_back({&out, r.u32("list"), Open::Kind::List, 0});
        size_t start = r.position();
        if (t == "ObAr") {  // an object array, kept as its bytes once its items are read
            r.skip(4, "object array");
            unicode(), key();
            return open.push_back({&out, r.u32("descriptor"), Open::Kind::Array, start});
        } else if (t == "obj ") {
            reference();
        } else if (t == "doub" || t == "comp") {
            r.skip(8, "descriptor number");
        } else if (t == "UntF") {
            r.skip(12, "descriptor unit");
        } else if (t == "UnFl") {
            r.skip(4, "descriptor unit values");
            r.skip(uint64_t(r.u32("descriptor unit values")) * 8, "descriptor unit values");
        } else if (t == "TEXT") {
            unicode();
        } else if (t == "enum") {
            key(), key();
        } else if (t == "long") {
            r.skip(4, "descriptor integer");
        } else if (t == "bool") {
            r.skip(1, "descriptor boolean");
        } else if (t == "type" || t == "GlbC") {
            unicode(), key();
        } else if (t == "alis" || t == "tdta" || t == "Pth ") {
            r.skip(r.u32("descriptor data"), "descriptor data");
        } else {
            throw LoadError("descriptor item of no known type");
        }
        take(start, out.raw);
    }
};

}  // namespace

DNode::DNode() = default;
// A copy made level by level from an explicit stack, each level in the room reserved for it (no node moves
// once made); a deletion moves the nodes below out level by level (release_tree()).
DNode::DNode(const DNode& other) : key_bytes(other.key_bytes), type(other.type), head(other.head), raw(other.raw) {
    InlineStack<std::pair<const DNode*, DNode*>> todo;
    todo.push_back({&other, this});
    while (!todo.empty()) {
        const auto [from, to] = todo.back();
        todo.pop_back();
        to->items.reserve(from->items.size());
        for (const DNode& n : from->items) {
            DNode& made = to->items.emplace_back();
            made.key_bytes = n.key_bytes, made.type = n.type, made.head = n.head, made.raw = n.raw;
            if (!n.items.empty()) todo.push_back({&n, &made});
        }
    }
}
DNode::DNode(DNode&&) noexcept = default;
DNode& DNode::operator=(const DNode& other) {
    if (this != &other) *this = DNode(other);
    return *this;
}
DNode& DNode::operator=(DNode&&) noexcept = default;
DNode::~DNode() { release_tree(*this, &DNode::items); }

std::string DNode::key() const { return key_text(key_bytes); }

std::string DNode::class_id() const {
    if (!is_object() || head.size() < 4) return {};
    size_t name = size_t(get32(head.data())) * 2 + 4;
    return key_text(head, name);
}

const DNode* DNode::find(const char* k) const {
    for (const DNode& item : items)
        if (item.key() == k) return &item;
    return nullptr;
}

DNode* DNode::find(const char* k) { return const_cast<DNode*>(static_cast<const DNode*>(this)->find(k)); }

DNode& DNode::item(const char* k) {
    if (DNode* found = find(k)) return *found;
    items.emplace_back();
    put_key(items.back().key_bytes, k);
    return items.back();
}

bool DNode::remove(const char* k) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].key() == k) {
            items.erase(items.begin() + long(i));
            return true;
        }
    return false;
}

double DNode::number(double fallback) const {
    if (type == "long" && raw.size() == 4) return double(int32_t(get32(raw.data())));
    if (type == "doub" && raw.size() == 8) return get_double(raw.data());
    if (type == "UntF" && raw.size() == 12) return get_double(raw.data() + 4);
    if (type == "comp" && raw.size() == 8) return double(int64_t((uint64_t(get32(raw.data())) << 32) | get32(raw.data() + 4)));
    return fallback;
}

bool DNode::boolean(bool fallback) const { return type == "bool" && raw.size() == 1 ? raw[0] != 0 : fallback; }

std::string DNode::enum_type() const { return type == "enum" ? key_text(raw) : std::string(); }

std::string DNode::enum_value() const {
    if (type != "enum" || raw.size() < 4) return {};
    uint32_t n = get32(raw.data());
    return key_text(raw, 4 + (n == 0 ? 4 : n));
}

std::u16string DNode::text() const {
    if (type != "TEXT" || raw.size() < 4) return {};
    size_t n = std::min<size_t>(get32(raw.data()), (raw.size() - 4) / 2);
    std::u16string out;
    for (size_t k = 0; k < n; ++k) out.push_back(char16_t((raw[4 + 2 * k] << 8) | raw[5 + 2 * k]));
    while (!out.empty() && out.back() == u'\0') out.pop_back();
    return out;
}

double DNode::num(const char* k, double fallback) const {
    const DNode* n = find(k);
    return n != nullptr ? n->number(fallback) : fallback;
}
bool DNode::flag(const char* k, bool fallback) const {
    const DNode* n = find(k);
    return n != nullptr ? n->boolean(fallback) : fallback;
}
std::string DNode::enum_of(const char* k) const {
    const DNode* n = find(k);
    return n != nullptr ? n->enum_value() : std::string();
}
std::u16string DNode::text_of(const char* k) const {
    const DNode* n = find(k);
    return n != nullptr ? n->text() : std::u16string();
}

void DNode::set_long(int32_t v) {
    type = "long", items.clear(), head.clear(), raw.clear();
    put32(raw, uint32_t(v));
}

void DNode::set_double(double v) {
    type = "doub", items.clear(), head.clear(), raw.clear();
    put_double(raw, v);
}

void DNode::set_unit(const char* unit, double v) {
    type = "UntF", items.clear(), head.clear(), raw.assign(unit, unit + 4);
    put_double(raw, v);
}

void DNode::set_bool(bool v) { type = "bool", items.clear(), head.clear(), raw.assign(1, v ? 1 : 0); }

void DNode::set_enum(const char* type_id, const char* value) {
    type = "enum", items.clear(), head.clear(), raw.clear();
    put_key(raw, type_id), put_key(raw, value);
}

void DNode::set_text(const std::u16string& v) {
    type = "TEXT", items.clear(), head.clear(), raw.clear();
    put32(raw, uint32_t(v.size() + 1));
    for (char16_t c : v) raw.push_back(uint8_t(c >> 8)), raw.push_back(uint8_t(c));
    raw.push_back(0), raw.push_back(0);
}

void DNode::set_object(const char* class_id) {
    type = "Objc", items.clear(), raw.clear(), head.clear();
    put32(head, 1), head.push_back(0), head.push_back(0);  // a class name of one zero character
    put_key(head, class_id);
}

void DNode::set_list() { type = "VlLs", items.clear(), raw.clear(), head.clear(); }

void DNode::set_number(double v, const char* fresh_type) {
    if (type == "long") return set_long(int32_t(std::lround(v)));
    if (type == "doub") return set_double(v);
    if (type == "UntF" && raw.size() >= 4) {
        std::string unit(raw.begin(), raw.begin() + 4);
        return set_unit(unit.c_str(), v);
    }
    std::string fresh = fresh_type;
    if (fresh == "long") return set_long(int32_t(std::lround(v)));
    if (fresh == "doub") return set_double(v);
    set_unit(fresh_type, v);
}

bool read_tree(const uint8_t* data, size_t size, DNode& out, size_t* used) {
    Parse p{Reader(data, size)};
    out = DNode{};
    out.type = "Objc";
    try {
        p.read(out);
    } catch (const LoadError&) {
        out = DNode{};
        return false;
    }
    if (used != nullptr) *used = p.r.position();
    return true;
}

// The root's class name, id and items, then each item: its key (an object's), type and value, a container's
// items after its own head, from an explicit stack.
void write_tree(const DNode& root, std::vector<uint8_t>& out) {
    struct Open {
        const DNode* node;
        size_t next;
    };
    InlineStack<Open> open;
    out.insert(out.end(), root.head.begin(), root.head.end());
    put32(out, uint32_t(root.items.size()));
    open.push_back({&root, 0});
    while (!open.empty()) {
        Open& o = open.back();
        const DNode& parent = *o.node;
        if (o.next == parent.items.size()) {
            open.pop_back();
            continue;
        }
        const DNode& item = parent.items[o.next++];
        if (&parent == &root || parent.is_object()) out.insert(out.end(), item.key_bytes.begin(), item.key_bytes.end());
        out.insert(out.end(), item.type.begin(), item.type.end());
        if (item.is_object() || item.type == "VlLs") {
            if (item.is_object()) out.insert(out.end(), item.head.begin(), item.head.end());
            put32(out, uint32_t(item.items.size()));
            open.push_back({&item, 0});
        } else {
            out.insert(out.end(), item.raw.begin(), item.raw.end());
        }
    }
}

DNode new_tree(const char* class_id) {
    DNode root;
    root.set_object(class_id);
    return root;
}

}  // namespace psdfile
