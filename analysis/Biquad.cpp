#include "Biquad.h"

#include <algorithm>

namespace analysis {

namespace {

struct SectionState {
    double Z1 = 0, Z2 = 0;
};

// The state of every section after a constant input `level` (the steady state): section by
// section, each one's constant output is the next one's input.
std::vector<SectionState> SteadyStates(std::span<const Biquad> sections, double level) {
    std::vector<SectionState> states(sections.size());
    for (std::size_t k = 0; k < sections.size(); ++k) {
        const Biquad& s = sections[k];
        const double out = level * s.DcGain();
        states[k].Z2 = s.B2 * level - s.A2 * out;
        states[k].Z1 = s.B1 * level - s.A1 * out + states[k].Z2;
        level = out;
    }
    return states;
}

// One pass of the cascade (transposed direct form II) over data[first], data[first + stride], ...,
// `count` values in place, starting in the steady state of the first value. All sections run per
// sample, so the next sample's first section overlaps the last sections of this one.
void Pass(std::span<const Biquad> sections, double* data, std::size_t count, std::ptrdiff_t stride) {
    if (count == 0)
        return;
    std::vector<SectionState> states = SteadyStates(sections, data[0]);
    const std::size_t m = sections.size();
    for (std::size_t i = 0; i < count; ++i, data += stride) {
        double x = *data;
        for (std::size_t k = 0; k < m; ++k) {
            const Biquad& s = sections[k];
            SectionState& z = states[k];
            const double y = s.B0 * x + z.Z1;
            z.Z1 = s.B1 * x - s.A1 * y + z.Z2;
            z.Z2 = s.B2 * x - s.A2 * y;
            x = y;
        }
        *data = x;
    }
}

} // namespace

std::vector<double> FiltFilt(std::span<const Biquad> sections, std::size_t padding,
                             std::span<const double> samples) {
    const std::size_t n = samples.size();
    if (n == 0)
        return {};
    padding = std::min(padding, n - 1);
    std::vector<double> work(n + 2 * padding);
    // Odd extension: 2 x[0] - x[padding..1] before, 2 x[n-1] - x[n-2..n-1-padding] after.
    for (std::size_t i = 0; i < padding; ++i) {
        work[i] = 2 * samples[0] - samples[padding - i];
        work[padding + n + i] = 2 * samples[n - 1] - samples[n - 2 - i];
    }
    std::copy(samples.begin(), samples.end(), work.begin() + static_cast<std::ptrdiff_t>(padding));
    Pass(sections, work.data(), work.size(), 1);
    Pass(sections, work.data() + work.size() - 1, work.size(), -1);
    return std::vector<double>(work.begin() + static_cast<std::ptrdiff_t>(padding),
                               work.begin() + static_cast<std::ptrdiff_t>(padding + n));
}

} // namespace analysis
