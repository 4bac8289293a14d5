#include "RowAxes.h"

#include "AnalysisError.h"
#include "AxesFilter.h"
#include "AxisSamples.h"
#include "EvenSampling.h"
#include "MemTable.h"

#include <cmath>

namespace analysis {

namespace {

// More than the padding of any filter: 3 x (2 x the highest order + 1) values at each end.
constexpr std::size_t FilterPaddingRoom = 2 * 3 * (2 * MaxButterworthOrder + 1) + 2;

// Times that ascend and are all numbers: the rows are the time order already.
bool InTimeOrder(const std::vector<double>& seconds) {
    for (std::size_t i = 0; i < seconds.size(); ++i)
        if (std::isnan(seconds[i]) || (i > 0 && seconds[i] < seconds[i - 1]))
            return false;
    return true;
}

} // namespace

RowAxes ReadRowAxes(TMemTable& table, const std::optional<FilterSpec>& filter) {
    RowAxes out;
    if (filter) {
        // The usual recording (every row in time order at an even rate, double columns): the three
        // axes filtered together straight from the records, the time steps checked on the way.
        const TField& time = table.FieldNamed(TimeFieldName);
        std::array<const TField*, 3> axes{};
        for (std::size_t a = 0; a < 3; ++a)
            axes[a] = &table.FieldNamed(AxisFieldNames[a]);
        std::optional<TDoubleColumn> columns[4] = {table.DoubleColumn(time), table.DoubleColumn(*axes[0]),
                                                   table.DoubleColumn(*axes[1]),
                                                   table.DoubleColumn(*axes[2])};
        if (columns[0] && columns[1] && columns[2] && columns[3]) {
            const TableColumns fields{*columns[0], {*columns[1], *columns[2], *columns[3]}};
            if (const std::optional<double> rate = FilterEvenColumns(*filter, fields, out.Axes)) {
                out.Rate = *rate;
                return out;
            }
        }
    }
    std::vector<double> seconds;
    ReadFieldValues(table, TimeFieldName, seconds);
    for (std::size_t a = 0; a < 3; ++a) {
        // Room for the filter's padding at both ends, so filtering in place moves nothing.
        out.Axes[a].reserve(seconds.size() + FilterPaddingRoom);
        ReadFieldValues(table, AxisFieldNames[a], out.Axes[a]);
    }
    if (InTimeOrder(seconds)) {
        // The usual recording: every row in time order at an even rate, each axis filtered in place.
        const EvenGrid grid = EvenGridFor(seconds);
        out.Rate = grid.Rate;
        out.Resampled = grid.Resampled;
        if (!filter || seconds.size() < 2)
            return out;
        if (grid.Rate == 0)
            throw EAnalysisError("The samples' times do not advance");
        filter->Check(grid.Rate);
        if (!grid.Resampled) {
            filter->ApplyToAxes(grid.Rate, out.Axes);
            return out;
        }
    }
    // Rows out of time order, without a time, or at uneven steps: through the time-ordered samples.
    const AxisSamples samples = ReadAxisSamples(table);
    const EvenGrid grid = EvenGridFor(samples.Seconds);
    out.Rate = grid.Rate;
    out.Resampled = grid.Resampled;
    if (!filter || samples.Size() < 2)
        return out;
    if (grid.Rate == 0)
        throw EAnalysisError("The samples' times do not advance");
    filter->Check(grid.Rate);
    for (std::size_t a = 0; a < 3; ++a) {
        const std::vector<double> even = OnGrid(grid, samples.Seconds, samples.Axes[a]);
        const std::vector<double> filtered = FromGrid(grid, filter->Apply(grid.Rate, even), samples.Seconds);
        for (std::size_t i = 0; i < samples.Size(); ++i)
            out.Axes[a][samples.Rows[i]] = filtered[i];
    }
    return out;
}

} // namespace analysis
