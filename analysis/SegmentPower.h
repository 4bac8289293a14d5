// The step Welch's method and the spectrogram share: cut the signal into overlapping segments, take
// each segment's mean out, weight it with a periodic Hann window and keep its one-sided power
// |X(k)|^2 (doubled for every bin but 0 Hz and, for an even length, the Nyquist bin, so that the
// one-sided values hold the power of both signs of frequency).
#pragma once

#include "RealFft.h"

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace analysis::detail {

class SegmentPower {
public:
    // segment >= 1; overlap < segment.
    SegmentPower(std::size_t segment, std::size_t overlap);

    std::size_t Segment() const { return fft_.Length(); }
    std::size_t Step() const { return step_; }
    std::size_t Bins() const { return fft_.Bins(); }
    // Sum of the window's values and of their squares: the scales of the two spectrum kinds.
    double WindowSum() const { return windowSum_; }
    double WindowSquareSum() const { return windowSquareSum_; }
    // How many whole segments a signal of n samples holds (the tail that fills no segment is left
    // out, as scipy.signal.welch does).
    std::size_t SegmentsIn(std::size_t n) const;
    // The one-sided power of the segment that starts at `first`, into `power` (Bins() values).
    void Power(const double* first, double* power);

private:
    RealFft fft_;
    std::size_t step_;
    std::vector<double> window_;
    double windowSum_ = 0, windowSquareSum_ = 0;
};

} // namespace analysis::detail
