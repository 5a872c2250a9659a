// The rows of the canvas each node of a composite may change, and for a long list of nodes which of them meet
// each stripe of rows: worked out once per composite, so that a row visits only the nodes that reach it.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>
#include <cstdint>
#include <vector>

namespace psdfile {

// Which nodes of one list meet each stripe of 2^shift rows. A node is any type with `reach_top` and
// `reach_bottom` (the rows [top, bottom) it may change; empty: none).
class RowStripes {
public:
    // Indexes `list` over a canvas `height` rows high. A short list is not indexed: a row checks all of it.
    template <class N>
    void make(const std::vector<N>& list, int32_t height) {
        starts_.clear(), nodes_.clear();
        if (list.size() < kIndexed || height <= 0 || list.size() > UINT32_MAX) return;
        // Stripes of at least 16 rows, widened until the index holds a few entries a node (a list of nodes
        // that each reach the whole canvas gains nothing from it and holds no more than that).
        unsigned shift = 4;
        while ((int64_t(height) >> shift) > 1024) ++shift;
        uint64_t entries = 0;
        for (;; ++shift) {
            entries = 0;
            for (const N& p : list)
                if (p.reach_bottom > p.reach_top) entries += uint64_t((p.reach_bottom - 1) >> shift) - uint64_t(p.reach_top >> shift) + 1;
            if (entries <= 8 * list.size() + 1024 || shift >= 30) break;
        }
        shift_ = shift;
        const size_t stripes = size_t((int64_t(height) + (int64_t(1) << shift) - 1) >> shift);
        starts_.assign(stripes + 1, 0);
        for (const N& p : list)
            if (p.reach_bottom > p.reach_top)
                for (int32_t s = p.reach_top >> shift; s <= (p.reach_bottom - 1) >> shift; ++s) ++starts_[size_t(s) + 1];
        for (size_t s = 0; s < stripes; ++s) starts_[s + 1] += starts_[s];
        nodes_.resize(size_t(entries));
        std::vector<uint32_t> next(starts_.begin(), starts_.end() - 1);
        for (size_t i = 0; i < list.size(); ++i) {
            const N& p = list[i];
            if (p.reach_bottom > p.reach_top)
                for (int32_t s = p.reach_top >> shift; s <= (p.reach_bottom - 1) >> shift; ++s) nodes_[next[size_t(s)]++] = uint32_t(i);
        }
    }

    // Calls visit(node) for every node of `list` (the list it indexes) that may change row `y`, in its order.
    template <class N, class Visit>
    void each(const std::vector<N>& list, int32_t y, Visit visit) const {
        if (starts_.empty()) {
            for (const N& p : list)
                if (y >= p.reach_top && y < p.reach_bottom) visit(p);
            return;
        }
        const size_t s = size_t(uint32_t(y) >> shift_);
        if (y < 0 || s + 1 >= starts_.size()) return;
        for (uint32_t k = starts_[s], end = starts_[s + 1]; k < end; ++k) {
            // A node's first bytes, the rows it reaches among them, asked for a few nodes ahead.
            if (k + kAhead < end) __builtin_prefetch(&list[nodes_[k + kAhead]]);
            const N& p = list[nodes_[k]];
            if (y >= p.reach_top && y < p.reach_bottom) visit(p);
        }
    }

    // The end of the run of rows from `y` (below `end`) that lie in one stripe, each() visiting the same
    // nodes for all of them (an unindexed list: runs of kRun rows).
    int32_t run_end(int32_t y, int32_t end) const {
        const int64_t stripe = starts_.empty() ? int64_t(y) + kRun : ((int64_t(y) >> shift_) + 1) << shift_;
        return int32_t(std::min<int64_t>(stripe, end));
    }

