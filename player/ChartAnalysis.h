// The analyses of the chart window, offered at the end of its context menu: "Spectrum…",
// "Spectrogram", "Filter…", "|a|" and "Peaks…"; and the Shift gestures: Shift + click puts the second
// cursor, Shift + drag selects the stretch the spectrum covers. Nothing of the chart changes until
// one is used. This object owns the pieces and ties them to the chart.
#pragma once

#include "FilterSpec.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class TMemTable;
class TDerivedSeries;
class TPeaksList;
class TSecondCursor;
class TShiftGestures;
class TSpanSelection;
class TSpectrogramStrip;
class TSpectrumWindow;
class TVibrationChartFrm;

class TChartAnalysis : public QObject {
    Q_OBJECT
public:
    explicit TChartAnalysis(TVibrationChartFrm* chart);
    ~TChartAnalysis() override;

    void AddMenuEntries(QMenu* menu);

    TDerivedSeries* Derived() const { return m_Derived; }
    TSecondCursor* SecondCursor() const { return m_SecondCursor; }
    TSpanSelection* Selection() const { return m_Selection; }
    TSpectrogramStrip* Spectrogram() const { return m_Spectrogram; }
    // The windows, made at their first use (nullptr before).
    TSpectrumWindow* Spectrum() const { return m_Spectrum; }
    TPeaksList* Peaks() const { return m_Peaks; }

    // "Filter…": asks for a filter (the default runs the filter dialog) and applies it. The question
    // answers false when cancelled; tests replace it.
    std::function<bool(std::optional<analysis::FilterSpec>& choice, double rate)> AskFilter;
    void ChooseFilter();
    void ShowSpectrum();
    void ShowPeaks();

    QAction* SpectrumAction = nullptr;
    QAction* SpectrogramAction = nullptr;
    QAction* FilterAction = nullptr;
    QAction* MagnitudeAction = nullptr;
    QAction* PeaksAction = nullptr;

private:
    class TTableWatch;
    // After a chart draw: when the data, the shown series or their names changed since the last
    // one, the open windows and the strip are brought up to date (queued, outside the draw).
    void ChartDrawn();
    void RefreshWindows();

    TVibrationChartFrm* m_Chart;
    TDerivedSeries* m_Derived;
    TSecondCursor* m_SecondCursor;
    TSpanSelection* m_Selection;
    TSpectrogramStrip* m_Spectrogram;
    TShiftGestures* m_Gestures;
    TSpectrumWindow* m_Spectrum = nullptr;
    TPeaksList* m_Peaks = nullptr;
    std::unique_ptr<TTableWatch> m_Watch;
    TMemTable* m_Watched = nullptr;
    unsigned m_TableGeneration = 0;
    QString m_DrawnState;
};
