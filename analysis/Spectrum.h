// Spectra of an evenly sampled signal by Welch's method, with scipy.signal.welch's defaults: a
// periodic Hann window, segments overlapping by half, each segment's mean taken out, one-sided, the
// segments' powers averaged. A signal shorter than one segment is taken as one segment of its own
// length. Values in g give the density in g^2/Hz.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace analysis {

// The segment length scipy.signal.welch uses unless told otherwise.
inline constexpr std::size_t DefaultSegment = 256;

struct Spectrum {
    std::vector<double> Hz;     // the bins' frequencies, k * rate / segment
    std::vector<double> Values; // one per bin
    std::size_t Segments = 0;   // how many segments were averaged
};

// Power spectral density (scaling "density"): the value's square per Hz.
Spectrum WelchPsd(std::span<const double> samples, double rate, std::size_t segment = DefaultSegment);
// Amplitude spectrum: the peak amplitude of a sine whose frequency is a bin's (in the value's unit),
// from the averaged power spectrum (scaling "spectrum") as sqrt(2 * power).
Spectrum AmplitudeSpectrum(std::span<const double> samples, double rate,
                           std::size_t segment = DefaultSegment);

} // namespace analysis
