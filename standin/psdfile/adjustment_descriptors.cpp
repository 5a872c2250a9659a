// Adjustment blocks that hold a descriptor: brightness/contrast ('CgEd'), black and white ('blwh') and
// vibrance ('vibA'); each is a descriptor version (16) and the descriptor, read and written as a tree.
#include "adjustment_blocks.h"

#include <cmath>

#include "descriptor_tree.h"

namespace psdfile {

namespace {

// The block's descriptor (after its version field of 16).
bool read_block(const Bytes& data, DNode& root) {
    if (data.size() < 4 || data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 16) return false;
    return read_tree(data.data() + 4, data.size() - 4, root);
}

// The tree of the block `from` (a new one of class "null" when it holds none), for an encode to set values in.
DNode tree_of(const Bytes& from, size_t* used) {
    DNode root;
    if (!from.empty() && from.size() >= 4 && read_tree(from.data() + 4, from.size() - 4, root, used)) return root;
    *used = 0;
    return new_tree("null");
}

// The version field, the tree and what followed the descriptor in `from`.
Bytes block_of(const DNode& root, const Bytes& from, size_t used) {
    Bytes out = {0, 0, 0, 16};
    write_tree(root, out);
    if (used > 0 && from.size() > used + 4) out.insert(out.end(), from.begin() + long(used + 4), from.end());
    return out;
}

int integer(const DNode& root, const char* key, int fallback) {
    const DNode* n = root.find(key);
    return n != nullptr ? int(std::lround(n->number(fallback))) : fallback;
}
bool flag(const DNode& root, const char* key, bool fallback) {
    const DNode* n = root.find(key);
    return n != nullptr ? n->boolean(fallback) : fallback;
}

// Sets an integer item, keeping its own type where the file gave it one; a new item is a "long".
void put_int(DNode& root, const char* key, int v) {
    DNode& n = root.item(key);
    if (n.number(double(v) + 1) != double(v)) n.set_number(v, "long");
}
void put_bool(DNode& root, const char* key, bool v) {
    DNode& n = root.item(key);
    if (n.type != "bool" || n.boolean(!v) != v) n.set_bool(v);
}

}  // namespace

// ---- brightness/contrast ------------------------------------------------------------------------------------------

bool BrightnessContrastBlock::parse_cged(const Bytes& data) {
    *this = BrightnessContrastBlock{};
    DNode root;
    if (!read_block(data, root)) return false;
    descriptor_version = integer(root, "Vrsn", 1);
    brightness = integer(root, "Brgh", 0), contrast = integer(root, "Cntr", 0), mean = integer(root, "means", 127);
    lab = flag(root, "Lab ", false), use_legacy = flag(root, "useLegacy", false), automatic = flag(root, "Auto", false);
    return true;
}

Bytes BrightnessContrastBlock::encode_cged(const Bytes& from) const {
    size_t used = 0;
    DNode root = tree_of(from, &used);
    put_int(root, "Vrsn", descriptor_version);
    put_int(root, "Brgh", brightness), put_int(root, "Cntr", contrast), put_int(root, "means", mean);
    put_bool(root, "Lab ", lab), put_bool(root, "useLegacy", use_legacy), put_bool(root, "Auto", automatic);
    return block_of(root, from, used);
}

// ---- black and white ------------------------------------------------------------------------------------------------

bool BlackWhiteBlock::parse(const Bytes& data) {
    *this = BlackWhiteBlock{};
    DNode root;
    if (!read_block(data, root)) return false;
    reds = integer(root, "Rd  ", reds), yellows = integer(root, "Yllw", yellows), greens = integer(root, "Grn ", greens);
    cyans = integer(root, "Cyn ", cyans), blues = integer(root, "Bl  ", blues), magentas = integer(root, "Mgnt", magentas);
    use_tint = flag(root, "useTint", false);
    if (const DNode* tint = root.find("tintColor"); tint != nullptr && tint->is_object()) {
        auto part = [&](const char* key, double fallback) {
            const DNode* n = tint->find(key);
            return n != nullptr ? n->number(fallback) : fallback;
        };
        tint_red = part("Rd  ", tint_red), tint_green = part("Grn ", tint_green), tint_blue = part("Bl  ", tint_blue);
    }
    preset_kind = integer(root, "bwPresetKind", preset_kind);
    if (const DNode* n = root.find("blackAndWhitePresetFileName")) preset_file_name = n->text();
    return true;
}

Bytes BlackWhiteBlock::encode(const Bytes& from) const {
    size_t used = 0;
    DNode root = tree_of(from, &used);
    put_int(root, "Rd  ", reds), put_int(root, "Yllw", yellows), put_int(root, "Grn ", greens);
    put_int(root, "Cyn ", cyans), put_int(root, "Bl  ", blues), put_int(root, "Mgnt", magentas);
    put_bool(root, "useTint", use_tint);
    DNode& tint = root.item("tintColor");
    if (!tint.is_object()) tint.set_object("RGBC");
    for (auto [key, v] : {std::pair<const char*, double>{"Rd  ", tint_red}, {"Grn ", tint_green}, {"Bl  ", tint_blue}}) {
        DNode& n = tint.item(key);
        if (n.number(v + 1) != v) n.set_number(v, "doub");
    }
    put_int(root, "bwPresetKind", preset_kind);
    DNode& name = root.item("blackAndWhitePresetFileName");
    if (name.type != "TEXT" || name.text() != preset_file_name) name.set_text(preset_file_name);
    return block_of(root, from, used);
}

// ---- vibrance -------------------------------------------------------------------------------------------------------

bool VibranceBlock::parse(const Bytes& data) {
    *this = VibranceBlock{};
    DNode root;
    if (!read_block(data, root)) return false;
    vibrance = integer(root, "vibrance", 0), saturation = integer(root, "Strt", 0);
    return true;
}

Bytes VibranceBlock::encode(const Bytes& from) const {
    size_t used = 0;
    DNode root = tree_of(from, &used);
    // a file leaves out the values that are zero: so does the encode, for values it adds
    if (vibrance != 0 || root.find("vibrance") != nullptr) put_int(root, "vibrance", vibrance);
    if (saturation != 0 || root.find("Strt") != nullptr) put_int(root, "Strt", saturation);
    return block_of(root, from, used);
}

}  // namespace psdfile
