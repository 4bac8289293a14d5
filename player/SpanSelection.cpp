/*
 * Keeps one shaded rectangle on the chart's cursor layer, created on first use and afterwards only
 * moved, shown or hidden. Set and Clear redraw just that layer and emit Changed after each span
 * shown and each removal.
 */
#include "SpanSelection.h"

#include "ChartElements.h"
#include "VibrationChart.h"

#include <algorithm>

TSpanSelection::TSpanSelection(TVibrationChartFrm* chart) : QObject(chart), m_Chart(chart) {}

bool TSpanSelection::Active() const {
    return m_Shade && m_Shade->visible();
}

void TSpanSelection::Set(double from, double to) {
    if (!(from != to)) {
        Clear();
        return;
    }
    TDataChart* c = m_Chart->DBChart2;
    if (!m_Shade) {
        m_Shade = new QCPItemRect(c);
        m_Shade->setLayer(c->ChartTool2->layer());
        m_Shade->setSelectable(false);
        m_Shade->setPen(QPen(QColor(0, 255, 255, 160)));
        m_Shade->setBrush(QBrush(QColor(0, 255, 255, 48)));
        for (QCPItemPosition* p : {m_Shade->topLeft, m_Shade->bottomRight}) {
            p->setTypeX(QCPItemPosition::ptPlotCoords);
            // X follows the time axis in seconds; Y as an axis-rect ratio from 0 to 1 spans the
            // full plot height whatever the value range.
            p->setTypeY(QCPItemPosition::ptAxisRectRatio);
        }
    }
    // Ordered so that a leftward drag, say from 5 to 2, shades 2 to 5.
    m_Lo = std::min(from, to);
    m_Hi = std::max(from, to);
    m_Shade->topLeft->setCoords(m_Lo, 0);
    m_Shade->bottomRight->setCoords(m_Hi, 1);
    m_Shade->setVisible(true);
    c->ChartTool2->layer()->replot();
    emit Changed();
}

void TSpanSelection::Clear() {
    if (!Active())
        return;
    m_Shade->setVisible(false);
    m_Chart->DBChart2->ChartTool2->layer()->replot();
    emit Changed();
}
