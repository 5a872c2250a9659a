// The stand-in's ARGB colours: made from components, from a known colour or from a name (the named
// table), with their channels, name, hue, saturation and brightness, the colour translator's notations
// (HTML, OLE, Win32) and the colour's text ("Color [A=255, R=1, G=2, B=3]", a known or named colour by its
// name, the empty colour as "Color [Empty]"). A colour keeps the property slots Argb, State (0 empty,
// 1 from components, 2 known colour, 3 named but unknown), Known and Name.
#include <standin/generated.h>
#include <behaviour/root.h>

#include "common/colour_values.h"
#include "common/properties.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

using namespace standin;
using namespace standin::props;
using colours::channel;
using colours::pack;

// ==== Color ===========================================================================================

namespace {

// One row of the table of known colours. A row carries no number of its own, because its position
// in kNamed gives the KnownColor value.
struct Named {
    // Zero-terminated, since same_name finds the end of a table name by its terminator.
    const char16_t* name;
    // Alpha in the top byte, then red, green and blue, so 0xFFFFA500 is opaque with red 255, green
    // 165 and blue 0.
    uint32_t argb;
};
// The named colours by their KnownColor value, from Transparent (27) to YellowGreen (167).
constexpr int kFirstKnown = 27;
// The index of a row is its KnownColor value less kFirstKnown: Red is 141, so it sits at index
// 114. A row inserted, removed or moved renumbers every row after it, and the Color__getsa_
// methods and kLightGray hold those numbers as literals. Two ARGB values occur twice (Aqua and
// Cyan, Fuchsia and Magenta), so a search by value finds the earlier row.
constexpr Named kNamed[] = {
    {u"Transparent", 0x00FFFFFFU},  // 27
    {u"AliceBlue", 0xFFF0F8FFU},  // 28
    {u"AntiqueWhite", 0xFFFAEBD7U},  // 29
    {u"Aqua", 0xFF00FFFFU},  // 30
    {u"Aquamarine", 0xFF7FFFD4U},  // 31
    {u"Azure", 0xFFF0FFFFU},  // 32
    {u"Beige", 0xFFF5F5DCU},  // 33
    {u"Bisque", 0xFFFFE4C4U},  // 34
    {u"Black", 0xFF000000U},  // 35
    {u"BlanchedAlmond", 0xFFFFEBCDU},  // 36
    {u"Blue", 0xFF0000FFU},  // 37
    {u"BlueViolet", 0xFF8A2BE2U},  // 38
    {u"Brown", 0xFFA52A2AU},  // 39
    {u"BurlyWood", 0xFFDEB887U},  // 40
    {u"CadetBlue", 0xFF5F9EA0U},  // 41
    {u"Chartreuse", 0xFF7FFF00U},  // 42
    {u"Chocolate", 0xFFD2691EU},  // 43
    {u"Coral", 0xFFFF7F50U},  // 44
    {u"CornflowerBlue", 0xFF6495EDU},  // 45
    {u"Cornsilk", 0xFFFFF8DCU},  // 46
    {u"Crimson", 0xFFDC143CU},  // 47
    {u"Cyan", 0xFF00FFFFU},  // 48
    {u"DarkBlue", 0xFF00008BU},  // 49
    {u"DarkCyan", 0xFF008B8BU},  // 50
    {u"DarkGoldenrod", 0xFFB8860BU},  // 51
    {u"DarkGray", 0xFFA9A9A9U},  // 52
    {u"DarkGreen", 0xFF006400U},  // 53
    {u"DarkKhaki", 0xFFBDB76BU},  // 54
    {u"DarkMagenta", 0xFF8B008BU},  // 55
    {u"DarkOliveGreen", 0xFF556B2FU},  // 56
    {u"DarkOrange", 0xFFFF8C00U},  // 57
    {u"DarkOrchid", 0xFF9932CCU},  // 58
    {u"DarkRed", 0xFF8B0000U},  // 59
    {u"DarkSalmon", 0xFFE9967AU},  // 60
    {u"DarkSeaGreen", 0xFF8FBC8BU},  // 61
    {u"DarkSlateBlue", 0xFF483D8BU},  // 62
    {u"DarkSlateGray", 0xFF2F4F4FU},  // 63
    {u"DarkTurquoise", 0xFF00CED1U},  // 64
    {u"DarkViolet", 0xFF9400D3U},  // 65
    {u"DeepPink", 0xFFFF1493U},  // 66
    {u"DeepSkyBlue", 0xFF00BFFFU},  // 67
    {u"DimGray", 0xFF696969U},  // 68
    {u"DodgerBlue", 0xFF1E90FFU},  // 69
    {u"Firebrick", 0xFFB22222U},  // 70
    {u"FloralWhite", 0xFFFFFAF0U},  // 71
    {u"ForestGreen", 0xFF228B22U},  // 72
    {u"Fuchsia", 0xFFFF00FFU},  // 73
    {u"Gainsboro", 0xFFDCDCDCU},  // 74
    {u"GhostWhite", 0xFFF8F8FFU},  // 75
    {u"Gold", 0xFFFFD700U},  // 76
    {u"Goldenrod", 0xFFDAA520U},  // 77
    {u"Gray", 0xFF808080U},  // 78
    {u"Green", 0xFF008000U},  // 79
    {u"GreenYellow", 0xFFADFF2FU},  // 80
    {u"Honeydew", 0xFFF0FFF0U},  // 81
    {u"HotPink", 0xFFFF69B4U},  // 82
    {u"IndianRed", 0xFFCD5C5CU},  // 83
    {u"Indigo", 0xFF4B0082U},  // 84
    {u"Ivory", 0xFFFFFFF0U},  // 85
    {u"Khaki", 0xFFF0E68CU},  // 86
    {u"Lavender", 0xFFE6E6FAU},  // 87
    {u"LavenderBlush", 0xFFFFF0F5U},  // 88
    {u"LawnGreen", 0xFF7CFC00U},  // 89
    {u"LemonChiffon", 0xFFFFFACDU},  // 90
    {u"LightBlue", 0xFFADD8E6U},  // 91
    {u"LightCoral", 0xFFF08080U},  // 92
    {u"LightCyan", 0xFFE0FFFFU},  // 93
    {u"LightGoldenrodYellow", 0xFFFAFAD2U},  // 94
    {u"LightGray", 0xFFD3D3D3U},  // 95
    {u"LightGreen", 0xFF90EE90U},  // 96
    {u"LightPink", 0xFFFFB6C1U},  // 97
    {u"LightSalmon", 0xFFFFA07AU},  // 98
    {u"LightSeaGreen", 0xFF20B2AAU},  // 99
    {u"LightSkyBlue", 0xFF87CEFAU},  // 100
    {u"LightSlateGray", 0xFF778899U},  // 101
    {u"LightSteelBlue", 0xFFB0C4DEU},  // 102
    {u"LightYellow", 0xFFFFFFE0U},  // 103
    {u"Lime", 0xFF00FF00U},  // 104
    {u"LimeGreen", 0xFF32CD32U},  // 105
    {u"Linen", 0xFFFAF0E6U},  // 106
    {u"Magenta", 0xFFFF00FFU},  // 107
    {u"Maroon", 0xFF800000U},  // 108
    {u"MediumAquamarine", 0xFF66CDAAU},  // 109
    {u"MediumBlue", 0xFF0000CDU},  // 110
    {u"MediumOrchid", 0xFFBA55D3U},  // 111
    {u"MediumPurple", 0xFF9370DBU},  // 112
    {u"MediumSeaGreen", 0xFF3CB371U},  // 113
    {u"MediumSlateBlue", 0xFF7B68EEU},  // 114
    {u"MediumSpringGreen", 0xFF00FA9AU},  // 115
    {u"MediumTurquoise", 0xFF48D1CCU},  // 116
    {u"MediumVioletRed", 0xFFC71585U},  // 117
    {u"MidnightBlue", 0xFF191970U},  // 118
    {u"MintCream", 0xFFF5FFFAU},  // 119
    {u"MistyRose", 0xFFFFE4E1U},  // 120
    {u"Moccasin", 0xFFFFE4B5U},  // 121
    {u"NavajoWhite", 0xFFFFDEADU},  // 122
    {u"Navy", 0xFF000080U},  // 123
    {u"OldLace", 0xFFFDF5E6U},  // 124
    {u"Olive", 0xFF808000U},  // 125
    {u"OliveDrab", 0xFF6B8E23U},  // 126
    {u"Orange", 0xFFFFA500U},  // 127
    {u"OrangeRed", 0xFFFF4500U},  // 128
    {u"Orchid", 0xFFDA70D6U},  // 129
    {u"PaleGoldenrod", 0xFFEEE8AAU},  // 130
    {u"PaleGreen", 0xFF98FB98U},  // 131
    {u"PaleTurquoise", 0xFFAFEEEEU},  // 132
    {u"PaleVioletRed", 0xFFDB7093U},  // 133
    {u"PapayaWhip", 0xFFFFEFD5U},  // 134
    {u"PeachPuff", 0xFFFFDAB9U},  // 135
    {u"Peru", 0xFFCD853FU},  // 136
    {u"Pink", 0xFFFFC0CBU},  // 137
    {u"Plum", 0xFFDDA0DDU},  // 138
    {u"PowderBlue", 0xFFB0E0E6U},  // 139
    {u"Purple", 0xFF800080U},  // 140
    {u"Red", 0xFFFF0000U},  // 141
    {u"RosyBrown", 0xFFBC8F8FU},  // 142
    {u"RoyalBlue", 0xFF4169E1U},  // 143
    {u"SaddleBrown", 0xFF8B4513U},  // 144
    {u"Salmon", 0xFFFA8072U},  // 145
    {u"SandyBrown", 0xFFF4A460U},  // 146
    {u"SeaGreen", 0xFF2E8B57U},  // 147
    {u"SeaShell", 0xFFFFF5EEU},  // 148
    {u"Sienna", 0xFFA0522DU},  // 149
    {u"Silver", 0xFFC0C0C0U},  // 150
    {u"SkyBlue", 0xFF87CEEBU},  // 151
    {u"SlateBlue", 0xFF6A5ACDU},  // 152
    {u"SlateGray", 0xFF708090U},  // 153
    {u"Snow", 0xFFFFFAFAU},  // 154
    {u"SpringGreen", 0xFF00FF7FU},  // 155
    {u"SteelBlue", 0xFF4682B4U},  // 156
    {u"Tan", 0xFFD2B48CU},  // 157
    {u"Teal", 0xFF008080U},  // 158
    {u"Thistle", 0xFFD8BFD8U},  // 159
    {u"Tomato", 0xFFFF6347U},  // 160
    {u"Turquoise", 0xFF40E0D0U},  // 161
    {u"Violet", 0xFFEE82EEU},  // 162
    {u"Wheat", 0xFFF5DEB3U},  // 163
    {u"White", 0xFFFFFFFFU},  // 164
    {u"WhiteSmoke", 0xFFF5F5F5U},  // 165
    {u"Yellow", 0xFFFFFF00U},  // 166
    {u"YellowGreen", 0xFF9ACD32U},  // 167
};
// Taken from the array itself, so the range tests follow the table. The valid values run from 27
// up to, but not including, 27 + 141 = 168.
constexpr int kKnownCount = static_cast<int>(sizeof kNamed / sizeof kNamed[0]);
// Stops the build when a row is lost or added. Two rows swapped keep the count and pass unnoticed.
static_assert(kKnownCount == 141, "Transparent and the 140 named colours");

// These numbers are written to the State property as they stand, so changing one changes the
// meaning of colours already stored. The state, and not the ARGB value, decides whether a colour
// counts as empty, known or named.
enum State : int64_t { kEmpty = 0, kArgb = 1, kKnown = 2, kNamedOnly = 3 };

// A plain copy of a colour object's four slots. The defaults describe the empty colour, which is
// why new_color({}) makes one. Callers fill it by position (argb, state, known, name), so the
// order of the fields must stay.
struct ColorValue {
    uint32_t argb = 0;
    int64_t state = kEmpty;
    int64_t known = 0;  // the KnownColor value of a known colour, else 0
    std::u16string name;  // the name of a named colour that is not a known one
};

// Copies the slots out, so changing the result leaves the object as it was. The accessors,
// translators and text formatter below all start from this copy.
ColorValue read_color(void* h) {
    ColorValue c;
    // The slot holds a signed number; the cast brings back the unsigned bits, so -65536 becomes
    // 0xFFFF0000.
    c.argb = static_cast<uint32_t>(get_int(h, "Argb"));
    c.state = get_int(h, "State");
    c.known = get_int(h, "Known");
    // A slot that is missing or holds something other than a string leaves the name empty.
    if (py::Value* slot = gen::property(h, "Name"); slot != nullptr && slot->tag == py::Value::Tag::String)
        c.name = slot->text;
    return c;
}
// The one place where a colour object is built and its slots are written; the other makers end
// here. Gives null when the instance can't be made.
void* new_color(const ColorValue& c) {
    void* made = gen::new_instance(runtime_name::Color);
    if (made == nullptr) return nullptr;
    // Stored as a signed 32-bit number: opaque red 0xFFFF0000 goes in as -65536. Without the cast
    // it would be stored as 4294901760, which code_of_colour rejects as out of range.
    put_int(made, "Argb", static_cast<int32_t>(c.argb));
    put_int(made, "State", c.state);
    put_int(made, "Known", c.known);
    // Only a named but unknown colour stores its text. A known colour's name is looked up in
    // kNamed when asked for, and code_of_colour refuses a colour that has a text here.
    if (py::Value* slot = gen::property(made, "Name"))
        *slot = c.state == kNamedOnly ? text_value(c.name) : py::Value();
    return made;
}
// The state is "from components" even when the value matches a table row, so 0xFFFF0000 made this
// way has the name "ffff0000" and not "Red".
void* argb_color(uint32_t argb) { return new_color({argb, kArgb, 0, {}}); }

// Makes a known colour from its number, with the ARGB value copied from the table: 141 - 27 = 114,
// the Red row.
void* known_result(int value) {
    // A number outside 27 to 167, including 0, gives the empty colour and raises nothing. The test
    // also keeps the index below within the table.
    if (value < kFirstKnown || value >= kFirstKnown + kKnownCount) return new_color({});
    return new_color({kNamed[value - kFirstKnown].argb, kKnown, value, {}});
}

// An ARGB component must be a byte; otherwise a managed ArgumentException and no result.
bool component_ok(int32_t v, const char* what) {
    // Both ends are allowed: 0 and 255 pass, -1 and 256 don't.
    if (v >= 0 && v <= 255) return true;
    std::string msg = "Value of '" + std::to_string(v) + "' is not valid for '" + what + "'. '" + what +
                      "' should be greater than or equal to 0 and less than or equal to 255.";
    // The caller must return at once when it gets false, since the exception has already been
    // raised.
    raise("System.ArgumentException", msg.c_str());
    return false;
}

// Folds only A to Z and leaves every other character alone, so the comparison doesn't depend on a
// locale.
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }
// Compares without regard to ASCII letter case. The first text knows its length, the second ends
// at its zero.
bool same_name(const std::u16string& a, const char16_t* b) {
    size_t k = 0;
    for (; k < a.size() && b[k] != 0; ++k)
        if (lower(a[k]) != lower(b[k])) return false;
    // Both texts must end together, or a prefix would match: "Blue" against "BlueViolet" leaves
    // the loop at k = 4 with a V still to come, so the answer is false.
    return k == a.size() && b[k] == 0;
}
// The KnownColor value of a colour name (any letter case), or 0.
int known_by_name(const std::u16string& name) {
    // Searches in table order. Spaces aren't trimmed, so " Red" isn't found.
    for (int k = 0; k < kKnownCount; ++k)
        if (same_name(name, kNamed[k].name)) return kFirstKnown + k;
    // Zero can stand for "not found" because the lowest value in the table is 27, and callers use
    // the result directly as a condition.
    return 0;
}

