// Fuzz target: the stand-in's document reader over any bytes. A document it accepts must also give its
// merged image, the composite of its layers, its layers' kinds and a written form that it reads back;
// reading the records first and decoding the channels and the merged image afterwards must come to the
// same document, or fail alike. A type tool block whose text reads must take a new text and read it back.
#include <cstdio>
#include <cstdlib>

#include "standin/psdfile/color.h"
#include "standin/psdfile/composite.h"
#include "standin/psdfile/document.h"
#include "standin/psdfile/layer_kinds.h"
#include "standin/psdfile/type_tool.h"

using namespace psdfile;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// The records, then every channel and the merged image decoded; false when a step refuses the bytes.
bool read_in_steps(const uint8_t* data, size_t size, Document& doc) {
    try {
        doc = read_records(data, size);
        for (Layer& layer : doc.layers)
            for (Channel& channel : layer.channels) decode(data, size, doc, layer, channel);
        decode_merged(data, size, doc);
    } catch (const LoadError&) {
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Document stepwise;
    bool in_steps = read_in_steps(data, size, stepwise);
    Document doc;
    try {
        doc = read(data, size);
    } catch (const LoadError&) {
        if (in_steps) fail("the whole read refuses a document that reads in steps");
        return 0;
    }
    if (!in_steps) fail("a document the whole read accepts does not read in steps");
    if (stepwise.merged != doc.merged || stepwise.layers.size() != doc.layers.size()) fail("the steps read another document");
    for (size_t k = 0; k < doc.layers.size(); ++k) {
        const std::vector<Channel>& a = doc.layers[k].channels;
        const std::vector<Channel>& b = stepwise.layers[k].channels;
        if (a.size() != b.size()) fail("the steps read other channels");
        for (size_t c = 0; c < a.size(); ++c)
            if (a[c].data != b[c].data || a[c].width != b[c].width || a[c].height != b[c].height || b[c].encoded)
                fail("the steps decode a channel otherwise");
    }
    (void)merged_rgba(doc);
    (void)composite(doc);
    for (const Layer& layer : doc.layers) {
        (void)kind_of(layer);
        (void)layer_name(layer);
        const TaggedBlock* type = layer.block("TySh");
        TypeToolText text, again;
        if (type == nullptr || !read_type_tool(type->data, text)) continue;
        std::vector<uint8_t> rewritten;
        std::string why;
        std::u16string changed = text.text + u"x";
        if (!write_type_tool(type->data, text, changed, rewritten, why)) continue;
        if (!read_type_tool(rewritten, again) || again.text != changed) fail("a rewritten text does not read back");
    }
    std::vector<uint8_t> again = write(doc);
    try {
        (void)read(again.data(), again.size());
    } catch (const LoadError&) {
        fail("the written document does not read back");
    }
    return 0;
}
