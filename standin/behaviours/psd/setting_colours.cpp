// The colours of layer blocks and the document's patterns through a colour operation. A colour object of a
// descriptor (RGB of 0..255 or of floats, HSB, CMYK, Lab, gray) is read as RGB, changed as a pixel, and
// written back in its own form; a gray one the operation made coloured becomes RGB, the one form of those
// that holds it, and a colour of a colour book loses the book's name and key. A pattern's pixels are changed
// as one raster and the pattern written anew.
#include "psd/setting_colours.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "psd/psd_documents.h"
#include "standin/psdfile/colour_spaces.h"
#include "standin/psdfile/descriptor_tree.h"
#include "standin/psdfile/patterns.h"
#include "standin/psdfile/tree_walk.h"

using namespace standin;
using psdfile::DNode;

namespace standin::setting_colours {

namespace {

// The blocks that hold colours: their versions' bytes before the descriptor.
size_t colour_versions(const std::string& key) {
    if (key == "SoCo" || key == "GdFl" || key == "vstk") return 4;
    if (key == "vscg" || key == "lfx2" || key == "lmfx" || key == "lfxs") return 8;
    return 0;
}

bool has(const DNode& n, std::initializer_list<const char*> keys) {
    return std::all_of(keys.begin(), keys.end(), [&](const char* k) { return n.find(k) != nullptr; });
}

// A colour object's form; None for an object that is no colour (a book colour of its own class, 'BkCl', names
// an ink and no values).
enum class Form { None, Rgb, RgbFloat, Hsb, Cmyk, Lab, Gray };

Form form_of(const DNode& n) {
    if (!n.is_object()) return Form::None;
    const std::string c = n.class_id();
    if (c == "RGBC") return has(n, {"Rd  ", "Grn ", "Bl  "}) ? Form::Rgb
                            : has(n, {"redFloat", "greenFloat", "blueFloat"}) ? Form::RgbFloat : Form::None;
    if (c == "HSBC" && has(n, {"H   ", "Strt", "Brgh"})) return Form::Hsb;
    if (c == "CMYC" && has(n, {"Cyn ", "Mgnt", "Ylw ", "Blck"})) return Form::Cmyk;
    if (c == "LbCl" && has(n, {"Lmnc", "A   ", "B   "})) return Form::Lab;
    if (c == "Grsc" && has(n, {"Gry "})) return Form::Gray;
    return Form::None;
}

// The colours at and below `node`, in file order (a walk of an explicit stack, none of the tree's depth).
void colours_in(DNode& node, std::vector<DNode*>& out) {
    psdfile::walk_tree(
        node, [](DNode& n) -> std::vector<DNode>& { return n.items; },
        [&](DNode& n) {
            if (form_of(n) != Form::None) out.push_back(&n);
        },
        [](DNode&) {});
}

double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// The colour as 0..1 RGB, the way the compositor draws it.
void rgb_of(const DNode& c, double rgb[3]) {
    switch (form_of(c)) {
    case Form::Rgb: rgb[0] = c.num("Rd  ", 0) / 255, rgb[1] = c.num("Grn ", 0) / 255, rgb[2] = c.num("Bl  ", 0) / 255; break;
    case Form::RgbFloat: rgb[0] = c.num("redFloat", 0), rgb[1] = c.num("greenFloat", 0), rgb[2] = c.num("blueFloat", 0); break;
    case Form::Hsb: psdfile::hsb_to_rgb(c.num("H   ", 0), unit(c.num("Strt", 0) / 100), unit(c.num("Brgh", 0) / 100), rgb); break;
    case Form::Cmyk:
        psdfile::cmyk_to_rgb(c.num("Cyn ", 0) / 100, c.num("Mgnt", 0) / 100, c.num("Ylw ", 0) / 100, c.num("Blck", 0) / 100, rgb);
        break;
    case Form::Lab: psdfile::lab_to_rgb(c.num("Lmnc", 0), c.num("A   ", 0), c.num("B   ", 0), rgb); break;
    case Form::Gray: rgb[0] = rgb[1] = rgb[2] = 1 - unit(c.num("Gry ", 0) / 100); break;
    case Form::None: rgb[0] = rgb[1] = rgb[2] = 0; break;
    }
}

uint32_t pixel_of(const double rgb[3]) {
    auto level = [](double v) { return uint32_t(std::lround(unit(v) * 255)); };
    return 0xFF000000u | level(rgb[0]) << 16 | level(rgb[1]) << 8 | level(rgb[2]);
}

// Gives the colour object the colour of `argb` in its own form (RGB where a gray one cannot hold it).
void write_colour(DNode& c, uint32_t argb) {
    const double v[3] = {double(argb >> 16 & 0xFF), double(argb >> 8 & 0xFF), double(argb & 0xFF)};
    const double rgb[3] = {v[0] / 255, v[1] / 255, v[2] / 255};
    Form form = form_of(c);
    if (form == Form::Gray && !(v[0] == v[1] && v[1] == v[2])) {
        c.set_object("RGBC");
        form = Form::Rgb;
    }
    // A colour of a colour book that changed is no longer the book's ink: it keeps its values, not the name.
    for (const char* book : {"Bk  ", "Nm  ", "bookID", "bookKey"}) c.remove(book);
    auto put = [&c](const char* key, double value, const char* fresh) { c.item(key).set_number(value, fresh); };
    switch (form) {
    case Form::Rgb: put("Rd  ", v[0], "doub"), put("Grn ", v[1], "doub"), put("Bl  ", v[2], "doub"); break;
    case Form::RgbFloat: put("redFloat", rgb[0], "doub"), put("greenFloat", rgb[1], "doub"), put("blueFloat", rgb[2], "doub"); break;
    case Form::Hsb: {
        double h, s, b;
        psdfile::rgb_to_hsb(rgb, h, s, b);
        put("H   ", h, "#Ang"), put("Strt", s * 100, "doub"), put("Brgh", b * 100, "doub");
        break;
    }
    case Form::Cmyk: {
        double cy, m, y, k;
        psdfile::rgb_to_cmyk(rgb, cy, m, y, k);
        put("Cyn ", cy * 100, "doub"), put("Mgnt", m * 100, "doub"), put("Ylw ", y * 100, "doub"), put("Blck", k * 100, "doub");
        break;
    }
    case Form::Lab: {
        double l, a, b;
        psdfile::rgb_to_lab(rgb, l, a, b);
        put("Lmnc", l, "doub"), put("A   ", a, "doub"), put("B   ", b, "doub");
        break;
    }
    case Form::Gray: put("Gry ", (1 - rgb[0]) * 100, "doub"); break;
    case Form::None: break;
    }
}

}  // namespace

bool holds_colours(const std::string& key) { return colour_versions(key) > 0; }

bool recolour(const std::string& key, std::vector<uint8_t>& data, const RowChange& change) {
    const size_t skip = colour_versions(key);
    DNode root;
    size_t used = 0;
    if (skip == 0 || data.size() <= skip || !psdfile::read_tree(data.data() + skip, data.size() - skip, root, &used))
        return false;
    std::vector<DNode*> colours;
    colours_in(root, colours);
    if (colours.empty()) return false;
    // Each colour is a picture of its own, one pixel (a fill of one colour thresholded or dithered is one
    // colour, whatever the others).
    bool changed = false;
    for (DNode* c : colours) {
        double rgb[3];
        rgb_of(*c, rgb);
        rasters::Raster r{1, 1, {pixel_of(rgb)}};
        const uint32_t before = r.px[0];
        if (!change(r, 0, 0)) return false;
        // Only a colour the operation changed is written: the others keep their values to the last digit.
        if (r.px.size() == 1 && r.px[0] != before) write_colour(*c, r.px[0]), changed = true;
    }
    if (!changed) return false;
    std::vector<uint8_t> out(data.begin(), data.begin() + std::ptrdiff_t(skip));
    psdfile::write_tree(root, out);
    out.insert(out.end(), data.begin() + std::ptrdiff_t(skip + used), data.end());
    data = std::move(out);
    return true;
}

bool recolour_patterns(void* document, const RowChange& change) {
    auto is_pattern = [](const psdfile::TaggedBlock& b) { return b.key == "Patt" || b.key == "Pat2" || b.key == "Pat3"; };
    // The blocks an edit gave the document come from its file's: a file without patterns has none.
    const psd_files::Source* file = psd_files::file_of(document);
    if (file == nullptr || std::none_of(file->doc.blocks.begin(), file->doc.blocks.end(), is_pattern)) return true;
    std::vector<psdfile::TaggedBlock> blocks = psd_files::document_blocks(document);
    bool changed = false, failed = false;
    for (psdfile::TaggedBlock& b : blocks) {
        if (!is_pattern(b)) continue;
        changed = psdfile::change_patterns(b.data, [&](psdfile::PatternTile& tile) {
            if (failed) return false;
            rasters::Raster r;
            r.width = tile.width, r.height = tile.height;
            r.px.resize(size_t(tile.width) * size_t(tile.height));
            for (size_t k = 0; k < r.px.size(); ++k) {
                const uint8_t* p = &tile.rgba[k * 4];
                r.px[k] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            }
            if (!change(r, 0, 0) || r.px.size() != size_t(tile.width) * size_t(tile.height)) return !(failed = true);
            for (size_t k = 0; k < r.px.size(); ++k) {
                uint8_t* p = &tile.rgba[k * 4];
                p[0] = uint8_t(r.px[k] >> 16), p[1] = uint8_t(r.px[k] >> 8), p[2] = uint8_t(r.px[k]), p[3] = uint8_t(r.px[k] >> 24);
            }
            return true;
        }) || changed;
        if (failed) return false;
    }
    if (changed) psd_files::set_document_blocks(document, std::move(blocks));
    return true;
}

}  // namespace standin::setting_colours