// Writes exactly the given number of digits, keeping leading zeros and dropping higher ones: 0xFF
// with 6 digits in upper case gives "0000FF". At most 8 digits may be asked for, because a ninth
// would shift a 32-bit value by 32, which is undefined.
std::u16string hex_text(uint32_t v, int digits, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string out;
    // Goes from the highest digit to the lowest; the shift binds tighter than the mask, so each
    // step picks out one group of four bits.
    for (int k = digits - 1; k >= 0; --k) out += static_cast<char16_t>(set[v >> (4 * k) & 0xFu]);
    return out;
}
// The name: a known colour's table name, a named colour's own name, otherwise the ARGB value in
// lower-case hex without leading zeros ("0" for the empty colour).
std::u16string name_of(const ColorValue& c) {
    // Known comes from a property slot, so it is checked before it is used as an index. A known
    // colour with a number outside the table falls through to the hex form.
    if (c.state == kKnown && c.known >= kFirstKnown && c.known < kFirstKnown + kKnownCount)
        return kNamed[c.known - kFirstKnown].name;
    if (c.state == kNamedOnly) return c.name;
    std::u16string text = hex_text(c.argb, 8, false);
    // 0x00FF0000 is first written as "00ff0000" and then cut to "ff0000". With no digit other than
    // zero there is nothing to cut at, and the answer is the single "0".
    size_t first = text.find_first_not_of(u'0');
    return first == std::u16string::npos ? u"0" : text.substr(first);
}

