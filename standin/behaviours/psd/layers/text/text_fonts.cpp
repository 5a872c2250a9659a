// The fonts a text layer uses (`get_fonts`): the font set of its type tool block's engine data, in its order
// (with the fonts its portions name since), or, for a text layer made here, the fonts its portions name;
// each with its PostScript name, the family and style that name gives ("MyriadPro-BoldIt": family
// "MyriadPro", bold and italic) and the block's facts; then, for each run whose font is not installed, the
// font that draws it (its PostScript name, its family and style as installed). A text layer's `font` and
// `text_color`: its first run's font (PostScript name, size, style) and fill colour.
#include "psd/psd_documents.h"
#include "psd/layers/text/text_model.h"
#include "psd/layers/text/text_runs.h"
#include "common/colour_values.h"
#include "standin/imaging/text_fonts.h"

#include <behaviour/fileformats_psd_layers.h>
#include <behaviour/fileformats_psd_layers_text.h>
#include <behaviour/generic.h>

#include <set>

using namespace standin;

namespace {

py::Value text_value(const std::u16string& s) {
    py::Value v;
    v.tag = py::Value::Tag::String;
    v.text = s;
    return v;
}

// A font's style from the part of its PostScript name after the family's: bold and italic where it says so.
int32_t style_of(const std::u16string& suffix) {
    std::string s;
    for (char16_t c : suffix) s.push_back(c < 0x80 ? char(std::tolower(int(c))) : '?');
    int32_t style = 0;
    if (s.find("bold") != std::string::npos || s.find("black") != std::string::npos || s.find("heavy") != std::string::npos)
        style |= 1;  // BOLD
    if (s.find("italic") != std::string::npos || s.find("oblique") != std::string::npos || s == "it" ||
        (s.size() > 2 && s.compare(s.size() - 2, 2, "it") == 0))
        style |= 2;  // ITALIC
    return style;
}

void* font_info(const psdfile::FontFacts& f) {
    void* info = gen::new_instance(runtime_name::TextFontInfo);
    if (info == nullptr) return nullptr;
    size_t dash = f.name.find(u'-');
    std::u16string family = dash == std::u16string::npos ? f.name : f.name.substr(0, dash);
    std::u16string suffix = dash == std::u16string::npos ? u"" : f.name.substr(dash + 1);
    psd_files::set(info, "PostScriptName", text_value(f.name));
    psd_files::set(info, "FamilyName", text_value(family));
    psd_files::set(info, "Style", gen::of_int(style_of(suffix)));
    psd_files::set(info, "FontType", gen::of_int(f.font_type));
    psd_files::set(info, "Script", gen::of_int(f.script));
    psd_files::set(info, "Synthetic", gen::of_uint(f.synthetic ? 1 : 0));
    return info;
}

}  // namespace

void* behaviour::TextLayer__GetFonts(void* self) {
    // The font set as the block holds it (the fonts the portions name since added at its end), or a made
    // layer's portions' fonts.
    const py::Value* kept = psd_files::find(self, text_runs::kProperty);
    const auto* runs = kept != nullptr && kept->tag == py::Value::Tag::Object ? dynamic_cast<const text_runs::Runs*>(kept->obj) : nullptr;
    psdfile::TypeData was, now;
    std::vector<psdfile::FontFacts> fonts;
    struct Used {
        size_t at;
        std::string family, style;
    };
    std::vector<Used> used_families;
    if (runs != nullptr && !runs->whole) {
        psdfile::TypeToolText text;
        if (const std::vector<psdfile::TaggedBlock>* blocks = psd_files::file_blocks(self))
            for (const psdfile::TaggedBlock& b : *blocks)
                if (b.key == "TySh" && psdfile::read_type_tool(b.data, text)) fonts = text.font_facts;
    } else {
        if (runs != nullptr) was = runs->data();
        if (!text_model::current(self, was, now)) now = was;
        fonts = now.fonts;
        // Beside them, the font that draws each run whose own font is not installed.
        std::set<std::string> seen;
        for (const psdfile::StyleSpan& span : now.styles) {
            if (span.style.font < 0 || size_t(span.style.font) >= now.fonts.size()) continue;
            const imaging::text::Face* face = imaging::text::resolve(now.fonts[size_t(span.style.font)].name);
            if (face == nullptr || face->exact || !seen.insert(face->postscript).second) continue;
            psdfile::FontFacts used{std::u16string(face->postscript.begin(), face->postscript.end()), 0, 1, false};
            used_families.push_back({fonts.size(), face->family, face->style});
            fonts.push_back(std::move(used));
        }
    }
    coll::Values values;
    for (size_t k = 0; k < fonts.size(); ++k) {
        void* info = font_info(fonts[k]);
        if (info == nullptr) return nullptr;
        for (const Used& u : used_families)
            if (u.at == k) {
                psd_files::set(info, "FamilyName", text_value(std::u16string(u.family.begin(), u.family.end())));
                psd_files::set(info, "Style", gen::of_int(style_of(std::u16string(u.style.begin(), u.style.end()))));
            }
        values.push_back(gen::of_handle(info));
        free_handle(info);
    }
    return coll::new_items(runtime_name::TextFontInfo_array, true, std::move(values));
}

