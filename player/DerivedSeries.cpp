#include "DerivedSeries.h"

#include "AnalysisError.h"
#include "AxisSamples.h"
#include "ChartElements.h"
#include "EvenSampling.h"
#include "MemTable.h"
#include "MiscRefsGui.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

// The |a| series' colour: apart from X, Y and Z, and from the white cursor.
const QColor MagnitudeColour(255, 0, 255);

const char* const BaseNames[] = {"X", "Y", "Z"};

} // namespace

// Hears the table's change notices: a load or refresh replaces the rows the columns were derived from.
class TDerivedSeries::TTableWatch : public TMemTableView {
public:
    explicit TTableWatch(TDerivedSeries& owner) : m_Owner(owner) {}
    void DataChanged(TCustomMemTable&) override { m_Owner.DropColumns(); }
    void ActiveChanged(TCustomMemTable&) override { m_Owner.DropColumns(); }

private:
    TDerivedSeries& m_Owner;
};

TDerivedSeries::TDerivedSeries(TVibrationChartFrm* chart)
    : QObject(chart), m_Chart(chart), m_Watch(std::make_unique<TTableWatch>(*this)) {
    ReportError = [](const QString& text) { ShowException(EAnalysisError(text.toStdString())); };
    // The |a| series follows the table X, Y and Z are bound to (a load may bind them after it was
    // switched on).
    connect(chart->DBChart2, &QCustomPlot::beforeReplot, this, [this] { BindMagnitude(); });
}

TDerivedSeries::~TDerivedSeries() {
    if (m_Watched)
        m_Watched->DetachView(m_Watch.get());
}

TMemTable* TDerivedSeries::BoundTable() const {
    return m_Chart->Series(0)->DataSource();
}

double TDerivedSeries::DataRate() {
    TMemTable* table = BoundTable();
    if (!table || !table->Active() || table->IsLoading())
        return 0;
    try {
        std::vector<double> seconds;
        analysis::ReadFieldValues(*table, analysis::TimeFieldName, seconds);
        seconds.erase(std::remove_if(seconds.begin(), seconds.end(), [](double t) { return std::isnan(t); }),
                      seconds.end());
        if (!std::is_sorted(seconds.begin(), seconds.end()))
            std::stable_sort(seconds.begin(), seconds.end());
        return analysis::EvenGridFor(seconds).Rate;
    } catch (const Exception&) {
        return 0;
    }
}

void TDerivedSeries::SetFilter(const std::optional<analysis::FilterSpec>& filter) {
    if (filter) {
        const double rate = DataRate();
        if (rate > 0)
            filter->Check(rate);
    }
    m_Filter = filter;
    DropColumns();
    ApplyProviders();
    NameSeries();
    m_Chart->DBChart2->replot();
    // The readout reads what is drawn.
    m_Chart->SetValuesAtCursor(m_Chart->ValuesAtCursor());
    emit Changed();
}

void TDerivedSeries::SetMagnitudeShown(bool on) {
    if (on == MagnitudeShown())
        return;
    TDataChart* chart = m_Chart->DBChart2;
    if (on) {
        m_Magnitude = new TTableSeries(chart->xAxis, chart->yAxis);
        m_Magnitude->setPen(QPen(MagnitudeColour, 1));
        m_Magnitude->SetXValueSource(analysis::TimeFieldName);
        chart->ChartLegend->addItem(new TCheckLegendItem(chart->ChartLegend, m_Magnitude));
        DropColumns(); // the magnitude is derived with the columns
        ApplyProviders();
        NameSeries();
        BindMagnitude();
    } else {
        TTableSeries* s = m_Magnitude;
        m_Magnitude = nullptr;
        m_MagnitudeValues.reset();
        chart->ChartLegend->removeItem(chart->ChartLegend->itemWithPlottable(s));
        chart->removePlottable(s);
    }
    chart->replot();
    m_Chart->SetValuesAtCursor(m_Chart->ValuesAtCursor());
    emit Changed();
}

void TDerivedSeries::BindMagnitude() {
    if (!m_Magnitude)
        return;
    TMemTable* table = BoundTable();
    if (m_Magnitude->DataSource() == table)
        return;
    try {
        m_Magnitude->SetDataSource(table);
    } catch (const Exception&) {
        // A table without a time field: X, Y and Z have failed to bind too; nothing to draw.
        m_Magnitude->SetDataSource(nullptr);
    }
}

void TDerivedSeries::ApplyProviders() {
    for (std::size_t a = 0; a < 3; ++a) {
        std::function<TValues()> provider;
        if (m_Filter)
            provider = [this, a] { return AxisValues(a); };
        m_Chart->Series(static_cast<int>(a))->SetYValuesProvider(std::move(provider));
    }
    if (m_Magnitude)
        m_Magnitude->SetYValuesProvider([this] { return MagnitudeValues(); });
}

void TDerivedSeries::NameSeries() {
    const QString suffix =
        m_Filter ? QString(" (%1)").arg(QString::fromStdString(m_Filter->Name())) : QString();
    for (int i = 0; i < TVibrationChartFrm::SeriesCount; ++i)
        m_Chart->Series(i)->setName(BaseNames[i] + suffix);
    if (m_Magnitude)
        m_Magnitude->setName("|a|" + suffix);
}

void TDerivedSeries::DropColumns() {
    m_ColumnsValid = false;
    m_ColumnsFailed = false;
    m_ColumnsTable = nullptr;
    for (TValues& v : m_Axes)
        v.reset();
    m_MagnitudeValues.reset();
}

bool TDerivedSeries::EnsureColumns() {
    TMemTable* table = BoundTable();
    if (!table || !table->Active() || table->IsLoading())
        return false;
    if (m_ColumnsValid && m_ColumnsTable == table)
        return !m_ColumnsFailed;
    if (m_Watched != table) {
        if (m_Watched)
            m_Watched->DetachView(m_Watch.get());
        table->AttachView(m_Watch.get());
        m_Watched = table;
    }
    DropColumns();
    m_ColumnsValid = true;
    m_ColumnsTable = table;
    try {
        analysis::RowAxes rows = analysis::ReadRowAxes(*table, m_Filter);
        if (m_Magnitude)
            m_MagnitudeValues = std::make_shared<const std::vector<double>>(
                analysis::VectorMagnitude(rows.Axes[0], rows.Axes[1], rows.Axes[2]));
        // The axes themselves only when they differ from what the table holds.
        if (m_Filter)
            for (std::size_t a = 0; a < 3; ++a)
                m_Axes[a] = std::make_shared<const std::vector<double>>(std::move(rows.Axes[a]));
    } catch (const EAnalysisError& e) {
        m_ColumnsFailed = true;
        // Newly loaded data the filter cannot be made for: the stored values are drawn, and once this
        // build is over the filter goes and the user hears why.
        const QString text = QString::fromStdString(e.Message);
        QTimer::singleShot(0, this, [this, text] {
            if (!m_Filter)
                return;
            SetFilter(std::nullopt);
            if (ReportError)
                ReportError(text);
        });
    } catch (const Exception&) {
        // A field is missing: the series' own binding reports it; nothing derived to draw.
        m_ColumnsFailed = true;
    }
    return !m_ColumnsFailed;
}

TDerivedSeries::TValues TDerivedSeries::AxisValues(std::size_t axis) {
    if (!EnsureColumns())
        return nullptr;
    return m_Axes[axis];
}

TDerivedSeries::TValues TDerivedSeries::MagnitudeValues() {
    if (!EnsureColumns())
        return nullptr;
    return m_MagnitudeValues;
}