// Hue is in degrees from 0 up to but not including 360; saturation and brightness run from 0 to 1.
// The zero defaults serve as the hue and saturation of a gray.
struct Hsl {
    float hue = 0, saturation = 0, brightness = 0;
};
// Works out hue, saturation and brightness from the strongest and weakest channel, ignoring alpha.
// Orange 0xFFFFA500 has red 1, green 0.647 and blue 0, which gives brightness 0.5, saturation 1
// and a hue of 0.647 * 60, about 38.8 degrees.
Hsl hsl_of(uint32_t argb) {
    float r = static_cast<float>(channel(argb, 16)) / 255.0f;
    float g = static_cast<float>(channel(argb, 8)) / 255.0f;
    float b = static_cast<float>(channel(argb, 0)) / 255.0f;
    float max = std::max({r, g, b}), min = std::min({r, g, b});
    Hsl out;
    out.brightness = (max + min) / 2.0f;
    // Equal channels mean a gray, black or white. Returning here avoids dividing by a zero delta
    // below and leaves hue and saturation at 0.
    if (max == min) return out;
    float delta = max - min;
    // The divisor is the widest spread possible at this brightness. LightCoral has max 0.941 and
    // min 0.502, so its brightness is 0.722 and its saturation 0.439 / (2 - 1.443), about 0.79.
    out.saturation = out.brightness <= 0.5f ? delta / (max + min) : delta / (2.0f - max - min);
    // The strongest channel picks the part of the colour circle: red around 0, green around 2,
    // blue around 4, in units of 60 degrees. On a tie the earlier test wins with the same hue:
    // yellow gives (1 - 0) / 1 = 1 by red and 2 + (0 - 1) / 1 = 1 by green.
    float h = r == max ? (g - b) / delta : g == max ? 2.0f + (b - r) / delta : 4.0f + (r - g) / delta;
    h *= 60.0f;
    // Red strongest with more blue than green gives a negative angle: magenta comes to -60 and is
    // turned to 300.
    if (h < 0.0f) h += 360.0f;
    out.hue = h;
    return out;
}

}  // namespace

