/*
 * Finds, among the motion samples within a window around a clicked time, the one with the largest
 * acceleration magnitude.
 */
#include "SyncPoints.h"

#include <cmath>

std::optional<TSnappedEvent> SnapToLargestMagnitude(const alignment::MotionSamples& Motion, double Seconds,
                                                    double HalfWidth) {
    std::optional<TSnappedEvent> best;
    for (size_t i = 0; i < Motion.Count; ++i) {
        const double t = Motion.Seconds(i);
        // The test is negated so that a NaN time, which fails every comparison, is skipped as
        // well.
        if (!(std::abs(t - Seconds) <= HalfWidth))
            continue;
        const double x = Motion.X(i), y = Motion.Y(i), z = Motion.Z(i);
        const double magnitude = std::sqrt(x * x + y * y + z * z);
        if (std::isnan(magnitude))
            continue;
        if (!best || magnitude > best->Magnitude)
            best = TSnappedEvent{t, magnitude};
    }
    return best;
}
