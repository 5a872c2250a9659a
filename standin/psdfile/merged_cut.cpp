// The canvas a save keeps beneath its lowest changed top-level layer, and the composite over it (merged_cut.h).
#include "merged_cut.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "colour_profiles.h"
#include "digest.h"
#include "parallel.h"
#include "standin/imaging/plane.h"
#include "standin/imaging/thread_scratch.h"

namespace psdfile {

// The canvas of a document read from the file at `source` as the last save composited it, each row's runs
// of columns beneath their cuts: rows of `row_bytes` bytes, each kept as its runs of like pixels (a count of 4
// bytes and the pixel), or as it is where that is no shorter.
struct KeptCut {
    // A run of columns of a kept row, from `x` to the next run's (or the row's end): the composite of the
    // layers [0, cut).
    struct Span {
        int32_t x;
        uint32_t cut;
    };
    const uint8_t* source = nullptr;
    std::vector<uint64_t> header;  // the documents' facts it was composited for
    std::vector<uint64_t> marks;   // each top-level layer's mark then
    std::vector<int32_t> reach;    // and the rows and columns it reached then, four values a layer
    std::vector<Span> spans;       // each row's runs, left to right
    std::vector<uint32_t> span_at;  // by row: where its runs start in spans (and the end, last)
    size_t row_bytes = 0;
    std::vector<std::vector<uint8_t>> rows;
    std::atomic<size_t> held{0};  // the bytes the rows hold
    std::atomic<bool> lost{false};  // a row could not be kept
};

namespace {

// The canvases kept: at most kKeptCuts (the newest), each of at most kept_bytes().
constexpr size_t kKeptCuts = 2;
std::mutex kept_lock;
std::vector<std::unique_ptr<KeptCut>> kept_cuts;  // the oldest first

// Twice what the planes' pool keeps: a quarter of the machine's memory, at most 1 GB.
size_t kept_bytes() { return 2 * imaging::storage::pool_bytes(); }

// A digest of `bytes` bytes at `p` into `m`: a large buffer (a layer's changed pixels) in pieces taken on
// several threads, their digests added in order.
void add_bytes(Digest& m, const void* p, size_t bytes) {
    constexpr size_t kPiece = size_t(4) << 20;
    if (bytes < 2 * kPiece) return m.add(p, bytes);
    const size_t pieces = (bytes + kPiece - 1) / kPiece;
    std::vector<uint64_t> each(pieces);
    parallel_indexes(pieces, work_threads(bytes), [&](unsigned, size_t k) {
        Digest d;
        d.add(static_cast<const uint8_t*>(p) + k * kPiece, std::min(kPiece, bytes - k * kPiece));
        each[k] = d.value();
    });
    m.add(bytes);
    m.add(each.data(), each.size() * sizeof(uint64_t));
}

// Everything of a state itself that its composite over its record is made from (mark_of() takes its
// children and end marker after it).
void mark_own(const LayerState& s, Digest& m) {
    m.add(uint64_t(int64_t(s.source)));
    m.add(uint64_t(uint32_t(s.top)) << 32 | uint32_t(s.left));
    m.add(uint64_t(uint32_t(s.bottom)) << 32 | uint32_t(s.right));
    m.add(uint64_t(s.opacity) | uint64_t(s.clipping) << 8 | uint64_t(s.flags) << 16 | uint64_t(s.filler) << 24 |
          uint64_t(s.group) << 32 | uint64_t(s.pixels_changed) << 33 | uint64_t(s.blocks_set) << 34 |
          uint64_t(s.mask_set) << 35 | uint64_t(s.placed_known) << 36);
    m.add(uint64_t(uint32_t(s.placed_left)) << 32 | uint32_t(s.placed_top));
    m.add(s.blend_key.data(), s.blend_key.size());
    if (s.pixels_changed) add_bytes(m, s.pixels(), s.pixel_count() * sizeof(uint32_t));
    if (s.deep != nullptr) {
        m.add(uint64_t(uint32_t(s.deep->width)) << 32 | uint32_t(s.deep->height));
        m.add(uint64_t(s.deep->bytes) << 40 | uint64_t(s.deep->model) << 32 | uint32_t(s.deep->colours));
        for (const auto& p : s.deep->planes) add_bytes(m, p.data(), p.size());
    }
    m.add(s.mask_values.data(), s.mask_values.size());
    m.add(s.real_values.data(), s.real_values.size());
    // What a composite of the records rebuilt from the states takes from them besides: the blocks and the
    // mask the user set.
    if (s.blocks_set)
        for (const TaggedBlock& b : s.blocks) {
            m.add(b.key.data(), b.key.size());
            add_bytes(m, b.data.data(), b.data.size());
        }
    if (s.mask_set) {
        const MaskData& k = s.mask;
        m.add(uint64_t(k.present) | uint64_t(k.default_color) << 8 | uint64_t(k.flags) << 16 | uint64_t(k.has_real) << 24 |
              uint64_t(k.real_flags) << 32 | uint64_t(k.real_default_color) << 40);
        for (int32_t v : {k.top, k.left, k.bottom, k.right, k.real_top, k.real_left, k.real_bottom, k.real_right})
            m.add(uint64_t(uint32_t(v)));
        m.add(k.raw.data(), k.raw.size());
    }
}

// Everything of a state and of its children and end marker, in that order (an explicit stack of what is
// left: no stack of the tree's depth).
uint64_t mark_of(const LayerState& state) {
    Digest m;
    struct Step {
        const LayerState* s;
        bool children_done;  // its end marker next
    };
    std::vector<Step> todo{{&state, false}};
    while (!todo.empty()) {
        const Step step = todo.back();
        todo.pop_back();
        const LayerState& s = *step.s;
        const std::vector<LayerState>& next = step.children_done ? s.end : s.children;
        if (!step.children_done) {
            mark_own(s, m);
            todo.push_back({&s, true});
        }
        m.add(next.size());
        for (auto it = next.rbegin(); it != next.rend(); ++it) todo.push_back({&*it, false});
    }
    return m.value();
}

std::vector<uint64_t> header_of(const Document& doc, const Document& original, bool records) {
    std::vector<uint64_t> h{uint64_t(original.source_size), original.layers.size(), merged_transparency_channel(doc) + 1u,
                            uint64_t(records)};
    if (records) {  // the document's own blocks (the patterns fills draw with)
        Digest m;
        for (const TaggedBlock& b : doc.blocks) {
            m.add(b.key.data(), b.key.size());
            add_bytes(m, b.data.data(), b.data.size());
        }
        h.push_back(m.value());
    }
    for (const Document* d : {&doc, &original}) {
        h.insert(h.end(), {d->version, d->channels, d->width, d->height, d->depth, uint64_t(d->mode)});
        // The profile the colours are in: fills and blends drawn in sRGB go through it.
        const imaging::icc::ProfileRef profile = colour_profile(*d);
        h.push_back(profile != nullptr ? profile->key() : 0);
    }
    return h;
}

// The lowest index at or below `k` a cut may lie at: a layer clipped to none beneath it (the layers clipped
// to one composite with it).
size_t base_at(const std::vector<LayerState>& tree, size_t k) {
    while (k > 0 && tree[k].clipping != 0) --k;
    return k;
}

// What a record rebuilt from the states composites from besides what its state's mark holds: its blocks (a
// save may write some after the states were taken) and mask block, the records of a group's layers after
// it. Its channels are its file record's or its state's pixels and mask, which the state's mark holds.
void mark_records(const CompositeNode& top, Digest& m) {
    std::vector<const CompositeNode*> todo{&top};
    while (!todo.empty()) {
        const CompositeNode& n = *todo.back();
        todo.pop_back();
        for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) todo.push_back(&*it);
        if (n.record == nullptr) continue;
        const Layer& l = *n.record;
        m.add(l.blocks.size());
        for (const TaggedBlock& b : l.blocks) {
            m.add(b.key.data(), b.key.size());
            add_bytes(m, b.data.data(), b.data.size());
        }
        m.add(l.mask.raw.data(), l.mask.raw.size());
    }
}

// The marks of the top-level layers of `tree` (with the records of `nodes`, one top-level node a state, where
// given): a layer clipped to a base composites onto that base's pixels, so its mark is of the base's too (a
// layer that comes to clip to another changes).
std::vector<uint64_t> marks_of(const std::vector<LayerState>& tree, const std::vector<CompositeNode>* nodes = nullptr) {
    std::vector<uint64_t> marks;
    marks.reserve(tree.size());
    for (size_t k = 0; k < tree.size(); ++k) {
        if (nodes == nullptr) {
            marks.push_back(mark_of(tree[k]));
            continue;
        }
        Digest m;
        m.add(mark_of(tree[k]));
        mark_records((*nodes)[k], m);
        marks.push_back(m.value());
    }
    for (size_t k = 0; k < tree.size(); ++k)
        if (tree[k].clipping != 0) {
            Digest m;
            m.add(marks[k]);
            m.add(marks[base_at(tree, k)]);
            marks[k] = m.value();
        }
    return marks;
}

}  // namespace

