#include "OnsetEnvelope.h"

#include <algorithm>
#include <cmath>

namespace alignment {
namespace {

// The energy of a step that holds nothing: a floor far below any recorded noise (about -90 dB of full
// scale for sound), so that digital silence does not turn the first noise after it into an onset of
// any height.
constexpr double kEnergyFloor = 1e-9;

// Rise of the log energy over the two steps before; steps without a reading hold the last one.
std::vector<float> RiseOfLogEnergy(const std::vector<double>& meanEnergy, const std::vector<bool>& seen) {
    std::vector<float> rise(meanEnergy.size(), 0.0f);
    double previous = std::log(kEnergyFloor), beforePrevious = previous;
    for (size_t k = 0; k < meanEnergy.size(); ++k) {
        const double level = seen[k] ? std::log(meanEnergy[k] + kEnergyFloor) : previous;
        rise[k] = static_cast<float>(std::max(0.0, level - std::max(previous, beforePrevious)));
        beforePrevious = previous;
        previous = level;
    }
    return rise;
}

} // namespace

OnsetEnvelope SoundOnsetEnvelope(const SoundTrack& sound) {
    OnsetEnvelope envelope;
    envelope.StartSeconds = sound.StartSeconds;
    if (sound.SampleRate <= 0 || sound.Samples.size() < 2)
        return envelope;
    const double samplesPerStep = sound.SampleRate / kEnvelopeRate;
    const size_t steps = static_cast<size_t>(std::ceil(sound.Samples.size() / samplesPerStep));
    std::vector<double> energy(steps, 0.0);
    std::vector<int> count(steps, 0);
    for (size_t n = 1; n < sound.Samples.size(); ++n) {
        const double d = double(sound.Samples[n]) - double(sound.Samples[n - 1]);
        const size_t k = std::min(steps - 1, static_cast<size_t>(n / samplesPerStep));
        energy[k] += d * d;
        ++count[k];
    }
    std::vector<bool> seen(steps);
    for (size_t k = 0; k < steps; ++k) {
        seen[k] = count[k] > 0;
        if (seen[k])
            energy[k] /= count[k];
    }
    envelope.Values = RiseOfLogEnergy(energy, seen);
    return envelope;
}

OnsetEnvelope MotionOnsetEnvelope(const MotionSamples& motion) {
    OnsetEnvelope envelope;
    if (motion.Count < 2)
        return envelope;
    const double first = motion.Seconds(0), last = motion.Seconds(motion.Count - 1);
    if (!std::isfinite(first) || !std::isfinite(last) || last <= first)
        return envelope;
    envelope.StartSeconds = first;
    // A data file of days at 200 steps a second would not fit in memory: such a file is no recording
    // that a video goes with.
    const double span = (last - first) * kEnvelopeRate;
    if (span > 2e8)
        return envelope;
    const size_t steps = static_cast<size_t>(span) + 1;
    std::vector<double> energy(steps, 0.0);
    std::vector<int> count(steps, 0);
    double px = motion.X(0), py = motion.Y(0), pz = motion.Z(0);
    for (size_t i = 1; i < motion.Count; ++i) {
        const double t = motion.Seconds(i);
        const double x = motion.X(i), y = motion.Y(i), z = motion.Z(i);
        const double dx = x - px, dy = y - py, dz = z - pz;
        px = x;
        py = y;
        pz = z;
        const double at = (t - first) * kEnvelopeRate;
        // Out-of-order or broken times are left out rather than put at a wrong place.
        if (!(at >= 0.0) || at >= double(steps))
            continue;
        const double e = dx * dx + dy * dy + dz * dz;
        if (!std::isfinite(e))
            continue;
        const auto k = static_cast<size_t>(at);
        energy[k] += e;
        ++count[k];
    }
    std::vector<bool> seen(steps);
    for (size_t k = 0; k < steps; ++k) {
        seen[k] = count[k] > 0;
        if (seen[k])
            energy[k] /= count[k];
    }
    envelope.Values = RiseOfLogEnergy(energy, seen);
    return envelope;
}

double OnsetThreshold(const OnsetEnvelope& envelope) {
    if (envelope.Values.empty())
        return 0.0;
    // The envelope's noise: the 90th percentile of its values. Impacts are rare, so they barely move
    // it; an onset must rise four times that and at least by a factor e^1.2 ≈ 3.3 in energy.
    std::vector<float> sorted(envelope.Values);
    const size_t at90 = sorted.size() * 9 / 10;
    std::nth_element(sorted.begin(), sorted.begin() + long(at90), sorted.end());
    return std::max(1.2, 4.0 * sorted[at90]);
}

std::vector<Onset> FindOnsets(const OnsetEnvelope& envelope) {
    const std::vector<float>& v = envelope.Values;
    std::vector<Onset> found;
    if (v.size() < 3)
        return found;
    const double threshold = OnsetThreshold(envelope);
    std::vector<std::pair<double, size_t>> peaks;
    for (size_t k = 1; k + 1 < v.size(); ++k)
        if (v[k] >= threshold && v[k] >= v[k - 1] && v[k] > v[k + 1])
            peaks.push_back({v[k], k});
    std::sort(peaks.begin(), peaks.end(), [](auto& a, auto& b) { return a.first > b.first; });
    // Each kept peak blocks its neighbourhood, so a burst of peaks costs no more than a calm stretch.
    const auto gapSteps = static_cast<size_t>(0.1 * envelope.Rate);
    std::vector<char> blocked(v.size(), 0);
    for (const auto& [strength, k] : peaks) {
        if (blocked[k])
            continue;
        std::fill(blocked.begin() + (k > gapSteps ? k - gapSteps + 1 : 0),
                  blocked.begin() + std::min(v.size(), k + gapSteps), 1);
        // The vertex of the parabola through the peak and its neighbours; the middle of the step is
        // the moment the step stands for.
        const double a = v[k - 1], b = v[k], c = v[k + 1];
        const double bend = a - 2 * b + c;
        const double shift = bend < 0 ? std::clamp(0.5 * (a - c) / bend, -0.5, 0.5) : 0.0;
        found.push_back({envelope.TimeAt(double(k) + 0.5 + shift), strength});
    }
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.Seconds < b.Seconds; });
    return found;
}

} // namespace alignment
