// The analyses of the chart window, offered at the end of its context menu: "Spectrum…",
// "Spectrogram", "Filter…", "|a|" and "Peaks…". Nothing of the chart changes until one is used.
// This object owns the pieces (derived series, second cursor and span selection, the windows) and
// ties them to the chart.
#pragma once

#include "FilterSpec.h"

#include <QObject>
#include <functional>
#include <optional>

class QAction;
class QMenu;
class TDerivedSeries;
class TVibrationChartFrm;

class TChartAnalysis : public QObject {
    Q_OBJECT
public:
    explicit TChartAnalysis(TVibrationChartFrm* chart);

    void AddMenuEntries(QMenu* menu);

    TDerivedSeries* Derived() const { return m_Derived; }

    // "Filter…": asks for a filter (the default runs the filter dialog) and applies it. The question
    // answers false when cancelled; tests replace it.
    std::function<bool(std::optional<analysis::FilterSpec>& choice, double rate)> AskFilter;
    void ChooseFilter();

    QAction* FilterAction = nullptr;
    QAction* MagnitudeAction = nullptr;

private:
    TVibrationChartFrm* m_Chart;
    TDerivedSeries* m_Derived;
};
