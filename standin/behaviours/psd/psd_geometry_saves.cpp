// What a save takes from the geometric and colour edits of a loaded document: its canvas now, its
// document-level blocks now (patterns a colour operation changed), the place its layers' blocks hold their
// coordinates for, a merged image that no longer fits, and the merged image of a document without layers
// whose own pixels were written since it was read (a geometric edit, a pixel write).
#include "psd/psd_documents.h"
#include "standin/psdfile/color.h"
#include "standin/psdfile/convert.h"

namespace standin::psd_files {

bool canvas_now(void* self, const psdfile::Document& records, uint32_t& width, uint32_t& height) {
    width = uint32_t(std::max<int64_t>(1, get_int(self, "Width", records.width)));
    height = uint32_t(std::max<int64_t>(1, get_int(self, "Height", records.height)));
    return true;
}

namespace {
// The document-level blocks an edit gave a document, each its signature, key, payload length (4 bytes) and
// payload in one value.
const char kDocumentBlocks[] = "DocumentBlocks";
}  // namespace

std::vector<psdfile::TaggedBlock> document_blocks(void* self) {
    const py::Value* given = find(self, kDocumentBlocks);
    if (given == nullptr || given->tag != py::Value::Tag::Bytes) {
        const Source* file = file_of(self);
        return file != nullptr ? file->doc.blocks : std::vector<psdfile::TaggedBlock>{};
    }
    std::vector<psdfile::TaggedBlock> out;
    const std::vector<uint8_t>& b = given->bytes;
    for (size_t at = 0; at + 12 <= b.size();) {
        const size_t length = size_t(b[at + 8]) << 24 | size_t(b[at + 9]) << 16 | size_t(b[at + 10]) << 8 | b[at + 11];
        if (at + 12 + length > b.size()) break;
        out.push_back({std::string(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + 4)),
                       std::string(b.begin() + std::ptrdiff_t(at + 4), b.begin() + std::ptrdiff_t(at + 8)),
                       std::vector<uint8_t>(b.begin() + std::ptrdiff_t(at + 12), b.begin() + std::ptrdiff_t(at + 12 + length))});
        at += 12 + length;
    }
    return out;
}

void set_document_blocks(void* self, std::vector<psdfile::TaggedBlock> blocks) {
    py::Value v;
    v.tag = py::Value::Tag::Bytes;
    for (const psdfile::TaggedBlock& t : blocks) {
        v.bytes.insert(v.bytes.end(), t.signature.begin(), t.signature.begin() + 4);
        v.bytes.insert(v.bytes.end(), t.key.begin(), t.key.begin() + 4);
        for (int k = 3; k >= 0; --k) v.bytes.push_back(uint8_t(t.data.size() >> (8 * k)));
        v.bytes.insert(v.bytes.end(), t.data.begin(), t.data.end());
    }
    set(self, kDocumentBlocks, std::move(v));
}

psdfile::Document over_canvas(void* self, const psdfile::Document& records, uint32_t width, uint32_t height) {
    psdfile::Document d = records;
    d.width = width, d.height = height;
    if (const py::Value* given = find(self, kDocumentBlocks); given != nullptr && given->tag == py::Value::Tag::Bytes)
        d.blocks = document_blocks(self);
    // A flattened one: its picture is its layer's, and the merged image keeps its saved selections alone.
    if (records.layers.empty() && picture_in_layers(self)) {
        decoded_merged(d);
        const int transparency = psdfile::merged_transparency_channel(d);
        for (size_t k = 0; k < d.merged.size(); ++k)
            if (int(k) < psdfile::colour_channels(d) || int(k) == transparency) d.merged[k].clear();
        d.merged_encoded = false;
        return d;
    }
    // A document without layers whose own pixels were written since it was read (resized, drawn on) holds
    // them as its picture, the backdrop of layers added to it: the file's merged image lies over the canvas
    // it had.
    if (const uint32_t* px = takes_written_pixels(d) ? written_pixels(self, records, width, height) : nullptr)
        psdfile::set_merged(d, px, size_t(width) * height);
    else if (const imaging::DeepImage* planes = written_planes(self, records, width, height))
        psdfile::set_merged_planes(d, *planes);
    return d;
}

