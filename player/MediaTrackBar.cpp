/*
 * Binds a horizontal slider to the media graph. A QTimer that fires every m_TimerInterval ms calls
 * TimerTick, which reads the graph's duration and position, sets the slider's range and value
 * counted in whole intervals, and raises OnTimer. A left-button press stops these readings from
 * moving the thumb; the release seeks the graph to the fraction of the range the thumb marks and
 * raises OnSeek. Readings and seeks do nothing until SetFilterGraph has given the bar a graph.
 */
#include "MediaTrackBar.h"

#include "Exceptions.h"
#include "FilterGraph.h"

#include <QMouseEvent>

TMediaTrackBar::TMediaTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    // Before the first reading the bar has the range 0..10.
    setRange(0, 10);
    setValue(0);
    setPageStep(2);
    setSingleStep(1);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(60);
    // The default 1000 ms reaches the timer here; SetTimerInterval changes both the field and the
    // timer later.
    m_Timer.setInterval(static_cast<int>(m_TimerInterval));
    connect(&m_Timer, &QTimer::timeout, this, &TMediaTrackBar::TimerTick);
}

void TMediaTrackBar::SetFilterGraph(TFilterGraph* Graph) {
    // Every connection from the previous graph to the bar is dropped, so its ClockChanged no
    // longer resets anything through this bar.
    if (m_Graph)
        disconnect(m_Graph, nullptr, this, nullptr);
    m_Graph = Graph;
    if (m_Graph) {
        m_Graph->SetTrackBar(this);
        connect(m_Graph, &TFilterGraph::ClockChanged, this, &TMediaTrackBar::ClockChanged);
    }
}

void TMediaTrackBar::SetTimerInterval(uint32_t Milliseconds) {
    m_TimerInterval = Milliseconds;
    // QTimer takes an int, so longer intervals are clamped for the timer, while m_TimerInterval
    // keeps the full value that ShowPosition divides by.
    m_Timer.setInterval(static_cast<int>(std::min<uint32_t>(Milliseconds, INT32_MAX)));
}

void TMediaTrackBar::StartTimer() {
    if (!isEnabled())
        return;
    m_Timer.start();
    // A timer that did not start becomes an Exception rather than a bar that silently never moves.
    if (!m_Timer.isActive())
        throw Exception("Not enough timers available");
}

void TMediaTrackBar::StopTimer() {
    m_Timer.stop();
}

void TMediaTrackBar::TimerTick() {
    // The user holds the thumb: readings must not pull it away.
    if (m_LeftButtonDown || !m_Graph)
        return;
    int64_t duration = 0, position = 0;
    // If either reading fails, the tick is skipped and the bar stays where it was.
    if (!m_Graph->GetDuration(duration) || !m_Graph->GetCurrentPosition(position))
        return;
    ApplyReading(duration, position);
}

void TMediaTrackBar::ApplyReading(int64_t DurationHns, int64_t PositionHns) {
    ShowPosition(DurationHns, PositionHns);
    emit OnTimer(this, static_cast<uint32_t>(PositionHns / 10000),
                 static_cast<uint32_t>(DurationHns / 10000));
}

void TMediaTrackBar::ShowPosition(int64_t DurationHns, int64_t PositionHns) {
    // The framework's 100-ns units become unsigned 32-bit milliseconds, fraction dropped.
    const uint32_t currentPos = static_cast<uint32_t>(PositionHns / 10000);
    const uint32_t stopPos = static_cast<uint32_t>(DurationHns / 10000);
    // A zero interval is treated as 1 ms so the divisions below never divide by zero.
    const uint32_t interval = m_TimerInterval ? m_TimerInterval : 1;
    // Each step that moves the position raises valueChanged at once (QSlider clamps into the range).
    setMinimum(0);
    // Example: a duration of 1254000000 (125.4 s) gives stopPos 125400 ms, so with 1000 ms the
    // maximum is 125; a position of 62.7 s gives the value 62.
    setMaximum(static_cast<int>(stopPos / interval));
    setValue(static_cast<int>(currentPos / interval));
}

void TMediaTrackBar::mousePressEvent(QMouseEvent* event) {
    // Only a left press marks a drag that the release turns into a seek; other buttons just reach
    // the slider.
    if (event->button() == Qt::LeftButton)
        m_LeftButtonDown = true;
    QSlider::mousePressEvent(event);
}

void TMediaTrackBar::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    // A release of another button, or a left release without a left press on the bar, seeks
    // nothing.
    if (event->button() != Qt::LeftButton || !m_LeftButtonDown)
        return;
    m_LeftButtonDown = false;
    SeekToBar();
}

void TMediaTrackBar::SeekToBar() {
    int64_t stop = 0;
    // A bar without range (media shorter than one interval) has nowhere to seek to.
    if (!m_Graph || maximum() <= 0 || !m_Graph->GetStopPosition(stop))
        return;
    // The stop position scales the thumb's fraction in 64-bit arithmetic: stop 1254000000, value
    // 62, maximum 125 give 621984000 (62.1984 s).
    const int64_t target = stop * int64_t{value()} / int64_t{maximum()};
    if (m_Graph->SetCurrentPosition(target))
        emit OnSeek(this, static_cast<uint32_t>(target / 10000), static_cast<uint32_t>(stop / 10000));
}

void TMediaTrackBar::ClockChanged() {
    // When the graph's clock changes, the media is put back to position 0.
    if (m_Graph)
        m_Graph->SetCurrentPosition(0);
}
