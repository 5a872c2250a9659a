// Otsu's threshold of a luma histogram.
#include "threshold.h"


namespace imaging {

uint8_t otsu_threshold(const uint64_t hist[256]) {
    double total = 0, sum_all = 0;
    for (int v = 0; v < 256; ++v) total += double(hist[v]), sum_all += double(v) * double(hist[v]);
    double below = 0, sum_below = 0, best = -1;
    int at = 0;
    for (int t = 0; t < 256; ++t) {
        below += double(hist[t]);
        sum_below += double(t) * double(hist[t]);
        double above = total - below;
        // An empty class would divide by zero; pixels all of one luma skip every t, leaving 0.
        if (below == 0 || above == 0) continue;
        double mean_below = sum_below / below, mean_above = (sum_all - sum_below) / above;
        // Counts stand in for fractions, scaling every t alike.
        double between = below * above * (mean_below - mean_above) * (mean_below - mean_above);
        // Strict, so ties keep the lowest t: lumas 10 and 200 alone tie over 10 to 199, giving 10.
        if (between > best) best = between, at = t;
    }
    return uint8_t(at);
}

}  // namespace imaging
