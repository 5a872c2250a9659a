// What the stand-in's XMP value classes give as their XMP text (GetXmpRepresentation, also what a package
// keeps for a value set through it): a simple value is its text (True or False, an integer, a real, an
// escaped text, a date in XmpDate's ISO 8601 format, numerator/denominator, token[:value], a GUID after its
// prefix); a structured value (the complex types and colorants, a Photoshop layer, the dynamic-media
// values) is an rdf:Description that declares its namespace and holds one element per field with a value.
//
// The constructors from text read the text as the value (a FormatException when it is none), and the date
// and GUID constructors keep their value, so that the text is that of the value given.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/xmp_schemas_photoshop.h>
#include <behaviour/xmp_schemas_xmpdm.h>
#include <behaviour/xmp_types.h>
#include <behaviour/xmp_types_basic.h>
#include <behaviour/xmp_types_complex.h>
#include <behaviour/xmp_types_complex_colorant.h>
#include <behaviour/xmp_types_complex_dimensions.h>
#include <behaviour/xmp_types_complex_font.h>
#include <behaviour/xmp_types_complex_resourceevent.h>
#include <behaviour/xmp_types_complex_resourceref.h>
#include <behaviour/xmp_types_complex_thumbnail.h>
#include <behaviour/xmp_types_complex_version.h>
#include <behaviour/xmp_types_derived.h>
#include <standin/python_side.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "xmp/xmp_common.h"

using namespace standin;
using standin::py::Value;

namespace {

using Tag = Value::Tag;

// XmpDate hands this out as its Format and as Iso8601Format, but date_text does not read it: it
// builds the same layout with snprintf. The two have to be changed together.
const char kDateFormat[] = "yyyy-MM-ddTHH:mm:ss.ffzzz";
// A tick is 100 nanoseconds, so a day has 24 * 3600 * 10000000 ticks.
constexpr int64_t kTicksPerDay = 864000000000;
constexpr int64_t kTicksPerSecond = 10000000;
// A raw DateTime keeps its ticks in the low 62 bits and its kind in the top two, so the mask has
// to be applied before any arithmetic.
constexpr uint64_t kTicksMask = 0x3FFFFFFFFFFFFFFFull;
constexpr uint64_t kKindUtc = 0x4000000000000000ull;

gen::Instance* instance(const Value& v) { return v.tag == Tag::Object ? dynamic_cast<gen::Instance*>(v.obj) : nullptr; }

// A property stored as Null counts as absent, so callers have a single case to handle.
const Value* field(const gen::Instance* inst, const char* name) {
    auto it = inst->props.find(name);
    return it != inst->props.end() && it->second.tag != Tag::Null ? &it->second : nullptr;
}

std::string text_of(const Value& v) { return v.tag == Tag::String ? to_utf8(v.text) : std::string(); }

std::string real_text(double d) {
    char buf[64];
    // The value is narrowed to float first, so that a float widened to double gets its short text
    // back: 0.1f gives "0.1" instead of a long tail of digits. to_chars ignores the locale and
    // writes no terminating null, hence the end pointer.
    auto end = std::to_chars(buf, buf + sizeof buf, static_cast<float>(d)).ptr;
    return std::string(buf, end);
}

// ---- dates ----

// Days since 0001-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of a year.
    y -= m <= 2;
    // Integer division rounds towards zero; the - 399 makes it round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days before the month, counted from March: 1 March gives 2 / 5 = 0, and 1 January gives (153
    // * 10 + 2) / 5 = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days. For 0001-01-01 the shifted year is 0 and doe is 306, so
    // the result is 0.
    return era * 146097 + doe - 306;  // 0000-03-01 based, moved to 0001-01-01
}

// The inverse of days_from_civil. For z = 0 the shifted day is 306, so yoe = 0, doy = 306 and mp =
// 10, which gives d = 1, m = 1 and y = 1.
void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 306;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The three corrections take out the leap days, so the last day of a long period stays in its
    // year. For doe = 146096, the last day of an era, this is (146096 - 100 + 4 - 1) / 365 = 399,
    // where a plain division would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

