// The ICC profiles exports name: the header checks that admit a profile, and the name a PNG gives it.
#include "export.h"

#include <cstring>

namespace psdfile {

namespace {

uint32_t be32(const std::vector<uint8_t>& p, size_t at) {
    return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
}

// The description tag's text as Latin-1 (characters beyond it dropped), empty where the tag is missing, of
// another type or lies beyond the profile.
std::string description(const std::vector<uint8_t>& p) {
    const uint64_t tags = be32(p, 128);
    if (tags > (p.size() - 132) / 12) return {};
    for (uint64_t k = 0; k < tags; ++k) {
        const size_t entry = size_t(132 + 12 * k);
        if (std::memcmp(&p[entry], "desc", 4) != 0) continue;
        const uint64_t at = be32(p, entry + 4), size = be32(p, entry + 8);
        if (at + size > p.size() || size < 12) return {};
        std::string text;
        if (std::memcmp(&p[at], "desc", 4) == 0) {  // ASCII, counted with its terminating zero
            const uint64_t count = be32(p, size_t(at + 8));
            if (count > size - 12) return {};
            for (uint64_t c = 0; c < count && p[at + 12 + c] != 0; ++c) text += char(p[at + 12 + c]);
        } else if (std::memcmp(&p[at], "mluc", 4) == 0) {  // UTF-16BE records: the first one's
            const uint64_t records = be32(p, size_t(at + 8)), record = be32(p, size_t(at + 12));
            if (records == 0 || record < 12 || 16 + record > size) return {};
            const uint64_t length = be32(p, size_t(at + 20)), from = be32(p, size_t(at + 24));
            if (from > size || length > size - from) return {};
            for (uint64_t c = 0; c + 1 < length; c += 2) {
                const unsigned unit = unsigned(p[at + from + c]) << 8 | p[at + from + c + 1];
                if (unit < 256) text += char(unit);
            }
        }
        return text;
    }
    return {};
}

}  // namespace

bool whole_profile(const std::vector<uint8_t>& profile, const char* space) {
    return profile.size() >= 132 && be32(profile, 0) == profile.size() && std::memcmp(&profile[16], space, 4) == 0;
}

const std::vector<uint8_t>* profile_for(const ExportSettings& s, const char* space) {
    return whole_profile(s.icc_profile, space) ? &s.icc_profile : nullptr;
}

std::string profile_name(const std::vector<uint8_t>& profile) {
    std::string name;
    for (char ch : description(profile)) {
        const auto c = uint8_t(ch);
        const bool printable = (c > 32 && c < 127) || c >= 161;
        if (printable) name += ch;
        else if (!name.empty() && name.back() != ' ') name += ' ';  // a space (or a control) between words
        if (name.size() == 79) break;
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name.empty() ? "ICC profile" : name;
}

}  // namespace psdfile
