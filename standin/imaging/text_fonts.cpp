// Font resolution for drawn text and the loaded faces, cached for the process (a face is never unloaded:
// layouts and drawings hold plain pointers to it).
#include "text_fonts.h"
#include "thread_scratch.h"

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
#include <unordered_map>

namespace imaging::text {

namespace {

std::mutex guard;
std::mutex ranking_guard;  // the fallback rankings and the fallback faces found
std::map<std::string, std::shared_ptr<FcFontSet>> rankings;           // by the request's text
// The fallback faces found, by the face's request (family, weight, slope and language) and the character.
std::map<std::string, std::unordered_map<char32_t, const Face*>, std::less<>> fallbacks;
size_t fallbacks_kept = 0;

// The rankings and fallbacks found, forgotten where the fonts or the rules change.
void forget_fallbacks() {
    std::lock_guard<std::mutex> lock(ranking_guard);
    rankings.clear(), fallbacks.clear();
    fallbacks_kept = 0;
}
std::map<std::u16string, const Face*> resolved;      // by the name asked for
std::map<std::pair<std::string, int>, Face*> loaded;  // by file and index
std::vector<std::string> folders;
bool folders_recursive = true;  // as the folders were set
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
    // The writer sets box text's first baseline the font's ascent below the box's top, measured as the
    // height of its "d"; a font without one keeps its typographic ascender.
    hb_codepoint_t d = 0;
    hb_glyph_extents_t d_extents{};
    if (hb_font_get_nominal_glyph(face->hb, U'd', &d) && hb_font_get_glyph_extents(face->hb, d, &d_extents) &&
        d_extents.y_bearing > 0)
        face->box_ascent = double(d_extents.y_bearing) / face->upem;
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
    // CJK families: Noto Serif or Sans CJK of the family's region (Japanese where the name tells none).
    static const char* const kCjkSerif[] = {"kozmin", "mincho", "ming", "song", "batang", "myungjo", "kaiti", "fangsong",
                                            "notoserifcjk", "sourcehanserif", "hiramin", "yumin", "simsun", "gungsuh",
                                            "notoserifkr", "notoserifjp", "notoserifsc", "notoseriftc", "notoserifhk"};
    static const char* const kCjkSans[] = {"kozgo", "gothic", "heiti", "simhei", "meiryo", "hirakaku", "hiragino",
                                           "yugoth", "malgun", "gulim", "dotum", "notosanscjk", "sourcehansans",
                                           "microsoftyahei", "msyahei", "yahei", "jhenghei", "pingfang", "nanum",
                                           "notosanskr", "notosansjp", "notosanssc", "notosanstc", "notosanshk",
                                           "dengxian", "applesdgothic"};
    static const struct {
        const char* region;
        const char* face;
    } kFaces[] = {{"ko", "KR"}, {"zh-cn", "SC"}, {"zh-tw", "TC"}, {"ja", "JP"}};
    std::string region = cjk_region_of(n), face = "JP";
    for (const auto& f : kFaces)
        if (region == f.region) face = f.face;
    for (const char* k : kCjkSerif)
        if (has(n, k)) return "Noto Serif CJK " + face;
    for (const char* k : kCjkSans)
        if (has(n, k)) return "Noto Sans CJK " + face;
    if (!region.empty()) return "Noto Sans CJK " + face;
    return "";
}

// The installed family nearest in kind to a font the name (squeezed) names: mono, serif or sans (narrow
// where the name says condensed or narrow), by the words such names use.
std::string kind_family(const std::string& n) {
    static const char* const kMono[] = {"mono", "courier", "consol", "code", "typewriter", "menlo", "monaco",
                                        "inconsolata", "fixed", "terminal", "prestige", "lettergothic", "ocr"};
    static const char* const kSerif[] = {"serif", "times", "roman", "garamond", "minion", "caslon", "georgia",
                                         "baskerville", "bodoni", "palatino", "palladio", "book", "cambria", "century",
                                         "didot", "janson", "sabon", "utopia", "charter", "bembo", "perpetua",
                                         "plantin", "goudy", "clarendon", "rockwell", "cheltenham", "bookman",
                                         "constantia", "cochin", "hoefler", "warnock", "adobetext", "chaparral",
                                         "trajan", "lora", "merriweather", "playfair", "slab", "antiqua", "mincho"};
    for (const char* k : kMono)
        if (has(n, k)) return "Liberation Mono";
    bool sans_named = has(n, "sans") || has(n, "grotesk") || has(n, "gothic");
    if (!sans_named)
        for (const char* k : kSerif)
            if (has(n, k)) return "Liberation Serif";
    if (has(n, "cond") || has(n, "narrow") || has(n, "compressed")) return "Liberation Sans Narrow";
    return "Liberation Sans";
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
    bool by_kind = false;
    if (face == nullptr && !name.empty()) by_kind = (face = by_family(kind_family(squeezed(name)), bold, italic)) != nullptr;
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
    copy->exact = exact, copy->bold = bold, copy->italic = italic, copy->by_kind = by_kind;
    return copy.release();
}

}  // namespace

