/*
 * Draws the second cursor as a dashed cyan straight line with a text readout. Both are created by
 * the first SetX on the layer of the chart's ChartTool2, and after that are only moved, shown or
 * hidden. TDeltaReadout rebuilds its text from ReadoutText every time it is drawn. A replot of
 * that one layer therefore refreshes Δt and the per-series deltas when the main cursor moves.
 * ShiftClicked decides between placing and removing by the distance in pixels.
 */
#include "SecondCursor.h"

#include "ChartElements.h"
#include "TableSeries.h"
#include "VibrationChart.h"

#include <cmath>

namespace {

const QColor SecondCursorColour(0, 255, 255);
// How close (pixels) a Shift + click must come to the second cursor to remove it.
constexpr int GrabDistance = 3;

// The readout's text, worked out from the cursors as they stand whenever the readout is drawn.
class TDeltaReadout : public QCPItemText {
public:
    // The readout holds the cursor by reference, so the TSecondCursor must outlive the item.
    TDeltaReadout(QCustomPlot* plot, const TSecondCursor& cursor) : QCPItemText(plot), m_Cursor(cursor) {}

protected:
    void draw(QCPPainter* painter) override {
        // The text is set just before drawing, so it always reflects the cursors as they stand.
        setText(m_Cursor.ReadoutText());
        QCPItemText::draw(painter);
    }

private:
    const TSecondCursor& m_Cursor;
};

QString Number(double v) {
    return QString::number(v, 'f', 3);
}

} // namespace

TSecondCursor::TSecondCursor(TVibrationChartFrm* chart) : QObject(chart), m_Chart(chart) {}

bool TSecondCursor::Shown() const {
    return m_Line && m_Line->visible();
}

void TSecondCursor::SetX(double x) {
    TDataChart* c = m_Chart->DBChart2;
    if (!m_Line) {
        QCPLayer* layer = c->ChartTool2->layer();
        m_Line = new QCPItemStraightLine(c);
        m_Line->setLayer(layer);
        m_Line->setPen(QPen(SecondCursorColour, 1, Qt::DashLine));
        m_Line->setSelectable(false);
        // x is in plot coordinates (seconds) and y a ratio of the axis rect from 0 to 1, so the
        // line spans the full height at any y zoom.
        for (QCPItemPosition* p : {m_Line->point1, m_Line->point2}) {
            p->setTypeX(QCPItemPosition::ptPlotCoords);
            p->setTypeY(QCPItemPosition::ptAxisRectRatio);
        }
        m_Readout = new TDeltaReadout(c, *this);
        m_Readout->setLayer(layer);
        m_Readout->setClipToAxisRect(true);
        // The readout is anchored in axis-rect ratios: 1% in from the left, 2% up from the bottom,
        // with its bottom-left corner there.
        m_Readout->position->setType(QCPItemPosition::ptAxisRectRatio);
        m_Readout->position->setCoords(0.01, 0.98);
        m_Readout->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
        m_Readout->setColor(SecondCursorColour);
        m_Readout->setBrush(QBrush(Qt::black));
        m_Readout->setPadding(QMargins(3, 1, 3, 1));
    }
    m_X = x;
    m_Line->point1->setCoords(x, 0);
    m_Line->point2->setCoords(x, 1);
    m_Line->setVisible(true);
    m_Readout->setVisible(true);
    m_Readout->setText(ReadoutText());
    Redraw();
}

void TSecondCursor::Remove() {
    if (!Shown())
        return;
    m_Line->setVisible(false);
    m_Readout->setVisible(false);
    Redraw();
}

void TSecondCursor::ShiftClicked(double x, int pixelX) {
    // Example: with the cursor drawn at pixel 400, a click at 402 (distance 2) removes it, while a
    // click at 404 moves it there.
    if (Shown() && std::abs(m_Chart->DBChart2->xAxis->coordToPixel(m_X) - pixelX) <= GrabDistance)
        Remove();
    else
        SetX(x);
}

QString TSecondCursor::ReadoutText() const {
    const double x1 = m_Chart->CursorX();
    // Δt is positive when the second cursor is right of the main one.
    const double dt = m_X - x1;
    QString text = QString::fromUtf8("\u0394t = %1 s   1/\u0394t = %2")
                       .arg(Number(dt), dt != 0 ? Number(1 / std::abs(dt)) + " Hz" : QString("-"));
    TDataChart* c = m_Chart->DBChart2;
    for (int i = 0; i < c->plottableCount(); ++i) {
        const auto* s = qobject_cast<const TTableSeries*>(c->plottable(i));
        if (!s)
            continue;
        // The series' own name without the filter it may carry: the legend says that already.
        const QString name = s->name().section(" (", 0, 0);
        double t1 = 0, y1 = 0, t2 = 0, y2 = 0;
        // If either cursor has no nearest sample in a series, its delta shows "-".
        const QString delta = s->NearestSample(x1, t1, y1) && s->NearestSample(m_X, t2, y2)
                                  ? Number(y2 - y1) + " g"
                                  : QString("-");
        text += QString::fromUtf8("   \u0394%1 = %2").arg(name, delta);
    }
    return text;
}

void TSecondCursor::Redraw() {
    // Only the cursor layer is replotted, so the series are not redrawn.
    m_Chart->DBChart2->ChartTool2->layer()->replot();
}
