// A save's merged image composited only where and from where it changed: the canvas of each row beneath the
// lowest top-level layer that changed there is kept from the composite of the document's last save (its
// layers then as its file holds them, or as that save left them), and is the backdrop the layers at and above
// it are blended over; a row no change reaches keeps the whole composite and is blended no more. A row's
// composite is made of the layers that reach it alone (their rows with their effects', a clipped layer its
// base's, an adjustment or a group composited apart every row), so a change reaches the rows its layer reached
// before and reaches now. The kept canvas (its rows as runs of like pixels where those are shorter) belongs to
// the file the document was read from, and is forgotten with it.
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
    // for one, the document `doc` written), whose merged image is made at `doc`'s depth (`deep`) or by the
    // compositor at 8 bits: takes the canvas kept by the last save, to be reused where the layers beneath its
    // rows' cuts did not change, or keeps one for the next save. Nothing for a document read from no file.
    // The tree must outlive it.
    MergedCut(const Document& doc, const Document& original, const std::vector<LayerState>& tree);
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
        made_[size_t(y)] = 1;
        const uint32_t cut = cuts_[size_t(y)];
        if (reuse_[size_t(y)]) {
            unpack(y, reinterpret_cast<uint8_t*>(canvas));
        } else {
            std::memset(canvas, 0, count * sizeof(T));
            lane.over(y, 0, cut, canvas);
            pack(y, reinterpret_cast<const uint8_t*>(canvas));
        }
        if (cut < marks_.size()) lane.over(y, cut, SIZE_MAX, canvas);
    }
    // Rows [y0, y1) as row() gives them, one after another (`count` samples a row), each run of rows of one
    // cut composited as the lane's rows() composites them.
    template <class Lane, class T>
    void rows(Lane& lane, int32_t y0, int32_t y1, T* canvas, size_t count) {
        planned(lane, sizeof(T) * count);
        if (kept_ == nullptr) return lane.rows(y0, y1, canvas);
        for (int32_t a = y0, b; a < y1; a = b) {
            const uint32_t cut = cuts_[size_t(a)];
            const uint8_t reuse = reuse_[size_t(a)];
            for (b = a + 1; b < y1 && cuts_[size_t(b)] == cut && reuse_[size_t(b)] == reuse;) ++b;
            T* at = canvas + size_t(a - y0) * count;
            if (reuse) {
                for (int32_t y = a; y < b; ++y) unpack(y, reinterpret_cast<uint8_t*>(at + size_t(y - a) * count));
            } else {
                std::memset(at, 0, size_t(b - a) * count * sizeof(T));
                lane.over_rows(a, b, 0, cut, at);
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
    // Each row's cut and whether its kept row stands, for rows of `bytes` bytes whose top-level nodes reach
    // the rows `reach` gives (Compositor::reach_of); the kept canvas made ready for them (or dropped).
    void plan(size_t bytes, const std::vector<int32_t>& reach);
    // Row `y` beneath its cut kept (its runs of like pixels), and made again from what was kept.
    void pack(int32_t y, const uint8_t* row);
    void unpack(int32_t y, uint8_t* row) const;

    const std::vector<LayerState>& tree_;
    std::unique_ptr<KeptCut> kept_;    // taken from the kept ones meanwhile
    std::vector<uint64_t> marks_;      // what each top-level layer composites from, in short
    std::vector<uint64_t> read_marks_;  // the same of the layers as the file holds them, where nothing was kept
    std::vector<int32_t> reach_;       // the rows each top-level layer reaches, two values a layer
    std::vector<uint32_t> cuts_;       // by row: the lowest layer composited over its kept row
    std::vector<uint8_t> reuse_;       // by row: its kept row stands
    std::vector<uint8_t> made_;        // by row: made (each by the thread that made it)
    std::once_flag rows_made_;
    uint32_t width_ = 0, height_ = 0;
};

// Forgets the canvases kept for documents read from the file whose bytes start at `source`.
void forget_merged_cuts(const uint8_t* source);

}  // namespace psdfile
