// Font resolution for drawn text and the loaded faces, cached for the process (a face is never unloaded:
// layouts and drawings hold plain pointers to it).
#include "text_fonts.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <hb-ot.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace imaging::text {

namespace {

std::mutex guard;
std::map<std::u16string, const Face*> resolved;      // by the name asked for
std::map<std::pair<std::string, int>, Face*> loaded;  // by file and index
std::vector<std::string> folders;
std::map<std::string, std::vector<std::string>> replaced;  // by the name, squeezed
std::vector<std::string> allowed_names;                     // squeezed
std::string default_family;

std::string narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
std::string squeezed(const std::string& s) {  // lower case, without blanks, dashes and underscores
    std::string out;
    for (char c : lower(s))
        if (c != ' ' && c != '-' && c != '_') out.push_back(c);
    return out;
}
bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

std::string pattern_string(FcPattern* p, const char* what) {
    FcChar8* v = nullptr;
    return FcPatternGetString(p, what, 0, &v) == FcResultMatch && v != nullptr ? reinterpret_cast<const char*>(v) : "";
}

// The face of a font file, loaded at its first use.
Face* load(const std::string& file, int index) {
    auto key = std::make_pair(file, index);
    if (auto it = loaded.find(key); it != loaded.end()) return it->second;
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
    if (blob == nullptr) return nullptr;
    hb_face_t* hb_face = hb_face_create(blob, unsigned(index));
    hb_blob_destroy(blob);
    auto face = std::make_unique<Face>();
    face->file = file, face->index = index;
    face->upem = std::max(1u, hb_face_get_upem(hb_face));
    face->hb = hb_font_create(hb_face);
    hb_font_extents_t ext{};
    if (hb_font_get_h_extents(face->hb, &ext)) {
        face->ascent = double(ext.ascender) / face->upem;
        face->descent = -double(ext.descender) / face->upem;
    }
    face->box_ascent = face->ascent;
    if (hb_blob_t* os2 = hb_face_reference_table(hb_face, HB_TAG('O', 'S', '/', '2'))) {
        unsigned length = 0;
        const char* data = hb_blob_get_data(os2, &length);
        if (data != nullptr && length >= 70) {
            int16_t typo = int16_t(uint16_t(uint8_t(data[68]) << 8 | uint8_t(data[69])));
            if (typo > 0) face->box_ascent = double(typo) / face->upem;
        }
        hb_blob_destroy(os2);
    }
    hb_position_t pos = 0;
    if (hb_ot_metrics_get_position(face->hb, HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &pos)) face->underline_position = double(pos) / face->upem;
    if (hb_ot_metrics_get_position(face->hb, HB_OT_METRICS_TAG_UNDERLINE_SIZE, &pos) && pos > 0)
        face->underline_thickness = double(pos) / face->upem;
    hb_face_destroy(hb_face);
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FILE, reinterpret_cast<const FcChar8*>(file.c_str()));
    FcPatternAddInteger(p, FC_INDEX, index);
    face->cairo = cairo_ft_font_face_create_for_pattern(p);
    FcPatternDestroy(p);
    Face* out = face.release();
    loaded[key] = out;
    return out;
}

bool in_user_folder(const std::string& file) {
    for (const std::string& f : folders)
        if (!f.empty() && file.compare(0, f.size(), f) == 0) return true;
    return false;
}

// The fonts fontconfig lists for a pattern of one property, the user's folders' first.
std::vector<FcPattern*> listed(FcFontSet* set) {
    std::vector<FcPattern*> out;
    if (set == nullptr) return out;
    for (int k = 0; k < set->nfont; ++k) out.push_back(set->fonts[k]);
    std::stable_partition(out.begin(), out.end(), [](FcPattern* p) { return in_user_folder(pattern_string(p, FC_FILE)); });
    return out;
}

// Whether the allowed fonts (none given: all) hold the font's family or PostScript name.
bool permitted(FcPattern* p) {
    if (allowed_names.empty()) return true;
    std::string family = squeezed(pattern_string(p, FC_FAMILY)), ps = squeezed(pattern_string(p, FC_POSTSCRIPT_NAME));
    return std::find(allowed_names.begin(), allowed_names.end(), family) != allowed_names.end() ||
           std::find(allowed_names.begin(), allowed_names.end(), ps) != allowed_names.end();
}