MergedCut::MergedCut(const Document& doc, const Document& original, const std::vector<LayerState>& tree,
                     const std::vector<CompositeNode>* records)
    : tree_(tree), records_(records), width_(doc.width), height_(doc.height) {
    if (original.source == nullptr || tree.size() < 2 || original.layers.empty() || kept_bytes() == 0 ||
        tree.size() >= UINT32_MAX || (records != nullptr && records->size() != tree.size()))
        return;
    try {
        find(doc, original, tree);
    } catch (const std::exception&) {
        kept_.reset();  // composited whole: the composite says what fails
    }
}

void MergedCut::find(const Document& doc, const Document& original, const std::vector<LayerState>& tree) {
    std::vector<uint64_t> header = header_of(doc, original, records_ != nullptr);
    {
        const std::lock_guard<std::mutex> hold(kept_lock);
        for (auto k = kept_cuts.begin(); k != kept_cuts.end(); ++k)
            if ((*k)->source == original.source && (*k)->header == header) {
                kept_ = std::move(*k);
                kept_cuts.erase(k);
                break;
            }
    }
    marks_ = marks_of(tree, records_);
    if (kept_ == nullptr) {
        // Nothing kept: the layers as the file holds them say where the first backdrops lie (their records as
        // read, where the composite is of records).
        const std::vector<LayerState> read = states_of(original);
        if (records_ != nullptr) {
            const std::vector<CompositeNode> nodes = layer_nodes(original);
            if (nodes.size() == read.size()) read_marks_ = marks_of(read, &nodes);
        } else {
            read_marks_ = marks_of(read);
        }
        kept_ = std::make_unique<KeptCut>();
        kept_->source = original.source;
        kept_->header = std::move(header);
    }
}

