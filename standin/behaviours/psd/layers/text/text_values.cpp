// Values a user sets on text styles and paragraphs that the text model checks or marks: a font size is
// refused unless text can be drawn at it, and a justification set is kept as set (a justified paragraph read
// as its last line's side becomes plain aligned to that side when the side is set).
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers_text.h>
#include <standin/python_side.h>

#include <cmath>
#include <cstdio>

#include "psd/layers/text/text_model.h"
#include "psd/psd_documents.h"

using namespace standin;

bool standin::text_model::font_size_taken(double size) {
    if (size > 0 && std::isfinite(size)) return true;
    char given[64];
    std::snprintf(given, sizeof given, "%g", size);
    raise("System.ArgumentException",
          (std::string("The font size must be a positive finite number; it is ") + given + ". (Parameter 'value')").c_str());
    return false;
}

void behaviour::ITextStyle__set_FontSize(void* self, double size) {
    if (!text_model::font_size_taken(size)) return;
    psd_files::set(self, "FontSize", gen::of_double(size));
}

void behaviour::ITextParagraph__set_Justification(void* self, int32_t justification) {
    psd_files::set(self, "Justification", gen::of_int(justification));
    psd_files::set(self, text_model::kJustificationSet, gen::of_uint(1));
}
