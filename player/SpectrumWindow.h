// "Spectrum…": a window with the spectrum of every series the chart draws (one line each, in the
// series' colour, on log-log axes), with the frequencies of each line's main peaks written at them.
// It covers the stretch the chart shows, or the Shift-drag selection while there is one, and follows
// the view: while the chart follows the cursor during playback, the spectrum moves with it.
// Spectra by Welch's method over the even grid of the samples (resampled where the steps are uneven).
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

class QComboBox;
class QCustomPlot;
class QLabel;
class QPushButton;
class TSpanSelection;
class TVibrationChartFrm;

class TSpectrumWindow : public QWidget {
    Q_OBJECT
public:
    TSpectrumWindow(TVibrationChartFrm* chart, TSpanSelection* selection);

    // What a line shows: the amplitude of a sine at each frequency (g), or the power spectral density
    // (g²/Hz).
    enum class TScale { Amplitude, Density };
    void SetScale(TScale scale);
    TScale Scale() const { return m_Scale; }

    // Works the spectra out again for the stretch in view (or selected) and draws them.
    void UpdateSpectrum();

    struct TLine {
        QString Name;
        std::vector<double> Hz, Values; // 0 Hz left out (log axis)
        std::vector<double> PeakHz;     // the labelled peaks, strongest first
    };
    const std::vector<TLine>& Lines() const { return m_Lines; }
    double SpanFrom() const { return m_From; }
    double SpanTo() const { return m_To; }
    std::size_t SegmentLength() const { return m_Segment; }

    QCustomPlot* Plot = nullptr;
    QComboBox* ScaleBox = nullptr;
    QLabel* SpanLabel = nullptr;
    // Back to the view when a selection is there.
    QPushButton* ViewButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    // Closing the window ends the selection, which is there for it.
    void hideEvent(QHideEvent* event) override;

private:
    void ScheduleUpdate();

    TVibrationChartFrm* m_Chart;
    TSpanSelection* m_Selection;
    TScale m_Scale = TScale::Amplitude;
    std::vector<TLine> m_Lines;
    double m_From = 0, m_To = 0;
    std::size_t m_Segment = 0;
    bool m_UpdateQueued = false;
};
