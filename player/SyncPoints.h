// Where a sync point's data side lies: the user clicks near the event in the chart, and the point
// goes to the largest acceleration magnitude nearby, so a click a few pixels off still finds the
// impact's peak.
#pragma once

#include "OnsetEnvelope.h"

#include <optional>

// How far from the click the peak is looked for, in seconds of data.
inline constexpr double kSyncSnapSeconds = 0.2;

struct TSnappedEvent {
    double Seconds = 0;
    double Magnitude = 0; // |a| = sqrt(x² + y² + z²), in g
};

// The sample with the largest |a| whose time lies within ±HalfWidth of Seconds (the first of equals);
// none when no sample lies there. Samples with a missing value are passed over. The time need not
// ascend: every sample is looked at.
std::optional<TSnappedEvent> SnapToLargestMagnitude(const alignment::MotionSamples& Motion, double Seconds,
                                                    double HalfWidth = kSyncSnapSeconds);
