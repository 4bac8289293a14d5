// What the analyses change in the chart's series: a filter over what X, Y and Z draw and read (the
// file stays as it is; the legend names the filter), and the vector magnitude |a| as a fourth series.
// The values are derived from the table at the series' next build, so a new data load carries them
// over; a filter that cannot be made at a newly loaded file's rate is dropped and reported.
#pragma once

#include "FilterSpec.h"
#include "RowAxes.h"
#include "SeriesIndex.h"

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class TMemTable;
class TTableSeries;
class TVibrationChartFrm;

class TDerivedSeries : public QObject {
    Q_OBJECT
public:
    explicit TDerivedSeries(TVibrationChartFrm* chart);
    ~TDerivedSeries() override;

    // Raises EAnalysisError (and changes nothing) when the filter cannot be made at the bound data's
    // rate; nullopt removes the filter.
    void SetFilter(const std::optional<analysis::FilterSpec>& filter);
    const std::optional<analysis::FilterSpec>& Filter() const { return m_Filter; }
    // The bound data's sample rate (0 without data), for the filter dialog.
    double DataRate();

    void SetMagnitudeShown(bool on);
    bool MagnitudeShown() const { return m_Magnitude != nullptr; }
    // The fourth series while shown, else nullptr.
    TTableSeries* MagnitudeSeries() const { return m_Magnitude; }

    // Reports a filter dropped because the newly bound data cannot take it; the default shows the
    // application's error box.
    std::function<void(const QString&)> ReportError;

signals:
    // The filter or the |a| series changed (the menu's check marks follow it).
    void Changed();

private:
    class TTableWatch;
    using TValues = TSeriesIndex::TYValues;

    TMemTable* BoundTable() const;
    // The derived columns for the bound table, computed once per table state and filter.
    bool EnsureColumns();
    TValues AxisValues(std::size_t axis);
    TValues MagnitudeValues();
    void ApplyProviders();
    void NameSeries();
    void DropColumns();
    void BindMagnitude();

    TVibrationChartFrm* m_Chart;
    std::optional<analysis::FilterSpec> m_Filter;
    TTableSeries* m_Magnitude = nullptr;
    std::unique_ptr<TTableWatch> m_Watch;
    TMemTable* m_Watched = nullptr;
    // What EnsureColumns computed, for which table; null when it must be computed again.
    std::array<TValues, 3> m_Axes;
    TValues m_MagnitudeValues;
    TMemTable* m_ColumnsTable = nullptr;
    bool m_ColumnsValid = false;
    bool m_ColumnsFailed = false;
};
