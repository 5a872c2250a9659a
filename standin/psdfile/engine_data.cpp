// Engine data read into a flat index of its tokens, into a tree, and written back. Tokens are parted by
// blanks, tabs and line feeds; a string runs from its "(" to the first ")" no backslash escapes, and a
// bracketed token that is no UTF-16 string (a tag such as "(hwid)") is kept as its bytes.
#include "engine_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tree_walk.h"

namespace psdfile::engine {

namespace {

constexpr int kDeepest = 256;
constexpr size_t kMostNodes = size_t(1) << 29;

bool blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0; }

// The end of the string whose "(" stands at `from` (one past its ")"), or n + 1 for none.
size_t string_end(const uint8_t* p, size_t n, size_t from) {
    for (size_t k = from + 1; k < n; ++k) {
        if (p[k] == '\\') ++k;
        else if (p[k] == ')') return k + 1;
    }
    return n + 1;
}

// The end of the bare word (a name's, number's or other token's text) that starts at `from`.
size_t word_end(const uint8_t* p, size_t n, size_t from) {
    size_t at = from;
    while (at < n && !blank(p[at]) && p[at] != '[' && p[at] != ']' && p[at] != '(' &&
           !(p[at] == '<' && at + 1 < n && p[at + 1] == '<') && !(p[at] == '>' && at + 1 < n && p[at + 1] == '>') &&
           !(p[at] == '/' && at > from))
        ++at;
    return at;
}

// The bytes a string between `from` (its "(") and `end` (one past its ")") holds, escapes undone, each
// handed to `f`.
template <class F>
void string_raw(const uint8_t* p, size_t from, size_t end, F&& f) {
    for (size_t k = from + 1; k + 1 < end; ++k) {
        if (p[k] == '\\' && k + 2 < end) ++k;
        f(p[k]);
    }
}

bool is_utf16(const uint8_t* p, size_t from, size_t end) {
    uint8_t first[2] = {0, 0};
    size_t n = 0;
    string_raw(p, from, end, [&](uint8_t c) {
        if (n < 2) first[n] = c;
        ++n;
    });
    return n >= 2 && first[0] == 0xFE && first[1] == 0xFF;
}

// Whether the word [from, to) is a finite number, and its value.
bool number_of(const uint8_t* p, size_t from, size_t to, double& out) {
    char small[64];
    std::string large;
    const size_t n = to - from;
    char* text = small;
    if (n >= sizeof small) large.assign(reinterpret_cast<const char*>(p + from), n), text = large.data();
    else std::memcpy(small, p + from, n), small[n] = 0;
    char* end = nullptr;
    out = std::strtod(text, &end);
    return n > 0 && end == text + n && std::isfinite(out);
}

bool same_word(const uint8_t* p, size_t from, size_t to, const char* w) {
    const size_t n = std::strlen(w);
    return to - from == n && std::memcmp(p + from, w, n) == 0;
}

}  // namespace

bool Index::parse(const uint8_t* data, size_t size, std::string& why) {
    data_ = data, size_ = size, bare_ = false;
    nodes_.clear();
    nodes_.shrink_to_fit();
    if (size > UINT32_MAX) {
        why = "it is longer than 4 GiB";
        return false;
    }
    // Read twice: once to count the tokens, so that the nodes take no more than they need, then to make them.
    size_t count = 0;
    if (!scan(nullptr, count, why)) return false;
    nodes_.reserve(count);
    return scan(&nodes_, count, why);
}

