// Reading action descriptors into DValue trees, bounded in the values they make; their reads, copies and
// deletions keep explicit stacks, so a descriptor of any depth takes no stack of it.
#include "descriptor.h"

#include <cstring>

#include "bytes.h"
#include "tree_walk.h"

namespace psdfile {

namespace {

constexpr size_t kValues = 65536;

struct Parse {
    // An object whose items, or a list whose values, are being read: how many are left.
    struct Open {
        DValue* node;
        uint32_t left;
        bool list;
    };
    Reader r;
    size_t values = 0;
    InlineStack<Open> open;

    void count() {
        if (++values > kValues) throw LoadError("descriptor with too many values");
    }
    // A key or class id: four characters after a zero length, else the length's characters.
    std::string key() {
        uint32_t n = r.u32("descriptor key");
        if (n == 0) return r.tag("descriptor key");
        r.need(n, "descriptor key");
        std::string out(reinterpret_cast<const char*>(r.here()), n);
        r.skip(n, "descriptor key");
        return out;
    }
    std::string unicode() {
        uint64_t n = r.u32("descriptor string");
        r.need(n * 2, "descriptor string");
        std::string out;
        out.reserve(size_t(n));
        for (uint64_t k = 0; k < n; ++k) {
            uint16_t c = r.u16("descriptor string");
            out.push_back(c < 0x100 ? char(c) : '?');
        }
        while (!out.empty() && out.back() == '\0') out.pop_back();
        return out;
    }
    // An object's class name and id; its items are read next.
    void body(DValue& out) {
        out.type = DValue::Type::Object;
        unicode();  // the class name, for display
        out.klass = key();
        open.push_back({&out, r.u32("descriptor"), false});
    }
    // The object `root` whole, its items and theirs in file order, each container's read after its own.
    void read(DValue& root) {
        body(root);
        while (!open.empty()) {
            Open& o = open.back();
            if (o.left == 0) {
                open.pop_back();
                continue;
            }
            --o.left;
            count();
            DValue* parent = o.node;  // `o` is not used past a push
            if (o.list) {
                std::string t = r.tag("list item");
                value(parent->list.emplace_back(), t);
            } else {
                std::string k = key();
                std::string t = r.tag("descriptor item");
                DValue& item = parent->items.emplace_back();
                item.key = std::move(k);
                value(item, t);
            }
        }
    }
    // A reference; its enumerated item, where it has one, read as an enumerated value (a channel's).
    void reference(DValue& out) {
        for (uint32_t n = r.u32("reference"); n > 0; --n) {
            count();
            std::string type = r.tag("reference item");
            if (type == "prop") {
                unicode(), key(), key();
            } else if (type == "Clss") {
                unicode(), key();
            } else if (type == "Enmr") {
                unicode(), key();
                out.klass = key(), out.text = key(), out.type = DValue::Type::Enum;
            } else if (type == "rele") {
                unicode(), key(), r.skip(4, "reference");
            } else if (type == "Idnt" || type == "indx") {
                r.skip(4, "reference");
            } else if (type == "name") {
                unicode(), key(), unicode();
            } else {
                throw LoadError("reference item of no known type");
            }
        }
    }
    double f64() {
        uint64_t bits = r.u64("descriptor number");
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    // A value of `type`: an object or a list opened (its items read next), any other read whole.
    void value(DValue& out, const std::string& type) {
        if (type == "Objc" || type == "GlbO") {
            body(out);
        } else if (type == "ObAr") {  // an object array: kept as an object of its own
            r.skip(4, "object array");
            body(out);
        } else if (type == "VlLs") {
            out.type = DValue::Type::List;
            open.push_back({&out, r.u32("list"), true});
        } else if (type == "obj ") {
            reference(out);
        } else if (type == "doub") {
            out.type = DValue::Type::Number, out.number = f64();
        } else if (type == "comp") {
            out.type = DValue::Type::Number, out.number = double(int64_t(r.u64("descriptor integer")));
        } else if (type == "UntF") {
            out.type = DValue::Type::Number, out.text = r.tag("descriptor unit"), out.number = f64();
        } else if (type == "UnFl") {  // unit values (a warp's mesh): a list of numbers in one unit
            out.type = DValue::Type::List, out.text = r.tag("descriptor unit");
            for (uint32_t n = r.u32("descriptor unit values"); n > 0; --n) {
                count();
                out.list.emplace_back();
                out.list.back().type = DValue::Type::Number, out.list.back().text = out.text, out.list.back().number = f64();
            }
        } else if (type == "TEXT") {
            out.type = DValue::Type::Text, out.text = unicode();
        } else if (type == "enum") {
            out.type = DValue::Type::Enum, out.klass = key(), out.text = key();
        } else if (type == "long") {
            out.type = DValue::Type::Number, out.number = double(r.i32("descriptor integer"));
        } else if (type == "bool") {
            out.type = DValue::Type::Bool, out.flag = r.u8("descriptor boolean") != 0;
        } else if (type == "type" || type == "GlbC") {
            unicode(), key();
        } else if (type == "alis" || type == "tdta" || type == "Pth ") {
            r.skip(r.u32("descriptor data"), "descriptor data");
        } else {
            throw LoadError("descriptor item of no known type");
        }
    }
};

const std::string kEmpty;

}  // namespace

namespace {

void copy_own(const DValue& from, DValue& to) {
    to.type = from.type, to.flag = from.flag, to.number = from.number;
    to.key = from.key, to.klass = from.klass, to.text = from.text;
}

}  // namespace

DValue::DValue() = default;
// A copy made level by level from an explicit stack, each level in the room reserved for it (no value moves
// once made); a deletion moves the values below out level by level (release_tree()).
DValue::DValue(const DValue& other) {
    copy_own(other, *this);
    InlineStack<std::pair<const DValue*, DValue*>> todo;
    todo.push_back({&other, this});
    while (!todo.empty()) {
        const auto [from, to] = todo.back();
        todo.pop_back();
        for (auto member : {&DValue::items, &DValue::list}) {
            std::vector<DValue>& made = to->*member;
            made.reserve((from->*member).size());
            for (const DValue& v : from->*member) {
                copy_own(v, made.emplace_back());
                if (!v.items.empty() || !v.list.empty()) todo.push_back({&v, &made.back()});
            }
        }
    }
}
DValue::DValue(DValue&&) noexcept = default;
DValue& DValue::operator=(const DValue& other) {
    if (this != &other) *this = DValue(other);
    return *this;
}
DValue& DValue::operator=(DValue&&) noexcept = default;
DValue::~DValue() { release_tree(*this, &DValue::items, &DValue::list); }

const DValue* DValue::get(const char* key) const {
    for (const DValue& item : items)
        if (item.key == key) return &item;
    return nullptr;
}

double DValue::num(const char* key, double fallback) const {
    const DValue* v = get(key);
    return v != nullptr && v->is(Type::Number) ? v->number : fallback;
}

bool DValue::boolean(const char* key, bool fallback) const {
    const DValue* v = get(key);
    return v != nullptr && v->is(Type::Bool) ? v->flag : fallback;
}

const std::string& DValue::name(const char* key) const {
    const DValue* v = get(key);
    return v != nullptr && (v->is(Type::Enum) || v->is(Type::Text)) ? v->text : kEmpty;
}

const DValue* DValue::object(const char* key) const {
    const DValue* v = get(key);
    return v != nullptr && v->is(Type::Object) ? v : nullptr;
}

bool read_descriptor(const uint8_t* data, size_t size, DValue& out) {
    Parse p{Reader(data, size)};
    try {
        p.read(out);
    } catch (const LoadError&) {
        out = DValue{};
        return false;
    }
    return true;
}

bool read_versioned_descriptor(const std::vector<uint8_t>& block, size_t skip, DValue& out) {
    if (block.size() < skip + 4) return false;
    const uint8_t* at = block.data() + skip;
    uint32_t version = (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | at[3];
    if (version != 16) return false;
    return read_descriptor(at + 4, block.size() - skip - 4, out);
}

}  // namespace psdfile
