// Colour lookup tables (colour_lookup.h): the block's descriptor read as a tree, the lookup file's text parsed
// line by line, a profile sampled on a grid of 33 points an axis.
#include "colour_lookup.h"

#include <lcms2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "descriptor_tree.h"

namespace psdfile {

namespace {

constexpr int32_t kMaxSize = 256;
constexpr int32_t kProfileGrid = 33;

// The text's lines one by one, blanks around them and '#' comments left out, empty lines skipped.
struct Lines {
    std::string_view rest;
    bool next(std::string_view& line) {
        while (!rest.empty()) {
            const size_t end = rest.find_first_of("\r\n");
            line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (const size_t hash = line.find('#'); hash != std::string_view::npos && line.find('"') == std::string_view::npos)
                line = line.substr(0, hash);
            const size_t first = line.find_first_not_of(" \t");
            if (first == std::string_view::npos) continue;
            line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
            return true;
        }
        return false;
    }
};

// The numbers of a line separated by blanks into `out` (at most `max`); their count, or -1 for a word that is
// not a finite number.
int numbers(std::string_view line, double* out, int max) {
    int n = 0;
    size_t at = 0;
    while (at < line.size()) {
        const size_t from = line.find_first_not_of(" \t", at);
        if (from == std::string_view::npos) break;
        size_t to = line.find_first_of(" \t", from);
        if (to == std::string_view::npos) to = line.size();
        if (n == max) return -1;
        const char* b = line.data() + from + (line[from] == '+');
        double v = 0;
        auto [end, ec] = std::from_chars(b, line.data() + to, v);
        if (ec != std::errc() || end != line.data() + to || !std::isfinite(v)) return -1;
        out[n++] = v;
        at = to;
    }
    return n;
}

bool starts(std::string_view line, std::string_view word) {
    return line.size() > word.size() && line.substr(0, word.size()) == word && (line[word.size()] == ' ' || line[word.size()] == '\t');
}

// Room for size^3 outputs, once the text has shown it can hold them (a line of three numbers takes 5 bytes or
// more): what a file declares is not allocated before it is read.
bool make_room(ColourLookup& out, int32_t size, size_t text_size) {
    if (size < 2 || size > kMaxSize) return false;
    const size_t points = size_t(size) * size_t(size) * size_t(size);
    if (points * 5 > text_size + 1) return false;
    out.size = size;
    out.table.assign(points * 3, 0.0f);
    return true;
}

// Reorders a table read with blue the fastest axis to red the fastest.
void blue_fastest_to_red_fastest(ColourLookup& t) {
    const size_t n = size_t(t.size);
    std::vector<float> red(t.table.size());
    for (size_t r = 0; r < n; ++r)
        for (size_t g = 0; g < n; ++g)
            for (size_t b = 0; b < n; ++b)
                std::copy_n(&t.table[((r * n + g) * n + b) * 3], 3, &red[((b * n + g) * n + r) * 3]);
    t.table = std::move(red);
}

std::string narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? char(std::tolower(int(c))) : '?';
    return out;
}

bool ends_with(const std::string& s, const char* end) {
    const size_t n = std::char_traits<char>::length(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

// The raw data of a "tdta" item (after its length), empty where the item is missing or of another type.
std::string_view raw_data(const DNode& root, const char* key) {
    const DNode* n = root.find(key);
    if (n == nullptr || n->type != "tdta" || n->raw.size() < 4) return {};
    const size_t declared = size_t(n->raw[0]) << 24 | size_t(n->raw[1]) << 16 | size_t(n->raw[2]) << 8 | n->raw[3];
    return {reinterpret_cast<const char*>(n->raw.data() + 4), std::min(declared, n->raw.size() - 4)};
}

// The transform of a device link from RGB to RGB, or of an abstract profile between sRGB on both sides, in
// doubles (0..1); null for another profile.
cmsHTRANSFORM profile_transform(cmsHPROFILE p) {
    const cmsProfileClassSignature kind = cmsGetDeviceClass(p);
    const cmsUInt32Number intent = cmsGetHeaderRenderingIntent(p);
    if (kind == cmsSigLinkClass) {
        if (cmsGetColorSpace(p) != cmsSigRgbData || cmsGetPCS(p) != cmsSigRgbData) return nullptr;
        return cmsCreateMultiprofileTransform(&p, 1, TYPE_RGB_DBL, TYPE_RGB_DBL, intent, cmsFLAGS_NOOPTIMIZE);
    }
    if (kind != cmsSigAbstractClass) return nullptr;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    if (srgb == nullptr) return nullptr;
    cmsHPROFILE chain[3] = {srgb, p, srgb};
    cmsHTRANSFORM t = cmsCreateMultiprofileTransform(chain, 3, TYPE_RGB_DBL, TYPE_RGB_DBL, intent, cmsFLAGS_NOOPTIMIZE);
    cmsCloseProfile(srgb);
    return t;
}

// The profile's colours at a grid of 33 points an axis.
bool sample_profile(std::string_view bytes, ColourLookup& out) {
    if (bytes.size() < 132) return false;
    cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    if (p == nullptr) return false;
    cmsHTRANSFORM t = profile_transform(p);
    cmsCloseProfile(p);
    if (t == nullptr) return false;
    const int32_t n = kProfileGrid;
    out.size = n;
    out.table.assign(size_t(n) * n * n * 3, 0.0f);
    std::vector<double> in(size_t(n) * 3), row(size_t(n) * 3);
    for (int32_t b = 0; b < n; ++b)
        for (int32_t g = 0; g < n; ++g) {
            for (int32_t r = 0; r < n; ++r)
                in[size_t(r) * 3] = r / double(n - 1), in[size_t(r) * 3 + 1] = g / double(n - 1), in[size_t(r) * 3 + 2] = b / double(n - 1);
            cmsDoTransform(t, in.data(), row.data(), cmsUInt32Number(n));
            float* o = &out.table[(size_t(b) * n + size_t(g)) * n * 3];
            for (size_t k = 0; k < row.size(); ++k) o[k] = std::isfinite(row[k]) ? float(row[k]) : 0.0f;
        }
    cmsDeleteTransform(t);
    return true;
}

}  // namespace

bool parse_cube(const char* text, size_t size, ColourLookup& out) {
    out = ColourLookup{};
    Lines lines{std::string_view(text, size)};
    std::string_view line;
    size_t filled = 0, points = 0;
    double v[4];
    while (lines.next(line)) {
        if (std::isalpha(static_cast<unsigned char>(line[0]))) {
            if (points != 0) return false;  // keywords come before the table
            if (starts(line, "LUT_3D_SIZE")) {
                if (out.size != 0 || numbers(line.substr(11), v, 1) != 1 || v[0] != std::floor(v[0]) ||
                    !make_room(out, int32_t(std::clamp(v[0], 0.0, 1e6)), size))
                    return false;
            } else if (starts(line, "DOMAIN_MIN") || starts(line, "DOMAIN_MAX")) {
                if (numbers(line.substr(10), v, 3) != 3) return false;
                std::copy_n(v, 3, line[8] == 'I' ? out.low : out.high);
            } else if (starts(line, "LUT_3D_INPUT_RANGE")) {  // one domain for all three
                if (numbers(line.substr(18), v, 2) != 2) return false;
                std::fill_n(out.low, 3, v[0]), std::fill_n(out.high, 3, v[1]);
            } else if (starts(line, "LUT_1D_SIZE")) {
                return false;  // a table of a curve a channel, not of colours
            }  // TITLE and keywords of no meaning here
            continue;
        }
        if (out.size == 0 || filled == out.table.size() || numbers(line, v, 3) != 3) return false;
        // An output beyond a float's range stands at its end, as a non-finite sample does: no infinity reaches
        // the interpolation (whose differences would make NaN of it).
        std::transform(v, v + 3, &out.table[filled], [](double x) {
            return float(std::clamp(x, -double(std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max())));
        });
        filled += 3, points += 1;
    }
    for (int c = 0; c < 3; ++c)
        if (!(out.high[c] > out.low[c])) return false;
    return out.size != 0 && filled == out.table.size();
}

bool parse_3dl(const char* text, size_t size, ColourLookup& out) {
    out = ColourLookup{};
    Lines lines{std::string_view(text, size)};
    std::string_view line;
    int output_bits = 0;
    std::vector<double> grid;
    size_t filled = 0;
    double top = 0;
    double v[kMaxSize + 1];
    while (lines.next(line)) {
        if (std::isalpha(static_cast<unsigned char>(line[0]))) {
            if (!grid.empty()) return false;
            if (starts(line, "Mesh")) {
                if (numbers(line.substr(4), v, 2) != 2 || v[1] < 8 || v[1] > 16) return false;
                output_bits = int(v[1]);
            }  // "3DMESH" and other headers say nothing further
            continue;
        }
        const int n = numbers(line, v, grid.empty() ? kMaxSize + 1 : 3);
        if (grid.empty()) {  // the input grid: its size, and the input scale its last value tops
            if (n < 2 || n > kMaxSize || !(v[n - 1] > v[0]) || v[0] < 0 || !make_room(out, n, size)) return false;
            grid.assign(v, v + n);
            continue;
        }
        if (n != 3 || filled == out.table.size()) return false;
        for (int c = 0; c < 3; ++c) {
            if (v[c] < 0) return false;
            out.table[filled + size_t(c)] = float(v[c]);
            top = std::max(top, v[c]);
        }
        filled += 3;
    }
    if (grid.empty() || filled != out.table.size()) return false;
    double scale = output_bits != 0 ? std::exp2(output_bits) - 1 : 0;
    for (int bits = 10; scale == 0 && bits <= 16; bits += 2)
        if (top <= std::exp2(bits) - 1) scale = std::exp2(bits) - 1;
    if (scale == 0) return false;
    for (float& x : out.table) x = float(x / scale);
    const double input = std::exp2(std::ceil(std::log2(grid.back() + 1))) - 1;
    for (int c = 0; c < 3; ++c) out.low[c] = grid.front() / input, out.high[c] = grid.back() / input;
    blue_fastest_to_red_fastest(out);
    return true;
}

void ColourLookup::apply(double rgb[3]) const {
    const int32_t n = size;
    size_t at = 0, stride[3] = {3, size_t(n) * 3, size_t(n) * size_t(n) * 3};
    double f[3];
    for (int c = 0; c < 3; ++c) {
        double t = (rgb[c] / 255 - low[c]) / (high[c] - low[c]);
        t = t > 0 ? std::min(t, 1.0) * (n - 1) : 0;  // NaN reads as 0
        const int32_t i = std::min(int32_t(t), n - 2);
        f[c] = t - i, at += size_t(i) * stride[c];
    }
    const float* p = table.data() + at;
    for (int c = 0; c < 3; ++c) {
        const float* q = p + c;
        const double r00 = q[0] + (q[stride[0]] - q[0]) * f[0];
        const double r10 = q[stride[1]] + (q[stride[1] + stride[0]] - q[stride[1]]) * f[0];
        const double r01 = q[stride[2]] + (q[stride[2] + stride[0]] - q[stride[2]]) * f[0];
        const double r11 = q[stride[2] + stride[1]] + (q[stride[2] + stride[1] + stride[0]] - q[stride[2] + stride[1]]) * f[0];
        const double g0 = r00 + (r10 - r00) * f[1], g1 = r01 + (r11 - r01) * f[1];
        rgb[c] = (g0 + (g1 - g0) * f[2]) * 255;
    }
}

std::shared_ptr<const ColourLookup> read_colour_lookup(const std::vector<uint8_t>& block) {
    // A version (1), the descriptor version (16), the descriptor.
    if (block.size() < 6 || block[0] != 0 || block[1] != 1 || block[2] != 0 || block[3] != 0 || block[4] != 0 || block[5] != 16)
        return nullptr;
    DNode root;
    if (!read_tree(block.data() + 6, block.size() - 6, root)) return nullptr;
    auto out = std::make_shared<ColourLookup>();
    const std::string_view file = raw_data(root, "LUT3DFileData");
    if (!file.empty()) {
        // The kind of file: as its format names it, else by its name's ending, else by what its text holds.
        const std::string format = root.enum_of("LUTFormat");
        std::string name = narrow(root.text_of("LUT3DFileName"));
        if (name.empty()) name = narrow(root.text_of("Nm  "));
        const bool dl = format.find("3DL") != std::string::npos ||
                        (format.find("CUBE") == std::string::npos && ends_with(name, ".3dl"));
        const bool cube = format.find("CUBE") != std::string::npos || ends_with(name, ".cube");
        if (!dl && parse_cube(file.data(), file.size(), *out)) return out;
        if (!cube && parse_3dl(file.data(), file.size(), *out)) return out;
    }
    const std::string_view profile = raw_data(root, "profile");
    *out = ColourLookup{};
    if (sample_profile(profile, *out)) return out;
    return nullptr;
}

}  // namespace psdfile
