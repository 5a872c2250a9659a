// A save's merged image composited only where and from where it changed: the canvas of each row beneath the
// lowest top-level layer that changed there is kept from the composite of the document's last save (its
// layers then as its file holds them, or as that save left them), and is the backdrop the layers at and above
// it are blended over; the columns of a row no change reaches keep the whole composite and are blended no
// more. A pixel's composite is made of the layers that reach it alone (their rectangles with their effects',
// a clipped layer its base's, an adjustment or a group composited apart the whole canvas), so a change reaches
// the rows and columns its layer reached before and reaches now: each row keeps, by runs of columns, the
// lowest layer its kept pixels lie beneath (the whole composite outside what a change reached, the backdrop
// beneath the change within it). The kept canvas (its rows as runs of like pixels where those are shorter)
// belongs to the file the document was read from, and is forgotten with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "document.h"
#include "edit.h"

namespace psdfile {

struct KeptCut;

class MergedCut {
public:
    // For the composite of the top-level `tree` of a save over `original` (its nodes made from the states one
    // for one, the document `doc` written; or `records`, the nodes of the records of `doc` rebuilt from them,
    // one top-level node a state), whose merged image is made at `doc`'s depth or by the compositor at 8 bits:
    // takes the canvas kept by the last save of that kind, to be reused where the layers beneath its rows'
    // cuts did not change, or keeps one for the next save. Nothing for a document read from no file. The
    // tree must outlive it.
    MergedCut(const Document& doc, const Document& original, const std::vector<LayerState>& tree,
              const std::vector<CompositeNode>* records = nullptr);
    ~MergedCut();
    MergedCut(const MergedCut&) = delete;
    MergedCut& operator=(const MergedCut&) = delete;

    // Row `y` of the canvas composited by `lane` (a DeepComposer's or a Composer's, over the tree the cut was
    // made for) into `canvas`, `count` samples as the lane's row() gives them: the kept row with the layers at
    // and above its cut over it (none above a row no change reached), else every layer (the row beneath its
    // cut kept on the way). Rows may be made on several threads, each row once.
    template <class Lane, class T>
    void row(Lane& lane, int32_t y, T* canvas, size_t count) {
        planned(lane, sizeof(T) * count);
        if (kept_ == nullptr) return lane.row(y, canvas);
        make_row(lane, y, canvas, count);
    }
    // Rows [y0, y1) as row() gives them, one after another (`count` samples a row), each run of rows of one
    // cut over the whole row composited as the lane's rows() composites them.
    template <class Lane, class T>
    void rows(Lane& lane, int32_t y0, int32_t y1, T* canvas, size_t count) {
        planned(lane, sizeof(T) * count);
        if (kept_ == nullptr) return lane.rows(y0, y1, canvas);
        for (int32_t a = y0, b; a < y1; a = b) {
            T* at = canvas + size_t(a - y0) * count;
            const Part* first = whole_part(a);
            if (first == nullptr) {  // cut by columns: a row at a time
                make_row(lane, a, at, count);
                b = a + 1;
                continue;
            }
            const uint32_t from = first->from, cut = first->cut;
            const uint8_t reuse = first->reuse;
            for (b = a + 1; b < y1;) {
                const Part* next = whole_part(b);
                if (next == nullptr || next->cut != cut || next->reuse != reuse || next->from != from) break;
                ++b;
            }
            if (reuse) {
                for (int32_t y = a; y < b; ++y) unpack(y, reinterpret_cast<uint8_t*>(at + size_t(y - a) * count));
            } else {
                std::memset(at, 0, size_t(b - a) * count * sizeof(T));
            }
            if (!reuse || from < cut) {
                lane.over_rows(a, b, reuse ? from : 0, cut, at);
                for (int32_t y = a; y < b; ++y) pack(y, reinterpret_cast<const uint8_t*>(at + size_t(y - a) * count));
            }
            std::memset(&made_[size_t(a)], 1, size_t(b - a));
            if (cut < marks_.size()) lane.over_rows(a, b, cut, SIZE_MAX, at);
        }
    }
    // Once every row was made: the canvas beneath the rows' cuts is kept for the next save (nothing where a
    // row was not made).
    void done();

private:
    // The rows planned once, for rows of `bytes` bytes, by the first lane that makes one.
    template <class Lane>
    void planned(Lane& lane, size_t bytes) {
        std::call_once(rows_made_, [&] {
            std::vector<int32_t> reach;
            lane.compositor().reach_of(marks_.size(), reach);
            plan(bytes, reach);
        });
    }
    // The kept canvas taken and the marks of the tree (the constructor's).
    void find(const Document& doc, const Document& original, const std::vector<LayerState>& tree);
    // Each row's parts, for rows of `bytes` bytes whose top-level nodes reach the rows and columns `reach`
    // gives (Compositor::reach_of); the kept canvas made ready for them (or dropped).
    void plan(size_t bytes, const std::vector<int32_t>& reach);
    // Row `y` beneath its cut kept (its runs of like pixels), and made again from what was kept.
    void pack(int32_t y, const uint8_t* row);
    void unpack(int32_t y, uint8_t* row) const;

