// A stretch of time the user selects on the chart with Shift + drag, shaded on the cursor's layer;
// the spectrum covers it in place of the view while it is there.
#pragma once

#include <QObject>

class QCPItemRect;
class TVibrationChartFrm;

class TSpanSelection : public QObject {
    Q_OBJECT
public:
    explicit TSpanSelection(TVibrationChartFrm* chart);

    bool Active() const;
    double Lo() const { return m_Lo; }
    double Hi() const { return m_Hi; }
    // The two ends in either order; an empty stretch removes the selection.
    void Set(double from, double to);
    void Clear();

signals:
    void Changed();

private:
    TVibrationChartFrm* m_Chart;
    QCPItemRect* m_Shade = nullptr;
    double m_Lo = 0, m_Hi = 0;
};