Face* face_of(FcPattern* p) {
    int index = 0;
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    Face* face = load(pattern_string(p, FC_FILE), index);
    if (face != nullptr) {
        face->family = pattern_string(p, FC_FAMILY), face->style = pattern_string(p, FC_STYLE);
        face->postscript = pattern_string(p, FC_POSTSCRIPT_NAME);
    }
    return face;
}

// The installed font of exactly this PostScript name, or null.
Face* by_postscript(const std::string& name) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcObjectSet* os = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_STYLE, FC_POSTSCRIPT_NAME, nullptr);
    FcFontSet* set = FcFontList(nullptr, p, os);
    Face* out = nullptr;
    for (FcPattern* f : listed(set))
        if (permitted(f) && (out = face_of(f)) != nullptr) break;
    if (set != nullptr) FcFontSetDestroy(set);
    FcObjectSetDestroy(os);
    FcPatternDestroy(p);
    return out;
}

// The installed font of the family (its name compared without case and blanks) nearest the style; null
// where no installed family is it.
Face* by_family(const std::string& family, bool bold, bool italic) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, p, &result);
    Face* out = nullptr;
    if (match != nullptr) {
        std::string got = pattern_string(match, FC_FAMILY);
        if (squeezed(got) == squeezed(family) && permitted(match)) out = face_of(match);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(p);
    return out;
}

// The metric-compatible family for a name (squeezed), empty for none.
std::string substitute_family(const std::string& n) {
    if (has(n, "arialnarrow") || has(n, "helveticanarrow") || has(n, "helveticacondensed")) return "Liberation Sans Narrow";
    if (n.rfind("arial", 0) == 0 || n.rfind("helvetica", 0) == 0) return "Liberation Sans";
    if (n.rfind("times", 0) == 0) return "Liberation Serif";
    if (n.rfind("courier", 0) == 0) return "Liberation Mono";
    if (n.rfind("calibri", 0) == 0) return "Carlito";
    if (n.rfind("cambria", 0) == 0) return "Caladea";
    static const char* const kCjkSerif[] = {"kozmin", "mincho", "ming", "song", "batang", "myungjo", "kaiti", "fangsong",
                                            "notoserifcjk", "sourcehanserif", "hiramin", "yumin", "simsun"};
    static const char* const kCjkSans[] = {"kozgo", "gothic", "heiti", "simhei", "meiryo", "hirakaku", "hiragino",
                                           "yugoth", "malgun", "gulim", "dotum", "notosanscjk", "sourcehansans",
                                           "microsoftyahei", "msyahei", "jhenghei", "pingfang", "nanum"};
    for (const char* k : kCjkSerif)
        if (has(n, k)) return "Noto Serif CJK JP";
    for (const char* k : kCjkSans)
        if (has(n, k)) return "Noto Sans CJK JP";
    return "";
}

// The family a PostScript name gives ("MyriadPro-Regular": "MyriadPro", "TimesNewRomanPSMT": its part
// before a "PS" or "MT" ending), and its style.
std::string family_part(const std::string& name, bool& bold, bool& italic) {
    size_t dash = name.find('-');
    std::string family = name.substr(0, dash);
    std::string style = dash == std::string::npos ? "" : lower(name.substr(dash + 1));
    for (const char* end : {"PSMT", "MT", "PS"}) {
        size_t n = std::strlen(end);
        if (family.size() > n && family.compare(family.size() - n, n, end) == 0) {
            family.resize(family.size() - n);
            break;
        }
    }
    bold = has(style, "bold") || has(style, "black") || has(style, "heavy") || has(lower(family), "bold");
    italic = has(style, "italic") || has(style, "oblique") || style == "it" ||
             (style.size() > 2 && style.compare(style.size() - 2, 2, "it") == 0);
    return family;
}

// The family name with blanks before its inner capitals ("MyriadPro": "Myriad Pro").
std::string spaced(const std::string& family) {
    std::string out;
    for (size_t k = 0; k < family.size(); ++k) {
        if (k > 0 && std::isupper(static_cast<unsigned char>(family[k])) && std::islower(static_cast<unsigned char>(family[k - 1])))
            out.push_back(' ');
        out.push_back(family[k]);
    }
    return out;
}

