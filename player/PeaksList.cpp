/*
 * A tool window owned by the chart that lists peaks in a four-column table. Refresh rebuilds the
 * table from nothing. For each visible TTableSeries it takes all of its samples and adds a
 * "largest" row. With a threshold above zero it also adds up to MaxPeaksPerSeries "above" rows,
 * and the note says whether any series was cut short. A click on a row, or its activation, hands
 * the exact time stored in the row's "Sec" cell to the chart's cursor through GoToRow.
 */
#include "PeaksList.h"

#include "Peaks.h"
#include "SeriesSamples.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <limits>

namespace {

// At most this many peaks above the threshold per series: a threshold inside the noise would
// otherwise list every other sample.
constexpr std::size_t MaxPeaksPerSeries = 1000;

} // namespace

TPeaksList::TPeaksList(TVibrationChartFrm* chart) : QWidget(chart, Qt::Tool), m_Chart(chart) {
    setWindowTitle("Peaks");
    resize(420, 320);
    ThresholdEdit = new QDoubleSpinBox(this);
    ThresholdEdit->setRange(0, 1e6);
    ThresholdEdit->setDecimals(3);
    ThresholdEdit->setSuffix(" g");
    // This text shows at the minimum, 0, which Refresh reads as "no threshold": only the largest
    // peak of each series is listed.
    ThresholdEdit->setSpecialValueText("largest only");
    Table = new QTableWidget(0, 4, this);
    Table->setHorizontalHeaderLabels({"Series", "Kind", "Sec", "g"});
    // The cells are read-only, so the texts can't drift from the times stored beside them.
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->verticalHeader()->setVisible(false);
    Table->horizontalHeader()->setStretchLastSection(true);
    m_Note = new QLabel(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Peaks above:", this));
    top->addWidget(ThresholdEdit, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Table, 1);
    layout->addWidget(m_Note);
    // Each change of the threshold rebuilds the whole list at once.
    connect(ThresholdEdit, &QDoubleSpinBox::valueChanged, this, [this] { Refresh(); });
    connect(Table, &QTableWidget::cellClicked, this, [this](int row, int) { GoToRow(row); });
    // Activation (Enter or a double-click) goes to the row's time as a click does.
    connect(Table, &QTableWidget::cellActivated, this, [this](int row, int) { GoToRow(row); });
}

void TPeaksList::Refresh() {
    // Rows from the previous refresh are dropped first, so repeated refreshes don't pile up.
    Table->setRowCount(0);
    const double threshold = ThresholdEdit->value();
    TDataChart* c = m_Chart->DBChart2;
    bool capped = false;
    auto addRow = [this](const QString& series, const char* kind, const analysis::Peak& p) {
        const int row = Table->rowCount();
        Table->insertRow(row);
        const QString texts[] = {series, kind, QString::number(p.Seconds, 'f', 3),
                                 QString::number(p.Value, 'f', 3)};
        for (int col = 0; col < 4; ++col) {
            auto* item = new QTableWidgetItem(texts[col]);
            // The exact seconds are kept in the item's UserRole, so a peak at 12.34567 s shown as
            // "12.346" still moves the cursor to 12.34567.
            if (col == 2)
                item->setData(Qt::UserRole, p.Seconds);
            Table->setItem(row, col, item);
        }
    };
    for (int i = 0; i < c->plottableCount(); ++i) {
        const auto* s = qobject_cast<const TTableSeries*>(c->plottable(i));
        if (!s || !s->visible())
            continue;
        // Infinite bounds take every sample of the series, not only those inside the shown x
        // range.
        const TSeriesSamples samples = SeriesSamples(*s, -std::numeric_limits<double>::infinity(),
                                                     std::numeric_limits<double>::infinity());
        // A series without samples yields no "largest" row.
        if (const auto largest = analysis::LargestMagnitude(samples.Seconds, samples.Values))
            addRow(s->name(), "largest", *largest);
        if (threshold <= 0)
            continue;
        const std::vector<analysis::Peak> above =
            analysis::PeaksAbove(samples.Seconds, samples.Values, threshold);
        // The flag stays set once any series goes over the limit: 1500 peaks in one series list
        // 1000 rows and show the note.
        capped = capped || above.size() > MaxPeaksPerSeries;
        for (std::size_t k = 0; k < above.size() && k < MaxPeaksPerSeries; ++k)
            addRow(s->name(), "above", above[k]);
    }
    m_Note->setText(capped ? QString("Only the first %1 peaks of a series are listed").arg(MaxPeaksPerSeries)
                           : QString());
    // Column widths are fitted once, after every row is in place.
    Table->resizeColumnsToContents();
}

void TPeaksList::GoToRow(int row) {
    const QTableWidgetItem* item = Table->item(row, 2);
    // A row without a "Sec" item, such as an index past the table's end, moves nothing.
    if (!item)
        return;
    const double seconds = item->data(Qt::UserRole).toDouble();
    m_Chart->SetCursorX(seconds);
    // With the exact cursor the video goes there too, as after a click on the chart.
    if (m_Chart->ExactCursor())
        emit m_Chart->CursorSeekRequested(seconds);
}