const Face* face_of_file(const std::string& file, int index) {
    std::lock_guard<std::mutex> lock(guard);
    return load(file, index);
}

double box_ascent_of(const std::u16string& postscript_name, const Face& face) {
    if (face.exact) return face.box_ascent;
    // The originals' "d" heights known: Arial's is 1466 units of 2048 (its narrow cut is another font).
    const std::string n = squeezed(narrow(postscript_name));
    if (n.rfind("arial", 0) == 0 && !has(n, "narrow")) return 1466.0 / 2048;
    return face.box_ascent;
}

const Face* resolve(const std::u16string& postscript_name) {
    std::lock_guard<std::mutex> lock(guard);
    if (auto it = resolved.find(postscript_name); it != resolved.end()) return it->second;
    const Face* face = resolve_locked(postscript_name);
    resolved[postscript_name] = face;
    return face;
}

namespace {

// The font files of a folder (a path ending in '/') to the application's fonts, and those of its subfolders
// `depth` levels down, each file read as it is now (no cache of a folder's contents consulted).
void add_folder_files(const std::string& dir, int depth) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string file = dir + e->d_name;
        struct stat st;
        if (stat(file.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str()));
        else if (S_ISDIR(st.st_mode) && depth > 0) add_folder_files(file + "/", depth - 1);
    }
    closedir(d);
}

constexpr int kFolderDepth = 16;  // subfolders read below a folder read again, bounding a link that loops

// The user's folders set; `fresh`: each file read as it is now, a folder's subfolders too where recursive.
void set_folders(const std::vector<std::string>& given, bool recursive, bool fresh) {
    std::lock_guard<std::mutex> lock(guard);
    folders.clear();
    folders_recursive = recursive;
    FcConfigAppFontClear(nullptr);
    for (const std::string& f : given) {
        if (f.empty()) continue;
        std::string dir = f.back() == '/' ? f : f + "/";
        folders.push_back(dir);
        if (recursive && !fresh) FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(dir.c_str()));
        else add_folder_files(dir, recursive ? kFolderDepth : 0);  // its own files alone unless recursive
    }
    resolved.clear();  // the faces stay loaded; the names are looked up again
    forget_fallbacks();
}

}  // namespace

void set_user_folders(const std::vector<std::string>& given, bool recursive) { set_folders(given, recursive, false); }

// Fontconfig's cache of a folder may be as old as the second a file was added in: the files are read anew.
void reread_user_folders() {
    std::vector<std::string> again;
    bool recursive;
    {
        std::lock_guard<std::mutex> lock(guard);
        again = folders, recursive = folders_recursive;
    }
    set_folders(again, recursive, true);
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
    forget_fallbacks();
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
    forget_fallbacks();
}