MergedCut::~MergedCut() = default;

void MergedCut::plan(size_t bytes, const std::vector<int32_t>& reach) {
    if (kept_ == nullptr) return;
    const size_t n = marks_.size();
    if (width_ == 0 || height_ == 0 || bytes % width_ != 0 || reach.size() != 4 * n) {
        kept_.reset();
        return;
    }
    reach_ = reach;
    const bool had = kept_->row_bytes == bytes && kept_->rows.size() == height_ && kept_->span_at.size() == height_ + 1 &&
                     kept_->reach.size() == 4 * kept_->marks.size() && !kept_->marks.empty();
    const std::vector<uint64_t>& before = had ? kept_->marks : read_marks_;
    const size_t m = before.size();
    // The layers that changed: by index where the counts agree, else those between the runs of layers alike
    // at both ends (each taken as changed at the first of them, `p`).
    const bool by_index = m == n;
    size_t p = 0, s = 0;
    if (!by_index) {
        while (p < std::min(m, n) && before[p] == marks_[p]) ++p;
        while (s < std::min(m, n) - p && before[m - 1 - s] == marks_[n - 1 - s]) ++s;
    }
    // By row: the lowest layer changed that reaches it, as it was or as it is (n: none), and the columns
    // [left, right) the changed layers that reach it reach there.
    const int32_t width = int32_t(width_);
    std::vector<uint32_t> lowest(height_, uint32_t(n));
    std::vector<int32_t> left(height_, width), right(height_, 0);
    auto reaches = [&](const std::vector<int32_t>& r, size_t i, size_t at) {
        const int32_t top = std::max(0, r[4 * i]), bottom = std::min(int32_t(height_), r[4 * i + 1]);
        const int32_t l = std::max(0, r[4 * i + 2]), rr = std::min(width, r[4 * i + 3]);
        if (l >= rr) return;
        for (int32_t y = top; y < bottom; ++y) {
            lowest[size_t(y)] = std::min(lowest[size_t(y)], uint32_t(at));
            left[size_t(y)] = std::min(left[size_t(y)], l), right[size_t(y)] = std::max(right[size_t(y)], rr);
        }
    };
    if (by_index) {
        for (size_t i = 0; i < n; ++i)
            if (before[i] != marks_[i]) {
                if (had) reaches(kept_->reach, i, i);
                reaches(reach, i, i);
            }
    } else {
        if (had)
            for (size_t i = p; i < m - s; ++i) reaches(kept_->reach, i, p);
        for (size_t i = p; i < n - s; ++i) reaches(reach, i, p);
    }
    // A cut the kept pixels may stand beneath: the whole composite, or a layer clipped to none.
    auto stands = [&](size_t now) { return now == n || (now < n && tree_[now].clipping == 0); };
    parts_.clear();
    part_at_.assign(height_ + 1, 0);
    made_.assign(height_, 0);
    for (uint32_t y = 0; y < height_; ++y) {
        part_at_[y] = uint32_t(parts_.size());
        const uint32_t low = lowest[y];
        // The columns a change reaches (none where no change reaches the row).
        const int32_t wa = low < n ? left[y] : width, wb = low < n ? right[y] : width;
        const uint32_t anew = low < n ? uint32_t(base_at(tree_, low)) : uint32_t(n);
        auto add = [&](int32_t x0, int32_t x1, uint32_t from, uint32_t cut, uint8_t reuse) {
            if (x0 >= x1) return;
            if (parts_.size() > part_at_[y] && parts_.back().cut == cut && parts_.back().reuse == reuse &&
                parts_.back().from == from && parts_.back().x1 == x0) {
                parts_.back().x1 = x1;
                return;
            }
            parts_.push_back({x0, x1, from, cut, reuse});
        };
        // A run of kept columns [x0, x1) beneath the cut `c` as it stood, within the columns a change reaches
        // (`reached`) or beyond them: where its pixels still stand, from its cut among the layers as they are
        // now; kept beneath the lowest layer changed there (within), or whole (beyond).
        auto piece = [&](int32_t x0, int32_t x1, size_t c, bool reached) {
            size_t now = SIZE_MAX;
            if (reached) {
                if (by_index) now = low >= c ? c : SIZE_MAX;
                else if (c <= p) now = c;
            } else if (by_index || c <= p) {
                now = c;
            } else {
                now = c <= m - s ? p : c - m + n;  // the changed layers reach it not
            }
            const uint32_t cut = reached ? anew : uint32_t(n);
            if (now != SIZE_MAX && now <= cut && stands(now)) add(x0, x1, uint32_t(now), cut, 1);
            else add(x0, x1, 0, cut, 0);
        };
        if (!had) {
            add(0, wa, 0, uint32_t(n), 0);
            add(wa, wb, 0, anew, 0);
            add(wb, width, 0, uint32_t(n), 0);
            continue;
        }
        const uint32_t from = kept_->span_at[y], to = kept_->span_at[y + 1];
        for (uint32_t k = from; k < to; ++k) {
            const int32_t xa = kept_->spans[k].x, xb = k + 1 < to ? kept_->spans[k + 1].x : width;
            const size_t c = kept_->spans[k].cut;
            piece(xa, std::min(xb, wa), c, false);
            piece(std::max(xa, wa), std::min(xb, wb), c, true);
            piece(std::max(xa, wb), xb, c, false);
        }
    }
    part_at_[height_] = uint32_t(parts_.size());
    if (!had) {
        kept_->row_bytes = bytes;
        kept_->held = 0;
        kept_->marks.clear();
        try {
            kept_->rows.assign(height_, {});
        } catch (const std::bad_alloc&) {
            kept_.reset();  // composited whole instead
        }
    }
}

