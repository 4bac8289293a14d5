// Cross-correlation of one fixed envelope (the vibration's) with many others of at most a given
// length (the sound's at each trial clock rate), by FFT. The reference's transform and the plans are
// made once and reused for every candidate.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace alignment {

class EnvelopeCorrelator {
public:
    EnvelopeCorrelator(const std::vector<float>& reference, size_t longestCandidate);
    ~EnvelopeCorrelator();
    EnvelopeCorrelator(const EnvelopeCorrelator&) = delete;
    EnvelopeCorrelator& operator=(const EnvelopeCorrelator&) = delete;

    // c[i] = Σ_k reference[k + lag] · candidate[k] for lag = firstLag + i, up to lastLag. Lags outside
    // what the two lengths allow read as 0.
    std::vector<double> Correlate(const std::vector<float>& candidate, long firstLag, long lastLag);

private:
    struct Plans;
    std::unique_ptr<Plans> plans_;
};

} // namespace alignment
