// Layer kinds, blend mode names and the group tree.
#include "layer_kinds.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace psdfile {

namespace {

struct KeyName {
    const char* key;
    const char* name;
};

const KeyName kBlendModes[] = {
    {"pass", "PASS_THROUGH"}, {"norm", "NORMAL"},        {"diss", "DISSOLVE"},      {"dark", "DARKEN"},
    {"mul ", "MULTIPLY"},     {"idiv", "COLOR_BURN"},    {"lbrn", "LINEAR_BURN"},   {"dkCl", "DARKER_COLOR"},
    {"lite", "LIGHTEN"},      {"scrn", "SCREEN"},        {"div ", "COLOR_DODGE"},   {"lddg", "LINEAR_DODGE"},
    {"lgCl", "LIGHTER_COLOR"}, {"over", "OVERLAY"},      {"sLit", "SOFT_LIGHT"},    {"hLit", "HARD_LIGHT"},
    {"vLit", "VIVID_LIGHT"},  {"lLit", "LINEAR_LIGHT"},  {"pLit", "PIN_LIGHT"},     {"hMix", "HARD_MIX"},
    {"diff", "DIFFERENCE"},   {"smud", "EXCLUSION"},     {"fsub", "SUBTRACT"},      {"fdiv", "DIVIDE"},
    {"hue ", "HUE"},          {"sat ", "SATURATION"},    {"colr", "COLOR"},         {"lum ", "LUMINOSITY"},
};

// The blend modes of descriptors: each 'BlnM' value, then its key.
const KeyName kDescriptorModes[] = {
    {"Nrml", "norm"}, {"Dslv", "diss"}, {"Drkn", "dark"}, {"Mltp", "mul "}, {"CBrn", "idiv"},
    {"linearBurn", "lbrn"}, {"darkerColor", "dkCl"}, {"Lghn", "lite"}, {"Scrn", "scrn"}, {"CDdg", "div "},
    {"linearDodge", "lddg"}, {"lighterColor", "lgCl"}, {"Ovrl", "over"}, {"SftL", "sLit"}, {"HrdL", "hLit"},
    {"vividLight", "vLit"}, {"linearLight", "lLit"}, {"pinLight", "pLit"}, {"hardMix", "hMix"}, {"Dfrn", "diff"},
    {"Xclu", "smud"}, {"blendSubtraction", "fsub"}, {"blendDivide", "fdiv"}, {"H   ", "hue "}, {"Strt", "sat "},
    {"Clr ", "colr"}, {"Lmns", "lum "},
};
// The same values as newer writers store them, by their long names (the modes named long in both forms,
// above, are not repeated), and the older subtract key.
const KeyName kLongDescriptorModes[] = {
    {"normal", "norm"}, {"dissolve", "diss"}, {"darken", "dark"}, {"multiply", "mul "}, {"colorBurn", "idiv"},
    {"lighten", "lite"}, {"screen", "scrn"}, {"colorDodge", "div "}, {"overlay", "over"}, {"softLight", "sLit"},
    {"hardLight", "hLit"}, {"difference", "diff"}, {"exclusion", "smud"}, {"hue", "hue "}, {"saturation", "sat "},
    {"color", "colr"}, {"luminosity", "lum "}, {"subtract", "fsub"}, {"Sbtr", "fsub"},
};

// The adjustment blocks in the order a record is classed by: a record is of the kind of the
// first it carries, so 'brit' and 'CgEd', which writers leave beside another kind's block, come last.
const KeyName kAdjustments[] = {
    {"levl", "levels"},        {"curv", "curves"},          {"expA", "exposure"},       {"hue2", "huesaturation"},
    {"hue ", "huesaturation"}, {"mixr", "channelmixer"},    {"blnc", "colorbalance"},   {"blwh", "blackandwhite"},
    {"phfl", "photofilter"},   {"post", "posterize"},       {"thrs", "threshold"},      {"vibA", "vibrance"},
    {"selc", "selectivecolor"}, {"grdm", "gradientmap"},    {"nvrt", "invert"},         {"clrL", "colorlookup"},
    {"brit", "brightnesscontrast"}, {"CgEd", "brightnesscontrast"},
};

uint32_t be32(const std::vector<uint8_t>& d, size_t at) {
    return (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | d[at + 3];
}

const TaggedBlock* divider(const Layer& layer) {
    const TaggedBlock* b = layer.block("lsct");
    return b != nullptr ? b : layer.block("lsdk");
}

}  // namespace

int section_type(const Layer& layer) {
    const TaggedBlock* b = divider(layer);
    return b != nullptr && b->data.size() >= 4 ? static_cast<int>(be32(b->data, 0)) : 0;
}

std::string adjustment_of(const Layer& layer) {
    for (const KeyName& a : kAdjustments)
        if (layer.block(a.key) != nullptr) return a.name;
    return {};
}

const TaggedBlock* kind_block(const Layer& layer) {
    switch (kind_of(layer)) {
    case LayerKind::SolidColorFill: return layer.block("SoCo");
    case LayerKind::GradientFill: return layer.block("GdFl");
    case LayerKind::PatternFill: return layer.block("PtFl");
    case LayerKind::Adjustment:
        for (const KeyName& a : kAdjustments)
            if (const TaggedBlock* b = layer.block(a.key)) return b;
        return nullptr;
    default: return nullptr;
    }
}

namespace {

// A block key's four characters as one word.
constexpr uint32_t key_word(const char* k) {
    return uint32_t(uint8_t(k[0])) | uint32_t(uint8_t(k[1])) << 8 | uint32_t(uint8_t(k[2])) << 16 | uint32_t(uint8_t(k[3])) << 24;
}

}  // namespace

LayerKind kind_of(const Layer& layer) {
    // One walk over the blocks (a composite asks every layer its kind): the kinds' keys each one is, and the
    // first divider of each key (section_type()'s).
    enum : uint32_t {
        kArtboard = 1, kType = 2, kSmart = 4, kVector = 8, kStrokeContent = 16, kSolid = 32, kGradient = 64,
        kPattern = 128, kAdjusting = 256
    };
    uint32_t seen = 0;
    const TaggedBlock *lsct = nullptr, *lsdk = nullptr;
    for (const TaggedBlock& b : layer.blocks) {
        if (b.key.size() != 4) continue;
        switch (key_word(b.key.data())) {
        case key_word("lsct"): lsct = lsct != nullptr ? lsct : &b; break;
        case key_word("lsdk"): lsdk = lsdk != nullptr ? lsdk : &b; break;
        case key_word("artb"): case key_word("artd"): case key_word("abdd"): seen |= kArtboard; break;
        case key_word("TySh"): case key_word("tySh"): seen |= kType; break;
        case key_word("SoLd"): case key_word("PlLd"): case key_word("SoLE"): seen |= kSmart; break;
        case key_word("vscg"): seen |= kVector | kStrokeContent; break;
        case key_word("vmsk"): case key_word("vsms"): case key_word("vogk"): case key_word("vstk"): seen |= kVector; break;
        case key_word("SoCo"): seen |= kSolid; break;
        case key_word("GdFl"): seen |= kGradient; break;
        case key_word("PtFl"): seen |= kPattern; break;
        default:
            for (const KeyName& a : kAdjustments)
                if (key_word(a.key) == key_word(b.key.data())) seen |= kAdjusting;
        }
    }
    const TaggedBlock* divider = lsct != nullptr ? lsct : lsdk;
    const int section = divider != nullptr && divider->data.size() >= 4 ? static_cast<int>(be32(divider->data, 0)) : 0;
    if (section == 1 || section == 2) return (seen & kArtboard) != 0 ? LayerKind::Artboard : LayerKind::Group;
    if ((seen & kType) != 0) return LayerKind::Type;
    if ((seen & kSmart) != 0) return LayerKind::SmartObject;
    const bool vector = (seen & kVector) != 0;
    if ((seen & kStrokeContent) != 0) return LayerKind::Shape;  // a shape filled through its stroke content
    if ((seen & kSolid) != 0) return vector ? LayerKind::Shape : LayerKind::SolidColorFill;
    if ((seen & kGradient) != 0) return vector ? LayerKind::Shape : LayerKind::GradientFill;
    if ((seen & kPattern) != 0) return vector ? LayerKind::Shape : LayerKind::PatternFill;
    if ((seen & kAdjusting) != 0) return LayerKind::Adjustment;
    return LayerKind::Pixel;
}

std::string blend_mode_name(const std::string& key) {
    for (const KeyName& b : kBlendModes)
        if (key == b.key) return b.name;
    return key;
}

std::string descriptor_blend_key(const std::string& value) {
    for (const KeyName& m : kDescriptorModes)
        if (value == m.key) return m.name;
    for (const KeyName& m : kLongDescriptorModes)
        if (value == m.key) return m.name;
    return "norm";
}

std::string descriptor_blend_value(const std::string& key, const std::string& like) {
    bool long_form = false;
    for (const KeyName& m : kLongDescriptorModes)
        long_form = long_form || (like == m.key && like != "Sbtr");
    if (long_form)
        for (const KeyName& m : kLongDescriptorModes)
            if (key == m.name) return m.key;
    for (const KeyName& m : kDescriptorModes)
        if (key == m.name) return m.key;
    return long_form ? "normal" : "Nrml";
}

std::string effective_blend_key(const Layer& layer) {
    const TaggedBlock* b = divider(layer);
    if (b != nullptr && b->data.size() >= 12 && std::string(b->data.begin() + 4, b->data.begin() + 8) == "8BIM")
        return std::string(b->data.begin() + 8, b->data.begin() + 12);
    return layer.blend_key;
}

bool vector_bounds(const Layer& layer, const Document& doc, int32_t out[4]) {
    const TaggedBlock* b = layer.block("vmsk");
    if (b == nullptr) b = layer.block("vsms");
    if (b == nullptr || b->data.size() < 8) return false;
    // Version and flags, then path records of 26 bytes; knot records (selectors 1, 2, 4, 5) hold three
    // points of two 8.24 fixed-point coordinates (vertical first) in fractions of the canvas.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (size_t at = 8; at + 26 <= b->data.size(); at += 26) {
        uint16_t selector = static_cast<uint16_t>((b->data[at] << 8) | b->data[at + 1]);
        if (selector != 1 && selector != 2 && selector != 4 && selector != 5) continue;
        auto fixed = [&](size_t o) { return static_cast<int32_t>(be32(b->data, o)) / double(1 << 24); };
        double y = fixed(at + 2 + 8) * doc.height, x = fixed(at + 2 + 12) * doc.width;  // the anchor point
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    if (x1 < x0) return false;
    out[0] = static_cast<int32_t>(std::lround(x0)), out[1] = static_cast<int32_t>(std::lround(y0));
    out[2] = static_cast<int32_t>(std::lround(x1)), out[3] = static_cast<int32_t>(std::lround(y1));
    return true;
}

void move_placed(Layer& layer, const Document& doc, int64_t dx, int64_t dy) {
    auto put32 = [](std::vector<uint8_t>& d, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) d[at + size_t(k)] = uint8_t(v >> (8 * (3 - k)));
    };
    // A linked vector path: its knots' points, in fractions of the canvas (8.24 fixed point), held to the
    // fixed point's range.
    const double step_y = doc.height > 0 ? double(dy) * (1 << 24) / doc.height : 0;
    const double step_x = doc.width > 0 ? double(dx) * (1 << 24) / doc.width : 0;
    for (TaggedBlock& b : layer.blocks) {
        if ((b.key != "vmsk" && b.key != "vsms") || b.data.size() < 8 || (be32(b.data, 4) & 0x02) != 0) continue;
        for (size_t at = 8; at + 26 <= b.data.size(); at += 26) {
            uint16_t selector = static_cast<uint16_t>((b.data[at] << 8) | b.data[at + 1]);
            if (selector != 1 && selector != 2 && selector != 4 && selector != 5) continue;
            for (size_t point = at + 2; point < at + 26; point += 8)
                for (int axis = 0; axis < 2; ++axis) {
                    double v = double(static_cast<int32_t>(be32(b.data, point + size_t(axis) * 4))) + (axis == 0 ? step_y : step_x);
                    put32(b.data, point + size_t(axis) * 4,
                          uint32_t(int32_t(std::lround(std::clamp(v, double(INT32_MIN), double(INT32_MAX))))));
                }
        }
    }
    // A text's transform: its translation, the fifth and sixth of the six doubles after the version.
    for (TaggedBlock& b : layer.blocks) {
        if (b.key != "TySh" || b.data.size() < 50) continue;
        for (int k = 0; k < 2; ++k) {
            size_t at = 34 + size_t(k) * 8;
            uint64_t bits = (uint64_t(be32(b.data, at)) << 32) | be32(b.data, at + 4);
            double v;
            std::memcpy(&v, &bits, 8);
            v += double(k == 0 ? dx : dy);
            std::memcpy(&bits, &v, 8);
            put32(b.data, at, uint32_t(bits >> 32)), put32(b.data, at + 4, uint32_t(bits));
        }
    }
}

