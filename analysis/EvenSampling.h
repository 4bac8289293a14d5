// Spectra and filters need samples at an even rate. A recording whose time steps are even (within
// the jitter of a logger's clock) is used as it is; otherwise its values are interpolated linearly
// onto an even grid at the rate of its typical (median) step, and the result says so.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace analysis {

// Steps that differ from the mean step by no more than this share of it count as even.
inline constexpr double EvenStepTolerance = 1e-3;

struct EvenGrid {
    double Start = 0;       // time of the first grid point
    double Rate = 0;        // samples per second; 0 with fewer than two distinct times
    std::size_t Count = 0;  // grid points
    bool Resampled = false; // the times were uneven: values must be interpolated onto the grid
    double Time(std::size_t i) const { return Start + static_cast<double>(i) / Rate; }
};

// The grid for ascending times (equal neighbours allowed; they make the steps uneven).
EvenGrid EvenGridFor(std::span<const double> times);
// The values on the grid: the values themselves when the grid needs no resampling, else linear
// interpolation between the samples around each grid time (of equal times, the last sample counts).
std::vector<double> OnGrid(const EvenGrid& grid, std::span<const double> times,
                           std::span<const double> values);
// The reverse: values on the grid interpolated back at the given ascending times (the ends held).
std::vector<double> FromGrid(const EvenGrid& grid, std::span<const double> gridValues,
                             std::span<const double> times);

} // namespace analysis
