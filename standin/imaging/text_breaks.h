// Where a paragraph's lines may break: the Unicode line breaking rules as ICU's line break iterator gives
// them (Thai, Lao, Khmer and Myanmar words found by its dictionaries), less the places a kinsoku set
// forbids (its characters that may not start a line, and those that may not end one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace imaging::text {

// A kinsoku set's characters, each list sorted (as `sort_kinsoku` leaves it); empty lists forbid nothing.
struct Kinsoku {
    std::u32string no_start, no_end;
    bool empty() const { return no_start.empty() && no_end.empty(); }
};

// The set of the characters of two UTF-16 lists, sorted for lookup.
Kinsoku kinsoku_of(const std::u16string& no_start, const std::u16string& no_end);

// Whether the kinsoku set lets a line start at chars[k] (0 < k < chars.size()): chars[k] may start a line and
// chars[k - 1] may end one.
bool kinsoku_allows(const Kinsoku& kinsoku, const std::u32string& chars, size_t k);

// Marks in `out` (one entry per character and one past the end) each place a line may start: out[k] is 1
// where a break before chars[k] is allowed. The characters that end a line by themselves (`forced`) break
// there as a line feed would. One iterator a thread serves every call. Throws where ICU cannot be loaded
// or opened.
void break_opportunities(const std::u32string& chars, bool (*forced)(char32_t), const Kinsoku& kinsoku,
                         std::vector<uint8_t>& out);

}  // namespace imaging::text
