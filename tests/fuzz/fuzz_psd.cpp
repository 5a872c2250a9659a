// Fuzz target: the stand-in's document reader over any bytes. A document it accepts must also give its
// merged image, its layers' kinds and a written form that it reads back.
#include <cstdio>
#include <cstdlib>

#include "standin/psdfile/color.h"
#include "standin/psdfile/document.h"
#include "standin/psdfile/layer_kinds.h"

using namespace psdfile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Document doc;
    try {
        doc = read(data, size);
    } catch (const LoadError&) {
        return 0;
    }
    (void)merged_rgba(doc);
    for (const Layer& layer : doc.layers) {
        (void)kind_of(layer);
        (void)layer_name(layer);
    }
    std::vector<uint8_t> again = write(doc);
    try {
        (void)read(again.data(), again.size());
    } catch (const LoadError& e) {
        std::fprintf(stderr, "fuzz check failed: the written document does not read back: %s\n", e.what());
        std::abort();
    }
    return 0;
}
