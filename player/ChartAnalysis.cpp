#include "ChartAnalysis.h"

#include "DerivedSeries.h"
#include "FilterDialog.h"
#include "VibrationChart.h"

#include <QMenu>

TChartAnalysis::TChartAnalysis(TVibrationChartFrm* chart)
    : QObject(chart), m_Chart(chart), m_Derived(new TDerivedSeries(chart)) {
    AskFilter = [this](std::optional<analysis::FilterSpec>& choice, double rate) {
        TFilterDialog dialog(m_Chart, choice, rate);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        choice = dialog.Choice();
        return true;
    };
}

void TChartAnalysis::AddMenuEntries(QMenu* menu) {
    menu->addSeparator();
    FilterAction = menu->addAction(QString::fromUtf8("Filter\u2026"));
    connect(FilterAction, &QAction::triggered, this, [this] { ChooseFilter(); });
    MagnitudeAction = menu->addAction("|a|");
    MagnitudeAction->setCheckable(true);
    connect(MagnitudeAction, &QAction::triggered, this,
            [this](bool on) { m_Derived->SetMagnitudeShown(on); });
    connect(m_Derived, &TDerivedSeries::Changed, this, [this] {
        MagnitudeAction->setChecked(m_Derived->MagnitudeShown());
        FilterAction->setCheckable(m_Derived->Filter().has_value());
        FilterAction->setChecked(m_Derived->Filter().has_value());
    });
}

void TChartAnalysis::ChooseFilter() {
    std::optional<analysis::FilterSpec> choice = m_Derived->Filter();
    if (AskFilter && AskFilter(choice, m_Derived->DataRate()))
        m_Derived->SetFilter(choice);
}