namespace {

// The artboard block a record carries, or null.
template <class L>
auto* artboard_block(L& layer) {
    for (const char* key : {"artb", "artd", "abdd"})
        for (auto& b : layer.blocks)
            if (b.key == key) return &b;
    return static_cast<decltype(&layer.blocks[0])>(nullptr);
}

// Where the big-endian doubles of an artboard's rectangle lie in its block, left, top, right and bottom; false
// when the block gives none. The rectangle descriptor's items are a key ("Top ", "Left", "Btom", "Rght"), the
// type "doub" and the double.
bool artboard_places(const std::vector<uint8_t>& d, size_t at[4]) {
    static const char kRect[] = "artboardRect";
    auto it = std::search(d.begin(), d.end(), kRect, kRect + sizeof kRect - 1);
    if (it == d.end()) return false;
    const char* keys[4] = {"Left", "Top ", "Rght", "Btom"};
    for (int k = 0; k < 4; ++k) {
        std::string pattern = std::string(keys[k]) + "doub";
        auto found = std::search(it, d.end(), pattern.begin(), pattern.end());
        if (found == d.end() || d.end() - found < long(pattern.size() + 8)) return false;
        at[k] = size_t(found - d.begin()) + pattern.size();
    }
    return true;
}

double be_double_at(const std::vector<uint8_t>& d, size_t at) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | d[at + size_t(i)];
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

}  // namespace

