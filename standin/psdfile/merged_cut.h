// A save's merged image composited only from the lowest top-level layer that changed: the canvas beneath
// it, kept from the composite of the document's last save (its layers then as its file holds them, or as that
// save left them), is the backdrop the layers at and above it are blended over. The kept canvas (its rows as
// runs of like pixels where those are shorter) belongs to the file the document was read from, and is
// forgotten with it.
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
    // compositor at 8 bits: finds the canvas kept beneath the lowest layer that changed, or keeps one there for
    // the next save. Nothing for a document read from no file.
    MergedCut(const Document& doc, const Document& original, const std::vector<LayerState>& tree);
    ~MergedCut();
    MergedCut(const MergedCut&) = delete;
    MergedCut& operator=(const MergedCut&) = delete;

    // Row `y` of the canvas composited by `lane` (a DeepComposer's or a Composer's, over the tree the cut was
    // made for) into `canvas`, `count` samples as the lane's row() gives them: the kept canvas's row with the
    // layers at and above the cut over it, else every layer (the row beneath the cut kept on the way).
    // Rows may be made on several threads, each row once.
    template <class Lane, class T>
    void row(Lane& lane, int32_t y, T* canvas, size_t count) {
        if (!ready(sizeof(T) * count)) return lane.row(y, canvas);
        if (reused_) {
            unpack(y, reinterpret_cast<uint8_t*>(canvas));
        } else {
            std::memset(canvas, 0, count * sizeof(T));
            lane.over(y, 0, cut_, canvas);
            pack(y, reinterpret_cast<const uint8_t*>(canvas));
        }
        lane.over(y, cut_, SIZE_MAX, canvas);
    }
    // Once every row was made: the canvas beneath the cut is kept for the next save.
    void done();

private:
    // The kept canvas and the cut for the tree (the constructor's).
    void find(const Document& doc, const Document& original, const std::vector<LayerState>& tree);
    // Whether rows of `bytes` bytes are composited over a cut (the kept canvas made ready for them).
    bool ready(size_t bytes);
    // Row `y` beneath the cut kept (its runs of like pixels), and made again from what was kept.
    void pack(int32_t y, const uint8_t* row);
    void unpack(int32_t y, uint8_t* row) const;

    std::unique_ptr<KeptCut> kept_;  // taken from the kept ones meanwhile
    std::vector<uint64_t> marks_;    // what the top-level layers up to the cut composite from, in short
    size_t cut_ = 0;                 // the lowest layer composited anew (0: none kept)
    size_t reuse_cut_ = 0;           // the kept canvas's cut, where the layers beneath it are unchanged
    bool reused_ = false;
    std::once_flag rows_made_;
    uint32_t width_ = 0, height_ = 0;
};

// Forgets the canvases kept for documents read from the file whose bytes start at `source`.
void forget_merged_cuts(const uint8_t* source);

}  // namespace psdfile
