// Butterworth low-, high- and band-pass filters designed as scipy.signal.butter designs them (the
// analog prototype's poles, the corner frequencies pre-warped, the bilinear transform), held as
// second-order sections and applied forward and backward with scipy.signal.filtfilt's padding.
#pragma once

#include "Biquad.h"

#include <span>
#include <vector>

namespace analysis {

enum class FilterBand { LowPass, HighPass, BandPass };

// Orders a design accepts: beyond 10 the sections' poles crowd the unit circle for any corner.
inline constexpr int MaxButterworthOrder = 10;

// `lowHz` is the corner of a low- or high-pass filter and the lower corner of a band-pass one,
// `highHz` the upper corner of a band-pass (unused otherwise). Every corner must lie strictly between
// 0 and half the rate (EAnalysisError otherwise).
std::vector<Biquad> DesignButterworth(int order, FilterBand band, double lowHz, double highHz, double rate);
// The padding scipy.signal.filtfilt uses for the filter's transfer function: three times the number
// of its coefficients (order + 1, or 2 order + 1 for a band-pass).
std::size_t ButterworthPadding(int order, FilterBand band);

} // namespace analysis
