// The nearest entry of a palette to a colour, as dithering takes it: by squared distance over red, green
// and blue in the arithmetic of the colours' type (integer levels 0..255, entries and colours alike, or
// doubles nominal 0..1), the first of equals. A search looks only at the entries that can be nearest anywhere in the colour's cell of a grid
// over the colour cube (16 cells a side, each cell's entries found when a colour first falls in it), nearest
// to the cell first and no further than the best found can be beaten, with the very distances a scan of the
// whole palette computes and ties to the lower index, so it answers what that scan answers; colours outside
// the cube, and small palettes, take the whole scan.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace imaging {

template <class V>
class PaletteSearch {
public:
    using Colour = std::array<V, 3>;
    explicit PaletteSearch(std::vector<Colour> entries) : entries_(std::move(entries)) {
        if (entries_.size() > kWholeScan && entries_.size() <= 0xFFFF) {
            cell_start_.assign(size_t(kCells) * kCells * kCells, -1);
            cell_count_.assign(cell_start_.size(), 0);
        }
    }

    // The index of the nearest entry to `c`.
    size_t operator()(const V c[3]) {
        int cell[3];
        if (cell_start_.empty() || !cell_of(c, cell)) return scan_all(c);
        const size_t at = (size_t(cell[0]) * kCells + size_t(cell[1])) * kCells + size_t(cell[2]);
        if (cell_start_[at] < 0) build(at, cell);
        const Candidate* k = candidates_.data() + cell_start_[at];
        const Candidate* end = k + cell_count_[at];
        size_t best = k->index;
        D best_d = distance(c, k->colour);
        for (++k; k < end; ++k) {
            // Those after are no nearer than their cell distance, which only grows from here.
            if (k->near > double(best_d) + kSlack) break;
            const D d = distance(c, k->colour);
            if (d < best_d || (d == best_d && k->index < best)) best_d = d, best = k->index;
        }
        return best;
    }

    const Colour& entry(size_t k) const { return entries_[k]; }

private:
    // Squared distances: doubles, or integers (three squares of levels fit 32 bits).
    using D = std::conditional_t<std::is_floating_point_v<V>, double, int32_t>;
    // An entry a cell may pick: its colour beside its index, the cell's candidates one run in memory.
    struct Candidate {
        Colour colour;
        uint32_t index;
        double near;  // its least squared distance from the cell
    };
    // What doubles' distances are let fall short of a cell distance (far beyond their rounding).
    static constexpr double kSlack = std::is_floating_point_v<V> ? 1e-9 : 0.0;
    static constexpr int kCells = 16;
    static constexpr size_t kWholeScan = 8;  // entries a plain scan beats the grid's bookkeeping at

    static D distance(const V c[3], const Colour& e) {
        const D dr = D(c[0]) - D(e[0]), dg = D(c[1]) - D(e[1]), db = D(c[2]) - D(e[2]);
        return dr * dr + dg * dg + db * db;
    }

    size_t scan_all(const V c[3]) const {
        size_t best = 0;
        D best_d = distance(c, entries_[0]);
        for (size_t k = 1; k < entries_.size(); ++k) {
            const D d = distance(c, entries_[k]);
            if (d < best_d) best_d = d, best = k;
        }
        return best;
    }

    // The cell of a colour inside the cube (integer levels 0..255, doubles 0..1); false outside (NaN too).
    static bool cell_of(const V c[3], int cell[3]) {
        for (int k = 0; k < 3; ++k) {
            if constexpr (std::is_floating_point_v<V>) {
                if (!(c[k] >= 0.0 && c[k] <= 1.0)) return false;
                cell[k] = std::min(kCells - 1, int(c[k] * kCells));
            } else {
                if (c[k] < 0 || c[k] > 255) return false;
                cell[k] = int(c[k]) >> 4;
            }
        }
        return true;
    }

    // The entries that may be nearest to a colour of the cell: those whose least squared distance from the
    // cell is at most the least of the entries' greatest distances from it. Doubles' cells are widened and
    // the bound raised by far more than their distances' rounding, so that no entry the scan could pick is
    // left out.
    void build(size_t at, const int cell[3]) {
        double lo[3], hi[3];
        for (int k = 0; k < 3; ++k) {
            if constexpr (std::is_floating_point_v<V>) {
                lo[k] = double(cell[k]) / kCells - 1e-9, hi[k] = double(cell[k] + 1) / kCells + 1e-9;
            } else {
                lo[k] = double(cell[k] * 16), hi[k] = double(cell[k] * 16 + 15);
            }
        }
        nearest_.resize(entries_.size());
        double bound = -1.0;
        for (size_t e = 0; e < entries_.size(); ++e) {
            double near = 0.0, far = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double v = double(entries_[e][size_t(k)]);
                const double n = v < lo[k] ? lo[k] - v : v > hi[k] ? v - hi[k] : 0.0;
                const double f = std::max(v - lo[k], hi[k] - v);
                near += n * n, far += f * f;
            }
            nearest_[e] = near;
            if (bound < 0.0 || far < bound) bound = far;
        }
        if constexpr (std::is_floating_point_v<V>) bound += 1e-9;
        cell_start_[at] = int32_t(candidates_.size());
        for (size_t e = 0; e < entries_.size(); ++e)
            if (nearest_[e] <= bound) candidates_.push_back({entries_[e], uint32_t(e), nearest_[e]});
        // Nearest to the cell first: a search stops at the first that cannot come nearer than the best.
        std::stable_sort(candidates_.begin() + cell_start_[at], candidates_.end(),
                         [](const Candidate& a, const Candidate& b) { return a.near < b.near; });
        cell_count_[at] = uint16_t(candidates_.size() - size_t(cell_start_[at]));
    }

    std::vector<Colour> entries_;
    std::vector<int32_t> cell_start_;  // each cell's first candidate, -1 before it is built
    std::vector<uint16_t> cell_count_;
    std::vector<Candidate> candidates_;
    std::vector<double> nearest_;
};

}  // namespace imaging
