/*
 * Averages SegmentPower's one-sided powers over every whole half-overlapped segment, then scales
 * the average as either a density or a power spectrum. WelchPsd returns the density unchanged.
 * AmplitudeSpectrum converts the power scaling into sine amplitudes.
 */
#include "Spectrum.h"

#include "AnalysisError.h"
#include "SegmentPower.h"

#include <cmath>

namespace analysis {

namespace {

enum class Scaling { Density, Power };

Spectrum Averaged(std::span<const double> samples, double rate, std::size_t segment, Scaling scaling) {
    if (!(rate > 0) || !std::isfinite(rate))
        throw EAnalysisError("The sample rate must be a positive number");
    if (segment == 0)
        throw EAnalysisError("The segment length must be at least 1");
    Spectrum result;
    if (samples.empty())
        return result;
    // A signal shorter than a segment becomes one segment of its own length: 100 samples with the
    // default 256 give segment 100, 51 bins and one segment.
    if (segment > samples.size())
        segment = samples.size();
    detail::SegmentPower power(segment, segment / 2);
    const std::size_t bins = power.Bins();
    result.Segments = power.SegmentsIn(samples.size());
    result.Values.assign(bins, 0.0);
    std::vector<double> one(bins);
    for (std::size_t s = 0; s < result.Segments; ++s) {
        power.Power(samples.data() + s * power.Step(), one.data());
        for (std::size_t k = 0; k < bins; ++k)
            result.Values[k] += one[k];
    }
    // Density divides by rate times the sum of the squared window, power by the square of the
    // window's sum. The result is then divided by the segment count, turning the sum into an
    // average.
    const double scale = scaling == Scaling::Density ? 1.0 / (rate * power.WindowSquareSum())
                                                     : 1.0 / (power.WindowSum() * power.WindowSum());
    const double perSegment = scale / static_cast<double>(result.Segments);
    result.Hz.resize(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        result.Values[k] *= perSegment;
        result.Hz[k] = static_cast<double>(k) * rate / static_cast<double>(segment);
    }
    return result;
}

} // namespace

Spectrum WelchPsd(std::span<const double> samples, double rate, std::size_t segment) {
    return Averaged(samples, rate, segment, Scaling::Density);
}

Spectrum AmplitudeSpectrum(std::span<const double> samples, double rate, std::size_t segment) {
    Spectrum s = Averaged(samples, rate, segment, Scaling::Power);
    // A sine's mean square is half its peak squared, so sqrt(2 x power) recovers the peak; for
    // example, power 0.5 gives 1.
    for (double& v : s.Values)
        v = std::sqrt(2 * v);
    return s;
}

} // namespace analysis
