/*
 * Slides a half-overlapped Hann segment across the samples, producing one density-scaled column
 * per whole segment. SegmentPower does the windowing and transform. This code scales each column,
 * places it in the flat Values array and sets each column's time and each row's frequency.
 */
#include "Spectrogram.h"

#include "AnalysisError.h"
#include "SegmentPower.h"

#include <cmath>

namespace analysis {

Spectrogram MakeSpectrogram(std::span<const double> samples, double rate, std::size_t segment) {
    if (!(rate > 0) || !std::isfinite(rate))
        throw EAnalysisError("The sample rate must be a positive number");
    if (segment == 0)
        throw EAnalysisError("The segment length must be at least 1");
    Spectrogram result;
    if (samples.size() < segment)
        return result;
    detail::SegmentPower power(segment, segment / 2);
    const std::size_t bins = power.Bins();
    const std::size_t columns = power.SegmentsIn(samples.size());
    // Dividing by rate times the sum of the squared window turns each column's power into power
    // per Hz.
    const double scale = 1.0 / (rate * power.WindowSquareSum());
    result.Values.resize(columns * bins);
    result.Seconds.resize(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        double* column = result.Values.data() + c * bins;
        power.Power(samples.data() + c * power.Step(), column);
        for (std::size_t k = 0; k < bins; ++k)
            column[k] *= scale;
        // Each column's time is its segment's middle. With segment 256 at 1000 Hz the step is 128,
        // so column 1 sits at (128 + 128) / 1000 = 0.256 s.
        result.Seconds[c] = (static_cast<double>(c * power.Step()) + segment / 2.0) / rate;
    }
    result.Hz.resize(bins);
    for (std::size_t k = 0; k < bins; ++k)
        result.Hz[k] = static_cast<double>(k) * rate / static_cast<double>(segment);
    return result;
}

} // namespace analysis
