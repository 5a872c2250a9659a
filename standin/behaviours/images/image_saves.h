// What a save of an image writes, as the image members and the documents' saves share it: a raster export's
// bytes, or a PSD document's runs (psd/psd_saves.cpp makes both).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "standin/psdfile/bytes.h"
#include "standin/psdfile/document.h"
#include "standin/psdfile/edit.h"

namespace standin::images {

// What a save writes: bytes of its own (a raster export), or a PSD document's as the writer gives them, its
// runs by reference lying in the document kept here and in the file it was read from (which the document
// object holds). A document's merged image may be left to be made by finish() (save() with `later`), so
// that the rest of the file is written meanwhile: `source` and `tree` are what it is made from.
struct Saved {
    std::vector<uint8_t> bytes;
    psdfile::Document doc;
    psdfile::Writer written, merged;
    bool document = false, finished = false;
    bool streamed = false;  // a raster export put into the sink save() was given, `bytes` left empty
    psdfile::Document source;
    std::vector<psdfile::LayerState> tree;
    // The runs before the merged image, and the merged image's (once finish() made it); valid while this
    // lives and the document object holds its file.
    std::vector<psdfile::Span> head() const {
        return document ? written.spans() : std::vector<psdfile::Span>{{bytes.data(), bytes.size()}};
    }
    std::vector<psdfile::Span> tail() const { return merged.spans(); }
    // The output as one buffer (after finish()).
    std::vector<uint8_t> flat() && {
        if (!document) return std::move(bytes);
        written.append_writer(std::move(merged));
        return std::move(written).flat();
    }
};

}  // namespace standin::images