// Works out to 0, as traced above. Formatting and parsing both go through it, so they share one
// origin.
const int64_t kDaysBefore1 = days_from_civil(1, 1, 1);

// A DateTime value (ticks with the kind bits) in the date format: a UTC value ends in +00:00, a value of
// no kind has no zone.
std::string date_text(int64_t raw) {
    const auto bits = static_cast<uint64_t>(raw);
    const auto ticks = static_cast<int64_t>(bits & kTicksMask);
    int64_t y, m, d;
    civil_from_days(ticks / kTicksPerDay + kDaysBefore1, y, m, d);
    const int64_t in_day = ticks % kTicksPerDay;
    char buf[128];  // room for any int64 fields, though a DateTime gives at most 22 characters
    // The fraction is cut to hundredths, not rounded: 45.678 seconds are written as 45.67. A raw
    // value of 0 gives 0001-01-01T00:00:00.00.
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%02lld", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(in_day / 36000000000),
                  static_cast<long long>(in_day / 600000000 % 60), static_cast<long long>(in_day / kTicksPerSecond % 60),
                  static_cast<long long>(in_day / 100000 % 100));
    return std::string(buf) + ((bits & ~kTicksMask) != 0 ? "+00:00" : "");
}

// Reads exactly n digits. The cursor moves only on success, but out may have been changed on
// failure, so callers must not use it then.
bool digits(const std::string& s, size_t& at, size_t n, int64_t& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) {
        char c = s[at + k];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    at += n;
    return true;
}

// An ISO 8601 date: YYYY-MM-DD, then optionally Thh:mm[:ss[.fraction]] and Z or +hh:mm / -hh:mm. A value
// with a zone becomes a UTC value.
bool parse_date(const std::string& s, int64_t& out) {
    size_t at = 0;
    int64_t y, mo, d, h = 0, mi = 0, sec = 0, frac = 0;
    // The order within the chain matters: each bounds test comes before the s[at++] that relies on
    // it, and each digits call starts where the last one stopped.
    if (!digits(s, at, 4, y) || at >= s.size() || s[at++] != '-' || !digits(s, at, 2, mo) || at >= s.size() ||
        s[at++] != '-' || !digits(s, at, 2, d))
        return false;
    static const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1]) return false;
    // The table allows 29 days in February, and this line refuses the 29th in common years:
    // 1900-02-29 fails, 2000-02-29 passes.
    if (mo == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return false;
    bool zoned = false;
    int64_t offset_minutes = 0;
    // A zone is accepted only after a time. In "2024-05-01Z" the Z is left unread and the final
    // length check refuses the text.
    if (at < s.size() && s[at] == 'T') {
        ++at;
        if (!digits(s, at, 2, h) || at >= s.size() || s[at++] != ':' || !digits(s, at, 2, mi)) return false;
        if (at < s.size() && s[at] == ':') {
            ++at;
            if (!digits(s, at, 2, sec)) return false;
            if (at < s.size() && s[at] == '.') {
                ++at;
                int64_t scale = 100000;  // microseconds of the first digit
                size_t first = at;
                while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
                    // Digits after the sixth are read but add nothing, because scale has reached 0
                    // by then: ".5" gives 500000 microseconds and ".123456789" gives 123456.
                    if (scale > 0) frac += (s[at] - '0') * scale;
                    scale /= 10;
                    ++at;
                }
                if (at == first) return false;
            }
        }
        // Checked after the optional seconds, which stay 0 when not given. Neither 24:00 nor a
        // leap second of 60 is accepted.
        if (h > 23 || mi > 59 || sec > 59) return false;
        if (at < s.size() && s[at] == 'Z') {
            zoned = true;
            ++at;
        } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
            const int sign = s[at++] == '-' ? -1 : 1;
            int64_t oh, om;
            if (!digits(s, at, 2, oh) || at >= s.size() || s[at++] != ':' || !digits(s, at, 2, om) || oh > 14 || om > 59)
                return false;
            zoned = true;
            offset_minutes = sign * (oh * 60 + om);
        }
    }
    // The whole text must have been used up, so trailing blanks or other characters make it no
    // date.
    if (at != s.size()) return false;
    // Subtracting the offset turns local time into UTC: 2024-05-01T02:00+02:00 becomes midnight of
    // that day. The fraction is in microseconds, hence the factor 10 to ticks.
    int64_t ticks = (days_from_civil(y, mo, d) - kDaysBefore1) * kTicksPerDay +
                    ((h * 60 + mi - offset_minutes) * 60 + sec) * kTicksPerSecond + frac * 10;
    // An offset can push a date below the first tick: 0001-01-01T00:00+01:00 would be one hour
    // before the start, so it is refused.
    if (ticks < 0 || static_cast<uint64_t>(ticks) > kTicksMask) return false;
    // A text without a zone leaves the kind bits clear, and date_text then writes it without a
    // zone again.
    out = zoned ? static_cast<int64_t>(static_cast<uint64_t>(ticks) | kKindUtc) : ticks;
    return true;
}

