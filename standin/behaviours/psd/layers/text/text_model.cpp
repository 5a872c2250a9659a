// The values of text styles and paragraphs between their objects and type data, and the type data a text
// layer's portions make now.
#include "psd/layers/text/text_model.h"

#include <standin/collections.h>

#include "common/colour_values.h"
#include "psd/psd_documents.h"

using namespace standin;
using psd_files::find;
using Tag = py::Value::Tag;

namespace standin::text_model {

namespace {

py::Value text_value(const std::u16string& s) {
    py::Value v;
    v.tag = Tag::String;
    v.text = s;
    return v;
}
// A name the object has no property slot for is passed over silently, so one list of puts serves
// whatever object it is given.
void put(void* obj, const char* name, const py::Value& v) {
    if (py::Value* slot = gen::property(obj, name)) *slot = v;
}
void put_flag(void* obj, const char* name, bool v) { put(obj, name, gen::of_uint(v ? 1 : 0)); }
// When no colour object can be made, the property keeps the value it had. The local handle is
// freed only after the put, since the value is made from it.
void put_colour(void* obj, const char* name, uint32_t argb) {
    void* c = colours::new_argb_color(argb);
    if (c == nullptr) return;
    put(obj, name, gen::of_handle(c));
    free_handle(c);
}

// A missing property, or one holding null, an object or a string, leaves v as the caller set it.
// The get functions rely on this: v comes in with the run's values as read, and only numbers held
// by the object replace them.
void read_double(void* obj, const char* name, double& v) {
    const py::Value* p = find(obj, name);
    if (p != nullptr && p->tag != Tag::Null && p->tag != Tag::Object && p->tag != Tag::String) v = gen::double_of(*p);
}
// Takes the same kinds of value as read_double(). A number beyond 32 bits is clamped instead of
// wrapped: 3000000000 reads as 2147483647.
void read_int(void* obj, const char* name, int32_t& v) {
    const py::Value* p = find(obj, name);
    if (p != nullptr && p->tag != Tag::Null && p->tag != Tag::Object && p->tag != Tag::String)
        v = int32_t(std::clamp<int64_t>(gen::int_of(*p), INT32_MIN, INT32_MAX));
}
// Seeding n from v keeps the flag when the property gives no number; otherwise every nonzero
// number reads as true. Thanks to the clamp in read_int(), 4294967296 is still true, where cutting
// it to 32 bits would give 0.
void read_flag(void* obj, const char* name, bool& v) {
    int32_t n = v ? 1 : 0;
    read_int(obj, name, n);
    v = n != 0;
}
// Only an object counts as a colour; null or a missing property keeps v. The handle made for the
// read is freed here, and the property keeps its own object.
void read_colour(void* obj, const char* name, uint32_t& v) {
    const py::Value* p = find(obj, name);
    if (p == nullptr || p->tag != Tag::Object || p->obj == nullptr) return;
    void* h = new_handle(p->obj);
    v = colours::argb_of(h);
    free_handle(h);
}

// A handle to an object property of `obj` (null without one); the caller frees it.
void* object_property(void* obj, const char* name) {
    const py::Value* v = find(obj, name);
    return v != nullptr && v->tag == Tag::Object && v->obj != nullptr ? new_handle(v->obj) : nullptr;
}

}  // namespace

void put_style(void* s, const psdfile::StyleValues& v, const psdfile::TypeData& data) {
    put(s, "FontSize", gen::of_double(v.size));
    put(s, "FontIndex", gen::of_int(v.font));
    // An index outside the font set leaves FontName as it is, so no name is looked up past the end
    // of the fonts.
    if (v.font >= 0 && size_t(v.font) < data.fonts.size()) put(s, "FontName", text_value(data.fonts[size_t(v.font)].name));
    put_flag(s, "AutoLeading", v.auto_leading);
    put(s, "Leading", gen::of_double(v.leading));
    put(s, "Tracking", gen::of_int(v.tracking));
    put(s, "Kerning", gen::of_int(v.kerning));
    put(s, "AutoKerning", gen::of_int(v.auto_kerning ? (v.optical_kerning ? 2 : 1) : 0));  // OPTICAL, METRIC, MANUAL
    put(s, "BaselineShift", gen::of_double(v.baseline_shift));
    put(s, "HorizontalScale", gen::of_double(v.horizontal_scale));
    put(s, "VerticalScale", gen::of_double(v.vertical_scale));
    put_flag(s, "FauxBold", v.faux_bold);
    put_flag(s, "FauxItalic", v.faux_italic);
    put(s, "FontCaps", gen::of_int(v.font_caps));
    put(s, "FontBaseline", gen::of_int(v.font_baseline));
    put_flag(s, "Underline", v.underline);
    put_flag(s, "Strikethrough", v.strikethrough);
    put_colour(s, "FillColor", v.fill_color);
    put_colour(s, "StrokeColor", v.stroke_color);
    put_flag(s, "StandardLigatures", v.ligatures);
    put_flag(s, "DiscretionaryLigatures", v.discretionary_ligatures);
    put_flag(s, "NoBreak", v.no_break);
    put_flag(s, "HindiNumbers", v.hindi_numbers);
    put(s, "LanguageIndex", gen::of_int(v.language));
}

// FontIndex and LanguageIndex are put by put_style() but not read back here. The font follows from
// the name, and the language stays the one v came in with.
void get_style(void* s, psdfile::StyleValues& v, psdfile::TypeData& data) {
    if (const py::Value* name = find(s, "FontName"); name != nullptr && name->tag == Tag::String && !name->text.empty()) {
        // An index that already names this font is kept without a search, so an untouched name
        // cannot move the run to another index, even where the font set holds that name twice.
        bool same = v.font >= 0 && size_t(v.font) < data.fonts.size() && data.fonts[size_t(v.font)].name == name->text;
        // This may add to data's fonts, so the caller passes the type data being built and not the
        // data as read.
        if (!same) v.font = psdfile::font_index(data, name->text);
    }
    read_double(s, "FontSize", v.size);
    read_flag(s, "AutoLeading", v.auto_leading);
    read_double(s, "Leading", v.leading);
    read_int(s, "Tracking", v.tracking);
    read_int(s, "Kerning", v.kerning);
    // The two flags travel as one number, seeded from v for an object without the property. 2 sets
    // both flags, 1 sets auto_kerning alone and 0 clears both.
    int32_t kerning = v.auto_kerning ? (v.optical_kerning ? 2 : 1) : 0;
    read_int(s, "AutoKerning", kerning);
    v.auto_kerning = kerning != 0, v.optical_kerning = kerning == 2;
    read_double(s, "BaselineShift", v.baseline_shift);
    read_double(s, "HorizontalScale", v.horizontal_scale);
    read_double(s, "VerticalScale", v.vertical_scale);
    read_flag(s, "FauxBold", v.faux_bold);
    read_flag(s, "FauxItalic", v.faux_italic);
    read_int(s, "FontCaps", v.font_caps);
    read_int(s, "FontBaseline", v.font_baseline);
    read_flag(s, "Underline", v.underline);
    read_flag(s, "Strikethrough", v.strikethrough);
    read_colour(s, "FillColor", v.fill_color);
    read_colour(s, "StrokeColor", v.stroke_color);
    read_flag(s, "StandardLigatures", v.ligatures);
    read_flag(s, "DiscretionaryLigatures", v.discretionary_ligatures);
    read_flag(s, "NoBreak", v.no_break);
    read_flag(s, "HindiNumbers", v.hindi_numbers);
}

void put_paragraph(void* p, const psdfile::ParagraphValues& v) {
    // JustificationMode has left, right and centre: the justified kinds read as the side their last line
    // takes (the block keeps the kind while the value is not changed).
    static const int32_t kSide[] = {0, 1, 2, 0, 1, 2, 0};
    // Kind 5 is put as 2 and kind 6 as 0; a kind outside 0 to 6 is also put as 0.
    put(p, "Justification", gen::of_int(v.justification >= 0 && v.justification <= 6 ? kSide[v.justification] : 0));
    put(p, "FirstLineIndent", gen::of_double(v.first_line_indent));
    put(p, "StartIndent", gen::of_double(v.start_indent));
    put(p, "EndIndent", gen::of_double(v.end_indent));
    put(p, "SpaceBefore", gen::of_double(v.space_before));
    put(p, "SpaceAfter", gen::of_double(v.space_after));
    put_flag(p, "AutoHyphenate", v.auto_hyphenate);
    put(p, "HyphenatedWordSize", gen::of_int(v.hyphenated_word_size));
    put(p, "PreHyphen", gen::of_int(v.pre_hyphen));
    put(p, "PostHyphen", gen::of_int(v.post_hyphen));
    put(p, "ConsecutiveHyphens", gen::of_int(v.consecutive_hyphens));
    put(p, "Zone", gen::of_double(v.zone));
    // Here AutoLeading is a number kept as a double, while the style property of the same name is
    // a flag.
    put(p, "AutoLeading", gen::of_double(v.auto_leading));
    put(p, "LeadingType", gen::of_int(v.leading_type));
    put_flag(p, "Hanging", v.hanging);
    put_flag(p, "Burasagari", v.burasagari);
    put(p, "KinsokuOrder", gen::of_int(v.kinsoku_order));
    put_flag(p, "EveryLineComposer", v.every_line_composer);
}

void get_paragraph(void* p, psdfile::ParagraphValues& v) {
    // This table must stay equal to the one in put_paragraph(); otherwise a paragraph nobody
    // touched would read back as changed.
    static const int32_t kSide[] = {0, 1, 2, 0, 1, 2, 0};
    int32_t side = v.justification >= 0 && v.justification <= 6 ? kSide[v.justification] : 0, given = side;
    read_int(p, "Justification", given);
    // The side alone cannot tell an untouched justified paragraph from one set to that same side.
    // Kind 4 is shown as 1: reading 1 without the mark keeps 4, reading 1 with the mark gives
    // plain 1, and reading 2 gives 2 either way.
    if (given != side || psd_files::get_int(p, kJustificationSet, 0) != 0) v.justification = given;
    read_double(p, "FirstLineIndent", v.first_line_indent);
    read_double(p, "StartIndent", v.start_indent);
    read_double(p, "EndIndent", v.end_indent);
    read_double(p, "SpaceBefore", v.space_before);
    read_double(p, "SpaceAfter", v.space_after);
    read_flag(p, "AutoHyphenate", v.auto_hyphenate);
    read_int(p, "HyphenatedWordSize", v.hyphenated_word_size);
    read_int(p, "PreHyphen", v.pre_hyphen);
    read_int(p, "PostHyphen", v.post_hyphen);
    read_int(p, "ConsecutiveHyphens", v.consecutive_hyphens);
    read_double(p, "Zone", v.zone);
    read_double(p, "AutoLeading", v.auto_leading);
    read_int(p, "LeadingType", v.leading_type);
    read_flag(p, "Hanging", v.hanging);
    read_flag(p, "Burasagari", v.burasagari);
    read_int(p, "KinsokuOrder", v.kinsoku_order);
    read_flag(p, "EveryLineComposer", v.every_line_composer);
}

// Builds `now` in a fixed order: text and style runs from the portions, then orientation,
// transform and box, then the closing return, and paragraph runs last, because they are cut from
// the finished text. `was` is left untouched so that callers can compare the two with
// same_type_data().
bool current(void* layer, const psdfile::TypeData& was, psdfile::TypeData& now) {
    // The text data, made now where it never was (its portions are the block's runs).
    const py::Value* data = find(layer, "TextData");
    if (data == nullptr || data->tag != Tag::Object || data->obj == nullptr) {
        // The returned handle is not needed, only the property that making the data fills, so it
        // is freed at once and the property is looked up again.
        if (void* made = text_data(layer)) free_handle(made);
        data = find(layer, "TextData");
    }
    if (data == nullptr || data->tag != Tag::Object || data->obj == nullptr) return false;
    // Copying everything first carries over what the portions do not hold, such as the fonts, the
    // transform and the box; only the three parts rebuilt below are emptied.
    now = was;
    now.styles.clear(), now.paragraphs.clear(), now.text.clear();
    void* text = new_handle(data->obj);
    const py::Value* items = find(text, "Items");
    const coll::Values* portions = items != nullptr ? gen::array_values(*items) : nullptr;
    // Per portion: where it starts, and its paragraph's values with whether the user changed them.
    struct Start {
        size_t at;
        psdfile::ParagraphValues paragraph;
        int32_t source;
        bool changed;
    };
    std::vector<Start> starts;
    // The style for a portion that came from no run, and for a text with no portions: the first
    // run's as read, or the defaults.
    psdfile::StyleValues first = was.styles.empty() ? psdfile::StyleValues() : was.styles[0].style;
    for (size_t k = 0; portions != nullptr && k < portions->size(); ++k) {
        const py::Value& p = (*portions)[k];
        if (p.tag != Tag::Object || p.obj == nullptr) continue;
        void* portion = new_handle(p.obj);
        const py::Value* t = find(portion, "Text");
        std::u16string part = t != nullptr && t->tag == Tag::String ? t->text : std::u16string();
        int32_t style_source = int32_t(psd_files::get_int(portion, kStyleSource, -1));
        int32_t paragraph_source = int32_t(psd_files::get_int(portion, kParagraphSource, -1));
        psdfile::StyleSpan span;
        // The stored number is checked against the runs of `was` before it is used as an index; a
        // portion without one, or with one out of range, counts as new.
        span.source = style_source >= 0 && size_t(style_source) < was.styles.size() ? style_source : -1;
        span.style = span.source >= 0 ? was.styles[size_t(span.source)].style : first;
        if (void* style = object_property(portion, "Style")) {
            get_style(style, span.style, now);
            free_handle(style);
        }
        // The start is taken before the portion's text is joined on. Portions "ab" and "cd" start
        // at 0 and 2.
        Start start{now.text.size(), {}, -1, false};
        start.source = paragraph_source >= 0 && size_t(paragraph_source) < was.paragraphs.size() ? paragraph_source : -1;
        // The same values serve as the base for reading and as the measure of change below, so a
        // property the object lacks never counts as a change.
        psdfile::ParagraphValues as_read = start.source >= 0 ? was.paragraphs[size_t(start.source)].paragraph
                                           : was.paragraphs.empty() ? psdfile::ParagraphValues() : was.paragraphs[0].paragraph;
        start.paragraph = as_read;
        if (void* paragraph = object_property(portion, "Paragraph")) {
            get_paragraph(paragraph, start.paragraph);
            free_handle(paragraph);
        }
        start.changed = !(start.paragraph == as_read);
        free_handle(portion);
        span.length = part.size();
        now.text += part;
        // Empty portions make no run, except a last one when there is no run yet, so that an empty
        // text still keeps its style. Starts and styles are pushed together and so stay in step.
        if (span.length == 0 && !(now.styles.empty() && k + 1 == portions->size())) continue;
        starts.push_back(start);
        now.styles.push_back(span);
    }
    // The orientation set on the text (TextOrientation: 0 horizontal, 2 vertical), else as read.
    if (const py::Value* o = find(text, "TextOrientation"); o != nullptr && o->tag != Tag::Null) now.vertical = gen::int_of(*o) == 2;
    free_handle(text);
    // The update_text place: the transform's translation.
    if (const py::Value* place = find(layer, "(update_text position)"); place != nullptr && place->tag == Tag::Object) {
        void* h = new_handle(place->obj);
        // Only the translation is replaced. A TransformMatrix of six values, read next, overwrites
        // it again.
        now.transform[4] = double(psd_files::get_int(h, "X")), now.transform[5] = double(psd_files::get_int(h, "Y"));
        free_handle(h);
    }
    // The transform and box given to the layer.
    if (const py::Value* m = find(layer, "TransformMatrix"); m != nullptr && m->tag == Tag::Object)
        if (const coll::Values* values = gen::array_values(*m); values != nullptr && values->size() == 6)
            for (size_t k = 0; k < 6; ++k) now.transform[k] = gen::double_of((*values)[k]);
    if (void* box = object_property(layer, "TextBoundBox")) {
        // A box given to point text is not taken here. The bounds are edges, not sizes: X 10 with
        // Width 100 gives 10 and 110.
        if (now.box) {
            double x = psd_files::get_double(box, "X", 0), y = psd_files::get_double(box, "Y", 0);
            now.box_bounds[0] = x, now.box_bounds[1] = y;
            now.box_bounds[2] = x + psd_files::get_double(box, "Width", 0), now.box_bounds[3] = y + psd_files::get_double(box, "Height", 0);
        }
        free_handle(box);
    }
    // The steps below use the last style run, so there must be at least one, here of length 0.
    if (now.styles.empty()) now.styles.push_back({0, first, -1});
    // The closing return the engine data's text ends in belongs to the last run.
    if (was.text.empty() || was.text.back() == u'\r') {
        // With "ab\r" as read and a portion "ab", the text becomes "ab\r" again; without this an
        // unchanged text would compare as changed.
        now.text += u'\r';
        // A run of the return alone (it has no portion) stays one while the portion before it is its run's.
        size_t n = was.styles.size();
        // With runs of 5 and 1 as read, a last portion from run 0 gets the return's run back after
        // it. If the last portion came from elsewhere, its own run grows by one instead.
        if (n >= 2 && was.styles[n - 1].length == 1 && now.styles.back().source == int32_t(n - 2))
            now.styles.push_back(was.styles[n - 1]);
        else
            now.styles.back().length += 1;
    }
    // Paragraphs: the block's runs as read while the text and every paragraph's values are (whatever parts of
    // the text the writer gave them); else one for each return-ended part of the text (and the rest).
    bool paragraphs_changed = false;
    for (const Start& start : starts) paragraphs_changed |= start.changed;
    // The runs as read are kept whole because they need not match the returns in the text; cutting
    // them anew would make an untouched block differ.
    if (now.text == was.text && !paragraphs_changed && !was.paragraphs.empty()) {
        now.paragraphs = was.paragraphs;
        return true;
    }
    size_t from = 0, index = 0;
    while (from < now.text.size()) {
        size_t end = now.text.find(u'\r', from);
        // The return belongs to the paragraph it ends: "ab\rcd\r" is cut into 0 to 3 and 3 to 6.
        // The end always lies past the start, so the loop finishes.
        end = end == std::u16string::npos ? now.text.size() : end + 1;
        // Finds the last portion starting at or before the paragraph; starts only ascend, so the
        // search can stop at the first one beyond it.
        size_t owner = 0;
        while (owner + 1 < starts.size() && starts[owner + 1].at <= from) ++owner;
        psdfile::ParagraphSpan span;
        span.length = end - from;
        // Paragraphs are matched to those as read by their order, and extra ones take the last:
        // with two as read, a third uses index 1.
        size_t own = was.paragraphs.empty() ? 0 : std::min(index, was.paragraphs.size() - 1);
        // A changed portion gives its values to every paragraph that begins in it. A paragraph
        // that begins in an earlier portion and runs on into this one keeps to the earlier.
        if (!starts.empty() && starts[owner].changed) {
            span.paragraph = starts[owner].paragraph;
            span.source = was.paragraphs.empty() ? -1 : int32_t(own);
        } else {
            span.paragraph = was.paragraphs.empty() ? psdfile::ParagraphValues() : was.paragraphs[own].paragraph;
            span.source = was.paragraphs.empty() ? -1 : int32_t(own);
        }
        now.paragraphs.push_back(span);
        from = end, ++index;
    }
    return true;
}

}  // namespace standin::text_model