namespace {

// The first style run of the type data the layer's portions make now (a loaded layer's as read until they
// change), with the font set its font index names into; false with a managed exception.
bool first_style(void* self, psdfile::TypeData& now, psdfile::StyleValues& style) {
    const py::Value* kept = psd_files::find(self, text_runs::kProperty);
    const auto* runs = kept != nullptr && kept->tag == py::Value::Tag::Object ? dynamic_cast<const text_runs::Runs*>(kept->obj) : nullptr;
    psdfile::TypeData was;
    if (runs != nullptr && runs->whole) was = runs->data();
    if (!text_model::current(self, was, now)) return false;
    style = now.styles.empty() ? psdfile::StyleValues() : now.styles.front().style;
    return true;
}

// The value given to the property `name`, as a result handle; null where none was given.
void* given_value(void* self, const char* name) {
    const py::Value* v = psd_files::find(self, name);
    return v != nullptr && v->tag == py::Value::Tag::Object && v->obj != nullptr ? gen::handle_result(*v) : nullptr;
}

}  // namespace

// The font of the layer's first run: its PostScript name as the font set holds it, its size in points, its
// style the name's bold and italic with the run's faux bold and italic, underline and strikethrough.
void* behaviour::TextLayer__get_Font(void* self) {
    if (void* held = given_value(self, "Font")) return held;
    psdfile::TypeData now;
    psdfile::StyleValues style;
    if (!first_style(self, now, style)) return nullptr;
    std::u16string name = style.font >= 0 && size_t(style.font) < now.fonts.size() ? now.fonts[size_t(style.font)].name : u"";
    const size_t dash = name.find(u'-');
    int32_t bits = style_of(dash == std::u16string::npos ? u"" : name.substr(dash + 1));
    bits |= (style.faux_bold ? 1 : 0) | (style.faux_italic ? 2 : 0) | (style.underline ? 4 : 0) | (style.strikethrough ? 8 : 0);
    void* font = gen::new_instance(runtime_name::Font);
    if (font == nullptr) return nullptr;
    psd_files::set(font, "Name", text_value(name));
    psd_files::set(font, "Size", gen::of_double(float(style.size)));
    psd_files::set(font, "Style", gen::of_int(bits));
    psd_files::set(font, "Unit", gen::of_int(3));  // GraphicsUnit.POINT
    psd_files::set(font, "CharacterSet", gen::of_int(1));
    psd_files::set(font, "Bold", gen::of_int((bits & 1) != 0));
    psd_files::set(font, "Italic", gen::of_int((bits & 2) != 0));
    psd_files::set(font, "Underline", gen::of_int((bits & 4) != 0));
    psd_files::set(font, "Strikeout", gen::of_int((bits & 8) != 0));
    return font;
}

// The fill colour of the layer's first run.
void* behaviour::TextLayer__get_TextColor(void* self) {
    if (void* held = given_value(self, "TextColor")) return held;
    psdfile::TypeData now;
    psdfile::StyleValues style;
    if (!first_style(self, now, style)) return nullptr;
    return colours::new_argb_color(style.fill_color);
}
