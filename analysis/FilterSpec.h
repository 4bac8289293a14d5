// One filter as a user chooses it (a Butterworth band of some order, or a CFC class): its name for a
// legend or a message, and applying it to evenly sampled values.
#pragma once

#include "Butterworth.h"

#include <array>
#include <span>
#include <string>
#include <vector>

namespace analysis {

struct FilterSpec {
    enum class Kind { LowPass, HighPass, BandPass, Cfc };
    Kind Type = Kind::LowPass;
    int Order = 4;     // Butterworth order
    double LowHz = 0;  // the corner, or the lower corner of a band-pass
    double HighHz = 0; // the upper corner of a band-pass
    int CfcClass = 60;

    // "low-pass 50 Hz, order 4", "high-pass 2 Hz, order 2", "band-pass 5-80 Hz, order 4", "CFC 60".
    std::string Name() const;
    // Raises EAnalysisError when the filter cannot be made at this rate.
    void Check(double rate) const;
    std::vector<double> Apply(double rate, std::span<const double> samples) const;
    void ApplyInPlace(double rate, std::vector<double>& values) const;
    // The three axes of a recording at once (AxesFilter): the values ApplyInPlace gives each.
    void ApplyToAxes(double rate, std::array<std::vector<double>, 3>& axes) const;

    // The filter as sections at the rate (EAnalysisError as Check), and the padding of its
    // zero-phase run (none for a CFC class, whose passes start in the steady state only).
    std::vector<Biquad> Sections(double rate) const;
    std::size_t Padding() const;
};

} // namespace analysis
