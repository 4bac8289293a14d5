// The channel frequency class (CFC) filters of impact measurement: a second-order Butterworth
// low-pass of the field's published difference equation, run over the samples in time order and
// then in reverse (zero phase, fourth order in effect). Each pass starts as if the signal had stood at
// its first value forever (the steady state of that value), so a step at the start gives no
// start-up transient; away from the ends the start-up makes no difference.
#pragma once

#include "Biquad.h"

#include <span>
#include <vector>

namespace analysis {

// The classes the field defines.
inline constexpr int CfcClasses[] = {60, 180, 600, 1000};
bool IsCfcClass(int cfc);

// The section of the class at the rate. EAnalysisError for a class that is not one of CfcClasses,
// and for a rate at which the class's design frequency (2.0775 x CFC) reaches half the rate: the
// equation's pre-warping passes its pole there and the filter is no longer a low-pass.
Biquad CfcSection(int cfc, double rate);
// The class's lowest sensible rate: the filter is specified for at least ten times the class.
inline double CfcRecommendedRate(int cfc) {
    return 10.0 * cfc;
}
std::vector<double> CfcFilter(int cfc, double rate, std::span<const double> samples);

} // namespace analysis
