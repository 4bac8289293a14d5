// The three axes of a vibration table as the chart draws them, one value per visible row (the order
// the chart's series read the table in): as stored, or through a filter. Drawing and reading the
// filtered values in place of the stored ones leaves the file as it is.
#pragma once

#include "FilterSpec.h"

#include <array>
#include <optional>
#include <vector>

class TMemTable;

namespace analysis {

struct RowAxes {
    std::array<std::vector<double>, 3> Axes; // X, Y, Z by visible row
    double Rate = 0;                         // the data's (even grid's) rate; 0 with fewer than two times
    bool Resampled = false; // uneven times: filtered on the even grid and read back at each row's time
};

// Without a filter, the stored values. With one, each axis runs through it in time order; rows without
// a time keep their stored values, and fewer than two timed rows leave every value as stored. The
// table's field-not-found error for a missing field; EAnalysisError when the filter cannot be made at
// the data's rate or the times do not advance.
RowAxes ReadRowAxes(TMemTable& table, const std::optional<FilterSpec>& filter);

} // namespace analysis
