// How a signal's spectrum changes over time: the power spectral density of each segment of Welch's
// method (periodic Hann window, half overlap, mean taken out, one-sided, density), one column per
// segment, as scipy.signal.spectrogram gives it with window "hann" and half overlap.
#pragma once

#include "Spectrum.h"

#include <cstddef>
#include <span>
#include <vector>

namespace analysis {

struct Spectrogram {
    std::vector<double> Hz;      // the rows' frequencies
    std::vector<double> Seconds; // each column's middle, from the first sample
    // Column after column: Values[column * Hz.size() + row], in value^2 / Hz.
    std::vector<double> Values;
    double At(std::size_t column, std::size_t row) const { return Values[column * Hz.size() + row]; }
};

// Empty when the signal is shorter than one segment.
Spectrogram MakeSpectrogram(std::span<const double> samples, double rate,
                            std::size_t segment = DefaultSegment);

} // namespace analysis
