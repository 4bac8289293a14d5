// A cascade of second-order sections run forward and then backward over a signal (zero phase), with
// the start-up of scipy.signal.filtfilt: the signal is extended at both ends by its odd reflection
// about the end sample, and each pass starts in the steady state of its first input value.
//
// Sections rather than one long polynomial: a Butterworth filter of high order or a low corner
// has transfer-function coefficients that lose most of their digits; its sections do not. The
// steady state of a cascade for a constant input is the same as that of the one polynomial, so the
// result equals filtfilt's over that polynomial wherever the polynomial is still exact.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace analysis {

// y[n] = B0 x[n] + B1 x[n-1] + B2 x[n-2] - A1 y[n-1] - A2 y[n-2]
struct Biquad {
    double B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
    // The gain for a constant input.
    double DcGain() const { return (B0 + B1 + B2) / (1 + A1 + A2); }
};

// Zero-phase filtering; `padding` samples of odd extension at each end (cut to the signal's length
// less one when the signal is shorter; 0 pads nothing).
std::vector<double> FiltFilt(std::span<const Biquad> sections, std::size_t padding,
                             std::span<const double> samples);
// The same on the values in place: a caller filtering signal after signal through one vector pays for
// its memory once (the padding needs room for 2 x padding more values).
void FiltFiltInPlace(std::span<const Biquad> sections, std::size_t padding, std::vector<double>& values);

namespace detail {

// What another runner of the same arithmetic (AxesFilter) needs to give the same values.
struct SectionState {
    double Z1 = 0, Z2 = 0;
};
// The state of every section after a constant input `level` (the steady state): section by
// section, each one's constant output is the next one's input.
std::vector<SectionState> SteadyStates(std::span<const Biquad> sections, double level);
// A pass runs the sections in groups of this many, one group after another; each group starts in
// the steady state of its own first input (the previous group's first output).
inline constexpr std::size_t UnrolledSections = 4;

} // namespace detail

} // namespace analysis
