// The chart's Shift gestures, apart from its plain mouse handling: Shift + click in the plotting
// area, and Shift + drag across it. Events without Shift go to the chart as before.
#pragma once

#include <QObject>
#include <QPoint>

class TDataChart;

class TShiftGestures : public QObject {
    Q_OBJECT
public:
    explicit TShiftGestures(TDataChart* chart);

signals:
    // Shift + click at x seconds (the mouse moved no more than a few pixels while pressed).
    void Clicked(double x, QPoint pos);
    // Shift + drag between two times: while dragging, and once at the release.
    void Dragging(double from, double to);
    void Dragged(double from, double to);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TDataChart* m_Chart;
    bool m_Pressed = false;
    bool m_Dragging = false;
    QPoint m_From;
};