// ---- GUIDs ----

// The 16 bytes of a GUID in their managed order as lower-case text with dashes.
std::string guid_text(const uint8_t* b) {
    // The first three groups of a managed GUID are little-endian, so their bytes are read
    // backwards, while the last eight stay in order. The bytes 00 to 0f in sequence give
    // 03020100-0504-0706-0809-0a0b0c0d0e0f.
    static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string out;
    for (int k = 0; k < 16; ++k) {
        if (k == 4 || k == 6 || k == 8 || k == 10) out += '-';
        out += py::hex(&b[kOrder[k]], 1);
    }
    return out;
}

// A GUID at the end of a text (32 hex digits, with or without the four dashes); the text before it is the
// prefix.
bool parse_guid(const std::string& s, std::string& prefix, uint8_t* out) {
    static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // The dashed length is tried first, then the plain one. For "uuid:" followed by 32 digits, the
    // last 36 characters start with "uid:" and fail, then the last 32 match and "uuid:" is the
    // prefix.
    for (size_t length : {size_t(36), size_t(32)}) {
        if (s.size() < length) continue;
        const std::string g = s.substr(s.size() - length);
        std::string hex;
        bool ok = true;
        for (size_t k = 0; k < g.size() && ok; ++k) {
            const bool dash_place = length == 36 && (k == 8 || k == 13 || k == 18 || k == 23);
            if (dash_place) {
                ok = g[k] == '-';
            } else if (std::isxdigit(static_cast<unsigned char>(g[k]))) {
                hex += g[k];
            } else {
                ok = false;
            }
        }
        if (!ok) continue;
        // Reached only with 32 checked hex digits, so stoi cannot fail and out stays untouched for
        // a text that is no GUID. Writing through kOrder undoes the order that guid_text reads in.
        for (int k = 0; k < 16; ++k) out[kOrder[k]] = static_cast<uint8_t>(std::stoi(hex.substr(2 * k, 2), nullptr, 16));
        prefix = s.substr(0, s.size() - length);
        return true;
    }
    return false;
}

// ---- structured values ----

enum class Kind { Text, Int, Real, Bool, Date, Guid, TextSeq, Value, Choice };

// One row of the table that drives the rendering: prop is the property looked up in the instance,
// name the XML element it is written as, and kind the way its value becomes text.
struct Field {
    const char* prop;
    const char* name;
    Kind kind;
    const char* const* choices = nullptr;  // Choice: the texts of the values 0, 1, ... (null-terminated)
    int first = 0;                         // Choice: the value of the first text
    int unset = -1;                        // Choice: the value a field never set has (-1: none)
};

// How one class is rendered. runtime is its full type name, and prefix and uri serve both the
// xmlns declaration and the getters of ComplexTypeBase.
struct Form {
    const char* runtime;
    const char* prefix;
    const char* uri;
    std::vector<Field> fields;
};

// The closing nullptr is what ends the search in field_text, so each such list needs it.
const char* const kColorModes[] = {"CMYK", "RGB", "LAB", nullptr};
const char* const kColorTypes[] = {"PROCESS", "SPOT", nullptr};
const char* const kProjectTypes[] = {"movie", "still", "audio", "custom", nullptr};

