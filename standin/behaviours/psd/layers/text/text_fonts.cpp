// The fonts a text layer uses (`get_fonts`): the font set of its type tool block's engine data, in its order,
// or, for a text layer made here, the fonts its style runs name; each with its PostScript name, the family
// and style that name gives ("MyriadPro-BoldIt": family "MyriadPro", bold and italic) and the block's facts.
#include "psd/psd_documents.h"
#include "psd/layers/text/text_runs.h"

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
    std::vector<psdfile::FontFacts> fonts;
    const std::vector<psdfile::TaggedBlock>* blocks = psd_files::file_blocks(self);
    psdfile::TypeToolText text;
    bool read = false;
    if (blocks != nullptr)
        for (const psdfile::TaggedBlock& b : *blocks)
            if (b.key == "TySh") read = psdfile::read_type_tool(b.data, text);
    if (read) {
        fonts = text.font_facts;
    } else if (const py::Value* kept = psd_files::find(self, text_runs::kProperty);
               kept != nullptr && kept->tag == py::Value::Tag::Object) {
        std::set<std::u16string> seen;
        if (auto* runs = dynamic_cast<text_runs::Runs*>(kept->obj))
            for (const psdfile::TextRun& r : runs->runs)
                if (!r.font.empty() && seen.insert(r.font).second) fonts.push_back({r.font, 0, 0, false});
    }
    coll::Values values;
    for (const psdfile::FontFacts& f : fonts) {
        void* info = font_info(f);
        if (info == nullptr) return nullptr;
        values.push_back(gen::of_handle(info));
        free_handle(info);
    }
    return coll::new_items(runtime_name::TextFontInfo_array, true, std::move(values));
}
