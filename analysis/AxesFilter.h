// The three axes of a recording through one zero-phase filter together. A cascade of sections is
// bound by the latency of its feedback (each output waits for the one before), not by arithmetic, so
// X, Y and Z side by side in the lanes of one vector register cost about what one axis costs alone.
// Each lane does exactly the arithmetic of FiltFiltInPlace (same operations in the same order, the
// same padding and steady-state start), so the values equal those of filtering axis after axis.
//
// From a table, the values are read straight from the records in the forward pass (no copy of the
// samples first), and the same pass checks that the times step evenly: the usual recording then
// costs one walk over the records and one over the result. A long recording is split in two halves
// that two threads filter side by side, the second half of each pass mended once the first half's
// end state is known (equal to the one-thread values but for rounding in the last digits).
#pragma once

#include "Biquad.h"
#include "DoubleColumn.h"
#include "FilterSpec.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace analysis {

// The three signals (equally long) through FiltFiltInPlace's filtering at once, in place.
void FiltFiltAxesInPlace(std::span<const Biquad> sections, std::size_t padding,
                         std::array<std::vector<double>, 3>& axes);

// The time column and the X, Y and Z columns of a table (equally many rows).
struct TableColumns {
    TDoubleColumn Time;
    std::array<TDoubleColumn, 3> Axes;
};

// The three axes filtered into `out` (each sized to the rows) when the times are numbers that step
// evenly (the rule of EvenGridFor: every step within EvenStepTolerance of the mean step; the rate
// is 1 / that mean step) and the filter can be made at that rate; the rate, or nothing (with `out`'s
// contents unspecified) when they cannot, or with fewer than two rows. A rate that is returned is
// the one EvenGridFor gives these times, and the values are those of FilterSpec::ApplyInPlace on
// each axis.
std::optional<double> FilterEvenColumns(const FilterSpec& filter, const TableColumns& columns,
                                        std::array<std::vector<double>, 3>& out);

namespace detail {
// The loop is built twice, for AVX and for baseline x86-64, and the processor chooses; tests run the
// baseline build on any processor through this.
void UseBaselineLanes(bool baseline);
// Signals of at least this many samples are filtered on two threads where the processor has two
// cores (about a million by default); tests lower it to run the split on short signals.
void SplitFrom(std::size_t samples);
} // namespace detail

} // namespace analysis