// A colorant's fields: its swatch name, its mode (that of its class), its type (process unless set), then
// its own components.
std::vector<Field> colorant(int mode, std::vector<Field> own) {
    // The mode passed in serves as the value of a Mode never set, so each colorant names its
    // colour model without its constructor having to store one.
    std::vector<Field> out = {{"SwatchName", "swatchName", Kind::Text},
                              {"Mode", "mode", Kind::Choice, kColorModes, 1, mode},
                              {"ColorType", "type", Kind::Choice, kColorTypes, 1, 1}};
    out.insert(out.end(), own.begin(), own.end());
    return out;
}

const std::vector<Form>& forms() {
    // Built on the first call and kept for the life of the program, so the pointers that form_of
    // returns stay valid. Fields are written in the order they are listed here.
    static const std::vector<Form> kForms = {
        {runtime_name::Dimensions, "stDim", xmp::kTypeDimensions,
         {{"Width", "w", Kind::Real}, {"Height", "h", Kind::Real}, {"Units", "unit", Kind::Text}}},
        {runtime_name::XmpFont, "stFnt", xmp::kTypeFont,
         {{"FontName", "fontName", Kind::Text}, {"FontFamily", "fontFamily", Kind::Text},
          {"FontFace", "fontFace", Kind::Text}, {"FontType", "fontType", Kind::Text},
          {"Version", "versionString", Kind::Text}, {"IsComposite", "composite", Kind::Bool},
          {"FontFileName", "fontFileName", Kind::Text}, {"ChildFontFiles", "childFontFiles", Kind::TextSeq}}},
        {runtime_name::ResourceEvent, "stEvt", xmp::kTypeResourceEvent,
         {{"Action", "action", Kind::Text}, {"Changed", "changed", Kind::Text},
          {"InstanceId", "instanceID", Kind::Guid}, {"Parameters", "parameters", Kind::Text},
          {"SofwareAgentName", "softwareAgent", Kind::Text}, {"ActionDate", "when", Kind::Date}}},
        {runtime_name::ResourceRef, "stRef", xmp::kTypeResourceRef,
         {{"AlternatePaths", "alternatePaths", Kind::TextSeq}, {"DocumentUri", "documentID", Kind::Text},
          {"FilePathUri", "filePath", Kind::Text}, {"InstanceId", "instanceID", Kind::Text}}},
        {runtime_name::Thumbnail, "xmpGImg", xmp::kGraphicsThumbnail,
         {{"Width", "width", Kind::Int}, {"Height", "height", Kind::Int}, {"ImageBase64", "image", Kind::Text}}},
        {runtime_name::Version, "stVer", xmp::kTypeVersion,
         {{"Comments", "comments", Kind::Text}, {"VersionEvent", "event", Kind::Value},
          {"Modifier", "modifier", Kind::Text}, {"ModifiedDate", "modifyDate", Kind::Date},
          {"VersionText", "version", Kind::Text}}},
        {runtime_name::ColorantCmyk, "xmpG", xmp::kGraphics,
         colorant(1, {{"Cyan", "cyan", Kind::Real}, {"Magenta", "magenta", Kind::Real},
                   {"Yellow", "yellow", Kind::Real}, {"Black", "black", Kind::Real}})},
        {runtime_name::ColorantLab, "xmpG", xmp::kGraphics,
         colorant(3, {{"L", "L", Kind::Real}, {"A", "A", Kind::Int}, {"B", "B", Kind::Int}})},
        {runtime_name::ColorantRgb, "xmpG", xmp::kGraphics,
         colorant(2, {{"Red", "red", Kind::Int}, {"Green", "green", Kind::Int}, {"Blue", "blue", Kind::Int}})},
        {runtime_name::ColorantBase, "xmpG", xmp::kGraphics, colorant(1, {})},
        {runtime_name::PhotoshopLayer, "photoshop", xmp::kPhotoshop,
         {{"Name", "LayerName", Kind::Text}, {"Text", "LayerText", Kind::Text}}},
        {runtime_name::ProjectLink, "xmpDM", xmp::kXmpDm,
         {{"Path", "path", Kind::Text}, {"Type", "type", Kind::Choice, kProjectTypes, 0, 0}}},
        {runtime_name::Time, "xmpDM", xmp::kXmpDm,
         {{"Scale", "scale", Kind::Value}, {"Value", "value", Kind::Int}}},
        {runtime_name::Timecode, "xmpDM", xmp::kXmpDm,
         {{"Format", "timeFormat", Kind::Value}, {"TimeValue", "timeValue", Kind::Text}}},
    };
    return kForms;
}

