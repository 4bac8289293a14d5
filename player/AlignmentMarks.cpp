/*
 * Draws alignment marks on the vibration chart: a dashed magenta vertical line with a 1-based
 * number for each sync point, and a status label at the lower left, all on the "cursor" layer.
 * Show replaces the marks and redraws only that layer; MarkedSeconds and Status read the drawn
 * state back.
 */
#include "AlignmentMarks.h"

#include "VibrationChart.h"

namespace {

const char* const MarksLayer = "cursor";
const QColor MarkColour(255, 0, 255);

} // namespace

TAlignmentMarks::TAlignmentMarks(TDataChart* Chart) : m_Chart(Chart) {
    m_Status = new QCPItemText(m_Chart);
    m_Status->setLayer(MarksLayer);
    m_Status->setClipToAxisRect(true);
    m_Status->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_Status->position->setCoords(0.01, 0.98);
    m_Status->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_Status->setColor(MarkColour);
    m_Status->setBrush(QBrush(Qt::black));
    m_Status->setPadding(QMargins(3, 1, 3, 1));
    m_Status->setVisible(false);
}

TAlignmentMarks::~TAlignmentMarks() {
    // The chart may have gone first (it owns its items then).
    if (!VibrationChartFrm || VibrationChartFrm->DBChart2 != m_Chart)
        return;
    Clear();
    m_Chart->removeItem(m_Status);
}

void TAlignmentMarks::Clear() {
    for (QCPItemStraightLine* line : m_Lines)
        m_Chart->removeItem(line);
    for (QCPItemText* number : m_Numbers)
        m_Chart->removeItem(number);
    m_Lines.clear();
    m_Numbers.clear();
}

void TAlignmentMarks::Show(const std::vector<alignment::SyncPoint>& Points, const QString& Status) {
    Clear();
    for (size_t i = 0; i < Points.size(); ++i) {
        auto* line = new QCPItemStraightLine(m_Chart);
        line->setLayer(MarksLayer);
        line->setPen(QPen(MarkColour, 1, Qt::DashLine));
        line->setSelectable(false);
        // Only y is in axis-rect fractions, from 0 to 1, so the line spans the full height at
        // DataSeconds on the data x axis.
        line->point1->setTypeY(QCPItemPosition::ptAxisRectRatio);
        line->point2->setTypeY(QCPItemPosition::ptAxisRectRatio);
        line->point1->setCoords(Points[i].DataSeconds, 0);
        line->point2->setCoords(Points[i].DataSeconds, 1);
        m_Lines.push_back(line);
        auto* number = new QCPItemText(m_Chart);
        number->setLayer(MarksLayer);
        number->setClipToAxisRect(true);
        number->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        number->position->setCoords(Points[i].DataSeconds, 0.02);
        number->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        number->setColor(MarkColour);
        number->setText(QString::number(i + 1));
        m_Numbers.push_back(number);
    }
    m_Status->setText(Status);
    m_Status->setVisible(!Status.isEmpty());
    // Replotting just the marks layer leaves the curves on other layers undrawn.
    m_Chart->layer(MarksLayer)->replot();
}

QString TAlignmentMarks::Status() const {
    return m_Status->visible() ? m_Status->text() : QString();
}

std::vector<double> TAlignmentMarks::MarkedSeconds() const {
    std::vector<double> seconds;
    for (const QCPItemStraightLine* line : m_Lines)
        seconds.push_back(line->point1->coords().x());
    return seconds;
}
