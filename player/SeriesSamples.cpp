/*
 * Copies the index's points between two times into parallel time and value arrays for the
 * analyses.
 */
#include "SeriesSamples.h"

#include "TableSeries.h"

#include <cmath>

TSeriesSamples SeriesSamples(const TTableSeries& series, double from, double to) {
    TSeriesSamples out;
    const TSeriesIndex& index = series.Index();
    const TSeriesIndex::TIndexRange range = index.PointsBetween(from, to);
    out.Seconds.reserve(range.Count());
    out.Values.reserve(range.Count());
    for (std::size_t i = range.First; i < range.Last; ++i) {
        const double t = index.PointX(i), v = index.PointY(i);
        // A NaN in either drops the whole point, so both arrays always stay the same length.
        if (std::isnan(t) || std::isnan(v))
            continue;
        out.Seconds.push_back(t);
        out.Values.push_back(v);
    }
    return out;
}