namespace {

// The runs of like pixels of `px` bytes each of a row of `n` pixels into `out`, false (stopped) where they
// would be `limit` bytes or more.
template <size_t kPixel>
bool runs_of(const uint8_t* row, size_t n, size_t px, size_t limit, std::vector<uint8_t>& out) {
    const size_t size = kPixel != 0 ? kPixel : px;
    for (size_t x = 0; x < n;) {
        const uint8_t* p = row + x * size;
        uint32_t run = 1;
        while (x + run < n && run < UINT32_MAX && std::memcmp(p + size_t(run) * size, p, kPixel != 0 ? kPixel : size) == 0)
            ++run;
        if (out.size() + 4 + size >= limit) return false;
        const size_t at = out.size();
        out.resize(at + 4 + size);
        std::memcpy(out.data() + at, &run, 4);
        std::memcpy(out.data() + at + 4, p, size);
        x += run;
    }
    return true;
}

}  // namespace

uint8_t* MergedCut::scratch_bytes(size_t bytes) {
    // Floats or bytes: held as floats, so that either is aligned.
    static imaging::ThreadScratch<std::vector<float>> rows;
    std::vector<float>& row = rows.get();
    if (row.size() * sizeof(float) < bytes) row.resize((bytes + sizeof(float) - 1) / sizeof(float));
    return reinterpret_cast<uint8_t*>(row.data());
}

