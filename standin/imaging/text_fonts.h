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

// The folders searched before the system's fonts (FontSettings); resolved names are looked up again.
void set_user_folders(const std::vector<std::string>& folders);
std::vector<std::string> user_folders();

}  // namespace imaging::text
