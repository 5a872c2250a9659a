// adjustment_facts FILE: the adjustment blocks of a document's layer records as the stand-in's block parses
// read them, one JSON line per block: the record's index, the block's key, whether it parsed, its values
// and whether encoding them again gives the block's bytes as read ("same").
//   adjustment_facts --bytes KEY HEX: the same for one block payload given in hexadecimal.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "standin/psdfile/adjustment_blocks.h"
#include "standin/psdfile/document.h"

using namespace psdfile;

namespace {

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}
template <typename C>
std::string list(const C& values) {
    std::string out = "[";
    for (const auto& v : values) out += (out.size() > 1 ? ", " : "") + num(double(v));
    return out + "]";
}
std::string text(const std::u16string& s) {
    std::string out = "\"";
    for (char16_t c : s)
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') out += char(c);
        else { char b[8]; std::snprintf(b, sizeof b, "\\u%04x", unsigned(c)); out += b; }
    return out + "\"";
}

std::string curves(const std::vector<CurveChannel>& cs) {
    std::string out = "[";
    for (const CurveChannel& c : cs) {
        std::string pts = "[";
        for (const CurvePoint& p : c.points) pts += (pts.size() > 1 ? ", " : "") + list(std::vector<int>{p.output, p.input});
        out += (out.size() > 1 ? ", " : "") + std::string("{\"channel\": ") + num(c.channel) + ", \"points\": " + pts +
               "], \"map\": " + list(c.map) + "}";
    }
    return out + "]";
}

