// Engine data read into a tree and written back. Tokens are parted by blanks, tabs and line feeds; a string
// runs from its "(" to the first ")" no backslash escapes, and a bracketed token that is no UTF-16 string (a
// tag such as "(hwid)") is kept as its bytes.
#include "engine_data.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace psdfile::engine {

namespace {

constexpr int kDeepest = 256;

bool blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0; }

struct Parser {
    const uint8_t* p;
    size_t n, at = 0;
    std::string why;

    void skip_blanks() {
        while (at < n && blank(p[at])) ++at;
    }
    bool fail(const char* reason) {
        if (why.empty()) why = reason;
        return false;
    }
    // The end of the string whose "(" stands at `at` (one past its ")"), or n for none.
    size_t string_end(size_t from) const {
        for (size_t k = from + 1; k < n; ++k) {
            if (p[k] == '\\') ++k;
            else if (p[k] == ')') return k + 1;
        }
        return n + 1;
    }
    std::string word() {
        size_t from = at;
        while (at < n && !blank(p[at]) && p[at] != '[' && p[at] != ']' && p[at] != '(' &&
               !(p[at] == '<' && at + 1 < n && p[at + 1] == '<') && !(p[at] == '>' && at + 1 < n && p[at + 1] == '>') &&
               !(p[at] == '/' && at > from))
            ++at;
        return std::string(reinterpret_cast<const char*>(p + from), at - from);
    }
    bool value(Value& out, int depth) {
        if (depth > kDeepest) return fail("it nests beyond 256 levels");
        skip_blanks();
        if (at >= n) return fail("it ends inside a value");
        if (p[at] == '<' && at + 1 < n && p[at + 1] == '<') {
            at += 2;
            out.kind = Value::Kind::Dict;
            for (;;) {
                skip_blanks();
                if (at >= n) return fail("a dictionary is not closed");
                if (p[at] == '>' && at + 1 < n && p[at + 1] == '>') {
                    at += 2;
                    return true;
                }
                if (p[at] != '/') return fail("a dictionary entry has no name");
                ++at;
                std::string key = word();
                out.items.emplace_back(std::move(key), Value());
                if (!value(out.items.back().second, depth + 1)) return false;
            }
        }
        if (p[at] == '[') {
            ++at;
            out.kind = Value::Kind::Array;
            for (;;) {
                skip_blanks();
                if (at >= n) return fail("an array is not closed");
                if (p[at] == ']') {
                    ++at;
                    return true;
                }
                out.array.emplace_back();
                if (!value(out.array.back(), depth + 1)) return false;
            }
        }
        if (p[at] == '(') {
            size_t end = string_end(at);
            if (end > n) return fail("a string is not closed");
            std::vector<uint8_t> raw;
            for (size_t k = at + 1; k + 1 < end; ++k) {
                if (p[k] == '\\' && k + 2 < end) ++k;
                raw.push_back(p[k]);
            }
            if (raw.size() >= 2 && raw[0] == 0xFE && raw[1] == 0xFF) {
                out.kind = Value::Kind::String;
                for (size_t k = 2; k + 1 < raw.size(); k += 2) out.text.push_back(char16_t(raw[k] << 8 | raw[k + 1]));
            } else {
                out.kind = Value::Kind::Name;  // a tag: kept as its bytes
                out.token.assign(reinterpret_cast<const char*>(p + at), end - at);
            }
            at = end;
            return true;
        }
        if (p[at] == '/') {
            ++at;
            out.kind = Value::Kind::Name;
            out.token = "/" + word();
            return true;
        }
        std::string w = word();
        if (w.empty()) return fail("it holds a stray mark");
        if (w == "true" || w == "false") {
            out.kind = Value::Kind::Bool;
            out.boolean = w == "true";
            return true;
        }
        char* end = nullptr;
        double v = std::strtod(w.c_str(), &end);
        if (end == w.c_str() + w.size() && std::isfinite(v)) {
            out.kind = Value::Kind::Number;
            out.number = v;
            out.token = std::move(w);
            return true;
        }
        out.kind = Value::Kind::Name;  // another bare token: kept as it is
        out.token = std::move(w);
        return true;
    }
};

void put(std::vector<uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
void tabs(std::vector<uint8_t>& out, int n) { out.insert(out.end(), size_t(n), '\t'); }

void write_value(std::vector<uint8_t>& out, const Value& v, int depth);

void write_dict(std::vector<uint8_t>& out, const Value& v, int depth) {
    // The layout psd-tools and the writing program share: "<<" on a line of its own, an entry a line.
    out.push_back('\n');
    tabs(out, depth);
    put(out, "<<\n");
    for (const auto& [key, item] : v.items) {
        tabs(out, depth + 1);
        put(out, "/" + key);
        if (item.kind != Value::Kind::Dict) out.push_back(' ');
        write_value(out, item, depth + 1);
        out.push_back('\n');
    }
    tabs(out, depth);
    put(out, ">>");
}

void write_value(std::vector<uint8_t>& out, const Value& v, int depth) {
    switch (v.kind) {
        case Value::Kind::Dict: write_dict(out, v, depth); break;
        case Value::Kind::Array: {
            bool dicts = !v.array.empty() && v.array[0].kind == Value::Kind::Dict;
            put(out, "[");
            for (const Value& item : v.array) {
                if (!dicts) out.push_back(' ');
                write_value(out, item, dicts ? depth + 1 : depth);
            }
            if (dicts) {
                out.push_back('\n');
                tabs(out, depth);
            } else {
                out.push_back(' ');
            }
            put(out, "]");
            break;
        }
        case Value::Kind::Name: put(out, v.token); break;
        case Value::Kind::Number: put(out, v.token); break;
        case Value::Kind::Bool: put(out, v.boolean ? "true" : "false"); break;
        case Value::Kind::String: {
            out.push_back('(');
            out.push_back(0xFE), out.push_back(0xFF);
            auto one = [&out](uint8_t c) {
                if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
                out.push_back(c);
            };
            for (char16_t c : v.text) one(uint8_t(c >> 8)), one(uint8_t(c));
            out.push_back(')');
            break;
        }
    }
}

}  // namespace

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

bool parse(const uint8_t* data, size_t size, Value& out, std::string& why) {
    Parser parser{data, size};
    out = Value();
    parser.skip_blanks();
    if (parser.at + 1 >= size || data[parser.at] != '<' || data[parser.at + 1] != '<') {
        why = "it holds no dictionary";
        return false;
    }
    if (!parser.value(out, 0)) {
        why = parser.why;
        return false;
    }
    return true;
}

std::vector<uint8_t> write(const Value& top) {
    std::vector<uint8_t> out = {'\n'};
    write_value(out, top, 0);
    return out;
}

}  // namespace psdfile::engine