namespace {

// The decoding half of kArgbCodec. It always yields a colour in the state "from components", so
// code_of_colour may accept no other kind.
py::Value colour_of_code(uint32_t argb) {
    py::Value v;
    props::item_of(argb_color(argb), v);
    return v;
}

// A colour equal in every respect to the one argb_color makes: its ARGB value and the state "from
// components" as put_int stores them, and no other property holding a value.
bool code_of_colour(const py::Value& v, uint32_t& code) {
    // Stays null for a value that isn't an object or whose object isn't a gen::Instance.
    auto* c = v.tag == py::Value::Tag::Object ? dynamic_cast<const gen::Instance*>(v.obj) : nullptr;
    if (c == nullptr || c->type()->full_name != runtime_name::Color) return false;
    // A separate flag is needed because 0 is a valid ARGB value and can't mean "not found".
    bool argb = false;
    for (const auto& [name, value] : c->props) {
        bool whole = value.tag == py::Value::Tag::Int64;
        // Only numbers that fit a signed 32-bit integer survive the trip through put_int
        // unchanged. The code may be written here even if a later property makes the answer false,
        // so it counts only when the result is true.
        if (name == "Argb" && whole && value.i >= INT32_MIN && value.i <= INT32_MAX) {
            code = static_cast<uint32_t>(value.i);
            argb = true;
        } else if (!(name == "State" && whole && value.i == kArgb) && !(name == "Known" && whole && value.i == 0) &&
                   value.tag != py::Value::Tag::Null) {
            // A known, named or empty colour ends here because its State isn't kArgb. Encoding it
            // by ARGB alone would lose that state: the known Red would come back as a colour named
            // "ffff0000".
            return false;
        }
    }
    // The loop sees only properties that exist, so the presence of all three number slots is
    // tested separately.
    return argb && c->props.count("State") != 0 && c->props.count("Known") != 0;
}

}  // namespace

// The order is decoder first, then encoder; the two must stay inverses of each other.
const coll::Codec colours::kArgbCodec{colour_of_code, code_of_colour};

// Opens argb_color to other source files, which can't reach into the unnamed namespace.
void* colours::new_argb_color(uint32_t argb) { return argb_color(argb); }
// Gives the bits whatever the state, so the empty colour and a named but unknown one both give 0.
uint32_t colours::argb_of(void* handle) { return read_color(handle).argb; }