const Form* form_of(const Type* type) {
    for (const Form& f : forms()) {
        // An exact comparison: a derived class does not take over the form of its base and needs
        // an entry of its own.
        if (type->full_name == f.runtime) return &f;
    }
    return nullptr;
}

// The text of one field, false when the field has no value to write.
bool field_text(const Field& f, const Value* v, std::string& out) {
    // Lets a missing value through just for the kinds that have a default: numbers give 0, Bool
    // gives False and a Choice its unset value. The other kinds stop here, which is why the cases
    // below may use v without a test. Dimensions with nothing set thus writes w and h as 0 and
    // leaves out unit.
    if (v == nullptr && !(f.kind == Kind::Choice && f.unset >= 0) && f.kind != Kind::Int && f.kind != Kind::Real &&
        f.kind != Kind::Bool)
        return false;
    switch (f.kind) {
        // out is filled before the tag is tested, so it has a meaning only when the function
        // returns true.
        case Kind::Text: out = xmp::escaped(text_of(*v)); return v->tag == Tag::String;
        case Kind::Int: out = std::to_string(v != nullptr ? gen::int_of(*v) : 0); return true;
        case Kind::Real: out = real_text(v != nullptr ? gen::double_of(*v) : 0.0); return true;
        case Kind::Bool: out = v != nullptr && gen::int_of(*v) != 0 ? "True" : "False"; return true;
        case Kind::Date: out = date_text(v->i); return v->tag == Tag::DateTime;
        case Kind::Guid: out = guid_text(v->guid); return v->tag == Tag::Guid;
        case Kind::TextSeq: {
            const coll::Values* items = gen::array_values(*v);
            if (items == nullptr) return false;
            out = "<rdf:Seq>";
            // An array without items still gives an empty rdf:Seq, and an item that is no string
            // gives an empty rdf:li.
            for (const Value& item : *items) out += "<rdf:li>" + xmp::escaped(text_of(item)) + "</rdf:li>";
            out += "</rdf:Seq>";
            return true;
        }
        case Kind::Value: {
            // A value object may itself be structured, in which case its whole rdf:Description is
            // nested here, through value_text and structured again.
            if (xmp::value_text(*v, out)) return true;
            std::u16string named;  // a named value (a time format): its name
            if (v->tag != Tag::Object || !v->obj->to_string(named)) return false;
            out = xmp::escaped(to_utf8(named));
            return true;
        }
        case Kind::Choice: {
            // The mode of a ColorantRgb left unset is 2; with first = 1 the match is at k = 1,
            // "RGB". A number that has no text in the list leaves the field out.
            const int64_t value = v != nullptr ? gen::int_of(*v) : f.unset;
            for (int k = 0; f.choices[k] != nullptr; ++k) {
                if (value == f.first + k) {
                    out = f.choices[k];
                    return true;
                }
            }
            return false;
        }
    }
    return false;
}

// Tells whether a text can stand as an XML namespace prefix; a colon or a leading digit, for
// example, rules it out.
bool name_like(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    }
    return true;
}

std::string description(const std::string& prefix, const std::string& uri, const std::string& fields) {
    std::string open = "<rdf:Description";
    // The prefix of a plain ComplexTypeBase comes from the caller. One that is empty or no proper
    // name would break the tag, so the declaration is left out instead.
    if (name_like(prefix)) open += " xmlns:" + prefix + "=\"" + xmp::escaped(uri) + "\"";
    return fields.empty() ? open + "/>" : open + ">" + fields + "</rdf:Description>";
}

