// How a video's time maps to its data file's time:
//   data time = video time × (1 + rate_ppm × 10⁻⁶) + offset
// The offset lines the two recordings up; the rate takes up the difference between the camera's and
// the logger's clocks (a few hundred ppm is common: about 0.4 s over an hour). The identity mapping
// (offset 0, rate 0) is what a player without any alignment uses.
#pragma once

namespace alignment {

struct TimeMapping {
    double OffsetSeconds = 0.0;
    double RatePpm = 0.0;

    // Seconds of data that pass in one second of video.
    double Scale() const { return 1.0 + RatePpm * 1e-6; }
    double dataTime(double videoSeconds) const { return videoSeconds * Scale() + OffsetSeconds; }
    double videoTime(double dataSeconds) const { return (dataSeconds - OffsetSeconds) / Scale(); }

    bool operator==(const TimeMapping&) const = default;
};

} // namespace alignment