bool Index::scan(std::vector<Node>* nodes, size_t& count, std::string& why) {
    const uint8_t* p = data_;
    const size_t size = size_;
    size_t at = 0, made = 0;
    auto fail = [&](const char* reason) {
        why = reason;
        if (nodes != nullptr) nodes->clear(), nodes->shrink_to_fit();
        return false;
    };
    auto skip = [&] {
        while (at < size && blank(p[at])) ++at;
    };
    auto add = [&](size_t from, Kind kind) {
        if (nodes != nullptr) nodes->push_back({uint32_t(from), uint32_t(kind) << 29});
        ++made;
    };
    // The open containers (their node and kind), and whether the next token of the dictionary on top is a key.
    std::vector<std::pair<size_t, Kind>> open;
    bool key_next = true;
    auto push = [&](size_t from, Kind kind) {
        open.emplace_back(made, kind);
        add(from, kind);
        key_next = kind == Kind::Dict;
    };
    auto close = [&] {
        if (nodes != nullptr) (*nodes)[open.back().first].info |= uint32_t(made - 1 - open.back().first);
        open.pop_back();
        key_next = !open.empty() && open.back().second == Kind::Dict;
    };
    skip();
    if (at + 1 < size && p[at] == '<' && p[at + 1] == '<') {
        push(at, Kind::Dict), at += 2;
    } else if (at >= size || p[at] == '/') {
        bare_ = true;  // the entries of the top dictionary without its brackets
        push(0, Kind::Dict);
    } else {
        return fail("it holds no dictionary");
    }
    while (!open.empty()) {
        if (made + 1 >= kMostNodes) return fail("it holds more than 2^29 tokens");
        skip();
        const bool in_dict = open.back().second == Kind::Dict;
        if (at >= size) {
            if (open.size() == 1 && bare_ && key_next) {
                close();
                break;
            }
            return fail(in_dict ? "a dictionary is not closed" : "an array is not closed");
        }
        const bool ends_dict = p[at] == '>' && at + 1 < size && p[at + 1] == '>';
        if (in_dict && key_next) {
            if (ends_dict) {
                if (open.size() == 1 && bare_) return fail("it holds a stray mark");
                close(), at += 2;
                continue;
            }
            if (p[at] != '/') return fail("a dictionary entry has no name");
            add(at, Kind::Name);
            at = word_end(p, size, at + 1);
            key_next = false;
            continue;
        }
        if (!in_dict && p[at] == ']') {
            close(), at += 1;
            continue;
        }
        key_next = in_dict;  // after this value, the next key
        if ((p[at] == '<' && at + 1 < size && p[at + 1] == '<') || p[at] == '[') {
            if (open.size() > size_t(kDeepest)) return fail("it nests beyond 256 levels");
            const bool dict = p[at] == '<';
            push(at, dict ? Kind::Dict : Kind::Array), at += dict ? 2 : 1;
        } else if (p[at] == '(') {
            const size_t end = string_end(p, size, at);
            if (end > size) return fail("a string is not closed");
            add(at, is_utf16(p, at, end) ? Kind::String : Kind::Name);  // a tag: kept as its bytes
            at = end;
        } else if (p[at] == '/') {
            add(at, Kind::Name);
            at = word_end(p, size, at + 1);
        } else {
            const size_t end = word_end(p, size, at);
            if (end == at) return fail("it holds a stray mark");
            double v;
            add(at, same_word(p, at, end, "true") || same_word(p, at, end, "false") ? Kind::Bool
                    : number_of(p, at, end, v)                                     ? Kind::Number
                                                                                    : Kind::Name);
            at = end;
        }
    }
    count = made;
    return true;
}

size_t Index::token_end(size_t from) const {
    if (data_[from] == '(') return std::min(string_end(data_, size_, from), size_);
    return word_end(data_, size_, data_[from] == '/' ? from + 1 : from);
}

size_t Index::closing(Ref c) const {
    if (c == 0 && bare_) return size_;
    if (kind(c) == Kind::Dict) return end(c) - 2;
    if (kind(c) == Kind::Array) return end(c) - 1;
    size_t at = nodes_[c].at + 1;
    while (at < size_ && blank(data_[at])) ++at;
    return at;
}

// A container's closing bracket stands after its last item's end (or its opening bracket, when empty), past
// the blanks: the chain of last items that are containers walked down, then the brackets' ends back up, on
// an explicit stack (no stack of the nesting's depth).
size_t Index::end(Ref r) const {
    auto container = [&](Ref c) { return kind(c) == Kind::Dict || kind(c) == Kind::Array; };
    if (!container(r)) return token_end(nodes_[r].at);
    if (r == 0 && bare_) return size_;
    InlineStack<Ref> chain;
    size_t at = 0;
    for (Ref c = r;;) {
        chain.push_back(c);
        Ref last = kNone;
        for (Ref k = first(c); k != kNone; k = next(c, k)) last = k;
        if (last == kNone) {
            at = nodes_[c].at + (kind(c) == Kind::Dict ? 2 : 1);
            break;
        }
        if (!container(last)) {
            at = token_end(nodes_[last].at);
            break;
        }
        c = last;
    }
    for (size_t k = chain.size(); k-- > 0;) {
        while (at < size_ && blank(data_[at])) ++at;
        at += kind(chain[k]) == Kind::Dict ? 2 : 1;
    }
    return at;
}

