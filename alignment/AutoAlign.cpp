#include "AutoAlign.h"

#include "EnvelopeCorrelator.h"
#include "SyncPointFit.h"

#include <algorithm>
#include <cmath>

namespace alignment {
namespace {

// Half-width in steps of the triangle that smooths both envelopes before they are correlated: 20 ms,
// the most a trial rate's stretch is off by at either end of the recording.
constexpr int kSmoothSteps = 4;
constexpr double kMostStretchErrorSeconds = 0.02;
// The other peak that the confidence compares with lies at least this far from the best.
constexpr double kPeakExclusionSeconds = 0.5;

// What is correlated: the envelope above half its onset threshold, its square root (loud impacts
// then count little more than quiet ones, whatever either sensor's gain: a partial whitening in the
// spirit of GCC-PHAT, which suits sparse impulse trains better than full whitening), smoothed.
std::vector<float> CorrelationSignal(const OnsetEnvelope& envelope) {
    const double floor = 0.5 * OnsetThreshold(envelope);
    std::vector<float> sharp(envelope.Values.size());
    for (size_t k = 0; k < sharp.size(); ++k)
        sharp[k] = static_cast<float>(std::sqrt(std::max(0.0, double(envelope.Values[k]) - floor)));
    std::vector<float> smooth(sharp.size(), 0.0f);
    for (size_t k = 0; k < sharp.size(); ++k) {
        if (sharp[k] == 0.0f)
            continue;
        for (int j = -kSmoothSteps; j <= kSmoothSteps; ++j) {
            const long at = long(k) + j;
            if (at >= 0 && at < long(smooth.size()))
                smooth[size_t(at)] += sharp[k] * float(kSmoothSteps + 1 - std::abs(j));
        }
    }
    return smooth;
}

// The signal as it would read on a clock running at scale × the original: value k is the original at
// k / scale steps (linear interpolation).
std::vector<float> Stretched(const std::vector<float>& signal, double scale) {
    if (signal.empty())
        return {};
    const size_t length = static_cast<size_t>(std::floor(double(signal.size() - 1) * scale)) + 1;
    std::vector<float> out(length);
    for (size_t k = 0; k < length; ++k) {
        const double at = double(k) / scale;
        const auto i = static_cast<size_t>(at);
        const double f = at - double(i);
        out[k] = i + 1 < signal.size() ? float((1 - f) * signal[i] + f * signal[i + 1])
                                       : signal[std::min(i, signal.size() - 1)];
    }
    return out;
}

struct CoarseMatch {
    TimeMapping Mapping;
    double Confidence = 0.0;
    bool Found = false;
};

CoarseMatch CorrelateOverRates(const OnsetEnvelope& sound, const OnsetEnvelope& motion,
                               const AlignOptions& options) {
    CoarseMatch match;
    const std::vector<float> soundSignal = CorrelationSignal(sound);
    const std::vector<float> motionSignal = CorrelationSignal(motion);
    if (soundSignal.empty() || motionSignal.empty())
        return match;
    const double rate = motion.Rate;
    const double duration = double(soundSignal.size()) / rate;
    const double maxPpm = std::max(0.0, options.MaxRatePpm);
    // Neighbouring trial rates differ by 2 × the stretch error allowed over the recording.
    const double stepPpm = std::min(100.0, 2.0 * kMostStretchErrorSeconds / std::max(duration, 1.0) * 1e6);
    const int halfCount = static_cast<int>(std::ceil(maxPpm / stepPpm));
    const size_t longest = static_cast<size_t>(double(soundSignal.size()) * (1.0 + maxPpm * 1e-6)) + 2;
    EnvelopeCorrelator correlator(motionSignal, longest);

    double best = 0.0;
    std::vector<double> bestCorrelation;
    long bestIndex = -1, bestFirstLag = 0;
    double bestScale = 1.0;
    for (int r = -halfCount; r <= halfCount; ++r) {
        const double ppm = halfCount ? maxPpm * r / halfCount : 0.0;
        const double scale = 1.0 + ppm * 1e-6;
        // offset = motion start − sound start × scale + lag / rate
        const double base = motion.StartSeconds - sound.StartSeconds * scale;
        const long firstLag = long(std::ceil((-options.SearchSeconds - base) * rate));
        const long lastLag = long(std::floor((options.SearchSeconds - base) * rate));
        if (options.Progress)
            options.Progress(double(r + halfCount) / double(2 * halfCount + 1));
        if (lastLag < firstLag)
            continue;
        std::vector<double> c = correlator.Correlate(Stretched(soundSignal, scale), firstLag, lastLag);
        const auto top = std::max_element(c.begin(), c.end());
        if (top != c.end() && *top > best) {
            best = *top;
            bestIndex = long(top - c.begin());
            bestFirstLag = firstLag;
            bestScale = scale;
            bestCorrelation = std::move(c);
        }
    }
    if (bestIndex < 0 || best <= 0.0)
        return match;

    const std::vector<double>& c = bestCorrelation;
    double shift = 0.0;
    if (bestIndex > 0 && bestIndex + 1 < long(c.size())) {
        const double a = c[size_t(bestIndex - 1)], b = c[size_t(bestIndex)], d = c[size_t(bestIndex + 1)];
        const double bend = a - 2 * b + d;
        if (bend < 0)
            shift = std::clamp(0.5 * (a - d) / bend, -0.5, 0.5);
    }
    const long exclusion = long(kPeakExclusionSeconds * rate);
    double other = 0.0;
    for (long i = 0; i < long(c.size()); ++i)
        if (std::abs(i - bestIndex) > exclusion)
            other = std::max(other, c[size_t(i)]);

    match.Found = true;
    match.Confidence = std::clamp(1.0 - other / best, 0.0, 1.0);
    match.Mapping.RatePpm = (bestScale - 1.0) * 1e6;
    match.Mapping.OffsetSeconds = motion.StartSeconds - sound.StartSeconds * bestScale +
                                  (double(bestFirstLag + bestIndex) + shift) / rate;
    return match;
}

// Each sound onset with the vibration onset nearest to where the mapping puts it, within tolerance;
// every vibration onset is used once, by the sound onset closest to it.
std::vector<SyncPoint> PairOnsets(const std::vector<Onset>& sound, const std::vector<Onset>& motion,
                                  const TimeMapping& mapping, double tolerance) {
    struct Candidate {
        double distance;
        size_t soundIndex, motionIndex;
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < sound.size(); ++i) {
        const double predicted = mapping.dataTime(sound[i].Seconds);
        const auto near = std::lower_bound(motion.begin(), motion.end(), predicted - tolerance,
                                           [](const Onset& o, double t) { return o.Seconds < t; });
        for (auto it = near; it != motion.end() && it->Seconds <= predicted + tolerance; ++it)
            candidates.push_back({std::abs(it->Seconds - predicted), i, size_t(it - motion.begin())});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    std::vector<char> soundUsed(sound.size(), 0), motionUsed(motion.size(), 0);
    std::vector<SyncPoint> pairs;
    for (const Candidate& c : candidates) {
        if (soundUsed[c.soundIndex] || motionUsed[c.motionIndex])
            continue;
        soundUsed[c.soundIndex] = motionUsed[c.motionIndex] = 1;
        pairs.push_back({sound[c.soundIndex].Seconds, motion[c.motionIndex].Seconds});
    }
    return pairs;
}

// Drops the pairs that stand off the fitted line by more than 10 ms and more than three robust
// standard deviations, then fits again.
SyncFit FitWithoutOutliers(std::vector<SyncPoint>& pairs) {
    SyncFit fit = FitSyncPoints(pairs);
    for (int round = 0; round < 3 && pairs.size() > 2; ++round) {
        std::vector<double> deviations;
        for (double r : fit.ResidualSeconds)
            deviations.push_back(std::abs(r));
        std::vector<double> sorted(deviations);
        std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
        const double limit = std::max(0.010, 3.0 * 1.4826 * sorted[sorted.size() / 2]);
        std::vector<SyncPoint> kept;
        for (size_t i = 0; i < pairs.size(); ++i)
            if (deviations[i] <= limit)
                kept.push_back(pairs[i]);
        if (kept.size() == pairs.size() || kept.size() < 2)
            break;
        pairs = std::move(kept);
        fit = FitSyncPoints(pairs);
    }
    return fit;
}

} // namespace

AlignResult AlignEnvelopes(const OnsetEnvelope& sound, const OnsetEnvelope& motion,
                           const AlignOptions& options) {
    AlignResult result;
    const CoarseMatch coarse = CorrelateOverRates(sound, motion, options);
    if (!coarse.Found)
        return result;
    result.Mapping = coarse.Mapping;
    result.Confidence = coarse.Confidence;

    const std::vector<Onset> soundOnsets = FindOnsets(sound);
    const std::vector<Onset> motionOnsets = FindOnsets(motion);
    // The first mapping is within a few steps; each pass narrows the pairing to the better mapping.
    TimeMapping mapping = coarse.Mapping;
    std::vector<SyncPoint> pairs;
    for (double tolerance : {0.12, 0.06, 0.04}) {
        pairs = PairOnsets(soundOnsets, motionOnsets, mapping, tolerance);
        if (pairs.size() < 2)
            break;
        const SyncFit fit = FitWithoutOutliers(pairs);
        // Pairs bunched at one moment can tilt the line far beyond any clock: keep the rate found by
        // the correlation then, and only the offset from the pairs.
        if (std::abs(fit.Mapping.RatePpm) > std::max(options.MaxRatePpm, 100.0) * 1.5)
            break;
        mapping = fit.Mapping;
    }
    result.Mapping = mapping;
    result.Events = pairs.size();
    result.Confident = result.Confidence >= options.MinConfidence && result.Events >= options.MinEvents;
    return result;
}

} // namespace alignment