std::string cjk_region_of(const std::string& name) {
    const std::string n = squeezed(name);
    // A region's own families, then the region a name's ending or its part before the style gives.
    static const char* const kKorean[] = {"batang", "myungjo", "malgun", "gulim", "dotum", "gungsuh", "nanum",
                                          "applesdgothic", "applegothic", "applemyungjo", "notosanskr", "notoserifkr",
                                          "sourcehansanskr", "sourcehanserifkr", "spoqa", "kopub"};
    static const char* const kTraditional[] = {"jhenghei", "mingliu", "pmingliu", "pingfangtc", "pingfanghk", "heititc",
                                               "lihei", "dfkai", "biaukai", "notosanstc", "notosanshk", "notoseriftc",
                                               "notoserifhk", "sourcehansanstc", "sourcehansanshk", "sourcehanseriftc"};
    static const char* const kSimplified[] = {"yahei", "simsun", "simhei", "nsimsun", "pingfangsc", "heitisc", "stheiti",
                                              "stsong", "stkaiti", "stfangsong", "kaiti", "fangsong", "songti", "dengxian",
                                              "hiraginosansgb", "notosanssc", "notoserifsc", "sourcehansanssc",
                                              "sourcehanserifsc", "fzhei", "fzsong", "fzkai"};
    static const char* const kJapanese[] = {"kozmin", "kozgo", "mincho", "meiryo", "hiragino", "hirakaku", "hiramin",
                                            "yugoth", "yumin", "msgothic", "mspgothic", "osaka", "notosansjp",
                                            "notoserifjp", "sourcehansansjp", "sourcehanserifjp", "takao", "ipagothic",
                                            "ipamincho"};
    for (const char* k : kKorean)
        if (has(n, k)) return "ko";
    for (const char* k : kTraditional)
        if (has(n, k)) return "zh-tw";
    for (const char* k : kSimplified)
        if (has(n, k)) return "zh-cn";
    for (const char* k : kJapanese)
        if (has(n, k)) return "ja";
    // "NotoSansCJKkr-Regular", "SourceHanSansK": the region after "cjk".
    if (size_t at = n.find("cjk"); at != std::string::npos) {
        const std::string rest = n.substr(at + 3, 2);
        if (rest == "kr" || rest[0] == 'k') return "ko";
        if (rest == "tc" || rest == "hk") return "zh-tw";
        if (rest == "sc") return "zh-cn";
        if (rest == "jp" || rest[0] == 'j') return "ja";
    }
    return "";
}

std::string language_of(char32_t c, const std::string& han) {
    hb_script_t script = hb_unicode_script(hb_unicode_funcs_get_default(), hb_codepoint_t(c));
    switch (script) {
        case HB_SCRIPT_HANGUL: return "ko";
        case HB_SCRIPT_HIRAGANA:
        case HB_SCRIPT_KATAKANA: return "ja";
        case HB_SCRIPT_BOPOMOFO: return "zh-tw";
        case HB_SCRIPT_HAN: return han;
        case HB_SCRIPT_THAI: return "th";
        case HB_SCRIPT_LAO: return "lo";
        case HB_SCRIPT_KHMER: return "km";
        case HB_SCRIPT_DEVANAGARI: return "hi";
        case HB_SCRIPT_BENGALI: return "bn";
        case HB_SCRIPT_TAMIL: return "ta";
        case HB_SCRIPT_TELUGU: return "te";
        case HB_SCRIPT_GUJARATI: return "gu";
        case HB_SCRIPT_GURMUKHI: return "pa";
        case HB_SCRIPT_KANNADA: return "kn";
        case HB_SCRIPT_MALAYALAM: return "ml";
        case HB_SCRIPT_ARABIC: return "ar";
        case HB_SCRIPT_HEBREW: return "he";
        case HB_SCRIPT_ARMENIAN: return "hy";
        case HB_SCRIPT_GEORGIAN: return "ka";
        case HB_SCRIPT_ETHIOPIC: return "am";
        case HB_SCRIPT_SINHALA: return "si";
        case HB_SCRIPT_MYANMAR: return "my";
        case HB_SCRIPT_TIBETAN: return "bo";
        default: return "";
    }
}

