// The document's text engine data ('Txt2'): its stories (each its text, runs and view of the frame it is set
// in) read through the index of the bytes and changed by splices of them, so that what a change does not
// touch stays byte for byte and the block keeps the form it was read in.
#include <cmath>

#include "text_data.h"

namespace psdfile {

namespace {

using engine::Index;
using engine::Kind;
using Ref = Index::Ref;
using namespace story_keys;
constexpr Ref kNone = Index::kNone;

void append(std::vector<uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

Ref stories_of(const Index& x) { return x.at(x.root(), {kObjects, kTextObjects}); }

Ref story_at(const Index& x, int32_t index) {
    const Ref stories = stories_of(x);
    return index < 0 || !x.is(stories, Kind::Array) ? kNone : x.item(stories, size_t(index));
}

// The resource of the frame a story is set in (the frame set's resource its view's first frame names).
Ref frame_of(const Index& x, Ref story) {
    const Ref k = x.get(x.item(x.at(story, {kView, kFrames}), 0), kResource);
    const Ref frames = x.at(x.root(), {kResources, kTextFrameSet, kSetResources});
    const double n = x.number_or(k, -1);
    if (!x.is(k, Kind::Number) || !x.is(frames, Kind::Array) || !(n >= 0 && n < double(x.count(frames)))) return kNone;
    return x.get(x.item(frames, size_t(n)), kResource);
}

// A run list made anew: for each (source, length), the entry of run `source` (the first where it has no such
// run) with its length set; written as the writer writes an array ("[ a b ]").
std::vector<uint8_t> runs_made(const Index& x, Ref list, const std::vector<std::pair<size_t, size_t>>& spans) {
    std::vector<uint8_t> out = {'['};
    const size_t n = x.count(list);
    for (const auto& [source, length] : spans) {
        const Ref entry = x.item(list, source < n ? source : 0);
        out.push_back(' ');
        const uint8_t* bytes = x.bytes();
        const std::string value = std::to_string(length);
        if (const Ref have = x.get(entry, kLength); have != kNone) {
            out.insert(out.end(), bytes + x.begin(entry), bytes + x.begin(have));
            append(out, value);
            out.insert(out.end(), bytes + x.end(have), bytes + x.end(entry));
        } else if (x.is(entry, Kind::Dict)) {
            out.insert(out.end(), bytes + x.begin(entry), bytes + x.closing(entry));
            append(out, std::string(x.named(entry) ? "/Length " : "/1 ") + value + " ");
            out.insert(out.end(), bytes + x.closing(entry), bytes + x.end(entry));
        } else {
            out.insert(out.end(), bytes + x.begin(entry), bytes + x.end(entry));
        }
    }
    append(out, " ]");
    return out;
}

template <class Span>
std::vector<std::pair<size_t, size_t>> spans_of(const std::vector<Span>& spans) {
    std::vector<std::pair<size_t, size_t>> out;
    for (const Span& s : spans) out.emplace_back(s.source >= 0 ? size_t(s.source) : 0, s.length);
    return out;
}

// The edits that give `story` the text and the paragraph and style runs given (empty: one run over the
// text); every other run list of its model one run over the text, so that no list's lengths disagree with
// the text's.
std::vector<engine::Edit> story_edits(const Index& x, Ref story, const std::u16string& text,
                                      std::vector<std::pair<size_t, size_t>> paragraphs,
                                      std::vector<std::pair<size_t, size_t>> styles) {
    std::vector<engine::Edit> edits;
    const Ref model = x.get(story, kModel), have = x.get(model, kText);
    if (have != kNone) edits.push_back({x.begin(have), x.end(have), engine::string_bytes(text)});
    const std::vector<std::pair<size_t, size_t>> whole = {{0, text.size()}};
    for (Ref key = x.first(model); key != kNone; key = x.next(model, key + 1)) {
        const Ref list = x.get(key + 1, kRunArray);
        if (!x.is(list, Kind::Array) || x.count(list) == 0) continue;
        const auto& spans = x.key_is(key, kParagraphRun) ? paragraphs : x.key_is(key, kStyleRun) ? styles : whole;
        edits.push_back({x.begin(list), x.end(list), runs_made(x, list, spans.empty() ? whole : spans)});
    }
    return edits;
}

// Blanks to a length of four bytes: a block's padding is then no zero byte inside its length, which readers
// of the engine data refuse.
void pad(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0) out.push_back('\n');
}

}  // namespace

const engine::Index* DocumentText::index() const {
    std::call_once(once_, [this] {
        std::string why;
        parsed_ = index_.parse(bytes_, why);
    });
    return parsed_ ? &index_ : nullptr;
}

bool read_text_path(const DocumentText& txt2, TypeData& data) {
    const Index* index = data.text_index >= 0 ? txt2.index() : nullptr;
    if (index == nullptr) return false;
    const Index& x = *index;
    const Ref frame = frame_of(x, story_at(x, data.text_index));
    if (x.number_or(x.at(frame, {kData, kType}), 0) != 2) return false;  // 2: a path
    // A path from here on: one that does not read leaves the text on a path with no path.
    data.on_path = true, data.box = false;
    const Ref reals = x.at(frame, {kBezier, kPoints}), range = x.at(frame, {kData, kPathRange});
    const size_t n = x.count(reals);
    if (!x.is(reals, Kind::Array) || n == 0 || n % 8 != 0 || !x.is(range, Kind::Array) || x.count(range) != 2) return false;
    std::vector<double> path;
    path.reserve(n);
    for (Ref r = x.first(reals); r != kNone; r = x.next(reals, r)) {
        const double v = x.number_or(r, NAN);
        if (!x.is(r, Kind::Number) || !std::isfinite(v)) return false;
        path.push_back(v);
    }
    const double from = x.number_or(x.item(range, 0), NAN), to = x.number_or(x.item(range, 1), NAN);
    if (!(from >= 0 && to >= from && to <= double(path.size() / 8))) return false;
    const double offset = x.number_or(x.at(frame, {kData, kPathData, kBaselineOffset}), 0);
    data.path = std::move(path);
    data.path_range[0] = from, data.path_range[1] = to;
    data.path_offset = std::isfinite(offset) ? offset : 0;
    return true;
}

bool story_texts(const std::vector<uint8_t>& txt2, std::vector<std::u16string>& out, std::string& why) {
    Index x;
    out.clear();
    if (!x.parse(txt2, why)) return false;
    const Ref stories = stories_of(x);
    if (!x.is(stories, Kind::Array)) return true;  // no stories at all
    for (Ref story = x.first(stories); story != kNone; story = x.next(stories, story)) {
        out.emplace_back();
        x.text(x.at(story, {kModel, kText}), out.back());
    }
    return true;
}

bool write_text_story(const std::vector<uint8_t>& txt2, const TypeData& now, std::vector<uint8_t>& out) {
    Index x;
    std::string why;
    if (now.text_index < 0 || !x.parse(txt2, why)) return false;
    const Ref story = story_at(x, now.text_index);
    if (!x.is(x.at(story, {kModel, kText}), Kind::String)) return false;
    std::vector<engine::Edit> edits = story_edits(x, story, now.text, spans_of(now.paragraphs), spans_of(now.styles));
    std::vector<uint8_t> made = engine::splice(txt2.data(), txt2.size(), std::move(edits));
    if (made == txt2) return false;  // the story holds them already
    out = std::move(made);
    pad(out);
    return true;
}

bool add_story(const std::vector<uint8_t>& txt2, const std::u16string& text, std::vector<uint8_t>& out, int32_t& added,
               std::string& why) {
    Index x;
    if (!x.parse(txt2, why)) return false;
    const Ref root = x.root(), objects = x.get(root, kObjects), stories = stories_of(x);
    const bool named = x.named(root);
    const uint8_t* bytes = x.bytes();
    std::vector<uint8_t> story;
    if (const size_t n = x.count(stories); x.is(stories, Kind::Array) && n > 0) {
        const Ref last = x.item(stories, n - 1);
        const std::vector<uint8_t> copy(bytes + x.begin(last), bytes + x.end(last));
        std::vector<engine::Edit> edits = story_edits(x, last, text, {}, {});
        for (engine::Edit& e : edits) e.begin -= x.begin(last), e.end -= x.begin(last);
        story = engine::splice(copy.data(), copy.size(), std::move(edits));
    } else {
        append(story, named ? "<< /Model << /Text " : "<< /0 << /0 ");
        const std::vector<uint8_t> s = engine::string_bytes(text);
        story.insert(story.end(), s.begin(), s.end());
        append(story, " >> >>");
    }
    // Where the story goes: at the end of the stories, else in a new list of them, else in new document objects.
    engine::Edit insert;
    if (x.is(stories, Kind::Array)) {
        insert.begin = insert.end = x.closing(stories);
        insert.bytes = std::move(story);
        append(insert.bytes, " ");
        added = int32_t(x.count(stories));
    } else {
        const Ref into = x.is(objects, Kind::Dict) ? objects : root;
        insert.begin = insert.end = x.closing(into);
        if (into == root) append(insert.bytes, named ? " /DocumentObjects <<" : " /1 <<");
        append(insert.bytes, named ? " /TextObjects [ " : " /1 [ ");
        insert.bytes.insert(insert.bytes.end(), story.begin(), story.end());
        append(insert.bytes, into == root ? " ] >> " : " ] ");
        added = 0;
    }
    out = engine::splice(bytes, x.size(), {std::move(insert)});
    pad(out);
    return true;
}

}  // namespace psdfile
