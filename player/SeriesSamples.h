// The points a chart series draws between two times, in time order, as plain arrays for the analyses:
// the stored values, or the derived ones (a filter, |a|) where the series draws those. Points whose
// time or value is not a number are left out.
#pragma once

#include <vector>

class TTableSeries;

struct TSeriesSamples {
    std::vector<double> Seconds;
    std::vector<double> Values;
};

TSeriesSamples SeriesSamples(const TTableSeries& series, double from, double to);
