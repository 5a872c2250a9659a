// What the format settles beyond the byte layout of its sections: the tagged blocks whose length field has
// 8 bytes in the large format, the largest side of each version, and how the merged image is to be taken
// (whether it is the real composite of the layers, which of its channels is transparency).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "document.h"

namespace psdfile {

namespace {

const ResourceBlock* resource(const Document& doc, uint16_t id) {
    for (const ResourceBlock& b : doc.resources)
        if (b.id == id) return &b;
    return nullptr;
}

// The names a saved-selection names resource holds: Pascal strings (1006) or counted UTF-16 strings (1045).
size_t pascal_names(const std::vector<uint8_t>& data) {
    size_t count = 0;
    for (size_t at = 0; at < data.size(); at += 1 + size_t(data[at])) ++count;
    return count;
}
size_t unicode_names(const std::vector<uint8_t>& data) {
    size_t count = 0;
    for (size_t at = 0; data.size() - at >= 4;) {
        uint64_t units = (uint64_t(data[at]) << 24) | (uint64_t(data[at + 1]) << 16) | (uint64_t(data[at + 2]) << 8) |
                         data[at + 3];
        if (units * 2 > data.size() - at - 4) break;
        at += 4 + size_t(units) * 2;
        ++count;
    }
    return count;
}

}  // namespace

bool long_length_key(const std::string& key) {
    // The keys the format's description lists, and those real large documents carry with 8-byte lengths
    // too (the compositor information, linked layers of the later versions, export settings, artboards,
    // filter effects of the later versions, Unicode path names).
    static const char keys[][5] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn", "Alph", "FMsk", "lnk2",
                                   "FEid", "FXid", "PxSD", "cinf", "lnk3", "lnkE", "extd", "extn", "artd", "FELS",
                                   "pths"};
    if (key.size() != 4) return false;
    for (const char* k : keys)
        if (std::memcmp(key.data(), k, 4) == 0) return true;
    return false;
}

uint32_t max_side(uint16_t version) { return version == 2 ? 300000 : 30000; }

bool has_real_merged_data(const Document& doc) {
    // The version information: a version (4 bytes), then the "has real merged data" byte.
    const ResourceBlock* info = resource(doc, 1057);
    return info == nullptr || info->data.size() < 5 || info->data[4] != 0;
}

void set_real_merged_data(Document& doc, bool real) {
    for (ResourceBlock& b : doc.resources)
        if (b.id == 1057 && b.data.size() >= 5) {
            b.data[4] = real ? 1 : 0;
            return;
        }
    if (real) return;  // no version information says the same
    // Version 1, the byte, empty writer and reader names, file version 1.
    ResourceBlock info;
    info.id = 1057;
    info.data = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    doc.resources.push_back(std::move(info));
}

int merged_transparency_channel(const Document& doc) {
    if (doc.mode == ColorMode::Multichannel) return -1;  // every channel is a spot or alpha channel of its own
    int colours = doc.mode == ColorMode::RGB || doc.mode == ColorMode::Lab ? 3 : doc.mode == ColorMode::CMYK ? 4 : 1;
    int extra = int(doc.channels) - colours;
    if (extra <= 0) return -1;
    // The alpha identifiers (1053) give each extra channel an id; 0 stands for the transparency.
    const ResourceBlock* ids = resource(doc, 1053);
    size_t id_count = ids != nullptr ? ids->data.size() / 4 : 0;
    // The ids stand for the last channels, one each.
    size_t listed = std::min(id_count, size_t(extra));
    int transparency = -1;
    for (size_t k = 0; k < listed && transparency < 0; ++k)
        if (std::memcmp(ids->data.data() + 4 * k, "\0\0\0\0", 4) == 0) transparency = int(doc.channels - listed + k);
    bool declared = doc.merged_alpha;  // a negative layer count: the first extra channel is the merged alpha
    for (const TaggedBlock& b : doc.blocks)
        declared = declared || b.key == "Mtrn" || b.key == "Mt16" || b.key == "Mt32";
    if (transparency >= 0) return transparency;
    if (declared) return colours;
    // Extra channels that are all saved selections (ids other than 0, or as many names as extra channels)
    // leave the merged image opaque.
    if (id_count > 0) return -1;
    const ResourceBlock* names = resource(doc, 1045);
    size_t named = names != nullptr ? unicode_names(names->data) : 0;
    if (names == nullptr && (names = resource(doc, 1006)) != nullptr) named = pascal_names(names->data);
    return named >= size_t(extra) ? -1 : colours;
}

namespace {

// A resolution as 16.16 fixed point.
uint32_t fixed(double v) { return uint32_t(std::lround(v * 65536.0)); }
double from_fixed(const uint8_t* p) {
    uint32_t bits = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return double(int32_t(bits)) / 65536.0;
}
void put_fixed(uint8_t* p, double v) {
    uint32_t bits = fixed(v);
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(bits >> (8 * (3 - k)));
}

}  // namespace

// The resolution resource: the horizontal resolution (16.16), its display unit and the width's, then the
// vertical resolution and its units likewise.
bool resolution(const Document& doc, double& horizontal, double& vertical) {
    const ResourceBlock* b = resource(doc, 1005);
    if (b == nullptr || b->data.size() < 16) return false;
    horizontal = from_fixed(b->data.data());
    vertical = from_fixed(b->data.data() + 8);
    return true;
}

void set_resolution(Document& doc, double horizontal, double vertical) {
    ResourceBlock* b = const_cast<ResourceBlock*>(resource(doc, 1005));
    if (b == nullptr || b->data.size() < 16) {
        if (b == nullptr) {
            doc.resources.push_back({1005, {}, {}});
            b = &doc.resources.back();
        }
        b->data = {0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1};  // pixels per inch, inches
    }
    put_fixed(b->data.data(), horizontal);
    put_fixed(b->data.data() + 8, vertical);
}

}  // namespace psdfile
