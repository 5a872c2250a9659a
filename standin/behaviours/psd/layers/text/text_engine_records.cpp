// The document's text engine data ('Txt2'): the texts of its text objects (the list at /1/1, each object's
// text at /0/0, its closing return kept), and a text object added to that list. An object added copies the
// last one there (its styles, paragraphs and frame), its text replaced and its style and paragraph runs
// made one run over the new text; in data without text objects it is an object of its text alone. The
// bounds given are checked (no negative size) and not written: the frame is the copied object's.
#include <standin/collections.h>
#include <standin/generated.h>
#include <behaviour/fileformats_psd_layers_layerresources.h>
#include <behaviour/generic.h>
#include <standin/python_side.h>

#include <string>
#include <vector>

#include "interop.h"
#include "standin/psdfile/engine_data.h"

using namespace standin;
using standin::py::Value;
namespace engine = psdfile::engine;

namespace {

std::vector<uint8_t> data_of(void* self) {
    Value* v = gen::property(self, "Data");
    return v != nullptr && v->tag == Value::Tag::Bytes ? v->bytes : std::vector<uint8_t>();
}

// The engine data tree of the resource's bytes (the entries of the top dictionary, without its brackets);
// false with the managed exception for bytes that are not engine data (none at all read as an empty tree).
bool tree_of(void* self, engine::Value& out) {
    std::vector<uint8_t> data = data_of(self);
    out = engine::Value();
    if (data.empty()) return true;
    data.insert(data.begin(), {'<', '<', ' '});
    data.insert(data.end(), {' ', '>', '>'});
    std::string why;
    if (engine::parse(data, out, why)) return true;
    raise("System.FormatException", ("The text engine data does not read: " + why + ".").c_str());
    return false;
}

// Each run list of a text object (/0/5/0 paragraph runs, /0/6/0 style runs) made one run of `length`.
void one_run(engine::Value& object, size_t length) {
    for (const char* part : {"5", "6"}) {
        engine::Value* runs = object.at({"0", part, "0"});
        if (runs == nullptr || runs->kind != engine::Value::Kind::Array || runs->array.empty()) continue;
        runs->array.resize(1);
        if (engine::Value* count = runs->array[0].get("1")) *count = engine::Value::of_integer(int64_t(length));
    }
}

}  // namespace

void* behaviour::Txt2Resource__GetTextData(void* self) {
    if (object_of(self) == nullptr) return nullptr;
    engine::Value tree;
    if (!tree_of(self, tree)) return nullptr;
    coll::Values texts;
    if (const engine::Value* list = tree.at({"1", "1"}); list != nullptr && list->kind == engine::Value::Kind::Array)
        for (const engine::Value& object : list->array) {
            const engine::Value* text = object.at({"0", "0"});
            Value v;
            v.tag = Value::Tag::String;
            if (text != nullptr && text->kind == engine::Value::Kind::String) v.text = text->text;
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
    engine::Value tree;
    if (!tree_of(self, tree)) return 0;
    std::u16string content = py::text_of(*text);
    if (content.empty() || content.back() != u'\r') content.push_back(u'\r');
    engine::Value& list = tree.put("1").put("1");
    if (list.kind != engine::Value::Kind::Array) list = engine::Value::of_array({});
    engine::Value object;
    if (!list.array.empty()) object = list.array.back();
    object.put("0").put("0") = engine::Value::of_string(content);
    one_run(object, content.size());
    list.array.push_back(std::move(object));
    const int32_t index = int32_t(list.array.size() - 1);
    Value bytes;
    bytes.tag = Value::Tag::Bytes;
    // The entries alone, as the block holds them: the top dictionary's brackets left out.
    std::vector<uint8_t> written = engine::write(tree);
    const std::string layout(written.begin(), written.end());
    const size_t open = layout.find("<<"), close = layout.rfind(">>");
    if (open != std::string::npos && close != std::string::npos && close > open)
        bytes.bytes.assign(written.begin() + std::ptrdiff_t(open + 2), written.begin() + std::ptrdiff_t(close));
    // Blanks to a length of four bytes: a block's padding is then no zero byte inside its length, which
    // readers of the engine data refuse.
    while (bytes.bytes.size() % 4 != 0) bytes.bytes.push_back('\n');
    if (Value* slot = gen::property(self, "Data")) *slot = std::move(bytes);
    return index;
}
