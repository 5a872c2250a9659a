// The fonts drawn text is shaped and drawn in: a PostScript name resolved through fontconfig (in the user's
// font folders first), then by the family and style its name gives, then a metric-compatible substitute
// (Arial and Helvetica: Liberation Sans, Times: Liberation Serif, Courier: Liberation Mono, Calibri:
// Carlito, Cambria: Caladea, CJK families: Noto Sans or Serif CJK), else DejaVu Sans. Each font file is
// loaded once for the process, for HarfBuzz to shape with and cairo to draw with.
#pragma once

#include <cairo.h>
#include <hb.h>

#include <string>
#include <vector>

namespace imaging::text {

struct Face {
    std::string file;
    int index = 0;
    std::string family, style, postscript;  // of the font used
    bool exact = false;                     // the font the name asks for itself
    bool bold = false, italic = false;      // what the name asks for
    hb_font_t* hb = nullptr;                // at the font's own units per em
    cairo_font_face_t* cairo = nullptr;
    double upem = 1000;
    double ascent = 0.8, descent = 0.2;     // in ems
    double box_ascent = 0.75;               // the typographic ascender: box text's first baseline below its top
    double underline_position = -0.1, underline_thickness = 0.05;  // in ems, above the baseline positive
};

// The face a PostScript name is drawn in: never null while any font is installed (null with none at all).
const Face* resolve(const std::u16string& postscript_name);

// The face of a font file (the font of `index` in it), loaded at its first use; null for a file that is not a
// font HarfBuzz reads.
const Face* face_of_file(const std::string& file, int index);

// The rules of resolution a user sets (FontSettings): the folders searched before the system's (each with
// its subfolders, or its own files alone), the families tried for a name before the metric-compatible
// substitutes, the fonts allowed (none given: all; a font not allowed is as one not installed) and the
// family tried last before DejaVu Sans. Names resolved before a change are looked up again.
void set_user_folders(const std::vector<std::string>& folders, bool recursive);
std::vector<std::string> user_folders();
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

}  // namespace imaging::text
