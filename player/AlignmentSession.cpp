/*
 * Keeps one video–data pair's alignment and sends every change down one path: points or a sound
 * result set the offset box and rate (SetMapping), the sidecar is written (Save), then Announce
 * redraws the chart marks and emits Changed. Mapping() reads the offset back from the box, so a
 * hand nudge shows up in the residuals, the summary and the saved sidecar. The pending mark from
 * "Mark this frame" is used up by the next chart click, which adds a point and refits. SetFiles
 * and ExactModeChanged restore the sidecar only in exact-cursor mode.
 */
#include "AlignmentSession.h"

#include "AlignFiles.h"
#include "AlignmentError.h"
#include "AlignmentMarks.h"
#include "MiscRefsGui.h"
#include "SeismaraMain.h"
#include "SpinEdit.h"
#include "SyncPoints.h"
#include "VibrationChart.h"

#include <QLineEdit>
#include <QLocale>
#include <cmath>

namespace {

// Signed, with the typographic minus the chart's own labels use.
QString Signed(double value, int decimals) {
    QString text = QString::number(std::abs(value), 'f', decimals);
    // The zero test uses the rounded text, so −0.0004 at three decimals gives "0.000" with no
    // sign, and exact zero likewise gets neither sign.
    const bool zero = text.toDouble() == 0;
    return (value < 0 && !zero ? QStringLiteral("\u2212") : zero ? QString() : QStringLiteral("+")) + text;
}

} // namespace

TAlignmentSession::TAlignmentSession(TSeismaraMainFrm& Main) : QObject(&Main), m_Main(Main) {}

TAlignmentSession::~TAlignmentSession() {
    delete m_Marks;
}

alignment::TimeMapping TAlignmentSession::Mapping() const {
    return {m_Main.SpinEdit1->DecimalValue(), m_RatePpm};
}

// Each residual is the point's data time minus where the current mapping puts its video time, so
// zero means the mapping passes through the point.
std::vector<double> TAlignmentSession::Residuals() const {
    const alignment::TimeMapping mapping = Mapping();
    std::vector<double> residuals;
    for (const alignment::SyncPoint& p : m_Points)
        residuals.push_back(p.DataSeconds - mapping.dataTime(p.VideoSeconds));
    return residuals;
}

QString TAlignmentSession::Summary() const {
    if (!Aligned())
        return {};
    const alignment::TimeMapping mapping = Mapping();
    // Signed gives a positive offset a "+", which the summary drops, while the rate keeps both
    // signs, e.g. "offset 1.234 s, clock +210 ppm".
    QString offset = Signed(mapping.OffsetSeconds, 3);
    if (offset.startsWith(u'+'))
        offset.remove(0, 1);
    return QStringLiteral("offset %1 s, clock %2 ppm").arg(offset, Signed(mapping.RatePpm, 0));
}

void TAlignmentSession::SetFiles(const std::string& Video, const std::string& Data) {
    if (Video == m_Video && Data == m_Data)
        return;
    m_Video = Video;
    m_Data = Data;
    // The old pair's alignment says nothing about the new one: its offset goes with its rate.
    if (Aligned())
        SetMapping({});
    // Cleared only after the Aligned() test above, which reads the points and the sound flag; an
    // unaligned pair's offset box keeps what the user typed.
    m_Points.clear();
    m_RatePpm = 0;
    m_FromSound = false;
    // A pending mark belonged to the old video's frame.
    m_Mark.reset();
    if (m_Main.ExactCursor())
        Restore();
    Announce();
}

void TAlignmentSession::ExactModeChanged() {
    if (m_Main.ExactCursor())
        Restore();
    Announce();
}

void TAlignmentSession::Restore() {
    if (m_Video.empty() || m_Data.empty())
        return;
    std::optional<alignment::StoredAlignment> stored;
    try {
        // Only the store's own error is swallowed here; any other exception propagates to the
        // caller.
        stored = Store.Load(m_Video, m_Data);
    } catch (const alignment::EAlignmentError&) {
        // A file that cannot be looked at has no alignment to restore.
    }
    if (!stored)
        return;
    m_Points = stored->SyncPoints;
    m_FromSound = stored->FromSound;
    m_Confidence = stored->Confidence;
    m_Events = stored->Events;
    // The stored mapping is applied as saved rather than refitted from the points, so an offset
    // nudged by hand before saving comes back.
    SetMapping(stored->Mapping);
}

void TAlignmentSession::SetMapping(const alignment::TimeMapping& Mapping) {
    m_RatePpm = Mapping.RatePpm;
    // Microseconds are far below a frame; the box shows the locale's decimal mark, as its steps do.
    QString text = QString::number(Mapping.OffsetSeconds, 'f', 6);
    text.replace(u'.', QLocale().decimalPoint());
    // E.g. an offset of 1.5 s goes into the box as "1.500000", or "1,500000" where the decimal
    // mark is a comma.
    m_Main.SpinEdit1->lineEdit()->setText(text);
}

