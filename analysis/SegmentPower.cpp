#include "SegmentPower.h"

#include <cmath>
#include <numbers>

namespace analysis::detail {

SegmentPower::SegmentPower(std::size_t segment, std::size_t overlap)
    : fft_(segment), step_(segment - overlap), window_(segment) {
    // The periodic Hann window (scipy's get_window('hann', n), sym=False): n + 1 points of the
    // symmetric window with the last one left out, so segments overlapping by half add to a constant.
    for (std::size_t i = 0; i < segment; ++i) {
        window_[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / segment);
        windowSum_ += window_[i];
        windowSquareSum_ += window_[i] * window_[i];
    }
}

std::size_t SegmentPower::SegmentsIn(std::size_t n) const {
    const std::size_t segment = Segment();
    return n < segment ? 0 : (n - segment) / step_ + 1;
}

void SegmentPower::Power(const double* first, double* power) {
    const std::size_t segment = Segment();
    double mean = 0;
    for (std::size_t i = 0; i < segment; ++i)
        mean += first[i];
    mean /= static_cast<double>(segment);
    double* in = fft_.Input();
    for (std::size_t i = 0; i < segment; ++i)
        in[i] = (first[i] - mean) * window_[i];
    const std::complex<double>* out = fft_.Transform();
    const std::size_t bins = Bins();
    for (std::size_t k = 0; k < bins; ++k)
        power[k] = std::norm(out[k]);
    // The Nyquist bin of an even length has no mirror image.
    const std::size_t doubledEnd = segment % 2 == 0 ? bins - 1 : bins;
    for (std::size_t k = 1; k < doubledEnd; ++k)
        power[k] *= 2;
}

} // namespace analysis::detail