// Gives the same state as the Empty field, which differs from FromArgb(0): that one has ARGB 0 too
// but counts as made from components.
void* behaviour::Color__ctor() { return new_color({}); }
// The number is taken as raw bits with no range check, and alpha comes from its top byte. -65536
// is opaque red, while 255 is blue with alpha 0.
void* behaviour::Color__FromArgb(int32_t p0) { return argb_color(static_cast<uint32_t>(p0)); }
void* behaviour::Color__FromArgb(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    // The tests stop at the first bad component, so only one exception is raised, for the leftmost
    // one.
    if (!component_ok(p0, "alpha") || !component_ok(p1, "red") || !component_ok(p2, "green") ||
        !component_ok(p3, "blue"))
        return nullptr;
    return argb_color(pack(p0, p1, p2, p3));
}
// Puts a new alpha on the colour behind the second argument. Only alpha needs checking, as the
// other channels come from an existing ARGB value.
void* behaviour::Color__FromArgb(int32_t p0, const VariantArg* p1) {
    if (!component_ok(p0, "alpha")) return nullptr;
    // The mask removes the old alpha before the new one is joined in: 128 with Red gives
    // 0x80FF0000. The result is a colour from components, so the base colour's name isn't carried
    // over.
    return argb_color(pack(p0, 0, 0, 0) | (read_color(handle_of(p1)).argb & 0xFFFFFFu));
}
// Without an alpha argument the colour is opaque, with alpha 255.
void* behaviour::Color__FromArgb(int32_t p0, int32_t p1, int32_t p2) {
    if (!component_ok(p0, "red") || !component_ok(p1, "green") || !component_ok(p2, "blue")) return nullptr;
    return argb_color(pack(255, p0, p1, p2));
}
// An unlisted number gives the empty colour, with no exception.
void* behaviour::Color__FromKnownColor(int32_t p0) { return known_result(p0); }
// A known name (any letter case) gives that known colour; another name a named colour with ARGB 0.
void* behaviour::Color__FromName(const PyStringArg* p0) {
    // A negative length counts as a null string. An empty string passes, matches no table name and
    // becomes a named colour with an empty name.
    if (p0 == nullptr || p0->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'name')");
        return nullptr;
    }
    std::u16string name = py::text_of(*p0);
    // The known colour takes its spelling from the table, so "red" yields a colour named "Red".
    if (int known = known_by_name(name)) return known_result(known);
    // Keeps the text exactly as given. ColorTranslator__FromHtml differs here: it raises an
    // exception for an unknown name.
    return new_color({0, kNamedOnly, 0, name});
}
// Half the sum of the strongest and weakest channel, so pure red gives 0.5 and white gives 1.
// Nothing is cached; each of the three readings runs hsl_of anew.
float behaviour::Color__GetBrightness(void* self) { return hsl_of(read_color(self).argb).brightness; }
float behaviour::Color__GetHue(void* self) { return hsl_of(read_color(self).argb).hue; }
float behaviour::Color__GetSaturation(void* self) { return hsl_of(read_color(self).argb).saturation; }
// The same bits as a signed number, so an opaque colour comes out negative: red is -65536. Passing
// it back to the one-argument FromArgb restores the ARGB value but not a name.
int32_t behaviour::Color__ToArgb(void* self) { return static_cast<int32_t>(read_color(self).argb); }
// A colour from components gives 0 even when its ARGB value equals that of a table row.
int32_t behaviour::Color__ToKnownColor(void* self) {
    ColorValue c = read_color(self);
    return c.state == kKnown ? static_cast<int32_t>(c.known) : 0;
}
// The shift selects the channel within 0xAARRGGBB: 24 for alpha, 16 for red, 8 for green and 0 for
// blue.
uint8_t behaviour::Color__get_A(void* self) { return static_cast<uint8_t>(channel(read_color(self).argb, 24)); }
uint8_t behaviour::Color__get_R(void* self) { return static_cast<uint8_t>(channel(read_color(self).argb, 16)); }
uint8_t behaviour::Color__get_G(void* self) { return static_cast<uint8_t>(channel(read_color(self).argb, 8)); }
uint8_t behaviour::Color__get_B(void* self) { return static_cast<uint8_t>(channel(read_color(self).argb, 0)); }
// Goes by state and not by value: FromArgb(255, 255, 0, 0) looks like Red but isn't known.
uint8_t behaviour::Color__get_IsKnownColor(void* self) { return read_color(self).state == kKnown; }
// ARGB 0 alone doesn't make a colour empty; FromArgb(0) answers 0 here.
uint8_t behaviour::Color__get_IsEmpty(void* self) { return read_color(self).state == kEmpty; }
// True for a name from the table and also for an unknown name kept by Color__FromName.
uint8_t behaviour::Color__get_IsNamedColor(void* self) {
    int64_t s = read_color(self).state;
    return s == kKnown || s == kNamedOnly;
}
void* behaviour::Color__get_Name(void* self) { return gen::string_result(text_value(name_of(read_color(self)))); }

