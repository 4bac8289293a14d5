// The mapping that sync points imply: each point is one moment seen in both recordings (a frame of
// the video and the matching event in the data). One point fixes the offset; two or more fix the
// offset and the clock rate by least squares.
#pragma once

#include "TimeMapping.h"

#include <span>
#include <vector>

namespace alignment {

struct SyncPoint {
    double VideoSeconds = 0.0;
    double DataSeconds = 0.0;
    bool operator==(const SyncPoint&) const = default;
};

struct SyncFit {
    TimeMapping Mapping;
    // Per point, in the points' order: its data time minus the fitted mapping's data time.
    std::vector<double> ResidualSeconds;
};

// No points: the identity mapping. One point, or points that all share one video time (the rate
// cannot be told then): rate 0 and the mean offset. Otherwise the least-squares line through
// (video time, data time).
SyncFit FitSyncPoints(std::span<const SyncPoint> points);

} // namespace alignment
