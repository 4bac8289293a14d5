#include "CursorTime.h"

#include "TimeMapping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

int WholeSecondsOffset(double offset) {
    if (!std::isfinite(offset) || offset != std::trunc(offset) ||
        std::fabs(offset) > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return 0;
    return static_cast<int>(offset);
}

double CursorTimeForFrame(double frameSeconds, double offset, bool exact, double ratePpm) {
    // Positions are reported in whole milliseconds; a frame's time from its timestamp can be a hair
    // under the millisecond it stands for (0.04 s is 0.0399999...), so it is rounded to the nearest
    // microsecond before the milliseconds are cut.
    const double micro = std::round(std::max(0.0, frameSeconds) * 1e6);
    const auto ms = static_cast<int64_t>(micro / 1000.0);
    if (exact)
        return alignment::TimeMapping{offset, ratePpm}.dataTime(static_cast<double>(ms) / 1000.0);
    // The bar position and the offset are added as 32-bit integers, as the player does.
    const auto bar = static_cast<uint32_t>(ms / 1000);
    const auto sum = static_cast<int32_t>(bar + static_cast<uint32_t>(WholeSecondsOffset(offset)));
    return static_cast<double>(sum);
}