void placed_state(void* layer, psdfile::LayerState& s) {
    if (const py::Value* at = find(layer, kPlacedAt); at != nullptr && at->tag != py::Value::Tag::Null) {
        const int64_t packed = gen::int_of(*at);
        s.placed_known = true, s.placed_left = int32_t(packed >> 32), s.placed_top = int32_t(uint32_t(packed));
    }
}

void decoded_merged(psdfile::Document& doc) {
    try {
        psdfile::decode_merged(doc.source, doc.source_size, doc);
    } catch (const psdfile::LoadError&) {
        doc.merged.assign(doc.channels, {});
    }
}

bool blank_merged(psdfile::Document& doc) {
    doc.merged_encoded = false;
    doc.merged.assign(doc.channels, {});
    return true;
}

const uint32_t* written_pixels(void* self, const Source* file, uint32_t width, uint32_t height) {
    return file != nullptr ? written_pixels(self, file->doc, width, height) : nullptr;
}

bool pixels_written(void* self) {
    // Pixels still to be made from what they were read from are not; those a drawing holds are. A flattened
    // document's picture is its layer's.
    if (picture_in_layers(self)) return false;
    const rasters::PendingPixels* from = rasters::origin(self);
    return (from == nullptr || from->drawn()) && !rasters::deep_as_read(self);
}

const uint32_t* written_pixels(void* self, const psdfile::Document& records, uint32_t width, uint32_t height) {
    if (!records.layers.empty() || !pixels_written(self)) return nullptr;
    size_t count = 0;
    const uint32_t* px = rasters::stored(self, count);
    return px != nullptr && count == size_t(width) * height ? px : nullptr;
}

const imaging::DeepImage* written_planes(void* self, const psdfile::Document& records, uint32_t width, uint32_t height) {
    if (!keeps_own_picture(records) || !pixels_written(self)) return nullptr;
    imaging::DeepImage* planes = nullptr;
    if (!rasters::deep_held(self, planes) || planes == nullptr) return nullptr;
    const bool fits = planes->width == int32_t(width) && planes->height == int32_t(height) &&
                      planes->bytes == psdfile::sample_bytes(records.depth) &&
                      planes->model == psdfile::model_of(records.mode) && planes->colours == psdfile::colour_channels(records);
    return fits ? planes : nullptr;
}

bool records_stand(void* self, const psdfile::Document& records, uint32_t width, uint32_t height) {
    if (records.layers.empty() || width != records.width || height != records.height) return false;
    const py::Value* given = find(self, kDocumentBlocks);
    return given == nullptr || given->tag != py::Value::Tag::Bytes;
}

bool takes_written_pixels(const psdfile::Document& d) {
    const bool gray = d.mode == psdfile::ColorMode::Grayscale;
    if (d.mode == psdfile::ColorMode::Bitmap) return d.depth == 1 && d.channels == 1;
    return d.depth == 8 && (gray || d.mode == psdfile::ColorMode::RGB);
}

bool written_picture(void* self, const Source* file, uint32_t width, uint32_t height, psdfile::Document& out,
                     bool& failed) {
    failed = false;
    psdfile::Document d = file->doc;
    if (const imaging::DeepImage* planes = takes_written_pixels(d) ? nullptr : written_planes(self, d, width, height)) {
        // Planes at the file's depth: its saved selections stay where the canvas kept its size.
        if (width == d.width && height == d.height) decoded_merged(d);
        d.width = width, d.height = height;
        psdfile::set_merged_planes(d, *planes);
        out = std::move(d);
        return true;
    }
    const uint32_t* px = written_pixels(self, file, width, height);
    if (px == nullptr) return false;
    const size_t count = size_t(width) * height;
    if (!takes_written_pixels(d)) {
        raise(runtime_name::ImageSaveException, "Image saving failed: the document's changed pixels cannot be written "
                                                "into its merged image: only 8-bit RGB and grayscale ones and bitmap "
                                                "ones take them.");
        failed = true;
        return false;
    }
    d.width = width, d.height = height;
    psdfile::set_merged(d, px, count);  // partly transparent colour over white, as the format keeps it
    out = std::move(d);
    return true;
}

}  // namespace standin::psd_files
