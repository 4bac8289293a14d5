/*
 * Decides whether ascending sample times are even enough to use as they are, and moves values
 * between the recorded times and an even grid when they are not. EvenGridFor sets the grid's
 * start, rate, point count and whether resampling is needed. OnGrid and FromGrid each run one
 * linear interpolation pass, onto the grid times or back onto the recorded times. Both return
 * plain copies when the grid needs no resampling.
 */
#include "EvenSampling.h"

#include <algorithm>
#include <cmath>

namespace analysis {

EvenGrid EvenGridFor(std::span<const double> times) {
    EvenGrid grid;
    grid.Count = times.size();
    if (times.empty())
        return grid;
    grid.Start = times.front();
    const double span = times.back() - times.front();
    // One time, or a span that is not positive (all times equal, or NaN), leaves Rate 0 and
    // Resampled false, so OnGrid and FromGrid just copy the values.
    if (times.size() < 2 || !(span > 0))
        return grid;
    const double mean = span / static_cast<double>(times.size() - 1);
    bool even = true;
    for (std::size_t i = 1; i < times.size() && even; ++i)
        even = std::abs((times[i] - times[i - 1]) - mean) <= EvenStepTolerance * mean;
    if (even) {
        grid.Rate = 1 / mean;
        return grid;
    }
    std::vector<double> steps;
    steps.reserve(times.size() - 1);
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i] > times[i - 1])
            steps.push_back(times[i] - times[i - 1]);
    // With an even number of steps this takes the upper median: sorted steps 1, 1, 2, 3 give index
    // 2 and step 2.
    auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), middle, steps.end());
    const double step = *middle;
    // For example, span 10 and step 3 give floor(3.33) + 1 = 4 points at 0, 3, 6 and 9, so the
    // grid can end short of the last time.
    grid.Rate = 1 / step;
    grid.Resampled = true;
    // A grid point may land a rounding error past the last time; it is held at the last value.
    grid.Count = static_cast<std::size_t>(std::floor(span / step + 1e-9)) + 1;
    return grid;
}

namespace {

// Linear interpolation of (times, values) at ascending query times, the ends held.
template <class TimeAt>
std::vector<double> Interpolate(std::span<const double> times, std::span<const double> values,
                                std::size_t count, TimeAt timeAt) {
    std::vector<double> out(count);
    std::size_t j = 0; // times[j] <= t < times[j + 1], the last of equal times
    for (std::size_t i = 0; i < count; ++i) {
        const double t = timeAt(i);
        // j only moves forward, which relies on the query times ascending; the pass is linear in
        // both lengths.
        while (j + 1 < times.size() && times[j + 1] <= t)
            ++j;
        // On or past the last time (or with a single time), the last value is held.
        if (j + 1 >= times.size()) {
            out[i] = values.back();
        } else if (t <= times[j]) {
            out[i] = values[j]; // before the first time, or on a sample
        } else {
            const double f = (t - times[j]) / (times[j + 1] - times[j]);
            out[i] = values[j] + f * (values[j + 1] - values[j]);
        }
    }
    return out;
}

} // namespace

std::vector<double> OnGrid(const EvenGrid& grid, std::span<const double> times,
                           std::span<const double> values) {
    if (!grid.Resampled || times.empty())
        return std::vector<double>(values.begin(), values.end());
    return Interpolate(times, values, grid.Count, [&](std::size_t i) { return grid.Time(i); });
}

std::vector<double> FromGrid(const EvenGrid& grid, std::span<const double> gridValues,
                             std::span<const double> times) {
    if (!grid.Resampled || gridValues.empty())
        return std::vector<double>(gridValues.begin(), gridValues.end());
    // The grid is the source of this interpolation, so its times are laid out as an array first.
    std::vector<double> gridTimes(gridValues.size());
    for (std::size_t i = 0; i < gridTimes.size(); ++i)
        gridTimes[i] = grid.Time(i);
    return Interpolate(gridTimes, gridValues, times.size(), [&](std::size_t i) { return times[i]; });
}

} // namespace analysis
