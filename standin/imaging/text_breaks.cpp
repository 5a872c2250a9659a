// Line break opportunities from ICU's line break iterator, and the kinsoku rules over them.
#include "text_breaks.h"
#include "thread_scratch.h"

#include <unicode/ubrk.h>

#include <algorithm>
#include <stdexcept>

namespace imaging::text {

namespace {

// Decodes UTF-16 into code points, then sorts them and drops duplicates; holds() depends on that
// order for its binary search. An unpaired surrogate is kept as its own value.
std::u32string sorted_chars(const std::u16string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high half followed by a low half makes one character, and the extra step of i passes
        // over the low half: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00), ++i;
        out.push_back(c);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool holds(const std::u32string& sorted, char32_t c) { return std::binary_search(sorted.begin(), sorted.end(), c); }

// A thread's line break iterator, opened once, and the buffers its text is handed in (kept for the next
// paragraph: no allocation once they have grown).
struct Breaker {
    // Owned here and closed by the destructor, hence no copying: a copy would close it twice.
    UBreakIterator* iterator = nullptr;
    std::u16string units;           // the paragraph in UTF-16
    std::vector<uint32_t> char_at;  // the character each unit belongs to, and one past the end
    Breaker() {
        UErrorCode status = U_ZERO_ERROR;
        iterator = ubrk_open(UBRK_LINE, "", nullptr, 0, &status);
        if (U_FAILURE(status)) {
            if (iterator != nullptr) ubrk_close(iterator);
            throw std::runtime_error(std::string("the line break iterator does not open: ") + u_errorName(status));
        }
    }
    ~Breaker() { ubrk_close(iterator); }
    Breaker(const Breaker&) = delete;
    Breaker& operator=(const Breaker&) = delete;
};

}  // namespace

Kinsoku kinsoku_of(const std::u16string& no_start, const std::u16string& no_end) {
    return {sorted_chars(no_start), sorted_chars(no_end)};
}

// Tells whether a line may break between chars[k - 1] and chars[k], so k must lie from 1 to
// chars.size() - 1.
bool kinsoku_allows(const Kinsoku& kinsoku, const std::u32string& chars, size_t k) {
    return !holds(kinsoku.no_start, chars[k]) && !holds(kinsoku.no_end, chars[k - 1]);
}

// Sets out[k] to 1 where a line may break before chars[k]. `out` gets n + 1 entries, and the first
// and last stay 0.
void break_opportunities(const std::u32string& chars, bool (*forced)(char32_t), const Kinsoku& kinsoku,
                         std::vector<uint8_t>& out) {
    const size_t n = chars.size();
    out.assign(n + 1, 0);
    if (n == 0) return;
    static ThreadScratch<Breaker> breakers;
    Breaker& breaker = breakers.get();
    std::u16string& units = breaker.units;
    std::vector<uint32_t>& char_at = breaker.char_at;
    units.clear(), char_at.clear();
    for (size_t k = 0; k < n; ++k) {
        // Characters the caller counts as forced breaks reach ICU as a newline, one unit for one
        // character, so the mapping back is unaffected.
        const char32_t c = forced(chars[k]) ? U'\n' : chars[k];
        if (c >= 0x10000 && c <= 0x10FFFF) {
            units.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
            char_at.push_back(uint32_t(k)), char_at.push_back(uint32_t(k));
        } else {
            // A value beyond Unicode has no UTF-16 form; a single replacement character keeps its
            // place.
            units.push_back(c > 0x10FFFF ? char16_t(0xFFFD) : char16_t(c));
            char_at.push_back(uint32_t(k));
        }
    }
    char_at.push_back(uint32_t(n));
    UErrorCode status = U_ZERO_ERROR;
    // ICU keeps a pointer to this text rather than a copy, so `units` must not change until the
    // walk below ends.
    ubrk_setText(breaker.iterator, units.data(), int32_t(units.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("the line break iterator takes no text: ") + u_errorName(status));
    // Boundaries come as unit offsets; 0 and the text's end are skipped. For U+1F600, space, b,
    // char_at is {0, 0, 1, 2, 3}, so a boundary at unit 3 sets out[2].
    for (int32_t at = ubrk_first(breaker.iterator); at != UBRK_DONE; at = ubrk_next(breaker.iterator))
        if (at > 0 && size_t(at) < units.size()) out[char_at[size_t(at)]] = 1;
    if (kinsoku.empty()) return;
    // The rules only remove breaks, never move one to a neighbour.
    for (size_t k = 1; k < n; ++k)
        if (out[k] && !kinsoku_allows(kinsoku, chars, k)) out[k] = 0;
}

}  // namespace imaging::text
