// Finds the mapping between a video and its data file from the impacts that both recorded: the
// sound's onsets against the vibration's.
//
// 1. For each trial clock rate in ±MaxRatePpm, the sound's onset envelope is stretched to that rate
//    and cross-correlated by FFT with the vibration's; lags are searched for offsets in
//    ±SearchSeconds. The trial rates are close enough that no stretch is off by more than 20 ms over
//    the recording, which the envelopes' smoothing absorbs.
// 2. The best peak over all rates gives a first offset (refined below one step by a parabola) and
//    rate; the confidence is how far that peak stands above the best other peak of its rate (more
//    than half a second away): 1 − other / best.
// 3. Onsets of the sound are paired with the vibration's onsets that the first mapping puts within a
//    few steps of them, and the offset and rate are fitted to those pairs by least squares, with
//    pairs that stand off the line dropped. The pairs span the recording, so the rate comes out far
//    finer than the trial rates' spacing.
#pragma once

#include "OnsetEnvelope.h"
#include "TimeMapping.h"

#include <cstddef>
#include <functional>

namespace alignment {

struct AlignOptions {
    // Offsets in ±SearchSeconds are tried.
    double SearchSeconds = 60.0;
    // Clock rates in ±MaxRatePpm are tried.
    double MaxRatePpm = 1000.0;
    // Below either, the alignment is refused rather than guessed.
    double MinConfidence = 0.5;
    size_t MinEvents = 3;
    // When set, hears the share of the work done (0..1) now and then, on the thread doing it; it may
    // throw to stop the alignment (a window's Cancel).
    std::function<void(double)> Progress;
};

struct AlignResult {
    TimeMapping Mapping;
    // 0 (no peak stands out) .. 1 (one peak alone).
    double Confidence = 0.0;
    // Impacts found in both recordings and used for the fit.
    size_t Events = 0;
    // Confidence and events both reach the options' minimums.
    bool Confident = false;
};

AlignResult AlignEnvelopes(const OnsetEnvelope& sound, const OnsetEnvelope& motion,
                           const AlignOptions& options = {});

} // namespace alignment
