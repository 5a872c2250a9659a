// text_layout [--vertical] FONT SIZE TEXT: the text engine's layout of one line of TEXT (UTF-8) in the font a
// PostScript or family name FONT resolves to, at SIZE (as vertical point text with --vertical), as one line of
// JSON: the font file and index used, and each
// glyph in drawing order with its index and origin ({"file": ..., "index": 0, "upem": 2048, "glyphs": [[gid, x,
// y, turned], ...]}).
//   text_layout --time FONT SIZE TEXT ROUNDS: the microseconds one layout and drawing of TEXT as a box of
//   400 points in three styles (the font, its bold and its italic underlined) takes, the least of ROUNDS, in
//   the thread's processor time (which a loaded machine's other work does not lengthen).
//   text_layout --box-time FONT SIZE CHARACTERS ROUNDS: the same for CHARACTERS characters of words in one style
//   as a box of 400 x 4000 points (most of its lines below the box), laid out and drawn.
//   text_layout --box WIDTH HEIGHT LEADING NOSTART NOEND FONT SIZE TEXT: TEXT (returns end its paragraphs) as
//   box text in a box of WIDTH x HEIGHT from (0, 0), its leading LEADING (0: auto), the kinsoku set's characters
//   NOSTART and NOEND (UTF-8, empty for none), as one line of JSON: the font file and index, and each line drawn
//   with its UTF-16 units and baseline ({"file": ..., "index": 0, "lines": [[from, to, baseline], ...]}).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "standin/imaging/text_layout.h"

namespace {

// The rows of a drawing taken as a layer takes them, each made straight and then dropped.
struct Taken final : imaging::text::Rows {
    uint64_t ink = 0;  // the alpha of every pixel given, summed (so that no row goes unread)
    int32_t width = 0;
    bool begin(const imaging::text::Drawn& drawn) override {
        width = drawn.width;
        return true;
    }
    void row(int32_t, const uint32_t* px) override {
        for (int32_t x = 0; x < width; ++x) ink += px[x] >> 24;
    }
    void crop(int32_t, int32_t, int32_t, int32_t) override {}
};

std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (size_t k = 0; k < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[k]);
        char32_t cp = c;
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (n > 1) cp = c & (0xFF >> (n + 1));
        for (int i = 1; i < n && k + size_t(i) < s.size(); ++i) cp = cp << 6 | (static_cast<unsigned char>(s[k + size_t(i)]) & 0x3F);
        k += size_t(n);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10))), out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

}  // namespace

// The --box form: the lines of a box text.
int box_lines(char** argv) {
    imaging::text::Block block;
    block.box = true;
    block.box_bounds[2] = std::atof(argv[0]), block.box_bounds[3] = std::atof(argv[1]);
    block.kinsoku = imaging::text::kinsoku_of(utf16(argv[3]), utf16(argv[4]));
    block.text = utf16(argv[7]) + u"\r";
    imaging::text::Style style;
    style.font = utf16(argv[5]);
    style.size = std::atof(argv[6]);
    if (std::atof(argv[2]) > 0) style.auto_leading = false, style.leading = std::atof(argv[2]);
    block.styles.push_back({block.text.size(), style});
    block.paragraphs.push_back({block.text.size(), {}});
    const imaging::text::Layout layout = imaging::text::lay_out(block);
    const imaging::text::Face* face = layout.faces[0];
    std::printf("{\"file\": \"%s\", \"index\": %d, \"lines\": [", face != nullptr ? face->file.c_str() : "",
                face != nullptr ? face->index : 0);
    for (size_t k = 0; k < layout.lines.size(); ++k)
        std::printf("%s[%zu, %zu, %.4f]", k ? ", " : "", layout.lines[k].from, layout.lines[k].to, layout.lines[k].baseline);
    std::printf("]}\n");
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 10 && std::string(argv[1]) == "--box") return box_lines(argv + 2);
    const bool vertical = argc > 1 && std::string(argv[1]) == "--vertical";
    if (vertical) --argc, ++argv;
    const bool box_timing = argc == 6 && std::string(argv[1]) == "--box-time";
    bool timing = argc == 6 && (std::string(argv[1]) == "--time" || box_timing);
    if (argc != 4 && !timing) {
        std::fprintf(stderr, "usage: text_layout [--vertical] [--time] FONT SIZE TEXT [ROUNDS]\n");
        return 2;
    }
    int a = timing ? 2 : 1;
    imaging::text::Block block;
    block.vertical = vertical;
    if (box_timing) {
        const std::u16string words = u"lorem ipsum dolor sit amet consectetur adipiscing elit ";
        const size_t n = size_t(std::atoll(argv[a + 2]));
        for (size_t k = 0; k < n; ++k) block.text.push_back(words[k % words.size()]);
        block.text += u"\r";
    } else {
        block.text = utf16(argv[a + 2]) + u"\r";
    }
    imaging::text::Style style;
    style.font = utf16(argv[a]);
    style.size = std::atof(argv[a + 1]);
    if (!timing) {
        block.styles.push_back({block.text.size(), style});
        block.paragraphs.push_back({block.text.size(), {}});
        imaging::text::Layout layout = imaging::text::lay_out(block);
        const imaging::text::Face* face = layout.faces[0];
        std::printf("{\"file\": \"%s\", \"index\": %d, \"upem\": %.0f, \"glyphs\": [", face != nullptr ? face->file.c_str() : "",
                    face != nullptr ? face->index : 0, face != nullptr ? face->upem : 0.0);
        for (size_t k = 0; k < layout.glyphs.size(); ++k)
            std::printf("%s[%u, %.3f, %.3f, %d]", k ? ", " : "", layout.glyphs[k].index, layout.glyphs[k].x, layout.glyphs[k].y,
                        int(layout.glyphs[k].turned));
        std::printf("]}\n");
        return 0;
    }
    // Three styles over the text: the font at the size, its bold at 1.5 times, its italic underlined at 0.75
    // times (the fonts "<FONT>-Bold" and "<FONT>-Italic").
    size_t third = block.text.size() / 3;
    imaging::text::Style bold = style, italic = style;
    bold.size *= 1.5, bold.font += u"-Bold";
    italic.size *= 0.75, italic.font += u"-Italic", italic.underline = true;
    block.styles = {{third, style}, {third, bold}, {block.text.size() - 2 * third, italic}};
    if (box_timing) block.styles = {{block.text.size(), style}};
    block.paragraphs.push_back({block.text.size(), {}});
    block.box = true;
    block.box_bounds[2] = 400, block.box_bounds[3] = 4000;
    double best = 1e18;
    for (int round = 0; round < std::atoi(argv[5]); ++round) {
        timespec start{}, end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        imaging::text::Layout layout = imaging::text::lay_out(block);
        imaging::text::Drawn drawn;
        uint64_t needed = 0;
        Taken taken;
        imaging::text::draw(block, layout, uint64_t(1) << 28, drawn, needed, &taken);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        best = std::min(best, double(end.tv_sec - start.tv_sec) * 1e6 + double(end.tv_nsec - start.tv_nsec) / 1e3);
    }
    std::printf("%.0f\n", best);
    return 0;
}
