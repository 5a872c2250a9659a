// The fonts drawn text is shaped and drawn in: a PostScript name resolved through fontconfig (in the user's
// font folders first), then by the family and style its name gives, then a metric-compatible substitute
// (Arial and Helvetica: Liberation Sans, Times: Liberation Serif, Courier: Liberation Mono, Calibri:
// Carlito, Cambria: Caladea, CJK families: Noto Sans or Serif CJK of their region), else the family
// nearest in kind that is installed (Liberation Sans, Serif, Mono or Sans Narrow, by the name: serif and
// mono faces by their names' words), else DejaVu Sans. Each font file is
// loaded once for the process, for HarfBuzz to shape with and cairo to draw with.
#pragma once

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <hb.h>

#include <memory>
#include <string>
#include <vector>

namespace imaging::text {

struct Face {
    std::string file;
    int index = 0;
    std::string family, style, postscript;  // of the font used
    bool exact = false;                     // the font the name asks for itself
    // A family nearest in kind (sans, serif or mono, of the name's weight and slope) stands in for a font not
    // installed that has no metric-compatible substitute: its advances are to be scaled to the writer's.
    bool by_kind = false;
    bool bold = false, italic = false;      // what the name asks for
    hb_font_t* hb = nullptr;                // at the font's own units per em
    cairo_font_face_t* cairo = nullptr;
    double upem = 1000;
    double ascent = 0.8, descent = 0.2;     // in ems
    double box_ascent = 0.75;               // box text's first baseline below its top: the height of the font's "d"
    double underline_position = -0.1, underline_thickness = 0.05;  // in ems, above the baseline positive
};

// The face a PostScript name is drawn in: never null while any font is installed (null with none at all).
const Face* resolve(const std::u16string& postscript_name);
// How far below its box's top box text's first baseline stands, in ems, in the font a PostScript name asks
// for drawn in `face` (what resolve() gave for it): the height of the original's "d" where it is known and
// `face` stands in for it (a metric-compatible substitute's own "d" differs: Liberation Sans 0.7246 em
// against Arial's 0.7158), else `face`'s own (box_ascent).
double box_ascent_of(const std::u16string& postscript_name, const Face& face);

// The face of a font file (the font of `index` in it), loaded at its first use; null for a file that is not a
// font HarfBuzz reads.
const Face* face_of_file(const std::string& file, int index);

// The rules of resolution a user sets (FontSettings): the folders searched before the system's (each with
// its subfolders, or its own files alone), the families tried for a name before the metric-compatible
// substitutes, the fonts allowed (none given: all; a font not allowed is as one not installed) and the
// family tried last before DejaVu Sans. Names resolved before a change are looked up again.
void set_user_folders(const std::vector<std::string>& folders, bool recursive);
std::vector<std::string> user_folders();
// Reads the user's folders again as they were set (fonts added or removed since are found or forgotten).
void reread_user_folders();
std::vector<std::string> system_folders();  // fontconfig's font folders
void set_replacements(const std::string& name, const std::vector<std::string>& families);
std::vector<std::string> replacements(const std::string& name);
void clear_replacements();
void set_allowed(const std::vector<std::string>& names);
bool allowed(const std::string& name);
void set_default_family(const std::string& family);
void reset_rules();
// The PostScript name of a family's regular font as installed, empty for a family not installed.
std::string postscript_name_of(const std::string& family);

// Fallback fonts, for characters a font has no glyph for. The installed fonts fontconfig ranks for a
// request (a prepared pattern: its family, style and language), best first, each font's character set its
// coverage (FcFontSort); kept for the process by the request's text, at most a thousand requests (a
// request past them gets a ranking of its own).
std::shared_ptr<FcFontSet> ranked_for(FcPattern* request);
// The rank of the first font of `ranked`, from rank `from` on, whose character set holds `c`; -1 with none.
int first_having(const FcFontSet* ranked, char32_t c, int from = 0);
// Whether the face maps the character to a glyph of its own.
bool has_glyph(const Face& face, char32_t c);
// The face a character `face` lacks is drawn in: the first font fontconfig ranks for the face's font (its
// family and style) in the language `language` names (fontconfig's tag, "ja", "zh-cn"; empty for none) that
// has a glyph for it; null where no installed font has one. Kept for the process.
const Face* fallback(const Face& face, char32_t c, const std::string& language);
// The language fontconfig ranks fallback fonts for a character in, by its script: Hangul Korean, kana
// Japanese, Han the region `han` names ("ja", "ko", "zh-cn", "zh-tw"; empty: none), Thai, Devanagari and the
// other scripts of one language theirs; empty where the script names none.
std::string language_of(char32_t c, const std::string& han);
// The CJK region a family or PostScript name belongs to, from the name ("NotoSansKR", "Microsoft YaHei",
// "PingFangTC", "KozGoPro"): "ko", "zh-cn", "zh-tw", "ja" or "" for a name that tells none.
std::string cjk_region_of(const std::string& name);

}  // namespace imaging::text
