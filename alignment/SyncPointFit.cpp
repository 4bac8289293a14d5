#include "SyncPointFit.h"

#include <cmath>

namespace alignment {

SyncFit FitSyncPoints(std::span<const SyncPoint> points) {
    SyncFit fit;
    if (points.empty())
        return fit;
    const double n = static_cast<double>(points.size());
    // Centred sums: video times of a long recording are large beside their spread's effect on the
    // slope, and the plain normal equations would lose the rate to cancellation.
    double meanVideo = 0.0, meanData = 0.0;
    for (const SyncPoint& p : points) {
        meanVideo += p.VideoSeconds;
        meanData += p.DataSeconds;
    }
    meanVideo /= n;
    meanData /= n;
    double sxx = 0.0, sxy = 0.0;
    for (const SyncPoint& p : points) {
        const double dv = p.VideoSeconds - meanVideo;
        sxx += dv * dv;
        sxy += dv * (p.DataSeconds - meanData);
    }
    // Points closer together than a microsecond of video say nothing about the rate.
    if (points.size() >= 2 && sxx > 1e-12 * n) {
        const double slope = sxy / sxx;
        fit.Mapping.RatePpm = (slope - 1.0) * 1e6;
        fit.Mapping.OffsetSeconds = meanData - slope * meanVideo;
    } else {
        fit.Mapping.OffsetSeconds = meanData - meanVideo;
    }
    fit.ResidualSeconds.reserve(points.size());
    for (const SyncPoint& p : points)
        fit.ResidualSeconds.push_back(p.DataSeconds - fit.Mapping.dataTime(p.VideoSeconds));
    return fit;
}

} // namespace alignment
