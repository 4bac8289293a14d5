/*
 * Scans one axis in a single pass, once for its largest magnitude and once for its peaks above a
 * threshold. The seconds only stamp the chosen sample's time and are read at the same index, so
 * they need at least as many entries as the values.
 */
#include "Peaks.h"

#include <cmath>

namespace analysis {

std::optional<Peak> LargestMagnitude(std::span<const double> seconds, std::span<const double> values) {
    std::optional<Peak> best;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (std::isnan(v))
            continue;
        // The strict comparison keeps the first of equal magnitudes, so -3 followed by 3 gives -3.
        if (!best || std::abs(v) > std::abs(best->Value))
            best = Peak{i, seconds[i], v};
    }
    return best;
}

std::vector<Peak> PeaksAbove(std::span<const double> seconds, std::span<const double> values,
                             double threshold) {
    threshold = std::abs(threshold);
    std::vector<Peak> peaks;
    bool inRun = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (!(std::abs(v) > threshold)) { // NaN ends a run as a quiet sample would
            inRun = false;
            continue;
        }
        // A run's first sample opens a peak and any larger later sample replaces it. For example,
        // threshold 1 over 0, 2, -5, 4, 0 gives one peak, -5.
        if (!inRun)
            peaks.push_back(Peak{i, seconds[i], v});
        else if (std::abs(v) > std::abs(peaks.back().Value))
            peaks.back() = Peak{i, seconds[i], v};
        inRun = true;
    }
    return peaks;
}

} // namespace analysis