// The static fields: the empty colour, then each read a new known colour.
void* behaviour::Color__getsa_Empty() { return new_color({}); }
// From here to YellowGreen each literal must be the number of the kNamed row with the same name. A
// mismatch still builds and returns another colour, and a number outside the table returns the
// empty one.
void* behaviour::Color__getsa_Transparent() { return known_result(27); }
void* behaviour::Color__getsa_AliceBlue() { return known_result(28); }
void* behaviour::Color__getsa_AntiqueWhite() { return known_result(29); }
void* behaviour::Color__getsa_Aqua() { return known_result(30); }
void* behaviour::Color__getsa_Aquamarine() { return known_result(31); }
void* behaviour::Color__getsa_Azure() { return known_result(32); }
void* behaviour::Color__getsa_Beige() { return known_result(33); }
void* behaviour::Color__getsa_Bisque() { return known_result(34); }
void* behaviour::Color__getsa_Black() { return known_result(35); }
void* behaviour::Color__getsa_BlanchedAlmond() { return known_result(36); }
void* behaviour::Color__getsa_Blue() { return known_result(37); }
void* behaviour::Color__getsa_BlueViolet() { return known_result(38); }
void* behaviour::Color__getsa_Brown() { return known_result(39); }
void* behaviour::Color__getsa_BurlyWood() { return known_result(40); }
void* behaviour::Color__getsa_CadetBlue() { return known_result(41); }
void* behaviour::Color__getsa_Chartreuse() { return known_result(42); }
void* behaviour::Color__getsa_Chocolate() { return known_result(43); }
void* behaviour::Color__getsa_Coral() { return known_result(44); }
void* behaviour::Color__getsa_CornflowerBlue() { return known_result(45); }
void* behaviour::Color__getsa_Cornsilk() { return known_result(46); }
void* behaviour::Color__getsa_Crimson() { return known_result(47); }
// Same ARGB value as Aqua but its own number, so the two keep different names.
void* behaviour::Color__getsa_Cyan() { return known_result(48); }
void* behaviour::Color__getsa_DarkBlue() { return known_result(49); }
void* behaviour::Color__getsa_DarkCyan() { return known_result(50); }
void* behaviour::Color__getsa_DarkGoldenrod() { return known_result(51); }
void* behaviour::Color__getsa_DarkGray() { return known_result(52); }
void* behaviour::Color__getsa_DarkGreen() { return known_result(53); }
void* behaviour::Color__getsa_DarkKhaki() { return known_result(54); }
void* behaviour::Color__getsa_DarkMagenta() { return known_result(55); }
void* behaviour::Color__getsa_DarkOliveGreen() { return known_result(56); }
void* behaviour::Color__getsa_DarkOrange() { return known_result(57); }
void* behaviour::Color__getsa_DarkOrchid() { return known_result(58); }
void* behaviour::Color__getsa_DarkRed() { return known_result(59); }
void* behaviour::Color__getsa_DarkSalmon() { return known_result(60); }
void* behaviour::Color__getsa_DarkSeaGreen() { return known_result(61); }
void* behaviour::Color__getsa_DarkSlateBlue() { return known_result(62); }
void* behaviour::Color__getsa_DarkSlateGray() { return known_result(63); }
void* behaviour::Color__getsa_DarkTurquoise() { return known_result(64); }
void* behaviour::Color__getsa_DarkViolet() { return known_result(65); }
void* behaviour::Color__getsa_DeepPink() { return known_result(66); }
void* behaviour::Color__getsa_DeepSkyBlue() { return known_result(67); }
void* behaviour::Color__getsa_DimGray() { return known_result(68); }
void* behaviour::Color__getsa_DodgerBlue() { return known_result(69); }
void* behaviour::Color__getsa_Firebrick() { return known_result(70); }
void* behaviour::Color__getsa_FloralWhite() { return known_result(71); }
void* behaviour::Color__getsa_ForestGreen() { return known_result(72); }
void* behaviour::Color__getsa_Fuchsia() { return known_result(73); }
void* behaviour::Color__getsa_Gainsboro() { return known_result(74); }
void* behaviour::Color__getsa_GhostWhite() { return known_result(75); }
void* behaviour::Color__getsa_Gold() { return known_result(76); }
void* behaviour::Color__getsa_Goldenrod() { return known_result(77); }
void* behaviour::Color__getsa_Gray() { return known_result(78); }
void* behaviour::Color__getsa_Green() { return known_result(79); }
void* behaviour::Color__getsa_GreenYellow() { return known_result(80); }
void* behaviour::Color__getsa_Honeydew() { return known_result(81); }
void* behaviour::Color__getsa_HotPink() { return known_result(82); }
void* behaviour::Color__getsa_IndianRed() { return known_result(83); }
void* behaviour::Color__getsa_Indigo() { return known_result(84); }
void* behaviour::Color__getsa_Ivory() { return known_result(85); }
void* behaviour::Color__getsa_Khaki() { return known_result(86); }
void* behaviour::Color__getsa_Lavender() { return known_result(87); }
void* behaviour::Color__getsa_LavenderBlush() { return known_result(88); }
void* behaviour::Color__getsa_LawnGreen() { return known_result(89); }
void* behaviour::Color__getsa_LemonChiffon() { return known_result(90); }
void* behaviour::Color__getsa_LightBlue() { return known_result(91); }
void* behaviour::Color__getsa_LightCoral() { return known_result(92); }
void* behaviour::Color__getsa_LightCyan() { return known_result(93); }
void* behaviour::Color__getsa_LightGoldenrodYellow() { return known_result(94); }
// The same number as kLightGray, which the HTML translation treats specially.
void* behaviour::Color__getsa_LightGray() { return known_result(95); }
void* behaviour::Color__getsa_LightGreen() { return known_result(96); }
void* behaviour::Color__getsa_LightPink() { return known_result(97); }
void* behaviour::Color__getsa_LightSalmon() { return known_result(98); }
void* behaviour::Color__getsa_LightSeaGreen() { return known_result(99); }
void* behaviour::Color__getsa_LightSkyBlue() { return known_result(100); }
void* behaviour::Color__getsa_LightSlateGray() { return known_result(101); }
void* behaviour::Color__getsa_LightSteelBlue() { return known_result(102); }
void* behaviour::Color__getsa_LightYellow() { return known_result(103); }
void* behaviour::Color__getsa_Lime() { return known_result(104); }
void* behaviour::Color__getsa_LimeGreen() { return known_result(105); }
void* behaviour::Color__getsa_Linen() { return known_result(106); }
void* behaviour::Color__getsa_Magenta() { return known_result(107); }
void* behaviour::Color__getsa_Maroon() { return known_result(108); }
void* behaviour::Color__getsa_MediumAquamarine() { return known_result(109); }
void* behaviour::Color__getsa_MediumBlue() { return known_result(110); }
void* behaviour::Color__getsa_MediumOrchid() { return known_result(111); }
void* behaviour::Color__getsa_MediumPurple() { return known_result(112); }
void* behaviour::Color__getsa_MediumSeaGreen() { return known_result(113); }
void* behaviour::Color__getsa_MediumSlateBlue() { return known_result(114); }
void* behaviour::Color__getsa_MediumSpringGreen() { return known_result(115); }
void* behaviour::Color__getsa_MediumTurquoise() { return known_result(116); }
void* behaviour::Color__getsa_MediumVioletRed() { return known_result(117); }
void* behaviour::Color__getsa_MidnightBlue() { return known_result(118); }
void* behaviour::Color__getsa_MintCream() { return known_result(119); }
void* behaviour::Color__getsa_MistyRose() { return known_result(120); }
void* behaviour::Color__getsa_Moccasin() { return known_result(121); }
void* behaviour::Color__getsa_NavajoWhite() { return known_result(122); }
void* behaviour::Color__getsa_Navy() { return known_result(123); }
void* behaviour::Color__getsa_OldLace() { return known_result(124); }
void* behaviour::Color__getsa_Olive() { return known_result(125); }
void* behaviour::Color__getsa_OliveDrab() { return known_result(126); }
void* behaviour::Color__getsa_Orange() { return known_result(127); }
void* behaviour::Color__getsa_OrangeRed() { return known_result(128); }
void* behaviour::Color__getsa_Orchid() { return known_result(129); }
void* behaviour::Color__getsa_PaleGoldenrod() { return known_result(130); }
void* behaviour::Color__getsa_PaleGreen() { return known_result(131); }
void* behaviour::Color__getsa_PaleTurquoise() { return known_result(132); }
void* behaviour::Color__getsa_PaleVioletRed() { return known_result(133); }
void* behaviour::Color__getsa_PapayaWhip() { return known_result(134); }
void* behaviour::Color__getsa_PeachPuff() { return known_result(135); }
void* behaviour::Color__getsa_Peru() { return known_result(136); }
void* behaviour::Color__getsa_Pink() { return known_result(137); }
void* behaviour::Color__getsa_Plum() { return known_result(138); }
void* behaviour::Color__getsa_PowderBlue() { return known_result(139); }
void* behaviour::Color__getsa_Purple() { return known_result(140); }
void* behaviour::Color__getsa_Red() { return known_result(141); }
void* behaviour::Color__getsa_RosyBrown() { return known_result(142); }
void* behaviour::Color__getsa_RoyalBlue() { return known_result(143); }
void* behaviour::Color__getsa_SaddleBrown() { return known_result(144); }
void* behaviour::Color__getsa_Salmon() { return known_result(145); }
void* behaviour::Color__getsa_SandyBrown() { return known_result(146); }
void* behaviour::Color__getsa_SeaGreen() { return known_result(147); }
void* behaviour::Color__getsa_SeaShell() { return known_result(148); }
void* behaviour::Color__getsa_Sienna() { return known_result(149); }
void* behaviour::Color__getsa_Silver() { return known_result(150); }
void* behaviour::Color__getsa_SkyBlue() { return known_result(151); }
void* behaviour::Color__getsa_SlateBlue() { return known_result(152); }
void* behaviour::Color__getsa_SlateGray() { return known_result(153); }
void* behaviour::Color__getsa_Snow() { return known_result(154); }
void* behaviour::Color__getsa_SpringGreen() { return known_result(155); }
void* behaviour::Color__getsa_SteelBlue() { return known_result(156); }
void* behaviour::Color__getsa_Tan() { return known_result(157); }
void* behaviour::Color__getsa_Teal() { return known_result(158); }
void* behaviour::Color__getsa_Thistle() { return known_result(159); }
void* behaviour::Color__getsa_Tomato() { return known_result(160); }
void* behaviour::Color__getsa_Turquoise() { return known_result(161); }
void* behaviour::Color__getsa_Violet() { return known_result(162); }
void* behaviour::Color__getsa_Wheat() { return known_result(163); }
void* behaviour::Color__getsa_White() { return known_result(164); }
void* behaviour::Color__getsa_WhiteSmoke() { return known_result(165); }
void* behaviour::Color__getsa_Yellow() { return known_result(166); }
// The last valid number; 168 would give the empty colour.
void* behaviour::Color__getsa_YellowGreen() { return known_result(167); }

