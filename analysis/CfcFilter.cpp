/*
 * Builds the single second-order section of a CFC class at a sample rate from the field's
 * difference equation, then runs it forward and backward through FiltFilt with no padding.
 * CfcSection checks the class and the rate, pre-warps the design frequency with a tangent and maps
 * the equation's coefficients onto a Biquad. CfcFilter only adds the zero-phase run.
 */
#include "CfcFilter.h"

#include "AnalysisError.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace analysis {

bool IsCfcClass(int cfc) {
    return std::find(std::begin(CfcClasses), std::end(CfcClasses), cfc) != std::end(CfcClasses);
}

Biquad CfcSection(int cfc, double rate) {
    if (!IsCfcClass(cfc))
        throw EAnalysisError("The channel frequency class must be 60, 180, 600 or 1000");
    if (!(rate > 0) || !std::isfinite(rate))
        throw EAnalysisError("The sample rate must be a positive number");
    // 2.0775: the ratio of the design frequency to the class, from the published equations.
    const double wd = 2 * std::numbers::pi * cfc * 2.0775;
    const double T = 1 / rate;
    // The tangent grows without bound as wd T / 2 nears pi / 2. For example, CFC 1000 reaches that
    // limit once the rate is at most 2 x 2.0775 x 1000 = 4155 Hz, the figure the message rounds
    // up.
    if (wd * T / 2 >= std::numbers::pi / 2)
        throw EAnalysisError("CFC " + std::to_string(cfc) + " needs a sample rate above " +
                             std::to_string(static_cast<int>(std::ceil(2 * 2.0775 * cfc))) +
                             " Hz (at least " + std::to_string(static_cast<int>(CfcRecommendedRate(cfc))) +
                             " Hz is recommended)");
    // This is tan(wd T / 2), written as sine over cosine.
    const double wa = std::sin(wd * T / 2) / std::cos(wd * T / 2);
    const double k = 1 + std::numbers::sqrt2 * wa + wa * wa;
    const double a0 = wa * wa / k;
    const double b1 = -2 * (wa * wa - 1) / k;
    const double b2 = (-1 + std::numbers::sqrt2 * wa - wa * wa) / k;
    // The equation's Y[t] = a0 X[t] + a1 X[t-1] + a2 X[t-2] + b1 Y[t-1] + b2 Y[t-2] in section form.
    Biquad s;
    s.B0 = a0;
    s.B1 = 2 * a0;
    s.B2 = a0;
    // b1 and b2 enter the section as A1 and A2 with the opposite sign, which this negation
    // supplies.
    s.A1 = -b1;
    s.A2 = -b2;
    return s;
}

std::vector<double> CfcFilter(int cfc, double rate, std::span<const double> samples) {
    const Biquad s = CfcSection(cfc, rate);
    // Padding 0 means each pass relies on its steady-state start alone.
    return FiltFilt(std::span<const Biquad>(&s, 1), 0, samples);
}

} // namespace analysis
