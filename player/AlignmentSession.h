// The alignment of the open video with the open data in exact-cursor mode: sync points marked by the
// user, or the mapping found from the video's sound, and the sidecar that keeps it for the next time
// the same pair is opened. The offset lives in the offset box (the user may still nudge it); the clock
// rate lives here; together they are the mapping every cursor placement and seek uses:
//   data time = video time × (1 + rate_ppm × 10⁻⁶) + offset
#pragma once

#include "AlignmentStore.h"
#include "AutoAlign.h"
#include "SyncPointFit.h"

#include <QObject>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class TSeismaraMainFrm;
class TAlignmentMarks;

class TAlignmentSession : public QObject {
    Q_OBJECT
public:
    explicit TAlignmentSession(TSeismaraMainFrm& Main);
    ~TAlignmentSession() override;

    // The pair now open (empty Data: no data file). A new pair drops the old pair's points and rate
    // and, in exact mode, takes the pair's stored alignment if there is one.
    void SetFiles(const std::string& Video, const std::string& Data);
    // Exact mode was switched on (the pair's stored alignment is taken) or off (the marks go).
    void ExactModeChanged();

    alignment::TimeMapping Mapping() const;
    double RatePpm() const { return m_RatePpm; }
    const std::vector<alignment::SyncPoint>& Points() const { return m_Points; }
    // Per point, its data time minus the mapping's (empty without points).
    std::vector<double> Residuals() const;
    // "offset −1.234 s, clock +210 ppm"; empty when no alignment is set.
    QString Summary() const;
    bool Aligned() const { return !m_Points.empty() || m_FromSound; }

    // "Mark this frame": the next click in the chart makes a sync point with the frame on screen.
    void MarkThisFrame();
    bool MarkPending() const { return m_Mark.has_value(); }
    // A click in the chart at ChartSeconds: with a mark pending, it becomes a pair (snapped to the
    // event's peak) and true is returned; otherwise false and the click seeks as usual.
    bool TakeChartClick(double ChartSeconds);
    void AddPoint(const alignment::SyncPoint& Point);
    void RemovePoint(size_t Index);
    void ClearPoints();
    // "Find offset from sound": the result of the sound alignment, applied when it is confident.
    void ApplySoundAlignment(const alignment::AlignResult& Result);
    // "Reset alignment": offset 0, rate 0, no points, and the stored alignment forgotten.
    void Reset();

    // Where the sidecar is kept; tests point the user folder elsewhere.
    alignment::AlignmentStore Store;
    const std::string& Video() const { return m_Video; }
    // The marks drawn on the chart (none before the first alignment shown in exact mode).
    const TAlignmentMarks* Marks() const { return m_Marks; }
    const std::string& Data() const { return m_Data; }

signals:
    // The mapping, the points or the pending mark changed.
    void Changed();

private:
    void SetMapping(const alignment::TimeMapping& Mapping);
    void Refit();
    void Save();
    void Restore();
    void Announce();

    TSeismaraMainFrm& m_Main;
    TAlignmentMarks* m_Marks = nullptr;
    std::string m_Video, m_Data;
    std::vector<alignment::SyncPoint> m_Points;
    double m_RatePpm = 0;
    bool m_FromSound = false;
    double m_Confidence = 0;
    uint64_t m_Events = 0;
    std::optional<double> m_Mark;
};
