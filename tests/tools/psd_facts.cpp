// psd_facts FILE [RGBA_OUT [REWRITTEN]]: what the stand-in's document reader sees in a file, as one line
// of JSON (size, channels, depth, colour mode, version and the layer tree), the merged image as raw RGBA in
// RGBA_OUT, and the document as the writer writes it back in REWRITTEN. A file the reader refuses prints
// {"error": "..."}; one whose merged image alone does not decode tells it in "merged_error" (its merged RGBA
// zeros).
//   psd_facts --export FORMAT[:SETTING] FILE OUT: the merged image encoded as FORMAT (png:COLOUR_TYPE:LEVEL,
//   jpeg:QUALITY, bmp:BITS, tiff:COMPRESSION, gif) into OUT.
//   psd_facts --edit FILE OUT: the document with its top layer renamed "Edited \u2713", hidden, at opacity 128
//   and moved one pixel right, a new opaque red 2x2 layer "Added" above it, written to OUT.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "standin/psdfile/color.h"
#include "standin/psdfile/colour_profiles.h"
#include "standin/psdfile/composite.h"
#include "standin/psdfile/document.h"
#include "standin/psdfile/edit.h"
#include "standin/psdfile/export.h"
#include "standin/psdfile/layer_kinds.h"

using namespace psdfile;

namespace {

std::string json_text(const std::u16string& s) {
    std::string out = "\"";
    for (char16_t c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            out += buf;
        }
    }
    return out + "\"";
}

std::string json_text(const std::string& s) { return json_text(std::u16string(s.begin(), s.end())); }

const char* mode_name(ColorMode m) {
    switch (m) {
    case ColorMode::Bitmap: return "BITMAP";
    case ColorMode::Grayscale: return "GRAYSCALE";
    case ColorMode::Indexed: return "INDEXED";
    case ColorMode::RGB: return "RGB";
    case ColorMode::CMYK: return "CMYK";
    case ColorMode::Multichannel: return "MULTICHANNEL";
    case ColorMode::Duotone: return "DUOTONE";
    case ColorMode::Lab: return "LAB";
    }
    return "?";
}

std::string kind_name(const Layer& l) {
    switch (kind_of(l)) {
    case LayerKind::Pixel: return "pixel";
    case LayerKind::Group: return "group";
    case LayerKind::Artboard: return "artboard";
    case LayerKind::Type: return "type";
    case LayerKind::Shape: return "shape";
    case LayerKind::SmartObject: return "smartobject";
    case LayerKind::SolidColorFill: return "solidcolorfill";
    case LayerKind::GradientFill: return "gradientfill";
    case LayerKind::PatternFill: return "patternfill";
    case LayerKind::Adjustment: return adjustment_of(l);
    }
    return "?";
}

void nodes(const Document& doc, const std::vector<LayerNode>& list, std::string& out) {
    out += "[";
    for (size_t k = 0; k < list.size(); ++k) {
        const Layer& l = doc.layers[list[k].index];
        if (k) out += ", ";
        int32_t box[4] = {l.left, l.top, l.right, l.bottom};
        bool empty = l.right <= l.left || l.bottom <= l.top;
        LayerKind kind = kind_of(l);
        if (kind == LayerKind::Artboard) {
            artboard_rect(l, box);
        } else if (empty && kind == LayerKind::Shape && vector_bounds(l, doc, box)) {
        } else if (empty && (kind == LayerKind::SolidColorFill || kind == LayerKind::GradientFill ||
                             kind == LayerKind::PatternFill || kind == LayerKind::Shape)) {
            box[0] = box[1] = 0, box[2] = int32_t(doc.width), box[3] = int32_t(doc.height);
        }
        out += "{\"bounds\": [" + std::to_string(box[0]) + ", " + std::to_string(box[1]) + ", " +
               std::to_string(box[2]) + ", " + std::to_string(box[3]) + "], \"name\": " + json_text(layer_name(l)) + ", \"kind\": " + json_text(kind_name(l)) +
               ", \"visible\": " + (l.visible() ? "true" : "false") + ", \"opacity\": " + std::to_string(l.opacity) +
               ", \"record_bbox\": [" + std::to_string(l.left) + ", " + std::to_string(l.top) + ", " +
               std::to_string(l.right) + ", " + std::to_string(l.bottom) + "], \"blend_mode\": " +
               json_text(blend_mode_name(effective_blend_key(l))) + ", \"clipping\": " +
               (l.clipping ? "true" : "false") + ", \"keys\": [";
        for (size_t b = 0; b < l.blocks.size(); ++b) out += (b ? ", " : "") + json_text(l.blocks[b].key);
        out += "]";
        if (!list[k].children.empty() || section_type(l) == 1 || section_type(l) == 2) {
            out += ", \"children\": ";
            nodes(doc, list[k].children, out);
        }
        out += "}";
    }
    out += "]";
}