Index::Ref Index::first(Ref c) const {
    if (c == kNone || (kind(c) != Kind::Dict && kind(c) != Kind::Array)) return kNone;
    return span_of(c) > 0 ? c + 1 : kNone;
}

Index::Ref Index::next(Ref c, Ref r) const {
    const Kind k = kind(r);
    const Ref after = r + 1 + Ref(k == Kind::Dict || k == Kind::Array ? span_of(r) : 0);
    return after <= c + span_of(c) ? after : kNone;
}

size_t Index::count(Ref c) const {
    size_t n = 0;
    for (Ref r = first(c); r != kNone; r = next(c, r)) ++n;
    return c != kNone && kind(c) == Kind::Dict ? n / 2 : n;
}

Index::Ref Index::item(Ref array, size_t k) const {
    if (!is(array, Kind::Array)) return kNone;
    Ref r = first(array);
    for (; r != kNone && k > 0; --k) r = next(array, r);
    return r;
}

bool Index::key_is(Ref key, Key k) const {
    const size_t from = nodes_[key].at + 1, to = word_end(data_, size_, from);
    return (k.number != nullptr && same_word(data_, from, to, k.number)) ||
           (k.name != nullptr && same_word(data_, from, to, k.name));
}

Index::Ref Index::get(Ref dict, Key key) const {
    if (!is(dict, Kind::Dict)) return kNone;
    for (Ref r = first(dict); r != kNone; r = next(dict, r + 1)) {
        if (r + 1 > dict + span_of(dict)) return kNone;
        if (key_is(r, key)) return r + 1;
    }
    return kNone;
}

Index::Ref Index::at(Ref from, std::initializer_list<Key> path) const {
    Ref r = from;
    for (const Key& k : path)
        if (r == kNone || (r = get(r, k)) == kNone) return kNone;
    return r;
}

bool Index::named(Ref dict) const {
    const Ref key = first(dict);
    if (!is(dict, Kind::Dict) || key == kNone) return false;
    const size_t from = nodes_[key].at + 1;
    return from < size_ && !(data_[from] >= '0' && data_[from] <= '9');
}

double Index::number_or(Ref r, double fallback) const {
    if (r == kNone) return fallback;
    const size_t from = nodes_[r].at, to = token_end(from);
    double v;
    if (kind(r) == Kind::Number && number_of(data_, from, to, v)) return v;
    if (kind(r) == Kind::Bool) return same_word(data_, from, to, "true") ? 1 : 0;
    return fallback;
}

bool Index::text(Ref r, std::u16string& out) const {
    out.clear();
    if (!is(r, Kind::String)) return false;
    const size_t from = nodes_[r].at;
    size_t n = 0;
    uint8_t high = 0;
    string_raw(data_, from, token_end(from), [&](uint8_t c) {
        if (n >= 2 && n % 2 == 0) high = c;
        else if (n >= 2) out.push_back(char16_t(high << 8 | c));
        ++n;
    });
    return true;
}

std::string Index::token(Ref r) const {
    const size_t from = nodes_[r].at;
    return std::string(reinterpret_cast<const char*>(data_ + from), token_end(from) - from);
}

std::vector<uint8_t> splice(const uint8_t* data, size_t size, std::vector<Edit> edits) {
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::vector<uint8_t> out;
    size_t grown = size;
    for (const Edit& e : edits) grown += e.bytes.size();
    out.reserve(grown);
    size_t at = 0;
    for (const Edit& e : edits) {
        const size_t from = std::clamp(e.begin, at, size), to = std::clamp(e.end, from, size);
        out.insert(out.end(), data + at, data + from);
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
        at = to;
    }
    out.insert(out.end(), data + at, data + size);
    return out;
}

std::vector<uint8_t> string_bytes(const std::u16string& text) {
    std::vector<uint8_t> out = {'(', 0xFE, 0xFF};
    out.reserve(3 + 2 * text.size() + 1);
    auto one = [&out](uint8_t c) {
        if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
        out.push_back(c);
    };
    for (char16_t c : text) one(uint8_t(c >> 8)), one(uint8_t(c));
    out.push_back(')');
    return out;
}

