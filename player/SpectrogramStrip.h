// "Spectrogram": a strip above the chart's plotting area, on the same time axis, showing how the
// vibration's spectrum changes over the stretch in view: per pixel column, the Welch power spectral
// density of the samples under it, summed over the series the chart draws (the power of the three
// axes adds up to the vector's), frequency upwards, in decibels below the strongest. Switched off,
// the chart is laid out as before.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <vector>

class TStripElement;
class TVibrationChartFrm;

class TSpectrogramStrip : public QObject {
    Q_OBJECT
public:
    explicit TSpectrogramStrip(TVibrationChartFrm* chart);

    bool Shown() const { return m_Strip != nullptr; }
    void SetShown(bool on);
    // Works the columns out again for the stretch in view.
    void UpdateStrip();

    // What the strip shows: Columns() columns of Rows() frequency rows over [From(), To()] s.
    int Columns() const { return m_Columns; }
    int Rows() const { return m_Rows; }
    double MaxHz() const { return m_MaxHz; }
    // The frequency of the strongest row of a column (0 when there is no column).
    double StrongestHz(int column) const;
    // Where the columns are drawn, in chart pixels (the plotting area's left and right edges).
    QRect Rect() const;

private:
    void ScheduleUpdate();

    friend class TStripElement;

    TVibrationChartFrm* m_Chart;
    TStripElement* m_Strip = nullptr;
    int m_Columns = 0, m_Rows = 0;
    double m_MaxHz = 0;
    // The columns as drawn (one pixel per cell, low frequencies at the bottom), the times of the
    // first and last sample they cover, and the strip's caption.
    QImage m_Picture;
    double m_First = 0, m_Last = 0;
    QString m_Caption;
    std::vector<double> m_Power; // column after column, m_Rows each
    bool m_UpdateQueued = false;
};
