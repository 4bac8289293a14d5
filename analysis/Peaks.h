// Peaks of one axis: the largest magnitude of the whole signal, and every excursion beyond a
// threshold (each maximal run of samples whose magnitude lies above it gives one peak: the sample of
// the run with the largest magnitude, the first one on a tie). NaN values are passed over.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace analysis {

struct Peak {
    std::size_t Index = 0; // the sample's position in the signal
    double Seconds = 0;    // its time
    double Value = 0;      // its value, with its sign
};

// Nothing for a signal without a number.
std::optional<Peak> LargestMagnitude(std::span<const double> seconds, std::span<const double> values);
// In time order; the threshold is a magnitude (its sign is ignored).
std::vector<Peak> PeaksAbove(std::span<const double> seconds, std::span<const double> values,
                             double threshold);

} // namespace analysis
