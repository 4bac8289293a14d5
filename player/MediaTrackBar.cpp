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
    timer_.setInterval(static_cast<int>(timerInterval_));
    connect(&timer_, &QTimer::timeout, this, &TMediaTrackBar::TimerTick);
}

void TMediaTrackBar::SetFilterGraph(TFilterGraph* Graph) {
    if (graph_)
        disconnect(graph_, nullptr, this, nullptr);
    graph_ = Graph;
    if (graph_) {
        graph_->SetTrackBar(this);
        connect(graph_, &TFilterGraph::ClockChanged, this, &TMediaTrackBar::ClockChanged);
    }
}

void TMediaTrackBar::SetTimerInterval(uint32_t Milliseconds) {
    timerInterval_ = Milliseconds;
    timer_.setInterval(static_cast<int>(std::min<uint32_t>(Milliseconds, INT32_MAX)));
}

void TMediaTrackBar::StartTimer() {
    if (!isEnabled())
        return;
    timer_.start();
    if (!timer_.isActive())
        throw Exception("Not enough timers available");
}

void TMediaTrackBar::StopTimer() {
    timer_.stop();
}

void TMediaTrackBar::TimerTick() {
    // The user holds the thumb: readings must not pull it away.
    if (leftButtonDown_ || !graph_)
        return;
    int64_t duration = 0, position = 0;
    if (!graph_->GetDuration(duration) || !graph_->GetCurrentPosition(position))
        return;
    ApplyReading(duration, position);
}

void TMediaTrackBar::ApplyReading(int64_t DurationHns, int64_t PositionHns) {
    // The framework's 100-ns units become unsigned 32-bit milliseconds, fraction dropped.
    const uint32_t currentPos = static_cast<uint32_t>(PositionHns / 10000);
    const uint32_t stopPos = static_cast<uint32_t>(DurationHns / 10000);
    const uint32_t interval = timerInterval_ ? timerInterval_ : 1;
    // Each step that moves the position raises valueChanged at once (QSlider clamps into the range).
    setMinimum(0);
    setMaximum(static_cast<int>(stopPos / interval));
    setValue(static_cast<int>(currentPos / interval));
    emit OnTimer(this, currentPos, stopPos);
}

void TMediaTrackBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        leftButtonDown_ = true;
    QSlider::mousePressEvent(event);
}

void TMediaTrackBar::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !leftButtonDown_)
        return;
    leftButtonDown_ = false;
    SeekToBar();
}

void TMediaTrackBar::SeekToBar() {
    int64_t stop = 0;
    // A bar without range (media shorter than one interval) has nowhere to seek to.
    if (!graph_ || maximum() <= 0 || !graph_->GetStopPosition(stop))
        return;
    graph_->SetCurrentPosition(stop * int64_t{value()} / int64_t{maximum()});
}

void TMediaTrackBar::ClockChanged() {
    if (graph_)
        graph_->SetCurrentPosition(0);
}
