/*
 * Reads a table's time field and its three acceleration fields into parallel arrays, keeping only
 * records whose time falls in a window and stably re-sorting them by time when the records are out
 * of order. The magnitude is derived on demand from the three axes. ReadFieldValues copies one
 * field over all visible rows, taking a direct double column when the table offers one.
 */
#include "AxisSamples.h"

#include "MemTable.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace analysis {

const char* AxisName(Axis axis) {
    switch (axis) {
    case Axis::X:
        return "X";
    case Axis::Y:
        return "Y";
    case Axis::Z:
        return "Z";
    case Axis::Magnitude:
        break;
    }
    // Axis::Magnitude, and any value outside the enumerators, ends up here.
    return "|a|";
}

std::vector<double> VectorMagnitude(std::span<const double> x, std::span<const double> y,
                                    std::span<const double> z) {
    std::vector<double> a(x.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = std::sqrt(x[i] * x[i] + y[i] * y[i] + z[i] * z[i]);
    return a;
}

std::vector<double> AxisSamples::Values(Axis axis) const {
    if (axis == Axis::Magnitude)
        return VectorMagnitude(Axes[0], Axes[1], Axes[2]);
    // X, Y and Z are 0, 1 and 2, so the cast indexes Axes directly; the axis is returned as a
    // whole vector.
    return Axes[static_cast<std::size_t>(axis)];
}

AxisSamples ReadAxisSamples(TMemTable& table, double from, double to) {
    const TField& time = table.FieldNamed(TimeFieldName);
    std::array<const TField*, 3> axes{};
    for (std::size_t a = 0; a < 3; ++a)
        axes[a] = &table.FieldNamed(AxisFieldNames[a]);
    const std::size_t rows = static_cast<std::size_t>(table.VisibleRecordCount());
    AxisSamples raw;
    // The whole recording is the common case (filters, peaks): room for it at once, as growing
    // vectors of millions would have their pages touched again at every step.
    if (std::isinf(from) && from < 0 && std::isinf(to) && to > 0) {
        raw.Seconds.reserve(rows);
        raw.Rows.reserve(rows);
        for (auto& axis : raw.Axes)
            axis.reserve(rows);
    }
    bool ascending = true;
    for (std::size_t r = 0; r < rows; ++r) {
        const double t = table.FloatAt(time, r);
        if (!(t >= from && t <= to)) // NaN times fail both
            continue;
        // Equal times keep the flag set, so only a strict drop triggers the sort.
        if (!raw.Seconds.empty() && t < raw.Seconds.back())
            ascending = false;
        raw.Seconds.push_back(t);
        raw.Rows.push_back(r);
        for (std::size_t a = 0; a < 3; ++a)
            raw.Axes[a].push_back(table.FloatAt(*axes[a], r));
    }
    if (ascending)
        return raw;
    // Sorts indices rather than samples; stable order keeps equal times in row order, e.g. times
    // 2, 1, 1 give order 1, 2, 0.
    std::vector<std::size_t> order(raw.Size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return raw.Seconds[a] < raw.Seconds[b]; });
    AxisSamples sorted;
    for (std::size_t i : order) {
        sorted.Seconds.push_back(raw.Seconds[i]);
        sorted.Rows.push_back(raw.Rows[i]);
        for (std::size_t a = 0; a < 3; ++a)
            sorted.Axes[a].push_back(raw.Axes[a][i]);
    }
    return sorted;
}

void ReadFieldValues(TMemTable& table, std::string_view fieldName, std::vector<double>& out) {
    const TField& field = table.FieldNamed(fieldName);
    const std::size_t rows = static_cast<std::size_t>(table.VisibleRecordCount());
    out.resize(rows);
    // With a double column the values are read straight from it; otherwise each row goes through
    // FloatAt.
    if (const std::optional<TDoubleColumn> column = table.DoubleColumn(field)) {
        for (std::size_t r = 0; r < rows; ++r)
            out[r] = (*column)[r];
        return;
    }
    for (std::size_t r = 0; r < rows; ++r)
        out[r] = table.FloatAt(field, r);
}

} // namespace analysis
