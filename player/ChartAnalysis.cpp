#include "ChartAnalysis.h"

#include "DerivedSeries.h"
#include "FilterDialog.h"
#include "PeaksList.h"
#include "SecondCursor.h"
#include "ShiftGestures.h"
#include "SpanSelection.h"
#include "SpectrogramStrip.h"
#include "SpectrumWindow.h"
#include "VibrationChart.h"

#include <QMenu>

TChartAnalysis::TChartAnalysis(TVibrationChartFrm* chart)
    : QObject(chart), m_Chart(chart), m_Derived(new TDerivedSeries(chart)),
      m_SecondCursor(new TSecondCursor(chart)), m_Selection(new TSpanSelection(chart)),
      m_Spectrogram(new TSpectrogramStrip(chart)), m_Gestures(new TShiftGestures(chart->DBChart2)) {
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
    connect(m_Gestures, &TShiftGestures::Dragged, m_Selection, &TSpanSelection::Set);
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
        FilterAction->setCheckable(m_Derived->Filter().has_value());
        FilterAction->setChecked(m_Derived->Filter().has_value());
        // What the windows show follows what the chart draws.
        if (m_Peaks && m_Peaks->isVisible())
            m_Peaks->Refresh();
        if (m_Spectrum && m_Spectrum->isVisible())
            m_Spectrum->UpdateSpectrum();
        if (m_Spectrogram->Shown())
            m_Spectrogram->UpdateStrip();
    });
}

void TChartAnalysis::ChooseFilter() {
    std::optional<analysis::FilterSpec> choice = m_Derived->Filter();
    if (AskFilter && AskFilter(choice, m_Derived->DataRate()))
        m_Derived->SetFilter(choice);
}

void TChartAnalysis::ShowSpectrum() {
    if (!m_Spectrum)
        m_Spectrum = new TSpectrumWindow(m_Chart, m_Selection);
    m_Spectrum->show();
    m_Spectrum->raise();
    m_Spectrum->UpdateSpectrum();
}

void TChartAnalysis::ShowPeaks() {
    if (!m_Peaks)
        m_Peaks = new TPeaksList(m_Chart);
    m_Peaks->show();
    m_Peaks->raise();
    m_Peaks->Refresh();
}