// ==== ColorTranslator =================================================================================
// HTML: "" for the empty colour, the name of a named colour, otherwise "#RRGGBB"; read back from
// "#RRGGBB", "#RGB" (each digit doubled) or a colour name, opaque; a null or empty text gives the empty
// colour. HTML spells light gray "LightGrey", both ways. OLE and Win32: 0x00BBGGRR; on the way back an
// opaque colour, the known colour of that value when there is one (the first in table order).

namespace {

// Takes both letter cases and marks anything else with -1, which can't be confused with the digit
// 0.
int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}
// Reads every character as a hex digit and fails on the first that isn't one. It doesn't check the
// length: the callers pass 3 or 6 digits, and beyond 8 the leading ones would be shifted out.
// After a failure the output holds only a partial value.
bool parse_hex(const std::u16string& text, uint32_t& out) {
    out = 0;
    for (char16_t c : text) {
        int d = hex_digit(c);
        if (d < 0) return false;
        // Each digit moves the earlier ones up by four bits: "F80" grows from 0xF to 0xF8 to
        // 0xF80.
        out = out << 4 | static_cast<uint32_t>(d);
    }
    return true;
}
// Swaps red and blue and drops alpha: orange 0xFFFFA500 becomes 0x0000A5FF.
uint32_t win32_of(uint32_t argb) { return channel(argb, 16) | channel(argb, 8) << 8 | channel(argb, 0) << 16; }
// Undoes the swap and sets alpha to 255; the top byte of the input is ignored. The value 255 has
// only its lowest byte set, so it becomes 0xFFFF0000 and is returned as the known Red.
void* from_win32(int32_t v) {
    auto bits = static_cast<uint32_t>(v);
    uint32_t argb = pack(255, bits & 0xFFu, bits >> 8 & 0xFFu, bits >> 16 & 0xFFu);
    // The first match wins, so 0x00FFFF00 gives Aqua and not Cyan. Transparent can't match,
    // because its alpha is 0 and the value sought is opaque.
    for (int k = 0; k < kKnownCount; ++k)
        if (kNamed[k].argb == argb) return known_result(kFirstKnown + k);
    return argb_color(argb);
}
// Must stay the number of the LightGray row in kNamed.
constexpr int kLightGray = 95;
constexpr char16_t kHtmlLightGray[] = u"LightGrey";

}  // namespace

