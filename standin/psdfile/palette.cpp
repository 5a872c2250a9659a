// The adaptive palette (palette.h): the image's colours counted (each distinct one, or 6-bit cells where
// there are too many), cut into boxes at the weighted median of the widest channel of the box of the
// largest squared error until there are enough, each colour its box's mean; then four rounds of k-means
// (two for more than 65,536 points) move each colour to the mean of the points nearest it.
#include "palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace psdfile {

namespace {

constexpr size_t kMostPoints = size_t(1) << 18;
constexpr int kRounds = 4;

uint32_t key_of(const uint8_t* px) { return uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]; }
uint32_t cell_of(const uint8_t* px) { return uint32_t(px[0] >> 2) << 12 | uint32_t(px[1] >> 2) << 6 | uint32_t(px[2] >> 2); }

struct Box {
    size_t begin, end;  // its points
    double error;       // the sum of squared distances of its pixels from their mean
    double mean[3];
};

}  // namespace

AdaptivePalette::AdaptivePalette(const std::vector<uint8_t>& rgba, size_t most) {
    most = std::clamp<size_t>(most, 1, 256);
    for (size_t p = 0; p + 3 < rgba.size(); p += 4) {
        if (rgba[p + 3] < 128) continue;
        const uint32_t key = key_of(&rgba[p]);
        auto [at, fresh] = point_of_.try_emplace(key, uint32_t(points_.size()));
        if (fresh) points_.push_back(Point{{double(rgba[p]), double(rgba[p + 1]), double(rgba[p + 2])}, 0});
        points_[at->second].n += 1;
        if (points_.size() > kMostPoints) break;
    }
    if (points_.size() > kMostPoints) {  // too many colours: cells, each at the mean of its pixels
        exact_ = false;
        points_.clear(), point_of_.clear();
        for (size_t p = 0; p + 3 < rgba.size(); p += 4) {
            if (rgba[p + 3] < 128) continue;
            auto [at, fresh] = point_of_.try_emplace(cell_of(&rgba[p]), uint32_t(points_.size()));
            if (fresh) points_.push_back(Point{{0, 0, 0}, 0});
            Point& q = points_[at->second];
            for (int k = 0; k < 3; ++k) q.c[k] += rgba[p + size_t(k)];
            q.n += 1;
        }
        for (Point& q : points_)
            for (double& c : q.c) c /= q.n;
    }
    if (points_.empty()) return;
    // The points stay in boxes' order: each box is a range of them.
    std::vector<uint32_t> order(points_.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = uint32_t(k);
    auto measure = [&](Box& b) {
        double n = 0, sum[3] = {0, 0, 0}, squares = 0;
        for (size_t k = b.begin; k < b.end; ++k) {
            const Point& q = points_[order[k]];
            n += q.n;
            for (int c = 0; c < 3; ++c) sum[c] += q.c[c] * q.n, squares += q.c[c] * q.c[c] * q.n;
        }
        b.error = squares;
        for (int c = 0; c < 3; ++c) b.mean[c] = sum[c] / n, b.error -= sum[c] * sum[c] / n;
    };
    std::vector<Box> boxes(1, Box{0, points_.size(), 0, {0, 0, 0}});
    measure(boxes[0]);
    while (boxes.size() < most) {
        size_t worst = 0;
        for (size_t k = 1; k < boxes.size(); ++k)
            if (boxes[k].error > boxes[worst].error) worst = k;
        Box& b = boxes[worst];
        if (b.end - b.begin < 2 || b.error <= 0) break;
        double lo[3], hi[3];
        for (int c = 0; c < 3; ++c) lo[c] = std::numeric_limits<double>::max(), hi[c] = -lo[c];
        for (size_t k = b.begin; k < b.end; ++k)
            for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], points_[order[k]].c[c]), hi[c] = std::max(hi[c], points_[order[k]].c[c]);
        int axis = 0;
        for (int c = 1; c < 3; ++c)
            if (hi[c] - lo[c] > hi[axis] - lo[axis]) axis = c;
        std::sort(order.begin() + long(b.begin), order.begin() + long(b.end),
                  [&](uint32_t x, uint32_t y) { return points_[x].c[axis] < points_[y].c[axis]; });
        double total = 0, below = 0;
        for (size_t k = b.begin; k < b.end; ++k) total += points_[order[k]].n;
        size_t cut = b.begin + 1;
        for (size_t k = b.begin; k + 1 < b.end; ++k) {
            below += points_[order[k]].n;
            cut = k + 1;
            if (below * 2 >= total) break;
        }
        Box upper{cut, b.end, 0, {0, 0, 0}};
        b.end = cut;
        measure(b), measure(upper);
        boxes.push_back(upper);
    }
    std::vector<std::array<double, 3>> means;
    for (const Box& b : boxes) means.push_back({b.mean[0], b.mean[1], b.mean[2]});
    auto publish = [&] {
        colours_.clear();
        for (const auto& m : means) {
            auto channel = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); };
            colours_.push_back(PaletteColour{channel(m[0]), channel(m[1]), channel(m[2])});
        }
    };
    publish();
    nearest_.assign(points_.size(), 0);
    const int rounds = points_.size() > 65536 ? kRounds / 2 : kRounds;  // each round looks at every point
    for (int round = 0; round <= rounds; ++round) {
        for (size_t k = 0; k < points_.size(); ++k) nearest_[k] = nearest(points_[k].c[0], points_[k].c[1], points_[k].c[2]);
        if (round == rounds) break;
        std::vector<std::array<double, 4>> sums(means.size(), {0, 0, 0, 0});
        for (size_t k = 0; k < points_.size(); ++k) {
            auto& s = sums[nearest_[k]];
            for (int c = 0; c < 3; ++c) s[size_t(c)] += points_[k].c[c] * points_[k].n;
            s[3] += points_[k].n;
        }
        for (size_t e = 0; e < means.size(); ++e)
            if (sums[e][3] > 0)
                for (int c = 0; c < 3; ++c) means[e][size_t(c)] = sums[e][size_t(c)] / sums[e][3];
        publish();
    }
}

uint8_t AdaptivePalette::nearest(double r, double g, double b) const {
    size_t best = 0;
    double distance = std::numeric_limits<double>::max();
    for (size_t k = 0; k < colours_.size(); ++k) {
        const double dr = colours_[k].r - r, dg = colours_[k].g - g, db = colours_[k].b - b;
        const double d = dr * dr + dg * dg + db * db;
        if (d < distance) distance = d, best = k;
    }
    return uint8_t(best);
}

uint8_t AdaptivePalette::index_of(const uint8_t* px) {
    if (auto at = point_of_.find(exact_ ? key_of(px) : cell_of(px)); at != point_of_.end()) return nearest_[at->second];
    auto [at, fresh] = looked_up_.try_emplace(key_of(px), uint8_t(0));
    if (fresh) at->second = nearest(px[0], px[1], px[2]);
    return at->second;
}

}  // namespace psdfile
