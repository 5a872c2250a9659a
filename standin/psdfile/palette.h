// An adaptive palette of at most 256 colours for the opaque pixels of an RGBA image (median cut refined by
// a few rounds of k-means), and the nearest entry of each colour; the palette formats' encoders share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace psdfile {

struct PaletteColour {
    uint8_t r = 0, g = 0, b = 0;
};

class AdaptivePalette {
public:
    // The palette of the pixels whose alpha is 128 or more, `most` (1..256) colours at most; none for an
    // image without such pixels.
    AdaptivePalette(const std::vector<uint8_t>& rgba, size_t most);
    const std::vector<PaletteColour>& colours() const { return colours_; }
    // The index of the entry nearest a pixel's colour (by squared distance).
    uint8_t index_of(const uint8_t* px);

private:
    struct Point {
        double c[3];
        double n;
    };
    // Each distinct colour, or where there are more than 2^18 of them, each cell of 6 bits a channel.
    std::vector<Point> points_;
    bool exact_ = true;
    std::vector<PaletteColour> colours_;
    std::unordered_map<uint32_t, uint32_t> point_of_;  // a colour (or cell) to its point
    std::vector<uint8_t> nearest_;                     // each point's entry
    std::unordered_map<uint32_t, uint8_t> looked_up_;  // colours of pixels no point stands for

    uint8_t nearest(double r, double g, double b) const;
};

}  // namespace psdfile