void MergedCut::pack(int32_t y, const uint8_t* row) {
    const size_t bytes = kept_->row_bytes, px = bytes / width_;
    std::vector<uint8_t>& out = kept_->rows[size_t(y)];
    kept_->held -= out.size();
    out.clear();
    try {
        const bool ran = px == 4    ? runs_of<4>(row, width_, px, bytes, out)
                         : px == 16 ? runs_of<16>(row, width_, px, bytes, out)
                                    : runs_of<0>(row, width_, px, bytes, out);
        if (!ran) out.assign(row, row + bytes);
        out.shrink_to_fit();
        kept_->held += out.size();
    } catch (const std::bad_alloc&) {
        out.clear();
        kept_->lost = true;  // the composite goes on; nothing is kept of it
    }
}

namespace {

// `run` copies of the pixel of `kPixel` bytes at `p` at `row` (a copy of fixed size per pixel, four pixels of
// 4 bytes a store where SSE2 has them).
template <size_t kPixel>
inline void repeat_pixel(uint8_t* row, const uint8_t* p, uint32_t run) {
    uint32_t k = 0;
#if defined(__SSE2__)
    if constexpr (kPixel == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        const __m128i four = _mm_set1_epi32(int32_t(v));
        for (; k + 4 <= run; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + size_t(k) * 4), four);
    } else if constexpr (kPixel == 16) {
        const __m128i one = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        for (; k < run; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + size_t(k) * 16), one);
    }
#endif
    for (; k < run; ++k) std::memcpy(row + size_t(k) * kPixel, p, kPixel);
}

template <size_t kPixel>
void unpack_runs(const std::vector<uint8_t>& in, size_t px, uint8_t* row) {
    const size_t size = kPixel != 0 ? kPixel : px;
    for (size_t at = 0; at + 4 + size <= in.size(); at += 4 + size) {
        uint32_t run;
        std::memcpy(&run, in.data() + at, 4);
        if constexpr (kPixel != 0) {
            repeat_pixel<kPixel>(row, in.data() + at + 4, run);
            row += size_t(run) * kPixel;
        } else {
            for (uint32_t k = 0; k < run; ++k, row += px) std::memcpy(row, in.data() + at + 4, px);
        }
    }
}

}  // namespace

void MergedCut::unpack(int32_t y, uint8_t* row) const {
    const std::vector<uint8_t>& in = kept_->rows[size_t(y)];
    const size_t bytes = kept_->row_bytes, px = bytes / width_;
    if (in.size() == bytes) {
        std::memcpy(row, in.data(), bytes);
        return;
    }
    if (px == 4) unpack_runs<4>(in, px, row);
    else if (px == 16) unpack_runs<16>(in, px, row);
    else unpack_runs<0>(in, px, row);
}

void MergedCut::done() {
    if (kept_ == nullptr || kept_->rows.size() != height_ || part_at_.size() != height_ + 1 || kept_->lost ||
        kept_->held > kept_bytes() || std::find(made_.begin(), made_.end(), 0) != made_.end())
        return;
    kept_->marks = std::move(marks_);
    kept_->reach = std::move(reach_);
    // Each row's runs as its parts left them (two alike side by side one).
    kept_->spans.clear();
    kept_->span_at.assign(height_ + 1, 0);
    for (uint32_t y = 0; y < height_; ++y) {
        kept_->span_at[y] = uint32_t(kept_->spans.size());
        for (uint32_t k = part_at_[y]; k < part_at_[y + 1]; ++k)
            if (kept_->spans.size() == kept_->span_at[y] || kept_->spans.back().cut != parts_[k].cut)
                kept_->spans.push_back({parts_[k].x0, parts_[k].cut});
    }
    kept_->span_at[height_] = uint32_t(kept_->spans.size());
    std::unique_ptr<KeptCut> dropped;
    const std::lock_guard<std::mutex> hold(kept_lock);
    if (kept_cuts.size() >= kKeptCuts) {
        dropped = std::move(kept_cuts.front());
        kept_cuts.erase(kept_cuts.begin());
    }
    kept_cuts.push_back(std::move(kept_));
}

void forget_merged_cuts(const uint8_t* source) {
    std::vector<std::unique_ptr<KeptCut>> dropped;
    const std::lock_guard<std::mutex> hold(kept_lock);
    for (auto k = kept_cuts.begin(); k != kept_cuts.end();)
        if ((*k)->source == source) {
            dropped.push_back(std::move(*k));
            k = kept_cuts.erase(k);
        } else {
            ++k;
        }
}

}  // namespace psdfile