std::shared_ptr<FcFontSet> ranked_for(FcPattern* request) {
    auto sorted = [request]() {
        FcResult result;
        FcFontSet* set = FcFontSort(nullptr, request, FcTrue, nullptr, &result);
        return set != nullptr ? std::shared_ptr<FcFontSet>(set, FcFontSetDestroy) : nullptr;
    };
    FcChar8* text = FcNameUnparse(request);
    if (text == nullptr) return sorted();
    std::string key = reinterpret_cast<const char*>(text);
    FcStrFree(text);
    std::lock_guard<std::mutex> lock(ranking_guard);
    if (auto it = rankings.find(key); it != rankings.end()) return it->second;
    std::shared_ptr<FcFontSet> set = sorted();
    if (set != nullptr && rankings.size() < 1000) rankings[key] = set;
    return set;
}

int first_having(const FcFontSet* ranked, char32_t c, int from) {
    if (ranked == nullptr) return -1;
    for (int rank = std::max(0, from); rank < ranked->nfont; ++rank) {
        FcCharSet* chars = nullptr;
        if (FcPatternGetCharSet(ranked->fonts[rank], FC_CHARSET, 0, &chars) == FcResultMatch && FcCharSetHasChar(chars, FcChar32(c)))
            return rank;
    }
    return -1;
}

bool has_glyph(const Face& face, char32_t c) {
    hb_codepoint_t glyph = 0;
    return face.hb != nullptr && hb_font_get_nominal_glyph(face.hb, hb_codepoint_t(c), &glyph) && glyph != 0;
}

const Face* fallback(const Face& face, char32_t c, const std::string& language) {
    // A character met before is answered from what was found then: the request is made once for it.
    static ThreadScratch<std::string> keys;
    std::string& key = keys.get();
    key.assign(face.family);
    key += '\0';
    key += char('0' + face.bold), key += char('0' + face.italic);
    key += language;
    {
        std::lock_guard<std::mutex> lock(ranking_guard);
        if (auto it = fallbacks.find(key); it != fallbacks.end())
            if (auto found = it->second.find(c); found != it->second.end()) return found->second;
    }
    // The request: the face's family and style, in the language.
    FcPattern* p = FcPatternCreate();
    if (p == nullptr) return nullptr;
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.family.c_str()));
    FcPatternAddInteger(p, FC_WEIGHT, face.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_SLANT, face.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (!language.empty()) FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    std::shared_ptr<FcFontSet> ranked = ranked_for(p);
    FcPatternDestroy(p);
    const Face* out = nullptr;
    {
        std::lock_guard<std::mutex> lock(guard);
        for (int rank = first_having(ranked.get(), c); rank >= 0 && out == nullptr; rank = first_having(ranked.get(), c, rank + 1)) {
            FcPattern* candidate = ranked->fonts[rank];
            if (!permitted(candidate)) continue;
            Face* f = face_of(candidate);
            if (f != nullptr && has_glyph(*f, c)) out = f;
        }
    }
    std::lock_guard<std::mutex> lock(ranking_guard);
    if (fallbacks_kept < 100000) {
        auto it = fallbacks.find(key);
        if (it == fallbacks.end()) it = fallbacks.emplace(key, std::unordered_map<char32_t, const Face*>()).first;
        if (it->second.emplace(c, out).second) ++fallbacks_kept;
    }
    return out;
}

std::string postscript_name_of(const std::string& family) {
    std::lock_guard<std::mutex> lock(guard);
    Face* face = by_family(family, false, false);
    return face != nullptr ? face->postscript : std::string();
}

}  // namespace imaging::text