namespace {

// The tree of the index's value `root`: each container's entries made in the room reserved for them (so that
// none moves), then filled in turn from an explicit stack, no stack of the tree's depth.
Value tree_of(const Index& index, Index::Ref root) {
    Value out;
    std::vector<std::pair<Index::Ref, Value*>> todo{{root, &out}};
    while (!todo.empty()) {
        const auto [r, v] = todo.back();
        todo.pop_back();
        v->kind = index.kind(r);
        switch (v->kind) {
            case Kind::Dict:
                v->items.reserve(index.count(r));
                for (Index::Ref k = index.first(r); k != Index::kNone; k = index.next(r, k + 1)) {
                    v->items.emplace_back(index.token(k).substr(1), Value());
                    todo.emplace_back(k + 1, &v->items.back().second);
                }
                break;
            case Kind::Array:
                v->array.reserve(index.count(r));
                for (Index::Ref k = index.first(r); k != Index::kNone; k = index.next(r, k)) {
                    v->array.emplace_back();
                    todo.emplace_back(k, &v->array.back());
                }
                break;
            case Kind::Number:
                v->number = index.number_or(r, 0);
                v->token = index.token(r);
                break;
            case Kind::Bool: v->boolean = index.number_or(r, 0) != 0; break;
            case Kind::String: index.text(r, v->text); break;
            case Kind::Name: v->token = index.token(r); break;
        }
    }
    return out;
}

void put(std::vector<uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
void tabs(std::vector<uint8_t>& out, int n) { out.insert(out.end(), size_t(n), '\t'); }

// A value as the writing program lays it out: a dictionary with "<<" on a line of its own and an entry a line,
// the layout psd-tools and the writing program share; an array's dictionaries a level deeper. The containers
// open are an explicit stack, no stack of the tree's depth.
void write_value(std::vector<uint8_t>& out, const Value& top, int top_depth) {
    struct Open {
        const Value* v;
        int depth;
        size_t next;
        bool dicts;  // an array of dictionaries
    };
    std::vector<Open> open;
    auto start = [&](const Value& v, int depth) {
        switch (v.kind) {
            case Value::Kind::Dict:
                out.push_back('\n');
                tabs(out, depth);
                put(out, "<<\n");
                open.push_back({&v, depth, 0, false});
                break;
            case Value::Kind::Array:
                put(out, "[");
                open.push_back({&v, depth, 0, !v.array.empty() && v.array[0].kind == Value::Kind::Dict});
                break;
            case Value::Kind::Name: put(out, v.token); break;
            case Value::Kind::Number: put(out, v.token); break;
            case Value::Kind::Bool: put(out, v.boolean ? "true" : "false"); break;
            case Value::Kind::String: {
                const std::vector<uint8_t> bytes = string_bytes(v.text);
                out.insert(out.end(), bytes.begin(), bytes.end());
                break;
            }
        }
    };
    start(top, top_depth);
    while (!open.empty()) {
        Open& o = open.back();
        const Value& v = *o.v;
        const int depth = o.depth;
        if (v.kind == Value::Kind::Dict) {
            if (o.next > 0) out.push_back('\n');  // after the entry before
            if (o.next < v.items.size()) {
                const auto& [key, item] = v.items[o.next++];
                tabs(out, depth + 1);
                put(out, "/" + key);
                if (item.kind != Value::Kind::Dict) out.push_back(' ');
                start(item, depth + 1);
                continue;
            }
            tabs(out, depth);
            put(out, ">>");
        } else {
            const bool dicts = o.dicts;
            if (o.next < v.array.size()) {
                const Value& item = v.array[o.next++];
                if (!dicts) out.push_back(' ');
                start(item, dicts ? depth + 1 : depth);
                continue;
            }
            if (dicts) {
                out.push_back('\n');
                tabs(out, depth);
            } else {
                out.push_back(' ');
            }
            put(out, "]");
        }
        open.pop_back();
    }
}

}  // namespace

namespace {
// A value's own fields, its entries and items left out.
void copy_own(const Value& from, Value& to) {
    to.kind = from.kind, to.token = from.token, to.number = from.number, to.boolean = from.boolean, to.text = from.text;
}
}  // namespace

Value::Value() = default;
// Copies and deletions of a tree walk it with an explicit stack, no stack of its depth.
Value::Value(const Value& other) {
    copy_own(other, *this);
    std::vector<std::pair<const Value*, Value*>> todo{{&other, this}};
    while (!todo.empty()) {
        const auto [from, to] = todo.back();
        todo.pop_back();
        to->items.reserve(from->items.size());  // no value moves once made
        for (const Entry& e : from->items) {
            Entry& made = to->items.emplace_back();
            made.first = e.first;
            copy_own(e.second, made.second);
            todo.emplace_back(&e.second, &made.second);
        }
        to->array.reserve(from->array.size());
        for (const Value& item : from->array) {
            Value& made = to->array.emplace_back();
            copy_own(item, made);
            todo.emplace_back(&item, &made);
        }
    }
}
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
}
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() {
    // The values below this one's entries and items moved out level by level, none deleted while it holds any.
    bool deep = false;
    for (const Entry& e : items) deep = deep || !e.second.items.empty() || !e.second.array.empty();
    for (const Value& v : array) deep = deep || !v.items.empty() || !v.array.empty();
    if (!deep) return;
    std::vector<Value> flat;
    for (Entry& e : items) flat.push_back(std::move(e.second));
    for (Value& v : array) flat.push_back(std::move(v));
    for (size_t k = 0; k < flat.size(); ++k) {
        std::vector<Entry> entries = std::move(flat[k].items);
        std::vector<Value> values = std::move(flat[k].array);
        for (Entry& e : entries) flat.push_back(std::move(e.second));
        for (Value& v : values) flat.push_back(std::move(v));
    }
}

