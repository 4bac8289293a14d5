/*
 * Turns left-button presses with Shift inside the plotting area into click or drag signals in axis
 * seconds by filtering the chart's own mouse events. A press records its point; later moves and
 * the release measure horizontal travel, and once past DragDistance the gesture stays a drag.
 * Events it handles return true and never reach the chart; all others pass through.
 */
#include "ShiftGestures.h"

#include "VibrationChart.h"

#include <QMouseEvent>
#include <cstdlib>

namespace {

// A press that moves farther than this (pixels) before its release is a drag, not a click.
constexpr int DragDistance = 3;

} // namespace

TShiftGestures::TShiftGestures(TDataChart* chart) : QObject(chart), m_Chart(chart) {
    chart->installEventFilter(this);
}

bool TShiftGestures::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_Chart)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton || !(e->modifiers() & Qt::ShiftModifier) ||
            !m_Chart->axisRect()->rect().contains(e->pos()))
            return false;
        m_Pressed = true;
        m_Dragging = false;
        m_From = e->pos();
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_Pressed)
            return false;
        auto* e = static_cast<QMouseEvent*>(event);
        // Only horizontal travel counts: a press at x=100 moved to x=104 becomes a drag (4 > 3),
        // while one moved to x=103 does not.
        m_Dragging = m_Dragging || std::abs(e->pos().x() - m_From.x()) > DragDistance;
        if (m_Dragging)
            emit Dragging(m_Chart->xAxis->pixelToCoord(m_From.x()),
                          m_Chart->xAxis->pixelToCoord(e->pos().x()));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!m_Pressed || e->button() != Qt::LeftButton)
            return false;
        m_Pressed = false;
        // Checked again here because the release can land past the threshold with no move event
        // before it.
        m_Dragging = m_Dragging || std::abs(e->pos().x() - m_From.x()) > DragDistance;
        const double from = m_Chart->xAxis->pixelToCoord(m_From.x());
        const double to = m_Chart->xAxis->pixelToCoord(e->pos().x());
        if (m_Dragging)
            emit Dragged(from, to);
        else
            emit Clicked(from, m_From);
        return true;
    }
    default:
        return false;
    }
}