    // Calls visit(node, y0, y1) for every node of `list` that may change rows of [y0, y1) (a run that
    // run_end() gives), in its order, with the rows of the run it reaches.
    template <class N, class Visit>
    void each_over(const std::vector<N>& list, int32_t y0, int32_t y1, Visit visit) const {
        auto meet = [&](const N& p) {
            const int32_t a = std::max(y0, p.reach_top), b = std::min(y1, p.reach_bottom);
            if (a < b) visit(p, a, b);
        };
        if (starts_.empty()) {
            for (const N& p : list) meet(p);
            return;
        }
        const size_t s = size_t(uint32_t(y0) >> shift_);
        if (y0 < 0 || s + 1 >= starts_.size()) return;
        for (uint32_t k = starts_[s], end = starts_[s + 1]; k < end; ++k) {
            if (k + kAhead < end) __builtin_prefetch(&list[nodes_[k + kAhead]]);
            meet(list[nodes_[k]]);
        }
    }

private:
    static constexpr int32_t kRun = 16;
    static constexpr size_t kIndexed = 16;
    static constexpr uint32_t kAhead = 4;
    unsigned shift_ = 0;
    std::vector<uint32_t> starts_, nodes_;  // by stripe: nodes_[starts_[s] .. starts_[s + 1]) meet stripe s
};

// The rows each node of `list` (and of every list beneath it) may change on a canvas `height` rows high, the
// columns of a canvas `width` wide (`reach_left`, `reach_right`: the hull of what it may change in any row),
// and the stripes of each list (`stripes` this one's, a node's `child_rows` and `clip_rows` its lists'). A node
// reaches nothing where it is hidden or draws nothing; its own rows and its effects' where it is a layer
// (clipped layers draw only onto their base's pixels); its layers' rows where it is a group that
// `passes_plainly(node)` (one whose layers composite straight onto the canvas); the whole canvas otherwise
// (an adjustment, a group composited apart).
template <class N, class Plain>
void reach_rows(std::vector<N>& top_list, RowStripes& top_stripes, int32_t height, int32_t width, Plain passes_plainly) {
    // Every list of the tree with its stripes, each after the one that holds its node; taken in the reverse
    // order, a node's lists come before it (an explicit list, no stack of the tree's depth).
    std::vector<std::pair<std::vector<N>*, RowStripes*>> lists{{&top_list, &top_stripes}};
    for (size_t k = 0; k < lists.size(); ++k)
        for (N& p : *lists[k].first) {
            lists.emplace_back(&p.children, &p.child_rows);
            lists.emplace_back(&p.clips, &p.clip_rows);
        }
    for (size_t k = lists.size(); k-- > 0;) {
        std::vector<N>& list = *lists[k].first;
        for (N& p : list) {
            int64_t top = 0, bottom = 0, left = 0, right = 0;
            auto take = [&](int64_t t, int64_t b, int64_t l, int64_t r) {
                if (b <= t || r <= l) return;
                if (bottom <= top) top = t, bottom = b, left = l, right = r;
                else top = std::min(top, t), bottom = std::max(bottom, b), left = std::min(left, l), right = std::max(right, r);
            };
            if (!p.node->visible) {
            } else if (p.adjustment) {
                take(0, height, 0, width);
            } else if (p.node->group) {
                if (p.clips.empty() && passes_plainly(p))
                    for (const N& c : p.children) take(c.reach_top, c.reach_bottom, c.reach_left, c.reach_right);
                else
                    take(0, height, 0, width);
            } else {
                if (p.drawn) take(p.top, p.bottom, p.x0, p.x1);
                if (p.effects) take(p.effects->top, p.effects->bottom, p.effects->left, p.effects->right);
            }
            p.reach_top = int32_t(std::clamp<int64_t>(top, 0, height));
            p.reach_bottom = int32_t(std::clamp<int64_t>(bottom, 0, height));
            p.reach_left = int32_t(std::clamp<int64_t>(left, 0, width));
            p.reach_right = int32_t(std::clamp<int64_t>(right, 0, width));
            if (p.reach_left >= p.reach_right) p.reach_bottom = p.reach_top;  // no column: no row either
        }
        lists[k].second->make(list, height);
    }
}

}  // namespace psdfile
