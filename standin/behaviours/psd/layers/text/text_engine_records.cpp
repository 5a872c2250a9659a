// The document's text engine data ('Txt2'): the texts of its stories (DocumentObjects/TextObjects, each
// story's Model/Text, numbered or named keys alike, the closing return kept), and a story added after the
// last one (psdfile::add_story: a copy of the last, its text replaced and each run list one run over the
// text; in data without stories a story of its text alone), in the form the block was read in. The bounds
// given are checked (no negative size) and not written: the frame is the copied story's.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include <string>
#include <vector>

#include "interop.h"
#include "standin/psdfile/text_data.h"

using namespace standin;
using standin::py::Value;

namespace {

// The resource's bytes, lent (no copy: a document's text engine data may be megabytes).
const std::vector<uint8_t>& data_of(void* self) {
    static const std::vector<uint8_t> none;
    const Value* v = gen::property(self, "Data");
    return v != nullptr && v->tag == Value::Tag::Bytes ? v->bytes : none;
}

void format_error(const std::string& why) {
    raise("System.FormatException", ("The text engine data does not read: " + why + ".").c_str());
}

}  // namespace

void* behaviour::Txt2Resource__GetTextData(void* self) {
    if (object_of(self) == nullptr) return nullptr;
    std::vector<std::u16string> stories;
    if (std::string why; !psdfile::story_texts(data_of(self), stories, why)) {
        format_error(why);
        return nullptr;
    }
    coll::Values texts;
    for (std::u16string& text : stories) {
        Value v;
        v.tag = Value::Tag::String;
        v.text = std::move(text);
        texts.push_back(std::move(v));
    }
    return coll::new_items(runtime_name::string_array, true, std::move(texts));
}

int32_t behaviour::Txt2Resource__AddTextRecord(void* self, const PyStringArg* text, const VariantArg* bounds) {
    if (object_of(self) == nullptr) return 0;
    if (text == nullptr || text->length < 0) {
        raise("System.ArgumentNullException", "Value cannot be null. (Parameter 'text')");
        return 0;
    }
    if (bounds != nullptr && bounds->ptr != nullptr) {
        Value* w = gen::property(bounds->ptr, "Width");
        Value* h = gen::property(bounds->ptr, "Height");
        if ((w != nullptr && gen::double_of(*w) < 0) || (h != nullptr && gen::double_of(*h) < 0)) {
            raise("System.ArgumentOutOfRangeException", "The bounds of a text record cannot have a negative size. (Parameter 'bounds')");
            return 0;
        }
    }
    std::u16string content = py::text_of(*text);
    if (content.empty() || content.back() != u'\r') content.push_back(u'\r');
    Value bytes;
    bytes.tag = Value::Tag::Bytes;
    int32_t index = 0;
    if (std::string why; !psdfile::add_story(data_of(self), content, bytes.bytes, index, why)) {
        format_error(why);
        return 0;
    }
    if (Value* slot = gen::property(self, "Data")) *slot = std::move(bytes);
    return index;
}