std::string structured(const gen::Instance* inst, const Form& form) {
    std::string fields;
    for (const Field& f : form.fields) {
        std::string text;
        // The text from field_text is already escaped or is markup, so it goes between the tags as
        // it is; escaping it again would spoil nested values.
        if (field_text(f, field(inst, f.prop), text))
            fields += std::string("<") + form.prefix + ":" + f.name + ">" + text + "</" + form.prefix + ":" + f.name + ">";
    }
    return description(form.prefix, form.uri, fields);
}

// Walks up the base classes, so unlike form_of it also recognises classes derived from the one
// asked for.
const Type* find_type(const Type* type, const char* full_name) {
    for (; type != nullptr; type = type->base) {
        if (type->full_name == full_name) return type;
    }
    return nullptr;
}

// The XMP text of a value object of the simple classes (and their derived ones): false for another object.
bool simple_text(const gen::Instance* inst, std::string& out) {
    const Type* type = inst->type();
    // Looked up once for all branches. An unset Value falls back to a default in each of them and
    // the function still returns true, since the class itself is known.
    const Value* value = field(inst, "Value");
    if (find_type(type, runtime_name::XmpText)) {
        out = value != nullptr ? xmp::escaped(text_of(*value)) : std::string();
    } else if (find_type(type, runtime_name::XmpBoolean)) {
        out = value != nullptr && gen::int_of(*value) != 0 ? "True" : "False";
    } else if (find_type(type, runtime_name::XmpInteger)) {
        out = std::to_string(value != nullptr ? gen::int_of(*value) : 0);
    } else if (find_type(type, runtime_name::XmpReal)) {
        out = real_text(value != nullptr ? gen::double_of(*value) : 0.0);
    } else if (find_type(type, runtime_name::XmpDate)) {
        // An unset date is rendered from 0 ticks, as 0001-01-01T00:00:00.00.
        out = date_text(value != nullptr ? value->i : 0);
    } else if (find_type(type, runtime_name::Rational)) {
        const Value* n = field(inst, "Numerator");
        const Value* d = field(inst, "Denominator");
        // Written without reducing: 300 and 2 give "300/2", and a part never set counts as 0.
        out = std::to_string(n != nullptr ? gen::int_of(*n) : 0) + "/" + std::to_string(d != nullptr ? gen::int_of(*d) : 0);
    } else if (find_type(type, runtime_name::RenditionClass)) {
        const Value* token = field(inst, "Token");
        out = token != nullptr ? xmp::escaped(text_of(*token)) : std::string();
        // The colon belongs to the value and is written only with it, so a class with just a token
        // is the bare token.
        if (value != nullptr && !text_of(*value).empty()) out += ":" + xmp::escaped(text_of(*value));
    } else if (find_type(type, runtime_name::XmpGuid)) {
        const Value* prefix = field(inst, "Prefix");
        out = (prefix != nullptr ? xmp::escaped(text_of(*prefix)) : std::string()) +
              (value != nullptr && value->tag == Tag::Guid ? guid_text(value->guid) : std::string());
    } else if (type->full_name == runtime_name::ComplexTypeBase) {
        // Reached only for ComplexTypeBase itself, not for derived classes. It has no known
        // fields, so the result is an empty rdf:Description that declares the namespace it was
        // made with.
        const Value* prefix = field(inst, "Prefix");
        const Value* uri = field(inst, "NamespaceUri");
        out = description(prefix != nullptr ? text_of(*prefix) : std::string(), uri != nullptr ? text_of(*uri) : std::string(),
                          std::string());
    } else {
        return false;
    }
    return true;
}

void* representation(void* self) {
    Object* obj = object_of(self);
    if (obj == nullptr) return nullptr;
    std::string out;
    // The result is not tested: for an object of a class without XMP text, out stays empty and the
    // caller gets an empty string, not null.
    xmp::value_text(Value::of_object(obj), out);
    return make_py_str(out);
}

void format_error(const char* what) { raise("System.FormatException", what); }

// The text of a constructor's text argument; false, with the managed exception, for a null one.
bool given_text(const PyStringArg* s, const char* name, std::string& out) {
    // A negative length marks a null string as well as a null pointer does; an empty string is let
    // through, and its parser decides on it.
    if (s == nullptr || s->length < 0) {
        raise("System.ArgumentNullException", (std::string("Value cannot be null. (Parameter '") + name + "')").c_str());
        return false;
    }
    out = to_utf8(py::text_of(*s));
    return true;
}