std::vector<uint8_t> read_file(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const char* path, const std::vector<uint8_t>& bytes) {
    std::ofstream o(path, std::ios::binary);
    o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int export_main(const std::string& spec, const char* in, const char* out_path) {
    std::vector<uint8_t> data = read_file(in);
    ExportSettings s;
    std::vector<int> numbers;
    std::string format = spec.substr(0, spec.find(':'));
    for (size_t at = spec.find(':'); at != std::string::npos; at = spec.find(':', at + 1))
        numbers.push_back(std::atoi(spec.c_str() + at + 1));
    auto n = [&](size_t k, int fallback) { return k < numbers.size() ? numbers[k] : fallback; };
    if (format == "png") s.format = ExportSettings::Format::Png, s.png_color_type = n(0, 6), s.png_compression = n(1, 6);
    else if (format == "jpeg") s.format = ExportSettings::Format::Jpeg, s.jpeg_quality = n(0, 75);
    else if (format == "bmp") s.format = ExportSettings::Format::Bmp, s.bmp_bits = n(0, 24);
    else if (format == "tiff") s.format = ExportSettings::Format::Tiff, s.tiff_compression = n(0, 1);
    else if (format == "gif") s.format = ExportSettings::Format::Gif;
    else return 2;
    try {
        Document doc = read(data.data(), data.size());
        std::vector<uint8_t> bytes = encode(merged_rgba(doc), doc.width, doc.height, s);
        write_file(out_path, bytes);
        std::puts("{}");
    } catch (const std::exception& e) {
        std::printf("{\"error\": %s}\n", json_text(std::string(e.what())).c_str());
    }
    return 0;
}

int edit_main(const char* in, const char* out_path) {
    std::vector<uint8_t> data = read_file(in);
    try {
        Document doc = read(data.data(), data.size());
        std::vector<LayerState> tree = states_of(doc);
        if (!tree.empty()) {
            LayerState& top = tree.back();
            top.name = u"Edited \u2713";
            top.flags |= 0x02;
            top.opacity = 128;
            if (!top.group) {
                top.argb = layer_argb(doc, doc.layers[size_t(top.source)]);
                top.pixels_changed = true;
                top.left += 1, top.right += 1;
            }
        }
        LayerState added;
        added.name = u"Added";
        added.top = 1, added.left = 1, added.bottom = 3, added.right = 3;
        added.argb.assign(4, 0xFFFF0000u);
        added.pixels_changed = true;
        tree.push_back(added);
        std::vector<uint8_t> bytes = write(rebuild(doc, tree, true));
        write_file(out_path, bytes);
        std::puts("{}");
    } catch (const std::exception& e) {
        std::printf("{\"error\": %s}\n", json_text(std::string(e.what())).c_str());
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--edit") return edit_main(argv[2], argv[3]);
    if (argc == 5 && std::string(argv[1]) == "--export") return export_main(argv[2], argv[3], argv[4]);
    if (argc < 2) return 2;
    std::vector<uint8_t> data = read_file(argv[1]);
    try {
        // The records and the layers' channels; a merged image that does not decode is told apart.
        Document doc = read_records(data.data(), data.size());
        for (Layer& l : doc.layers)
            for (Channel& c : l.channels) decode(data.data(), data.size(), doc, l, c);
        std::string merged_error;
        try {
            decode_merged(data.data(), data.size(), doc);
        } catch (const LoadError& e) {
            merged_error = e.what();
        }
        std::string out = "{\"width\": " + std::to_string(doc.width) + ", \"height\": " + std::to_string(doc.height) +
                          ", \"channels\": " + std::to_string(doc.channels) + ", \"depth\": " +
                          std::to_string(doc.depth) + ", \"color_mode\": \"" + mode_name(doc.mode) +
                          "\", \"version\": " + std::to_string(doc.version) + ", \"merged_alpha\": " +
                          (doc.merged_alpha ? "true" : "false") + ", \"real_merged\": " +
                          (has_real_merged_data(doc) ? "true" : "false") + ", \"has_merged\": " +
                          (!doc.merged.empty() && !doc.merged[0].empty() ? "true" : "false") +
                          (merged_error.empty() ? "" : ", \"merged_error\": " + json_text(merged_error)) + ", \"layers\": ";
        nodes(doc, layer_tree(doc), out);
        out += "}";
        std::puts(out.c_str());
        if (argc > 2) {
            // PSD_FACTS_COMPOSITE=1: the composite of the layers in place of the merged image.
            const char* mode = std::getenv("PSD_FACTS_COMPOSITE");
            std::vector<uint8_t> rgba = mode != nullptr && mode[0] == '1' ? composite(doc) : merged_rgba(doc);
            const ProfiledRows shown(doc);  // the composite of a grayscale document's gray, shown as its merged image is
            if (mode != nullptr && mode[0] == '1' && shown.shows_gray()) shown.gray_rows(rgba.data(), rgba.size() / 4);
            write_file(argv[2], rgba);
        }
        if (argc > 3) {
            write_file(argv[3], write(doc));
        }
    } catch (const LoadError& e) {
        std::printf("{\"error\": %s}\n", json_text(std::string(e.what())).c_str());
    }
    return 0;
}