// The values of one block and whether their encode gives `data` back; false for a key of no parse.
bool facts(const std::string& key, const Bytes& data, std::string& values, bool& ok, bool& same) {
    auto run = [&](auto& block, auto parse, auto encode, auto show) {
        ok = (block.*parse)(data);
        if (ok) same = (block.*encode)(data) == data, values = show(block);
        return true;
    };
    if (key == "levl") {
        LevelsBlock b;
        return run(b, &LevelsBlock::parse, &LevelsBlock::encode, [](const LevelsBlock& l) {
            std::string out = "{\"records\": [";
            for (size_t k = 0; k < l.records.size(); ++k) {
                const LevelsRecord& r = l.records[k];
                out += (k ? ", " : "") + list(std::vector<double>{double(r.in_black), double(r.in_white),
                                                                   double(r.out_black), double(r.out_white), r.gamma});
            }
            return out + "]}";
        });
    }
    if (key == "curv") {
        CurvesBlock b;
        return run(b, &CurvesBlock::parse, &CurvesBlock::encode, [](const CurvesBlock& c) {
            return "{\"is_map\": " + num(c.is_map) + ", \"version\": " + num(c.version) + ", \"curves\": " + curves(c.curves) +
                   ", \"extra\": " + curves(c.extra) + "}";
        });
    }
    if (key == "expA") {
        ExposureBlock b;
        return run(b, &ExposureBlock::parse, &ExposureBlock::encode, [](const ExposureBlock& e) {
            return "{\"exposure\": " + num(e.exposure) + ", \"offset\": " + num(e.offset) + ", \"gamma\": " + num(e.gamma) + "}";
        });
    }
    if (key == "hue2" || key == "hue ") {
        HueSaturationBlock b;
        return run(b, &HueSaturationBlock::parse, &HueSaturationBlock::encode, [](const HueSaturationBlock& h) {
            std::string out = "{\"colorize\": " + num(h.colorize) + ", \"colorization\": " +
                              list(std::vector<int>{h.colorize_hue, h.colorize_saturation, h.colorize_lightness}) +
                              ", \"master\": " + list(std::vector<int>{h.hue, h.saturation, h.lightness}) + ", \"ranges\": [";
            for (size_t k = 0; k < 6; ++k) {
                const HueRange& r = h.ranges[k];
                out += (k ? ", " : "") + list(std::vector<int>{r.begin_ramp, r.begin, r.end, r.end_ramp, r.hue, r.saturation, r.lightness});
            }
            return out + "]}";
        });
    }
    if (key == "blnc") {
        ColorBalanceBlock b;
        return run(b, &ColorBalanceBlock::parse, &ColorBalanceBlock::encode, [](const ColorBalanceBlock& c) {
            return "{\"shadows\": " + list(c.shadows) + ", \"midtones\": " + list(c.midtones) + ", \"highlights\": " +
                   list(c.highlights) + ", \"luminosity\": " + num(c.preserve_luminosity) + "}";
        });
    }
    if (key == "phfl") {
        PhotoFilterBlock b;
        return run(b, &PhotoFilterBlock::parse, &PhotoFilterBlock::encode, [](const PhotoFilterBlock& p) {
            return "{\"version\": " + num(p.version) + ", \"xyz\": " + list(p.xyz) + ", \"color_space\": " + num(p.color_space) +
                   ", \"components\": " + list(p.components) + ", \"density\": " + num(p.density) +
                   ", \"luminosity\": " + num(p.preserve_luminosity) + "}";
        });
    }
    if (key == "mixr") {
        ChannelMixerBlock b;
        return run(b, &ChannelMixerBlock::parse, &ChannelMixerBlock::encode, [](const ChannelMixerBlock& m) {
            std::string out = "{\"monochrome\": " + num(m.monochrome) + ", \"outputs\": [";
            for (size_t k = 0; k < m.outputs.size(); ++k) {
                std::vector<int> v(m.outputs[k].inputs.begin(), m.outputs[k].inputs.end());
                v.push_back(m.outputs[k].constant);
                out += (k ? ", " : "") + list(v);
            }
            return out + "]}";
        });
    }
    if (key == "post" || key == "thrs") {
        LevelBlock b;
        return run(b, &LevelBlock::parse, &LevelBlock::encode, [](const LevelBlock& l) { return "{\"value\": " + num(l.value) + "}"; });
    }
    if (key == "selc") {
        SelectiveColorBlock b;
        return run(b, &SelectiveColorBlock::parse, &SelectiveColorBlock::encode, [](const SelectiveColorBlock& s) {
            std::string out = "{\"method\": " + num(s.method) + ", \"corrections\": [";
            for (size_t k = 0; k < 9; ++k) out += (k ? ", " : "") + list(s.corrections[k]);
            return out + "]}";
        });
    }
    if (key == "grdm") {
        GradientMapBlock b;
        return run(b, &GradientMapBlock::parse, &GradientMapBlock::encode, [](const GradientMapBlock& g) {
            std::string stops = "[";
            for (const GradientMapStop& s : g.color_stops) {
                std::vector<double> v = {double(s.location), double(s.midpoint), double(s.color_space)};
                v.insert(v.end(), s.color.begin(), s.color.end());
                stops += (stops.size() > 1 ? ", " : "") + list(v);
            }
            std::string alpha = "[";
            for (const GradientMapTransparencyStop& s : g.transparency_stops)
                alpha += (alpha.size() > 1 ? ", " : "") + list(std::vector<double>{double(s.location), double(s.midpoint), double(s.opacity)});
            return "{\"reversed\": " + num(g.reversed) + ", \"dithered\": " + num(g.dithered) + ", \"name\": " + text(g.name) +
                   ", \"color_stops\": " + stops + "], \"transparency_stops\": " + alpha + "], \"interpolation\": " +
                   num(g.interpolation) + ", \"mode\": " + num(g.mode) + ", \"min\": " + list(g.minimum_color) +
                   ", \"max\": " + list(g.maximum_color) + "}";
        });
    }
    if (key == "brit" || key == "CgEd") {
        BrightnessContrastBlock b;
        auto show = [](const BrightnessContrastBlock& c) {
            return "{\"brightness\": " + num(c.brightness) + ", \"contrast\": " + num(c.contrast) + ", \"mean\": " + num(c.mean) +
                   ", \"lab\": " + num(c.lab) + ", \"use_legacy\": " + num(c.use_legacy) + ", \"auto\": " + num(c.automatic) + "}";
        };
        return key == "brit" ? run(b, &BrightnessContrastBlock::parse_brit, &BrightnessContrastBlock::encode_brit, show)
                             : run(b, &BrightnessContrastBlock::parse_cged, &BrightnessContrastBlock::encode_cged, show);
    }
    if (key == "blwh") {
        BlackWhiteBlock b;
        return run(b, &BlackWhiteBlock::parse, &BlackWhiteBlock::encode, [](const BlackWhiteBlock& w) {
            return "{\"colors\": " + list(std::vector<int>{w.reds, w.yellows, w.greens, w.cyans, w.blues, w.magentas}) +
                   ", \"use_tint\": " + num(w.use_tint) + ", \"tint\": " + list(std::vector<double>{w.tint_red, w.tint_green, w.tint_blue}) +
                   ", \"preset_kind\": " + num(w.preset_kind) + ", \"preset_file_name\": " + text(w.preset_file_name) + "}";
        });
    }
    if (key == "vibA") {
        VibranceBlock b;
        return run(b, &VibranceBlock::parse, &VibranceBlock::encode, [](const VibranceBlock& v) {
            return "{\"vibrance\": " + num(v.vibrance) + ", \"saturation\": " + num(v.saturation) + "}";
        });
    }
    return false;
}

void print(long index, const std::string& key, const Bytes& data) {
    std::string values = "null";
    bool ok = false, same = false;
    if (!facts(key, data, values, ok, same)) return;
    std::printf("{\"layer\": %ld, \"key\": \"%s\", \"parsed\": %s, \"same\": %s, \"values\": %s}\n", index, key.c_str(),
                ok ? "true" : "false", same ? "true" : "false", ok ? values.c_str() : "null");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--bytes") {
        std::string hex = argv[3];
        Bytes data;
        for (size_t k = 0; k + 1 < hex.size(); k += 2) data.push_back(uint8_t(std::stoi(hex.substr(k, 2), nullptr, 16)));
        print(-1, argv[2], data);
        return 0;
    }
    if (argc != 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        Document doc = read_records(file.data(), file.size());
        for (size_t k = 0; k < doc.layers.size(); ++k)
            for (const TaggedBlock& b : doc.layers[k].blocks) print(long(k), b.key, b.data);
    } catch (const LoadError& e) {
        std::printf("{\"error\": \"%s\"}\n", e.what());
    }
    return 0;
}
