// The position bar: a horizontal track bar bound to the media graph. While the graph plays, a window
// timer reads the duration and position once per interval and moves the bar (one position per
// interval, so whole seconds); releasing the mouse after moving the thumb seeks the media there.
#pragma once

#include <QSlider>
#include <QTimer>
#include <cstdint>

class TFilterGraph;

class TMediaTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TMediaTrackBar(QWidget* parent = nullptr);

    void SetFilterGraph(TFilterGraph* Graph);

    uint32_t TimerInterval() const { return m_TimerInterval; }
    void SetTimerInterval(uint32_t Milliseconds);

    // Play starts the reading timer (when the bar is enabled); pause and stop end it.
    void StartTimer();
    void StopTimer();
    bool TimerActive() const { return m_Timer.isActive(); }

    // One reading: what the timer does at each tick.
    void TimerTick();
    // The reading's second half, once duration and position (100-ns units) are known.
    void ApplyReading(int64_t DurationHns, int64_t PositionHns);
    // Range and position as a reading sets them, without the timer event (the labels are the
    // caller's).
    void ShowPosition(int64_t DurationHns, int64_t PositionHns);

signals:
    // Raised after each reading, with the position and the duration in milliseconds.
    void OnTimer(QObject* sender, uint32_t CurrentPos, uint32_t StopPos);
    // Raised after the bar sought the media, with the new position and the length in milliseconds.
    void OnSeek(QObject* sender, uint32_t CurrentPos, uint32_t StopPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SeekToBar();
    void ClockChanged();

    TFilterGraph* m_Graph = nullptr;
    QTimer m_Timer;
    uint32_t m_TimerInterval = 1000;
    bool m_LeftButtonDown = false;
};