// Tries the hex forms first, then the HTML spelling of light gray, then the table. Letter case
// doesn't matter in any of them.
void* behaviour::ColorTranslator__FromHtml(const PyStringArg* p0) {
    if (p0 == nullptr || p0->length <= 0) return new_color({});
    std::u16string text = py::text_of(*p0);
    uint32_t v = 0;
    // The length is tested before parsing, so only six digits reach parse_hex here. The digits
    // carry no alpha, hence the 0xFF000000: "#FF8000" becomes 0xFFFF8000.
    if (text[0] == u'#' && text.size() == 7 && parse_hex(text.substr(1), v)) return argb_color(0xFF000000u | v);
    // A text that starts with # but fails both forms runs on through the name searches and ends in
    // the exception.
    if (text[0] == u'#' && text.size() == 4 && parse_hex(text.substr(1), v)) {
        // Multiplying by 17 (0x11) repeats a hex digit: 8 becomes 136, which is 0x88. So "#F80"
        // gives red 255, green 136 and blue 0.
        uint32_t r = v >> 8 & 0xFu, g = v >> 4 & 0xFu, b = v & 0xFu;
        return argb_color(pack(255, r * 17u, g * 17u, b * 17u));
    }
    // The table has only the spelling "LightGray", so this one must be caught before the exception
    // below. "LightGray" itself is still accepted through the table.
    if (same_name(text, kHtmlLightGray)) return known_result(kLightGray);
    if (int known = known_by_name(text)) return known_result(known);
    std::string msg = "'" + to_utf8(text) + "' is not a valid HTML colour.";
    raise("System.ArgumentException", msg.c_str());
    return nullptr;
}
// OLE and Win32 values are read in the same way here, so a change to from_win32 affects both.
void* behaviour::ColorTranslator__FromOle(int32_t p0) { return from_win32(p0); }
void* behaviour::ColorTranslator__FromWin32(int32_t p0) { return from_win32(p0); }
// A colour from components loses its alpha: 0x80FF0000 is written "#FF0000", and FromHtml reads
// that back as opaque.
void* behaviour::ColorTranslator__ToHtml(const VariantArg* p0) {
    ColorValue c = read_color(handle_of(p0));
    std::u16string text;
    // Must come before the general name case, which would write the table's "LightGray".
    if (c.state == kKnown && c.known == kLightGray) text = kHtmlLightGray;
    else if (c.state == kKnown || c.state == kNamedOnly) text = name_of(c);
    else if (c.state != kEmpty) text = u"#" + hex_text(c.argb & 0xFFFFFFu, 6, true);
    return gen::string_result(text_value(text));
}
// Alpha and state play no part, so the empty colour gives 0, the same as black. The top byte is
// zero, so the result is never negative.
int32_t behaviour::ColorTranslator__ToOle(const VariantArg* p0) {
    return static_cast<int32_t>(win32_of(read_color(handle_of(p0)).argb));
}
int32_t behaviour::ColorTranslator__ToWin32(const VariantArg* p0) {
    return static_cast<int32_t>(win32_of(read_color(handle_of(p0)).argb));
}

namespace {

// Builds the text form that is registered below for colour objects.
std::u16string color_text(void* h) {
    ColorValue c = read_color(h);
    // Tested first, because an empty colour would otherwise be written as four zero components.
    if (c.state == kEmpty) return to_u16("Color [Empty]");
    // Here name_of gives the table's spelling for a known colour and the text as it was given for
    // an unknown name.
    if (c.state == kKnown || c.state == kNamedOnly) return to_u16("Color [") + name_of(c) + to_u16("]");
    // Turns the channel at the given shift into decimal text, so a colour from 0x80FF0000 ends as
    // "Color [A=128, R=255, G=0, B=0]".
    auto part = [&](int shift) { return std::to_string(channel(c.argb, shift)); };
    return to_u16("Color [A=" + part(24) + ", R=" + part(16) + ", G=" + part(8) + ", B=" + part(0) + "]");
}

// The variable exists only so that its initializer runs during static initialization and registers
// color_text, with no explicit call needed. Its value isn't read in this code.
const bool kTextRegistered = [] {
    gen::register_formatter(runtime_name::Color, color_text);
    return true;
}();

}  // namespace