void TAlignmentSession::MarkThisFrame() {
    // Marks are taken only in exact-cursor mode.
    if (!m_Main.ExactCursor())
        return;
    m_Mark = m_Main.VideoSeconds();
    Announce();
}

bool TAlignmentSession::TakeChartClick(double ChartSeconds) {
    if (!m_Mark)
        return false;
    double dataSeconds = ChartSeconds;
    // With the table active the time snaps to the peak SnapToLargestMagnitude returns for the
    // click; with no peak or no table the clicked time is kept.
    if (m_Main.MemTab.Active()) {
        try {
            if (const auto peak =
                    SnapToLargestMagnitude(alignment::MotionSamplesOf(m_Main.MemTab), ChartSeconds))
                dataSeconds = peak->Seconds;
        } catch (const Exception&) {
            // A table without the chart's fields: the point stays where the user clicked.
        }
    }
    const double video = *m_Mark;
    // The mark is cleared before AddPoint, whose Refit announces, so the status then shows the new
    // summary instead of the click prompt.
    m_Mark.reset();
    AddPoint({video, dataSeconds});
    return true;
}

void TAlignmentSession::AddPoint(const alignment::SyncPoint& Point) {
    m_Points.push_back(Point);
    // A point made by hand replaces a sound alignment: the fit comes from the points alone, and
    // Save then stores no confidence.
    m_FromSound = false;
    Refit();
}

void TAlignmentSession::RemovePoint(size_t Index) {
    if (Index >= m_Points.size())
        return;
    m_Points.erase(m_Points.begin() + long(Index));
    // Removing the last point resets instead of fitting an empty list: offset and rate go to zero
    // and the sidecar is cleared.
    if (m_Points.empty()) {
        Reset();
        return;
    }
    Refit();
}

void TAlignmentSession::ClearPoints() {
    Reset();
}

void TAlignmentSession::Refit() {
    // The mapping goes into the box before Save, because Save reads the offset back through
    // Mapping().
    SetMapping(alignment::FitSyncPoints(m_Points).Mapping);
    Save();
    Announce();
}

void TAlignmentSession::ApplySoundAlignment(const alignment::AlignResult& Result) {
    // A result that is not confident changes nothing; points and mapping stay.
    if (!Result.Confident)
        return;
    // The sound's mapping replaces any points; Aligned() stays true through m_FromSound.
    m_Points.clear();
    m_FromSound = true;
    m_Confidence = Result.Confidence;
    m_Events = Result.Events;
    SetMapping(Result.Mapping);
    Save();
    Announce();
}

void TAlignmentSession::Reset() {
    m_Points.clear();
    m_FromSound = false;
    m_Mark.reset();
    SetMapping({});
    // The in-memory reset stands even when clearing the sidecar fails; the failure is only
    // reported.
    if (!m_Video.empty() && !m_Data.empty()) {
        try {
            Store.Clear(m_Video, m_Data);
        } catch (const std::exception& error) {
            ShowException(error);
        }
    }
    Announce();
}

void TAlignmentSession::Save() {
    if (m_Video.empty() || m_Data.empty())
        return;
    alignment::StoredAlignment stored;
    stored.Mapping = Mapping();
    stored.SyncPoints = m_Points;
    stored.FromSound = m_FromSound;
    // Confidence and event count describe only a sound alignment; a point fit saves zeros.
    stored.Confidence = m_FromSound ? m_Confidence : 0;
    stored.Events = m_FromSound ? m_Events : 0;
    try {
        Store.Save(m_Video, m_Data, stored);
    } catch (const std::exception& error) {
        // The alignment holds for this run; the user hears why it will not be there next time.
        ShowException(error);
    }
}

void TAlignmentSession::Announce() {
    // Marks are drawn only in exact mode with the chart window present; otherwise existing marks
    // are emptied but kept.
    if (VibrationChartFrm && m_Main.ExactCursor()) {
        if (!m_Marks || !VibrationChartFrm->DBChart2)
            m_Marks = new TAlignmentMarks(VibrationChartFrm->DBChart2);
        QString status = Summary();
        if (m_Mark)
            status = QStringLiteral("Frame at %1 s marked: click the event in the chart")
                         .arg(QString::number(*m_Mark, 'f', 3));
        m_Marks->Show(m_Points, status);
    } else if (m_Marks) {
        m_Marks->Show({}, QString());
    }
    // The main window and Changed listeners hear of every change, whether or not marks were drawn.
    m_Main.AlignmentChanged();
    emit Changed();
}
