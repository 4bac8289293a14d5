/*
 * Builds the chart window's analysis pieces once, wires the Shift gestures to the second cursor
 * and the span selection, and keeps the spectrum, peaks list and spectrogram in step with the
 * chart. A table watch on the first series' table bumps a generation count on each data or active
 * change. After every replot ChartDrawn folds that count and the series' names and visibility into
 * a state string, and queues RefreshWindows only when it differs from the last. The spectrum and
 * peaks windows are made on first use and then reused.
 */
#include "ChartAnalysis.h"

#include "DerivedSeries.h"
#include "FilterDialog.h"
#include "MemTable.h"
#include "PeaksList.h"
#include "SecondCursor.h"
#include "ShiftGestures.h"
#include "SpanSelection.h"
#include "SpectrogramStrip.h"
#include "SpectrumWindow.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <QMenu>
#include <QTimer>

// Counts the table's change notices: a load or refresh changes what the windows show.
class TChartAnalysis::TTableWatch : public TMemTableView {
public:
    explicit TTableWatch(TChartAnalysis& owner) : m_Owner(owner) {}
    // Either notice makes the next ChartDrawn's state string differ, so the windows refresh even
    // when the series look the same.
    void DataChanged(TCustomMemTable&) override { ++m_Owner.m_TableGeneration; }
    void ActiveChanged(TCustomMemTable&) override { ++m_Owner.m_TableGeneration; }

private:
    TChartAnalysis& m_Owner;
};

TChartAnalysis::TChartAnalysis(TVibrationChartFrm* chart)
    : QObject(chart), m_Chart(chart), m_Derived(new TDerivedSeries(chart)),
      m_SecondCursor(new TSecondCursor(chart)), m_Selection(new TSpanSelection(chart)),
      m_Spectrogram(new TSpectrogramStrip(chart)), m_Gestures(new TShiftGestures(chart->DBChart2)),
      m_Watch(std::make_unique<TTableWatch>(*this)) {
    // Every replot goes through ChartDrawn, which decides whether the analyses need redoing.
    connect(chart->DBChart2, &QCustomPlot::afterReplot, this, [this] { ChartDrawn(); });
    // The default question runs the modal filter dialog; on acceptance its choice overwrites the
    // one passed in.
    AskFilter = [this](std::optional<analysis::FilterSpec>& choice, double rate) {
        TFilterDialog dialog(m_Chart, choice, rate);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        choice = dialog.Choice();
        return true;
    };
    connect(m_Gestures, &TShiftGestures::Clicked, this,
            [this](double x, QPoint pos) { m_SecondCursor->ShiftClicked(x, pos.x()); });
    connect(m_Gestures, &TShiftGestures::Dragging, m_Selection, &TSpanSelection::Set);
    // The selection is the spectrum's stretch: letting go of it shows the spectrum.
    connect(m_Gestures, &TShiftGestures::Dragged, this, [this](double from, double to) {
        m_Selection->Set(from, to);
        // A drag that leaves an active selection opens the spectrum only when it is not already
        // showing.
        if (m_Selection->Active() && !(m_Spectrum && m_Spectrum->isVisible()))
            ShowSpectrum();
    });
}

void TChartAnalysis::AddMenuEntries(QMenu* menu) {
    menu->addSeparator();
    SpectrumAction = menu->addAction(QString::fromUtf8("Spectrum\u2026"));
    connect(SpectrumAction, &QAction::triggered, this, [this] { ShowSpectrum(); });
    SpectrogramAction = menu->addAction("Spectrogram");
    SpectrogramAction->setCheckable(true);
    connect(SpectrogramAction, &QAction::triggered, this, [this](bool on) { m_Spectrogram->SetShown(on); });
    FilterAction = menu->addAction(QString::fromUtf8("Filter\u2026"));
    connect(FilterAction, &QAction::triggered, this, [this] { ChooseFilter(); });
    MagnitudeAction = menu->addAction("|a|");
    MagnitudeAction->setCheckable(true);
    connect(MagnitudeAction, &QAction::triggered, this,
            [this](bool on) { m_Derived->SetMagnitudeShown(on); });
    PeaksAction = menu->addAction(QString::fromUtf8("Peaks\u2026"));
    connect(PeaksAction, &QAction::triggered, this, [this] { ShowPeaks(); });
    connect(m_Derived, &TDerivedSeries::Changed, this, [this] {
        MagnitudeAction->setChecked(m_Derived->MagnitudeShown());
        // Filter… is checkable only while a filter is set, so its tick shows just then.
        FilterAction->setCheckable(m_Derived->Filter().has_value());
        FilterAction->setChecked(m_Derived->Filter().has_value());
        // A change to the derived series refreshes at once, not through the replot check.
        RefreshWindows();
    });
}

TChartAnalysis::~TChartAnalysis() {
    // The watch is owned here, so it is detached from the table before it dies with this object.
    if (m_Watched)
        m_Watched->DetachView(m_Watch.get());
}

void TChartAnalysis::ChartDrawn() {
    // The table comes from the first series; a change of table moves the watch and counts as a
    // data change.
    TMemTable* table = m_Chart->Series(0)->DataSource();
    if (table != m_Watched) {
        if (m_Watched)
            m_Watched->DetachView(m_Watch.get());
        if (table)
            table->AttachView(m_Watch.get());
        m_Watched = table;
        ++m_TableGeneration;
    }
    // E.g. generation 4 with "accxg" shown and "accyg" hidden gives "4|accxg+|accyg-"; only
    // table-backed series take part.
    QString state = QString::number(m_TableGeneration);
    TDataChart* c = m_Chart->DBChart2;
    for (int i = 0; i < c->plottableCount(); ++i)
        if (const auto* s = qobject_cast<const TTableSeries*>(c->plottable(i)))
            state += '|' + s->name() + (s->visible() ? "+" : "-");
    if (state == m_DrawnState)
        return;
    m_DrawnState = state;
    // Queued with a zero timer so the windows are redone after the current draw, not inside it.
    QTimer::singleShot(0, this, [this] { RefreshWindows(); });
}

void TChartAnalysis::RefreshWindows() {
    // What the windows show follows what the chart draws.
    if (m_Peaks && m_Peaks->isVisible())
        m_Peaks->Refresh();
    if (m_Spectrum && m_Spectrum->isVisible())
        m_Spectrum->UpdateSpectrum();
    if (m_Spectrogram->Shown())
        m_Spectrogram->UpdateStrip();
}

void TChartAnalysis::ChooseFilter() {
    std::optional<analysis::FilterSpec> choice = m_Derived->Filter();
    // A null AskFilter or a cancelled question leaves the filter as it was, seeded with the
    // current one.
    if (AskFilter && AskFilter(choice, m_Derived->DataRate()))
        m_Derived->SetFilter(choice);
}

void TChartAnalysis::ShowSpectrum() {
    // Made once and reused; it reads the span selection for its stretch.
    if (!m_Spectrum)
        m_Spectrum = new TSpectrumWindow(m_Chart, m_Selection);
    m_Spectrum->show();
    m_Spectrum->raise();
    // Recomputed on every call, also when the window was already open.
    m_Spectrum->UpdateSpectrum();
}

void TChartAnalysis::ShowPeaks() {
    if (!m_Peaks)
        m_Peaks = new TPeaksList(m_Chart);
    m_Peaks->show();
    m_Peaks->raise();
    m_Peaks->Refresh();
}
