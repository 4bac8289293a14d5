#include "Biquad.h"

#include <algorithm>

namespace analysis {

namespace detail {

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

} // namespace detail

namespace {

using detail::SectionState;
using detail::SteadyStates;
using detail::UnrolledSections;

// One pass of the cascade (transposed direct form II) over data[0], data[stride], ..., `count`
// values in place, starting in the steady state of the first value. All sections run per sample, so
// the next sample's first section overlaps the last sections of this one; with the number of
// sections known at compile time the states stay in registers (through memory, each sample would
// wait for its states to be stored and loaded again).
template <std::size_t M>
void PassOf(const Biquad* sections, double* data, std::size_t count, std::ptrdiff_t stride) {
    const std::vector<SectionState> start = SteadyStates(std::span<const Biquad>(sections, M), data[0]);
    Biquad s[M];
    double z1[M], z2[M];
    for (std::size_t k = 0; k < M; ++k) {
        s[k] = sections[k];
        z1[k] = start[k].Z1;
        z2[k] = start[k].Z2;
    }
    for (std::size_t i = 0; i < count; ++i, data += stride) {
        double x = *data;
        for (std::size_t k = 0; k < M; ++k) {
            const double y = s[k].B0 * x + z1[k];
            // B1 x + z2 first: of this line only the product with y and one subtraction wait for y,
            // which shortens the chain from one sample's output to the next.
            z1[k] = (s[k].B1 * x + z2[k]) - s[k].A1 * y;
            z2[k] = s[k].B2 * x - s[k].A2 * y;
            x = y;
        }
        *data = x;
    }
}

void Pass(std::span<const Biquad> sections, double* data, std::size_t count, std::ptrdiff_t stride) {
    if (count == 0)
        return;
    for (std::size_t first = 0; first < sections.size(); first += UnrolledSections) {
        const Biquad* group = sections.data() + first;
        switch (std::min(UnrolledSections, sections.size() - first)) {
        case 1:
            PassOf<1>(group, data, count, stride);
            break;
        case 2:
            PassOf<2>(group, data, count, stride);
            break;
        case 3:
            PassOf<3>(group, data, count, stride);
            break;
        default:
            PassOf<4>(group, data, count, stride);
            break;
        }
    }
}

} // namespace

void FiltFiltInPlace(std::span<const Biquad> sections, std::size_t padding, std::vector<double>& values) {
    const std::size_t n = values.size();
    if (n == 0)
        return;
    padding = std::min(padding, n - 1);
    // Odd extension: 2 x[0] - x[padding..1] before, 2 x[n-1] - x[n-2..n-1-padding] after.
    values.resize(n + 2 * padding);
    double* v = values.data();
    std::copy_backward(v, v + n, v + padding + n);
    double* x = v + padding;
    for (std::size_t i = 0; i < padding; ++i) {
        v[i] = 2 * x[0] - x[padding - i];
        x[n + i] = 2 * x[n - 1] - x[n - 2 - i];
    }
    Pass(sections, v, values.size(), 1);
    Pass(sections, v + values.size() - 1, values.size(), -1);
    std::copy(x, x + n, v);
    values.resize(n);
}

std::vector<double> FiltFilt(std::span<const Biquad> sections, std::size_t padding,
                             std::span<const double> samples) {
    std::vector<double> values;
    values.reserve(samples.size() + 2 * std::min(padding, samples.size()));
    values.assign(samples.begin(), samples.end());
    FiltFiltInPlace(sections, padding, values);
    return values;
}

} // namespace analysis
