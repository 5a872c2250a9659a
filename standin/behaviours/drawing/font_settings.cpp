// The process-wide font settings (`FontSettings`): the user's font folders, searched before the system's by
// the fonts text layers are drawn in; the replacements tried for a font that is not installed, before the
// metric-compatible substitutes; the fonts allowed (none set: all); the default font, the last before the
// engine's own. No font cache file is kept, so there is none to remove.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/generic.h>
#include <behaviour/root.h>
#include <standin/python_side.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "standin/imaging/text_fonts.h"

using namespace standin;
using Tag = py::Value::Tag;

namespace {

constexpr int kStringsReadBack = 47;  // the string array's place in the instantiation table's read-back list

py::Value text_value(const std::string& s) {
    py::Value v;
    v.tag = Tag::String;
    v.text = to_u16(s);
    return v;
}

void* string_array(const std::vector<std::string>& items) {
    coll::Values values;
    for (const std::string& s : items) values.push_back(text_value(s));
    return coll::new_items(runtime_name::string_array, false, std::move(values));
}

bool null_argument(const char* parameter) {
    raise("System.ArgumentNullException", ("Value cannot be null. (Parameter '" + std::string(parameter) + "')").c_str());
    return false;
}

// The texts of a string array argument; false with a managed exception (null: ArgumentNullException).
bool strings_of(const VariantArg* arg, const char* parameter, std::vector<std::string>& out) {
    py::Value array = gen::of_array(arg, kStringsReadBack, runtime_name::string_array);
    if (py::py_error_pending()) return false;
    const coll::Values* values = gen::array_values(array);
    if (values == nullptr) return null_argument(parameter);
    for (const py::Value& v : *values)
        if (v.tag == Tag::String) out.push_back(to_utf8(v.text));
    return true;
}

bool name_of(const PyStringArg* arg, const char* parameter, std::string& out) {
    if (arg == nullptr || arg->length < 0) return null_argument(parameter);
    out = to_utf8(py::text_of(*arg));
    return true;
}

}  // namespace

void* behaviour::FontSettings__GetFontsFolders() {
    std::vector<std::string> folders = imaging::text::user_folders();
    for (const std::string& f : imaging::text::system_folders()) folders.push_back(f);
    return string_array(folders);
}
void* behaviour::FontSettings__GetDefaultFontsFolders() { return string_array(imaging::text::system_folders()); }

void behaviour::FontSettings__SetFontsFolder(const PyStringArg* folder) {
    std::string path;
    if (name_of(folder, "fontFolder", path)) imaging::text::set_user_folders({path}, true);
}
void behaviour::FontSettings__SetFontsFolders(const VariantArg* folders, uint8_t recursive) {
    std::vector<std::string> paths;
    if (strings_of(folders, "fontsFolders", paths)) imaging::text::set_user_folders(paths, recursive != 0);
}
void behaviour::FontSettings__Reset() { imaging::text::reset_rules(); }
void behaviour::FontSettings__UpdateFonts() { imaging::text::reread_user_folders(); }
// The font cache is the folders' fonts as last read: they are read again.
void behaviour::OpenTypeFontsCache__UpdateCache() { imaging::text::reread_user_folders(); }

void* behaviour::FontSettings__GetAdobeFontName(const PyStringArg* family) {
    std::string name;
    if (!name_of(family, "fontFamilyName", name)) return nullptr;
    std::string ps = imaging::text::postscript_name_of(name);
    return ps.empty() ? nullptr : gen::string_result(text_value(ps));
}

void behaviour::FontSettings__SetAllowedFonts(const VariantArg* fonts) {
    std::vector<std::string> names;
    if (strings_of(fonts, "fontList", names)) imaging::text::set_allowed(names);
}
uint8_t behaviour::FontSettings__IsFontAllowed(const PyStringArg* font) {
    std::string name;
    return name_of(font, "fontName", name) && imaging::text::allowed(name) ? 1 : 0;
}

void* behaviour::FontSettings__GetReplacementFont(const PyStringArg* font) {
    std::string name;
    if (!name_of(font, "fontName", name)) return nullptr;
    std::vector<std::string> given = imaging::text::replacements(name);
    if (!given.empty()) return gen::string_result(text_value(given[0]));
    const imaging::text::Face* face = imaging::text::resolve(to_u16(name));
    return face != nullptr && !face->exact ? gen::string_result(text_value(face->family)) : nullptr;
}
void* behaviour::FontSettings__GetFontReplacements(const PyStringArg* font) {
    std::string name;
    if (!name_of(font, "fontName", name)) return nullptr;
    return string_array(imaging::text::replacements(name));
}
void behaviour::FontSettings__SetFontReplacements(const PyStringArg* font, const VariantArg* names) {
    std::string name;
    std::vector<std::string> families;
    if (name_of(font, "fontToReplace", name) && strings_of(names, "fontNames", families))
        imaging::text::set_replacements(name, families);
}
void behaviour::FontSettings__ClearFontReplacements() { imaging::text::clear_replacements(); }
void behaviour::FontSettings__RemoveFontCacheFile() {}

void behaviour::FontSettings__setsa_DefaultFontName(const PyStringArg* name) {
    if (name == nullptr || name->length < 0) {
        imaging::text::set_default_family("");
    } else {
        imaging::text::set_default_family(to_utf8(py::text_of(*name)));
    }
    gen::static_property(runtime_name::FontSettings, "DefaultFontName") = name != nullptr && name->length >= 0 ? gen::of_string(name) : py::Value();
}