    // A run of columns of a row: its pixels kept beneath the layer `cut` (marks_.size(): the whole composite),
    // from the kept canvas beneath the layer `from` (`reuse`: the layers [from, cut) composited over them) or
    // composited anew.
    struct Part {
        int32_t x0, x1;
        uint32_t from, cut;
        uint8_t reuse;
    };
    // The one part of row `y` where it covers the whole row, else null.
    const Part* whole_part(int32_t y) const {
        const uint32_t from = part_at_[size_t(y)];
        return part_at_[size_t(y) + 1] - from == 1 ? &parts_[from] : nullptr;
    }
    // Row `y` made by its parts. One without a kept part is composited whole, its parts' pixels kept as the
    // layers beneath each one's cut leave them on the way. Else each part is made beneath its cut over its
    // columns alone (anew, or from its kept pixels; the row kept again where any was), then every part's
    // layers above its cut over its columns.
    template <class Lane, class T>
    void make_row(Lane& lane, int32_t y, T* canvas, size_t count) {
        made_[size_t(y)] = 1;
        const Part* begin = &parts_[part_at_[size_t(y)]];
        const Part* end = &parts_[part_at_[size_t(y) + 1]];
        const size_t px = count / width_, n = marks_.size();
        bool anew = false, kept = false;
        for (const Part* q = begin; q != end; ++q) (q->reuse ? kept : anew) = true;
        if (!kept) {
            std::memset(canvas, 0, count * sizeof(T));
            T* keep = scratch<T>(count);
            size_t at = 0;
            for (bool first = true;; first = false) {
                size_t next = SIZE_MAX;  // the next cut up
                for (const Part* q = begin; q != end; ++q)
                    if (q->cut > at || (first && q->cut == at)) next = std::min<size_t>(next, q->cut);
                if (next == SIZE_MAX) break;
                if (next > at) lane.over(y, at, next, canvas);
                for (const Part* q = begin; q != end; ++q)
                    if (q->cut == next) std::copy(canvas + size_t(q->x0) * px, canvas + size_t(q->x1) * px, keep + size_t(q->x0) * px);
                at = next;
            }
            if (at < n) lane.over(y, at, SIZE_MAX, canvas);
            pack(y, reinterpret_cast<const uint8_t*>(keep));
            return;
        }
        unpack(y, reinterpret_cast<uint8_t*>(canvas));
        for (const Part* q = begin; q != end; ++q) {
            if (!q->reuse) std::memset(canvas + size_t(q->x0) * px, 0, size_t(q->x1 - q->x0) * px * sizeof(T));
            if (!q->reuse || q->from < q->cut) {
                lane.over_columns(y, q->reuse ? q->from : 0, q->cut, canvas, q->x0, q->x1);
                anew = true;
            }
        }
        if (anew) pack(y, reinterpret_cast<const uint8_t*>(canvas));
        for (const Part* q = begin; q != end; ++q)
            if (q->cut < n) lane.over_columns(y, q->cut, SIZE_MAX, canvas, q->x0, q->x1);
    }
    // A row of `count` samples of the calling thread's own.
    template <class T>
    static T* scratch(size_t count) {
        return reinterpret_cast<T*>(scratch_bytes(count * sizeof(T)));
    }
    static uint8_t* scratch_bytes(size_t bytes);

    const std::vector<LayerState>& tree_;
    const std::vector<CompositeNode>* records_;
    std::unique_ptr<KeptCut> kept_;    // taken from the kept ones meanwhile
    std::vector<uint64_t> marks_;      // what each top-level layer composites from, in short
    std::vector<uint64_t> read_marks_;  // the same of the layers as the file holds them, where nothing was kept
    std::vector<int32_t> reach_;       // the rows and columns each top-level layer reaches, four values a layer
    std::vector<Part> parts_;          // each row's parts, left to right
    std::vector<uint32_t> part_at_;    // by row: where its parts start in parts_ (and the end, last)
    std::vector<uint8_t> made_;        // by row: made (each by the thread that made it)
    std::once_flag rows_made_;
    uint32_t width_ = 0, height_ = 0;
};

// Forgets the canvases kept for documents read from the file whose bytes start at `source`.
void forget_merged_cuts(const uint8_t* source);

}  // namespace psdfile
