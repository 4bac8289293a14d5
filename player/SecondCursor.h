// The second cursor: a dashed line the user puts on the chart with Shift + click (again on it, within
// the grab distance, removes it), and a readout of the span between it and the main cursor: Δt,
// 1/Δt and the change of every drawn series between the samples nearest the two cursors. Both live
// on the cursor's layer, and the readout is worked out as it is drawn, so it follows the main cursor
// during playback without a redraw of the series.
#pragma once

#include <QObject>
#include <QString>

class QCPItemStraightLine;
class QCPItemText;
class TVibrationChartFrm;

class TSecondCursor : public QObject {
    Q_OBJECT
public:
    explicit TSecondCursor(TVibrationChartFrm* chart);

    bool Shown() const;
    double X() const { return m_X; }
    void SetX(double x);
    void Remove();
    // Shift + click at x seconds, `pixelX` where on the chart: on the second cursor removes it,
    // elsewhere puts it there.
    void ShiftClicked(double x, int pixelX);
    // "Δt = 0.250 s   1/Δt = 4.000 Hz   ΔX = … g   ΔY = … g   ΔZ = … g" (with Δ|a| while shown).
    QString ReadoutText() const;

private:
    void Redraw();

    TVibrationChartFrm* m_Chart;
    QCPItemStraightLine* m_Line = nullptr;
    QCPItemText* m_Readout = nullptr;
    double m_X = 0;
};