const Face* resolve_locked(const std::u16string& wanted) {
    std::string name = narrow(wanted);
    bool bold = false, italic = false;
    std::string family = family_part(name, bold, italic);
    Face* face = name.empty() ? nullptr : by_postscript(name);
    bool exact = face != nullptr;
    if (face == nullptr && !family.empty()) face = by_family(family, bold, italic);
    if (face == nullptr && !family.empty()) face = by_family(spaced(family), bold, italic);
    if (auto it = replaced.find(squeezed(name)); face == nullptr && it != replaced.end())
        for (const std::string& family : it->second)
            if ((face = by_family(family, bold, italic)) != nullptr) break;
    if (face == nullptr) {
        std::string sub = substitute_family(squeezed(name));
        if (!sub.empty()) face = by_family(sub, bold, italic);
    }
    if (face == nullptr && !default_family.empty()) face = by_family(default_family, bold, italic);
    if (face == nullptr) face = by_family("DejaVu Sans", bold, italic);
    if (face == nullptr) {
        // Whatever fontconfig gives for the family.
        FcPattern* p = FcPatternCreate();
        FcConfigSubstitute(nullptr, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        FcResult result;
        if (FcPattern* match = FcFontMatch(nullptr, p, &result)) {
            face = face_of(match);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(p);
    }
    if (face == nullptr) return nullptr;
    // A face may serve several names: the name's own request is kept beside the face's facts.
    auto copy = std::make_unique<Face>(*face);
    copy->exact = exact, copy->bold = bold, copy->italic = italic;
    return copy.release();
}

}  // namespace

const Face* face_of_file(const std::string& file, int index) {
    std::lock_guard<std::mutex> lock(guard);
    return load(file, index);
}

const Face* resolve(const std::u16string& postscript_name) {
    std::lock_guard<std::mutex> lock(guard);
    if (auto it = resolved.find(postscript_name); it != resolved.end()) return it->second;
    const Face* face = resolve_locked(postscript_name);
    resolved[postscript_name] = face;
    return face;
}

void set_user_folders(const std::vector<std::string>& given, bool recursive) {
    std::lock_guard<std::mutex> lock(guard);
    folders.clear();
    FcConfigAppFontClear(nullptr);
    for (const std::string& f : given) {
        if (f.empty()) continue;
        std::string dir = f.back() == '/' ? f : f + "/";
        folders.push_back(dir);
        if (recursive) {
            FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(dir.c_str()));
            continue;
        }
        // Its own files alone, not its subfolders'.
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string file = dir + e->d_name;
                struct stat st;
                if (e->d_name[0] != '.' && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str()));
            }
            closedir(d);
        }
    }
    resolved.clear();  // the faces stay loaded; the names are looked up again
}

std::vector<std::string> user_folders() {
    std::lock_guard<std::mutex> lock(guard);
    return folders;
}

std::vector<std::string> system_folders() {
    std::vector<std::string> out;
    FcStrList* list = FcConfigGetFontDirs(nullptr);
    if (list == nullptr) return out;
    while (FcChar8* dir = FcStrListNext(list)) {
        std::string d = reinterpret_cast<const char*>(dir);
        if (!in_user_folder(d + "/")) out.push_back(d);
    }
    FcStrListDone(list);
    return out;
}

void set_replacements(const std::string& name, const std::vector<std::string>& families) {
    std::lock_guard<std::mutex> lock(guard);
    replaced[squeezed(name)] = families;
    resolved.clear();
}

std::vector<std::string> replacements(const std::string& name) {
    std::lock_guard<std::mutex> lock(guard);
    auto it = replaced.find(squeezed(name));
    return it != replaced.end() ? it->second : std::vector<std::string>();
}

void clear_replacements() {
    std::lock_guard<std::mutex> lock(guard);
    replaced.clear();
    resolved.clear();
}

void set_allowed(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(guard);
    allowed_names.clear();
    for (const std::string& n : names) allowed_names.push_back(squeezed(n));
    resolved.clear();
}

bool allowed(const std::string& name) {
    std::lock_guard<std::mutex> lock(guard);
    return allowed_names.empty() || std::find(allowed_names.begin(), allowed_names.end(), squeezed(name)) != allowed_names.end();
}

void set_default_family(const std::string& family) {
    std::lock_guard<std::mutex> lock(guard);
    default_family = family;
    resolved.clear();
}

void reset_rules() {
    set_user_folders({}, true);
    std::lock_guard<std::mutex> lock(guard);
    replaced.clear(), allowed_names.clear(), default_family.clear(), resolved.clear();
}

std::string postscript_name_of(const std::string& family) {
    std::lock_guard<std::mutex> lock(guard);
    Face* face = by_family(family, false, false);
    return face != nullptr ? face->postscript : std::string();
}

}  // namespace imaging::text