// A whole text read as a number (an optional sign, no blanks); false with the FormatException otherwise,
// or the OverflowException for an integer beyond the range (a real beyond it is infinite).
template <class N>
bool number_of(const PyStringArg* value, N& out) {
    std::string s;
    if (!given_text(value, "value", s)) return false;
    // from_chars does not accept a leading plus sign, so it is stepped over here.
    const char* begin = s.data() + (!s.empty() && s[0] == '+');
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), out);
    // The whole text must be used up, so "12abc" and "12 " are format errors. A number out of
    // range still moves end past its digits, which lets a well-formed but too large number through
    // to the overflow handling below.
    if (s.empty() || end != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        format_error("The input string was not in a correct format.");
        return false;
    }
    if (ec == std::errc::result_out_of_range) {
        if constexpr (std::is_floating_point_v<N>) {
            // from_chars leaves out as it was when the number is out of range, so the text is read
            // a second time with strtod.
            out = static_cast<N>(std::strtod(s.c_str(), nullptr));  // beyond the range: infinity, below it: 0
            return true;
        }
        raise("System.OverflowException", "Value was either too large or too small for an Int64.");
        return false;
    }
    return true;
}

void* with_value(const char* runtime, const Value& value) {
    void* made = gen::new_instance(runtime);
    // Stores the value directly in the new instance; if it has no Value property, the instance is
    // returned as it is.
    if (Value* slot = gen::property(made, "Value")) *slot = value;
    return made;
}

}  // namespace

std::string xmp::date_xml(int64_t raw) { return date_text(raw); }
std::string xmp::guid_xml(const uint8_t* bytes) { return guid_text(bytes); }

bool xmp::value_text(const Value& v, std::string& out) {
    const gen::Instance* inst = instance(v);
    // False leaves out unchanged and tells the caller that there is no XMP text, so it can try
    // another source, as the Value case of field_text does with the object's own to_string.
    if (inst == nullptr) return false;
    if (const Form* form = form_of(inst->type())) {
        out = structured(inst, *form);
        return true;
    }
    return simple_text(inst, out);
}

// Every value class: the member of XmpTypeBase and of each class that declares it again; the interface's.
void* behaviour::XmpTypeBase__shape_GetXmpRepresentation(const char*, void* self) { return representation(self); }
void* behaviour::IXmpType__GetXmpRepresentation(void* self) { return representation(self); }

// A complex value's prefix and namespace: those of its class, else those it was made with.
namespace {
void* own_or_class(void* self, const char* prop, bool uri) {
    auto* inst = dynamic_cast<gen::Instance*>(object_of(self));
    if (inst == nullptr) return nullptr;
    // The form wins over anything stored in the instance; a Dimensions object always answers
    // "stDim". The stored property counts for classes without a form.
    if (const Form* form = form_of(inst->type())) return make_py_str(uri ? form->uri : form->prefix);
    const Value* v = field(inst, prop);
    return v != nullptr ? gen::string_result(*v) : nullptr;
}
}  // namespace

void* behaviour::ComplexTypeBase__get_Prefix(void* self) { return own_or_class(self, "Prefix", false); }
void* behaviour::ComplexTypeBase__get_NamespaceUri(void* self) { return own_or_class(self, "NamespaceUri", true); }

// ---- constructors that read a text as the value, and those whose argument names no property ----

void* behaviour::XmpBoolean__ctor() { return with_value(runtime_name::XmpBoolean, gen::of_uint(0)); }

void* behaviour::XmpBoolean__ctor(const PyStringArg* value) {
    std::string s;
    if (!given_text(value, "value", s)) return nullptr;
    // Makes the case irrelevant, so "TRUE" and "False" both pass. The cast to unsigned char is
    // needed because tolower is undefined for negative char values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s != "true" && s != "false") {
        format_error("String was not recognized as a valid Boolean.");
        return nullptr;
    }
    return with_value(runtime_name::XmpBoolean, gen::of_uint(s == "true"));
}