bool artboard_rect(const Layer& layer, int32_t out[4]) {
    const TaggedBlock* b = artboard_block(layer);
    size_t at[4];
    if (b == nullptr || !artboard_places(b->data, at)) return false;
    for (int k = 0; k < 4; ++k) out[k] = static_cast<int32_t>(std::lround(be_double_at(b->data, at[k])));
    return true;
}

void move_artboard(Layer& layer, int64_t dx, int64_t dy) {
    TaggedBlock* b = artboard_block(layer);
    size_t at[4];
    if (b == nullptr || !artboard_places(b->data, at)) return;
    for (int k = 0; k < 4; ++k) {
        const double v = be_double_at(b->data, at[k]) + double(k % 2 == 0 ? dx : dy);
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) b->data[at[k] + size_t(i)] = uint8_t(bits >> (8 * (7 - i)));
    }
}

std::vector<LayerNode> layer_tree(const Document& doc) {
    // Records run bottom to top: an end marker opens a group's children, the group's own record closes it.
    struct Level {
        size_t end;
        std::vector<LayerNode> nodes;
    };
    std::vector<Level> stack(1, Level{kNoRecord, {}});
    for (size_t k = 0; k < doc.layers.size(); ++k) {
        int section = section_type(doc.layers[k]);
        if (section == 3) {
            stack.push_back(Level{k, {}});
            continue;
        }
        LayerNode node{k, {}, kNoRecord};
        if ((section == 1 || section == 2) && stack.size() > 1) {
            node.children = std::move(stack.back().nodes);
            node.end = stack.back().end;
            stack.pop_back();
        }
        stack.back().nodes.push_back(std::move(node));
    }
    while (stack.size() > 1) {  // an end marker without its group: its children stand at the level above
        std::vector<LayerNode> orphans = std::move(stack.back().nodes);
        stack.pop_back();
        for (LayerNode& n : orphans) stack.back().nodes.push_back(std::move(n));
    }
    return std::move(stack.front().nodes);
}

}  // namespace psdfile