const Value* Value::get(const char* key) const {
    if (kind != Kind::Dict) return nullptr;
    for (const auto& [k, v] : items)
        if (k == key) return &v;
    return nullptr;
}
Value* Value::get(const char* key) { return const_cast<Value*>(static_cast<const Value*>(this)->get(key)); }

const Value* Value::at(std::initializer_list<const char*> path) const {
    const Value* v = this;
    for (const char* key : path)
        if (v == nullptr || (v = v->get(key)) == nullptr) return nullptr;
    return v;
}
Value* Value::at(std::initializer_list<const char*> path) {
    return const_cast<Value*>(static_cast<const Value*>(this)->at(path));
}

Value& Value::put(const char* key) {
    if (Value* v = get(key)) return *v;
    kind = Kind::Dict;
    items.emplace_back(key, Value());
    return items.back().second;
}

Value Value::of_integer(int64_t v) {
    Value out;
    out.kind = Kind::Number;
    out.number = double(v);
    out.token = std::to_string(v);
    return out;
}

Value Value::of_real(double v) {
    Value out;
    out.kind = Kind::Number;
    out.number = std::isfinite(v) ? v : 0;
    // Always with a decimal point (a number with none reads as an integer), trailing zeros dropped.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.5f", out.number);
    std::string s = buf;
    while (s.size() > 2 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
    if (s == "-0.0") s = "0.0";
    out.token = s;
    return out;
}

Value Value::of_bool(bool v) {
    Value out;
    out.kind = Kind::Bool;
    out.boolean = v;
    return out;
}

Value Value::of_string(std::u16string text) {
    Value out;
    out.kind = Kind::String;
    out.text = std::move(text);
    return out;
}

Value Value::of_array(std::vector<Value> items) {
    Value out;
    out.kind = Kind::Array;
    out.array = std::move(items);
    return out;
}

bool parse(const uint8_t* data, size_t size, Value& out, std::string& why, bool* bare) {
    Index index;
    out = Value();
    if (!index.parse(data, size, why)) return false;
    out = tree_of(index, index.root());
    if (bare != nullptr) *bare = index.bare();
    return true;
}

std::vector<uint8_t> write(const Value& top, bool bare) {
    std::vector<uint8_t> out;
    if (!bare) {
        out.push_back('\n');
        write_value(out, top, 0);
        return out;
    }
    for (const auto& [key, item] : top.items) {  // the entries alone, as a bare top holds them
        put(out, " /" + key);
        if (item.kind != Value::Kind::Dict) out.push_back(' ');
        write_value(out, item, 0);
    }
    return out;
}

}  // namespace psdfile::engine