void* behaviour::XmpInteger__ctor(const PyStringArg* value) {
    int64_t n = 0;
    // The object is made only after the text has been read, so a bad text leaves just the
    // exception behind.
    return number_of(value, n) ? with_value(runtime_name::XmpInteger, gen::of_int(n)) : nullptr;
}

void* behaviour::XmpReal__ctor(const PyStringArg* value) {
    // The type of f selects the float range for the parsing: "1e39" is beyond it and becomes
    // infinity, although a double could hold it.
    float f = 0;
    return number_of(value, f) ? with_value(runtime_name::XmpReal, gen::of_double(f)) : nullptr;
}

void* behaviour::XmpDate__ctor(int64_t date_time) {
    // The raw bits are kept whole, kind included, so the zone of the rendered text follows the
    // value given.
    void* made = with_value(runtime_name::XmpDate, gen::of_datetime(date_time));
    if (Value* slot = gen::property(made, "Format")) *slot = xmp::text_value(kDateFormat);
    return made;
}

void* behaviour::XmpDate__ctor(const PyStringArg* date_string) {
    std::string s;
    if (!given_text(date_string, "dateString", s)) return nullptr;
    int64_t ticks = 0;
    if (!parse_date(s, ticks)) {
        format_error("String was not recognized as a valid DateTime.");
        return nullptr;
    }
    // ticks already carries the kind bits set by parse_date and its type picks the int64_t
    // overload, so Value and Format are set in one place.
    return behaviour::XmpDate__ctor(ticks);
}

void* behaviour::XmpDate__getsa_Iso8601Format() { return make_py_str(kDateFormat); }

void* behaviour::XmpGuid__ctor(const PyStringArg* value) {
    std::string s;
    if (!given_text(value, "value", s)) return nullptr;
    std::string prefix;
    Value guid;
    // The tag has to be set by hand, as parse_guid fills just the bytes; simple_text and
    // field_text write a GUID only when the tag says so.
    guid.tag = Tag::Guid;
    if (!parse_guid(s, prefix, guid.guid)) {
        format_error("Unrecognized Guid format.");
        return nullptr;
    }
    void* made = with_value(runtime_name::XmpGuid, guid);
    // Stored apart from the GUID and put back in front of it by simple_text. The GUID itself is
    // normalised on the way: 32 upper-case digits come back in lower case with dashes.
    if (Value* slot = gen::property(made, "Prefix")) *slot = xmp::text_value(prefix);
    return made;
}

void* behaviour::XmpGuid__ctor(const uint8_t* guid) {
    // No Prefix is set here, so the text is the bare GUID.
    return with_value(runtime_name::XmpGuid, gen::of_guid(guid));
}

void* behaviour::PhotoshopLayer__ctor(const PyStringArg* layer_name, const PyStringArg* layer_text) {
    void* made = gen::new_instance(runtime_name::PhotoshopLayer);
    // The arguments are called layer_name and layer_text, but the properties are Name and Text,
    // the ones the form of PhotoshopLayer reads and writes as LayerName and LayerText.
    if (Value* slot = gen::property(made, "Name")) *slot = gen::of_string(layer_name);
    if (Value* slot = gen::property(made, "Text")) *slot = gen::of_string(layer_text);
    return made;
}


// A colorant's colour mode is that of its class: CMYK 1, RGB 2, Lab 3 (the colorant enumeration's values).
int32_t behaviour::ColorantBase__get_Mode(void* self) {
    Object* obj = self != nullptr ? object_of(self) : nullptr;
    const std::string& type = obj != nullptr ? obj->type()->full_name : std::string();
    auto ends = [&type](const char* suffix) {
        size_t n = std::char_traits<char>::length(suffix);
        // The size test comes first because type.size() - n is unsigned and would wrap around for
        // a name shorter than the suffix.
        return type.size() >= n && type.compare(type.size() - n, n, suffix) == 0;
    };
    // The leading dot makes the suffix match a whole class name. Everything else, such as
    // ColorantCmyk, ColorantBase or no object at all, gives 1. The numbers have to agree with the
    // modes passed to colorant() in forms().
    return ends(".ColorantRgb") ? 2 : ends(".ColorantLab") ? 3 : 1;
}
